/*
 * Gathers the state of the running program into one snapshot, writes it as JSON, and hands out the
 * services it was given. Both ways of reporting start from statusFacts(), which reads the plain
 * values; status() then adds the larger objects as QJson values, while statusText() and
 * statusTextOnce() splice in their ready texts. A key added to a toJson() must also go into the
 * matching text writer, at its sorted place, or the two forms drift apart. The service pointers
 * are borrowed, and the status code checks them for null before use.
 */
#include "app/ServiceCore.h"

#include "account/SessionManager.h"
#include "core/EventBus.h"
#include "core/JsonText.h"
#include "localapi/LocalApiServer.h"
#include "sessions/TaskManager.h"
#include "settings/AppSettings.h"
#include "tools/ToolRegistry.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QJsonDocument>

QString LocalApiRuntimeInfo::baseUrl() const
{
    if (host.isEmpty() || port <= 0)
        return QString();
    return QStringLiteral("http://%1:%2").arg(host).arg(port);
}

QJsonObject LocalApiRuntimeInfo::toJson() const
{
    // The order of these lines does not show in the result: QJsonObject keeps its keys sorted, so
    // base_url comes out first although it is listed last.
    return QJsonObject{
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("listening"), listening},
        {QStringLiteral("token_required"), tokenRequired},
        {QStringLiteral("host"), host},
        {QStringLiteral("port"), port},
        {QStringLiteral("base_url"), baseUrl()},
    };
}

// Writes straight into the caller's buffer and builds no QJsonObject. Commas and braces are part
// of the literals, so a field that moves takes its neighbours' punctuation with it.
void LocalApiRuntimeInfo::appendJsonText(QByteArray &out) const
{
    // Keys in the order toJson()'s object keeps them.
    JsonText::appendLiteral(out, "{\"base_url\":");
    JsonText::appendString(out, baseUrl());
    JsonText::appendLiteral(out, ",\"enabled\":");
    JsonText::appendBool(out, enabled);
    JsonText::appendLiteral(out, ",\"host\":");
    JsonText::appendString(out, host);
    JsonText::appendLiteral(out, ",\"listening\":");
    JsonText::appendBool(out, listening);
    JsonText::appendLiteral(out, ",\"port\":");
    JsonText::appendInteger(out, port);
    JsonText::appendLiteral(out, ",\"token_required\":");
    JsonText::appendBool(out, tokenRequired);
    JsonText::appendLiteral(out, "}");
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
    // tasks, workspace, tools and ai go in as the services made them; the other keys are put
    // together here from plain members.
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
        {QStringLiteral("index"), QJsonObject{{QStringLiteral("state"), indexState},
                                              {QStringLiteral("files"), indexFiles},
                                              {QStringLiteral("done"), indexDone},
                                              {QStringLiteral("total"), indexTotal},
                                              {QStringLiteral("rebuilds"), indexRebuilds},
                                              {QStringLiteral("watched_in_part"), indexWatchedInPart}}},
    };
}

// The four object texts are copied in unchecked, so each must already be one complete compact JSON
// value. An empty text would leave its key without a value and spoil the whole answer. The members
// ai, tasks, tools and workspace of this struct are not read here.
QByteArray LocalRuntimeStatus::toJsonText(const ObjectTexts &objects) const
{
    // Keys in the order toJson()'s objects keep them.
    QByteArray out;
    // Only a size hint that saves regrowing: object texts of 1000 bytes in all reserve 1256, and a
    // longer result still fits because QByteArray grows.
    out.reserve(256 + objects.ai.size() + objects.tasks.size() + objects.tools.size()
                + objects.workspace.size());
    JsonText::appendLiteral(out, "{\"ai\":");
    // Appended raw, as it is JSON already; appendString() would turn it into a quoted string.
    out.append(objects.ai);
    JsonText::appendLiteral(out, ",\"auth\":{\"signed_in\":");
    JsonText::appendBool(out, signedIn);
    JsonText::appendLiteral(out, "},\"cloud_api\":{\"base_url\":");
    JsonText::appendString(out, cloudApiBaseUrl);
    JsonText::appendLiteral(out, "},\"events\":{\"latest_seq\":");
    JsonText::appendInteger(out, latestSeq);
    JsonText::appendLiteral(out, ",\"polling\":\"GET /v1/events\",\"websocket\":");
    JsonText::appendBool(out, websocket);
    JsonText::appendLiteral(out, ",\"websocket_clients\":");
    JsonText::appendInteger(out, websocketClients);
    JsonText::appendLiteral(out, ",\"websocket_path\":");
    JsonText::appendString(out, websocketPath);
    JsonText::appendLiteral(out, "},\"index\":{\"done\":");
    JsonText::appendInteger(out, indexDone);
    JsonText::appendLiteral(out, ",\"files\":");
    JsonText::appendInteger(out, indexFiles);
    JsonText::appendLiteral(out, ",\"rebuilds\":");
    JsonText::appendInteger(out, indexRebuilds);
    JsonText::appendLiteral(out, ",\"state\":");
    JsonText::appendString(out, indexState);
    JsonText::appendLiteral(out, ",\"total\":");
    JsonText::appendInteger(out, indexTotal);
    JsonText::appendLiteral(out, ",\"watched_in_part\":");
    JsonText::appendBool(out, indexWatchedInPart);
    JsonText::appendLiteral(out, "},\"local_api\":");
    // Brings its own braces, so the literal before it stops at the colon and the one after it
    // starts with a comma.
    localApi.appendJsonText(out);
    JsonText::appendLiteral(out, ",\"mode\":");
    JsonText::appendString(out, mode);
    JsonText::appendLiteral(out, ",\"name\":");
    JsonText::appendString(out, name);
    JsonText::appendLiteral(out, ",\"tasks\":");
    out.append(objects.tasks);
    JsonText::appendLiteral(out, ",\"tools\":");
    out.append(objects.tools);
    JsonText::appendLiteral(out, ",\"version\":");
    JsonText::appendString(out, version);
    JsonText::appendLiteral(out, ",\"workspace\":");
    out.append(objects.workspace);
    JsonText::appendLiteral(out, "}");
    return out;
}

// Stores the pointers without taking ownership, so the services must stay alive for as long as
// this object is asked about them.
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

void ServiceCore::setBuiltinToolCatalog(const QByteArray &text)
{
    m_builtinToolCatalog = text;
}

void ServiceCore::setRuntimeMode(const QString &mode)
{
    // " Host " becomes "host" and "HEADLESS" becomes "headless", while "server" or an empty text
    // falls back to "ui".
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

// A missing service leaves its member at the default, an empty object or array, so the key is
// still present in the JSON. The text form writes {} and [] for the same cases.
LocalRuntimeStatus ServiceCore::status() const
{
    LocalRuntimeStatus status = statusFacts();
    if (m_settings)
        status.ai = m_settings->aiConfigJson(false);
    if (m_tasks)
        status.tasks = m_tasks->stats().toJson();
    if (m_workspace)
        status.workspace = m_workspace->toJson();
    if (m_tools)
        status.tools = m_tools->catalogJson();
    return status;
}

QByteArray ServiceCore::statusText() const
{
    return statusTextWithAi(m_settings ? m_settings->aiConfigJsonText() : QByteArrayLiteral("{}"));
}

QByteArray ServiceCore::statusTextOnce() const
{
    // Takes the same aiConfigJson(false) as status() and writes it compactly, which keeps this
    // text equal to the one built from the kept AI text.
    return statusTextWithAi(m_settings ? QJsonDocument(m_settings->aiConfigJson(false))
                                             .toJson(QJsonDocument::Compact)
                                       : QByteArrayLiteral("{}"));
}

// The common end of both text forms, which differ only in where the AI text comes from. Each
// branch below leaves a valid JSON value behind, as toJsonText() requires.
QByteArray ServiceCore::statusTextWithAi(const QByteArray &aiText) const
{
    LocalRuntimeStatus::ObjectTexts objects;
    objects.ai = aiText;
    if (m_tasks)
        m_tasks->stats().appendJsonText(objects.tasks);
    else
        objects.tasks = QByteArrayLiteral("{}");
    // Three cases: without a registry the list is empty; with a registry that holds no tool yet,
    // the built-in catalog answers if one was set; otherwise the registry writes its own. A single
    // registered tool is enough to put the built-in text aside.
    if (!m_tools)
        objects.tools = QByteArrayLiteral("[]");
    else if (!m_builtinToolCatalog.isEmpty() && m_tools->toolNames().isEmpty())
        objects.tools = m_builtinToolCatalog;
    else
        objects.tools = m_tools->catalogJsonText();
    objects.workspace = m_workspace ? m_workspace->toJsonText() : QByteArrayLiteral("{}");
    return statusFacts().toJsonText(objects);
}

LocalRuntimeStatus ServiceCore::statusFacts() const
{
    LocalRuntimeStatus status;
    status.name = QStringLiteral("Vorlix");
    status.version = QCoreApplication::applicationVersion();
    status.mode = m_runtimeMode;
    // Without a session manager the program counts as signed out.
    status.signedIn = m_authSession && m_authSession->isLoggedIn();
    if (m_settings)
        status.cloudApiBaseUrl = m_settings->apiBaseUrl();
    if (m_eventBus)
        status.latestSeq = m_eventBus->latestSeq();
    // With no workspace open the index fields keep their defaults: state "none" and zero counts.
    if (m_workspace && m_workspace->isOpen()) {
        // One hint is taken and read several times, so the state and the counts belong to the same
        // moment.
        const CodebaseIndexHint hint = m_workspace->codebaseIndexHint();
        status.indexState = hint.state();
        status.indexFiles = hint.indexedFiles;
        status.indexDone = hint.done;
        status.indexTotal = hint.total;
        status.indexRebuilds = hint.rebuilds;
        status.indexWatchedInPart = hint.watchedInPart;
    }

    // Asked once and used for the websocket, enabled and listening fields, so that they cannot
    // contradict each other within one snapshot.
    const bool listening = m_localApi && m_localApi->isListening();
    status.websocket = listening;
    status.websocketPath = QStringLiteral("/v1/events");
    status.websocketClients = m_localApi ? m_localApi->websocketClientCount() : 0;

    LocalApiRuntimeInfo &api = status.localApi;
    // A server can run with the setting off, for example when a headless run forces it. It is then
    // reported as enabled, since it does answer.
    api.enabled = (m_settings && m_settings->localApiEnabled()) || listening;
    // A running server knows its real address: with port 0 in the settings it may listen on 51234,
    // and that is the port a client needs. Only a stopped server is described by the settings, and
    // with neither at hand the host stays empty and so does the base URL.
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
