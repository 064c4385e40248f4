// One ssh port forward: local, remote and dynamic forwards through a loopback sshd, the
// failure classes of a scripted ssh, the listener check that keeps bytes from a program
// that took the port, and the exit watch.

#include "ssh/SshTunnel.h"

#include "support/SshdFixture.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <memory>

namespace {

// The macro must expand to a string literal, since it is joined with the next one at compile time.
// Tests put this directory first in PATH so that the scripted ssh is found before the system's.
const QByteArray kFakeDir = VORLIX_TEST_SUPPORT_DIR "/ssh-fake";

using TestSupport::EnvGuard;

// Port 0 lets the system pick. The probe closes on return, so the number was free a moment ago but
// is not reserved for the caller.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A socat on this machine (the "remote" side of the loopback sshd too).
class Socat
{
public:
    Socat(quint16 port, const QString &action)
    {
        // With fork, socat starts a child for each connection and goes on listening. Without it
        // the trial connection made below would use up the listener.
        m_process.start("socat", {QString("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(port), action});
        m_process.waitForStarted(5000);
        // A started process is not yet a listening one, so connections are tried until one
        // succeeds. That trial runs the action once too, so an action has to cope with a client
        // that leaves without sending anything.
        TestSupport::waitFor([port] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            return socket.waitForConnected(100);
        }, 5000);
    }
    ~Socat() { TestSupport::stopProcess(&m_process); }

private:
    QProcess m_process;
};

// Returns what came back, which is shorter than the input if the time ran out and empty if the
// connection failed. Callers compare it with the bytes they sent.
QByteArray echoThrough(quint16 port, const QByteArray &bytes)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return QByteArray();
    socket.write(bytes);
    QByteArray got;
    // A reply can arrive in pieces, so it is gathered until it is as long as the input. Fifty
    // waits of 100 ms limit this to about 5 seconds; the waits also push out the written bytes, as
    // no event loop runs here.
    for (int i = 0; i < 50 && got.size() < bytes.size(); ++i) {
        socket.waitForReadyRead(100);
        got += socket.readAll();
    }
    return got;
}

// Names a host under the reserved .example domain, for tests that run the scripted ssh, find no
// ssh at all or are refused beforehand.
SshHostConfig fakeTarget()
{
    SshHostConfig target;
    target.alias = target.hostName = "box.example";
    target.user = "dev";
    return target;
}

} // namespace

class TestSshTunnel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("Vorlix");
        QCoreApplication::setApplicationName("Vorlix");
        // A skip in initTestCase skips all the test methods of the class, including those that use
        // the scripted ssh and need no socat.
        if (QStandardPaths::findExecutable("socat").isEmpty())
            QSKIP("socat is missing (Debian package socat)");
        m_sshd = std::make_unique<TestSupport::SshdFixture>();
    }

    // After a skip the pointer is still null, and resetting a null unique_ptr does nothing.
    void cleanupTestCase() { m_sshd.reset(); }

    void localForward()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        const quint16 remote = freePort();
        Socat echo(remote, "EXEC:cat");
        SshTunnel tunnel;
        // Local port 0 leaves the choice to the tunnel, which is why the port to connect to has to
        // be read from the result.
        const SshTunnelStartResult result = tunnel.start(m_sshd->keyTarget(), remote, 0, false, 20000);
        QVERIFY2(result.ok, qPrintable(result.errorCode + ": " + result.message));
        QVERIFY(result.localPort != 0);
        QCOMPARE(tunnel.localPort(), result.localPort);
        QCOMPARE(result.remotePort, remote);
        QVERIFY(tunnel.isRunning());
        // The bytes go into the chosen local port, through ssh to the sshd, on to socat's cat, and
        // back the same way. An ok result alone would not show that the far end is reached.
        QCOMPARE(echoThrough(result.localPort, "ping\n"), QByteArray("ping\n"));
        tunnel.stop();
        QCOMPARE(tunnel.localPort(), quint16(0));
        QVERIFY(!tunnel.isRunning());
    }

    // The ends are swapped against localForward: the sshd's side listens on the remote port, and
    // connections come back to the local one, where socat must already be running.
    void remoteForward()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        const quint16 local = freePort();
        const quint16 remote = freePort();
        Socat echo(local, "EXEC:cat");
        SshTunnel tunnel;
        const SshTunnelStartResult result =
            tunnel.startForward(m_sshd->keyTarget(), SshCommand::ForwardMode::Remote, remote, local, false, 20000);
        QVERIFY2(result.ok, qPrintable(result.message));
        QCOMPARE(result.localPort, local);
        // The listening end belongs to the sshd here, so the full round trip is repeated for up to
        // 10 seconds until one comes back whole.
        QVERIFY(TestSupport::waitFor([&] { return echoThrough(remote, "back\n") == "back\n"; }, 10000));
    }

    void dynamicForward()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        if (QStandardPaths::findExecutable("curl").isEmpty())
            QSKIP("curl is missing");
        const quint16 web = freePort();
        const QString script = TestSupport::writeFile(
            QDir::tempPath() + "/serve.sh",
            // The request is read first: a reply sent over unread bytes ends in a reset that
            // can drop the reply before the forward reads it.
            "#!/bin/sh\nsed -n '/^\\r$/q'\nprintf 'HTTP/1.0 200 OK\\r\\nContent-Length: 5\\r\\n\\r\\nhello'\n");
        // The owner's execute bit is needed for socat's EXEC to run the script.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        Socat server(web, "EXEC:" + script);
        SshTunnel tunnel;
        // Both ports are 0: the tunnel chooses the local one, and a dynamic forward has no fixed
        // destination because each SOCKS request names its own.
        const SshTunnelStartResult result =
            tunnel.startForward(m_sshd->keyTarget(), SshCommand::ForwardMode::Dynamic, 0, 0, false, 20000);
        QVERIFY2(result.ok, qPrintable(result.message));
        // curl connects to the tunnel's port and asks it for the web port, so "hello" can only
        // come back through the forward. curl's own limit of 10 seconds ends it before the 20
        // seconds allowed to the process.
        const TestSupport::ProcessResult curl = TestSupport::runProcess(
            "curl", {"-sS", "--max-time", "10", "--socks5-hostname", QString("127.0.0.1:%1").arg(result.localPort),
                     QString("http://127.0.0.1:%1/").arg(web)},
            QByteArray(), 20000);
        QVERIFY2(curl.out == "hello", curl.err.constData());
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("stderrText");
        QTest::addColumn<bool>("sleeps");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // The scripted ssh stays alive for 30 seconds without listening, so the tunnel's own limit
        // of 1500 ms has to end the attempt.
        QTest::newRow("never listens") << QByteArray() << true << "timeout" << "SSH tunnel timed out.";
        // The text holds both the changed-key warning and the general verification failure; the
        // more specific class has to win. The doubled backslash puts a backslash and an n into the
        // variable, not a line break.
        QTest::newRow("changed host key")
            << QByteArray("@@@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @@@\\nHost key verification failed.")
            << false << "host_key_changed" << "Remote host identification has changed. The host key was not overwritten.";
        // Here ssh's own line is passed on as the message, while the other rows expect fixed
        // texts.
        QTest::newRow("refused login") << QByteArray("dev@box: Permission denied (publickey).") << false << "auth_failed"
                                       << "dev@box: Permission denied (publickey).";
        QTest::newRow("silent exit") << QByteArray() << false << "ssh_failed" << "SSH tunnel failed to open.";
        // Taken at every try: the last refusal is the answer.
        QTest::newRow("port always taken")
            << QByteArray("bind [127.0.0.1]:40001: Address already in use\\nCould not request local forwarding.")
            << false << "port_in_use" << "Another program took the tunnel's local port.";
    }

    void failures()
    {
        QFETCH(QByteArray, stderrText);
        QFETCH(bool, sleeps);
        QFETCH(QString, code);
        QFETCH(QString, message);
        // The system directories stay behind the fake one, so the usual tools can still be found.
        EnvGuard path("PATH", kFakeDir + ":/usr/bin:/bin");
        EnvGuard err("FAKE_SSH_STDERR", stderrText);
        // 255 is the status with which ssh reports an error of its own.
        EnvGuard exit("FAKE_SSH_EXIT", "255");
        EnvGuard sleep("FAKE_SSH_SLEEP", sleeps ? "30" : "");
        // The blocking and the asynchronous start must give the same code and message. Each pass
        // has a fresh tunnel, so nothing carries over.
        for (const bool async : {false, true}) {
            SshTunnel tunnel;
            SshTunnelStartResult result;
            if (async) {
                // The spy is connected before the start, so a result that is signalled at once is
                // not missed.
                QSignalSpy finished(&tunnel, &SshTunnel::listenFinished);
                tunnel.startForwardAsync(fakeTarget(), SshCommand::ForwardMode::Local, 17300, 0, false, 1500);
                QVERIFY(TestSupport::waitForSignals(finished, 1, 10000));
                result = finished.first().first().value<SshTunnelStartResult>();
            } else {
                result = tunnel.start(fakeTarget(), 17300, 0, false, 1500);
            }
            QVERIFY(!result.ok);
            QCOMPARE(result.errorCode, code);
            QCOMPARE(result.message, message);
            QVERIFY(!tunnel.isRunning());
        }
    }

    void refusals()
    {
        SshTunnel tunnel;
        const SshTunnelStartResult empty = tunnel.start(SshHostConfig(), 17300, 0, false, 1000);
        QCOMPARE(empty.errorCode, QStringLiteral("invalid_target"));
        QCOMPARE(empty.message, QStringLiteral("SSH tunnel target or remote port is missing."));
        // A local forward needs a remote port, so 0 is refused with the same code as an empty
        // target.
        QCOMPARE(tunnel.start(fakeTarget(), 0, 0, false, 1000).errorCode, QStringLiteral("invalid_target"));
        // From here on no ssh can be found. The dynamic forward at the end passes remote port 0
        // and must still end in ssh_missing, not in invalid_target.
        EnvGuard path("PATH", "/nonexistent");
        const SshTunnelStartResult missing = tunnel.start(fakeTarget(), 17300, 0, false, 1000);
        QCOMPARE(missing.errorCode, QStringLiteral("ssh_missing"));
        QCOMPARE(missing.message, QStringLiteral("OpenSSH client (ssh) was not found."));
        // A dynamic forward has no remote port.
        QCOMPARE(tunnel.startForward(fakeTarget(), SshCommand::ForwardMode::Dynamic, 0, 0, false, 1000).errorCode,
                 QStringLiteral("ssh_missing"));
    }

    void portTakenByAnotherProgram()
    {
        // The forward never binds (ssh is still logging in); a listener of someone else has
        // the port, and must get neither a connection's bytes nor the tunnel.
        QTcpServer other;
        // This listener answers on the very port the tunnel is asked to use. A port that accepts
        // connections is therefore no proof that the forward is open; its owner has to be checked.
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        EnvGuard path("PATH", kFakeDir + ":/usr/bin:/bin");
        EnvGuard sleep("FAKE_SSH_SLEEP", "30");
        for (const bool async : {false, true}) {
            SshTunnel tunnel;
            SshTunnelStartResult result;
            if (async) {
                QSignalSpy finished(&tunnel, &SshTunnel::listenFinished);
                tunnel.startForwardAsync(fakeTarget(), SshCommand::ForwardMode::Local, 17300, other.serverPort(), false, 5000);
                QVERIFY(TestSupport::waitForSignals(finished, 1, 10000));
                result = finished.first().first().value<SshTunnelStartResult>();
            } else {
                result = tunnel.start(fakeTarget(), 17300, other.serverPort(), false, 5000);
            }
            QCOMPARE(result.errorCode, QStringLiteral("port_in_use"));
            QCOMPARE(result.message, QStringLiteral("Another program took the tunnel's local port."));
            QVERIFY(!tunnel.isRunning());
        }
        // The event loop has to run for the server to pick up connections that are still queued.
        QTest::qWait(100);
        // A connection may have been made, and none at all is fine too; what must not arrive is
        // data. Each peer gets 100 ms for late bytes before the count is checked.
        while (QTcpSocket *peer = other.nextPendingConnection()) {
            peer->waitForReadyRead(100);
            QCOMPARE(peer->bytesAvailable(), qint64(0));
            delete peer;
        }
    }

    // Another program binds the port we chose before ssh does: a port of our own choosing is
    // chosen again; one the caller named is refused.
    void portTakenBeforeSshBinds_data()
    {
        QTest::addColumn<bool>("async");
        QTest::addColumn<quint16>("askedPort");
        // takenTimes is how many runs of the scripted ssh are to find the port taken; calls is how
        // many runs the tunnel is expected to make.
        QTest::addColumn<int>("takenTimes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("calls");
        for (const bool async : {false, true}) {
            const QByteArray how = async ? "async, " : "blocking, ";
            // One refused run and one that succeeds make 2 calls; two refused runs make 3, which
            // is also the limit.
            QTest::newRow(how + "taken once") << async << quint16(0) << 1 << true << 2;
            QTest::newRow(how + "taken twice") << async << quint16(0) << 2 << true << 3;
            // Five refusals are more than the three tries allowed, so the start fails after 3
            // calls and the other two are never reached.
            QTest::newRow(how + "taken at every try") << async << quint16(0) << 5 << false << 3;
            // Another port would not be the one the caller asked for, so there is no second try: 1
            // call, then the error.
            QTest::newRow(how + "the caller's port") << async << freePort() << 1 << false << 1;
        }
    }

    void portTakenBeforeSshBinds()
    {
        QFETCH(bool, async);
        QFETCH(quint16, askedPort);
        QFETCH(int, takenTimes);
        QFETCH(bool, ok);
        QFETCH(int, calls);
        // Each row gets its own directory, so the log holds the calls of that row alone.
        QTemporaryDir dir;
        const QString log = dir.filePath("calls");
        EnvGuard path("PATH", kFakeDir + ":/usr/bin:/bin");
        EnvGuard logged("FAKE_SSH_LOG", log.toUtf8());
        EnvGuard taken("FAKE_SSH_PORT_TAKEN", QByteArray::number(takenTimes));
        EnvGuard forward("FAKE_SSH_FORWARD", "1");
        SshTunnel tunnel;
        SshTunnelStartResult result;
        if (async) {
            QSignalSpy finished(&tunnel, &SshTunnel::listenFinished);
            tunnel.startForwardAsync(fakeTarget(), SshCommand::ForwardMode::Local, 17300, askedPort, false, 5000);
            // Even three tries of 5000 ms each, 15 seconds together, would fit into this wait.
            QVERIFY(TestSupport::waitForSignals(finished, 1, 20000));
            // The extra wait gives a second signal time to show up: the retries are internal, and
            // the caller must hear one result in total.
            QTest::qWait(100);
            QCOMPARE(finished.size(), 1);
            result = finished.first().first().value<SshTunnelStartResult>();
        } else {
            result = tunnel.start(fakeTarget(), 17300, askedPort, false, 5000);
        }
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // One line in the log stands for one run of ssh. A log that can't be opened fails the test
        // just above.
        QCOMPARE(file.readAll().count('\n'), calls);
        QCOMPARE(result.ok, ok);
        if (ok) {
            QCOMPARE(echoThrough(result.localPort, "x"), QByteArray("x"));
            QVERIFY(tunnel.isRunning());
        } else {
            QCOMPARE(result.errorCode, QStringLiteral("port_in_use"));
            QCOMPARE(result.message, QStringLiteral("Another program took the tunnel's local port."));
            QVERIFY(!tunnel.isRunning());
        }
    }

    void stopDuringProbe()
    {
        EnvGuard path("PATH", kFakeDir + ":/usr/bin:/bin");
        EnvGuard sleep("FAKE_SSH_SLEEP", "30");
        SshTunnel tunnel;
        QSignalSpy finished(&tunnel, &SshTunnel::listenFinished);
        QSignalSpy exited(&tunnel, &SshTunnel::unexpectedExit);
        tunnel.startForwardAsync(fakeTarget(), SshCommand::ForwardMode::Local, 17300, 0, false, 5000);
        // 150 ms is far less than the 5000 ms limit, and the scripted ssh never listens, so stop()
        // comes while the start is still pending.
        QTest::qWait(150);
        tunnel.stop();
        // A start the caller has stopped must report neither a result nor an unexpected exit, so
        // the test leaves time for late signals before it counts them.
        QTest::qWait(500);
        QCOMPARE(finished.size(), 0);
        QCOMPARE(exited.size(), 0);
    }

    void exitWatch()
    {
        EnvGuard path("PATH", kFakeDir + ":/usr/bin:/bin");
        EnvGuard forward("FAKE_SSH_FORWARD", "1");
        SshTunnel tunnel;
        QSignalSpy exited(&tunnel, &SshTunnel::unexpectedExit);
        const SshTunnelStartResult result = tunnel.start(fakeTarget(), 17300, 0, false, 5000);
        QVERIFY2(result.ok, qPrintable(result.message));
        QCOMPARE(echoThrough(result.localPort, "x"), QByteArray("x"));
        ::kill(pid_t(tunnel.processId()), SIGKILL);
        // The process was ended by its id, behind the tunnel's back and not through stop(), so the
        // exit has to be reported.
        QVERIFY(TestSupport::waitForSignals(exited, 1, 5000));
        // One death must give one signal; the pause would let a repeated one arrive before the
        // count.
        QTest::qWait(200);
        QCOMPARE(exited.size(), 1);

        // A stopped forward, and one replaced by a new start, end silently.
        QVERIFY(tunnel.start(fakeTarget(), 17300, 0, false, 5000).ok);
        QSignalSpy async(&tunnel, &SshTunnel::listenFinished);
        // The tunnel is still running from the start before, so this call has to replace the old
        // ssh before the new one reports its result.
        tunnel.startForwardAsync(fakeTarget(), SshCommand::ForwardMode::Local, 17300, 0, false, 5000);
        QVERIFY(TestSupport::waitForSignals(async, 1, 10000));
        QVERIFY(async.first().first().value<SshTunnelStartResult>().ok);
        tunnel.stop();
        QTest::qWait(300);
        // The count is still 1, from the kill above: neither the replaced ssh nor the stopped one
        // added to it.
        QCOMPARE(exited.size(), 1);
    }

private:
    // Shared by the local, remote and dynamic forward tests and created once in initTestCase. It
    // stays null if that was skipped.
    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
};

QTEST_GUILESS_MAIN(TestSshTunnel)

#include "tst_sshtunnel.moc"
