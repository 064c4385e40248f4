#include "tools/ToolRegistry.h"

#include "app/AppLog.h"
#include "tools/ToolUtils.h"

#include <QJsonDocument>
#include <QMutexLocker>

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
    QMutexLocker lock(&m_mutex);
    m_remoteHost.clear();
    m_remotePort = 0;
    m_remoteToken.clear();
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
