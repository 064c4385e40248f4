#include "app/ServiceCore.h"

#include "account/SessionManager.h"
#include "core/EventBus.h"
#include "localapi/LocalApiServer.h"
#include "sessions/TaskManager.h"
#include "settings/AppSettings.h"
#include "tools/ToolRegistry.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>

QString LocalApiRuntimeInfo::baseUrl() const
{
    if (host.isEmpty() || port <= 0)
        return QString();
    return QStringLiteral("http://%1:%2").arg(host).arg(port);
}

QJsonObject LocalApiRuntimeInfo::toJson() const
{
    return QJsonObject{
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("listening"), listening},
        {QStringLiteral("token_required"), tokenRequired},
        {QStringLiteral("host"), host},
        {QStringLiteral("port"), port},
        {QStringLiteral("base_url"), baseUrl()},
    };
}

QJsonObject LocalRuntimeStatus::toJson() const
{
    const QJsonObject events{
        {QStringLiteral("latest_seq"), latestSeq},
        {QStringLiteral("polling"), QStringLiteral("GET /v1/events")},
        {QStringLiteral("websocket"), websocket},
        {QStringLiteral("websocket_path"), websocketPath},
        {QStringLiteral("websocket_clients"), websocketClients},
    };
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("version"), version},
        {QStringLiteral("mode"), mode},
        {QStringLiteral("local_api"), localApi.toJson()},
        {QStringLiteral("auth"), QJsonObject{{QStringLiteral("signed_in"), signedIn}}},
        {QStringLiteral("cloud_api"), QJsonObject{{QStringLiteral("base_url"), cloudApiBaseUrl}}},
        {QStringLiteral("workspace"), workspace},
        {QStringLiteral("tasks"), tasks},
        {QStringLiteral("tools"), tools},
        {QStringLiteral("ai"), ai},
        {QStringLiteral("events"), events},
    };
}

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

AppSettings *ServiceCore::settings() const { return m_settings; }
SessionManager *ServiceCore::authSession() const { return m_authSession; }
LocalApiServer *ServiceCore::localApi() const { return m_localApi; }
GitService *ServiceCore::git() const { return m_git; }
LspManager *ServiceCore::lsp() const { return m_lsp; }
EventBus *ServiceCore::eventBus() const { return m_eventBus; }
TaskManager *ServiceCore::tasks() const { return m_tasks; }
WorkspaceService *ServiceCore::workspace() const { return m_workspace; }
PermissionEngine *ServiceCore::permissions() const { return m_permissions; }
ToolRegistry *ServiceCore::tools() const { return m_tools; }
TerminalSessionService *ServiceCore::terminals() const { return m_terminals; }

LocalRuntimeStatus ServiceCore::status() const
{
    LocalRuntimeStatus status;
    status.name = QStringLiteral("Vorlix");
    status.version = QCoreApplication::applicationVersion();
    status.mode = m_runtimeMode;
    status.signedIn = m_authSession && m_authSession->isLoggedIn();
    if (m_settings) {
        status.cloudApiBaseUrl = m_settings->apiBaseUrl();
        status.ai = m_settings->aiConfigJson(false);
    }
    if (m_tasks)
        status.tasks = m_tasks->stats().toJson();
    if (m_workspace)
        status.workspace = m_workspace->toJson();
    if (m_tools)
        status.tools = m_tools->catalogJson();
    if (m_eventBus)
        status.latestSeq = m_eventBus->latestSeq();

    const bool listening = m_localApi && m_localApi->isListening();
    status.websocket = listening;
    status.websocketPath = QStringLiteral("/v1/events");
    status.websocketClients = m_localApi ? m_localApi->websocketClientCount() : 0;

    LocalApiRuntimeInfo &api = status.localApi;
    api.enabled = (m_settings && m_settings->localApiEnabled()) || listening;
    if (listening) {
        api.host = m_localApi->host();
        api.port = m_localApi->port();
    } else if (m_settings) {
        api.host = m_settings->localApiHost();
        api.port = m_settings->localApiPort();
    }
    api.listening = listening;
    api.tokenRequired = m_localApi && m_localApi->requiresConnectionToken();
    return status;
}
