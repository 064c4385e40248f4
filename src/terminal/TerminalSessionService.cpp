/*
 * Owns the terminals of the open workspace and chooses what each one runs on: a remote backend for
 * an SSH workspace, otherwise one from the factory if it is set, or the local one. Calls on a
 * terminal are looked up by id and passed to its session. What a session reports comes back
 * through the connections made when it was created, and goes out as the service's signals and as
 * events on the bus, if there is one. An SSH workspace needs a remote endpoint before a terminal
 * can be created, and a change of workspace closes all terminals.
 */
#include "terminal/TerminalSessionService.h"

#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "terminal/LocalPtyBackend.h"
#include "terminal/MemoryPtyBackend.h"
#include "terminal/RemotePtyBackend.h"
#include "terminal/RemotePtyIo.h"
#include "terminal/TerminalSession.h"
#include "workspace/WorkspaceCapabilities.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QFileInfo>

namespace {

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

void registerTerminalTypes()
{
    // A static local is initialised once per process, so further services do not repeat the
    // registration.
    static const bool done = [] {
        qRegisterMetaType<MemoryPtyBackend *>();
        qRegisterMetaType<RemotePtyIo *>();
        qRegisterMetaType<TerminalSession::State>();
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace

TerminalSessionService::TerminalSessionService(EventBus *bus, WorkspaceService *workspace,
                                               QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_workspace(workspace)
{
    registerTerminalTypes();
    // Open terminals belong to the workspace that was left, so they are closed and not carried
    // over.
    if (m_workspace)
        connect(m_workspace, &WorkspaceService::workspaceChanged, this, &TerminalSessionService::closeAll);
}

TerminalSessionService::~TerminalSessionService()
{
    // Sessions die with the service; their last reports would reach a half-destroyed service.
    for (TerminalSession *session : std::as_const(m_sessions))
        disconnect(session, nullptr, this, nullptr);
    // Deleted here, while the members still exist; as children they would otherwise go only in
    // QObject's destructor, after m_sessions is gone.
    qDeleteAll(m_sessions);
    m_sessions.clear();
}

TerminalSession *TerminalSessionService::session(const QString &id) const
{
    for (TerminalSession *s : m_sessions) {
        if (s->id() == id)
            return s;
    }
    return nullptr;
}

// The lookup for calls that report errors; session is the silent one.
TerminalSession *TerminalSessionService::find(const QString &id, QString *error) const
{
    TerminalSession *s = session(id);
    if (!s)
        setError(error, tr("Terminal not found."));
    return s;
}

// With no open workspace the folder is empty, and createIn refuses with its own message.
TerminalSession *TerminalSessionService::create(QString *error, int cols, int rows)
{
    const QString root = m_workspace && m_workspace->isOpen() ? m_workspace->root() : QString();
    return createIn(root, error, cols, rows);
}

TerminalSession *TerminalSessionService::createIn(const QString &folder, QString *error, int cols,
                                                  int rows)
{
    // All refusals come before the backend is allocated, so an early return leaves nothing to
    // free.
    if (!m_workspace || !m_workspace->isOpen()) {
        setError(error, tr("Open a folder to start a terminal."));
        return nullptr;
    }
    if (!m_workspace->hasCapability(WorkspaceCapability::Pty)) {
        setError(error, tr("Workspace does not provide an interactive terminal."));
        return nullptr;
    }
    QString cwd = folder.trimmed();
    if (cwd.isEmpty())
        cwd = m_workspace->root();

    IPtyBackend *backend = nullptr;
    if (m_workspace->handle().isSsh()) {
        // Port 0 or an empty token means that no endpoint is set, which is also the state
        // clearRemoteEndpoint leaves behind.
        if (m_remotePort == 0 || m_remoteToken.isEmpty()) {
            setError(error, tr("Remote terminal requires an open SSH tunnel."));
            return nullptr;
        }
        backend = new RemotePtyBackend(m_remoteHost, m_remotePort, m_remoteToken);
    } else if (m_localBackendFactory) {
        backend = m_localBackendFactory();
    } else {
        backend = new LocalPtyBackend;
    }

    const QString id = nextId();
    // A temporary name: once the shell runs, bindSession replaces a title that begins with
    // "Terminal" by the program's name.
    const QString title = uniqueTitle(QStringLiteral("Terminal"), QString());
    auto *session = new TerminalSession(id, cwd, title, cols, rows, backend, this);
    // Connected, listed and made active before start, so that reports made during the start are
    // heard and their id can already be looked up. Such reports can make sessionChanged arrive
    // before sessionCreated for the same id.
    bindSession(session);
    m_sessions.append(session);
    m_activeId = id;
    session->start();
    emit sessionCreated(id);
    emit activeSessionChanged(id);
    publish(EventTypes::TerminalSessionCreated, session);
    return session;
}

// Starts a fresh shell in the same folder and at the size the source's screen has now; its title,
// output and history are not copied.
TerminalSession *TerminalSessionService::duplicate(const QString &id, QString *error)
{
    TerminalSession *source = find(id, error);
    if (!source)
        return nullptr;
    return createIn(source->workingDirectory(), error, source->screen().cols(),
                    source->screen().rows());
}

bool TerminalSessionService::rename(const QString &id, const QString &title)
{
    TerminalSession *s = session(id);
    const QString trimmed = title.trimmed();
    if (!s || trimmed.isEmpty())
        return false;
    // The session's own id is left out of the count, or renaming it to the title it already has
    // would add a number.
    s->setTitle(uniqueTitle(trimmed, id));
    return true;
}

bool TerminalSessionService::restart(const QString &id, QString *error)
{
    TerminalSession *s = find(id, error);
    if (!s)
        return false;
    // The result only says that the terminal exists. Whether the shell came up again shows in the
    // session's state.
    s->restart();
    return true;
}

void TerminalSessionService::setLocalBackendFactory(std::function<IPtyBackend *()> factory)
{
    m_localBackendFactory = std::move(factory);
}

bool TerminalSessionService::close(const QString &id)
{
    TerminalSession *s = session(id);
    if (!s)
        return false;
    // Published first, so the event describes the session as it was before the stop.
    publish(EventTypes::TerminalSessionClosed, s);
    m_sessions.removeOne(s);
    // The active place goes to the last one in the list: closing an active term-1 out of term-1,
    // term-2 and term-3 selects term-3. With none left the active id becomes empty.
    if (m_activeId == id) {
        m_activeId = m_sessions.isEmpty() ? QString() : m_sessions.last()->id();
        emit activeSessionChanged(m_activeId);
    }
    emit sessionClosed(id);
    s->stop();
    // Deleted later because close may be called from a slot of this session's own signal, which
    // still has to return into it.
    s->deleteLater();
    return true;
}

void TerminalSessionService::closeAll()
{
    // Works on a copy because close removes each session from m_sessions during the loop.
    const QList<TerminalSession *> copy = m_sessions;
    for (TerminalSession *s : copy)
        close(s->id());
}

void TerminalSessionService::setActiveId(const QString &id)
{
    // An empty id is allowed and means that no terminal is active; an id that is not in the list
    // is ignored.
    if (id == m_activeId || (!id.isEmpty() && !session(id)))
        return;
    m_activeId = id;
    emit activeSessionChanged(id);
}

bool TerminalSessionService::write(const QString &id, const QByteArray &bytes, QString *error)
{
    TerminalSession *s = find(id, error);
    // False covers both an unknown id and a shell that does not take the input; the error text
    // tells them apart when the session gives one.
    return s ? s->write(bytes, error) : false;
}

bool TerminalSessionService::resize(const QString &id, int cols, int rows, QString *error)
{
    TerminalSession *s = find(id, error);
    if (!s)
        return false;
    s->resize(cols, rows);
    return true;
}

QString TerminalSessionService::snapshot(const QString &id, QString *error) const
{
    TerminalSession *s = find(id, error);
    // A blank screen can also give an empty text, so callers tell a missing terminal by the error.
    return s ? s->snapshotText() : QString();
}

QJsonObject TerminalSessionService::outputSince(const QString &id, quint64 after, QString *error) const
{
    TerminalSession *s = find(id, error);
    return s ? s->outputSince(after) : QJsonObject();
}

QByteArray TerminalSessionService::outputJsonSince(const QString &id, quint64 after,
                                                   QString *error) const
{
    TerminalSession *s = find(id, error);
    return s ? s->outputJsonSince(after) : QByteArray();
}

// Counts for terminals created from now on; those already open keep their endpoint until
// moveRemoteSessions is called.
void TerminalSessionService::setRemoteEndpoint(const QString &host, quint16 port, const QString &token)
{
    const QString trimmed = host.trimmed();
    m_remoteHost = trimmed.isEmpty() ? QStringLiteral("127.0.0.1") : trimmed;
    m_remotePort = port;
    m_remoteToken = token;
}

void TerminalSessionService::moveRemoteSessions(const QString &host, quint16 port, const QString &token)
{
    setRemoteEndpoint(host, port, token);
    for (TerminalSession *session : std::as_const(m_sessions)) {
        // The cast gives null for other kinds of backend, so local terminals are passed over. The
        // members are used, not the arguments, because the host in them is already trimmed and
        // filled in.
        if (auto *remote = qobject_cast<RemotePtyBackend *>(session->backend()))
            remote->setEndpoint(m_remoteHost, m_remotePort, m_remoteToken);
    }
}

// Open remote terminals are not touched; only the creation of new ones is refused until an
// endpoint is set again.
void TerminalSessionService::clearRemoteEndpoint()
{
    m_remoteHost.clear();
    m_remoteToken.clear();
    m_remotePort = 0;
}

QString TerminalSessionService::nextId()
{
    // The counter only rises, so a closed terminal's id is not given to another one during the
    // service's life.
    ++m_idCounter;
    return QStringLiteral("term-%1").arg(m_idCounter);
}

// Counts the sessions that carry the name, plain or numbered. With "Terminal" and "Terminal (2)"
// open, the count is 2 and the new title is "Terminal (3)". The prefix includes the space and
// bracket, so "Terminal log" does not count.
QString TerminalSessionService::uniqueTitle(const QString &base, const QString &excludeId) const
{
    QString name = base.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Terminal");
    const QString prefix = name + QStringLiteral(" (");
    int count = 0;
    for (TerminalSession *s : m_sessions) {
        if (s->id() == excludeId)
            continue;
        if (s->title() == name || s->title().startsWith(prefix))
            ++count;
    }
    return count == 0 ? name : QStringLiteral("%1 (%2)").arg(name).arg(count + 1);
}

void TerminalSessionService::bindSession(TerminalSession *session)
{
    connect(session, &TerminalSession::stateChanged, this, [this, session] {
        // Only a title that still begins with "Terminal" is replaced, so other names survive a
        // restart. A program reported as "/usr/bin/bash (pipe)" loses its suffix and folder and
        // gives "bash". The new title emits titleChanged, so listeners get one sessionChanged for
        // it and another for the state.
        if (session->state() == TerminalSession::Running
            && session->title().startsWith(QLatin1String("Terminal"))) {
            QString program = session->program();
            program.remove(QStringLiteral(" (ConPTY)"));
            program.remove(QStringLiteral(" (pipe)"));
            QString name = QFileInfo(program.trimmed()).completeBaseName();
            if (name.isEmpty())
                name = QStringLiteral("Terminal");
            session->setTitle(uniqueTitle(name, session->id()));
        }
        emit sessionChanged(session->id());
        publish(EventTypes::TerminalSessionUpdated, session);
    });
    connect(session, &TerminalSession::titleChanged, this, [this, session] {
        emit sessionChanged(session->id());
        publish(EventTypes::TerminalSessionUpdated, session);
    });
    connect(session, &TerminalSession::screenUpdated, this, [this, session] {
        emit sessionOutput(session->id());
        if (m_bus) {
            // The event carries only the id, not the text; a listener fetches the output itself,
            // for instance with outputSince.
            m_bus->publish(QLatin1String(EventTypes::TerminalSessionOutput), session->id(),
                           QJsonObject{{QStringLiteral("id"), session->id()}});
        }
    });
}

void TerminalSessionService::publish(const char *type, TerminalSession *session,
                                     const QJsonObject &extra)
{
    if (!m_bus || !session)
        return;
    QJsonObject payload = session->toJson();
    // A key in extra replaces the session's own value of the same name, because insert overwrites.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        payload.insert(it.key(), it.value());
    m_bus->publish(QLatin1String(type), session->id(), payload);
}
