// ConnectScm, SetActiveBranch and BlameByFilePath through the registry over a real git
// repository in a temporary workspace. Calls run on a worker while this thread serves the
// git service's hops.
#include "support/GitTestRepo.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"

#include "agent/tools/ParityTools.h"
#include "core/EventBus.h"
#include "git/GitService.h"
#include "tools/ToolRegistry.h"
#include "workspace/WorkspaceService.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QJsonArray>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include <signal.h>

using namespace TestSupport;

namespace {

// Upper limit for a tool call and for the waits on git's state. Reaching it means failure, so a
// larger value does not slow a passing run.
constexpr int kBoundMs = 20000;

// Tells a process that has ended but has not been reaped from one still running. The state is the
// third field of the stat line: "1234 (sleep) Z 1" splits into "1234", "(sleep)" and "Z". This
// relies on a command name without spaces. A file that cannot be opened gives false.
bool processIsZombie(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.open(QIODevice::ReadOnly) && stat.readAll().split(' ').value(2) == "Z";
}

// A registry holding only the parity tools, wired to a live git service. The fixture comes first
// because both the service and the registry are built from its bus and workspace, and it is
// destroyed after them.
struct Kit
{
    WorkspaceFixture fixture {true};
    GitService git {fixture.workspace(), fixture.bus(), fixture.watch()};
    ToolRegistry registry {nullptr, fixture.bus(), fixture.workspace()};
    AgentToolDeps deps;

    Kit()
    {
        deps.workspace = fixture.workspace();
        deps.eventBus = fixture.bus();
        deps.gitService = &git;
        deps.registry = &registry;
        registerParityTools(&registry, deps);
    }

    // Invokes a tool on a pool thread and spins this thread's event loop until it returns. Waiting
    // on the future directly would stop that loop, and a tool waiting for work queued to this
    // thread would never finish. The fixed ids "c1" and "t1" come back in the event payload that
    // connectScm() checks.
    ToolResult call(const QString &tool, const QJsonObject &arguments,
                    const std::shared_ptr<CancellationToken> &token = {})
    {
        ToolInvokeOptions options;
        options.cancelToken = token;
        options.conversationId = QStringLiteral("c1");
        options.toolCallId = QStringLiteral("t1");
        // The worker gets copies of the arguments and options and a plain pointer to the registry,
        // so it holds no reference to this function's locals.
        ToolRegistry *r = &registry;
        QFuture<ToolResult> future = QtConcurrent::run(
            [r, tool, arguments, options] { return r->invoke(tool, arguments, options); });
        // Aborts the process instead of failing the test: a worker still inside invoke() uses the
        // registry, which an ordinary return from the test would destroy.
        if (!QTest::qWaitFor([&] { return future.isFinished(); }, kBoundMs))
            qFatal("the tool call did not return");
        return future.result();
    }
};

} // namespace

class TestParityScm : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other tests and skips them if it fails.
    void initTestCase() { QVERIFY(GitTestRepo::setUpEnvironment()); }
    void connectScm_data();
    void connectScm();
    void connectScmWithoutBus();
    void setActiveBranch_data();
    void setActiveBranch();
    void setActiveBranchRefused_data();
    void setActiveBranchRefused();
    void blame_data();
    void blame();
    void blameRefused_data();
    void blameRefused();
    void blameCancelled();
    void runExactStops();
};

void TestParityScm::connectScm_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    // The repository may be absent, a text or an object; connectScm() expects the reply to carry
    // it back in the same form.
    QTest::newRow("none") << QJsonObject();
    QTest::newRow("repo text") << QJsonObject {{"github_repo", "acme/app"}};
    QTest::newRow("repo object") << QJsonObject {{"github_repo", QJsonObject {{"owner", "acme"}}}};
}

void TestParityScm::connectScm()
{
    QFETCH(QJsonObject, arguments);
    Kit kit;
    QVERIFY(kit.fixture.isValid());
    // Attached before the call, since a spy records only what is emitted after it is created.
    QSignalSpy published(kit.fixture.bus(), &EventBus::eventPublished);
    const ToolResult r = kit.call("ConnectScm", arguments);
    QCOMPARE(r.status, 202);
    QVERIFY(r.ok);
    QCOMPARE(r.data.value("accepted").toBool(), true);
    // Compares presence separately from the value, so the reply must leave the key out when the
    // call did.
    QCOMPARE(r.data.contains("github_repo"), arguments.contains("github_repo"));
    QCOMPARE(r.data.value("github_repo"), arguments.value("github_repo"));

    // A publish from the tool's thread reaches the bus's thread through its event loop.
    BusEvent event;
    // Searches everything recorded so far by type, so other events on the bus do no harm. A
    // non-empty type in the outer variable marks the event as found.
    const auto find = [&] {
        for (const QList<QVariant> &args : published) {
            const BusEvent e = args.at(0).value<BusEvent>();
            if (e.type == QLatin1String("scm.connect_requested"))
                event = e;
        }
        return !event.type.isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(find(), 10000);
    QCOMPARE(event.type, QStringLiteral("scm.connect_requested"));
    // The reply's number has to be that of the published event, which lets a caller match the two.
    QCOMPARE(r.data.value("seq").toInteger(), event.seq);
    QVERIFY(event.taskId.isEmpty());
    // The payload is the call's arguments, the engine's identity keys included.
    QJsonObject expected = arguments;
    expected.insert("_conversation_id", "c1");
    expected.insert("_tool_call_id", "t1");
    // Checks only the expected keys, so the payload may carry more than these.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QCOMPARE(event.payload.value(it.key()), it.value());
}

void TestParityScm::connectScmWithoutBus()
{
    // No git service is involved, so the call can be made directly on this thread. Default
    // dependencies carry no bus, and the tool has to answer with an error.
    ToolRegistry registry {nullptr, nullptr, nullptr};
    registerParityTools(&registry, AgentToolDeps());
    const ToolResult r = registry.invoke("ConnectScm", QJsonObject());
    QCOMPARE(r.status, 500);
    QCOMPARE(r.errorCode, QStringLiteral("unavailable"));
    QCOMPARE(r.errorMessage, QStringLiteral("Event bus missing"));
}

void TestParityScm::setActiveBranch_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("expected");
    // The surrounding blanks must be trimmed: " feature " is reported and checked out as
    // "feature".
    QTest::newRow("branch") << QJsonObject {{"branch", " feature "}} << "feature";
    // A "branch" that is not text counts as absent, and "name" is used in its place.
    QTest::newRow("name when branch is a number")
        << QJsonObject {{"branch", 7}, {"name", "feature"}} << "feature";
}

void TestParityScm::setActiveBranch()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, expected);
    Kit kit;
    QVERIFY(kit.fixture.isValid());
    const QString root = kit.fixture.root();
    QVERIFY(GitTestRepo::init(root));
    // Creates the branch without switching to it, so HEAD stays on main and the later change can
    // only come from the tool.
    QCOMPARE(GitTestRepo::git(root, {"branch", "feature"}).exitCode, 0);
    kit.git.refresh();
    // The service refreshes in the background. Waiting for main fixes the starting point before
    // the switch.
    QTRY_COMPARE_WITH_TIMEOUT(kit.git.snapshot().branch, QStringLiteral("main"), kBoundMs);

    const ToolResult r = kit.call("SetActiveBranch", arguments);
    QCOMPARE(r.status, 202);
    QCOMPARE(r.data, (QJsonObject {{"branch", expected}, {"accepted", true}}));
    // Status 202 means accepted, not done, so the checkout is polled for. Git itself is asked
    // first; the service's snapshot is checked after a new refresh.
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(GitTestRepo::git(root, {"branch", "--show-current"}).out.trimmed()),
                              expected, kBoundMs);
    kit.git.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(kit.git.snapshot().branch, expected, kBoundMs);
}

void TestParityScm::setActiveBranchRefused_data()
{
    QTest::addColumn<bool>("withGit");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("blank") << true << QJsonObject {{"branch", "  "}} << 400 << "invalid_input"
                           << "branch is required";
    QTest::newRow("none") << true << QJsonObject() << 400 << "invalid_input"
                          << "branch is required";
    QTest::newRow("no git service") << false << QJsonObject {{"branch", "main"}} << 500
                                    << "unavailable" << "Git service missing";
    // Queued all the same; the outcome is the git service's to report.
    QTest::newRow("unknown branch") << true << QJsonObject {{"branch", "nope"}} << 202 << ""
                                    << "";
}

void TestParityScm::setActiveBranchRefused()
{
    QFETCH(bool, withGit);
    QFETCH(QJsonObject, arguments);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    Kit kit;
    QVERIFY(GitTestRepo::init(kit.fixture.root()));
    // The kit's tools were registered with a git service, so this case builds a second registry
    // whose dependencies lack one.
    if (!withGit) {
        ToolRegistry registry {nullptr, kit.fixture.bus(), kit.fixture.workspace()};
        AgentToolDeps deps = kit.deps;
        deps.gitService = nullptr;
        registerParityTools(&registry, deps);
        const ToolResult r = registry.invoke("SetActiveBranch", arguments);
        QCOMPARE(r.status, status);
        QCOMPARE(r.errorMessage, message);
        return;
    }
    QSignalSpy finished(&kit.git, &GitService::operationFinished);
    const ToolResult r = kit.call("SetActiveBranch", arguments);
    QCOMPARE(r.status, status);
    QCOMPARE(r.errorCode, code);
    QCOMPARE(r.errorMessage, message);
    if (status == 202) {
        QVERIFY(finished.wait(kBoundMs));
        // The tool's reply was a success, so the failed checkout shows only in the first argument
        // of the service's signal.
        QCOMPARE(finished.at(0).at(0).toBool(), false);
    }
    // Nothing moved off main.
    QCOMPARE(GitTestRepo::git(kit.fixture.root(), {"branch", "--show-current"}).out.trimmed(),
             QByteArray("main"));
}

void TestParityScm::blame_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("path");
    QTest::newRow("path") << QJsonObject {{"path", " src/a.txt "}} << "src/a.txt";
    QTest::newRow("file_path only") << QJsonObject {{"file_path", "src/a.txt"}} << "src/a.txt";
    // The absolute path is not known until a fixture exists, so the empty arguments tell blame()
    // to fill it in.
    QTest::newRow("absolute inside") << QJsonObject() << "";
    // A tracked file with this name must be blamed as a path; if git took it for an option, the
    // output would hold neither the hash nor the file's text.
    QTest::newRow("option-like name") << QJsonObject {{"path", "--help"}} << "--help";
}

void TestParityScm::blame()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, path);
    Kit kit;
    const QString root = kit.fixture.root();
    QVERIFY(GitTestRepo::init(root));
    const QString file = path == QLatin1String("--help") ? path : QStringLiteral("src/a.txt");
    QVERIFY(GitTestRepo::commit(root, file, "first line\nsecond\n", "add a"));
    // HEAD is the commit that has just added the file, so its abbreviated hash must appear in the
    // blame output.
    const QString hash
        = QString::fromUtf8(GitTestRepo::git(root, {"rev-parse", "--short=8", "HEAD"}).out.trimmed());
    if (arguments.isEmpty()) {
        path = kit.fixture.path(file);
        arguments.insert("path", path);
    }

    const ToolResult r = kit.call("BlameByFilePath", arguments);
    QCOMPARE(r.status, 200);
    // The reply gives the trimmed path in the form it was passed: relative stays relative and
    // absolute stays absolute.
    QCOMPARE(r.data.value("path").toString(), path);
    const QString out = r.data.value("stdout").toString();
    QVERIFY2(out.contains(hash), qPrintable(out));
    QVERIFY(out.contains("first line"));
    QCOMPARE(r.data.value("exit_code").toInt(), 0);
    QVERIFY(r.data.contains("stderr"));
}

void TestParityScm::blameRefused_data()
{
    QTest::addColumn<QString>("path"); // "@outside/…" is under the outside folder
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message"); // empty: git's own text, not checked
    // The file lies inside the workspace but is never added, so the refusal comes from git and its
    // wording is left open.
    QTest::newRow("untracked") << "new.txt" << 400 << "git_blame_failed" << "";
    QTest::newRow("blank") << "  " << 400 << "invalid_input" << "path is required";
    QTest::newRow("climbing out") << "../outside/secret.txt" << 403 << "path_outside_workspace"
                                  << "";
    QTest::newRow("absolute outside") << "@outside/secret.txt" << 403
                                      << "path_outside_workspace" << "";
    QTest::newRow("extra folder") << "@extra/b.txt" << 403 << "path_outside_workspace" << "";
}

void TestParityScm::blameRefused()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    Kit kit;
    QVERIFY(kit.fixture.isValid());
    const QString root = kit.fixture.root();
    QVERIFY(GitTestRepo::init(root));
    kit.fixture.write("new.txt", "x\n");
    // The targets outside the root do exist, so a refusal cannot be put down to a missing file.
    QVERIFY(WorkspaceFixture::writeFile(kit.fixture.outsidePath("secret.txt"), "s\n"));
    QVERIFY(WorkspaceFixture::writeFile(kit.fixture.extraPath("b.txt"), "b\n"));
    // The prefixes stand for folders known only at run time: "@outside/" is 9 characters and
    // "@extra/" is 7, so "@extra/b.txt" leaves "b.txt". The climbing path is worked out from the
    // real root, so it does lead to the file.
    if (path.startsWith("@outside/"))
        path = kit.fixture.outsidePath(path.mid(9));
    else if (path.startsWith("@extra/"))
        path = kit.fixture.extraPath(path.mid(7));
    else if (path.startsWith("../outside/"))
        path = QDir(root).relativeFilePath(kit.fixture.outsidePath("secret.txt"));

    const ToolResult r = kit.call("BlameByFilePath", QJsonObject {{"path", path}});
    QCOMPARE(r.status, status);
    QCOMPARE(r.errorCode, code);
    if (!message.isEmpty())
        QCOMPARE(r.errorMessage, message);
    else
        QVERIFY(!r.errorMessage.isEmpty());
}

void TestParityScm::blameCancelled()
{
    Kit kit;
    const QString root = kit.fixture.root();
    QVERIFY(GitTestRepo::init(root));
    const QString pidFile = kit.fixture.outsidePath("git.pid");
    PathGuard guard(kit.fixture.outsidePath("bin"));
    // The script records its own process id, and exec then turns that same process into the sleep.
    // The id in the file is therefore that of the process which must die.
    writeFakeGit(kit.fixture.outsidePath("bin"),
                 "echo $$ > '" + pidFile.toLocal8Bit() + "'\nexec sleep 30\n");

    auto token = std::make_shared<CancellationToken>();
    std::atomic<bool> stop {false};
    // Cancels only once the id file exists, so the request arrives while the process is running
    // and not before it starts. It gives up after 200 looks 20 ms apart, about 4 seconds, or
    // earlier when the call has returned.
    std::thread canceller([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            if (QFile::exists(pidFile)) {
                token->requestCancel();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    QElapsedTimer timer;
    timer.start();
    const ToolResult r = kit.call("BlameByFilePath", QJsonObject {{"path", "README"}}, token);
    // The thread is joined before the first comparison, because a failing comparison returns at
    // once and destroying a joinable std::thread terminates the program.
    stop = true;
    canceller.join();
    QCOMPARE(r.status, 499);
    QCOMPARE(r.errorCode, QStringLiteral("cancelled"));
    // Well below the script's 30 seconds, so the call cannot have ended by waiting for the sleep
    // to finish.
    QVERIFY(timer.elapsed() < 10000);
    const qint64 pid = WorkspaceFixture::readFile(pidFile).trimmed().toLongLong();
    // Unreadable text converts to 0, and kill() with 0 addresses the test's own process group,
    // which would look like a process that is still alive.
    QVERIFY(pid > 0);
    // Signal 0 sends nothing and only asks whether the process exists. A zombie still answers, so
    // it is counted as ended too.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(pid), 0) != 0 || processIsZombie(pid), 5000);
}

void TestParityScm::runExactStops()
{
    WorkspaceFixture fixture;
    GitService git {fixture.workspace(), fixture.bus(), fixture.watch()};
    // Existing callers without a stop test: unchanged.
    QVERIFY(GitTestRepo::init(fixture.root()));
    const GitRunResult plain = git.runExact({"status", "--short"}, QString(), 10000);
    QVERIFY(plain.ok);
    QVERIFY(!plain.stopped);
    PathGuard guard(fixture.outsidePath("bin"));
    writeFakeGit(fixture.outsidePath("bin"), "exec sleep 30\n");
    QElapsedTimer timer;
    timer.start();
    int looks = 0;
    // The stop test answers false three times and true on the fourth look, so the run has to keep
    // asking while git is busy. Ending within 5 seconds rules out both the 20-second time-out and
    // the 30-second sleep.
    const GitRunResult run = git.runExact({"status"}, QString(), 20000, [&] { return ++looks > 3; });
    QVERIFY(run.stopped);
    QVERIFY(!run.ok);
    QCOMPARE(run.exitCode, -1);
    QVERIFY(timer.elapsed() < 5000);
    // A run that outlasts its time-out still reports the time-out.
    const GitRunResult late = git.runExact({"status"}, QString(), 300, [] { return false; });
    QVERIFY(!late.stopped);
    QCOMPARE(late.err, QStringLiteral("git timed out."));
}

QTEST_MAIN(TestParityScm)
#include "tst_parity_scm.moc"
