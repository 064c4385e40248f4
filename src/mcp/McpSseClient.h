#pragma once

#include "mcp/McpServerConfig.h"
#include "mcp/McpTypes.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

// MCP over HTTP. Not available yet: every start fails and says so.
class McpSseClient : public QObject
{
    Q_OBJECT
public:
    explicit McpSseClient(const McpServerConfig &config, QObject *parent = nullptr);

    bool start(int timeoutMs);
    QJsonObject callTool(const QString &name, const QJsonObject &arguments, int timeoutMs);
    void stop();

    bool running = false;
    QString lastError;
    QString instructions;
    QList<McpToolInfo> tools;

private:
    McpServerConfig m_config;
};
