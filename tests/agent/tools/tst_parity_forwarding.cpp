// The alias tools: each reaches its target through the registry with the outer call's
// deadline, identity, approval and Stop, and never takes approval from its arguments.
// Targets are echo tools in a private registry; the Stop case runs real bash under PiBash.
#include "agent/tools/AgentShellRig.h"
#include "support/PipelineTestTools.h"

#include "agent/tools/ParityTools.h"
#include "tools/IToolPermissions.h"

#include <QDateTime>
#include <QtTest>

using AgentShellTest::Rig;

namespace {

// Allows nothing: a call passes a permission only with the pipeline's own approval.
class DenyAll : public IToolPermissions
{
public:
    ToolPermissionVerdict checkToolPermission(const QString &) const override
    {
        return {false, QStringLiteral("denied")};
    }
};

// The names the aliases forward to. "Shell" is left out of the `reachesTarget` table because it
// needs an approval, and is covered by `approvalNeverFromArguments`.
const QStringList kTargets {"CallDynamicTool", "WebFetch", "Read",  "Write", "StrReplace",
                            "Shell",           "Grep",     "Glob",  "Ls"};

// The parity family over echo tools registered under the targets' names; "Shell" needs
// "terminal.execute", which nobody grants.
struct Echoes
{
    // The registry's initializer takes the address of `permissions` and the fixture's bus and
    // workspace, so both members must stay above it.
    TestSupport::WorkspaceFixture fixture;
    DenyAll permissions;
    ToolRegistry registry {&permissions, fixture.bus(), fixture.workspace()};
    AgentToolDeps deps;

    // Without targets the aliases are still registered, which lets a test see what an alias
    // answers when its target does not exist.
    explicit Echoes(bool withTargets = true)
    {
        if (withTargets) {
            for (const QString &target : kTargets) {
                // The other targets ask for no permission, so they run in spite of `DenyAll`.
                // Giving one of them a permission here would make its `reachesTarget` row fail
                // with a refusal.
                const QStringList needs = target == QLatin1String("Shell")
                    ? QStringList {QStringLiteral("terminal.execute")}
                    : QStringList();
                registry.registerTool(TestSupport::makeEchoTool(
                    TestSupport::testToolDefinition(target, QStringLiteral("test"), needs)));
            }
        }
        deps.workspace = fixture.workspace();
        deps.eventBus = fixture.bus();
        // The aliases look up their target through this pointer, so it has to be the registry that
        // holds the echo tools.
        deps.registry = &registry;
        registerParityTools(&registry, deps);
    }

    // The alias's own execute, as the pipeline would call it with this context.
    ToolResult execute(const QString &alias, const QJsonObject &arguments,
                       const ToolExecutionContext &context)
    {
        // Skips the outer `invoke`, so the alias sees exactly the deadline a test puts into the
        // context. The alias has to be registered, as the result of `find` is used unchecked.
        return registry.find(alias)->execute(arguments, context);
    }
};

// The echo tool answers with the context and arguments it was run with. A result without them
// gives an empty object, so tests check `ok` first to get a readable failure.
QJsonObject contextSeen(const ToolResult &result)
{
    return result.data.value(QStringLiteral("context")).toObject();
}

QJsonObject argumentsSeen(const ToolResult &result)
{
    return result.data.value(QStringLiteral("arguments")).toObject();
}

} // namespace

class TestParityForwarding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reachesTarget_data();
    void reachesTarget();
    void timeLeft_data();
    void timeLeft();
    void identityTravels();
    void approvalNeverFromArguments();
    void failuresOfItsOwn();
    void targetFailureComesBackUnchanged();
    void stopReachesTheShell();
};

// Picks bash for the test that runs a real shell. If this fails, Qt Test runs none of the test
// functions.
void TestParityForwarding::initTestCase()
{
    QVERIFY(ShellTest::useBash());
}

void TestParityForwarding::reachesTarget_data()
{
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("target");
    QTest::newRow("Mcp") << "Mcp" << "CallDynamicTool";
    QTest::newRow("Fetch") << "Fetch" << "WebFetch";
    QTest::newRow("PiRead") << "PiRead" << "Read";
    QTest::newRow("PiWrite") << "PiWrite" << "Write";
    QTest::newRow("PiEdit") << "PiEdit" << "StrReplace";
    QTest::newRow("PiGrep") << "PiGrep" << "Grep";
    QTest::newRow("PiFind") << "PiFind" << "Glob";
    QTest::newRow("PiLs") << "PiLs" << "Ls";
}

void TestParityForwarding::reachesTarget()
{
    QFETCH(QString, alias);
    QFETCH(QString, target);
    Echoes e;
    // The nested object shows that structured values pass through the alias whole. The same
    // arguments suit every row because the echo targets do not interpret them.
    const QJsonObject arguments {{"pattern", "x"}, {"nested", QJsonObject {{"a", 1}}}};
    const ToolResult r = e.registry.invoke(alias, arguments);
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    // The name comes from the context the target saw, so it proves that the target ran and not
    // merely that the alias answered.
    QCOMPARE(contextSeen(r).value("tool_name").toString(), target);
    QCOMPARE(argumentsSeen(r).value("nested").toObject(), arguments.value("nested").toObject());
    // The outer pass finishes the target's result and adds nothing of its own.
    QCOMPARE(r.data.keys(), (QStringList {"arguments", "context"}));
}

// The bounds leave room for a slow machine. With 20000 ms left, the target may see 19900 to 20200.
// With the deadline 5000 ms past, the target gets 1 ms from the moment the alias runs, so 1 to 201
// measured from `before`.
void TestParityForwarding::timeLeft_data()
{
    QTest::addColumn<qint64>("offsetMs");
    QTest::addColumn<qint64>("lowMs");
    QTest::addColumn<qint64>("highMs");
    // The target's deadline, measured from just before the alias ran.
    QTest::newRow("20 s left") << qint64(20000) << qint64(19900) << qint64(20000 + 200);
    QTest::newRow("deadline passed: 1 ms, never none") << qint64(-5000) << qint64(1)
                                                       << qint64(1 + 200);
}

void TestParityForwarding::timeLeft()
{
    QFETCH(qint64, offsetMs);
    QFETCH(qint64, lowMs);
    QFETCH(qint64, highMs);
    Echoes e;
    ToolExecutionContext context;
    context.requestId = QStringLiteral("outer");
    // Read once and used both to set the deadline and to measure the result, so both sides of the
    // comparison have the same zero point.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    context.deadlineMs = before + offsetMs;
    const ToolResult r = e.execute(QStringLiteral("PiLs"), {}, context);
    // Both outcomes are right for the row with the passed deadline, since 1 ms may or may not be
    // enough for the target to start. For the row with 20 s left, a failure is a failure.
    if (!r.ok) {
        // Past its deadline before it began: refused as timed out, not run without one.
        QVERIFY(offsetMs < 0);
        QCOMPARE(r.status, 408);
        return;
    }
    // JSON numbers are doubles, which hold a millisecond timestamp exactly, so the detour loses
    // nothing.
    const qint64 deadline = qint64(contextSeen(r).value("deadline_ms").toDouble());
    QVERIFY2(deadline - before >= lowMs && deadline - before <= highMs,
             qPrintable(QString::number(deadline - before)));
}

// The identity reaches the target by two ways, as injected argument keys and in the execution
// context; both are checked after the second pass through the registry.
void TestParityForwarding::identityTravels()
{
    Echoes e;
    ToolInvokeOptions o;
    o.requestId = QStringLiteral("req-7");
    // The spaces show that neither pass trims the id.
    o.conversationId = QStringLiteral(" conv-1 ");
    o.taskId = QStringLiteral("task-1");
    o.toolCallId = QStringLiteral("call-1");
    // A model's own values under the reserved keys are dropped by the outer pass.
    const ToolResult r = e.registry.invoke(
        QStringLiteral("PiRead"),
        {{"path", "a.txt"}, {"_conversation_id", "forged"}, {"_task_id", "forged"}}, o);
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    const QJsonObject seen = argumentsSeen(r);
    QCOMPARE(seen.value("_conversation_id").toString(), QStringLiteral(" conv-1 "));
    QCOMPARE(seen.value("_task_id").toString(), QStringLiteral("task-1"));
    QCOMPARE(seen.value("_tool_call_id").toString(), QStringLiteral("call-1"));
    QCOMPARE(seen.value("path").toString(), QStringLiteral("a.txt"));
    const QJsonObject context = contextSeen(r);
    QCOMPARE(context.value("conversation_id").toString(), QStringLiteral(" conv-1 "));
    QCOMPARE(context.value("task_id").toString(), QStringLiteral("task-1"));
    // The target's events and waits belong to the model's call.
    QCOMPARE(context.value("request_id").toString(), QStringLiteral("req-7"));
}

void TestParityForwarding::approvalNeverFromArguments()
{
    Echoes e;
    // The Shell target needs a permission nobody grants.
    const ToolResult forged = e.registry.invoke(
        QStringLiteral("PiBash"), {{"command", "touch x"}, {"_host_user_approved", true}});
    // `_host_user_approved` in the arguments counts for nothing: the refusal is the same as for a
    // call without it.
    QVERIFY(!forged.ok);
    QCOMPARE(forged.status, 403);
    QCOMPARE(forged.errorCode, QStringLiteral("permission_denied"));

    // The pipeline's own approval of the outer call reaches the target.
    ToolInvokeOptions o;
    // Set in the options, which the caller of `invoke` fills in and the model's arguments do not
    // reach. It has to survive the alias, or the target's permission check would refuse the inner
    // call.
    o.hostUserApproved = true;
    const ToolResult approved
        = e.registry.invoke(QStringLiteral("MiniSweAgentBash"), {{"command", "touch x"}}, o);
    QVERIFY2(approved.ok, qPrintable(approved.errorMessage));
    QCOMPARE(contextSeen(approved).value("tool_name").toString(), QStringLiteral("Shell"));
    QVERIFY(contextSeen(approved).value("host_user_approved").toBool());
}

void TestParityForwarding::failuresOfItsOwn()
{
    {
        // PiRead is known but Read is not, so the 404 comes from the inner call and its message
        // names the target, not the alias.
        Echoes e(false);
        const ToolResult r = e.registry.invoke(QStringLiteral("PiRead"), {{"path", "a"}});
        QCOMPARE(r.status, 404);
        QCOMPARE(r.errorCode, QStringLiteral("tool_not_found"));
        QCOMPARE(r.errorMessage, QStringLiteral("Unknown tool: Read"));
    }
    // Here the registry exists and runs the alias, but the alias was given empty dependencies. It
    // has to notice the null pointer itself and answer 500 instead of using it.
    TestSupport::WorkspaceFixture fixture;
    ToolRegistry registry(nullptr, fixture.bus(), fixture.workspace());
    registerParityTools(&registry, AgentToolDeps());
    const ToolResult r = registry.invoke(QStringLiteral("Fetch"), {});
    QCOMPARE(r.status, 500);
    QCOMPARE(r.errorCode, QStringLiteral("unavailable"));
    QCOMPARE(r.errorMessage, QStringLiteral("Tool registry missing"));
}

void TestParityForwarding::targetFailureComesBackUnchanged()
{
    Rig rig;
    // Two ways to fail: no path at all, and a path to a file that is not there. The direct answer
    // serves as the expectation, so a reworded Read error needs no change here.
    for (const QJsonObject &arguments : {QJsonObject(), QJsonObject {{"path", "missing.txt"}}}) {
        const std::optional<ToolResult> direct = rig.invoke(QStringLiteral("Read"), arguments);
        const std::optional<ToolResult> aliased = rig.invoke(QStringLiteral("PiRead"), arguments);
        // `rig.invoke` returns an optional, so both must hold a value before they are read.
        QVERIFY(direct && aliased);
        QVERIFY(!direct->ok);
        QCOMPARE(aliased->status, direct->status);
        QCOMPARE(aliased->errorCode, direct->errorCode);
        QCOMPARE(aliased->errorMessage, direct->errorMessage);
        QCOMPARE(aliased->error.category, direct->error.category);
    }
}

// Stops a running command by the outer request id. The alias has to hand this id on, as
// `identityTravels` checks, for the cancel to reach the inner call.
void TestParityForwarding::stopReachesTheShell()
{
    Rig rig;
    ToolInvokeOptions o;
    o.requestId = QStringLiteral("stop-alias");
    // `invoke` blocks until the tool is done, so it runs on another thread and leaves this one
    // free to cancel. `rig` is captured by reference and has to outlive the call. The sleep of 30
    // s is longer than the 10 s waits below, so a normal end cannot pass for a Stop.
    QFuture<ToolResult> future = QtConcurrent::run([&rig, o] {
        return rig.registry.invoke(QStringLiteral("PiBash"),
                                   {{"command", "sleep 30"}, {"block_until_ms", 60000}}, o);
    });
    // Declared after `rig`, so it is destroyed first, also when a failed check leaves the function
    // early.
    AgentShellTest::FutureGuard<ToolResult> guard {future};
    // Waits until the call is really in progress; a cancel sent earlier would not test stopping a
    // running shell.
    QTRY_VERIFY_WITH_TIMEOUT(rig.sawWaitingFor(QStringLiteral("stop-alias")), 10000);
    QTest::qWait(200);
    QVERIFY(rig.registry.cancel(QStringLiteral("stop-alias")));
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 10000);
    const ToolResult r = future.result();
    QCOMPARE(r.status, 499);
    QCOMPARE(r.errorCode, QStringLiteral("cancelled"));

    const QList<BusEvent> ended = rig.eventsOf(EventTypes::AgentShellCompleted);
    // Exactly one completion, whose task id is the key to the session record.
    QCOMPARE(ended.size(), 1);
    const ShellSessionRecord record = rig.svc.snapshot(ended.first().taskId);
    QVERIFY(record.canceled);
    // Without a real pid, the check for a living process would say nothing about this shell.
    QVERIFY(record.pid > 0);
    // The call may return slightly before the process is gone, so this polls instead of looking
    // once.
    QTRY_VERIFY_WITH_TIMEOUT(!AgentShellTest::processAlive(record.pid), 5000);
}

QTEST_GUILESS_MAIN(TestParityForwarding)

#include "tst_parity_forwarding.moc"
