#pragma once

#include "core/BusEvent.h"
#include "core/FileReadLimits.h"
#include "localapi/LocalHttpRequest.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <memory>

class EventBus;
class HostWorkspace;
class QTimer;
class LocalApiRouteTable;
class QTcpServer;
class QTcpSocket;
class ServiceCore;

// The Local API's loopback HTTP/1.1 server and its WebSocket event stream at "/v1/events".
// Accepting, reading, the guards (token, Host, Origin), quick routes, writing and the event
// fan-out run on the thread that owns it. Routes that wait on disk, child programs, git or
// language servers run on the server's worker threads; their connection reads no further
// request until the answer is written, so each connection is answered in order, and a
// connection that closes cancels the work of its request.
class LocalApiServer : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype kMaxBufferedBytes = 262144;
    // A file write, and the sync of a document open in the editor, carry the whole file as
    // JSON text, at most six bytes for each of its bytes (\u00XX): such a request to
    // /v1/files/write or /v1/lsp/sync that shows the token may be this long.
    static constexpr qsizetype kMaxFileWriteBytes
        = 6 * qsizetype(FileReadLimits::kEditorOpenBytes) + kMaxBufferedBytes;
    static constexpr int kReplayLimit = 500;
    // A peer holds a connection only as long as it uses it: a request must be in whole
    // within kRequestTimeoutMs of its first byte (or of the connection), a kept-alive
    // connection may idle kIdleTimeoutMs; at most kMaxUntrusted connections that have not yet
    // shown the token (the oldest goes first) and kMaxConnections in all.
    static constexpr int kRequestTimeoutMs = 10000;
    static constexpr int kIdleTimeoutMs = 60000;
    static constexpr int kMaxUntrusted = 64;
    static constexpr int kMaxConnections = 256;

    explicit LocalApiServer(QObject *parent = nullptr);
    ~LocalApiServer() override;

    void setServiceCore(ServiceCore *core);
    // Host mode: kept trimmed, and the token file is left alone. Otherwise `start` uses the
    // user's token from the token file.
    void setConnectionToken(const QString &token);

    bool start(const QString &host, quint16 port);
    // Drops every client, WebSocket and plain alike, and cancels the route work they asked for.
    void stop();
    // Cancels the route work still running and waits for it to end. Called before the
    // services the routes use go away (the destructor calls it too).
    void endRouteWork();

    QString lastError() const;
    // The port the last start could not take because another program holds it; 0 otherwise.
    quint16 portInUse() const { return m_portInUse; }
    bool isListening() const;
    QString host() const;
    quint16 port() const;
    bool requiresConnectionToken() const;
    int websocketClientCount() const;

    // The user's token file, shared by every server and script of the user.
    static QString tokenFilePath();

    static QByteArray buildResponse(int status, const QByteArray &reason,
                                    const QByteArray &contentType, const QByteArray &body,
                                    const QString &requestId);
    // The status line and headers buildResponse writes before a body of `bodySize` bytes,
    // in a buffer with room for `reserveBody` more: a large body is then written straight
    // after them rather than copied behind them.
    static QByteArray responseHead(int status, const QByteArray &reason,
                                   const QByteArray &contentType, qsizetype bodySize,
                                   const QString &requestId, qsizetype reserveBody = 0);
    // The compact text of an answer, names that are not UTF-8 in the form that travels
    // (FileNameBytes::toTransport).
    static QByteArray jsonBody(const QJsonObject &object);
    // A JSON text as it may go out: names that are not UTF-8 in the form that travels, each
    // U+FEFF as its escape.
    static QByteArray strictJsonText(const QByteArray &text);
    static void appendEventWireText(QByteArray &out, const BusEvent &event);
    static QByteArray jsonError(int status, const QByteArray &reason, const QString &code,
                                const QString &message, const QString &requestId);
    static QHash<QString, QString> parseQuery(const QString &query);
    static bool isWebSocketUpgrade(const LocalHttpRequest &request);

    bool authorize(const LocalHttpRequest &request, QByteArray *errorResponse) const;
    // The whole answer, every route run on the calling thread.
    QByteArray handleRequest(const LocalHttpRequest &request) const;

    LocalApiRouteTable *routeTable() const;

    // A host serving several desktop windows keeps a workspace for each, named by a token of
    // its own; a request that presents it is served by that workspace's services, events
    // included. Server's thread only.
    std::shared_ptr<HostWorkspace> addWindowWorkspace();
    // Ends the window workspace whose core this is, and its event streams; false when `core`
    // is none of the windows'. Work of its still running keeps it until that work ends.
    bool removeWindowWorkspace(const ServiceCore *core);
    bool isWindowCore(const ServiceCore *core) const;
    int windowWorkspaceCount() const;
    // A window workspace that no request and no event stream has reached for this long
    // (its window's tunnel is gone) is ended, language servers, index and all.
    static constexpr qint64 kWindowIdleLimitMs = 10 * 60 * 1000;
    // Tests shorten it; the check runs at a tenth of it, at most once a minute.
    void setWindowIdleLimit(qint64 ms);

    // Tests shorten the connection time limits.
    void setConnectionTimeouts(int requestMs, int idleMs);
    int connectionCount() const;

signals:
    void listeningChanged(bool listening);
    void failed(const QString &message);

public slots:
    void onBusEvent(const BusEvent &event);

private slots:
    void onNewConnection();

private:
    struct ClientState;

    void bindEventBus();
    void handleClient(QTcpSocket *socket);
    // How many bytes a connection may buffer for the first request in `buffer`.
    qsizetype bufferLimit(const QByteArray &buffer) const;
    void onClientReadyRead(const QPointer<QTcpSocket> &socket,
                           const std::shared_ptr<ClientState> &state);
    bool tryAcceptWebSocket(QTcpSocket *socket, const LocalHttpRequest &request, qint64 after);
    // `windowBus` is the bus of the window workspace the stream belongs to; null for the host's.
    void attachWebSocket(QTcpSocket *socket, qint64 after, EventBus *windowBus = nullptr);
    void detachWebSocket(QTcpSocket *socket);
    void onWebSocketReadyRead(QTcpSocket *socket);
    // Writes the frames of the events published since the last write to every client.
    void flushWsBatch();
    bool loadUserToken();
    // The window workspace whose token the request presents; null for the host's token.
    std::shared_ptr<HostWorkspace> windowFor(const LocalHttpRequest &request) const;
    void onWindowEvent(EventBus *bus, const BusEvent &event);
    // Ends the window workspaces left without their window (kWindowIdleLimitMs).
    void endIdleWindows();
    bool makeRoomFor();
    void armDeadline(QTcpSocket *socket, ClientState &state);
    // False when the request went to a worker: the connection then waits for its answer.
    bool answerHere(const QPointer<QTcpSocket> &client, const std::shared_ptr<ClientState> &state,
                    const LocalHttpRequest &request, qsizetype consumed, bool close,
                    QByteArray *response);
    void onWorkDone(const QPointer<QTcpSocket> &client, const std::shared_ptr<ClientState> &state,
                    QByteArray response, qsizetype consumed, bool close);
    // Writes one answer and drops its request from the buffer; false when it closed.
    bool sendAnswer(QTcpSocket *client, ClientState &state, QByteArray response,
                    qsizetype consumed, bool close);
    void afterRun(const QPointer<QTcpSocket> &client, const std::shared_ptr<ClientState> &state);
    void onDeadline(const QPointer<QTcpSocket> &socket, const std::shared_ptr<ClientState> &state);

    QTcpServer *m_tcpServer = nullptr;
    ServiceCore *m_core = nullptr;
    QString m_listenHost;
    quint16 m_listenPort = 0;
    QString m_lastError;
    quint16 m_portInUse = 0;
    QSet<QTcpSocket *> m_wsClients;
    QHash<QTcpSocket *, QByteArray> m_wsBuffers;
    QByteArray m_wsBatch; // whole frames no client has been given yet
    bool m_wsFlushQueued = false;
    bool m_eventBusBound = false;
    QString m_connectionToken;
    bool m_tokenFromHost = false;
    QSet<QTcpSocket *> m_clients; // every accepted socket still alive
    QHash<QTcpSocket *, std::shared_ptr<ClientState>> m_states;
    quint64 m_nextSerial = 0;
    int m_requestTimeoutMs = kRequestTimeoutMs;
    int m_idleTimeoutMs = kIdleTimeoutMs;
    std::unique_ptr<LocalApiRouteTable> m_routes;
    QThreadPool m_workers; // the Worker routes' threads
    QList<std::shared_ptr<HostWorkspace>> m_windows; // server's thread only
    QHash<QTcpSocket *, EventBus *> m_windowWsClients; // event streams of window workspaces
    QTimer *m_windowReaper = nullptr; // runs while there are window workspaces
    qint64 m_windowIdleLimitMs = kWindowIdleLimitMs;
};
