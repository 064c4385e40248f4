#pragma once

#include <QJsonObject>
#include <QString>

struct ToolResult;

// Wire budget of one tool message, in UTF-8 bytes.
inline constexpr int kToolResultWireBudgetBytes = 98304;

// The text the model receives for one finished call: the tool's own "result_for_model"
// when the call succeeded with one, otherwise one compact JSON envelope held to the
// wire budget.
QString toolResultContentForModel(const ToolResult &result);

// The same text rebuilt from a tool-finished event payload ("ok", "error_code",
// "error_message", "data"); every other member is ignored.
QString toolFinishedPayloadContentForModel(const QJsonObject &payload);
