#pragma once

#include "tools/ITool.h"
#include "tools/ToolDefinition.h"
#include "tools/ToolExecutionContext.h"
#include "tools/ToolMetrics.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class EventBus;
class IToolHooks;
class IToolPermissions;
class WorkspaceService;

// The one owner of every agent tool in the process. Safe to call from any thread; no tool
// operation is ever called while the registry lock is held.
class ToolRegistry : public QObject
{
    Q_OBJECT
public:
    // One running call, keyed by its request id.
    struct ActiveInvocation
    {
        QString toolName;
        std::shared_ptr<CancellationToken> cancelToken;
    };

    // None is owned. Without a permission check every permission passes; the application
    // object hands the agent's permission engine (agent/PermissionEngine).
    ToolRegistry(IToolPermissions *permissionEngine, EventBus *eventBus,
                 WorkspaceService *workspaceService, QObject *parent = nullptr);
    ~ToolRegistry() override;

    // The hook commands run around each call (mcp/HooksService); none when null.
    void setHooksService(IToolHooks *hooks);

    // Stores the tool under its declared name. Refuses a null tool, a blank name and a
    // name that is already taken (by a tool or an alias).
    bool registerTool(std::unique_ptr<ITool> tool);
    // A second name for the tool that `target` resolves to.
    bool registerAlias(const QString &alias, const QString &target);

    // Resolution: exact key, else the first key equal ignoring case, else the one key
    // whose folded form matches (none when several do).
    bool contains(const QString &name) const;
    std::shared_ptr<ITool> find(const QString &name) const;
    // The resolved tool's own definition, or a default one when nothing resolves.
    ToolDefinition definition(const QString &name) const;
    // Every key, aliases included, in no particular order.
    QList<QString> toolNames() const;

    // Function schemas for `names` (all keys when empty), each under the spelling asked for.
    QJsonArray openaiToolsSchema(const QList<QString> &names);
    // One catalog entry per tool, aliases left out.
    QJsonArray catalogJson() const;
    // The compact JSON text of catalogJson(), kept like the catalog itself.
    QByteArray catalogJsonText() const;
    QJsonObject metricsJson() const;

    static int jsonByteSize(const QJsonObject &object);

    // Runs one call end to end on the calling thread: resolution, argument checks, the
    // permission and capability gates, hooks, execution here or on the host, and finishing.
    // Never throws; every refusal is a result. Reserved argument keys sent by the caller
    // are dropped: approval and identity come from `options` only.
    ToolResult invoke(const QString &name, const QJsonObject &arguments,
                      const ToolInvokeOptions &options);
    ToolResult invoke(const QString &name, const QJsonObject &arguments);

    // The "tool.started" payload: tool, request id, compact input size and the sorted
    // argument keys that name no secret. No argument value is ever included. A known
    // `inputBytes` (the size of `arguments`) saves measuring them again.
    static QJsonObject redactedEventPayload(const QString &toolName, const QJsonObject &arguments,
                                            const QString &requestId, int inputBytes = -1);

    // The invocation pipeline's last step, called by it once per resolved call after the
    // call has left the active table; nothing else should call it. Fills the metadata
    // (`startedMs` in epoch ms, `inputBytes` the compact size of the arguments), redacts
    // likely secrets from a success, spills an oversized success into the workspace's
    // tool-output folder, settles the final lifecycle from `lifecycle` (the pipeline's
    // verdict), records the metrics, publishes the one "tool.*" end event and logs the
    // "tool end" line. Runs on the call's thread without the registry lock.
    ToolResult finish(ToolResult result, const ToolDefinition &definition,
                      const ToolExecutionContext &context, qint64 startedMs, int inputBytes,
                      ToolLifecycle lifecycle);

    // The host's Local API that runs calls while a remote folder is open. A blank host is
    // 127.0.0.1; the token is kept as given. Set only with a port and a token.
    // Virtual so a test can record the order a remote folder binds them in.
    virtual void setRemoteEndpoint(const QString &host, quint16 port, const QString &token);
    virtual void clearRemoteEndpoint();
    bool hasRemoteEndpoint() const;

    // Runs one call on the host (POST "/v1/tools/invoke") and turns its answer into a result.
    // Blocks the calling thread; holds no lock meanwhile. `toolName` goes as the caller
    // wrote it; reserved keys are stripped from `args`, and approval and identity go from
    // `options` as body fields. A transport time-out asks the host to cancel the call and
    // fails 408 "timed_out".
    ToolResult invokeOnHost(const QString &toolName, const QJsonObject &args,
                            const ToolInvokeOptions &options, const QString &requestId);

    // Sets the cancellation token of the running call `requestId` and, with a remote
    // endpoint, asks the host to cancel it too. True when found here or cancelled there.
    bool cancel(const QString &requestId);

    // How long invokeOnHost waits for the host. The call's own time-out is `timeoutMs` when
    // it is 0 or more, else `toolDefaultTimeoutMs`; the wait is that + 2000 ms, at least
    // 8000 ms, and 0 (no cap) when the call has no deadline.
    static int remoteTransportTimeoutMs(int timeoutMs, int toolDefaultTimeoutMs);

private:
    struct Invocation;
    // A gate or check that ends the call: the result and the lifecycle it is finished with.
    struct Verdict
    {
        ToolResult result;
        ToolLifecycle lifecycle = ToolLifecycle::Failed;
    };

    ToolResult unknownToolResult(const QString &name, const ToolInvokeOptions &options,
                                 qint64 startedMs, int inputBytes);
    void registerActive(Invocation &call);
    void removeActive(const QString &requestId);
    static std::optional<Verdict> abortCheck(const ToolExecutionContext &context);
    static Verdict classifyOutcome(ToolResult result, const ToolDefinition &definition,
                                   const ToolExecutionContext &context);
    std::optional<Verdict> validateArguments(const Invocation &call) const;
    std::optional<Verdict> checkPermissions(const Invocation &call) const;
    std::optional<Verdict> checkCapabilities(const Invocation &call) const;
    void announce(const Invocation &call) const;
    IToolHooks *hooksService() const;
    std::optional<Verdict> runBeforeHooks(Invocation &call) const;
    ToolResult execute(const Invocation &call);
    void runAfterHooks(Invocation &call, const ToolResult &result) const;

    // Caller holds m_mutex.
    std::shared_ptr<ITool> findLocked(const QString &name) const;
    // The catalog's definitions in table order, aliases left out. Caller holds m_mutex.
    QList<ToolDefinition> catalogDefinitionsLocked() const;

    IToolPermissions *m_permissionEngine = nullptr;
    EventBus *m_eventBus = nullptr;
    WorkspaceService *m_workspaceService = nullptr;
    IToolHooks *m_hooksService = nullptr;
    QString m_remoteHost;
    quint16 m_remotePort = 0;
    QString m_remoteToken;
    mutable QMutex m_mutex;
    QHash<QString, std::shared_ptr<ITool>> m_tools;
    // Each tool's definition as registered, under its name (aliases have none); the
    // catalog is built from these rather than by asking every tool again.
    QHash<QString, ToolDefinition> m_definitions;
    QSet<QString> m_aliases;
    QHash<QString, ActiveInvocation> m_activeInvocations;
    QHash<QString, QJsonArray> m_schemaCache;
    // Definitions do not change once registered; a registration clears both.
    mutable std::optional<QJsonArray> m_catalogCache;
    mutable std::optional<QByteArray> m_catalogTextCache;
    quint64 m_registrations = 0;
    ToolMetrics m_metrics;
};
