// The Shell tool: its pure steps, the family's registration, and real bash through the
// registry under confinement, network denial, escalation and auto-review, with the
// conversation's folder, the waiting events and Stop.
#include "agent/tools/AgentShellRig.h"
#include "model/AgentV1ModelProvider.h"

#include "agent/tools/AgentShellTool.h"
#include "agent/tools/ParityTools.h"
#include "core/AppLog.h"
#include "settings/AppSettings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QtTest>

#include <limits>

using AgentShellTest::Rig;

namespace {

// A missing stdout key reads as an empty string, so a result without output fails the caller's
// comparison instead of crashing it.
QString stdoutOf(const ToolResult &result)
{
    return result.data.value(QStringLiteral("stdout")).toString();
}

// Builds tool arguments for the data rows below. Keys are taken as Latin-1 text, and a key given
// twice keeps its last value, since insert replaces.
QJsonObject options(std::initializer_list<std::pair<const char *, QJsonValue>> pairs)
{
    QJsonObject o;
    for (const auto &p : pairs)
        o.insert(QLatin1String(p.first), p.second);
    return o;
}

// Makes the folder a git repository so that the approval tests can run "git status" in it. The
// wait yields false when git cannot start or takes longer than 15 seconds; the exit code is
// checked as well because a git that finished may still have failed.
bool gitInit(const QString &folder)
{
    QProcess git;
    git.setWorkingDirectory(folder);
    git.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")});
    return git.waitForFinished(15000) && git.exitCode() == 0;
}

} // namespace

// Qt Test calls the private slots in the order they are declared, and a slot ending in _data fills
// the table that its namesake then runs through row by row. The tests that run commands build a
// Rig as a local, so settings, conversations and files made in one workspace do not reach the next
// test. The step tests need no Rig, as they call AgentShellSteps directly.
class TestAgentShell : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void blockTime_data();
    void blockTime();
    void permissions_data();
    void permissions();
    void runLimits_data();
    void runLimits();

    void registration();

    void runsThroughTheRegistry();
    void exitCodeIsCommandFailed();
    void backgroundRuns_data();
    void backgroundRuns();
    void refusals();

    void allNeedsTheUser();
    void networkEscalation();
    void autoReviewApprovesOneCall();
    void reviewAsksBeforeWritingCommands();

    void confinement_data();
    void confinement();

    void cdTracking();
    void waitingEventCarriesTheRunTask();
    void stopCancelsTheForegroundCommand();
};

// Runs before the other slots. If bash cannot be set up here, Qt Test runs none of the tests,
// which saves a row of misleading failures further down.
void TestAgentShell::initTestCase()
{
    QVERIFY(ShellTest::useBash());
}

// The rows pin the order in which the wait is decided: legacy mode, then background, then
// block_until_ms, then timeout, then a default of 30000, with a cap for commands that wait for a
// key or a typed line.
void TestAgentShell::blockTime_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<int>("expected");

    const QString plain = QStringLiteral("make");
    QTest::newRow("absent") << QJsonObject() << plain << false << 30000;
    QTest::newRow("timeout alone") << options({{"timeout", 5000}}) << plain << false << 5000;
    QTest::newRow("block wins over timeout")
        << options({{"block_until_ms", 700}, {"timeout", 5000}}) << plain << false << 700;
    QTest::newRow("fraction truncated")
        << options({{"block_until_ms", 12.9}}) << plain << false << 12;
    // A string is not parsed as a number: "500" counts as absent, so the result is the default
    // 30000 and not 500.
    QTest::newRow("not a number") << options({{"block_until_ms", "500"}}) << plain << false
                                  << 30000;
    QTest::newRow("zero is background") << options({{"block_until_ms", 0}}) << plain << false << 0;
    // A true is_background beats an explicit wait, so 9000 becomes 0, and 0 is what stands for
    // running in the background.
    QTest::newRow("is_background")
        << options({{"is_background", true}, {"block_until_ms", 9000}}) << plain << false << 0;
    QTest::newRow("is_background not a bool")
        << options({{"is_background", "true"}}) << plain << false << 30000;
    // In legacy mode neither way of asking for the background is honoured; this row and the next
    // both give 120000.
    QTest::newRow("legacy background")
        << options({{"is_background", true}}) << plain << true << 120000;
    QTest::newRow("legacy zero") << options({{"block_until_ms", 0}}) << plain << true << 120000;
    // 1e20 does not fit an int, and converting such a double directly is undefined in C++, so the
    // value has to be clamped before the cast.
    QTest::newRow("huge clamped") << options({{"block_until_ms", 1e20}}) << plain << false
                                  << std::numeric_limits<int>::max();
    // A negative wait is clamped to the int range but not raised to 0, so code that takes this
    // value must cope with numbers below zero.
    QTest::newRow("huge negative clamped") << options({{"block_until_ms", -1e20}}) << plain << false
                                           << std::numeric_limits<int>::min();
    // A command that would sit waiting for input is capped at 8000, so 60000 comes down to 8000.
    // The word is found in any case and anywhere in the command, here after an ampersand.
    QTest::newRow("PAUSE") << options({{"block_until_ms", 60000}})
                           << QStringLiteral("echo x & PAUSE") << false << 8000;
    // The match is on the whole word: "paused" contains "pause" but keeps its 60000.
    QTest::newRow("paused is no pause")
        << options({{"block_until_ms", 60000}}) << QStringLiteral("echo paused") << false << 60000;
    // The cap applies to the default as well: with no arguments 30000 becomes 8000.
    QTest::newRow("read-host") << QJsonObject() << QStringLiteral("$a = Read-Host 'x'") << false
                               << 8000;
    QTest::newRow("set /p") << QJsonObject() << QStringLiteral("set /p name=Name") << false << 8000;
    // The cap is an upper limit and does not raise a shorter wait, so 2000 stays 2000.
    QTest::newRow("pause under the cap")
        << options({{"block_until_ms", 2000}}) << QStringLiteral("pause") << false << 2000;
    // Background wins over the cap; a 0 lifted to 8000 here would turn a background run into a
    // foreground one.
    QTest::newRow("pause in the background")
        << options({{"block_until_ms", 0}}) << QStringLiteral("pause") << false << 0;
}

void TestAgentShell::blockTime()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, command);
    QFETCH(bool, legacy);
    QFETCH(int, expected);
    QCOMPARE(AgentShellSteps::blockTimeMs(arguments, command, legacy), expected);
}

// The argument comes from the model, so its shape is not assured: the rows cover a bare string, an
// array, mixed types and a plain number. Entries are trimmed and compared without regard to case.
void TestAgentShell::permissions_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("all");
    QTest::addColumn<bool>("fullNetwork");

    QTest::newRow("absent") << QJsonValue() << false << false;
    QTest::newRow("ALL in an array") << QJsonValue(QJsonArray {"ALL"}) << true << false;
    QTest::newRow("string") << QJsonValue(" full_network ") << false << true;
    // When both are asked for, just "all" is set, whatever their order in the array. A caller
    // therefore has to test all first and must not expect fullNetwork to be set along with it.
    QTest::newRow("all wins") << QJsonValue(QJsonArray {"full_network", "all"}) << true << false;
    // The number 1 is skipped without spoiling the array, and " Full_Network " still counts after
    // trimming and case folding.
    QTest::newRow("non-strings ignored")
        << QJsonValue(QJsonArray {1, " Full_Network "}) << false << true;
    // An unknown entry grants nothing, so the run keeps its normal limits.
    QTest::newRow("other entries") << QJsonValue(QJsonArray {"git_write"}) << false << false;
    QTest::newRow("a number") << QJsonValue(3) << false << false;
}

void TestAgentShell::permissions()
{
    QFETCH(QJsonValue, value);
    QFETCH(bool, all);
    QFETCH(bool, fullNetwork);
    const AgentShellSteps::Escalation e = AgentShellSteps::parsePermissions(value);
    QCOMPARE(e.all, all);
    QCOMPARE(e.fullNetwork, fullNetwork);
}

// The rows show how an escalation loosens the limits: "all" lifts both the network denial and the
// confinement, while full_network lifts the denial alone.
void TestAgentShell::runLimits_data()
{
    QTest::addColumn<bool>("haveSettings");
    QTest::addColumn<bool>("all");
    QTest::addColumn<bool>("fullNetwork");
    QTest::addColumn<QString>("level");
    QTest::addColumn<int>("expectedLevel");
    QTest::addColumn<bool>("denyNetwork");
    QTest::addColumn<bool>("confine");

    const int off = int(ShellSandboxLevel::Off);
    const int soft = int(ShellSandboxLevel::Soft);
    const int restricted = int(ShellSandboxLevel::Restricted);
    // Settings say: deny network on, confine on.
    QTest::newRow("settings, all")
        << true << true << false << "restricted" << restricted << false << false;
    QTest::newRow("settings") << true << false << false << "restricted" << restricted << true
                              << true;
    // Full network access leaves confine true, so the command still has to stay inside the
    // workspace.
    QTest::newRow("settings, full network")
        << true << false << true << "soft" << soft << false << true;
    // Level off drops the network denial even though the settings ask for it, yet confinement
    // stays on, as it does not depend on the level.
    QTest::newRow("settings, level off") << true << false << false << "off" << off << false << true;
    // Without settings the level falls back to Soft, and the level text, empty here, plays no
    // part.
    QTest::newRow("no settings, all") << false << true << false << "" << soft << false << false;
    QTest::newRow("no settings") << false << false << false << "" << soft << true << true;
    QTest::newRow("no settings, full network")
        << false << false << true << "" << soft << false << true;
}

void TestAgentShell::runLimits()
{
    QFETCH(bool, haveSettings);
    QFETCH(bool, all);
    QFETCH(bool, fullNetwork);
    QFETCH(QString, level);
    QFETCH(int, expectedLevel);
    QFETCH(bool, denyNetwork);
    QFETCH(bool, confine);
    AgentShellSteps::Escalation e;
    e.all = all;
    e.fullNetwork = fullNetwork;
    // The last two arguments are the deny-network and confine settings, both on, so a false in the
    // results comes from the escalation or the level.
    const AgentShellSteps::RunLimits limits
        = AgentShellSteps::runLimits(haveSettings, e, level, true, true);
    QCOMPARE(int(limits.level), expectedLevel);
    QCOMPARE(limits.denyNetwork, denyNetwork);
    QCOMPARE(limits.confine, confine);
}

void TestAgentShell::registration()
{
    Rig rig;
    QVERIFY(rig.fixture.isValid());
    QVERIFY(rig.registry.find(QStringLiteral("Shell")));
    QVERIFY(rig.registry.find(QStringLiteral("Await")));
    // GetDynamicTools is a second name for the same tool: looking it up yields the definition
    // registered as GetMcpTools.
    QCOMPARE(rig.registry.definition(QStringLiteral("GetDynamicTools")).name, QStringLiteral("GetMcpTools"));

    const ToolDefinition shell = rig.registry.definition(QStringLiteral("Shell"));
    QCOMPARE(shell.name, QStringLiteral("Shell"));
    QCOMPARE(shell.category, QStringLiteral("terminal"));
    QCOMPARE(shell.requiredPermissions, QStringList {QStringLiteral("terminal.execute")});
    // 7140000 ms is 119 minutes. Await has the same limit, so neither tool's default timeout ends
    // a long wait before the other's would.
    QCOMPARE(shell.defaultTimeoutMs, 7140000);
    QVERIFY(shell.supportsCancellation);
    QVERIFY(!shell.inputSchema.isEmpty());
    const ToolDefinition await = rig.registry.definition(QStringLiteral("Await"));
    QCOMPARE(await.category, QStringLiteral("terminal"));
    // Await asks for no permission of its own, unlike Shell, which needs terminal.execute.
    QVERIFY(await.requiredPermissions.isEmpty());
    QCOMPARE(await.defaultTimeoutMs, 7140000);
    QVERIFY(await.supportsCancellation);

    const QList<QString> names = rig.registry.toolNames();
    // A null registry must be tolerated, and the call must leave the rig's own registry as it was.
    registerAgentTools(nullptr, rig.deps);
    QCOMPARE(rig.registry.toolNames(), names);

    // A second run refuses every row as a duplicate, in table order, and adds nothing.
    QStringList rejected;
    // The refusals show up just in the log, so the test listens to it and cuts the tool name out
    // after the marker. A direct connection runs the lambda at the moment of the emit and needs no
    // event loop, which matters because the list is read right after the registration call.
    const QMetaObject::Connection c = QObject::connect(
        AppLog::instance(), &AppLog::lineAppended, AppLog::instance(),
        [&rejected](const QString &, const QString &line) {
            const QString marker = QStringLiteral("Rejected duplicate tool registration: ");
            const qsizetype at = line.indexOf(marker);
            if (at >= 0)
                rejected << line.mid(at + marker.size()).trimmed();
        },
        Qt::DirectConnection);
    // Kept to show further down that the second registration left the same tool object in place,
    // not an equal replacement.
    const std::shared_ptr<ITool> before = rig.registry.find(QStringLiteral("Shell"));
    registerAgentTools(&rig.registry, rig.deps);
    // The lambda holds a reference to the local list and its context object is the log instance,
    // which outlives this function, so the connection has to be cut by hand.
    QObject::disconnect(c);
    // A name that was logged more than once is kept at its first place, so the order can still be
    // compared.
    rejected.removeDuplicates();
    // The order matters here, as this list is compared with the order of the refusals. A tool
    // added to the table has to be added at the same place in this list.
    const QStringList family {"Read", "Write", "StrReplace", "ApplyPatch", "Delete", "Glob",
                              "Ls", "Grep", "ReadLints", "Shell", "Await", "TodoWrite",
                              "SwitchMode", "AskQuestion", "Task", "WebSearch", "WebFetch",
                              "SemanticSearch", "EditNotebook", "CreatePlan", "GetMcpTools",
                              "CallDynamicTool"};
    const qsizetype plan = family.indexOf(QStringLiteral("CreatePlan"));
    // The parity tools sit in the table right after CreatePlan. That name has index 19, so the
    // expected order is the first 20 names, then the parity names, then GetMcpTools and
    // CallDynamicTool.
    QCOMPARE(rejected, family.mid(0, plan + 1) + parityToolNames() + family.mid(plan + 1));
    QCOMPARE(rig.registry.toolNames().size(), names.size());
    QCOMPARE(rig.registry.find(QStringLiteral("Shell")), before);
    // Every name of the main family is one an exec request may reach.
    for (const QString &name : family)
        QVERIFY2(AgentV1ModelProvider::modelFacingToolNames().contains(name), qPrintable(name));
    QVERIFY(AgentV1ModelProvider::modelFacingToolNames().contains(QStringLiteral("GetDynamicTools")));
}

void TestAgentShell::runsThroughTheRegistry()
{
    Rig rig;
    const std::optional<ToolResult> r
        = rig.invoke(QStringLiteral("Shell"), {{"command", "echo hi"}});
    QVERIFY(r);
    QVERIFY2(r->ok, qPrintable(r->errorMessage));
    QCOMPARE(r->status, 200);
    QCOMPARE(stdoutOf(*r), QStringLiteral("hi\n"));
    // The fallback of -1 makes a missing exit code fail, where a plain toInt would return 0 and
    // pass as success.
    QCOMPARE(r->data.value("exit_code").toInt(-1), 0);
    QCOMPARE(r->data.value("cwd").toString(), rig.root());
    const QString shellId = r->data.value("shell_id").toString();
    QVERIFY(!shellId.isEmpty());
    // Both keys carry one id, so a caller may use either to refer to this shell.
    QCOMPARE(r->data.value("task_id").toString(), shellId);
    QVERIFY(QFile::exists(r->data.value("output_file_path").toString()));
    // The key is left out when nothing was cut, so its presence alone is the sign of truncation.
    QVERIFY(!r->data.contains("stdout_truncated"));
}

void TestAgentShell::exitCodeIsCommandFailed()
{
    Rig rig;
    const std::optional<ToolResult> r
        = rig.execute(QStringLiteral("Shell"), {{"command", "echo out; exit 2"}});
    QVERIFY(r);
    // A command that ran and failed is still a successful tool call: ok stays true and the status
    // is 200. Code that wants to know whether the command itself worked must look at errorCode or
    // exit_code, not at ok.
    QVERIFY(r->ok);
    QCOMPARE(r->status, 200);
    QCOMPARE(r->errorCode, QStringLiteral("command_failed"));
    QCOMPARE(r->errorMessage, QStringLiteral("Command exited with code 2"));
    QCOMPARE(r->data.value("exit_code").toInt(), 2);
    QCOMPARE(stdoutOf(*r), QStringLiteral("out\n"));
}

void TestAgentShell::backgroundRuns_data()
{
    QTest::addColumn<QJsonObject>("extra");
    QTest::newRow("block 0") << options({{"block_until_ms", 0}});
    // The 60000 is overruled by is_background; were it honoured, the call would return after the
    // command had ended and still_running would not be true.
    QTest::newRow("is_background") << options({{"is_background", true}, {"block_until_ms", 60000}});
}

void TestAgentShell::backgroundRuns()
{
    QFETCH(QJsonObject, extra);
    Rig rig;
    QJsonObject arguments = extra;
    // The short sleep keeps the command alive past the return of the Shell call, so that
    // still_running can be seen as true, and the output appears later for Await to collect.
    arguments.insert("command", "sleep 0.3; echo done");
    const std::optional<ToolResult> r = rig.invoke(QStringLiteral("Shell"), arguments);
    QVERIFY(r);
    QVERIFY2(r->ok, qPrintable(r->errorMessage));
    QVERIFY(r->data.value("still_running").toBool());
    QVERIFY(r->data.value("background").toBool());
    QCOMPARE(r->data.value("terminals_folder").toString(), rig.svc.terminalsFolder());
    const QString shellId = r->data.value("shell_id").toString();
    QVERIFY(!shellId.isEmpty());
    QVERIFY(rig.svc.snapshot(shellId).backgrounded);

    // The shell id is what links the two calls. Await returns as soon as the command ends, well
    // within its 20000 ms, and the wake reason tells this from a wait that ran out.
    const std::optional<ToolResult> waited
        = rig.invoke(QStringLiteral("Await"), {{"shell_id", shellId}, {"block_until_ms", 20000}});
    QVERIFY(waited);
    QVERIFY2(waited->ok, qPrintable(waited->errorMessage));
    QCOMPARE(waited->data.value("wake_reason").toString(), QStringLiteral("exit"));
    QCOMPARE(waited->data.value("stdout").toString(), QStringLiteral("done\n"));
}

void TestAgentShell::refusals()
{
    Rig rig;
    // A command of blanks counts as missing and is refused with 400, not handed to bash.
    const std::optional<ToolResult> empty
        = rig.invoke(QStringLiteral("Shell"), {{"command", "  "}});
    QVERIFY(empty);
    QCOMPARE(empty->status, 400);
    QCOMPARE(empty->errorCode, QStringLiteral("invalid_input"));
    QCOMPARE(empty->errorMessage, QStringLiteral("command is required"));

    // Built by hand with a null session service and executed directly, without the registry, to
    // reach the tool's own check for the service.
    AgentShellTool lone(nullptr, rig.fixture.workspace(), rig.appSettings(), rig.fixture.bus());
    const ToolResult none = lone.execute({{"command", "echo hi"}}, ToolExecutionContext());
    QCOMPARE(none.status, 500);
    QCOMPARE(none.errorCode, QStringLiteral("shell_unavailable"));
    QCOMPARE(none.errorMessage, QStringLiteral("Shell session service missing"));
}

void TestAgentShell::allNeedsTheUser()
{
    Rig rig;
    // The folder lies outside the workspace, which confinement would refuse, so the command can
    // succeed just when "all" really lifts the limits.
    const QJsonObject arguments {{"command", "pwd"},
                                 {"working_directory", rig.fixture.outsideRoot()},
                                 {"required_permissions", QJsonArray {"all"}}};
    // Asking for "all" is not enough by itself: without the user's approval the call ends in a 403
    // that carries what an approval prompt needs, namely the escalation, the permission and a
    // title.
    const std::optional<ToolResult> asked = rig.invoke(QStringLiteral("Shell"), arguments);
    QVERIFY(asked);
    QCOMPARE(asked->status, 403);
    QCOMPARE(asked->errorCode, QStringLiteral("permission_requires_ask"));
    QCOMPARE(asked->data.value("escalation").toString(), QStringLiteral("all"));
    QCOMPARE(asked->data.value("permission").toString(), QStringLiteral("terminal.execute"));
    QCOMPARE(asked->data.value("title").toString(), QStringLiteral("Shell needs approval"));

    // The approval comes from the host through the invoke options, not from the model's arguments,
    // which are the same in both calls.
    ToolInvokeOptions approved;
    approved.hostUserApproved = true;
    const std::optional<ToolResult> ran = rig.invoke(QStringLiteral("Shell"), arguments, approved);
    QVERIFY(ran);
    QVERIFY2(ran->ok, qPrintable(ran->errorMessage));
    QCOMPARE(stdoutOf(*ran), rig.fixture.outsideRoot() + QLatin1Char('\n'));
}

void TestAgentShell::networkEscalation()
{
    Rig rig;
    rig.appSettings()->setShellDenyNetworkByDefault(true);
    // Printing curl's version makes no connection, so the refusal rests on the command text and
    // not on real traffic. It also lets the approved runs succeed on a machine that is offline.
    const QJsonObject plain {{"command", "curl --version"}};
    const std::optional<ToolResult> blocked = rig.invoke(QStringLiteral("Shell"), plain);
    QVERIFY(blocked);
    QCOMPARE(blocked->status, 403);
    QCOMPARE(blocked->errorCode, QStringLiteral("smart_mode_blocked"));

    QJsonObject network = plain;
    network.insert("required_permissions", QJsonArray {"full_network"});
    // The request for full_network turns the plain block into a question: the status stays 403,
    // but the error code changes from smart_mode_blocked to permission_requires_ask.
    const std::optional<ToolResult> asked = rig.invoke(QStringLiteral("Shell"), network);
    QVERIFY(asked);
    QCOMPARE(asked->status, 403);
    QCOMPARE(asked->errorCode, QStringLiteral("permission_requires_ask"));
    QCOMPARE(asked->data.value("escalation").toString(), QStringLiteral("full_network"));

    ToolInvokeOptions approved;
    approved.hostUserApproved = true;
    const std::optional<ToolResult> ran = rig.invoke(QStringLiteral("Shell"), network, approved);
    QVERIFY(ran);
    QVERIFY2(ran->ok, qPrintable(ran->errorMessage));
    QVERIFY(stdoutOf(*ran).startsWith(QLatin1String("curl ")));

    // With the denial switched off, full_network asks for nothing beyond the normal limits, so the
    // same arguments now run without approval.
    rig.appSettings()->setShellDenyNetworkByDefault(false);
    const std::optional<ToolResult> free = rig.invoke(QStringLiteral("Shell"), network);
    QVERIFY(free);
    QVERIFY2(free->ok, qPrintable(free->errorMessage));
}

void TestAgentShell::autoReviewApprovesOneCall()
{
    Rig rig;
    QVERIFY(gitInit(rig.root()));
    // Even under allow_all the automatic checks hold back a command that may write; the read-only
    // "git status" goes through.
    rig.appSettings()->setAgentPermissionMode(QStringLiteral("allow_all"));
    rig.appSettings()->setPreference(QStringLiteral("terminal_ai_checks"), true);

    const std::optional<ToolResult> status
        = rig.invoke(QStringLiteral("Shell"), {{"command", "git status"}});
    QVERIFY(status);
    QVERIFY2(status->ok, qPrintable(status->errorMessage));

    const QJsonObject touch {{"command", "touch x"}};
    const std::optional<ToolResult> held = rig.invoke(QStringLiteral("Shell"), touch);
    QVERIFY(held);
    QCOMPARE(held->status, 403);
    QCOMPARE(held->errorCode, QStringLiteral("smart_mode_blocked"));
    QVERIFY(held->data.value("hide_from_client").toBool());
    const QString reason = held->data.value("smart_mode_block_reason").toString();
    QCOMPARE(reason,
             QStringLiteral("Auto-review: shell command requires approval before running."));

    // The second step of the exchange: the same command comes back with the approval flag and the
    // reason from the first refusal, and the hidden block becomes a card shown to the user.
    QJsonObject retry = touch;
    retry.insert("request_smart_mode_approval", true);
    retry.insert("smart_mode_block_reason", reason);
    const std::optional<ToolResult> card = rig.invoke(QStringLiteral("Shell"), retry);
    QVERIFY(card);
    QCOMPARE(card->status, 403);
    QCOMPARE(card->errorCode, QStringLiteral("permission_requires_ask"));
    QCOMPARE(card->data.value("command").toString(), QStringLiteral("touch x"));
    // Neither the block nor the card may have run the command, so the file must not exist yet.
    QVERIFY(!rig.fixture.exists(QStringLiteral("x")));

    ToolInvokeOptions approved;
    approved.hostUserApproved = true;
    const std::optional<ToolResult> ran = rig.invoke(QStringLiteral("Shell"), retry, approved);
    QVERIFY(ran);
    QVERIFY2(ran->ok, qPrintable(ran->errorMessage));
    QVERIFY(rig.fixture.exists(QStringLiteral("x")));

    // The approval covered that call only.
    const std::optional<ToolResult> again = rig.invoke(QStringLiteral("Shell"), touch);
    QVERIFY(again);
    QCOMPARE(again->status, 403);
    QCOMPARE(again->errorCode, QStringLiteral("smart_mode_blocked"));
}

// With automatic apply off a command's writes could not be staged, so a command that may
// write waits for the user in the default mode too; a read-only one runs.
void TestAgentShell::reviewAsksBeforeWritingCommands()
{
    Rig rig;
    QVERIFY(gitInit(rig.root()));
    rig.appSettings()->setAgentPermissionMode(QStringLiteral("allow_all"));
    // The automatic checks are off, so the hold below can be traced to the auto-apply setting
    // alone.
    rig.appSettings()->setPreference(QStringLiteral("terminal_ai_checks"), false);
    rig.appSettings()->setAgentAutoApplyWrites(false);
    rig.fixture.write(QStringLiteral("keep.txt"), "USER\n");

    const QJsonObject write {{"command", "printf AGENT > keep.txt"}};
    const std::optional<ToolResult> held = rig.invoke(QStringLiteral("Shell"), write);
    QVERIFY(held);
    QCOMPARE(held->status, 403);
    QCOMPARE(held->errorCode, QStringLiteral("permission_requires_ask"));
    QVERIFY(held->data.value("smart_mode_block_reason").toString().contains("Review"));
    // The redirection would empty the file as soon as bash started, so unchanged content shows
    // that the command was not launched at all.
    QCOMPARE(rig.fixture.read(QStringLiteral("keep.txt")), QByteArray("USER\n"));

    const std::optional<ToolResult> status
        = rig.invoke(QStringLiteral("Shell"), {{"command", "git status"}});
    QVERIFY(status);
    QVERIFY2(status->ok, qPrintable(status->errorMessage));

    ToolInvokeOptions approved;
    approved.hostUserApproved = true;
    const std::optional<ToolResult> ran = rig.invoke(QStringLiteral("Shell"), write, approved);
    QVERIFY(ran);
    QVERIFY2(ran->ok, qPrintable(ran->errorMessage));
    // printf adds no newline, so the content is exactly AGENT, where the seeded text ended in one.
    QCOMPARE(rig.fixture.read(QStringLiteral("keep.txt")), QByteArray("AGENT"));

    rig.appSettings()->setAgentAutoApplyWrites(true);
    const std::optional<ToolResult> free
        = rig.invoke(QStringLiteral("Shell"), {{"command", "printf FREE > keep.txt"}});
    QVERIFY(free);
    QVERIFY2(free->ok, qPrintable(free->errorMessage));
    QCOMPARE(rig.fixture.read(QStringLiteral("keep.txt")), QByteArray("FREE"));
}

// The root is not known until the test has built its Rig, so the rows carry placeholders that the
// test fills in.
void TestAgentShell::confinement_data()
{
    QTest::addColumn<QString>("directory"); // "<root>" stands for the workspace root
    QTest::addColumn<QString>("expectedPwd"); // empty: refused
    QTest::newRow("climbs out") << QStringLiteral("../..") << QString();
    QTest::newRow("link to outside") << QStringLiteral("out-link") << QString();
    // The root is matched by exact case, so a path that differs in one letter's case is treated as
    // outside.
    QTest::newRow("root with a letter's case changed") << QStringLiteral("<ROOT>") << QString();
    QTest::newRow("relative sub") << QStringLiteral("sub") << QStringLiteral("<root>/sub");
    QTest::newRow("absolute sub") << QStringLiteral("<root>/sub") << QStringLiteral("<root>/sub");
}

void TestAgentShell::confinement()
{
    QFETCH(QString, directory);
    QFETCH(QString, expectedPwd);
    Rig rig;
    QVERIFY(rig.fixture.mkdir(QStringLiteral("sub")));
    // The link's own path lies inside the workspace and its target outside, so a check on the text
    // of the path would let it through; the link has to be resolved first.
    QVERIFY(QFile::link(rig.fixture.outsideRoot(), rig.fixture.path(QStringLiteral("out-link"))));
    QString caseChanged = rig.root();
    // For example, a root ending in "ws" becomes one ending in "wS". A last character without an
    // upper case form, such as a digit, would leave the path unchanged and the row would test
    // nothing, hence the check that follows.
    caseChanged[caseChanged.size() - 1] = caseChanged.back().toUpper();
    QVERIFY(caseChanged != rig.root());
    // QString::replace is case-sensitive by default, so the two placeholders do not get in each
    // other's way.
    directory.replace(QLatin1String("<root>"), rig.root());
    directory.replace(QLatin1String("<ROOT>"), caseChanged);
    expectedPwd.replace(QLatin1String("<root>"), rig.root());

    const std::optional<ToolResult> r = rig.invoke(
        QStringLiteral("Shell"), {{"command", "pwd"}, {"working_directory", directory}});
    QVERIFY(r);
    if (expectedPwd.isEmpty()) {
        QCOMPARE(r->status, 403);
        QCOMPARE(r->errorCode, QStringLiteral("cwd_outside_workspace"));
        QCOMPARE(r->errorMessage,
                 QStringLiteral("working_directory must stay inside a workspace root"));
    } else {
        QVERIFY2(r->ok, qPrintable(r->errorMessage));
        QCOMPARE(stdoutOf(*r), expectedPwd + QLatin1Char('\n'));
        QCOMPARE(r->data.value("cwd").toString(), expectedPwd);
    }
}

void TestAgentShell::cdTracking()
{
    Rig rig;
    QVERIFY(rig.fixture.mkdir(QStringLiteral("dir with space")));
    QVERIFY(rig.fixture.mkdir(QStringLiteral("sub")));
    const QString home = QDir::homePath();
    // The folder must exist for "cd ~/x" to succeed further down. It is made in the home folder of
    // the process, not in the workspace.
    QVERIFY(QDir(home).mkpath(QStringLiteral("x")));
    // The conversation id is what the folder is remembered under, so each scenario below uses its
    // own id and starts from the root.
    const auto run = [&rig](const QString &conversation, const QString &command) {
        ToolInvokeOptions o;
        o.conversationId = conversation;
        return rig.invoke(QStringLiteral("Shell"), {{"command", command}}, o);
    };

    const QString spaced = rig.fixture.path(QStringLiteral("dir with space"));
    std::optional<ToolResult> r
        = run(QStringLiteral("c1"), QStringLiteral("cd \"dir with space\""));
    QVERIFY(r && r->ok);
    QCOMPARE(r->data.value("cwd").toString(), spaced);
    QCOMPARE(rig.svc.conversationCwd(QStringLiteral("c1")), spaced);
    // The next command of the conversation runs there.
    r = run(QStringLiteral("c1"), QStringLiteral("pwd"));
    QVERIFY(r && r->ok);
    QCOMPARE(stdoutOf(*r), spaced + QLatin1Char('\n'));

    r = run(QStringLiteral("c2"), QStringLiteral("cd missing"));
    QVERIFY(r && r->ok);
    // A failed cd gives a non-zero exit code, though the call stays ok, and the conversation must
    // not move to the missing folder.
    QVERIFY(r->data.value("exit_code").toInt() != 0);
    QVERIFY(!rig.svc.conversationCwd(QStringLiteral("c2")).endsWith(QLatin1String("missing")));
    QCOMPARE(r->data.value("cwd").toString(), rig.root());

    // A cd followed by another command in the same line is tracked too, and the folder is kept for
    // the conversation.
    r = run(QStringLiteral("c3"), QStringLiteral("cd sub && pwd"));
    QVERIFY(r && r->ok);
    QCOMPARE(stdoutOf(*r), rig.fixture.path(QStringLiteral("sub")) + QLatin1Char('\n'));
    QCOMPARE(rig.svc.conversationCwd(QStringLiteral("c3")),
             rig.fixture.path(QStringLiteral("sub")));

    // The shell expands these; the tool does not guess, so the captured folder stands.
    r = run(QStringLiteral("c4"), QStringLiteral("cd ~/x"));
    QVERIFY(r && r->ok);
    QCOMPARE(r->data.value("cwd").toString(), rig.root());
    // Joining the argument to the root as plain text would give a folder named "~", which does not
    // exist and would be used for the next command.
    QVERIFY(rig.svc.conversationCwd(QStringLiteral("c4")) != rig.root() + QStringLiteral("/~/x"));
    r = run(QStringLiteral("c5"), QStringLiteral("cd $HOME"));
    QVERIFY(r && r->ok);
    QCOMPARE(r->data.value("cwd").toString(), rig.root());
    QVERIFY(rig.svc.conversationCwd(QStringLiteral("c5")) != rig.root() + QStringLiteral("/$HOME"));
}

void TestAgentShell::waitingEventCarriesTheRunTask()
{
    Rig rig;
    ToolInvokeOptions o;
    o.taskId = QStringLiteral("run-task-7");
    o.requestId = QStringLiteral("call-shell-7");
    // Even a command that ends at once announces its wait, so a listener can count on the event
    // for short foreground runs.
    QVERIFY(rig.invoke(QStringLiteral("Shell"), {{"command", "true"}}, o));
    o.requestId = QStringLiteral("call-await-7");
    // No shell id is given, so this is a plain wait of 50 ms, and it still announces itself.
    QVERIFY(rig.invoke(QStringLiteral("Await"), {{"block_until_ms", 50}}, o));

    const QList<BusEvent> waiting = rig.eventsOf(EventTypes::AgentAwaitWaiting);
    // One event per call, in call order. The task id is the run's, shared by both, while
    // tool_call_id is the request id that tells them apart.
    QCOMPARE(waiting.size(), 2);
    QCOMPARE(waiting.at(0).taskId, QStringLiteral("run-task-7"));
    QCOMPARE(waiting.at(0).payload.value("tool_call_id").toString(),
             QStringLiteral("call-shell-7"));
    QCOMPARE(waiting.at(0).payload.value("tool").toString(), QStringLiteral("Shell"));
    QCOMPARE(waiting.at(1).taskId, QStringLiteral("run-task-7"));
    QCOMPARE(waiting.at(1).payload.value("tool_call_id").toString(),
             QStringLiteral("call-await-7"));
    QCOMPARE(waiting.at(1).payload.value("tool").toString(), QStringLiteral("Await"));
}

void TestAgentShell::stopCancelsTheForegroundCommand()
{
    Rig rig;
    ToolInvokeOptions o;
    o.requestId = QStringLiteral("stop-shell");
    // The call blocks until the command ends, so it runs on a worker thread while this thread
    // cancels it. The lambda uses the rig by reference, so the call must be over before the rig is
    // destroyed.
    QFuture<ToolResult> future = QtConcurrent::run([&rig, o] {
        return rig.registry.invoke(QStringLiteral("Shell"),
                                   {{"command", "sleep 60"}, {"block_until_ms", 60000}}, o);
    });
    AgentShellTest::FutureGuard<ToolResult> guard {future};
    // Cancelling before the call has begun its wait would test something else, so the test first
    // waits for the event with this request id.
    QTRY_VERIFY_WITH_TIMEOUT(rig.sawWaitingFor(QStringLiteral("stop-shell")), 10000);
    QTest::qWait(200);
    QVERIFY(rig.registry.cancel(QStringLiteral("stop-shell")));
    // Ten seconds is far less than the 60 the command would sleep, so finishing in time shows that
    // the cancel ended it.
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 10000);
    const ToolResult r = future.result();
    QCOMPARE(r.status, 499);
    QCOMPARE(r.errorCode, QStringLiteral("cancelled"));

    const QList<BusEvent> ended = rig.eventsOf(EventTypes::AgentShellCompleted);
    QCOMPARE(ended.size(), 1);
    // Unlike the waiting event, the completed event carries the shell's own id as its task id,
    // which is why it can be used for the snapshot.
    const ShellSessionRecord record = rig.svc.snapshot(ended.first().taskId);
    QVERIFY(record.canceled);
    QVERIFY(record.pid > 0);
    // The result can arrive slightly before the system has removed the process, so its end is
    // polled for. The check on the pid comes first, because without a real process id this would
    // prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!AgentShellTest::processAlive(record.pid), 5000);
}

// Creates a QCoreApplication, which gives the polling macros and qWait an event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestAgentShell)

#include "tst_agent_shell.moc"
