/*
 * Renders a tool's declaration as JSON in three shapes: the full catalog object, the same entry
 * written straight into a byte buffer, and the function description for the model. The two catalog
 * forms are written separately, so they have to be kept in agreement by hand. The function form
 * carries only the name, description and input schema.
 */
#include "tools/ToolDefinition.h"

#include "core/JsonText.h"

#include <QJsonArray>

QJsonObject ToolDefinition::toJson() const
{
    // The order of the entries here has no effect, because QJsonObject sorts its keys.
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

namespace {

// Writes [] for an empty list, as QJsonArray::fromStringList() gives in toJson(), so the key stays
// present with an empty array.
void appendStringArray(QByteArray &out, const QStringList &texts)
{
    out.append('[');
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out.append(',');
        JsonText::appendString(out, texts.at(i));
    }
    out.append(']');
}

} // namespace

// Appends to `out` without clearing it, so a caller can build up several entries in one buffer. A
// key added to toJson() also has to be added here at its sorted place, or the texts stop matching.
void ToolDefinition::appendCatalogEntryText(QByteArray &out) const
{
    // The keys in the order a QJsonObject keeps them.
    JsonText::appendLiteral(out, "{\"capabilities\":");
    appendStringArray(out, capabilities);
    JsonText::appendLiteral(out, ",\"category\":");
    JsonText::appendString(out, category);
    JsonText::appendLiteral(out, ",\"default_timeout_ms\":");
    JsonText::appendInteger(out, defaultTimeoutMs);
    JsonText::appendLiteral(out, ",\"description\":");
    JsonText::appendString(out, description);
    JsonText::appendLiteral(out, ",\"input_schema\":");
    JsonText::appendObject(out, inputSchema);
    JsonText::appendLiteral(out, ",\"name\":");
    JsonText::appendString(out, name);
    // Each later key brings its own leading comma, so leaving this one out still gives valid JSON,
    // with ten keys instead of eleven.
    if (!outputSchema.isEmpty()) {
        JsonText::appendLiteral(out, ",\"output_schema\":");
        JsonText::appendObject(out, outputSchema);
    }
    JsonText::appendLiteral(out, ",\"required_permissions\":");
    appendStringArray(out, requiredPermissions);
    JsonText::appendLiteral(out, ",\"required_workspace_capabilities\":");
    appendStringArray(out, requiredWorkspaceCapabilities);
    JsonText::appendLiteral(out, ",\"supports_cancellation\":");
    JsonText::appendBool(out, supportsCancellation);
    JsonText::appendLiteral(out, ",\"version\":");
    JsonText::appendInteger(out, version);
    out.append('}');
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
