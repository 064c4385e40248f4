// The window's connections to the application services it is handed, and the routing of
// permission asks to the page that shows them.

#include "ui/workbench/MainWindow.h"

#include "account/ProductNotificationStore.h"
#include "account/SessionManager.h"
#include "core/AppLog.h"
#include "sessions/AgentSessionService.h"
#include "settings/LocaleManager.h"
#include "settings/SecureStore.h"
#include "sessions/ConversationStore.h"
#include "ssh/SshPortForwardService.h"
#include "ssh/SshRemoteFolderService.h"
#include "ui/account/ProductBanner.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/PermissionAskController.h"
#include "ui/editor/EditorArea.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/PlainMessageBox.h"
#include "ui/workbench/SidePanel.h"
#include "ui/workbench/ThemeManager.h"
#include "ui/workbench/TopBar.h"

#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

// The window's connections to the application services.
void MainWindow::bindServices()
{
    // This and most services below are tested for null before use, and the window works without
    // those it was not handed. With the window as context, Qt drops the connection when the window
    // is destroyed.
    if (LocaleManager *locale = m_services.localeManager)
        connect(locale, &LocaleManager::languageApplied, this, [this] { retranslateUi(); });

    // The sign-in signals are passed straight to the window's own handlers. The same service's
    // expiry and connectivity signals are connected further down.
    if (SessionManager *session = m_services.sessionManager) {
        connect(session, &SessionManager::authStateChanged, this,
                [this](bool loggedIn) { onAuthStateChanged(loggedIn); });
        connect(session, &SessionManager::authBusyChanged, this,
                [this](bool busy) { onAuthBusyChanged(busy); });
        connect(session, &SessionManager::authError, this,
                [this](const QString &message) { onAuthError(message); });
        connect(session, &SessionManager::authSucceeded, this, [this] { onAuthSucceeded(); });
    }

    // Said once, after the write that made it so has returned (never inside it).
    connect(SecureStore::notice(), &SecureStoreNotice::keptInFileInstead, this,
            [this] { showKeyringNotice(); }, Qt::QueuedConnection);
    // The fallback may have happened before this window was connected, and then its signal was
    // missed, so the state is asked for once as well. The zero timer puts the notice off until the
    // event loop runs, after bindServices has returned.
    if (SecureStore::keptInFileInstead())
        QTimer::singleShot(0, this, [this] { showKeyringNotice(); });

    // News travels from the store to the banner through refreshProductBanner, and the banner's
    // clicks travel back to the store by notification id.
    if (ProductNotificationStore *store = m_services.productNotifications) {
        connect(store, &ProductNotificationStore::changed, this, [this] { refreshProductBanner(); });
        connect(store, &ProductNotificationStore::actionRequested, this,
                [this](const QString &type, const QString &payload) { openProductAction(type, payload); });
        // The lambdas hold the store pointer itself, so the store has to live as long as the
        // banner can still send clicks.
        if (productBanner) {
            connect(productBanner, &ProductBanner::actionClicked, this, [store](qint64 id) {
                store->activate(id);
            });
            connect(productBanner, &ProductBanner::dismissed, this,
                    [store](qint64 id) { store->dismiss(id); });
        }
    }

    // An expired session needs the user to act and gets a message box, while a connectivity
    // problem interrupts nobody.
    if (SessionManager *session = m_services.sessionManager) {
        connect(session, &SessionManager::sessionExpired, this, [this] {
            PlainMessageBox::information(
                this, tr("Authentication"),
                tr("Your session expired. Sign in again to keep using cloud models."),
                QMessageBox::Ok);
        });
        // The locally saved session stays in use; only the log hears of it.
        connect(session, &SessionManager::connectivityIssue, this, [](const QString &message) {
            AppLog::warn(message.isEmpty() ? QStringLiteral("No internet connection") : message);
        });
    }

    // The settings drive the window here: a change made anywhere reaches it through these signals.
    // The three panel settings are ignored during a layout restore and in the mobile layout, where
    // a changed setting must not move the panels.
    if (AppSettings *settings = m_services.settings) {
        connect(settings, &AppSettings::primarySideVisibleChanged, this, [this](bool visible) {
            if (!restoringLayout && !isMobileWorkbench())
                setPrimarySideVisible(visible);
        });
        connect(settings, &AppSettings::auxiliarySideVisibleChanged, this, [this](bool visible) {
            if (!restoringLayout && !isMobileWorkbench())
                setAuxiliarySideVisible(visible);
        });
        connect(settings, &AppSettings::bottomPanelVisibleChanged, this, [this](bool visible) {
            if (!restoringLayout && !isMobileWorkbench())
                setBottomPanelVisible(visible);
        });
        // The mobile layout keeps its status bar hidden; the bar catches up with the setting
        // when the window leaves that layout.
        connect(settings, &AppSettings::statusBarVisibleChanged, this, [this](bool visible) {
            if (!isMobileWorkbench())
                statusBar()->setVisible(visible);
            // Outside the test on purpose of order: the top bar is told the setting in either
            // layout, even when the status bar itself is left alone.
            topBar->setStatusBarVisible(visible);
        });
        // Sorts changed preferences by id to the part of the window they affect. An id that
        // matches no branch changes nothing here, so a new preference that alters the window's
        // look has to be added to one of them.
        connect(settings, &AppSettings::preferenceChanged, this, [this](const QString &id) {
            // Static, so the list is built on the first change and reused for later ones.
            static const QStringList chromeIds = {
                QStringLiteral("window_layout"), QStringLiteral("title_bar_visible"),
                QStringLiteral("status_bar_visible"), QStringLiteral("pinned_title_actions"),
                QStringLiteral("auto_hide_editor_when_empty")};
            if (chromeIds.contains(id)) {
                syncWindowChrome();
            } else if (id == QLatin1String("reduce_transparency")
                       || id == QLatin1String("font_smoothing")) {
                // The theme is applied before the window chrome is synced; the other way round,
                // applying the style sheet would undo part of what the sync had set.
                if (ThemeManager *theme = m_services.themeManager)
                    theme->applyCurrentTheme();
                // After the style sheet: its polish turns the panels' auto-fill off again.
                syncWindowChrome();
            } else if (id == QLatin1String("product_announcements")) {
                // Turning announcements on or off changes whether there is something to show, so
                // the banner is worked out again at once.
                refreshProductBanner();
            } else if (id == QLatin1String("email_privacy_enabled")) {
                // The account segment masks the address while privacy is on.
                updateStatusMessage();
            }
        });
        connect(settings, &AppSettings::apiBaseUrlChanged, this, [this](const QString &url) {
            // The side panel's texts are set again on a new address, as they are on a change of
            // language.
            sidePanel->retranslateUi();
            // The address may carry a login; it never reaches the log.
            AppLog::info(tr("API base URL set to %1")
                             .arg(QUrl(url).toString(QUrl::RemoveUserInfo)));
        });
        connect(settings, &AppSettings::themeModeChanged, this, [](AppSettings::ThemeMode mode) {
            AppLog::info(QStringLiteral("Theme mode -> %1").arg(AppSettings::themeModeToString(mode)));
        });
    }

    // Made whether or not there is a permission engine, with the window as its parent. Its inline
    // handler is set right after.
    permissionAsks = new PermissionAskController(m_services.permissionEngine, this, this);
    QPointer<MainWindow> self(this);
    // The handler answers whether a chat page took the ask. It holds a QPointer, which turns null
    // when the window is destroyed, so a call after that answers false and does not touch a
    // deleted window.
    permissionAsks->setInlineHandler([self](const PermissionAsk &ask) {
        return self ? self->routePermissionAsk(ask) : false;
    });

    if (AgentSessionService *agents = m_services.agentSessions) {
        // The activity bar is the context object as well as the captured pointer, so the
        // connection ends with the bar it writes to.
        connect(agents, &AgentSessionService::runningCountChanged, activityBar,
                [bar = activityBar](int count) { bar->setAgentsBadge(count); });
        // The signal only tells of later changes. Agents already running when the window is bound
        // would have no badge until the next change if the count were not read here once.
        activityBar->setAgentsBadge(agents->runningCount());
    }

    // The SSH session and tunnel signals are the window's RemoteConnection's.
    if (SshRemoteFolderService *folders = m_services.sshRemoteFolders) {
        // The answer is passed on to the folder opener by onRemoteFolderOpened.
        connect(folders, &SshRemoteFolderService::openFinished, this,
                [this](const WorkspaceOpenResult &result) { onRemoteFolderOpened(result); });
    }
    // The status line counts the running forwards, so a change among them has to refresh it.
    if (SshPortForwardService *forwards = m_services.sshPortForwards)
        connect(forwards, &SshPortForwardService::changed, this, [this] { updateStatusMessage(); });
    // The menu is built on each click, so it shows the connection and forwards as they are then.
    connect(remoteStatusButton, &QToolButton::clicked, this, [this] { showRemoteStatusMenu(); });
}

// Finds the chat page that belongs to the asking task, opens one if needed, and hands it the ask.
// The result is true only when that page accepted it; a missing service, an unknown task or a page
// that could not be had gives false.
bool MainWindow::routePermissionAsk(const PermissionAsk &ask)
{
    AgentSessionService *agents = m_services.agentSessions;
    if (!agents || !editorArea)
        return false;
    QString conversationId = agents->conversationForTask(ask.taskId);
    if (conversationId.isEmpty())
        return false;
    // A subagent asks on its parent's chat page.
    if (ConversationStore *store = agents->conversationStore()) {
        // Only one step up is taken: an ask from subagent conversation B with parent A goes to A,
        // and A's own record is not looked at. Without a record or a parent id, the conversation
        // found for the task is kept.
        if (const ConversationRecord *record = store->conversation(conversationId)) {
            if (record->isSubagent && !record->parentConversationId.isEmpty())
                conversationId = record->parentConversationId;
        }
    }
    // A page that already exists gets the ask directly, without openAgent being called for it.
    if (ChatPage *page = editorArea->agentPage(conversationId))
        return page->presentPermissionAsk(ask);
    editorArea->openAgent(conversationId);
    // Looked up again after opening, because the page is not taken for granted; if there still is
    // none, the ask is reported as not shown.
    ChatPage *page = editorArea->agentPage(conversationId);
    return page ? page->presentPermissionAsk(ask) : false;
}
