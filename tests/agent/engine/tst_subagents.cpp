// A parent run waiting for the subagents its Task calls launched.
#include "EngineTestKit.h"

#include "agent/AgentEngineTexts.h"
#include "core/EventTypes.h"
#include "support/TaskManagerTestAccess.h"
#include "tools/ToolResult.h"

#include <QDateTime>
#include <QSet>

#include <QSignalSpy>
#include <QTest>

using Access = AgentEngineTestAccess;

namespace {

// Runs a parent agent whose Task calls start child tasks, and checks what the engine does when
// those children complete, fail, are cancelled or do not exist. ChildKit keeps two fake models
// apart: the cloud one normally answers the parent, the scripted one its children. A started
// parent takes a Task call from its model, waits in the WaitingForChildren phase, publishes a
// finished event as each child settles, and then asks its model again or ends. Some tests skip the
// start and insert a parent that is already waiting. The waits are bounded by this constant and
// return as soon as their condition holds.
constexpr int kBoundMs = 20000;

// A parent run on the cloud fake or the scripted fake; its "Task" tool creates a scripted
// child agent task through the real task manager and hands back the accepted data, as the
// Task tool does. Children answer from the scripted fake.
struct ChildKit
{
    // Declared before the kit so that it is destroyed after it: the engine is given this object's
    // address in the constructor.
    FakeModelProvider cloud;
    EngineKit kit{true};
    FakeModelProvider *scripted = nullptr;
    // Must follow the kit, whose engine it listens to. In each record, argument 0 is the task id
    // and argument 2 the result object.
    QSignalSpy finished{kit.engine.get(), &AgentEngine::finished};

    ChildKit()
    {
        Access::setCloudModel(*kit.engine, &cloud);
        scripted = installFake(kit);
        TaskManager *tasks = kit.tasks.get();
        kit.addTool("Task", [tasks](const QJsonObject &args, const ToolExecutionContext &ctx) {
            // A test can name the child itself, either a task it made or an id that belongs to
            // none. The tool reports it as accepted without looking it up.
            if (args.contains("child"))
                return ToolResult::success({{"accepted", true}, {"task_id", args.value("child")}});
            // The two parent fields tie the child to the run and to the exact call that started
            // it; callOfPending() later reads the call id back from this stored input.
            QJsonObject input{{"provider", "scripted"},
                              {"plan", QJsonArray{QJsonObject{{"tool", "Read"}}}},
                              {"prompt", "child"},
                              {"is_subagent", true},
                              {"parent_task_id", ctx.taskId},
                              {"parent_tool_call_id", ctx.toolCallId}};
            if (args.contains("conversation"))
                input.insert("conversation_id", args.value("conversation"));
            TaskCreateResult created;
            // The handler runs outside the task manager's thread, so creation is passed over to
            // that thread. The blocking connection makes it right to capture locals by reference
            // and to read the new id straight afterwards, but it would deadlock if the handler ran
            // on the manager's own thread.
            QMetaObject::invokeMethod(
                tasks, [&] { created = tasks->createTask({"agent", input, {}, {}}); },
                Qt::BlockingQueuedConnection);
            return ToolResult::success({{"accepted", true}, {"task_id", created.task.id}});
        });
    }
    // Starts the run "p1" directly on the engine, not through the task manager, with Task as its
    // one allowed tool. Just the first model answer is set here, the one that makes the given
    // calls.
    void startParent(const QString &provider, const QList<ModelToolCall> &calls)
    {
        const ModelResponse first = toolCallsAnswer(calls);
        if (provider == "scripted") {
            // In this case parent and children draw from the same queue, so the parent's answer
            // has to go in front of anything a test has already queued for a child.
            scripted->responses.prepend(first);
            QJsonObject input = EngineKit::scriptedInput();
            input.insert("allowed_tools", QJsonArray{"Task"});
            kit.engine->start("p1", input);
        } else {
            cloud.responses = {first};
            QJsonObject input = EngineKit::cloudInput("sub-conv");
            input.insert("allowed_tools", QJsonArray{"Task"});
            kit.engine->start("p1", input);
        }
    }
    // The child_settled flag picks out the events that report a child's outcome from other
    // finished events of the same run.
    QList<QJsonObject> settledEvents() const
    {
        QList<QJsonObject> out;
        for (const BusEvent &e : kit.ofType(EventTypes::AgentToolFinished)) {
            if (e.taskId == QLatin1String("p1") && e.payload.value("child_settled").toBool())
                out.append(e.payload);
        }
        return out;
    }
    // The tool call that started the child whose model step is pending at `index`.
    QString callOfPending(int index) const
    {
        // The index is one into the pending answers but is used on the list of requests. The two
        // agree only until an answer is taken from pending, so call this before releasing any
        // child.
        const QString runId = scripted->requests.at(index).runId;
        return kit.tasks->getTask(runId).task.input.value("parent_tool_call_id").toString();
    }
    bool continued() const
    {
        for (const BusEvent &e : kit.ofType(EventTypes::AgentContinuation)) {
            if (e.taskId == QLatin1String("p1"))
                return true;
        }
        return false;
    }
    // A parent of the cloud fake put straight into phase 4, waiting on these children.
    void insertWaitingParent(const QString &taskId, const QList<AgentEngine::WaitingChild> &children,
                             const QJsonArray &steps, bool cancelRequested)
    {
        Access::RunState run;
        run.taskId = taskId;
        run.provider = QStringLiteral("vorlix");
        run.phase = AgentEngine::WaitingForChildren;
        run.cancelRequested = cancelRequested;
        run.waitingChildren = children;
        run.steps = steps;
        Access::insertRun(*kit.engine, run);
    }
    // A child that does not finish by itself during a test: 60000 ms is three times the longest
    // wait of 20000. Entries in extra are inserted last and so replace a default of the same name.
    QString sleepingTask(const QJsonObject &extra = {})
    {
        QJsonObject input{{"ms", 60000}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            input.insert(it.key(), it.value());
        return kit.tasks->createTask({"sleep", input, {}, {}}).task.id;
    }
    // Gives the child of the first waiting event, or an empty string while there is none, so tests
    // can poll it. With two children it would show only one of them.
    QString childId() const
    {
        for (const BusEvent &e : kit.ofType(EventTypes::AgentWaitingTool))
            return e.payload.value("child_task_id").toString();
        return {};
    }
    // Gives an empty object while the parent is still running. Its error_code then reads as empty,
    // exactly like a success, so wait for parentFinished() before relying on this.
    QJsonObject parentResult() const
    {
        for (const QList<QVariant> &args : finished) {
            if (args.at(0).toString() == QLatin1String("p1"))
                return args.at(2).toJsonObject();
        }
        return {};
    }
    bool parentFinished() const
    {
        for (const QList<QVariant> &args : finished) {
            if (args.at(0).toString() == QLatin1String("p1"))
                return true;
        }
        return false;
    }
};

} // namespace

class SubagentsTest : public QObject
{
    Q_OBJECT

private slots:
    void unknownChildEndsTheParent()
    {
        ChildKit k;
        // The tool still answers that the task was accepted; the parent ends only when the engine
        // cannot find that id.
        k.startParent("vorlix", {ModelToolCall{"c1", "Task", {{"child", "no-such-task"}}}});
        QTRY_VERIFY_WITH_TIMEOUT(k.parentFinished(), kBoundMs);
        QCOMPARE(k.parentResult().value("error_code").toString(), QStringLiteral("task_not_found"));
    }

    void completedChildReachesTheModel_data()
    {
        QTest::addColumn<QJsonValue>("final");
        QTest::addColumn<int>("length");
        // A final text of 9000 characters must reach the parent cut to 8000.
        QTest::newRow("long") << QJsonValue(QString(9000, QChar('x'))) << 8000;
        QTest::newRow("short") << QJsonValue(QStringLiteral("child done")) << 10;
        // The -1 stands for a missing key: an empty final text must leave final_text out, not send
        // it empty.
        QTest::newRow("empty") << QJsonValue(QString()) << -1;
    }
    void completedChildReachesTheModel()
    {
        QFETCH(QJsonValue, final);
        QFETCH(int, length);
        ChildKit k;
        // Queued before the start, because the child may ask as soon as it exists. The parent uses
        // the cloud fake and cannot take this answer.
        k.scripted->responses = {FakeModelProvider::finalAnswer(final.toString())};
        k.startParent("vorlix", {ModelToolCall{"c1", "Task", {{"prompt", "go"}}}});
        QTRY_VERIFY_WITH_TIMEOUT(k.parentFinished(), kBoundMs);
        QVERIFY(k.parentResult().value("error_code").toString().isEmpty());
        const QList<QJsonObject> settled = k.settledEvents();
        QCOMPARE(settled.size(), 1);
        const QJsonObject data = settled.first().value("data").toObject();
        QVERIFY(settled.first().value("ok").toBool());
        QCOMPARE(settled.first().value("tool_call_id").toString(), QStringLiteral("c1"));
        QVERIFY(!settled.first().contains("arguments"));
        const QString child = k.childId();
        // The child's id is repeated under three keys, and all of them must agree.
        QCOMPARE(data.value("task_id").toString(), child);
        QCOMPARE(data.value("agent_id").toString(), child);
        QCOMPARE(data.value("id").toString(), child);
        QCOMPARE(data.value("status").toString(), QStringLiteral("completed"));
        if (length < 0)
            QVERIFY(!data.contains("final_text"));
        else
            QCOMPARE(data.value("final_text").toString().size(), length);
        // The reminder comes before the parent's next model step.
        QCOMPARE(k.cloud.requests.size(), 2);
        const QList<ModelMessage> sent = k.cloud.requests.at(1).messages;
        // The conversation has to end with the tool result for c1 and then the reminder as a user
        // message, so the result stands directly before it.
        QCOMPARE(sent.last().role, QStringLiteral("user"));
        QCOMPARE(sent.last().content, SystemPromptAssembler::taskSettledSummaryReminder());
        QCOMPARE(sent.at(sent.size() - 2).role, QStringLiteral("tool"));
        QCOMPARE(sent.at(sent.size() - 2).toolCallId, QStringLiteral("c1"));
        bool continued = false;
        for (const BusEvent &e : k.kit.ofType(EventTypes::AgentContinuation))
            continued |= e.taskId == QLatin1String("p1")
                && e.payload.value("reason").toString() == QLatin1String("task_settled_summary");
        QVERIFY(continued);
        // The step record of the Task call carries the child task.
        const QJsonArray steps = k.parentResult().value("steps").toArray();
        QCOMPARE(steps.size(), 1);
        QCOMPARE(steps.first().toObject().value("child_task").toObject().value("id").toString(), child);
    }

    void twoChildrenSettleOneAfterTheOther()
    {
        ChildKit k;
        // Holds the children's answers in pending, so the test decides which child settles and
        // when.
        k.scripted->deferred = true;
        k.startParent("vorlix", {ModelToolCall{"c1", "Task", {{"prompt", "one"}}},
                                 ModelToolCall{"c2", "Task", {{"prompt", "two"}}}});
        QTRY_COMPARE_WITH_TIMEOUT(k.scripted->pending.size(), 2, kBoundMs);
        // Both children may have asked before the parent has taken in its tool results, so the
        // phase needs a wait of its own.
        QTRY_COMPARE_WITH_TIMEOUT(Access::run(*k.kit.engine, "p1").phase,
                                  int(AgentEngine::WaitingForChildren), kBoundMs);
        // Either child may have started first; the second one to ask settles first.
        const QString first = k.callOfPending(1);
        const QString second = k.callOfPending(0);
        // Compared as sets because the order of the two children is not fixed; what matters is
        // that each call started one.
        QCOMPARE(QSet<QString>({first, second}), QSet<QString>({"c1", "c2"}));
        // Taking index 1 leaves the other child's answer as the only one pending, which is the one
        // that answerNext() releases further down.
        k.scripted->pending.takeAt(1)(FakeModelProvider::finalAnswer("first done"));
        QTRY_COMPARE_WITH_TIMEOUT(k.settledEvents().size(), 1, kBoundMs);
        QCOMPARE(k.settledEvents().first().value("tool_call_id").toString(), first);

        // The other child keeps the parent waiting, with no reminder yet; only a later poll
        // can see it settle.
        QCOMPARE(Access::run(*k.kit.engine, "p1").phase, int(AgentEngine::WaitingForChildren));
        QVERIFY(!k.continued());
        QCOMPARE(k.cloud.requests.size(), 1);
        // The settled child has left the waiting list, so later polls cannot report it twice.
        QCOMPARE(Access::run(*k.kit.engine, "p1").waitingChildren.size(), 1);

        k.scripted->answerNext(FakeModelProvider::finalAnswer("second done"));
        QTRY_VERIFY_WITH_TIMEOUT(k.parentFinished(), kBoundMs);
        const QList<QJsonObject> settled = k.settledEvents();
        QCOMPARE(settled.size(), 2);
        QCOMPARE(settled.at(1).value("tool_call_id").toString(), second);
        QVERIFY(k.continued());
        // Both results and then the one reminder reach the parent's next step.
        QCOMPARE(k.cloud.requests.size(), 2);
        const QList<ModelMessage> sent = k.cloud.requests.at(1).messages;
        QVERIFY(sent.size() >= 3);
        QCOMPARE(sent.last().content, SystemPromptAssembler::taskSettledSummaryReminder());
        // Results follow the order in which the children settled, not the order of the calls.
        QCOMPARE(sent.at(sent.size() - 2).toolCallId, second);
        QCOMPARE(sent.at(sent.size() - 3).toolCallId, first);
        // Each match adds one. Two settled children must produce a single reminder, not one each.
        int reminders = 0;
        for (const ModelMessage &m : sent)
            reminders += m.content == SystemPromptAssembler::taskSettledSummaryReminder();
        QCOMPARE(reminders, 1);
    }

    void childRecordBecomesTheResult_data()
    {
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<QString>("finalText");
        // The value 42 is not text, so final_text is used instead of a converted "42".
        QTest::newRow("non-string final falls back")
            << QJsonObject{{"final", 42}, {"final_text", "from final_text"}} << qint64(7)
            << "from final_text";
        QTest::newRow("string final wins")
            << QJsonObject{{"final", "from final"}, {"final_text", "other"}} << qint64(7)
            << "from final";
        // A duration of 0 must leave duration_ms out of the data altogether.
        QTest::newRow("same millisecond") << QJsonObject{{"final", "x"}} << qint64(0) << "x";
    }
    void childRecordBecomesTheResult()
    {
        QFETCH(QJsonObject, result);
        QFETCH(qint64, duration);
        QFETCH(QString, finalText);
        ChildKit k;
        // A sleeping task plays the child, so the test can write its result and duration by hand
        // instead of having a model produce them.
        const QString child = k.sleepingTask();
        k.startParent("vorlix", {ModelToolCall{"c1", "Task", {{"child", child}}}});
        // The record is completed only after the parent has begun to wait, so the outcome has to
        // be noticed by a running wait.
        QTRY_COMPARE_WITH_TIMEOUT(Access::run(*k.kit.engine, "p1").phase,
                                  int(AgentEngine::WaitingForChildren), kBoundMs);
        TaskManagerTestAccess::complete(*k.kit.tasks, child, result,
                                        QDateTime::currentMSecsSinceEpoch(), duration);
        QTRY_VERIFY_WITH_TIMEOUT(k.parentFinished(), kBoundMs);
        const QList<QJsonObject> settled = k.settledEvents();
        QCOMPARE(settled.size(), 1);
        const QJsonObject data = settled.first().value("data").toObject();
        QCOMPARE(data.value("final_text").toString(), finalText);
        QCOMPARE(data.contains("duration_ms"), duration > 0);
        if (duration > 0)
            QCOMPARE(data.value("duration_ms").toDouble(), double(duration));
    }

    void emptyCallIdAndName()
    {
        ChildKit k;
        const QString child = k.sleepingTask();
        // Completed before the parent is inserted, so the one tick below already finds it settled.
        TaskManagerTestAccess::complete(*k.kit.tasks, child, {{"final", "done"}},
                                        QDateTime::currentMSecsSinceEpoch(), 1);
        // The two empty strings are the tool name and the call id. The event must then name the
        // tool "Task" and keep the id empty.
        k.insertWaitingParent("p9", {AgentEngine::WaitingChild{child, QString(), QString()}},
                              QJsonArray{QJsonObject{{"tool_call_id", "older"}},
                                         QJsonObject{{"tool_call_id", "newest"}}},
                              false);
        Access::tick(*k.kit.engine, "p9");
        QList<BusEvent> finished;
        for (const BusEvent &e : k.kit.ofType(EventTypes::AgentToolFinished)) {
            if (e.taskId == QLatin1String("p9"))
                finished.append(e);
        }
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().payload.value("tool").toString(), QStringLiteral("Task"));
        QCOMPARE(finished.first().payload.value("tool_call_id").toString(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!Access::hasRun(*k.kit.engine, "p9"), kBoundMs);
        QJsonArray steps;
        for (const QList<QVariant> &args : k.finished) {
            if (args.at(0).toString() == QLatin1String("p9"))
                steps = args.at(2).toJsonObject().value("steps").toArray();
        }
        QCOMPARE(steps.size(), 2);
        // With no call id to match, the child's record goes to the newest step and the older one
        // stays as it was.
        QVERIFY(!steps.at(0).toObject().contains("child_task"));
        QCOMPARE(steps.at(1).toObject().value("child_task").toObject().value("id").toString(), child);
    }

    void failedChild_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("parentEnds");
        // The same failure has two outcomes: a scripted parent ends with child_failed, while a
        // cloud parent passes the failure to its model and finishes without an error.
        QTest::newRow("scripted") << "scripted" << true;
        QTest::newRow("cloud") << "vorlix" << false;
    }
    void failedChild()
    {
        QFETCH(QString, provider);
        QFETCH(bool, parentEnds);
        ChildKit k;
        k.startParent(provider, {ModelToolCall{"c1", "Task", {{"prompt", "go"}}}});
        // The parent's step is answered first; the child's request fails.
        k.scripted->responses.append(FakeModelProvider::failure("child broke", "model_error"));
        QTRY_VERIFY_WITH_TIMEOUT(k.parentFinished(), kBoundMs);
        const QList<QJsonObject> settled = k.settledEvents();
        QCOMPARE(settled.size(), 1);
        // The default of true makes a missing ok field fail the comparison, where a plain toBool()
        // would read it as false and pass.
        QCOMPARE(settled.first().value("ok").toBool(true), false);
        QCOMPARE(settled.first().value("error_code").toString(), QStringLiteral("child_failed"));
        QCOMPARE(k.parentResult().value("error_code").toString(),
                 parentEnds ? QStringLiteral("child_failed") : QString());
    }

    void userCancelledChildLetsTheParentGoOn()
    {
        ChildKit k;
        k.scripted->deferred = true;
        k.scripted->answerCancelled = true;
        k.startParent("vorlix", {ModelToolCall{"c1", "Task", {{"prompt", "go"}}}});
        QTRY_COMPARE_WITH_TIMEOUT(k.scripted->pending.size(), 1, kBoundMs);
        // The child may ask its model before the parent has taken the Task call's answer.
        QTRY_VERIFY_WITH_TIMEOUT(!k.childId().isEmpty(), kBoundMs);
        const QString child = k.childId();
        // The child is cancelled directly while its parent has no cancel request, which is what
        // makes the result say cancelled_by_user.
        QVERIFY(k.kit.tasks->cancelTask(child).ok);
        QTRY_VERIFY_WITH_TIMEOUT(k.parentFinished(), kBoundMs);
        QVERIFY(k.parentResult().value("error_code").toString().isEmpty());
        const QList<QJsonObject> settled = k.settledEvents();
        QCOMPARE(settled.size(), 1);
        QCOMPARE(settled.first().value("error_code").toString(), QStringLiteral("child_cancelled"));
        QCOMPARE(settled.first().value("error_message").toString(),
                 QStringLiteral("Subagent was stopped. You may launch another Task, do the work "
                                "yourself with tools, or continue without that result."));
        QCOMPARE(settled.first().value("data").toObject().value("cancelled_by_user"), QJsonValue(true));
        // The second request shows that the parent asked its model again after the child was
        // stopped.
        QCOMPARE(k.cloud.requests.size(), 2);
    }

    void cancelledParentCancelsItsChild()
    {
        ChildKit k;
        k.scripted->deferred = true;
        k.scripted->answerCancelled = true;
        k.startParent("vorlix", {ModelToolCall{"c1", "Task", {{"prompt", "go"}}}});
        QTRY_COMPARE_WITH_TIMEOUT(k.scripted->pending.size(), 1, kBoundMs);
        // The child may ask its model before the parent has taken the Task call's answer.
        QTRY_VERIFY_WITH_TIMEOUT(!k.childId().isEmpty(), kBoundMs);
        const QString child = k.childId();
        // The cancel has to hit a parent that is already waiting, since that is the state under
        // test.
        QTRY_COMPARE_WITH_TIMEOUT(Access::run(*k.kit.engine, "p1").phase,
                                  int(AgentEngine::WaitingForChildren), kBoundMs);
        k.kit.engine->cancel("p1");
        QTRY_VERIFY_WITH_TIMEOUT(k.parentFinished(), kBoundMs);
        QCOMPARE(k.parentResult().value("error_code").toString(), QStringLiteral("cancelled"));
        // The child's status is polled because it may change after the parent has reported its
        // end.
        QTRY_COMPARE_WITH_TIMEOUT(k.kit.tasks->getTask(child).task.status, TaskStatus::Cancelled,
                                  kBoundMs);
        // Only the request that made the Task call: a cancelled parent takes no further model
        // step.
        QCOMPARE(k.cloud.requests.size(), 1);
    }

    void cancelledParentStopsEveryChild()
    {
        ChildKit k;
        k.scripted->deferred = true;
        k.scripted->answerCancelled = true;
        k.startParent("vorlix", {ModelToolCall{"c1", "Task", {{"prompt", "one"}}},
                                 ModelToolCall{"c2", "Task", {{"prompt", "two"}}}});
        QTRY_COMPARE_WITH_TIMEOUT(k.scripted->pending.size(), 2, kBoundMs);
        QTRY_COMPARE_WITH_TIMEOUT(Access::run(*k.kit.engine, "p1").phase,
                                  int(AgentEngine::WaitingForChildren), kBoundMs);
        // The ids are copied now, because the run and its waiting list may be gone once the parent
        // has ended.
        QStringList children;
        for (const auto &child : Access::run(*k.kit.engine, "p1").waitingChildren)
            children.append(child.childTaskId);
        QCOMPARE(children.size(), 2);
        // Not waited on, but naming the parent.
        const QString named = k.sleepingTask({{"parent_task_id", "p1"}});
        // The control case: it names another parent and has to be still running after the cancel.
        const QString unrelated = k.sleepingTask({{"parent_task_id", "p2"}});
        k.kit.engine->cancel("p1");
        QTRY_VERIFY_WITH_TIMEOUT(k.parentFinished(), kBoundMs);
        QCOMPARE(k.parentResult().value("error_code").toString(), QStringLiteral("cancelled"));
        for (const QString &id : children + QStringList{named})
            QTRY_COMPARE_WITH_TIMEOUT(k.kit.tasks->getTask(id).task.status, TaskStatus::Cancelled,
                                      kBoundMs);
        QCOMPARE(k.kit.tasks->getTask(unrelated).task.status, TaskStatus::Running);
        QCOMPARE(k.cloud.requests.size(), 1);
        // Stopped by hand so that a 60 second sleep is not left over when the kit is torn down.
        k.kit.tasks->cancelTask(unrelated);
    }

    void childrenOfACancelledParentSayWhy()
    {
        ChildKit k;
        QStringList children{k.sleepingTask(), k.sleepingTask()};
        // Both children are already cancelled when the parent is inserted, so a single poll can
        // settle them and end the run.
        for (const QString &id : children)
            QVERIFY(k.kit.tasks->cancelTask(id).ok);
        QTRY_VERIFY_WITH_TIMEOUT(
            k.kit.tasks->getTask(children.at(0)).task.status == TaskStatus::Cancelled
                && k.kit.tasks->getTask(children.at(1)).task.status == TaskStatus::Cancelled,
            kBoundMs);
        // The final true marks the parent as cancelled. That flag, not the way the children were
        // stopped, selects the message and makes cancelled_by_user false, although cancelTask()
        // was called on them directly, as in the test of a child stopped by the user.
        k.insertWaitingParent("p9",
                              {AgentEngine::WaitingChild{children.at(0), "Task", "c1"},
                               AgentEngine::WaitingChild{children.at(1), "Task", "c2"}},
                              QJsonArray{QJsonObject{{"tool_call_id", "c1"}},
                                         QJsonObject{{"tool_call_id", "c2"}}},
                              true);
        // Called once and checked without any wait, so both events and the removal of the run must
        // happen within this call.
        Access::pollChild(*k.kit.engine, "p9");
        QStringList calls;
        for (const BusEvent &e : k.kit.ofType(EventTypes::AgentToolFinished)) {
            if (e.taskId != QLatin1String("p9"))
                continue;
            calls.append(e.payload.value("tool_call_id").toString());
            QCOMPARE(e.payload.value("error_code").toString(), QStringLiteral("child_cancelled"));
            QCOMPARE(e.payload.value("error_message").toString(),
                     QStringLiteral("Parent agent cancelled; subagent stopped."));
            QCOMPARE(e.payload.value("data").toObject().value("cancelled_by_user"), QJsonValue(false));
        }
        // Events come in the order of the waiting list.
        QCOMPARE(calls, (QStringList{"c1", "c2"}));
        QVERIFY(!Access::hasRun(*k.kit.engine, "p9"));
        bool ended = false;
        for (const QList<QVariant> &args : k.finished) {
            if (args.at(0).toString() == QLatin1String("p9"))
                ended = args.at(2).toJsonObject().value("error_code").toString() == "cancelled";
        }
        QVERIFY(ended);
    }

    // Progress of a child is published again under the parent's task id, with the original event
    // type in parent_event. The child gets a conversation of its own here, so the test can tell
    // that the copy carries the child's conversation id and not the parent's "sub-conv".
    void childProgressIsMirrored()
    {
        ChildKit k;
        k.startParent("vorlix", {ModelToolCall{"c1", "Task", {{"prompt", "go"}, {"conversation", "child-conv"}}}});
        QTRY_VERIFY_WITH_TIMEOUT(k.parentFinished(), kBoundMs);
        const QString child = k.childId();
        QStringList mirrored;
        for (const BusEvent &e : k.kit.ofType("agent.subagent_progress")) {
            QCOMPARE(e.taskId, QStringLiteral("p1"));
            QCOMPARE(e.payload.value("child_task_id").toString(), child);
            QCOMPARE(e.payload.value("parent_tool_call_id").toString(), QStringLiteral("c1"));
            QCOMPARE(e.payload.value("conversation_id").toString(), QStringLiteral("child-conv"));
            mirrored.append(e.payload.value("parent_event").toString());
        }
        // This also proves that the loop above had events to check; with none, its comparisons
        // would never have run.
        QVERIFY2(mirrored.contains("agent.iteration"), qPrintable(mirrored.join(',')));
        // Heartbeats and context usage stay with the child and are not passed on to the parent.
        QVERIFY(!mirrored.contains("agent.heartbeat"));
        QVERIFY(!mirrored.contains("agent.context_usage"));
    }
};

QTEST_GUILESS_MAIN(SubagentsTest)
#include "tst_subagents.moc"
