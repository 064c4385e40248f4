#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// One configured MCP server, as read from an "mcp.json" file.
struct McpServerConfig
{
    QString name;
    QString command;
    QStringList args;
    QJsonObject env;
    QString url;
    QString transport;
    // User entries are always approved; a project entry only once the user approved it.
    bool approved = true;

    bool usesHttp() const { return transport == QLatin1String("sse") || !url.isEmpty(); }
};
