/*
 * Checks how GitService runs git through a host's HTTP API instead of a local process: the JSON it
 * posts, the HTTP wait, and the way replies and failures turn into a GitRunResult. A fresh fake
 * server is started before each test and data row, scripted to answer the git route with a
 * success; tests that need another reply replace the script or stop the server. The simpler tests
 * call the static functions of GitService directly, while the later ones build a service and wait
 * for its signals as refreshes and queued jobs reach the host. The last test uses a real
 * LocalApiTestServer over a real repository, so the fake has no part in it.
 */
#include "git/GitService.h"

#include "remote/LocalApiClient.h"
#include "agent/PermissionEngine.h"
#include "support/FakeLocalApi.h"
#include "support/LocalApiTestServer.h"
#include "support/GitTestRepo.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"
#include "workspace/FileNameBytes.h"
#include "workspace/WorkspaceService.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

using namespace TestSupport;

namespace {

// The script is keyed by method and path together, while requests() is asked for the path alone.
const QString kRoute = QStringLiteral("POST /v1/git/run");

// The answer's "json" object becomes the reply body. "status" may be left out, as init() does for
// a success; hostError() sets 409.
QJsonObject routes(const QJsonObject &answer)
{
    return QJsonObject{{"routes", QJsonObject{{kRoute, answer}}}};
}

} // namespace

class TstGitRemote : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void body_data();
    void body();
    void httpTimeout_data();
    void httpTimeout();
    void replyInference_data();
    void replyInference();
    void queuedJobGoesToHost();
    void stoppedHost();
    void hostError();
    void endpoint();
    void pollWhileRemote();
    void rawNamesThroughTheHost();

private:
    // Rebuilt by init(), so the list of recorded requests starts empty each time; body() counts on
    // that when it expects exactly one.
    std::unique_ptr<FakeLocalApi> m_fake;
};

void TstGitRemote::initTestCase()
{
    // A failure here makes Qt Test skip all the test functions, so none runs in an environment
    // that was not set up.
    QVERIFY(GitTestRepo::setUpEnvironment());
}

void TstGitRemote::init()
{
    m_fake = std::make_unique<FakeLocalApi>();
    QString error;
    QVERIFY2(m_fake->start(&error), qPrintable(error));
    QVERIFY(m_fake->setScript(routes(QJsonObject{
        {"json", QJsonObject{{"ok", true}, {"exit_code", 0}, {"stdout", "host out"}, {"stderr", ""}}}})));
}

void TstGitRemote::cleanup()
{
    m_fake.reset();
}

void TstGitRemote::body_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("input");
    // Must be listed in alphabetical order, because body() sorts the received keys before
    // comparing the lists.
    QTest::addColumn<QStringList>("keys");
    // A time-out of 0, like the -1 two rows below, leaves timeout_ms out of the body, and an empty
    // input leaves stdin out.
    QTest::newRow("no time-out, no input") << 0 << QString() << QStringList{"args"};
    QTest::newRow("time-out") << 5000 << QString() << (QStringList{"args", "timeout_ms"});
    QTest::newRow("input") << -1 << QStringLiteral("x") << (QStringList{"args", "stdin"});
    QTest::newRow("both") << 120000 << QStringLiteral("y") << (QStringList{"args", "stdin", "timeout_ms"});
}

void TstGitRemote::body()
{
    QFETCH(int, timeoutMs);
    QFETCH(QString, input);
    QFETCH(QStringList, keys);
    GitService::RemoteEndpoint ep{QStringLiteral("127.0.0.1"), m_fake->port(), QStringLiteral("t0k")};
    const GitRunResult r = GitService::runRemoteAt(ep, {"status", "-s"}, input, timeoutMs);
    QVERIFY2(r.ok, qPrintable(r.err));
    QCOMPARE(r.out, QStringLiteral("host out"));
    const QList<QJsonObject> requests = m_fake->requests("/v1/git/run");
    QCOMPARE(requests.size(), 1);
    const QJsonObject body = FakeLocalApi::body(requests.at(0));
    QStringList got = body.keys();
    got.sort();
    QCOMPARE(got, keys);
    QCOMPARE(body.value("args").toArray(), (QJsonArray{"status", "-s"}));
    // The caller's limit goes to the host unchanged, 5000 as 5000. The longer wait that
    // remoteHttpTimeout() works out applies to the HTTP request and is not sent in the body.
    if (keys.contains("timeout_ms"))
        QCOMPARE(body.value("timeout_ms").toInt(), timeoutMs);
    if (keys.contains("stdin"))
        QCOMPARE(body.value("stdin").toString(), input);
    QCOMPARE(requests.at(0).value("headers").toObject().value("authorization").toString(),
             QStringLiteral("Bearer t0k"));
}

void TstGitRemote::httpTimeout_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("http");
    // The rows agree with the larger of 8000 and timeoutMs + 2000: 5000 gives 7000 and is raised
    // to 8000, 6000 lands exactly on 8000, and 120000 gives 122000. The HTTP wait thus outlasts
    // git's own limit, leaving the host time to answer.
    QTest::newRow("0") << 0 << 8000;
    QTest::newRow("5000") << 5000 << 8000;
    QTest::newRow("6000") << 6000 << 8000;
    QTest::newRow("120000") << 120000 << 122000;
}

void TstGitRemote::httpTimeout()
{
    QFETCH(int, timeoutMs);
    QFETCH(int, http);
    QCOMPARE(GitService::remoteHttpTimeout(timeoutMs), http);
}

void TstGitRemote::replyInference_data()
{
    QTest::addColumn<bool>("responseOk");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    // Without an "ok" field, success is inferred from exit_code, so 1 means failure.
    QTest::newRow("exit 1, no ok") << true << 200 << "" << "" << QJsonObject{{"exit_code", 1}}
                                   << false << 1 << "";
    // An empty object counts as success with exit code 0.
    QTest::newRow("nothing") << true << 200 << "" << "" << QJsonObject() << true << 0 << "";
    // An explicit false holds even though the absent exit_code still reads as 0.
    QTest::newRow("ok false wins") << true << 200 << "" << "" << QJsonObject{{"ok", false}, {"stderr", "e"}}
                                   << false << 0 << "e";
    // For this code and request_failed, the message "x" is dropped in favour of a fixed text. Exit
    // code -1 marks a run that brought back no exit code from git.
    QTest::newRow("unreached") << false << 0 << "tunnel_unreached" << "x" << QJsonObject() << false << -1
                               << "Disconnected from host.";
    QTest::newRow("request failed") << false << 502 << "request_failed" << "x" << QJsonObject() << false
                                    << -1 << "Disconnected from host.";
    // Other error codes pass the host's message on, and the fixed fallback of the next row is used
    // only when that message is empty.
    QTest::newRow("host message") << false << 409 << "workspace_required" << "Open a workspace first."
                                  << QJsonObject() << false << -1 << "Open a workspace first.";
    QTest::newRow("no message") << false << 403 << "forbidden" << "" << QJsonObject() << false << -1
                                << "Host git request failed.";
}

void TstGitRemote::replyInference()
{
    QFETCH(bool, responseOk);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(QJsonObject, json);
    QFETCH(bool, ok);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    LocalApiResponse response;
    response.ok = responseOk;
    response.httpStatus = status;
    response.errorCode = code;
    response.errorMessage = message;
    response.json = json;
    const GitRunResult r = GitService::remoteResult(response);
    QCOMPARE(r.ok, ok);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(r.err, err);
}

void TstGitRemote::queuedJobGoesToHost()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    svc.setRemoteEndpoint(QStringLiteral("127.0.0.1"), m_fake->port(), QStringLiteral("tok"));
    // The spy has to exist before enqueue(), or an early finish would be missed.
    QSignalSpy finished(&svc, &GitService::operationFinished);
    GitService::Job job;
    job.args = QStringList{"commit", "-m", "x"};
    job.input = QStringLiteral("in");
    svc.enqueue(job);
    QVERIFY(waitForSignals(finished, 1, 15000));
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("host out"));
    bool seen = false;
    // Setting the endpoint also triggers refresh requests on this same route, so the job is
    // searched for by its arguments rather than by position.
    for (const QJsonObject &request : m_fake->requests("/v1/git/run")) {
        const QJsonObject body = FakeLocalApi::body(request);
        // The exact match also shows that a queued job is sent as given, without the base
        // arguments that runSync puts in front.
        if (body.value("args").toArray() == QJsonArray{"commit", "-m", "x"}) {
            seen = true;
            QCOMPARE(body.value("stdin").toString(), QStringLiteral("in"));
            // The job set no time-out of its own, so this is the default.
            QCOMPARE(body.value("timeout_ms").toInt(), 30000);
        }
    }
    QVERIFY(seen);
    // runSync goes to the host as well, with the base arguments.
    const GitRunResult r = svc.runSync({"status"}, 5000);
    QVERIFY(r.ok);
    // Nothing runs the event loop between runSync's return and this line, so no later refresh can
    // take the last place.
    const QJsonObject last = FakeLocalApi::body(m_fake->requests("/v1/git/run").last());
    QCOMPARE(last.value("args").toArray(),
             (QJsonArray{"-c", "core.quotepath=false", "-c", "color.ui=never", "status"}));
}

void TstGitRemote::stoppedHost()
{
    // Read while the server is still up; after stop() the endpoint names a port that no longer
    // answers.
    const quint16 port = m_fake->port();
    m_fake->stop();
    GitService::RemoteEndpoint ep{QStringLiteral("127.0.0.1"), port, QStringLiteral("tok")};
    const GitRunResult r = GitService::runRemoteAt(ep, {"status"}, QString(), 1000);
    QVERIFY(!r.ok);
    QCOMPARE(r.exitCode, -1);
    QCOMPARE(r.err, QStringLiteral("Disconnected from host."));
}

void TstGitRemote::hostError()
{
    // Same outcome as the "host message" row, but here the error object travels through HTTP and
    // is parsed from the reply.
    QVERIFY(m_fake->setScript(routes(QJsonObject{
        {"status", 409},
        {"json", QJsonObject{{"error", QJsonObject{{"code", "workspace_required"},
                                                   {"message", "Open a workspace first."}}}}}})));
    GitService::RemoteEndpoint ep{QStringLiteral("127.0.0.1"), m_fake->port(), QStringLiteral("tok")};
    const GitRunResult r = GitService::runRemoteAt(ep, {"status"}, QString(), 1000);
    QVERIFY(!r.ok);
    QCOMPARE(r.exitCode, -1);
    QCOMPARE(r.err, QStringLiteral("Open a workspace first."));
}

void TstGitRemote::endpoint()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    GitService svc(nullptr, fx.bus(), TestSupport::looseWatch());
    // A blank host falls back to the loopback address, and port and token are kept.
    svc.setRemoteEndpoint(QStringLiteral("  "), 17300, QStringLiteral("t"));
    QVERIFY(svc.hasRemoteEndpoint());
    QCOMPARE(svc.remoteEndpoint().host, QStringLiteral("127.0.0.1"));
    QCOMPARE(svc.remoteEndpoint().port, quint16(17300));
    // An empty token makes the endpoint count as unset, even with a valid host and port.
    svc.setRemoteEndpoint(QStringLiteral("127.0.0.1"), 17300, QString());
    QVERIFY(!svc.hasRemoteEndpoint());
    svc.clearRemoteEndpoint();
    QVERIFY(!svc.hasRemoteEndpoint());
    QCOMPARE(svc.remoteEndpoint().port, quint16(0));
}

void TstGitRemote::pollWhileRemote()
{
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    QVERIFY(GitTestRepo::init(fx.root()));
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    svc.clearRemoteEndpoint();
    QVERIFY(!svc.watchedPaths().isEmpty());
    // Scripted before connecting, since the first refresh goes out as soon as the endpoint is set.
    QVERIFY(m_fake->setScript(routes(QJsonObject{
        {"json", QJsonObject{{"ok", false}, {"exit_code", 128},
                             {"stderr", "fatal: not a git repository"}}}})));
    QSignalSpy changed(&svc, &GitService::snapshotChanged);
    svc.setRemoteEndpoint(QStringLiteral("127.0.0.1"), m_fake->port(), QStringLiteral("tok"));
    // Local watches say nothing about the host's repository, so they are dropped and polling takes
    // over.
    QCOMPARE(svc.watchedPaths(), QStringList());
    // The refresh on connecting, then at least one from the poll.
    QVERIFY(waitForSignals(changed, 2, 15000));
    // The local root is a repository, so false can only come from the host's exit code 128.
    QVERIFY(!svc.snapshot().isRepo);
    QVERIFY(m_fake->requests("/v1/git/run").size() >= 2);
    svc.clearRemoteEndpoint();
    QCOMPARE(svc.watchedPaths().size(), svc.gitWatchTargets().size() - 1); // no refs/remotes yet
}

// Names that are not UTF-8 cross to a real host and back as their bytes: the status the
// host's git printed lists the file by its own name, and staging it hands git that name.
void TstGitRemote::rawNamesThroughTheHost()
{
    QTemporaryDir repoDir;
    QVERIFY(repoDir.isValid());
    const QString repo = QDir(repoDir.path()).canonicalPath();
    QVERIFY(GitTestRepo::init(repo));
    // The byte 0xE9 followed by a dot is not valid UTF-8, so this name survives only if its bytes
    // are carried through untouched.
    const QByteArray file = QFile::encodeName(repo) + "/caf\xe9.txt";
    // Opened with the raw system call, because a QFile name passes through QString and could lose
    // the byte.
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0 && ::write(fd, "x\n", 2) == 2 && ::close(fd) == 0);
    // Declared after repoDir, so it runs first and removes the file by its raw name before the
    // directory is cleaned up.
    const auto removal = qScopeGuard([&file] { ::unlink(file.constData()); });
    LocalApiTestServer host;
    QVERIFY(host.workspace()->open(repo).ok);
    QVERIFY(host.start());
    // Granted in advance, because stage() below changes the host's index.
    QVERIFY(host.permissions()->grant("git.write", "session"));

    // This workspace is separate from repo, so the untracked file seen below must have come from
    // the host.
    WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    GitService svc(fx.workspace(), fx.bus(), fx.watch());
    svc.setRemoteEndpoint(QStringLiteral("127.0.0.1"), host.port(), host.token());
    const QString name = FileNameBytes::decode("caf\xe9.txt");
    QVERIFY(waitFor([&] { return !svc.snapshot().untracked.isEmpty(); }, 20000));
    QCOMPARE(svc.snapshot().untracked.first().path, name);
    QSignalSpy finished(&svc, &GitService::operationFinished);
    svc.stage({name});
    QVERIFY(waitForSignals(finished, 1, 20000));
    QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
    // With -z git prints names unquoted and ends each with a NUL. The length is explicit to keep
    // that NUL: eight name bytes plus one makes 9.
    QCOMPARE(GitTestRepo::git(repo, {"ls-files", "-z", "--", "caf*"}).out, QByteArray("caf\xe9.txt\0", 9));
    svc.clearRemoteEndpoint();
}

QTEST_MAIN(TstGitRemote)
#include "tst_git_remote.moc"
