// The user's port forwards through a loopback sshd: local, remote and SOCKS forwards with
// curl as the client, reuse and replacement, drops and restore, stopping, the detection
// of the host's listening ports, and the listing parser on real ss and netstat output.

#include "ssh/SshPortForwardService.h"

#include "core/AppLog.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "ssh/SshSession.h"

#include "support/SshdFixture.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

// Put at the front of PATH by the failure tests, so that the name ssh resolves to the program in
// this folder before the system's own. The macro must expand to a string literal, since it is
// joined to the suffix by the preprocessor's literal concatenation.
const QByteArray kFakeDir = VORLIX_TEST_SUPPORT_DIR "/ssh-fake";
// The trailing newline counts: curl's output is compared byte for byte, and
// remoteForwardReplacesLocal adds a newline to the text it gets back before comparing.
const QByteArray kPage = "page through the forward\n";

using TestSupport::EnvGuard;
using Mode = SshCommand::ForwardMode;

// Listening on port 0 makes the kernel choose an unused port. The probe closes on return, so the
// number is free at that moment but not held for the caller.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Tells whether something accepts a connection on this computer's loopback within 200 ms. For a
// local forward this shows only that ssh is listening, not that anything answers at the far end.
bool listens(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

// Events and log lines in the order they came.
struct Recorder
{
    QList<BusEvent> events;
    QStringList logLines;

    // Both lambdas capture this, so a recorder must stay where it was built. The bus is the
    // context object of both connections, which also ends the one to the process-wide AppLog when
    // the bus goes; log lines of later tests therefore don't reach an old recorder. Declare it
    // after the bus and before the service, so that it is still there for whatever the service
    // sends while it is torn down.
    explicit Recorder(EventBus *bus)
    {
        QObject::connect(bus, &EventBus::eventPublished, bus, [this](const BusEvent &event) { events << event; });
        QObject::connect(AppLog::instance(), &AppLog::lineAppended, bus,
                         [this](const QString &, const QString &line) { logLines << line; });
    }
    // Returns copies in order of arrival, so a list taken earlier doesn't grow with later events.
    QList<BusEvent> ofType(const char *type) const
    {
        QList<BusEvent> list;
        for (const BusEvent &event : events) {
            if (event.type == QLatin1String(type))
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
};

// python's own web server serving one page from a folder of its own.
class WebServer
{
public:
    // The page is written before the server starts. python binds its port some time after the
    // process itself is up, so the constructor goes on polling the port for up to 10 seconds
    // instead of relying on waitForStarted alone.
    WebServer()
    {
        TestSupport::writeFile(m_dir.filePath("page.txt"), kPage);
        m_port = freePort();
        m_process.start("/usr/bin/python3", {"-m", "http.server", QString::number(m_port), "--bind", "127.0.0.1",
                                             "--directory", m_dir.path()});
        m_process.waitForStarted(5000);
        TestSupport::waitFor([this] { return listens(m_port); }, 10000);
    }
    ~WebServer() { TestSupport::stopProcess(&m_process); }
    quint16 port() const { return m_port; }

private:
    // Declared before the process, so it is destroyed after it: the folder outlasts the server
    // that reads from it. The destructor body stops the server before either member goes.
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

// Returns the body only. With -sS the progress meter is off and errors go to stderr, so a failed
// transfer shows up as output that differs from kPage. curl's own limit of 10 seconds is there to
// end a hanging request before the limit given to runProcess does.
QByteArray curl(const QStringList &args)
{
    const TestSupport::ProcessResult run =
        TestSupport::runProcess("curl", QStringList{"-sS", "--max-time", "10"} + args, QByteArray(), 20000);
    return run.out;
}

QString pageUrl(quint16 port)
{
    return QString("http://127.0.0.1:%1/page.txt").arg(port);
}

// The ssh child of this process that carries the given -L forward, 0 when there is none.
pid_t forwardPid(quint16 localPort, quint16 remotePort)
{
    const QByteArray wanted = QString("127.0.0.1:%1:127.0.0.1:%2").arg(localPort).arg(remotePort).toLatin1();
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile cmdline("/proc/" + entry + "/cmdline");
        QFile status("/proc/" + entry + "/status");
        // A process may end between the listing of /proc and this open; it is passed over like any
        // other that doesn't match.
        if (!cmdline.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue;
        // The kernel separates the arguments in cmdline with NUL bytes. Comparing whole arguments
        // keeps port 808 from matching 8080.
        if (!cmdline.readAll().split('\0').contains(wanted))
            continue;
        // The parent check leaves out ssh processes started by anything else. The newlines on both
        // sides make the match exact: parent 12 doesn't match a line for 123.
        if (status.readAll().contains("\nPPid:\t" + QByteArray::number(::getpid()) + '\n'))
            return pid;
    }
    return 0;
}

// A target for tests in which no real connection comes about: the start is refused beforehand, or
// the ssh from kFakeDir stands in.
SshHostConfig fakeTarget()
{
    SshHostConfig target;
    target.alias = target.hostName = "box.example";
    target.user = "dev";
    return target;
}

// The full payload of the opened, dropped and closed events. Tests compare the whole object, so a
// key added to or removed from these events fails them as surely as a wrong value.
QJsonObject payload(const QString &mode, quint16 remote, quint16 local, const QString &label, bool detected)
{
    return QJsonObject{{"mode", mode}, {"remotePort", int(remote)}, {"localPort", int(local)}, {"label", label},
                       {"autoDetected", detected}};
}

} // namespace

// Qt Test runs the private slots in the order of declaration, and a slot ending in _data supplies
// the rows for the one it is named after. The sshd is shared by all tests, while forwards and
// recorded events stay within a test, because each one that needs a service creates its own.
class TestSshPortForward : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Qt derives its standard paths and default settings from these names, so they are set
        // before the fixture or any service exists.
        QCoreApplication::setOrganizationName("Vorlix");
        QCoreApplication::setApplicationName("Vorlix");
        m_sshd = std::make_unique<TestSupport::SshdFixture>();
    }

    void cleanupTestCase() { m_sshd.reset(); }

    void localForward()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        WebServer web;
        EventBus bus;
        Recorder recorder(&bus);
        SshPortForwardService service(&bus);
        QSignalSpy changed(&service, &SshPortForwardService::changed);

        // The overload without a mode makes a local forward, as the payload below confirms. Local
        // port 0 leaves the choice to the service, and the label comes back trimmed. The last two
        // arguments are the auto-detected flag and the port of the host API, where 0 means none.
        const SshPortForwardResult result =
            service.start(m_sshd->keyTarget(), web.port(), 0, false, "  web  ", false, 0);
        QVERIFY2(result.ok, qPrintable(result.errorCode + ": " + result.message));
        const quint16 local = result.forward.localPort;
        QVERIFY(local != 0);
        QCOMPARE(result.forward.remotePort, web.port());
        QCOMPARE(result.forward.label, QString("web"));
        QVERIFY(result.forward.running);
        QCOMPARE(curl({pageUrl(local)}), kPage);

        QCOMPARE(recorder.ofType(EventTypes::SshPortForwardOpened).size(), 1);
        QCOMPARE(recorder.ofType(EventTypes::SshPortForwardOpened).first().payload,
                 payload("local", web.port(), local, "web", false));
        QVERIFY(recorder.logged(QString("SSH port forward 127.0.0.1:%1 -> 127.0.0.1:%2").arg(local).arg(web.port())));
        QCOMPARE(service.runningCount(), 1);
        QVERIFY(service.isForwarding(web.port()));
        QCOMPARE(changed.count(), 1);

        // The same forward again: the running one answers.
        const int events = recorder.events.size();
        const SshPortForwardResult again =
            service.start(m_sshd->keyTarget(), Mode::Local, web.port(), 0, false, "other", true, 0);
        QVERIFY(again.ok);
        QCOMPARE(again.forward.localPort, local);
        QCOMPARE(again.forward.label, QString("web"));
        // Reuse is silent: no event, no changed signal, and neither the new label nor the
        // auto-detected flag touches the entry.
        QCOMPARE(recorder.events.size(), events);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(service.forwards().size(), 1);
    }

    void remoteForwardReplacesLocal()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        if (QStandardPaths::findExecutable("curl").isEmpty())
            QSKIP("curl is missing (Debian package curl)");
        WebServer web;
        EventBus bus;
        Recorder recorder(&bus);
        SshPortForwardService service(&bus);
        // The host port is what both forwards in this test share, and it is why the second takes
        // the place of the first although their directions are opposite.
        const quint16 hostPort = freePort();

        // A local forward to a host port nothing listens on yet.
        const SshPortForwardResult first = service.start(m_sshd->keyTarget(), hostPort, 0, false, "", false, 0);
        QVERIFY2(first.ok, qPrintable(first.message));
        const quint16 oldLocal = first.forward.localPort;
        // ssh opens its local end without trying the destination, so the start succeeds and the
        // port accepts connections even with nothing behind it.
        QVERIFY(listens(oldLocal));

        // The host port now reaches this computer's web server instead.
        QSignalSpy changed(&service, &SshPortForwardService::changed);
        // The remote port still comes first and the local port second, but the direction turns
        // round: the host listens on hostPort, and connections there lead to the web server's port
        // here. The local port is a destination now, so it is given rather than left at 0.
        const SshPortForwardResult remote =
            service.start(m_sshd->keyTarget(), Mode::Remote, hostPort, web.port(), false, "back", false, 0);
        QVERIFY2(remote.ok, qPrintable(remote.errorCode + ": " + remote.message));
        QCOMPARE(remote.forward.mode, Mode::Remote);
        QCOMPARE(remote.forward.localPort, web.port());
        // A replacement counts as one change of the list. The signal comes once for the old entry
        // going and the new one arriving, and no closed event is sent for the old one.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(service.forwards().size(), 1);
        QCOMPARE(service.forwards().first().mode, Mode::Remote);
        QVERIFY(recorder.ofType(EventTypes::SshPortForwardClosed).isEmpty());
        QVERIFY(recorder.logged(QString("SSH remote forward 127.0.0.1:%1 (host) -> 127.0.0.1:%2 (laptop)")
                                    .arg(hostPort)
                                    .arg(web.port())));
        // The replaced ssh process may need a moment to let go of its port, hence the wait instead
        // of a single check.
        QVERIFY(TestSupport::waitFor([&] { return !listens(oldLocal); }, 5000));

        SshArgOptions options;
        QByteArray page;
        // Here curl runs on the host, through a separate ssh command, since the forward's
        // listening end is over there. The request is repeated for up to 15 seconds until the page
        // arrives. The added newline makes up for the final one that stdoutText comes without.
        TestSupport::waitFor([&] {
            const SshExecResult run = SshSession::exec(
                m_sshd->keyTarget(), QString("curl -sS --max-time 5 %1").arg(pageUrl(hostPort)), options, 20000);
            page = run.stdoutText.toUtf8() + '\n';
            return page == kPage;
        }, 15000);
        QCOMPARE(page, kPage);
    }

    void dynamicForward()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        if (QStandardPaths::findExecutable("curl").isEmpty())
            QSKIP("curl is missing (Debian package curl)");
        WebServer web;
        EventBus bus;
        Recorder recorder(&bus);
        SshPortForwardService service(&bus);

        // A SOCKS proxy has no fixed destination, so remote port 0 is valid in this mode, while
        // local and remote forwards are refused with it.
        const SshPortForwardResult proxy =
            service.start(m_sshd->keyTarget(), Mode::Dynamic, 0, 0, false, "socks", false, 0);
        QVERIFY2(proxy.ok, qPrintable(proxy.errorCode + ": " + proxy.message));
        QVERIFY(recorder.logged(QString("SSH SOCKS proxy on 127.0.0.1:%1").arg(proxy.forward.localPort)));
        QCOMPARE(recorder.ofType(EventTypes::SshPortForwardOpened).first().payload.value("mode").toString(),
                 QString("dynamic"));
        // The address in the URL is passed to the proxy and dialled from the host's side, so the
        // web server is asked for by its own port, not by a forwarded one.
        QCOMPARE(curl({"--socks5-hostname", QString("127.0.0.1:%1").arg(proxy.forward.localPort), pageUrl(web.port())}),
                 kPage);

        // A second proxy under the same key is a second entry.
        const SshPortForwardResult second =
            service.start(m_sshd->keyTarget(), Mode::Dynamic, 0, 0, false, "socks", false, 0);
        QVERIFY(second.ok);
        // Proxies are neither reused nor replaced: both have remote port 0, yet each start gets a
        // local port and an entry of its own.
        QVERIFY(second.forward.localPort != proxy.forward.localPort);
        QCOMPARE(service.forwards().size(), 2);
        QCOMPARE(service.runningCount(), 2);
    }

    void refusals_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("remotePort");
        QTest::addColumn<int>("hostApiPort");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        const QString required = "Remote port is required.";
        const QString reserved = "That remote port cannot be forwarded.";
        // Port 0 also counts as reserved in isReservedRemotePort, but the answer here has to be
        // invalid_port, so the check for a missing port must come before the one for reserved
        // ports.
        QTest::newRow("local port 0") << int(Mode::Local) << 0 << 0 << "invalid_port" << required;
        QTest::newRow("remote port 0") << int(Mode::Remote) << 0 << 4711 << "invalid_port" << required;
        QTest::newRow("local ssh port") << int(Mode::Local) << 22 << 0 << "reserved_port" << reserved;
        QTest::newRow("remote ssh port") << int(Mode::Remote) << 22 << 4711 << "reserved_port" << reserved;
        // 4711 is refused only because it is also passed as the host API port; the number means
        // nothing by itself, as reservedPorts shows.
        QTest::newRow("host api port") << int(Mode::Local) << 4711 << 4711 << "reserved_port" << reserved;
    }

    void refusals()
    {
        QFETCH(int, mode);
        QFETCH(int, remotePort);
        QFETCH(int, hostApiPort);
        QFETCH(QString, code);
        QFETCH(QString, message);
        EventBus bus;
        Recorder recorder(&bus);
        SshPortForwardService service(&bus);
        QSignalSpy changed(&service, &SshPortForwardService::changed);
        // A refusal is quieter than a failed ssh: the caller gets the code and message, but there
        // is no event, no log line and no changed signal. The result still carries the trimmed
        // label, here " x " as "x".
        const SshPortForwardResult result = service.start(fakeTarget(), Mode(mode), quint16(remotePort), 0, false,
                                                          " x ", true, quint16(hostApiPort));
        QVERIFY(!result.ok);
        QCOMPARE(result.errorCode, code);
        QCOMPARE(result.message, message);
        QCOMPARE(result.forward.label, QString("x"));
        QVERIFY(!result.forward.running);
        QVERIFY(recorder.events.isEmpty());
        QVERIFY(!recorder.logged("SSH port forward failed"));
        QCOMPARE(changed.count(), 0);
        QVERIFY(service.forwards().isEmpty());
    }

    void reservedPorts()
    {
        QVERIFY(SshPortForwardService::isReservedRemotePort(0, 0));
        QVERIFY(SshPortForwardService::isReservedRemotePort(22, 0));
        // With 0 as the API port there is no API port to protect, so 4711 is allowed here and
        // refused in the next line.
        QVERIFY(!SshPortForwardService::isReservedRemotePort(4711, 0));
        QVERIFY(SshPortForwardService::isReservedRemotePort(4711, 4711));
    }

    void failedStartLeavesEntries()
    {
        // The guards are declared before the service and so outlive it: whatever it runs sees the
        // changed environment until it is gone. The system folders stay in PATH behind the fake
        // one.
        EnvGuard path("PATH", kFakeDir + ":/usr/bin:/bin");
        EnvGuard err("FAKE_SSH_STDERR", "dev@box: Permission denied (publickey).");
        // 255 is the status ssh itself uses for its own errors, as opposed to the status of a
        // remote command. The cause, auth_failed, has to come from the text on stderr.
        EnvGuard exit("FAKE_SSH_EXIT", "255");
        EventBus bus;
        Recorder recorder(&bus);
        SshPortForwardService service(&bus);
        QSignalSpy changed(&service, &SshPortForwardService::changed);
        const SshPortForwardResult result = service.start(fakeTarget(), 17300, 0, false, "db", false, 0);
        QVERIFY(!result.ok);
        QCOMPARE(result.errorCode, QString("auth_failed"));
        // A start that reached ssh and failed is reported by one error event and a log line. The
        // list never held the forward, so there is no changed signal for it.
        const QList<BusEvent> errors = recorder.ofType(EventTypes::SshPortForwardError);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().payload.value("code").toString(), QString("auth_failed"));
        QCOMPARE(errors.first().payload.value("remotePort").toInt(), 17300);
        QCOMPARE(errors.first().payload.value("label").toString(), QString("db"));
        QVERIFY(recorder.logged("SSH port forward failed: dev@box: Permission denied (publickey)."));
        QCOMPARE(changed.count(), 0);
        QVERIFY(service.forwards().isEmpty());
    }

    void dropAndRestore()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        WebServer web;
        EventBus bus;
        Recorder recorder(&bus);
        SshPortForwardService service(&bus);
        const SshPortForwardResult started = service.start(m_sshd->keyTarget(), web.port(), 0, false, "web", true, 0);
        QVERIFY2(started.ok, qPrintable(started.message));
        const quint16 local = started.forward.localPort;

        QSignalSpy changed(&service, &SshPortForwardService::changed);
        const pid_t pid = forwardPid(local, web.port());
        // kill with pid 0 would signal the test's whole process group, so the lookup must have
        // found a process before the next line runs.
        QVERIFY(pid > 0);
        // SIGKILL gives ssh no chance to tidy up or report anything, so the service can learn of
        // the loss only from the process ending.
        QCOMPARE(::kill(pid, SIGKILL), 0);
        QVERIFY(TestSupport::waitForSignals(changed, 1, 10000));

        const QList<BusEvent> dropped = recorder.ofType(EventTypes::SshPortForwardDropped);
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(dropped.first().payload, payload("local", web.port(), local, "web", true));
        QVERIFY(recorder.logged(QString("SSH port forward dropped: remote %1").arg(web.port())));
        // A dropped forward stays in the list as not running, with its ports and label, and that
        // is what restore starts from. A stopped one is removed instead.
        QCOMPARE(service.forwards().size(), 1);
        QVERIFY(!service.forwards().first().running);
        QCOMPARE(service.runningCount(), 0);
        QVERIFY(!service.isForwarding(web.port()));

        // The restart comes up without the caller waiting; the list says so once it runs.
        service.restore(m_sshd->keyTarget(), false);
        QVERIFY(TestSupport::waitFor([&] { return service.runningCount() == 1; }, 30000));
        QCOMPARE(service.forwards().size(), 1);
        QVERIFY(service.forwards().first().running);
        // The restored forward comes back on the same local port, so addresses already in use by
        // clients keep working. The two opened events are the first start and this restart.
        QCOMPARE(service.forwards().first().localPort, local);
        QCOMPARE(service.forwards().first().label, QString("web"));
        QCOMPARE(recorder.ofType(EventTypes::SshPortForwardOpened).size(), 2);
        QCOMPARE(curl({pageUrl(local)}), kPage);
    }

    // A start without waiting: its answer comes later; one still coming up when everything
    // stops is never answered and never listed.
    void startAsyncAndStopAll()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        WebServer web;
        EventBus bus;
        SshPortForwardService service(&bus);
        QObject receiver;
        QList<SshPortForwardResult> answers;
        const auto record = [&answers](const SshPortForwardResult &result) { answers << result; };
        service.startAsync(m_sshd->keyTarget(), SshCommand::ForwardMode::Local, web.port(), 0, false, "first",
                           false, 0, &receiver, record);
        // The answer must not arrive from inside startAsync, so a caller can finish its own setup
        // before the callback runs.
        QVERIFY(answers.isEmpty());
        // Nothing has waited since the first start, so its answer is still outstanding. The second
        // start uses the same host port, which would expose a leftover from the first: its answer
        // would make the count or the label below wrong.
        service.stopAll();
        service.startAsync(m_sshd->keyTarget(), SshCommand::ForwardMode::Local, web.port(), 0, false, "second",
                           false, 0, &receiver, record);
        QVERIFY(TestSupport::waitFor([&] { return !answers.isEmpty(); }, 30000));
        QCOMPARE(answers.size(), 1);
        QVERIFY2(answers.first().ok, qPrintable(answers.first().message));
        QCOMPARE(answers.first().forward.label, QString("second"));
        QCOMPARE(service.forwards().size(), 1);
        QCOMPARE(service.forwards().first().label, QString("second"));
        QCOMPARE(curl({pageUrl(answers.first().forward.localPort)}), kPage);
        service.stopAll();
    }

    // A stop that runs while a restart waits shifts the list under it.
    void stopDuringStart()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        EventBus bus;
        Recorder recorder(&bus);
        SshPortForwardService service(&bus);
        const quint16 first = freePort();
        const quint16 second = freePort();
        QVERIFY(service.start(m_sshd->keyTarget(), first, 0, false, "a", false, 0).ok);
        const SshPortForwardResult dropped = service.start(m_sshd->keyTarget(), second, 0, false, "b", false, 0);
        QVERIFY(dropped.ok);
        // Created after both starts, so the first signal it sees is the drop of "b".
        QSignalSpy changed(&service, &SshPortForwardService::changed);
        QCOMPARE(::kill(forwardPid(dropped.forward.localPort, second), SIGKILL), 0);
        QVERIFY(TestSupport::waitForSignals(changed, 1, 10000));

        // The timer can fire only once start runs the event loop while it waits for ssh. By then
        // the list holds "a" at index 0 and the dropped "b" at index 1; removing "a" moves "b" to
        // index 0. A position remembered from before the wait would point past the end, so the
        // entry has to be looked up again afterwards.
        QTimer::singleShot(0, &service, [&] { QVERIFY(service.stop(first)); });
        const SshPortForwardResult again = service.start(m_sshd->keyTarget(), second, 0, false, "b", false, 0);
        QVERIFY2(again.ok, qPrintable(again.message));
        const QList<SshPortForward> list = service.forwards();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().remotePort, second);
        QVERIFY(list.first().running);
        QCOMPARE(service.runningCount(), 1);
        // The one closed event belongs to "a". It also proves that the stop really ran, and
        // restarting "b" over its dropped entry adds none.
        QCOMPARE(recorder.ofType(EventTypes::SshPortForwardClosed).size(), 1);
    }

    // A failed start leaves an older dropped entry for the port as it was.
    void failedRestartKeepsDropped()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        // Without a bus the service still keeps its list and emits changed, which is all this test
        // looks at.
        SshPortForwardService service(nullptr);
        const quint16 port = freePort();
        const SshPortForwardResult started = service.start(m_sshd->keyTarget(), port, 0, false, "a", false, 0);
        QVERIFY(started.ok);
        QSignalSpy changed(&service, &SshPortForwardService::changed);
        QCOMPARE(::kill(forwardPid(started.forward.localPort, port), SIGKILL), 0);
        QVERIFY(TestSupport::waitForSignals(changed, 1, 10000));
        // The local port is taken by another program: ssh cannot listen on it.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, started.forward.localPort));
        // The local port is asked for by number. With 0 the service could choose another one and
        // the start would succeed despite the squatter.
        const SshPortForwardResult failed =
            service.start(m_sshd->keyTarget(), port, started.forward.localPort, false, "a", false, 0);
        QVERIFY(!failed.ok);
        QCOMPARE(service.forwards().size(), 1);
        QVERIFY(!service.forwards().first().running);
        QCOMPARE(service.forwards().first().localPort, started.forward.localPort);
        // Still the one signal from the drop: a failed restart changes nothing in the list, so it
        // announces nothing.
        QCOMPARE(changed.count(), 1);
    }

    void stopping()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        EventBus bus;
        Recorder recorder(&bus);
        SshPortForwardService service(&bus);
        QSignalSpy changed(&service, &SshPortForwardService::changed);

        // Stopping a port without a forward returns false, and stopping everything with an empty
        // list does nothing; neither sends a signal or an event.
        QVERIFY(!service.stop(4711));
        service.stopAll();
        QCOMPARE(changed.count(), 0);
        QVERIFY(recorder.events.isEmpty());

        const quint16 ports[] = {freePort(), freePort(), freePort()};
        QList<quint16> locals;
        for (const quint16 port : ports) {
            const SshPortForwardResult result = service.start(m_sshd->keyTarget(), port, 0, false, "", false, 0);
            QVERIFY2(result.ok, qPrintable(result.message));
            locals << result.forward.localPort;
        }
        // The three starts left their own signals and opened events behind. Clearing both makes
        // the counts below start from zero.
        changed.clear();
        recorder.events.clear();

        // A forward is stopped by its host port, not by the local one that clients connect to.
        QVERIFY(service.stop(ports[0]));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(recorder.ofType(EventTypes::SshPortForwardClosed).size(), 1);
        QCOMPARE(recorder.ofType(EventTypes::SshPortForwardClosed).first().payload,
                 payload("local", ports[0], locals[0], "", false));
        QVERIFY(TestSupport::waitFor([&] { return !listens(locals[0]); }, 5000));

        service.stopAll();
        // stopAll emits changed once for both remaining forwards, which brings the total from 1 to
        // 2. Closed events are sent per forward, in list order, making 3 with the one from the
        // single stop.
        QCOMPARE(changed.count(), 2);
        const QList<BusEvent> closed = recorder.ofType(EventTypes::SshPortForwardClosed);
        QCOMPARE(closed.size(), 3);
        QCOMPARE(closed.at(1).payload, payload("local", ports[1], locals[1], "", false));
        QCOMPARE(closed.at(2).payload, payload("local", ports[2], locals[2], "", false));
        QVERIFY(service.forwards().isEmpty());
        QCOMPARE(service.runningCount(), 0);
    }

    void detectRemotePorts()
    {
        VORLIX_REQUIRE_SSHD(m_sshd.get());
        QTcpServer app;
        QTcpServer api;
        QTcpServer other;
        // The sshd runs on this computer, so servers opened here are what the host's listing
        // shows. Two listen on loopback and one on all addresses, since both kinds have to be
        // found.
        QVERIFY(app.listen(QHostAddress::LocalHost, 0));
        QVERIFY(api.listen(QHostAddress::LocalHost, 0));
        QVERIFY(other.listen(QHostAddress::Any, 0));
        SshPortForwardService service(nullptr);
        QString error;
        const QList<quint16> ports = service.detectRemotePorts(m_sshd->keyTarget(), false, api.serverPort(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(ports.contains(app.serverPort()));
        QVERIFY(ports.contains(other.serverPort()));
        QVERIFY(ports.contains(m_sshd->port()));
        // The API server listens just as the others do and is missing only because its port was
        // passed in. The fixture's sshd is listed above because only port 22 is held back, not ssh
        // servers as such.
        QVERIFY(!ports.contains(api.serverPort()));
        QVERIFY(!ports.contains(22));
        QVERIFY(std::is_sorted(ports.cbegin(), ports.cend()));
        // A set drops repeats, so equal sizes mean that no port is listed twice, even if it is
        // open on several addresses.
        QCOMPARE(QSet<quint16>(ports.cbegin(), ports.cend()).size(), ports.size());
    }

    void detectFailure()
    {
        EnvGuard path("PATH", kFakeDir + ":/usr/bin:/bin");
        EnvGuard err("FAKE_SSH_STDERR", "ssh: connect to host box.example port 22: Connection refused");
        EnvGuard exit("FAKE_SSH_EXIT", "255");
        SshPortForwardService service(nullptr);
        QString error;
        // An empty list alone could also mean a host with no ports to offer; the error text is
        // what tells a failure apart.
        QVERIFY(service.detectRemotePorts(fakeTarget(), false, 0, &error).isEmpty());
        QVERIFY(!error.isEmpty());
    }

    void addressPort_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::newRow("ipv4") << "127.0.0.1:8080" << true << "127.0.0.1" << 8080;
        QTest::newRow("star") << "*:5173" << true << "*" << 5173;
        QTest::newRow("bracketed wildcard") << "[::]:8080" << true << "::" << 8080;
        QTest::newRow("bracketed loopback") << "[::1]:631" << true << "::1" << 631;
        // The port follows the last colon, so ":::22" splits into "::" and 22, and "::1:631" into
        // "::1" and 631. Brackets are taken off, while a zone such as %lo stays part of the
        // address.
        QTest::newRow("netstat ipv6 wildcard") << ":::22" << true << "::" << 22;
        QTest::newRow("bare ipv6") << "::1:631" << true << "::1" << 631;
        QTest::newRow("zone") << "127.0.0.53%lo:53" << true << "127.0.0.53%lo" << 53;
        // Ports from 1 to 65535 pass; 65536 and 0 in the next rows are refused.
        QTest::newRow("highest") << "a:65535" << true << "a" << 65535;
        QTest::newRow("too high") << "a:65536" << false << "" << 0;
        QTest::newRow("zero") << "a:0" << false << "" << 0;
        QTest::newRow("empty brackets") << "[]:80" << false << "" << 0;
        QTest::newRow("no port after brackets") << "[::]:" << false << "" << 0;
        QTest::newRow("no address") << ":80" << false << "" << 0;
        QTest::newRow("no port") << "80:" << false << "" << 0;
        // Listings show the peer of a listening socket this way, so a star as port must not be
        // taken for an address to forward.
        QTest::newRow("star port") << "0.0.0.0:*" << false << "" << 0;
        QTest::newRow("bracketed star port") << "[::]:*" << false << "" << 0;
        // Only plain digits count as a port. A general number conversion would accept the sign and
        // return 80.
        QTest::newRow("signed port") << "a:+80" << false << "" << 0;
        QTest::newRow("word") << "LISTEN" << false << "" << 0;
        QTest::newRow("blank") << "  " << false << "" << 0;
    }

    void addressPort()
    {
        QFETCH(QString, token);
        QFETCH(bool, ok);
        QFETCH(QString, address);
        QFETCH(int, port);
        QString gotAddress;
        quint16 gotPort = 0;
        QCOMPARE(SshPortForwardService::parseAddressPort(token, &gotAddress, &gotPort), ok);
        QCOMPARE(gotAddress, address);
        QCOMPARE(int(gotPort), port);
        // Either output may be null for a caller that only wants to know whether the token is
        // valid.
        QCOMPARE(SshPortForwardService::parseAddressPort(token, nullptr, nullptr), ok);
    }

    void listenerLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected"); // "address port loopback"
        QTest::newRow("ss resolver") << "LISTEN 0 4096 127.0.0.53%lo:53 0.0.0.0:*"
                                     << QStringList{"127.0.0.53%lo 53 0"};
        QTest::newRow("ss ipv6 loopback") << "LISTEN 0 511 [::1]:631 [::]:*" << QStringList{"::1 631 1"};
        QTest::newRow("netstat ipv6") << "tcp6 0 0 :::22 :::* LISTEN" << QStringList{":: 22 0"};
        // Windows writes LISTENING instead of LISTEN, ends lines with a carriage return as well,
        // and gives the peer as port 0.
        QTest::newRow("windows") << "  TCP    0.0.0.0:135    0.0.0.0:0    LISTENING\r\n"
                                    "  TCP    127.0.0.1:5000    0.0.0.0:0    LISTENING"
                                 << QStringList{"0.0.0.0 135 0", "127.0.0.1 5000 1"};
        // Only the last line yields a listener. Dropped before it are the header, a line starting
        // with #, an established connection, a local address without a port number and blank
        // lines. The state is matched in any case, as the lower-case "listen" shows.
        QTest::newRow("skipped lines") << "State Recv-Q Send-Q Local Address:Port Peer Address:Port\n"
                                          "# LISTEN 0 5 127.0.0.1:1 0.0.0.0:*\n"
                                          "ESTAB 0 0 127.0.0.1:5000 127.0.0.1:40000\n"
                                          "LISTEN 0 5 0.0.0.0:* nothing\n"
                                          "\n   \n"
                                          "listen 0 5 localhost:3000 0.0.0.0:*"
                                       << QStringList{"localhost 3000 1"};
        // The parser keeps both entries for 8080, one for IPv4 and one for IPv6; merging them is
        // left to suggestRemotePorts.
        QTest::newRow("duplicates kept") << "LISTEN 0 5 0.0.0.0:8080 0.0.0.0:*\nLISTEN 0 5 [::]:8080 [::]:*"
                                         << QStringList{"0.0.0.0 8080 0", ":: 8080 0"};
        QString long_;
        // Ports run from 10001 to 10250, one to a line. Reading stops after 200 lines, so the last
        // one found is 10000 + 200 = 10200.
        for (int i = 1; i <= 250; ++i)
            long_ += QString("LISTEN 0 5 127.0.0.1:%1 0.0.0.0:*\n").arg(10000 + i);
        QTest::newRow("200 lines") << long_ << QStringList{"127.0.0.1 10200 1", "count 200"};
    }

    void listenerLines()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        const QList<SshListenAddress> addresses = SshPortForwardService::parseListenerOutput(text);
        QStringList got;
        // The arg calls run one after another over the growing text. A zone such as %lo in the
        // address is left alone by the later ones, because no digit follows its percent sign.
        for (const SshListenAddress &address : addresses)
            got << QString("%1 %2 %3").arg(address.address).arg(address.port).arg(int(address.loopback));
        // A last element like "count 200" marks the long row: mid(6) cuts off "count " and leaves
        // 200 as the number of entries, and the first element is compared with the last entry
        // only.
        if (expected.last().startsWith("count ")) {
            QCOMPARE(addresses.size(), expected.last().mid(6).toInt());
            QCOMPARE(got.last(), expected.first());
            return;
        }
        QCOMPARE(got, expected);
    }

    void suggestions()
    {
        const QString listing = "LISTEN 0 128 0.0.0.0:22 0.0.0.0:*\n"
                                "LISTEN 0 128 127.0.0.1:8080 0.0.0.0:*\n"
                                "LISTEN 0 128 [::]:8080 [::]:*\n"
                                "LISTEN 0 128 *:3000 *:*\n"
                                "LISTEN 0 128 127.0.0.1:4711 0.0.0.0:*\n";
        const QList<SshListenAddress> addresses = SshPortForwardService::parseListenerOutput(listing);
        // Port 22 goes, 8080 appears once despite its two listeners, and 3000 comes first although
        // it is listed later. 4711 is left out only while it is the API port, as the next line
        // shows.
        QCOMPARE(SshPortForwardService::suggestRemotePorts(addresses, 4711), (QList<quint16>{3000, 8080}));
        QCOMPARE(SshPortForwardService::suggestRemotePorts(addresses, 0), (QList<quint16>{3000, 4711, 8080}));
    }

    void realListings_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("ss -lnt") << "ss" << QStringList{"-lnt"};
        QTest::newRow("netstat -lnt") << "netstat" << QStringList{"-lnt"};
        QTest::newRow("netstat -an") << "netstat" << QStringList{"-an"};
    }

    void realListings()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP(qPrintable(program + " is missing (Debian packages iproute2, net-tools)"));
        QTcpServer v4;
        QTcpServer v6;
        QVERIFY(v4.listen(QHostAddress::LocalHost, 0));
        // IPv6 may be switched off on the machine; in that case only the IPv4 listener is looked
        // for.
        const bool haveV6 = v6.listen(QHostAddress::LocalHostIPv6, 0);
        const TestSupport::ProcessResult run = TestSupport::runProcess(program, args, QByteArray(), 20000);
        QCOMPARE(run.exitCode, 0);
        // A busy machine lists more connections than the parser reads: keep the listeners.
        QStringList lines;
        for (const QString &line : QString::fromUtf8(run.out).split('\n')) {
            // The first line is kept whatever it says. The rest are filtered because netstat -an
            // also prints connections, which could use up the parser's 200 lines before the test's
            // own listeners are reached.
            if (lines.isEmpty() || line.contains("listen", Qt::CaseInsensitive))
                lines << line;
        }
        const QList<SshListenAddress> addresses = SshPortForwardService::parseListenerOutput(lines.join('\n'));
        // Returns the loopback flag of the first match, so false means either that the listener is
        // missing or that it wasn't recognised as loopback. On a failure the checks below print
        // the program's raw output.
        auto has = [&](const QString &address, quint16 port) {
            for (const SshListenAddress &found : addresses) {
                if (found.address == address && found.port == port)
                    return found.loopback;
            }
            return false;
        };
        QVERIFY2(has("127.0.0.1", v4.serverPort()), run.out.constData());
        if (haveV6)
            QVERIFY2(has("::1", v6.serverPort()), run.out.constData());
    }

private:
    // Empty until initTestCase and again after cleanupTestCase, so only the tests between the two
    // can use it.
    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
};

// Runs the tests under a QCoreApplication, which gives sockets, processes and timers an event loop
// without needing a display. The moc file is included below because the Q_OBJECT class is defined
// in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSshPortForward)
#include "tst_sshportforward.moc"
