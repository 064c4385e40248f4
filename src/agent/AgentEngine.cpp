#include "agent/AgentEngine.h"

#include <utility>

AgentEngine::AgentEngine(EventBus *bus, ToolRegistry *tools, TaskManager *tasks,
                         AppSettings *settings, PermissionEngine *permissions, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_tools(tools)
    , m_tasks(tasks)
    , m_settings(settings)
    , m_permissions(permissions)
{
}

void AgentEngine::setWorkspace(WorkspaceService *workspace)
{
    m_workspace = workspace;
}

void AgentEngine::setGitService(GitService *git)
{
    m_git = git;
}

void AgentEngine::setConversationStore(ConversationStore *store)
{
    m_conversationStore = store;
}

void AgentEngine::setMcpManager(McpManager *mcp)
{
    m_mcp = mcp;
}

void AgentEngine::setHooksService(HooksService *hooks)
{
    m_hooks = hooks;
}

void AgentEngine::setShellSessions(ShellSessionService *shellSessions)
{
    m_shellSessions = shellSessions;
}

void AgentEngine::setEnsureFreshAccess(EnsureFreshAccess callback)
{
    m_ensureFreshAccess = std::move(callback);
}

bool AgentEngine::validateInput(const QJsonObject &input, QString *errorCode,
                                QString *errorMessage) const
{
    Q_UNUSED(input);
    if (errorCode)
        *errorCode = QStringLiteral("agent_unavailable");
    if (errorMessage)
        *errorMessage = QStringLiteral("Agent runtime is not configured");
    return false;
}

void AgentEngine::start(const QString &taskId, const QJsonObject &input)
{
    Q_UNUSED(taskId);
    Q_UNUSED(input);
}

void AgentEngine::cancel(const QString &taskId)
{
    Q_UNUSED(taskId);
}

QString AgentEngine::toolLoopNudgeMarker()
{
    return QStringLiteral("<!-- vorlix-tool-loop-nudge -->");
}

QString AgentEngine::emptyContinueReminder()
{
    return QStringLiteral(
        "<system_reminder>Please continue. Respond to the user or make tool calls.</system_reminder>");
}
