// The editor area's groups: split, join, moving tabs between and within groups, finding
// pages, and the signals of a new current tab.

#include "AreaTestKit.h"

#include <QIcon>
#include <QPixmap>

using namespace AreaTestKit;

namespace {

// An area in a window of the given width, shown.
struct Shown
{
    // Parent of the area and held by value, so destroying the Shown also destroys the area.
    QWidget window;
    EditorArea *area = nullptr;
    explicit Shown(int width, int height = 400)
    {
        auto *layout = new QVBoxLayout(&window);
        // Without margins the area gets the full width of the window, which matters to the tests
        // that depend on the width.
        layout->setContentsMargins(0, 0, 0, 0);
        area = new EditorArea(EditorTestKit::windowServices(), EditorTestKit::documents(), &window);
        layout->addWidget(area);
        window.resize(width, height);
        window.show();
        UiTestKit::waitExposed(&window);
    }
};

} // namespace

// Drives the area through its public calls and compares the page ids of its groups. Group 0 is the
// first, group 1 exists only while the area is split, and a new area already holds the "welcome"
// tab.
class TestEditorGroups : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and each data row, so preferences changed by one
    // do not reach the next.
    void init() { resetPrefs(); }

    void split_data()
    {
        QTest::addColumn<int>("tabs");
        QTest::addColumn<bool>("splits");
        QTest::newRow("one tab") << 1 << false;
        QTest::newRow("two tabs") << 2 << true;
    }
    void split()
    {
        QFETCH(int, tabs);
        QFETCH(bool, splits);
        Shown s(1200);
        EditorArea &area = *s.area;
        // Together with "welcome" this makes two tabs. In the other row "welcome" is alone and the
        // split must be refused.
        if (tabs == 2)
            openPlain(area, QStringLiteral("url:a"));
        area.splitEditor(Qt::Horizontal);
        QCOMPARE(area.isSplit(), splits);
        if (!splits)
            return;
        // The split moves the current tab, here the page opened last, into the new group and makes
        // that group the active one.
        QCOMPARE(ids(group(area, 0)), QStringList{"welcome"});
        QCOMPARE(ids(group(area, 1)), QStringList{"url:a"});
        QCOMPARE(area.activeTabs(), group(area, 1));
        QCOMPARE(area.currentPageId(), QStringLiteral("url:a"));
        QCOMPARE(area.findChild<QSplitter *>()->orientation(), Qt::Horizontal);
    }

    // Makes the same request as split(), but at 800 pixels instead of 1200 the groups are expected
    // one above the other. The direction asked for does not decide the result alone.
    void touchSplitsDownwards()
    {
        Shown s(800);
        openPlain(*s.area, QStringLiteral("url:a"));
        s.area->splitEditor(Qt::Horizontal);
        QVERIFY(s.area->isSplit());
        QCOMPARE(s.area->findChild<QSplitter *>()->orientation(), Qt::Vertical);
    }

    void halves_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("half");
        QTest::newRow("1000 pixels") << 1000 << 500;
        // Asked for 40 each (never less); the splitter fits the two into its 60 pixels.
        QTest::newRow("60 pixels") << 60 << 30;
    }
    void halves()
    {
        QFETCH(int, width);
        QFETCH(int, half);
        EditorArea area(EditorTestKit::windowServices(), EditorTestKit::documents());
        openPlain(area, QStringLiteral("url:a"));
        // The area is not shown in this test, so the splitter is given its width directly for
        // ensureSecondGroup() to divide.
        auto *splitter = area.findChild<QSplitter *>();
        splitter->resize(width, 300);
        area.ensureSecondGroup(Qt::Horizontal);
        QCOMPARE(splitter->sizes(), (QList<int>{half, half}));
    }

    void onlySecondaryTabMovedBack()
    {
        EditorArea area(EditorTestKit::windowServices(), EditorTestKit::documents());
        openPlain(area, QStringLiteral("url:a"));
        area.splitEditor(Qt::Horizontal);
        // url:a is the only tab of the second group. Moving it out empties that group, which must
        // end the split and put url:a behind "welcome" with the first group active.
        area.moveActiveTabToOtherGroup();
        QVERIFY(!area.isSplit());
        QCOMPARE(ids(group(area, 0)), (QStringList{"welcome", "url:a"}));
        QCOMPARE(area.activeTabs(), group(area, 0));
    }

    void primaryEmptiedWhileSplit()
    {
        EditorArea area(EditorTestKit::windowServices(), EditorTestKit::documents());
        for (const char *id : {"url:a", "url:b", "url:c"})
            openPlain(area, QString::fromLatin1(id));
        area.splitEditor(Qt::Horizontal); // url:c to the second group
        // The split made the second group active, and moveActiveTabToOtherGroup() works from the
        // active one.
        area.setActiveGroup(group(area, 0));
        // The first group now holds "welcome", url:a and url:b, so index 2 is url:b.
        group(area, 0)->setCurrentIndex(2);
        area.moveActiveTabToOtherGroup(); // url:b too
        QCOMPARE(ids(group(area, 1)), (QStringList{"url:c", "url:b"}));
        area.setActiveGroup(group(area, 0));
        // Closes "welcome" and url:a, which leaves the first group empty while the second still
        // has pages. The split must end with url:c and url:b in group 0, in their old order, so a
        // valid area does not keep an empty first group.
        QVERIFY(area.closeAllTabsInGroup());
        QVERIFY(!area.isSplit());
        QCOMPARE(ids(group(area, 0)), (QStringList{"url:c", "url:b"}));
    }

    // Icon, tooltip and tab text belong to the tab in a QTabWidget, not to the page widget, so
    // they are lost on a move unless they are carried over. The dirty and pinned marks are checked
    // in the same way.
    void movedTabKeepsLook()
    {
        EditorArea area(EditorTestKit::windowServices(), EditorTestKit::documents());
        openPlain(area, QStringLiteral("url:a"));
        openPlain(area, QStringLiteral("url:b"));
        EditorTabWidget *first = group(area, 0);
        const int index = area.locatePage(QStringLiteral("url:b")).index;
        QPixmap pixmap(8, 8);
        pixmap.fill(Qt::red);
        first->setTabIcon(index, QIcon(pixmap));
        first->setTabToolTip(index, QStringLiteral("the tip"));
        first->editorTabBar()->setTabDirty(index, true);
        first->editorTabBar()->setTabPinned(index, true);
        // Runs after both marks are set, so the title is built with them before the tab moves.
        area.refreshTabTitle(first, index);
        area.splitEditor(Qt::Horizontal);
        EditorTabWidget *second = group(area, 1);
        QCOMPARE(ids(second), QStringList{"url:b"});
        QVERIFY(second->editorTabBar()->isTabDirty(0));
        QVERIFY(second->editorTabBar()->isTabPinned(0));
        QCOMPARE(second->tabToolTip(0), QStringLiteral("the tip"));
        QVERIFY(!second->tabIcon(0).isNull());
        // The expected text is built from the clean title. A move that decorated an already
        // decorated title would show the marks twice and fail here.
        QCOMPARE(second->tabText(0),
                 EditorTabBar::decoratedTitle(area.cleanTabTitle(QStringLiteral("url:b")), true, true));
    }

    // A delta of -1 means left and 1 means right. The first two rows push against an end, where
    // the order must stay as it is instead of wrapping round.
    void moveActiveTab_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("delta");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("first, left") << 0 << -1 << QStringList{"welcome", "url:a", "url:b"};
        QTest::newRow("last, right") << 2 << 1 << QStringList{"welcome", "url:a", "url:b"};
        QTest::newRow("middle, right") << 1 << 1 << QStringList{"welcome", "url:b", "url:a"};
    }
    void moveActiveTab()
    {
        QFETCH(int, current);
        QFETCH(int, delta);
        QFETCH(QStringList, order);
        EditorArea area(EditorTestKit::windowServices(), EditorTestKit::documents());
        openPlain(area, QStringLiteral("url:a"));
        openPlain(area, QStringLiteral("url:b"));
        group(area, 0)->setCurrentIndex(current);
        // Remembering the id instead of the index shows that the same page stays current. In the
        // middle row url:a goes from index 1 to 2.
        const QString moved = area.currentPageId();
        area.moveActiveTab(delta);
        QCOMPARE(ids(group(area, 0)), order);
        QCOMPARE(area.currentPageId(), moved);
    }

    void locateEmptyId()
    {
        EditorArea area(EditorTestKit::windowServices(), EditorTestKit::documents());
        area.focusOrCreate(QStringLiteral("url:x"), QStringLiteral("x"), [] { return new QWidget; });
        // Index 0 is "welcome", so widget 1 is the page just created. With its id emptied, a plain
        // comparison would match the empty search, yet the lookup must still report nothing found.
        group(area, 0)->widget(1)->setProperty("pageId", QString());
        QVERIFY(!area.locatePage(QString()).valid());
    }

    // The strings are a signal's name and its argument. A trailing space stands for an empty id,
    // meaning that no terminal or agent is being viewed.
    void currentSignals_data()
    {
        QTest::addColumn<QString>("pageId");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("terminal") << "terminal:term-1"
                                  << QStringList{"terminalFocused term-1", "terminalViewingChanged term-1",
                                                 "agentViewingChanged "};
        QTest::newRow("welcome") << "welcome"
                                 << QStringList{"terminalViewingChanged ", "agentViewingChanged "};
    }
    void currentSignals()
    {
        QFETCH(QString, pageId);
        QFETCH(QStringList, order);
        EditorArea area(EditorTestKit::windowServices(), EditorTestKit::documents());
        openPlain(area, QStringLiteral("terminal:term-1"));
        // Opened last and therefore current, so choosing the row's page below is a real change of
        // tab.
        openPlain(area, QStringLiteral("url:other"));
        QStringList seen;
        // The connections are made after the pages are opened, so signals from the opening are not
        // recorded. Comparing the whole list then checks the order and rules out extra signals.
        connect(&area, &EditorArea::terminalFocused, this, [&seen](const QString &id) { seen << "terminalFocused " + id; });
        connect(&area, &EditorArea::terminalViewingChanged, this,
                [&seen](const QString &id) { seen << "terminalViewingChanged " + id; });
        connect(&area, &EditorArea::agentViewingChanged, this,
                [&seen](const QString &id) { seen << "agentViewingChanged " + id; });
        group(area, 0)->setCurrentIndex(area.locatePage(pageId).index);
        QCOMPARE(seen, order);
    }
};

VORLIX_UI_TEST_MAIN(TestEditorGroups)
#include "tst_editor_groups.moc"
