/*
 * Feeds sequences of tool events into a real transcript view and checks which rows come out. An
 * event passes through toolPayload and appendToolCard, which either opens a row, updates the one
 * with the same call id, joins a related row or removes a call. The tests then read the items back
 * through the access class and look at their number, members, state and merged payload. The order
 * of the events is the actual input, since the same event can mean different things depending on
 * the rows already there.
 */
#include "support/ChatTestServices.h"
#include "support/ChatTranscriptTestAccess.h"
#include "ui/chat/ChatTranscriptView.h"

#include "ToolPayloads.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

using Access = ChatTranscriptTestAccess;
using Item = ChatTranscriptView::Item;

namespace {

// One event as the chat page passes it on: tool name, payload, finished.
struct Event
{
    QString tool;
    // Written with single quotes in place of double ones. A backtick stands for a double quote
    // inside a string value, which allows arguments that are themselves JSON text.
    QByteArray json;
    bool finished = false;
};

// Motion is switched off so that no check depends on an animation, and the clock is fixed so that
// a start time can be compared exactly.
std::unique_ptr<ChatTranscriptView> makeView()
{
    auto view = std::make_unique<ChatTranscriptView>(chatServicesOfApp());
    view->setMotionEnabled(false);
    view->resize(600, 400);
    view->show();
    Access::setClock(*view, [] { return qint64(1'000'000); });
    return view;
}

void feed(ChatTranscriptView &view, const QList<Event> &events)
{
    for (const Event &e : events)
        view.appendToolCard(e.tool, toolPayload(e.json), e.finished);
}

// Returns copies of the tool items, leaving out other kinds. A copy does not follow later events,
// so the tests call this again after feeding more.
QList<Item> toolItems(ChatTranscriptView &view)
{
    QList<Item> tools;
    for (const Item &item : Access::items(view)) {
        if (item.kind == ChatTranscriptView::Tool)
            tools.append(item);
    }
    return tools;
}

} // namespace

// The test tables move their values through Qt's meta-type system. The macro has to stand at
// global scope, hence its place after the anonymous namespace.
Q_DECLARE_METATYPE(QList<Event>)

class TestToolIntake : public QObject
{
    Q_OBJECT

private slots:
    // Rows after a sequence of events: their count, the members of each, and the state of
    // the last row.
    void rows_data()
    {
        QTest::addColumn<QList<Event>>("events");
        // The length of this list is the expected number of rows. A 0 marks a row for a single
        // call, whose member list stays empty.
        QTest::addColumn<QList<int>>("members");
        QTest::addColumn<bool>("lastDone");
        QTest::addColumn<bool>("lastRunning");

        const auto start = [](const char *tool, const char *id) {
            return Event{tool, QByteArray("{'tool_call_id':'") + id + "'}", false};
        };
        const auto finish = [](const char *tool, const char *id) {
            return Event{tool, QByteArray("{'tool_call_id':'") + id + "','ok':true}", true};
        };
        // Finishes are matched by call id, not by order, and the row is done once its last open
        // member has finished.
        QTest::newRow("three reads, finished out of order")
            << QList<Event>{start("Read", "r1"), start("Read", "r2"), start("Read", "r3"),
                            finish("Read", "r3"), finish("Read", "r1"), finish("Read", "r2")}
            << QList<int>{3} << true << false;
        // The last event is a finish, yet r2 has not ended, so the whole row keeps running.
        QTest::newRow("three reads, one still open")
            << QList<Event>{start("Read", "r1"), start("Read", "r2"), start("Read", "r3"),
                            finish("Read", "r3"), finish("Read", "r1")}
            << QList<int>{3} << false << true;
        // A related call joins a row that was already done and sets it running again.
        QTest::newRow("finished read then glob runs")
            << QList<Event>{start("Read", "r1"), finish("Read", "r1"), start("Glob", "g1")}
            << QList<int>{2} << false << true;
        QTest::newRow("finished read then glob finished")
            << QList<Event>{start("Read", "r1"), finish("Read", "r1"), start("Glob", "g1"),
                            finish("Glob", "g1")}
            << QList<int>{2} << true << false;
        // Reading and searching are different families, so the second call opens its own row.
        QTest::newRow("read then grep") << QList<Event>{start("Read", "r1"), start("Grep", "g1")}
                                        << QList<int>{0, 0} << false << true;
        QTest::newRow("grep then web search")
            << QList<Event>{start("Grep", "g1"), start("WebSearch", "w1")} << QList<int>{2} << false
            << true;
        // Edits stay one row per call even for the same tool, unlike reads and searches.
        QTest::newRow("two str_replace")
            << QList<Event>{start("StrReplace", "s1"), start("StrReplace", "s2")}
            << QList<int>{0, 0} << false << true;
        // This error means that the user is still to be asked, so the row stays open although the
        // event is marked as finished.
        QTest::newRow("permission ask stays running")
            << QList<Event>{start("Shell", "c1"),
                            Event{"Shell", "{'tool_call_id':'c1','error_code':'permission_requires_ask'}", true}}
            << QList<int>{0} << false << true;
        // A finished row is not reopened by its own id; the late event gets a new row.
        QTest::newRow("update of a done row makes a second")
            << QList<Event>{start("Shell", "c1"), finish("Shell", "c1"), start("Shell", "c1")}
            << QList<int>{0, 0} << false << true;
        // Nothing ties these events to a row, so two of them make two rows instead of merging.
        QTest::newRow("neither name nor id")
            << QList<Event>{Event{"", "{}", false}, Event{"", "{}", false}} << QList<int>{0, 0}
            << false << true;
        QTest::newRow("finish without a row")
            << QList<Event>{finish("Shell", "c9")} << QList<int>{0} << true << false;
        // The hidden call leaves the cluster, and the two remaining reads are still open.
        QTest::newRow("hidden member of three reads")
            << QList<Event>{start("Read", "r1"), start("Read", "r2"), start("Read", "r3"),
                            Event{"Read", "{'tool_call_id':'r1','hide_from_client':true}", true}}
            << QList<int>{2} << false << true;
        // Removing r2 leaves one call, so the row turns back into a single one with an empty
        // member list. It is done because r1 had finished.
        QTest::newRow("smart mode block on a member")
            << QList<Event>{start("Read", "r1"), finish("Read", "r1"), start("Read", "r2"),
                            Event{"Read", "{'tool_call_id':'r2','error_code':'smart_mode_blocked'}", true}}
            << QList<int>{0} << true << false;
        // With its one call gone the row disappears. The two state columns are not looked at in
        // that case.
        QTest::newRow("hidden single call")
            << QList<Event>{start("Shell", "c1"),
                            Event{"Shell", "{'tool_call_id':'c1','hide_from_client':true}", true}}
            << QList<int>{} << false << false;
        QTest::newRow("smart mode block on a single call")
            << QList<Event>{start("Shell", "c1"),
                            Event{"Shell", "{'tool_call_id':'c1','error_code':'smart_mode_blocked'}", true}}
            << QList<int>{} << false << false;
    }
    void rows()
    {
        QFETCH(QList<Event>, events);
        QFETCH(QList<int>, members);
        auto view = makeView();
        feed(*view, events);
        const QList<Item> tools = toolItems(*view);
        // Comparing the sizes first keeps the loop below from reading past the end of the expected
        // list.
        QCOMPARE(tools.size(), members.size());
        for (int i = 0; i < tools.size(); ++i)
            QCOMPARE(int(tools.at(i).clustered.size()), members.at(i));
        // Calling last() on an empty list is not allowed, so the cases without rows end here.
        if (tools.isEmpty())
            return;
        QTEST(tools.last().done, "lastDone");
        QTEST(tools.last().running, "lastRunning");
        QVERIFY(tools.last().widget);
    }

    // Four events with one id must end in one row with a merged payload. The finishing event
    // brings no arguments, so "a.txt" has to survive from the update before it.
    void oneCallOneRow()
    {
        auto view = makeView();
        feed(*view, {{"Write", "{'tool_call_id':'w1','arguments':'{`path`:'}", false},
                     {"Write", "{'tool_call_id':'w1','arguments':{'path':'a'}}", false},
                     {"Write", "{'tool_call_id':'w1','arguments':{'path':'a.txt'},'note':1}", false},
                     {"Write", "{'tool_call_id':'w1','ok':true,'data':{'bytes':4}}", true}});
        const QList<Item> tools = toolItems(*view);
        QCOMPARE(tools.size(), 1);
        const Item &row = tools.first();
        QVERIFY(row.done);
        QVERIFY(!row.running);
        QCOMPARE(row.payload.value("ok").toBool(), true);
        QCOMPARE(row.payload.value("data").toObject().value("bytes").toInt(), 4);
        QCOMPARE(row.payload.value("arguments").toObject().value("path").toString(), "a.txt");
        QCOMPARE(row.startedMs, qint64(1'000'000));
    }

    // Arguments may arrive as JSON text that is cut off. A new row keeps that text as it came,
    // while an update of an existing row turns text that does not parse into an empty object.
    void argumentsTextKeptOnlyInNewRow()
    {
        auto view = makeView();
        feed(*view, {{"Write", "{'tool_call_id':'w1','arguments':'{`pa'}", false}});
        QCOMPARE(toolItems(*view).first().payload.value("arguments").toString(), "{\"pa");
        feed(*view, {{"Write", "{'tool_call_id':'w1','arguments':'{`path'}", false}});
        QVERIFY(toolItems(*view).first().payload.value("arguments").isObject());
        QVERIFY(toolItems(*view).first().payload.value("arguments").toObject().isEmpty());
    }

    // The first event carries a temporary id. The next one with a real id must take that row over,
    // in the item as well as in its payload, or the finish would not find it.
    void streamIdTakesRealId()
    {
        auto view = makeView();
        feed(*view, {{"Shell", "{'tool_call_id':'stream_0'}", false},
                     {"Shell", "{'tool_call_id':'call_7'}", false},
                     {"Shell", "{'tool_call_id':'call_7','ok':true}", true}});
        const QList<Item> tools = toolItems(*view);
        QCOMPARE(tools.size(), 1);
        QCOMPARE(tools.first().callId, "call_7");
        QCOMPARE(tools.first().payload.value("tool_call_id").toString(), "call_7");
        QVERIFY(tools.first().done);
    }

    // Hiding r1 takes away the call whose id and payload stood for the row, so r2 has to step into
    // both places.
    void hiddenMemberLeavesTheFirstRemaining()
    {
        auto view = makeView();
        feed(*view, {{"Read", "{'tool_call_id':'r1','arguments':{'path':'a'}}", false},
                     {"Read", "{'tool_call_id':'r2','arguments':{'path':'b'}}", false},
                     {"Read", "{'tool_call_id':'r3','arguments':{'path':'c'}}", false},
                     {"Read", "{'tool_call_id':'r1','hide_from_client':true}", true}});
        const Item row = toolItems(*view).first();
        QCOMPARE(row.clustered.size(), 2);
        QCOMPARE(row.callId, "r2");
        QCOMPARE(row.payload.value("tool_call_id").toString(), "r2");
        // The remaining calls still find their row.
        feed(*view, {{"Read", "{'tool_call_id':'r2','ok':true}", true},
                     {"Read", "{'tool_call_id':'r3','ok':true}", true}});
        QCOMPARE(toolItems(*view).size(), 1);
        QVERIFY(toolItems(*view).first().done);
    }

    // The link to the child task and its progress lines are set through the view, not by the
    // events. A later event that names another child or sends an empty progress list must not
    // overwrite them, and a finish that leaves them out must not drop them.
    void subagentKeysSurvive()
    {
        auto view = makeView();
        feed(*view, {{"Task", "{'tool_call_id':'t1','arguments':{'description':'d'}}", false}});
        view->bindTaskChild("t1", "child-1", "conv-1");
        view->appendTaskNestedProgress("child-1", "Reading a.cpp", false);
        feed(*view, {{"Task", "{'tool_call_id':'t1','child_task_id':'other','nested_progress':[]}", false}});
        Item row = toolItems(*view).first();
        QCOMPARE(row.payload.value("child_task_id").toString(), "child-1");
        QCOMPARE(row.payload.value("nested_progress").toArray().size(), 1);
        feed(*view, {{"Task", "{'tool_call_id':'t1','ok':true}", true}});
        row = toolItems(*view).first();
        QCOMPARE(row.payload.value("child_task_id").toString(), "child-1");
        QCOMPARE(row.payload.value("child_conversation_id").toString(), "conv-1");
        QCOMPARE(row.payload.value("nested_progress").toArray().size(), 1);
        QCOMPARE(row.payload.value("arguments").toObject().value("description").toString(), "d");
    }

    // No start was seen, so the start time stays 0 rather than taking the clock's 1'000'000, which
    // would suggest a known beginning.
    void finishWithoutRowStartsAtZero()
    {
        auto view = makeView();
        feed(*view, {{"Grep", "{'tool_call_id':'g1','ok':true}", true}});
        QCOMPARE(toolItems(*view).first().startedMs, qint64(0));
    }

    void toolEventClosesStatusAndThinking()
    {
        auto view = makeView();
        view->appendThinkingDelta("pondering");
        view->showAgentStatus("Working");
        feed(*view, {{"Read", "{'tool_call_id':'r1'}", false}});
        QVERIFY(!view->isThinkingRunning());
        // An index of -1 means that the status row is gone.
        QCOMPARE(Access::statusIndex(*view), -1);
    }
};

QTEST_MAIN(TestToolIntake)
#include "tst_tool_intake.moc"
