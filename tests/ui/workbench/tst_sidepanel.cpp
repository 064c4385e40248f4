/*
 * Checks that a SidePanel creates its views on demand, falls back to the explorer, moves keyboard
 * focus into the view it shows and re-emits the views' signals as its own. The forwarding checks
 * are table driven: forwards() holds the rows, forwarded_data() hands out row indexes and
 * forwarded() plays one row against a fresh panel. An activity has to be set before its view is
 * used, because the accessors of the other views return null until then. The focus checks place
 * the panel in a shown, active window beside a line edit that takes the focus away between steps.
 */
#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "ui/editor/FileExplorerWidget.h"
#include "ui/scm/SourceControlWidget.h"
#include "ui/search/FindInFilesWidget.h"
#include "ui/sessions/AgentListWidget.h"
#include "ui/terminal/TerminalListWidget.h"
#include "ui/workbench/SidePanel.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>

#include <functional>

namespace {

// One forwarding case: a signal emitted on a view and the panel signal that must come out of it
// with the given arguments.
struct Forward
{
    const char *name;
    // Set on the panel before emitFromView runs; without it the lambda would go through a null
    // view pointer.
    AppSettings::Activity activity;
    std::function<void(SidePanel &)> emitFromView;
    // Text produced by SIGNAL(), the form QSignalSpy takes for a signal chosen at run time. The
    // compiler does not check it, so a misspelt signature shows up only through spy.isValid().
    const char *panelSignal;
    // Compared as a whole with the recorded emission, so number, order and values must match;
    // {kPath, 42} stands for a QString followed by an int.
    QVariantList arguments;
};

// Sets fields to recognisable values so that one lost on the way through the panel is noticed. The
// created flag is deliberately left at its default, which the test checks as well.
DiffDocument sampleDiff()
{
    DiffDocument document;
    document.id = QStringLiteral("git:working:src/a.cpp");
    document.absolutePath = QStringLiteral("/w/src/a.cpp");
    document.path = QStringLiteral("src/a.cpp");
    document.title = QStringLiteral("a.cpp");
    document.diffText = QStringLiteral("@@ -1 +1 @@\n-a\n+b\n");
    // Differs from the default, Working, so a document that arrives without its kind fails the
    // comparison.
    document.kind = DiffDocument::Staged;
    document.truncated = true;
    return document;
}

// These have static storage, which lets the lambdas in the table use them without a capture.
const QString kId = QStringLiteral("id-1");
const QString kTitle = QStringLiteral("Renamed");
const QString kPath = QStringLiteral("/w/src/a.cpp");

// Returns the same list on each call, so an index handed out by forwarded_data() still names the
// same row in forwarded(), and references to rows stay valid.
const QList<Forward> &forwards()
{
    using A = AppSettings;
    // Built on the first call. To cover another forwarded signal, add a row here; the two test
    // slots need no change. Names should stay distinct, since they become the data tags in the
    // test output.
    static const QList<Forward> rows = {
        {"explorer openFolder", A::Explorer, [](SidePanel &p) { emit p.explorer()->openFolderRequested(); },
         SIGNAL(openFolderRequested()), {}},
        {"explorer fileActivated", A::Explorer, [](SidePanel &p) { emit p.explorer()->fileActivated(kPath); },
         SIGNAL(fileActivated(QString)), {kPath}},
        {"explorer attach", A::Explorer, [](SidePanel &p) { emit p.explorer()->attachFileToChatRequested(kPath); },
         SIGNAL(attachFileToChatRequested(QString)), {kPath}},
        {"explorer recent", A::Explorer, [](SidePanel &p) { emit p.explorer()->openRecentFolderRequested(kPath); },
         SIGNAL(openRecentFolderRequested(QString)), {kPath}},
        {"explorer terminal here", A::Explorer,
         [](SidePanel &p) { emit p.explorer()->openTerminalHereRequested(kPath); },
         SIGNAL(openTerminalHereRequested(QString)), {kPath}},
        {"search openFileAt", A::Search, [](SidePanel &p) { emit p.search()->openFileAt(kPath, 42); },
         SIGNAL(openFileAtRequested(QString,int)), {kPath, 42}},
        {"search openFolder", A::Search, [](SidePanel &p) { emit p.search()->openFolderRequested(); },
         SIGNAL(openFolderRequested()), {}},
        {"scm openFolder", A::SourceControl, [](SidePanel &p) { emit p.sourceControl()->openFolderRequested(); },
         SIGNAL(openFolderRequested()), {}},
        {"scm openFile", A::SourceControl, [](SidePanel &p) { emit p.sourceControl()->openFileRequested(kPath); },
         SIGNAL(scmOpenFileRequested(QString)), {kPath}},
        {"scm openUrl", A::SourceControl,
         [](SidePanel &p) { emit p.sourceControl()->openUrlRequested(QStringLiteral("https://example.com/pr/1")); },
         SIGNAL(scmOpenUrlRequested(QString)), {QStringLiteral("https://example.com/pr/1")}},
        {"scm badge", A::SourceControl, [](SidePanel &p) { emit p.sourceControl()->badgeCountChanged(7); },
         SIGNAL(scmBadgeCountChanged(int)), {7}},
        {"scm branch", A::SourceControl,
         [](SidePanel &p) { emit p.sourceControl()->branchLabelChanged(QStringLiteral("main ↑1")); },
         SIGNAL(scmBranchLabelChanged(QString)), {QStringLiteral("main ↑1")}},
        {"scm status", A::SourceControl,
         [](SidePanel &p) { emit p.sourceControl()->statusMessage(QStringLiteral("Committed")); },
         SIGNAL(scmStatusMessage(QString)), {QStringLiteral("Committed")}},
        {"terminal new", A::Terminal, [](SidePanel &p) { emit p.terminals()->newTerminalRequested(); },
         SIGNAL(newTerminalRequested()), {}},
        {"terminal activated", A::Terminal, [](SidePanel &p) { emit p.terminals()->sessionActivated(kId); },
         SIGNAL(terminalActivated(QString)), {kId}},
        {"terminal close", A::Terminal, [](SidePanel &p) { emit p.terminals()->sessionCloseRequested(kId); },
         SIGNAL(terminalCloseRequested(QString)), {kId}},
        {"terminal hide", A::Terminal, [](SidePanel &p) { emit p.terminals()->sessionHideRequested(kId); },
         SIGNAL(terminalHideRequested(QString)), {kId}},
        {"terminal restart", A::Terminal, [](SidePanel &p) { emit p.terminals()->sessionRestartRequested(kId); },
         SIGNAL(terminalRestartRequested(QString)), {kId}},
        {"terminal duplicate", A::Terminal, [](SidePanel &p) { emit p.terminals()->sessionDuplicateRequested(kId); },
         SIGNAL(terminalDuplicateRequested(QString)), {kId}},
        {"terminal rename", A::Terminal, [](SidePanel &p) { emit p.terminals()->sessionRenameRequested(kId, kTitle); },
         SIGNAL(terminalRenameRequested(QString,QString)), {kId, kTitle}},
        {"agent new", A::Agents, [](SidePanel &p) { emit p.agents()->newAgentRequested(); },
         SIGNAL(newAgentRequested()), {}},
        {"agent activated", A::Agents, [](SidePanel &p) { emit p.agents()->sessionActivated(kId); },
         SIGNAL(agentActivated(QString)), {kId}},
        {"agent hide", A::Agents, [](SidePanel &p) { emit p.agents()->sessionHideRequested(kId); },
         SIGNAL(agentHideRequested(QString)), {kId}},
        {"agent archive", A::Agents, [](SidePanel &p) { emit p.agents()->sessionArchiveRequested(kId); },
         SIGNAL(agentArchiveRequested(QString)), {kId}},
        {"agent unarchive", A::Agents, [](SidePanel &p) { emit p.agents()->sessionUnarchiveRequested(kId); },
         SIGNAL(agentUnarchiveRequested(QString)), {kId}},
        {"agent stop", A::Agents, [](SidePanel &p) { emit p.agents()->sessionStopRequested(kId); },
         SIGNAL(agentStopRequested(QString)), {kId}},
        {"agent delete", A::Agents, [](SidePanel &p) { emit p.agents()->sessionDeleteRequested(kId); },
         SIGNAL(agentDeleteRequested(QString)), {kId}},
        {"agent rename", A::Agents, [](SidePanel &p) { emit p.agents()->sessionRenameRequested(kId, kTitle); },
         SIGNAL(agentRenameRequested(QString,QString)), {kId, kTitle}},
        {"agent duplicate", A::Agents, [](SidePanel &p) { emit p.agents()->sessionDuplicateRequested(kId); },
         SIGNAL(agentDuplicateRequested(QString)), {kId}},
    };
    return rows;
}

// Maps the panel's current activity to its view. Explorer takes the default branch. The result is
// null if the view has not been created, so callers must check it.
QWidget *currentView(SidePanel &panel)
{
    switch (panel.activity()) {
    case AppSettings::Search: return panel.search();
    case AppSettings::SourceControl: return panel.sourceControl();
    case AppSettings::Terminal: return panel.terminals();
    case AppSettings::Agents: return panel.agents();
    default: return panel.explorer();
    }
}

} // namespace

// Each test builds its own panel, so no view or focus state carries over, while the application
// object from UiTestKit is shared. Qt Test runs the private slots as tests and uses a slot ending
// in _data to feed the one with the same base name.
class TestSidePanel : public QObject
{
    Q_OBJECT
private slots:
    void onlyExplorerAtStart()
    {
        SidePanel panel(UiTestKit::app()->windowServices(), nullptr);
        QCOMPARE(panel.objectName(), QStringLiteral("sidePanel"));
        QCOMPARE(panel.minimumWidth(), 200);
        QVERIFY(panel.explorer());
        QVERIFY(!panel.search());
        QVERIFY(!panel.sourceControl());
        QVERIFY(!panel.terminals());
        QVERIFY(!panel.agents());
        // The stack has five pages from the start although four views are still null, so pages
        // exist independently of the views they will hold.
        QCOMPARE(panel.findChild<QStackedWidget *>()->count(), 5);
    }

    void sourceControlBuiltOnceFocusedTwice()
    {
        QWidget window;
        // Gives the focus somewhere else to go; the window owns both this and the panel.
        auto *edit = new QLineEdit(&window);
        auto *panel = new SidePanel(UiTestKit::app()->windowServices(), nullptr, &window);
        panel->move(0, 30);
        window.resize(300, 500);
        window.show();
        // QApplication::focusWidget() reports a widget only while its window is active, so the
        // focus checks below depend on this wait.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy badge(panel, &SidePanel::scmBadgeCountChanged);
        panel->setActivity(AppSettings::SourceControl);
        SourceControlWidget *view = panel->sourceControl();
        QVERIFY(view);
        QTRY_COMPARE(QApplication::focusWidget(), view);
        edit->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), edit);
        // Selecting the activity that is already current must still return the focus to the view,
        // without building a second one. An early return for an unchanged activity would break
        // this.
        panel->setActivity(AppSettings::SourceControl);
        QCOMPARE(panel->sourceControl(), view);
        QCOMPARE(panel->findChildren<SourceControlWidget *>().size(), 1);
        QTRY_COMPARE(QApplication::focusWidget(), view);
        // The view's own rebuilds report their counts too.
        badge.clear();
        // Clearing the spy dropped anything recorded while the view was being set up, so exactly
        // these two count. Index 1 holds the 0, which proves that a zero count is passed on too.
        emit view->badgeCountChanged(3);
        emit view->badgeCountChanged(0);
        QCOMPARE(badge.count(), 2);
        QCOMPARE(badge.at(1).value(0).toInt(), 0);
    }

    void outOfRangeShowsExplorer()
    {
        SidePanel panel(UiTestKit::app()->windowServices(), nullptr);
        // Moves away from the explorer first; otherwise the fallback would pass even if the next
        // call did nothing.
        panel.setActivity(AppSettings::Search);
        panel.setActivity(AppSettings::Activity(9));
        QCOMPARE(panel.activity(), AppSettings::Explorer);
        // The stacked page is the explorer's parent, not the explorer itself.
        QCOMPARE(panel.findChild<QStackedWidget *>()->currentWidget(), panel.explorer()->parentWidget());
    }

    void forwarded_data()
    {
        QTest::addColumn<int>("row");
        // Only the index travels through the data table; the row itself is looked up again in the
        // test.
        for (int i = 0; i < forwards().size(); ++i)
            QTest::newRow(forwards()[i].name) << i;
    }

    void forwarded()
    {
        QFETCH(int, row);
        const Forward &forward = forwards()[row];
        SidePanel panel(UiTestKit::app()->windowServices(), nullptr);
        panel.setActivity(forward.activity);
        // Created after the activity is set, so signals sent while the view is being built are not
        // counted. That matters for rows such as the badge count.
        QSignalSpy spy(&panel, forward.panelSignal);
        QVERIFY(spy.isValid());
        forward.emitFromView(panel);
        // Exactly one: a missing connection gives 0 and a doubled one gives 2.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0), forward.arguments);
    }

    void diffDocumentPassesUnchanged()
    {
        SidePanel panel(UiTestKit::app()->windowServices(), nullptr);
        panel.setActivity(AppSettings::SourceControl);
        DiffDocument received;
        // The connection is direct within one thread, so the copy is filled before the emit below
        // returns.
        connect(&panel, &SidePanel::openDiffRequested, this, [&](const DiffDocument &d) { received = d; });
        const DiffDocument sent = sampleDiff();
        emit panel.sourceControl()->openDiffRequested(sent);
        QCOMPARE(received.id, sent.id);
        QCOMPARE(received.absolutePath, sent.absolutePath);
        QCOMPARE(received.path, sent.path);
        QCOMPARE(received.title, sent.title);
        QCOMPARE(received.diffText, sent.diffText);
        QCOMPARE(received.kind, sent.kind);
        QCOMPARE(received.truncated, true);
        QCOMPARE(received.created, false);
        const DiffDocument fresh;
        QCOMPARE(fresh.kind, DiffDocument::Working);
    }

    // Three views feed the same panel signal. Source Control is current at the end, so the
    // explorer and search emissions also show that a view in the background is still forwarded.
    void openFolderFromThreeViews()
    {
        SidePanel panel(UiTestKit::app()->windowServices(), nullptr);
        panel.setActivity(AppSettings::Search);
        panel.setActivity(AppSettings::SourceControl);
        QSignalSpy spy(&panel, &SidePanel::openFolderRequested);
        emit panel.explorer()->openFolderRequested();
        emit panel.search()->openFolderRequested();
        emit panel.sourceControl()->openFolderRequested();
        QCOMPARE(spy.count(), 3);
    }

    // Values are cast to int to match the column type and cast back in the test.
    void retranslateRefocuses_data()
    {
        QTest::addColumn<int>("activity");
        QTest::newRow("search") << int(AppSettings::Search);
        QTest::newRow("terminals") << int(AppSettings::Terminal);
        QTest::newRow("agents") << int(AppSettings::Agents);
        QTest::newRow("source control") << int(AppSettings::SourceControl);
    }

    void retranslateRefocuses()
    {
        QFETCH(int, activity);
        QWidget window;
        auto *edit = new QLineEdit(&window);
        auto *panel = new SidePanel(UiTestKit::app()->windowServices(), nullptr, &window);
        panel->move(0, 30);
        window.resize(300, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        panel->setActivity(AppSettings::Activity(activity));
        edit->setFocus();
        // Waits until the line edit really has the focus, so that a late focus change from
        // setActivity() cannot pass for the work of retranslateUi().
        QTRY_COMPARE(QApplication::focusWidget(), edit);
        panel->retranslateUi();
        // The Search view hands its focus to the query field.
        QWidget *expected = currentView(*panel);
        // Only a direct child named findQuery is accepted; a line edit nested deeper gives null.
        if (activity == int(AppSettings::Search))
            expected = panel->search()->findChild<QLineEdit *>(QStringLiteral("findQuery"), Qt::FindDirectChildrenOnly);
        // Needed before the comparison, because a null expectation would match when no widget has
        // the focus.
        QVERIFY(expected);
        QTRY_COMPARE(QApplication::focusWidget(), expected);
    }
};

// The moc include after this is required because a Q_OBJECT class is defined in a source file
// rather than a header.
VORLIX_UI_TEST_MAIN(TestSidePanel)

#include "tst_sidepanel.moc"
