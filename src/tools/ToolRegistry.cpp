#include "tools/ToolRegistry.h"

#include "app/AppLog.h"
#include "app/EventBus.h"
#include "app/EventTypes.h"
#include "localapi/LocalApiClient.h"
#include "settings/PrefRuntime.h"
#include "tools/ToolOutputSpill.h"
#include "tools/ToolSecrets.h"
#include "tools/ToolUtils.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMutexLocker>

#include <limits>

namespace {

constexpr int kRemoteCancelTimeoutMs = 3000;
constexpr int kRemoteMinTransportMs = 8000;
constexpr int kRemoteTransportSlackMs = 2000;
constexpr int kUnresolvedToolTimeoutMs = 30000;

ToolLifecycle finalLifecycle(const ToolResult &result, ToolLifecycle verdict)
{
    if (verdict == ToolLifecycle::Cancelled || result.error.category == QLatin1String("cancelled"))
        return ToolLifecycle::Cancelled;
    if (verdict == ToolLifecycle::TimedOut || result.error.category == QLatin1String("timeout"))
        return ToolLifecycle::TimedOut;
    if (result.ok)
        return ToolLifecycle::Completed;
    const ToolLifecycle own = result.metadata.lifecycle;
    return own == ToolLifecycle::Created || own == ToolLifecycle::Running ? verdict : own;
}

const char *endEventType(const ToolResult &result)
{
    if (result.ok)
        return EventTypes::ToolCompleted;
    if (result.metadata.cancelled)
        return EventTypes::ToolCancelled;
    if (result.metadata.timedOut)
        return EventTypes::ToolTimedOut;
    return EventTypes::ToolFailed;
}

} // namespace

ToolRegistry::ToolRegistry(PermissionEngine *permissionEngine, EventBus *eventBus,
                           WorkspaceService *workspaceService, QObject *parent)
    : QObject(parent)
    , m_permissionEngine(permissionEngine)
    , m_eventBus(eventBus)
    , m_workspaceService(workspaceService)
{
}

ToolRegistry::~ToolRegistry()
{
    clearRemoteEndpoint();
}

void ToolRegistry::setHooksService(HooksService *hooks)
{
    QMutexLocker lock(&m_mutex);
    m_hooksService = hooks;
}

bool ToolRegistry::registerTool(std::unique_ptr<ITool> tool)
{
    if (!tool)
        return false;
    // Asked before locking: a tool's definition() may itself use the registry.
    const ToolDefinition def = tool->definition();
    if (def.name.trimmed().isEmpty()) {
        AppLog::error(QStringLiteral("Rejected tool with empty name"));
        return false;
    }
    // Built outside the lock so a refused tool is also destroyed outside it.
    std::shared_ptr<ITool> shared(std::move(tool));
    bool duplicate = false;
    {
        QMutexLocker lock(&m_mutex);
        if (m_tools.contains(def.name)) {
            duplicate = true;
        } else {
            m_tools.insert(def.name, shared);
            m_schemaCache.clear();
        }
    }
    if (duplicate) {
        AppLog::error(QStringLiteral("Rejected duplicate tool registration: %1").arg(def.name));
        return false;
    }
    return true;
}

bool ToolRegistry::registerAlias(const QString &alias, const QString &target)
{
    const QString name = alias.trimmed();
    const QString targetName = target.trimmed();
    if (name.isEmpty() || targetName.isEmpty() || name == targetName)
        return false;
    QMutexLocker lock(&m_mutex);
    if (m_tools.contains(name))
        return false;
    std::shared_ptr<ITool> tool = findLocked(targetName);
    if (!tool)
        return false;
    m_tools.insert(name, std::move(tool));
    m_aliases.insert(name);
    m_schemaCache.clear();
    return true;
}

bool ToolRegistry::contains(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    return findLocked(name) != nullptr;
}

std::shared_ptr<ITool> ToolRegistry::find(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    return findLocked(name);
}

ToolDefinition ToolRegistry::definition(const QString &name) const
{
    const std::shared_ptr<ITool> tool = find(name);
    return tool ? tool->definition() : ToolDefinition();
}

QList<QString> ToolRegistry::toolNames() const
{
    QMutexLocker lock(&m_mutex);
    return m_tools.keys();
}

QJsonArray ToolRegistry::openaiToolsSchema(const QList<QString> &names)
{
    QList<QString> list = names;
    QString key;
    qsizetype tableSize = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (list.isEmpty())
            list = m_tools.keys();
        key = list.join(QChar(0x1F));
        const auto cached = m_schemaCache.constFind(key);
        if (cached != m_schemaCache.cend())
            return cached.value();
        // The table only ever grows, so its size tells whether it changed meanwhile.
        tableSize = m_tools.size();
    }

    QJsonArray schemas;
    QSet<QString> emitted;
    for (const QString &requested : std::as_const(list)) {
        const std::shared_ptr<ITool> tool = find(requested);
        if (!tool)
            continue;
        ToolDefinition def = tool->definition();
        // Offer the tool under the spelling the caller asked for.
        if (!requested.isEmpty() && requested != def.name)
            def.name = requested;
        if (emitted.contains(def.name))
            continue;
        emitted.insert(def.name);
        schemas.append(def.openaiFunction());
    }

    QMutexLocker lock(&m_mutex);
    // An array built while a tool or alias was added may already be out of date.
    if (m_tools.size() == tableSize)
        m_schemaCache.insert(key, schemas);
    return schemas;
}

QJsonArray ToolRegistry::catalogJson() const
{
    QList<std::shared_ptr<ITool>> tools;
    {
        QMutexLocker lock(&m_mutex);
        tools.reserve(m_tools.size());
        for (auto it = m_tools.cbegin(); it != m_tools.cend(); ++it) {
            if (!m_aliases.contains(it.key()))
                tools.append(it.value());
        }
    }
    QJsonArray catalog;
    for (const std::shared_ptr<ITool> &tool : std::as_const(tools)) {
        QJsonObject entry = tool->definition().toJson();
        const QJsonValue output = entry.value(QStringLiteral("output_schema"));
        if (!output.isObject() || output.toObject().isEmpty())
            entry.remove(QStringLiteral("output_schema"));
        catalog.append(entry);
    }
    return catalog;
}

QJsonObject ToolRegistry::metricsJson() const
{
    return m_metrics.toJson();
}

int ToolRegistry::jsonByteSize(const QJsonObject &object)
{
    return int(QJsonDocument(object).toJson(QJsonDocument::Compact).size());
}

ToolResult ToolRegistry::finish(ToolResult result, const ToolDefinition &definition,
                                const ToolExecutionContext &context, qint64 startedMs,
                                int inputBytes, ToolLifecycle lifecycle)
{
    result.syncErrorFields();

    ToolMetadata &meta = result.metadata;
    meta.requestId = context.requestId;
    meta.tool = definition.name;
    meta.version = definition.version;
    meta.durationMs = qMax<qint64>(0, QDateTime::currentMSecsSinceEpoch() - startedMs);
    meta.inputBytes = inputBytes;
    meta.outputBytes = jsonByteSize(result.data);

    // A remote workspace's root names a folder on the host, and a host's results were
    // already spilled there.
    QString spillRoot;
    if (result.ok && m_workspaceService && m_workspaceService->isOpen()) {
        const IFileBackend *backend = m_workspaceService->fileBackend();
        if (!backend || !backend->isRemote())
            spillRoot = m_workspaceService->root();
    }
    const bool wantSpill = !spillRoot.isEmpty()
        && toolOutputWantsSpill(definition.name, result.data, meta.outputBytes);

    // Redacted before spilling: the spill file is as much a copy as the result itself.
    // outputBytes keeps the size measured before.
    bool redacted = false;
    if (result.ok && PrefRuntime::leakDetection())
        result.data = redactToolData(result.data, &redacted);

    if (wantSpill) {
        if (const auto reference = spillToolOutput(spillRoot, context.requestId, result.data)) {
            result.data = *reference;
            meta.truncated = true;
            meta.outputBytes = jsonByteSize(result.data);
        }
    }
    const QJsonValue truncated = result.data.value(QStringLiteral("truncated"));
    if (truncated.isBool() && truncated.toBool())
        meta.truncated = true;
    if (redacted)
        AppLog::warn(QStringLiteral("Redacted likely secret in %1 output").arg(definition.name));

    const ToolLifecycle final = finalLifecycle(result, lifecycle);
    if (final == ToolLifecycle::Cancelled)
        meta.cancelled = true;
    else if (final == ToolLifecycle::TimedOut)
        meta.timedOut = true;
    meta.lifecycle = final;

    m_metrics.record(definition.name, final, meta.durationMs);

    if (m_eventBus) {
        const QJsonObject payload{
            {QStringLiteral("tool"), definition.name},
            {QStringLiteral("ok"), result.ok},
            {QStringLiteral("error_code"), result.errorCode},
            {QStringLiteral("error_category"), result.ok ? QString() : result.error.category},
            {QStringLiteral("duration_ms"), double(meta.durationMs)},
            {QStringLiteral("lifecycle"), toolLifecycleToString(final)},
            {QStringLiteral("input_bytes"), meta.inputBytes},
            {QStringLiteral("output_bytes"), meta.outputBytes},
        };
        m_eventBus->publish(QString::fromLatin1(endEventType(result)), context.requestId, payload);
    }

    AppLog::info(QStringLiteral("tool end name=%1 request=%2 status=%3 duration_ms=%4 error=%5")
                     .arg(definition.name, context.requestId, toolLifecycleToString(final),
                          QString::number(meta.durationMs),
                          result.errorCode.isEmpty() ? QStringLiteral("-") : result.errorCode));
    return result;
}

void ToolRegistry::setRemoteEndpoint(const QString &host, quint16 port, const QString &token)
{
    const QString trimmed = host.trimmed();
    QMutexLocker lock(&m_mutex);
    m_remoteHost = trimmed.isEmpty() ? QStringLiteral("127.0.0.1") : trimmed;
    m_remotePort = port;
    m_remoteToken = token;
}

void ToolRegistry::clearRemoteEndpoint()
{
    QMutexLocker lock(&m_mutex);
    m_remoteHost.clear();
    m_remotePort = 0;
    m_remoteToken.clear();
}

bool ToolRegistry::hasRemoteEndpoint() const
{
    QMutexLocker lock(&m_mutex);
    return m_remotePort != 0 && !m_remoteToken.isEmpty();
}

int ToolRegistry::remoteTransportTimeoutMs(int timeoutMs, int toolDefaultTimeoutMs)
{
    const qint64 effective = timeoutMs >= 0 ? timeoutMs : toolDefaultTimeoutMs;
    if (effective <= 0)
        return 0;
    const qint64 cap = qMax<qint64>(kRemoteMinTransportMs, effective + kRemoteTransportSlackMs);
    return int(qMin<qint64>(cap, std::numeric_limits<int>::max()));
}

ToolResult ToolRegistry::invokeOnHost(const QString &toolName, const QJsonObject &args,
                                      const ToolInvokeOptions &options, const QString &requestId)
{
    QString host;
    quint16 port = 0;
    QString token;
    {
        QMutexLocker lock(&m_mutex);
        host = m_remoteHost;
        port = m_remotePort;
        token = m_remoteToken;
    }

    // Approval and identity never ride inside the arguments; the host trusts these body
    // fields only from its authenticated desktop peer.
    QJsonObject body{
        {QStringLiteral("name"), toolName},
        {QStringLiteral("input"), stripReservedToolArguments(args)},
        {QStringLiteral("request_id"), requestId},
    };
    if (options.timeoutMs > 0)
        body.insert(QStringLiteral("timeout_ms"), options.timeoutMs);
    if (options.hostUserApproved)
        body.insert(QStringLiteral("host_user_approved"), true);
    if (!options.conversationId.isEmpty())
        body.insert(QStringLiteral("conversation_id"), options.conversationId);
    if (!options.taskId.isEmpty())
        body.insert(QStringLiteral("task_id"), options.taskId);
    if (!options.toolCallId.isEmpty())
        body.insert(QStringLiteral("tool_call_id"), options.toolCallId);

    int toolDefault = kUnresolvedToolTimeoutMs;
    if (options.timeoutMs < 0) {
        if (const std::shared_ptr<ITool> tool = find(toolName))
            toolDefault = tool->definition().defaultTimeoutMs;
    }
    const int cap = remoteTransportTimeoutMs(options.timeoutMs, toolDefault);

    QElapsedTimer elapsed;
    elapsed.start();
    const LocalApiResponse reply =
        LocalApiClient::request(host, port, token, "POST", QStringLiteral("/v1/tools/invoke"), body,
                                cap > 0 ? cap : std::numeric_limits<int>::max());

    if (reply.ok)
        return ToolResult::success(reply.json, reply.httpStatus > 0 ? reply.httpStatus : 200);

    if (reply.httpStatus <= 0 && cap > 0 && elapsed.elapsed() >= cap) {
        // The host may still be working on it: ask it to stop, without waiting on the answer.
        LocalApiClient::request(host, port, token, "POST", QStringLiteral("/v1/tools/cancel"),
                                QJsonObject{{QStringLiteral("request_id"), requestId}},
                                kRemoteCancelTimeoutMs);
        return ToolResult::fail(408, makeToolError(QStringLiteral("timed_out"),
                                                   QStringLiteral("Tool execution timed out"),
                                                   QStringLiteral("timeout"), QJsonObject(), true));
    }

    QString code;
    QString message;
    if (reply.errorCode == QLatin1String("tunnel_unreached")
        || reply.errorCode == QLatin1String("request_failed") || reply.httpStatus == 0) {
        code = QStringLiteral("host_unreachable");
        message = QStringLiteral("Disconnected from host.");
    } else {
        code = reply.errorCode.isEmpty() ? QStringLiteral("host_tool_failed") : reply.errorCode;
        message = reply.errorMessage.isEmpty() ? QStringLiteral("Host tool request failed.")
                                               : reply.errorMessage;
    }
    ToolResult result = ToolResult::fail(reply.httpStatus > 0 ? reply.httpStatus : 503, code, message);

    const QJsonObject error = reply.json.value(QStringLiteral("error")).toObject();
    if (error.contains(QStringLiteral("details"))) {
        result.error.details = error.value(QStringLiteral("details")).toObject();
        result.data = result.error.details;
        result.syncErrorFields();
    }
    if (error.contains(QStringLiteral("category")))
        result.error.category = error.value(QStringLiteral("category")).toString();
    return result;
}

bool ToolRegistry::cancel(const QString &requestId)
{
    bool found = false;
    QString host;
    quint16 port = 0;
    QString token;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_activeInvocations.constFind(requestId);
        if (it != m_activeInvocations.cend()) {
            found = true;
            if (it->cancelToken)
                it->cancelToken->requestCancel();
        }
        host = m_remoteHost;
        port = m_remotePort;
        token = m_remoteToken;
    }

    bool cancelledOnHost = false;
    if (port != 0 && !token.isEmpty() && !requestId.trimmed().isEmpty()) {
        const LocalApiResponse reply =
            LocalApiClient::request(host, port, token, "POST", QStringLiteral("/v1/tools/cancel"),
                                    QJsonObject{{QStringLiteral("request_id"), requestId}},
                                    kRemoteCancelTimeoutMs);
        cancelledOnHost = reply.ok;
    }
    return found || cancelledOnHost;
}

std::shared_ptr<ITool> ToolRegistry::findLocked(const QString &name) const
{
    if (name.trimmed().isEmpty())
        return nullptr;
    // The exact, case-insensitive and folded steps all use the name as given, blanks
    // included.
    const auto exact = m_tools.constFind(name);
    if (exact != m_tools.cend())
        return exact.value();

    const QString folded = foldToolName(name);
    std::shared_ptr<ITool> foldedMatch;
    int foldedCount = 0;
    for (auto it = m_tools.cbegin(); it != m_tools.cend(); ++it) {
        // The first case-insensitive match decides, whatever folding would say.
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
        if (foldToolName(it.key()) == folded && ++foldedCount == 1)
            foldedMatch = it.value();
    }
    // Two keys that fold alike make the name ambiguous, even when both hold one tool.
    return foldedCount == 1 ? foldedMatch : nullptr;
}
