#pragma once

// Opening a folder in one window, and the remote folder its connection is to open.

#include "ui/workbench/WindowServices.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class AppSettings;
class EditorDocument;
class MainWindow;
class RemoteConnection;
class SshRemoteFolderService;
class SshSessionService;
class SshTunnelService;
class WorkspaceService;
struct SshHostConfig;
struct WorkspaceOpenResult;

// What opening a folder uses of the application. Borrowed; any pointer may be null.
struct FolderOpenServices
{
    AppSettings *settings = nullptr;
    WorkspaceService *workspaceService = nullptr;
    SshSessionService *sshSessions = nullptr;
    SshTunnelService *sshTunnels = nullptr;
    SshRemoteFolderService *sshRemoteFolders = nullptr;
    std::function<bool()> preferRemoteFolderUi = [] { return false; };

    static FolderOpenServices from(const WindowServices &w)
    {
        return {w.settings, w.workspaceService, w.sshSessions, w.sshTunnels, w.sshRemoteFolders,
                w.preferRemoteFolderUi};
    }
};

// Opening a folder in one window: a local one, a remote one on the connected host, a
// recent one (which may first connect to its host) or the last one at start, and the
// questions before it (the open remote folder's unsaved editors, a connection under way,
// another host connected). It keeps the remote folder a connection is to open once it is
// up. The window's own steps stay the window's: its overlay, status and the question about
// unsaved editors; the connection to a host (its remote log too) is the window's
// RemoteConnection, reached through the window because that connection is built with this
// opener and asks it about the folder.
class FolderOpener : public QObject
{
    Q_OBJECT
public:
    FolderOpener(const FolderOpenServices &services, MainWindow &window);

    // The picker (or, while folders open on the connected host, the remote picker).
    void openFolder();
    void openFolderInNewWindow();
    // A recent entry: a local path or URI, or a remote URI that may connect to its host first.
    void openRecentFolder(const QString &entry);
    // The first recent folder, at start; a remote one only with a stored password.
    void restoreLastWorkspace();
    // The remote picker on the connected host (asks to connect first), then the open.
    void openRemoteFolder(const QString &uriPrefill);
    void onRemoteFolderOpened(const WorkspaceOpenResult &result);

    // Before the open remote folder closes (disconnect, kill host, another folder): its
    // unsaved editors asked about as at quitting; false keeps the folder open.
    bool settleRemoteFolderEditors();
    // The folder settled above stays open after all (the close did not happen).
    void forgetSettledFolder()
    {
        m_settledFolderUri.clear();
        m_unreachedDocuments.clear();
    }
    // Editors whose folder closed: the clean ones close, and the ones the user answered for
    // when the folder closed; the others stay with their text, unable to save.
    void closeEditorsOfClosedFolder(const QList<EditorDocument *> &documents);

    // The remote folder the connection to `target` is to open once it is up (none when
    // `remotePath` is empty); an open still awaited from before is not taken any more.
    void wantRemoteFolder(const SshHostConfig &target, const QString &remotePath);
    QString wantedRemotePath() const { return m_pendingRemotePath; }
    QString wantedRemoteAuthority() const { return m_pendingRemoteAuthority; }
    void forgetWantedRemoteFolder();
    // The connection failed or went its own way: no folder is opened for it, and a reopen at
    // start is over.
    void dropWantedRemoteFolder();
    // Opens the wanted remote folder now that the host is reached; false when none was wanted.
    bool openWantedRemoteFolder();
    // The connection under way was started to reopen the last remote folder at start: its
    // failures go to the remote log rather than to a dialog.
    bool restoringLastRemote() const { return m_restoringLastRemote; }
    // A remote open was asked for and has not answered; the overlay shows.
    bool awaitingRemoteOpen() const { return m_awaitingRemoteOpen; }
    void stopAwaitingRemoteOpen() { m_awaitingRemoteOpen = false; }

private:
    RemoteConnection &connection() const;
    QString pickLocalFolder();
    void queueOpenStep(const QString &path);
    void runOpenStep(const QString &path);
    void applyOpenedWorkspace(const WorkspaceOpenResult &result);
    QString pickRemoteFolderPath(const QString &prefill);
    void openRemoteFolderFromPicker(const QString &path);

    const FolderOpenServices m_services;
    MainWindow &m_window;
    QString m_pendingRemotePath;
    // The connect authority `m_pendingRemotePath` belongs to; a connect to another host drops it.
    QString m_pendingRemoteAuthority;
    bool m_restoringLastRemote = false;
    bool m_awaitingRemoteOpen = false;
    // The connection (the window's generation of it) the awaited open was asked in.
    quint64 m_remoteOpenAskedIn = 0;
    // The remote folder whose unsaved editors the user answered for, until it closed.
    QString m_settledFolderUri;
    // Of those, the ones Save All could not write because the host did not answer: their
    // tabs stay open with the text.
    QList<QPointer<EditorDocument>> m_unreachedDocuments;
};
