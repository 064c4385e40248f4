#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// Used by the registry's invocation pipeline only; kept in its own file to be testable.

// Repairs the argument shapes models send (text under "raw", wrapper objects, other
// tools' key names) before the schema check. `toolName` is the resolved tool's declared
// name and `inputSchema` its schema, whose own properties are never taken for wrappers.
// Never fails: whatever it cannot repair is left for validation to reject.
QJsonObject normalizeToolArguments(const QString &toolName, QJsonObject args,
                                   const QJsonObject &inputSchema = {});

// Moves the first alias present onto `key`, unless `key` is already there (and, with
// `replaceEmpty`, holds a non-empty string). Keys compare exactly.
void takeFirstAlias(QJsonObject *args, const QString &key, const QList<QString> &aliases,
                    bool replaceEmpty);
