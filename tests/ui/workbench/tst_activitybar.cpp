/*
 * Drives an ActivityBar with setters and mouse clicks and checks what it shows and which signals
 * it sends. A test builds its own bar from the application's window services; the two that need a
 * scripted notification store put it in place first, because the bar is built on the services it
 * is given. Buttons are found by their text and badges through the object name of the widget
 * around them. The settings object outlives the single test, so init() resets the theme and the
 * privacy preference, and the popover test takes back its own sign-in.
 */
#include "UiTestKit.h"

#include "../../fakes/FakeProductNotificationStore.h"
#include "settings/AppSettings.h"
#include "ui/account/NotificationInboxPopover.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/BrandPalette.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QToolButton>

namespace {

// Matches the exact text, and gives null when no button has it. The text stays set while the bar
// draws icons only, so the lookup works in both orientations.
QToolButton *button(const ActivityBar &bar, const QString &text)
{
    for (QToolButton *candidate : bar.findChildren<QToolButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// The badges share one object name, so the search starts at the named host widget to get the right
// one. Null means that the host or its badge is missing.
QLabel *badgeIn(const ActivityBar &bar, const char *host)
{
    auto *widget = bar.findChild<QWidget *>(QString::fromLatin1(host));
    return widget ? widget->findChild<QLabel *>(QStringLiteral("activityBadge")) : nullptr;
}

// Looks for one fully opaque pixel of exactly this colour. Half-transparent pixels at the smoothed
// edges of a glyph are passed over, since their stored colour can be slightly off through
// rounding.
bool hasColour(const QIcon &icon, const QColor &colour)
{
    const QImage image = icon.pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 255 && pixel.rgb() == colour.rgb())
                return true;
        }
    }
    return false;
}

// Shortens the fake's item builder for the popover test; the id is what the bar's signals later
// carry.
ProductInboxItem inboxItem(qint64 id, const QString &title)
{
    return FakeProductNotificationStore::item(id, title);
}

// Answers the next popup menu from inside its own event loop, bounded in time.
void answerPopupMenu(const std::function<void(QMenu *)> &answer)
{
    // Call this before the click that opens the menu, because that click may not return until the
    // menu is closed. The timer has no parent and deletes itself after it has found a menu or
    // given up.
    auto *timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, answer] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // With a tick every 10 ms, 200 empty rounds are about two seconds. On the next empty one
        // the timer ends without calling answer, so the caller has to check that its answer ran.
        if (menu || ++*tries > 200) {
            // Stopped before answer runs, so that events handled inside it cannot bring a second
            // answer. deleteLater() is used because this code runs in a slot of that very timer.
            timer->stop();
            timer->deleteLater();
            if (menu)
                answer(menu);
        }
    });
    timer->start(10);
}

} // namespace

class TestActivityBar : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and again for each data row, so a row that
    // changes the theme or the privacy preference does not affect the next.
    void init()
    {
        UiTestKit::settings()->setThemeMode(AppSettings::Light);
        UiTestKit::settings()->setPreference(QStringLiteral("email_privacy_enabled"), false);
    }

    void clicks_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("clicked");
        // In each row one of chosen and toggledOff is -1 and the other names the activity that the
        // signal must carry. A click on another activity chooses it; a click on the current one
        // reports it as toggled off.
        QTest::addColumn<int>("chosen");
        QTest::addColumn<int>("toggledOff");
        QTest::newRow("another") << int(AppSettings::Explorer) << "Search" << int(AppSettings::Search) << -1;
        QTest::newRow("git") << int(AppSettings::Search) << "Git" << int(AppSettings::SourceControl) << -1;
        QTest::newRow("term") << int(AppSettings::Explorer) << "Term" << int(AppSettings::Terminal) << -1;
        QTest::newRow("current") << int(AppSettings::Search) << "Search" << -1 << int(AppSettings::Search);
        QTest::newRow("current files") << int(AppSettings::Explorer) << "Files" << -1
                                       << int(AppSettings::Explorer);
    }

    void clicks()
    {
        QFETCH(int, current);
        QFETCH(QString, clicked);
        QFETCH(int, chosen);
        QFETCH(int, toggledOff);
        ActivityBar bar(AccountServices::from(UiTestKit::app()->windowServices()));
        // Set before the spies exist, so that they record the click alone.
        bar.setCurrentActivity(AppSettings::Activity(current));
        QSignalSpy chosenSpy(&bar, &ActivityBar::activityChosen);
        QSignalSpy offSpy(&bar, &ActivityBar::activityToggledOff);
        QToolButton *target = button(bar, clicked);
        QVERIFY(target);
        // Reads the button at the moment the signal arrives. A check after the click could not
        // tell whether the button was already checked when listeners ran.
        bool checkedWhenChosen = false;
        connect(&bar, &ActivityBar::activityChosen, this, [&] { checkedWhenChosen = target->isChecked(); });
        QTest::mouseClick(target, Qt::LeftButton);
        if (chosen >= 0) {
            QCOMPARE(chosenSpy.count(), 1);
            QCOMPARE(chosenSpy.at(0).value(0).value<AppSettings::Activity>(), AppSettings::Activity(chosen));
            QVERIFY(checkedWhenChosen);
            QCOMPARE(bar.currentActivity(), AppSettings::Activity(chosen));
            QCOMPARE(offSpy.count(), 0);
            // Counts the checked activity buttons, so a previous one that stayed checked next to
            // the new one gives 2 and fails.
            int checked = 0;
            for (QToolButton *b : bar.findChildren<QToolButton *>(QStringLiteral("activityButton")))
                checked += b->isChecked() ? 1 : 0;
            QCOMPARE(checked, 1);
        } else {
            QCOMPARE(chosenSpy.count(), 0);
            QCOMPARE(offSpy.count(), 1);
            QCOMPARE(offSpy.at(0).value(0).value<AppSettings::Activity>(), AppSettings::Activity(toggledOff));
            // Toggling off only sends the signal; the bar keeps its current activity.
            QCOMPARE(bar.currentActivity(), AppSettings::Activity(current));
        }
    }

    void currentOutsideRange()
    {
        ActivityBar bar(AccountServices::from(UiTestKit::app()->windowServices()));
        // Starts on Search so that the fall back to Explorer is a visible change and not merely
        // the state the bar began with.
        bar.setCurrentActivity(AppSettings::Search);
        QSignalSpy chosenSpy(&bar, &ActivityBar::activityChosen);
        QSignalSpy offSpy(&bar, &ActivityBar::activityToggledOff);
        // 7 is not a value the bar accepts, and it goes to Explorer instead of keeping Search.
        bar.setCurrentActivity(AppSettings::Activity(7));
        QCOMPARE(bar.currentActivity(), AppSettings::Explorer);
        QVERIFY(button(bar, QStringLiteral("Files"))->isChecked());
        QVERIFY(!button(bar, QStringLiteral("Search"))->isChecked());
        // Neither count can be negative, so a sum of 0 shows that both signals stayed silent:
        // setting the activity from code does not report it as a user's choice.
        QCOMPARE(chosenSpy.count() + offSpy.count(), 0);
    }

    void badges_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        // The badge's width in pixels, where 0 means that it must be hidden. One digit takes 16,
        // two take 20 and "99+" takes 26, so 99 is the last count shown in full and 100 the first
        // that is cut.
        QTest::addColumn<int>("width");
        QTest::newRow("0") << 0 << QString() << 0;
        QTest::newRow("-3") << -3 << QString() << 0;
        QTest::newRow("9") << 9 << "9" << 16;
        QTest::newRow("10") << 10 << "10" << 20;
        QTest::newRow("99") << 99 << "99" << 20;
        QTest::newRow("100") << 100 << "99+" << 26;
        QTest::newRow("5000") << 5000 << "99+" << 26;
    }

    void badges()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QFETCH(int, width);
        for (Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
            ActivityBar bar(AccountServices::from(UiTestKit::app()->windowServices()));
            // Signed in, because the inbox and its badge are hidden otherwise and the notification
            // badge could never become visible.
            bar.setLoggedIn(true, QStringLiteral("Ann"), QString());
            bar.setBarOrientation(orientation);
            bar.resize(orientation == Qt::Vertical ? QSize(56, 600) : QSize(420, 60));
            bar.show();
            // isVisible() is true only when the parents are shown too, so the bar must be on
            // screen before the badges are checked.
            QVERIFY(UiTestKit::waitExposed(&bar));
            // A shown badge first, so hiding is tested too.
            bar.setSourceControlBadge(3);
            bar.setSourceControlBadge(count);
            bar.setAgentsBadge(count);
            bar.setNotificationBadge(count);
            // The three badges got the same count, so one set of expectations serves them; a null
            // badge here would mean that a host was renamed.
            for (const char *host : {"activityScmHost", "activityAgentsHost", "activityNotifyHost"}) {
                QLabel *badge = badgeIn(bar, host);
                QVERIFY(badge);
                QCOMPARE(badge->isVisible(), width > 0);
                // The text, size and place of a hidden badge are left open.
                if (width == 0)
                    continue;
                QCOMPARE(badge->text(), text);
                QCOMPARE(badge->size(), QSize(width, 16));
                const QWidget *hostWidget = badge->parentWidget();
                // The badge sits in the host's bottom right corner, 3 pixels from the right edge
                // and 1 from the bottom. In a host of 56 by 44 a two-digit badge is at x = 56 - 20
                // - 3 = 33 and y = 44 - 16 - 1 = 27.
                QCOMPARE(badge->pos(), QPoint(hostWidget->width() - width - 3, hostWidget->height() - 16 - 1));
            }
        }
    }

    // Goes from vertical to horizontal and back on one bar, to show that the limits of one
    // orientation do not linger in the other.
    void orientation()
    {
        ActivityBar bar(AccountServices::from(UiTestKit::app()->windowServices()));
        QCOMPARE(bar.property("barOrientation").toString(), QStringLiteral("vertical"));
        QCOMPARE(bar.minimumWidth(), 56);
        QCOMPARE(bar.maximumWidth(), 56);
        bar.setBarOrientation(Qt::Horizontal);
        QCOMPARE(bar.property("barOrientation").toString(), QStringLiteral("horizontal"));
        QCOMPARE(bar.minimumHeight(), 60);
        QCOMPARE(bar.maximumHeight(), 60);
        // The fixed width of the vertical bar has to be lifted, or the horizontal one could not
        // follow its window.
        QCOMPARE(bar.minimumWidth(), 0);
        // One pixel below the width at which the labels appear: at 399 the buttons show icons
        // only, at 400 the text stands under the icon.
        bar.resize(399, 60);
        bar.show();
        QVERIFY(UiTestKit::waitExposed(&bar));
        // Makes sure that the bar really got this width; a layout that forced it wider would make
        // the style check below meaningless.
        QCOMPARE(bar.width(), 399);
        // The same pointers are used to the end of the test, so the bar has to restyle its buttons
        // rather than build new ones.
        const QList<QToolButton *> buttons = bar.findChildren<QToolButton *>();
        QCOMPARE(buttons.size(), 8);
        for (QToolButton *b : buttons)
            QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonIconOnly);
        bar.resize(400, 60);
        // Retried, because the new size of a shown window may take effect only after some events
        // have been handled.
        QTRY_COMPARE(bar.width(), 400);
        for (QToolButton *b : buttons)
            QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        for (QToolButton *b : buttons)
            QCOMPARE(b->iconSize(), QSize(24, 24));

        bar.setBarOrientation(Qt::Vertical);
        QCOMPARE(bar.property("barOrientation").toString(), QStringLiteral("vertical"));
        QCOMPARE(bar.maximumWidth(), 56);
        // QWIDGETSIZE_MAX is Qt's value for no limit, so the horizontal bar's fixed height of 60
        // is gone.
        QCOMPARE(bar.maximumHeight(), QWIDGETSIZE_MAX);
        for (QToolButton *b : buttons) {
            QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonIconOnly);
            QCOMPARE(b->maximumSize(), QSize(56, 44));
        }
    }

    void icons_data()
    {
        QTest::addColumn<int>("theme");
        QTest::newRow("light") << int(AppSettings::Light);
        QTest::newRow("dark") << int(AppSettings::Dark);
    }

    void icons()
    {
        QFETCH(int, theme);
        // The bar is built under the opposite theme, so that the switch below is a real change and
        // the icons must be repainted to pass.
        const AppSettings::ThemeMode other = theme == AppSettings::Light ? AppSettings::Dark : AppSettings::Light;
        UiTestKit::settings()->setThemeMode(other);
        ActivityBar bar(AccountServices::from(UiTestKit::app()->windowServices()));
        bar.setCurrentActivity(AppSettings::SourceControl);
        // A theme change after construction repaints them.
        UiTestKit::settings()->setThemeMode(AppSettings::ThemeMode(theme));
        // Read after the switch, so these are the colours of the theme under test.
        const BrandPalette palette = BrandPalette::current();
        // If the two colours were equal, the checks below could not tell a current button from the
        // others.
        QVERIFY(palette.accent != palette.textMuted);
        for (QToolButton *b : bar.findChildren<QToolButton *>()) {
            // Source control is the current activity, so Git is the one button expected in the
            // accent colour.
            const bool checked = b == button(bar, QStringLiteral("Git"));
            QVERIFY2(hasColour(b->icon(), checked ? palette.accent : palette.textMuted), qPrintable(b->text()));
            // The opposite colour must be absent as well, which catches an icon painted for the
            // wrong state or only partly repainted.
            QVERIFY2(!hasColour(b->icon(), checked ? palette.textMuted : palette.accent), qPrintable(b->text()));
        }
    }

    void accountTooltip_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("privacy");
        // The name wins over the address, and the address is masked only if privacy is on and it
        // has an at sign. With neither, the text says just that someone is signed in; signed out,
        // the name and address are ignored.
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("signed out") << false << "Ann" << "ann@example.com" << true << "Account";
        QTest::newRow("name") << true << "Ann Lee" << "ann@example.com" << true << "Account — Ann Lee";
        QTest::newRow("masked") << true << "" << "ann@example.com" << true << "Account — a***@example.com";
        QTest::newRow("shown") << true << "" << "ann@example.com" << false << "Account — ann@example.com";
        QTest::newRow("no at sign") << true << "" << "annexample" << true << "Account — annexample";
        QTest::newRow("neither") << true << "" << "" << true << "Account — Signed in";
    }

    void accountTooltip()
    {
        QFETCH(bool, loggedIn);
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(bool, privacy);
        QFETCH(QString, tooltip);
        UiTestKit::settings()->setPreference(QStringLiteral("email_privacy_enabled"), privacy);
        ActivityBar bar(AccountServices::from(UiTestKit::app()->windowServices()));
        // The plain tooltip is there from the start, before setLoggedIn() has been called at all.
        QCOMPARE(button(bar, QStringLiteral("Account"))->toolTip(), QStringLiteral("Account"));
        bar.setLoggedIn(loggedIn, name, email);
        QCOMPARE(button(bar, QStringLiteral("Account"))->toolTip(), tooltip);
    }

    // Nothing is called on the bar between the changes, so it has to listen to the settings
    // itself. The checks follow without a wait, which means that the tooltip must be updated
    // within the setPreference() call.
    void accountTooltipFollowsPreference()
    {
        AppSettings *settings = UiTestKit::settings();
        settings->setPreference(QStringLiteral("email_privacy_enabled"), true);
        ActivityBar bar(AccountServices::from(UiTestKit::app()->windowServices()));
        bar.setLoggedIn(true, QString(), QStringLiteral("ann@example.com"));
        QToolButton *account = button(bar, QStringLiteral("Account"));
        QCOMPARE(account->toolTip(), QStringLiteral("Account — a***@example.com"));
        settings->setPreference(QStringLiteral("email_privacy_enabled"), false);
        QCOMPARE(account->toolTip(), QStringLiteral("Account — ann@example.com"));
        settings->setPreference(QStringLiteral("email_privacy_enabled"), true);
        QCOMPARE(account->toolTip(), QStringLiteral("Account — a***@example.com"));
    }

    void signedOutMenu_data()
    {
        // The entry's position in the menu, from the top.
        QTest::addColumn<int>("entry");
        // The signal is kept as the string that SIGNAL() makes, so a data row can name it and
        // QSignalSpy can take it at run time.
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("sign in") << 0 << QByteArray(SIGNAL(signInRequested()));
        QTest::newRow("create account") << 1 << QByteArray(SIGNAL(registerRequested()));
    }

    void signedOutMenu()
    {
        QFETCH(int, entry);
        QFETCH(QByteArray, signal);
        ActivityBar bar(AccountServices::from(UiTestKit::app()->windowServices()));
        bar.resize(56, 500);
        bar.show();
        QVERIFY(UiTestKit::waitExposed(&bar));
        // Watches the signal of this row, while the two spies below watch both, so that a wrong or
        // additional signal is noticed.
        QSignalSpy spy(&bar, signal.constData());
        QSignalSpy signIn(&bar, &ActivityBar::signInRequested);
        QSignalSpy reg(&bar, &ActivityBar::registerRequested);
        QStringList texts;
        QString objectName;
        // Becomes null when the menu is deleted, which the last check waits for.
        QPointer<QMenu> seen;
        // Armed before the click. The lambda writes to locals by reference, which holds because
        // the polling ends after about two seconds, while QTRY_VERIFY below waits for up to five.
        answerPopupMenu([&](QMenu *menu) {
            seen = menu;
            objectName = menu->objectName();
            for (QAction *action : menu->actions())
                texts << action->text();
            // The texts were collected first, so they are complete even if triggering the entry
            // changes the menu.
            menu->actions().value(entry)->trigger();
            // trigger() runs the action without closing the menu, and an open menu could keep the
            // click below from returning.
            menu->close();
        });
        QTest::mouseClick(button(bar, QStringLiteral("Account")), Qt::LeftButton);
        // An empty list after the wait means that no menu ever appeared.
        QTRY_VERIFY(!texts.isEmpty());
        QCOMPARE(objectName, QStringLiteral("activityAccountMenu"));
        QCOMPARE(texts, (QStringList{QStringLiteral("Sign in…"), QStringLiteral("Create account…")}));
        QCOMPARE(spy.count(), 1);
        // Together with the line before, this shows that the expected signal came once and the
        // other one did not come.
        QCOMPARE(signIn.count() + reg.count(), 1);
        // The menu is gone once it closed.
        QTRY_VERIFY(!seen);
    }

    void signedInPopup_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("settings") << "Account settings…" << QByteArray(SIGNAL(accountSettingsRequested()));
        QTest::newRow("sign out") << "Sign out" << QByteArray(SIGNAL(signOutRequested()));
    }

    void signedInPopup()
    {
        QFETCH(QString, entry);
        QFETCH(QByteArray, signal);
        // The bar lives inside a window here because the popup is expected as a child of that
        // window, not of the narrow bar, which would clip it.
        QWidget window;
        auto *bar = new ActivityBar(AccountServices::from(UiTestKit::app()->windowServices()), &window);
        bar->setLoggedIn(true, QStringLiteral("Ann"), QStringLiteral("ann@example.com"));
        window.resize(300, 500);
        bar->resize(56, 500);
        window.show();
        QVERIFY(UiTestKit::waitExposed(&window));
        QSignalSpy spy(bar, signal.constData());
        QTest::mouseClick(button(*bar, QStringLiteral("Account")), Qt::LeftButton);
        // Found directly after the click: unlike the signed-out menu, this popup does not hold up
        // the caller, so no timer has to answer it.
        auto *popup = window.findChild<QFrame *>(QStringLiteral("activityAccountPopup"));
        QVERIFY(popup);
        QVERIFY(popup->isVisible());
        QCOMPARE(popup->parentWidget(), &window);
        QVERIFY(popup->windowFlags().testFlag(Qt::FramelessWindowHint));
        const QList<QPushButton *> entries = popup->findChildren<QPushButton *>();
        // Exactly these two entries; a new one in the popup needs a row in the data too.
        QCOMPARE(entries.size(), 2);
        QPushButton *target = nullptr;
        for (QPushButton *b : entries) {
            QVERIFY(b->isFlat());
            if (b->text() == entry)
                target = b;
        }
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        // Choosing an entry also has to hide the popup.
        QVERIFY(!popup->isVisible());
    }

    void announcementsChrome()
    {
        // Declared before the bar, so it is destroyed after it and the replaced store stays in
        // place for as long as the bar lives.
        UiTestKit kit;
        auto *store = kit.replace<ProductNotificationStore>(std::make_unique<FakeProductNotificationStore>());
        // replace() returns the service by its base type; the cast gives access to the fake's
        // setters, and the kit has taken over the object.
        auto *fake = static_cast<FakeProductNotificationStore *>(store);
        fake->setUnreadCount(5);
        ActivityBar bar(AccountServices::from(UiTestKit::app()->windowServices()));
        bar.resize(56, 500);
        bar.show();
        QVERIFY(UiTestKit::waitExposed(&bar));
        QToolButton *inbox = button(bar, QStringLiteral("Inbox"));
        QLabel *badge = badgeIn(bar, "activityNotifyHost");
        // Signed out, the inbox stays hidden although the store already reports five unread items.
        QVERIFY(!inbox->isVisible());
        QVERIFY(!badge->isVisible());

        // The count was set before the bar was built and is not set again, so signing in alone
        // must bring it up.
        bar.setLoggedIn(true, QStringLiteral("Ann"), QString());
        QVERIFY(inbox->isVisible());
        QVERIFY(badge->isVisible());
        QCOMPARE(badge->text(), QStringLiteral("5"));
        QCOMPARE(inbox->toolTip(), QStringLiteral("Announcements (5 unread)"));

        // The store's change must reach the bar without a turn of the event loop, as the next line
        // checks at once.
        fake->setUnreadCount(0);
        QVERIFY(!badge->isVisible());
        QCOMPARE(inbox->toolTip(), QStringLiteral("Announcements"));
        fake->setUnreadCount(120);
        QCOMPARE(badge->text(), QStringLiteral("99+"));

        bar.setLoggedIn(false, QString(), QString());
        QVERIFY(!inbox->isVisible());
        QVERIFY(!badge->isVisible());
        // A count that arrives while signed out must not bring the badge back.
        fake->setUnreadCount(7);
        QVERIFY(!badge->isVisible());
    }

    void inboxPopover_data()
    {
        QTest::addColumn<bool>("horizontal");
        QTest::newRow("vertical") << false;
        QTest::newRow("horizontal") << true;
    }

    void inboxPopover()
    {
        QFETCH(bool, horizontal);
        UiTestKit kit;
        auto *fake = static_cast<FakeProductNotificationStore *>(
            kit.replace<ProductNotificationStore>(std::make_unique<FakeProductNotificationStore>()));
        // Item 41 comes first and 42 second; the row and button indexes below depend on this
        // order.
        fake->setItems({inboxItem(41, QStringLiteral("New models")), inboxItem(42, QStringLiteral("Survey"))});
        fake->setUnreadCount(2);
        // The popover lists announcements only to a signed-in user.
        UiTestKit::settings()->setAccessToken(QStringLiteral("token-for-tests"));
        UiTestKit::settings()->setUserId(7);
        // A failed QCOMPARE leaves the function at once, so the sign-in is undone by a guard;
        // plain lines at the end would be skipped and later tests would run signed in.
        const auto signOut = qScopeGuard([] {
            UiTestKit::settings()->setAccessToken(QString());
            UiTestKit::settings()->setUserId(0);
        });
        QWidget window;
        auto *bar = new ActivityBar(AccountServices::from(UiTestKit::app()->windowServices()), &window);
        bar->setLoggedIn(true, QStringLiteral("Ann"), QString());
        if (horizontal) {
            bar->setBarOrientation(Qt::Horizontal);
            // Placed 300 pixels down the screen, because the popover of a horizontal bar opens
            // upwards and needs room there.
            window.setGeometry(0, 300, 420, 60);
            bar->setGeometry(0, 0, 420, 60);
        } else {
            window.setGeometry(0, 0, 300, 500);
            bar->setGeometry(0, 0, 56, 500);
        }
        window.show();
        QVERIFY(UiTestKit::waitExposed(&window));
        QSignalSpy activated(bar, &ActivityBar::productNotificationActivated);
        QSignalSpy dismissed(bar, &ActivityBar::productNotificationDismissed);
        QToolButton *inbox = button(*bar, QStringLiteral("Inbox"));
        QTest::mouseClick(inbox, Qt::LeftButton);
        auto *popover = window.findChild<NotificationInboxPopover *>();
        QVERIFY(popover);
        QVERIFY(popover->isVisible());
        QCOMPARE(popover->objectName(), QStringLiteral("notificationInbox"));
        QCOMPARE(popover->width(), 336);
        const QPoint barTopLeft = bar->mapToGlobal(QPoint(0, 0));
        const QRect geometry = popover->frameGeometry();
        if (horizontal) {
            // QRect::bottom() is the last row inside the rectangle, so 1 is added to get its edge.
            // With the button's top at y = 304, the popover ends at 298 and bottom() is 297, a gap
            // of 6 pixels.
            QCOMPARE(geometry.bottom() + 1, inbox->mapToGlobal(QPoint(0, 0)).y() - 6);
            QVERIFY(geometry.bottom() < barTopLeft.y());
            QCOMPARE(geometry.left(), inbox->mapToGlobal(QPoint(0, 0)).x());
        } else {
            // The bar is 56 wide and the gap is 6, so the popover starts 62 pixels to the right of
            // the bar's left edge, level with the top of the inbox button.
            QCOMPARE(geometry.left(), barTopLeft.x() + 56 + 6);
            QCOMPARE(geometry.top(), inbox->mapToGlobal(QPoint(0, 0)).y());
        }

        const QList<QFrame *> rows = popover->findChildren<QFrame *>(QStringLiteral("notificationInboxRow"));
        QCOMPARE(rows.size(), 2);
        // Confirms that the second row is item 42 and drawn as unread before it is clicked.
        QCOMPARE(rows[1]->findChild<QLabel *>(QStringLiteral("notificationInboxRowTitleUnread"))->text(),
                 QStringLiteral("Survey"));
        QTest::mouseClick(rows[1], Qt::LeftButton);
        QCOMPARE(activated.count(), 1);
        // The signal carries the item's id, not its row.
        QCOMPARE(activated.at(0).value(0).toLongLong(), 42);
        // Opening an item closes the popover, while dismissing one further down leaves it open.
        QVERIFY(!popover->isVisible());

        QTest::mouseClick(inbox, Qt::LeftButton);
        QVERIFY(popover->isVisible());
        // Widgets given to deleteLater() are still children until the event loop deletes them, and
        // findChildren() would count them. Sending the deferred deletions now leaves only the rows
        // of this showing.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<QPushButton *> dismiss = popover->findChildren<QPushButton *>(QStringLiteral("notificationInboxDismiss"));
        QCOMPARE(dismiss.size(), 2);
        QTest::mouseClick(dismiss[0], Qt::LeftButton);
        QCOMPARE(dismissed.count(), 1);
        // The first button belongs to the first item, so dismissing reports 41.
        QCOMPARE(dismissed.at(0).value(0).toLongLong(), 41);
        QVERIFY(popover->isVisible());

        // Refilled when the store changes.
        fake->setItems({inboxItem(43, QStringLiteral("Only"))});
        // The old rows may still be waiting for deletion, so they are cleared again before the one
        // new row is counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(popover->findChildren<QFrame *>(QStringLiteral("notificationInboxRow")).size(), 1);
    }
};

VORLIX_UI_TEST_MAIN(TestActivityBar)

#include "tst_activitybar.moc"
