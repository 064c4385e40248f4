#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class EventBus;
class IPtyBackend;
class TerminalSession;
class WorkspaceService;

// The window's terminals: creates them with the right backend, names them, keeps the active
// one, forwards operations by id and announces every change. GUI thread only.
class TerminalSessionService : public QObject
{
    Q_OBJECT
public:
    TerminalSessionService(EventBus *bus, WorkspaceService *workspace, QObject *parent = nullptr);
    ~TerminalSessionService() override;

    TerminalSession *session(const QString &id) const;
    QList<TerminalSession *> sessions() const { return m_sessions; }
    QString activeId() const { return m_activeId; }

    TerminalSession *create(QString *error = nullptr, int cols = 120, int rows = 30);
    TerminalSession *createIn(const QString &folder, QString *error = nullptr, int cols = 120,
                              int rows = 30);
    TerminalSession *duplicate(const QString &id, QString *error = nullptr);
    bool rename(const QString &id, const QString &title);
    bool restart(const QString &id, QString *error = nullptr);
    bool close(const QString &id);
    void closeAll();
    void setActiveId(const QString &id);
    bool write(const QString &id, const QByteArray &bytes, QString *error = nullptr);
    bool resize(const QString &id, int cols, int rows, QString *error = nullptr);
    QString snapshot(const QString &id, QString *error = nullptr) const;
    QJsonObject outputSince(const QString &id, quint64 after, QString *error = nullptr) const;
    // Its compact JSON text; empty (with `error`) for an unknown terminal.
    QByteArray outputJsonSince(const QString &id, quint64 after, QString *error = nullptr) const;

    // Virtual so a test can record the order a remote folder binds them in.
    virtual void setRemoteEndpoint(const QString &host, quint16 port, const QString &token);
    virtual void clearRemoteEndpoint();
    // The host's tunnel was made again on another endpoint: new terminals start there and the
    // open remote terminals go on there.
    void moveRemoteSessions(const QString &host, quint16 port, const QString &token);
    QString remoteHost() const { return m_remoteHost; }
    quint16 remotePort() const { return m_remotePort; }

    QString uniqueTitle(const QString &base, const QString &excludeId) const;

    // Makes the backend of terminals in local folders; unset, a pseudo-terminal. Lets tests
    // hold a terminal in a state a real shell passes too quickly to observe.
    void setLocalBackendFactory(std::function<IPtyBackend *()> factory);

signals:
    void sessionCreated(const QString &id);
    void sessionClosed(const QString &id);
    void sessionChanged(const QString &id);
    void sessionOutput(const QString &id);
    void activeSessionChanged(const QString &id);

private:
    QString nextId();
    void bindSession(TerminalSession *session);
    void publish(const char *type, TerminalSession *session, const QJsonObject &extra = {});
    TerminalSession *find(const QString &id, QString *error) const;

    EventBus *m_bus = nullptr;
    WorkspaceService *m_workspace = nullptr;
    QList<TerminalSession *> m_sessions;
    QString m_activeId;
    QString m_remoteHost;
    QString m_remoteToken;
    quint16 m_remotePort = 0;
    int m_idCounter = 0;
    std::function<IPtyBackend *()> m_localBackendFactory;
};
