// A folder on an SSH host opened as the workspace, against a loopback sshd, a host started
// there and the real tunnel: both open roads, the order the services are bound, cleared and
// moved in, host file events through the bridge, the failures, reuse, target resolution,
// close and retarget after a dropped forward. No payload or log line may carry the token.

#include "ssh/SshRemoteFolderService.h"

#include "core/AppLog.h"
#include "core/EventBus.h"
#include "git/GitService.h"
#include "remote/LocalApiClient.h"
#include "search/WorkspaceSearch.h"
#include "lsp/LspManager.h"
#include "ssh/SshConfig.h"
#include "ssh/SshHostInstall.h"
#include "ssh/SshSessionService.h"
#include "ssh/SshTunnelService.h"
#include "fakes/FakeSshServices.h"
#include "support/FakeLocalApi.h"
#include "support/GitTestRepo.h"
#include "support/LocalApiTestServer.h"
#include "support/SshdFixture.h"
#include "support/TestSupport.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "tools/ToolRegistry.h"
#include "tools/fs/FsTools.h"
#include "workspace/FileOperationsService.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/IFileBackend.h"
#include "workspace/RemoteEventBridge.h"
#include "workspace/RemoteFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <memory>

// Runs a remote-folder service with either its real session and tunnel services or scripted ones,
// and checks what it publishes, binds and clears. A test builds a set of services, records bus
// events, log lines and endpoint calls in plain lists, and clears those lists just before the step
// it checks, because the expectations compare whole lists in order. Tests on a real host go
// through ensureHost(), which starts one on first need and leaves its port and token in members
// that later tests reuse. Blocking client calls run on a worker thread while the test's own thread
// keeps turning its event loop, since the tunnel is served there.
class SshTunnelServiceTestAccess
{
public:
    // Stack passes 0.1 here, so a test that kills the forward does not sit through the waits
    // before a retry at their full length.
    static void shortenBackoff(SshTunnelService &service, double scale) { service.m_delayScale = scale; }
    // Serves two purposes: the process to kill when a test drops the forward, and proof of reuse,
    // since an unchanged id after a second open means no new forward was started.
    static qint64 forwardPid(const SshTunnelService &service) { return service.m_tunnel.processId(); }
};

class RemoteEventBridgeTestAccess
{
public:
    static bool stopped(const RemoteEventBridge &bridge) { return bridge.m_stopped; }
};

class RemoteFileBackendTestAccess
{
public:
    // False needs both conditions: push events active, and a poll timer that is absent or stopped.
    // A test that sees false knows a later change signal was not found by polling.
    static bool polling(const RemoteFileBackend &backend)
    {
        return !backend.m_pushEventsActive || (backend.m_pollTimer && backend.m_pollTimer->isActive());
    }
};

class SshRemoteFolderServiceTestAccess
{
public:
    // Calls the private resolution step by itself, so the choice of host can be checked without
    // opening a folder or touching the tunnel.
    static SshHostConfig resolve(const SshRemoteFolderService &service, const SshRemoteFolderRequest &request)
    {
        return service.resolveHost(request);
    }
    // The pointer is not const because hostFileEvents() emits the bridge's own signal through it,
    // in place of a host sending the event.
    static RemoteEventBridge *bridge(const SshRemoteFolderService &service) { return service.m_bridge; }
    static QString windowToken(const SshRemoteFolderService &service) { return service.m_windowToken; }
    // Goes through the bridge's own access class because friendship in C++ does not pass from one
    // class to another. The bridge exists from construction on, so this can be asked before a
    // first open, as retargetAfterDrop() does.
    static bool bridgeStopped(const SshRemoteFolderService &service)
    {
        return RemoteEventBridgeTestAccess::stopped(*service.m_bridge);
    }
};

namespace {

// With sshd on loopback this path means the same folder on both sides: tests write to it directly
// and expect to see the result through the remote backend. initTestCase() has to acquire it before
// a test opens it.
const QString kRemoteRoot = QStringLiteral("/srv/app");

// Events and log lines in the order they came.
struct Recorder
{
    QList<BusEvent> events;
    QStringList logLines;

    // Both connections have the bus as their context object, so they end with the bus, and a line
    // logged on a worker thread is queued to the bus's thread instead of changing the list from
    // the worker. The lambdas hold this recorder's address, so it must stay where it was built.
    explicit Recorder(EventBus *bus)
    {
        QObject::connect(bus, &EventBus::eventPublished, bus, [this](const BusEvent &event) { events << event; });
        // The log is one object for the whole process. With two stacks alive, each recorder
        // therefore gets the lines of both, unlike the events, which come from its own bus.
        QObject::connect(AppLog::instance(), &AppLog::lineAppended, bus,
                         [this](const QString &, const QString &line) { logLines << line; });
    }
    // The prefix drops what the other services publish on the same bus, so a test can compare the
    // exact list of folder events even when session or tunnel events fall between them.
    QStringList types(const QString &prefix = QStringLiteral("ssh.remote_folder.")) const
    {
        QStringList list;
        for (const BusEvent &event : events) {
            if (event.type.startsWith(prefix))
                list << event.type;
        }
        return list;
    }
    // Searches from the back, so a repeated type gives its newest event. When there is none, the
    // default event has an empty payload, and the comparison that follows fails on an empty value.
    BusEvent last(const QString &type) const
    {
        for (qsizetype i = events.size() - 1; i >= 0; --i) {
            if (events.at(i).type == type)
                return events.at(i);
        }
        return {};
    }
    bool logged(const QString &text) const
    {
        for (const QString &line : logLines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
    // Ruling out the token anywhere in what was published or logged.
    bool leaks(const QString &token) const
    {
        // Serialising the whole payload covers keys and nested objects too, with no need to know
        // which fields an event carries.
        for (const BusEvent &event : events) {
            if (QJsonDocument(event.payload).toJson().contains(token.toUtf8()))
                return true;
        }
        return logged(token);
    }
    // Called between steps: what was recorded before it no longer counts, neither for the order
    // checks nor for leaks().
    void clear()
    {
        events.clear();
        logLines.clear();
    }
};

// One list for the calls of the recording services, so a test sees their order. The
// language-server manager and the workspace endpoint are read at each call instead.
struct CallLog
{
    // One entry for each call, in a fixed text form, so an order or an argument that is off shows
    // up as a readable difference between two lists.
    QStringList calls;
    // The host's own token, known when the Stack is built. The window's token comes into being
    // with an open, which is why it is read through a function instead.
    QString token;
    // The token of the workspace the host keeps for the window, read at each call.
    std::function<QString()> windowToken;
    // Both pointers stay null until Stack's constructor sets them, so set() and clear() test them
    // before use and print 0 for a null one.
    LspManager *lsp = nullptr;
    WorkspaceService *workspace = nullptr;

    // Turns a token into a word, so expected lines can be written without knowing its value. The
    // host's token is tried first. The check for an empty argument keeps it from matching a window
    // token that is itself still empty before an open.
    QString tokenName(const QString &given) const
    {
        if (given == token)
            return QStringLiteral("token");
        if (windowToken && !given.isEmpty() && given == windowToken())
            return QStringLiteral("window");
        return QStringLiteral("other");
    }
    void set(const char *who, const QString &host, quint16 port, const QString &given)
    {
        calls << QStringLiteral("%1.set %2 %3 %4 lsp=%5 ws=%6")
                     .arg(QLatin1String(who), host)
                     .arg(port)
                     .arg(tokenName(given))
                     .arg(lsp && lsp->hasRemoteEndpoint())
                     .arg(workspace && workspace->hasTunneledApiEndpoint());
    }
    // Notes the language-server state alone; tests check the workspace's tunneled endpoint
    // separately once the close has returned.
    void clear(const char *who)
    {
        calls << QStringLiteral("%1.clear lsp=%2").arg(QLatin1String(who)).arg(lsp && lsp->hasRemoteEndpoint());
    }
};

// Logs first and then runs the real implementation, so the service behaves as usual while its
// calls are recorded. The two other recorders follow the same pattern.
class RecordingTerminals : public TerminalSessionService
{
public:
    // The log is not owned and has to outlive the service. The base constructor runs before m_log
    // is set, which does no harm: a virtual call made from there would reach the base version, not
    // these overrides.
    RecordingTerminals(CallLog *log, EventBus *bus, WorkspaceService *workspace)
        : TerminalSessionService(bus, workspace), m_log(log) {}
    void setRemoteEndpoint(const QString &host, quint16 port, const QString &token) override
    {
        m_log->set("terminals", host, port, token);
        TerminalSessionService::setRemoteEndpoint(host, port, token);
    }
    void clearRemoteEndpoint() override
    {
        m_log->clear("terminals");
        TerminalSessionService::clearRemoteEndpoint();
    }

private:
    CallLog *m_log;
};

class RecordingGit : public GitService
{
public:
    // The base class takes the workspace's watch by reference, so the workspace must be fully
    // built before this object; Stack's member order sees to that.
    RecordingGit(CallLog *log, WorkspaceService *workspace, EventBus *bus)
        : GitService(workspace, bus, *workspace->workspaceWatch()), m_log(log) {}
    void setRemoteEndpoint(const QString &host, quint16 port, const QString &token) override
    {
        m_log->set("git", host, port, token);
        GitService::setRemoteEndpoint(host, port, token);
    }
    void clearRemoteEndpoint() override
    {
        m_log->clear("git");
        GitService::clearRemoteEndpoint();
    }

private:
    CallLog *m_log;
};

class RecordingTools : public ToolRegistry
{
public:
    RecordingTools(CallLog *log, EventBus *bus, WorkspaceService *workspace)
        : ToolRegistry(nullptr, bus, workspace), m_log(log) {}
    void setRemoteEndpoint(const QString &host, quint16 port, const QString &token) override
    {
        m_log->set("tools", host, port, token);
        ToolRegistry::setRemoteEndpoint(host, port, token);
    }
    void clearRemoteEndpoint() override
    {
        m_log->clear("tools");
        ToolRegistry::clearRemoteEndpoint();
    }

private:
    CallLog *m_log;
};

// The whole window-side set of services around one remote-folder service.
struct Stack
{
    // Members are built in this order and destroyed in reverse, and the later ones hold pointers
    // to the earlier ones. The bus therefore comes first and the remote-folder service last;
    // moving a line can leave a service with a pointer to something not yet built or already gone.
    EventBus bus;
    Recorder record{&bus};
    CallLog log;
    WorkspaceService workspace{&bus};
    SshSessionService sessions{&bus};
    SshTunnelService tunnels{&bus};
    RecordingTerminals terminals{&log, &bus, &workspace};
    RecordingGit git{&log, &workspace, &bus};
    LspManager lsp{&workspace};
    RecordingTools tools{&log, &bus, &workspace};
    // The full set: all four bound services are given, unlike in ScriptedTunnelStack, so an open
    // here goes through every endpoint that can be recorded.
    SshRemoteFolderService service{&bus, &sessions, &tunnels, &workspace, &terminals, &git, &lsp, &tools};

    // The log is completed here because its pointers and its function refer to members declared
    // after it. They hold this object's address, so a Stack is used in place, as a local or behind
    // a unique_ptr, and not moved.
    explicit Stack(const QString &token)
    {
        log.token = token;
        log.windowToken = [this] { return SshRemoteFolderServiceTestAccess::windowToken(service); };
        log.lsp = &lsp;
        log.workspace = &workspace;
        SshTunnelServiceTestAccess::shortenBackoff(tunnels, 0.1);
    }
    // The destructor's body runs before the members are destroyed, so the folder is closed while
    // the services it unbinds still exist. A test that has already closed it is fine: a repeated
    // close is allowed.
    ~Stack() { service.closeRemote(); }

    // Makes the asynchronous open look like the blocking one, so a test can run the same steps
    // over both roads. The signal is connected before the call because a refusal is delivered
    // inside openAsync() itself. If nothing comes within 30 seconds, a default result is returned.
    WorkspaceOpenResult openAsyncAndWait(const SshRemoteFolderRequest &request)
    {
        QList<WorkspaceOpenResult> results;
        QObject::connect(&service, &SshRemoteFolderService::openFinished, &bus,
                         [&results](const WorkspaceOpenResult &result) { results << result; });
        service.openAsync(request);
        TestSupport::waitFor([&] { return !results.isEmpty(); }, 30000);
        return results.isEmpty() ? WorkspaceOpenResult{} : results.first();
    }
};

// A remote-folder service whose session and tunnel are scripted: connected to "stub", its
// tunnel "open" straight onto a Local API on this machine at `port`.
struct ScriptedTunnelStack
{
    EventBus bus;
    Recorder record{&bus};
    WorkspaceService workspace{&bus};
    FakeSshSessionService sessions;
    FakeSshTunnelService tunnels{nullptr};
    // The four null services are the ones to be bound. The open has to work without them, so what
    // these tests see is down to the backend, the bridge and the workspace.
    SshRemoteFolderService service{&bus, &sessions, &tunnels, &workspace, nullptr, nullptr, nullptr, nullptr};
    QString token;

    // Sets the fakes up as already connected and open, with the same host, remote port and token
    // that request() names. An open therefore meets a tunnel that matches it, and no ssh process
    // is involved.
    ScriptedTunnelStack(quint16 port, const QString &hostToken)
        : token(hostToken)
    {
        SshHostConfig host;
        host.alias = host.hostName = QStringLiteral("stub");
        sessions.setHost(host);
        sessions.setConnected(true);
        tunnels.setHost(host);
        tunnels.setOpen(true);
        // The "forwarded" port is the Local API's own port, so requests go to it directly.
        tunnels.setLocalPort(port);
        // Has to equal the remote port in request(). The number is a label shared by the two;
        // nothing listens there for these tests, as traffic goes to the local port.
        tunnels.setRemotePort(4000);
        tunnels.setConnectionToken(token);
    }
    ~ScriptedTunnelStack() { service.closeRemote(); }

    // Gives the host as a structure and leaves the target text empty, so it is the host the fake
    // session reports as connected that gets opened.
    SshRemoteFolderRequest request(const QString &path) const
    {
        SshRemoteFolderRequest request;
        request.host = sessions.currentHost();
        request.remotePath = path;
        request.remotePort = 4000;
        request.token = token;
        return request;
    }
};

// Relays loopback connections on a port of its own to another port, until closed.
class PortRelay : public QObject
{
public:
    // Each accepted connection becomes a pair of sockets, with bytes copied both ways and a
    // disconnect on one side passed to the other. All of it runs on the thread that owns the
    // relay, so it moves data only while that thread's event loop turns.
    explicit PortRelay(quint16 target)
        : m_target(target)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the loop takes them until
            // there are none left.
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                auto *upstream = new QTcpSocket(this);
                // A pending socket starts as a child of the server. Moved to the relay, it has the
                // same owner as its partner, and both go when the relay does.
                client->setParent(this);
                m_sockets << client << upstream;
                connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] {
                    upstream->write(client->readAll());
                });
                connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] {
                    client->write(upstream->readAll());
                });
                // Bytes that came in before the client's readyRead was connected would not be
                // announced again, so whatever is waiting is fetched once the upstream side is up.
                // If nothing waits, this writes nothing.
                connect(upstream, &QTcpSocket::connected, upstream, [client, upstream] {
                    upstream->write(client->readAll());
                });
                // disconnectFromHost() sends what is still buffered before it closes, so the last
                // bytes of an answer are not cut off when one side ends normally.
                connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
                connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
                upstream->connectToHost(QHostAddress::LocalHost, m_target);
            }
        });
        // Port 0 lets the system choose a free port; port() reads the chosen one back.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    // The relay goes away as a dropped tunnel does: the port closes and so does every connection.
    void close()
    {
        // The listener goes first, so that a client which reconnects as soon as it is cut off is
        // refused and not relayed again.
        m_server.close();
        // abort() drops each connection at once without sending what is buffered, unlike the
        // orderly disconnect used between partners. A socket may already have been deleted, in
        // which case its QPointer is null and is passed over.
        for (QTcpSocket *socket : std::as_const(m_sockets)) {
            if (socket)
                socket->abort();
        }
    }

private:
    quint16 m_target = 0;
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_sockets;
};

// The backend's blocking calls belong off the GUI thread.
QStringList listNames(IFileBackend *backend, const QString &path)
{
    // A failed listing adds an entry such as "error:" followed by the code, so the comparison in
    // the test fails and shows why. Sorting makes the result independent of the order the host
    // lists in: "README.md" comes before "src" because capitals sort first.
    auto future = std::async(std::launch::async, [backend, path] {
        FileIoResult result;
        QStringList names;
        for (const FileListEntry &entry : backend->list(path, FileListOptions(), &result))
            names << entry.name;
        if (!result.ok)
            names << QStringLiteral("error:") + result.errorCode;
        names.sort();
        return names;
    });
    // A zero wait only asks whether the worker is done, which leaves this thread free between the
    // questions. Waiting on the future directly would stop the very thread that has to carry the
    // worker's request.
    TestSupport::waitFor([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         20000);
    return future.get();
}

// The desktop's clients block their thread; the tunnel and its services answer on this one.
template<typename Work>
auto runOffThread(Work work)
{
    // Whatever the work captures is used on another thread until get() returns, so the callers
    // capture values, or pointers to objects that outlive the call. After the 60 seconds, get()
    // still blocks until the work has ended.
    auto future = std::async(std::launch::async, std::move(work));
    TestSupport::waitFor([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         60000);
    return future.get();
}

// The marker keeps a file that is not there from comparing equal to an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Signal 0 delivers nothing and only asks whether the process can be signalled. The check on the
// id comes first because 0, the id of a process that is not running, would address the caller's
// whole process group.
bool alive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace

class TestSshRemoteFolder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("Vorlix");
        QCoreApplication::setApplicationName("Vorlix");
        // A symbolic link gives the built executable the name vorlix-host without copying it. A
        // link already in place from an earlier run is kept, as QFile::link() does not overwrite.
        const QString dir = QDir::tempPath() + "/hostbin";
        QDir().mkpath(dir);
        QFile::link(QStringLiteral(VORLIX_EXE), dir + "/vorlix-host");
        // Set before the first ensureHost() call, since that is where a host gets prepared.
        qputenv("VORLIX_HOST_LINUX_BINARY", QFile::encodeName(dir + "/vorlix-host"));
        m_sshd = std::make_unique<TestSupport::SshdFixture>();
        // Prepares the folder only where hosts can be started. Elsewhere m_folderReady stays
        // false, and ensureHost() gives its reason for skipping before it looks at that flag. The
        // chain stops at the first step that fails. README.md and src are exactly the names the
        // listings later expect.
        if (m_sshd->canStartHosts())
            m_folderReady = TestSupport::acquireSharedFolder(kRemoteRoot)
                            && putFile(kRemoteRoot + "/README.md", "hello\n")
                            && QDir().mkpath(kRemoteRoot + "/src")
                            && putFile(kRemoteRoot + "/src/main.c", "int main(void) { return 0; }\n");
    }

    void cleanupTestCase()
    {
        // The kept stack may hold a session to the fixture, so it is closed while both the host
        // and sshd are still there to answer.
        m_resolution.reset();
        // The host is stopped over ssh, which needs the fixture's sshd; the fixture is therefore
        // reset after this and not before.
        if (m_sshd && m_sshd->canStartHosts())
            SshHostInstall::kill(m_sshd->keyTarget(), false, {});
        m_sshd.reset();
        if (m_folderReady)
            TestSupport::releaseSharedFolder(kRemoteRoot);
    }

    void handle_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("uri");
        // Traced: the relative path gets a leading slash, the double slash becomes one, and
        // "src/.." cancels out, which leaves /project/lib. The alias, where there is one, names
        // the host in the URI, not the host name.
        QTest::newRow("cleaned") << "devbox" << "dev.example.com" << "project//src/../lib"
                                 << "ssh+devbox:///project/lib";
        QTest::newRow("trailing separator") << "devbox" << "dev.example.com" << " /srv/app/ "
                                            << "ssh+devbox:///srv/app";
        // With no alias the host name takes its place. The drive path gets a slash in front, so
        // "C:/Users/dev" can stand as the path part of a URI.
        QTest::newRow("windows path") << "" << "win.example" << "C:/Users/dev" << "ssh+win.example:///C:/Users/dev";
        // Names are written into the URI, never pasted: "%20" in a name stays "%20".
        QTest::newRow("percent in a name") << "devbox" << "dev.example.com" << "/srv/50%20off"
                                           << "ssh+devbox:///srv/50%2520off";
        // Left as they are, "#" would start a fragment and "?" a query, and the rest of the name
        // would be lost when the URI is read back.
        QTest::newRow("hash, question mark and space") << "devbox" << "dev.example.com" << "/srv/a#b?c d"
                                                       << "ssh+devbox:///srv/a%23b%3Fc%20d";
    }

    void handle()
    {
        QFETCH(QString, alias);
        QFETCH(QString, hostName);
        QFETCH(QString, path);
        QFETCH(QString, uri);
        SshHostConfig host;
        host.alias = alias;
        host.hostName = hostName;
        const WorkspaceHandle handle = SshRemoteFolderService::buildHandle(host, path);
        QVERIFY(handle.isValid());
        QCOMPARE(handle.uri(), uri);
        // What a new window is given reads back as the same folder.
        QCOMPARE(WorkspaceHandle::parse(handle.uri()), handle);
    }

    void failures_data()
    {
        QTest::addColumn<bool>("async");
        QTest::addColumn<bool>("noTunnels");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // These refusals are the same on both roads, so one loop writes the rows for each. Blanks
        // count as missing: the path and token rows use spaces, not an empty string.
        for (const bool async : {false, true}) {
            const QByteArray road = async ? "async " : "blocking ";
            QTest::newRow(road + "no tunnel service") << async << true << "box" << "/srv/app" << 4000 << "t"
                                                      << "unavailable" << "Remote folder services are not available";
            QTest::newRow(road + "blank path") << async << false << "box" << "  " << 4000 << "t" << "invalid_path"
                                               << "Remote folder path is required";
            QTest::newRow(road + "blank token") << async << false << "box" << "/srv/app" << 4000 << "  "
                                                << "token_required" << "open requires --connection-token";
        }
        // A port of 0 is the case where the roads differ: the blocking one reports the port
        // itself, while the asynchronous one reports it as a missing token. That is why it has two
        // rows outside the loop.
        QTest::newRow("blocking port 0") << false << false << "box" << "/srv/app" << 0 << "t" << "invalid_port"
                                         << "Host Local API --remote-port is required";
        QTest::newRow("async port 0") << true << false << "box" << "/srv/app" << 0 << "t" << "token_required"
                                      << "open requires --connection-token";
        QTest::newRow("blocking empty host") << false << false << "" << "/srv/app" << 4000 << "t"
                                             << "invalid_target" << "SSH host is empty.";
    }

    void failures()
    {
        QFETCH(bool, async);
        QFETCH(bool, noTunnels);
        QFETCH(QString, target);
        QFETCH(QString, path);
        QFETCH(int, port);
        QFETCH(QString, token);
        QFETCH(QString, code);
        QFETCH(QString, message);
        EventBus bus;
        Recorder record(&bus);
        WorkspaceService workspace(&bus);
        SshSessionService sessions(&bus);
        SshTunnelService tunnels(&bus);
        // Nothing is connected and no host is running: each of these requests has to be turned
        // down from its own contents, before any connection is tried.
        SshRemoteFolderService service(&bus, &sessions, noTunnels ? nullptr : &tunnels, &workspace, nullptr,
                                       nullptr, nullptr, nullptr);
        SshRemoteFolderRequest request;
        request.target = target;
        request.remotePath = path;
        request.remotePort = quint16(port);
        request.token = token;
        WorkspaceOpenResult result;
        if (async) {
            QList<WorkspaceOpenResult> results;
            connect(&service, &SshRemoteFolderService::openFinished, this,
                    [&results](const WorkspaceOpenResult &r) { results << r; });
            service.openAsync(request);
            // Checked without turning the event loop, which pins that a refusal arrives during the
            // call and exactly once.
            QCOMPARE(results.size(), 1);
            result = results.first();
        } else {
            result = service.open(request);
        }
        QVERIFY(!result.ok);
        QCOMPARE(result.errorCode, code);
        QCOMPARE(result.errorMessage, message);
        QVERIFY(result.root.isEmpty() && result.uri.isEmpty());
        // A request refused this early does not even publish the opening event. Compare
        // hostFailures(), where the request is sound, the host says no, and both an opening and an
        // error event are expected.
        QVERIFY(record.events.isEmpty());
        QVERIFY(!tunnels.isOpen());
    }

    void hostFileEvents_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("absolutePath");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("changed"); // empty: nothing
        // The rows fix the precedence: the absolute path is taken as it is when given, otherwise
        // the relative one is joined to the backend's root, and when both are empty the root
        // itself is reported as changed.
        QTest::newRow("absolute path") << "workspace.fs_changed" << "/srv/app/a.txt" << "a.txt" << "/srv/app/a.txt";
        QTest::newRow("relative path") << "workspace.fs_changed" << "" << "src/b.c" << "/srv/app/src/b.c";
        QTest::newRow("neither is the root") << "workspace.fs_changed" << "" << "" << "/srv/app";
        // Carries a usable path on purpose, so that it is the type alone that keeps it from being
        // fed to the backend.
        QTest::newRow("another type") << "workspace.opened" << "/srv/app/a.txt" << "" << "";
    }

    void hostFileEvents()
    {
        QFETCH(QString, type);
        QFETCH(QString, absolutePath);
        QFETCH(QString, path);
        QFETCH(QString, changed);
        EventBus bus;
        WorkspaceService workspace(&bus);
        SshSessionService sessions(&bus);
        SshTunnelService tunnels(&bus);
        SshRemoteFolderService service(&bus, &sessions, &tunnels, &workspace, nullptr, nullptr, nullptr, nullptr);
        // Emitting the bridge's signal by hand tests the step from event to backend with no host
        // and no connection.
        RemoteEventBridge *bridge = SshRemoteFolderServiceTestAccess::bridge(service);
        const QJsonObject payload{{"absolute_path", absolutePath}, {"path", path}};
        // With the local backend nothing is fed.
        QSignalSpy local(workspace.fileBackend(), &IFileBackend::entryChanged);
        emit bridge->hostEvent(type, QString(), payload, 1);
        QVERIFY(local.isEmpty());

        // The test needs no answer from this address; the backend is there to take the event and
        // to resolve paths against its root.
        auto *remote = new RemoteFileBackend("127.0.0.1", 1, "t");
        workspace.setFileBackend(remote);
        remote->setRoot(kRemoteRoot);
        QSignalSpy spy(remote, &IFileBackend::entryChanged);
        emit bridge->hostEvent(type, QString(), payload, 2);
        // A short turn of the event loop lets a queued or repeated signal arrive. The comparison
        // is with the full list, so a second report of the same change would fail it.
        QTest::qWait(20);
        QStringList seen;
        for (const QList<QVariant> &args : spy)
            seen << args.first().toString();
        QCOMPARE(seen, changed.isEmpty() ? QStringList() : QStringList{changed});
    }

    void openUriRefusesOtherText_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::newRow("local path") << "/home/dev/project";
        QTest::newRow("blank") << "  ";
    }

    void openUriRefusesOtherText()
    {
        QFETCH(QString, uri);
        EventBus bus;
        Recorder record(&bus);
        WorkspaceService workspace(&bus);
        SshSessionService sessions(&bus);
        SshTunnelService tunnels(&bus);
        SshRemoteFolderService service(&bus, &sessions, &tunnels, &workspace, nullptr, nullptr, nullptr, nullptr);
        const WorkspaceOpenResult result = service.openUri(uri, 4000, "t", 0, false);
        QVERIFY(!result.ok);
        QVERIFY(!result.errorCode.isEmpty());
        // The exact code and message are pinned for the local path alone; the blank row just has
        // to be refused with some code.
        if (uri.trimmed().startsWith('/')) {
            QCOMPARE(result.errorCode, QStringLiteral("invalid_uri"));
            QCOMPARE(result.errorMessage, QStringLiteral("SSH workspace URI is required"));
        }
        QVERIFY(record.events.isEmpty());
    }

    void blockingOpenBindsAndCloses()
    {
        if (!ensureHost())
            return;
        Stack stack(m_token);
        // The session is connected before the open, so that "fixture" in the URI has a connected
        // host to match and the session has a remote shell to hand on later.
        QVERIFY(connectSession(stack.sessions));
        stack.record.clear();
        const WorkspaceOpenResult result = stack.service.openUri("ssh+fixture://" + kRemoteRoot, m_hostPort,
                                                                 m_token, 0, false);
        QVERIFY2(result.ok, qPrintable(result.errorCode + ": " + result.errorMessage));
        QCOMPARE(result.uri, QStringLiteral("ssh+fixture:///srv/app"));
        QCOMPARE(result.root, kRemoteRoot);
        QVERIFY(stack.service.isRemoteOpen());
        // Taken from the tunnel service after the open. The ready event, the recorded calls and
        // the workspace endpoint are all held against this one number.
        const quint16 port = stack.tunnels.localPort();
        QVERIFY(port != 0);

        QCOMPARE(stack.record.types(), QStringList({"ssh.remote_folder.opening", "ssh.remote_folder.ready"}));
        const QJsonObject opening = stack.record.last("ssh.remote_folder.opening").payload;
        QCOMPARE(opening.value("alias").toString(), QStringLiteral("fixture"));
        QCOMPARE(opening.value("remotePort").toInt(), int(m_hostPort));
        QCOMPARE(opening.value("path").toString(), kRemoteRoot);
        const QJsonObject ready = stack.record.last("ssh.remote_folder.ready").payload;
        QCOMPARE(ready.value("localPort").toInt(), int(port));
        QCOMPARE(ready.value("uri").toString(), QStringLiteral("ssh+fixture:///srv/app"));
        QCOMPARE(ready.value("root").toString(), kRemoteRoot);
        QVERIFY(stack.record.logged("Remote SSH folder opened: ssh+fixture:///srv/app"));

        // Files come from the host.
        IFileBackend *backend = stack.workspace.fileBackend();
        QVERIFY(qobject_cast<RemoteFileBackend *>(backend));
        QCOMPARE(listNames(backend, kRemoteRoot), QStringList({"README.md", "src"}));

        // Bound in order, each with the tunnel's port and the token of the workspace the host
        // keeps for this window, which is not the host's.
        const QString windowToken = SshRemoteFolderServiceTestAccess::windowToken(stack.service);
        QCOMPARE(windowToken.size(), 64);
        QVERIFY(windowToken != m_token);
        const QString at = QStringLiteral("127.0.0.1 %1 window").arg(port);
        // Reading the flags: lsp is 0 for git and 1 for tools, so the language-server manager is
        // bound between them. ws is 0 throughout, so the workspace's own endpoint is set after the
        // other four. Code that reacts to the workspace endpoint can therefore count on the rest
        // being in place.
        QCOMPARE(stack.log.calls, QStringList({"terminals.set " + at + " lsp=0 ws=0", "git.set " + at + " lsp=0 ws=0",
                                               "tools.set " + at + " lsp=1 ws=0"}));
        QVERIFY(stack.lsp.hasRemoteEndpoint());
        QVERIFY(stack.workspace.hasTunneledApiEndpoint());
        QCOMPARE(stack.workspace.tunneledApiHost(), QStringLiteral("127.0.0.1"));
        QCOMPARE(stack.workspace.tunneledApiPort(), port);
        QCOMPARE(stack.workspace.tunneledApiToken(), windowToken);
        QVERIFY(!stack.record.leaks(windowToken));
        // Checked for being non-empty first, as the next comparison would also hold if both sides
        // were empty.
        QVERIFY(!stack.sessions.lastRemoteShell().isEmpty());
        QCOMPARE(stack.workspace.agentExecutionShell(), stack.sessions.lastRemoteShell());
        // On loopback the host runs on this machine's kernel, so the local version is the one to
        // expect.
        QCOMPARE(stack.workspace.agentExecutionOsVersion(), "linux " + QSysInfo::kernelVersion());
        QVERIFY(!SshRemoteFolderServiceTestAccess::bridgeStopped(stack.service));

        // A file made on the host's side reaches the explorer through the bridge alone.
        // The host's watcher names the file or the folder holding it.
        auto *remote = qobject_cast<RemoteFileBackend *>(backend);
        QSignalSpy changed(remote, &IFileBackend::entryChanged);
        const QString made = kRemoteRoot + "/made-" + QString::number(getpid()) + ".txt";
        // Rules out polling before the file is made; otherwise a poll could produce the signal
        // waited for below.
        QVERIFY(!RemoteFileBackendTestAccess::polling(*remote));
        QVERIFY(remote->watch(kRemoteRoot).ok);
        // Gives signals caused by the listing or by starting the watch time to arrive, so clear()
        // can drop them and what follows belongs to the new file.
        QTest::qWait(500);
        changed.clear();
        // Set up before the file is written, because a failed QVERIFY returns from the function at
        // once and the file would otherwise stay and spoil later listings of the folder.
        const auto removeMade = qScopeGuard([&] { QFile::remove(made); });
        QVERIFY(putFile(made, "new\n"));
        QVERIFY(TestSupport::waitFor(
            [&] {
                for (const QList<QVariant> &args : changed) {
                    if (args.first().toString() == made || args.first().toString() == kRemoteRoot)
                        return true;
                }
                return false;
            },
            10000));

        // Close: local backend back, the four endpoints and the tunneled one cleared in order.
        stack.log.calls.clear();
        stack.record.clear();
        stack.service.closeRemote();
        QVERIFY(!stack.service.isRemoteOpen());
        QVERIFY(!qobject_cast<RemoteFileBackend *>(stack.workspace.fileBackend()));
        // The flag goes from 1 at git to 0 at tools, so closing takes the services in the same
        // order as opening, with the language-server manager third.
        QCOMPARE(stack.log.calls, QStringList({"terminals.clear lsp=1", "git.clear lsp=1", "tools.clear lsp=0"}));
        QVERIFY(!stack.lsp.hasRemoteEndpoint());
        QVERIFY(!stack.workspace.hasTunneledApiEndpoint());
        QVERIFY(!stack.tunnels.isOpen());
        QVERIFY(SshRemoteFolderServiceTestAccess::bridgeStopped(stack.service));
        QCOMPARE(stack.record.types(), QStringList({"ssh.remote_folder.closed"}));
        QCOMPARE(stack.record.last("ssh.remote_folder.closed").payload.value("alias").toString(),
                 QStringLiteral("fixture"));
        QVERIFY(stack.record.logged("Remote SSH folder closed"));
        QVERIFY(!stack.record.leaks(m_token));

        // The host no longer keeps the window's workspace: its token opens nothing there.
        const LocalApiResponse gone = LocalApiClient::request(
            "127.0.0.1", m_hostPort, windowToken, "GET", "/v1/projects/current", {}, 5000);
        QCOMPARE(gone.httpStatus, 401);
        // The host still answers to its own token, so the 401 above means that the window's
        // workspace is gone and not that the host has stopped.
        QVERIFY(LocalApiClient::getStatus("127.0.0.1", m_hostPort, m_token, 5000).ok);

        // Closing again: nothing open, so no event, but the endpoints are cleared once more.
        stack.log.calls.clear();
        stack.record.clear();
        stack.service.closeRemote();
        QCOMPARE(stack.log.calls.size(), 3);
        QVERIFY(stack.record.types().isEmpty());
    }

    void retargetAfterDrop()
    {
        if (!ensureHost())
            return;
        Stack stack(m_token);
        // With no folder open there is nothing to move: the call returns false and leaves
        // endpoints, events and bridge untouched.
        QVERIFY(!stack.service.retargetTunneledApi(4000, m_token));
        QVERIFY(stack.log.calls.isEmpty());
        QVERIFY(stack.record.types().isEmpty());
        QVERIFY(!stack.workspace.hasTunneledApiEndpoint());
        QVERIFY(SshRemoteFolderServiceTestAccess::bridgeStopped(stack.service));
        // No session is connected beforehand here, so this open also covers the way in from an
        // unconnected start.
        SshRemoteFolderRequest request = fixtureRequest();
        const WorkspaceOpenResult result = stack.service.open(request);
        QVERIFY2(result.ok, qPrintable(result.errorCode + ": " + result.errorMessage));
        const quint16 first = stack.tunnels.localPort();
        // Even with a folder open, port 0 and a blank token are refused before anything is
        // published or moved.
        QVERIFY(!stack.service.retargetTunneledApi(0, m_token));
        QVERIFY(!stack.service.retargetTunneledApi(first, "  "));
        QVERIFY(stack.record.types().indexOf("ssh.remote_folder.retargeted") < 0);

        // The spy has to exist before the kill, or a quick reconnect could be missed. SIGKILL
        // gives the forward no chance to end in an orderly way, which is how a broken connection
        // looks to the tunnel service.
        QSignalSpy reconnected(&stack.tunnels, &SshTunnelService::reconnected);
        ::kill(pid_t(SshTunnelServiceTestAccess::forwardPid(stack.tunnels)), SIGKILL);
        QVERIFY(TestSupport::waitForSignals(reconnected, 1, 30000));
        // The signal carries the new local port, which the test then hands to the retarget call
        // itself.
        const quint16 moved = reconnected.first().first().value<quint16>();
        QVERIFY(moved != 0);
        stack.log.calls.clear();
        stack.record.clear();
        QVERIFY(stack.service.retargetTunneledApi(moved, stack.tunnels.connectionToken()));
        // The same host behind the new forward: the window keeps its workspace there.
        const QString at = QStringLiteral("127.0.0.1 %1 window").arg(moved);
        // Both flags are 1 from the first line and there are no clear lines: the endpoints are
        // moved over in place, so at no point is a service unbound and taken to be local.
        QCOMPARE(stack.log.calls, QStringList({"terminals.set " + at + " lsp=1 ws=1", "git.set " + at + " lsp=1 ws=1",
                                               "tools.set " + at + " lsp=1 ws=1"}));
        QCOMPARE(stack.workspace.tunneledApiPort(), moved);
        QCOMPARE(stack.record.types(), QStringList({"ssh.remote_folder.retargeted"}));
        QCOMPARE(stack.record.last("ssh.remote_folder.retargeted").payload.value("localPort").toInt(), int(moved));
        QCOMPARE(listNames(stack.workspace.fileBackend(), kRemoteRoot), QStringList({"README.md", "src"}));
        QVERIFY(!stack.record.leaks(m_token));
    }

    // Two windows on one host, each with a folder of its own: a save, a commit and a search
    // in each touch only its own folder, and closing one leaves the other working.
    void twoWindowsOnOneHost()
    {
        if (!ensureHost())
            return;
        // Folders the host's account owns, as its own repositories would be.
        const QString stem = QStringLiteral("/srv/vorlix-windows-%1-").arg(getpid());
        // The process id in the name keeps two runs on one machine out of each other's folders.
        const QString first = stem + "one";
        const QString second = stem + "two";
        const auto release = qScopeGuard([&] {
            TestSupport::releaseSharedFolder(first);
            TestSupport::releaseSharedFolder(second);
        });
        // Git refuses to work in a repository owned by another account, and these are handed to
        // the host's account below. The option lifts that check for the test's own git commands,
        // including the log read at the end.
        const auto inRepo = [](const QString &dir, QStringList args) {
            return TestSupport::GitTestRepo::git(dir, QStringList{"-c", "safe.directory=*"} + args);
        };
        for (const QString &dir : {first, second}) {
            QVERIFY(TestSupport::acquireSharedFolder(dir));
            QVERIFY(inRepo(dir, {"init", "-q"}).exitCode == 0);
            QVERIFY(inRepo(dir, {"config", "user.name", "Test"}).exitCode == 0);
            QVERIFY(inRepo(dir, {"config", "user.email", "t@example.invalid"}).exitCode == 0);
            // Done last, so that what git has created under .git changes owner too; the host could
            // not commit there otherwise.
            QVERIFY(QProcess::execute("chown", {"-R", QString::number(m_sshd->keyUid()), dir}) == 0);
        }
        Stack one(m_token);
        Stack two(m_token);
        for (const auto &[stack, dir] : {std::pair{&one, first}, std::pair{&two, second}}) {
            SshRemoteFolderRequest request = fixtureRequest();
            request.remotePath = dir;
            const WorkspaceOpenResult opened = stack->service.open(request);
            QVERIFY2(opened.ok, qPrintable(opened.errorCode + ": " + opened.errorMessage));
        }
        // Each window has a workspace of its own on the host, told apart by its token. Equal
        // tokens would mean that the second open had taken over the first one's folder.
        QVERIFY(SshRemoteFolderServiceTestAccess::windowToken(one.service)
                != SshRemoteFolderServiceTestAccess::windowToken(two.service));

        // The backend pointer is read on this thread; the worker then does nothing but the
        // blocking write.
        const auto save = [](Stack &stack, const QString &path, const QByteArray &bytes) {
            IFileBackend *backend = stack.workspace.fileBackend();
            return runOffThread([backend, path, bytes] {
                return backend->write(path, bytes, IFileBackend::WriteMode::Atomic).ok;
            });
        };
        // The endpoint is copied here, and the call on the worker is a static one that works from
        // that copy, so the git service itself is not used from two threads.
        const auto git = [](Stack &stack, const QStringList &args) {
            const GitService::RemoteEndpoint at = stack.git.remoteEndpoint();
            return runOffThread([at, args] { return GitService::runRemoteAt(at, args, {}, 30000); });
        };
        const auto grep = [](Stack &stack, const QString &text) {
            WorkspaceService *service = &stack.workspace;
            return runOffThread([service, text] {
                WorkspaceGrepQuery query;
                query.query = text;
                return WorkspaceSearch(service).grep(query, {});
            });
        };
        QVERIFY(save(one, first + "/note.txt", "from the first window\n"));
        QVERIFY(save(two, second + "/note.txt", "from the second window\n"));
        // Read straight from the disk, not through the backend, so a write that went to the wrong
        // folder cannot be hidden by a matching read.
        QCOMPARE(readFile(first + "/note.txt"), QByteArray("from the first window\n"));
        QCOMPARE(readFile(second + "/note.txt"), QByteArray("from the second window\n"));
        for (Stack *stack : {&one, &two}) {
            QVERIFY(git(*stack, {"add", "note.txt"}).ok);
            const GitRunResult made = git(*stack, {"commit", "-q", "-m", stack == &one ? "one" : "two"});
            QVERIFY2(made.ok, qPrintable(made.err));
        }
        const auto subjects = [&inRepo](const QString &dir) {
            return QString::fromUtf8(inRepo(dir, {"log", "--format=%s"}).out).trimmed();
        };
        // The log holds this one subject and nothing else, so neither commit landed in the other
        // repository.
        QCOMPARE(subjects(first), QStringLiteral("one"));
        QCOMPARE(subjects(second), QStringLiteral("two"));
        const WorkspaceSearchOutcome found = grep(one, "window");
        QVERIFY2(found.ok, qPrintable(found.error_message));
        // "window" occurs in both notes, so a search that strayed out of its folder would find
        // two. One hit with "first" in its snippet shows it stayed in.
        QCOMPARE(found.hits.size(), 1);
        QVERIFY(found.hits.first().snippet.contains("first"));

        one.service.closeRemote();
        QVERIFY(save(two, second + "/after.txt", "still open\n"));
        QCOMPARE(readFile(second + "/after.txt"), QByteArray("still open\n"));
        const WorkspaceSearchOutcome after = grep(two, "window");
        // Still one hit: after.txt says "still open", which does not contain the word searched
        // for.
        QCOMPARE(after.hits.size(), 1);
        QVERIFY(after.hits.first().snippet.contains("second"));
        // after.txt was written but not added, so git run by the host reports it as untracked.
        // That exercises the second window's git endpoint after the first window has closed.
        QVERIFY(git(two, {"status", "--porcelain"}).out.contains("after.txt"));
    }

    void hostFailures_data()
    {
        QTest::addColumn<bool>("async");
        for (const bool async : {false, true})
            QTest::newRow(async ? "async" : "blocking") << async;
    }

    void hostFailures()
    {
        QFETCH(bool, async);
        if (!ensureHost())
            return;
        Stack stack(m_token);
        const auto run = [&](const SshRemoteFolderRequest &request) {
            return async ? stack.openAsyncAndWait(request) : stack.service.open(request);
        };
        // A wrong token is refused by the handshake; the tunnel service keeps its state.
        SshRemoteFolderRequest wrong = fixtureRequest();
        wrong.token = "not-the-token";
        const WorkspaceOpenResult refused = run(wrong);
        // The request is complete and gets as far as the host, so unlike in failures() an opening
        // event comes before the error.
        QCOMPARE(refused.errorCode, QStringLiteral("token_required"));
        QCOMPARE(stack.record.types(), QStringList({"ssh.remote_folder.opening", "ssh.remote_folder.error"}));
        QCOMPARE(stack.record.last("ssh.remote_folder.error").payload.value("code").toString(),
                 QStringLiteral("token_required"));
        QVERIFY(!stack.service.isRemoteOpen());

        // A folder the host does not have: the host's code, the tunnel closed.
        stack.record.clear();
        SshRemoteFolderRequest missing = fixtureRequest();
        missing.remotePath = kRemoteRoot + "-missing-" + QString::number(getpid());
        const WorkspaceOpenResult gone = run(missing);
        QVERIFY(!gone.ok);
        QCOMPARE(gone.errorCode, QStringLiteral("workspace_not_found"));
        QVERIFY(!stack.tunnels.isOpen());
        QVERIFY(!stack.service.isRemoteOpen());
        QCOMPARE(stack.record.types(), QStringList({"ssh.remote_folder.opening", "ssh.remote_folder.error"}));
        QCOMPARE(stack.record.last("ssh.remote_folder.error").payload.value("code").toString(),
                 QStringLiteral("workspace_not_found"));
        QVERIFY(stack.record.logged("Remote folder open failed: "));
        // The list was not cleared since the stack was built, so this covers both attempts: a
        // failed first open neither binds nor clears a service.
        QVERIFY(stack.log.calls.isEmpty());
        QVERIFY(!stack.record.leaks(m_token));
        QVERIFY(!stack.record.leaks("not-the-token"));
    }

    // A second open that fails leaves the first folder open and working on its tunnel.
    void failedSecondOpenKeepsFirst_data()
    {
        QTest::addColumn<bool>("async");
        for (const bool async : {false, true})
            QTest::newRow(async ? "async" : "blocking") << async;
    }

    void failedSecondOpenKeepsFirst()
    {
        QFETCH(bool, async);
        if (!ensureHost())
            return;
        Stack stack(m_token);
        const auto run = [&](const SshRemoteFolderRequest &request) {
            return async ? stack.openAsyncAndWait(request) : stack.service.open(request);
        };
        // The port, the forward's process id and the backend pointer are noted after the first
        // open; everything below compares with them.
        const WorkspaceOpenResult first = run(fixtureRequest());
        QVERIFY2(first.ok, qPrintable(first.errorCode + ": " + first.errorMessage));
        const quint16 port = stack.tunnels.localPort();
        const qint64 pid = SshTunnelServiceTestAccess::forwardPid(stack.tunnels);
        IFileBackend *backend = stack.workspace.fileBackend();

        SshRemoteFolderRequest missing = fixtureRequest();
        missing.remotePath = kRemoteRoot + "-missing-" + QString::number(getpid());
        const WorkspaceOpenResult second = run(missing);
        QVERIFY(!second.ok);
        QCOMPARE(second.errorCode, QStringLiteral("workspace_not_found"));

        QVERIFY(stack.service.isRemoteOpen());
        QCOMPARE(stack.workspace.root(), kRemoteRoot);
        QCOMPARE(stack.workspace.handle().uri(), first.uri);
        // Compares pointers, so a backend that was replaced and then rebuilt for the same folder
        // would not pass.
        QCOMPARE(stack.workspace.fileBackend(), backend);
        QVERIFY(stack.tunnels.isOpen());
        QCOMPARE(stack.tunnels.localPort(), port);
        // The same process id rules out a forward that was closed and quietly made again on the
        // same port.
        QCOMPARE(SshTunnelServiceTestAccess::forwardPid(stack.tunnels), pid);
        QCOMPARE(stack.workspace.tunneledApiPort(), port);
        QVERIFY(!SshRemoteFolderServiceTestAccess::bridgeStopped(stack.service));
        QCOMPARE(listNames(stack.workspace.fileBackend(), kRemoteRoot), QStringList({"README.md", "src"}));
    }

    // The host holds its answer to the stat of the folder until the test lets it go: while it
    // is held, the thread the service lives on still runs the events it is given. An open that
    // waited for the answer on that thread would only come back once the hold ran out, with
    // its result already in.
    void stalledStatKeepsThreadFree()
    {
        FakeLocalApi host;
        QString error;
        QVERIFY2(host.start(&error), qPrintable(error));
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString release = scratch.filePath(QStringLiteral("release"));
        // Written percent-encoded because the fake's routes and its list of requests go by the
        // path as it is sent.
        const QString statPath = QStringLiteral("/v1/files/stat?path=%2Fsrv%2Fapp");
        const QJsonObject folder{{"is_directory", true}, {"path", kRemoteRoot}, {"name", "app"}};
        // Two routes are all this open needs from the fake. The stat answer is held for up to 30
        // seconds, or until the release file exists.
        QVERIFY(host.setScript(QJsonObject{
            {"routes",
             QJsonObject{{"POST /v1/projects/open", QJsonObject{{"status", 200}, {"json", QJsonObject{{"open", true}}}}},
                         {"GET " + statPath,
                          QJsonObject{{"status", 200}, {"delay_ms", 30000}, {"release_file", release},
                                      {"json", folder}}}}}}));
        ScriptedTunnelStack stack(host.port(), QStringLiteral("tok-stall"));
        QList<WorkspaceOpenResult> results;
        connect(&stack.service, &SshRemoteFolderService::openFinished, this,
                [&results](const WorkspaceOpenResult &result) { results << result; });

        stack.service.openAsync(stack.request(kRemoteRoot));
        // Waits until the request has really reached the host; before that, an empty result list
        // would say nothing about waiting.
        QVERIFY(TestSupport::waitFor([&] { return !host.requests(statPath).isEmpty(); }, 30000));
        QVERIFY2(results.isEmpty(), "the open came back before the host answered its stat");
        // Another piece of work for the service's thread, answered while the stat is held.
        bool answered = false;
        // A queued call runs only when the thread's event loop gets to it, even though it is
        // posted from the same thread. If the open were blocking that thread, the flag would stay
        // false.
        QMetaObject::invokeMethod(&stack.service, [&answered] { answered = true; }, Qt::QueuedConnection);
        // The 20-second limit is shorter than the 30-second hold, so passing it cannot be put down
        // to the hold having run out.
        QVERIFY(TestSupport::waitFor([&] { return answered; }, 20000));
        QVERIFY2(results.isEmpty(), "the open came back before the host answered its stat");

        // Creating the file is what counts, so it is left empty.
        QFile released(release);
        QVERIFY(released.open(QIODevice::WriteOnly));
        released.close();
        QVERIFY(TestSupport::waitFor([&] { return !results.isEmpty(); }, 40000));
        QVERIFY2(results.first().ok, qPrintable(results.first().errorCode + ": " + results.first().errorMessage));
        QCOMPARE(stack.workspace.root(), kRemoteRoot);
    }

    // The host's events from before the connection never reach this desktop's bus; a tunnel
    // made again with the same token goes on after the last event it had.
    void noEventOlderThanConnection()
    {
        TestSupport::LocalApiTestServer host;
        PendingWritesStore pending;
        FileOperationsService fileOps{host.workspace(), host.bus()};
        registerBuiltinFsTools(host.tools(), host.workspace(), host.bus(), &pending, &fileOps);
        QVERIFY(host.start());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The temporary directory may be reached through a link; the canonical form is the path
        // the opened root is given in.
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        // Both are published before the desktop side exists, so they are history by the time the
        // bridge connects.
        host.bus()->publish(QStringLiteral("agent.before"), QStringLiteral("task-old"), QJsonObject{{"n", 1}});
        host.bus()->publish(QStringLiteral("terminal.output"), QStringLiteral("term-old"),
                            QJsonObject{{"data", "old"}});
        ScriptedTunnelStack stack(host.port(), host.token());
        // The spy comes before the open, as the bridge may connect before the open is reported
        // finished.
        QSignalSpy connected(SshRemoteFolderServiceTestAccess::bridge(stack.service), &RemoteEventBridge::connected);
        QList<WorkspaceOpenResult> results;
        connect(&stack.service, &SshRemoteFolderService::openFinished, this,
                [&results](const WorkspaceOpenResult &result) { results << result; });
        stack.service.openAsync(stack.request(root));
        QVERIFY(TestSupport::waitFor([&] { return !results.isEmpty(); }, 30000));
        QVERIFY2(results.first().ok, qPrintable(results.first().errorCode + ": " + results.first().errorMessage));
        // The open being finished does not mean that the bridge is connected. Without this wait
        // the next event could itself count as one from before the connection.
        QVERIFY(TestSupport::waitForSignals(connected, 1, 20000));

        const auto seen = [&stack](const QString &type) {
            return int(std::count_if(stack.record.events.cbegin(), stack.record.events.cend(),
                                     [&type](const BusEvent &event) { return event.type == type; }));
        };
        host.bus()->publish(QStringLiteral("agent.after"), QStringLiteral("task-new"), QJsonObject{{"n", 2}});
        QVERIFY(TestSupport::waitFor([&] { return seen("agent.after") == 1; }, 10000));

        // Made again (here on the same port) with the host's token: nothing is replayed.
        QVERIFY(stack.service.retargetTunneledApi(host.port(), host.token()));
        // The spy keeps its earlier entry, so a count of 2 means one new connection after the
        // retarget.
        QVERIFY(TestSupport::waitForSignals(connected, 2, 20000));
        host.bus()->publish(QStringLiteral("agent.later"), QStringLiteral("task-new"), QJsonObject{{"n", 3}});
        QVERIFY(TestSupport::waitFor([&] { return seen("agent.later") == 1; }, 10000));
        // Read after agent.later has arrived, so a replay ahead of it would have been counted:
        // agent.after would then stand at 2 and the old types above 0.
        QCOMPARE(seen("agent.after"), 1);
        QCOMPARE(seen("agent.before"), 0);
        QCOMPARE(seen("terminal.output"), 0);
    }

    // A terminal open when the tunnel is made again on a new port goes on there.
    void terminalFollowsNewPort()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The workspace and the process's private data get separate folders, so its own files do
        // not turn up inside the workspace.
        QVERIFY(QDir().mkpath(dir.filePath("ws")));
        const QString root = QDir(dir.filePath("ws")).canonicalPath();
        QProcessEnvironment env = TestSupport::privateEnvironment(dir.filePath("private"));
        env.insert("SHELL", "/bin/bash");
        QProcess serve;
        serve.setProcessEnvironment(env);
        // API port 0 asks for a free port; the one chosen is read from the first line of output.
        serve.start(QStringLiteral(VORLIX_EXE), {"--headless", "--workspace", root, "--api-port", "0", "serve"});
        QByteArray line;
        // Also ends when the process exits, so a start that fails shows at once instead of using
        // up the full minute.
        QVERIFY(TestSupport::waitFor([&] {
            if (serve.canReadLine())
                line = serve.readLine();
            return !line.isEmpty() || serve.state() == QProcess::NotRunning;
        }, 60000));
        // Follows status, local_api, port. A missing key gives an empty object and in the end 0,
        // so an unreadable line fails the next check, which prints it.
        const auto hostPort = quint16(QJsonDocument::fromJson(line)
                                          .object()
                                          .value("status")
                                          .toObject()
                                          .value("local_api")
                                          .toObject()
                                          .value("port")
                                          .toInt());
        QVERIFY2(hostPort != 0, line.constData());
        const auto stopServe = qScopeGuard([&] {
            serve.terminate();
            serve.waitForFinished(30000);
        });
        QFile tokenFile(env.value("XDG_DATA_HOME") + "/Vorlix/Vorlix/localapi.token");
        QVERIFY(tokenFile.open(QIODevice::ReadOnly));
        const QString token = QString::fromLatin1(tokenFile.readAll().trimmed());
        // Granted over the API before a shell is asked for, with the token the process wrote to
        // its private data folder.
        for (const char *permission : {"terminal.session", "terminal.execute"}) {
            QVERIFY(LocalApiClient::request("127.0.0.1", hostPort, token, "POST", "/v1/permissions/grant",
                                            {{"permission", permission}}, 10000)
                        .ok);
        }

        // The relay stands where the ssh forward would, so the port can be taken away while the
        // host goes on running.
        auto first = std::make_unique<PortRelay>(hostPort);
        ScriptedTunnelStack stack(first->port(), token);
        TerminalSessionService terminals(&stack.bus, &stack.workspace);
        // A second service is needed because the one inside the scripted stack was built without
        // terminals. It shares the stack's session, tunnel and workspace; the stack's own service
        // opens nothing here.
        SshRemoteFolderService service(&stack.bus, &stack.sessions, &stack.tunnels, &stack.workspace, &terminals,
                                       nullptr, nullptr, nullptr);
        QList<WorkspaceOpenResult> results;
        connect(&service, &SshRemoteFolderService::openFinished, this,
                [&results](const WorkspaceOpenResult &result) { results << result; });
        service.openAsync(stack.request(root));
        QVERIFY(TestSupport::waitFor([&] { return !results.isEmpty(); }, 30000));
        QVERIFY2(results.first().ok, qPrintable(results.first().errorCode + ": " + results.first().errorMessage));

        QString error;
        TerminalSession *shell = terminals.create(&error);
        QVERIFY2(shell, qPrintable(error));
        QVERIFY(TestSupport::waitFor([&] { return shell->state() == TerminalSession::Running; }, 15000));
        // The terminal also shows the typed text, which contains "$((6*7))". Only the shell's own
        // output contains 42, so finding "before-42" proves that the command ran.
        QVERIFY(terminals.write(shell->id(), "echo before-$((6*7))\r", &error));
        QVERIFY(TestSupport::waitFor([&] { return shell->snapshotText().contains("before-42"); }, 10000));

        // The old port goes away and the tunnel comes back on another.
        first->close();
        PortRelay second(hostPort);
        // The scripted tunnel has to report the new port as well, so that it agrees with what the
        // retarget is given.
        stack.tunnels.setLocalPort(second.port());
        QVERIFY(service.retargetTunneledApi(second.port(), token));
        // Written straight after the retarget, without waiting for the terminal to be attached
        // again, so this also checks that input given in between is carried over.
        QVERIFY(terminals.write(shell->id(), "echo after-$((6*7))\r", &error));
        QVERIFY(TestSupport::waitFor([&] { return shell->snapshotText().contains("after-42"); }, 15000));
        // The same session object is still running: it moved to the new port and was not ended and
        // replaced.
        QCOMPARE(shell->state(), TerminalSession::Running);
        service.closeRemote();
    }

    void asyncBusyAndReuse()
    {
        if (!ensureHost())
            return;
        Stack stack(m_token);
        const SshRemoteFolderRequest request = fixtureRequest();
        QList<WorkspaceOpenResult> results;
        connect(&stack.service, &SshRemoteFolderService::openFinished, this,
                [&results](const WorkspaceOpenResult &result) { results << result; });
        stack.service.openAsync(request);
        // Counted after the first call has published its events, so that anything the refused call
        // added would show.
        const qsizetype published = stack.record.events.size();
        stack.service.openAsync(request);
        // The refusal comes back inside the second call, ahead of the first open's result. So
        // entry 0 is the busy answer, and entry 1 below belongs to the open that was under way.
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().errorCode, QStringLiteral("busy"));
        QCOMPARE(results.first().errorMessage, QStringLiteral("A remote folder is already opening."));
        QCOMPARE(stack.record.events.size(), published);
        QVERIFY(TestSupport::waitFor([&] { return results.size() == 2; }, 30000));
        QVERIFY2(results.at(1).ok, qPrintable(results.at(1).errorCode + ": " + results.at(1).errorMessage));
        QVERIFY(stack.service.isRemoteOpen());
        QVERIFY(stack.record.logged("Remote SSH folder opened: ssh+fixture:///srv/app"));
        QCOMPARE(listNames(stack.workspace.fileBackend(), kRemoteRoot), QStringList({"README.md", "src"}));

        // Opened again on the tunnel already up: no new forward, not even a handshake.
        const qint64 pid = SshTunnelServiceTestAccess::forwardPid(stack.tunnels);
        // Makes the comparison of ids below mean something: two equal values of 0 would stand for
        // no forward at all.
        QVERIFY(alive(pid));
        stack.record.clear();
        const WorkspaceOpenResult again = stack.openAsyncAndWait(request);
        QVERIFY2(again.ok, qPrintable(again.errorCode + ": " + again.errorMessage));
        QCOMPARE(SshTunnelServiceTestAccess::forwardPid(stack.tunnels), pid);
        QVERIFY(stack.record.types("ssh.tunnel.").isEmpty());
        QCOMPARE(stack.record.types(), QStringList({"ssh.remote_folder.opening", "ssh.remote_folder.ready"}));
        QVERIFY(!stack.record.leaks(m_token));
    }

    void resolution_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("alias") << "fixture";
        QTest::newRow("host name") << "127.0.0.1";
        // Left empty because the text depends on the connected host; the test fills it in once
        // there is a session.
        QTest::newRow("authority") << "";
    }

    void resolution()
    {
        QFETCH(QString, target);
        if (!ensureHost())
            return;
        // The session is made for the first row and kept for the others, which saves a connection
        // per row; cleanupTestCase() closes it.
        if (!m_resolution) {
            m_resolution = std::make_unique<Stack>(m_token);
            QVERIFY(connectSession(m_resolution->sessions));
        }
        const SshHostConfig current = m_resolution->sessions.currentHost();
        SshRemoteFolderRequest request;
        request.target = target.isEmpty() ? SshConfig::connectAuthority(current) : target;
        const SshHostConfig resolved = SshRemoteFolderServiceTestAccess::resolve(m_resolution->service, request);
        QCOMPARE(resolved.alias, current.alias);
        QCOMPARE(resolved.hostName, current.hostName);
        QCOMPARE(resolved.user, current.user);
        QCOMPARE(resolved.port, current.port);
        QCOMPARE(resolved.identityFiles, current.identityFiles);

        // A request naming another machine with no target text stays on that machine.
        SshRemoteFolderRequest other;
        other.host.alias = other.host.hostName = "other.example";
        const SshHostConfig kept = SshRemoteFolderServiceTestAccess::resolve(m_resolution->service, other);
        QCOMPARE(kept.hostName, QStringLiteral("other.example"));
        QVERIFY(!SshConfig::sameEndpoint(kept, current));
        // With neither, the connected host is meant.
        const SshHostConfig meant = SshRemoteFolderServiceTestAccess::resolve(m_resolution->service, {});
        QCOMPARE(meant.hostName, current.hostName);
        QCOMPARE(meant.port, current.port);
    }

private:
    // Replaces whatever was there, so a file left by an earlier run does not lengthen the content.
    // A short write counts as a failure.
    static bool putFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

    // Call it after ensureHost() has returned true: until then the port is 0 and the token is
    // empty, and an open would be refused.
    SshRemoteFolderRequest fixtureRequest() const
    {
        SshRemoteFolderRequest request;
        request.target = QStringLiteral("fixture");
        request.remotePath = kRemoteRoot;
        request.remotePort = m_hostPort;
        request.token = m_token;
        return request;
    }

    // The spy is set before the call so that a quick finish is not missed. The signal tells of
    // failure too, hence the extra question whether the session is connected.
    bool connectSession(SshSessionService &sessions)
    {
        QSignalSpy finished(&sessions, &SshSessionService::connectFinished);
        sessions.connectToAsync(m_sshd->keyTarget(), false);
        return TestSupport::waitForSignals(finished, 1, 30000) && sessions.isConnected();
    }

    // A host runs on the fixture over the remote folder; false (the row skipped or failed)
    // otherwise.
    bool ensureHost()
    {
        // Calling qSkip() or qFail() directly does not leave the test function as the macros do,
        // so each caller has to return as soon as this gives false.
        const QString reason = TestSupport::SshdFixture::skipReason(m_sshd.get(), true);
        if (!reason.isEmpty()) {
            QTest::qSkip(qPrintable(reason), __FILE__, __LINE__);
            return false;
        }
        if (!m_folderReady) {
            QTest::qFail("the remote folder could not be prepared", __FILE__, __LINE__);
            return false;
        }
        // A host from an earlier test is used again if it still answers with its token. One that
        // has gone falls through and is replaced, and the port and token below are updated
        // together.
        if (m_hostPort != 0 && LocalApiClient::getStatus("127.0.0.1", m_hostPort, m_token, 5000).ok)
            return true;
        const SshHostInstallResult host = SshHostInstall::prepare(m_sshd->keyTarget(), false, QString(), {}, false);
        if (!host.ok) {
            QTest::qFail(qPrintable("host did not start: " + host.message), __FILE__, __LINE__);
            return false;
        }
        m_hostPort = host.localApiPort;
        m_token = host.connectionToken;
        return true;
    }

    std::unique_ptr<TestSupport::SshdFixture> m_sshd;
    std::unique_ptr<Stack> m_resolution;
    // 0 means that no host has been prepared yet.
    quint16 m_hostPort = 0;
    QString m_token;
    bool m_folderReady = false;
};

// Makes a QCoreApplication, which gives sockets, processes and queued calls their event loop
// without needing a display.
QTEST_GUILESS_MAIN(TestSshRemoteFolder)

#include "tst_sshremotefolder.moc"
