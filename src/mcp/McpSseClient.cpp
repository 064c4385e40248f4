#include "mcp/McpSseClient.h"

#include "mcp/McpTexts.h"

McpSseClient::McpSseClient(const McpServerConfig &config, QObject *parent)
    : QObject(parent)
    , m_config(config)
{
}

bool McpSseClient::start(int timeoutMs)
{
    Q_UNUSED(timeoutMs);
    stop();
    lastError = McpTexts::httpUnavailable();
    return false;
}

QJsonObject McpSseClient::callTool(const QString &name, const QJsonObject &arguments, int timeoutMs)
{
    Q_UNUSED(name);
    Q_UNUSED(arguments);
    Q_UNUSED(timeoutMs);
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), McpTexts::httpUnavailable()}};
}

void McpSseClient::stop()
{
    running = false;
    tools.clear();
}
