#pragma once

#include "ssh/SshCommand.h"
#include "ssh/SshHostConfig.h"
#include "ssh/SshTunnelStartResult.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

class QProcess;
class QTcpSocket;
class QTimer;

// One ssh process holding one loopback port forward (local, remote or dynamic). Lives on a
// thread with an event loop; the blocking starts process events in 40 ms slices, so a
// handler may stop the tunnel in the middle of one. A local or dynamic forward counts as up
// only when the listener on its port is the ssh child's own socket. A port the tunnel chose
// itself that another program takes before ssh binds it is chosen again, a few times.
class SshTunnel : public QObject
{
    Q_OBJECT
public:
    explicit SshTunnel(QObject *parent = nullptr);
    ~SshTunnel() override;

    SshTunnelStartResult start(const SshHostConfig &target, quint16 remotePort, quint16 localPort,
                               bool acceptNewHostKey, int timeoutMs);
    SshTunnelStartResult startForward(const SshHostConfig &target, SshCommand::ForwardMode mode,
                                      quint16 remotePort, quint16 localPort, bool acceptNewHostKey,
                                      int timeoutMs);
    // The outcome arrives once through listenFinished, unless stop() comes first.
    void startForwardAsync(const SshHostConfig &target, SshCommand::ForwardMode mode, quint16 remotePort,
                           quint16 localPort, bool acceptNewHostKey, int timeoutMs);
    // Ends the process and any probe; no signal follows.
    void stop();

    bool isRunning() const;
    quint16 localPort() const { return m_localPort; }
    quint16 remotePort() const { return m_remotePort; }
    SshCommand::ForwardMode mode() const { return m_mode; }
    // The forward process's id, 0 when there is none.
    qint64 processId() const;

    // Whether the socket listening on 127.0.0.1 at the port belongs to the process.
    static bool listenerOwnedBy(quint16 port, qint64 pid);

signals:
    void listenFinished(const SshTunnelStartResult &result);
    void unexpectedExit();

private:
    // What an asynchronous start was asked, kept to start it again on a fresh port.
    struct AsyncStart {
        SshHostConfig target;
        SshCommand::ForwardMode mode = SshCommand::ForwardMode::Local;
        quint16 remotePort = 0;
        quint16 localPort = 0;
        bool acceptNewHostKey = false;
        int timeoutMs = 0;
        int attempt = 0;
    };

    SshTunnelStartResult startForwardOnce(const SshHostConfig &target, SshCommand::ForwardMode mode,
                                          quint16 remotePort, quint16 localPort, bool acceptNewHostKey,
                                          int timeoutMs);
    void startAsyncAttempt();
    void endAsync(const SshTunnelStartResult &result);
    SshTunnelStartResult spawnProcess(const SshHostConfig &target, SshCommand::ForwardMode mode,
                                      quint16 remotePort, quint16 localPort, bool acceptNewHostKey);
    static quint16 allocateLoopbackPort();
    bool waitUntilListening(int deadlineMs);
    void beginListenProbe(int timeoutMs);
    void onListenTick();
    void probeConnected();
    void finishListen(const SshTunnelStartResult &result);
    void failListen(const QString &code, const QString &message);
    SshTunnelStartResult failFromProcess(const QString &fallback);
    SshTunnelStartResult ownedOrRefused();
    void bindUnexpectedExit();
    void reap();
    SshTunnelStartResult current() const;

    QPointer<QProcess> m_process;
    QTimer *m_listenTimer = nullptr;
    QPointer<QTcpSocket> m_probe;
    QElapsedTimer m_probeClock;
    int m_probeDeadlineMs = 20000;
    quint16 m_localPort = 0;
    quint16 m_remotePort = 0;
    SshCommand::ForwardMode m_mode = SshCommand::ForwardMode::Local;
    bool m_stopping = false;
    bool m_probing = false;
    quint64 m_generation = 0;
    AsyncStart m_async;
};
