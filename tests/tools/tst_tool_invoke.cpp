// The invocation pipeline end to end: every call runs on a worker thread while the main
// thread waits, bounded.
#include "support/FakeLocalApi.h"
#include "support/PipelineTestTools.h"
#include "support/TestSupport.h"

#include "agent/PermissionEngine.h"
#include "core/AppLog.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "mcp/HooksService.h"
#include "remote/LocalApiClient.h"
#include "settings/AppSettings.h"
#include "tools/ToolHost.h"
#include "tools/ToolRegistry.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QTest>
#include <QThread>
#include <QtConcurrent>

#include <atomic>
#include <memory>

using namespace TestSupport;

namespace {

// This is an upper bound in milliseconds, not a delay: the QTRY macros and the polling loop in
// hooksWithTheMainThreadBlocked() stop as soon as the call has finished, so a high value costs
// time only when something hangs.
constexpr int kWaitMs = 20000;

// A registry over real services, with private settings, and the log lines it writes.
struct Fixture
{
    // Declaration order matters. Members are destroyed in reverse, so the registry goes before the
    // hooks, workspace, permissions and bus whose addresses it was given, and the temp folder goes
    // last, after everything that may use files in it.
    TempWorkspace dir;
    // Held by pointer because it has to be built inside the constructor body, after the
    // environment variable is set. A plain member would be constructed before the body runs.
    std::unique_ptr<AppSettings> settings;
    EventBus bus;
    PermissionEngine permissions{&bus};
    WorkspaceService workspace{nullptr};
    HooksService hooks{&workspace};
    ToolRegistry registry{&permissions, &bus, &workspace};
    // Guards `lines`, which the log callback appends to from another thread while the test thread
    // counts. It is mutable so that the const linesContaining() can lock it.
    mutable QMutex linesMutex;
    QStringList lines;
    QMetaObject::Connection logConnection;

    Fixture()
    {
        // The variable has to be in place before AppSettings is constructed on the next line. It
        // belongs to the whole process, so two Fixtures must not be alive at the same time.
        qputenv("VORLIX_SETTINGS_INI", dir.path(QStringLiteral("settings.ini")).toUtf8());
        settings = std::make_unique<AppSettings>();
        // The open folder is what calls later report as their workspace root; capabilityGate()
        // compares that value with dir.root().
        workspace.open(dir.root());
        // The registry gets the same service that loadHooks() fills later, so a test can load its
        // hooks at any point before it invokes a tool.
        registry.setHooksService(&hooks);
        // Lines are written on the worker thread.
        logConnection = QObject::connect(AppLog::instance(), &AppLog::lineAppended,
                                         [this](const QString &, const QString &line) {
                                             // The connection has no receiver object, so Qt runs
                                             // this lambda directly on whichever thread emits the
                                             // signal. Without the lock, an append could collide
                                             // with a count on the main thread.
                                             QMutexLocker lock(&linesMutex);
                                             lines.append(line);
                                         });
    }
    ~Fixture()
    {
        // The log singleton outlives the fixture and the lambda holds `this`. With no receiver
        // object, Qt cannot drop the connection by itself, and a line logged afterwards would
        // write into a destroyed list.
        QObject::disconnect(logConnection);
        // The settings object is destroyed while the variable still names its file; only then is
        // the variable removed, so the next test starts without it.
        settings.reset();
        qunsetenv("VORLIX_SETTINGS_INI");
    }

    // Counts lines, not occurrences: a line that holds the text twice still adds one.
    int linesContaining(const QString &text) const
    {
        QMutexLocker lock(&linesMutex);
        int n = 0;
        for (const QString &line : lines)
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    // Returns copies of the bus's events in the order the bus hands them out, reading from 0 with
    // the retention limit as the maximum. An empty type selects all of them. The bus is new for
    // each test, so counts start at zero.
    QList<BusEvent> events(const QString &type = QString()) const
    {
        QList<BusEvent> out;
        for (const BusEvent &e : bus.eventsAfter(0, EventBus::kRetention)) {
            if (type.isEmpty() || e.type == type)
                out.append(e);
        }
        return out;
    }
    // Adds up the four ways a call can end. Comparing the sum with 1 catches both a missing end
    // event and a call that reports two different endings, which a count of a single type would
    // miss.
    int endEvents() const
    {
        return events(EventTypes::ToolCompleted).size() + events(EventTypes::ToolFailed).size()
            + events(EventTypes::ToolCancelled).size() + events(EventTypes::ToolTimedOut).size();
    }
    // A hooks.json with one command per event, each a script written into the temp folder.
    void loadHooks(const QList<QPair<QString, QString>> &eventScripts)
    {
        QJsonObject table;
        int n = 0;
        for (const auto &[event, script] : eventScripts) {
            // The counter runs across all events, so scripts are named hook0.sh, hook1.sh and so
            // on, and two scripts for the same event never overwrite each other.
            const QString path = dir.path(QStringLiteral("hook%1.sh").arg(n++));
            dir.write(QFileInfo(path).fileName(), script.toUtf8());
            // The list stored so far is read back before appending, so repeated events build one
            // ordered list. Two "beforeToolCall" pairs give one key with two commands, in the
            // order passed in; hookChains() relies on this.
            QJsonArray list = table.value(event).toArray();
            // The single quotes keep a path with spaces together as one argument to sh.
            list.append(QJsonObject{{"command", QStringLiteral("sh '%1'").arg(path)}});
            table.insert(event, list);
        }
        // Written after the loop, when the table is complete and each script it names is already
        // on disk, and loaded straight afterwards.
        dir.write(QStringLiteral("hooks.json"), QJsonDocument(QJsonObject{{"hooks", table}}).toJson());
        hooks.loadFile(dir.path(QStringLiteral("hooks.json")));
    }
    // Looks a name up in the temp folder. The hook scripts create marker files by relative name,
    // so finding one here depends on the hooks running with that folder as their working
    // directory.
    bool exists(const QString &name) const { return QFile::exists(dir.path(name)); }
};

// Builds a definition for the fake tools. The parameter order differs from testToolDefinition(),
// which takes the category before the permissions, because most tests here need permissions and
// leave out the category.
ToolDefinition def(const QString &name, const QStringList &permissions = {},
                   const QString &category = QString())
{
    ToolDefinition d = testToolDefinition(name, category, permissions);
    // The stand-in for Shell runs its `command`, as Shell does.
    d.commandArgumentRuns = name == QLatin1String("Shell");
    return d;
}

// The echo tool answers with the context and arguments it was called with, so tests can see what
// reached the tool. If the key is missing this gives an empty object, whose values then read as
// empty strings or zero.
QJsonObject contextOf(const ToolResult &r)
{
    return r.data.value("context").toObject();
}

// The arguments as the tool received them, after the registry has removed or replaced reserved
// keys, which may differ from what the caller passed in.
QJsonObject argumentsOf(const ToolResult &r)
{
    return r.data.value("arguments").toObject();
}

} // namespace

// Runs the call on a worker and waits for it here, serving queued calls meanwhile.
#define INVOKE(out, registryPtr, name, args, options)                                            \
    do {                                                                                          \
        ToolRegistry *reg_ = (registryPtr);                                                       \
        const QString name_ = (name);                                                             \
        const QJsonObject args_ = (args);                                                         \
        const ToolInvokeOptions options_ = (options);                                             \
        QFuture<ToolResult> future_ =                                                             \
            QtConcurrent::run([reg_, name_, args_, options_] { return reg_->invoke(name_, args_, options_); }); \
        QTRY_VERIFY_WITH_TIMEOUT(future_.isFinished(), kWaitMs);                                  \
        (out) = future_.result();                                                                 \
    } while (false)

// Qt Test calls init() before and cleanup() after each test function, and for each data row
// separately, so every row gets its own registry, bus, settings and temp folder. Tests act through
// reg() and then check the result, the events on the bus, the log lines and the marker files left
// by hooks.
class TstToolInvoke : public QObject
{
    Q_OBJECT

    std::unique_ptr<Fixture> m_fx;
    // Valid only between init() and cleanup(). Qt Test runs the _data functions before init(),
    // when the pointer is still null, so a _data function must not call this or reg().
    Fixture &fx() { return *m_fx; }
    ToolRegistry *reg() { return &m_fx->registry; }

private slots:
    void initTestCase()
    {
        // Set once, before the first Fixture builds its settings, because QSettings and
        // QStandardPaths derive their default locations from these process-wide names.
        QCoreApplication::setOrganizationName(QStringLiteral("Vorlix"));
        QCoreApplication::setApplicationName(QStringLiteral("Vorlix"));
        // A static call rather than part of the Fixture, so it is made once ahead of the first
        // test and no test here replaces it.
        ToolHost::installHostRequest(&LocalApiClient::postForTools);
    }
    void init() { m_fx = std::make_unique<Fixture>(); }
    // Destroys the fixture here instead of letting init() overwrite it. Assigning over a live one
    // would build the new fixture first and then run the old destructor, which would unset the
    // environment variable the new one had just set.
    void cleanup() { m_fx.reset(); }

    void unknownTool()
    {
        ToolInvokeOptions options;
        // The padding is deliberate. An unknown tool is turned away before the id is cleaned up,
        // so it must come back with its spaces, whereas requestIds() expects "  r-7 " to become
        // "r-7" for a tool that exists.
        options.requestId = QStringLiteral("  r-x ");
        ToolResult r;
        // The JSON is wrapped in parentheses because the preprocessor splits macro arguments at
        // commas that only braces enclose. INVOKE also returns from the enclosing function when
        // the wait times out, so it can be used only where a plain `return;` compiles.
        INVOKE(r, reg(), "x", QJsonObject({{"a", 1}}), options);
        QCOMPARE(r.status, 404);
        QCOMPARE(r.errorCode, QStringLiteral("tool_not_found"));
        QCOMPARE(r.errorMessage, QStringLiteral("Unknown tool: x"));
        QCOMPARE(r.metadata.requestId, QStringLiteral("  r-x "));
        QCOMPARE(r.metadata.tool, QStringLiteral("x"));
        // The size is that of the compact JSON text: {"a":1} has seven characters.
        QCOMPARE(r.metadata.inputBytes, 7);
        QCOMPARE(r.metadata.lifecycle, ToolLifecycle::Failed);
        // A name that matches no tool leaves neither an event nor a log line, but the metrics
        // checked below still have to mention it.
        QVERIFY(fx().events().isEmpty());
        QCOMPARE(fx().linesContaining("tool "), 0);
        QVERIFY(QJsonDocument(reg()->metricsJson()).toJson().contains("\"x\""));
    }

    void requestIds_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected"); // empty: a fresh UUID
        QTest::newRow("blank") << "   " << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("padded") << "  r-7 " << "r-7";
    }
    // Follows one id through the places it must agree: the result's metadata, the context given to
    // the tool, the task id and payload of the start event, the completion event and the log.
    void requestIds()
    {
        QFETCH(QString, given);
        QFETCH(QString, expected);
        reg()->registerTool(makeEchoTool(def("echo")));
        ToolInvokeOptions options;
        options.requestId = given;
        ToolResult r;
        INVOKE(r, reg(), "echo", QJsonObject(), options);
        QVERIFY(r.ok);
        const QString id = r.metadata.requestId;
        if (expected.isEmpty()) {
            // A UUID written without braces is 32 hex digits plus 4 hyphens, 36 characters in all.
            // The pattern also demands lower case.
            QCOMPARE(id.size(), 36);
            QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                        .match(id).hasMatch());
        } else {
            QCOMPARE(id, expected);
        }
        QCOMPARE(contextOf(r).value("request_id").toString(), id);
        const QList<BusEvent> started = fx().events(EventTypes::ToolStarted);
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().taskId, id);
        QCOMPARE(started.first().payload.value("request_id").toString(), id);
        QCOMPARE(fx().events(EventTypes::ToolCompleted).first().taskId, id);
        // Two lines are expected, one for the start and one for the end of the call. The trailing
        // space closes the id, so a search for "r-7" cannot match a line about "r-70".
        QCOMPARE(fx().linesContaining(QStringLiteral("request=%1 ").arg(id)), 2);
    }

    void timeouts_data()
    {
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("toolDefault");
        QTest::addColumn<int>("expected"); // 0: no deadline
        // Zero and a negative value differ: 0 switches the deadline off even though the tool has a
        // default of 30000, while -1 defers to the tool. In the last row the tool's own default is
        // 0, so deferring also ends without a deadline.
        QTest::newRow("0 means none") << 0 << 30000 << 0;
        QTest::newRow("-1 takes the default") << -1 << 30000 << 30000;
        QTest::newRow("own value") << 5000 << 30000 << 5000;
        QTest::newRow("default of 0 gives none") << -1 << 0 << 0;
    }
    void timeouts()
    {
        QFETCH(int, timeoutMs);
        QFETCH(int, toolDefault);
        QFETCH(int, expected);
        ToolDefinition d = def("echo");
        d.defaultTimeoutMs = toolDefault;
        reg()->registerTool(makeEchoTool(d));
        ToolInvokeOptions options;
        options.timeoutMs = timeoutMs;
        // The moment at which the registry reads the clock is unknown, so it is bracketed. With a
        // timeout of 5000 the deadline must lie between before + 5000 and after + 5000, which
        // holds however slowly the worker starts.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        ToolResult r;
        INVOKE(r, reg(), "echo", QJsonObject(), options);
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        // JSON numbers are doubles; milliseconds since the epoch are far below 2^53, so the
        // conversion to an integer loses nothing.
        const qint64 deadline = qint64(contextOf(r).value("deadline_ms").toDouble());
        if (expected == 0) {
            QCOMPARE(deadline, qint64(0));
        } else {
            QVERIFY(deadline >= before + expected);
            QVERIFY(deadline <= after + expected);
        }
    }

    void cancelledBeforeTheCall()
    {
        reg()->registerTool(makeEchoTool(def("echo")));
        // The hook leaves a file behind if it runs, which is how the test can tell that the call
        // stopped before the before-hooks.
        fx().loadHooks({{"beforeToolCall", "touch before-ran\n"}});
        ToolInvokeOptions options;
        options.cancelToken = std::make_shared<CancellationToken>();
        // Cancelled before the call begins, so the first check has to catch it. The call still
        // reports one cancelled event although it never reported a start.
        options.cancelToken->requestCancel();
        ToolResult r;
        INVOKE(r, reg(), "echo", QJsonObject(), options);
        QCOMPARE(r.status, 499);
        QCOMPARE(r.errorCode, QStringLiteral("cancelled"));
        QCOMPARE(r.metadata.lifecycle, ToolLifecycle::Cancelled);
        QVERIFY(fx().events(EventTypes::ToolStarted).isEmpty());
        QCOMPARE(fx().events(EventTypes::ToolCancelled).size(), 1);
        QVERIFY(!fx().exists("before-ran"));
    }

    // The deadline passes while the arguments are validated: the first check saw time
    // left, the second does not, so the tool never runs.
    void deadlineCaughtAtSecondCheck()
    {
        // Each item equals the last value of the enum, so the input is valid and the call cannot
        // fail with 400 instead. It is also the worst case for a validator that scans the list in
        // order: 6000 items times 6000 values makes 36 million comparisons.
        QJsonArray values;
        QJsonArray items;
        for (int i = 0; i < 6000; ++i) {
            values.append(i);
            items.append(5999);
        }
        ToolDefinition d = def("echo");
        d.inputSchema = QJsonObject{
            {"type", "object"},
            {"properties", QJsonObject{{"xs", QJsonObject{{"type", "array"},
                                                          {"items", QJsonObject{{"enum", values}}}}}}}};
        // Atomic because the tool would increment it on the worker thread while the test reads it
        // here.
        std::atomic<int> ran{0};
        reg()->registerTool(std::make_unique<FakeTool>(d, [&ran](const QJsonObject &, const ToolExecutionContext &) {
            ran.fetch_add(1);
            return ToolResult::success(QJsonObject());
        }));
        ToolInvokeOptions options;
        // The limit has to be long enough for the first check to pass and short enough to run out
        // during validation. Changing it, or the array size above, shifts which check catches the
        // deadline.
        options.timeoutMs = 40;
        ToolResult r;
        INVOKE(r, reg(), "echo", QJsonObject({{"xs", items}}), options);
        QCOMPARE(r.status, 408);
        QCOMPARE(r.errorCode, QStringLiteral("timed_out"));
        QCOMPARE(r.metadata.lifecycle, ToolLifecycle::TimedOut);
        QCOMPARE(ran.load(), 0);
        QVERIFY(fx().events(EventTypes::ToolStarted).isEmpty());
    }

    void validation_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<bool>("ok");
        // The schema used by validation() forbids additional properties, yet this row must pass:
        // keys that begin with an underscore do not count against it. "other" in the next row has
        // no underscore and is refused.
        QTest::newRow("path with reserved keys")
            << QJsonObject{{"path", "a"}, {"_conversation_id", "c1"}, {"_host_user_approved", true},
                           {"_other", 1}}
            << true;
        QTest::newRow("unknown key") << QJsonObject{{"path", "a"}, {"other", 1}} << false;
        // A reserved key is no substitute for a required one: with only "_task_id" given, "path"
        // is still missing and the call ends with 400.
        QTest::newRow("missing path") << QJsonObject{{"_task_id", "t"}} << false;
    }
    void validation()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(bool, ok);
        ToolDefinition d = def("echo");
        d.inputSchema = QJsonObject{{"type", "object"},
                                    {"properties", QJsonObject{{"path", QJsonObject{{"type", "string"}}}}},
                                    {"required", QJsonArray{"path"}},
                                    {"additionalProperties", false}};
        reg()->registerTool(makeEchoTool(d));
        ToolResult r;
        INVOKE(r, reg(), "echo", arguments, ToolInvokeOptions());
        QCOMPARE(r.ok, ok);
        if (!ok) {
            QCOMPARE(r.status, 400);
            QCOMPARE(r.error.category, QStringLiteral("validation"));
            QVERIFY(fx().events(EventTypes::ToolStarted).isEmpty());
        } else {
            // Only the trusted values reach the tool; the caller's "_other" stays.
            QCOMPARE(argumentsOf(r).value("path").toString(), QStringLiteral("a"));
            QVERIFY(!argumentsOf(r).contains("_conversation_id"));
            QVERIFY(!argumentsOf(r).contains("_host_user_approved"));
            QCOMPARE(argumentsOf(r).value("_other").toInt(), 1);
            // The options carry no conversation id, so the context must show an empty one. Seeing
            // "c1" here would mean that a value from the caller's arguments had leaked into the
            // context.
            QCOMPARE(contextOf(r).value("conversation_id").toString(), QString());
        }
    }

    void permissionGate_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("permissions");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("networkAccess"); // "" keeps the default (allow)
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QJsonObject>("data"); // keys that must be in the data, with values

        const QJsonObject none;
        const QString ask = QStringLiteral("permission_requires_ask");
        QTest::newRow("fs.read allowed") << "echo" << QStringList{"fs.read"} << none << "" << 200 << ""
                                         << "" << none;
        // An ask is reported as a failed call with status 403, and its data holds what an approval
        // card needs: the permission, the kind of interaction, a title and the target, here the
        // path copied from the arguments.
        QTest::newRow("fs.write asks")
            << "echo" << QStringList{"fs.write"} << QJsonObject{{"path", "a.txt"}} << "" << 403 << ask
            << "Permission 'fs.write' is not allowed (requires_ask)"
            << QJsonObject{{"permission", "fs.write"}, {"reason", "requires_ask"}, {"interaction", "fs_write"},
                           {"title", "Write file?"}, {"path", "a.txt"}};
        // An id the permission engine does not know is refused outright with permission_denied
        // rather than turned into a question, so no interaction or title is expected.
        QTest::newRow("unknown id denied")
            << "echo" << QStringList{"x.unknown"} << none << "" << 403 << "permission_denied"
            << "Permission 'x.unknown' is not allowed (unknown_permission)"
            << QJsonObject{{"permission", "x.unknown"}, {"reason", "unknown_permission"}};
        // The permissions are checked in the order listed. fs.read passes, git.push asks and ends
        // the check, and fs.write is never reached, so the answer names git.push alone.
        QTest::newRow("first failure stops the gate")
            << "echo" << QStringList{"fs.read", "git.push", "fs.write"} << none << "" << 403 << ask
            << "Permission 'git.push' is not allowed (requires_ask)"
            << QJsonObject{{"permission", "git.push"}, {"interaction", "git_push"}, {"title", "Git push?"}};
        // The caller asks for the card and gives a block reason, so the result is an ask whose
        // message is that reason instead of the usual "Permission ... is not allowed" text.
        QTest::newRow("shell with native card")
            << "Shell" << QStringList{"terminal.execute"}
            << QJsonObject{{"command", "rm -rf x"}, {"description", "clean"},
                           {"request_smart_mode_approval", true},
                           {"smart_mode_block_reason", "Auto-review: shell command requires approval before running."}}
            << "" << 403 << ask << "Auto-review: shell command requires approval before running."
            << QJsonObject{{"interaction", "smart_mode"}, {"title", "Shell needs approval"},
                           {"command", "rm -rf x"}, {"description", "clean"}};
        // The same command without the two card arguments gives the code smart_mode_blocked
        // instead of an ask. The empty message column means the text is not compared.
        QTest::newRow("shell hidden auto-review block")
            << "Shell" << QStringList{"terminal.execute"} << QJsonObject{{"command", "rm -rf x"}} << "" << 403
            << "smart_mode_blocked" << "" << none;
        QTest::newRow("make asks here")
            << "Shell" << QStringList{"terminal.execute"} << QJsonObject{{"command", "make"}} << "" << 403
            << "smart_mode_blocked" << "" << none;
        const QJsonObject networkCard{{"request_smart_mode_approval", true},
                                      {"smart_mode_block_reason",
                                       "Auto-review: network access requires approval before running."}};
        // A copy, so that the shared card arguments stay unchanged while this row adds the fields
        // expected back in the data.
        QJsonObject networkArgs = networkCard;
        networkArgs.insert("url", "https://example.com/");
        networkArgs.insert("search_term", "needle");
        networkArgs.insert("namespace", "ns1");
        networkArgs.insert("toolName", "lookup");
        // Two fields change on the way: the argument "toolName" returns as "mcp_tool", and the
        // description, which the caller did not give, must be present as an empty string.
        QTest::newRow("network with native card")
            << "Fetch" << QStringList{"network.access"} << networkArgs << "deny" << 403 << ask
            << "Auto-review: network access requires approval before running."
            << QJsonObject{{"interaction", "network"}, {"title", "Network access"}, {"url", "https://example.com/"},
                           {"search_term", "needle"}, {"namespace", "ns1"}, {"mcp_tool", "lookup"},
                           {"description", ""}};
        QTest::newRow("network hidden block")
            << "Fetch" << QStringList{"network.access"} << QJsonObject{{"url", "https://example.com/"}} << "deny"
            << 403 << "smart_mode_blocked" << "" << none;
        QTest::newRow("network auto-allowed") << "Fetch" << QStringList{"network.access"} << none << "allow"
                                              << 200 << "" << "" << none;
        // There is no top-level "path" here, so the card has to take it from the entry in
        // "patches".
        QTest::newRow("fs.delete path from patches")
            << "echo" << QStringList{"fs.delete"}
            << QJsonObject{{"patches", QJsonArray{QJsonObject{{"path", "x.txt"}}}}} << "" << 403 << ask
            << "Permission 'fs.delete' is not allowed (requires_ask)"
            << QJsonObject{{"path", "x.txt"}, {"interaction", "fs_delete"}, {"title", "Delete file?"}};
        // With no "branch" argument the refspec supplies the branch, "main" here.
        // gitPushEmptyBranch() covers the case where "branch" is present but empty.
        QTest::newRow("git.push branch from refspec")
            << "echo" << QStringList{"git.push"} << QJsonObject{{"refspec", "main"}, {"remote", "origin"}} << ""
            << 403 << ask << "Permission 'git.push' is not allowed (requires_ask)"
            << QJsonObject{{"branch", "main"}, {"remote", "origin"}};
    }
    void permissionGate()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, permissions);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, networkAccess);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QJsonObject, data);
        if (!networkAccess.isEmpty())
            fx().settings->setPreference("auto_run_network_access", networkAccess);
        reg()->registerTool(makeEchoTool(def(tool, permissions)));
        ToolResult r;
        INVOKE(r, reg(), tool, arguments, ToolInvokeOptions());
        QCOMPARE(r.status, status);
        QCOMPARE(r.errorCode, code);
        if (!message.isEmpty())
            QCOMPARE(r.errorMessage, message);
        // A subset check: keys in the result that the row does not list are ignored. A missing key
        // reads as undefined, which is not equal to an empty string, so the row that expects an
        // empty description really requires the key.
        for (auto it = data.begin(); it != data.end(); ++it)
            QCOMPARE(r.data.value(it.key()), it.value());
        // A call stopped by the gate counts as failed without having started: one failed event and
        // no start event. Code that pairs starts with ends has to allow for this.
        if (!r.ok) {
            QCOMPARE(r.metadata.lifecycle, ToolLifecycle::Failed);
            QVERIFY(fx().events(EventTypes::ToolStarted).isEmpty());
            QCOMPARE(fx().events(EventTypes::ToolFailed).size(), 1);
        }
    }

    // A user who chose "ask" decides every shell and network ask: the card, never the hidden
    // block, whatever the arguments carry.
    void askModeShowsTheCard_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("permission");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("interaction");
        QTest::newRow("shell") << "Shell" << "terminal.execute" << QJsonObject{{"command", "rm -rf x"}}
                               << "smart_mode";
        // The card arguments make no difference in this mode: the expected outcome is the same as
        // in the row above, which lacks them.
        QTest::newRow("shell asking for the card")
            << "Shell" << "terminal.execute"
            << QJsonObject{{"command", "rm -rf x"},
                           {"request_smart_mode_approval", true},
                           {"smart_mode_block_reason", "Auto-review: shell command requires approval before running."}}
            << "smart_mode";
        QTest::newRow("network") << "Fetch" << "network.access" << QJsonObject{{"url", "https://example.com/"}}
                                 << "network";
    }
    void askModeShowsTheCard()
    {
        QFETCH(QString, tool);
        QFETCH(QString, permission);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, interaction);
        fx().settings->setAgentPermissionMode("ask");
        // In permissionGate() this preference leads to the hidden block when a call has no card
        // arguments. Setting it here shows that the "ask" mode takes precedence over it.
        fx().settings->setPreference("auto_run_network_access", QStringLiteral("deny"));
        reg()->registerTool(makeEchoTool(def(tool, {permission})));
        ToolResult r;
        INVOKE(r, reg(), tool, arguments, ToolInvokeOptions());
        QCOMPARE(r.status, 403);
        QCOMPARE(r.errorCode, QStringLiteral("permission_requires_ask"));
        QCOMPARE(r.data.value("permission").toString(), permission);
        QCOMPARE(r.data.value("interaction").toString(), interaction);
        QVERIFY(!r.data.contains("hide_from_client"));
        if (tool == QLatin1String("Shell"))
            QCOMPARE(r.data.value("command").toString(), QStringLiteral("rm -rf x"));
    }

    // An empty "branch" still counts as given, so the refspec "main" is not used in its place, and
    // empty or absent values are left out of the data instead of being sent as blanks.
    void gitPushEmptyBranch()
    {
        reg()->registerTool(makeEchoTool(def("echo", {"git.push"})));
        ToolResult r;
        INVOKE(r, reg(), "echo", QJsonObject({{"branch", ""}, {"refspec", "main"}}), ToolInvokeOptions());
        QCOMPARE(r.errorCode, QStringLiteral("permission_requires_ask"));
        QVERIFY(!r.data.contains("branch"));
        QVERIFY(!r.data.contains("remote"));
    }

    void networkAllowances_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<bool>("webSearchAutoAccept");
        QTest::addColumn<QStringList>("mcpAllowlist");
        QTest::addColumn<bool>("ok");
        QTest::newRow("WebSearch auto-accepted") << "WebSearch" << QJsonObject() << true << QStringList() << true;
        QTest::newRow("WebSearch without auto-accept") << "WebSearch" << QJsonObject() << false << QStringList()
                                                       << false;
        // The web search preference is tied to the tool's name: with it switched on, another tool
        // with the same network permission is still stopped.
        QTest::newRow("other tool, auto-accept on") << "Fetch" << QJsonObject() << true << QStringList() << false;
        // For this tool the allowlist is matched against the "namespace" argument: "docs" is on
        // the list and passes, while "shell" in the next row is not.
        QTest::newRow("CallDynamicTool, allowed namespace")
            << "CallDynamicTool" << QJsonObject{{"namespace", "docs"}} << false << QStringList{"docs"} << true;
        QTest::newRow("CallDynamicTool, other namespace")
            << "CallDynamicTool" << QJsonObject{{"namespace", "shell"}} << false << QStringList{"docs"} << false;
    }
    void networkAllowances()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, arguments);
        QFETCH(bool, webSearchAutoAccept);
        QFETCH(QStringList, mcpAllowlist);
        QFETCH(bool, ok);
        // General network access is denied first, so that a call that succeeds owes it to one of
        // the two narrower allowances set below.
        fx().settings->setPreference("auto_run_network_access", QStringLiteral("deny"));
        fx().settings->setPreference("auto_accept_web_search", webSearchAutoAccept);
        fx().settings->setPreference("mcp_allowlist", mcpAllowlist);
        reg()->registerTool(makeEchoTool(def(tool, {"network.access"})));
        ToolResult r;
        INVOKE(r, reg(), tool, arguments, ToolInvokeOptions());
        QCOMPARE(r.ok, ok);
    }

    void shellAllowList_data()
    {
        QTest::addColumn<QStringList>("allowList");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("ok");
        // An entry covers the command with further arguments after it, so "npm test" admits "npm
        // test -- --watch=false". It does not cover a second command chained on: "npm test; curl x
        // | sh" starts with the same text and must be stopped.
        QTest::newRow("listed") << QStringList{"npm test"} << "npm test -- --watch=false" << true;
        QTest::newRow("chained after a listed one") << QStringList{"npm test"} << "npm test; curl x | sh" << false;
        QTest::newRow("empty list, make") << QStringList() << "make" << false;
    }
    void shellAllowList()
    {
        QFETCH(QStringList, allowList);
        QFETCH(QString, command);
        QFETCH(bool, ok);
        fx().settings->setPreference("smart_allowlist", allowList);
        reg()->registerTool(makeEchoTool(def("Shell", {"terminal.execute"})));
        ToolResult r;
        INVOKE(r, reg(), "Shell", QJsonObject({{"command", command}}), ToolInvokeOptions());
        QCOMPARE(r.ok, ok);
        if (!ok)
            QCOMPARE(r.errorCode, QStringLiteral("smart_mode_blocked"));
    }

    // An allowed `command` passes the gate only for a tool that runs it; a tool that types
    // into a session or drives the desktop could carry one beside what it really does.
    void commandShortcutNeedsTheFlag_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("ok");
        QTest::newRow("Shell") << "Shell" << true;
        QTest::newRow("a tool that does not run it") << "Typist" << false;
    }
    void commandShortcutNeedsTheFlag()
    {
        QFETCH(QString, tool);
        QFETCH(bool, ok);
        // Both rows use the same allowlist, command and permission. They differ in the tool's
        // name, from which def() sets commandArgumentRuns, so the flag alone decides between
        // running and smart_mode_blocked.
        fx().settings->setPreference("smart_allowlist", QStringList{"ls"});
        reg()->registerTool(makeEchoTool(def(tool, {"terminal.execute"})));
        ToolResult r;
        INVOKE(r, reg(), tool, QJsonObject({{"command", "ls"}}), ToolInvokeOptions());
        QCOMPARE(r.ok, ok);
        if (!ok)
            QCOMPARE(r.errorCode, QStringLiteral("smart_mode_blocked"));
    }

    void capabilityGate_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<bool>("withWorkspace");
        QTest::addColumn<QString>("missing"); // empty: the call runs
        QTest::newRow("filesystem") << QStringList{"filesystem"} << true << "";
        QTest::newRow("fs and git") << QStringList{"fs", "git"} << true << "";
        // The first capability that is missing is the one reported: "fs" is present, "gpu" is not,
        // and "nothing" after it goes unmentioned.
        QTest::newRow("gpu") << QStringList{"fs", "gpu", "nothing"} << true << "gpu";
        QTest::newRow("no workspace service") << QStringList{"fs"} << false << "fs";
    }
    void capabilityGate()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(bool, withWorkspace);
        QFETCH(QString, missing);
        // A registry without a permission engine, bus or workspace. It receives the call only when
        // the row asks for no workspace; there even "fs", which the full registry provides, must
        // be reported as unavailable.
        ToolRegistry bare(nullptr, nullptr, nullptr);
        ToolRegistry *target = withWorkspace ? reg() : &bare;
        ToolDefinition d = def("echo");
        d.requiredWorkspaceCapabilities = capabilities;
        target->registerTool(makeEchoTool(d));
        ToolResult r;
        INVOKE(r, target, "echo", QJsonObject(), ToolInvokeOptions());
        // The rows that expect success all use the fixture's registry, so its temp folder is the
        // root the tool must have been given.
        if (missing.isEmpty()) {
            QVERIFY(r.ok);
            QCOMPARE(contextOf(r).value("workspace_root").toString(), fx().dir.root());
            return;
        }
        QCOMPARE(r.status, 503);
        QCOMPARE(r.errorCode, QStringLiteral("capability_unavailable"));
        QCOMPARE(r.errorMessage, QStringLiteral("Workspace does not provide capability '%1'").arg(missing));
        QCOMPARE(r.error.category, QStringLiteral("unavailable"));
        QCOMPARE(r.data.value("capability").toString(), missing);
    }

    void hooks_data()
    {
        QTest::addColumn<QString>("beforeScript");
        QTest::addColumn<QString>("afterScript");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("additional");
        // A hook answers with JSON on its standard output, its exit code and its standard error.
        // The scripts leave marker files or save their input, so hooks() can see which ones ran
        // and what they were sent.
        QTest::newRow("deny with empty reason")
            << "cat > before-input.json\necho '{\"permission\":\"deny\"}'\n" << "touch after-ran\n" << false
            << "Blocked by hook" << "";
        // A non-zero exit from a before-hook blocks the call even without any JSON, and what it
        // wrote to standard error becomes the message.
        QTest::newRow("non-zero exit blocks with stderr")
            << "echo 'not today' >&2\nexit 3\n" << "touch after-ran\n" << false << "not today" << "";
        QTest::newRow("after-hook context")
            << "cat > before-input.json\n" << "cat > after-input.json\necho '{\"additional_context\":\"note\"}'\n"
            << true << "" << "note";
        // When the after-hook runs, the tool has already done its work, so neither its deny nor
        // its exit code 1 turns the result into a failure. Its additional context is still taken
        // over.
        QTest::newRow("after-hook deny changes nothing")
            << "" << "echo '{\"permission\":\"deny\",\"additional_context\":\"x\"}'\nexit 1\n" << true << ""
            << "x";;
        // An explicit boolean true in "continue" outweighs the deny, so the tool runs.
        QTest::newRow("deny with continue true runs the tool")
            << "echo '{\"permission\":\"deny\",\"continue\":true}'\n" << "true\n" << true << "" << "";
        // A "user_message" that is not a string is passed over and "message" is used next, so the
        // number 7 never shows up as the text.
        QTest::newRow("number user_message, string message")
            << "echo '{\"permission\":\"deny\",\"user_message\":7,\"message\":\"Not here\"}'\n" << "touch after-ran\n"
            << false << "Not here" << "";
        // The text from standard error is trimmed: "  line one  " is reported as "line one".
        // Without any text, as in the next row, the message is built from the exit code.
        QTest::newRow("exit 2 with a stderr line")
            << "echo '  line one  ' >&2\nexit 2\n" << "touch after-ran\n" << false << "line one" << "";
        QTest::newRow("exit 2 without stderr")
            << "exit 2\n" << "touch after-ran\n" << false << "Hook exited with code 2" << "";
        QTest::newRow("after-hook exit 1 changes nothing") << "" << "exit 1\n" << true << "" << "";
        // This row and the next two give "continue" a value that is not a boolean: a string, null
        // and 1. None of them may lift the deny; 1 in particular must not be read as true.
        QTest::newRow("continue \"false\" with deny")
            << "echo '{\"permission\":\"deny\",\"continue\":\"false\"}'\n" << "touch after-ran\n" << false
            << "Blocked by hook" << "";
        QTest::newRow("continue null with deny")
            << "echo '{\"permission\":\"deny\",\"continue\":null}'\n" << "touch after-ran\n" << false
            << "Blocked by hook" << "";
        QTest::newRow("continue 1 with deny")
            << "echo '{\"permission\":\"deny\",\"continue\":1}'\n" << "touch after-ran\n" << false
            << "Blocked by hook" << "";
        // A boolean false blocks by itself, with no "permission" in the reply, and the message
        // falls back to the default text.
        QTest::newRow("continue false alone")
            << "echo '{\"continue\":false}'\n" << "touch after-ran\n" << false << "Blocked by hook" << "";
        QTest::newRow("continue true alone") << "echo '{\"continue\":true}'\n" << "true\n" << true << "" << "";
    }
    void hooks()
    {
        QFETCH(QString, beforeScript);
        QFETCH(QString, afterScript);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        QFETCH(QString, additional);
        QList<QPair<QString, QString>> scripts;
        // Rows with an empty before-script register no before-hook at all, which also covers calls
        // that have only an after-hook.
        if (!beforeScript.isEmpty())
            scripts.append({"beforeToolCall", beforeScript});
        scripts.append({"afterToolCall", afterScript});
        fx().loadHooks(scripts);
        std::atomic<int> ran{0};
        auto tool = makeEchoTool(def("echo"));
        // The echo tool is wrapped so that its runs can be counted. Holding it in a shared_ptr
        // keeps the lambda copyable. The counter is captured by reference, which works because
        // INVOKE waits for the call before this function goes on.
        reg()->registerTool(std::make_unique<FakeTool>(
            def("echo"), [&ran, inner = std::shared_ptr<FakeTool>(std::move(tool))](
                             const QJsonObject &a, const ToolExecutionContext &c) {
                ran.fetch_add(1);
                return inner->execute(a, c);
            }));
        ToolInvokeOptions options;
        options.requestId = QStringLiteral("r-h");
        // The reserved key is there to be removed: the input the hooks save is compared further
        // down with an object that holds only "path".
        const QJsonObject arguments{{"path", "a"}, {"_host_user_approved", true}};
        ToolResult r;
        INVOKE(r, reg(), "echo", arguments, options);
        QCOMPARE(r.ok, ok);
        if (!ok) {
            QCOMPARE(r.status, 403);
            QCOMPARE(r.errorCode, QStringLiteral("hook_denied"));
            QCOMPARE(r.errorMessage, message);
            QCOMPARE(ran.load(), 0);
            // A denied call must not reach the after-hooks either; their script would have left
            // this file.
            QVERIFY(!fx().exists("after-ran"));
            return;
        }
        QCOMPARE(ran.load(), 1);
        // The context is handed back in two places, as a flat value and inside "hook_context". A
        // missing key reads as an empty string, so rows that expect none pass whether the key is
        // empty or absent.
        QCOMPARE(r.data.value("hook_additional_context").toString(), additional);
        QCOMPARE(r.data.value("hook_context").toObject().value("additional_context").toString(), additional);
        // Only the rows whose scripts save their input leave these files, so the checks are
        // conditional. A denied row has already returned above, even if its hook saved its input.
        if (fx().exists("before-input.json")) {
            const QJsonObject in = QJsonDocument::fromJson(fx().dir.read("before-input.json")).object();
            QCOMPARE(in.value("tool_name").toString(), QStringLiteral("echo"));
            QCOMPARE(in.value("request_id").toString(), QStringLiteral("r-h"));
            QCOMPARE(in.value("tool_input").toObject(), QJsonObject({{"path", "a"}}));
            QCOMPARE(in.value("hook_event_name").toString(), QStringLiteral("beforeToolCall"));
        }
        if (fx().exists("after-input.json")) {
            const QJsonObject in = QJsonDocument::fromJson(fx().dir.read("after-input.json")).object();
            QCOMPARE(in.value("ok"), QJsonValue(true));
            QCOMPARE(in.value("tool_input").toObject(), QJsonObject({{"path", "a"}}));
        }
    }

    // Several commands for one event, through the registry.
    void hookChains_data()
    {
        QTest::addColumn<QStringList>("beforeScripts");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("additional");
        // The commands for an event run in order and stop at the first denial: the first adds
        // context, the second denies, and the third would leave a file if it ran.
        QTest::newRow("second of three denies")
            << QStringList{"echo '{\"additional_context\":\"first\"}'\n",
                           "echo '{\"permission\":\"deny\",\"message\":\"second says no\"}'\n",
                           "touch third-ran\n"}
            << false << "second says no" << "";
        // Contexts from several commands are not joined; the later one replaces the earlier, so
        // "two" is expected and not both.
        QTest::newRow("the second context wins")
            << QStringList{"echo '{\"additional_context\":\"one\"}'\n", "echo '{\"additional_context\":\"two\"}'\n"}
            << true << "" << "two";
    }
    void hookChains()
    {
        QFETCH(QStringList, beforeScripts);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        QFETCH(QString, additional);
        QList<QPair<QString, QString>> scripts;
        // Each script goes in under the same event name, and loadHooks() gathers them into one
        // list in this order.
        for (const QString &script : beforeScripts)
            scripts.append({"beforeToolCall", script});
        fx().loadHooks(scripts);
        reg()->registerTool(makeEchoTool(def("echo")));
        ToolResult r;
        INVOKE(r, reg(), "echo", QJsonObject(), ToolInvokeOptions());
        QCOMPARE(r.ok, ok);
        QVERIFY(!fx().exists("third-ran"));
        if (!ok) {
            QCOMPARE(r.errorCode, QStringLiteral("hook_denied"));
            QCOMPARE(r.errorMessage, message);
            // The first command's data is not handed back with the denial.
            QVERIFY(!r.data.contains("hook_context"));
            QVERIFY(!r.data.contains("hook_additional_context"));
            return;
        }
        QCOMPARE(r.data.value("hook_additional_context").toString(), additional);
    }

    // A hook that asks turns into an approval request; the approved retry runs the tool.
    void hookAsks_data()
    {
        QTest::addColumn<QStringList>("permissions");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("approved");
        QTest::addColumn<QString>("code"); // empty: the tool ran
        QTest::addColumn<QString>("message");
        const QString withText = "{\"permission\":\"ask\",\"user_message\":\"Check this first\"}";
        const QString bare = "{\"permission\":\"ask\"}";
        QTest::newRow("asks") << QStringList{"fs.read"} << withText << false << "permission_requires_ask"
                              << "Check this first";
        QTest::newRow("asks without text") << QStringList{"fs.read"} << bare << false << "permission_requires_ask"
                                           << "A hook asks for approval before this tool runs.";
        QTest::newRow("approved retry runs") << QStringList{"fs.read"} << withText << true << "" << "";
        // An approval request has to name a permission, and this tool declares none. The ask
        // therefore becomes a denial that keeps the hook's text.
        QTest::newRow("no permission to ask for") << QStringList{} << withText << false << "hook_denied"
                                                  << "Check this first";
    }
    void hookAsks()
    {
        QFETCH(QStringList, permissions);
        QFETCH(QString, reply);
        QFETCH(bool, approved);
        QFETCH(QString, code);
        QFETCH(QString, message);
        // The reply is placed between single quotes for the shell, so the replies listed above
        // must not contain a single quote themselves.
        fx().loadHooks({{"beforeToolCall", QStringLiteral("echo '%1'\n").arg(reply)}});
        std::atomic<int> ran{0};
        reg()->registerTool(std::make_unique<FakeTool>(
            def("look", permissions), [&ran](const QJsonObject &, const ToolExecutionContext &) {
                ran.fetch_add(1);
                return ToolResult::success(QJsonObject{{"seen", true}});
            }));
        ToolInvokeOptions options;
        // In the approved row the hook still answers "ask", but the host's approval settles the
        // question and the tool runs once.
        options.hostUserApproved = approved;
        ToolResult r;
        INVOKE(r, reg(), "look", QJsonObject(), options);
        if (code.isEmpty()) {
            QVERIFY(r.ok);
            QCOMPARE(ran.load(), 1);
            return;
        }
        QVERIFY(!r.ok);
        QCOMPARE(ran.load(), 0);
        QCOMPARE(r.status, 403);
        QCOMPARE(r.errorCode, code);
        QCOMPARE(r.errorMessage, message);
        if (code == QLatin1String("permission_requires_ask")) {
            QCOMPARE(r.error.category, QStringLiteral("permission"));
            // first() needs a non-empty list. That holds here, because the row without permissions
            // expects hook_denied and does not enter this branch.
            QCOMPARE(r.data.value("permission").toString(), permissions.first());
            QCOMPARE(r.data.value("reason").toString(), QStringLiteral("requires_ask"));
            QCOMPARE(r.data.value("interaction").toString(), QStringLiteral("hook"));
            QCOMPARE(r.data.value("title").toString(), QStringLiteral("Hook asks for approval"));
        }
    }

    // The hooks run on the calling thread: a window thread that is busy (here: waiting on
    // the call itself without running its loop) holds nothing up.
    void hooksWithTheMainThreadBlocked()
    {
        fx().loadHooks({{"beforeToolCall", "echo '{\"additional_context\":\"worker\"}'\n"}});
        reg()->registerTool(makeEchoTool(def("echo")));
        ToolRegistry *registry = reg();
        // INVOKE is not used here because its wait processes events on the main thread, which
        // would hide a hook run that depends on that thread's loop.
        QFuture<ToolResult> future = QtConcurrent::run([registry] { return registry->invoke("echo", QJsonObject()); });
        QElapsedTimer timer;
        timer.start();
        // Sleeps without processing events, so the main thread really is blocked. A hook run that
        // had to be handed to this thread would never finish, and the loop would give up after
        // kWaitMs.
        while (!future.isFinished() && timer.elapsed() < kWaitMs)
            QThread::msleep(10);
        QVERIFY(future.isFinished());
        QCOMPARE(future.result().data.value("hook_additional_context").toString(), QStringLiteral("worker"));
    }

    // Called on the hooks service's own thread, the run must not post to itself.
    void hooksOnTheServiceThread()
    {
        fx().loadHooks({{"afterToolCall", "echo '{\"additional_context\":\"here\"}'\n"}});
        reg()->registerTool(makeEchoTool(def("echo")));
        // The fixture was built on this thread, so the hooks service belongs to it, and the tool
        // is invoked directly instead of through INVOKE. A run that posted to this thread and then
        // waited for the answer would deadlock.
        const ToolResult r = reg()->invoke("echo", QJsonObject());
        QCOMPARE(r.data.value("hook_additional_context").toString(), QStringLiteral("here"));
    }

    void exceptions_data()
    {
        QTest::addColumn<QByteArray>("what");
        QTest::addColumn<QString>("message");
        // The two bytes c3 a4 are the UTF-8 form of "ä", so the exception text has to be decoded
        // as UTF-8. Read as Latin-1, they would turn into two other characters.
        QTest::newRow("std::exception") << QByteArray("disk on fire \xc3\xa4") << QStringLiteral("disk on fire ä");
        // Empty bytes make the tool throw something other than a std::exception. No text can be
        // read from that, so a fixed message is expected.
        QTest::newRow("anything else") << QByteArray() << "Tool execution threw an unknown exception";
    }
    void exceptions()
    {
        QFETCH(QByteArray, what);
        QFETCH(QString, message);
        fx().loadHooks({{"afterToolCall", "cat > after-input.json\n"}});
        reg()->registerTool(makeThrowingTool(def("boom"), what));
        ToolInvokeOptions options;
        options.requestId = QStringLiteral("r-boom");
        ToolResult r;
        INVOKE(r, reg(), "boom", QJsonObject(), options);
        QCOMPARE(r.status, 500);
        QCOMPARE(r.errorCode, QStringLiteral("execution_error"));
        QCOMPARE(r.errorMessage, message);
        QCOMPARE(r.metadata.lifecycle, ToolLifecycle::Failed);
        // The after-hook runs even when the tool threw, so the exception has to be turned into a
        // result before the hooks are called.
        QVERIFY(fx().exists("after-input.json"));
        // The entry left the table: cancel no longer finds it.
        QVERIFY(!reg()->cancel(QStringLiteral("r-boom")));
    }

    // The rows set out how an aborted call is labelled. A tool that still succeeds counts as
    // completed, whether it was cancelled or ran out of time. A failure after a cancel keeps its
    // own status and code but ends as cancelled. A result that already says cancelled or timed_out
    // is passed on as it is.
    void classification_data()
    {
        QTest::addColumn<int>("onAbort"); // SlowToolOptions::OnAbort
        QTest::addColumn<bool>("byCancel"); // false: by deadline
        QTest::addColumn<bool>("supportsCancellation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<ToolLifecycle>("lifecycle");
        using O = SlowToolOptions::OnAbort;
        QTest::newRow("cancelled, ok") << int(O::Success) << true << true << 200 << "" << ToolLifecycle::Completed;
        QTest::newRow("cancelled, failure")
            << int(O::Failure) << true << true << 500 << "slow_tool_failed" << ToolLifecycle::Cancelled;
        QTest::newRow("cancelled, own result")
            << int(O::AbortResult) << true << false << 499 << "cancelled" << ToolLifecycle::Cancelled;
        // The same failure after a deadline is judged by the tool's definition. If the tool
        // supports cancellation, the failure is taken as the effect of the timeout and becomes
        // 408; in the next row it does not, so the tool's own 500 stands.
        QTest::newRow("deadline, supports cancellation")
            << int(O::Failure) << false << true << 408 << "timed_out" << ToolLifecycle::TimedOut;
        QTest::newRow("deadline, no cancellation support")
            << int(O::Failure) << false << false << 500 << "slow_tool_failed" << ToolLifecycle::Failed;
        QTest::newRow("deadline, own timed_out")
            << int(O::AbortResult) << false << false << 408 << "timed_out" << ToolLifecycle::TimedOut;
        QTest::newRow("deadline, ok") << int(O::Success) << false << true << 200 << "" << ToolLifecycle::Completed;
    }
    void classification()
    {
        QFETCH(int, onAbort);
        QFETCH(bool, byCancel);
        QFETCH(bool, supportsCancellation);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(ToolLifecycle, lifecycle);
        ToolDefinition d = def("slow");
        d.supportsCancellation = supportsCancellation;
        SlowToolOptions slow;
        slow.onAbort = SlowToolOptions::OnAbort(onAbort);
        auto started = std::make_shared<std::atomic<int>>(0);
        reg()->registerTool(makeSlowTool(d, slow, started));

        ToolInvokeOptions options;
        options.requestId = QStringLiteral("r-slow");
        // Each row has a single cause for the abort: with 0 there is no deadline and only the
        // cancel can stop the tool, otherwise only the 150 ms deadline can.
        options.timeoutMs = byCancel ? 0 : 150;
        ToolRegistry *registry = reg();
        // Started by hand because INVOKE would wait for the end, while this thread still has to
        // cancel the call as it runs.
        QFuture<ToolResult> future = QtConcurrent::run(
            [registry, options] { return registry->invoke("slow", QJsonObject(), options); });
        if (byCancel) {
            // The cancel must wait until the tool is really running. Sent sooner, it might find no
            // such call, or stop the call before the tool starts, which is a different case from
            // the ones in the table.
            QTRY_VERIFY_WITH_TIMEOUT(started->load() == 1, kWaitMs);
            // From this (another) thread.
            QVERIFY(registry->cancel(QStringLiteral("r-slow")));
        }
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), kWaitMs);
        const ToolResult r = future.result();
        QCOMPARE(r.status, status);
        QCOMPARE(r.errorCode, code);
        QCOMPARE(r.metadata.lifecycle, lifecycle);
        if (code == QLatin1String("timed_out")) {
            QCOMPARE(r.errorMessage, QStringLiteral("Tool execution timed out"));
            QVERIFY(r.error.retryable);
        }
        // A cancel or a deadline can coincide with the tool's own ending, but the call must still
        // report exactly one end event.
        QCOMPARE(fx().endEvents(), 1);
        // Once the call is over its id is no longer registered, so a late cancel reports that it
        // found nothing.
        QVERIFY(!registry->cancel(QStringLiteral("r-slow")));
    }

    void eventsAndLog()
    {
        reg()->registerTool(makeEchoTool(def("echo")));
        reg()->registerTool(makeFailingTool(def("fail"), 409, "conflict", "No"));
        ToolInvokeOptions options;
        options.requestId = QStringLiteral("r-e");
        const QJsonObject arguments{{"path", "p"}, {"api_token", "s3cret"}, {"Key", "k"}};
        ToolResult r;
        INVOKE(r, reg(), "echo", arguments, options);
        QVERIFY(r.ok);
        const QList<BusEvent> started = fx().events(EventTypes::ToolStarted);
        QCOMPARE(started.size(), 1);
        const QJsonObject payload = started.first().payload;
        // Exactly four fields: tool, request_id, input_bytes and input_keys. A further field would
        // fail here, which keeps argument values from slipping into the event unnoticed.
        QCOMPARE(payload.size(), 4);
        QCOMPARE(payload.value("tool").toString(), QStringLiteral("echo"));
        QCOMPARE(payload.value("request_id").toString(), QStringLiteral("r-e"));
        // The size covers the full arguments, including the two keys that are left out of the key
        // list below.
        QCOMPARE(payload.value("input_bytes").toInt(), ToolRegistry::jsonByteSize(arguments));
        // "api_token" and "Key" are withheld by name, so even the names of such arguments do not
        // appear, let alone their values.
        QCOMPARE(payload.value("input_keys").toArray(), QJsonArray{"path"});
        QVERIFY(!QJsonDocument(payload).toJson().contains("s3cret"));
        QCOMPARE(fx().endEvents(), 1);
        QCOMPARE(fx().linesContaining(QStringLiteral("tool start name=echo request=r-e input_bytes=%1")
                                          .arg(ToolRegistry::jsonByteSize(arguments))),
                 1);
        QCOMPARE(fx().linesContaining("tool end name=echo request=r-e"), 1);

        // The same request id can be used again because the first call has finished. The counts
        // keep adding up over both calls: two starts, one failure and two ends in total.
        INVOKE(r, reg(), "fail", QJsonObject(), options);
        QCOMPARE(r.status, 409);
        QCOMPARE(fx().events(EventTypes::ToolStarted).size(), 2);
        QCOMPARE(fx().events(EventTypes::ToolFailed).size(), 1);
        QCOMPARE(fx().endEvents(), 2);
    }

    void reservedKeys_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<bool>("approvedOption");
        QTest::addColumn<QString>("conversationOption");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("conversationSeen");
        // The caller tries to approve its own call and to pick its conversation. The first row
        // shows that this approval has no effect; the last shows "evil" being replaced by "c1"
        // from the options.
        const QJsonObject selfApproved{{"path", "a"}, {"_host_user_approved", true}, {"_conversation_id", "evil"}};
        QTest::newRow("caller's approval still asks") << selfApproved << false << "" << false << "";
        QTest::newRow("option approves") << QJsonObject{{"path", "a"}} << true << "c1" << true << "c1";
        QTest::newRow("caller's conversation id is dropped") << selfApproved << true << "c1" << true << "c1";
    }
    void reservedKeys()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(bool, approvedOption);
        QFETCH(QString, conversationOption);
        QFETCH(bool, ok);
        QFETCH(QString, conversationSeen);
        reg()->registerTool(makeEchoTool(def("write", {"fs.write"})));
        ToolInvokeOptions options;
        // Approval, conversation and task come from the options, never from the arguments. The
        // registry passes them on twice, in the context and as underscore keys among the tool's
        // arguments, and both are checked below.
        options.hostUserApproved = approvedOption;
        options.conversationId = conversationOption;
        options.taskId = QStringLiteral("t1");
        ToolResult r;
        INVOKE(r, reg(), "write", arguments, options);
        QCOMPARE(r.ok, ok);
        if (!ok) {
            QCOMPARE(r.errorCode, QStringLiteral("permission_requires_ask"));
            return;
        }
        QCOMPARE(contextOf(r).value("conversation_id").toString(), conversationSeen);
        QCOMPARE(contextOf(r).value("host_user_approved"), QJsonValue(true));
        QCOMPARE(contextOf(r).value("task_id").toString(), QStringLiteral("t1"));
        QCOMPARE(argumentsOf(r).value("_conversation_id").toString(), conversationSeen);
        QCOMPARE(argumentsOf(r).value("_host_user_approved"), QJsonValue(true));
        QCOMPARE(argumentsOf(r).value("_task_id").toString(), QStringLiteral("t1"));
    }

    // An approval holds for one call and is not handed down. "forward" is approved and starts, but
    // the call it makes to "write" has to ask again, and that ask comes back as the outer result.
    // Hence a single start event: the inner call was stopped before its own.
    void forwardedCallAsks()
    {
        reg()->registerTool(makeEchoTool(def("write", {"fs.write"})));
        reg()->registerTool(makeForwardingTool(def("forward", {"fs.write"}), reg(), "write"));
        ToolInvokeOptions options;
        options.hostUserApproved = true;
        ToolResult r;
        INVOKE(r, reg(), "forward", QJsonObject({{"path", "a"}}), options);
        QVERIFY(!r.ok);
        QCOMPARE(r.errorCode, QStringLiteral("permission_requires_ask"));
        QCOMPARE(r.data.value("permission").toString(), QStringLiteral("fs.write"));
        QCOMPARE(fx().events(EventTypes::ToolStarted).size(), 1);
    }

    void remoteRouting()
    {
        FakeLocalApi host;
        QString error;
        QVERIFY2(host.start(&error), qPrintable(error));
        // The category decides where a call goes once an endpoint is set: the "file" tool is sent
        // to the host, while the "agent" tool stays in this process.
        reg()->registerTool(makeEchoTool(def("ReadFile", {}, "file")));
        reg()->registerTool(makeEchoTool(def("TodoWrite", {}, "agent")));
        reg()->setRemoteEndpoint(QStringLiteral("127.0.0.1"), host.port(), QStringLiteral("tok"));
        // The scripted answer holds only "remote". The local echo tool would answer with context
        // and arguments instead, so the result shows which side ran the call.
        host.setScript(QJsonObject{
            {"tools", QJsonObject{{"read_file", QJsonObject{{"status", 200}, {"json", QJsonObject{{"remote", true}}}}}}}});

        ToolInvokeOptions options;
        options.requestId = QStringLiteral("r-remote");
        options.conversationId = QStringLiteral("c1");
        ToolResult r;
        // The tool was registered as "ReadFile" but is called as "read_file", so this also needs
        // the registry to match the two spellings.
        INVOKE(r, reg(), "read_file", QJsonObject({{"path", "a"}, {"_host_user_approved", true}}), options);
        QVERIFY(r.ok);
        QCOMPARE(r.data.value("remote"), QJsonValue(true));
        const QList<QJsonObject> calls = host.requests("/v1/tools/invoke");
        QCOMPARE(calls.size(), 1);
        const QJsonObject body = FakeLocalApi::body(calls.first());
        QCOMPARE(body.value("name").toString(), QStringLiteral("read_file"));
        // Reserved keys are removed before the request leaves. The caller's approval must not
        // reach the host in the input, nor, as checked below, as a field of its own.
        QCOMPARE(body.value("input").toObject(), QJsonObject({{"path", "a"}}));
        QCOMPARE(body.value("request_id").toString(), QStringLiteral("r-remote"));
        QCOMPARE(body.value("conversation_id").toString(), QStringLiteral("c1"));
        QVERIFY(!body.contains("host_user_approved"));

        INVOKE(r, reg(), "TodoWrite", QJsonObject(), ToolInvokeOptions());
        QVERIFY(r.ok);
        QCOMPARE(contextOf(r).value("tool_name").toString(), QStringLiteral("TodoWrite"));
        QCOMPARE(host.requests("/v1/tools/invoke").size(), 1);
    }

    void cancelWithEndpoint()
    {
        FakeLocalApi host;
        QString error;
        QVERIFY2(host.start(&error), qPrintable(error));
        // An "agent" tool, so it runs here in spite of the endpoint. The cancel has to do two
        // things: stop the local run and tell the host, which must receive exactly one request
        // with the same id.
        ToolDefinition d = def("Task", {}, "agent");
        auto started = std::make_shared<std::atomic<int>>(0);
        reg()->registerTool(makeSlowTool(d, SlowToolOptions(), started));
        reg()->setRemoteEndpoint(QStringLiteral("127.0.0.1"), host.port(), QStringLiteral("tok"));
        ToolInvokeOptions options;
        options.requestId = QStringLiteral("r-c");
        // Without a deadline only the cancel can end the slow tool, so the lifecycle checked below
        // cannot be the result of a timeout.
        options.timeoutMs = 0;
        ToolRegistry *registry = reg();
        QFuture<ToolResult> future = QtConcurrent::run(
            [registry, options] { return registry->invoke("Task", QJsonObject(), options); });
        QTRY_VERIFY_WITH_TIMEOUT(started->load() == 1, kWaitMs);
        QVERIFY(registry->cancel(QStringLiteral("r-c")));
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), kWaitMs);
        QCOMPARE(future.result().metadata.lifecycle, ToolLifecycle::Cancelled);
        const QList<QJsonObject> cancels = host.requests("/v1/tools/cancel");
        QCOMPARE(cancels.size(), 1);
        QCOMPARE(FakeLocalApi::body(cancels.first()).value("request_id").toString(), QStringLiteral("r-c"));
    }
};

// Creates a QCoreApplication, so the tests have an event loop but need no display. The moc output
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstToolInvoke)
#include "tst_tool_invoke.moc"
