#pragma once

#include "tools/ToolDefinition.h"
#include "tools/ToolExecutionContext.h"
#include "tools/ToolResult.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

class WorkspaceService;

// Helpers shared by the catalogue-backed model-facing tools of both families. Stateless;
// any thread.
namespace AgentToolSupport {

// A definition from the catalogue entry `id`: name, description and input schema from the
// catalogue, version 1, empty output schema and capabilities. An unknown id leaves the
// catalogue fields empty.
ToolDefinition baseDef(const QString &id, const QStringList &permissions,
                       const QStringList &workspaceCapabilities, const QString &category,
                       int defaultTimeoutMs, bool cancellable);

// The first non-blank string of "path", "file_path", "target_file" and "target_directory",
// as given (a name may begin or end with blanks); empty when none.
QString agentPathArg(const QJsonObject &arguments);

// The first usable value among `keys` as text: strings trimmed (skipping "null", "none"
// and "undefined" in any case), numbers and booleans converted, an array by its first
// element. A null string when no key has one.
QString firstNonEmpty(const QJsonObject &arguments, const QStringList &keys);

// The strings of a JSON array, trimmed, blank ones dropped (non-strings read as blank);
// nothing for any other value.
QStringList trimmedStrings(const QJsonValue &value);

// A JSON number clamped to the int range, then truncated; `fallback` for anything else.
int clampedIntOr(const QJsonValue &value, int fallback);

// The hidden "_task_id", trimmed.
QString taskIdOf(const QJsonObject &arguments);
// The hidden "_conversation_id", trimmed; when blank, the call context's id, trimmed.
QString conversationIdOf(const QJsonObject &arguments, const ToolExecutionContext &context);

// Sets the text the model sees for a successful result and drops the bulky "before" and
// "after" texts. Leaves a null or failed result alone.
void attachResultForModel(ToolResult *result, const QString &text);
// ToolResult::fail whose data also carries the message as "result_for_model".
ToolResult failForModel(int status, const QString &code, const QString &message);

// The path an editing tool locks: the resolved absolute path, else `path` exactly as given.
QString lockPathFor(WorkspaceService *workspace, const QString &path);

} // namespace AgentToolSupport
