#include "tools/ToolDefinition.h"

#include <QJsonArray>

QJsonObject ToolDefinition::toJson() const
{
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("description"), description},
        {QStringLiteral("version"), version},
        {QStringLiteral("category"), category},
        {QStringLiteral("input_schema"), inputSchema},
        {QStringLiteral("output_schema"), outputSchema},
        {QStringLiteral("required_permissions"), QJsonArray::fromStringList(requiredPermissions)},
        {QStringLiteral("capabilities"), QJsonArray::fromStringList(capabilities)},
        {QStringLiteral("required_workspace_capabilities"),
         QJsonArray::fromStringList(requiredWorkspaceCapabilities)},
        {QStringLiteral("default_timeout_ms"), defaultTimeoutMs},
        {QStringLiteral("supports_cancellation"), supportsCancellation},
    };
}

QJsonObject ToolDefinition::openaiFunction() const
{
    // A tool without declared arguments still needs an object schema; a declared schema
    // goes out untouched so the model sees exactly what validation will enforce.
    const QJsonObject parameters = inputSchema.isEmpty()
        ? QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                      {QStringLiteral("additionalProperties"), true}}
        : inputSchema;
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("function")},
        {QStringLiteral("function"),
         QJsonObject{{QStringLiteral("name"), name},
                     {QStringLiteral("description"), description},
                     {QStringLiteral("parameters"), parameters}}},
    };
}
