#include "app/ServiceCore.h"

ServiceCore::ServiceCore(AppSettings *settings, SessionManager *authSession,
                         LocalApiServer *localApi, EventBus *eventBus, TaskManager *tasks,
                         WorkspaceService *workspace, PermissionEngine *permissions,
                         ToolRegistry *tools, TerminalSessionService *terminals, GitService *git,
                         LspManager *lsp, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_authSession(authSession)
    , m_localApi(localApi)
    , m_eventBus(eventBus)
    , m_tasks(tasks)
    , m_workspace(workspace)
    , m_permissions(permissions)
    , m_tools(tools)
    , m_terminals(terminals)
    , m_git(git)
    , m_lsp(lsp)
{
}

void ServiceCore::setRuntimeMode(const QString &mode)
{
    const QString word = mode.trimmed().toLower();
    if (word == QLatin1String("headless") || word == QLatin1String("host"))
        m_runtimeMode = word;
    else
        m_runtimeMode = QStringLiteral("ui");
}

QString ServiceCore::runtimeMode() const
{
    return m_runtimeMode;
}
