// The workbench in Persian: built after the language is applied, it lays out right to left
// (the activity bar on the right edge) and its menus and explorer speak Persian; switching
// back to English retranslates it in place.
#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "settings/AppSettings.h"
#include "settings/LocaleManager.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/MainWindow.h"

#include <QMenuBar>
#include <QPushButton>
#include <QTest>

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
        MainWindow window;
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
        QCOMPARE(menus->actions().first()->text(), QStringLiteral("&\u067e\u0631\u0648\u0646\u062f\u0647"));

        UiTestKit::settings()->setLanguage(QStringLiteral("en"));
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
        QCOMPARE(menus->actions().first()->text(), QStringLiteral("&File"));
    }
};

VORLIX_UI_TEST_MAIN(TestPersianWorkbench)
#include "tst_persian_workbench.moc"
