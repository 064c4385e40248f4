#pragma once

#include "model/ModelToolCall.h"

#include <QJsonObject>
#include <QList>
#include <QString>

struct ToolResult;

// Tool classes and paths that decide which calls of one answer may run together.
bool toolIsReadParallelSafe(const QString &name);
bool toolIsPathIsolatedWrite(const QString &name);
// The written paths a call names, normalised, in order, without duplicates.
QList<QString> collectToolPaths(const ModelToolCall &call);
void addToolPath(QList<QString> *list, const QString &raw);
QString normalizeToolPath(QString path);
// The file of every "*** Update File:", "*** Add File:" and "*** Delete File:" line of a
// patch text, trimmed, in order.
QList<QString> patchHeaderPaths(const QString &text);

// The step record of one result: "tool", "tool_call_id", "ok", "error_code",
// "error_message" and "data".
QJsonObject toolStepRecord(const ModelToolCall &call, const ToolResult &result);
// The "agent.tool_finished" payload of one result.
QJsonObject toolFinishedPayload(const ModelToolCall &call, const ToolResult &result, bool uiEarly);
