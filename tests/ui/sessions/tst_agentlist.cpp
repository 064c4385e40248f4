// The agent list over the application's own session service: how it follows the service,
// orders and groups conversations, filters and counts them, what a row shows, and what
// keys, clicks, the row menu and its questions emit.

#include "AgentListKit.h"
#include "PaintRecorder.h"

#include "settings/AppSettings.h"
#include "ui/sessions/AgentDateGroup.h"
#include "ui/sessions/AgentStatusSpinner.h"
#include "ui/workbench/BrandPalette.h"
#include "workspace/WorkspaceService.h"

#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstring>

using namespace AgentListKit;

namespace {

// A fixed local noon, far from any change of clocks.
const QDateTime kNow(QDate(2026, 3, 18), QTime(12, 0));

// Builds the stored text of a moment counted back from kNow in spans of 24 hours. Fractions stay
// within the day: 0.1 is 8640000 ms, so 09:36 on 18 March. A negative count gives a moment ahead,
// as -3 gives noon on 21 March.
QString daysAgo(double days)
{
    return utc(kNow.addMSecs(qint64(-days * 86400000.0)));
}

// Only fills the fields; add() stores them. The moment is taken as text, so a test can pass an
// empty or unreadable one, which the QDateTime overload of add() could not express.
Seed seed(const QString &title, const QString &updated, bool archived = false, bool pinned = false)
{
    Seed s;
    s.title = title;
    s.updatedAt = updated;
    s.archived = archived;
    s.pinned = pinned;
    return s;
}

// False both for a conversation without a row and for a row that exists but is hidden. It asks
// isHidden() because most tests leave the list off the screen, where isVisible() is false for each
// child whatever the list decided.
bool shown(AgentListWidget *list, const QString &id)
{
    QFrame *row = rowOf(list, id);
    return row && !row->isHidden();
}

// Gives null when no child has the name. The callers use the result at once, so a renamed object
// in the widget crashes the test instead of failing a check.
QWidget *named(AgentListWidget *list, const char *name)
{
    return list->findChild<QWidget *>(QLatin1String(name));
}

// The button that opens and closes the archived section. Its text carries the archived count and
// its checked state tells whether the section is open.
QToolButton *toggle(AgentListWidget *list)
{
    return list->findChild<QToolButton *>(QStringLiteral("agentArchivedToggle"));
}

QLineEdit *filter(AgentListWidget *list)
{
    return list->findChild<QLineEdit *>(QStringLiteral("agentListFilter"));
}

// Reads the label even when the line around it is hidden, so an empty text and a hidden line are
// separate things to check.
QString metaText(AgentListWidget *list)
{
    return list->findChild<QLabel *>(QStringLiteral("agentListMetaLabel"))->text();
}

// Sends the key straight to the list widget, so the tests of keys need neither a visible window
// nor keyboard focus.
void key(AgentListWidget *list, Qt::Key k)
{
    QTest::keyClick(list, k);
}

} // namespace

// QtTest runs the private slots in the order they are declared and feeds a test from the slot of
// the same name ending in _data. Most tests seed the store first and build the list afterwards,
// because add() changes records without a signal. Where a conversation is added later, the test
// calls retranslateUi() to make the list read the store again.
class TestAgentList : public QObject
{
    Q_OBJECT
private slots:
    // Seeds planted before the start-up load ends would be thrown away with the old store. When
    // this check fails, QtTest runs none of the tests.
    void initTestCase() { QVERIFY(waitLoaded()); }
    // Runs before each data row as well, not just once for each test. The theme is set here
    // because several tests leave a different one behind.
    void init()
    {
        // Running tasks are unbound before the conversations are removed, so no binding from an
        // earlier test marks a new conversation as running.
        clearAll();
        // The list takes its date groups from this moment instead of the real clock, so headers
        // such as "Today" don't depend on the day of the run.
        AgentDateGroup::setNowForTest(kNow);
        UiTestKit::settings()->setThemeMode(AppSettings::Dark);
    }
    // QtTest calls this after a failed test too, so neither the fixed moment nor the seeded
    // conversations reach the next one.
    void cleanup()
    {
        AgentDateGroup::setNowForTest(QDateTime());
        clearAll();
    }

    // ---- sync and layout

    void emptyShowsHeaderAndHint()
    {
        // The list is not put on the screen here. The checks read the explicit hidden flag of each
        // part, which the list sets while it is being built.
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        QVERIFY(!named(&list, "agentListHeader")->isHidden());
        QVERIFY(filter(&list)->isHidden());
        QVERIFY(named(&list, "agentListMeta")->isHidden());
        QVERIFY(named(&list, "agentListScroll")->isHidden());
        // The hint label and the button sit in a common box. The list shows or hides that box, so
        // the check goes to the label's parent, not to the label.
        auto *hint = list.findChild<QLabel *>(QStringLiteral("mutedLabel"));
        QVERIFY(!hint->parentWidget()->isHidden());
        QVERIFY(hint->text().startsWith(QStringLiteral("Start an agent in a tab.")));
        auto *start = list.findChild<QPushButton *>(QStringLiteral("primaryButton"));
        QVERIFY(!start->isHidden());
        QSignalSpy newAgent(&list, &AgentListWidget::newAgentRequested);
        // There are two ways to ask for a new agent, the large button under the hint and the small
        // icon button. Both end in the same signal, hence the count of 2.
        start->click();
        list.findChild<QToolButton *>(QStringLiteral("sidePanelIconButton"))->click();
        QCOMPARE(newAgent.count(), 2);
    }

    // The two rows stand on either side of the limit: one conversation leaves the filter field
    // hidden, a second one brings it up.
    void filterFieldFromTwo_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("filterShown");
        QTest::newRow("one") << 1 << false;
        QTest::newRow("two") << 2 << true;
    }
    // With even one conversation the scroll area replaces the hint, so these two checks hold for
    // both rows while the filter field differs.
    void filterFieldFromTwo()
    {
        QFETCH(int, count);
        QFETCH(bool, filterShown);
        for (int i = 0; i < count; ++i)
            add(QStringLiteral("Chat %1").arg(i), kNow);
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        QCOMPARE(!filter(&list)->isHidden(), filterShown);
        QVERIFY(!named(&list, "agentListScroll")->isHidden());
        QVERIFY(list.findChild<QLabel *>(QStringLiteral("mutedLabel"))->parentWidget()->isHidden());
    }

    // Conversations marked as subagents are left out of the rows and also out of the decision
    // whether the list is empty.
    void subagentsGetNoRow()
    {
        Seed child = seed(QStringLiteral("Child"), utc(kNow));
        child.subagent = true;
        const QString childId = add(child);
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        QVERIFY(!shown(&list, childId));
        // A subagent alone leaves the list empty.
        QVERIFY(named(&list, "agentListScroll")->isHidden());
        const QString parent = add(QStringLiteral("Parent"), kNow);
        // add() sent no signal, so the list doesn't know of the new conversation yet. This call
        // makes it sync at once, without the delay that changes made through the service go
        // through.
        list.retranslateUi();
        QCOMPARE(shownTitles(&list), QStringList{QStringLiteral("Parent")});
        QVERIFY(shown(&list, parent));
    }

    // A closed archived section still shows the conversations in it that are running. The toggle
    // counts both archived ones, so it says 2 while one row is listed.
    void runningArchivedListed()
    {
        const QString idle = add(seed(QStringLiteral("Idle archived"), utc(kNow), true));
        const QString busy = add(seed(QStringLiteral("Busy archived"), utc(kNow), true));
        // Binding a task is what makes a conversation count as running. It is done before the list
        // is built, so the first sync already sees it.
        sessions()->bindTask(busy, QStringLiteral("task-busy"));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        QVERIFY(shown(&list, busy));
        QVERIFY(!shown(&list, idle));
        QCOMPARE(layoutOf(&list), (QStringList{"> Archived (2)", "Busy archived"}));
    }

    // Opening a workspace makes the service load its conversations anew. The list must then drop
    // its old rows instead of matching them to the new records by id.
    void reloadDropsEveryRow()
    {
        const QString a = add(QStringLiteral("A"), kNow);
        const QString b = add(QStringLiteral("B"), kNow);
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        // A QPointer turns null when its widget is deleted. That tells a row that is really gone
        // from one that was merely taken out of the layout, which rowOf() could not do.
        QPointer<QFrame> rowA = rowOf(&list, a);
        QPointer<QFrame> rowB = rowOf(&list, b);
        QVERIFY(rowA && rowB);
        UiTestKit::settings()->setPreference(QStringLiteral("indexing_enabled"), false);
        QTemporaryDir dir;
        QSignalSpy finished(sessions(), &AgentSessionService::sessionsLoadFinished);
        QVERIFY(UiTestKit::app()->workspaceService()->open(QDir(dir.path()).canonicalPath()).ok);
        QTRY_VERIFY(finished.count() > 0);
        // Even conversations that come back get rows of their own.
        QTRY_VERIFY(!rowA && !rowB);
        // The worker threads are left to finish before the workspace is closed, while its
        // temporary folder still exists.
        QThreadPool::globalInstance()->waitForDone(5000);
        // Closing the workspace starts another load. Its end is waited for by comparing with the
        // count taken here, or the late load would replace the store while the next test is using
        // it.
        const int loads = finished.count();
        UiTestKit::app()->workspaceService()->close();
        QTRY_VERIFY(finished.count() > loads);
    }

    // Changes made through the service only schedule a sync. Those that arrive before it runs
    // share it, so three changes cost one pass over the rows.
    void burstFoldsIntoOneSync()
    {
        const QString id = add(QStringLiteral("Chat"), kNow);
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        const int before = list.syncCountForTest();
        sessions()->rename(id, QStringLiteral("One"));
        sessions()->rename(id, QStringLiteral("Two"));
        sessions()->setPinned(id, true);
        // Still the old count: the three calls above returned without touching the rows.
        QCOMPARE(list.syncCountForTest(), before);
        QTRY_COMPARE(list.syncCountForTest(), before + 1);
        // Waits for twice the sync delay, so a second sync that one of the calls had scheduled for
        // itself would have run by now and would show in the count.
        QTest::qWait(AgentListWidget::kSyncDelayMs * 2);
        QCOMPARE(list.syncCountForTest(), before + 1);
        QCOMPARE(titleOf(rowOf(&list, id)), QStringLiteral("Two"));
    }

    // The service's two signals are emitted by hand, so no real load runs and the store stays
    // empty. The hint must change within the emit itself, since nothing is waited for between the
    // steps.
    void loadingHint()
    {
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        emit sessions()->sessionsLoadStarted();
        auto *hint = list.findChild<QLabel *>(QStringLiteral("mutedLabel"));
        QCOMPARE(hint->text(), QStringLiteral("Loading conversations…"));
        // The button is hidden during a load and comes back with the usual hint when the load ends
        // and the store is still empty.
        QVERIFY(list.findChild<QPushButton *>(QStringLiteral("primaryButton"))->isHidden());
        emit sessions()->sessionsLoadFinished();
        QVERIFY(hint->text().startsWith(QStringLiteral("Start an agent")));
        QVERIFY(!list.findChild<QPushButton *>(QStringLiteral("primaryButton"))->isHidden());
    }

    // ---- order and groups

    void dateGroup_data()
    {
        // Seen from noon on 18 March 2026, the rows fall on 18 March, 17 March, 12 March, 17
        // February and 15 February. The last two stand on either side of the 30-day limit.
        QTest::addColumn<QString>("updated");
        QTest::addColumn<int>("group");
        QTest::newRow("today") << daysAgo(0.1) << int(AgentDateGroup::Today);
        QTest::newRow("yesterday") << daysAgo(1) << int(AgentDateGroup::Yesterday);
        QTest::newRow("6 days") << daysAgo(6) << int(AgentDateGroup::Last7Days);
        QTest::newRow("29 days") << daysAgo(29) << int(AgentDateGroup::Last30Days);
        QTest::newRow("31 days") << daysAgo(31) << int(AgentDateGroup::Older);
        // This is 21 March, three days ahead. It lands in the same group as a moment three days
        // back.
        QTest::newRow("future") << daysAgo(-3) << int(AgentDateGroup::Last7Days);
        // A conversation without a readable moment counts as today's, so it appears near the top
        // instead of sinking into "Older".
        QTest::newRow("empty") << QString() << int(AgentDateGroup::Today);
        QTest::newRow("malformed") << QStringLiteral("last tuesday") << int(AgentDateGroup::Today);
        // Qt::ISODate writes no milliseconds, unlike utc(). Such text must be read as a date too:
        // if it failed, the row would end up in "Today" like the malformed one.
        QTest::newRow("no milliseconds") << kNow.addDays(-2).toUTC().toString(Qt::ISODate)
                                         << int(AgentDateGroup::Last7Days);
    }
    void dateGroup()
    {
        QFETCH(QString, updated);
        QFETCH(int, group);
        // The first two arguments are archived and pinned. The same moment is passed three times
        // to show the precedence: archived beats pinned, and pinned beats the date.
        QCOMPARE(int(AgentDateGroup::groupOf(false, false, updated, kNow)), group);
        QCOMPARE(int(AgentDateGroup::groupOf(false, true, updated, kNow)), int(AgentDateGroup::Pinned));
        QCOMPARE(int(AgentDateGroup::groupOf(true, true, updated, kNow)), int(AgentDateGroup::Archived));
    }

    // The seeds go in out of order, so the expected layout can come only from sorting. Within a
    // group the newest comes first, as "Pin new" at 2 days stands above "Pin old" at 50, and an
    // unreadable moment goes before readable ones.
    void groupsInDateOrder()
    {
        add(seed(QStringLiteral("Old"), daysAgo(40)));
        add(seed(QStringLiteral("Week"), daysAgo(3)));
        add(seed(QStringLiteral("Pin old"), daysAgo(50), false, true));
        add(seed(QStringLiteral("Now"), daysAgo(0.01)));
        add(seed(QStringLiteral("Pin new"), daysAgo(2), false, true));
        add(seed(QStringLiteral("Broken"), QStringLiteral("not a date")));
        add(seed(QStringLiteral("Gone"), daysAgo(1), true));
        // Pinned and archived at once: it is listed under the archived section, not under
        // "Pinned", and adds to the count of 2.
        add(seed(QStringLiteral("Pin gone"), daysAgo(0.5), true, true));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        // No "Yesterday" and no "Last 30 Days" header: nothing is in them.
        QCOMPARE(layoutOf(&list), (QStringList{"# Pinned", "Pin new", "Pin old", "# Today", "Broken", "Now",
                                               "# Last 7 Days", "Week", "# Older", "Old",
                                               "> Archived (2)"}));
        // The section starts closed. Opening it adds the two rows below the toggle, newest first:
        // half a day old, then one day old. The rest of the layout stays as it was.
        toggle(&list)->click();
        QCOMPARE(layoutOf(&list), (QStringList{"# Pinned", "Pin new", "Pin old", "# Today", "Broken", "Now",
                                               "# Last 7 Days", "Week", "# Older", "Old",
                                               "> Archived (2)", "Pin gone", "Gone"}));
    }

    // Four conversations share one moment and two have the same unreadable text. Sorting by date
    // alone would leave their order open, and rows could then change places at a sync although
    // nothing had changed.
    void equalKeysKeepTheirOrder()
    {
        QStringList ids;
        for (int i = 0; i < 4; ++i)
            ids << add(seed(QStringLiteral("Same %1").arg(i), utc(kNow.addSecs(-60))));
        for (int i = 0; i < 2; ++i)
            ids << add(seed(QStringLiteral("Bad %1").arg(i), QStringLiteral("?")));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        const QStringList first = shownTitles(&list);
        QCOMPARE(first.size(), 6);
        // Each call sorts afresh, so an order that depends on chance or on the previous layout has
        // five occasions to differ from the first.
        for (int round = 0; round < 5; ++round) {
            list.retranslateUi();
            QCOMPARE(shownTitles(&list), first);
        }
        // Among equal moments the ids decide.
        QStringList bad, same;
        // Splits the titles in two while keeping their order. Joining the parts again gives the
        // same list only if the unreadable ones all came first.
        for (const QString &title : first)
            (title.startsWith(QLatin1String("Bad")) ? bad : same) << title;
        QCOMPARE(first, bad + same);
        // Turns titles back into ids in the given order. This works because no two seeds in this
        // test share a title.
        auto idsOf = [&](const QStringList &titles) {
            QStringList out;
            for (const QString &title : titles) {
                for (const ConversationRecord &r : sessions()->sessions())
                    if (r.title == title)
                        out << r.id;
            }
            return out;
        };
        // The ids come from the service, so the expected order isn't known beforehand. It is found
        // by sorting a copy of the ids in ascending order and comparing it with what was shown.
        QStringList sorted = idsOf(same);
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(idsOf(same), sorted);
    }

    // ---- filter and meta

    void filterOfSpacesFiltersNothing()
    {
        add(seed(QStringLiteral("Alpha"), utc(kNow)));
        add(seed(QStringLiteral("Beta"), utc(kNow)));
        const QString old = add(seed(QStringLiteral("Archived one"), utc(kNow), true));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        // Spaces must not count as a filter. If they did, the archived section would open by
        // itself, as it does for real filter text, and neither title contains three spaces.
        filter(&list)->setText(QStringLiteral("   "));
        QCOMPARE(shownTitles(&list).size(), 2);
        QVERIFY(!shown(&list, old));
        QVERIFY(!toggle(&list)->isChecked());
    }

    void filterMatches_data()
    {
        // The column holds what is typed into the field. "@id" is a mark that the test replaces,
        // since the id exists only after the conversation is created.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("title, other case") << "PARSER" << QStringList{"Fix the parser"};
        QTest::newRow("preview line") << "segfault" << QStringList{"Crash"};
        QTest::newRow("id") << "@id" << QStringList{"Crash"};
        // The crash conversation has a tool message with just this text, so the row also shows
        // that the text of tool messages isn't searched.
        QTest::newRow("no match") << "zzz" << QStringList{};
        // The toggle isn't clicked in this test: the filter itself opens the archived section, so
        // a match there can't be overlooked.
        QTest::newRow("archived match") << "old" << QStringList{"Old notes"};
    }
    void filterMatches()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, titles);
        add(seed(QStringLiteral("Fix the parser"), daysAgo(0.1)));
        Seed crash = seed(QStringLiteral("Crash"), daysAgo(0.2));
        // The word is in capitals and followed by a line break, while the filter types it in small
        // letters. Neither may prevent the match.
        crash.messages = {{"user", "It hits a SEGFAULT\n at start"}, {"tool", "zzz"}};
        const QString crashId = add(crash);
        add(seed(QStringLiteral("Old notes"), daysAgo(0.3), true));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        if (text == QLatin1String("@id"))
            text = crashId.mid(9, 9).toUpper();
        filter(&list)->setText(text);
        QCOMPARE(shownTitles(&list), titles);
        // Whatever the filter, the toggle counts every archived conversation.
        QCOMPARE(toggle(&list)->text(), QStringLiteral("Archived (1)"));
    }

    // Typing a filter checks the archived toggle and clearing the filter doesn't uncheck it. The
    // section stays open until the person closes it.
    void filterShowsArchivedUntilUnchecked()
    {
        add(seed(QStringLiteral("Live"), daysAgo(0.1)));
        add(seed(QStringLiteral("Old one"), daysAgo(0.2), true));
        add(seed(QStringLiteral("Old two"), daysAgo(0.3), true));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        QCOMPARE(shownTitles(&list), QStringList{"Live"});
        filter(&list)->setText(QStringLiteral("one"));
        QVERIFY(toggle(&list)->isChecked());
        QCOMPARE(shownTitles(&list), QStringList{"Old one"});
        // One archived row matches, yet the count says 2, because it covers the archived
        // conversations in the store and not the rows on show.
        QCOMPARE(toggle(&list)->text(), QStringLiteral("Archived (2)"));
        filter(&list)->clear();
        // With the field empty and the toggle still checked, the live row and both archived ones
        // are listed.
        QCOMPARE(shownTitles(&list), (QStringList{"Live", "Old one", "Old two"}));
        toggle(&list)->click();
        QCOMPARE(shownTitles(&list), QStringList{"Live"});
    }

    void meta_data()
    {
        // A setup is a list of conversations parted by commas, each given by its letters. A
        // conversation without letters is idle, without a tab and not archived.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("meta");
        // Letters: o open tab, a archived, r running, s subagent; one conversation each.
        QTest::newRow("nothing to count") << "o" << "";
        // One comma parts two empty pieces, so this makes two conversations without letters, and
        // both count as hidden.
        QTest::newRow("hidden") << "," << "2 hidden";
        // The pieces are a running one, a plain one, two archived ones and one with a tab. Hidden
        // is 2 because the running one has no tab either, so it is counted under both headings.
        QTest::newRow("all parts in order") << "r,,a,a,o" << "1 running  ·  2 hidden  ·  2 archived";
        // An archived conversation without a tab isn't counted as hidden, but it is still counted
        // as running.
        QTest::newRow("running archived") << "ra,o" << "1 running  ·  1 archived";
        QTest::newRow("running open") << "ro,o" << "1 running";
        QTest::newRow("open archived") << "oa" << "1 archived";
        // Neither a plain subagent nor a running one adds to a count, so with one open tab beside
        // them the line is empty.
        QTest::newRow("subagents not counted") << "s,sr,o" << "";
        QTest::newRow("plural running") << "ro,ro" << "2 running";
    }
    void meta()
    {
        QFETCH(QString, setup);
        QFETCH(QString, meta);
        QStringList open;
        int n = 0;
        // split() keeps empty pieces by default. The test relies on that, since an empty piece
        // stands for a plain conversation.
        for (const QString &letters : setup.split(u',')) {
            ++n;
            // Each conversation is about a quarter of an hour older than the one before, so no two
            // share a moment.
            Seed s = seed(QStringLiteral("C%1").arg(n), daysAgo(0.01 * n), letters.contains(u'a'));
            s.subagent = letters.contains(u's');
            const QString id = add(s);
            if (letters.contains(u'r'))
                sessions()->bindTask(id, QStringLiteral("task-%1").arg(n));
            if (letters.contains(u'o'))
                open << id;
        }
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        // Open tabs are told to the list and not stored in the record, so they can be set only
        // once the list exists. Each call also brings the meta line up to date.
        for (const QString &id : open)
            list.setTabOpen(id, true);
        QCOMPARE(metaText(&list), meta);
    }

    // ---- rows

    void emptyRecordTexts()
    {
        // The stored title stays empty. The words below are put in by the row for display.
        const QString id = add(seed(QString(), utc(kNow)));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        QCOMPARE(part<QLabel>(&list, id, "agentSessionTitle")->text(), QStringLiteral("New agent"));
        QCOMPARE(part<QLabel>(&list, id, "agentSessionSubtitle")->text(), QStringLiteral("No messages yet"));
    }

    void subtitleCut_data()
    {
        // The limit is 42 characters with the ellipsis included.
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("shown");
        const QString x42(42, u'x');
        QTest::newRow("42 whole") << x42 << x42;
        // 43 characters are one too many: 41 are kept and the ellipsis takes the last place, which
        // makes 42 again.
        QTest::newRow("43 cut") << x42 + u'y' << QString(41, u'x') + QChar(0x2026);
        // Runs of spaces, tabs and line breaks become one space and the ends are trimmed before
        // anything is measured. That leaves "a b " and 39 letters, 43 in all, so the cut keeps 4 +
        // 37 = 41 characters and adds the ellipsis.
        QTest::newRow("whitespace first") << QStringLiteral("  a \n\n\t b  ") + QString(39, u'c')
                                          << QStringLiteral("a b ") + QString(37, u'c') + QChar(0x2026);
        // Whitespace is collapsed, so the row shows less text than is stored even when nothing has
        // to be cut.
        QTest::newRow("collapsed fits") << QStringLiteral("a    b") << QStringLiteral("a b");
    }
    void subtitleCut()
    {
        QFETCH(QString, content);
        QFETCH(QString, shown);
        Seed s = seed(QStringLiteral("Cut"), utc(kNow));
        s.messages = {{"user", content}};
        const QString id = add(s);
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        QCOMPARE(part<QLabel>(&list, id, "agentSessionSubtitle")->text(), shown);
        // The same cut called directly with the limit of 42, which shows that the row adds nothing
        // of its own to the result.
        QCOMPARE(AgentListWidget::elideLine(content, 42), shown);
    }

    // A limit too small for text still gives the ellipsis, so with 0 the result is one character
    // longer than asked for. Text that just fits, 3 characters in 3, is returned whole.
    void elideLineLimits()
    {
        QCOMPARE(AgentListWidget::elideLine(QStringLiteral("abc"), 0), QString(QChar(0x2026)));
        QCOMPARE(AgentListWidget::elideLine(QStringLiteral("abc"), 1), QString(QChar(0x2026)));
        QCOMPARE(AgentListWidget::elideLine(QStringLiteral("abc"), 3), QStringLiteral("abc"));
    }

    void chips_data()
    {
        // "Hidden" stands for a conversation without a tab, but the first row has none either and
        // doesn't say so: an archived conversation is marked as archived instead.
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("archived");
        QTest::addColumn<bool>("tabOpen");
        QTest::addColumn<QString>("chip");
        QTest::newRow("pinned archived") << true << true << false << "Pinned · Archived";
        QTest::newRow("hidden") << false << false << false << "Hidden";
        QTest::newRow("pinned open") << true << false << true << "Pinned";
        QTest::newRow("open") << false << false << true << "";
    }
    void chips()
    {
        QFETCH(bool, pinned);
        QFETCH(bool, archived);
        QFETCH(bool, tabOpen);
        QFETCH(QString, chip);
        const QString id = add(seed(QStringLiteral("Chip"), utc(kNow), archived, pinned));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        // Opens the archived section, since part() finds nothing for a conversation whose row
        // isn't in the layout.
        toggle(&list)->click();
        list.setTabOpen(id, tabOpen);
        auto *label = part<QLabel>(&list, id, "agentSessionChip");
        // A hidden chip is read as an empty text, so one comparison covers both whether the chip
        // shows and what it says.
        QCOMPARE(label->isHidden() ? QString() : label->text(), chip);
    }

    void rowNames_data()
    {
        // The object name selects the look of the row. The rows show the order of precedence: a
        // viewed conversation with a tab comes first, then an unread one, then open or hidden by
        // its tab.
        QTest::addColumn<bool>("viewing");
        QTest::addColumn<bool>("unread");
        QTest::addColumn<bool>("tabOpen");
        QTest::addColumn<QString>("name");
        QTest::newRow("viewed with tab") << true << true << true << "agentSessionRowActive";
        QTest::newRow("unread") << false << true << true << "agentSessionRowUnread";
        QTest::newRow("open") << false << false << true << "agentSessionRow";
        QTest::newRow("hidden") << false << false << false << "agentSessionRowHidden";
        // Viewing a conversation implies a tab for it. The test closes the tab after setting the
        // view, and the closed tab then wins over the view.
        QTest::newRow("viewed, tab closed later") << true << false << false << "agentSessionRowHidden";
    }
    void rowNames()
    {
        QFETCH(bool, viewing);
        QFETCH(bool, unread);
        QFETCH(bool, tabOpen);
        QFETCH(QString, name);
        const QString id = add(seed(QStringLiteral("Look"), utc(kNow)));
        const QString other = add(seed(QStringLiteral("Other"), utc(kNow)));
        // Another conversation is the viewed one while this one is marked unread.
        sessions()->setViewingId(other);
        if (unread)
            sessions()->markUnread(id);
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        if (viewing)
            list.setViewingSession(id);
        list.setTabOpen(id, tabOpen);
        QCOMPARE(rowOf(&list, id)->objectName(), name);
        // The badge follows the unread mark and not the row's name: in the first data row the name
        // is the active one and the badge is still shown.
        QCOMPARE(!part<QLabel>(&list, id, "agentSessionUnread")->isHidden(), unread);
        QCOMPARE(qobject_cast<QFrame *>(rowOf(&list, id))->frameShape(), QFrame::NoFrame);
        // The viewed id belongs to the application's shared service and outlives the list, so it
        // is emptied again here.
        sessions()->setViewingId(QString());
    }

    void trailingButton_data()
    {
        // One button serves three purposes depending on the conversation's state. The last column
        // names the one signal that a click may send.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("face");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QString>("emitted");
        QTest::newRow("running asks to stop") << "running" << "\u25a0" << "Stop agent" << "stop";
        QTest::newRow("archived restores") << "archived" << "\u21a9" << "Restore" << "unarchive";
        QTest::newRow("idle archives") << "idle" << "\u2715" << "Archive" << "archive";
    }
    void trailingButton()
    {
        QFETCH(QString, state);
        QFETCH(QString, face);
        QFETCH(QString, tip);
        QFETCH(QString, emitted);
        UiTestKit kit;
        const QString id = add(seed(QStringLiteral("Trail"), utc(kNow), state == QLatin1String("archived")));
        if (state == QLatin1String("running"))
            sessions()->bindTask(id, QStringLiteral("task-trail"));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        toggle(&list)->click();
        auto *button = part<QToolButton>(&list, id, "agentSessionClose");
        QCOMPARE(button->text(), face);
        QCOMPARE(button->toolTip(), tip);
        QSignalSpy stop(&list, &AgentListWidget::sessionStopRequested);
        QSignalSpy archive(&list, &AgentListWidget::sessionArchiveRequested);
        QSignalSpy unarchive(&list, &AgentListWidget::sessionUnarchiveRequested);
        // An answer is prepared for each state, even where no question is expected. The record's
        // seen flag then tells whether a box came up at all.
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Yes);
        // The question is modal, so for a running conversation this call returns after the
        // prepared answer was given. The signals can be counted right away.
        button->click();
        QCOMPARE(box->seen, emitted == QLatin1String("stop"));
        QCOMPARE(stop.count(), emitted == QLatin1String("stop") ? 1 : 0);
        QCOMPARE(archive.count(), emitted == QLatin1String("archive") ? 1 : 0);
        QCOMPARE(unarchive.count(), emitted == QLatin1String("unarchive") ? 1 : 0);
        if (box->seen) {
            QCOMPARE(box->title, QStringLiteral("Stop agent"));
            QCOMPARE(box->text, QStringLiteral("Stop “Trail”? The conversation stays in the list."));
            // No is the default, so pressing Enter without reading doesn't stop the agent.
            QCOMPARE(box->defaultButton, QMessageBox::No);
        }
    }

    // The accent is picked by hashing the id. It must be the same in each run, or a conversation
    // would change colour whenever the application starts.
    void accentStableAndThemed()
    {
        const QString id = QStringLiteral("3f2b8c1e-0d4a-4e77-9a51-6c2d8e9f0a1b");
        // A fresh process without a theme (dark) gives the same colour.
        QProcess child;
        // Starts this same test program again; main() answers the --accent argument before an
        // application exists. Qt seeds its hash tables differently in each process, so a hash
        // without a fixed seed would show up here as a different colour.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--accent"), id});
        QVERIFY(child.waitForFinished(20000));
        const QString fromChild = QString::fromLatin1(child.readAllStandardOutput()).trimmed();
        UiTestKit::settings()->setThemeMode(AppSettings::Dark);
        QCOMPARE(AgentListWidget::accentForId(id, UiTestKit::app()->themeManager()).name(), fromChild);
        const QStringList dark{"#ff6a2b", "#5dba96", "#6ea8fe", "#f5c14a", "#c4b5fd", "#f0718d"};
        const QStringList light{"#f54e00", "#1f8a65", "#2563eb", "#d97706", "#7c3aed", "#cf2d56"};
        // The expected choice, worked out independently: the id's hash with seed 0, modulo the six
        // colours. The same index picks from both palettes, so a conversation keeps its place when
        // the theme changes.
        const int index = int(qHash(QStringView(id), 0) % 6);
        QCOMPARE(fromChild, dark.at(index));

        const QString row = add(seed(QStringLiteral("Accent"), utc(kNow)));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        auto *accent = part<QWidget>(&list, row, "agentSessionAccent");
        const int rowIndex = int(qHash(QStringView(row), 0) % 6);
        QVERIFY(accent->styleSheet().contains(dark.at(rowIndex)));
        UiTestKit::settings()->setThemeMode(AppSettings::Light);
        QCOMPARE(AgentListWidget::accentForId(id, UiTestKit::app()->themeManager()).name(), light.at(index));
        // The accent pointer from before the theme change is used again below, so this call must
        // restyle the existing row and not replace it.
        list.retranslateUi();
        QCOMPARE(accent->styleSheet(), QStringLiteral("background: %1; border-radius: 2px;").arg(light.at(rowIndex)));
    }

    void spinnerFollowsRunning()
    {
        const QString id = add(seed(QStringLiteral("Spin"), utc(kNow)));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        list.resize(320, 400);
        // The spinner's timer runs only while the spinner can be seen, so this test needs the list
        // on the screen.
        list.show();
        QVERIFY(UiTestKit::waitExposed(&list));
        auto *spinner = part<AgentStatusSpinner>(&list, id, "agentStatusSpinner");
        auto *check = part<QLabel>(&list, id, "agentStatusCheck");
        QVERIFY(spinner->isHidden());
        QVERIFY(!check->isHidden());
        QCOMPARE(check->text(), QStringLiteral("\u2713"));
        sessions()->bindTask(id, QStringLiteral("task-spin"));
        // The binding reaches the row through the delayed sync, so it is waited for. Once the
        // spinner is there, the check mark must already be gone.
        QTRY_VERIFY(!spinner->isHidden());
        QVERIFY(check->isHidden());
        QVERIFY(spinner->timer()->isActive());
        // Hiding the whole list stops the timer although the spinner itself is still marked as
        // shown, and showing the list starts it again. No timer ticks for a list that nobody sees.
        list.hide();
        QVERIFY(!spinner->timer()->isActive());
        list.show();
        QVERIFY(spinner->timer()->isActive());
        sessions()->clearTask(id);
        QTRY_VERIFY(spinner->isHidden());
        QVERIFY(!spinner->timer()->isActive());
    }

    void spinnerPaint_data()
    {
        // The start angle is in sixteenths of a degree, the unit QPainter uses, and negative
        // angles go clockwise. Each tick turns the arc by 14 degrees.
        QTest::addColumn<int>("ticks");
        QTest::addColumn<int>("start");
        QTest::newRow("angle 0") << 0 << 0;
        QTest::newRow("one tick") << 1 << -16 * 14;
        // 26 ticks make 364 degrees, which wraps to 4, so the expected start is -64.
        QTest::newRow("wraps") << 26 << -16 * (26 * 14 % 360);
    }
    void spinnerPaint()
    {
        QFETCH(int, ticks);
        QFETCH(int, start);
        UiTestKit::settings()->setThemeMode(AppSettings::Light);
        AgentStatusSpinner spinner(UiTestKit::app()->themeManager());
        spinner.setFixedSize(14, 14);
        // Turns the spinner by hand, so the angle doesn't depend on how often a timer has fired.
        for (int i = 0; i < ticks; ++i)
            spinner.advance();
        PaintRecorder recorder(QSize(14, 14));
        spinner.render(&recorder);
        const BrandPalette p = BrandPalette::light();
        bool track = false;
        bool arc = false;
        // The drawing is recognised by kind and colour: an ellipse in the muted colour is the
        // track, a path in the accent colour is the moving arc. Other operations are passed over.
        for (const PaintRecorder::Op &op : recorder.ops()) {
            if (op.kind == PaintRecorder::Op::Ellipse && op.pen.color() == p.withAlpha(p.textMuted, 70)) {
                track = true;
                QCOMPARE(op.rect, QRectF(1.5, 1.5, 11, 11));
                QCOMPARE(op.pen.widthF(), 1.8);
            }
            if (op.kind == PaintRecorder::Op::Path && op.pen.color() == p.accent) {
                arc = true;
                QCOMPARE(op.pen.capStyle(), Qt::RoundCap);
                // QPainterPath takes whole degrees, hence the division by 16. The arc spans 220
                // degrees, and its two end points are compared with a tolerance of 0.01 because
                // the path is computed in floating point.
                QPainterPath expected;
                expected.arcMoveTo(QRectF(1.5, 1.5, 11, 11), start / 16.0);
                expected.arcTo(QRectF(1.5, 1.5, 11, 11), start / 16.0, 220);
                QVERIFY2(qAbs(op.path.pointAtPercent(0).x() - expected.pointAtPercent(0).x()) < 0.01
                             && qAbs(op.path.pointAtPercent(0).y() - expected.pointAtPercent(0).y()) < 0.01
                             && qAbs(op.path.pointAtPercent(1).x() - expected.pointAtPercent(1).x()) < 0.01
                             && qAbs(op.path.pointAtPercent(1).y() - expected.pointAtPercent(1).y()) < 0.01,
                         "arc ends");
            }
        }
        // The checks in the loop run only for operations that were found. Without these two flags
        // a spinner that draws nothing would pass.
        QVERIFY(track);
        QVERIFY(arc);
    }

    // ---- keys and dialogs

    void enterActivates()
    {
        const QString a = add(seed(QStringLiteral("A"), daysAgo(0.1)));
        const QString b = add(seed(QStringLiteral("B"), daysAgo(0.2)));
        // The active conversation is set before the list is built, so the list starts with it
        // highlighted and Return has a row to act on.
        sessions()->setActiveId(a);
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        QSignalSpy activated(&list, &AgentListWidget::sessionActivated);
        key(&list, Qt::Key_Return);
        // takeFirst() also empties the spy, so each later check sees just the signal of its own
        // step.
        QCOMPARE(activated.takeFirst().at(0).toString(), a);
        QTest::mouseClick(rowOf(&list, b), Qt::LeftButton);
        QCOMPARE(activated.takeFirst().at(0).toString(), b);
        // A click moves the highlight as well as activating the row, which is why Enter then acts
        // on B and no longer on the service's active conversation.
        QCOMPARE(list.highlightedId(), b);
        key(&list, Qt::Key_Enter);
        QCOMPARE(activated.takeFirst().at(0).toString(), b);
    }

    void clicks_data()
    {
        // A middle click hides the tab if there is one. Without a tab there is nothing to hide,
        // and it opens the conversation like a left click.
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("tabOpen");
        QTest::addColumn<QString>("signal");
        QTest::newRow("left") << int(Qt::LeftButton) << true << "activated";
        QTest::newRow("middle, tab open") << int(Qt::MiddleButton) << true << "hide";
        QTest::newRow("middle, no tab") << int(Qt::MiddleButton) << false << "activated";
    }
    void clicks()
    {
        QFETCH(int, button);
        QFETCH(bool, tabOpen);
        QFETCH(QString, signal);
        const QString id = add(seed(QStringLiteral("Click"), utc(kNow)));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        list.setTabOpen(id, tabOpen);
        QSignalSpy activated(&list, &AgentListWidget::sessionActivated);
        QSignalSpy hide(&list, &AgentListWidget::sessionHideRequested);
        // On a label inside the row, as a person usually clicks.
        QTest::mouseClick(part<QLabel>(&list, id, "agentSessionSubtitle"), Qt::MouseButton(button));
        QCOMPARE(activated.count(), signal == QLatin1String("activated") ? 1 : 0);
        QCOMPARE(hide.count(), signal == QLatin1String("hide") ? 1 : 0);
    }

    void deleteKey_data()
    {
        // The Delete key doesn't delete: it archives an idle conversation and offers to stop a
        // running one. Stopping doesn't archive, so no row expects both signals.
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("stops");
        QTest::addColumn<int>("archives");
        QTest::newRow("idle archives without asking") << false << int(QMessageBox::Yes) << 0 << 1;
        QTest::newRow("running, yes") << true << int(QMessageBox::Yes) << 1 << 0;
        QTest::newRow("running, no") << true << int(QMessageBox::No) << 0 << 0;
        QTest::newRow("running, escape") << true << int(QMessageBox::Cancel) << 0 << 0;
    }
    void deleteKey()
    {
        QFETCH(bool, running);
        QFETCH(int, answer);
        QFETCH(int, stops);
        QFETCH(int, archives);
        UiTestKit kit;
        const QString id = add(seed(QStringLiteral("Del"), utc(kNow)));
        sessions()->setActiveId(id);
        if (running)
            sessions()->bindTask(id, QStringLiteral("task-del"));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        QSignalSpy stop(&list, &AgentListWidget::sessionStopRequested);
        QSignalSpy archive(&list, &AgentListWidget::sessionArchiveRequested);
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        key(&list, Qt::Key_Delete);
        // The box is seen exactly when the conversation is running; the idle one is archived
        // without a question.
        QCOMPARE(box->seen, running);
        QCOMPARE(stop.count(), stops);
        QCOMPARE(archive.count(), archives);
    }

    void renameKey_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("emitted");
        // The name is sent on with its spaces, and a blank one is sent too. The list doesn't trim
        // or reject it, so whoever receives the signal must decide what to do with it.
        QTest::newRow("as typed") << "  New name " << true;
        QTest::newRow("blank") << "   " << true;
        // A null string tells the kit to cancel the dialog, unlike the row above, which accepts it
        // with three spaces.
        QTest::newRow("cancel") << QString() << false;
    }
    void renameKey()
    {
        QFETCH(QString, typed);
        QFETCH(bool, emitted);
        UiTestKit kit;
        const QString id = add(seed(QStringLiteral("Old name"), utc(kNow)));
        sessions()->setActiveId(id);
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        QSignalSpy rename(&list, &AgentListWidget::sessionRenameRequested);
        ModalRecord *dialog = kit.answerNextInputDialog(typed);
        key(&list, Qt::Key_F2);
        QVERIFY(dialog->seen);
        QCOMPARE(dialog->title, QStringLiteral("Rename agent"));
        QCOMPARE(dialog->label, QStringLiteral("Name"));
        QCOMPARE(dialog->initialText, QStringLiteral("Old name"));
        QCOMPARE(rename.count(), emitted ? 1 : 0);
        // Both arguments are compared, so the id must belong to the highlighted conversation and
        // the text must be as typed.
        if (emitted)
            QCOMPARE(rename.at(0), (QVariantList{id, typed}));
    }

    void deleteAsks_data()
    {
        // Only Yes may send the signal. The list itself removes nothing: it asks, and passes the
        // request on.
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("deletes");
        QTest::newRow("yes") << int(QMessageBox::Yes) << 1;
        QTest::newRow("no") << int(QMessageBox::No) << 0;
        QTest::newRow("escape") << int(QMessageBox::Cancel) << 0;
    }
    void deleteAsks()
    {
        QFETCH(int, answer);
        QFETCH(int, deletes);
        UiTestKit kit;
        const QString id = add(seed(QStringLiteral("Doomed"), utc(kNow)));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        QSignalSpy removed(&list, &AgentListWidget::sessionDeleteRequested);
        // The menu and the question are both modal and follow from one emit, so both answers are
        // prepared before it.
        kit.answerNextMenu(QStringLiteral("Delete…"));
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        // The row's signal is emitted by hand in place of a right click, which also fixes the
        // position of the menu.
        emit rowOf(&list, id)->customContextMenuRequested(QPoint(4, 4));
        QTRY_VERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Delete agent"));
        QCOMPARE(box->text, QStringLiteral("Delete “Doomed” permanently? This cannot be undone."));
        QCOMPARE(box->buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box->defaultButton, QMessageBox::No);
        QCOMPARE(removed.count(), deletes);
    }

    void newBadgeWhole_data()
    {
        // Tried in four themes, because a theme may change the font and the space around the
        // badge's text.
        QTest::addColumn<int>("theme");
        QTest::newRow("light") << int(AppSettings::Light);
        QTest::newRow("dark") << int(AppSettings::Dark);
        QTest::newRow("classic light") << int(AppSettings::ClassicLight);
        QTest::newRow("classic dark") << int(AppSettings::ClassicDark);
    }
    void newBadgeWhole()
    {
        QFETCH(int, theme);
        UiTestKit::settings()->setThemeMode(AppSettings::ThemeMode(theme));
        // The long title and the width of 260 below make the two labels compete for space. The
        // title has to give way, not the badge.
        const QString id = add(seed(QStringLiteral("A title long enough to press on the badge beside it"), utc(kNow)));
        sessions()->markUnread(id);
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        list.resize(260, 400);
        list.show();
        // The widths mean something only after the styles are applied and the layout has run for a
        // list on the screen.
        QVERIFY(UiTestKit::waitExposed(&list));
        auto *badge = part<QLabel>(&list, id, "agentSessionUnread");
        QVERIFY(badge);
        QTRY_VERIFY(badge->isVisible());
        QCOMPARE(badge->text(), QStringLiteral("New"));
        const QFontMetrics metrics(badge->font());
        QVERIFY2(badge->contentsRect().width() >= metrics.horizontalAdvance(badge->text()),
                 qPrintable(QStringLiteral("%1 < %2").arg(badge->contentsRect().width())
                                .arg(metrics.horizontalAdvance(badge->text()))));
        // The ascent is enough here, as no letter in "New" goes below the baseline.
        QVERIFY(badge->contentsRect().height() >= metrics.ascent());
    }

    void questionsShowTitlePlain_data()
    {
        // Both questions quote the title, and they are reached in different ways: the stop
        // question by the row's button, the delete question by the menu.
        QTest::addColumn<bool>("stop");
        QTest::newRow("stop") << true;
        QTest::newRow("delete") << false;
    }
    void questionsShowTitlePlain()
    {
        QFETCH(bool, stop);
        UiTestKit kit;
        // Looks like rich text on purpose. By default a message box guesses the format from the
        // text and would show this as bold text and a link.
        const QString title = QStringLiteral("<b>bold</b> <a href=\"file:///etc\">link</a> &amp;");
        const QString id = add(seed(title, utc(kNow)));
        if (stop)
            sessions()->bindTask(id, QStringLiteral("task-markup"));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::No);
        if (stop) {
            part<QToolButton>(&list, id, "agentSessionClose")->click();
        } else {
            kit.answerNextMenu(QStringLiteral("Delete…"));
            emit rowOf(&list, id)->customContextMenuRequested(QPoint(4, 4));
        }
        QTRY_VERIFY(box->seen);
        QCOMPARE(box->textFormat, Qt::PlainText);
        // The title must appear letter for letter, with its tags and "&amp;" neither interpreted
        // nor escaped a second time.
        QVERIFY2(box->text.contains(title), qPrintable(box->text));
    }

    void upDownClamp()
    {
        const QString a = add(seed(QStringLiteral("A"), daysAgo(0.1)));
        add(seed(QStringLiteral("B"), daysAgo(0.2)));
        const QString c = add(seed(QStringLiteral("C"), daysAgo(0.3)));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        // Nothing highlighted and no current conversation: the first row.
        emit sessions()->activeSessionChanged(QString());
        // Even Up lands on the first row when nothing is highlighted. The second Up stays there,
        // two Downs reach C by way of B, and one more Down stays on C: the ends don't wrap round.
        key(&list, Qt::Key_Up);
        QCOMPARE(list.highlightedId(), a);
        key(&list, Qt::Key_Up);
        QCOMPARE(list.highlightedId(), a);
        key(&list, Qt::Key_Down);
        key(&list, Qt::Key_Down);
        QCOMPARE(list.highlightedId(), c);
        key(&list, Qt::Key_Down);
        QCOMPARE(list.highlightedId(), c);
    }

    // The keys must walk the rows as displayed, not as stored. Pinned and archived rows and one
    // filtered out make the two orders differ.
    void arrowsFollowTheScreen()
    {
        add(seed(QStringLiteral("Top pinned"), daysAgo(20), false, true));
        add(seed(QStringLiteral("Now"), daysAgo(0.01)));
        add(seed(QStringLiteral("Archived one"), daysAgo(0.02), true));
        add(seed(QStringLiteral("Hot middle"), daysAgo(3)));
        // Its row would show "No messages yet", which has an "o" in it. It is filtered out all the
        // same, so the placeholder isn't part of what is searched.
        const QString hiddenByFilter = add(seed(QStringLiteral("Zebra"), daysAgo(4)));
        add(seed(QStringLiteral("Oldest"), daysAgo(40)));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        // No "o" in the zebra's title, and none in an id.
        filter(&list)->setText(QStringLiteral("o"));
        QVERIFY(!shown(&list, hiddenByFilter));
        const QStringList screen = shownTitles(&list);
        // The archived row comes last although it is newer than "Hot middle": its section stands
        // below the date groups, and the filter has opened it.
        QCOMPARE(screen, (QStringList{"Top pinned", "Now", "Hot middle", "Oldest", "Archived one"}));
        emit sessions()->activeSessionChanged(QString());
        QStringList visited;
        for (int i = 0; i < screen.size(); ++i) {
            key(&list, Qt::Key_Down);
            visited << sessions()->session(list.highlightedId())->title;
        }
        // The first press lands on the first row, the others walk down.
        QCOMPARE(visited, screen);
        QStringList back;
        for (int i = 0; i < screen.size(); ++i) {
            key(&list, Qt::Key_Up);
            back << sessions()->session(list.highlightedId())->title;
        }
        // Starts from the last row, so the first Up already leaves it. Four presses reach the top
        // and the fifth stays there.
        QCOMPARE(back, (QStringList{"Oldest", "Hot middle", "Now", "Top pinned", "Top pinned"}));
    }

    void menu_data()
    {
        // The letters are r for running, o for an open tab, p for pinned and a for archived.
        // Entries that don't apply are disabled rather than left out, except where the wording
        // changes, so the places in the menu stay the same.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("entries");
        // "-" is a separator, "!" marks a disabled entry.
        QTest::newRow("idle, hidden")
            << "" << QStringList{"Show tab", "!Hide tab", "-", "Rename…", "Pin to top", "Fork Chat", "-",
                                 "Archive", "!Stop agent", "-", "Delete…"};
        QTest::newRow("running, open, pinned")
            << "rop" << QStringList{"Focus tab", "Hide tab", "-", "Rename…", "Unpin", "Fork Chat", "-",
                                    "Archive", "Stop agent", "-", "Delete…"};
        QTest::newRow("archived")
            << "a" << QStringList{"Show tab", "!Hide tab", "-", "Rename…", "Pin to top", "Fork Chat", "-",
                                  "Restore", "!Stop agent", "-", "Delete…"};
    }
    void menu()
    {
        QFETCH(QString, state);
        QFETCH(QStringList, entries);
        UiTestKit kit;
        const QString id = add(seed(QStringLiteral("Menu"), utc(kNow), state.contains(u'a'), state.contains(u'p')));
        if (state.contains(u'r'))
            sessions()->bindTask(id, QStringLiteral("task-menu"));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        // Opens the archived section, so the archived conversation has a row whose menu can be
        // asked for.
        toggle(&list)->click();
        list.setTabOpen(id, state.contains(u'o'));
        QString menuName;
        // An empty answer closes the menu without a choice. The name is read in the callback,
        // while the menu is still open.
        MenuRecord *record = kit.answerNextMenu(QString(), [&](QMenu *menu) { menuName = menu->objectName(); });
        emit rowOf(&list, id)->customContextMenuRequested(QPoint(4, 4));
        QVERIFY(record->seen);
        QCOMPARE(menuName, QStringLiteral("agentSessionMenu"));
        QStringList got;
        for (const MenuRecord::Entry &entry : record->entries)
            got << (entry.separator ? QStringLiteral("-") : (entry.enabled ? QString() : QStringLiteral("!")) + entry.text);
        QCOMPARE(got, entries);
    }

    void menuChoices_data()
    {
        // The second column names the signal expected from the entry, and an empty one means that
        // none of the three watched signals may come.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("signal");
        QTest::newRow("show") << "Show tab" << "activated";
        QTest::newRow("fork") << "Fork Chat" << "duplicate";
        QTest::newRow("archive") << "Archive" << "archive";
        // Pinning sends no request: the list changes the conversation in the service itself, which
        // the last check of the test reads back.
        QTest::newRow("pin") << "Pin to top" << "";
        QTest::newRow("closed") << "" << "";
    }
    void menuChoices()
    {
        QFETCH(QString, entry);
        QFETCH(QString, signal);
        UiTestKit kit;
        const QString id = add(seed(QStringLiteral("Choose"), utc(kNow)));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        QSignalSpy activated(&list, &AgentListWidget::sessionActivated);
        QSignalSpy duplicate(&list, &AgentListWidget::sessionDuplicateRequested);
        QSignalSpy archive(&list, &AgentListWidget::sessionArchiveRequested);
        MenuRecord *record = kit.answerNextMenu(entry);
        emit rowOf(&list, id)->customContextMenuRequested(QPoint(4, 4));
        QVERIFY(record->seen);
        QCOMPARE(activated.count(), signal == QLatin1String("activated") ? 1 : 0);
        QCOMPARE(duplicate.count(), signal == QLatin1String("duplicate") ? 1 : 0);
        QCOMPARE(archive.count(), signal == QLatin1String("archive") ? 1 : 0);
        // Looked at for each entry, so the others are also shown to leave the pin alone.
        QCOMPARE(sessions()->session(id)->pinned, entry == QLatin1String("Pin to top"));
    }

    void menuHidesPreview()
    {
        UiTestKit kit;
        const QString id = add(seed(QStringLiteral("Peek"), utc(kNow)));
        QWidget window;
        window.resize(1000, 500);
        // Owned by the window, which deletes it at the end of the test. The list in this test is
        // therefore made with new.
        auto *list = new AgentListWidget(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager(), &window);
        list->resize(300, 500);
        window.show();
        QVERIFY(UiTestKit::waitExposed(&window));
        QEvent enter(QEvent::Enter);
        // Simulates the mouse coming over the row, without moving the real pointer. The preview
        // comes after a moment, so it is waited for.
        QCoreApplication::sendEvent(rowOf(list, id), &enter);
        auto *card = list->findChild<QWidget *>(QStringLiteral("agentPreviewPopup"));
        QTRY_VERIFY(card->isVisible());
        bool hiddenWhileOpen = false;
        // Looked at while the menu is open. Checking after it has closed would not tell whether
        // the card had covered the menu.
        kit.answerNextMenu(QString(), [&](QMenu *) { hiddenWhileOpen = !card->isVisible(); });
        emit rowOf(list, id)->customContextMenuRequested(QPoint(4, 4));
        QVERIFY(hiddenWhileOpen);
    }

    void removedConversationLeaves()
    {
        const QString a = add(seed(QStringLiteral("Stay"), daysAgo(0.1)));
        const QString b = add(seed(QStringLiteral("Go"), daysAgo(0.2)));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        QTest::mouseClick(rowOf(&list, b), Qt::LeftButton);
        QCOMPARE(list.highlightedId(), b);
        sessions()->remove(b);
        // Checked without waiting: a removed conversation loses its row and its highlight at once,
        // so no key or click can reach it before the delayed sync. The wait further down is for
        // the rest of the list.
        QVERIFY(!rowOf(&list, b));
        QVERIFY(list.highlightedId().isEmpty());
        QTRY_COMPARE(shownTitles(&list), QStringList{"Stay"});
        Q_UNUSED(a);
    }

    void viewingSession()
    {
        const QString a = add(seed(QStringLiteral("A"), daysAgo(0.1)));
        const QString b = add(seed(QStringLiteral("B"), daysAgo(0.2)));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        // No tab is reported for either conversation in this test. Viewing one is enough for the
        // list to treat it as open, so its row carries no "Hidden" chip.
        list.setViewingSession(a);
        QCOMPARE(rowOf(&list, a)->objectName(), QStringLiteral("agentSessionRowActive"));
        QVERIFY(part<QLabel>(&list, a, "agentSessionChip")->isHidden());
        list.setViewingSession(b);
        // When the view moves on, A goes back to the plain name and not to the hidden one: its tab
        // is still open.
        QCOMPARE(rowOf(&list, a)->objectName(), QStringLiteral("agentSessionRow"));
        QCOMPARE(rowOf(&list, b)->objectName(), QStringLiteral("agentSessionRowActive"));
        // The meta line is rebuilt by tab changes, not by the view.
        list.setTabOpen(a, false);
        // Just A counts, as its tab was closed above. B is still open because it was viewed.
        QCOMPARE(metaText(&list), QStringLiteral("1 hidden"));
    }

    // With one conversation the filter field is hidden and can't take the focus, so the list takes
    // it, which keeps the keys working.
    void focusGoesToFilterWhenShown()
    {
        add(seed(QStringLiteral("A"), daysAgo(0.1)));
        AgentListWidget list(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        list.show();
        QVERIFY(UiTestKit::waitExposed(&list));
        // hasFocus() is true only inside the active window, so the window is activated and waited
        // for before any focus is checked.
        list.activateWindow();
        QTRY_VERIFY(list.isActiveWindow());
        list.focusList();
        QTRY_VERIFY(list.hasFocus());
        add(seed(QStringLiteral("B"), daysAgo(0.2)));
        // Makes the list notice the second conversation and show the filter field, so the next
        // focusList() has it to go to.
        list.retranslateUi();
        list.focusList();
        QTRY_VERIFY(filter(&list)->hasFocus());
    }
};

int main(int argc, char **argv)
{
    // The accent of an id as a fresh process without an application gives it.
    if (argc == 3 && std::strcmp(argv[1], "--accent") == 0) {
        // There is no theme manager here, so nullptr is passed and the dark colours are used. The
        // colour is printed as "#rrggbb" on a line of its own, and the test trims the line end.
        std::printf("%s\n", qPrintable(AgentListWidget::accentForId(QString::fromUtf8(argv[2]), nullptr).name()));
        return 0;
    }
    // The test object is made inside the callback, so it lives only while runMain() is running the
    // tests.
    return UiTestKit::runMain(argc, argv, [](int c, char **v) {
        TestAgentList test;
        return QTest::qExec(&test, c, v);
    });
}

#include "tst_agentlist.moc"
