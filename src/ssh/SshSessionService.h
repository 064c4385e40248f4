#pragma once

#include "ssh/SshExecResult.h"
#include "ssh/SshHostConfig.h"
#include "ssh/SshHostInstallResult.h"
#include "ssh/SshHostKeys.h"
#include "ssh/SshHostKillResult.h"
#include "ssh/SshHostPlatform.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>

class EventBus;
class QThread;

// The one SSH connection of the application: which host is connected, what its identity
// probe said, and the host runtime of the last preparation (the remote host's port and
// token). Connect, host preparation and host kill each run on a short-lived thread of
// their own and report back by queued calls; all state lives on the GUI thread. At quit
// and on destruction the service asks its threads to stop and waits for them briefly.
// The virtual members are a test seam: the window's tests put scripted stand-ins behind
// the application's accessor.
class SshSessionService : public QObject
{
    Q_OBJECT
public:
    explicit SshSessionService(EventBus *bus, QObject *parent = nullptr);
    ~SshSessionService() override;

    // Ends with connectFinished (at once when ssh is missing); refused while connecting.
    virtual void connectToAsync(const SshHostConfig &target, bool acceptNewHostKey);
    virtual void disconnectFromHost();
    // Refused unless connected and no preparation or kill runs.
    virtual void prepareHostAsync(bool restartWithNewToken);
    virtual void killRemoteHostAsync();

    virtual bool isConnected() const;
    virtual bool isConnecting() const;
    virtual bool isPreparingHost() const;
    virtual bool isKillingHost() const;
    virtual SshHostConfig currentHost() const;
    virtual bool acceptNewHostKey() const;
    virtual QString lastUname() const;
    QString lastRemoteShell() const;
    virtual SshHostPlatform::Kind remotePlatform() const;
    virtual SshHostInstallResult hostRuntime() const;
    virtual bool hasHostRuntime() const;

    // The `ssh` program on PATH, empty when there is none.
    virtual QString sshBinary() const;
    // Plain host names of the user's OpenSSH configuration.
    virtual QStringList configuredHostAliases() const;
    // The target as the user's OpenSSH configuration resolves it, read anew each time.
    virtual SshHostConfig resolveTarget(const QString &text) const;
    // Display names of the target and its jump hops missing from known_hosts, target first.
    virtual QStringList unknownHostNames(const SshHostConfig &target) const;
    bool isHostKnown(const SshHostConfig &target) const;
    // The keys of the target and its jump hops that known_hosts lacks, with their
    // fingerprints, and their recording once the user accepted them (SshHostKeys). Both
    // block on OpenSSH programs and files: call them on a worker thread.
    virtual SshHostKeys::Scan scanUnknownHostKeys(const SshHostConfig &target) const;
    virtual bool acceptHostKeys(const QList<SshHostKeys::Key> &keys, QString *error) const;
    // A connect, preparation or kill thread has not finished yet (its answer may be one a
    // disconnect already dropped).
    bool hasRunningWork() const { return !m_workers.isEmpty(); }

signals:
    void connectFinished(const SshExecResult &result);
    void hostPrepareFinished(const SshHostInstallResult &result);
    void hostKillFinished(const SshHostKillResult &result);
    void remoteLog(const QString &line);
    void disconnected();

private:
    void startWorker(const std::function<void()> &work);
    void stopWorkers();
    void finishAsyncConnect(const SshHostConfig &target, const SshExecResult &result);
    SshExecResult finishConnect(const SshHostConfig &target, const SshExecResult &result);
    void finishPrepareHost(const SshHostInstallResult &result);
    void finishKillHost(const SshHostKillResult &result);
    void publish(const char *type, const QJsonObject &payload);

    EventBus *m_bus = nullptr;
    bool m_connected = false;
    bool m_connecting = false;
    bool m_preparingHost = false;
    bool m_killingHost = false;
    bool m_acceptNewHostKey = false;
    bool m_stopping = false;
    // Raised by every connect and disconnect: an answer of an older connection is dropped.
    quint64 m_generation = 0;
    SshHostConfig m_currentHost;
    QString m_lastUname;
    QString m_lastRemoteShell;
    SshHostInstallResult m_hostRuntime;
    // Threads still running, so quitting can stop and wait for them.
    QList<QThread *> m_workers;
};
