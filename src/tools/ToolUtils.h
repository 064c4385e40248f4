#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

// Lower case with every "-", "." and "_" removed; nothing trimmed.
QString foldToolName(const QString &name);
bool toolNamesEquivalent(const QString &a, const QString &b);
bool toolNameInList(const QStringList &names, const QString &name);

// true, a non-zero number, or the text "true"/"1"/"yes" (trimmed, any case).
bool jsonFlagTrue(const QJsonObject &object, const QString &key);
bool jsonFlagTrue(const QJsonObject &object, const QStringList &keys);
// The first string value under `keys` that is not blank, trimmed; a null string when none.
QString jsonStringValue(const QJsonObject &object, const QStringList &keys);

bool isSmartModeHiddenBlock(const QString &code);
bool isPermissionAskError(const QString &code);
bool isHostUserApproved(const QJsonObject &arguments);

// Argument keys that carry approval or identity. Whatever a model, a server or a Local API
// caller sends under them is dropped; the trusted values come through ToolInvokeOptions.
inline constexpr std::array<QLatin1String, 4> kReservedToolArgumentKeys{
    QLatin1String("_host_user_approved"),
    QLatin1String("_conversation_id"),
    QLatin1String("_task_id"),
    QLatin1String("_tool_call_id"),
};

QJsonObject stripReservedToolArguments(QJsonObject arguments);

// What replaceJsonStrings puts in place of one string, or nothing to keep it. `key` names
// the nearest object member that holds the string, through arrays.
using JsonStringReplacer =
    std::function<std::optional<QJsonValue>(const QString &text, const QString &key)>;

// `object` with its string values replaced as `replace` says, at any depth. Only the
// objects and arrays on the way to a replacement are copied, so a large object that keeps
// all its strings costs one walk; `changed` tells whether anything was replaced.
QJsonObject replaceJsonStrings(const QJsonObject &object, const JsonStringReplacer &replace,
                               bool *changed);
