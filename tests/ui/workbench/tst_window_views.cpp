// The side panel's views and the editor area reach the window, the editor area and the
// terminal and agent services: files at a line, terminals in a folder, agent list actions,
// source-control messages and the review actions of diff pages.

#include "UiTestKit.h"
#include "WindowTestKit.h"

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "core/AppLog.h"
#include "sessions/AgentSessionService.h"
#include "settings/AppSettings.h"
#include "terminal/MemoryPtyBackend.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/scm/DiffDocument.h"
#include "ui/terminal/TerminalListWidget.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/SidePanel.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace WindowTestKit;


class TestWindowViews : public QObject
{
    Q_OBJECT
private slots:
    void fileAtLine_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("expected");
        QTest::newRow("zero") << 0 << 1;
        QTest::newRow("negative") << -4 << 1;
        QTest::newRow("third") << 3 << 3;
    }
    void fileAtLine()
    {
        QFETCH(int, line);
        QFETCH(int, expected);
        UiTestKit kit;
        OpenWorkspace ws;
        QVERIFY(ws.ok);
        const QString path = ws.write(QStringLiteral("lines.txt"), "one\ntwo\nthree\nfour\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *editors = window.findChild<EditorArea *>();
        // The test emits the panel's own signal instead of clicking in it. What is under test is
        // the connection from that signal to the editor area.
        emit window.findChild<SidePanel *>()->openFileAtRequested(path, line);
        QTRY_COMPARE(editors->currentFilePath(), path);
        FileEditorWidget *page = nullptr;
        // The page is picked by its path, since the editor area may hold other editor widgets as
        // well.
        for (FileEditorWidget *candidate : editors->findChildren<FileEditorWidget *>()) {
            if (candidate->path() == path)
                page = candidate;
        }
        QVERIFY(page);
        int cursorLine = 0;
        int cursorColumn = 0;
        // The comma expression first refills both variables and then compares, so each retry of
        // QTRY_VERIFY sees the current cursor and not the values of the first attempt. The column
        // counts from 1 too.
        QTRY_VERIFY((page->cursorLineColumn(&cursorLine, &cursorColumn), cursorLine == expected));
        QCOMPARE(cursorColumn, 1);
    }

    void fileActivated()
    {
        UiTestKit kit;
        OpenWorkspace ws;
        QVERIFY(ws.ok);
        const QString path = ws.write(QStringLiteral("f.txt"), "x\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        emit window.findChild<SidePanel *>()->fileActivated(path);
        QTRY_COMPARE(window.findChild<EditorArea *>()->currentFilePath(), path);
    }

    void terminalWhereNoneCanStart()
    {
        UiTestKit kit;
        AppSettings *settings = UiTestKit::settings();
        // Starts from the opposite of what is expected later: another activity and a hidden side
        // bar. Both checks after the signal can then pass only if the request changed the
        // settings.
        settings->setActiveActivity(AppSettings::Explorer);
        settings->setPrimarySideVisible(false);
        // The case depends on no workspace being open, so this is checked before the window is
        // built.
        QVERIFY(!UiTestKit::app()->workspaceService()->isOpen());
        MainWindow window(VorlixApp::instance()->windowServices());
        // Tapped just before the signal, so that the lines logged by the request are there to
        // search.
        LogTap log;
        emit window.findChild<SidePanel *>()->openTerminalHereRequested(QDir::tempPath());
        QCOMPARE(settings->activeActivity(), AppSettings::Terminal);
        QVERIFY(settings->primarySideVisible());
        QVERIFY(window.findChild<SidePanel *>()->terminals());
        bool errorLine = false;
        // The lines and channels lists run in parallel: index i in both describes one log entry.
        // An entry counts only if it is on the "log" channel and contains ERROR; if none does, the
        // collected lines are printed as the failure message.
        for (int i = 0; i < log.lines.size(); ++i)
            errorLine = errorLine || (log.channels.at(i) == QLatin1String("log") && log.lines.at(i).contains(QLatin1String("ERROR")));
        QVERIFY2(errorLine, qPrintable(log.lines.join('\n')));
    }

    void terminalRows()
    {
        UiTestKit kit;
        OpenWorkspace ws;
        QVERIFY(ws.ok);
        MemoryTerminals memory;
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *side = window.findChild<SidePanel *>();
        // The session is made directly in the service and the signals then name it by id. The
        // results are read back from the service too, so no list widget has to exist here.
        TerminalSession *session = memory.terminals->create();
        QVERIFY(session);
        // Kept as a copy, because the session itself is closed below while its id is still needed
        // for the last lookup.
        const QString id = session->id();
        emit side->terminalRenameRequested(id, QStringLiteral("Build"));
        QCOMPARE(memory.terminals->session(id)->title(), QStringLiteral("Build"));
        // The count is taken after the rename and compared relatively, so the check holds however
        // many sessions the service already has.
        const int before = memory.terminals->sessions().size();
        emit side->terminalDuplicateRequested(id);
        QCOMPARE(memory.terminals->sessions().size(), before + 1);
        emit side->terminalCloseRequested(id);
        // The lookup by id gives null once the session is closed. The duplicate has an id of its
        // own and is not looked at again.
        QVERIFY(!memory.terminals->session(id));
    }

    // A terminal list made after tabs were opened asks the editor area: open tabs are not
    // Hidden, the shown one is active, a hidden tab and a session without one are Hidden.
    void terminalListMadeAfterTabs_data()
    {
        QTest::addColumn<bool>("byActivity");
        // The two rows are the two ways a list comes into being: switching the panel to the
        // Terminal activity, or asking for terminalList() while another activity stays shown.
        QTest::newRow("the Terminal view shown") << true;
        QTest::newRow("the list asked for by a command") << false;
    }

    void terminalListMadeAfterTabs()
    {
        QFETCH(bool, byActivity);
        UiTestKit kit;
        OpenWorkspace ws;
        QVERIFY(ws.ok);
        // With Explorer active the window is built without a terminal list, which the null check
        // further down depends on.
        UiTestKit::settings()->setActiveActivity(AppSettings::Explorer);
        MemoryTerminals memory;
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *side = window.findChild<SidePanel *>();
        auto *editors = window.findChild<EditorArea *>();
        QStringList ids;
        for (int i = 0; i < 4; ++i) {
            TerminalSession *session = memory.terminals->create();
            QVERIFY(session);
            ids << session->id();
        }
        // Brings the four sessions into different states. 0 is opened and stays as a background
        // tab, 2 is opened and then hidden, 1 is opened last and so is current, and 3 never gets a
        // tab. The expected rows are therefore plain, active, hidden, hidden.
        editors->openTerminal(ids.at(0));
        editors->openTerminal(ids.at(2));
        editors->hideTerminalTab(ids.at(2));
        editors->openTerminal(ids.at(1));
        QCOMPARE(editors->currentTerminalId(), ids.at(1));
        // No list may exist yet. One that did could have followed the tabs through change signals,
        // and the first query to the editor area would not be tested.
        QVERIFY(!side->terminals());

        TerminalListWidget *list = nullptr;
        if (byActivity) {
            side->setActivity(AppSettings::Terminal);
            list = side->terminals();
        } else {
            list = side->terminalList();
        }
        QVERIFY(list);
        // Rows are found by their sessionId property, because the object name carries the state
        // being checked and changes with it. The search runs anew on each call, so a row that was
        // rebuilt in the meantime is still found. An unknown id gives null.
        auto rowOf = [list](const QString &id) -> QFrame * {
            for (QFrame *frame : list->findChildren<QFrame *>()) {
                if (frame->property("sessionId").toString() == id)
                    return frame;
            }
            return nullptr;
        };
        const QStringList names = {QStringLiteral("terminalSessionRow"), QStringLiteral("terminalSessionRowActive"),
                                   QStringLiteral("terminalSessionRowHidden"),
                                   QStringLiteral("terminalSessionRowHidden")};
        const QList<bool> hidden = {false, false, true, true};
        for (int i = 0; i < ids.size(); ++i) {
            QFrame *row = rowOf(ids.at(i));
            QVERIFY(row);
            QCOMPARE(row->objectName(), names.at(i));
            auto *chip = row->findChild<QLabel *>(QStringLiteral("terminalSessionChip"));
            QVERIFY(chip);
            // A chip may be present but switched off, or carry another text, so both conditions
            // count. isHidden is used because the window is never shown here: isVisible would be
            // false for every chip, while isHidden tells whether the chip itself was hidden.
            QCOMPARE(!chip->isHidden() && chip->text() == QLatin1String("Hidden"), hidden.at(i));
        }
        auto *summary = list->findChild<QLabel *>(QStringLiteral("terminalListMetaLabel"));
        // The two are session 2, whose tab was hidden, and session 3, which never had one.
        QVERIFY(summary && summary->text().contains(QLatin1String("2 hidden")));

        // Later tabs still reach the list as they open and close.
        editors->openTerminal(ids.at(3));
        // Opening 3 takes the active state away from 1, but the tab of 1 stays open, so its row
        // turns plain and not hidden.
        QCOMPARE(rowOf(ids.at(3))->objectName(), QStringLiteral("terminalSessionRowActive"));
        QCOMPARE(rowOf(ids.at(1))->objectName(), QStringLiteral("terminalSessionRow"));
        // Session 0 is not the current tab at this point, so this covers hiding a tab in the
        // background.
        editors->hideTerminalTab(ids.at(0));
        QCOMPARE(rowOf(ids.at(0))->objectName(), QStringLiteral("terminalSessionRowHidden"));
    }

    void archivedAgentUnarchived()
    {
        UiTestKit kit;
        AgentSessionService *agents = UiTestKit::app()->agentSessions();
        const QString id = agents->create(QStringLiteral("Old"));
        // Archived before the window exists, so activating the chat is the only step that can
        // bring it back.
        QVERIFY(agents->archive(id));
        MainWindow window(VorlixApp::instance()->windowServices());
        emit window.findChild<SidePanel *>()->agentActivated(id);
        QVERIFY(!agents->session(id)->archived);
        // Takes the chat out of the service again, so that it does not stay in the session list.
        agents->remove(id);
    }

    void agentListActions()
    {
        UiTestKit kit;
        AgentSessionService *agents = UiTestKit::app()->agentSessions();
        const QString id = agents->create(QStringLiteral("Chat"));
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *side = window.findChild<SidePanel *>();
        // The steps build on each other: unarchiving needs the archived state from the step
        // before, and deletion comes last because afterwards the id finds no session.
        emit side->agentRenameRequested(id, QStringLiteral("Renamed"));
        QCOMPARE(agents->session(id)->title, QStringLiteral("Renamed"));
        emit side->agentArchiveRequested(id);
        QVERIFY(agents->session(id)->archived);
        emit side->agentUnarchiveRequested(id);
        QVERIFY(!agents->session(id)->archived);
        emit side->agentDeleteRequested(id);
        QVERIFY(!agents->session(id));
    }

    void failedDuplicateChangesNothing()
    {
        UiTestKit kit;
        AgentSessionService *agents = UiTestKit::app()->agentSessions();
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *editors = window.findChild<EditorArea *>();
        // The page and the count are both read before the signal. A request with an unknown id
        // must neither add a chat nor switch to another page.
        const QString page = editors->currentPageId();
        const int count = agents->sessions().size();
        emit window.findChild<SidePanel *>()->agentDuplicateRequested(QStringLiteral("no-such-chat"));
        QCOMPARE(agents->sessions().size(), count);
        QCOMPARE(editors->currentPageId(), page);
    }

    void scmMessages()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *label = window.findChild<QLabel *>(QStringLiteral("statusMessageLabel"));
        QVERIFY(label);
        // A known text is put in first, so that an ignored message can be told apart from one that
        // cleared the label.
        label->setText(QStringLiteral("regular"));
        auto *side = window.findChild<SidePanel *>();
        // A message of blanks alone must leave the label as it was. The next one shows that blanks
        // matter only for that decision: its leading space is kept in the displayed text.
        emit side->scmStatusMessage(QStringLiteral("   "));
        QCOMPARE(label->text(), QStringLiteral("regular"));
        emit side->scmStatusMessage(QStringLiteral(" Committed 1 file"));
        QCOMPARE(label->text(), QStringLiteral(" Committed 1 file"));
    }

    void scmBadge()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        emit window.findChild<SidePanel *>()->scmBadgeCountChanged(5);
        // The badge is searched for inside the source-control host, so a badge of the same name
        // elsewhere in the window cannot be picked up by mistake.
        QWidget *host = window.findChild<QWidget *>(QStringLiteral("activityScmHost"));
        auto *badge = host->findChild<QLabel *>(QStringLiteral("activityBadge"));
        QCOMPARE(badge->text(), QStringLiteral("5"));
    }

    void diffReview_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("staysOpen");
        // Stage, unstage and discard leave the diff page current, while accept and reject finish
        // the review and take the page away.
        QTest::newRow("stage") << "stage" << true;
        QTest::newRow("unstage") << "unstage" << true;
        QTest::newRow("discard") << "discard" << true;
        QTest::newRow("accept") << "accept" << false;
        QTest::newRow("reject") << "reject" << false;
    }
    void diffReview()
    {
        QFETCH(QString, action);
        QFETCH(bool, staysOpen);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *editors = window.findChild<EditorArea *>();
        DiffDocument doc;
        doc.id = QStringLiteral("review-key");
        doc.path = QStringLiteral("src/a.txt");
        // Nothing here writes this file. The page gets both sides of the diff from oldText and
        // newText.
        doc.absolutePath = QDir::tempPath() + QStringLiteral("/vorlix-review-a.txt");
        doc.title = QStringLiteral("a.txt");
        doc.oldText = QStringLiteral("old\n");
        doc.newText = QStringLiteral("new\n");
        doc.kind = DiffDocument::AgentPending;
        emit window.findChild<SidePanel *>()->openDiffRequested(doc);
        // Page ids and document ids differ: the editor area's current page is compared by the page
        // id, while the review signals below carry the plain document id.
        const QString pageId = EditorArea::diffPageId(doc.id);
        QTRY_COMPARE(editors->currentPageId(), pageId);
        if (action == QLatin1String("stage"))
            emit editors->diffStageRequested(doc.id);
        else if (action == QLatin1String("unstage"))
            emit editors->diffUnstageRequested(doc.id);
        else if (action == QLatin1String("discard"))
            emit editors->diffDiscardRequested(doc.id);
        else if (action == QLatin1String("accept"))
            emit editors->diffAcceptRequested(doc.id);
        else
            emit editors->diffRejectRequested(doc.id);
        // Compared at once, without a retry, so for accept and reject the page must already have
        // changed by the time the emit returns.
        QCOMPARE(editors->currentPageId() == pageId, staysOpen);
    }
};

VORLIX_UI_TEST_MAIN(TestWindowViews)

#include "tst_window_views.moc"
