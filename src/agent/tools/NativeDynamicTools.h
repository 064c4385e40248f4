#pragma once

#include <QJsonObject>
#include <QLatin1String>
#include <QString>
#include <QStringList>

class ToolRegistry;

// The native namespace "vorlix": a few of the program's own tools offered to the model as
// dynamic tools beside the MCP servers. Only the advertised tools live in it, so a call
// through it can never reach a tool the caller's mode or profile leaves out. Any thread.
namespace NativeDynamicTools {

inline constexpr QLatin1String kNamespace{"vorlix"};

// "CreateGoal", "UpdateGoal", "GenerateImage", in that order.
const QStringList &advertisedTools();

// The advertised name that `name` stands for (equivalent spelling), or a null string.
QString advertisedName(const QString &name);

QString namespaceUseInstructions();

} // namespace NativeDynamicTools

// What GetMcpTools and CallDynamicTool say, in one place.
namespace DynamicToolTexts {

inline QString managerUnavailableForDescribe() { return QStringLiteral("MCP manager unavailable."); }
inline QString managerUnavailable() { return QStringLiteral("MCP manager unavailable"); }
inline QString namespaceAndToolRequired() { return QStringLiteral("namespace and toolName are required"); }
inline QString unknownNativeTool(const QString &name) { return QStringLiteral("Unknown vorlix tool: %1").arg(name); }
inline QString notAllowlisted() { return QStringLiteral("MCP namespace is outside the allowlist."); }
inline QString serverRequiresAuth() { return QStringLiteral("MCP server requires authentication"); }
inline QString authenticateInSettings()
{
    return QStringLiteral("Authenticate this MCP namespace in Settings, then retry the tool.");
}
inline QString waitingForReady() { return QStringLiteral("Waiting for MCP authentication/ready state."); }
inline QString namespaceNotReady()
{
    return QStringLiteral("MCP namespace is not ready \u2014 open Settings \u2192 MCP to authenticate.");
}
inline QString authTitle() { return QStringLiteral("MCP authentication required"); }

} // namespace DynamicToolTexts

// One native tool's description under the name as asked for: {"namespace", "toolName",
// "name", "description", "inputSchema"}, from the registered tool when `registry` holds it,
// else from the built-in table; {"error": "tool_not_found"} for any other name. `registry`
// may be null.
QJsonObject describeAgentDynamicTool(ToolRegistry *registry, const QString &name);

// The native namespace's entry for a listing, with every advertised tool described.
QJsonObject toolNamespaceSnapshot(ToolRegistry *registry);
