#pragma once

#include "ssh/SshCommand.h"
#include "ssh/SshHostConfig.h"
#include "ssh/SshListenAddress.h"
#include "ssh/SshPortForward.h"
#include "ssh/SshPortForwardResult.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class EventBus;
class SshTunnel;
struct SshTunnelStartResult;

// The user's port forwards to the connected host (local, remote and SOCKS), one ssh
// forward process each, and the detection of the host's listening ports. Lives on the GUI
// thread. start() and detectRemotePorts() block it (start() processes events while the
// forward comes up, so stop(), restore() and drop handlers may run inside it); the window
// uses the Async forms, which never do. restore() starts without waiting.
// The virtual members are a test seam: the window's tests put scripted stand-ins behind
// the application's accessor.
class SshPortForwardService : public QObject
{
    Q_OBJECT
public:
    explicit SshPortForwardService(EventBus *bus, QObject *parent = nullptr);
    ~SshPortForwardService() override;

    virtual SshPortForwardResult start(const SshHostConfig &host, SshCommand::ForwardMode mode, quint16 remotePort,
                                       quint16 localPort, bool acceptNewHostKey, const QString &label,
                                       bool autoDetected, quint16 hostApiPort);
    SshPortForwardResult start(const SshHostConfig &host, quint16 remotePort, quint16 localPort,
                               bool acceptNewHostKey, const QString &label, bool autoDetected,
                               quint16 hostApiPort);
    // The outcome goes to `done` on this thread unless `context` is gone first; stopAll() ends
    // a start still coming up without an answer.
    virtual void startAsync(const SshHostConfig &host, SshCommand::ForwardMode mode, quint16 remotePort,
                            quint16 localPort, bool acceptNewHostKey, const QString &label, bool autoDetected,
                            quint16 hostApiPort, QObject *context,
                            const std::function<void(const SshPortForwardResult &)> &done);
    virtual bool stop(quint16 remotePort);
    virtual void stopAll();
    // Restarts every forward that does not run, on the local port it had.
    void restore(const SshHostConfig &host, bool acceptNewHostKey);

    virtual QList<SshPortForward> forwards() const;
    virtual int runningCount() const;
    bool isForwarding(quint16 remotePort) const;
    int indexOfRemote(quint16 remotePort) const;

    virtual QList<quint16> detectRemotePorts(const SshHostConfig &host, bool acceptNewHostKey, quint16 hostApiPort,
                                             QString *error);
    // The listing runs on the pool; `done` (ports, error text) runs on the thread of `context`.
    virtual void detectRemotePortsAsync(const SshHostConfig &host, bool acceptNewHostKey, quint16 hostApiPort,
                                        QObject *context,
                                        const std::function<void(const QList<quint16> &, const QString &)> &done);
    // The listing itself; blocks the calling thread (any thread).
    static QList<quint16> detectListenPorts(const SshHostConfig &host, bool acceptNewHostKey, quint16 hostApiPort,
                                            QString *error);

    static QString detectListenersCommand();
    static bool isReservedRemotePort(quint16 port, quint16 hostApiPort);
    static QList<SshListenAddress> parseListenerOutput(const QString &text);
    static bool parseAddressPort(const QString &token, QString *address, quint16 *port);
    static QList<quint16> suggestRemotePorts(const QList<SshListenAddress> &addresses, quint16 hostApiPort);

signals:
    void changed();

private:
    struct Entry
    {
        SshPortForward forward;
        QPointer<SshTunnel> tunnel;
    };

    // Fills `result` and returns true when the start ends before any process runs.
    bool refuseStart(SshPortForwardResult *result, quint16 hostApiPort) const;
    SshPortForwardResult finishStart(SshPortForwardResult result, SshTunnel *tunnel,
                                     const SshTunnelStartResult &started);
    void bindTunnel(Entry *entry);
    void onTunnelExited(quint16 remotePort, SshTunnel *tunnel);
    SshPortForward snapshot(const Entry &entry) const;
    QJsonObject payloadFor(const SshPortForward &forward) const;
    void publish(const QString &type, const QJsonObject &payload);
    void discardTunnel(SshTunnel *tunnel);

    EventBus *m_bus = nullptr;
    QList<Entry> m_entries;
    // Forwards of startAsync still coming up.
    QList<QPointer<SshTunnel>> m_starting;
};
