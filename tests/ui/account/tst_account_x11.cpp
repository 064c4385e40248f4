// With a real pointer and keyboard on an X server: the activity bar's announcements button
// opens the popover beside it and a click elsewhere closes it, and Escape hides the real
// first-run card without counting as skipping.

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "UiTestKit.h"

#include "../../fakes/FakeProductNotificationStore.h"
#include "../workbench/X11TestKit.h"
#include "settings/AppSettings.h"
#include "ui/account/NotificationInboxPopover.h"
#include "ui/account/SignInPromptOverlay.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/MainWindow.h"

#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <algorithm>

using namespace X11TestKit;

namespace {

// Returns whether the window became active within five seconds. Callers check the result, because
// the pointer and key events sent later come from outside Qt and need a window that is really on
// top and focused.
bool showActive(QWidget &window)
{
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window, 5000);
}

// With --sync xdotool waits until the pointer has moved before it goes on, so the press of button
// 1 lands at the given global point and not at the old one.
bool clickAt(const QPoint &global)
{
    return xdotoolLive(QStringList{QStringLiteral("mousemove"), QStringLiteral("--sync")} + xy(global)
                       + QStringList{QStringLiteral("click"), QStringLiteral("1")});
}

// Matches the button by its visible text and returns null when no button carries it, so the caller
// must check the result before using it.
QToolButton *inboxButton(ActivityBar &bar)
{
    for (QToolButton *candidate : bar.findChildren<QToolButton *>()) {
        if (candidate->text() == QLatin1String("Inbox"))
            return candidate;
    }
    return nullptr;
}

} // namespace

class TestAccountX11 : public QObject
{
    Q_OBJECT

private slots:
    void inboxOpensBesideItsButtonAndClosesOnAClickElsewhere()
    {
        if (!UiTestKit::requireX11())
            return;
        UiTestKit kit;
        // The store goes in before the window is built. The kit is handed ownership, and the raw
        // pointer is kept only to set items and read activations; the downcast holds because the
        // object was created as the fake in this same call.
        auto *store = static_cast<FakeProductNotificationStore *>(
            kit.replace<ProductNotificationStore>(std::make_unique<FakeProductNotificationStore>()));
        store->setItems({FakeProductNotificationStore::item(1, QStringLiteral("New models")),
                         FakeProductNotificationStore::item(2, QStringLiteral("Survey"))});
        AppSettings *settings = UiTestKit::settings();
        settings->setAccessToken(QStringLiteral("token-for-tests"));
        settings->setUserId(7);
        // The guard also runs when a failed check returns early. It is declared before the window,
        // so the window is destroyed first and the sign-out comes after it.
        const auto signOut = qScopeGuard([settings] {
            settings->setAccessToken(QString());
            settings->setUserId(0);
        });

        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1100, 720);
        QVERIFY(showActive(window));
        auto *bar = window.findChild<ActivityBar *>();
        QToolButton *inbox = inboxButton(*bar);
        QVERIFY(inbox && inbox->isVisible());
        QVERIFY(clickAt(inbox->mapToGlobal(inbox->rect().center())));
        NotificationInboxPopover *popover = nullptr;
        // The assignment sits inside the polled condition, so the lookup is repeated until the
        // popover exists and is visible.
        QTRY_VERIFY((popover = window.findChild<NotificationInboxPopover *>()) && popover->isVisible());
        QTRY_COMPARE(popover->height(), 240);
        // Beside the button, lifted where the screen's bottom would cut it off.
        QPoint expected = inbox->mapToGlobal(QPoint(inbox->width() + 6, 0));
        const QRect area = inbox->screen()->availableGeometry();
        // On a 768-pixel screen starting at 0, bottom() is 767, so a popover 240 high may start no
        // lower than 767 - 240 - 8 = 519; a button at y 700 gives 519, one at y 300 keeps 300.
        expected.setY(std::min(expected.y(), area.bottom() - popover->height() - 8));
        // Asks the X server where the window is, not Qt, so a position the window manager changed
        // would show up here.
        QTRY_COMPARE(xwininfoPosition(popover->winId()), expected);
        const QString shot = kit.shot(popover, QStringLiteral("inbox-open"));
        qInfo("screenshot: %s", qPrintable(shot));

        // A click on the window beside the popover closes it, as a popup closes.
        QVERIFY(clickAt(window.mapToGlobal(QPoint(window.width() - 200, window.height() - 150))));
        QTRY_VERIFY(!popover->isVisible());
        QVERIFY(store->activated().isEmpty());
    }

    void escapeHidesTheFirstRunCard()
    {
        if (!UiTestKit::requireX11())
            return;
        UiTestKit kit;
        AppSettings *settings = UiTestKit::settings();
        settings->setAuthPromptSkipped(false);
        const auto restore = qScopeGuard([settings] { settings->setAuthPromptSkipped(true); });
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1100, 720);
        QVERIFY(showActive(window));
        auto *card = window.findChild<SignInPromptOverlay *>(QStringLiteral("signInPromptOverlay"));
        window.maybeShowSignInPrompt();
        QTRY_VERIFY(card->isVisible());
        // The key press names no window and goes to whatever holds the focus, so the test waits
        // for the card to have it first.
        QTRY_VERIFY(card->hasFocus());
        QVERIFY(xdotoolLive({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY(!card->isVisible());
        QVERIFY(!settings->authPromptSkipped());
    }
};

VORLIX_UI_TEST_MAIN(TestAccountX11)
#include "tst_account_x11.moc"
