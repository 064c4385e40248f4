// The SSH session service: connect, prepare, kill and disconnect against a loopback sshd,
// with a real event bus, its events, signals and refusals, and stopping its threads at quit.

#include "ssh/SshSessionService.h"

#include "core/AppLog.h"
#include "core/EventBus.h"
#include "settings/SecureStore.h"
#include "ssh/SshCredentialStore.h"
#include "support/SshdFixture.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

using TestSupport::EnvGuard;

// Events and log lines in the order they came.
struct Recorder
{
    QList<BusEvent> events;
    // Kept apart from order: AppLog lines are only searched by text, never placed among the
    // events.
    QStringList logLines;
    // One sequence over several signals, so their relative order can be checked. Entries read
    // "event ssh.connected" or "log ..." with a prefix, while results are the bare words
    // "prepared" and "killed".
    QStringList order;

    // The bus is the context of these connections. Signals sent from a worker thread are therefore
    // queued to the bus's thread, which keeps the lists in one thread, and the link to the
    // process-wide AppLog ends with the bus of the test.
    explicit Recorder(EventBus *bus, SshSessionService *service)
    {
        QObject::connect(bus, &EventBus::eventPublished, bus, [this](const BusEvent &event) {
            events << event;
            order << "event " + event.type;
        });
        QObject::connect(AppLog::instance(), &AppLog::lineAppended, bus,
                         [this](const QString &, const QString &line) { logLines << line; });
        QObject::connect(service, &SshSessionService::remoteLog, bus, [this](const QString &line) { order << "log " + line; });
        QObject::connect(service, &SshSessionService::hostPrepareFinished, bus,
                         [this](const SshHostInstallResult &) { order << "prepared"; });
        QObject::connect(service, &SshSessionService::hostKillFinished, bus,
                         [this](const SshHostKillResult &) { order << "killed"; });
    }
    QStringList types() const
    {
        QStringList list;
        for (const BusEvent &event : events)
            list << event.type;
        return list;
    }
    // Looks for a part of a line, so callers can leave out what varies, such as the kernel details
    // after "SSH connected: fixture (Linux ".
    bool logged(const QString &text) const
    {
        for (const QString &line : logLines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
};

// Finds a port nobody listens on by letting the system choose one and then giving it up. A connect
// to it is refused quickly, with no outside host involved.
SshHostConfig closedPortTarget()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Has to be read before close(), because a server that is not listening reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    SshHostConfig target;
    target.alias = "127.0.0.1";
    target.hostName = "127.0.0.1";
    target.user = "nobody";
    target.port = port;
    return target;
}

// A helper run of this program: connect to a port that never answers, then quit.
int quitDuringConnect(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    EventBus bus;
    // Declared after the bus it points to, so it is destroyed first and can still use the bus
    // while it shuts down.
    SshSessionService service(&bus);
    SshHostConfig target;
    target.alias = target.hostName = "127.0.0.1";
    target.user = "nobody";
    // The parent's listener port arrives in the variable that also selected this helper run.
    target.port = quint16(qEnvironmentVariableIntValue("SSHSERVICE_QUIT_PORT"));
    service.connectToAsync(target, true);
    // Leaves the connect time to start ssh and get stuck waiting before the program quits.
    QTimer::singleShot(700, &app, &QCoreApplication::quit);
    const int code = app.exec();
    // Printed when the event loop has ended but the service still exists; it is destroyed on
    // return. The parent therefore needs both this word and the exit code to know that the
    // teardown finished too.
    std::puts("quit");
    return code;
}

} // namespace

class TestSshSessionService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("Vorlix");
        QCoreApplication::setApplicationName("Vorlix");
        // One server for all tests here. The services are made anew in each test, so no connection
        // state carries over.
        m_sshd = std::make_unique<TestSupport::SshdFixture>();
    }

    void cleanupTestCase() { m_sshd.reset(); }

    void connects()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        EventBus bus;
        SshSessionService service(&bus);
        Recorder record(&bus, &service);
        QSignalSpy finished(&service, &SshSessionService::connectFinished);
        const SshHostConfig target = m_sshd->keyTarget();
        service.connectToAsync(target, false);
        // The flag is set before connectToAsync returns, so the second call below is sure to meet
        // a running connect.
        QVERIFY(service.isConnecting());
        // A second connect while the first runs is refused without a trace.
        const qsizetype before = record.events.size();
        service.connectToAsync(target, true);
        QCOMPARE(record.events.size(), before);
        QVERIFY(TestSupport::waitForSignals(finished, 1, 30000));
        // Gives a wrongly started second connect the chance to report, so that the count of one
        // below means something.
        QTest::qWait(50);
        QCOMPARE(finished.size(), 1);
        const SshExecResult result = finished.first().first().value<SshExecResult>();
        QVERIFY2(result.ok, qPrintable(result.message));
        QVERIFY(service.isConnected());
        QVERIFY(!service.isConnecting());
        // The refused call passed true and the accepted one false. Finding false shows that the
        // refused call did not overwrite the running connect's settings.
        QVERIFY(!service.acceptNewHostKey());
        QVERIFY(service.lastUname().startsWith("Linux "));
        // The service reports the shell by file name only: a login shell of /bin/bash is expected
        // as "bash".
        const QString shell = QFileInfo(m_sshd->loginShell()).fileName();
        QCOMPARE(service.lastRemoteShell(), shell);
        QCOMPARE(service.remotePlatform(), SshHostPlatform::LinuxX64);
        QCOMPARE(service.currentHost().alias, QStringLiteral("fixture"));
        QCOMPARE(record.types(), (QStringList{"ssh.connecting", "ssh.connected"}));
        // Without a jump host the key is left out altogether, not sent as an empty string.
        QVERIFY(!record.events.first().payload.contains("proxyJump"));
        QCOMPARE(record.events.first().payload.value("port").toInt(), int(m_sshd->port()));
        const QJsonObject connected = record.events.last().payload;
        QCOMPARE(connected.value("alias").toString(), QStringLiteral("fixture"));
        QCOMPARE(connected.value("hostName").toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(connected.value("uname").toString(), service.lastUname());
        QCOMPARE(connected.value("shell").toString(), shell);
        QVERIFY(record.logged("SSH connected: fixture (Linux "));

        // Disconnect: flags cleared, the host-session record left alone.
        const QString identity = SshCredentialStore::identityFor(target);
        // A record planted by hand, since no host was prepared here. It only has to survive the
        // disconnect; killing the host is what removes it, see prepareAndKill.
        QVERIFY(SshCredentialStore::writeHostSession(identity, 4000, "kept-token", "3.1.2"));
        QSignalSpy gone(&service, &SshSessionService::disconnected);
        service.disconnectFromHost();
        // No waiting: the signal is sent before disconnectFromHost returns.
        QCOMPARE(gone.size(), 1);
        QVERIFY(!service.isConnected());
        QVERIFY(service.lastUname().isEmpty());
        QVERIFY(service.currentHost().alias.isEmpty());
        // The current host is reset to a default configuration, whose port is 22, not to zeros.
        QCOMPARE(service.currentHost().port, 22);
        QCOMPARE(record.types().last(), QStringLiteral("ssh.disconnected"));
        QVERIFY(record.logged("SSH disconnected"));
        QVERIFY(!SecureStore::read(SshCredentialStore::hostSessionStoreKey(identity)).isEmpty());
        // prepareAndKill logs in to the same fixture and so uses the same identity; it must not
        // find this record.
        SshCredentialStore::removeHostSession(identity);
        // Not connected: nothing happens at all.
        const qsizetype events = record.events.size();
        service.disconnectFromHost();
        service.prepareHostAsync(false);
        service.killRemoteHostAsync();
        QCOMPARE(record.events.size(), events);
        QCOMPARE(gone.size(), 1);
        QVERIFY(!service.isPreparingHost());
    }

    void connectFailures()
    {
        EventBus bus;
        SshSessionService service(&bus);
        Recorder record(&bus, &service);
        QSignalSpy finished(&service, &SshSessionService::connectFinished);
        {
            // The guard ends with this block because the second connect needs the real ssh again.
            // The lookup happens inside the call, so PATH need not stay changed any longer.
            EnvGuard path("PATH", "/nonexistent");
            service.connectToAsync(closedPortTarget(), false);
        }
        // With no program to start, the result arrives before connectToAsync returns, which is why
        // nothing waits for it.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().value<SshExecResult>().errorCode, QStringLiteral("ssh_missing"));
        QVERIFY(!service.isConnecting());
        // Even a connect that cannot start announces itself first, so listeners see the same
        // opening event for every outcome here.
        QCOMPARE(record.types(), (QStringList{"ssh.connecting", "ssh.error"}));
        QCOMPARE(record.events.last().payload.value("code").toString(), QStringLiteral("ssh_missing"));
        QVERIFY(record.logged("OpenSSH client (ssh) was not found."));

        // Accepted only because the failure before cleared the connecting flag. This time ssh runs
        // and meets the closed port, so the answer has to be waited for.
        service.connectToAsync(closedPortTarget(), true);
        QVERIFY(TestSupport::waitForSignals(finished, 2, 30000));
        const SshExecResult refused = finished.last().first().value<SshExecResult>();
        QCOMPARE(refused.errorCode, QStringLiteral("connect_failed"));
        QVERIFY(!service.isConnected());
        QCOMPARE(record.types().last(), QStringLiteral("ssh.error"));
        QVERIFY(record.logged("SSH connect failed: Could not connect to SSH host."));
    }

    void jumpTargetAnnouncesItsPath()
    {
        EventBus bus;
        SshSessionService service(&bus);
        Recorder record(&bus, &service);
        QSignalSpy finished(&service, &SshSessionService::connectFinished);
        SshHostConfig target = closedPortTarget();
        target.proxyJump = QStringLiteral("jump1");
        SshHostConfig hop;
        // Alias and host name are the same here; the event is expected to carry the proxyJump text
        // set above.
        hop.alias = hop.hostName = "jump1";
        target.jumpHops << hop;
        // ssh is hidden because only the announcement matters, and that is published before the
        // program is looked for. No network is touched.
        EnvGuard path("PATH", "/nonexistent");
        service.connectToAsync(target, false);
        QCOMPARE(record.events.first().payload.value("proxyJump").toString(), QStringLiteral("jump1"));
    }

    void prepareAndKill()
    {
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        const QString dir = QDir::tempPath() + "/hostbin";
        QDir().mkpath(dir);
        // link fails when the name is already taken, and the result is left unchecked:
        // disconnectDuringPrepare makes the same link in the same folder, so whichever test comes
        // second reuses it.
        QFile::link(QStringLiteral(VORLIX_EXE), dir + "/vorlix-host");
        // Names the local program that is to be installed as the host. encodeName gives the path
        // in the bytes the file system uses.
        EnvGuard binary("VORLIX_HOST_LINUX_BINARY", QFile::encodeName(dir + "/vorlix-host"));
        EventBus bus;
        SshSessionService service(&bus);
        Recorder record(&bus, &service);
        QSignalSpy connected(&service, &SshSessionService::connectFinished);
        service.connectToAsync(m_sshd->keyTarget(), false);
        QVERIFY(TestSupport::waitForSignals(connected, 1, 30000));
        QVERIFY(service.isConnected());

        QSignalSpy prepared(&service, &SshSessionService::hostPrepareFinished);
        service.prepareHostAsync(false);
        QVERIFY(service.isPreparingHost());
        // The opening line is written before prepareHostAsync returns, so it is already the last
        // entry. 0x2026 is the single ellipsis character, not three dots.
        QCOMPARE(record.order.last(), "log Preparing Vorlix host on fixture" + QString(QChar(0x2026)));
        QVERIFY(TestSupport::waitForSignals(prepared, 1, 90000));
        const SshHostInstallResult result = prepared.first().first().value<SshHostInstallResult>();
        QVERIFY2(result.ok, qPrintable(result.message));
        QVERIFY(service.hasHostRuntime());
        QCOMPARE(service.hostRuntime().localApiPort, result.localApiPort);
        // Every progress line came before the result, none with the token.
        const qsizetype end = record.order.indexOf("prepared");
        QVERIFY(end > 0);
        // Exactly one listening line in front of the result: both a repeated line and one that
        // came late would fail.
        QVERIFY(record.order.mid(0, end).filter("log Host Local API is listening").size() == 1);
        QVERIFY(record.order.mid(end + 1).filter("log ").isEmpty());
        // filter searches inside the entries, so the token is found anywhere in a line. An empty
        // token would match every entry and fail the check as well.
        QVERIFY(record.order.filter(result.connectionToken).isEmpty());

        const QString identity = SshCredentialStore::identityFor(service.currentHost());
        QVERIFY(!SecureStore::read(SshCredentialStore::hostSessionStoreKey(identity)).isEmpty());
        QSignalSpy killed(&service, &SshSessionService::hostKillFinished);
        service.killRemoteHostAsync();
        // Set before the call returns, which is what makes the two calls below overlap with the
        // kill.
        QVERIFY(service.isKillingHost());
        // One at a time: neither may start while the other runs.
        service.prepareHostAsync(false);
        service.killRemoteHostAsync();
        QVERIFY(TestSupport::waitForSignals(killed, 1, 60000));
        // Waits a little longer so that a result of the two refused calls would still be counted.
        QTest::qWait(100);
        QCOMPARE(killed.size(), 1);
        QCOMPARE(prepared.size(), 1);
        QVERIFY(killed.first().first().value<SshHostKillResult>().ok);
        QVERIFY(!service.hasHostRuntime());
        // Killing the host also deletes its stored session, while a plain disconnect keeps it for
        // later.
        QVERIFY(SecureStore::read(SshCredentialStore::hostSessionStoreKey(identity)).isEmpty());
        QCOMPARE(record.types().last(), QStringLiteral("ssh.host.killed"));
        QVERIFY(record.logged("Remote Vorlix host was killed"));
        QVERIFY(record.order.contains("log Remote Vorlix host was stopped."));
        service.disconnectFromHost();
    }

    // A disconnect while the host installs: the install's late answer brings no host runtime
    // back and says nothing.
    void disconnectDuringPrepare()
    {
        VORLIX_REQUIRE_SSHD_HOSTS(m_sshd.get());
        const QString dir = QDir::tempPath() + "/hostbin";
        QDir().mkpath(dir);
        QFile::link(QStringLiteral(VORLIX_EXE), dir + "/vorlix-host");
        EnvGuard binary("VORLIX_HOST_LINUX_BINARY", QFile::encodeName(dir + "/vorlix-host"));
        EventBus bus;
        SshSessionService service(&bus);
        QSignalSpy connected(&service, &SshSessionService::connectFinished);
        service.connectToAsync(m_sshd->keyTarget(), false);
        QVERIFY(TestSupport::waitForSignals(connected, 1, 30000));
        QVERIFY(service.isConnected());

        QSignalSpy prepared(&service, &SshSessionService::hostPrepareFinished);
        // Watches the log signal directly, as this test needs only the number of lines and not
        // their order.
        QSignalSpy lines(&service, &SshSessionService::remoteLog);
        service.prepareHostAsync(false);
        QVERIFY(service.isPreparingHost());
        service.disconnectFromHost();
        // The flag drops at once although the install thread is still busy; hasRunningWork below
        // is what tells when the thread is gone.
        QVERIFY(!service.isPreparingHost());
        QVERIFY(!service.hasHostRuntime());
        // Taken after the disconnect, so lines written up to then do not count against the late
        // answer.
        const qsizetype linesAtClose = lines.size();
        // The answer is queued before the thread's end is, so once the thread is gone the
        // answer has been dealt with.
        QVERIFY(TestSupport::waitFor([&] { return !service.hasRunningWork(); }, 90000));
        // The wait above let queued signals through, so zero here means the result was dropped and
        // not merely late.
        QCOMPARE(prepared.size(), 0);
        QVERIFY(!service.hasHostRuntime());
        QVERIFY(!service.isConnected());
        QCOMPARE(lines.size(), linesAtClose);
    }

    void knownHosts()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        EventBus bus;
        SshSessionService service(&bus);
        SshHostConfig target;
        target.alias = "final";
        target.hostName = "final.unknown.example";
        target.user = "dev";
        target.port = 2222;
        SshHostConfig hop;
        hop.alias = hop.hostName = "hop.unknown.example";
        // The hop is added twice on purpose; the expected list names it once.
        target.jumpHops << hop << hop;
        // The final host comes first, then its hop. A host whose alias differs from its address is
        // shown as alias (user@host:port), while the hop, with equal names and neither user nor
        // port set, is shown by name alone.
        QCOMPARE(service.unknownHostNames(target),
                 (QStringList{"final (dev@final.unknown.example:2222)", "hop.unknown.example"}));
        QVERIFY(!service.isHostKnown(target));
        // The fixture's key is listed as [127.0.0.1]:<port>.
        QVERIFY(service.isHostKnown(m_sshd->keyTarget()));
        // The fixture is expected to be reachable by its alias alone: the alias is listed, and
        // resolving it yields the fixture's own port.
        QVERIFY(service.configuredHostAliases().contains("fixture"));
        QCOMPARE(service.resolveTarget("fixture").port, int(m_sshd->port()));
    }

    void quitDuringAConnect()
    {
        // A listener that never answers: ssh waits for the server's greeting.
        QTcpServer silent;
        // Port 0 lets the system choose. The system completes the TCP connection for a listening
        // socket by itself, so ssh gets through and then waits for data that nobody sends.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Its mere presence makes main take the helper path in the child process, so the child
        // does not run the tests again.
        env.insert("SSHSERVICE_QUIT_PORT", QString::number(silent.serverPort()));
        QElapsedTimer timer;
        timer.start();
        const TestSupport::ProcessResult run =
            TestSupport::runProcess(QCoreApplication::applicationFilePath(), {}, env, QByteArray(), 30000);
        QVERIFY(!run.timedOut);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out.trimmed(), QByteArray("quit"));
        // The child quits after 700 ms. The bound leaves room for stopping its threads but fails
        // if quitting has to sit out a long connect.
        QVERIFY(timer.elapsed() < 15000);
        // No ssh of that connect is left.
        const QString port = QString::number(silent.serverPort());
        bool left = false;
        // Entries of /proc that are not processes have no cmdline file; opening it fails and they
        // are skipped, as are processes that ended meanwhile.
        for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile cmdline("/proc/" + entry + "/cmdline");
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            // The kernel separates the arguments with zero bytes, so the split yields whole
            // arguments.
            const QList<QByteArray> args = cmdline.readAll().split('\0');
            // The port has to be an argument of its own, which ties the match to this test. The
            // listener is still open here, so a leftover ssh would still be waiting and could be
            // seen; closing it earlier could end that process and hide it.
            if (!args.isEmpty() && args.first().endsWith("ssh") && args.contains(port.toUtf8()))
                left = true;
        }
        QVERIFY(!left);
    }

private:
    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
};

// Written out instead of using Qt Test's macro because the helper run has to branch off before an
// application object or a test exists. The parent starts this same program with the variable set,
// and without the branch each child would run the tests and start another child.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("SSHSERVICE_QUIT_PORT"))
        return quitDuringConnect(argc, argv);
    QCoreApplication app(argc, argv);
    TestSshSessionService test;
    // qExec returns 0 only when no test failed, which becomes the exit code of the program.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sshsessionservice.moc"
