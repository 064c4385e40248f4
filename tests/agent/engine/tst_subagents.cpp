// A parent run waiting for the subagents its Task calls launched.
#include "EngineTestKit.h"

#include "core/EventTypes.h"
#include "tools/ToolResult.h"

#include <QSignalSpy>
#include <QTest>

using Access = AgentEngineTestAccess;

namespace {

constexpr int kBoundMs = 20000;

// A parent run on the cloud fake or the scripted fake; its "Task" tool creates a scripted
// child agent task through the real task manager and hands back the accepted data, as the
// Task tool does. Children answer from the scripted fake.
struct ChildKit
{
    FakeModelProvider cloud;
    EngineKit kit{true};
    FakeModelProvider *scripted = nullptr;
    QSignalSpy finished{kit.engine.get(), &AgentEngine::finished};

    ChildKit()
    {
        Access::setCloudModel(*kit.engine, &cloud);
        scripted = installFake(kit);
        TaskManager *tasks = kit.tasks.get();
        kit.addTool("Task", [tasks](const QJsonObject &args, const ToolExecutionContext &ctx) {
            if (args.contains("child"))
                return ToolResult::success({{"accepted", true}, {"task_id", args.value("child")}});
            const QJsonObject input{{"provider", "scripted"},
                                    {"plan", QJsonArray{QJsonObject{{"tool", "Read"}}}},
                                    {"prompt", "child"},
                                    {"is_subagent", true},
                                    {"parent_task_id", ctx.taskId},
                                    {"parent_tool_call_id", ctx.toolCallId}};
            TaskCreateResult created;
            QMetaObject::invokeMethod(
                tasks, [&] { created = tasks->createTask({"agent", input, {}, {}}); },
                Qt::BlockingQueuedConnection);
            return ToolResult::success({{"accepted", true}, {"task_id", created.task.id}});
        });
    }
    void startParent(const QString &provider, const QList<ModelToolCall> &calls)
    {
        const ModelResponse first = toolCallsAnswer(calls);
        if (provider == "scripted") {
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
    QList<QJsonObject> settledEvents() const
    {
        QList<QJsonObject> out;
        for (const BusEvent &e : kit.ofType(EventTypes::AgentToolFinished)) {
            if (e.taskId == QLatin1String("p1") && e.payload.value("child_settled").toBool())
                out.append(e.payload);
        }
        return out;
    }
    QString childId() const
    {
        for (const BusEvent &e : kit.ofType(EventTypes::AgentWaitingTool))
            return e.payload.value("child_task_id").toString();
        return {};
    }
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
        k.startParent("vorlix", {ModelToolCall{"c1", "Task", {{"child", "no-such-task"}}}});
        QTRY_VERIFY_WITH_TIMEOUT(k.parentFinished(), kBoundMs);
        QCOMPARE(k.parentResult().value("error_code").toString(), QStringLiteral("task_not_found"));
    }

    void completedChildReachesTheModel_data()
    {
        QTest::addColumn<QJsonValue>("final");
        QTest::addColumn<int>("length");
        QTest::newRow("long") << QJsonValue(QString(9000, QChar('x'))) << 8000;
        QTest::newRow("short") << QJsonValue(QStringLiteral("child done")) << 10;
        QTest::newRow("empty") << QJsonValue(QString()) << -1;
    }
    void completedChildReachesTheModel()
    {
        QFETCH(QJsonValue, final);
        QFETCH(int, length);
        ChildKit k;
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

    void failedChild_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("parentEnds");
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
        const QString child = k.childId();
        QVERIFY(!child.isEmpty());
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
        QCOMPARE(k.cloud.requests.size(), 2);
    }

    void cancelledParentCancelsItsChild()
    {
        ChildKit k;
        k.scripted->deferred = true;
        k.scripted->answerCancelled = true;
        k.startParent("vorlix", {ModelToolCall{"c1", "Task", {{"prompt", "go"}}}});
        QTRY_COMPARE_WITH_TIMEOUT(k.scripted->pending.size(), 1, kBoundMs);
        const QString child = k.childId();
        QTRY_COMPARE_WITH_TIMEOUT(Access::run(*k.kit.engine, "p1").phase,
                                  int(AgentEngine::WaitingForChildren), kBoundMs);
        k.kit.engine->cancel("p1");
        QTRY_VERIFY_WITH_TIMEOUT(k.parentFinished(), kBoundMs);
        QCOMPARE(k.parentResult().value("error_code").toString(), QStringLiteral("cancelled"));
        QTRY_COMPARE_WITH_TIMEOUT(k.kit.tasks->getTask(child).task.status, TaskStatus::Cancelled,
                                  kBoundMs);
        QCOMPARE(k.cloud.requests.size(), 1);
    }

    void childProgressIsMirrored()
    {
        ChildKit k;
        k.startParent("vorlix", {ModelToolCall{"c1", "Task", {{"prompt", "go"}}}});
        QTRY_VERIFY_WITH_TIMEOUT(k.parentFinished(), kBoundMs);
        const QString child = k.childId();
        QStringList mirrored;
        for (const BusEvent &e : k.kit.ofType("agent.subagent_progress")) {
            QCOMPARE(e.taskId, QStringLiteral("p1"));
            QCOMPARE(e.payload.value("child_task_id").toString(), child);
            QCOMPARE(e.payload.value("parent_tool_call_id").toString(), QStringLiteral("c1"));
            mirrored.append(e.payload.value("parent_event").toString());
        }
        QVERIFY2(mirrored.contains("agent.iteration"), qPrintable(mirrored.join(',')));
        QVERIFY(!mirrored.contains("agent.heartbeat"));
        QVERIFY(!mirrored.contains("agent.context_usage"));
    }
};

QTEST_GUILESS_MAIN(SubagentsTest)
#include "tst_subagents.moc"
