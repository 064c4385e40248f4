/*
 * Answers from two sources: the native namespace comes from the tool registry, the others from the
 * MCP manager. A namespace together with a tool name asks for one description; anything else gives
 * a listing, in which the manager's entries are merged behind the native one. A tool name without
 * a namespace is ignored.
 */
#include "agent/tools/AgentGetMcpToolsTool.h"

#include "agent/tools/AgentToolSupport.h"
#include "agent/tools/NativeDynamicTools.h"
#include "mcp/McpManager.h"

#include <QJsonArray>

namespace {

QString stringArg(const QJsonObject &arguments, const char *key)
{
    const QJsonValue value = arguments.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

} // namespace

AgentGetMcpToolsTool::AgentGetMcpToolsTool(McpManager *mcpManager, ToolRegistry *registry)
    : m_mcpManager(mcpManager)
    , m_registry(registry)
{
}

ToolDefinition AgentGetMcpToolsTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("GET_MCP_TOOLS"), {}, {}, QStringLiteral("mcp"),
                                     5000, false);
}

ToolResult AgentGetMcpToolsTool::execute(const QJsonObject &arguments, const ToolExecutionContext &)
{
    const QString ns = stringArg(arguments, "namespace");
    const QString toolName = stringArg(arguments, "toolName");
    const QString pattern = stringArg(arguments, "pattern");
    const QString native = NativeDynamicTools::kNamespace;

    // Tested before the manager is looked at, so native tools can be described without one.
    if (ns == native && !toolName.isEmpty())
        return ToolResult::success(describeAgentDynamicTool(m_registry, toolName));
    if (!ns.isEmpty() && !toolName.isEmpty()) {
        if (!m_mcpManager)
            return ToolResult::success(
                {{QStringLiteral("error"), DynamicToolTexts::managerUnavailableForDescribe()}});
        return ToolResult::success(m_mcpManager->describeTool(ns, toolName));
    }

    // A pattern takes precedence over the namespace as the filter.
    const QString filter = pattern.isEmpty() ? ns : pattern;
    // Without a manager the listing keeps its shape with empty members, so the merge below works
    // unchanged.
    QJsonObject listing = m_mcpManager
        ? m_mcpManager->listNamespaces(filter)
        : QJsonObject{{QStringLiteral("namespaces"), QJsonArray()},
                      {QStringLiteral("namespaceStatus"), QJsonObject()}};
    // False in one case: a pattern that does not contain the native name, given together with some
    // other namespace.
    const bool includeNative = pattern.isEmpty()
        || pattern.contains(native, Qt::CaseInsensitive) || ns.isEmpty() || ns == native;
    if (!includeNative)
        return ToolResult::success(listing);

    // A user's server of the same name would shadow the native namespace: hide it.
    QJsonArray namespaces{toolNamespaceSnapshot(m_registry)};
    for (const QJsonValue &entry : listing.value(QLatin1String("namespaces")).toArray())
        if (entry.toObject().value(QLatin1String("namespace")).toString() != native)
            namespaces.append(entry);
    QJsonObject status = listing.value(QLatin1String("namespaceStatus")).toObject();
    // Overwrites a status the manager may hold under the same name, in step with the entry dropped
    // above.
    status.insert(native, QStringLiteral("ready"));
    listing.insert(QStringLiteral("namespaces"), namespaces);
    listing.insert(QStringLiteral("namespaceStatus"), status);
    return ToolResult::success(listing);
}
