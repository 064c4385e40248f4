/*
 * Runs GitService against remotes that demand a login, with real git, a local HTTP server and ssh.
 * The usual path is that a push or fetch is refused, authenticationRequired comes while the
 * operation stays parked, and the test answers with submitCredentials or cancelAuthentication,
 * after which operationFinished tells the outcome. The later tests turn to GitTypedCredentials,
 * which hands typed values to git's askpass program over a socket. The executable is also its own
 * helper: main looks for two child modes before it starts the tests. The tests share the process
 * environment and one credentials file, so what a test puts there has to be gone before the next.
 */
#include "core/EventBus.h"
#include "core/PrivateFolder.h"
#include "git/GitService.h"
#include "git/GitTypedCredentials.h"

#include "support/GitHttpServer.h"
#include "support/GitTestRepo.h"
#include "support/RefusingSshd.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"
#include "tools/fs/FsTestSettings.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QDirIterator>
#include <QProcess>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <memory>

using namespace TestSupport;

namespace {

// The account AuthScene's server is built with. askpassAnsweredByIdentity keeps the user but gives
// its own server another password.
const char *kUser = "alice";
const char *kPassword = "pa55word";

// True only for a command that started, ended in time and returned 0. Its output is dropped, so a
// failing setup step shows only as a failed check.
bool gitOk(const QString &dir, const QStringList &args)
{
    const ProcessResult r = GitTestRepo::git(dir, args);
    return r.started && !r.timedOut && r.exitCode == 0;
}

// A workspace repository one commit ahead of a bare "x.git" it tracks, served over HTTP.
struct AuthScene
{
    // Declared first and so destroyed last: the server is gone before the folders it serves.
    WorkspaceFixture fx;
    std::unique_ptr<GitHttpServer> server;
    QString origin;

    // `userInfo` goes into the remote's URL and decides what git still has to ask. "alice" leaves
    // the password, an empty text leaves both user and password, and "alice:s3cret" makes git try
    // a wrong password first. False means that the fixture, the clone, the server or the URL could
    // not be set up.
    bool setUp(const QString &userInfo = QString::fromLatin1(kUser))
    {
        if (!fx.isValid())
            return false;
        QDir().mkpath(fx.outsidePath("served"));
        origin = fx.outsidePath("served/x.git");
        QString error;
        // One commit ahead and none behind: a push has something to deliver and needs no merge
        // first.
        if (!GitTestRepo::cloneAheadBehind(origin, fx.root(), fx.outsidePath("scratch"), 1, 0,
                                           &error)) {
            qWarning() << error;
            return false;
        }
        server = std::make_unique<GitHttpServer>(fx.outsidePath("served"),
                                                 QString::fromLatin1(kUser),
                                                 QString::fromLatin1(kPassword));
        if (server->port() == 0)
            return false;
        // Comes last because the URL is asked of the running server.
        return gitOk(fx.root(), {"remote", "set-url", "origin", server->url(userInfo)});
    }
    // Read from the bare repository itself and not over HTTP, so no login is involved. Equal to
    // workHead() once a push has arrived.
    QString originHead() const
    {
        return QString::fromUtf8(GitTestRepo::git(origin, {"rev-parse", "main"}).out).trimmed();
    }
    QString workHead() const
    {
        return QString::fromUtf8(GitTestRepo::git(fx.root(), {"rev-parse", "HEAD"}).out).trimmed();
    }
};

// Where git's "store" helper keeps its entries by default. initTestCase turns that helper on.
QString credentialsFile()
{
    return QDir::homePath() + "/.git-credentials";
}

} // namespace

// QtTest calls initTestCase once and init before each test or data row. A slot ending in _data
// supplies the rows of the slot it is named after.
class TstGitAuth : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void pushParksThenRememberedRerun();
    void typedCredentialsReachTheRun_data();
    void typedCredentialsReachTheRun();
    void cancelDuringSyncStopsChain();
    void noReceiverFailsOrdinarily();
    void lineBreakInPasswordQueuesNoHelper();
    void urlPasswordNeverShown();
    void requestTable_data();
    void requestTable();
    void authTexts_data();
    void authTexts();
    void sshFetch_data();
    void sshFetch();
    void typedPasswordAnswersOnlyGitsPrompt();
    void killedPushLeavesNoPassword();
    void typedAnswers_data();
    void typedAnswers();
    void askpassAnsweredByIdentity_data();
    void askpassAnsweredByIdentity();
};

// setUpEnvironment has to come first, as the config file is found through GIT_CONFIG_GLOBAL; with
// that variable empty the open fails and no test runs. The "store" helper gives remembered
// credentials a file that the tests can read.
void TstGitAuth::initTestCase()
{
    QVERIFY(GitTestRepo::setUpEnvironment());
    QFile cfg(qEnvironmentVariable("GIT_CONFIG_GLOBAL"));
    QVERIFY(cfg.open(QIODevice::Append));
    cfg.write("[credential]\n\thelper = store\n");
}

// An entry remembered by an earlier row could answer git, and the next test would wait in vain for
// authenticationRequired.
void TstGitAuth::init()
{
    QFile::remove(credentialsFile());
}

// A refused push holds the whole queue: neither its own result nor the job behind it may come
// until the credentials are there. The push then runs again and reports once, as a single
// operation.
void TstGitAuth::pushParksThenRememberedRerun()
{
    AuthScene scene;
    QVERIFY(scene.setUp());
    GitService svc(scene.fx.workspace(), scene.fx.bus(), scene.fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    QSignalSpy auth(&svc, &GitService::authenticationRequired);
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.push();
    bool laterRan = false;
    GitService::Job later;
    // A harmless command queued behind the push. Its callback is the sign that the queue has moved
    // on.
    later.args = svc.quotedGitBaseArgs() + QStringList{"status"};
    later.done = [&](bool, const QString &, const QString &) { laterRan = true; };
    svc.enqueue(later);
    QVERIFY(waitForSignals(auth, 1, 30000));
    const GitAuthRequest request = auth.at(0).at(0).value<GitAuthRequest>();
    QCOMPARE(request.kind, GitAuthRequest::Https);
    QCOMPARE(request.protocol, QStringLiteral("http"));
    QCOMPARE(request.host, QStringLiteral("127.0.0.1"));
    QCOMPARE(request.username, QString::fromLatin1(kUser));
    // Git's own words when it needs an answer but may not ask on the terminal; the request hands
    // them on.
    QVERIFY(request.message.contains("terminal prompts disabled"));
    // Time for the status job to run if parking did not hold it back. Checked at once, laterRan
    // would be false in either case.
    QTest::qWait(300);
    QVERIFY(svc.isAwaitingCredentials());
    QVERIFY(!laterRan);
    QCOMPARE(finished.size(), 0);

    svc.submitCredentials(kUser, kPassword, true);
    QVERIFY(waitForSignals(finished, 1, 30000));
    QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));
    QVERIFY(finished.at(0).at(1).toString().startsWith("Push completed."));
    QVERIFY(waitFor([&] { return laterRan; }, 10000));
    QCOMPARE(scene.originHead(), scene.workHead());
    // The store helper writes one URL per line. With the server on port 40123, the single line
    // must end in "%3a40123".
    const QStringList stored = QString::fromUtf8(WorkspaceFixture::readFile(credentialsFile()))
                                   .split('\n', Qt::SkipEmptyParts);
    QCOMPARE(stored.size(), 1);
    // The helper keeps the port with the host (its ":" encoded).
    QCOMPARE(stored.at(0), QStringLiteral("http://%1:%2@127.0.0.1").arg(kUser, kPassword)
                               + "%3a" + QString::number(scene.server->port()));
}

// Credentials typed once into the dialog reach the waiting push through the askpass
// program: one dialog, the push goes through, and only with Remember does the user's helper
// keep them.
void TstGitAuth::typedCredentialsReachTheRun_data()
{
    QTest::addColumn<bool>("remember");
    QTest::newRow("without Remember") << false;
    QTest::newRow("with Remember") << true;
}

void TstGitAuth::typedCredentialsReachTheRun()
{
    QFETCH(bool, remember);
    AuthScene scene;
    // No user in the URL: git asks for both.
    QVERIFY(scene.setUp(QString()));
    GitService svc(scene.fx.workspace(), scene.fx.bus(), scene.fx.watch());
    // The built program answers git's askpass prompts in this test, in place of a stored entry.
    svc.setAskpassProgram(QStringLiteral(VORLIX_EXE));
    QVERIFY(svc.refreshBlocking(30000));
    QSignalSpy auth(&svc, &GitService::authenticationRequired);
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.push();
    QVERIFY(waitForSignals(auth, 1, 30000));
    QCOMPARE(finished.size(), 0);
    svc.submitCredentials(kUser, kPassword, remember);
    QVERIFY(waitForSignals(finished, 1, 60000));
    QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));
    // Still one request after the push has ended. Had the typed values not reached the second run,
    // git would have been refused again and a second request would have followed.
    QCOMPARE(auth.size(), 1);
    QCOMPARE(scene.originHead(), scene.workHead());
    // init removed the file, so its presence tells whether the user's helper was asked to keep the
    // credentials: absent in the first row, there in the second.
    QCOMPARE(QFile::exists(credentialsFile()), remember);
}

// A sync is a pull followed by a push. Cancelling the login of the pull must end both with one
// failed result, not go on to the push.
void TstGitAuth::cancelDuringSyncStopsChain()
{
    AuthScene scene;
    QVERIFY(scene.setUp());
    GitCallLog calls(scene.fx.outsidePath("calls.log"));
    GitService svc(scene.fx.workspace(), scene.fx.bus(), scene.fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    QVERIFY(!svc.snapshot().upstream.isEmpty());
    // Drops the calls made by the refresh, so that the counts at the end belong to the sync alone.
    calls.clear();
    QSignalSpy auth(&svc, &GitService::authenticationRequired);
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.syncRemote();
    QVERIFY(waitForSignals(auth, 1, 30000));
    svc.cancelAuthentication();
    // No wait here: cancelAuthentication emits operationFinished before it returns.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("Authentication cancelled."));
    // Half a second in which a push that was wrongly chained could start and show up in the call
    // log.
    QTest::qWait(500);
    QCOMPARE(calls.callsOf("pull").size(), 1);
    QCOMPARE(calls.callsOf("push").size(), 0);
    QVERIFY(!svc.isAwaitingCredentials());
}

// With nothing connected to authenticationRequired nobody could ever answer, so the push must fail
// with git's text instead of parking. A QSignalSpy on that signal would count as a receiver and
// change the outcome, which is why this test has none.
void TstGitAuth::noReceiverFailsOrdinarily()
{
    AuthScene scene;
    QVERIFY(scene.setUp());
    GitService svc(scene.fx.workspace(), scene.fx.bus(), scene.fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.push();
    svc.stashPush(); // nothing to stash, but it runs
    // Two results mean that the queue went on after the failed push. The first one belongs to the
    // push, as jobs run in order.
    QVERIFY(waitForSignals(finished, 2, 30000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY2(finished.at(0).at(1).toString().contains("terminal prompts disabled"),
             qPrintable(finished.at(0).at(1).toString()));
    QVERIFY(!svc.isAwaitingCredentials());
}

// Git's credential helpers read one "key=value" per line. This password would become two lines,
// "password=x" and a "host=" line of its own, and so store an entry for another host. Hence no
// helper job may be queued, even though Remember is on.
void TstGitAuth::lineBreakInPasswordQueuesNoHelper()
{
    AuthScene scene;
    QVERIFY(scene.setUp());
    GitService svc(scene.fx.workspace(), scene.fx.bus(), scene.fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    QList<QStringList> queued;
    svc.setQueuedJobHook([&](const GitService::Job &j) { queued << j.args; });
    QSignalSpy auth(&svc, &GitService::authenticationRequired);
    svc.push();
    QVERIFY(waitForSignals(auth, 1, 30000));
    // Forgets the first push, so the list then holds just what submitCredentials queues.
    queued.clear();
    svc.submitCredentials(kUser, "x\nhost=evil.example", true);
    QCOMPARE(queued.size(), 1);
    // mid(4) skips the four arguments that stand before the git command, which leaves "push"
    // alone.
    QCOMPARE(queued.at(0).mid(4), QStringList{"push"});
    QVERIFY(waitForSignals(auth, 2, 30000)); // the re-run asks again
    svc.cancelAuthentication();
    QVERIFY(!QFile::exists(credentialsFile()));
}

// The remote's URL carries a wrong password, so the server refuses it and a request is made. The
// user name in it may be shown, the password may not: neither in the request nor in the results of
// the push and the fetch.
void TstGitAuth::urlPasswordNeverShown()
{
    AuthScene scene;
    QVERIFY(scene.setUp(QStringLiteral("alice:s3cret")));
    GitService svc(scene.fx.workspace(), scene.fx.bus(), scene.fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    QSignalSpy auth(&svc, &GitService::authenticationRequired);
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.push();
    QVERIFY(waitForSignals(auth, 1, 30000));
    const GitAuthRequest request = auth.at(0).at(0).value<GitAuthRequest>();
    QCOMPARE(request.username, QStringLiteral("alice"));
    // The message holds git's output, which may quote the URL it was given, so it needs the check
    // as much as the URL does.
    for (const QString &text : {request.remoteUrl, request.message, request.host})
        QVERIFY2(!text.contains("s3cret"), qPrintable(text));
    svc.cancelAuthentication();
    svc.fetch();
    QVERIFY(waitForSignals(auth, 2, 30000));
    svc.cancelAuthentication();
    for (const QList<QVariant> &call : std::as_const(finished))
        QVERIFY2(!call.at(1).toString().contains("s3cret"), qPrintable(call.at(1).toString()));
}

void TstGitAuth::requestTable_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    // Whether enqueueCredentialApprove queues a job for this remote: yes for the https one, no for
    // the two ssh ones.
    QTest::addColumn<bool>("helperQueued");
    // This form has no scheme; the host is what stands between "@" and the first ":".
    QTest::newRow("scp-like") << "git@host.example:team/x.git" << "denied" << int(GitAuthRequest::Ssh)
                              << QString() << "host.example" << QString() << false;
    // The text is one that ssh prints, yet the request must stay Https: the URL decides the kind,
    // not the error. The port is left out of the host.
    QTest::newRow("https user and port, publickey text")
        << "https://bob@code.example:8443/x.git" << "Permission denied (publickey)."
        << int(GitAuthRequest::Https) << "https" << "code.example" << "bob" << true;
    QTest::newRow("ssh url") << "ssh://git@127.0.0.1:2222/x.git" << "" << int(GitAuthRequest::Ssh)
                             << QString() << "127.0.0.1" << QString() << false;
}

// Calls makeAuthRequest and enqueueCredentialApprove directly, so no push or fetch runs and the
// made-up hosts are never contacted by one.
void TstGitAuth::requestTable()
{
    QFETCH(QString, url);
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, protocol);
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(bool, helperQueued);
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    QVERIFY(gitOk(fx.root(), {"remote", "add", "origin", url}));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    const GitAuthRequest r = svc.makeAuthRequest(text);
    QCOMPARE(int(r.kind), kind);
    QCOMPARE(r.protocol, protocol);
    QCOMPARE(r.host, host);
    QCOMPARE(r.username, user);
    QList<GitService::Job> queued;
    svc.setQueuedJobHook([&](const GitService::Job &j) { queued << j; });
    svc.enqueueCredentialApprove("u", "p");
    QCOMPARE(queued.size(), helperQueued ? 1 : 0);
    if (helperQueued) {
        // Past the four leading arguments there is only the command itself; user and password
        // travel in the job's input and stay off the command line.
        QCOMPARE(queued.at(0).args.mid(4), (QStringList{"credential", "approve"}));
        QVERIFY(queued.at(0).silent);
        // Here the host keeps its port, "code.example:8443", although the request's host is
        // "code.example": git looks an entry up by both. The empty line at the end closes the
        // record.
        QCOMPARE(queued.at(0).input, QStringLiteral("protocol=https\nhost=code.example:8443\n"
                                                    "username=u\npassword=p\n\n"));
    }
}

// Tells the refusals that new credentials could cure from the failures they could not.
void TstGitAuth::authTexts_data()
{
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("out");
    QTest::addColumn<bool>("auth");
    QTest::newRow("any case") << "remote: Invalid Username Or Password" << "" << true;
    // Error output is empty in this row, so the verdict has to come from standard output, and
    // again whatever the case of the letters.
    QTest::newRow("stdout only") << "" << "git@h: PERMISSION DENIED (PUBLICKEY)." << true;
    QTest::newRow("http 403") << "fatal: unable to access 'https://h/': The requested URL returned error: 403"
                              << "" << true;
    // Git adds its "Could not read from remote repository" line after a denied ssh login as well
    // as after a network failure. That line alone must therefore not count, or a closed port would
    // open the credential dialog.
    QTest::newRow("refused") << "ssh: connect to host h port 22: Connection refused\n"
                                "fatal: Could not read from remote repository."
                             << "" << false;
    QTest::newRow("unresolved") << "ssh: Could not resolve hostname h: Name or service not known\n"
                                   "fatal: Could not read from remote repository."
                                << "" << false;
    QTest::newRow("plain failure") << "error: failed to push some refs" << "" << false;
}

void TstGitAuth::authTexts()
{
    QFETCH(QString, err);
    QFETCH(QString, out);
    QFETCH(bool, auth);
    // The verdict rests on the two texts alone, so neither a workspace nor a bus is needed.
    GitService svc(nullptr, nullptr, TestSupport::looseWatch());
    QCOMPARE(svc.isAuthFailure(err, out), auth);
}

void TstGitAuth::sshFetch_data()
{
    QTest::addColumn<bool>("listening");
    QTest::newRow("refusing sshd") << true;
    QTest::newRow("closed port") << false;
}

// A refused login asks for SSH credentials; a closed port (ruling out the network) fails
// with git's text and asks nothing.
void TstGitAuth::sshFetch()
{
    QFETCH(bool, listening);
    // Declared outside the branch so that the server lives until the fetch is over.
    std::unique_ptr<RefusingSshd> sshd;
    int port = 1; // closed on the loopback
    if (listening) {
        sshd = std::make_unique<RefusingSshd>();
        QVERIFY2(sshd->error().isEmpty(), qPrintable(sshd->error()));
        port = sshd->port();
    }
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    const QString url = QStringLiteral("ssh://git@127.0.0.1:%1/x.git").arg(port);
    QVERIFY(gitOk(fx.root(), {"remote", "add", "origin", url}));
    // BatchMode keeps ssh from asking anything itself. The other two options accept the server's
    // unknown key without a question and without an entry in the user's known hosts file;
    // otherwise the fetch could stop at the host key before a login is tried.
    qputenv("GIT_SSH_COMMAND",
            "ssh -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null");
    // A shared_ptr runs its deleter even when it holds a null pointer. The variable is thus
    // removed on each way out, including the early return of a failed QVERIFY, and does not leak
    // into later tests.
    const std::shared_ptr<void> unset(nullptr, [](void *) { qunsetenv("GIT_SSH_COMMAND"); });
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    QVERIFY(svc.refreshBlocking(30000));
    QSignalSpy auth(&svc, &GitService::authenticationRequired);
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.fetch();
    if (!listening) {
        QVERIFY(waitForSignals(finished, 1, 30000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY2(finished.at(0).at(1).toString().contains("Connection refused"),
                 qPrintable(finished.at(0).at(1).toString()));
        QCOMPARE(auth.size(), 0);
        return;
    }
    // If no request comes, the failure text shows how the fetch ended, or that it did not end at
    // all.
    QVERIFY2(waitForSignals(auth, 1, 30000),
             finished.isEmpty() ? "no outcome" : qPrintable(finished.at(0).at(1).toString()));
    const GitAuthRequest request = auth.at(0).at(0).value<GitAuthRequest>();
    QCOMPARE(request.kind, GitAuthRequest::Ssh);
    QCOMPARE(request.host, QStringLiteral("127.0.0.1"));
    // The "git@" of the remote is gone from the URL in the request, while the port stays.
    QCOMPARE(request.remoteUrl, QStringLiteral("ssh://127.0.0.1:%1/x.git").arg(port));
    QVERIFY2(request.message.contains("Permission denied (publickey)"), qPrintable(request.message));
    QVERIFY(svc.isAwaitingCredentials());
    QCOMPARE(finished.size(), 0);
    svc.cancelAuthentication();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("Authentication cancelled."));
}

// A password typed for the https remote, while the same push goes over ssh (its push URL):
// ssh's own prompt of that run gets nothing from it, and no child of the run (ssh, and git
// itself) has it in its environment.
void TstGitAuth::typedPasswordAnswersOnlyGitsPrompt()
{
    AuthScene scene;
    QVERIFY(scene.setUp(QString()));
    // One push run goes to both: the https remote first, then over ssh.
    QVERIFY(gitOk(scene.fx.root(), {"config", "--add", "remote.origin.pushurl", scene.server->url(QString())}));
    // For a push, git uses the pushurl entries in place of the url and takes them in the order
    // they were added. When ssh starts in the second run, the password has already been typed for
    // the remote before it, which is the case to test.
    QVERIFY(gitOk(scene.fx.root(), {"config", "--add", "remote.origin.pushurl", "ssh://git@127.0.0.1/x.git"}));
    // Asks its askpass program as ssh does, then records what it got and the environments
    // of itself and of the git that started it.
    const QString record = scene.fx.outsidePath("ssh-record");
    QVERIFY(QDir().mkpath(record));
    const QString fakeSsh = scene.fx.outsidePath("fake-ssh");
    QFile script(fakeSsh);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // `n` is the number of files already in the folder, which gives each start its own names: the
    // first writes ssh-env-0, git-env-0 and answer-0, the next one finds three files and writes
    // ssh-env-3 and so on. The message and exit code 255 are those of a refused ssh login, so
    // GitService takes it for one.
    script.write(QStringLiteral(
                     "#!/bin/sh\n"
                     "dir='%1'\n"
                     "n=$(ls \"$dir\" | wc -l)\n"
                     "cat /proc/$$/environ > \"$dir/ssh-env-$n\"\n"
                     "cat /proc/$PPID/environ > \"$dir/git-env-$n\"\n"
                     "if [ -n \"$SSH_ASKPASS\" ]; then\n"
                     "  \"$SSH_ASKPASS\" '(git@127.0.0.1) Password: ' > \"$dir/answer-$n\"\n"
                     "fi\n"
                     "echo 'git@127.0.0.1: Permission denied (publickey,password).' >&2\n"
                     "exit 255\n")
                     .arg(record)
                     .toUtf8());
    // Closed before git starts it: the text has to be written out, and Linux refuses to run a file
    // that is still open for writing.
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("GIT_SSH_COMMAND", QFile::encodeName(fakeSsh));
    const std::shared_ptr<void> unset(nullptr, [](void *) { qunsetenv("GIT_SSH_COMMAND"); });

    GitService svc(scene.fx.workspace(), scene.fx.bus(), scene.fx.watch());
    svc.setAskpassProgram(QStringLiteral(VORLIX_EXE));
    QVERIFY(svc.refreshBlocking(30000));
    QSignalSpy auth(&svc, &GitService::authenticationRequired);
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.push();
    QVERIFY2(waitForSignals(auth, 1, 30000),
             finished.isEmpty() ? "no outcome" : qPrintable(finished.at(0).at(1).toString()));
    QCOMPARE(auth.at(0).at(0).value<GitAuthRequest>().protocol, QStringLiteral("http"));
    svc.submitCredentials(kUser, kPassword, false);
    // The https push goes through with the typed password; ssh refuses: asked again.
    QVERIFY2(waitForSignals(auth, 2, 60000),
             finished.isEmpty() ? "no outcome" : qPrintable(finished.at(0).at(1).toString()));
    // Checked while the second request is still open: the https half of the push has already
    // delivered the commit.
    QCOMPARE(scene.originHead(), scene.workHead());
    svc.cancelAuthentication();

    const QDir records(record);
    const QStringList answers = records.entryList({"answer-*"}, QDir::Files);
    // ssh asked its askpass program in the run with the typed password, and got nothing.
    QVERIFY(!answers.isEmpty());
    for (const QString &name : answers)
        QCOMPARE(WorkspaceFixture::readFile(records.filePath(name)), QByteArray());
    // Nothing of the typed values, nor where to ask for them, is in any environment.
    const QStringList environments = records.entryList({"*-env-*"}, QDir::Files);
    // Each start of the script leaves two files, its own environment and that of git, so four
    // files stand for two starts.
    QVERIFY(environments.size() >= 4);
    for (const QString &name : environments) {
        const QByteArray environ = WorkspaceFixture::readFile(records.filePath(name));
        // An empty record would pass the three checks that follow without showing anything.
        QVERIFY(!environ.isEmpty());
        QVERIFY2(!environ.contains(kPassword), qPrintable(name));
        QVERIFY2(!environ.contains("git-askpass-"), qPrintable(name));
        QVERIFY2(!environ.contains("VORLIX_GIT_CREDENTIALS"), qPrintable(name));
    }
    // The run's socket went with it.
    QCOMPARE(QDir(PrivateFolder::runtime()).entryList({"git-askpass-*"}, QDir::System | QDir::Hidden),
             QStringList());
}

namespace {

// Every regular file below `folder` that holds `needle`.
QStringList filesHolding(const QString &folder, const QByteArray &needle)
{
    QStringList found;
    // Hidden files are searched too. Links are left out, and so are sockets and pipes, since
    // QDir::System is not given; reading from a pipe could block.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    // The limit keeps a huge temporary folder from holding up the test. Files that cannot be
    // opened are passed over.
    for (int n = 0; it.hasNext() && n < 100000; ++n) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << path;
    }
    return found;
}

// Long and odd enough that finding it in a file is no coincidence.
const char *kKilledPassword = "K1lled-Push-Secret-7f3a";

} // namespace

// The window is killed (SIGKILL, as a crash or the OOM killer would) while git's askpass child
// of a run with a typed password is alive: no file in the temporary or run-time folders holds
// the password, and the next start removes what the run left there.
void TstGitAuth::killedPushLeavesNoPassword()
{
    AuthScene scene;
    QVERIFY(scene.setUp(QString()));
    // The askpass program says it runs, then waits to be killed.
    const QString marker = scene.fx.outsidePath("askpass-pid");
    const QString askpass = scene.fx.outsidePath("waiting-askpass");
    // The process id is written under another name and then moved, so the marker is complete as
    // soon as it exists. The loop waits 1200 times 0.1 s, about two minutes, which leaves time for
    // the kill; after that the script would turn into the real askpass program.
    QVERIFY(WorkspaceFixture::writeFile(
        askpass, QStringLiteral("#!/bin/sh\n"
                                "echo $$ > '%1.tmp' && mv '%1.tmp' '%1'\n"
                                "n=0; while [ $n -lt 1200 ]; do sleep 0.1; n=$((n+1)); done\n"
                                "exec '%2' \"$@\"\n")
                     .arg(marker, QStringLiteral(VORLIX_EXE))
                     .toUtf8()));
    QVERIFY(QFile::setPermissions(askpass, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // A separate process is needed, as SIGKILL would otherwise end the test itself. It is this
    // same executable, sent into typedPushChild by its first argument.
    QProcess window;
    window.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--typed-push-child"), scene.fx.root(), askpass});
    QVERIFY(window.waitForStarted(10000));
    // The password goes in on standard input, never on a command line.
    window.write(QByteArray(kKilledPassword) + '\n');
    window.closeWriteChannel();
    // Also ends when the child has stopped, so an early failure shows its error output at once
    // instead of after a minute. The next check tells the two cases apart.
    QVERIFY2(waitFor([&] { return QFileInfo::exists(marker) || window.state() == QProcess::NotRunning; }, 60000),
             window.readAllStandardError().constData());
    QVERIFY2(QFileInfo::exists(marker), window.readAllStandardError().constData());
    const pid_t child = pid_t(WorkspaceFixture::readFile(marker).trimmed().toLongLong());
    // An unreadable marker gives 0, which must not reach the calls that follow: for getpgid, 0
    // means the calling process.
    QVERIFY(child > 1);
    // The window and git's whole group (git, its remote helper, the askpass child) at once.
    const pid_t group = ::getpgid(child);
    // kill(-group) signals a whole group. With group 1 it would become kill(-1), which hits all
    // processes the user may signal, and with the test's own group it would end the test.
    QVERIFY(group > 1 && group != ::getpgrp());
    window.kill();
    ::kill(-group, SIGKILL);
    QVERIFY(window.waitForFinished(10000));
    // Signal 0 sends nothing and only asks whether the process still exists. The askpass child is
    // not a child of this test, so it cannot be waited for directly.
    QVERIFY(waitFor([&] { return ::kill(child, 0) != 0; }, 10000));

    // Searched only now that the processes are gone, so nothing can still be written or tidied up.
    // An unset variable fails the test, as there would be no folder to search.
    for (const char *variable : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
        const QString folder = qEnvironmentVariable(variable);
        QVERIFY2(!folder.isEmpty(), variable);
        const QStringList holding = filesHolding(folder, kKilledPassword);
        QVERIFY2(holding.isEmpty(), qPrintable(holding.join('\n')));
    }

    // What the killed run left, and what an older version left: gone at the next start.
    const QDir runtime(PrivateFolder::runtime());
    const QStringList left = runtime.entryList({"git-askpass-*"}, QDir::System | QDir::Hidden);
    // SIGKILL lets no destructor run, so the socket has to be there still. Were it not, the check
    // after removeLeftovers would pass without proving anything.
    QVERIFY(!left.isEmpty());
    const QString old = QDir::tempPath() + "/vorlix-git-Ab12Cd";
    QVERIFY(WorkspaceFixture::writeFile(old + "/credentials", "{\"password\":\"old\"}"));
    // Called directly here; it has to clear both the run's socket and the folder in the temporary
    // directory.
    GitTypedCredentials::removeLeftovers();
    QCOMPARE(runtime.entryList({"git-askpass-*"}, QDir::System | QDir::Hidden), QStringList());
    QVERIFY(!QFileInfo::exists(old));
}

// The typed values answer only git's own prompt for the remote they were typed for.
void TstGitAuth::typedAnswers_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("answer");
    QTest::newRow("password") << "Password for 'https://alice@git.example.org': " << "pw";
    QTest::newRow("username") << "Username for 'https://git.example.org': " << "alice";
    QTest::newRow("host in capitals") << "Password for 'https://GIT.example.org': " << "pw";
    QTest::newRow("another host") << "Password for 'https://evil.example.org': " << "";
    QTest::newRow("another scheme") << "Password for 'http://git.example.org': " << "";
    // The values were typed for a URL without a port, so a prompt that names one belongs to
    // another remote.
    QTest::newRow("another port") << "Password for 'https://git.example.org:8443': " << "";
    QTest::newRow("ssh's prompt") << "(git@git.example.org) Password: " << "";
    // The prompt has to match to its end. Text behind the final colon means that it is not the one
    // git writes.
    QTest::newRow("a server's text") << "Password for 'https://git.example.org': please" << "";
}

void TstGitAuth::typedAnswers()
{
    QFETCH(QString, prompt);
    QFETCH(QString, answer);
    // Scheme, host and port say where the values may go; -1 stands for a URL that names no port.
    const GitTypedCredentials::Typed typed{"alice", "pw", "https", "git.example.org", -1};
    QCOMPARE(GitTypedCredentials::answerFor(typed, prompt), answer);
}

namespace {

// A script, executable by anyone.
QString writeScript(const QString &path, const QByteArray &text)
{
    // An empty path tells the caller that the script could not be written.
    if (!WorkspaceFixture::writeFile(path, text))
        return QString();
    // The shell has to read a script as well as run it, so the row with another user needs both
    // rights.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    return path;
}

// Makes one shell word of any text. A single quote inside ends the quoted part, is added in double
// quotes, and the quoted part begins again: it's becomes 'it'"'"'s'.
QByteArray quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QStringLiteral("'\"'\"'"));
    return "'" + escaped.toUtf8() + "'";
}

} // namespace

// The typed values go only to this program running as the askpass that the run's own git
// started, found by process ids and the programs' files, never by names; and each prompt
// once. Every askpass below is this test program itself, asking each prompt twice.
void TstGitAuth::askpassAnsweredByIdentity_data()
{
    QTest::addColumn<QString>("who");
    QTest::addColumn<QStringList>("answers"); // what each asked prompt got, both times
    // Each entry is the prompt's first word and then the two answers, split by a comma.
    // "Password=pw," means that the first question got "pw" and the repeated one nothing.
    QTest::newRow("the run's own askpass") << "own" << QStringList{"Username=alice,", "Password=pw,"};
    QTest::newRow("a renamed shell named git-remote-* under the run's git")
        << "renamed" << QStringList{"Password=,"};
    // The hook calls the askpass itself with the password prompt, hence one entry. In the rows
    // that run ls-remote git asks for the user name too, hence two.
    QTest::newRow("the run's hook") << "hook" << QStringList{"Password=,"};
    QTest::newRow("git run again by the run's hook") << "hook git" << QStringList{"Username=,", "Password=,"};
    QTest::newRow("a child of another git") << "other git" << QStringList{"Username=,", "Password=,"};
    QTest::newRow("another user") << "other user" << QStringList{"Username=,", "Password=,"};
}

void TstGitAuth::askpassAnsweredByIdentity()
{
    QFETCH(QString, who);
    QFETCH(QStringList, answers);
    const bool otherUser = who == QLatin1String("other user");
    if (otherUser && ::geteuid() != 0)
        QSKIP("running a process as another user needs root");
    // Files that another user's processes can read and write (for that row).
    QTemporaryDir shared(QStringLiteral("/tmp/vorlix-askpass-XXXXXX"));
    QVERIFY(shared.isValid());
    // Qt's permission bits take one hex digit each for owner, current user, group and others, with
    // 4 to read, 2 to write and 1 to execute. So 0x7777 opens the folder to everybody, 0x6666 lets
    // everybody read and write, and 0x7711 lets group and others only pass through.
    QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777));
    const QString out = shared.filePath("asked.txt");
    QVERIFY(WorkspaceFixture::writeFile(out, QByteArray()));
    QFile::setPermissions(out, QFileDevice::Permissions(0x6666));
    // Only makes the served folder exist. It holds no repository, as the test looks at the prompts
    // and not at what ls-remote gets.
    QVERIFY(WorkspaceFixture::writeFile(shared.filePath("served/.keep"), QByteArray()));
    GitHttpServer server(shared.filePath("served"), QString::fromLatin1(kUser), QStringLiteral("pw"));
    QVERIFY(server.port() != 0);
    const QString url = server.url();
    // Spelled as git itself would ask for this server, port included, so that a refusal in the
    // hook rows comes from who asks and not from the wording.
    const QString prompt = QStringLiteral("Password for 'http://127.0.0.1:%1': ").arg(server.port());

    GitTypedCredentials channel({QString::fromLatin1(kUser), "pw", "http", "127.0.0.1", server.port()});
    // The test executable takes the part of the askpass program, so its own file is the one an
    // asker has to be running.
    channel.setAskpassProgram(QCoreApplication::applicationFilePath());
    QVERIFY(channel.listen());
    // `exec` replaces the shell, so the process that connects is this executable and not /bin/sh.
    // The socket, the record file and the prompt arrive in askSocketChild as arguments 2, 3 and 4.
    const QString askpass = writeScript(shared.filePath("askpass"),
                                        "#!/bin/sh\nexec " + quoted(QCoreApplication::applicationFilePath())
                                            + " --ask-socket " + quoted(channel.socketPath()) + ' ' + quoted(out)
                                            + " \"$1\"\n");
    QVERIFY(!askpass.isEmpty());
    if (otherUser) {
        // Its processes may reach the socket at all only through looser folders than the
        // user's own: what is left to refuse them is the socket's own check of who asks.
        QFile::setPermissions(QFileInfo(channel.socketPath()).absolutePath(), QFileDevice::Permissions(0x7711));
        QFile::setPermissions(qEnvironmentVariable("XDG_RUNTIME_DIR"), QFileDevice::Permissions(0x7711));
        QFile::setPermissions(channel.socketPath(), QFileDevice::Permissions(0x7777));
    }

    // A repository whose pre-push hook does what the row's process does.
    const QString repo = shared.filePath("repo");
    QVERIFY(QDir().mkpath(repo));
    QVERIFY(gitOk(repo, {"init", "-q"}));
    QByteArray hook = "#!/bin/sh\n";
    // The command is quoted twice, as the hook's shell and then the renamed one each strip a
    // layer. The "exit 0" behind it matters: a shell may replace itself with its last command, and
    // then the renamed shell would no longer be the parent of the askpass.
    if (who == QLatin1String("renamed"))
        hook += "cp /bin/dash " + quoted(shared.filePath("git-remote-https")) + "\nexec "
                + quoted(shared.filePath("git-remote-https")) + " -c " + quoted(askpass + ' ' + QString::fromUtf8(quoted(prompt)) + "; exit 0") + "\n";
    else if (who == QLatin1String("hook"))
        hook += quoted(askpass) + ' ' + quoted(prompt) + "\nexit 0\n";
    else if (who == QLatin1String("hook git"))
        hook += "git -c credential.helper= ls-remote " + quoted(url) + "\nexit 0\n";
    else
        hook += "sleep 60\n";
    QVERIFY(!writeScript(repo + "/.git/hooks/pre-push", hook).isEmpty());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GIT_ASKPASS", askpass);
    // Keeps git from turning to the terminal when the askpass gives no answer.
    env.insert("GIT_TERMINAL_PROMPT", "0");
    env.insert("HOME", shared.path());
    QProcess run;
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(repo);
    QProcess other;
    other.setProcessEnvironment(env);
    other.setWorkingDirectory(repo);
    // An empty credential.helper clears the configured helpers, so git has to turn to the askpass
    // instead of a stored entry.
    const QStringList lsRemote{"-c", "credential.helper=", "ls-remote", url};
    if (who == QLatin1String("own")) {
        run.start("git", lsRemote);
    } else if (who == QLatin1String("other git")) {
        // The run's git waits in its hook while another git asks.
        run.start("git", {"hook", "run", "pre-push"});
        // It gets the same environment and askpass as the run's git; what differs is that its
        // process id is not the one given to the channel.
        other.start("git", lsRemote);
    } else if (otherUser) {
        // setpriv changes the user and then becomes git in the same process, so run.processId() is
        // still the id of git.
        run.start("setpriv", QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "git"} + lsRemote);
    } else {
        run.start("git", {"hook", "run", "pre-push"});
    }
    QVERIFY(run.waitForStarted(10000));
    // The id exists only after the start. It is always that of `run`, also in the row where
    // `other` does the asking.
    channel.setGitProcess(run.processId());
    QProcess &asker = who == QLatin1String("other git") ? other : run;
    // In the "other git" row `run` still sleeps in its hook when the asker is done, so only the
    // asker is waited for and `run` is killed afterwards.
    QVERIFY(waitFor([&] { return asker.state() == QProcess::NotRunning; }, 60000));
    run.kill();
    run.waitForFinished(5000);

    // Compared as a whole and in order, so an additional prompt fails the row as much as a wrong
    // answer.
    QStringList asked = QString::fromUtf8(WorkspaceFixture::readFile(out)).split('\n', Qt::SkipEmptyParts);
    QVERIFY2(asked == answers, qPrintable(asked.join(" | ") + " / " + QString::fromUtf8(asker.readAllStandardError())));
}

namespace {

// Child mode: a window's source control that pushes the workspace `root` and answers the
// credential dialog with the password read from standard input, until it is killed.
int typedPushChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return 2;
    // The line ends with the break that the parent writes after the password; trimmed() takes it
    // off.
    const QString password = QString::fromUtf8(in.readLine()).trimmed();
    EventBus bus;
    WorkspaceService workspace(&bus);
    workspace.open(QString::fromLocal8Bit(argv[2]));
    GitService svc(&workspace, &bus, *workspace.workspaceWatch());
    svc.setAskpassProgram(QString::fromLocal8Bit(argv[3]));
    // Answers each request with the same password and without Remember, so the user's helper is
    // not asked to store it.
    QObject::connect(&svc, &GitService::authenticationRequired, &svc,
                     [&] { svc.submitCredentials(QString::fromLatin1(kUser), password, false); });
    QObject::connect(&svc, &GitService::operationFinished, &app, [](bool, const QString &message) {
        std::fprintf(stderr, "finished: %s\n", qPrintable(message));
    });
    if (!svc.refreshBlocking(30000))
        return 3;
    svc.push();
    // Ends the child after three minutes if the test failed before it could kill it, so no process
    // stays behind.
    QTimer::singleShot(180000, &app, &QCoreApplication::quit);
    return app.exec();
}

} // namespace

// Child mode: an askpass that asks the socket for the prompt twice and writes down what came
// back ("Password=first,second") before it answers git with the first.
int askSocketChild(int argc, char **argv)
{
    if (argc < 5)
        return 2;
    const QString prompt = QString::fromLocal8Bit(argv[4]);
    QByteArray answers[2];
    // Each question gets a connection of its own. A failed connection leaves the answer empty,
    // which the record shows just like a refusal.
    for (QByteArray &answer : answers) {
        QLocalSocket socket;
        socket.connectToServer(QString::fromLocal8Bit(argv[2]));
        if (!socket.waitForConnected(5000))
            continue;
        socket.write(prompt.toUtf8() + '\n');
        socket.waitForBytesWritten(5000);
        // Reads until a full line is there, the other side hangs up or nothing comes for five
        // seconds.
        while (!answer.contains('\n') && socket.state() == QLocalSocket::ConnectedState
               && socket.waitForReadyRead(5000))
            answer += socket.readAll();
        // Fetches what arrived together with the hang-up, since the loop no longer reads once the
        // socket is not connected.
        answer += socket.readAll();
        answer = answer.left(answer.indexOf('\n'));
    }
    QFile out(QString::fromLocal8Bit(argv[3]));
    // Appends, because git starts the askpass anew for each prompt and the entries of all these
    // processes share the file. section() keeps the word before the first space, "Username" or
    // "Password".
    if (out.open(QIODevice::Append))
        out.write(prompt.section(QLatin1Char(' '), 0, 0).toUtf8() + '=' + answers[0] + ',' + answers[1] + '\n');
    // Git takes the answer from standard output. An empty one is still sent as a line, and the
    // program returns 0 either way.
    std::fwrite(answers[0].constData(), 1, size_t(answers[0].size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}

int main(int argc, char **argv)
{
    // The child modes are picked out before QtTest reads the arguments, as it would reject options
    // it does not know. Each of them returns from here, so a helper process never runs the tests
    // itself.
    if (argc > 1 && std::strcmp(argv[1], "--typed-push-child") == 0)
        return typedPushChild(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--ask-socket") == 0)
        return askSocketChild(argc, argv);
    QCoreApplication app(argc, argv);
    TstGitAuth test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_git_auth.moc"
