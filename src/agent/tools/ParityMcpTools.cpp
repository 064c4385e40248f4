// The MCP resource and sign-in tools of the parity family: thin adapters over McpManager.

#include "agent/tools/NativeDynamicTools.h"
#include "agent/tools/ParityToolsInternal.h"
#include "mcp/McpManager.h"
#include "settings/PrefRuntime.h"
#include "tools/ToolResult.h"

#include <QJsonArray>

namespace ParityTools {

namespace {

// Lets the agent list and read MCP resources and start a server sign-in through McpManager. Each
// tool follows the same path: stop if there is no manager, take the server name from the
// arguments, hold it against the user's allow-list, then call the manager and turn its JSON answer
// into a ToolResult. The allow-list is checked before the manager is called, except when listing
// every server, where the answer is filtered afterwards. The tools keep nothing between calls but
// a borrowed manager pointer, and all three declare the permission named here.
const QString kNetworkAccess = QStringLiteral("network.access");

// `namespace` when it is a string, else `server`; used as given.
QString serverArg(const QJsonObject &arguments)
{
    // A string `namespace` wins even when empty, so `server` is then not looked at.
    const QJsonValue ns = arguments.value(QLatin1String("namespace"));
    return ns.isString() ? ns.toString() : stringArg(arguments, "server");
}

ToolResult noManager()
{
    return ToolResult::fail(501, QStringLiteral("mcp_unavailable"),
                            QStringLiteral("MCP manager unavailable"));
}

// The allow-list CallDynamicTool keeps also holds for resources and sign-in.
bool refused(const QString &ns)
{
    // An empty allow-list means no restriction and refuses nothing. Once it has entries,
    // mcpNamespaceAllowed decides.
    return !PrefRuntime::mcpAllowlist().isEmpty() && !PrefRuntime::mcpNamespaceAllowed(ns);
}

ToolResult notAllowlisted()
{
    return ToolResult::fail(403, QStringLiteral("mcp_not_allowlisted"),
                            DynamicToolTexts::notAllowlisted());
}

class ListMcpResourcesTool : public ITool
{
public:
    explicit ListMcpResourcesTool(McpManager *manager) : m_manager(manager) {}

    ToolDefinition definition() const override
    {
        return simpleDef(QStringLiteral("ListMcpResources"),
                         QStringLiteral("List MCP resources for a namespace/server."),
                         QStringLiteral("mcp"), {kNetworkAccess}, {}, 30000, false);
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &) override
    {
        if (!m_manager)
            return noManager();
        const QString name = serverArg(arguments);
        // An empty name is let through on purpose, as it asks for the resources of all servers and
        // is filtered after the call.
        if (!name.isEmpty() && refused(name))
            return notAllowlisted();
        QJsonObject answer = m_manager->listResources(name);
        if (name.isEmpty() && !PrefRuntime::mcpAllowlist().isEmpty()) {
            // Servers off the list are left out of the whole listing.
            QJsonArray kept;
            // If the list allows only "a" and the answer holds resources of "a" and "b", only
            // those of "a" are kept. Each entry is judged by its own `server` value, and one
            // without a string there is judged as an empty name.
            for (const QJsonValue &entry : answer.value(QLatin1String("resources")).toArray()) {
                if (!refused(entry.toObject().value(QLatin1String("server")).toString()))
                    kept.append(entry);
            }
            // Only `resources` is replaced; the other fields of the manager's answer pass through.
            // If the key was missing, it is now an empty array.
            answer.insert(QStringLiteral("resources"), kept);
        }
        return ToolResult::success(answer);
    }

private:
    McpManager *m_manager = nullptr;
};

class ReadMcpResourceTool : public ITool
{
public:
    explicit ReadMcpResourceTool(McpManager *manager) : m_manager(manager) {}

    ToolDefinition definition() const override
    {
        return simpleDef(QStringLiteral("ReadMcpResource"),
                         QStringLiteral("Read an MCP resource by namespace and URI."),
                         QStringLiteral("mcp"), {kNetworkAccess}, {}, 30000, true);
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &) override
    {
        if (!m_manager)
            return noManager();
        const QString name = serverArg(arguments);
        const QString uri = stringArg(arguments, "uri");
        // Reading needs one definite server, so unlike the listing an empty name is an error here.
        if (name.isEmpty() || uri.isEmpty())
            return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                    QStringLiteral("namespace/server and uri are required"));
        // Checked before the manager is called, so no read is asked of a server the list refuses.
        if (refused(name))
            return notAllowlisted();
        // The manager's own failures travel in the data, "ok" false.
        return ToolResult::success(m_manager->readResource(name, uri));
    }

private:
    McpManager *m_manager = nullptr;
};

class McpAuthTool : public ITool
{
public:
    explicit McpAuthTool(McpManager *manager) : m_manager(manager) {}

    ToolDefinition definition() const override
    {
        return simpleDef(QStringLiteral("McpAuth"),
                         QStringLiteral("Authenticate an MCP namespace/server."),
                         QStringLiteral("mcp"), {kNetworkAccess}, {}, 30000, false);
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &) override
    {
        if (!m_manager)
            return noManager();
        const QString name = serverArg(arguments);
        if (name.isEmpty())
            return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                    QStringLiteral("namespace/server is required"));
        // The manager trims the name, so the list is checked on what it will use.
        if (!name.trimmed().isEmpty() && refused(name.trimmed()))
            return notAllowlisted();

        // The answer is sorted into three outcomes: status "needsAuth" gives a 403 that asks for
        // interaction, `ok` true gives success, and anything else is a 401. The status is tested
        // first, so "needsAuth" wins even if `ok` is true as well.
        const QJsonObject answer = m_manager->authenticate(name);
        const QJsonValue message = answer.value(QLatin1String("message"));
        const QJsonValue error = answer.value(QLatin1String("error"));
        if (answer.value(QLatin1String("status")) == QJsonValue(QStringLiteral("needsAuth"))) {
            const QString messageText = message.toString();
            // The details a prompt for the user can be built from. The name is given under both
            // `namespace` and `server`, matching the two argument names the tools accept.
            const QJsonObject interaction{
                {QStringLiteral("permission"), kNetworkAccess},
                {QStringLiteral("interaction"), QStringLiteral("mcp_auth")},
                {QStringLiteral("title"), QStringLiteral("MCP authentication required")},
                {QStringLiteral("namespace"), name},
                {QStringLiteral("server"), name},
                {QStringLiteral("status"), QStringLiteral("needsAuth")},
                {QStringLiteral("message"), messageText},
                {QStringLiteral("error"), error.toString()},
            };
            // The error's own text falls back to a fixed sentence when the manager sent no string
            // message, while `message` in the details is then empty.
            return ToolResult::fail(
                403, makeToolError(QStringLiteral("permission_requires_ask"),
                                   message.isString()
                                       ? messageText
                                       : QStringLiteral("MCP server requires authentication"),
                                   QStringLiteral("permission"), interaction, false));
        }
        if (answer.value(QLatin1String("ok")).toBool(false))
            return ToolResult::success(answer);
        // The first string among `error` and `message` is shown, then a fixed text. With error
        // "bad token" and message "try again", the result reads "bad token".
        const QString text = error.isString()
            ? error.toString()
            : (message.isString() ? message.toString()
                                  : QStringLiteral("MCP authentication failed"));
        // The manager's whole answer goes along as details, so fields that did not make it into
        // the text are still there for the caller.
        return ToolResult::fail(
            401, makeToolError(QStringLiteral("mcp_auth_failed"), text, QString(), answer, false));
    }

private:
    // Borrowed and possibly null; execute tests it on each call, so the tool can be built and can
    // describe itself without a manager.
    McpManager *m_manager = nullptr;
};

} // namespace

std::unique_ptr<ITool> makeListMcpResourcesTool(const AgentToolDeps &deps)
{
    // The manager may be null here: the tool is still made, and its calls answer 501.
    return std::make_unique<ListMcpResourcesTool>(deps.mcpManager);
}

std::unique_ptr<ITool> makeReadMcpResourceTool(const AgentToolDeps &deps)
{
    return std::make_unique<ReadMcpResourceTool>(deps.mcpManager);
}

std::unique_ptr<ITool> makeMcpAuthTool(const AgentToolDeps &deps)
{
    return std::make_unique<McpAuthTool>(deps.mcpManager);
}

} // namespace ParityTools
