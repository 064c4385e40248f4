// The tunnel to a host's Local API, against a loopback sshd and a host started there: the
// token-checked open, reuse and replacement, the non-blocking open, drops and reconnects on
// a shortened back-off, giving up, retry and close, and a close that a late status answer
// must not undo.

#include "ssh/SshTunnelService.h"

#include "core/AppLog.h"
#include "core/EventBus.h"
#include "remote/LocalApiClient.h"
#include "ssh/SshHostInstall.h"
#include "support/SshdFixture.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <signal.h>

#include <atomic>

#include <memory>

// Drives the tunnel service through its public calls and checks it from three sides: its Qt
// signals, the events on the bus and the log lines. The access class reaches two private values,
// the back-off scale and the pid of the forward process, so tests can speed up retries, kill the
// forward and tell a reused one from a new one. A recorder keeps events and log lines in order of
// arrival for comparison as sequences. The tests share one sshd fixture and one host, started on
// demand by ensureHost, and the last test stops that host.
class SshTunnelServiceTestAccess
{
public:
    static void shortenBackoff(SshTunnelService &service, double scale) { service.m_delayScale = scale; }
    static qint64 forwardPid(const SshTunnelService &service) { return service.m_tunnel.processId(); }
};

namespace {

using TestSupport::EnvGuard;

// Events and log lines in the order they came.
struct Recorder
{
    // Kept in order of arrival, because the tests compare whole sequences and look at the last
    // entry.
    QList<BusEvent> events;
    QStringList logLines;

    // Both connections capture this, so a recorder must not be copied or moved. The tests declare
    // it after the bus and before the service, so it still exists while the service is being
    // destroyed.
    explicit Recorder(EventBus *bus)
    {
        QObject::connect(bus, &EventBus::eventPublished, bus, [this](const BusEvent &event) { events << event; });
        // The log is one object for the whole process, so lines from other parts of the program
        // are recorded too. Using the bus as context ends the connection with the bus, and a later
        // test's log line cannot reach a recorder that is gone.
        QObject::connect(AppLog::instance(), &AppLog::lineAppended, bus,
                         [this](const QString &, const QString &line) { logLines << line; });
    }
    QStringList types() const
    {
        QStringList list;
        for (const BusEvent &event : events)
            list << event.type;
        return list;
    }
    QList<BusEvent> ofType(const QString &type) const
    {
        QList<BusEvent> list;
        for (const BusEvent &event : events) {
            if (event.type == type)
                list << event;
        }
        return list;
    }
    bool logged(const QString &text) const
    {
        for (const QString &line : logLines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
    // Searches the serialized payload, so text is found at any depth and in keys as well as
    // values. Text that JSON would escape, such as a quote, does not match in its plain form.
    bool anyPayloadHas(const QString &text) const
    {
        for (const BusEvent &event : events) {
            if (QJsonDocument(event.payload).toJson().contains(text.toUtf8()))
                return true;
        }
        return false;
    }
    void clear()
    {
        events.clear();
        logLines.clear();
    }
};

// Signal 0 delivers nothing and only asks whether the process exists. The check for a positive pid
// matters because kill treats 0 and negative values as process groups. A child that has ended but
// is not yet reaped still counts as alive, so callers poll for the change.
bool alive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Port 0 lets the system choose. The probe stops listening on return, so a caller can bind the
// port itself or use it as one where nothing answers.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Reads the first argument of each recorded signal as the attempt number, so a whole retry
// sequence can be compared with one list such as {1, 1}.
QList<int> attempts(const QSignalSpy &spy)
{
    QList<int> list;
    for (const QList<QVariant> &args : spy)
        list << args.first().toInt();
    return list;
}

} // namespace

class TestSshTunnelService : public QObject
{
    Q_OBJECT
private slots:
    // How a host behind a forward answers one connection: only a forward that takes the
    // connection and closes it without a byte tells of a host that is gone.
    void probeHost_data()
    {
        // The peer column selects how the fake server behaves. The expected answer travels as an
        // int, so the enum needs no registration with the meta-type system.
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("expected");
        QTest::newRow("answers 200") << "answer" << int(SshTunnelService::HostAnswer::Answered);
        // A refused token still counts as an answer, since something behind the forward spoke
        // HTTP.
        QTest::newRow("answers 401") << "refuse" << int(SshTunnelService::HostAnswer::Answered);
        QTest::newRow("closes unanswered") << "close" << int(SshTunnelService::HostAnswer::Gone);
        QTest::newRow("answers nothing") << "silent" << int(SshTunnelService::HostAnswer::Silent);
        // A refused connection is Silent and not Gone: with no forward listening, nothing has been
        // learned about the host behind it.
        QTest::newRow("no forward listens") << "none" << int(SshTunnelService::HostAnswer::Silent);
    }
    void probeHost()
    {
        QFETCH(QString, peer);
        QFETCH(int, expected);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const quint16 port = server.serverPort();
        // The server listens first even in this case, because that is how the test gets a port
        // number. Closing it then makes connections to that port fail.
        if (peer == QLatin1String("none"))
            server.close();
        connect(&server, &QTcpServer::newConnection, &server, [&server, peer] {
            QTcpSocket *socket = server.nextPendingConnection();
            // The connection is accepted and ended without a byte, the one pattern that must be
            // reported as Gone.
            if (peer == QLatin1String("close")) {
                socket->close();
                return;
            }
            // The socket stays open as a child of the server, so the client sees neither data nor
            // an end of stream.
            if (peer == QLatin1String("silent"))
                return;
            connect(socket, &QTcpSocket::readyRead, socket, [socket, peer] {
                socket->readAll();
                socket->write(peer == QLatin1String("answer") ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"
                                                              : "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
                socket->flush();
            });
        });
        // Written by the worker and read by the test thread, hence atomic. It stays -1 until the
        // probe has returned.
        std::atomic<int> answer{-1};
        // The probe returns its result directly, while the fake server needs the event loop of
        // this thread to accept and reply. Calling it here would keep the server from ever
        // answering.
        QThread *worker = QThread::create([&answer, port] {
            answer = int(SshTunnelService::probeHost(port, QStringLiteral("tok"), 600));
        });
        worker->start();
        // Waiting with this macro keeps processing events, which is what lets the server's
        // handlers run in the meantime.
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
        // Deleted only after it has finished, because destroying a QThread that still runs aborts
        // the program.
        delete worker;
        QCOMPARE(answer.load(), expected);
    }

    void initTestCase()
    {
        // Qt builds application-specific paths from these two names, so they are set before
        // anything else here runs.
        QCoreApplication::setOrganizationName("Vorlix");
        QCoreApplication::setApplicationName("Vorlix");
        const QString dir = QDir::tempPath() + "/hostbin";
        QDir().mkpath(dir);
        // The link presents the built executable under the name vorlix-host. It and the variable
        // below are in place before the first ensureHost can prepare a host.
        QFile::link(QStringLiteral(VORLIX_EXE), dir + "/vorlix-host");
        qputenv("VORLIX_HOST_LINUX_BINARY", QFile::encodeName(dir + "/vorlix-host"));
        m_sshd = std::make_unique<TestSupport::SshdFixture>();
    }

    // The host is killed before the fixture is reset, because the kill goes to the fixture's own
    // target. The result is ignored, since the last test may already have stopped the host.
    void cleanupTestCase()
    {
        if (m_sshd && m_sshd->canStartHosts())
            SshHostInstall::kill(m_sshd->keyTarget(), false, {});
        m_sshd.reset();
    }

    // A token of blanks counts as missing, in the blocking and the non-blocking open alike.
    void blankToken()
    {
        EventBus bus;
        Recorder record(&bus);
        SshTunnelService service(&bus);
        SshHostConfig target;
        target.alias = target.hostName = "box.example";
        QSignalSpy finished(&service, &SshTunnelService::openFinished);
        // The blocking call goes first. The spy is shared by both rounds, so the count of one
        // after openAsync also shows that open() itself emits no openFinished.
        for (const bool async : {false, true}) {
            SshTunnelHandshake result;
            if (async) {
                service.openAsync(target, 40000, "   ", 0, false);
                // The signal has already arrived when openAsync returns: this refusal is reported
                // inside the call and needs no event loop.
                QCOMPARE(finished.size(), 1);
                result = finished.first().first().value<SshTunnelHandshake>();
            } else {
                result = service.open(target, 40000, "   ", 0, false);
            }
            QCOMPARE(result.errorCode, QStringLiteral("token_required"));
            QCOMPARE(result.message, QStringLiteral("tunnel requires --connection-token"));
            QVERIFY(!service.isOpen());
        }
        QCOMPARE(record.types(), QStringList({"ssh.tunnel.opening", "ssh.tunnel.error", "ssh.tunnel.opening",
                                              "ssh.tunnel.error"}));
        // Entry 1 is the error of the first round. It must leave the localPort key out altogether,
        // not carry it as zero.
        QVERIFY(!record.events.at(1).payload.contains("localPort"));
        QVERIFY(record.logged("tunnel requires --connection-token"));
    }

    // Takes one service through a fresh open, a repeat, a wrong token, a reopen and a wrong port,
    // using the pid of the forward to see when the process is kept and when it is replaced.
    void openReuseAndReplace()
    {
        if (!ensureHost())
            return;
        EventBus bus;
        Recorder record(&bus);
        SshTunnelService service(&bus);
        const SshTunnelHandshake opened = service.open(m_sshd->keyTarget(), m_hostPort, m_token, 0, false);
        QVERIFY2(opened.ok, qPrintable(opened.errorCode + ": " + opened.message));
        QVERIFY(opened.localPort != 0);
        QCOMPARE(opened.localPort, service.localPort());
        QCOMPARE(opened.remotePort, m_hostPort);
        QCOMPARE(opened.hostMode, QStringLiteral("host"));
        QCOMPARE(opened.hostStatus.value("mode").toString(), QStringLiteral("host"));
        QCOMPARE(opened.token, m_token);
        QVERIFY(service.isOpen());
        QCOMPARE(record.types(), QStringList({"ssh.tunnel.opening", "ssh.tunnel.ready"}));
        const QJsonObject ready = record.events.last().payload;
        QCOMPARE(ready.value("localPort").toInt(), int(opened.localPort));
        QCOMPARE(ready.value("mode").toString(), QStringLiteral("host"));
        QCOMPARE(ready.value("alias").toString(), QStringLiteral("fixture"));
        QVERIFY(record.logged(QString("SSH tunnel listening on 127.0.0.1:%1 (token required)").arg(opened.localPort)));
        // A request sent through the forward shows that it carries traffic to the host, beyond
        // what the service reports about itself.
        QVERIFY(LocalApiClient::getStatus("127.0.0.1", opened.localPort, m_token, 5000).ok);

        // The same request again: a status check on the same forward, no new ready.
        const qint64 pid = SshTunnelServiceTestAccess::forwardPid(service);
        // Cleared so that the checks below see only what the repeated open publishes and logs.
        record.clear();
        const SshTunnelHandshake reused = service.open(m_sshd->keyTarget(), m_hostPort, m_token, 0, false);
        QVERIFY(reused.ok);
        QCOMPARE(reused.localPort, opened.localPort);
        QCOMPARE(SshTunnelServiceTestAccess::forwardPid(service), pid);
        QCOMPARE(record.types(), QStringList({"ssh.tunnel.opening"}));
        QVERIFY(record.logLines.isEmpty());

        // Another token replaces the forward; the host refuses it, and nothing is left.
        const SshTunnelHandshake refused = service.open(m_sshd->keyTarget(), m_hostPort, "not-the-token", 0, false);
        QVERIFY(!refused.ok);
        QCOMPARE(refused.errorCode, QStringLiteral("token_required"));
        QVERIFY(SshTunnelService::isStaleToken(refused.errorCode));
        QVERIFY(!service.isOpen());
        // The old process may end slightly after open() has returned, so its pid is polled for up
        // to three seconds.
        QVERIFY(TestSupport::waitFor([&] { return !alive(pid); }, 3000));
        QCOMPARE(record.types().last(), QStringLiteral("ssh.tunnel.error"));
        QVERIFY(record.logged("SSH tunnel handshake failed: "));
        // A failed open keeps the stored tunnel.
        QCOMPARE(service.connectionToken(), m_token);

        // Another remote port replaces it too.
        QVERIFY(service.open(m_sshd->keyTarget(), m_hostPort, m_token, 0, false).ok);
        const qint64 second = SshTunnelServiceTestAccess::forwardPid(service);
        // The refused open left no forward running, so this open had to start another process
        // although the request equals the first one.
        QVERIFY(second != pid);
        // Nothing listens on this port, so the open must fail because no host answers.
        const SshTunnelHandshake elsewhere = service.open(m_sshd->keyTarget(), freePort(), m_token, 0, false);
        QVERIFY(!elsewhere.ok);
        // A missing host must not be classed as a stale token, or a caller would discard a token
        // that is still good.
        QVERIFY(!SshTunnelService::isStaleToken(elsewhere.errorCode));
        QVERIFY(TestSupport::waitFor([&] { return !alive(second); }, 3000));
        // The recorder was last cleared before the reuse, so this covers the events of the reuse,
        // the refusal, the reopen and the wrong port.
        QVERIFY(!record.anyPayloadHas(m_token));

        service.closeTunnel();
        QCOMPARE(record.types().last(), QStringLiteral("ssh.tunnel.closed"));
        // Closing forgets the token, unlike a failed open, which keeps it.
        QVERIFY(service.connectionToken().isEmpty());
    }

    // Overlapping requests: the second is turned away at once while the first goes on to open the
    // tunnel.
    void openAsyncAnswersBusy()
    {
        if (!ensureHost())
            return;
        EventBus bus;
        Recorder record(&bus);
        SshTunnelService service(&bus);
        QSignalSpy finished(&service, &SshTunnelService::openFinished);
        service.openAsync(m_sshd->keyTarget(), m_hostPort, m_token, 0, false);
        // Nothing is reported before openAsync returns, so the first request is still pending when
        // the second one comes.
        QCOMPARE(finished.size(), 0);
        service.openAsync(m_sshd->keyTarget(), m_hostPort, m_token, 0, false);
        // The refusal is emitted inside the second call and therefore comes first: index 0 is the
        // busy answer and index 1 the result of the first request.
        QCOMPARE(finished.size(), 1);
        const SshTunnelHandshake busy = finished.first().first().value<SshTunnelHandshake>();
        QCOMPARE(busy.errorCode, QStringLiteral("busy"));
        QCOMPARE(busy.message, QStringLiteral("SSH tunnel is already opening."));
        QVERIFY(TestSupport::waitForSignals(finished, 2, 30000));
        const SshTunnelHandshake opened = finished.at(1).first().value<SshTunnelHandshake>();
        QVERIFY2(opened.ok, qPrintable(opened.errorCode + ": " + opened.message));
        QCOMPARE(opened.hostMode, QStringLiteral("host"));
        QCOMPARE(opened.localPort, service.localPort());
        QCOMPARE(record.ofType("ssh.tunnel.ready").size(), 1);
        // Now that it is open, the same request is reused.
        const qint64 pid = SshTunnelServiceTestAccess::forwardPid(service);
        service.openAsync(m_sshd->keyTarget(), m_hostPort, m_token, 0, false);
        QVERIFY(TestSupport::waitForSignals(finished, 3, 10000));
        QVERIFY(finished.at(2).first().value<SshTunnelHandshake>().ok);
        QCOMPARE(SshTunnelServiceTestAccess::forwardPid(service), pid);
        // The total is still one, so the reuse finished with ok without announcing another ready
        // tunnel.
        QCOMPARE(record.ofType("ssh.tunnel.ready").size(), 1);
        service.closeTunnel();
    }

    // Uses a fake host of its own instead of ensureHost, so the shared port and token stay
    // untouched. It is skipped without a usable fixture or without socat.
    void closeWhileTheStatusCheckRuns()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        if (QStandardPaths::findExecutable("socat").isEmpty())
            QSKIP("socat is missing (Debian package socat)");
        // A "host" that takes a second to answer its status request.
        const QString mark = QDir::tempPath() + "/status-asked";
        // The script reads one request line and leaves at once if the connection ends before it. A
        // status request creates the mark file, and the reply follows one second later. The shell
        // computes the Content-Length from the body, here 25 bytes.
        const QString script = TestSupport::writeFile(
            QDir::tempPath() + "/slow-host.sh",
            "#!/bin/sh\nread -r line || exit 0\ncase \"$line\" in *\"/v1/status\"*) : > '" + mark.toUtf8()
                + "' ;; esac\nsleep 1\nbody='{\"mode\":\"host\",\"ok\":true}'\n"
                  "printf 'HTTP/1.1 200 OK\\r\\nContent-Type: application/json\\r\\nContent-Length: %s\\r\\n"
                  "Connection: close\\r\\n\\r\\n%s' \"${#body}\" \"$body\"\n");
        // socat executes the script directly, so it needs the execute permission.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        const quint16 port = freePort();
        QProcess host;
        // With fork each connection gets its own child and the listener stays up for the requests
        // that follow.
        host.start("socat", {QString("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(port), "EXEC:" + script});
        QVERIFY(host.waitForStarted(5000));
        // Waits until the port accepts connections. These trial connections send nothing, so the
        // script ends at its read and creates no mark.
        QVERIFY(TestSupport::waitFor([port] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            return socket.waitForConnected(100);
        }, 5000));

        EventBus bus;
        Recorder record(&bus);
        SshTunnelService service(&bus);
        QSignalSpy finished(&service, &SshTunnelService::openFinished);
        QSignalSpy reconnecting(&service, &SshTunnelService::reconnecting);
        // Left alone, the slow host's answer opens the tunnel.
        service.openAsync(m_sshd->keyTarget(), port, "slow-token", 0, false);
        QVERIFY(TestSupport::waitForSignals(finished, 1, 30000));
        QVERIFY2(finished.first().first().value<SshTunnelHandshake>().ok,
                 qPrintable(finished.first().first().value<SshTunnelHandshake>().message));
        service.closeTunnel();
        // The first open has created the mark. Left in place, it would end the wait below before
        // the second request had reached the host.
        QFile::remove(mark);
        record.clear();

        service.openAsync(m_sshd->keyTarget(), port, "slow-token", 0, false);
        // The mark shows that the status request has arrived, with the answer still up to a second
        // away. The sleep of 1600 ms outlasts the script's 1000 ms, so the answer is ready before
        // the close.
        QVERIFY(TestSupport::waitFor([&] { return QFileInfo::exists(mark); }, 30000));
        // Without events the host's answer reaches the pool thread and waits in the queue,
        // so it arrives only after the close.
        QThread::msleep(1600);
        service.closeTunnel();
        // Runs the event loop again, which delivers the late answer to a tunnel that is already
        // closed.
        QTest::qWait(500);
        // The one signal is from the first open. The open that was closed midway reports no
        // result, neither success nor failure.
        QCOMPARE(finished.size(), 1);
        QVERIFY(!record.types().contains("ssh.tunnel.ready"));
        QVERIFY(!service.isOpen());
        // After a close there is nothing to bring back, so a retry must not start an attempt.
        service.retryIfNeeded();
        QTest::qWait(200);
        QCOMPARE(reconnecting.size(), 0);
        QVERIFY(!service.isReconnecting());
        QCOMPARE(record.types().last(), QStringLiteral("ssh.tunnel.closed"));
        TestSupport::stopProcess(&host);
    }

    // Last: it stops the host.
    void dropReconnectGiveUpRetryClose()
    {
        if (!ensureHost())
            return;
        EventBus bus;
        Recorder record(&bus);
        SshTunnelService service(&bus);
        // Set before the tunnel opens, so every wait between attempts is already short when the
        // first drop happens.
        SshTunnelServiceTestAccess::shortenBackoff(service, 0.01);
        QSignalSpy dropped(&service, &SshTunnelService::dropped);
        QSignalSpy reconnecting(&service, &SshTunnelService::reconnecting);
        QSignalSpy reconnected(&service, &SshTunnelService::reconnected);
        QSignalSpy failed(&service, &SshTunnelService::reconnectFailed);
        QVERIFY(service.open(m_sshd->keyTarget(), m_hostPort, m_token, 0, false).ok);

        // The forward dies: it comes back on a loopback port that answers the status.
        ::kill(pid_t(SshTunnelServiceTestAccess::forwardPid(service)), SIGKILL);
        QVERIFY(TestSupport::waitForSignals(reconnected, 1, 30000));
        QCOMPARE(dropped.size(), 1);
        // After a drop the first attempt is announced twice. A run started by retryIfNeeded begins
        // with 0 instead, as the later lists show.
        QCOMPARE(attempts(reconnecting), QList<int>({1, 1}));
        // The reconnected tunnel may listen on another port than before, so the signal carries the
        // port to use from here on.
        const quint16 port = reconnected.first().first().value<quint16>();
        QVERIFY(port != 0);
        QCOMPARE(service.localPort(), port);
        QVERIFY(LocalApiClient::getStatus("127.0.0.1", port, m_token, 5000).ok);
        QStringList types = record.types();
        QVERIFY(types.indexOf("ssh.tunnel.dropped") < types.indexOf("ssh.tunnel.reconnecting"));
        // The last positions are compared because the first open has already put a ready event
        // into the list.
        QVERIFY(types.lastIndexOf("ssh.tunnel.reconnecting") < types.lastIndexOf("ssh.tunnel.ready"));
        // The character 0x2026 is the single ellipsis sign, not three dots.
        QVERIFY(record.logged(QStringLiteral("SSH tunnel dropped; reconnecting") + QChar(0x2026)));
        QCOMPARE(failed.size(), 0);

        // With the host gone the forward comes back but nothing answers behind it: the host
        // is lost at the first attempt, and nothing tries again on its own.
        QSignalSpy lost(&service, &SshTunnelService::hostLost);
        QVERIFY(SshHostInstall::kill(m_sshd->keyTarget(), false, {}).ok);
        // Marks the shared host as unknown, so a later ensureHost would prepare a new one instead
        // of asking the stopped one.
        m_hostPort = 0;
        reconnecting.clear();
        record.clear();
        ::kill(pid_t(SshTunnelServiceTestAccess::forwardPid(service)), SIGKILL);
        QVERIFY(TestSupport::waitForSignals(lost, 1, 30000));
        QVERIFY(service.isHostLost());
        // With the shortened back-off, further attempts would show up within this wait. The counts
        // below must not have moved.
        QTest::qWait(600);
        QCOMPARE(lost.size(), 1);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(attempts(reconnecting), QList<int>({1, 1}));
        QVERIFY(!service.isReconnecting());

        // The machine itself out of reach: every attempt fails, eight of them, then one give-up.
        const QString config = QDir::homePath() + QStringLiteral("/.ssh/config");
        QFile file(config);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray kept = file.readAll();
        file.close();
        // A failing check returns from the test at once, so the guard puts the configuration back
        // on every way out. Without it, later connections to the fixture would use the wrong port.
        const auto restore = qScopeGuard([&] { TestSupport::writeFile(config, kept); });
        QByteArray unreachable = kept;
        // Points the fixture's entry at port 1, where no ssh server is expected, so each attempt
        // fails before a forward exists.
        unreachable.replace(QByteArray("Port ") + QByteArray::number(m_sshd->port()), QByteArray("Port 1"));
        // Makes sure that the port line was found. With an unchanged file the attempts would still
        // reach the sshd and the test would prove nothing.
        QVERIFY(unreachable != kept);
        TestSupport::writeFile(config, unreachable);
        reconnecting.clear();
        record.clear();
        service.retryIfNeeded();
        QVERIFY(TestSupport::waitForSignals(failed, 1, 90000));
        QCOMPARE(failed.first().at(0).toString(), QStringLiteral("reconnect_failed"));
        QCOMPARE(failed.first().at(1).toString(), QStringLiteral("SSH tunnel could not be re-established."));
        // The 0 comes from the retry call and 1 to 8 are the attempts. That makes nine signals but
        // only eight reconnecting events on the bus, since the 0 publishes none.
        QCOMPARE(attempts(reconnecting), QList<int>({0, 1, 2, 3, 4, 5, 6, 7, 8}));
        // Leaves time for a ninth attempt or a second give-up, and the counts below show that
        // neither comes.
        QTest::qWait(600);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(reconnecting.size(), 9);
        QCOMPARE(record.ofType("ssh.tunnel.reconnecting").size(), 8);
        QCOMPARE(record.ofType("ssh.tunnel.reconnect_failed").size(), 1);
        QVERIFY(record.logged("SSH tunnel could not be re-established."));
        QVERIFY(!service.isOpen());
        QVERIFY(!service.isReconnecting());
        // Restored before the next retry, so the sshd can be reached again while the host behind
        // it stays stopped. The guard later writes the same bytes once more.
        TestSupport::writeFile(config, kept);

        // Coming back to the window tries again from the first attempt.
        reconnecting.clear();
        service.retryIfNeeded();
        QVERIFY(service.isReconnecting());
        QVERIFY(TestSupport::waitFor([&] { return reconnecting.size() >= 2; }, 10000));
        // Only the first two entries are compared, because more attempts may have been announced
        // by the time the wait ends.
        QCOMPARE(attempts(reconnecting).mid(0, 2), QList<int>({0, 1}));
        // Closing stops the attempts.
        service.closeTunnel();
        QCOMPARE(record.types().last(), QStringLiteral("ssh.tunnel.closed"));
        // Counted after the close, so any growth would mean that a scheduled attempt outlived it.
        const qsizetype seen = reconnecting.size();
        QTest::qWait(800);
        QCOMPARE(reconnecting.size(), seen);
        QVERIFY(!service.isReconnecting());
        QVERIFY(!service.isOpen());
        QCOMPARE(record.types().last(), QStringLiteral("ssh.tunnel.closed"));
        service.retryIfNeeded();
        QCOMPARE(reconnecting.size(), seen);
    }

private:
    // A host runs on the fixture and its port and token are known; false (the row skipped
    // or failed) otherwise.
    bool ensureHost()
    {
        const QString reason = TestSupport::SshdFixture::skipReason(m_sshd.get(), true);
        if (!reason.isEmpty()) {
            // The QSKIP and QFAIL macros contain a plain return, which does not fit a function
            // returning bool, so the functions behind them are called directly. They do not leave
            // the test, so each caller has to return when it gets false.
            QTest::qSkip(qPrintable(reason), __FILE__, __LINE__);
            return false;
        }
        // A host from an earlier test is reused only if it still answers with the stored token.
        // Port 0 means that none is known and skips the request.
        if (m_hostPort != 0 && LocalApiClient::getStatus("127.0.0.1", m_hostPort, m_token, 5000).ok)
            return true;
        const SshHostInstallResult host = SshHostInstall::prepare(m_sshd->keyTarget(), false, QString(), {}, false);
        if (!host.ok) {
            QTest::qFail(qPrintable("host did not start: " + host.message), __FILE__, __LINE__);
            return false;
        }
        // Port and token belong to the same host and are stored together, only after a successful
        // start.
        m_hostPort = host.localApiPort;
        m_token = host.connectionToken;
        return true;
    }

    // Null until initTestCase has run and again after cleanupTestCase.
    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
    // 0 while no running host is known.
    quint16 m_hostPort = 0;
    // Meaningful only while m_hostPort is not 0.
    QString m_token;
};

// Runs on a QCoreApplication, so the tests have an event loop but need no display.
QTEST_GUILESS_MAIN(TestSshTunnelService)

#include "tst_sshtunnelservice.moc"
