// The window follows the application services: language switch, announcements, session
// expiry and connectivity, the settings and preferences it listens to, the agents badge and
// the inline permission handler.

#include "UiTestKit.h"
#include "WindowTestKit.h"

#include "../../fakes/FakeProductNotificationStore.h"
#include "account/SessionManager.h"
#include "agent/PermissionAsk.h"
#include "app/VorlixApp.h"
#include "settings/LocaleManager.h"
#include "ui/workbench/WindowServices.h"
#include "core/AppLog.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "sessions/AgentSessionService.h"
#include "settings/AppSettings.h"
#include "ui/account/ProductBanner.h"
#include "ui/chat/PermissionAskController.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/TopBar.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

using namespace WindowTestKit;

namespace {

QLabel *agentsBadge(MainWindow &window)
{
    QWidget *host = window.findChild<QWidget *>(QStringLiteral("activityAgentsHost"));
    return host ? host->findChild<QLabel *>(QStringLiteral("activityBadge")) : nullptr;
}

} // namespace

class TestWindowServices : public QObject
{
    Q_OBJECT
private slots:
    void retranslate()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        window.setWindowTitle(QStringLiteral("stale"));
        emit UiTestKit::app()->localeManager()->languageApplied(QString());
        QCOMPARE(window.windowTitle(), QStringLiteral("Vorlix"));
    }

    void bannerReachesStore()
    {
        UiTestKit kit;
        auto *fake = static_cast<FakeProductNotificationStore *>(
            kit.replace<ProductNotificationStore>(std::make_unique<FakeProductNotificationStore>()));
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *banner = window.findChild<ProductBanner *>();
        QVERIFY(banner);
        emit banner->actionClicked(7);
        emit banner->dismissed(9);
        QCOMPARE(fake->activated(), QList<qint64>{7});
        QCOMPARE(fake->dismissed(), QList<qint64>{9});
    }

    void sessionExpiredBox()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        ModalRecord *record = kit.answerNextMessageBox(QMessageBox::Ok);
        emit UiTestKit::app()->sessionManager()->sessionExpired();
        QVERIFY(record->seen);
        QCOMPARE(record->title, QStringLiteral("Authentication"));
        QCOMPARE(record->text, QStringLiteral("Your session expired. Sign in again to keep using cloud models."));
        QCOMPARE(record->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(record->textFormat, Qt::PlainText);
    }

    void connectivity_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");
        QTest::newRow("empty") << QString() << "No internet connection";
        QTest::newRow("given") << "Server unreachable" << "Server unreachable";
    }
    void connectivity()
    {
        QFETCH(QString, message);
        QFETCH(QString, logged);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        LogTap log;
        emit UiTestKit::app()->sessionManager()->connectivityIssue(message);
        QVERIFY2(log.contains(logged), qPrintable(log.lines.join('\n')));
    }

    void statusBarFollowsSetting()
    {
        UiTestKit kit;
        AppSettings *settings = UiTestKit::settings();
        MainWindow window(VorlixApp::instance()->windowServices());
        QAction *entry = topBarAction(window, QStringLiteral("&Status Bar"));
        QVERIFY(entry);
        settings->setStatusBarVisible(false);
        QVERIFY(window.statusBar()->isHidden());
        QVERIFY(!entry->isChecked());
        settings->setStatusBarVisible(true);
        QVERIFY(!window.statusBar()->isHidden());
        QVERIFY(entry->isChecked());
    }

    void reduceTransparencyReappliesTheme()
    {
        UiTestKit kit;
        AppSettings *settings = UiTestKit::settings();
        settings->setPreference(QStringLiteral("reduce_transparency"), false);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(!qApp->styleSheet().contains(QStringLiteral("background-clip")));
        settings->setPreference(QStringLiteral("reduce_transparency"), true);
        QVERIFY(qApp->styleSheet().contains(QStringLiteral("background-clip")));
        settings->setPreference(QStringLiteral("reduce_transparency"), false);
    }

    void apiAddressLoggedWithoutLogin()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        LogTap log;
        emit UiTestKit::settings()->apiBaseUrlChanged(QStringLiteral("https://user:secret@api.example.test/v1"));
        QVERIFY2(log.contains(QStringLiteral("API base URL set to https://api.example.test/v1")),
                 qPrintable(log.lines.join('\n')));
        QVERIFY(!log.contains(QStringLiteral("secret")));
    }

    void themeModeLogged()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        LogTap log;
        emit UiTestKit::settings()->themeModeChanged(AppSettings::Dark);
        QVERIFY2(log.contains(QStringLiteral("Theme mode -> dark")), qPrintable(log.lines.join('\n')));
    }

    void agentsBadge()
    {
        UiTestKit kit;
        AgentSessionService *agents = UiTestKit::app()->agentSessions();
        const QString id = agents->create(QStringLiteral("Badge"));
        QVERIFY(!id.isEmpty());
        MainWindow window(VorlixApp::instance()->windowServices());
        QLabel *badge = ::agentsBadge(window);
        QVERIFY(badge);
        QVERIFY(badge->isHidden());
        agents->bindTask(id, QStringLiteral("task-badge"));
        QTRY_VERIFY(!badge->isHidden());
        QCOMPARE(badge->text(), QStringLiteral("1"));
        UiTestKit::app()->eventBus()->publish(QLatin1String(EventTypes::TaskCompleted),
                                              QStringLiteral("task-badge"), QJsonObject{});
        QTRY_VERIFY(badge->isHidden());
        agents->remove(id);
    }

    void permissionHandler()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *controller = window.findChild<PermissionAskController *>();
        QVERIFY(controller);
        QCOMPARE(controller->engine(), UiTestKit::app()->permissionEngine());
        QVERIFY(bool(controller->inlineHandler()));
        PermissionAsk ask;
        ask.askId = QStringLiteral("a1");
        ask.taskId = QStringLiteral("task-of-no-conversation");
        QVERIFY(!window.routePermissionAsk(ask));
        QVERIFY(!controller->inlineHandler()(ask));
    }
};

VORLIX_UI_TEST_MAIN(TestWindowServices)

#include "tst_window_services.moc"
