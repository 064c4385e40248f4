/*
 * Opens a workspace folder in its window, from this computer or from an SSH host, and asks about
 * unsaved editors before a remote folder gives way. A local open shows an overlay and runs from a
 * zero timer; a remote one goes through openAsync() and is finished in onRemoteFolderOpened().
 * Both meet in applyOpenedWorkspace(). When a connection has to come first, the wanted folder
 * waits in m_pendingRemotePath until openWantedRemoteFolder() picks it up.
 * settleRemoteFolderEditors() must run before a remote folder is closed or replaced, because
 * closeEditorsOfClosedFolder() acts on the answer it leaves behind.
 */
#include "ui/workbench/FolderOpener.h"

#include "core/AppLog.h"
#include "settings/AppSettings.h"
#include "ssh/SshConfig.h"
#include "ssh/SshCredentialStore.h"
#include "ssh/SshHostInstall.h"
#include "ssh/SshHostInstallResult.h"
#include "ssh/SshRemoteFolderRequest.h"
#include "ssh/SshRemoteFolderService.h"
#include "ssh/SshSessionService.h"
#include "ssh/SshTunnelService.h"
#include "ui/documents/EditorDocument.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/ssh/RemoteFolderPickerDialog.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/PlainMessageBox.h"
#include "ui/workbench/RemoteConnection.h"
#include "ui/workbench/WindowLaunch.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>

#include <utility>

namespace {

constexpr int kExtraFoldersDelayMs = 400;

QString currentWorkspaceUri(WorkspaceService *workspace)
{
    return workspace && workspace->isOpen() ? workspace->handle().uri() : QString();
}

} // namespace

// Looked up in the window on each call, so the window must have its remoteConnection before a
// method that uses it runs.
RemoteConnection &FolderOpener::connection() const
{
    return *m_window.remoteConnection;
}

FolderOpener::FolderOpener(const FolderOpenServices &services, MainWindow &window)
    : QObject(&window)
    , m_services(services)
    , m_window(window)
{
}

QString FolderOpener::pickLocalFolder()
{
    WorkspaceService *workspace = m_services.workspaceService;
    // With no folder open the picker starts at home, never in the folder the program was
    // started from.
    const QString start = workspace && workspace->isOpen() ? workspace->root() : QDir::homePath();
    return QFileDialog::getExistingDirectory(&m_window, tr("Open Folder"), start,
                                             QFileDialog::ShowDirsOnly
                                                 | QFileDialog::DontResolveSymlinks);
}

void FolderOpener::openFolder()
{
    if (m_services.preferRemoteFolderUi()) {
        openRemoteFolder(QString());
        return;
    }
    const QString path = pickLocalFolder();
    if (path.isEmpty())
        return;
    queueOpenStep(path);
}

// The overlay is painted before the open, which blocks the GUI thread until it is done.
void FolderOpener::queueOpenStep(const QString &path)
{
    m_window.setRestoringOverlayVisible(true, tr("Opening folder…"));
    // `this` as the context drops the step if the opener is destroyed before the timer fires; the
    // path is copied, since the caller's string may be gone by then.
    QTimer::singleShot(0, this, [this, path] { runOpenStep(path); });
}

void FolderOpener::runOpenStep(const QString &path)
{
    WorkspaceService *workspace = m_services.workspaceService;
    if (!workspace) {
        m_window.setRestoringOverlayVisible(false);
        return;
    }
    const WorkspaceOpenResult result = workspace->open(path);
    if (result.ok) {
        applyOpenedWorkspace(result);
        QTimer::singleShot(0, this, [this] { m_window.setRestoringOverlayVisible(false); });
        return;
    }
    // Taken down before the message box, which blocks here until it is answered.
    m_window.setRestoringOverlayVisible(false);
    PlainMessageBox::warning(&m_window, tr("Open Folder"), result.errorMessage, QMessageBox::Ok);
}

void FolderOpener::applyOpenedWorkspace(const WorkspaceOpenResult &result)
{
    m_window.showActivity(AppSettings::Explorer, true, true);
    AppSettings *settings = m_services.settings;
    // The URI is preferred as the recent entry because it also tells the host of a remote folder;
    // the plain root serves when there is none.
    const QString key = result.uri.isEmpty() ? result.root : result.uri;
    if (settings) {
        settings->addRecentWorkspace(key);
        const QStringList extra = settings->extraFoldersForWorkspace(result.root);
        if (!extra.isEmpty()) {
            // The list is captured by value, as this call has returned long before the 400 ms are
            // over, and the service is looked up again then.
            QTimer::singleShot(kExtraFoldersDelayMs, this, [this, extra] {
                if (WorkspaceService *workspace = m_services.workspaceService)
                    workspace->replaceExtraFolders(extra);
            });
        }
    }
    AppLog::info(tr("Workspace opened: %1").arg(key));
    m_window.updateStatusMessage();
}

// Sorts an entry by where its folder lives. A remote one on the connected host goes to the picker,
// otherwise a connect comes first; a local one closes an open remote folder and its connection
// before it is queued.
void FolderOpener::openRecentFolder(const QString &entry)
{
    const QString trimmed = entry.trimmed();
    if (trimmed.isEmpty())
        return;
    const WorkspaceHandle handle = WorkspaceHandle::parse(trimmed);
    // The prefix test keeps an SSH entry that does not parse as one from being opened as a local
    // path.
    const bool remote = handle.isSsh() || trimmed.startsWith(QLatin1String("ssh+"));
    SshSessionService *ssh = m_services.sshSessions;

    if (remote) {
        // A folder of another host is never opened on the connected one.
        if (ssh && ssh->isConnected() && !connection().connectedToSshHost(ssh->resolveTarget(handle.authority))
            && !connection().leaveConnectedHostFor(ssh->resolveTarget(handle.authority), handle.authority))
            return;
        // Asked again, since leaving the other host can have ended the connection seen above.
        if (ssh && ssh->isConnected()) {
            openRemoteFolder(entry);
            return;
        }
        // A second connect would take over the pending one's target and folder.
        if (connection().connectPending() || (ssh && ssh->isConnecting())) {
            PlainMessageBox::information(&m_window, tr("Connect to Host"),
                                         tr("A connection is already in progress."),
                                         QMessageBox::Ok);
            return;
        }
        m_pendingRemotePath = handle.path;
        const SshHostConfig target = ssh ? ssh->resolveTarget(handle.authority) : SshHostConfig();
        m_pendingRemoteAuthority = SshConfig::connectAuthority(target);
        // Only a stored password and a known ssh program let the connect start from here.
        // Otherwise openRemoteFolder() asks whether to connect.
        if (ssh && SshCredentialStore::hasPassword(target) && !ssh->sshBinary().isEmpty()) {
            bool acceptNewHostKeys = false;
            if (!connection().confirmUnknownHost(target, &acceptNewHostKeys)) {
                m_pendingRemotePath.clear();
                return;
            }
            if (AppSettings *settings = m_services.settings)
                settings->setLastSshTarget(handle.authority);
            connection().beginSshConnect(target, acceptNewHostKeys, handle.path);
            return;
        }
        openRemoteFolder(entry);
        return;
    }

    SshRemoteFolderService *folders = m_services.sshRemoteFolders;
    if (folders && folders->isRemoteOpen()) {
        // The order matters: saves made while settling need the folder open, and the folder is
        // closed before its connection goes. A refusal leaves both as they were.
        if (!settleRemoteFolderEditors())
            return;
        folders->closeRemote();
        if (ssh)
            ssh->disconnectFromHost();
    }
    queueOpenStep(entry);
}

void FolderOpener::restoreLastWorkspace()
{
    WorkspaceService *workspace = m_services.workspaceService;
    SshSessionService *ssh = m_services.sshSessions;
    if ((workspace && workspace->isOpen()) || connection().connectPending() || (ssh && ssh->isConnecting()))
        return;
    AppSettings *settings = m_services.settings;
    const QStringList recent = settings ? settings->recentWorkspaces() : QStringList();
    if (recent.isEmpty())
        return;
    const WorkspaceHandle handle = WorkspaceHandle::parse(recent.first());
    if (!handle.isValid())
        return;

    // A folder that has gone is only logged, with no dialog, since the user did not ask for it
    // just now.
    const auto restoreLocal = [this](const WorkspaceHandle &local) {
        if (QFileInfo(local.path).isDir())
            openRecentFolder(local.uri());
        else
            connection().onRemoteSshLog(tr("Last folder is no longer on this computer: %1").arg(local.path));
    };
    if (handle.isLocal()) {
        restoreLocal(handle);
        return;
    }
    // A remote folder that cannot come back unasked leaves the last local one to reopen.
    const auto lastLocal = [&recent, restoreLocal] {
        // The first local entry decides: if its folder is missing, that is logged and later
        // entries are not tried.
        for (const QString &entry : recent) {
            const WorkspaceHandle local = WorkspaceHandle::parse(entry);
            if (local.isValid() && local.isLocal()) {
                restoreLocal(local);
                return;
            }
        }
    };

    if (!ssh) {
        lastLocal();
        return;
    }
    // Stays set while the connect runs, until dropWantedRemoteFolder() clears it; the early exits
    // below clear it themselves.
    m_restoringLastRemote = true;
    const SshHostConfig target = ssh->resolveTarget(handle.authority);
    const bool namesHost = !target.alias.trimmed().isEmpty() || !target.hostName.trimmed().isEmpty();
    // Coming back unasked takes a host name or alias, a stored password and an ssh program; if one
    // is lacking, the last local folder is tried instead.
    if (!namesHost || !SshCredentialStore::hasPassword(target) || ssh->sshBinary().isEmpty()) {
        m_restoringLastRemote = false;
        lastLocal();
        return;
    }
    bool acceptNewHostKeys = false;
    // A refusal here ends the restore without falling back to a local folder.
    if (!connection().confirmUnknownHost(target, &acceptNewHostKeys)) {
        m_restoringLastRemote = false;
        return;
    }
    connection().onRemoteSshLog(tr("Reopening last remote folder on %1…").arg(handle.authority));
    connection().beginSshConnect(target, acceptNewHostKeys, handle.path);
}

// Only chooses the folder and passes it on in `launch`; this window keeps its own, so its editors
// are not asked about.
void FolderOpener::openFolderInNewWindow()
{
    WindowLaunch launch;
    launch.newWindow = true;
    if (m_services.preferRemoteFolderUi()) {
        QString path = pickRemoteFolderPath(QString());
        if (path.isEmpty())
            return;
        SshSessionService *ssh = m_services.sshSessions;
        // A bare path would not tell the new window which host it belongs to, so it gets a URI
        // built from both.
        const WorkspaceHandle handle
            = ssh ? SshRemoteFolderService::buildHandle(ssh->currentHost(), path) : WorkspaceHandle();
        if (!handle.isValid()) {
            PlainMessageBox::warning(&m_window, tr("Open Folder"),
                                     tr("Could not build a remote workspace URI for %1.").arg(path),
                                     QMessageBox::Ok);
            return;
        }
        launch.openFolder = handle.uri();
    } else {
        const QString folder = pickLocalFolder();
        if (folder.isEmpty())
            return;
        launch.openFolder = folder;
    }
    m_window.spawnSecondaryWindow(launch);
}

void FolderOpener::openRemoteFolder(const QString &uriPrefill)
{
    const QString path = pickRemoteFolderPath(uriPrefill);
    if (!path.isEmpty())
        openRemoteFolderFromPicker(path);
}

// Gives an empty string in all cases but an accepted dialog. A Yes to connecting also ends that
// way: the connect was only asked for, and the caller has no folder to go on with.
QString FolderOpener::pickRemoteFolderPath(const QString &prefill)
{
    SshSessionService *ssh = m_services.sshSessions;
    if (!ssh || !ssh->isConnected()) {
        // A recent remote entry connects to its own host, not to the last one typed: the
        // question names it.
        const WorkspaceHandle wanted = WorkspaceHandle::parse(prefill.trimmed());
        const QString host = wanted.isValid() && wanted.isSsh() ? wanted.authority : QString();
        const auto answer = PlainMessageBox::question(
            &m_window, tr("Open Remote Folder"),
            host.isEmpty()
                ? tr("Connect to an SSH host first, then pick a folder on that machine.\n\nConnect now?")
                : tr("Connect to %1 first, then pick a folder on that machine.\n\nConnect now?").arg(host),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer == QMessageBox::Yes)
            connection().connectToHostFor(host);
        return QString();
    }
    // Checked before the runtime, so that a host still being set up gets a notice to wait and not
    // the warning below.
    if (ssh->isPreparingHost()) {
        PlainMessageBox::information(&m_window, tr("Open Remote Folder"),
                                     tr("Vorlix host is still installing. Watch the Remote SSH panel."));
        return QString();
    }
    SshTunnelService *tunnel = m_services.sshTunnels;
    if (!ssh->hasHostRuntime() || !tunnel || !tunnel->isOpen()) {
        PlainMessageBox::warning(&m_window, tr("Open Remote Folder"),
                                 tr("The remote Vorlix host is not ready. Reconnect to the host and check Remote SSH."));
        return QString();
    }

    QString start;
    const QString trimmed = prefill.trimmed();
    if (!trimmed.isEmpty()) {
        const WorkspaceHandle handle = WorkspaceHandle::parse(trimmed);
        if (handle.isValid() && handle.isSsh())
            start = handle.path;
    }

    // The listing runs on a worker: it works on copies taken here and never touches the
    // window or the session service.
    const SshHostConfig host = ssh->currentHost();
    const bool acceptNewHostKeys = ssh->acceptNewHostKey();
    const SshHostPlatform::Kind platform = ssh->remotePlatform();
    RemoteFolderPickerDialog::Lister lister = [host, acceptNewHostKeys, platform](const QString &path) {
        return SshHostInstall::listDirectories(host, path, acceptNewHostKeys, platform);
    };
    RemoteFolderPickerDialog dialog(connection().sshHostLabel(), start, std::move(lister), &m_window);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedPath();
}

void FolderOpener::openRemoteFolderFromPicker(const QString &path)
{
    SshSessionService *ssh = m_services.sshSessions;
    SshTunnelService *tunnel = m_services.sshTunnels;
    SshRemoteFolderService *folders = m_services.sshRemoteFolders;
    if (!ssh || !tunnel || !folders)
        return;
    // The folder open now gives way to this one once it opens.
    if (!settleRemoteFolderEditors())
        return;

    // Filled in after the settling, which can wait for saves, so that host, ports and token are
    // those of this moment.
    SshRemoteFolderRequest request;
    request.host = ssh->currentHost();
    request.target = SshConfig::connectAuthority(request.host);
    request.remotePath = path;
    const SshHostInstallResult runtime = ssh->hostRuntime();
    request.remotePort = runtime.localApiPort;
    request.token = runtime.connectionToken;
    request.localPort = tunnel->localPort();
    request.acceptNewHostKey = ssh->acceptNewHostKey();

    const QString opening = tr("Opening remote folder…");
    m_window.setRestoringOverlayVisible(true, opening);
    connection().onRemoteSshLog(opening);
    m_pendingRemotePath = path;
    // Set before openAsync(), so that even an immediate answer finds them in place. The generation
    // marks the connection asked in: an open asked for in generation 3 and answered in 4 is
    // dropped.
    m_awaitingRemoteOpen = true;
    m_remoteOpenAskedIn = connection().generation();
    folders->openAsync(request);
}

void FolderOpener::onRemoteFolderOpened(const WorkspaceOpenResult &result)
{
    // The answer of an open asked for in a connection that has ended since.
    if (m_remoteOpenAskedIn != connection().generation())
        return;
    m_awaitingRemoteOpen = false;
    m_window.setRestoringOverlayVisible(false);
    if (result.ok) {
        applyOpenedWorkspace(result);
        forgetWantedRemoteFolder();
        return;
    }
    // The folder open before stays (or was closed and its editors with it).
    m_settledFolderUri.clear();
    // On true the failure counts as dealt with: no message is shown and the wanted folder is kept,
    // not forgotten as at the end of this method.
    if (connection().rotateHostTokenIfNeeded(result.errorCode))
        return;
    QString text = result.errorMessage;
    if (result.errorCode == QLatin1String("host_key_changed")) {
        text = tr("Remote host identification has changed. The stored host key was not overwritten.\n\n%1")
                   .arg(result.errorMessage);
    }
    // A busy answer passes without a message, though the wanted folder is still forgotten. Other
    // texts go through maskSshSecrets() before they are shown.
    if (result.errorCode != QLatin1String("busy"))
        PlainMessageBox::warning(&m_window, tr("Open Remote Folder"), connection().maskSshSecrets(text), QMessageBox::Ok);
    forgetWantedRemoteFolder();
}

// Records the folder to open once `target` is connected and stops awaiting an earlier open. An
// empty path means none is wanted and clears the authority too.
void FolderOpener::wantRemoteFolder(const SshHostConfig &target, const QString &remotePath)
{
    m_awaitingRemoteOpen = false;
    m_pendingRemotePath = remotePath;
    m_pendingRemoteAuthority = remotePath.isEmpty() ? QString() : SshConfig::connectAuthority(target);
}

void FolderOpener::forgetWantedRemoteFolder()
{
    m_pendingRemotePath.clear();
    m_pendingRemoteAuthority.clear();
}

// Besides the folder this ends a restore begun by restoreLastWorkspace();
// forgetWantedRemoteFolder() leaves that flag alone.
void FolderOpener::dropWantedRemoteFolder()
{
    forgetWantedRemoteFolder();
    m_restoringLastRemote = false;
}

bool FolderOpener::openWantedRemoteFolder()
{
    if (m_pendingRemotePath.isEmpty())
        return false;
    // A copy, because the drop empties the member and the open then sets it anew. The true below
    // says that a folder was wanted, even if the user then keeps the old one.
    const QString path = m_pendingRemotePath;
    dropWantedRemoteFolder();
    openRemoteFolderFromPicker(path);
    return true;
}

// True means the caller may go on: no remote folder is open, nothing in it is unsaved, or the user
// chose to save or discard. False means it must stop and leave the folder open.
bool FolderOpener::settleRemoteFolderEditors()
{
    SshRemoteFolderService *folders = m_services.sshRemoteFolders;
    EditorArea *editors = m_window.editorArea;
    if (!folders || !folders->isRemoteOpen() || !editors)
        return true;
    // A save that is out lands first: the question is about what is unsaved then.
    if (!m_window.waitForSavesInFlight())
        return false;
    const QString uri = currentWorkspaceUri(m_services.workspaceService);
    // Leftovers of an earlier settling must not keep tabs open this time.
    m_unreachedDocuments.clear();
    QList<FileEditorWidget *> dirty;
    for (FileEditorWidget *editor : m_window.dirtyEditors()) {
        const DocumentLocation &file = editor->document()->location();
        // Local files and those of other folders are left out of the question, as this folder's
        // closing is not about them.
        if (file.isRemote() && file.folderUri == uri)
            dirty.append(editor);
    }
    if (!dirty.isEmpty()) {
        const int answer = m_window.askAboutUnsavedEditors(dirty);
        if (answer == QMessageBox::SaveAll) {
            // Written to the host while the folder is still open; a failed one keeps it.
            QList<FileEditorWidget *> unreached;
            if (!m_window.saveEditorsAndWait(dirty, &unreached))
                return false;
            // A host that does not answer cannot take the text: its tabs keep it, as tabs
            // of a closed folder do, to save once the folder is open again.
            for (FileEditorWidget *editor : std::as_const(unreached))
                m_unreachedDocuments << editor->document();
            m_window.tellUnreachedEditors(unreached, false);
        } else if (answer != QMessageBox::Discard) {
            return false;
        }
    }
    // Remembered until the editors are closed: for this one folder the question of unsaved text
    // has been answered.
    m_settledFolderUri = uri;
    return true;
}

// Closes those tabs of `documents` that may go. A clean one closes, a changed one only if its
// folder is the one just settled, and one whose host could not be reached stays with its text.
void FolderOpener::closeEditorsOfClosedFolder(const QList<EditorDocument *> &documents)
{
    EditorArea *editors = m_window.editorArea;
    if (!editors)
        return;
    // Taken and emptied in one step, so that an answer serves one closing and cannot discard text
    // in a later one.
    const QString answered = std::exchange(m_settledFolderUri, QString());
    const QList<QPointer<EditorDocument>> unreached = std::exchange(m_unreachedDocuments, {});
    editors->closeEditorsWhere([&documents, &answered, &unreached](FileEditorWidget *editor) {
        EditorDocument *document = editor->document();
        if (!documents.contains(document) || unreached.contains(document))
            return false;
        // Without the empty check, a changed document with no folder URI would match when nothing
        // was settled.
        return !editor->isDirty() || (!answered.isEmpty() && document->location().folderUri == answered);
    });
}
