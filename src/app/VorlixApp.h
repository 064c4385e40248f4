#pragma once

#include "ui/workbench/WindowLaunch.h"

#include <QApplication>
#include <QString>

#include <functional>
#include <memory>

class AgentEngine;
class AgentSessionService;
class ApiClient;
class AppSettings;
class CodebaseIndex;
class CrashReporter;
class EventBus;
class FileOperationsService;
class GitService;
class HooksService;
class LocaleManager;
class LocalApiServer;
class LspManager;
class McpManager;
class NotificationHub;
class PendingWritesStore;
class AgentChangeLedger;
class PermissionEngine;
class PreferencesSync;
class ProductNotificationStore;
class RetrievalEngine;
class ServiceCore;
class SessionManager;
class ShellSessionService;
class SshFsMountService;
class SshPortForwardService;
class SshRemoteFolderService;
class SshSessionService;
class SshTunnelService;
class TaskManager;
class TerminalExecutor;
class TerminalSessionService;
class ThemeManager;
class ToolRegistry;
class UpdateService;
class WorkspaceService;
class WorkspaceWatch;
struct AgentToolDeps;
struct WindowServices;
struct BusEvent;
struct CliOptions;

// The application object: builds every service in one fixed order, wires them, and hands
// them out. main() fixes the mode, then bootstrap() starts what needs starting.
class VorlixApp : public QApplication
{
    Q_OBJECT
public:
    // What startLocalApiIfEnabled() does with the current mode, options and settings.
    struct LocalApiPlan
    {
        enum class Action { SkipSecondaryWindow, Disabled, Start };
        Action action = Action::Disabled;
        QString host; // set for Start only
        quint16 port = 0; // set for Start only
    };

    // Deferred leaves the built-in tools unregistered until registerBuiltinTools() is
    // called: a start that only prints the help never needs them.
    enum class ToolRegistration { AtStart, Deferred };

    // OneCommand: the process answers one command and ends without running its event loop,
    // so nothing is read ahead for later questions.
    enum class Lifetime { Session, OneCommand };

    VorlixApp(int &argc, char **argv, ToolRegistration tools = ToolRegistration::AtStart,
              Lifetime lifetime = Lifetime::Session);
    ~VorlixApp() override;

    // Null when the process runs without a VorlixApp (the askpass child).
    static VorlixApp *instance();
    // The maker's web domain, taken from the website address so it is written once.
    static QString organizationDomainName();

    AppSettings *settings() const;
    ThemeManager *themeManager() const;
    LocaleManager *localeManager() const;
    ApiClient *apiClient() const;
    SessionManager *sessionManager() const;
    EventBus *eventBus() const;
    PermissionEngine *permissionEngine() const;
    WorkspaceService *workspaceService() const;
    // The one watch of the open workspace's files, for whatever follows them.
    WorkspaceWatch *workspaceWatch() const;
    FileOperationsService *fileOperations() const;
    PendingWritesStore *pendingWrites() const;
    AgentChangeLedger *changeLedger() const;
    GitService *gitService() const;
    LspManager *lspManager() const;
    McpManager *mcpManager() const;
    HooksService *hooksService() const;
    CodebaseIndex *codebaseIndex() const;
    RetrievalEngine *retrievalEngine() const;
    TerminalExecutor *terminalExecutor() const;
    TerminalSessionService *terminalSessions() const;
    SshSessionService *sshSessions() const;
    SshTunnelService *sshTunnels() const;
    SshPortForwardService *sshPortForwards() const;
    SshFsMountService *sshFsMounts() const;
    ToolRegistry *toolRegistry() const;
    SshRemoteFolderService *sshRemoteFolders() const;
    TaskManager *taskManager() const;
    AgentEngine *agentEngine() const;
    AgentSessionService *agentSessions() const;
    LocalApiServer *localApiServer() const;
    ServiceCore *serviceCore() const;
    NotificationHub *notifications() const;
    ProductNotificationStore *productNotifications() const;
    UpdateService *updateService() const;

    bool isHeadless() const;
    bool isHostMode() const;
    // On also forces the Local API on; off leaves that as it is.
    void setHeadless(bool on);
    // On: headless, Local API forced, a token when none is set, the host's session grants.
    void setHostMode(bool on);
    void setConnectionToken(const QString &token);
    QString connectionToken() const;
    // Whether the token came from outside (the environment or the command line) rather
    // than being made by setHostMode.
    bool connectionTokenGiven() const;
    // An empty host or a negative port leaves the setting in force.
    void applyCliBindOverrides(const QString &host, int port);
    void forceLocalApiEnabled(bool on);
    void setWindowLaunch(const WindowLaunch &launch);
    WindowLaunch windowLaunch() const;
    // Fixes the mode of a headless run from its command line.
    void applyHeadlessOptions(const CliOptions &options);

    bool preferRemoteFolderUi() const;

    LocalApiPlan localApiPlan() const;
    void startLocalApiIfEnabled();
    void bootstrap();
    void registerBuiltinTools();
    // What a window is built with: the services it uses, all owned by this object.
    WindowServices windowServices() const;
    // The services the model-facing tools are built with, all owned by this object.
    AgentToolDeps agentToolDeps() const;
    void bindRuntimeObservability();

    // Arms the upkeep after a workspace change: MCP at once, hooks after 40 ms, git after
    // 220 ms, the index rebuild after 450 ms. Nothing runs once `context` is gone.
    static void scheduleWorkspaceUpkeep(QObject *context, std::function<void()> mcpReload,
                                        std::function<void()> hooksReload,
                                        std::function<void()> gitUpkeep,
                                        std::function<void()> indexRebuild);

signals:
    void retranslateRequested();

private:
    // Lets UI tests put a fake behind one service accessor.
    friend class VorlixAppTestAccess;

    void onWorkspaceChanged();
    void runGitUpkeep();
    static void logEvent(const BusEvent &event);

    bool m_headless = false;
    bool m_hostMode = false;
    bool m_localApiForced = false;
    WindowLaunch m_windowLaunch;
    QString m_connectionToken;
    bool m_connectionTokenMade = false;
    QString m_cliApiHost;
    int m_cliApiPort = -1;
    quint16 m_localApiRequestedPort = 0; // of the last start
    bool m_localApiPortHeldByWindow = false; // of the last start that found its port taken

    // Declared in construction order, so they are destroyed in reverse before the base
    // object deletes its remaining children.
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<ThemeManager> m_themeManager;
    std::unique_ptr<LocaleManager> m_localeManager;
    std::unique_ptr<ApiClient> m_apiClient;
    std::unique_ptr<SessionManager> m_sessionManager;
    std::unique_ptr<EventBus> m_eventBus;
    std::unique_ptr<PermissionEngine> m_permissionEngine;
    std::unique_ptr<WorkspaceService> m_workspaceService;
    std::unique_ptr<FileOperationsService> m_fileOperations;
    std::unique_ptr<PendingWritesStore> m_pendingWrites;
    std::unique_ptr<AgentChangeLedger> m_changeLedger;
    std::unique_ptr<GitService> m_gitService;
    std::unique_ptr<LspManager> m_lspManager;
    std::unique_ptr<McpManager> m_mcpManager;
    std::unique_ptr<HooksService> m_hooksService;
    std::unique_ptr<CodebaseIndex> m_codebaseIndex;
    std::unique_ptr<RetrievalEngine> m_retrievalEngine;
    std::unique_ptr<TerminalExecutor> m_terminalExecutor;
    std::unique_ptr<TerminalSessionService> m_terminalSessions;
    std::unique_ptr<SshSessionService> m_sshSessions;
    std::unique_ptr<SshTunnelService> m_sshTunnels;
    std::unique_ptr<SshPortForwardService> m_sshPortForwards;
    std::unique_ptr<SshFsMountService> m_sshFsMounts;
    std::unique_ptr<ToolRegistry> m_toolRegistry;
    std::unique_ptr<SshRemoteFolderService> m_sshRemoteFolders;
    std::unique_ptr<TaskManager> m_taskManager;
    std::unique_ptr<ShellSessionService> m_shellSessions;
    std::unique_ptr<AgentEngine> m_agentEngine;
    std::unique_ptr<AgentSessionService> m_agentSessions;
    std::unique_ptr<LocalApiServer> m_localApiServer;
    std::unique_ptr<ServiceCore> m_serviceCore;
    std::unique_ptr<PreferencesSync> m_preferencesSync;
    std::unique_ptr<NotificationHub> m_notifications;
    std::unique_ptr<ProductNotificationStore> m_productNotifications;
    std::unique_ptr<UpdateService> m_updateService;

    CrashReporter *m_crashReporter = nullptr; // a child, created by the first bootstrap()
};
