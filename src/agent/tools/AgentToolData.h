#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The one built-in catalogue of the model-facing tools: for an upper-case id ("READ",
// "STR_REPLACE", "MCP", ...) the registered name, the description the model reads and the
// input schema the registry validates against. Ids match exactly (case and spaces count);
// an unknown id gives an empty name, text or object. Any thread.
namespace AgentToolData {

QString modelName(const QString &id);
QString description(const QString &id);
// A copy: changing it leaves the catalogue untouched.
QJsonObject inputSchema(const QString &id);

// The built-in schema text, one member per id in catalogue order.
QByteArray schemaText();
// How often the schema text has been parsed in this process (at most once).
int schemaParseCount();

} // namespace AgentToolData
