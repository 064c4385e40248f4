#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// Turns the shapes in which models hand over tool arguments into one flat object.
namespace ToolArguments {

// Argument text to an object; of incomplete text only the values that arrived whole.
QJsonObject decodeJsonText(const QString &text);

// Lifts the contents of "arguments", "input" or "parameters" into the object, at most
// twice. A wrapper next to a given "path" and other arguments is left alone, and so is
// one of `ownKeys` (a key the tool itself takes, such as CallDynamicTool's "arguments").
QJsonObject unwrapNestedArguments(QJsonObject object, const QStringList &ownKeys = {});

// Fills every key of `target` that is missing or blank from `source`. Keys beginning
// with "_" and "raw" are never copied. Nothing happens for a null target.
void mergeMissingKeys(QJsonObject *target, const QJsonObject &source);

} // namespace ToolArguments
