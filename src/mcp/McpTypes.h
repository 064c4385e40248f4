/*
 * Converts between the JSON of the protocol and the values the clients work with. The two structs
 * read tools and resources from list results leniently: a missing or mistyped field becomes empty,
 * and an entry without its key field is dropped instead of failing the list. The functions in the
 * namespace go the other way, building request parameters and the uniform reply object handed to
 * callers of a tool.
 */
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// One tool offered by an MCP server.
struct McpToolInfo
{
    QString name;
    QString description;
    QJsonObject inputSchema;

    static McpToolInfo fromJson(const QJsonObject &tool)
    {
        // Filled by position, so these values must follow the order of the fields; swapping two
        // strings would still compile.
        return {tool.value(QLatin1String("name")).toString(),
                tool.value(QLatin1String("description")).toString(),
                tool.value(QLatin1String("inputSchema")).toObject()};
    }

    // The named tools of a "tools/list" result; nameless ones are left out.
    static QList<McpToolInfo> listFromResult(const QJsonObject &result)
    {
        QList<McpToolInfo> out;
        // If "tools" is missing or not an array, the loop sees an empty one. From the entries
        // {"name":"a"}, {} and 5 only the first survives, as the others yield an empty name.
        for (const QJsonValue &value : result.value(QLatin1String("tools")).toArray()) {
            McpToolInfo tool = fromJson(value.toObject());
            if (!tool.name.isEmpty())
                out.append(tool);
        }
        return out;
    }
};

// One resource offered by an MCP server.
struct McpResourceInfo
{
    QString uri;
    QString name;
    QString description;
    QString mimeType;

    static McpResourceInfo fromJson(const QJsonObject &resource)
    {
        // All four fields are strings filled by position, so a changed field order would mix them
        // up without a compile error.
        return {resource.value(QLatin1String("uri")).toString(),
                resource.value(QLatin1String("name")).toString(),
                resource.value(QLatin1String("description")).toString(),
                resource.value(QLatin1String("mimeType")).toString()};
    }

    // The resources of a "resources/list" result that carry a URI.
    static QList<McpResourceInfo> listFromResult(const QJsonObject &result)
    {
        QList<McpResourceInfo> out;
        for (const QJsonValue &value : result.value(QLatin1String("resources")).toArray()) {
            McpResourceInfo resource = fromJson(value.toObject());
            // Only the URI is required; a resource without a name stays in the list.
            if (!resource.uri.isEmpty())
                out.append(resource);
        }
        return out;
    }
};

// What both MCP clients send and hand back the same way.
namespace McpJsonRpc {

inline QJsonObject initializeParams()
{
    // The empty capabilities object declares no optional client features to the server.
    return {{QStringLiteral("protocolVersion"), QStringLiteral("2024-11-05")},
            {QStringLiteral("capabilities"), QJsonObject()},
            {QStringLiteral("clientInfo"),
             QJsonObject{{QStringLiteral("name"), QStringLiteral("vorlix")},
                         {QStringLiteral("version"), QStringLiteral("0.1")}}}};
}

inline QJsonObject toolCallParams(const QString &name, const QJsonObject &arguments)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("arguments"), arguments}};
}

// Counterpart of toolCallReply(): "ok" tells the caller whether to read "error" or "result".
inline QJsonObject failure(const QString &error)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

inline QJsonObject toolCallReply(const QJsonObject &result)
{
    // "ok" says only that the request was answered. The result is passed on unread, so a tool's
    // own error flag inside it remains for the caller to check.
    return {{QStringLiteral("ok"), true}, {QStringLiteral("result"), result}};
}

} // namespace McpJsonRpc
