#pragma once

#include "ssh/SshFsMountService.h"
#include "ssh/SshPortForwardService.h"
#include "ssh/SshRemoteFolderService.h"
#include "ssh/SshSessionService.h"
#include "ssh/SshTunnelService.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

// One call a fake took, with its arguments in declaration order (an SshHostConfig as
// QVariant::fromValue, ports as quint16, flags as bool).
struct FakeSshCall
{
    QString name;
    QVariantList args;
};

// What every fake shares: the calls it took, the optional shared list of call names (so a
// test sees the order across the fakes) and its answers. Answers are delivered queued, as
// the real services do, unless the test holds them; held answers wait for release().
class FakeSshRecorder
{
public:
    explicit FakeSshRecorder(QStringList *names = nullptr);

    QList<FakeSshCall> calls() const { return m_calls; }
    QList<FakeSshCall> callsNamed(const QString &name) const;
    int count(const QString &name) const;
    // The last call of that name; an empty record when there is none.
    FakeSshCall last(const QString &name) const;
    void clearCalls() { m_calls.clear(); }
    // Also note each call's name in `names` (the existing list of a fake built on one).
    void setCallNames(QStringList *names) { m_names = names; }

    // Held answers stay queued here until release() (then in call order).
    void setHoldAnswers(bool hold) { m_hold = hold; }
    int heldAnswers() const { return m_held.size(); }
    // Delivers the held answers now, on the calling thread.
    void release();

protected:
    void record(const QString &name, const QVariantList &args = {});
    // Runs `answer` on the next pass of the event loop, or holds it.
    void answer(QObject *context, std::function<void()> answer);

private:
    QStringList *m_names = nullptr;
    QList<FakeSshCall> m_calls;
    bool m_hold = false;
    QList<std::function<void()>> m_held;
};

// The session service without an ssh program: phase, host and runtime are set by the test,
// and connect, prepare and kill answer with the scripted results (one per call, in order;
// the last one is reused; without one, success).
class FakeSshSessionService : public SshSessionService, public FakeSshRecorder
{
public:
    explicit FakeSshSessionService(EventBus *bus = nullptr, QObject *parent = nullptr);

    void setConnected(bool connected);
    // A connect that has not answered yet.
    void setConnecting(bool connecting);
    void setHost(const SshHostConfig &host);
    void setPreparingHost(bool preparing) { m_preparing = preparing; }
    void setKillingHost(bool killing) { m_killing = killing; }
    void setAcceptNewHostKey(bool accept) { m_acceptNew = accept; }
    void setRemotePlatform(SshHostPlatform::Kind kind) { m_platform = kind; }
    void setLastUname(const QString &uname) { m_uname = uname; }
    // hasHostRuntime() follows it as the real service does (ok, a port and a token).
    void setHostRuntime(const SshHostInstallResult &runtime) { m_runtime = runtime; }
    // Unset: the real lookup on PATH.
    void setSshBinary(const QString &path) { m_sshBinary = path; }
    void setConfiguredHostAliases(const QStringList &aliases) { m_aliases = aliases; }
    // Texts without a scripted answer resolve through the real configuration.
    void setResolvedTarget(const QString &text, const SshHostConfig &host) { m_resolved.insert(text, host); }
    // Unset: nothing is unknown.
    void setUnknownHostNames(const QStringList &names) { m_unknown = names; }

    void queueConnectResult(const SshExecResult &result) { m_connectResults.append(result); }
    void queuePrepareResult(const SshHostInstallResult &result) { m_prepareResults.append(result); }
    void queueKillResult(const SshHostKillResult &result) { m_killResults.append(result); }

    // Records "connectToAsync" (target, accept); refused while connecting. On success the
    // host, the key choice and the connected flag are taken over.
    void connectToAsync(const SshHostConfig &target, bool acceptNewHostKey) override;
    // Records "disconnectFromHost"; clears the host and the runtime, emits disconnected.
    void disconnectFromHost() override;
    // Records "prepareHostAsync" (restart); refused unless connected and idle.
    void prepareHostAsync(bool restartWithNewToken) override;
    // Records "killRemoteHostAsync"; refused unless connected and idle.
    void killRemoteHostAsync() override;

    bool isConnected() const override;
    bool isConnecting() const override;
    bool isPreparingHost() const override { return m_preparing; }
    bool isKillingHost() const override { return m_killing; }
    SshHostConfig currentHost() const override;
    bool acceptNewHostKey() const override { return m_acceptNew; }
    QString lastUname() const override { return m_uname; }
    SshHostPlatform::Kind remotePlatform() const override { return m_platform; }
    SshHostInstallResult hostRuntime() const override { return m_runtime; }
    bool hasHostRuntime() const override;
    QString sshBinary() const override;
    QStringList configuredHostAliases() const override { return m_aliases; }
    SshHostConfig resolveTarget(const QString &text) const override;
    QStringList unknownHostNames(const SshHostConfig &target) const override;
    // Hosts whose keys can be read only after the unknown ones were accepted (behind them).
    void setUnreadableHostNames(const QStringList &names) { m_unreadable = names; }
    // One scripted ED25519 key per unknown name, fingerprint "SHA256:fake-<name>"; the
    // unreadable names as unreadable. Names accepted are known from then on, and the
    // unreadable ones become readable.
    SshHostKeys::Scan scanUnknownHostKeys(const SshHostConfig &target) const override;
    // Notes the keys (acceptedHostKeys) and succeeds.
    bool acceptHostKeys(const QList<SshHostKeys::Key> &keys, QString *error) const override;
    QList<SshHostKeys::Key> acceptedHostKeys() const;

private:
    bool m_connected = false;
    bool m_connecting = false;
    bool m_preparing = false;
    bool m_killing = false;
    bool m_acceptNew = false;
    SshHostPlatform::Kind m_platform = SshHostPlatform::LinuxX64;
    QString m_uname;
    SshHostConfig m_host;
    SshHostInstallResult m_runtime;
    std::optional<QString> m_sshBinary;
    QStringList m_aliases;
    QHash<QString, SshHostConfig> m_resolved;
    QStringList m_unknown;
    // Written by acceptHostKeys on the window's worker thread.
    mutable QMutex m_acceptedMutex;
    mutable QList<SshHostKeys::Key> m_accepted; // guarded by m_acceptedMutex
    QStringList m_unreadable;
    mutable bool m_scanned = false;                 // guarded by m_acceptedMutex
    mutable QStringList m_scanUnknown;              // guarded by m_acceptedMutex
    mutable QStringList m_scanUnreadable;           // guarded by m_acceptedMutex
    QList<SshExecResult> m_connectResults;
    QList<SshHostInstallResult> m_prepareResults;
    QList<SshHostKillResult> m_killResults;
};

// Tunnel, forward, mount and remote-folder services that note each call of the members
// the window drives in one list shared by the four, so a test sees their order.
class FakeSshTunnelService : public SshTunnelService, public FakeSshRecorder
{
public:
    explicit FakeSshTunnelService(QStringList *calls);

    void setOpen(bool open) { m_open = open; }
    void setReconnecting(bool reconnecting) { m_reconnecting = reconnecting; }
    void setLocalPort(quint16 port) { m_localPort = port; }
    void setRemotePort(quint16 port) { m_remotePort = port; }
    void setConnectionToken(const QString &token) { m_token = token; }
    void setHost(const SshHostConfig &host) { m_host = host; }
    // Answers of openAsync, one per call (the last reused). Without one: success on local
    // port 51000 (or the one asked for), with the remote port and token of the call.
    void queueOpenResult(const SshTunnelHandshake &handshake) { m_openResults.append(handshake); }

    // The reconnect signals with the state the real service has when it emits them.
    void simulateDrop();
    void simulateReconnected(quint16 localPort, const QString &token);
    void simulateReconnectFailed(const QString &code, const QString &message);
    // The host behind the open forward stopped answering, as the real service finds it.
    void simulateHostLost();

    // Records "openAsync" (host, remotePort, token, localPort, accept); on success the
    // tunnel is open with that host, ports and token.
    void openAsync(const SshHostConfig &target, quint16 remotePort, const QString &token,
                   quint16 localPort, bool acceptNewHostKey) override;
    // Records "closeTunnel"; the tunnel is then closed.
    void closeTunnel() override;
    void retryIfNeeded() override;
    // Records "checkHostAsync".
    void checkHostAsync() override;

    bool isOpen() const override { return m_open; }
    bool isReconnecting() const override { return m_reconnecting; }
    bool isHostLost() const override { return m_hostLost; }
    quint16 localPort() const override { return m_localPort; }
    quint16 remotePort() const override { return m_remotePort; }
    SshHostConfig currentHost() const override { return m_host; }
    QString connectionToken() const override { return m_token; }

private:
    bool m_open = false;
    bool m_reconnecting = false;
    bool m_hostLost = false;
    quint16 m_localPort = 0;
    quint16 m_remotePort = 0;
    QString m_token;
    SshHostConfig m_host;
    QList<SshTunnelHandshake> m_openResults;
};

class FakeSshPortForwardService : public SshPortForwardService, public FakeSshRecorder
{
public:
    // One start() as the window asked for it.
    struct StartCall
    {
        SshHostConfig host;
        SshCommand::ForwardMode mode = SshCommand::ForwardMode::Local;
        quint16 remotePort = 0;
        quint16 localPort = 0;
        bool acceptNewHostKey = false;
        QString label;
        bool autoDetected = false;
        quint16 reservedPort = 0;
    };
    struct DetectCall
    {
        SshHostConfig host;
        bool acceptNewHostKey = false;
        quint16 reservedPort = 0;
    };

    explicit FakeSshPortForwardService(QStringList *calls);
    using SshPortForwardService::start;

    void setForwards(const QList<SshPortForward> &forwards);
    // Answers of start, one per call (the last reused). Without one: success on the local
    // port asked for, or 51001 and up for 0. A successful answer adds the forward.
    void queueStartResult(const SshPortForwardResult &result) { m_startResults.append(result); }
    // Ports and error text detectRemotePorts answers with.
    void setDetectedPorts(const QList<quint16> &ports, const QString &error = QString());
    QList<StartCall> starts() const { return m_starts; }
    QList<DetectCall> detections() const { return m_detections; }

    // Records "start" (host, mode as int, remote, local, accept, label, autoDetected,
    // reserved) and emits changed().
    SshPortForwardResult start(const SshHostConfig &host, SshCommand::ForwardMode mode, quint16 remotePort,
                               quint16 localPort, bool acceptNewHostKey, const QString &label,
                               bool autoDetected, quint16 hostApiPort) override;
    // Answers at once with start() (which the window's own road takes as it is).
    void startAsync(const SshHostConfig &host, SshCommand::ForwardMode mode, quint16 remotePort, quint16 localPort,
                    bool acceptNewHostKey, const QString &label, bool autoDetected, quint16 hostApiPort,
                    QObject *context, const std::function<void(const SshPortForwardResult &)> &done) override;
    // Records "stop" (remote); removes the forward and emits changed().
    bool stop(quint16 remotePort) override;
    void stopAll() override;
    QList<SshPortForward> forwards() const override { return m_forwards; }
    int runningCount() const override;
    // Records "detectRemotePorts" (host, accept, reserved).
    QList<quint16> detectRemotePorts(const SshHostConfig &host, bool acceptNewHostKey, quint16 hostApiPort,
                                     QString *error) override;
    // Answers at once with detectRemotePorts().
    void detectRemotePortsAsync(const SshHostConfig &host, bool acceptNewHostKey, quint16 hostApiPort,
                                QObject *context,
                                const std::function<void(const QList<quint16> &, const QString &)> &done) override;

private:
    QList<SshPortForward> m_forwards;
    QList<SshPortForwardResult> m_startResults;
    QList<StartCall> m_starts;
    QList<DetectCall> m_detections;
    QList<quint16> m_detected;
    QString m_detectError;
    quint16 m_nextLocalPort = 51001;
};

class FakeSshFsMountService : public SshFsMountService, public FakeSshRecorder
{
public:
    struct MountCall
    {
        SshHostConfig host;
        QString remotePath;
        QString mountPoint;
        bool acceptNewHostKey = false;
    };

    explicit FakeSshFsMountService(QStringList *calls);

    void setMounts(const QList<SshFsMount> &mounts) { m_mounts = mounts; }
    // Answers of mount, one per call (the last reused). Without one: success. A successful
    // answer records the mount.
    void queueMountResult(const SshFsMountResult &result) { m_mountResults.append(result); }
    QList<MountCall> mountCalls() const { return m_mountCalls; }

    // Records "mount" (host, remotePath, mountPoint, accept).
    SshFsMountResult mount(const SshHostConfig &host, const QString &remotePath, const QString &mountPoint,
                           bool acceptNewHostKey) override;
    // Answers at once with mount().
    void mountAsync(const SshHostConfig &host, const QString &remotePath, const QString &mountPoint,
                    bool acceptNewHostKey, QObject *context,
                    const std::function<void(const SshFsMountResult &)> &done) override;
    // Records "unmountAll"; forgets the mounts.
    void unmountAll() override;
    QList<SshFsMount> mounts() const override { return m_mounts; }
    bool hasMounts() const override { return !m_mounts.isEmpty(); }

private:
    QList<SshFsMount> m_mounts;
    QList<SshFsMountResult> m_mountResults;
    QList<MountCall> m_mountCalls;
};

class FakeSshRemoteFolderService : public SshRemoteFolderService, public FakeSshRecorder
{
public:
    explicit FakeSshRemoteFolderService(QStringList *calls);

    void setRemoteOpen(bool open) { m_remoteOpen = open; }
    // Answers of openAsync, one per call (the last reused). Without one: success with the
    // request's ssh+ URI, root and authority. A successful answer marks the folder open.
    void queueOpenResult(const WorkspaceOpenResult &result) { m_openResults.append(result); }
    void setRetargetResult(bool ok) { m_retargetOk = ok; }
    QList<SshRemoteFolderRequest> openRequests() const { return m_requests; }

    // Records "openAsync" (target, remotePath, remotePort, token, localPort, accept; the
    // whole request is in openRequests()).
    void openAsync(const SshRemoteFolderRequest &request) override;
    // Records "closeRemote"; the folder is then closed.
    void closeRemote() override;
    // Records "retargetTunneledApi" (port, token).
    bool retargetTunneledApi(quint16 localPort, const QString &token) override;
    bool isRemoteOpen() const override { return m_remoteOpen; }

private:
    bool m_remoteOpen = false;
    bool m_retargetOk = true;
    QList<WorkspaceOpenResult> m_openResults;
    QList<SshRemoteFolderRequest> m_requests;
};
