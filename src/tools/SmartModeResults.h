#pragma once

#include "tools/ToolResult.h"

#include <QJsonObject>
#include <QString>

// Results for autonomous calls that the smart-mode review blocked, and the test that
// tells a retry asking for approval apart from a plain repeat.

// Trimmed, one leading "Rejected:" (any case) dropped, only the first line kept.
QString normalizeSmartModeBlockReason(QString reason);

// The reminder the model reads in place of the blocked call's output.
QString autoReviewBlockTextForModel(const QString &toolName, const QString &reason);

// 403 "smart_mode_blocked", hidden from the chat client; data carries the reminder.
ToolResult autoReviewHiddenBlockResult(const QString &toolName, const QString &reason,
                                       const QJsonObject &extra);

// 403 "permission_requires_ask" with the data of a native approval card.
ToolResult smartModeApprovalAskResult(const QString &permission, const QString &reason,
                                      const QJsonObject &extra);

// Whether the arguments ask for approval and repeat the same block reason.
bool wantsSmartModeNativeCard(const QJsonObject &arguments, const QString &blockReason);
