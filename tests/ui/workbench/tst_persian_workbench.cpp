// The workbench in Persian: built after the language is applied, it lays out right to left
// (the activity bar on the right edge) and its menus and explorer speak Persian; switching
// back to English retranslates it in place, the remote button with it. The settings page fits
// its pane, its number fields use Persian digits, and a chat tab opened in English speaks
// Persian after a switch; counts take Persian digits and an untitled agent is named in the
// language of the moment.
#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "settings/AppSettings.h"
#include "settings/LocaleManager.h"
#include "ui/chat/ChatComposer.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/ModelPickerTrigger.h"
#include "ui/editor/EditorArea.h"
#include "sessions/AgentSessionService.h"
#include "support/GitTestRepo.h"
#include "ui/editor/EditorTabWidget.h"
#include "ui/search/FindInFilesWidget.h"
#include "ui/sessions/AgentListWidget.h"
#include "ui/settings/SettingsPage.h"
#include "ui/workbench/SidePanel.h"
#include "workspace/WorkspaceService.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/MainWindow.h"

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// The visible widgets of the section's column that reach outside the scroll area's
// viewport on either side, by class and text.
QStringList cutWidgets(QScrollArea *scroll)
{
    QStringList cut;
    QWidget *viewport = scroll->viewport();
    for (QWidget *widget : scroll->widget()->findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(scroll->widget()) || widget->width() <= 0)
            continue;
        const QRect inViewport(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
        if (inViewport.left() < 0 || inViewport.right() >= viewport->width()) {
            QString text;
            if (auto *button = qobject_cast<QAbstractButton *>(widget))
                text = button->text();
            else if (auto *label = qobject_cast<QLabel *>(widget))
                text = label->text();
            cut << QStringLiteral("%1 '%2' at %3..%4 of %5")
                       .arg(QString::fromLatin1(widget->metaObject()->className()), text.left(40))
                       .arg(inViewport.left())
                       .arg(inViewport.right())
                       .arg(viewport->width());
        }
    }
    return cut;
}

} // namespace

class TestPersianWorkbench : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { UiTestKit::settings()->setLanguage(QStringLiteral("en")); }

    void rightToLeft()
    {
        UiTestKit::settings()->setLanguage(QStringLiteral("fa_IR"));
        QCOMPARE(VorlixApp::instance()->localeManager()->currentLanguage(), QStringLiteral("fa_IR"));
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::RightToLeft);
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1180, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *bar = window.findChild<ActivityBar *>();
        QVERIFY(bar && bar->isVisible());
        const QRect barRect(bar->mapTo(&window, QPoint(0, 0)), bar->size());
        QVERIFY2(barRect.right() >= window.width() - 4 && barRect.left() > window.width() / 2,
                 qPrintable(QStringLiteral("activity bar at %1..%2 of %3")
                                .arg(barRect.left()).arg(barRect.right()).arg(window.width())));
        auto *menus = window.findChild<QMenuBar *>(QStringLiteral("titleMenuBar"));
        QVERIFY(menus);
        // No mnemonic: an underlined letter would be shaped apart from the rest of its word.
        QCOMPARE(menus->actions().first()->text(), QStringLiteral("\u067e\u0631\u0648\u0646\u062f\u0647"));
        for (QAction *title : menus->actions()) {
            QVERIFY2(!title->text().contains(u'&'), qPrintable(title->text()));
            for (QAction *entry : title->menu()->actions())
                QVERIFY2(!entry->text().contains(u'&'), qPrintable(entry->text()));
        }
        // The remote button's texts are its connection's: they speak Persian too.
        auto *remote = window.findChild<QToolButton *>(QStringLiteral("remoteStatusButton"));
        QVERIFY(remote);
        QCOMPARE(remote->text(), QStringLiteral("محلی"));

        UiTestKit::settings()->setLanguage(QStringLiteral("en"));
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
        QCOMPARE(menus->actions().first()->text(), QStringLiteral("&File"));
        QCOMPARE(remote->text(), QStringLiteral("Local"));
    }

    // The folder opener's texts are its own and speak Persian too: the overlay of an open.
    void folderOpenerSpeaksPersian()
    {
        QTemporaryDir temp;
        UiTestKit::settings()->setLanguage(QStringLiteral("fa_IR"));
        MainWindow window(VorlixApp::instance()->windowServices());
        const auto closing = qScopeGuard([] { UiTestKit::app()->workspaceService()->close(); });
        // The window's start-up steps (zero-delay shots, at most three in a row) go first.
        for (int step = 0; step < 3; ++step) {
            bool reached = false;
            QTimer::singleShot(0, &window, [&reached] { reached = true; });
            QTRY_VERIFY_WITH_TIMEOUT(reached, 10000);
        }
        auto *overlay = window.findChild<QWidget *>(QStringLiteral("restoreOverlay"));
        QVERIFY(overlay);
        QTRY_VERIFY_WITH_TIMEOUT(overlay->isHidden(), 10000);
        window.openRecentFolder(temp.path());
        QVERIFY(!overlay->isHidden());
        QCOMPARE(overlay->findChild<QLabel *>()->text(), QStringLiteral("در حال بازکردن پوشه…"));
        QTRY_VERIFY_WITH_TIMEOUT(UiTestKit::app()->workspaceService()->isOpen(), 10000);
    }

    // Every section of the settings page, in the editor area of a 1180 x 760 window in
    // Persian, keeps its cards, fields and choice boxes inside its pane.
    void settingsFitTheirPane_data()
    {
        QTest::addColumn<QString>("section");
        for (const char *section : {"general", "appearance", "agents", "tab", "models", "indexing", "git",
                                    "network", "mcp", "skills", "account", "beta"})
            QTest::newRow(section) << QString::fromLatin1(section);
    }

    void settingsFitTheirPane()
    {
        QFETCH(QString, section);
        UiTestKit::settings()->setLanguage(QStringLiteral("fa_IR"));
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1180, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.findChild<EditorArea *>()->openSettings(section);
        auto *page = window.findChild<SettingsPage *>();
        QVERIFY(page);
        auto *stack = page->findChild<QStackedWidget *>(QStringLiteral("settingsStack"));
        auto *scroll = stack->currentWidget()->findChild<QScrollArea *>(QStringLiteral("settingsScroll"));
        QVERIFY(scroll);
        QTRY_VERIFY(scroll->isVisible() && scroll->widget()->width() > 0);
        QTest::qWait(50);
        const QStringList cut = cutWidgets(scroll);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1String("; "))));
    }

    // A number field reads in the digits of the help text above it, and takes a typed "."
    // as the decimal sign.
    void numberFieldsInPersianDigits()
    {
        UiTestKit::settings()->setLanguage(QStringLiteral("fa_IR"));
        SettingsPage page(SettingsServices::from(UiTestKit::app()->windowServices()));
        page.showSection(QStringLiteral("agents"));
        QDoubleSpinBox *scale = nullptr;
        for (QDoubleSpinBox *box : page.findChildren<QDoubleSpinBox *>()) {
            if (qFuzzyCompare(box->value(), 1.0))
                scale = box;
        }
        QVERIFY(scale);
        QCOMPARE(scale->text(), QStringLiteral("\u06f1\u066b\u06f0\u06f0"));
        scale->selectAll();
        QTest::keyClicks(scale, QStringLiteral("1.2"));
        QTest::keyClick(scale, Qt::Key_Enter);
        QCOMPARE(scale->value(), 1.2);
    }

    // A chat tab made in English says its composer's words in Persian once the language
    // changes: the automatic model, its goals and the fast switch.
    void composerFollowsTheLanguage()
    {
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1180, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.findChild<EditorArea *>()->newAgent();
        ChatPage *page = nullptr;
        QTRY_VERIFY((page = window.findChild<ChatPage *>()) != nullptr);
        auto *fast = page->findChild<QToolButton *>(QStringLiteral("chatModelFastButton"));
        auto *goals = page->findChild<QComboBox *>(QStringLiteral("chatModelEffortCombo"));
        auto *trigger = page->findChild<ModelPickerTrigger *>();
        QVERIFY(fast && goals && trigger);
        QCOMPARE(fast->text(), QStringLiteral("Fast"));
        QCOMPARE(trigger->text(), QStringLiteral("Auto"));
        QVERIFY(goals->findText(QStringLiteral("Balance")) >= 0);

        UiTestKit::settings()->setLanguage(QStringLiteral("fa_IR"));
        QTRY_COMPARE(fast->text(), ChatComposer::tr("Fast"));
        QVERIFY(fast->text() != QLatin1String("Fast"));
        QCOMPARE(trigger->text(), QCoreApplication::translate("ModelSelection", "Auto"));
        QVERIFY(trigger->text() != QLatin1String("Auto"));
        QVERIFY(goals->findText(QCoreApplication::translate("ModelSelection", "Balance")) >= 0);
        QCOMPARE(goals->findText(QStringLiteral("Balance")), -1);
    }

    // A new agent's tab and its row in the Agents list say "New agent" in the language of
    // the moment, also after a switch either way.
    void newAgentFollowsTheLanguage()
    {
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1180, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *editors = window.findChild<EditorArea *>();
        const QString id = editors->newAgent();
        QVERIFY(!id.isEmpty());
        window.openChat();
        auto *list = window.findChild<SidePanel *>()->agents();
        QVERIFY(list);
        const auto tabText = [editors, id] {
            const QString pageId = EditorArea::agentPageId(id);
            for (EditorTabWidget *group : editors->allGroups()) {
                for (int i = 0; i < group->count(); ++i) {
                    if (group->widget(i)->property("pageId").toString() == pageId)
                        return group->tabText(i);
                }
            }
            return QString();
        };
        const auto rowTitles = [list] {
            QStringList titles;
            for (QLabel *label : list->findChildren<QLabel *>(QStringLiteral("agentSessionTitle")))
                titles << label->text();
            return titles;
        };
        QCOMPARE(tabText(), QStringLiteral("New agent"));
        QTRY_VERIFY(rowTitles().contains(QStringLiteral("New agent")));

        UiTestKit::settings()->setLanguage(QStringLiteral("fa_IR"));
        const QString persian = EditorArea::tr("New agent");
        QVERIFY(persian != QLatin1String("New agent"));
        QTRY_COMPARE(tabText(), persian);
        QTRY_VERIFY(rowTitles().contains(AgentListWidget::tr("New agent")));
        QVERIFY(!rowTitles().contains(QStringLiteral("New agent")));

        UiTestKit::settings()->setLanguage(QStringLiteral("en"));
        QTRY_COMPARE(tabText(), QStringLiteral("New agent"));
        QTRY_VERIFY(rowTitles().contains(QStringLiteral("New agent")));
        // Untitled still: the first prompt names it, whatever language it was made in.
        QVERIFY(ConversationStore::isDefaultTitle(UiTestKit::app()->agentSessions()->session(id)->title));
    }

    // Counts the window writes take Persian digits: Source Control's section count and its
    // activity badge, the search's result line and the agent's Timeout field.
    void countsInPersianDigits()
    {
        QVERIFY(TestSupport::GitTestRepo::setUpEnvironment());
        QTemporaryDir temp;
        const QString dir = QDir(temp.path()).canonicalPath() + QStringLiteral("/repo");
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        for (int i = 0; i < 3; ++i) {
            QFile file(dir + QStringLiteral("/n%1.txt").arg(i));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("a token\n");
        }
        UiTestKit::settings()->setPreference(QStringLiteral("indexing_enabled"), false);
        QVERIFY(UiTestKit::app()->workspaceService()->open(dir).ok);
        const auto closing = qScopeGuard([] { UiTestKit::app()->workspaceService()->close(); });
        UiTestKit::settings()->setLanguage(QStringLiteral("fa_IR"));
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1180, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        window.focusScm();
        const QString three = QStringLiteral("\u06f3");
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            for (QLabel *label : window.findChildren<QLabel *>(QStringLiteral("scmSectionTitle"))) {
                if (label->text().endsWith(QStringLiteral("  ") + three))
                    return true;
            }
            return false;
        }(), 20000);
        QTRY_VERIFY([&] {
            for (QLabel *label : window.findChildren<QLabel *>()) {
                if (label->text() == three && label->isVisibleTo(&window))
                    return true;
            }
            return false;
        }());

        window.focusSearch();
        auto *query = window.findChild<QLineEdit *>(QStringLiteral("findQuery"));
        QVERIFY(query);
        query->setText(QStringLiteral("token"));
        QTest::keyClick(query, Qt::Key_Return);
        auto *results = window.findChild<QTreeWidget *>(QStringLiteral("findResults"));
        QTRY_COMPARE_WITH_TIMEOUT(results->topLevelItemCount(), 3, 20000);
        const QString status = FindInFilesWidget::tr("%n result(s) in %1", nullptr, 3)
                                   .arg(FindInFilesWidget::tr("%n file(s)", nullptr, 3));
        QVERIFY2(status.count(three) == 2, qPrintable(status));
        QTRY_VERIFY([&] {
            for (QLabel *label : window.findChild<FindInFilesWidget *>()->findChildren<QLabel *>()) {
                if (label->text() == status)
                    return true;
            }
            return false;
        }());

        SettingsPage page(SettingsServices::from(UiTestKit::app()->windowServices()));
        page.showSection(QStringLiteral("agents"));
        QSpinBox *timeout = nullptr;
        for (QSpinBox *box : page.findChildren<QSpinBox *>()) {
            if (box->suffix() == SettingsPage::tr(" ms"))
                timeout = box;
        }
        QVERIFY(timeout);
        const QLocale persianDigits(QLocale::Persian, QLocale::Iran);
        QString digits = persianDigits.toString(timeout->value());
        digits.remove(persianDigits.groupSeparator());
        QVERIFY2(timeout->text().startsWith(digits), qPrintable(timeout->text()));
    }
};

VORLIX_UI_TEST_MAIN(TestPersianWorkbench)
#include "tst_persian_workbench.moc"
