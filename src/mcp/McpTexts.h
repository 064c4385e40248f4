/*
 * Supplies the message strings as small inline functions, so the header can be included from
 * several sources without duplicate definitions. Fixed texts take no argument; the others insert a
 * reason, method, path, namespace or server name through numbered placeholders. No state is kept,
 * and each call returns its own string. The last two functions wrap server instructions in tags
 * instead of reporting an error.
 */
#pragma once

#include <QString>

// Every text the MCP clients and the manager report, in one place.
namespace McpTexts {

// Clients.
inline QString commandEmpty() { return QStringLiteral("MCP command empty"); }
inline QString failedToStart(const QString &why) { return QStringLiteral("Failed to start MCP: %1").arg(why); }
inline QString processNotRunning() { return QStringLiteral("MCP process not running"); }
inline QString writeFailed() { return QStringLiteral("MCP write failed"); }
inline QString readTimeout() { return QStringLiteral("MCP read timeout"); }
inline QString processExited() { return QStringLiteral("MCP process exited while waiting for message"); }
// The message reader passes either the parser's own error text or "not an object" for valid JSON
// of another kind.
inline QString invalidJson(const QString &why) { return QStringLiteral("Invalid MCP JSON: %1").arg(why); }
inline QString requestTimeout(const QString &method) { return QStringLiteral("MCP request timeout for %1").arg(method); }
// Stands in when a server's error answer has no usable message.
inline QString genericError() { return QStringLiteral("MCP error"); }
// A wait given up because the manager is going away.
inline QString clientStopped() { return QStringLiteral("MCP client stopped"); }

// The HTTP client.
inline QString sseUrlEmpty() { return QStringLiteral("MCP SSE url empty"); }
// Names the JSON-RPC method, for example "MCP SSE timeout for tools/list".
inline QString sseTimeout(const QString &method) { return QStringLiteral("MCP SSE timeout for %1").arg(method); }
inline QString sseHttpError(int status, const QString &why)
{
    // Status 404 with the reason "Not Found" gives "MCP SSE HTTP 404: Not Found"; a status of 0
    // means that no HTTP response came.
    return QStringLiteral("MCP SSE HTTP %1: %2").arg(status).arg(why);
}
inline QString sseInvalidJson(const QString &method) { return QStringLiteral("Invalid MCP SSE JSON for %1").arg(method); }

// Configuration.
inline QString cannotWrite(const QString &path) { return QStringLiteral("Cannot write %1").arg(path); }
inline QString projectNotApproved()
{
    return QStringLiteral("Project MCP server not approved. Approve it in Settings \u2192 MCP or add it "
                          "to ~/.vorlix/mcp.json.");
}

// Manager.
inline QString stillStarting() { return QStringLiteral("MCP servers are still starting"); }
inline QString runtimeUnavailable() { return QStringLiteral("MCP runtime unavailable"); }
inline QString namespaceNotReady(const QString &ns) { return QStringLiteral("MCP namespace not ready: %1").arg(ns); }
inline QString sseNamespaceNotReady(const QString &ns) { return QStringLiteral("MCP SSE namespace not ready: %1").arg(ns); }
inline QString serverAndUriRequired() { return QStringLiteral("server and uri are required"); }
inline QString serverRequired() { return QStringLiteral("server is required"); }
inline QString readyAfterAuth() { return QStringLiteral("MCP server ready after auth/reload"); }
inline QString authHint()
{
    return QStringLiteral("Open Settings \u2192 MCP, set credentials/env for this server, then retry McpAuth");
}

// The system-prompt block of server instructions.
inline QString instructionsBlock(const QString &server, const QString &text)
{
    // Both values go into one arg() call, which replaces the placeholders in a single pass. With
    // chained calls, a "%2" inside the server name would be filled with the text.
    return QStringLiteral("<mcp_server_instructions server=\"%1\">\n%2\n</mcp_server_instructions>")
        .arg(server, text);
}
inline QString instructionsWrapper(const QString &blocks)
{
    // Adds the outer tag only; several blocks must already be joined into one string.
    return QStringLiteral("<mcp_instructions>\n%1\n</mcp_instructions>").arg(blocks);
}

} // namespace McpTexts
