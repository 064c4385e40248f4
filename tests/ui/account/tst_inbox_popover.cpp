// The announcements popover over a fake store: heights of the empty states and of lists,
// row names and parts, clicks, refreshes while open and not while hidden, a row whose own
// click rebuilds the list, the clamp to the screen and its own colours.

#include "UiTestKit.h"

#include "../../fakes/FakeProductNotificationStore.h"
#include "settings/AppSettings.h"
#include "ui/account/NotificationInboxPopover.h"
#include "ui/workbench/BrandPalette.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace {

// By default an item has a body, is unread and is not marked as a test, so a call names only what
// matters to it.
ProductInboxItem item(qint64 id, const QString &title, const QString &body = QStringLiteral("Details"),
                      bool read = false, bool isTest = false)
{
    return FakeProductNotificationStore::item(id, title, body, read, isTest);
}

// Ids run from 1 to count in list order, so the row at index 1 belongs to id 2;
// rowWhoseClickRebuildsTheList() depends on this.
QList<ProductInboxItem> items(int count)
{
    QList<ProductInboxItem> list;
    for (int i = 1; i <= count; ++i)
        list << item(i, QStringLiteral("Announcement %1").arg(i));
    return list;
}

// Sets or clears the token and the user id together, so the tests never leave one without the
// other. The settings outlive a single test, which is why cleanup() signs out again.
void signIn(bool in)
{
    UiTestKit::settings()->setAccessToken(in ? QStringLiteral("token-for-tests") : QString());
    UiTestKit::settings()->setUserId(in ? 7 : 0);
}

// Rows still in the list, not those waiting for deletion.
QList<QFrame *> rows(NotificationInboxPopover &popover)
{
    // Rows dropped with deleteLater() remain children until their deletion event is handled.
    // Sending those events now, for every receiver, removes them before the search. Row pointers
    // from an earlier call may therefore be dead after this one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return popover.findChildren<QFrame *>(QStringLiteral("notificationInboxRow"));
}

// The object name ends in "Unread" for an unread row, so the search goes by the common start of
// the name and finds the title in both states. Returns null when the row has no such label.
QLabel *titleOf(QFrame *row)
{
    for (QLabel *label : row->findChildren<QLabel *>()) {
        if (label->objectName().startsWith(QLatin1String("notificationInboxRowTitle")))
            return label;
    }
    return nullptr;
}

} // namespace

// Each test function and data row gets its own kit and fake store. The tests build the popover as
// a local variable, so it is gone before cleanup() drops the kit it takes its services from.
class TestInboxPopover : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_kit = std::make_unique<UiTestKit>();
        // The kit is given ownership of the fake; this pointer only borrows it. The replacement
        // has to come before a test asks the app for productNotifications().
        m_store = static_cast<FakeProductNotificationStore *>(
            m_kit->replace<ProductNotificationStore>(std::make_unique<FakeProductNotificationStore>()));
        signIn(true);
    }
    void cleanup()
    {
        // Signs out while the kit still exists, and only then drops it.
        signIn(false);
        m_kit.reset();
    }

    void heights_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("empty");
        // The store holds three items here, so the row proves that being signed out wins over
        // having something to list.
        QTest::newRow("signed out") << false << 3 << 120 << "Sign in to see product announcements.";
        QTest::newRow("nothing yet") << true << 0 << 120 << "No announcements yet.";
        // From two to four rows each further row adds 92: 240, 332, 424. Seven rows at that rate
        // would need 700, but the popover stops at 440 and scrolls. A single row would come to
        // 148, yet 160 is expected.
        QTest::newRow("1") << true << 1 << 160 << "";
        QTest::newRow("2") << true << 2 << 240 << "";
        QTest::newRow("3") << true << 3 << 332 << "";
        QTest::newRow("4") << true << 4 << 424 << "";
        QTest::newRow("7") << true << 7 << 440 << "";
    }
    void heights()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, count);
        QFETCH(int, height);
        QFETCH(QString, empty);
        signIn(signedIn);
        m_store->setItems(items(count));
        NotificationInboxPopover popover(UiTestKit::app()->productNotifications(), UiTestKit::app()->sessionManager(),
                                         UiTestKit::app()->themeManager());
        popover.popupAt(QPoint(100, 100), false);
        QVERIFY(UiTestKit::waitExposed(&popover));
        // The height is read after the window is exposed, when the popover has been laid out for
        // its content.
        QCOMPARE(popover.height(), height);
        QCOMPARE(popover.width(), 336);
        QCOMPARE(popover.findChild<QLabel *>(QStringLiteral("notificationInboxTitle"))->text(),
                 QStringLiteral("Announcements"));
        auto *emptyLabel = popover.findChild<QLabel *>(QStringLiteral("notificationInboxEmpty"));
        auto *scroll = popover.findChild<QScrollArea *>(QStringLiteral("notificationInboxScroll"));
        // The expected text doubles as the switch: when it is empty the list must show and the
        // label must not, otherwise the reverse. isHidden() looks at each widget's own state and
        // not at its parent's.
        QCOMPARE(!emptyLabel->isHidden(), !empty.isEmpty());
        QCOMPARE(scroll->isHidden(), !empty.isEmpty());
        if (!empty.isEmpty()) {
            QCOMPARE(emptyLabel->text(), empty);
            QVERIFY(rows(popover).isEmpty());
            return;
        }
        QCOMPARE(rows(popover).size(), count);
        // Four rows fit without scrolling and more do not. The range of the scroll bar may settle
        // after the first layout, so it is polled.
        QTRY_COMPARE(scroll->verticalScrollBar()->maximum() > 0, count > 4);
    }

    void rowParts()
    {
        // Each item varies one part: an ordinary unread one, one already read with a body of
        // blanks, a test item and a title with markup.
        m_store->setItems({item(1, QStringLiteral("Fresh"), QStringLiteral("Body text")),
                           item(2, QStringLiteral("Seen"), QStringLiteral("   "), true),
                           item(3, QStringLiteral("Trial"), QString(), false, true),
                           item(4, QStringLiteral("<b>x</b>"))});
        NotificationInboxPopover popover(UiTestKit::app()->productNotifications(), UiTestKit::app()->sessionManager(),
                                         UiTestKit::app()->themeManager());
        popover.popupAt(QPoint(100, 100), false);
        QVERIFY(UiTestKit::waitExposed(&popover));
        const QList<QFrame *> list = rows(popover);
        QCOMPARE(list.size(), 4);
        QCOMPARE(titleOf(list[0])->objectName(), QStringLiteral("notificationInboxRowTitleUnread"));
        QCOMPARE(titleOf(list[1])->objectName(), QStringLiteral("notificationInboxRowTitle"));
        QCOMPARE(list[0]->findChild<QLabel *>(QStringLiteral("notificationInboxRowBody"))->text(),
                 QStringLiteral("Body text"));
        // A body of blanks creates no label at all, so the lookup returns null; an empty label
        // would leave a gap in the row.
        QVERIFY(!list[1]->findChild<QLabel *>(QStringLiteral("notificationInboxRowBody")));
        QVERIFY(!list[0]->findChild<QLabel *>(QStringLiteral("notificationInboxTest")));
        // The badge sits between the title and the dismiss button.
        auto *badge = list[2]->findChild<QLabel *>(QStringLiteral("notificationInboxTest"));
        auto *dismiss = list[2]->findChild<QPushButton *>(QStringLiteral("notificationInboxDismiss"));
        QVERIFY(badge && dismiss);
        QCOMPARE(badge->text(), QStringLiteral("Test"));
        QVERIFY(titleOf(list[2])->geometry().right() < badge->geometry().left());
        QVERIFY(badge->geometry().right() < dismiss->geometry().left());
        // The button's text is the multiplication sign, U+00D7, and not the letter x.
        QCOMPARE(dismiss->text(), QString(QChar(0x00D7)));
        QCOMPARE(dismiss->size(), QSize(22, 22));
        QCOMPARE(dismiss->toolTip(), QStringLiteral("Dismiss"));
        // Outside text shows as text.
        QCOMPARE(titleOf(list[3])->textFormat(), Qt::PlainText);
        QCOMPARE(titleOf(list[3])->text(), QStringLiteral("<b>x</b>"));
    }

    void clicks()
    {
        m_store->setItems({item(41, QStringLiteral("New models")), item(42, QStringLiteral("Survey"))});
        NotificationInboxPopover popover(UiTestKit::app()->productNotifications(), UiTestKit::app()->sessionManager(),
                                         UiTestKit::app()->themeManager());
        QSignalSpy activated(&popover, &NotificationInboxPopover::itemActivated);
        QSignalSpy dismissed(&popover, &NotificationInboxPopover::itemDismissed);
        popover.popupAt(QPoint(100, 100), false);
        QVERIFY(UiTestKit::waitExposed(&popover));

        // Only the left button activates a row; a right click must neither report nor close.
        QTest::mouseClick(rows(popover)[1], Qt::RightButton);
        QCOMPARE(activated.count(), 0);
        QVERIFY(popover.isVisible());

        // "×" reports and leaves the popover open; the store's change refreshes the list.
        QTest::mouseClick(rows(popover)[0]->findChild<QPushButton *>(QStringLiteral("notificationInboxDismiss")),
                          Qt::LeftButton);
        // The dismiss button lies inside the row, so its click must not also count as a click on
        // the row. Only itemDismissed is sent, with the id of the item.
        QCOMPARE(dismissed.count(), 1);
        QCOMPARE(dismissed.at(0).at(0).toLongLong(), 41);
        QCOMPARE(activated.count(), 0);
        QVERIFY(popover.isVisible());
        // The popover reports a dismissal but does not change the store. The test plays the owner
        // and marks item 41 as read, which gives the rebuilt row the plain title name.
        m_store->setItems({item(41, QStringLiteral("New models"), QStringLiteral("Details"), true),
                           item(42, QStringLiteral("Survey"))});
        QCOMPARE(titleOf(rows(popover)[0])->objectName(), QStringLiteral("notificationInboxRowTitle"));
        QCOMPARE(rows(popover).size(), 2);

        // The rows are looked up afresh because the change above rebuilt the list, and pointers
        // taken before it would be dead.
        QTest::mouseClick(rows(popover)[1], Qt::LeftButton);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toLongLong(), 42);
        // Unlike a dismissal, an activation closes the popover.
        QVERIFY(!popover.isVisible());
    }

    void changedWhileHiddenRebuildsNothing()
    {
        m_store->setItems(items(2));
        NotificationInboxPopover popover(UiTestKit::app()->productNotifications(), UiTestKit::app()->sessionManager(),
                                         UiTestKit::app()->themeManager());
        popover.popupAt(QPoint(100, 100), false);
        QVERIFY(UiTestKit::waitExposed(&popover));
        // QPointer turns null when its row is destroyed, so it shows whether the old row survived.
        QPointer<QFrame> first = rows(popover).value(0);
        popover.hide();
        m_store->setItems(items(3));
        QVERIFY(first);
        // rows() first clears rows waiting for deletion, so two here means the old list is still
        // in place; a rebuild would have given three.
        QCOMPARE(rows(popover).size(), 2);
        popover.popupAt(QPoint(100, 100), false);
        QCOMPARE(rows(popover).size(), 3);
        // Showing the popover again catches up with the store. The old row is gone by now because
        // the call to rows() just above carried out its deletion.
        QVERIFY(!first);
    }

    // The owner answers a click by changing the store while the popover still shows: the
    // list is rebuilt inside the row's own press, and the row dies only afterwards.
    void rowWhoseClickRebuildsTheList()
    {
        m_store->setItems(items(2));
        NotificationInboxPopover popover(UiTestKit::app()->productNotifications(), UiTestKit::app()->sessionManager(),
                                         UiTestKit::app()->themeManager());
        // Stays at -1 if the handler never runs, which the later comparison with 5 would reveal.
        int refreshedRows = -1;
        connect(&popover, &NotificationInboxPopover::itemActivated, this, [&](qint64 id) {
            QList<ProductInboxItem> next = items(3);
            // The id is one more than the index, so a click on id 2 changes next[1]. Setting
            // openedAt makes that item count as read, which the title name at the end confirms.
            next[int(id) - 1].openedAt = QDateTime::currentDateTimeUtc();
            m_store->setItems(next);
            // Searches directly and not through rows(), which would carry out the pending
            // deletions and destroy the clicked row while its own event is still being handled.
            refreshedRows = int(popover.findChildren<QFrame *>(QStringLiteral("notificationInboxRow")).size());
        });
        popover.popupAt(QPoint(100, 100), false);
        QVERIFY(UiTestKit::waitExposed(&popover));
        QPointer<QFrame> clicked = rows(popover).value(1);
        // mouseClick() sends a press and then a release to the same widget, so the row must live
        // on after the handler has replaced the list.
        QTest::mouseClick(clicked, Qt::LeftButton);
        // Old rows wait for deletion beside the new ones.
        QCOMPARE(refreshedRows, 2 + 3);
        // The popover still closes after the click, even though the row that was clicked no longer
        // belongs to the list.
        QVERIFY(!popover.isVisible());
        QCOMPARE(rows(popover).size(), 3);
        // Checked after rows() has run the pending deletions: the old row was only postponed, not
        // kept.
        QVERIFY(!clicked);
        QCOMPARE(titleOf(rows(popover)[1])->objectName(), QStringLiteral("notificationInboxRowTitle"));
    }

    void clampedToTheScreen_data()
    {
        QTest::addColumn<QPoint>("anchor");
        QTest::addColumn<bool>("above");
        QTest::addColumn<QString>("edge");
        // With two items the popover is 336 wide and 240 high. From x 1360 it would leave the
        // screen, so it moves to 1365 - 336 - 8 = 1021.
        QTest::newRow("near the right edge") << QPoint(1360, 100) << false << "right";
        // Opening above y 20 would put the top at 20 - 240 - 6 = -226, so it is held at 8, the
        // margin below the screen's top.
        QTest::newRow("above, near the top") << QPoint(100, 20) << true << "top";
        // Here there is room: 500 - 240 - 6 = 254, with no clamping.
        QTest::newRow("above, with room") << QPoint(100, 500) << true << "above";
    }
    void clampedToTheScreen()
    {
        QFETCH(QPoint, anchor);
        QFETCH(bool, above);
        QFETCH(QString, edge);
        m_store->setItems(items(2));
        NotificationInboxPopover popover(UiTestKit::app()->productNotifications(), UiTestKit::app()->sessionManager(),
                                         UiTestKit::app()->themeManager());
        popover.popupAt(anchor, above);
        QVERIFY(UiTestKit::waitExposed(&popover));
        const QRect area = QGuiApplication::screenAt(anchor)->availableGeometry();
        // The anchors in the table are chosen for this screen size, so another size fails here
        // first and not in a puzzling position check.
        QCOMPARE(area, QRect(0, 0, 1366, 768));
        const QPoint at = popover.pos();
        if (edge == QLatin1String("right")) {
            QCOMPARE(at.x(), area.right() - popover.width() - 8);
            QCOMPARE(at.y(), anchor.y());
        } else if (edge == QLatin1String("top")) {
            QCOMPARE(at.y(), area.top() + 8);
            QCOMPARE(at.x(), anchor.x());
        } else {
            QCOMPARE(at.y(), anchor.y() - popover.height() - 6);
        }
    }

    // Without a screen at the anchor the position stays as asked.
    void noScreenKeepsThePosition()
    {
        m_store->setItems(items(1));
        NotificationInboxPopover popover(UiTestKit::app()->productNotifications(), UiTestKit::app()->sessionManager(),
                                         UiTestKit::app()->themeManager());
        // The point lies far outside the 1366 by 768 screen, so no screen is found there and there
        // is no area to clamp to.
        popover.popupAt(QPoint(5000, 5000), false);
        QCOMPARE(popover.pos(), QPoint(5000, 5000));
    }

    void coloursFollowTheThemeAtTheNextRefresh()
    {
        AppSettings *settings = UiTestKit::settings();
        settings->setThemeMode(AppSettings::Light);
        m_store->setItems(items(1));
        NotificationInboxPopover popover(UiTestKit::app()->productNotifications(), UiTestKit::app()->sessionManager(),
                                         UiTestKit::app()->themeManager());
        popover.popupAt(QPoint(100, 100), false);
        QVERIFY(UiTestKit::waitExposed(&popover));
        // The mode is set to Light before the popover is built, so the first colours do not depend
        // on the system's theme.
        QVERIFY(popover.styleSheet().contains(BrandPalette::light().surface.name()));
        settings->setThemeMode(AppSettings::Dark);
        // The theme change alone leaves the style sheet as it was; the colours are read again only
        // when the list is refreshed, which the next store change causes.
        QVERIFY(popover.styleSheet().contains(BrandPalette::light().surface.name()));
        m_store->setItems(items(2));
        QVERIFY(popover.styleSheet().contains(BrandPalette::dark().surface.name()));
        const QImage image = popover.grab().toImage();
        // Samples the middle of the top edge, at x 168 and y 4, to show that the surface colour is
        // really painted and not just named in the style sheet.
        QCOMPARE(image.pixelColor(popover.width() / 2, 4), BrandPalette::dark().surface);
        // The mode belongs to the shared settings, so it is put back for the tests that follow.
        settings->setThemeMode(AppSettings::System);
    }

private:
    std::unique_ptr<UiTestKit> m_kit;
    // Borrowed from the kit and valid only between init() and cleanup(), since resetting m_kit
    // ends the store's life.
    FakeProductNotificationStore *m_store = nullptr;
};

VORLIX_UI_TEST_MAIN(TestInboxPopover)
#include "tst_inbox_popover.moc"
