// The chat page's bus handler: which events a page takes, and what each changes.
#include "TurnEventKit.h"

#include "agent/AgentModeStore.h"
#include "workspace/AgentChangeLedger.h"

#include <QComboBox>

using namespace TurnEventKit;

namespace {

// running() makes kTask the page's active task unless a test says otherwise. kOther is never made
// active here, so an event carrying it stands for a task the page does not own.
const QString kTask = QStringLiteral("task-active");
const QString kOther = QStringLiteral("task-other");

// Fills in the arguments most tests do not care about, so a call names only what matters to it.
// The base call must stay qualified: this running() hides the base one, and an unqualified call
// would recurse.
struct Page : TurnPage
{
    void running(const QString &taskId = kTask) { TurnPage::running(taskId); }
    // The default time is a constant, so events sent without their own time all carry the same one
    // and nothing here depends on the wall clock. An event without a payload gets an empty object.
    void send(const QString &type, const QString &taskId, const QJsonObject &payload = {},
              qint64 ms = 1700000000000)
    {
        sendFor(type, taskId, payload, ms);
    }
};

} // namespace

// The tests share one kit but build their own Page, publish events to it and then read the page's
// inner state through p.a or its messages through p.stored(). No state may pass from one test to
// the next.
class TestChatEvents : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
    }
    // Qt Test runs this before each data row, not just once per test function. The sign-in follows
    // the reset so that the test starts from a cleared kit with a user signed in.
    void init()
    {
        m_kit.reset();
        ChatTurnKit::signIn();
    }
    void cleanup() { m_kit.reset(); }

    // Three ways for the ids not to match: two different tasks, a page whose active id is empty
    // while the event names a task, and an event with an empty id while a task is active. An empty
    // id on either side is no wildcard.
    void foreignTokens_data()
    {
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("eventTask");
        QTest::newRow("another conversation's task") << kTask << kOther;
        QTest::newRow("this task after settling") << "" << kTask;
        QTest::newRow("no task id") << kTask << "";
    }
    void foreignTokens()
    {
        QFETCH(QString, active);
        QFETCH(QString, eventTask);
        Page p;
        p.running();
        // Only the active id is replaced, after running(), so the rest of the page is still set up
        // for a turn and the id alone decides whether the events are taken.
        p.a.activeTaskId() = active;
        // Counted after running() and compared later, so the test does not depend on how many rows
        // a running page starts with.
        const int before = p.a.transcript()->itemCount();
        p.send("agent.token", eventTask, {{"delta", "hello"}});
        p.send("agent.thinking", eventTask, {{"delta", "hmm"}});
        p.send("agent.tool_planned", eventTask, planned("Read", "c1"));
        // The three events would leave different traces: a token fills the assistant buffer and
        // starts streaming, thinking fills its own buffer, and a planned call raises the pending
        // count. A new row could come from more than one of them, so each trace is checked by
        // itself.
        QCOMPARE(p.a.transcript()->itemCount(), before);
        QVERIFY(!p.a.streaming());
        QVERIFY(p.a.assistantBuffer().isEmpty());
        QVERIFY(p.a.thinkingBuffer().isEmpty());
        QCOMPARE(p.a.pendingToolCalls(), 0);
    }

    // Only the active task's command output is the page's, busy or not.
    void terminalOutput_data()
    {
        QTest::addColumn<QString>("eventTask");
        QTest::addColumn<bool>("shown");
        QTest::newRow("another task while busy") << kOther << false;
        QTest::newRow("no task while busy") << "" << false;
        QTest::newRow("the active task") << kTask << true;
    }
    void terminalOutput()
    {
        QFETCH(QString, eventTask);
        QFETCH(bool, shown);
        Page p;
        p.running();
        // The Shell row has to exist before the output arrives, because the text is read back from
        // row sh1. This event always uses kTask, so the row is there in the refused cases too.
        p.send("agent.tool_planned", kTask, planned("Shell", "sh1", {{"command", "make"}}));
        p.send("terminal.output", eventTask, {{"chunk", "compiling\n"}});
        QCOMPARE(terminalText(toolRow(p.a, "sh1")).contains("compiling"), shown);
    }

    // The first chunk names the page's own task in agent_task_id, the second leaves the key out.
    // Both must reach the same Shell row.
    void ownShellStream()
    {
        Page p;
        p.running();
        p.send("agent.tool_planned", kTask, planned("Shell", "sh1", {{"command", "ls"}}));
        p.send("agent.shell_stream", kTask, {{"agent_task_id", kTask}, {"chunk", "a.txt\n"}});
        p.send("agent.shell_stream", kTask, {{"chunk", "b.txt\n"}});
        const QString text = terminalText(toolRow(p.a, "sh1"));
        QVERIFY2(text.contains("a.txt") && text.contains("b.txt"), qPrintable(text));
        // An agent_task_id equal to the active task must not be recorded as a child task.
        QVERIFY(p.a.childTaskIds().isEmpty());
    }

    // A tool call closes the text streamed so far: that segment is stored as an agent message, and
    // the next token opens a new Assistant block with a fresh buffer.
    void secondSegmentAfterTool()
    {
        Page p;
        p.running();
        p.send("agent.token", kTask, {{"delta", "First I look."}});
        p.send("agent.tool_planned", kTask, planned("Read", "r1", {{"path", "a.cpp"}}));
        p.send("agent.tool_finished", kTask, finished("Read", "r1", {{"path", "a.cpp"}}, {{"content", "x"}}));
        p.send("agent.token", kTask, {{"delta", "Then I answer."}});
        QVERIFY(p.a.streaming());
        const QList<ChatTranscriptView::Item> blocks = ChatTurnKit::itemsOfKind(p.a, ChatTranscriptView::Assistant);
        QCOMPARE(blocks.size(), 2);
        QCOMPARE(p.a.assistantBuffer(), QStringLiteral("Then I answer."));
        const QList<ChatHistoryMessage> agents = ofRole(p.stored(), "agent");
        // Two blocks are on screen but one agent message is stored, because the second segment is
        // still streaming and is stored only once something seals it.
        QCOMPARE(agents.size(), 1);
        QCOMPARE(agents.first().content, QStringLiteral("First I look."));
        QCOMPARE(agents.first().taskId, kTask);
        QCOMPARE(agents.first().model, QStringLiteral("vx-small"));
        QCOMPARE(ofRole(p.stored(), "tool").size(), 1);
        // A second tool call seals the second segment, and the first stays stored once.
        p.send("agent.tool_planned", kTask, planned("Read", "r2", {{"path", "b.cpp"}}));
        // Sealing adds one message for the second segment. Storing the first again would make this
        // 3.
        QCOMPARE(ofRole(p.stored(), "agent").size(), 2);
    }

    void shellWait()
    {
        Page p;
        p.running();
        // A fixed clock makes the start of the wait an exact value: planned at 5000 with a block
        // of 30000, the page must report just those two numbers.
        p.a.setClock([] { return qint64(5000); });
        p.send("agent.tool_planned", kTask, planned("Shell", "sh1", {{"command", "sleep 30"}, {"block_until_ms", 30000}}));
        QCOMPARE(p.a.waitBlockMs(), 30000);
        QCOMPARE(p.a.waitStartedMs(), 5000);
        QCOMPARE(p.a.activityKind(), QStringLiteral("shell"));
        QCOMPARE(p.a.pendingToolCalls(), 1);
        p.send("agent.tool_finished", kTask, finished("Shell", "sh1", {{"command", "sleep 30"}}));
        // The finish clears both wait fields as well as the pending count, so a later status
        // cannot go on counting against a call that is over.
        QCOMPARE(p.a.waitBlockMs(), 0);
        QCOMPARE(p.a.waitStartedMs(), 0);
        QCOMPARE(p.a.pendingToolCalls(), 0);
        // More finishes than plans never count below zero.
        p.send("agent.tool_finished", kTask, finished("Shell", "sh2"));
        QCOMPARE(p.a.pendingToolCalls(), 0);
    }

    // Two conversions are covered. The block of 1500.7 is cut to 1500, where rounding would give
    // 1501, and a started_at_ms of 0 counts as no start time, so the page's clock supplies 7000.
    void awaitWaiting()
    {
        Page p;
        p.running();
        p.a.setClock([] { return qint64(7000); });
        p.send("agent.await_waiting", kTask, {{"block_until_ms", 1500.7}, {"started_at_ms", 0}});
        QCOMPARE(p.a.waitBlockMs(), 1500);
        QCOMPARE(p.a.waitStartedMs(), 7000);
        QCOMPARE(p.a.activityKind(), QStringLiteral("await"));
    }

    // Both codes arrive on a failed finish but mean different things. A smart mode block ends the
    // call: its row goes, pending drops from 1 to 0 and a hidden tool message is stored. A
    // permission request leaves the call open: the row stays, pending stays 1 and nothing is
    // stored yet.
    void hiddenAndAskingCalls_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("rowKept");
        QTest::addColumn<int>("pending");
        QTest::addColumn<int>("toolMessages");
        QTest::newRow("smart_mode_blocked") << "smart_mode_blocked" << false << 0 << 1;
        QTest::newRow("permission_requires_ask") << "permission_requires_ask" << true << 1 << 0;
    }
    void hiddenAndAskingCalls()
    {
        QFETCH(QString, code);
        QFETCH(bool, rowKept);
        QFETCH(int, pending);
        QFETCH(int, toolMessages);
        Page p;
        p.running();
        p.send("agent.tool_planned", kTask, planned("Shell", "sh1", {{"command", "rm -rf x"}}));
        // The row must be seen here first, otherwise its absence after the finish would not prove
        // that it was removed.
        QVERIFY(toolRow(p.a, "sh1"));
        QJsonObject payload = finished("Shell", "sh1", {{"command", "rm -rf x"}}, {}, false);
        payload.insert("error_code", code);
        p.send("agent.tool_finished", kTask, payload);
        QCOMPARE(toolRow(p.a, "sh1") != nullptr, rowKept);
        QCOMPARE(p.a.pendingToolCalls(), pending);
        const QList<ChatHistoryMessage> tools = ofRole(p.stored(), "tool");
        QCOMPARE(tools.size(), toolMessages);
        // The asking case stores no tool message, and first() must not be called on an empty list.
        if (toolMessages) {
            // The blocked call is kept in the history with a flag that hides it, and it still
            // carries its call id and task.
            QCOMPARE(tools.first().extra.value("hide_from_client").toBool(), true);
            QCOMPARE(tools.first().extra.value("tool_call_id").toString(), QStringLiteral("sh1"));
            QCOMPARE(tools.first().taskId, kTask);
        }
    }

    // Thinking that comes before a call is stored with that call, as reasoning_content in the tool
    // message's extra.
    void finishedCallStored()
    {
        Page p;
        p.running();
        p.send("agent.thinking", kTask, {{"delta", "Read it first."}});
        p.send("agent.tool_planned", kTask, planned("Read", "r1", {{"path", "a.cpp"}}));
        p.send("agent.tool_finished", kTask, finished("Read", "r1", {{"path", "a.cpp"}}, {{"content", "int a;"}}));
        // r2 has only an early notice and no real finish, so it must not add a second stored
        // message.
        QJsonObject early = finished("Read", "r2", {{"path", "b.cpp"}});
        early.insert("ui_early", true);
        p.send("agent.tool_finished", kTask, early);
        const QList<ChatHistoryMessage> tools = ofRole(p.stored(), "tool");
        QCOMPARE(tools.size(), 1);
        QCOMPARE(tools.first().extra.value("tool").toString(), QStringLiteral("Read"));
        QCOMPARE(tools.first().extra.value("tool_call_id").toString(), QStringLiteral("r1"));
        QCOMPARE(tools.first().extra.value("reasoning_content").toString(), QStringLiteral("Read it first."));
        // The call id is kept twice, directly in the extra and inside the nested payload, and both
        // copies have to agree.
        QCOMPARE(tools.first().extra.value("payload").toObject().value("tool_call_id").toString(), QStringLiteral("r1"));
        // For an ordinary call the key is absent altogether, not present with the value false.
        QVERIFY(!tools.first().extra.contains("hide_from_client"));
        const ChatTranscriptView::Item *row = toolRow(p.a, "r1");
        QVERIFY(row);
        QVERIFY(row->done);
    }

    // The engine's early notice of a finished call, then the call's own finish: one call.
    void earlyFinish()
    {
        Page p;
        p.running();
        p.send("agent.tool_planned", kTask, planned("StrReplace", "e1", {{"path", "a.cpp"}}));
        // The second call makes double counting visible. Pending goes 2, 2, 1 over the early
        // notice and the real finish; if both were counted it would reach 0, where the floor at
        // zero could hide the mistake.
        p.send("agent.tool_planned", kTask, planned("StrReplace", "e2", {{"path", "b.cpp"}}));
        QJsonObject done = finished("StrReplace", "e1", {{"path", "a.cpp"}}, {{"path", "a.cpp"}, {"staged", true}});
        // The early notice is a copy of the real finish, so the ui_early flag alone makes the
        // difference between them.
        QJsonObject early = done;
        early.insert("ui_early", true);
        p.send("agent.tool_finished", kTask, early);
        // The early notice changes only what the user sees: the row is done, while the pending
        // count, the edit count and the stored messages wait for the real finish.
        QVERIFY(toolRow(p.a, "e1")->done);
        QCOMPARE(p.a.pendingToolCalls(), 2);
        QCOMPARE(p.a.editCount(), 0);
        QVERIFY(ofRole(p.stored(), "tool").isEmpty());
        p.send("agent.tool_finished", kTask, done);
        QCOMPARE(p.a.pendingToolCalls(), 1);
        QCOMPARE(p.a.editCount(), 1);
        QCOMPARE(p.a.turnFiles().size(), 1);
        QCOMPARE(ofRole(p.stored(), "tool").size(), 1);
    }

    // A CreatePlan result without a path leaves the earlier plan in place and does not show the
    // strip. One with a path replaces the plan in both the page and the mode store.
    void createPlan_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("planPath");
        QTest::addColumn<bool>("ready");
        QTest::newRow("without path") << "" << "/old/plan.md" << false;
        QTest::newRow("with path") << "/ws/.vorlix/plans/p.md" << "/ws/.vorlix/plans/p.md" << true;
    }
    void createPlan()
    {
        QFETCH(QString, path);
        QFETCH(QString, planPath);
        QFETCH(bool, ready);
        Page p;
        p.running();
        p.a.latestPlanPath() = "/old/plan.md";
        // Page and store start with the same old path, so a result that wrongly cleared either of
        // them would show up as a difference.
        AgentModeStore::instance()->setLatestPlanPath(p.a.conversationId(), "/old/plan.md");
        QJsonObject data;
        if (!path.isEmpty())
            data.insert("path", path);
        p.send("agent.tool_finished", kTask, finished("CreatePlan", "p1", {}, data));
        QCOMPARE(p.a.latestPlanPath(), planPath);
        QCOMPARE(AgentModeStore::instance()->latestPlanPath(p.a.conversationId()), planPath);
        QCOMPARE(p.a.planReady(), ready);
        // isHidden() reads the widget's own flag, whereas isVisible() would also need its parents
        // to be on screen.
        QCOMPARE(!p.a.widget("planStrip")->isHidden(), ready);
    }

    void switchMode()
    {
        Page p;
        p.running();
        QCOMPARE(p.a.currentModeId(), QStringLiteral("agent"));
        // The store and the event's target both name plan, and the page must report that mode once
        // the finished SwitchMode call has arrived.
        AgentModeStore::instance()->setMode(p.a.conversationId(), "plan");
        p.send("agent.tool_finished", kTask, finished("SwitchMode", "m1", {{"target_mode_id", "plan"}}));
        QCOMPARE(p.a.currentModeId(), QStringLiteral("plan"));
    }

    // The strip is a view of the change ledger: file events on the bus are no second road
    // into it, and another conversation's changes are not this page's.
    void stripFollowsTheLedgerOnly()
    {
        Page p;
        AgentChangeLedger *ledger = UiTestKit::app()->changeLedger();
        // The ledger belongs to the application, not to the page, so it is emptied before the
        // first check and again at the end.
        ledger->clear();
        p.send("workspace.file_staged", QString(),
               {{"path", "src/a.cpp"}, {"absolute_path", "/ws/src/a.cpp"}, {"before", "int a;"},
                {"after", "int b;"}});
        p.send("workspace.file_written", kOther,
               {{"path", "src/b.cpp"}, {"absolute_path", "/ws/src/b.cpp"}, {"after", "int c;"}});
        QVERIFY(p.a.reviewChanges().isEmpty());

        // One change is recorded for this conversation and one for another. Only the first may
        // reach the page, which is why the list has size 1.
        UiTestKit::recordAgentChange(p.a.conversationId(), "/ws/src/a.cpp", "src/a.cpp", "int a;\n",
                                     "int b;\n");
        UiTestKit::recordAgentChange(QStringLiteral("another conversation"), "/ws/src/c.cpp",
                                     "src/c.cpp", "x\n", "y\n");
        // QTRY_VERIFY keeps the event loop running while it polls, so the strip may appear in a
        // later pass than the one that recorded the change.
        QTRY_VERIFY(!p.a.widget("reviewStrip")->isHidden());
        QCOMPARE(p.a.reviewChanges().size(), 1);
        QCOMPARE(p.a.reviewChanges().first().path, QStringLiteral("src/a.cpp"));
        // An accept published from elsewhere does not take the change off: the ledger does.
        p.send("workspace.file_written", QString(),
               {{"path", "src/a.cpp"}, {"absolute_path", "/ws/src/a.cpp"}, {"from_accept", true}});
        QCOMPARE(p.a.reviewChanges().size(), 1);
        ledger->clear();
        QTRY_VERIFY(p.a.widget("reviewStrip")->isHidden());
    }

    // Prefill text replaces the whole draft, but only on the page being viewed and only when there
    // is text. In the other two cases the user's draft must survive.
    void prefill_data()
    {
        QTest::addColumn<bool>("viewed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("draft");
        QTest::newRow("the page on screen") << true << "Explain this" << "Explain this";
        QTest::newRow("another tab") << false << "Explain this" << "my draft";
        QTest::newRow("empty text") << true << "" << "my draft";
    }
    void prefill()
    {
        QFETCH(bool, viewed);
        QFETCH(QString, text);
        QFETCH(QString, draft);
        Page p;
        const QString other = ChatTurnKit::newConversation("other");
        ChatTurnKit::sessions()->setViewingId(viewed ? p.a.conversationId() : other);
        p.a.promptEdit()->setPlainText("my draft");
        UiTestKit::app()->eventBus()->publish("composer.prefill", QString(), {{"text", text}});
        QCOMPARE(p.a.promptEdit()->toPlainText(), draft);
        // The viewing id is held by the sessions object, which outlives this page, so it is
        // cleared again here.
        ChatTurnKit::sessions()->setViewingId(QString());
    }

    void reviewPrompts()
    {
        QCOMPARE(ChatPageTestAccess::commitReviewPrompt("thorough", true, false),
                 QStringLiteral("Review the latest git commit. Approach: thorough. Include untracked: "
                                "yes. Include submodules: no."));
        // The second file name contains %1 on purpose. Filling the template with chained arg()
        // calls would put the next value into that name, so the expected text keeps it literally.
        QCOMPARE(ChatPageTestAccess::agentReviewPrompt({"src/a.cpp", "b %1.h"}, "quick", true),
                 QStringLiteral("Review the files changed in the last turn (src/a.cpp, b %1.h). "
                                "Approach: quick. Include submodules: yes."));
    }

    void summarization_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("summarizing");
        QTest::addColumn<QString>("line");
        QTest::newRow("start") << "start" << true << "";
        QTest::newRow("applied") << "applied" << false << "Chat context summarized";
        QTest::newRow("failed") << "failed" << false << "Summarization stopped";
        QTest::newRow("other") << "weird" << true << "";
    }
    void summarization()
    {
        QFETCH(QString, phase);
        QFETCH(bool, summarizing);
        QFETCH(QString, line);
        Page p;
        p.running();
        // Starting from true shows which phases clear the flag: applied and failed do, while start
        // and an unknown phase leave it true and add no summary row.
        p.a.summarizing() = true;
        p.send("agent.summarization", kTask, {{"phase", phase}});
        QCOMPARE(p.a.summarizing(), summarizing);
        const QList<ChatTranscriptView::Item> rows = ChatTurnKit::itemsOfKind(p.a, ChatTranscriptView::Summary);
        if (line.isEmpty())
            QVERIFY(rows.isEmpty());
        else
            QVERIFY2(!rows.isEmpty() && rows.last().text.contains(line), qPrintable(line));
    }

    void streamedArguments()
    {
        Page p;
        p.running();
        p.send("agent.token", kTask, {{"delta", "Let me write it."}});
        // The JSON breaks off inside the contents string, so it is not yet a valid document. The
        // path before the break is complete, and the row must already show it.
        p.send("agent.tool_partial", kTask,
               {{"tool", "Write"}, {"tool_call_id", "w1"}, {"arguments_raw", "{\"path\":\"a.txt\",\"contents\":\"hel"}});
        QVERIFY(p.a.sawToolActivity());
        // A call whose arguments are still streaming gets a row but is not pending yet. It does
        // end the text segment, which is stored, and streaming stops.
        QCOMPARE(p.a.pendingToolCalls(), 0);
        const ChatTranscriptView::Item *row = toolRow(p.a, "w1");
        QVERIFY(row);
        QCOMPARE(row->payload.value("arguments").toObject().value("path").toString(), QStringLiteral("a.txt"));
        QCOMPARE(ofRole(p.stored(), "agent").size(), 1);
        QVERIFY(!p.a.streaming());
    }

    // Other "agent." types get a bullet line; the types the handler takes get none.
    void summaryLines()
    {
        Page p;
        p.running();
        const int before = ChatTurnKit::itemsOfKind(p.a, ChatTranscriptView::System).size();
        p.send("agent.model", kTask, {{"model", "x"}});
        p.send("agent.iteration", kTask, {{"iteration", 2}});
        p.send("agent.waiting_permission", kTask, {{"tool", "Shell"}});
        p.send("task.started", kTask);
        QVERIFY(p.a.sawToolActivity());
        QCOMPARE(ChatTurnKit::itemsOfKind(p.a, ChatTranscriptView::System).size(), before);
        p.send("agent.failed", kTask, {{"error", "x"}});
        // The line break in the message becomes a space, so the bullet stays on one line. The
        // failure before it shows its event type, not its error text.
        p.send("task.progress", kTask, {{"message", "Indexing\nfiles"}});
        p.send("agent.failed", kOther, {{"error", "x"}});
        const QList<ChatTranscriptView::Item> lines = ChatTurnKit::itemsOfKind(p.a, ChatTranscriptView::System);
        // Three events were sent but only two lines are added, because the last one belongs to
        // another task.
        QCOMPARE(lines.size(), before + 2);
        QCOMPARE(lines.at(before).text, QStringLiteral("• agent.failed"));
        QCOMPARE(lines.at(before + 1).text, QStringLiteral("• Indexing files"));
    }

    // A heartbeat without a task id refreshes the working status; it is no sign of life.
    void heartbeatRefreshesStatus()
    {
        Page p;
        qint64 now = 1000000;
        // The clock reads the local variable by reference, so adding to now moves the page's time.
        // It is set before running(), so that the turn already starts on this clock.
        p.a.setClock([&now] { return now; });
        p.running();
        p.a.lastActivityMs() = now;
        p.a.showWorkingStatus();
        // A negative index means there is no status row. The helper then returns an empty string,
        // and the comparison fails without reading outside the list.
        const auto statusText = [&p] {
            const int at = ChatTranscriptTestAccess::statusIndex(*p.a.transcript());
            return at >= 0 ? ChatTurnKit::items(p.a).at(at).text : QString();
        };
        QCOMPARE(statusText(), QStringLiteral("Thinking"));
        now += 9000;
        p.send("agent.heartbeat", QString());
        QCOMPARE(statusText(), QStringLiteral("Thinking is taking longer than usual"));
        // The heartbeat comes at 1009000, yet the last activity is still 1000000. If it counted as
        // activity, a stalled turn would keep looking alive.
        QCOMPARE(p.a.lastActivityMs(), now - 9000);
        // now is declared after the page and so is destroyed before it. Dropping the clock here
        // keeps the page from holding a reference to a dead variable.
        p.a.setClock({});
    }

private:
    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatEvents)

#include "tst_chatevents.moc"
