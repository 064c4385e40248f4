/*
 * Builds a separate set of workspace services around one event bus and one WorkspaceService, and
 * joins them with services borrowed from a shared ServiceCore. The constructor creates them in
 * order of dependence, gathers them in a ServiceCore of its own and then fills its own tool
 * registry. Callers reach the result through core() and eventBus(), while touch() records the time
 * of use.
 */
#include "localapi/HostWorkspace.h"

#include "agent/PermissionEngine.h"
#include "agent/tools/AgentToolDeps.h"
#include "app/BuiltinTools.h"
#include "app/ServiceCore.h"
#include "core/EventBus.h"
#include "git/GitService.h"
#include "index/CodebaseIndex.h"
#include "localapi/HostAuth.h"
#include "lsp/LspManager.h"
#include "mcp/McpManager.h"
#include "sessions/TaskManager.h"
#include "shell/ShellSessionService.h"
#include "shell/TerminalExecutor.h"
#include "terminal/TerminalSessionService.h"
#include "tools/ToolRegistry.h"
#include "workspace/FileOperationsService.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QDeadlineTimer>

// Members are built in the order of the header, whatever the order of this list. Each takes bare
// pointers from earlier ones: m_shells needs m_executor and m_tasks, so moving its field above
// them would hand it pointers not yet set.
HostWorkspace::HostWorkspace(ServiceCore *shared, QObject *parent)
    : QObject(parent)
    , m_token(HostAuth::generateToken())
    , m_bus(std::make_unique<EventBus>())
    , m_workspace(std::make_unique<WorkspaceService>(m_bus.get()))
    , m_fileOperations(std::make_unique<FileOperationsService>(m_workspace.get(), m_bus.get()))
    , m_pendingWrites(std::make_unique<PendingWritesStore>())
    , m_git(std::make_unique<GitService>(m_workspace.get(), m_bus.get(),
                                         *m_workspace->workspaceWatch()))
    , m_lsp(std::make_unique<LspManager>(m_workspace.get()))
    , m_mcp(std::make_unique<McpManager>(m_workspace.get()))
    , m_index(std::make_unique<CodebaseIndex>(m_workspace.get()))
    , m_executor(std::make_unique<TerminalExecutor>(m_bus.get()))
    , m_terminals(std::make_unique<TerminalSessionService>(m_bus.get(), m_workspace.get()))
    , m_tools(std::make_unique<ToolRegistry>(shared->permissions(), m_bus.get(),
                                             m_workspace.get()))
    , m_tasks(std::make_unique<TaskManager>(m_bus.get(), shared->permissions(), m_workspace.get(),
                                            m_executor.get()))
    , m_shells(std::make_unique<ShellSessionService>(m_executor.get(), m_tasks.get(), m_bus.get()))
    , m_core(std::make_unique<ServiceCore>(shared->settings(), shared->authSession(),
                                           shared->localApi(), m_bus.get(), m_tasks.get(),
                                           m_workspace.get(), shared->permissions(), m_tools.get(),
                                           m_terminals.get(), m_git.get(), m_lsp.get()))
{
    m_core->setRuntimeMode(shared->runtimeMode());
    AgentToolDeps deps;
    deps.workspace = m_workspace.get();
    deps.eventBus = m_bus.get();
    deps.pendingWrites = m_pendingWrites.get();
    deps.fileOperations = m_fileOperations.get();
    deps.lspManager = m_lsp.get();
    deps.shellSessions = m_shells.get();
    deps.taskManager = m_tasks.get();
    deps.permissionEngine = shared->permissions();
    deps.settings = shared->settings();
    deps.mcpManager = m_mcp.get();
    deps.codebaseIndex = m_index.get();
    deps.registry = m_tools.get();
    deps.gitService = m_git.get();
    // The conversations are the desktop's: the tools that read them run there, never here.
    deps.agentSessions = nullptr;
    // The bundle carries bare pointers and ownership stays with the members, so it is filled only
    // once they all exist.
    BuiltinTools::registerAll(m_tools.get(), deps);
    // Without this the last-seen time would stay 0 until the first request.
    touch();
}

HostWorkspace::~HostWorkspace()
{
    // Members are destroyed only after this body, so the folder closes while every service built
    // on it is still alive.
    if (m_workspace)
        m_workspace->close();
    m_token.fill(QChar(0));
}

QString HostWorkspace::token() const
{
    return m_token;
}

ServiceCore *HostWorkspace::core() const
{
    return m_core.get();
}

EventBus *HostWorkspace::eventBus() const
{
    return m_bus.get();
}

void HostWorkspace::touch()
{
    // A steady clock ignores changes of the system time, so only differences between two readings
    // have a meaning.
    m_lastSeenMs = QDeadlineTimer::current().deadline();
}
