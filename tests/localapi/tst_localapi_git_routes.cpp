// The git routes on a real repository: the run route's order of checks, its argument policy
// and permission choice, and how log and diff map their query.
#include "git/GitDiffTool.h"
#include "git/GitLogTool.h"
#include "git/GitService.h"
#include "git/GitStatusTool.h"
#include "localapi/GitRoutes.h"
#include "support/GitTestRepo.h"
#include "support/LocalApiTestServer.h"
#include "tools/ToolRegistry.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::LocalApiTestServer;
namespace GitTestRepo = TestSupport::GitTestRepo;

namespace {

using Reply = LocalApiTestServer::JsonReply;

QString gitOut(const QString &dir, const QStringList &args)
{
    return QString::fromUtf8(GitTestRepo::git(dir, args).out).trimmed();
}

bool gitOk(const QString &dir, const QStringList &args)
{
    return GitTestRepo::git(dir, args).exitCode == 0;
}

Reply send(const LocalApiTestServer &fixture, const QByteArray &method, const QByteArray &target,
           const QByteArray &body = QByteArray())
{
    return fixture.send(method, target, body, 60000);
}

QByteArray runBody(const QStringList &args)
{
    return QJsonDocument(QJsonObject {{"args", QJsonArray::fromStringList(args)}})
        .toJson(QJsonDocument::Compact);
}

struct Kit
{
    LocalApiTestServer server;
    bool ready = false;

    explicit Kit(const QString &root)
    {
        server.tools()->registerTool(std::make_unique<GitStatusTool>(server.git()));
        server.tools()->registerTool(std::make_unique<GitLogTool>(server.git()));
        server.tools()->registerTool(std::make_unique<GitDiffTool>(server.git()));
        ready = (root.isEmpty() || server.workspace()->open(root).ok) && server.start();
    }
};

} // namespace

class TestLocalApiGitRoutes : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_repo;
    QTemporaryDir m_outside;

    QString sentinel() const { return m_outside.filePath("ran"); }
    QString script() const { return m_outside.filePath("hook.sh"); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_repo.isValid() && m_outside.isValid());
        QVERIFY(GitTestRepo::setUpEnvironment());
        QVERIFY(GitTestRepo::init(m_repo.path()));
        QVERIFY(GitTestRepo::commit(m_repo.path(), "a.txt", "one\n", "second"));
        QFile hook(script());
        QVERIFY(hook.open(QIODevice::WriteOnly));
        hook.write("#!/bin/sh\ntouch '" + sentinel().toUtf8() + "'\n");
        hook.close();
        QVERIFY(hook.setPermissions(hook.permissions() | QFileDevice::ExeOwner));
    }

    void cleanup() { QFile::remove(sentinel()); }

    void runChecks_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");

        QTest::newRow("not an object") << QByteArray("[1]") << 400 << "invalid_json";
        QTest::newRow("empty args") << QByteArray(R"({"args":[]})") << 400 << "invalid_git_args";
        QTest::newRow("no args") << QByteArray("{}") << 400 << "invalid_git_args";
        QTest::newRow("args as a string")
            << QByteArray(R"({"args":"status"})") << 400 << "invalid_git_args";
        QTest::newRow("a number") << QByteArray(R"({"args":["log",1]})") << 400 << "invalid_input";
        QTest::newRow("-C") << runBody({"-C", "/", "status"}) << 400 << "invalid_git_args";
        QTest::newRow("--git-dir=")
            << runBody({"--git-dir=/tmp/x", "status"}) << 400 << "invalid_git_args";
        QTest::newRow("config --get is a read")
            << runBody({"config", "--get", "user.name"}) << 200 << "";
        QTest::newRow("config that sets needs git.write")
            << runBody({"config", "user.name", "x"}) << 403 << "permission_requires_ask";
        QTest::newRow("commit needs git.write")
            << runBody({"commit", "-m", "x"}) << 403 << "permission_requires_ask";
        QTest::newRow("a failing git is an answer")
            << runBody({"rev-parse", "--verify", "nope"}) << 200 << "";
    }

    void runChecks()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        Kit kit(m_repo.path());
        QVERIFY(kit.ready);
        const Reply reply = send(kit.server, "POST", "/v1/git/run", body);
        QCOMPARE(reply.status, status);
        if (status != 200) {
            QCOMPARE(reply.code(), code);
            return;
        }
        QCOMPARE(reply.json.keys(), (QStringList {"exit_code", "ok", "stderr", "stdout"}));
        if (QTest::currentDataTag() == QByteArray("a failing git is an answer")) {
            QCOMPARE(reply.json.value("ok").toBool(), false);
            QCOMPARE(reply.json.value("exit_code").toInt(), 128);
        } else {
            QCOMPARE(reply.json.value("ok").toBool(), true);
            QCOMPARE(reply.json.value("stdout").toString(), QStringLiteral("Test\n"));
        }
    }

    void exitCodeOne()
    {
        Kit kit(m_repo.path());
        QVERIFY(kit.ready);
        const Reply reply
            = send(kit.server, "POST", "/v1/git/run", runBody({"diff", "--quiet", "HEAD~1"}));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json.value("ok").toBool(), false);
        QCOMPARE(reply.json.value("exit_code").toInt(), 1);
    }

    void runGuards()
    {
        {
            LocalApiTestServer::Options options;
            options.withGit = false;
            LocalApiTestServer bare(options);
            QVERIFY(bare.workspace()->open(m_repo.path()).ok);
            QVERIFY(bare.start());
            QCOMPARE(send(bare, "POST", "/v1/git/run", "{broken").status, 500);
        }
        Kit closed {QString()};
        QVERIFY(closed.ready);
        const Reply reply = send(closed.server, "POST", "/v1/git/run", "{broken");
        QCOMPARE(reply.status, 409);
        QCOMPARE(reply.message(), QStringLiteral("Open a workspace first."));
        {
            Kit noGit(m_repo.path());
            QVERIFY(noGit.ready);
            noGit.server.workspace()->setDeclaredCapabilities(
                WorkspaceCapabilities::localDefaults().without(WorkspaceCapability::Git));
            const Reply refused = send(noGit.server, "POST", "/v1/git/run", "{broken");
            QCOMPARE(refused.status, 503);
            QCOMPARE(refused.code(), QStringLiteral("capability_unavailable"));
        }
        QCOMPARE(send(closed.server, "POST", "/v1/git/status").status, 405);
        QCOMPARE(send(closed.server, "POST", "/v1/git/status").message(),
                 QStringLiteral("Use GET"));
    }

    void timeouts_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("limit");
        QTest::newRow("10") << QJsonValue(10) << 1000;
        QTest::newRow("999999") << QJsonValue(999999) << 120000;
        QTest::newRow("text") << QJsonValue("x") << 30000;
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 30000;
    }

    void timeouts()
    {
        QFETCH(QJsonValue, value);
        QFETCH(int, limit);
        QJsonObject body;
        if (!value.isUndefined())
            body.insert("timeout_ms", value);
        QCOMPARE(GitRoutes::runTimeoutMs(body), limit);
    }

    // Lists that could run a program, write a file or read outside the repository.
    void argumentPolicy_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");

        const QString hook = script();
        const QString out = sentinel();
        QTest::newRow("the refresh list runs with git.read")
            << QStringList {"-c", "core.quotepath=false", "-c",    "color.ui=never",
                            "-c", "core.fsmonitor=false", "status"}
            << 200;
        QTest::newRow("the fetch list is not refused as unsafe")
            << QStringList {"-c", "protocol.ext.allow=never", "fetch", "origin"} << 403;
        QTest::newRow("fsmonitor hook")
            << QStringList {"-c", "core.fsmonitor=" + hook, "status"} << 400;
        QTest::newRow("external diff")
            << QStringList {"-c", "diff.external=" + hook, "diff"} << 400;
        QTest::newRow("config-env") << QStringList {"--config-env=core.pager=X", "log"} << 400;
        QTest::newRow("log --output") << QStringList {"log", "--output=" + out} << 403;
        QTest::newRow("diff --output") << QStringList {"diff", "--output=" + out} << 403;
        QTest::newRow("grep -O") << QStringList {"grep", "-O" + hook, "one"} << 403;
        QTest::newRow("diff --no-index")
            << QStringList {"diff", "--no-index", m_outside.filePath("hook.sh"), "/dev/null"}
            << 403;
    }

    void argumentPolicy()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        Kit kit(m_repo.path());
        QVERIFY(kit.ready);
        QVERIFY(QFile::exists(script()));
        const Reply reply = send(kit.server, "POST", "/v1/git/run", runBody(args));
        QCOMPARE(reply.status, status);
        if (status == 200)
            QCOMPARE(reply.json.value("ok").toBool(), true);
        QVERIFY(!QFile::exists(sentinel()));
    }

    // The spellings that ran programs, wrote or read outside under "git.read": refused,
    // git never runs them, and the next read runs nothing either.
    void attacksOnTheReadCheck_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("code");
        const QString hook = script();
        const QString outsideFile = m_outside.filePath("hook.sh");
        QTest::newRow("grep --open-files=")
            << QStringList {"grep", "--open-files=" + hook, "one"} << "permission_requires_ask";
        QTest::newRow("grep --open=") << QStringList {"grep", "--open=" + hook, "one"}
                                      << "permission_requires_ask";
        QTest::newRow("config sets after --")
            << QStringList {"config", "--", "core.fsmonitor", hook, "--get"}
            << "permission_requires_ask";
        QTest::newRow("symbolic-ref rewrites HEAD")
            << QStringList {"symbolic-ref", "HEAD", "refs/heads/elsewhere"}
            << "permission_requires_ask";
        QTest::newRow("diff of an outside file")
            << QStringList {"diff", outsideFile, "/dev/null"} << "path_outside_workspace";
        QTest::newRow("diff --no-index outside")
            << QStringList {"diff", "--no-index", "a.txt", outsideFile} << "path_outside_workspace";
        QTest::newRow("blame --conte=") << QStringList {"blame", "--conte=" + outsideFile, "a.txt"}
                                        << "path_outside_workspace";
        // diff takes no prefix of an option, so "--src" takes no value and "--output" opens.
        QTest::newRow("diff --src, then --output")
            << QStringList {"diff", "--src", "--output=" + sentinel()} << "permission_requires_ask";
        QTest::newRow("a pathspec above the root")
            << QStringList {"log", "--", "../" + QFileInfo(m_outside.path()).fileName()}
            << "path_outside_workspace";
    }

    void attacksOnTheReadCheck()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, code);
        Kit kit(m_repo.path());
        QVERIFY(kit.ready);
        const QString head = gitOut(m_repo.path(), {"symbolic-ref", "HEAD"});
        const Reply reply = send(kit.server, "POST", "/v1/git/run", runBody(args));
        QCOMPARE(reply.status, 403);
        QCOMPARE(reply.code(), code);
        const Reply status = send(kit.server, "POST", "/v1/git/run", runBody({"status"}));
        QCOMPARE(status.status, 200);
        QVERIFY(!QFile::exists(sentinel()));
        QCOMPARE(gitOut(m_repo.path(), {"symbolic-ref", "HEAD"}), head);
        QVERIFY(gitOut(m_repo.path(), {"config", "--get", "core.fsmonitor"}).isEmpty());
    }

    // Reads in the spellings callers use run with "git.read" alone and succeed.
    void readsRunWithGitRead_data()
    {
        QTest::addColumn<QStringList>("args");
        const auto row = [](const char *name, const QStringList &args) { QTest::newRow(name) << args; };
        row("status", {"status"});
        row("status porcelain", {"status", "--porcelain=v2", "-z", "--branch"});
        row("log oneline", {"log", "--oneline", "-5"});
        row("log -n value", {"log", "-n", "1", "--format=%H"});
        row("log of a path", {"log", "--stat", "--follow", "--", "a.txt"});
        row("show stat", {"show", "--stat", "HEAD"});
        row("show a blob", {"show", "HEAD:a.txt"});
        row("diff stat", {"diff", "--stat", "HEAD~1"});
        row("diff cached", {"diff", "--cached", "--name-only"});
        row("diff the desktop's way", {"-c", "core.quotepath=false", "-c", "color.ui=never", "diff",
                                       "--no-ext-diff", "--no-color", "-U3", "HEAD~1", "--", "a.txt"});
        row("rev-parse", {"rev-parse", "--abbrev-ref", "HEAD"});
        row("ls-files", {"ls-files", "-z"});
        row("cat-file", {"cat-file", "-t", "HEAD"});
        row("describe", {"describe", "--always"});
        row("rev-list", {"rev-list", "--count", "HEAD"});
        row("blame", {"blame", "-L", "1,1", "--porcelain", "--", "a.txt"});
        row("grep", {"grep", "-n", "one"});
        row("grep -e", {"grep", "-e", "one", "--", "a.txt"});
        row("name-rev", {"name-rev", "--name-only", "HEAD"});
        row("symbolic-ref", {"symbolic-ref", "--short", "HEAD"});
        row("config list", {"config", "--list"});
        row("version", {"version"});
    }

    void readsRunWithGitRead()
    {
        QFETCH(QStringList, args);
        Kit kit(m_repo.path());
        QVERIFY(kit.ready);
        const Reply reply = send(kit.server, "POST", "/v1/git/run", runBody(args));
        QVERIFY2(reply.status == 200, qPrintable(reply.code()));
        QVERIFY2(reply.json.value("exit_code").toInt() == 0,
                 qPrintable(reply.json.value("stderr").toString()));
    }

    // A file inside the workspace is the workspace's to read, with or without --no-index.
    void insideFilesStayReadable()
    {
        Kit kit(m_repo.path());
        QVERIFY(kit.ready);
        const Reply reply = send(kit.server, "POST", "/v1/git/run",
                                 runBody({"diff", "--no-index", "--stat", "a.txt", "a.txt"}));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json.value("exit_code").toInt(), 0);
    }

    // Remote URLs come back without the credentials they were stored with.
    void credentialsLeaveNoOutput()
    {
        QVERIFY(gitOk(m_repo.path(), {"remote", "add", "leaky",
                                                 "https://alice:s3cret-token@example.com/r.git"}));
        Kit kit(m_repo.path());
        QVERIFY(kit.ready);
        const Reply got = send(kit.server, "POST", "/v1/git/run",
                               runBody({"config", "--get", "remote.leaky.url"}));
        const Reply listed = send(kit.server, "POST", "/v1/git/run",
                                  runBody({"config", "--list"}));
        QVERIFY(gitOk(m_repo.path(), {"remote", "remove", "leaky"}));
        QCOMPARE(got.status, 200);
        QCOMPARE(got.json.value("stdout").toString(), QStringLiteral("https://example.com/r.git\n"));
        QCOMPARE(listed.status, 200);
        QVERIFY(listed.json.value("stdout").toString().contains("remote.leaky.url=https://example.com/r.git"));
        QVERIFY(!QJsonDocument(listed.json).toJson().contains("s3cret"));
    }

    void logAndDiffQuery_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QStringList>("expected"); // each must occur among the arguments
        QTest::addColumn<QStringList>("unexpected");

        QTest::newRow("log max_count and range")
            << QByteArray("/v1/git/log?max_count=5&range=HEAD~1..HEAD") << "log"
            << QStringList {"HEAD~1..HEAD"} << QStringList();
        QTest::newRow("diff staged=yes") << QByteArray("/v1/git/diff?staged=yes") << "diff"
                                         << QStringList() << QStringList {"--cached"};
        QTest::newRow("diff staged=true") << QByteArray("/v1/git/diff?staged=true") << "diff"
                                          << QStringList {"--cached"} << QStringList();
        QTest::newRow("diff staged=1") << QByteArray("/v1/git/diff?staged=1") << "diff"
                                       << QStringList {"--cached"} << QStringList();
    }

    void logAndDiffQuery()
    {
        QFETCH(QByteArray, target);
        QFETCH(QString, verb);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, unexpected);
        const QString logPath = m_outside.filePath("calls.log");
        QFile::remove(logPath);
        TestSupport::GitCallLog log(logPath);
        QVERIFY(log.isValid());
        Kit kit(m_repo.path());
        QVERIFY(kit.ready);
        const Reply reply = send(kit.server, "GET", target);
        QCOMPARE(reply.status, 200);
        const QList<QStringList> calls = log.callsOf(verb);
        QVERIFY(!calls.isEmpty());
        const QStringList args = calls.last();
        for (const QString &arg : expected)
            QVERIFY2(args.contains(arg), qPrintable(args.join(' ')));
        for (const QString &arg : unexpected)
            QVERIFY2(!args.contains(arg), qPrintable(args.join(' ')));
        if (verb == QLatin1String("log"))
            QVERIFY2(args.join(' ').contains('5'), qPrintable(args.join(' ')));
    }

    // A range that looks like an option must not reach git as one.
    void logRangeIsNoOption()
    {
        Kit kit(m_repo.path());
        QVERIFY(kit.ready);
        const QByteArray target
            = "/v1/git/log?range=--output=" + QUrl::toPercentEncoding(sentinel());
        const Reply reply = send(kit.server, "GET", target);
        QVERIFY2(reply.status >= 400, QJsonDocument(reply.json).toJson());
        QVERIFY(!reply.code().isEmpty());
        QVERIFY(!QFile::exists(sentinel()));
    }
};

QTEST_GUILESS_MAIN(TestLocalApiGitRoutes)
#include "tst_localapi_git_routes.moc"
