#include "ui/workbench/MainWindow.h"

#include "ui/workbench/WindowLaunch.h"
#include "core/AppLog.h"
#include "settings/AppSettings.h"
#include "ssh/SshConfig.h"
#include "ssh/SshCredentialStore.h"
#include "ssh/SshExecResult.h"
#include "ssh/SshFsMountService.h"
#include "ssh/SshHostInstall.h"
#include "ssh/SshHostInstallResult.h"
#include "ssh/SshHostKillResult.h"
#include "ssh/SshHostPlatform.h"
#include "ssh/SshPortForwardService.h"
#include "ssh/SshRemoteFolderService.h"
#include "ssh/SshSessionService.h"
#include "ssh/SshTunnelHandshake.h"
#include "ssh/SshTunnelService.h"
#include "ui/ssh/ConnectHostDialog.h"
#include "ui/workbench/BottomPanel.h"
#include "ui/workbench/FolderOpener.h"
#include "ui/workbench/PlainMessageBox.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace {






// A target text that ssh could read as an option, or that holds blanks or control
// characters, never reaches the configuration or a command line.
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

void MainWindow::updateRemoteStatusButton()
{
    if (!remoteStatusButton)
        return;
    SshSessionService *ssh = m_services.sshSessions;
    SshTunnelService *tunnel = m_services.sshTunnels;
    QString state;
    QString text;
    QString tip;
    if (sshConnectPending || (ssh && ssh->isConnecting())) {
        state = QStringLiteral("connecting");
        text = tr("SSH: connecting…");
        tip = tr("Authenticating to the SSH host…");
    } else if (ssh && ssh->isKillingHost()) {
        state = QStringLiteral("connecting");
        text = tr("SSH: stopping host…");
        tip = tr("Stopping the Vorlix host process on the remote machine.");
    } else if (ssh && ssh->isConnected() && hostRecoveryGaveUp) {
        const QString label = sshHostLabel();
        state = QStringLiteral("lost");
        text = tr("SSH: %1 (lost)").arg(label);
        tip = tr("The connection to %1 is lost. Click to retry.").arg(label);
    } else if (ssh && ssh->isConnected() && (hostRecoveryAttempt > 0 || (tunnel && tunnel->isHostLost()))) {
        state = QStringLiteral("connecting");
        text = tr("SSH: reconnecting…");
        tip = tr("The Vorlix host on %1 stopped; starting it again…").arg(sshHostLabel());
    } else if (ssh && ssh->isPreparingHost()) {
        state = QStringLiteral("connecting");
        text = tr("SSH: installing host…");
        tip = tr("Installing and starting Vorlix host on the remote machine. Details are in Remote SSH.");
    } else if (tunnel && tunnel->isReconnecting()) {
        state = QStringLiteral("connecting");
        text = tr("SSH: reconnecting…");
        tip = tr("The connection to %1 dropped. Reconnecting to %1…").arg(sshHostLabel());
    } else if (ssh && ssh->isConnected()) {
        const QString label = sshHostLabel();
        state = QStringLiteral("connected");
        text = tr("SSH: %1").arg(label);
        tip = tr("Connected to %1. Click for remote commands.").arg(label);
    } else {
        state = QStringLiteral("local");
        text = tr("Local");
        tip = tr("This window is using the local machine. Click to connect to an SSH host.");
    }
    remoteStatusButton->setText(text);
    remoteStatusButton->setToolTip(tip);
    if (remoteStatusButton->property("sshState").toString() != state) {
        remoteStatusButton->setProperty("sshState", state);
        remoteStatusButton->style()->unpolish(remoteStatusButton);
        remoteStatusButton->style()->polish(remoteStatusButton);
    }
}

void MainWindow::connectToHost()
{
    connectToHostFor(QString());
}

void MainWindow::connectToHostFor(const QString &prefill)
{
    SshSessionService *ssh = m_services.sshSessions;
    if (sshConnectPending || (ssh && ssh->isConnecting())) {
        PlainMessageBox::information(this, tr("Connect to Host"), tr("A connection is already in progress."),
                                     QMessageBox::Ok);
        return;
    }
    if (!ssh)
        return;
    AppSettings *settings = m_services.settings;
    QString initial = settings ? settings->lastSshTarget() : QString();
    const QString launchTarget = m_services.launch.connectHostTarget.trimmed();
    if (!launchTarget.isEmpty())
        initial = launchTarget;
    if (!prefill.trimmed().isEmpty())
        initial = prefill.trimmed();

    QString text;
    QString password;
    bool remember = false;
    {
        QPointer<ConnectHostDialog> dialog = new ConnectHostDialog(ssh->configuredHostAliases(), initial, this);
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
        PlainMessageBox::warning(this, tr("Connect to Host"), tr("Enter a host alias or user@host:port."),
                                 QMessageBox::Ok);
        return;
    }
    const SshHostConfig target = ssh->resolveTarget(text);
    if (target.alias.trimmed().isEmpty() && target.hostName.trimmed().isEmpty()) {
        PlainMessageBox::warning(this, tr("Connect to Host"), tr("Enter a host alias or user@host:port."),
                                 QMessageBox::Ok);
        return;
    }
    if (ssh->sshBinary().isEmpty()) {
        PlainMessageBox::warning(this, tr("Connect to Host"),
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
    if (!folderOpener->wantedRemotePath().isEmpty()
        && SshConfig::connectAuthority(target) != folderOpener->wantedRemoteAuthority())
        folderOpener->forgetWantedRemoteFolder();

    if (!password.isEmpty()) {
        const QString identity = SshCredentialStore::identityFor(target);
        SshCredentialStore::setSessionSecret(identity, password);
        sshTypedPassword = password;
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
    const QString remotePath = folderOpener->wantedRemotePath();
    const HostLeave leave = askToLeaveConnectedHost(target, text);
    if (leave == HostLeave::Stay)
        return;
    bool acceptNewHostKeys = false;
    if (!confirmUnknownHost(target, &acceptNewHostKeys)) {
        // The folder stays open, its editors as they are.
        folderOpener->forgetSettledFolder();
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

bool MainWindow::confirmUnknownHost(const SshHostConfig &target, bool *acceptNewHostKeys)
{
    // Keys are recorded here, after the user saw them; the connection then checks strictly
    // against them and never takes a new key on its own.
    if (acceptNewHostKeys)
        *acceptNewHostKeys = false;
    SshSessionService *ssh = m_services.sshSessions;
    if (!ssh)
        return true;
    // One question at a time: the window keeps handling events while keys are read.
    static const char *const kBusy = "vorlixHostKeyQuestion";
    if (property(kBusy).toBool())
        return false;
    setProperty(kBusy, true);
    auto done = qScopeGuard([this] { setProperty(kBusy, false); });

    // A host behind a jump host can be read only once that one is known: each round asks
    // about the keys that could be read, then reads again.
    const int rounds = 2 + int(target.jumpHops.size());
    QStringList unreadable;
    for (int round = 0; round < rounds; ++round) {
        const std::optional<SshHostKeys::Scan> scan = waitForWork<SshHostKeys::Scan>(
            this, tr("Reading the SSH host keys…"), [ssh = QPointer<SshSessionService>(ssh), target]() {
                return ssh ? ssh->scanUnknownHostKeys(target) : SshHostKeys::Scan();
            });
        if (!scan)
            return false;
        if (!scan->ok) {
            PlainMessageBox::warning(this, tr("Unknown SSH host"),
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
            this, tr("Unknown SSH host"), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return false;

        struct Written
        {
            bool ok = false;
            QString error;
        };
        const QList<SshHostKeys::Key> keys = scan->keys;
        const std::optional<Written> written = waitForWork<Written>(
            this, tr("Adding the SSH host keys…"), [ssh = QPointer<SshSessionService>(ssh), keys]() {
                Written result;
                result.ok = ssh && ssh->acceptHostKeys(keys, &result.error);
                return result;
            });
        if (!written)
            return false;
        if (!written->ok) {
            PlainMessageBox::warning(this, tr("Unknown SSH host"),
                                     tr("The host keys could not be added to known_hosts: %1").arg(written->error),
                                     QMessageBox::Ok);
            return false;
        }
        if (scan->unreadable.isEmpty())
            return true;
    }
    // What is left could not be read even with its route known.
    PlainMessageBox::warning(
        this, tr("Unknown SSH host"),
        tr("These SSH hosts are not in known_hosts, and their host keys could not be read to show you "
           "their fingerprints:\n\n%1\n\nCheck and add their keys by connecting once with ssh in a terminal, "
           "then try again.")
            .arg(unreadable.join(QLatin1Char('\n'))),
        QMessageBox::Ok);
    return false;
}

bool MainWindow::leaveConnectedHostFor(const SshHostConfig &target, const QString &typed)
{
    const HostLeave leave = askToLeaveConnectedHost(target, typed);
    if (leave != HostLeave::Leave)
        return leave == HostLeave::NothingToLeave;
    onRemoteSshLog(tr("Leaving %1 to connect to another host.").arg(sshHostLabel()));
    closeSshConnection();
    SshSessionService *ssh = m_services.sshSessions;
    return !ssh || !ssh->isConnected();
}

MainWindow::HostLeave MainWindow::askToLeaveConnectedHost(const SshHostConfig &target, const QString &typed)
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
                        QMessageBox::Yes | QMessageBox::Open | QMessageBox::Cancel, this);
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
            spawnSecondaryWindow(launch);
            return HostLeave::Stay;
        }
        if (answer != QMessageBox::Yes)
            return HostLeave::Stay;
        // The question ran an event loop: the connection may have ended meanwhile.
        if (!ssh->isConnected())
            return HostLeave::NothingToLeave;
    }
    // Cancel keeps the connection and the folder as they are.
    if (!folderOpener->settleRemoteFolderEditors())
        return HostLeave::Stay;
    if (!ssh->isConnected()) {
        folderOpener->forgetSettledFolder();
        return HostLeave::NothingToLeave;
    }
    return HostLeave::Leave;
}

void MainWindow::reuseSshConnection()
{
    SshSessionService *ssh = m_services.sshSessions;
    SshTunnelService *tunnel = m_services.sshTunnels;
    if (!ssh || ssh->isPreparingHost() || ssh->isKillingHost() || awaitingHostTunnel) {
        onRemoteSshLog(tr("Already connected to %1.").arg(sshHostLabel()));
        updateStatusMessage();
        return;
    }
    // A connection whose host is lost (or given up) is brought back, not kept as it is.
    if (hostRecoveryGaveUp || (tunnel && tunnel->isHostLost()) || !ssh->hasHostRuntime()) {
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
    updateStatusMessage();
}

void MainWindow::onRemoteHostLost()
{
    SshSessionService *ssh = m_services.sshSessions;
    if (!ssh || !ssh->isConnected() || hostKillPending || ssh->isKillingHost())
        return;
    if (hostRecoveryAttempt > 0 || ssh->isPreparingHost() || awaitingHostTunnel) {
        updateStatusMessage();
        return;
    }
    onRemoteSshLog(tr("The Vorlix host on %1 stopped; starting it again…").arg(sshHostLabel()));
    retryRemoteConnection();
}

void MainWindow::retryRemoteConnection()
{
    hostRecoveryGaveUp = false;
    hostRecoveryAttempt = 0;
    recoverRemoteHost();
}

namespace {
constexpr int kHostRecoveryTries = 4;
}

void MainWindow::recoverRemoteHost()
{
    SshSessionService *ssh = m_services.sshSessions;
    if (!ssh || !ssh->isConnected()) {
        hostRecoveryAttempt = 0;
        updateStatusMessage();
        return;
    }
    // One road at a time: a preparation or tunnel under way answers for this try too.
    if (ssh->isPreparingHost() || ssh->isKillingHost() || awaitingHostTunnel)
        return;
    ++hostRecoveryAttempt;
    hostRecoveryGaveUp = false;
    if (hostRecoveryAttempt > 1)
        onRemoteSshLog(tr("Reconnecting to %1 (try %2 of %3)…")
                           .arg(sshHostLabel())
                           .arg(hostRecoveryAttempt)
                           .arg(kHostRecoveryTries));
    hostTokenRotated = false;
    hostPrepareAskedIn = sshGeneration;
    ssh->prepareHostAsync(false);
    updateStatusMessage();
}

void MainWindow::hostRecoveryFailed(const QString &message)
{
    hostRecoveryFailure = maskSshSecrets(message).section(QLatin1Char('\n'), 0, 0).trimmed();
    onRemoteSshLog(tr("Reconnecting to %1 failed: %2").arg(sshHostLabel(), maskSshSecrets(message)));
    if (hostRecoveryAttempt >= kHostRecoveryTries) {
        giveUpHostRecovery();
        return;
    }
    // The next try after a pause that grows with each one; a connection ended or begun
    // meanwhile takes none.
    const quint64 generation = sshGeneration;
    QTimer::singleShot(1000 * hostRecoveryAttempt, this, [this, generation] {
        if (generation == sshGeneration && hostRecoveryAttempt > 0 && !hostRecoveryGaveUp)
            recoverRemoteHost();
    });
    updateStatusMessage();
}

void MainWindow::giveUpHostRecovery()
{
    hostRecoveryAttempt = 0;
    hostRecoveryGaveUp = true;
    const QString label = sshHostLabel();
    onRemoteSshLog(tr("The connection to %1 could not be brought back.").arg(label));
    updateStatusMessage();
    const quint64 generation = sshGeneration;
    // The box says why in the host's (or the tunnel's) own words, not only that it failed.
    const QString why = std::exchange(hostRecoveryFailure, QString());
    const QString text = why.isEmpty()
                             ? tr("The connection to %1 is lost and could not be brought back. Your open files keep "
                                  "their text.\n\nRetry now, or later from the remote status button.")
                                   .arg(label)
                             : tr("The connection to %1 is lost and could not be brought back: %2\n\nYour open "
                                  "files keep their text. Retry now, or later from the remote status button.")
                                   .arg(label, why);
    QMessageBox box(QMessageBox::Warning, tr("Connection Lost"), text, QMessageBox::Retry | QMessageBox::Close, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Retry);
    const int answer = box.exec();
    // The question ran an event loop: the connection may have ended or come back meanwhile.
    if (answer == QMessageBox::Retry && generation == sshGeneration && hostRecoveryGaveUp)
        retryRemoteConnection();
}

bool MainWindow::remoteConnectionDown() const
{
    SshSessionService *ssh = m_services.sshSessions;
    SshTunnelService *tunnel = m_services.sshTunnels;
    if (!ssh || !ssh->isConnected())
        return false;
    return hostRecoveryGaveUp || hostRecoveryAttempt > 0 || (tunnel && (tunnel->isHostLost() || tunnel->isReconnecting()));
}

QString MainWindow::remoteConnectionNotice() const
{
    if (!remoteConnectionDown())
        return QString();
    if (hostRecoveryGaveUp)
        return tr("Connection to %1 lost").arg(sshHostLabel());
    return tr("Reconnecting to %1…").arg(sshHostLabel());
}

bool MainWindow::connectedToSshHost(const SshHostConfig &target) const
{
    SshSessionService *ssh = m_services.sshSessions;
    return ssh && ssh->isConnected() && sameSshHost(ssh->currentHost(), target);
}

bool MainWindow::remoteFolderOnConnectedHost() const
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

void MainWindow::beginSshConnect(const SshHostConfig &target, bool acceptNewHostKeys, const QString &remotePath)
{
    // Whatever the previous connection still waits for is not taken any more.
    ++sshGeneration;
    awaitingHostTunnel = false;
    folderOpener->wantRemoteFolder(target, remotePath);
    sshTarget = target;
    sshTargetLabel = target.alias.isEmpty() ? target.hostName : target.alias;
    sshConnectPending = true;
    hostTokenRotated = false;
    hostRecoveryAttempt = 0;
    hostRecoveryGaveUp = false;
    updateStatusMessage();
    if (SshSessionService *ssh = m_services.sshSessions)
        ssh->connectToAsync(target, acceptNewHostKeys);
}

QString MainWindow::sshHostLabel() const
{
    SshSessionService *ssh = m_services.sshSessions;
    const SshHostConfig host = ssh ? ssh->currentHost() : SshHostConfig();
    QString label;
    if (!host.alias.trimmed().isEmpty())
        label = host.alias.trimmed();
    else if (!host.user.trimmed().isEmpty() && !host.hostName.trimmed().isEmpty())
        label = host.user.trimmed() + QLatin1Char('@') + host.hostName.trimmed();
    else
        label = sshTargetLabel.isEmpty() ? host.hostName : sshTargetLabel;
    const QString jump = SshConfig::jumpLabel(host);
    if (!jump.isEmpty())
        label = tr("%1 via %2").arg(label, jump);
    return label;
}

void MainWindow::onSshConnectFinished(const SshExecResult &result)
{
    // Only the connect this window started is answered here.
    if (!sshConnectPending)
        return;
    sshConnectPending = false;
    updateStatusMessage();
    SshSessionService *ssh = m_services.sshSessions;
    if (!result.ok) {
        QString text = result.message;
        if (result.errorCode == QLatin1String("host_key_changed")) {
            text = tr("Remote host identification has changed. The stored host key was not overwritten.\n\n%1")
                       .arg(result.message);
        } else if (result.errorCode == QLatin1String("auth_failed")) {
            forgetSshPassword(sshTarget);
            text = tr("SSH authentication failed. Saved password was forgotten; enter it again.");
        }
        if (folderOpener->restoringLastRemote())
            onRemoteSshLog(text);
        else
            PlainMessageBox::warning(this, tr("Connect to Host"), maskSshSecrets(text), QMessageBox::Ok);
        sshTargetLabel.clear();
        folderOpener->dropWantedRemoteFolder();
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
        hostPrepareAskedIn = sshGeneration;
        ssh->prepareHostAsync(false);
    }
    updateStatusMessage();
}

void MainWindow::onHostPrepareFinished(const SshHostInstallResult &result)
{
    rememberSshSecret(result.connectionToken);
    SshSessionService *ssh = m_services.sshSessions;
    // An install that ends after its connection was closed, or after a newer connect began,
    // opens nothing and says nothing.
    if (hostPrepareAskedIn != sshGeneration || !ssh || !ssh->isConnected()) {
        updateStatusMessage();
        return;
    }
    if (!result.ok && hostRecoveryAttempt > 0) {
        // Brought back on its own: a failed try is followed by the next, not by a question.
        hostRecoveryFailed(result.message);
        return;
    }
    if (!result.ok) {
        onRemoteSshLog(tr("Host install failed: %1").arg(result.message));
        updateStatusMessage();
        if (result.errorCode == QLatin1String("auth_failed") && ssh)
            forgetSshPassword(ssh->currentHost());
        folderOpener->dropWantedRemoteFolder();
        PlainMessageBox::warning(
            this, tr("Connect to Host"),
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
    setRestoringOverlayVisible(true, tr("Opening SSH tunnel…"));
    awaitingHostTunnel = true;
    if (SshTunnelService *tunnel = m_services.sshTunnels) {
        tunnel->openAsync(ssh ? ssh->currentHost() : sshTarget, result.localApiPort, result.connectionToken, 0,
                          ssh && ssh->acceptNewHostKey());
    }
}

void MainWindow::onTunnelOpenedForHost(const SshTunnelHandshake &tunnel)
{
    // Other callers of the tunnel service get their own answers through this signal.
    if (!awaitingHostTunnel)
        return;
    awaitingHostTunnel = false;
    rememberSshSecret(tunnel.token);
    SshTunnelService *tunnelService = m_services.sshTunnels;
    if (tunnelService)
        rememberSshSecret(tunnelService->connectionToken());
    if (!tunnel.ok) {
        setRestoringOverlayVisible(false);
        if (rotateHostTokenIfNeeded(tunnel.errorCode))
            return;
        if (hostRecoveryAttempt > 0) {
            hostRecoveryFailed(tunnel.message);
            return;
        }
        onRemoteSshLog(tr("Tunnel failed: %1").arg(tunnel.message));
        updateStatusMessage();
        if (tunnel.errorCode == QLatin1String("auth_failed")) {
            if (SshSessionService *ssh = m_services.sshSessions)
                forgetSshPassword(ssh->currentHost());
        }
        folderOpener->dropWantedRemoteFolder();
        PlainMessageBox::warning(this, tr("Connect to Host"), maskSshSecrets(tunnel.message), QMessageBox::Ok);
        return;
    }
    hostTokenRotated = false;
    if (hostRecoveryAttempt > 0 || hostRecoveryGaveUp) {
        hostRecoveryAttempt = 0;
        hostRecoveryGaveUp = false;
        onRemoteSshLog(tr("Reconnected to %1.").arg(sshHostLabel()));
    }
    SshRemoteFolderService *folders = m_services.sshRemoteFolders;
    if (folders && folders->isRemoteOpen() && !remoteFolderOnConnectedHost()) {
        // A folder of another host is never moved onto this one's tunnel; its unsaved
        // editors are asked about first, as on every other road out of a folder.
        const quint64 generation = sshGeneration;
        if (!folderOpener->settleRemoteFolderEditors()) {
            if (generation == sshGeneration) {
                onRemoteSshLog(tr("The open remote folder belongs to another host; it stays open and saves once "
                                  "this window is connected to its host again."));
                folderOpener->dropWantedRemoteFolder();
                setRestoringOverlayVisible(false);
                updateStatusMessage();
            }
            return;
        }
        // The question ran an event loop: a connection ended or begun meanwhile goes its own way.
        if (generation != sshGeneration) {
            folderOpener->forgetSettledFolder();
            return;
        }
        onRemoteSshLog(tr("The open remote folder belongs to another host; it was closed."));
        if (WorkspaceService *workspace = m_services.workspaceService)
            workspace->close();
    } else if (folders && folders->isRemoteOpen()) {
        applyTunnelToOpenWorkspace(tunnel.localPort, tunnelService ? tunnelService->connectionToken() : tunnel.token);
        onRemoteSshLog(tr("Reconnected to the Vorlix host."));
        setRestoringOverlayVisible(false);
        updateStatusMessage();
        return;
    }
    if (folderOpener->openWantedRemoteFolder())
        return;
    setRestoringOverlayVisible(false);
    onRemoteSshLog(tr("Connected. Use Open Remote Folder to pick a directory on the host."));
    updateStatusMessage();
}

void MainWindow::onRemoteFolderOpened(const WorkspaceOpenResult &result)
{
    folderOpener->onRemoteFolderOpened(result);
}

bool MainWindow::rotateHostTokenIfNeeded(const QString &errorCode)
{
    SshSessionService *ssh = m_services.sshSessions;
    if (!SshTunnelService::isStaleToken(errorCode) || hostTokenRotated || !ssh || !ssh->isConnected()
        || ssh->isPreparingHost())
        return false;
    hostTokenRotated = true;
    // The host may have been started again (by another desktop too): its token is read
    // anew, and a new host starts only when none runs. A restart would stop a host that
    // serves someone else.
    onRemoteSshLog(tr("Host rejected the connection token. Preparing the host again…"));
    updateStatusMessage();
    hostPrepareAskedIn = sshGeneration;
    ssh->prepareHostAsync(false);
    return true;
}

void MainWindow::forgetSshPassword(const SshHostConfig &target)
{
    SshCredentialStore::removePassword(SshCredentialStore::identityFor(target));
    SshCredentialStore::clearSessionSecret();
    sshTypedPassword.clear();
}

void MainWindow::rememberSshSecret(const QString &secret)
{
    if (secret.trimmed().isEmpty() || sshSecrets.contains(secret))
        return;
    sshSecrets.append(secret);
}

QString MainWindow::maskSshSecrets(const QString &text) const
{
    QString masked = SshHostInstall::redactSecrets(text);
    // The longest first, so a secret that holds another is masked whole.
    QStringList secrets = sshSecrets;
    if (!sshTypedPassword.isEmpty())
        secrets.append(sshTypedPassword);
    std::sort(secrets.begin(), secrets.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &secret : std::as_const(secrets))
        masked.replace(secret, QStringLiteral("[redacted]"));
    return masked;
}

void MainWindow::forgetSshSecrets()
{
    sshTypedPassword.clear();
}

void MainWindow::onRemoteSshLog(const QString &line)
{
    const QString masked = maskSshSecrets(line);
    if (masked.trimmed().isEmpty())
        return;
    AppLog::info(QStringLiteral("Remote SSH: %1").arg(masked));
    if (bottomPanel)
        bottomPanel->appendRemote(masked);
}

void MainWindow::onSshTunnelDropped()
{
    onRemoteSshLog(tr("SSH tunnel dropped. Reconnecting…"));
    updateStatusMessage();
}

void MainWindow::onSshTunnelReconnecting(int)
{
    updateStatusMessage();
}

void MainWindow::onSshTunnelReconnected(quint16 localPort)
{
    SshTunnelService *tunnel = m_services.sshTunnels;
    const QString token = tunnel ? tunnel->connectionToken() : QString();
    rememberSshSecret(token);
    applyTunnelToOpenWorkspace(localPort, token);
    onRemoteSshLog(tr("SSH tunnel reconnected."));
    updateStatusMessage();
}

void MainWindow::onSshTunnelReconnectFailed(const QString &code, const QString &message)
{
    if (rotateHostTokenIfNeeded(code))
        return;
    onRemoteSshLog(tr("SSH tunnel reconnect failed: %1").arg(maskSshSecrets(message)));
    SshSessionService *ssh = m_services.sshSessions;
    // Never a silent green button: the connection is told as lost, with a retry.
    if (ssh && ssh->isConnected() && hostRecoveryAttempt == 0 && !hostRecoveryGaveUp) {
        hostRecoveryFailure = maskSshSecrets(message).section(QLatin1Char('\n'), 0, 0).trimmed();
        giveUpHostRecovery();
        return;
    }
    updateStatusMessage();
}

void MainWindow::applyTunnelToOpenWorkspace(quint16 localPort, const QString &token)
{
    if (localPort == 0 || token.trimmed().isEmpty())
        return;
    if (SshRemoteFolderService *folders = m_services.sshRemoteFolders)
        folders->retargetTunneledApi(localPort, token);
}

void MainWindow::disconnectSshHost()
{
    // Cancel keeps the connection and the folder as they are.
    if (!folderOpener->settleRemoteFolderEditors())
        return;
    closeSshConnection();
}

void MainWindow::closeSshConnection()
{
    if (SshFsMountService *mounts = m_services.sshFsMounts)
        mounts->unmountAll();
    endSshConnection();
    onRemoteSshLog(tr("Disconnected. The remote Vorlix host was left running."));
    updateStatusMessage();
}

// What closing the connection and a killed host share; sshfs mounts are the caller's.
void MainWindow::endSshConnection()
{
    if (SshPortForwardService *forwards = m_services.sshPortForwards)
        forwards->stopAll();
    if (SshRemoteFolderService *folders = m_services.sshRemoteFolders)
        folders->closeRemote();
    if (SshTunnelService *tunnel = m_services.sshTunnels)
        tunnel->closeTunnel();
    if (SshSessionService *ssh = m_services.sshSessions)
        ssh->disconnectFromHost();
    hostTokenRotated = false;
    hostRecoveryAttempt = 0;
    hostRecoveryGaveUp = false;
    // An install, tunnel or open still on its way belongs to the closed connection: its
    // answer is not taken.
    ++sshGeneration;
    sshConnectPending = false;
    if (awaitingHostTunnel || folderOpener->awaitingRemoteOpen()) {
        awaitingHostTunnel = false;
        folderOpener->stopAwaitingRemoteOpen();
        setRestoringOverlayVisible(false);
    }
    if (hostKillPending) {
        hostKillPending = false;
        QApplication::restoreOverrideCursor();
    }
    folderOpener->forgetWantedRemoteFolder();
    forgetSshSecrets();
}

void MainWindow::killRemoteHost()
{
    SshSessionService *ssh = m_services.sshSessions;
    if (!ssh || !ssh->isConnected()) {
        PlainMessageBox::information(this, tr("Kill Remote Host"), tr("Connect to an SSH host first."),
                                     QMessageBox::Ok);
        return;
    }
    if (hostKillPending || ssh->isKillingHost() || ssh->isPreparingHost())
        return;
    const QMessageBox::StandardButton answer = PlainMessageBox::question(
        this, tr("Kill Remote Host"),
        tr("Stop the Vorlix host process on %1?\n\nClose Remote Connection leaves the host running so you can "
           "reconnect. Kill Remote Host ends the leftover server on the remote machine.")
            .arg(sshHostLabel()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // The question ran an event loop: the connection may have changed meanwhile.
    if (!ssh->isConnected() || ssh->isKillingHost() || ssh->isPreparingHost())
        return;
    // Saved to the host while it still runs; Cancel keeps everything.
    if (!folderOpener->settleRemoteFolderEditors())
        return;
    if (!ssh->isConnected() || ssh->isKillingHost() || ssh->isPreparingHost()) {
        folderOpener->forgetSettledFolder();
        return;
    }
    hostKillPending = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ssh->killRemoteHostAsync();
    updateStatusMessage();
}

void MainWindow::onHostKillFinished(const SshHostKillResult &result)
{
    if (!hostKillPending)
        return;
    hostKillPending = false;
    QApplication::restoreOverrideCursor();
    if (!result.ok) {
        const QString text = result.message.isEmpty() ? tr("Unable to stop the remote Vorlix host.")
                                                      : maskSshSecrets(result.message);
        PlainMessageBox::warning(this, tr("Kill Remote Host"), text, QMessageBox::Ok);
        // The folder stays open; a later close asks again.
        folderOpener->forgetSettledFolder();
        updateStatusMessage();
        return;
    }
    endSshConnection();
    if (result.keptHosts.isEmpty()) {
        onRemoteSshLog(tr("Remote Vorlix host was killed. Leftover versions were removed."));
        updateStatusMessage();
        return;
    }
    // Only this desktop's own host is stopped; the others are told of, not touched.
    const QString kept = tr("The Vorlix host of this version was stopped. Vorlix hosts that serve other desktops "
                            "(%1) were left running, with their folders.")
                             .arg(result.keptHosts.join(QStringLiteral(", ")));
    onRemoteSshLog(kept);
    updateStatusMessage();
    PlainMessageBox::information(this, tr("Kill Remote Host"), kept, QMessageBox::Ok);
}

QMenu *MainWindow::createRemoteStatusMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("remoteStatusMenu"));
    SshSessionService *ssh = m_services.sshSessions;
    if (!ssh || !ssh->isConnected()) {
        connect(menu->addAction(tr("Connect to Host…")), &QAction::triggered, this, [this] { connectToHost(); });
        return menu;
    }
    if (hostRecoveryGaveUp)
        connect(menu->addAction(tr("Retry Connection")), &QAction::triggered, this,
                [this] { retryRemoteConnection(); });
    connect(menu->addAction(tr("Open Remote Folder…")), &QAction::triggered, this,
            [this] { openRemoteFolder(QString()); });
    // Another host (this one kept, left or a new window: the connect asks) is one step away.
    connect(menu->addAction(tr("Connect to Host…")), &QAction::triggered, this, [this] { connectToHost(); });
    connect(menu->addAction(tr("Forward a Port…")), &QAction::triggered, this, [this] { openPortForwardDialog(); });
    connect(menu->addAction(tr("Detect Listen Ports…")), &QAction::triggered, this,
            [this] { detectRemoteListenPorts(); });
    if (SshFsMountService::isAvailable()) {
        connect(menu->addAction(tr("Mount with SSHFS…")), &QAction::triggered, this,
                [this] { mountRemoteWithSshfs(); });
        SshFsMountService *mounts = m_services.sshFsMounts;
        if (mounts && mounts->hasMounts()) {
            connect(menu->addAction(tr("Unmount SSHFS")), &QAction::triggered, this, [this] {
                if (SshFsMountService *current = m_services.sshFsMounts)
                    current->unmountAll();
            });
        }
    }
    SshPortForwardService *forwards = m_services.sshPortForwards;
    const QList<SshPortForward> list = forwards ? forwards->forwards() : QList<SshPortForward>();
    if (!list.isEmpty()) {
        QMenu *forwarded = menu->addMenu(tr("Forwarded Ports"));
        for (const SshPortForward &forward : list) {
            const QString title = forward.running
                                      ? tr("%1 → 127.0.0.1:%2").arg(forward.remotePort).arg(forward.localPort)
                                      : tr("%1 (stopped)").arg(forward.remotePort);
            QMenu *entry = forwarded->addMenu(title);
            const quint16 remotePort = forward.remotePort;
            const quint16 localPort = forward.localPort;
            if (forward.running && localPort != 0) {
                connect(entry->addAction(tr("Open in Browser")), &QAction::triggered, this,
                        [this, localPort] { openForwardedInBrowser(localPort); });
            }
            connect(entry->addAction(tr("Stop")), &QAction::triggered, this, [this, remotePort] {
                if (SshPortForwardService *current = m_services.sshPortForwards)
                    current->stop(remotePort);
            });
        }
    }
    connect(menu->addAction(tr("Show Remote SSH Log")), &QAction::triggered, this, [this] {
        if (AppSettings *settings = m_services.settings)
            settings->setBottomPanelVisible(true);
        setBottomPanelVisible(true);
        if (bottomPanel)
            bottomPanel->showRemote();
    });
    menu->addSeparator();
    connect(menu->addAction(tr("Close Remote Connection")), &QAction::triggered, this,
            [this] { disconnectSshHost(); });
    connect(menu->addAction(tr("Kill Remote Host…")), &QAction::triggered, this, [this] { killRemoteHost(); });
    return menu;
}

void MainWindow::showRemoteStatusMenu()
{
    if (!remoteStatusButton)
        return;
    QMenu *menu = createRemoteStatusMenu();
    const QPoint topLeft = remoteStatusButton->mapToGlobal(QPoint(0, 0));
    menu->exec(topLeft - QPoint(0, menu->sizeHint().height()));
    // The action ran inside exec; deleteLater keeps its sender alive until it returned.
    menu->deleteLater();
}
