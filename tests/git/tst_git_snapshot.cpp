#include "git/GitService.h"

#include "core/AppLog.h"
#include "support/GitTestRepo.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace TestSupport;

namespace {

QStringList subjects(const QJsonValue &commits)
{
    QStringList out;
    for (const QJsonValue &c : commits.toArray())
        out << c.toObject().value(QLatin1String("subject")).toString();
    return out;
}

bool hasPair(const QStringList &args, const QString &value)
{
    for (qsizetype i = 0; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("-c") && args.at(i + 1) == value)
            return true;
    }
    return false;
}

} // namespace

class TstGitSnapshot : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void aheadAndBehind();
    void withoutUpstream();
    void notARepository();
    void noWorkspace();
    void folderConfigRunsNoProgram();
    void credentialsNeverShown();
};

void TstGitSnapshot::initTestCase()
{
    QVERIFY(GitTestRepo::setUpEnvironment());
}

void TstGitSnapshot::aheadAndBehind()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QString error;
    const QString origin = fx.outsidePath("origin.git");
    QVERIFY2(GitTestRepo::cloneAheadBehind(origin, fx.root(), fx.outsidePath("scratch"), 2, 1, &error),
             qPrintable(error));
    fx.write("ours.txt", "changed\n");
    fx.write("loose.txt", "new\n");
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    const QJsonObject json = svc.snapshotJson();
    QCOMPARE(json.size(), 19);
    QCOMPARE(json.value("is_repo").toBool(), true);
    QCOMPARE(json.value("workspace_open").toBool(), true);
    QCOMPARE(json.value("branch").toString(), QStringLiteral("main"));
    QCOMPARE(json.value("upstream").toString(), QStringLiteral("origin/main"));
    QCOMPARE(json.value("remote").toString(), QStringLiteral("origin"));
    QCOMPARE(json.value("remote_url").toString(), origin);
    QCOMPARE(json.value("ahead").toInt(), 2);
    QCOMPARE(json.value("behind").toInt(), 1);
    QCOMPARE(subjects(json.value("incoming")), QStringList{"Theirs 1"});
    QCOMPARE(subjects(json.value("outgoing")), (QStringList{"Ours 2", "Ours 1"}));
    QCOMPARE(subjects(json.value("recent")), (QStringList{"Ours 2", "Ours 1", "Initial commit"}));
    QCOMPARE(json.value("local_branches").toArray(), QJsonArray{"main"});
    QCOMPARE(json.value("remote_branches").toArray(), QJsonArray{"origin/main"});
    const QJsonArray unstaged = json.value("unstaged").toArray();
    QCOMPARE(unstaged.size(), 1);
    QCOMPARE(unstaged.at(0).toObject().value("path").toString(), QStringLiteral("ours.txt"));
    QCOMPARE(unstaged.at(0).toObject().value("worktree").toString(), QStringLiteral("M"));
    QCOMPARE(unstaged.at(0).toObject().value("index").toString(), QStringLiteral(" "));
    QCOMPARE(json.value("untracked").toArray().at(0).toObject().value("absolute_path").toString(),
             fx.path("loose.txt"));
    QCOMPARE(json.value("last_error").toString(), QString());
}

void TstGitSnapshot::withoutUpstream()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    GitCallLog calls(fx.outsidePath("calls.log"));
    QVERIFY(calls.isValid());
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    const GitSnapshot s = svc.snapshot();
    QVERIFY(s.isRepo);
    // No remote is configured, so none is named.
    QCOMPARE(s.remote, QString());
    QCOMPARE(svc.snapshotJson().value("remote"), QJsonValue(QString()));
    QCOMPARE(s.recent.size(), 1);
    // Only the recent commits are read; no incoming or outgoing range, no fetch.
    const QList<QStringList> logs = calls.callsOf("log");
    QCOMPARE(logs.size(), 1);
    QCOMPARE(logs.at(0).last(), QStringLiteral("HEAD"));
    QCOMPARE(calls.callsOf("config").value(0).last(), QStringLiteral("remote.origin.url"));
    QTest::qWait(200);
    QCOMPARE(calls.callsOf("fetch").size(), 0);

    // A remote without an upstream for the branch is still the remote.
    QCOMPARE(GitTestRepo::git(fx.root(), {"remote", "add", "origin", fx.outsidePath("origin.git")}).exitCode, 0);
    QVERIFY(svc.refreshBlocking(30000));
    QCOMPARE(svc.snapshot().remote, QStringLiteral("origin"));
    QCOMPARE(svc.snapshot().upstream, QString());
}

void TstGitSnapshot::notARepository()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    const QJsonObject json = svc.snapshotJson();
    QCOMPARE(json.value("is_repo").toBool(), false);
    QCOMPARE(json.value("git_available").toBool(), true);
    QCOMPARE(json.value("last_error").toString(), QString());
}

void TstGitSnapshot::noWorkspace()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    GitService svc(nullptr, fx.bus(), TestSupport::looseWatch());
    QSignalSpy changed(&svc, &GitService::snapshotChanged);
    svc.refresh();
    QCOMPARE(changed.size(), 1);
    const QJsonObject json = svc.snapshotJson();
    QCOMPARE(json.size(), 19);
    QCOMPARE(json.value("workspace_open").toBool(), false);
    QCOMPARE(json.value("git_available").toBool(), true);
    QCOMPARE(json.value("staged").toArray().size(), 0);
    QCOMPARE(json.value("ahead").toInt(), 0);
    QVERIFY(!svc.refreshBlocking(1000));
}

void TstGitSnapshot::folderConfigRunsNoProgram()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QString error;
    QVERIFY2(GitTestRepo::cloneAheadBehind(fx.outsidePath("origin.git"), fx.root(),
                                           fx.outsidePath("scratch"), 1, 0, &error),
             qPrintable(error));
    const QString marker = fx.outsidePath("marker");
    const QString hook = fx.outsidePath("hook.sh");
    QVERIFY(WorkspaceFixture::writeFile(hook, "#!/bin/sh\ntouch '" + marker.toLocal8Bit() + "'\nexit 1\n"));
    QFile(hook).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(GitTestRepo::git(fx.root(), {"config", "core.fsmonitor", hook}).exitCode, 0);
    // The folder's config does name a program that a plain status runs.
    QCOMPARE(GitTestRepo::git(fx.root(), {"status"}).exitCode, 0);
    QVERIFY(QFile::exists(marker));
    QVERIFY(QFile::remove(marker));

    GitCallLog calls(fx.outsidePath("calls.log"));
    QVERIFY(calls.isValid());
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QSignalSpy changed(&svc, &GitService::snapshotChanged);
    QVERIFY(svc.refreshBlocking(30000));
    // The first refresh with an upstream fetches once, and the fetch's refresh follows.
    QVERIFY(waitFor([&] { return changed.size() >= 2; }, 30000));
    QVERIFY(!QFile::exists(marker));
    QCOMPARE(calls.callsOf("fetch").size(), 1);
    const QSet<QString> automatic{"status", "branch", "log", "config", "fetch"};
    for (const QStringList &args : calls.calls()) {
        const QString verb = GitService::gitVerb(args);
        QVERIFY2(automatic.contains(verb), qPrintable(args.join(' ')));
        QVERIFY2(hasPair(args, "core.fsmonitor=false"), qPrintable(args.join(' ')));
        QCOMPARE(hasPair(args, "protocol.ext.allow=never"), verb == QLatin1String("fetch"));
    }
    // Commands a user starts keep the base arguments only.
    calls.clear();
    const GitRunResult r = svc.runSync({"status"}, 20000);
    QVERIFY(r.ok);
    QVERIFY(!hasPair(calls.calls().value(0), "core.fsmonitor=false"));
    QCOMPARE(svc.quotedGitBaseArgs(),
             (QStringList{"-c", "core.quotepath=false", "-c", "color.ui=never"}));
}

void TstGitSnapshot::credentialsNeverShown()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    const QStringList setup[] = {
        {"remote", "add", "origin", "https://user:tok3n@127.0.0.1:1/x.git"},
        {"config", "branch.main.remote", "origin"},
        {"config", "branch.main.merge", "refs/heads/main"},
        {"update-ref", "refs/remotes/origin/main", "HEAD"},
    };
    for (const QStringList &args : setup)
        QCOMPARE(GitTestRepo::git(fx.root(), args).exitCode, 0);
    QSignalSpy lines(AppLog::instance(), &AppLog::lineAppended);
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QSignalSpy changed(&svc, &GitService::snapshotChanged);
    QVERIFY(svc.refreshBlocking(30000));
    QCOMPARE(svc.snapshot().upstream, QStringLiteral("origin/main"));
    QCOMPARE(svc.snapshot().remoteUrl, QStringLiteral("https://127.0.0.1:1/x.git"));
    // The background fetch fails, is logged, and a refresh follows it.
    QVERIFY(waitFor([&] { return changed.size() >= 2; }, 30000));
    QString logged;
    for (const QList<QVariant> &call : lines)
        logged += call.at(1).toString() + QLatin1Char('\n');
    QVERIFY2(logged.contains(QStringLiteral("127.0.0.1:1")), qPrintable(logged));
    QVERIFY2(!logged.contains(QStringLiteral("tok3n")), qPrintable(logged));
    QVERIFY(!QJsonDocument(svc.snapshotJson()).toJson().contains("tok3n"));
}

QTEST_MAIN(TstGitSnapshot)
#include "tst_git_snapshot.moc"
