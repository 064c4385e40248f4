#pragma once

#include "ssh/SshHostConfig.h"
#include "ssh/SshTunnel.h"
#include "ssh/SshTunnelHandshake.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <functional>

class EventBus;
struct LocalApiHandshake;

// The one tunnel to the Local API of a host on an SSH machine: a local forward that counts
// as open only once the host's status answers through it with the token. A running tunnel
// is reused for the same target, port and token; a dropped one is re-established on a new
// loopback port on a fixed back-off. All state lives on the owning (GUI) thread; only the
// status request runs on the global pool. The blocking open processes events while it
// waits, so any handler (closeTunnel among them) may run in the middle of it.
// The virtual members are a test seam: the window's tests put scripted stand-ins behind
// the application's accessor.
class SshTunnelService : public QObject
{
    Q_OBJECT
public:
    explicit SshTunnelService(EventBus *bus, QObject *parent = nullptr);
    ~SshTunnelService() override;

    SshTunnelHandshake open(const SshHostConfig &target, quint16 remotePort, const QString &token,
                            quint16 localPort, bool acceptNewHostKey);
    // The outcome arrives through openFinished, in a few cases before this returns.
    virtual void openAsync(const SshHostConfig &target, quint16 remotePort, const QString &token,
                           quint16 localPort, bool acceptNewHostKey);
    virtual void closeTunnel();
    // Restarts the reconnect of a tunnel that is down but still stored.
    virtual void retryIfNeeded();

    virtual bool isOpen() const;
    virtual bool isReconnecting() const;
    // The forward runs but the host behind it no longer answers (it stopped or was
    // killed): nothing reconnects to it on its own until a new open succeeds.
    virtual bool isHostLost() const;
    // Asks the host behind a running forward whether it still answers; a host that is gone
    // (the forward closes every connection unanswered) ends in hostLost. A host that is only
    // slow to answer is asked again a few times.
    virtual void checkHostAsync();

    // How a host behind a forward answered one connection.
    enum class HostAnswer
    {
        Answered, // an HTTP answer came (of any status)
        Gone,     // the forward took the connection and closed it without a byte
        Silent,   // nothing came in time, or the forward took no connection
    };
    // Blocking: for a worker thread.
    static HostAnswer probeHost(quint16 localPort, const QString &token, int timeoutMs);
    virtual quint16 localPort() const;
    virtual quint16 remotePort() const;
    virtual SshHostConfig currentHost() const;
    virtual QString connectionToken() const;

    static bool canReuse(const SshHostConfig &tunnelHost, quint16 tunnelRemotePort,
                         const QString &tunnelToken, const SshHostConfig &host, quint16 remotePort,
                         const QString &token);
    static bool isStaleToken(const QString &code);
    static int reconnectDelayMs(int index);

signals:
    void openFinished(const SshTunnelHandshake &handshake);
    void dropped();
    void reconnecting(int attempt);
    void reconnected(quint16 localPort);
    void reconnectFailed(const QString &code, const QString &message);
    void hostLost();

private:
    friend class SshTunnelServiceTestAccess;

    using StatusDone = std::function<void(const LocalApiHandshake &)>;

    // Runs the status check on the pool; `done` runs on this thread unless the service is
    // gone.
    void checkStatusAsync(quint16 localPort, const QString &token, const StatusDone &done);
    // The same, waited for in a local event loop of at most 5000 ms.
    LocalApiHandshake checkStatusBlocking(quint16 localPort, const QString &token);
    void handshakeAfterListen(const SshTunnelStartResult &start, const SshHostConfig &target,
                              quint16 remotePort, const QString &token, quint64 generation);
    void listenOnce(const SshHostConfig &target, quint16 remotePort, const QString &token);
    void finishOpen(const SshTunnelHandshake &handshake);
    void markHostLost();
    void scheduleReconnect();
    void onReconnectTimer();
    void onTunnelUnexpectedExit();
    void storeTunnel(const SshHostConfig &target, const QString &token, quint16 remotePort);
    void forgetToken();
    void publish(const char *type, const QJsonObject &payload);
    QJsonObject targetPayload(const SshHostConfig &target) const;
    // Ends a non-blocking open that a blocking open replaced, so its caller is answered.
    void supersedePendingOpen();

    EventBus *m_bus = nullptr;
    SshTunnel m_tunnel;
    QTimer m_reconnectTimer;
    SshHostConfig m_target;
    QString m_token;
    quint16 m_remotePort = 0;
    bool m_acceptNewHostKey = false;
    bool m_wanted = false;
    bool m_closed = true;
    bool m_reconnectActive = false;
    bool m_opening = false;
    int m_reconnectAttempt = 0;
    bool m_hostLost = false;
    bool m_hostCheckRunning = false;
    int m_hostCheckRounds = 0;
    // Raised by closeTunnel and by every open: a status check or forward start of an older
    // generation ends without changing anything.
    quint64 m_generation = 0;
    QMetaObject::Connection m_listenConnection;
    QMetaObject::Connection m_reconnectConnection;
    // Tests shorten the back-off.
    double m_delayScale = 1.0;
};
