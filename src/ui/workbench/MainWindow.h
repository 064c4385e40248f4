#pragma once

// The workbench window.

#include "settings/AppSettings.h"
#include "ssh/SshCommand.h"
#include "ui/account/AuthDialog.h"
#include "ui/workbench/WindowServices.h"
#include "ui/workbench/WorkbenchLayout.h"

#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class ActivityBar;
class AuxPanel;
class BottomPanel;
class CommandPalette;
class DocumentManager;
class EditorArea;
class EditorDocument;
class RecoveryOffer;
class RemoteConnection;
class FileEditorWidget;
class FolderOpener;
class PermissionAskController;
class ProductBanner;
class QLabel;
class QMenu;
class QMessageBox;
class QJsonObject;
class QPropertyAnimation;
class QShortcut;
class QSplitter;
class QTimer;
class QToolButton;
class SidePanel;
class SignInPromptOverlay;
class TerminalSession;
class TopBar;
struct BusEvent;
struct PermissionAsk;
struct SshExecResult;
struct SshHostInstallResult;
struct SshHostKillResult;
struct SshPortForwardResult;
struct SshTunnelHandshake;
struct WorkspaceOpenResult;

// The workbench window: frameless, with its own title bar, the activity bar, the side,
// auxiliary and bottom panels around the editor area, and the status bar. Its behaviour
// is spread over one implementation file per concern (wiring, layout, workspace, status,
// account, commands, remote); opening a folder is its FolderOpener's, the connection to an
// SSH host its RemoteConnection's.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(const WindowServices &services, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The remote menu as the status button shows it, parented to the window.
    QMenu *createRemoteStatusMenu();

    // The desktop session is ending: asks about the unsaved editors when `mayAsk`, else
    // keeps their text for the next start. False when the user cancelled the session's end.
    bool answerSessionEnd(bool mayAsk);

    // Shows the window a launch asked for in front of the others, active: a folder opened
    // from a file manager or a link must not start a window behind the one in use. The
    // desktop's startup notification id (DESKTOP_STARTUP_ID, XDG_ACTIVATION_TOKEN) travels
    // with the first show, which Qt hands to the window manager.
    void showForLaunch();

public slots:
    void retranslateUi();
    void bringWindowForward();

    // SIGTERM or SIGINT: the unsaved editors are kept for the next start without a question,
    // then the window ends as a close does.
    void endBySignal(int signalNumber);

    void applyWorkbenchMode(WorkbenchLayout::Mode mode, bool force);
    void syncWorkbenchMode();
    void relocateActivityBar(bool bottom);
    void applyMobileSplitter();
    void revealEditorOnMobile();
    bool isMobileWorkbench() const;
    void setPrimarySideVisible(bool visible);
    void setAuxiliarySideVisible(bool visible);
    void setBottomPanelVisible(bool visible);

    void persistSplitterSizes();
    void persistWindowGeometry();
    void restoreWindowGeometry();
    void restoreWorkbenchLayout();
    void schedulePersistSplitterSizes();
    void minimizeWindow();
    void toggleMaximizeWindow();
    void syncWindowChrome();

    void updateBottomToggleBadge(int unread);
    void checkForUpdates();
    // The end of a check or download the Help menu started.
    void onUpdateCheckFinished(const QString &message);
    void restartToUpdate();
    void syncUpdateUi();

    void openCommandPalette();

    void saveCurrentFile();
    void newTerminal();
    void focusTerminal();
    void focusChanges();
    void focusSearch();
    void focusProblems();
    void focusScm();
    void onActivityChosen(AppSettings::Activity activity);
    void onActivityToggledOff(AppSettings::Activity activity);
    void newAgent();
    void focusAgents();
    void openChat();
    void openSettings();
    void openAbout();
    void openWelcome();

    // The notice, shown once, that secrets live in owner-only files because the system
    // keyring would not keep them; not shown yet.
    static QMessageBox *createKeyringNotice(QWidget *parent);
    void showKeyringNotice();
    void onAuthStateChanged(bool loggedIn);
    void onAuthBusyChanged(bool busy);
    void onAuthError(const QString &message);
    void onAuthSucceeded();
    void openLogin();
    void openRegister();
    void logout();
    void maybeShowSignInPrompt();
    void hideSignInPrompt();
    void skipSignInPrompt();

    // A "vorlix:" link from the command line or a second start: opens the view it names
    // and brings the window forward. Other text is ignored; links are never logged.
    void handleOpenUrl(const QString &url);

    void openFolder();
    void openFolderInNewWindow();
    void newWindow();
    void connectToHostInNewWindow();
    void openRecentFolder(const QString &path);
    void restoreLastWorkspace();
    void applyStartupLaunch();
    void setRestoringOverlayVisible(bool visible, const QString &message = QString());

    // What the status bar says of a Local API that should listen and does not; empty otherwise.
    QString localApiProblem() const;

    // The connection to an SSH host: carried out by this window's RemoteConnection, which
    // hears the services' answers itself; these forward the window's commands to it.
    void connectToHost();
    // The connect dialog filled with `target` (the last host typed when empty).
    void connectToHostFor(const QString &target);
    void onHostPrepareFinished(const SshHostInstallResult &result);
    void onRemoteSshLog(const QString &line);
    void disconnectSshHost();
    void killRemoteHost();

    void openRemoteFolder(const QString &uriPrefill = QString());
    void onRemoteFolderOpened(const WorkspaceOpenResult &result);
    void showRemoteStatusMenu();

    void openPortForwardDialog();
    void detectRemoteListenPorts();
    void mountRemoteWithSshfs();
    void openForwardedInBrowser(quint16 localPort);

    // The inline permission handler: hands the ask to the chat page of the conversation
    // that owns the asking task (a subagent's parent), opening its tab when needed. False
    // when no page takes it; the controller then asks with its dialog.
    bool routePermissionAsk(const PermissionAsk &ask);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;
    void changeEvent(QEvent *event) override;

private:
    // Opening a folder runs the window's own steps (overlay, status, log, connection,
    // the unsaved-editor question).
    friend class FolderOpener;

    // What this window was built with; areas get their part of it.
    const WindowServices m_services;
    // The window's open documents, handed to the pages that show or change them. Built by
    // the window; it outlives the editor area (see the destructor).
    DocumentManager *m_documents = nullptr;
    // Opening folders in this window, and the remote folder a connection is to open.
    FolderOpener *folderOpener = nullptr;
    // This window's connection to an SSH host; the remote slots above forward to it.
    RemoteConnection *remoteConnection = nullptr;

    void buildUi();
    void bindServices();
    void bindQuit();
    // The file editors of the window with unsaved edits, in tab order.
    QList<FileEditorWidget *> dirtyEditors() const;
    // The QMessageBox button the user chose.
    int askAboutUnsavedEditors(const QList<FileEditorWidget *> &dirty);
    // Save All: each page written and waited for (one whose save is out waits behind it).
    // False when one failed (the page said why). A page whose host did not answer is left
    // unsaved, said nothing about, and listed in `unreached`.
    bool saveEditorsAndWait(const QList<FileEditorWidget *> &editors, QList<FileEditorWidget *> *unreached);
    // Says that the hosts of `unreached` did not answer and where their text went: kept for
    // their folders' next opening (`quitting`), or in their tabs.
    void tellUnreachedEditors(const QList<FileEditorWidget *> &unreached, bool quitting);
    // Waits, the window live, until no document's save is out, so the question that follows
    // knows what is saved; false when another close is already waiting.
    bool waitForSavesInFlight();
    // Save All of a close: what a host that did not answer could not take is kept for
    // recovery, and the user told so; false when a save failed.
    bool saveAllForQuitting();
    // Asks about the unsaved editors before the window ends; false keeps the window and
    // everything in it.
    bool settleUnsavedEditors();
    bool sessionAnswerCovers(const QList<FileEditorWidget *> &dirty) const;
    void rememberSessionAnswer(const QList<FileEditorWidget *> &dirty);
    bool keepUnsavedEditsForRecovery();
    void forgetOwnRecoveryRecord();
    void bindWorkbench();
    void bindChrome();
    void bindViews();
    void bindContext();
    void showActivity(AppSettings::Activity activity, bool storeActivity, bool showSide);
    // Stores the primary side bar visible outside Mobile; its change slides the panel in.
    void revealSideBar();
    void bindCommandPalette();
    // Un-minimised, raised and active.
    void trackTerminal(TerminalSession *session);
    void refreshOpenTerminals();
    void refreshProblems();
    void onWorkspaceEvent(const BusEvent &event);
    void updateStatusMessage();
    // A message that stands in the status line for a few seconds (a failure in its colour)
    // before the usual line comes back.
    void showStatusNotice(const QString &message, bool failed);
    void updateRemoteStatusButton();
    void refreshProductBanner();
    void syncPanelToggleUi();
    void animateSidePanel(QWidget *panel, bool show, int width, bool primary);
    void applyModeChrome(WorkbenchLayout::Mode mode);
    // The edges of this window within reach of a resize at a global position.
    Qt::Edges resizeEdgesAt(const QPointF &globalPos) const;
    bool filterEdgeResize(QObject *watched, QEvent *event);
    void setEdgeCursor(Qt::Edges edges);
    AuthDialog *ensureAuthDialog(AuthDialog::Mode mode);
    void openProductAction(const QString &actionType, const QString &payload);
    // Carries out an in-app destination ("chat", "settings/models", ...); false when it
    // names none, the destination as read (lower case, without its query) in `read`.
    bool openAppDestination(const QString &payload, QString *read = nullptr);

    // A file named on the command line, once its folder is the workspace.
    void openLaunchFile(const QString &path);
    // A folder or file another start of the program handed over: what lies in this window's
    // own workspace opens here, anything else in a further window.
    void openHandedOverPath(const QString &path);
    void spawnSecondaryWindow(const WindowLaunch &launch);
    // Starts one forward without waiting for its ssh; the outcome shows in the remote log.
    void startPortForward(SshCommand::ForwardMode mode, quint16 remotePort, quint16 localPort, bool autoDetected);
    void startPortForward(quint16 remotePort, quint16 localPort, bool autoDetected);
    void reportPortForward(SshCommand::ForwardMode mode, const SshPortForwardResult &result);
    void offerDetectedPorts(const QList<quint16> &ports, const QString &error);
    QStringList statusSegments() const;

    QWidget *centralRoot = nullptr;
    TopBar *topBar = nullptr;
    QWidget *workbenchRoot = nullptr;
    ActivityBar *activityBar = nullptr;
    QSplitter *workbenchSplitter = nullptr;
    SidePanel *sidePanel = nullptr;
    QWidget *centerHost = nullptr;
    ProductBanner *productBanner = nullptr;
    QSplitter *centerSplitter = nullptr;
    EditorArea *editorArea = nullptr;
    BottomPanel *bottomPanel = nullptr;
    AuxPanel *auxPanel = nullptr;
    QWidget *restoreOverlay = nullptr;
    QLabel *restoreLabel = nullptr;
    SignInPromptOverlay *signInPrompt = nullptr;
    QToolButton *remoteStatusButton = nullptr;
    QLabel *statusMessageLabel = nullptr;
    QToolButton *updateStatusButton = nullptr;
    QToolButton *primaryToggle = nullptr;
    QToolButton *auxiliaryToggle = nullptr;
    QToolButton *bottomToggle = nullptr;
    QPropertyAnimation *sidePanelAnimation = nullptr;
    QPropertyAnimation *auxPanelAnimation = nullptr;
    QTimer *persistTimer = nullptr;
    QTimer *problemsTimer = nullptr;
    QTimer *statusNoticeTimer = nullptr;
    // The user asked for this update check from the Help menu: its end is said in the window.
    bool menuUpdateCheckPending = false;
    PermissionAskController *permissionAsks = nullptr;
    // "Ctrl+Shift+L" while the top bar's New Agent entry is hidden.
    QShortcut *newAgentShortcut = nullptr;

    int bottomUnread = 0;
    AuthDialog *authDialog = nullptr;
    CommandPalette *commandPalette = nullptr;
    bool restoringLayout = false;
    bool mobilePrimaryVisible = false;
    bool desktopPrimaryVisible = true;
    bool desktopAuxiliaryVisible = false;
    bool desktopBottomVisible = false;
    bool desktopStatusBarVisible = true;
    WorkbenchLayout::Mode currentMode = WorkbenchLayout::Desktop;
    bool activityBarAtBottom = false;
    bool windowShown = false;
    // The resize cursor shown while the pointer rests on an edge; none elsewhere.
    Qt::Edges edgeCursorEdges;

    bool keyringNoticeShown = false;
    // A listing of the host's listen ports runs; the wait cursor is set.
    bool detectingPorts = false;

    // The question about unsaved editors while it shows.
    QPointer<QMessageBox> unsavedQuestion;
    // A close waits for the saves that are out.
    bool waitingForSaves = false;
    // The unsaved editors were settled for an end already under way (a restart to update).
    bool unsavedSettled = false;
    bool endingBySignal = false;
    // The texts the user answered about when the desktop session ended (or that were kept
    // for recovery then): a close of exactly these does not ask again.
    QList<QPair<QPointer<FileEditorWidget>, QString>> sessionAnswered;
    // Offers the unsaved text a process that ended kept, as its folder opens.
    RecoveryOffer *recoveryOffer = nullptr;
};
