/*
 * Builds the services of the program, wires them to each other and takes them down again in a
 * fixed order. The constructor creates and connects them; the mode, token and bind setters then
 * decide how the process runs, and bootstrap() acts on those decisions, so they have to be made
 * before it. Whether the Local API listens is worked out afresh by localApiPlan() whenever a
 * setting changes, and startLocalApiIfEnabled() brings the server in line. A workspace change
 * passes through onWorkspaceChanged(), which updates the index at once and spreads the slower
 * reloads over timers.
 */
#include "app/VorlixApp.h"

#include "ui/workbench/WindowServices.h"

#include "account/ApiClient.h"
#include "account/PreferencesSync.h"
#include "account/ProductNotificationStore.h"
#include "account/SessionManager.h"
#include "agent/AgentCheckpointStore.h"
#include "agent/AgentEngine.h"
#include "agent/AgentModeStore.h"
#include "agent/IdeContextStore.h"
#include "agent/TodoStore.h"
#include "agent/PermissionEngine.h"
#include "agent/SkillsProvider.h"
#include "agent/tools/AgentToolDeps.h"
#include "app/BuiltinTools.h"
#include "app/CliParser.h"
#include "app/CrashReporter.h"
#include "app/InstanceGuard.h"
#include "account/NotificationHub.h"
#include "app/ServiceCore.h"
#include "account/UpdateService.h"
#include "core/AppLog.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "core/ThreadHop.h"
#include "core/AsyncWork.h"
#include "git/GitService.h"
#include "git/GitTypedCredentials.h"
#include "index/CodebaseIndex.h"
#include "index/RetrievalEngine.h"
#include "localapi/HostAuth.h"
#include "localapi/LocalApiServer.h"
#include "lsp/LspManager.h"
#include "mcp/HooksService.h"
#include "mcp/McpManager.h"
#include "model/ModelCatalog.h"
#include "model/AgentV1ModelProvider.h"
#include "remote/LocalApiClient.h"
#include "sessions/AgentSessionService.h"
#include "sessions/TaskManager.h"
#include "settings/AppSettings.h"
#include "settings/LocaleManager.h"
#include "shell/CommandPolicy.h"
#include "shell/ShellSessionService.h"
#include "shell/TerminalExecutor.h"
#include "ssh/SshFsMountService.h"
#include "ssh/SshPortForwardService.h"
#include "ssh/SshRemoteFolderService.h"
#include "ssh/SshSessionService.h"
#include "ssh/SshTunnelService.h"
#include "terminal/TerminalSessionService.h"
#include "tools/ToolHost.h"
#include "tools/ToolRegistry.h"
#include "ui/workbench/BrandMark.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/ThemeManager.h"
#include "workspace/AgentChangeReview.h"
#include "workspace/FileOperationsService.h"
#include "workspace/IFileBackend.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/TrustedOutsidePaths.h"
#include "workspace/WorkspaceService.h"
#include "workspace/WorkspaceWatch.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QHostAddress>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {

const QString kSessionScope = QStringLiteral("session");
const QString kLoopbackHost = QStringLiteral("127.0.0.1");
// Read by localApiPlan() and watched in the constructor; both must use the same id, or a change of
// the switch would not reach the server.
const QString kRemoteControlPreference = QStringLiteral("remote_control_enabled");

// What a host may do without asking, granted for the session in this order.
constexpr const char *kHostPermissions[] = {
    "fs.read",  "fs.write",  "fs.delete",        "git.read",
    "git.write", "git.push", "terminal.session", "terminal.execute",
};

// Too frequent to log one line each.
constexpr const char *kUnloggedEventTypes[] = {
    EventTypes::AgentToken,         EventTypes::AgentThinking,
    EventTypes::AgentHeartbeat,     EventTypes::AgentContextUsage,
    EventTypes::AgentToolPartial,   EventTypes::AgentShellStream,
    EventTypes::AgentSubagentProgress,
};

// Limits how much of the workspace path goes into a crash report's context; the end of the path is
// what is kept.
constexpr int kWorkspaceCrashContextChars = 160;

// Whether the server already listens where the plan asks. `requestedPort` is what the
// running server was started with: a plan for port 0 keeps the ephemeral port it got.
bool isServing(const LocalApiServer *server, quint16 requestedPort,
               const VorlixApp::LocalApiPlan &plan)
{
    if (!server->isListening())
        return false;
    // QHostAddress parses numeric addresses and looks up no names, so "localhost" is put into its
    // numeric form by hand. Without this a server on the loopback address would seem to be
    // elsewhere and be restarted.
    const QString wanted = plan.host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0
                               ? kLoopbackHost
                               : plan.host;
    // Compares parsed addresses, not texts, so two spellings of one IPv6 address count as equal.
    if (QHostAddress(wanted) != QHostAddress(server->host()))
        return false;
    // A server started with port 0 that got 51234 still serves a plan for port 0. A plan for 0
    // does not match a server started with 8080, and a plan for 8080 matches only a server that
    // really is on 8080.
    return plan.port == 0 ? requestedPort == 0 : plan.port == server->port();
}

// The tool framework's calls into the subsystems above it (tools/ToolHost.h).
void installToolHost()
{
    ToolHost::installReadOnlyCommandCheck(&CommandPolicy::isReadOnlyCommand);
    ToolHost::installBreadcrumbSink(&CrashReporter::noteContext);
    ToolHost::installHostRequest(&LocalApiClient::postForTools);
    ToolHost::installCheckpointSink(AgentCheckpointStore::instance());
}

} // namespace

// Members are initialised in the order the class declares them, whatever the order of this list,
// so a service that receives another's pointer must be declared after it. Each service also gets
// this object as its QObject parent, but the unique_ptr frees it: members are destroyed before the
// QObject base deletes its children, and a destroyed child has left that list by then. Links that
// run in a circle cannot be passed here and are set in the body.
VorlixApp::VorlixApp(int &argc, char **argv, ToolRegistration tools, Lifetime lifetime)
    : QApplication(argc, argv)
    , m_settings(std::make_unique<AppSettings>(this))
    , m_themeManager(std::make_unique<ThemeManager>(m_settings.get(), this))
    , m_localeManager(std::make_unique<LocaleManager>(m_settings.get(), this))
    , m_apiClient(std::make_unique<ApiClient>(m_settings.get(), this))
    , m_sessionManager(std::make_unique<SessionManager>(
          m_settings.get(), m_apiClient.get(), this,
          lifetime == Lifetime::OneCommand ? SessionManager::StartRead::OnDemand
                                           : SessionManager::StartRead::Ahead))
    , m_eventBus(std::make_unique<EventBus>(this))
    , m_permissionEngine(std::make_unique<PermissionEngine>(m_eventBus.get(), this))
    , m_workspaceService(std::make_unique<WorkspaceService>(m_eventBus.get(), this))
    , m_fileOperations(std::make_unique<FileOperationsService>(m_workspaceService.get(),
                                                               m_eventBus.get(), this))
    , m_pendingWrites(std::make_unique<PendingWritesStore>(this))
    , m_changeLedger(std::make_unique<AgentChangeLedger>(
          m_workspaceService.get(), m_pendingWrites.get(), m_eventBus.get(), this))
    , m_gitService(
          std::make_unique<GitService>(m_workspaceService.get(), m_eventBus.get(),
                                       *m_workspaceService->workspaceWatch(), this))
    , m_lspManager(std::make_unique<LspManager>(m_workspaceService.get(), this))
    , m_mcpManager(std::make_unique<McpManager>(m_workspaceService.get(), this))
    , m_hooksService(std::make_unique<HooksService>(m_workspaceService.get(), this))
    , m_codebaseIndex(std::make_unique<CodebaseIndex>(m_workspaceService.get(), this))
    , m_retrievalEngine(
          std::make_unique<RetrievalEngine>(*m_workspaceService->workspaceWatch(), this))
    , m_terminalExecutor(std::make_unique<TerminalExecutor>(m_eventBus.get(), this))
    , m_terminalSessions(std::make_unique<TerminalSessionService>(
          m_eventBus.get(), m_workspaceService.get(), this))
    , m_sshSessions(std::make_unique<SshSessionService>(m_eventBus.get(), this))
    , m_sshTunnels(std::make_unique<SshTunnelService>(m_eventBus.get(), this))
    , m_sshPortForwards(std::make_unique<SshPortForwardService>(m_eventBus.get(), this))
    , m_sshFsMounts(std::make_unique<SshFsMountService>(m_eventBus.get(), this))
    , m_toolRegistry(std::make_unique<ToolRegistry>(m_permissionEngine.get(), m_eventBus.get(),
                                                    m_workspaceService.get(), this))
    , m_sshRemoteFolders(std::make_unique<SshRemoteFolderService>(
          m_eventBus.get(), m_sshSessions.get(), m_sshTunnels.get(), m_workspaceService.get(),
          m_terminalSessions.get(), m_gitService.get(), m_lspManager.get(), m_toolRegistry.get(),
          this))
    , m_taskManager(std::make_unique<TaskManager>(m_eventBus.get(), m_permissionEngine.get(),
                                                  m_workspaceService.get(),
                                                  m_terminalExecutor.get(), this))
    , m_shellSessions(std::make_unique<ShellSessionService>(
          m_terminalExecutor.get(), m_taskManager.get(), m_eventBus.get(), this))
    , m_agentEngine(std::make_unique<AgentEngine>(m_eventBus.get(), m_toolRegistry.get(),
                                                  m_taskManager.get(), m_settings.get(),
                                                  m_permissionEngine.get(), this))
    , m_agentSessions(
          std::make_unique<AgentSessionService>(m_eventBus.get(), m_taskManager.get(), this))
    , m_localApiServer(std::make_unique<LocalApiServer>(this))
    , m_serviceCore(std::make_unique<ServiceCore>(
          m_settings.get(), m_sessionManager.get(), m_localApiServer.get(), m_eventBus.get(),
          m_taskManager.get(), m_workspaceService.get(), m_permissionEngine.get(),
          m_toolRegistry.get(), m_terminalSessions.get(), m_gitService.get(), m_lspManager.get(),
          this))
    , m_preferencesSync(std::make_unique<PreferencesSync>(m_settings.get(), m_apiClient.get(),
                                                          m_sessionManager.get(), this))
    , m_notifications(std::make_unique<NotificationHub>(m_settings.get(), m_eventBus.get(), this))
    , m_productNotifications(std::make_unique<ProductNotificationStore>(
          m_settings.get(), m_apiClient.get(), m_sessionManager.get(), m_notifications.get(),
          this))
    , m_updateService(
          std::make_unique<UpdateService>(m_settings.get(), m_notifications.get(), this))
{
    // Painters read the palette of this application's theme.
    BrandPalette::followTheme(m_themeManager.get());
    // Sets function pointers and a shared store for the whole process, so nothing in it depends on
    // this object's services.
    installToolHost();
    // The approval card of typing into a session names the command it runs.
    ToolHost::installShellCommandLookup([](const QString &shellId) {
        // The application is looked up at each call and nothing is captured, so a call made while
        // there is none gives an empty command.
        VorlixApp *app = VorlixApp::instance();
        return app && app->m_shellSessions ? app->m_shellSessions->snapshot(shellId).command
                                           : QString();
    });
    TrustedOutsidePaths::install(&SkillsProvider::isTrustedSkillPath);
    // Hands out borrowed pointers; the destructor takes them back before the services are
    // destroyed.
    AgentChangeReview::installServices(
        {m_workspaceService.get(), m_pendingWrites.get(), m_eventBus.get()});
    setOrganizationName(QStringLiteral("Vorlix"));
    setOrganizationDomain(organizationDomainName());
    setApplicationName(QStringLiteral("Vorlix"));
    setApplicationDisplayName(QStringLiteral("Vorlix"));
    // ServiceCore::statusFacts() reads the version back through QCoreApplication, so the status
    // reports what is set here.
    setApplicationVersion(QStringLiteral(VORLIX_VERSION));
    // The minimal platform (headless, host and help runs) shows no window and has no tray,
    // so the icon, painted at every size, is only made where something can show it.
    if (QGuiApplication::platformName() != QLatin1String("minimal")) {
        setWindowIcon(BrandMark::windowIcon());
        // The hub was built before the icon existed.
        m_notifications->setTrayIcon(windowIcon());
    }
    // Workers waiting on a hop to this thread give up once quitting begins.
    connect(this, &QCoreApplication::aboutToQuit, this, [] { ThreadHop::beginShutdown(); });

    // The engine receives the task manager when it is built, so the link back can only be made now
    // that both exist.
    m_taskManager->setAgentEngine(m_agentEngine.get());
    m_agentEngine->setWorkspace(m_workspaceService.get());
    m_agentEngine->setGitService(m_gitService.get());
    // The store belongs to the session service, which is listed after the engine and so could not
    // be one of its constructor arguments.
    m_agentEngine->setConversationStore(m_agentSessions->conversationStore());
    m_agentEngine->setMcpManager(m_mcpManager.get());
    m_agentEngine->setHooksService(m_hooksService.get());
    m_agentEngine->setShellSessions(m_shellSessions.get());
    // The session outlives the engine (it is built earlier), so the pointer stays valid.
    m_agentEngine->setEnsureFreshAccess(
        [session = m_sessionManager.get()](std::function<void(bool)> done, bool force) {
            session->ensureFreshAccess(done, force);
        });
    // The session ended: the cloud provider forgets the blobs it kept for that account.
    connect(m_sessionManager.get(), &SessionManager::sessionEnded, this, [this] {
        // Either pointer may be null: without an engine or a cloud provider there is nothing to
        // forget.
        AgentEngine *engine = agentEngine();
        if (AgentV1ModelProvider *provider = engine ? engine->cloudProvider() : nullptr)
            provider->clearKvStore();
    });
    m_agentSessions->bindWorkspace(m_workspaceService.get());

    // Needs every service that agentToolDeps() collects, so it cannot run earlier. When it is
    // skipped the registry has no built-in tools yet, and the status text can answer from the
    // catalog given to ServiceCore.
    if (tools == ToolRegistration::AtStart)
        registerBuiltinTools();

    // The hooks are read once here, before the registry gets to use them, and again after each
    // workspace change.
    m_hooksService->reload();
    m_toolRegistry->setHooksService(m_hooksService.get());

    // The retrieval engine gets its sources before the workspace service learns of it, so a query
    // that arrives through the workspace finds them in place.
    m_retrievalEngine->setCodebaseIndex(m_codebaseIndex.get());
    m_retrievalEngine->setLspManager(m_lspManager.get());
    m_retrievalEngine->setGitService(m_gitService.get());
    m_workspaceService->setRetrievalEngine(m_retrievalEngine.get());

    connect(m_workspaceService.get(), &WorkspaceService::workspaceChanged, this,
            &VorlixApp::onWorkspaceChanged);
    // A workspace opened before the connection above sent its signal to nobody here, so the
    // indexing part of onWorkspaceChanged() is made up for.
    if (m_workspaceService->isOpen()) {
        m_retrievalEngine->setWorkspace(m_workspaceService.get());
        m_retrievalEngine->scheduleRebuild();
    }

    // The server is built before the core, which takes it as an argument; this closes the circle.
    // It has to happen before bootstrap() starts the server, whose routes read the core.
    m_localApiServer->setServiceCore(m_serviceCore.get());
    bindRuntimeObservability();

    QFont font = QApplication::font();
    if (font.pointSize() > 0)
        font.setPointSize(font.pointSize());
    // The hint matters only where the font's own family cannot be found: a sans serif face is then
    // looked for.
    font.setStyleHint(QFont::SansSerif, QFont::PreferDefault);
    QApplication::setFont(font);

    connect(m_localeManager.get(), &LocaleManager::languageApplied, this,
            [this] { emit retranslateRequested(); });
    // May fire for a change that leaves the address as it was; startLocalApiIfEnabled() then finds
    // the server serving already and lets it be.
    connect(m_settings.get(), &AppSettings::localApiSettingsChanged, this,
            &VorlixApp::startLocalApiIfEnabled);
    // Asked once per failed start, before the window hears of it: who holds the port.
    connect(m_localApiServer.get(), &LocalApiServer::failed, this, [this] {
        // Slots run in the order they were connected, so this one, connected in the constructor,
        // settles the answer before a window that connects later reads it through
        // windowServices(). The value is replaced at each failure, so an old answer does not
        // stick. A headless run leaves it false without asking for another window.
        m_localApiPortHeldByWindow = !m_headless && m_localApiServer->portInUse() != 0
                                     && InstanceGuard::otherWindowListens();
    });
    // The preference is one of the two switches, so turning it off must stop the server.
    connect(m_settings.get(), &AppSettings::preferenceChanged, this, [this](const QString &id) {
        if (id == kRemoteControlPreference)
            startLocalApiIfEnabled();
        // Switched off the index lets go of what it holds; switched on it is built.
        if (id == QLatin1String("indexing_enabled") || id == QLatin1String("team_repo_block_patterns"))
            m_retrievalEngine->scheduleRebuild();
    });
    connect(m_localApiServer.get(), &LocalApiServer::failed, this,
            [](const QString &message) { AppLog::error(message); });
    connect(this, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                // Coming back to the program is taken as the moment to try tunnels again, for
                // instance after the machine slept.
                if (state == Qt::ApplicationActive)
                    m_sshTunnels->retryIfNeeded();
            });
    // Forwards are restored for the current host only, and only while the session is connected;
    // otherwise there is no host to restore them for.
    connect(m_sshTunnels.get(), &SshTunnelService::reconnected, this, [this](quint16) {
        if (m_sshSessions->isConnected())
            m_sshPortForwards->restore(m_sshSessions->currentHost(),
                                       m_sshSessions->acceptNewHostKey());
    });
}

// The body runs while all services still exist; the members are destroyed after it. Its waits
// block the main thread, so ThreadHop::beginShutdown() must come before endRouteWork() and
// waitForDone(): a worker waiting on a hop to this thread would otherwise never finish, and
// neither would the wait. The aboutToQuit handler may have made that call already, but a run that
// never entered the event loop has not, so it is made here too.
VorlixApp::~VorlixApp()
{
    // The watchdog thread must end while the application exists: it is a child freed after
    // the application is gone, and a thread that only then reaches its event loop warns.
    if (m_crashReporter)
        m_crashReporter->stop();
    // Before any service goes: no hop may wait on a service being destroyed.
    ThreadHop::beginShutdown();
    // The Local API's route work reads the services (and the service core, which goes first).
    m_localApiServer->endRouteWork();
    // The lookup reads m_shellSessions, so it is taken out while that service still exists.
    ToolHost::installShellCommandLookup(nullptr);
    AgentChangeReview::removeServices();
    // The services' jobs end while the services are still there. What the last of them let
    // go (a file backend swapped out while a job held it) is freed through this thread's event
    // loop, which runs no more: it is delivered here, so nothing handed over for deletion
    // outlives the process.
    QThreadPool::globalInstance()->waitForDone();
    // Queued calls are delivered first, because they may themselves hand objects to deleteLater().
    QCoreApplication::sendPostedEvents();
    // Deferred deletes are asked for by type, since the general call above can leave them in the
    // queue when no event loop is running.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Null when there is no application, or when it is of another class, as in a test that runs on a
// plain QApplication. Callers outside this class have to check.
VorlixApp *VorlixApp::instance()
{
    return qobject_cast<VorlixApp *>(QCoreApplication::instance());
}

QString VorlixApp::organizationDomainName()
{
    // Only the host part of the website address is kept; scheme, port and path fall away. An
    // address that cannot be parsed gives an empty domain.
    return QUrl(AppSettings::defaultWebsiteBaseUrl()).host();
}

// The accessors lend pointers that this object keeps owning. They are valid until its members are
// destroyed, and a caller must not delete them.
AppSettings *VorlixApp::settings() const { return m_settings.get(); }
ThemeManager *VorlixApp::themeManager() const { return m_themeManager.get(); }
LocaleManager *VorlixApp::localeManager() const { return m_localeManager.get(); }
ApiClient *VorlixApp::apiClient() const { return m_apiClient.get(); }
SessionManager *VorlixApp::sessionManager() const { return m_sessionManager.get(); }
EventBus *VorlixApp::eventBus() const { return m_eventBus.get(); }
PermissionEngine *VorlixApp::permissionEngine() const { return m_permissionEngine.get(); }
WorkspaceService *VorlixApp::workspaceService() const { return m_workspaceService.get(); }
// The watch belongs to the workspace service, so it lives exactly as long as that service does.
WorkspaceWatch *VorlixApp::workspaceWatch() const { return m_workspaceService->workspaceWatch(); }
FileOperationsService *VorlixApp::fileOperations() const { return m_fileOperations.get(); }
PendingWritesStore *VorlixApp::pendingWrites() const { return m_pendingWrites.get(); }
AgentChangeLedger *VorlixApp::changeLedger() const { return m_changeLedger.get(); }
GitService *VorlixApp::gitService() const { return m_gitService.get(); }
LspManager *VorlixApp::lspManager() const { return m_lspManager.get(); }
McpManager *VorlixApp::mcpManager() const { return m_mcpManager.get(); }
HooksService *VorlixApp::hooksService() const { return m_hooksService.get(); }
CodebaseIndex *VorlixApp::codebaseIndex() const { return m_codebaseIndex.get(); }
RetrievalEngine *VorlixApp::retrievalEngine() const { return m_retrievalEngine.get(); }
TerminalExecutor *VorlixApp::terminalExecutor() const { return m_terminalExecutor.get(); }
TerminalSessionService *VorlixApp::terminalSessions() const { return m_terminalSessions.get(); }
SshSessionService *VorlixApp::sshSessions() const { return m_sshSessions.get(); }
SshTunnelService *VorlixApp::sshTunnels() const { return m_sshTunnels.get(); }
SshPortForwardService *VorlixApp::sshPortForwards() const { return m_sshPortForwards.get(); }
SshFsMountService *VorlixApp::sshFsMounts() const { return m_sshFsMounts.get(); }
ToolRegistry *VorlixApp::toolRegistry() const { return m_toolRegistry.get(); }
SshRemoteFolderService *VorlixApp::sshRemoteFolders() const { return m_sshRemoteFolders.get(); }
TaskManager *VorlixApp::taskManager() const { return m_taskManager.get(); }
AgentEngine *VorlixApp::agentEngine() const { return m_agentEngine.get(); }
AgentSessionService *VorlixApp::agentSessions() const { return m_agentSessions.get(); }
LocalApiServer *VorlixApp::localApiServer() const { return m_localApiServer.get(); }
ServiceCore *VorlixApp::serviceCore() const { return m_serviceCore.get(); }
NotificationHub *VorlixApp::notifications() const { return m_notifications.get(); }
ProductNotificationStore *VorlixApp::productNotifications() const
{
    return m_productNotifications.get();
}
UpdateService *VorlixApp::updateService() const { return m_updateService.get(); }

bool VorlixApp::isHeadless() const
{
    // True for a host as well, because setHostMode(true) sets this flag too. A plain headless run
    // is the case where isHostMode() is false.
    return m_headless;
}

bool VorlixApp::isHostMode() const
{
    return m_hostMode;
}

// Switching on also forces the Local API, since a run without a window is reached through it.
// Switching off leaves that force in place; forceLocalApiEnabled(false) is what lifts it.
void VorlixApp::setHeadless(bool on)
{
    m_headless = on;
    m_serviceCore->setRuntimeMode(on ? QStringLiteral("headless") : QStringLiteral("ui"));
    if (on)
        m_localApiForced = true;
}

void VorlixApp::setHostMode(bool on)
{
    m_hostMode = on;
    // Switching off clears the flag and nothing more: the token, the granted permissions and the
    // headless state stay as they are.
    if (!on)
        return;
    m_headless = true;
    m_localApiForced = true;
    // Replaces the "headless" that setHeadless() may have set, so a later setHeadless() call would
    // overwrite "host" again.
    m_serviceCore->setRuntimeMode(QStringLiteral("host"));
    // A token given beforehand is kept, and one is generated only when there is none, so a host
    // does not run without a token.
    if (m_connectionToken.isEmpty()) {
        setConnectionToken(HostAuth::generateToken());
        // Must follow setConnectionToken(), which clears the flag because it takes every token for
        // a given one.
        m_connectionTokenMade = true;
    }
    // Granted up front because a host has no window in which someone could answer a permission
    // question.
    for (const char *permission : kHostPermissions)
        m_permissionEngine->grant(QString::fromLatin1(permission), kSessionScope);
}

bool VorlixApp::connectionTokenGiven() const
{
    // No token gives false, a token passed in gives true, and one generated by setHostMode() gives
    // false.
    return !m_connectionToken.isEmpty() && !m_connectionTokenMade;
}

void VorlixApp::setConnectionToken(const QString &token)
{
    m_connectionTokenMade = false;
    // Blanks around the token are dropped, so a token of blanks alone counts as none and
    // setHostMode() would then generate one. The server gets the same trimmed text that
    // connectionToken() returns.
    m_connectionToken = token.trimmed();
    m_localApiServer->setConnectionToken(m_connectionToken);
}

QString VorlixApp::connectionToken() const
{
    return m_connectionToken;
}

// Takes effect at the next localApiPlan(); a server already running is not touched. An empty host
// or a negative port means "not given" and leaves that value to the settings. Port 0 is a given
// value and asks for any free port.
void VorlixApp::applyCliBindOverrides(const QString &host, int port)
{
    m_cliApiHost = host.trimmed();
    m_cliApiPort = port;
}

void VorlixApp::forceLocalApiEnabled(bool on)
{
    // One of three switches that localApiPlan() looks at: false only removes the force, and the
    // server still starts when the setting or the remote control preference asks for it.
    m_localApiForced = on;
}

// Has to be called before bootstrap() and windowServices(): the first decides from it whether this
// window may serve, and the second copies it.
void VorlixApp::setWindowLaunch(const WindowLaunch &launch)
{
    m_windowLaunch = launch;
}

WindowLaunch VorlixApp::windowLaunch() const
{
    return m_windowLaunch;
}

// Puts everything a window needs into one value, so the window does not have to reach for the
// application itself. The pointers are borrowed, and the functions at the end capture this object,
// so the result must not be used after the application is gone.
WindowServices VorlixApp::windowServices() const
{
    WindowServices services;
    services.settings = settings();
    services.themeManager = themeManager();
    services.localeManager = localeManager();
    services.eventBus = eventBus();
    services.apiClient = apiClient();
    services.sessionManager = sessionManager();
    services.productNotifications = productNotifications();
    services.notifications = notifications();
    services.updateService = updateService();
    services.workspaceService = workspaceService();
    services.workspaceWatch = workspaceWatch();
    services.fileOperations = fileOperations();
    services.pendingWrites = pendingWrites();
    services.changeLedger = changeLedger();
    services.gitService = gitService();
    services.lspManager = lspManager();
    services.codebaseIndex = codebaseIndex();
    services.retrievalEngine = retrievalEngine();
    services.terminalSessions = terminalSessions();
    services.permissionEngine = permissionEngine();
    services.mcpManager = mcpManager();
    services.hooksService = hooksService();
    services.taskManager = taskManager();
    services.agentEngine = agentEngine();
    services.agentSessions = agentSessions();
    // From here on some entries are process-wide stores reached through their own instance(), not
    // members of this class.
    services.modelCatalog = ModelCatalog::instance();
    services.agentModes = AgentModeStore::instance();
    services.checkpoints = AgentCheckpointStore::instance();
    services.todos = TodoStore::instance();
    services.ideContext = IdeContextStore::instance();
    services.appLog = AppLog::instance();
    services.sshSessions = sshSessions();
    services.sshTunnels = sshTunnels();
    services.sshPortForwards = sshPortForwards();
    services.sshFsMounts = sshFsMounts();
    services.sshRemoteFolders = sshRemoteFolders();
    services.localApiServer = localApiServer();
    services.launch = m_windowLaunch;
    // Worked out at each call, so it follows later changes of the settings. It tells what is
    // wanted, not what is: it stays true when the start failed, which lets a caller tell a failure
    // from a server that is switched off.
    services.localApiMeantToListen = [this] {
        return localApiPlan().action == LocalApiPlan::Action::Start;
    };
    // Reads the member at each call; a copy taken here would miss failures that come later.
    services.localApiPortHeldByWindow = [this] { return m_localApiPortHeldByWindow; };
    services.preferRemoteFolderUi = [this] { return preferRemoteFolderUi(); };
    return services;
}

// Turns the command line into the setters above, and the order matters. Each path begins as
// headless, which forces the Local API; the two remote commands then lift that force, a host adds
// its token and permissions, and other runs take host and port from the options.
void VorlixApp::applyHeadlessOptions(const CliOptions &options)
{
    setHeadless(true);
    // These two commands talk to another machine; this process serves only when the
    // settings say so, and never as a host.
    if (options.command == CliCommand::InstallHost || options.command == CliCommand::Tunnel) {
        // After setHeadless(true), which has just set the force that is lifted here.
        forceLocalApiEnabled(false);
        return;
    }
    if (options.hostMode) {
        // Before setHostMode(), which generates a token of its own when it finds none.
        if (!options.connectionToken.isEmpty())
            setConnectionToken(options.connectionToken);
        setHostMode(true);
        // The host option is passed over: a host listens on the loopback address only, and
        // localApiPlan() holds to that as well. The port option still counts.
        applyCliBindOverrides(kLoopbackHost, options.apiPort);
        return;
    }
    applyCliBindOverrides(options.apiHost, options.apiPort);
}

bool VorlixApp::preferRemoteFolderUi() const
{
    // Either sign is enough: a live SSH session with no folder open yet, or a remote folder that
    // is open although the session is not connected at the moment.
    return m_sshSessions->isConnected() || m_sshRemoteFolders->isRemoteOpen();
}

// Decides without changing anything, so it can be asked at any time. A secondary window is ruled
// out first, and not even the force overrides that. Only a Start plan has its host and port filled
// in; the two others return before that.
VorlixApp::LocalApiPlan VorlixApp::localApiPlan() const
{
    LocalApiPlan plan;
    if (m_windowLaunch.skipLocalApi()) {
        plan.action = LocalApiPlan::Action::SkipSecondaryWindow;
        return plan;
    }
    // Any one of the three lets the server start.
    if (!m_localApiForced && !m_settings->localApiEnabled()
        && !m_settings->boolPref(kRemoteControlPreference)) {
        plan.action = LocalApiPlan::Action::Disabled;
        return plan;
    }
    plan.action = LocalApiPlan::Action::Start;
    if (m_hostMode)
        plan.host = kLoopbackHost;
    else
        plan.host = m_cliApiHost.isEmpty() ? m_settings->localApiHost() : m_cliApiHost;
    // A port of 0 from the command line is kept and asks for a free port, while -1 falls back to
    // the settings. Testing for "not zero" would lose the first case.
    plan.port = quint16(m_cliApiPort >= 0 ? m_cliApiPort : m_settings->localApiPort());
    return plan;
}

// Brings the server in line with the current plan. It is run at start and again after changes of
// the settings, so it has to cope with a server in any state, including one that already does what
// the plan asks.
void VorlixApp::startLocalApiIfEnabled()
{
    const LocalApiPlan plan = localApiPlan();
    switch (plan.action) {
    case LocalApiPlan::Action::SkipSecondaryWindow:
        // The server may be running from an earlier plan, so not starting it would not be enough.
        m_localApiServer->stop();
        AppLog::info(tr("Local API skipped in secondary window"));
        return;
    case LocalApiPlan::Action::Disabled:
        m_localApiServer->stop();
        AppLog::info(tr("Local API disabled"));
        return;
    case LocalApiPlan::Action::Start:
        // A restart would move an ephemeral port away from the address already printed
        // and drop every WebSocket client, so an unchanged plan keeps the server as it is.
        if (isServing(m_localApiServer.get(), m_localApiRequestedPort, plan))
            return;
        // Keeps the port asked for, not the one received, because isServing() needs to know
        // whether it was 0. After a failed start the value does no harm: the server is not
        // listening, so the next call tries again.
        m_localApiRequestedPort = plan.port;
        if (!m_localApiServer->start(plan.host, plan.port))
            AppLog::error(tr("Failed to start Local API: %1").arg(m_localApiServer->lastError()));
        return;
    }
}

// Starts the program once the constructor and the mode setters are done. It reads the headless and
// host flags, the window launch and the bind overrides, so a change made afterwards misses the
// steps that have already run.
void VorlixApp::bootstrap()
{
    // A run killed while git asked for a typed password leaves its socket behind (and an older
    // version its credentials in plain files): removed at every start.
    AsyncWork::run(this, [] { GitTypedCredentials::removeLeftovers(); }, [] {});
    m_localeManager->applyCurrentLanguage();
    // Before the theme is applied, so that a run without a window does not style widgets it will
    // never show.
    m_themeManager->setAppliesToWidgets(!m_headless);
    m_themeManager->applyCurrentTheme();
    // Before the preferences are pulled, since the sync works with the session manager's account.
    m_sessionManager->restoreSession();
    m_preferencesSync->pullNow();
    startLocalApiIfEnabled();
    m_lspManager->restartForWorkspace();
    // Update checks belong to a run with a window, and the crash reporter is told which kind of
    // run this is.
    const bool windowMode = !m_headless && !m_hostMode;
    if (windowMode)
        m_updateService->startAutomaticChecks();
    // Made once: a second call starts the same reporter again. It is a plain child of this object,
    // which is why the destructor has to stop it by hand.
    if (!m_crashReporter) {
        m_crashReporter = new CrashReporter(m_settings.get(), m_apiClient.get(),
                                            m_sessionManager.get(), this);
    }
    m_crashReporter->start(windowMode);
}

void VorlixApp::registerBuiltinTools()
{
    BuiltinTools::registerAll(m_toolRegistry.get(), agentToolDeps());
}

// Collects borrowed pointers for the tools. They are copied out of the members as they are now, so
// all services have to be built before this is called.
AgentToolDeps VorlixApp::agentToolDeps() const
{
    AgentToolDeps deps;
    deps.workspace = m_workspaceService.get();
    deps.eventBus = m_eventBus.get();
    deps.pendingWrites = m_pendingWrites.get();
    deps.changeLedger = m_changeLedger.get();
    deps.fileOperations = m_fileOperations.get();
    deps.lspManager = m_lspManager.get();
    deps.shellSessions = m_shellSessions.get();
    deps.taskManager = m_taskManager.get();
    deps.permissionEngine = m_permissionEngine.get();
    deps.settings = m_settings.get();
    deps.mcpManager = m_mcpManager.get();
    deps.codebaseIndex = m_codebaseIndex.get();
    deps.registry = m_toolRegistry.get();
    deps.gitService = m_gitService.get();
    deps.agentSessions = m_agentSessions.get();
    return deps;
}

void VorlixApp::bindRuntimeObservability()
{
    connect(m_eventBus.get(), &EventBus::eventPublished, this, &VorlixApp::logEvent);
}

void VorlixApp::logEvent(const BusEvent &event)
{
    // Compared before any text is put together, because the skipped types are the ones that arrive
    // most often while an agent streams.
    for (const char *type : kUnloggedEventTypes) {
        if (event.type == QLatin1String(type))
            return;
    }
    // Eight characters are enough to tell tasks apart in a log. Event 42 of type x.y for task
    // 3f9c2b71aa10 is logged as "event seq=42 type=x.y task=3f9c2b71", and without a task the last
    // part is missing altogether.
    const QString task = event.taskId.isEmpty() ? QString()
                                                : QStringLiteral(" task=") + event.taskId.left(8);
    // The three values are filled in by one arg() call, so a percent sign inside a type or task id
    // is not taken for a further placeholder.
    AppLog::info(QStringLiteral("event seq=%1 type=%2%3")
                     .arg(QString::number(event.seq), event.type, task));
}

// Spreads the work after a workspace change so that the window can draw in between: MCP at 0 ms,
// hooks at 40, git at 220 and the index at 450. The delays decide the order, not the order of the
// calls. A timer whose context is destroyed first does not fire. Earlier timers are not cancelled,
// so two quick changes run each step twice.
void VorlixApp::scheduleWorkspaceUpkeep(QObject *context, std::function<void()> mcpReload,
                                        std::function<void()> hooksReload,
                                        std::function<void()> gitUpkeep,
                                        std::function<void()> indexRebuild)
{
    QTimer::singleShot(0, context, std::move(mcpReload));
    QTimer::singleShot(40, context, std::move(hooksReload));
    QTimer::singleShot(450, context, std::move(indexRebuild));
    QTimer::singleShot(220, context, std::move(gitUpkeep));
}

// Runs for an opened, a switched and a closed workspace alike. Only the crash notes tell them
// apart; the index and the reloads follow in each case, so that what belonged to the old workspace
// is let go.
void VorlixApp::onWorkspaceChanged()
{
    if (m_workspaceService->isOpen()) {
        // Takes the end of the path, where the folder's own name stands: of a path of 200
        // characters the first 40 are dropped.
        CrashReporter::noteContext(QStringLiteral("workspace"),
                                   m_workspaceService->root().right(kWorkspaceCrashContextChars));
        CrashReporter::noteContext(QStringLiteral("workspace_scheme"),
                                   m_workspaceService->handle().schemeString());
        CrashReporter::noteContext(QStringLiteral("workspace_event"), QStringLiteral("changed"));
    } else {
        CrashReporter::noteContext(QStringLiteral("workspace"), QString());
        CrashReporter::noteContext(QStringLiteral("workspace_event"), QStringLiteral("closed"));
    }

    // Both are switched at once, index first because the retrieval engine uses it. Only the
    // rebuild waits for its timer.
    m_codebaseIndex->setWorkspace(m_workspaceService.get());
    m_retrievalEngine->setWorkspace(m_workspaceService.get());

    // The functions read the services when they fire, so a late one works on the workspace that is
    // open by then.
    scheduleWorkspaceUpkeep(
        this, [this] { m_mcpManager->reload(); }, [this] { m_hooksService->reload(); },
        [this] { runGitUpkeep(); }, [this] { m_retrievalEngine->scheduleRebuild(); });
}

void VorlixApp::runGitUpkeep()
{
    // Called from the timer, 220 ms after a change, and not directly from the change.
    m_gitService->runWorkspaceUpkeep();
}
