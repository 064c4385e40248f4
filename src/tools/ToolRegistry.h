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

class EventBus;
class HooksService;
class PermissionEngine;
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

    ToolRegistry(PermissionEngine *permissionEngine, EventBus *eventBus,
                 WorkspaceService *workspaceService, QObject *parent = nullptr);
    ~ToolRegistry() override;

    void setHooksService(HooksService *hooks);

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
    QJsonObject metricsJson() const;

    static int jsonByteSize(const QJsonObject &object);

private:
    // Caller holds m_mutex.
    std::shared_ptr<ITool> findLocked(const QString &name) const;

    PermissionEngine *m_permissionEngine = nullptr;
    EventBus *m_eventBus = nullptr;
    WorkspaceService *m_workspaceService = nullptr;
    HooksService *m_hooksService = nullptr;
    QString m_remoteHost;
    quint16 m_remotePort = 0;
    QString m_remoteToken;
    mutable QMutex m_mutex;
    QHash<QString, std::shared_ptr<ITool>> m_tools;
    QSet<QString> m_aliases;
    QHash<QString, ActiveInvocation> m_activeInvocations;
    QHash<QString, QJsonArray> m_schemaCache;
    ToolMetrics m_metrics;
};
