#pragma once

#include "tools/ToolResult.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

// Input-schema fragments for tool definitions, and the check of a call's arguments
// against such a schema. The check knows a fixed subset of JSON Schema: "type", "enum",
// "minimum", "maximum", "properties", "required", "additionalProperties", "items",
// "maxItems" and "minItems".
namespace ToolJsonSchema {

QJsonObject booleanProp(const QString &description);
// "minimum" and "maximum" are both present when `bounded`, both absent otherwise.
QJsonObject integerProp(const QString &description, int minimum, int maximum, bool bounded);
QJsonObject stringProp(const QString &description, const QList<QString> &enumValues = {});
// Upper bound first; a bound of 0 or less is left out.
QJsonObject arrayProp(const QJsonObject &items, const QString &description, int maxItems = 0,
                      int minItems = 0);
QJsonObject objectSchema(const QJsonObject &properties, const QList<QString> &required,
                         bool additionalProperties);

// The first failure, or an error with an empty code when the value is accepted. A
// failure's details hold the offending value's "path" (none for the root itself).
ToolError validate(const QJsonObject &schema, const QJsonValue &value);

} // namespace ToolJsonSchema
