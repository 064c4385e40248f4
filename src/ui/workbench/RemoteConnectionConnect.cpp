// Reaching a host: the connect dialog, the host-key question, leaving the host connected
// before, and the road connect probe → host prepared → tunnel open → the wanted folder.

#include "ui/workbench/RemoteConnection.h"

#include "settings/AppSettings.h"
#include "ssh/SshConfig.h"
#include "ssh/SshCredentialStore.h"
#include "ssh/SshExecResult.h"
#include "ssh/SshHostInstallResult.h"
#include "ssh/SshHostPlatform.h"
#include "ssh/SshRemoteFolderService.h"
#include "ssh/SshSessionService.h"
#include "ssh/SshTunnelHandshake.h"
#include "ssh/SshTunnelService.h"
#include "ui/ssh/ConnectHostDialog.h"
#include "ui/workbench/FolderOpener.h"
#include "ui/workbench/PlainMessageBox.h"
#include "ui/workbench/WindowLaunch.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace {

// Runs blocking work on a thread of its own while the window keeps handling events; a
// busy dialog shows when it takes long and lets the user stop waiting (then nothing is
// returned and the work's late result is dropped).
template<typename Result>
std::optional<Result> waitForWork(QWidget *parent, const QString &label, std::function<Result()> work)
{
    auto result = std::make_shared<std::optional<Result>>();
    QThread *thread = QThread::create([result, work = std::move(work)]() { result->emplace(work()); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(thread, &QThread::finished, &loop, [&finished, &loop]() {
        finished = true;
        loop.quit();
    });
    QProgressDialog progress(label, QObject::tr("Cancel"), 0, 0, parent);
    // Not modal: the question that may follow is the one modal step.
    progress.setWindowModality(Qt::NonModal);
    progress.setMinimumDuration(400);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    QObject::connect(&progress, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
    thread->start();
    progress.setValue(0);
    if (!finished)
        loop.exec();
    if (!finished) {
        thread->requestInterruption();
        return std::nullopt;
    }
    return std::move(*result);
}

// A target text that ssh could read as an option, or that holds blanks or control
// characters, never reaches the configuration or a command line.
bool looksLikeOption(const QString &text)
{
    if (text.startsWith(QLatin1Char('-')))
        return true;
    for (const QChar ch : text) {
        if (ch.isSpace() || ch.category() == QChar::Other_Control || ch.category() == QChar::Other_Format)
            return true;
    }
    return false;
}

// One account on one machine: the authority the workspace URIs name, or the same endpoint
// reached as the same user.
bool sameSshHost(const SshHostConfig &a, const SshHostConfig &b)
{
    const QString authorityA = SshConfig::connectAuthority(a);
    if (!authorityA.isEmpty() && authorityA == SshConfig::connectAuthority(b))
        return true;
    return SshConfig::sameEndpoint(a, b) && a.user.trimmed() == b.user.trimmed();
}

} // namespace

void RemoteConnection::connectToHostFor(const QString &prefill)
{
    SshSessionService *ssh = m_services.sshSessions;
    if (m_connectPending || (ssh && ssh->isConnecting())) {
        PlainMessageBox::information(&m_window, tr("Connect to Host"), tr("A connection is already in progress."),
                                     QMessageBox::Ok);
        return;
    }
    if (!ssh)
        return;
    AppSettings *settings = m_services.settings;
    QString initial = settings ? settings->lastSshTarget() : QString();
    const QString launchTarget = m_services.launchTarget.trimmed();
    if (!launchTarget.isEmpty())
        initial = launchTarget;
    if (!prefill.trimmed().isEmpty())
        initial = prefill.trimmed();

    QString text;
    QString password;
    bool remember = false;
    {
        QPointer<ConnectHostDialog> dialog = new ConnectHostDialog(ssh->configuredHostAliases(), initial,
                                                                   m_services.themeManager, &m_window);
        const int answer = dialog->exec();
        if (!dialog)
            return;
        text = dialog->target();
        password = dialog->password();
        remember = dialog->rememberPassword();
        delete dialog;
        if (answer != QDialog::Accepted)
            return;
    }
    if (text.isEmpty())
        return;
    if (looksLikeOption(text)) {
        PlainMessageBox::warning(&m_window, tr("Connect to Host"), tr("Enter a host alias or user@host:port."),
                                 QMessageBox::Ok);
        return;
    }
    const SshHostConfig target = ssh->resolveTarget(text);
    if (target.alias.trimmed().isEmpty() && target.hostName.trimmed().isEmpty()) {
        PlainMessageBox::warning(&m_window, tr("Connect to Host"), tr("Enter a host alias or user@host:port."),
                                 QMessageBox::Ok);
        return;
    }
    if (ssh->sshBinary().isEmpty()) {
        PlainMessageBox::warning(&m_window, tr("Connect to Host"),
                                 tr("OpenSSH client (ssh) was not found. Install system OpenSSH and try again."),
                                 QMessageBox::Ok);
        return;
    }
    // The connected host keeps its connection.
    if (connectedToSshHost(target)) {
        reuseSshConnection();
        return;
    }
    // A folder remembered for another host is not opened on this one.
    if (!m_folders.wantedRemotePath().isEmpty()
        && SshConfig::connectAuthority(target) != m_folders.wantedRemoteAuthority())
        m_folders.forgetWantedRemoteFolder();

    if (!password.isEmpty()) {
        const QString identity = SshCredentialStore::identityFor(target);
        SshCredentialStore::setSessionSecret(identity, password);
        m_typedPassword = password;
        if (remember)
            SshCredentialStore::writePassword(identity, password);
        else
            SshCredentialStore::removePassword(identity);
    }
    if (settings)
        settings->setLastSshTarget(text);

    // Another host is reached only once this one is left (or in a new window); leaving
    // forgets what the old connection remembered, not the folder meant for this one. Its
    // questions come before the host keys are learned: a key goes to known_hosts only for a
    // connection that goes on.
    const QString remotePath = m_folders.wantedRemotePath();
    const HostLeave leave = askToLeaveConnectedHost(target, text);
    if (leave == HostLeave::Stay)
        return;
    bool acceptNewHostKeys = false;
    if (!confirmUnknownHost(target, &acceptNewHostKeys)) {
        // The folder stays open, its editors as they are.
        m_folders.forgetSettledFolder();
        return;
    }
    if (leave == HostLeave::Leave && ssh->isConnected()) {
        onRemoteSshLog(tr("Leaving %1 to connect to another host.").arg(sshHostLabel()));
        closeSshConnection();
        if (ssh->isConnected())
            return;
    }
    beginSshConnect(target, acceptNewHostKeys, remotePath);
}

bool RemoteConnection::confirmUnknownHost(const SshHostConfig &target, bool *acceptNewHostKeys)
{
    // Keys are recorded here, after the user saw them; the connection then checks strictly
    // against them and never takes a new key on its own.
    if (acceptNewHostKeys)
        *acceptNewHostKeys = false;
    SshSessionService *ssh = m_services.sshSessions;
    if (!ssh)
        return true;
    // One question at a time: the window keeps handling events while keys are read.
    if (m_hostKeyQuestion)
        return false;
    m_hostKeyQuestion = true;
    auto done = qScopeGuard([this] { m_hostKeyQuestion = false; });

    // A host behind a jump host can be read only once that one is known: each round asks
    // about the keys that could be read, then reads again.
    const int rounds = 2 + int(target.jumpHops.size());
    QStringList unreadable;
    for (int round = 0; round < rounds; ++round) {
        const std::optional<SshHostKeys::Scan> scan = waitForWork<SshHostKeys::Scan>(
            &m_window, tr("Reading the SSH host keys…"), [ssh = QPointer<SshSessionService>(ssh), target]() {
                return ssh ? ssh->scanUnknownHostKeys(target) : SshHostKeys::Scan();
            });
        if (!scan)
            return false;
        if (!scan->ok) {
            PlainMessageBox::warning(&m_window, tr("Unknown SSH host"),
                                     tr("The SSH host keys could not be read: %1").arg(scan->message),
                                     QMessageBox::Ok);
            return false;
        }
        if (scan->keys.isEmpty() && scan->unreadable.isEmpty())
            return true;
        unreadable = scan->unreadable;
        if (scan->keys.isEmpty())
            break;

        QStringList lines;
        QString host;
        for (const SshHostKeys::Key &key : scan->keys) {
            if (lines.isEmpty() || key.display != host) {
                host = key.display;
                lines.append(host);
            }
            lines.append(QStringLiteral("    %1 %2").arg(key.typeLabel, key.fingerprint));
        }
        QString text = tr("The authenticity of these SSH hosts cannot be established because they are not in "
                          "known_hosts:\n\n%1\n\nConnect and add the host keys? Changed keys are never overwritten.")
                           .arg(lines.join(QLatin1Char('\n')));
        if (!scan->unreadable.isEmpty())
            text += QStringLiteral("\n\n")
                + tr("The keys of %1 are read and shown next, through these hosts.")
                      .arg(scan->unreadable.join(QStringLiteral(", ")));
        const QMessageBox::StandardButton answer = PlainMessageBox::question(
            &m_window, tr("Unknown SSH host"), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return false;

        struct Written
        {
            bool ok = false;
            QString error;
        };
        const QList<SshHostKeys::Key> keys = scan->keys;
        const std::optional<Written> written = waitForWork<Written>(
            &m_window, tr("Adding the SSH host keys…"), [ssh = QPointer<SshSessionService>(ssh), keys]() {
                Written result;
                result.ok = ssh && ssh->acceptHostKeys(keys, &result.error);
                return result;
            });
        if (!written)
            return false;
        if (!written->ok) {
            PlainMessageBox::warning(&m_window, tr("Unknown SSH host"),
                                     tr("The host keys could not be added to known_hosts: %1").arg(written->error),
                                     QMessageBox::Ok);
            return false;
        }
        if (scan->unreadable.isEmpty())
            return true;
    }
    // What is left could not be read even with its route known.
    PlainMessageBox::warning(
        &m_window, tr("Unknown SSH host"),
        tr("These SSH hosts are not in known_hosts, and their host keys could not be read to show you "
           "their fingerprints:\n\n%1\n\nCheck and add their keys by connecting once with ssh in a terminal, "
           "then try again.")
            .arg(unreadable.join(QLatin1Char('\n'))),
        QMessageBox::Ok);
    return false;
}

bool RemoteConnection::leaveConnectedHostFor(const SshHostConfig &target, const QString &typed)
{
    const HostLeave leave = askToLeaveConnectedHost(target, typed);
    if (leave != HostLeave::Leave)
        return leave == HostLeave::NothingToLeave;
    onRemoteSshLog(tr("Leaving %1 to connect to another host.").arg(sshHostLabel()));
    closeSshConnection();
    SshSessionService *ssh = m_services.sshSessions;
    return !ssh || !ssh->isConnected();
}

RemoteConnection::HostLeave RemoteConnection::askToLeaveConnectedHost(const SshHostConfig &target,
                                                                      const QString &typed)
{
    SshSessionService *ssh = m_services.sshSessions;
    if (!ssh || !ssh->isConnected())
        return HostLeave::NothingToLeave;
    if (sameSshHost(ssh->currentHost(), target)) {
        reuseSshConnection();
        return HostLeave::Stay;
    }
    SshRemoteFolderService *folders = m_services.sshRemoteFolders;
    if (folders && folders->isRemoteOpen()) {
        const QString current = sshHostLabel();
        const QString next = target.alias.trimmed().isEmpty() ? SshConfig::connectAuthority(target)
                                                              : target.alias.trimmed();
        QMessageBox box(QMessageBox::Question, tr("Connect to Host"),
                        tr("A remote folder on %1 is open in this window.\n\nClose it and connect this "
                           "window to %2, or connect to %2 in a new window?")
                            .arg(current, next),
                        QMessageBox::Yes | QMessageBox::Open | QMessageBox::Cancel, &m_window);
        box.setTextFormat(Qt::PlainText);
        box.button(QMessageBox::Yes)->setText(tr("Close Folder and Connect"));
        box.button(QMessageBox::Open)->setText(tr("Open in New Window"));
        box.setDefaultButton(QMessageBox::Cancel);
        const int answer = box.exec();
        if (answer == QMessageBox::Open) {
            WindowLaunch launch;
            launch.newWindow = true;
            launch.connectHost = true;
            launch.connectHostTarget = typed;
            emit newWindowWanted(launch);
            return HostLeave::Stay;
        }
        if (answer != QMessageBox::Yes)
            return HostLeave::Stay;
        // The question ran an event loop: the connection may have ended meanwhile.
        if (!ssh->isConnected())
            return HostLeave::NothingToLeave;
    }
    // Cancel keeps the connection and the folder as they are.
    if (!m_folders.settleRemoteFolderEditors())
        return HostLeave::Stay;
    if (!ssh->isConnected()) {
        m_folders.forgetSettledFolder();
        return HostLeave::NothingToLeave;
    }
    return HostLeave::Leave;
}

void RemoteConnection::reuseSshConnection()
{
    SshSessionService *ssh = m_services.sshSessions;
    SshTunnelService *tunnel = m_services.sshTunnels;
    if (!ssh || ssh->isPreparingHost() || ssh->isKillingHost() || m_awaitingHostTunnel) {
        onRemoteSshLog(tr("Already connected to %1.").arg(sshHostLabel()));
        emit changed();
        return;
    }
    // A connection whose host is lost (or given up) is brought back, not kept as it is.
    if (m_recoveryGaveUp || (tunnel && tunnel->isHostLost()) || !ssh->hasHostRuntime()) {
        onRemoteSshLog(tr("Reconnecting to %1…").arg(sshHostLabel()));
        retryRemoteConnection();
        return;
    }
    onRemoteSshLog(tr("Already connected to %1.").arg(sshHostLabel()));
    if (tunnel && !tunnel->isOpen())
        tunnel->retryIfNeeded();
    else if (tunnel)
        // The host is asked whether it still answers; one that is gone is brought back.
        tunnel->checkHostAsync();
    emit changed();
}

bool RemoteConnection::connectedToSshHost(const SshHostConfig &target) const
{
    SshSessionService *ssh = m_services.sshSessions;
    return ssh && ssh->isConnected() && sameSshHost(ssh->currentHost(), target);
}

bool RemoteConnection::remoteFolderOnConnectedHost() const
{
    SshSessionService *ssh = m_services.sshSessions;
    WorkspaceService *workspace = m_services.workspaceService;
    const WorkspaceHandle handle = workspace ? workspace->handle() : WorkspaceHandle();
    if (!ssh || !handle.isSsh())
        return true;
    const SshHostConfig current = ssh->currentHost();
    return handle.authority == SshConfig::connectAuthority(current)
           || sameSshHost(ssh->resolveTarget(handle.authority), current);
}

void RemoteConnection::beginSshConnect(const SshHostConfig &target, bool acceptNewHostKeys, const QString &remotePath)
{
    // Whatever the previous connection still waits for is not taken any more.
    ++m_generation;
    m_awaitingHostTunnel = false;
    m_folders.wantRemoteFolder(target, remotePath);
    m_target = target;
    m_targetLabel = target.alias.isEmpty() ? target.hostName : target.alias;
    m_connectPending = true;
    m_hostTokenRotated = false;
    m_recoveryAttempt = 0;
    m_recoveryGaveUp = false;
    emit changed();
    if (SshSessionService *ssh = m_services.sshSessions)
        ssh->connectToAsync(target, acceptNewHostKeys);
}

void RemoteConnection::onSshConnectFinished(const SshExecResult &result)
{
    // Only the connect this window started is answered here.
    if (!m_connectPending)
        return;
    m_connectPending = false;
    emit changed();
    SshSessionService *ssh = m_services.sshSessions;
    if (!result.ok) {
        QString text = result.message;
        if (result.errorCode == QLatin1String("host_key_changed")) {
            text = tr("Remote host identification has changed. The stored host key was not overwritten.\n\n%1")
                       .arg(result.message);
        } else if (result.errorCode == QLatin1String("auth_failed")) {
            forgetSshPassword(m_target);
            text = tr("SSH authentication failed. Saved password was forgotten; enter it again.");
        }
        if (m_folders.restoringLastRemote())
            onRemoteSshLog(text);
        else
            PlainMessageBox::warning(&m_window, tr("Connect to Host"), maskSshSecrets(text), QMessageBox::Ok);
        m_targetLabel.clear();
        m_folders.dropWantedRemoteFolder();
        return;
    }
    onRemoteSshLog(tr("Authenticated to %1").arg(sshHostLabel()));
    const QString jump = ssh ? SshConfig::jumpLabel(ssh->currentHost()) : QString();
    if (!jump.isEmpty())
        onRemoteSshLog(tr("Reached through jump host: %1").arg(jump));
    // The machine's own words; the probe's shell marker is ours and stays out of the log.
    const QString uname = SshHostPlatform::unameFromIdentity(result.probeOutput);
    if (!uname.isEmpty())
        onRemoteSshLog(uname);
    if (ssh) {
        m_hostPrepareAskedIn = m_generation;
        ssh->prepareHostAsync(false);
    }
    emit changed();
}

void RemoteConnection::onHostPrepareFinished(const SshHostInstallResult &result)
{
    rememberSshSecret(result.connectionToken);
    SshSessionService *ssh = m_services.sshSessions;
    // An install that ends after its connection was closed, or after a newer connect began,
    // opens nothing and says nothing.
    if (m_hostPrepareAskedIn != m_generation || !ssh || !ssh->isConnected()) {
        emit changed();
        return;
    }
    if (!result.ok && m_recoveryAttempt > 0) {
        // Brought back on its own: a failed try is followed by the next, not by a question.
        hostRecoveryFailed(result.message);
        return;
    }
    if (!result.ok) {
        onRemoteSshLog(tr("Host install failed: %1").arg(result.message));
        emit changed();
        if (result.errorCode == QLatin1String("auth_failed"))
            forgetSshPassword(ssh->currentHost());
        m_folders.dropWantedRemoteFolder();
        PlainMessageBox::warning(&m_window, tr("Connect to Host"),
                                 tr("SSH authenticated, but Vorlix host could not be installed or started.\n\n%1")
                                     .arg(maskSshSecrets(result.message)),
                                 QMessageBox::Ok);
        return;
    }
    if (result.reused)
        onRemoteSshLog(tr("Reusing the Vorlix host already running on the server…"));
    else if (result.updated)
        onRemoteSshLog(tr("Updated remote Vorlix host to client version %1…").arg(result.hostVersion));
    else
        onRemoteSshLog(tr("Opening SSH tunnel to the host Local API…"));
    showOverlay(tr("Opening SSH tunnel…"));
    m_awaitingHostTunnel = true;
    if (SshTunnelService *tunnel = m_services.sshTunnels)
        tunnel->openAsync(ssh->currentHost(), result.localApiPort, result.connectionToken, 0, ssh->acceptNewHostKey());
}

void RemoteConnection::onTunnelOpenedForHost(const SshTunnelHandshake &tunnel)
{
    // Other callers of the tunnel service get their own answers through this signal.
    if (!m_awaitingHostTunnel)
        return;
    m_awaitingHostTunnel = false;
    rememberSshSecret(tunnel.token);
    SshTunnelService *tunnelService = m_services.sshTunnels;
    if (tunnelService)
        rememberSshSecret(tunnelService->connectionToken());
    if (!tunnel.ok) {
        hideOverlay();
        if (rotateHostTokenIfNeeded(tunnel.errorCode))
            return;
        if (m_recoveryAttempt > 0) {
            hostRecoveryFailed(tunnel.message);
            return;
        }
        onRemoteSshLog(tr("Tunnel failed: %1").arg(tunnel.message));
        emit changed();
        if (tunnel.errorCode == QLatin1String("auth_failed")) {
            if (SshSessionService *ssh = m_services.sshSessions)
                forgetSshPassword(ssh->currentHost());
        }
        m_folders.dropWantedRemoteFolder();
        PlainMessageBox::warning(&m_window, tr("Connect to Host"), maskSshSecrets(tunnel.message), QMessageBox::Ok);
        return;
    }
    m_hostTokenRotated = false;
    if (m_recoveryAttempt > 0 || m_recoveryGaveUp) {
        m_recoveryAttempt = 0;
        m_recoveryGaveUp = false;
        onRemoteSshLog(tr("Reconnected to %1.").arg(sshHostLabel()));
    }
    SshRemoteFolderService *folders = m_services.sshRemoteFolders;
    if (folders && folders->isRemoteOpen() && !remoteFolderOnConnectedHost()) {
        // A folder of another host is never moved onto this one's tunnel; its unsaved
        // editors are asked about first, as on every other road out of a folder.
        const quint64 generation = m_generation;
        if (!m_folders.settleRemoteFolderEditors()) {
            if (generation == m_generation) {
                onRemoteSshLog(tr("The open remote folder belongs to another host; it stays open and saves once "
                                  "this window is connected to its host again."));
                m_folders.dropWantedRemoteFolder();
                hideOverlay();
                emit changed();
            }
            return;
        }
        // The question ran an event loop: a connection ended or begun meanwhile goes its own way.
        if (generation != m_generation) {
            m_folders.forgetSettledFolder();
            return;
        }
        onRemoteSshLog(tr("The open remote folder belongs to another host; it was closed."));
        if (WorkspaceService *workspace = m_services.workspaceService)
            workspace->close();
    } else if (folders && folders->isRemoteOpen()) {
        applyTunnelToOpenWorkspace(tunnel.localPort, tunnelService ? tunnelService->connectionToken() : tunnel.token);
        onRemoteSshLog(tr("Reconnected to the Vorlix host."));
        hideOverlay();
        emit changed();
        return;
    }
    if (m_folders.openWantedRemoteFolder())
        return;
    hideOverlay();
    onRemoteSshLog(tr("Connected. Use Open Remote Folder to pick a directory on the host."));
    emit changed();
}

bool RemoteConnection::rotateHostTokenIfNeeded(const QString &errorCode)
{
    SshSessionService *ssh = m_services.sshSessions;
    if (!SshTunnelService::isStaleToken(errorCode) || m_hostTokenRotated || !ssh || !ssh->isConnected()
        || ssh->isPreparingHost())
        return false;
    m_hostTokenRotated = true;
    // The host may have been started again (by another desktop too): its token is read
    // anew, and a new host starts only when none runs. A restart would stop a host that
    // serves someone else.
    onRemoteSshLog(tr("Host rejected the connection token. Preparing the host again…"));
    emit changed();
    m_hostPrepareAskedIn = m_generation;
    ssh->prepareHostAsync(false);
    return true;
}
