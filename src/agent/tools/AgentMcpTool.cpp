/*
 * Routes one call by its namespace: the native namespace goes to the tool registry, and any other
 * goes to an MCP server through the manager. Both paths receive target arguments already stripped
 * of the keys that address this call. The MCP path passes its gates in order, allow-list, the
 * server's authentication state and optional readiness, before the server is called. Needing
 * authentication is answered with a permission failure that describes a question for the user,
 * whether it is known beforehand or learnt from the server's error.
 */
#include "agent/tools/AgentMcpTool.h"

#include "agent/tools/AgentToolSupport.h"
#include "agent/tools/NativeDynamicTools.h"
#include "mcp/McpManager.h"
#include "settings/PrefRuntime.h"
#include "tools/ToolRegistry.h"
#include "tools/ToolUtils.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// A value of another type counts as missing; a number is not converted to text.
QString stringArg(const QJsonObject &arguments, const char *key)
{
    const QJsonValue value = arguments.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// The target's arguments: the "arguments" object, or, when that is missing or empty, the
// call's own arguments without the keys that address the call. Never the reserved keys:
// they belong to this call, and a strict server schema would refuse them.
QJsonObject targetArgumentsOf(const QJsonObject &arguments)
{
    const QJsonValue given = arguments.value(QLatin1String("arguments"));
    if (given.isObject() && !given.toObject().isEmpty())
        return stripReservedToolArguments(given.toObject());
    // {"namespace": "db", "toolName": "query", "sql": "x"} leaves {"sql": "x"}. A target parameter
    // that shares one of the removed names, such as "name", survives only inside the "arguments"
    // object.
    QJsonObject copy = arguments;
    for (const char *key : {"namespace", "toolName", "tool_name", "name", "arguments",
                            "server_identifier", "tool_call_id", "mcpDetails"})
        copy.remove(QLatin1String(key));
    return stripReservedToolArguments(copy);
}

// The question travels as a failed result: status 403, code "permission_requires_ask", and the
// details in the interaction object. `failure` is the text of the error itself, while `message`
// goes into those details.
ToolResult authQuestion(const QString &ns, const QString &toolName, const QString &failure,
                        const QString &message, const std::optional<QString> &error)
{
    QJsonObject interaction{
        {QStringLiteral("permission"), QStringLiteral("network.access")},
        {QStringLiteral("interaction"), QStringLiteral("mcp_auth")},
        {QStringLiteral("title"), DynamicToolTexts::authTitle()},
        {QStringLiteral("namespace"), ns},
        {QStringLiteral("server"), ns},
        {QStringLiteral("mcp_tool"), toolName},
        {QStringLiteral("status"), QStringLiteral("needsAuth")},
        {QStringLiteral("message"), message},
    };
    // An absent optional leaves the key out; an empty string still writes it.
    if (error)
        interaction.insert(QStringLiteral("error"), *error);
    return ToolResult::fail(403, makeToolError(QStringLiteral("permission_requires_ask"), failure,
                                               QStringLiteral("permission"), interaction, false));
}

} // namespace

AgentMcpTool::AgentMcpTool(McpManager *mcpManager, ToolRegistry *registry)
    : m_mcpManager(mcpManager)
    , m_registry(registry)
{
}

ToolDefinition AgentMcpTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("MCP"), {QStringLiteral("network.access")}, {},
                                     QStringLiteral("mcp"), 60000, true);
}

ToolResult AgentMcpTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    const QString ns = stringArg(arguments, "namespace");
    // "name" is consulted just when "toolName" is not a string. An empty "toolName" string is
    // therefore refused below, even if "name" is set.
    const QJsonValue toolNameValue = arguments.value(QLatin1String("toolName"));
    const QString toolName =
        toolNameValue.isString() ? toolNameValue.toString() : stringArg(arguments, "name");
    if (ns.isEmpty() || toolName.isEmpty())
        return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                DynamicToolTexts::namespaceAndToolRequired());
    const QJsonObject targetArguments = targetArgumentsOf(arguments);
    if (ns == NativeDynamicTools::kNamespace)
        return callNative(toolName, targetArguments, context);
    return callMcp(ns, toolName, targetArguments);
}

// Runs a registry tool as a nested call and returns its result unchanged. Without a registry, or
// for a name that is not advertised, the answer is the same 404 as for an unknown tool.
ToolResult AgentMcpTool::callNative(const QString &toolName, const QJsonObject &targetArguments,
                                    const ToolExecutionContext &context)
{
    const QString advertised = NativeDynamicTools::advertisedName(toolName);
    // Only the advertised tools, and not an alias of the same spelling leading elsewhere.
    if (!m_registry || advertised.isEmpty() || !m_registry->contains(toolName)
        || !toolNamesEquivalent(m_registry->definition(toolName).name, advertised))
        return ToolResult::fail(404, QStringLiteral("tool_not_found"),
                                DynamicToolTexts::unknownNativeTool(toolName));

    // The nested call stays inside the outer one: same Stop, what is left of its deadline,
    // same identity, and the approval the outer call was given (never one from arguments).
    ToolInvokeOptions options;
    options.cancelToken = context.cancelToken;
    const qint64 remaining = context.remainingMs();
    // Without a deadline the option keeps its default. With one, the clamp turns a deadline
    // already passed, say -20 ms left, into 1 ms, so that zero or a negative number is never
    // handed on; the upper bound keeps the cast to int from overflowing.
    if (context.deadlineMs > 0)
        options.timeoutMs = int(std::clamp<qint64>(remaining, 1, std::numeric_limits<int>::max()));
    options.conversationId = context.conversationId;
    options.taskId = context.taskId;
    options.toolCallId = context.toolCallId;
    options.hostUserApproved = context.hostUserApproved;
    return m_registry->invoke(toolName, targetArguments, options);
}

// The checks run from local to remote: manager, allow-list, known server state, then the call. A
// refusal at an earlier step means the server is never contacted.
ToolResult AgentMcpTool::callMcp(const QString &ns, const QString &toolName,
                                 const QJsonObject &targetArguments)
{
    if (!m_mcpManager)
        return ToolResult::fail(501, QStringLiteral("mcp_unavailable"),
                                DynamicToolTexts::managerUnavailable());
    // An empty allow-list means no restriction; the namespace is tested once the list has at least
    // one entry.
    if (!PrefRuntime::mcpAllowlist().isEmpty() && !PrefRuntime::mcpNamespaceAllowed(ns))
        return ToolResult::fail(403, QStringLiteral("mcp_not_allowlisted"),
                                DynamicToolTexts::notAllowlisted());

    const QList<McpServerSnapshot> snapshots = m_mcpManager->snapshots();
    const auto named = std::find_if(snapshots.cbegin(), snapshots.cend(),
                                    [&](const McpServerSnapshot &s) { return s.name == ns; });
    // Either sign of missing authentication is enough. A namespace with no snapshot passes this
    // check, and unless readiness is required below, `callTool` gets to answer for it.
    if (named != snapshots.cend()
        && (named->needsAuth || named->status == QLatin1String("needsAuth")))
        return authQuestion(ns, toolName,
                            named->error.isEmpty() ? DynamicToolTexts::serverRequiresAuth() : named->error,
                            DynamicToolTexts::authenticateInSettings(), named->error);

    // Does not block despite the name: it takes one fresh look at the servers and asks the user
    // unless this one is "ready". An unknown namespace counts as not ready.
    if (PrefRuntime::waitForMcpAuth()) {
        const QList<McpServerSnapshot> again = m_mcpManager->snapshots();
        const bool ready = std::any_of(again.cbegin(), again.cend(), [&](const McpServerSnapshot &s) {
            return s.name == ns && s.status == QLatin1String("ready");
        });
        if (!ready)
            return authQuestion(ns, toolName, DynamicToolTexts::waitingForReady(),
                                DynamicToolTexts::namespaceNotReady(), std::nullopt);
    }

    const QJsonObject answer = m_mcpManager->callTool(ns, toolName, targetArguments);
    const QJsonValue ok = answer.value(QLatin1String("ok"));
    // An answer is a failure when "ok" is the boolean false and an "error" key is present.
    // Anything else is passed on whole as success, including answers without an "ok" field.
    if (!ok.isBool() || ok.toBool() || !answer.contains(QLatin1String("error")))
        return ToolResult::success(answer);
    const QString error = answer.value(QLatin1String("error")).toString();
    // Credentials may turn out to be missing or refused only during the call, so the error text is
    // checked as well. It then serves as failure, message and error alike; other errors become a
    // 502.
    if (McpManager::isAuthFailureText(error))
        return authQuestion(ns, toolName, error, error, error);
    return ToolResult::fail(502, QStringLiteral("mcp_call_failed"), error);
}
