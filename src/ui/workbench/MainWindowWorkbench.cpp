// The window's wiring among its own widgets: the chrome, the side panel's views and the editor
// area, the context the agent is told of the open files, terminals and problems, and the
// workspace's file events.

#include "ui/workbench/MainWindow.h"

#include "account/ProductNotificationStore.h"
#include "agent/IdeContextStore.h"
#include "account/UpdateService.h"
#include "localapi/LocalApiServer.h"
#include "core/AppLog.h"
#include "core/BusEvent.h"
#include "core/EventBus.h"
#include "git/GitService.h"
#include "lsp/LspManager.h"
#include "sessions/AgentSessionService.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/FileExplorerWidget.h"
#include "ui/scm/DiffEditorWidget.h"
#include "ui/scm/SourceControlWidget.h"
#include "ui/sessions/AgentListWidget.h"
#include "ui/terminal/TerminalListWidget.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/AuxPanel.h"
#include "ui/workbench/BottomPanel.h"
#include "ui/workbench/SidePanel.h"
#include "ui/workbench/TopBar.h"
#include "workspace/FileChangeRecord.h"
#include "workspace/WorkspaceService.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

// Connects the signals of the window's widgets and services to lambdas on the window, so that a
// click, a key or a service event ends in a call on the editor area, a panel, the settings or a
// service. bindWorkbench() runs the three binding passes once, and from then on control arrives
// through those lambdas. Services come from m_services and are tested for null where they are
// used. On the desktop layout a panel's visibility is changed by writing AppSettings, not by
// touching the panel. What happens to files, terminals and diagnostics is also copied into
// IdeContextStore, which serves the agent.
void storeSetting(AppSettings *settings, void (AppSettings::*setter)(bool), bool value)
{
    if (settings)
        (settings->*setter)(value);
}

// The argument refreshProblems() gives to openFiles() when it picks the files whose diagnostics go
// into the agent's snapshot. The Problems view is filled from the full diagnostics list and does
// not depend on it.
constexpr int kLintFiles = 12;

} // namespace

// The connections among the window's own bars and panels, and to the services they feed.
void MainWindow::bindWorkbench()
{
    // The bars, panels, toggles, splitters and problemsTimer are used without a null check in
    // these passes, so they must be created first. The passes must run once: a second run would
    // connect the lambdas again, and a handler that flips a value, such as the bottom panel
    // toggle, would flip it twice and change nothing.
    bindChrome();
    bindViews();
    bindContext();
    // Last: the window watches the whole application (geometry, touch and key routing).
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

// Keeps the activity bar and the side panel on the same activity. The two flags decide what else
// changes: storeActivity writes the choice to the settings, and showSide brings back a hidden side
// panel. With (true, true) the view is remembered and made visible; with (false, false), as when a
// terminal is duplicated, just the current view switches.
void MainWindow::showActivity(AppSettings::Activity activity, bool storeActivity, bool showSide)
{
    activityBar->setCurrentActivity(activity);
    AppSettings *settings = m_services.settings;
    if (settings && storeActivity)
        settings->setActiveActivity(activity);
    sidePanel->setActivity(activity);
    // Written when the stored value is false, so a side panel that is already shown causes no
    // settings write. The panel itself is not made visible here; that is left to whatever follows
    // the setting.
    if (settings && showSide && !settings->primarySideVisible())
        settings->setPrimarySideVisible(true);
}

// Wires the bars around the editor: top bar, update button, activity bar, auxiliary and bottom
// panels, toggles, splitters and keyboard shortcuts. Most handlers just forward to a window
// method. Those that change a panel's visibility go through the settings, so the different
// controls for one panel share one stored value.
void MainWindow::bindChrome()
{
    connect(topBar, &TopBar::loginRequested, this, [this] { openLogin(); });
    connect(topBar, &TopBar::registerRequested, this, [this] { openRegister(); });
    connect(topBar, &TopBar::settingsRequested, this, [this] { openSettings(); });
    connect(topBar, &TopBar::chatRequested, this, [this] { newAgent(); });
    connect(topBar, &TopBar::openFolderRequested, this, [this] { openFolder(); });
    connect(topBar, &TopBar::openFolderInNewWindowRequested, this, [this] { openFolderInNewWindow(); });
    connect(topBar, &TopBar::newWindowRequested, this, [this] { newWindow(); });
    connect(topBar, &TopBar::connectToHostRequested, this, [this] { connectToHost(); });
    connect(topBar, &TopBar::connectToHostInNewWindowRequested, this,
            [this] { connectToHostInNewWindow(); });
    // The menu request carries no folder, so an empty path is passed on.
    connect(topBar, &TopBar::openRemoteFolderRequested, this, [this] { openRemoteFolder(QString()); });
    connect(topBar, &TopBar::openRecentFolderRequested, this,
            [this](const QString &uri) { openRecentFolder(uri); });
    connect(topBar, &TopBar::saveRequested, this, [this] { saveCurrentFile(); });
    connect(topBar, &TopBar::closeTabRequested, this, [this] {
        if (editorArea)
            editorArea->closeActiveTab();
    });
    connect(topBar, &TopBar::closeAllTabsRequested, this, [this] {
        if (editorArea)
            editorArea->closeAllTabs();
    });
    connect(topBar, &TopBar::reopenClosedTabRequested, this, [this] {
        if (editorArea)
            editorArea->reopenClosedTab();
    });
    connect(topBar, &TopBar::commandPaletteRequested, this, [this] { openCommandPalette(); });
    connect(topBar, &TopBar::logoutRequested, this, [this] { logout(); });
    connect(topBar, &TopBar::aboutRequested, this, [this] { openAbout(); });
    connect(topBar, &TopBar::checkForUpdatesRequested, this, [this] { checkForUpdates(); });
    connect(topBar, &TopBar::restartToUpdateRequested, this, [this] { restartToUpdate(); });
    connect(topBar, &TopBar::statusBarToggled, this,
            [this](bool visible) { storeSetting(m_services.settings, &AppSettings::setStatusBarVisible, visible); });
    // The mobile layout has its own visibility flag and shows the panel directly, then returns
    // before the settings are reached. Opening the side panel there therefore leaves the stored
    // desktop choice alone. On the desktop the flag and the setting are written together, and the
    // panel is not touched here.
    connect(topBar, &TopBar::primarySideToggled, this, [this](bool visible) {
        if (isMobileWorkbench()) {
            mobilePrimaryVisible = visible;
            sidePanel->setVisible(visible);
            applyMobileSplitter();
            syncPanelToggleUi();
            return;
        }
        desktopPrimaryVisible = visible;
        storeSetting(m_services.settings, &AppSettings::setPrimarySideVisible, visible);
    });
    // Ignored on the mobile layout, as is the bottom panel's toggle below, so neither the
    // remembered desktop state nor the stored setting changes while that layout is in use.
    connect(topBar, &TopBar::auxiliarySideToggled, this, [this](bool visible) {
        if (isMobileWorkbench())
            return;
        desktopAuxiliaryVisible = visible;
        storeSetting(m_services.settings, &AppSettings::setAuxiliarySideVisible, visible);
    });
    connect(topBar, &TopBar::bottomPanelToggled, this, [this](bool visible) {
        if (isMobileWorkbench())
            return;
        desktopBottomVisible = visible;
        storeSetting(m_services.settings, &AppSettings::setBottomPanelVisible, visible);
    });
    connect(topBar, &TopBar::minimizeRequested, this, [this] { minimizeWindow(); });
    connect(topBar, &TopBar::maximizeRequested, this, [this] { toggleMaximizeWindow(); });
    connect(topBar, &TopBar::closeRequested, this, [this] { close(); });

    connect(updateStatusButton, &QToolButton::clicked, this, [this] { restartToUpdate(); });
    if (UpdateService *updates = m_services.updateService) {
        connect(updates, &UpdateService::stateChanged, this, [this] { syncUpdateUi(); });
        connect(updates, &UpdateService::updateReady, this, [this] {
            // A download the menu started ends in the update button, not in a message.
            menuUpdateCheckPending = false;
            syncUpdateUi();
        });
        // The signal's bool is not used; the message alone decides what onUpdateCheckFinished()
        // does with the result.
        connect(updates, &UpdateService::checkFinished, this,
                [this](bool, const QString &message) { onUpdateCheckFinished(message); });
    }
    // Sets the update controls once by hand, because stateChanged reports changes that happen
    // after the connection. It is outside the null check, so the controls are also set when there
    // is no update service.
    syncUpdateUi();

    connect(activityBar, &ActivityBar::activityChosen, this,
            [this](AppSettings::Activity activity) { onActivityChosen(activity); });
    connect(activityBar, &ActivityBar::activityToggledOff, this,
            [this](AppSettings::Activity activity) { onActivityToggledOff(activity); });
    connect(activityBar, &ActivityBar::settingsRequested, this, [this] { openSettings(); });
    connect(activityBar, &ActivityBar::signInRequested, this, [this] { openLogin(); });
    connect(activityBar, &ActivityBar::registerRequested, this, [this] { openRegister(); });
    connect(activityBar, &ActivityBar::signOutRequested, this, [this] { logout(); });
    // Opens the settings at the account section and sets the auxiliary panel's context itself,
    // instead of relying on the currentPageChanged connection in bindViews() to do so.
    connect(activityBar, &ActivityBar::accountSettingsRequested, this, [this] {
        editorArea->openSettings(QStringLiteral("account"));
        auxPanel->setContext(QStringLiteral("settings"));
    });
    connect(activityBar, &ActivityBar::productNotificationActivated, this, [this](qint64 id) {
        if (ProductNotificationStore *store = m_services.productNotifications)
            store->activate(id);
    });
    connect(activityBar, &ActivityBar::productNotificationDismissed, this, [this](qint64 id) {
        if (ProductNotificationStore *store = m_services.productNotifications)
            store->dismiss(id);
    });

    connect(auxPanel, &AuxPanel::openWelcomeRequested, this, [this] { openWelcome(); });
    connect(auxPanel, &AuxPanel::openSettingsRequested, this, [this] { openSettings(); });
    connect(auxPanel, &AuxPanel::openAboutRequested, this, [this] { openAbout(); });
    // Flips the stored value, not the widget's current state, so the setting decides what the next
    // state is. Stored true becomes false and the reverse; without settings the request does
    // nothing.
    connect(auxPanel, &AuxPanel::toggleBottomPanelRequested, this, [this] {
        if (AppSettings *settings = m_services.settings)
            settings->setBottomPanelVisible(!settings->bottomPanelVisible());
    });

    connect(bottomPanel, &BottomPanel::closeRequested, this,
            [this] { storeSetting(m_services.settings, &AppSettings::setBottomPanelVisible, false); });
    // The position reported by the diagnostic is passed through unchanged, unlike the side panel's
    // openFileAtRequested, which raises the line to at least 1.
    connect(bottomPanel, &BottomPanel::openDiagnosticRequested, this,
            [this](const QString &path, int line, int column) {
                editorArea->openFileAt(path, line, column);
                updateStatusMessage();
            });
    // The badge counts what the user is meant to read, not every diagnostic line.
    connect(bottomPanel, &BottomPanel::unreadChanged, this,
            [this] { updateBottomToggleBadge(bottomPanel->attentionCount()); });

    // QToolButton::toggled fires for setChecked() in code as well as for a click. Code that brings
    // one of these three buttons into step with the settings therefore comes back through here,
    // unless it blocks the button's signals or the state is already the same.
    connect(primaryToggle, &QToolButton::toggled, this,
            [this](bool checked) { storeSetting(m_services.settings, &AppSettings::setPrimarySideVisible, checked); });
    connect(auxiliaryToggle, &QToolButton::toggled, this,
            [this](bool checked) { storeSetting(m_services.settings, &AppSettings::setAuxiliarySideVisible, checked); });
    connect(bottomToggle, &QToolButton::toggled, this,
            [this](bool checked) { storeSetting(m_services.settings, &AppSettings::setBottomPanelVisible, checked); });
    // splitterMoved fires repeatedly during one drag, so both splitters ask for a scheduled save
    // instead of writing the sizes at every step.
    connect(workbenchSplitter, &QSplitter::splitterMoved, this,
            [this](int, int) { schedulePersistSplitterSizes(); });
    connect(centerSplitter, &QSplitter::splitterMoved, this,
            [this](int, int) { schedulePersistSplitterSizes(); });

    // The window owns the shortcut as its parent. Qt::WindowShortcut lets the key work wherever
    // the focus is inside this window, but not from another top-level window. The pointer is
    // returned because the New Agent shortcut has to be enabled and disabled later.
    auto addShortcut = [this](const QString &keys, std::function<void()> run) {
        auto *shortcut = new QShortcut(QKeySequence(keys), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, std::move(run));
        return shortcut;
    };
    addShortcut(QStringLiteral("Ctrl+Shift+E"),
                [this] { showActivity(AppSettings::Explorer, true, true); });
    addShortcut(QStringLiteral("Ctrl+Shift+F"), [this] { focusSearch(); });
    addShortcut(QStringLiteral("Ctrl+Shift+G"), [this] { focusScm(); });
    addShortcut(QStringLiteral("Ctrl+Shift+A"), [this] { focusAgents(); });
    newAgentShortcut = addShortcut(QStringLiteral("Ctrl+Shift+L"), [this] { newAgent(); });
    // 0x60 is the backtick, so the keys are Ctrl with the backtick to focus the terminal and, with
    // Shift added on the next line, to start a new one.
    addShortcut(QStringLiteral("Ctrl+") + QChar(0x60), [this] { focusTerminal(); });
    addShortcut(QStringLiteral("Ctrl+Shift+") + QChar(0x60), [this] { newTerminal(); });
    // The top bar's "New Agent" entry holds the same keys; only one binding may be live,
    // or the key is ambiguous and neither fires. The entry is set from the preference here
    // too, so the two agree from the start.
    AppSettings *settings = m_services.settings;
    // No settings object and no stored preference both give an invalid QVariant, which counts as
    // shown. For example, on a fresh profile the entry is pinned and the window's own shortcut is
    // off; a stored false hides the entry and turns the shortcut on.
    const QVariant pinned = settings ? settings->preference(QStringLiteral("pinned_title_actions"))
                                     : QVariant();
    const bool entryShown = !pinned.isValid() || pinned.toBool();
    topBar->setPinnedTitleActions(entryShown);
    // Must stay the opposite of the entry's visibility. Code that changes the pinned state later
    // has to update both, or the key is either bound twice or not bound at all.
    newAgentShortcut->setEnabled(!entryShown);

    // A hidden menu bar fires no shortcuts: the window carries the same actions, so the
    // keys keep working with the title bar hidden and stay one binding each.
    const QList<QAction *> actions = topBar->findChildren<QAction *>();
    // findChildren() searches recursively, so actions inside nested menus are found too.
    // addAction() associates an action with the window without taking ownership. This runs once,
    // so an action created in the top bar later, or given its shortcut later, is not carried over.
    for (QAction *action : actions) {
        if (!action->shortcut().isEmpty())
            addAction(action);
    }
}

// Wires the side panel's views to the editor area and back. Requests from a list open, hide or
// change something in the editor or a service, and the editor reports which tabs are open and
// which one is viewed, so the lists can mark them.
void MainWindow::bindViews()
{
    connect(sidePanel, &SidePanel::openFolderRequested, this, [this] { openFolder(); });
    connect(sidePanel, &SidePanel::openRecentFolderRequested, this,
            [this](const QString &uri) { openRecentFolder(uri); });
    // The file is opened before the mobile layout is switched to the editor, and the status line
    // is refreshed last so that it describes the new file. The other handlers that open something
    // from the side panel keep the same order.
    connect(sidePanel, &SidePanel::fileActivated, this, [this](const QString &path) {
        editorArea->openFile(path);
        revealEditorOnMobile();
        updateStatusMessage();
    });
    // The agents view is brought forward before the file is attached, so the user sees where the
    // attachment goes.
    connect(sidePanel, &SidePanel::attachFileToChatRequested, this, [this](const QString &path) {
        focusAgents();
        editorArea->attachFileToAgent(path);
    });
    connect(sidePanel, &SidePanel::openFileAtRequested, this, [this](const QString &path, int line) {
        editorArea->openFileAt(path, std::max(line, 1), 1);
        revealEditorOnMobile();
        updateStatusMessage();
    });
    connect(sidePanel, &SidePanel::newTerminalRequested, this, [this] { newTerminal(); });
    connect(sidePanel, &SidePanel::openTerminalHereRequested, this, [this](const QString &folder) {
        TerminalSessionService *terminals = m_services.terminalSessions;
        QString error;
        TerminalSession *session = terminals ? terminals->createIn(folder, &error, 80, 24) : nullptr;
        // The Terminal view is shown whether or not the session started. On success the new
        // session is then opened in the editor area; on failure there is no session id to open.
        showActivity(AppSettings::Terminal, true, true);
        if (session) {
            editorArea->openTerminal(session->id());
            revealEditorOnMobile();
            updateStatusMessage();
        } else {
            // The error text stays empty when there is no terminal service, and might be empty
            // after a failed start. The general message covers both, so the failure is still
            // logged.
            AppLog::error(error.isEmpty() ? tr("Could not start a terminal.") : error);
        }
    });
    connect(sidePanel, &SidePanel::terminalActivated, this, [this](const QString &id) {
        editorArea->openTerminal(id);
        revealEditorOnMobile();
    });
    connect(sidePanel, &SidePanel::terminalCloseRequested, this, [this](const QString &id) {
        if (TerminalSessionService *terminals = m_services.terminalSessions)
            terminals->close(id);
    });
    connect(sidePanel, &SidePanel::terminalHideRequested, this,
            [this](const QString &id) { editorArea->hideTerminalTab(id); });
    connect(sidePanel, &SidePanel::terminalRestartRequested, this, [this](const QString &id) {
        if (TerminalSessionService *terminals = m_services.terminalSessions)
            terminals->restart(id);
    });
    connect(sidePanel, &SidePanel::terminalDuplicateRequested, this, [this](const QString &id) {
        TerminalSessionService *terminals = m_services.terminalSessions;
        if (!terminals)
            return;
        QString error;
        if (TerminalSession *copy = terminals->duplicate(id, &error)) {
            // Both flags are false: the side panel turns to the terminals, but the stored activity
            // is not overwritten and a side panel the user has hidden stays hidden.
            showActivity(AppSettings::Terminal, false, false);
            editorArea->openTerminal(copy->id());
        } else if (!error.isEmpty()) {
            AppLog::error(error);
        }
    });
    connect(sidePanel, &SidePanel::terminalRenameRequested, this,
            [this](const QString &id, const QString &title) {
                if (TerminalSessionService *terminals = m_services.terminalSessions)
                    terminals->rename(id, title);
            });
    connect(sidePanel, &SidePanel::newAgentRequested, this, [this] { newAgent(); });
    // An archived conversation is taken out of the archive before its tab opens, so activating it
    // is enough to resume it. An id the service does not know gives a null record and goes
    // straight to openAgent().
    connect(sidePanel, &SidePanel::agentActivated, this, [this](const QString &id) {
        if (AgentSessionService *agents = m_services.agentSessions) {
            const ConversationRecord *record = agents->session(id);
            if (record && record->archived)
                agents->unarchive(id);
        }
        editorArea->openAgent(id);
        revealEditorOnMobile();
    });
    connect(sidePanel, &SidePanel::agentHideRequested, this,
            [this](const QString &id) { editorArea->hideAgentTab(id); });
    // The tab is hidden after the archive call, and also when there is no agent service.
    // Unarchiving does the reverse and opens the tab again.
    connect(sidePanel, &SidePanel::agentArchiveRequested, this, [this](const QString &id) {
        if (AgentSessionService *agents = m_services.agentSessions)
            agents->archive(id);
        editorArea->hideAgentTab(id);
    });
    connect(sidePanel, &SidePanel::agentUnarchiveRequested, this, [this](const QString &id) {
        if (AgentSessionService *agents = m_services.agentSessions)
            agents->unarchive(id);
        editorArea->openAgent(id);
        revealEditorOnMobile();
    });
    connect(sidePanel, &SidePanel::agentStopRequested, this, [this](const QString &id) {
        if (AgentSessionService *agents = m_services.agentSessions)
            agents->cancel(id);
    });
    connect(sidePanel, &SidePanel::agentDeleteRequested, this, [this](const QString &id) {
        if (AgentSessionService *agents = m_services.agentSessions)
            agents->remove(id);
    });
    connect(sidePanel, &SidePanel::agentRenameRequested, this,
            [this](const QString &id, const QString &title) {
                if (AgentSessionService *agents = m_services.agentSessions)
                    agents->rename(id, title);
            });
    connect(sidePanel, &SidePanel::agentDuplicateRequested, this, [this](const QString &id) {
        AgentSessionService *agents = m_services.agentSessions;
        // An empty id stands for both a missing service and a copy that was not made. In either
        // case the handler stops before the focus moves.
        const QString newId = agents ? agents->duplicate(id) : QString();
        if (newId.isEmpty())
            return;
        focusAgents();
        editorArea->openAgent(newId);
    });
    connect(sidePanel, &SidePanel::openDiffRequested, this, [this](const DiffDocument &document) {
        editorArea->openDiff(document);
        revealEditorOnMobile();
        updateStatusMessage();
    });
    connect(sidePanel, &SidePanel::scmOpenFileRequested, this, [this](const QString &path) {
        editorArea->openFile(path);
        revealEditorOnMobile();
        updateStatusMessage();
    });
    connect(sidePanel, &SidePanel::scmOpenUrlRequested, this, [this](const QString &url) {
        editorArea->openExternalUrl(url);
        updateStatusMessage();
    });
    connect(sidePanel, &SidePanel::scmBadgeCountChanged, this,
            [this](int count) { activityBar->setSourceControlBadge(count); });
    connect(sidePanel, &SidePanel::scmBranchLabelChanged, this,
            [this](const QString &) { updateStatusMessage(); });
    connect(sidePanel, &SidePanel::scmStatusMessage, this, [this](const QString &message) {
        showStatusNotice(message, false);
    });

    // The side panel may have no agent list to return, so the list is fetched and tested at each
    // signal instead of being captured here. The terminal list and the Source Control view are
    // handled the same way.
    connect(editorArea, &EditorArea::agentTabVisibilityChanged, this,
            [this](const QString &id, bool open) {
                if (AgentListWidget *agents = sidePanel->agents())
                    agents->setTabOpen(id, open);
            });
    connect(editorArea, &EditorArea::agentViewingChanged, this, [this](const QString &id) {
        if (AgentListWidget *agents = sidePanel->agents())
            agents->setViewingSession(id);
    });
    // These two callbacks are stored by the side panel and are not signal connections, so Qt does
    // not drop them when the editor area is destroyed. The QPointer turns null then, and the
    // queries answer false and an empty id instead of using a dead widget.
    const QPointer<EditorArea> area(editorArea);
    sidePanel->setTerminalTabQueries([area](const QString &id) { return area && area->isTerminalTabOpen(id); },
                                     [area] { return area ? area->currentTerminalId() : QString(); });
    // This signal is connected a second time in bindContext(). Here it updates the mark in the
    // terminal list; there it refreshes the terminals reported to the agent.
    connect(editorArea, &EditorArea::terminalTabVisibilityChanged, this,
            [this](const QString &id, bool open) {
                if (TerminalListWidget *terminals = sidePanel->terminals())
                    terminals->setTabOpen(id, open);
            });
    connect(editorArea, &EditorArea::terminalViewingChanged, this, [this](const QString &id) {
        if (TerminalListWidget *terminals = sidePanel->terminals())
            terminals->setViewingSession(id);
    });
    connect(editorArea, &EditorArea::signInRequested, this, [this] { openLogin(); });
    connect(editorArea, &EditorArea::registerRequested, this, [this] { openRegister(); });
    connect(editorArea, &EditorArea::signOutRequested, this, [this] { logout(); });
    connect(editorArea, &EditorArea::openSettingsRequested, this, [this] { openSettings(); });
    connect(editorArea, &EditorArea::openChatRequested, this, [this] { newAgent(); });
    connect(editorArea, &EditorArea::openFolderRequested, this, [this] { openFolder(); });
    connect(editorArea, &EditorArea::openRecentFolderRequested, this,
            [this](const QString &uri) { openRecentFolder(uri); });
    connect(editorArea, &EditorArea::revealInExplorerRequested, this, [this](const QString &path) {
        if (path.isEmpty())
            return;
        // The switch to the Explorer comes first and the widget is fetched after it, so a view
        // that is created by the switch can be found. Focus moves to the tree last, once the path
        // has been revealed.
        showActivity(AppSettings::Explorer, true, true);
        if (FileExplorerWidget *explorer = sidePanel->explorer()) {
            explorer->revealPath(path);
            explorer->focusTree();
        }
    });
    // The page id doubles as the auxiliary panel's context, so the ids used by the editor area and
    // the contexts known to that panel have to match.
    connect(editorArea, &EditorArea::currentPageChanged, this, [this](const QString &pageId) {
        auxPanel->setContext(pageId);
        updateStatusMessage();
    });
    connect(editorArea, &EditorArea::navigateRequested, this,
            [this](const QString &path, int line, int column) {
                editorArea->openFileAt(path, line, column);
                updateStatusMessage();
            });
    // Accept and reject end the review of the change, so its diff page goes with it; a page
    // whose change the view no longer lists stays open, and the view says why.
    const auto pagePath = [this](const QString &key) {
        // Searches the open diff pages for the one whose document id equals the key and returns
        // its file path, or an empty string when no such page is open. The accept and reject
        // handlers each hold a copy of this lambda, since the local one is gone when they run.
        for (const DiffEditorWidget *page : editorArea->findChildren<DiffEditorWidget *>()) {
            if (page->document().id == key)
                return page->document().absolutePath;
        }
        return QString();
    };
    connect(editorArea, &EditorArea::diffAcceptRequested, this, [this, pagePath](const QString &key) {
        if (SourceControlWidget *scm = sidePanel->sourceControl()) {
            if (!scm->onDiffAccept(key, pagePath(key)))
                return;
        }
        editorArea->closeDiff(key);
    });
    connect(editorArea, &EditorArea::diffRejectRequested, this, [this, pagePath](const QString &key) {
        if (SourceControlWidget *scm = sidePanel->sourceControl()) {
            if (!scm->onDiffReject(key, pagePath(key)))
                return;
        }
        editorArea->closeDiff(key);
    });
    // Stage, unstage and discard are passed on by key alone and do not close the diff page here,
    // unlike accept and reject. Without a Source Control view they do nothing.
    connect(editorArea, &EditorArea::diffStageRequested, this, [this](const QString &key) {
        if (SourceControlWidget *scm = sidePanel->sourceControl())
            scm->onDiffStage(key);
    });
    connect(editorArea, &EditorArea::diffUnstageRequested, this, [this](const QString &key) {
        if (SourceControlWidget *scm = sidePanel->sourceControl())
            scm->onDiffUnstage(key);
    });
    connect(editorArea, &EditorArea::diffDiscardRequested, this, [this](const QString &key) {
        if (SourceControlWidget *scm = sidePanel->sourceControl())
            scm->onDiffDiscard(key);
    });
}

// Feeds the context store, the language servers and git from editor and terminal events, and sends
// service events back to the panels. The context pointer is captured as it is now, so the store
// must outlive these connections, and replacing m_services.ideContext afterwards would not reach
// them. The other services are mostly read from m_services when a signal arrives.
void MainWindow::bindContext()
{
    // What the agent is told of the editor and the terminals; nothing without the store.
    IdeContextStore *context = m_services.ideContext;
    connect(editorArea, &EditorArea::fileOpened, this,
            [this, context](const QString &path, const QString &text) {
                if (context) {
                    context->fileOpened(path);
                    // The line count is taken from the text in the signal, not from the disk, so
                    // it matches the editor's buffer. It follows fileOpened(), so the store has
                    // heard of the file before it gets details about it.
                    context->setFileBufferMeta(path, IdeContextStore::countLinesInText(text), -1);
                }
                if (LspManager *lsp = m_services.lspManager)
                    lsp->documentOpened(path, text);
            });
    // Carries the whole text with each change: the line count is computed again from the full
    // buffer, and the language server manager is given the full text, not a difference.
    connect(editorArea, &EditorArea::fileContentChanged, this,
            [this, context](const QString &path, const QString &text) {
                if (context)
                    context->setFileBufferMeta(path, IdeContextStore::countLinesInText(text), -1);
                if (LspManager *lsp = m_services.lspManager)
                    lsp->documentChanged(path, text);
            });
    connect(editorArea, &EditorArea::fileSaved, this, [this](const QString &path, const QString &text) {
        if (LspManager *lsp = m_services.lspManager)
            lsp->documentSaved(path, text);
        // A save can change the git status. The debounced refresh is used so that a run of quick
        // saves need not cost a refresh each.
        if (GitService *git = m_services.gitService)
            git->refreshDebounced(250);
    });
    connect(editorArea, &EditorArea::fileClosed, this, [this, context](const QString &path) {
        if (context)
            context->fileClosed(path);
        if (LspManager *lsp = m_services.lspManager)
            lsp->documentClosed(path);
    });
    connect(editorArea, &EditorArea::currentFileChanged, this, [this, context](const QString &path) {
        if (context)
            context->setCurrentFile(path, 1);
        updateStatusMessage();
        // The explorer follows the editor only while the user is not working in it.
        FileExplorerWidget *explorer = sidePanel->explorer();
        if (!path.isEmpty() && explorer && !explorer->treeHasFocus())
            explorer->revealPath(path);
    });
    connect(editorArea, &EditorArea::currentFileCursorChanged, this,
            [context](const QString &path, int line) {
                // An empty path is dropped here, because reporting that no file is current is the
                // job of the currentFileChanged handler above.
                if (!path.isEmpty() && context)
                    context->setCurrentFile(path, line);
            });
    connect(editorArea, &EditorArea::terminalFocused, this, [this, context](const QString &id) {
        TerminalSessionService *terminals = m_services.terminalSessions;
        if (context) {
            context->setCurrentTerminal(id);
            // If the service does not know the id, the terminal still becomes the current one and
            // the details already held for it are left as they were.
            if (TerminalSession *session = terminals ? terminals->session(id) : nullptr)
                context->setTerminalMeta(id, session->workingDirectory(), session->lastCommand());
        }
        if (TerminalListWidget *list = sidePanel->terminals())
            list->setActiveSession(id);
    });
    connect(editorArea, &EditorArea::terminalTabVisibilityChanged, this,
            [this](const QString &, bool) { refreshOpenTerminals(); });

    if (TerminalSessionService *terminals = m_services.terminalSessions) {
        connect(terminals, &TerminalSessionService::sessionCreated, this, [this](const QString &id) {
            TerminalSessionService *service = m_services.terminalSessions;
            if (TerminalSession *session = service ? service->session(id) : nullptr)
                trackTerminal(session);
            refreshOpenTerminals();
        });
        connect(terminals, &TerminalSessionService::sessionClosed, this,
                [this](const QString &) { refreshOpenTerminals(); });
        // Sessions that existed before the window was bound sent no sessionCreated to it, so they
        // are tracked here; later ones are tracked by the connection above. Each session should
        // pass through trackTerminal() once, or its commands would be reported twice.
        for (TerminalSession *session : terminals->sessions())
            trackTerminal(session);
        refreshOpenTerminals();
    }
    // The branch in the status line follows git even before the Source Control view is built.
    if (GitService *git = m_services.gitService)
        connect(git, &GitService::snapshotChanged, this, [this] { updateStatusMessage(); });
    if (WorkspaceService *workspace = m_services.workspaceService) {
        connect(workspace, &WorkspaceService::workspaceChanged, this, [this, context] {
            WorkspaceService *service = m_services.workspaceService;
            // A closed workspace gives an empty root, which clears the previous folder from what
            // the agent is told.
            if (context)
                context->setWorkspaceRoot(service && service->isOpen() ? service->root() : QString());
            updateStatusMessage();
        });
        // A workspace that was opened before this connection existed has already sent its signal,
        // so its root is set directly.
        if (workspace->isOpen() && context)
            context->setWorkspaceRoot(workspace->root());
    }
    if (LspManager *lsp = m_services.lspManager) {
        // Starting a running QTimer restarts its interval, so a burst of diagnostics and status
        // changes is held back until the signals pause, instead of rebuilding the problem list for
        // each one.
        connect(lsp, &LspManager::diagnosticsChanged, this, [this] { problemsTimer->start(); });
        connect(lsp, &LspManager::statusChanged, this, [this] { problemsTimer->start(); });
        // Files changed on behalf of the language server use the forced reload, whereas files
        // written by a workspace event go through the reload meant for clean tabs in
        // onWorkspaceEvent().
        connect(lsp, &LspManager::filesMutated, this, [this](const QStringList &paths) {
            for (const QString &path : paths)
                editorArea->forceReloadFileIfOpen(path);
        });
        connect(problemsTimer, &QTimer::timeout, this, [this] { refreshProblems(); });
        // Fills the status and the problem list at once, so the panel does not wait for the first
        // signal from the language servers.
        refreshProblems();
    }
    if (EventBus *bus = m_services.eventBus)
        connect(bus, &EventBus::eventPublished, this,
                [this](const BusEvent &event) { onWorkspaceEvent(event); });
    // Lines may come from any thread; the window as context queues them onto its own.
    if (AppLog *log = m_services.appLog)
        connect(log, &AppLog::lineAppended, this,
                [this](const QString &channel, const QString &line) {
                    // Lines of the "output" channel go to the output view; lines of every other
                    // channel go to the log view.
                    if (channel == QLatin1String("output"))
                        bottomPanel->appendOutput(line);
                    else
                        bottomPanel->appendLog(line);
                });
    if (LocalApiServer *api = m_services.localApiServer) {
        // Used both for the first check and for later listening changes. An empty problem text
        // means there is nothing to report, but the status line is refreshed either way, so it
        // also follows a recovery.
        const auto sayApi = [this] {
            const QString problem = localApiProblem();
            if (!problem.isEmpty())
                bottomPanel->appendOutput(problem);
            updateStatusMessage();
        };
        connect(api, &LocalApiServer::listeningChanged, this, sayApi);
        // The start ran before the window existed.
        QTimer::singleShot(0, this, sayApi);
    }
}

// Gives the context store a terminal's directory and last command, and keeps them current as
// commands are submitted. The session must not be null. Without a context store no connection is
// made.
void MainWindow::trackTerminal(TerminalSession *session)
{
    IdeContextStore *context = m_services.ideContext;
    if (!context)
        return;
    const QString id = session->id();
    context->setTerminalMeta(id, session->workingDirectory(), session->lastCommand());
    // The session is also the connection's context object, so the connection ends with it. The
    // store and the service are captured as plain pointers and must outlive the session. The
    // directory is looked up again for each command because it may have changed since the last
    // one, while the command is taken from the signal itself. If the service no longer knows the
    // id, the directory is reported as empty.
    connect(session, &TerminalSession::commandSubmitted, session,
            [context, id, terminals = m_services.terminalSessions](const QString &command) {
        TerminalSession *current = terminals ? terminals->session(id) : nullptr;
        context->setTerminalMeta(id, current ? current->workingDirectory() : QString(), command);
    });
}

// Rebuilds the complete list of ids from the service instead of adding or removing one, so a
// missed signal is corrected by the next call. It contains every session the service holds,
// whether or not it has a tab, and it is empty when there are none.
void MainWindow::refreshOpenTerminals()
{
    TerminalSessionService *terminals = m_services.terminalSessions;
    if (!terminals)
        return;
    QStringList ids;
    for (TerminalSession *session : terminals->sessions())
        ids.append(session->id());
    if (IdeContextStore *context = m_services.ideContext)
        context->setOpenTerminals(ids);
}

// Hands the current diagnostics to three readers: the bottom panel gets all of them, the editor
// area gets them by file, and the context store gets those of the open files. It runs once at
// binding and then on problemsTimer. Without a context store the first two are still served.
void MainWindow::refreshProblems()
{
    LspManager *lsp = m_services.lspManager;
    if (!lsp)
        return;
    bottomPanel->setProblemsStatus(lsp->statusText());
    bottomPanel->setProblems(lsp->allDiagnostics());
    for (const QString &path : lsp->diagnosticPaths())
        editorArea->applyDiagnostics(path, lsp->diagnosticsFor(path));
    IdeContextStore *context = m_services.ideContext;
    if (!context)
        return;
    QList<IdeDiagnostic> lints;
    // Starts from the open files, not from the diagnostics, so a problem in a file that is not
    // open shows in the panel but does not reach the agent.
    for (const IdeOpenFile &file : context->openFiles(kLintFiles)) {
        for (const LspDiagnostic &diagnostic : lsp->diagnosticsFor(file.path)) {
            IdeDiagnostic lint;
            lint.path = file.path;
            // The open file's relative path is preferred. The one from the diagnostic is used when
            // the first is empty, as it might be for a file without a known workspace path.
            lint.relativePath = file.relativePath.isEmpty() ? diagnostic.relativePath : file.relativePath;
            lint.message = diagnostic.message;
            lint.severity = diagnostic.severity;
            lint.line = diagnostic.line;
            lint.column = diagnostic.column;
            lints.append(lint);
        }
    }
    // Called with an empty list as well, so problems that have been fixed disappear from the
    // snapshot instead of lingering from the previous refresh.
    context->setDiagnosticsSnapshot(lints);
}

// Keeps open tabs in step with files that are deleted, moved, renamed or written through the
// workspace. The event type selects the action, and the payload gives the path and, for a move,
// the destination.
void MainWindow::onWorkspaceEvent(const BusEvent &event)
{
    // Every token of every turn comes through here: leave at once for anything else.
    static const QString deleted = QStringLiteral("workspace.file_deleted");
    static const QString moved = QStringLiteral("workspace.file_moved");
    static const QString renamed = QStringLiteral("workspace.file_renamed");
    static const QString written = QStringLiteral("workspace.file_written");
    const QString &type = event.type;
    if (type != deleted && type != moved && type != renamed && type != written)
        return;
    const QJsonObject &payload = event.payload;
    // A missing key or a value that is not a string becomes an empty string here, which is why the
    // delete and write cases test for an empty path before they touch a tab.
    const QString absolutePath = payload.value(QStringLiteral("absolute_path")).toString();
    if (type == deleted) {
        if (absolutePath.isEmpty())
            return;
        // The agent's delete leaves the tab, marked deleted, as a delete outside the window
        // does: the user did not ask for the tab to go. The user's own delete closes it.
        if (payload.value(QStringLiteral("source")).toString() == QLatin1String("tool"))
            editorArea->recheckOpenFiles(absolutePath);
        else
            editorArea->closeFileIfOpen(absolutePath);
    } else if (type == moved || type == renamed) {
        // A move and a rename mean the same to a tab: with src/a.cpp renamed to src/b.cpp, the tab
        // of the first path is pointed at the second instead of being closed and opened again.
        editorArea->retargetOpenFile(absolutePath,
                                     payload.value(QStringLiteral("dest_absolute_path")).toString());
    } else if (absolutePath.isEmpty()) {
        return;
    } else if (type == written) {
        // Written to disk (by the agent, an accepted review or the user's own Replace All):
        // a clean tab shows the file as it is now. What waits for review is the change
        // ledger's to list, not this handler's.
        editorArea->reloadFileIfOpenClean(absolutePath);
    }
}
