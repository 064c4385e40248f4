// The six git agent tools over real repositories, called through the registry on a worker
// thread while the main thread (the service's) spins its loop, and once on the main thread.
#include "agent/PermissionEngine.h"
#include "core/EventBus.h"
#include "git/GitCommitTool.h"
#include "git/GitDiffTool.h"
#include "git/GitLogTool.h"
#include "git/GitPushTool.h"
#include "git/GitService.h"
#include "git/GitStageTool.h"
#include "git/GitStatusTool.h"
#include "git/GitToolSupport.h"
#include "support/GitHttpServer.h"
#include "support/GitTestRepo.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"
#include "tools/ToolRegistry.h"
#include "tools/fs/FsTestSettings.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QtConcurrent>

#include <memory>

using namespace TestSupport;

namespace {

constexpr int kCallWaitMs = 60000;

const QStringList kBase {"-c", "core.quotepath=false", "-c", "color.ui=never"};

bool gitOk(const QString &dir, const QStringList &args)
{
    const ProcessResult r = GitTestRepo::git(dir, args);
    return r.started && !r.timedOut && r.exitCode == 0;
}

QString gitOut(const QString &dir, const QStringList &args)
{
    return QString::fromUtf8(GitTestRepo::git(dir, args).out).trimmed();
}

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

std::unique_ptr<ITool> makeTool(const QString &name, GitService *git, int waitMs = 20000)
{
    if (name == "git.status")
        return std::make_unique<GitStatusTool>(git);
    if (name == "git.log")
        return std::make_unique<GitLogTool>(git);
    if (name == "git.diff")
        return std::make_unique<GitDiffTool>(git);
    if (name == "git.stage")
        return std::make_unique<GitStageTool>(git, waitMs);
    if (name == "git.commit")
        return std::make_unique<GitCommitTool>(git, waitMs);
    return std::make_unique<GitPushTool>(git, waitMs);
}

const QStringList kToolNames {"git.status", "git.stage", "git.commit",
                              "git.log",    "git.diff",  "git.push"};

// A workspace repository, its service and a registry holding the six tools.
struct Scene
{
    WorkspaceFixture fx;
    FsTestSettings settings;
    PermissionEngine permissions {fx.bus()};
    std::unique_ptr<GitService> git;
    std::unique_ptr<ToolRegistry> registry;
    QString origin;

    bool setUp(bool withOrigin = false, int behind = 0)
    {
        if (!fx.isValid())
            return false;
        if (withOrigin) {
            origin = fx.outsidePath("origin.git");
            QString error;
            if (!GitTestRepo::cloneAheadBehind(origin, fx.root(), fx.outsidePath("scratch"), 1,
                                               behind, &error)) {
                qWarning() << error;
                return false;
            }
        } else if (!GitTestRepo::init(fx.root())) {
            return false;
        }
        return start();
    }
    bool start()
    {
        git = std::make_unique<GitService>(fx.workspace(), fx.bus(), fx.watch());
        registry = std::make_unique<ToolRegistry>(&permissions, fx.bus(), fx.workspace());
        for (const QString &name : kToolNames)
            registry->registerTool(makeTool(name, git.get()));
        return git->refreshBlocking(30000);
    }
    // Through the registry on a worker, the main thread spinning meanwhile.
    ToolResult invoke(const QString &name, const QJsonObject &args,
                      ToolInvokeOptions options = ToolInvokeOptions()) const
    {
        ToolRegistry *r = registry.get();
        QFuture<ToolResult> call = QtConcurrent::run(
            [r, name, args, options] { return r->invoke(name, args, options); });
        if (!waitFor([&] { return call.isFinished(); }, kCallWaitMs))
            return ToolResult::fail(599, "test_timeout", "the call did not end");
        return call.result();
    }
    // The tool's own execute on a worker, past the registry's checks.
    ToolResult execute(const QString &name, const QJsonObject &args) const
    {
        const std::shared_ptr<ITool> tool = registry->find(name);
        QFuture<ToolResult> call = QtConcurrent::run(
            [tool, args] { return tool->execute(args, ToolExecutionContext()); });
        if (!waitFor([&] { return call.isFinished(); }, kCallWaitMs))
            return ToolResult::fail(599, "test_timeout", "the call did not end");
        return call.result();
    }
    QString head(const QString &dir) const { return gitOut(dir, {"rev-parse", "HEAD"}); }
};

QString describe(const ToolResult &r)
{
    return QStringLiteral("%1 %2 %3 %4")
        .arg(r.status)
        .arg(r.errorCode, r.errorMessage,
             QString::fromUtf8(QJsonDocument(r.data).toJson(QJsonDocument::Compact)).left(400));
}

} // namespace

class TstGitTools : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void definitions_data();
    void definitions();
    void entrySteps_data();
    void entrySteps();
    void statusAfterOutsideCommit();
    void statusWithoutWorkspace();
    void logCount_data();
    void logCount();
    void logRange_data();
    void logRange();
    void logOptionRangeWritesNothing();
    void logOutsideRepository();
    void schemaRefusesInRegistry();
    void diffArguments_data();
    void diffArguments();
    void stageArguments_data();
    void stageArguments();
    void commitTrimmedAndEchoed();
    void commitStageAllTakesUntracked();
    void commitKeys_data();
    void commitKeys();
    void pushAsksWithoutApproval();
    void pushApproved();
    void writeFailures_data();
    void writeFailures();
    void parkedPushThenCancel();
    void pendingAfterBoundAndLateReport();
    void commitOnMainThread();
    void blockedServiceThreadStartsNothing();
};

void TstGitTools::initTestCase()
{
    QVERIFY(GitTestRepo::setUpEnvironment());
}

void TstGitTools::definitions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QJsonObject>("expected");
    const char *open = R"("output_schema":{},"capabilities":[%CAP%],
        "required_workspace_capabilities":["git"],"supports_cancellation":false,"version":1,
        "category":"git")";
    auto def = [open](const QString &rest, const char *capability) {
        QString text = QString::fromLatin1(open).replace("%CAP%", QString::fromLatin1(capability));
        return QJsonDocument::fromJson(("{" + rest + "," + text + "}").toUtf8()).object();
    };
    QTest::newRow("git.status") << "git.status"
                                << def(R"("name":"git.status",
        "description":"Return Git status, branches, and incoming/outgoing commits for the workspace.",
        "input_schema":{"type":"object","properties":{},"additionalProperties":true},
        "required_permissions":["git.read"],"default_timeout_ms":25000)",
                                       R"("read")");
    QTest::newRow("git.log") << "git.log"
                             << def(R"("name":"git.log",
        "description":"Show recent Git commits. Optional input: max_count, range.",
        "input_schema":{"type":"object","additionalProperties":true,"properties":{
          "max_count":{"type":"integer","description":"Number of commits","minimum":1,"maximum":100},
          "range":{"type":"string","description":"Optional git log range"}}},
        "required_permissions":["git.read"],"default_timeout_ms":30000)",
                                    R"("read")");
    QTest::newRow("git.diff") << "git.diff"
                              << def(R"("name":"git.diff",
        "description":"Show a Git diff. Optional input: path, staged.",
        "input_schema":{"type":"object","additionalProperties":true,"properties":{
          "path":{"type":"string","description":"Optional file path"},
          "staged":{"type":"boolean","description":"If true, show staged diff"}}},
        "required_permissions":["git.read"],"default_timeout_ms":30000)",
                                     R"("read")");
    QTest::newRow("git.stage") << "git.stage"
                               << def(R"("name":"git.stage",
        "description":"Stage files for commit. Input: paths (array of relative paths) or all=true.",
        "input_schema":{"type":"object","additionalProperties":true,"properties":{
          "paths":{"type":"array","description":"Relative paths to stage",
                   "items":{"type":"string","description":"Relative path"}},
          "all":{"type":"boolean","description":"Stage all changes"}}},
        "required_permissions":["git.write"],"default_timeout_ms":30000)",
                                      R"("write")");
    QTest::newRow("git.commit") << "git.commit"
                                << def(R"("name":"git.commit",
        "description":"Create a git commit. Requires message. Optional stage_all=true to stage before commit. Does not push. Never amend or force unless the user explicitly asks.",
        "input_schema":{"type":"object","additionalProperties":false,"required":["message"],
          "properties":{"message":{"type":"string","description":"Commit message"},
          "stage_all":{"type":"boolean","description":"Stage all before commit"}}},
        "required_permissions":["git.write"],"default_timeout_ms":30000)",
                                       R"("write")");
    QTest::newRow("git.push") << "git.push"
                              << def(R"("name":"git.push",
        "description":"Push the current branch to remote. Requires explicit user intent. Never force-push.",
        "input_schema":{"type":"object","properties":{},"additionalProperties":true},
        "required_permissions":["git.push"],"default_timeout_ms":120000)",
                                     R"("write")");
}

void TstGitTools::definitions()
{
    QFETCH(QString, name);
    QFETCH(QJsonObject, expected);
    QVERIFY(!expected.isEmpty());
    const QJsonObject actual = makeTool(name, nullptr)->definition().toJson();
    QVERIFY2(actual == expected,
             qPrintable(QString::fromUtf8(QJsonDocument(actual).toJson(QJsonDocument::Compact))));
}

void TstGitTools::entrySteps_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    for (const QString &name : kToolNames) {
        QTest::newRow(qPrintable(name + " cancelled")) << name << "cancelled" << 499 << "cancelled";
        QTest::newRow(qPrintable(name + " deadline")) << name << "deadline" << 408 << "timed_out";
        QTest::newRow(qPrintable(name + " no service"))
            << name << "service" << 500 << "git_unavailable";
    }
}

void TstGitTools::entrySteps()
{
    QFETCH(QString, name);
    QFETCH(QString, entry);
    QFETCH(int, status);
    QFETCH(QString, code);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    ToolExecutionContext context;
    if (entry == "cancelled") {
        context.cancelToken = std::make_shared<CancellationToken>();
        context.cancelToken->requestCancel();
    } else if (entry == "deadline") {
        context.deadlineMs = QDateTime::currentMSecsSinceEpoch() - 1000;
    }
    GitCallLog calls(fx.outsidePath("calls.log"));
    const auto tool = makeTool(name, entry == "service" ? nullptr : &svc);
    const QJsonObject args {{"message", "m"}, {"all", true}};
    const ToolResult r = tool->execute(args, context);
    QVERIFY(!r.ok);
    QCOMPARE(r.status, status);
    QCOMPARE(r.errorCode, code);
    if (entry == "service")
        QCOMPARE(r.errorMessage, QStringLiteral("Git service missing"));
    QTest::qWait(100);
    QCOMPARE(calls.calls().size(), 0);
}

void TstGitTools::statusAfterOutsideCommit()
{
    Scene s;
    QVERIFY(s.setUp());
    QVERIFY(GitTestRepo::commit(s.fx.root(), "outside.txt", "x\n", "Made outside"));
    const QString hash = s.head(s.fx.root());
    const ToolResult r = s.invoke("git.status", {});
    QVERIFY2(r.ok, qPrintable(describe(r)));
    QCOMPARE(r.data.value("ok").toBool(), true);
    const QJsonArray recent = r.data.value("recent").toArray();
    QVERIFY(!recent.isEmpty());
    QCOMPARE(recent.at(0).toObject().value("hash").toString(), hash);
    QCOMPARE(recent.at(0).toObject().value("subject").toString(), QStringLiteral("Made outside"));
}

void TstGitTools::statusWithoutWorkspace()
{
    EventBus bus;
    WorkspaceService workspace(nullptr);
    GitService svc(&workspace, &bus, *workspace.workspaceWatch());
    GitStatusTool tool(&svc);
    const ToolResult r = tool.execute({}, ToolExecutionContext());
    QVERIFY2(r.ok, qPrintable(describe(r)));
    QCOMPARE(r.data.value("ok").toBool(), true);
    QCOMPARE(r.data.value("workspace_open").toBool(true), false);
}

void TstGitTools::logCount_data()
{
    QTest::addColumn<QJsonValue>("maxCount");
    QTest::addColumn<QString>("expected");
    QTest::newRow("0") << QJsonValue(0) << "-1";
    QTest::newRow("-5") << QJsonValue(-5) << "-1";
    QTest::newRow("500") << QJsonValue(500) << "-100";
    QTest::newRow("string 10") << QJsonValue("10") << "-20";
    QTest::newRow("fraction") << QJsonValue(2.5) << "-20";
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "-20";
    QTest::newRow("7") << QJsonValue(7) << "-7";
}

// Values the schema refuses reach `execute` only when it is called directly.
void TstGitTools::logCount()
{
    QFETCH(QJsonValue, maxCount);
    QFETCH(QString, expected);
    Scene s;
    QVERIFY(s.setUp());
    GitCallLog calls(s.fx.outsidePath("calls.log"));
    QJsonObject args;
    if (!maxCount.isUndefined())
        args.insert("max_count", maxCount);
    const ToolResult r = s.execute("git.log", args);
    QVERIFY2(r.ok, qPrintable(describe(r)));
    QVERIFY(r.data.value("log").toString().contains("\tInitial commit\t"));
    const QList<QStringList> logs = calls.callsOf("log");
    QCOMPARE(logs.size(), 1);
    const QStringList want
        = kBase + QStringList {"log", expected, "--format=%H%x09%h%x09%s%x09%an%x09%ar"};
    QCOMPARE(logs.at(0), want);
}

void TstGitTools::logRange_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<QStringList>("tail");
    QTest::addColumn<int>("lines");
    QTest::newRow("range") << "HEAD~3..HEAD" << QStringList {"--end-of-options", "HEAD~3..HEAD"}
                           << 3;
    QTest::newRow("blank") << "   " << QStringList() << 5;
}

void TstGitTools::logRange()
{
    QFETCH(QString, range);
    QFETCH(QStringList, tail);
    QFETCH(int, lines);
    Scene s;
    QVERIFY(s.setUp());
    for (int i = 1; i <= 4; ++i)
        QVERIFY(GitTestRepo::commit(s.fx.root(), "n.txt", QByteArray::number(i),
                                    QString("c%1").arg(i)));
    GitCallLog calls(s.fx.outsidePath("calls.log"));
    const ToolResult r = s.invoke("git.log", {{"range", range}});
    QVERIFY2(r.ok, qPrintable(describe(r)));
    QCOMPARE(r.data.value("log").toString().split('\n', Qt::SkipEmptyParts).size(), lines);
    const QStringList call = calls.callsOf("log").value(0);
    QCOMPARE(call.mid(kBase.size() + 3), tail);
}

void TstGitTools::logOptionRangeWritesNothing()
{
    Scene s;
    QVERIFY(s.setUp());
    const QString target = s.fx.outsidePath("log-out.txt");
    const ToolResult r = s.invoke("git.log", {{"range", "--output=" + target}});
    QVERIFY(!r.ok);
    QCOMPARE(r.status, 400);
    QCOMPARE(r.errorCode, QStringLiteral("git_failed"));
    QVERIFY(!r.errorMessage.isEmpty());
    QVERIFY(!QFile::exists(target));
}

void TstGitTools::logOutsideRepository()
{
    Scene s;
    QVERIFY(s.fx.isValid());
    s.start(); // no repository here
    const ToolResult r = s.invoke("git.log", {});
    QVERIFY(!r.ok);
    QCOMPARE(r.status, 400);
    QCOMPARE(r.errorCode, QStringLiteral("git_failed"));
    QVERIFY2(r.errorMessage.contains("not a git repository"), qPrintable(r.errorMessage));
}

// The registry checks the schema before the tool runs.
void TstGitTools::schemaRefusesInRegistry()
{
    Scene s;
    QVERIFY(s.setUp());
    GitCallLog calls(s.fx.outsidePath("calls.log"));
    const ToolResult r = s.invoke("git.log", {{"max_count", 0}});
    QVERIFY(!r.ok);
    QCOMPARE(r.status, 400);
    QCOMPARE(r.errorCode, QStringLiteral("invalid_input"));
    QCOMPARE(calls.callsOf("log").size(), 0);
}

void TstGitTools::diffArguments_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("empty");
    QTest::newRow("staged and path")
        << json(R"({"staged":true,"path":"README"})")
        << QStringList {"diff", "--no-color", "--no-ext-diff", "--cached", "--", "README"} << false;
    QTest::newRow("staged as a string")
        << json(R"({"staged":"true"})") << QStringList {"diff", "--no-color", "--no-ext-diff"}
        << true;
}

void TstGitTools::diffArguments()
{
    QFETCH(QJsonObject, args);
    QFETCH(QStringList, expected);
    QFETCH(bool, empty);
    Scene s;
    QVERIFY(s.setUp());
    s.fx.write("README", "staged change\n");
    QVERIFY(gitOk(s.fx.root(), {"add", "README"}));
    GitCallLog calls(s.fx.outsidePath("calls.log"));
    const ToolResult r = s.execute("git.diff", args);
    QVERIFY2(r.ok, qPrintable(describe(r)));
    QCOMPARE(r.data.value("ok").toBool(), true);
    QVERIFY(r.data.contains("diff"));
    // Nothing unstaged: an empty diff is a success.
    QCOMPARE(r.data.value("diff").toString().isEmpty(), empty);
    if (!empty)
        QVERIFY(r.data.value("diff").toString().contains("+staged change"));
    QCOMPARE(calls.callsOf("diff").value(0), kBase + expected);
}

void TstGitTools::stageArguments_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QStringList>("expected"); // empty: refused, nothing runs
    QTest::addColumn<QJsonValue>("staged");
    QTest::newRow("all with paths") << json(R"({"all":true,"paths":["a.txt"]})")
                                    << QStringList {"add", "-A"} << QJsonValue("all");
    QTest::newRow("paths mixed") << json(R"({"paths":["a.txt","","  ",5,"b.txt"]})")
                                 << QStringList {"add", "--", "a.txt", "b.txt"}
                                 << QJsonValue(QJsonArray {"a.txt", "b.txt"});
    QTest::newRow("paths as a string")
        << json(R"({"paths":"a.txt"})") << QStringList() << QJsonValue();
    QTest::newRow("all as a string")
        << json(R"({"all":"true","paths":["b.txt"]})") << QStringList {"add", "--", "b.txt"}
        << QJsonValue(QJsonArray {"b.txt"});
}

void TstGitTools::stageArguments()
{
    QFETCH(QJsonObject, args);
    QFETCH(QStringList, expected);
    QFETCH(QJsonValue, staged);
    Scene s;
    QVERIFY(s.setUp());
    s.fx.write("a.txt", "a\n");
    s.fx.write("b.txt", "b\n");
    GitCallLog calls(s.fx.outsidePath("calls.log"));
    const ToolResult r = s.execute("git.stage", args);
    if (expected.isEmpty()) {
        QVERIFY(!r.ok);
        QCOMPARE(r.status, 400);
        QCOMPARE(r.errorCode, QStringLiteral("invalid_input"));
        QCOMPARE(r.errorMessage, QStringLiteral("Provide paths[] or all=true"));
        QCOMPARE(calls.callsOf("add").size(), 0);
        return;
    }
    QVERIFY2(r.ok, qPrintable(describe(r)));
    QCOMPARE(r.data.value("staged"), staged);
    QVERIFY(!r.data.contains("pending"));
    QCOMPARE(calls.callsOf("add").value(0), kBase + expected);
    const QString cached = gitOut(s.fx.root(), {"diff", "--cached", "--name-only"});
    QVERIFY(cached.contains("b.txt"));
}

void TstGitTools::commitTrimmedAndEchoed()
{
    Scene s;
    QVERIFY(s.setUp());
    s.permissions.grant("git.write", "session");
    s.fx.write("README", "changed\n");
    const ToolResult r = s.invoke("git.commit", {{"message", "  Tidy the readme \n"}});
    QVERIFY2(r.ok, qPrintable(describe(r)));
    QCOMPARE(r.data.value("committed").toBool(), true);
    QCOMPARE(r.data.value("message").toString(), QStringLiteral("Tidy the readme"));
    QCOMPARE(gitOut(s.fx.root(), {"log", "-1", "--format=%s"}), QStringLiteral("Tidy the readme"));
    // The service's trailer, not the tool's.
    QVERIFY(
        gitOut(s.fx.root(), {"log", "-1", "--format=%B"}).endsWith(GitService::coAuthorTrailer));
    const QJsonObject snap = r.data.value("snapshot").toObject();
    QCOMPARE(snap.value("recent").toArray().at(0).toObject().value("subject").toString(),
             QStringLiteral("Tidy the readme"));
    QVERIFY(snap.value("unstaged").toArray().isEmpty());
}

void TstGitTools::commitStageAllTakesUntracked()
{
    Scene s;
    QVERIFY(s.setUp());
    s.permissions.grant("git.write", "session");
    s.fx.write("new.txt", "new\n");
    const ToolResult r = s.invoke("git.commit", {{"message", "Add new"}, {"stage_all", true}});
    QVERIFY2(r.ok, qPrintable(describe(r)));
    QCOMPARE(gitOut(s.fx.root(), {"show", "--name-only", "--format=", "HEAD"}),
             QStringLiteral("new.txt"));
}

void TstGitTools::commitKeys_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("code"); // empty: committed
    QTest::addColumn<QString>("message");
    QTest::newRow("extra key") << json(R"({"message":"m","amend":true})") << "unexpected_field"
                               << QString();
    QTest::newRow("hidden key") << json(R"({"message":"m","_task_id":"t1"})") << QString()
                                << QString();
    QTest::newRow("blank message") << json(R"({"message":"   "})") << "invalid_input"
                                   << "message is required";
}

void TstGitTools::commitKeys()
{
    QFETCH(QJsonObject, args);
    QFETCH(QString, code);
    QFETCH(QString, message);
    Scene s;
    QVERIFY(s.setUp());
    s.permissions.grant("git.write", "session");
    s.fx.write("README", "changed\n");
    const QString before = s.head(s.fx.root());
    const ToolResult r = s.invoke("git.commit", args);
    if (code.isEmpty()) {
        QVERIFY2(r.ok, qPrintable(describe(r)));
        QVERIFY(s.head(s.fx.root()) != before);
        return;
    }
    QVERIFY(!r.ok);
    QCOMPARE(r.status, 400);
    QCOMPARE(r.errorCode, code);
    if (!message.isEmpty())
        QCOMPARE(r.errorMessage, message);
    QCOMPARE(s.head(s.fx.root()), before);
}

void TstGitTools::pushAsksWithoutApproval()
{
    Scene s;
    QVERIFY(s.setUp(true));
    GitCallLog calls(s.fx.outsidePath("calls.log"));
    const ToolResult r = s.invoke("git.push", {});
    QVERIFY(!r.ok);
    QCOMPARE(r.status, 403);
    QCOMPARE(r.errorCode, QStringLiteral("permission_requires_ask"));
    QCOMPARE(r.data.value("interaction").toString(), QStringLiteral("git_push"));
    QCOMPARE(r.data.value("title").toString(), QStringLiteral("Git push?"));
    QCOMPARE(calls.callsOf("push").size(), 0);
}

void TstGitTools::pushApproved()
{
    Scene s;
    QVERIFY(s.setUp(true));
    QCOMPARE(s.git->snapshot().ahead, 1);
    ToolInvokeOptions approved;
    approved.hostUserApproved = true;
    const ToolResult r = s.invoke("git.push", {{"force", true}}, approved);
    QVERIFY2(r.ok, qPrintable(describe(r)));
    QCOMPARE(r.data.value("pushed").toBool(), true);
    QCOMPARE(r.data.value("snapshot").toObject().value("ahead").toInt(-1), 0);
    QCOMPARE(gitOut(s.origin, {"rev-parse", "main"}), s.head(s.fx.root()));
}

// The write tools say what really happened.
void TstGitTools::writeFailures_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("message"); // the start of the failure text
    QTest::newRow("nothing to commit") << "clean"
                                       << "git.commit"
                                       << "There are no changes to commit.";
    QTest::newRow("conflict") << "conflict"
                              << "git.commit"
                              << "Resolve merge conflicts before committing.";
    QTest::newRow("non-fast-forward") << "behind"
                                      << "git.push" << QString();
    QTest::newRow("no workspace") << "closed"
                                  << "git.stage"
                                  << "No workspace open.";
}

void TstGitTools::writeFailures()
{
    QFETCH(QString, state);
    QFETCH(QString, tool);
    QFETCH(QString, message);
    Scene s;
    QVERIFY(s.setUp(state == "behind", state == "behind" ? 1 : 0));
    s.permissions.grant("git.write", "session");
    if (state == "conflict") {
        const QString root = s.fx.root();
        QVERIFY(gitOk(root, {"checkout", "-q", "-b", "other"}));
        QVERIFY(GitTestRepo::commit(root, "README", "other\n", "other"));
        QVERIFY(gitOk(root, {"checkout", "-q", "main"}));
        QVERIFY(GitTestRepo::commit(root, "README", "main\n", "main"));
        QVERIFY(!gitOk(root, {"merge", "-q", "other"}));
        QVERIFY(s.git->refreshBlocking(30000));
    }
    if (state == "closed")
        s.fx.workspace()->close();
    ToolInvokeOptions approved;
    approved.hostUserApproved = true;
    const QJsonObject args = tool == "git.commit" ? QJsonObject {{"message", "m"}}
                                                  : QJsonObject {{"paths", QJsonArray {"README"}}};
    const ToolResult r = state == "closed" ? s.execute(tool, args) : s.invoke(tool, args, approved);
    QVERIFY(!r.ok);
    QCOMPARE(r.status, 400);
    QCOMPARE(r.errorCode, QStringLiteral("git_failed"));
    QVERIFY2(r.errorMessage.startsWith(message), qPrintable(r.errorMessage));
    if (state == "behind")
        QVERIFY2(r.errorMessage.contains("[rejected]"), qPrintable(r.errorMessage));
}

void TstGitTools::parkedPushThenCancel()
{
    Scene s;
    QVERIFY(s.fx.isValid());
    QDir().mkpath(s.fx.outsidePath("served"));
    s.origin = s.fx.outsidePath("served/x.git");
    QVERIFY(
        GitTestRepo::cloneAheadBehind(s.origin, s.fx.root(), s.fx.outsidePath("scratch"), 1, 0));
    GitHttpServer server(s.fx.outsidePath("served"), "alice", "pa55word");
    QVERIFY(server.port() != 0);
    QVERIFY(gitOk(s.fx.root(), {"remote", "set-url", "origin", server.url("alice")}));
    QVERIFY(s.start());
    // A receiver that never answers.
    QSignalSpy auth(s.git.get(), &GitService::authenticationRequired);
    ToolInvokeOptions approved;
    approved.hostUserApproved = true;
    ToolRegistry *r = s.registry.get();
    QFuture<ToolResult> call
        = QtConcurrent::run([r, approved] { return r->invoke("git.push", {}, approved); });
    QVERIFY(waitForSignals(auth, 1, 30000));
    QVERIFY(!call.isFinished());
    s.git->cancelAuthentication();
    QVERIFY(waitFor([&] { return call.isFinished(); }, kCallWaitMs));
    const ToolResult result = call.result();
    QVERIFY(!result.ok);
    QCOMPARE(result.status, 400);
    QCOMPARE(result.errorCode, QStringLiteral("git_failed"));
    QCOMPARE(result.errorMessage, QStringLiteral("Authentication cancelled."));
}

// The helper's bound: no outcome in time is the pending answer; a report after that is
// ignored.
void TstGitTools::pendingAfterBoundAndLateReport()
{
    Scene s;
    QVERIFY(s.setUp());
    GitService::Reported kept;
    GitService *git = s.git.get();
    QFuture<GitToolSupport::Outcome> call = QtConcurrent::run([git, &kept] {
        return GitToolSupport::awaitOperation(
            git, 300,
            [&kept](GitService *, const GitService::Reported &reported) { kept = reported; });
    });
    QVERIFY(waitFor([&] { return call.isFinished(); }, 10000));
    const GitToolSupport::Outcome outcome = call.result();
    QCOMPARE(int(outcome.kind), int(GitToolSupport::Outcome::Kind::Pending));
    QVERIFY(kept);
    kept(false, "late");
    QTest::qWait(50);

    const ToolResult r = GitToolSupport::writeAnswer(git, outcome, "committed", [] {
        return QJsonObject {{"committed", true}};
    });
    QVERIFY(r.ok);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.data.value("ok").toBool(), true);
    QCOMPARE(r.data.value("pending").toBool(), true);
    QCOMPARE(r.data.value("committed").toBool(true), false);
    QVERIFY(r.data.value("snapshot").toObject().value("is_repo").toBool());
    QCOMPARE(r.data.value("note").toString(),
             QStringLiteral("The git command is still running after 20 seconds (it may be waiting "
                            "for credentials). Check git.status before retrying."));
    const ToolResult staged
        = GitToolSupport::writeAnswer(git, outcome, QString(), [] { return QJsonObject(); });
    QVERIFY(!staged.data.contains("staged"));
}

void TstGitTools::commitOnMainThread()
{
    Scene s;
    QVERIFY(s.setUp());
    s.permissions.grant("git.write", "session");
    s.fx.write("README", "on main\n");
    const ToolResult r = s.registry->invoke("git.commit", {{"message", "From the main thread"}});
    QVERIFY2(r.ok, qPrintable(describe(r)));
    QCOMPARE(gitOut(s.fx.root(), {"log", "-1", "--format=%s"}),
             QStringLiteral("From the main thread"));
}

// The service's thread is held for the whole call: the hop is dropped and never runs.
void TstGitTools::blockedServiceThreadStartsNothing()
{
    Scene s;
    QVERIFY(s.setUp());
    s.fx.write("README", "blocked\n");
    QVERIFY(s.git->refreshBlocking(30000));
    int queued = 0;
    s.git->setQueuedJobHook([&](const GitService::Job &) { ++queued; });
    GitStageTool tool(s.git.get(), 300);
    ToolResult result;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        result = tool.execute({{"paths", QJsonArray {"README"}}}, ToolExecutionContext());
    }));
    worker->start();
    // Blocks this thread, the service's, without running its events.
    QVERIFY(worker->wait(20000));
    QCOMPARE(result.status, 500);
    QCOMPARE(result.errorCode, QStringLiteral("git_unavailable"));
    QCOMPARE(result.errorMessage, QStringLiteral("Git service did not respond"));
    QTest::qWait(300);
    QCOMPARE(queued, 0);
}

QTEST_MAIN(TstGitTools)
#include "tst_git_tools.moc"
