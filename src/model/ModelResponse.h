#pragma once

#include "model/ModelToolCall.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// The result of one model step. ok with finished false means: run toolCalls and
// ask for the next step.
struct ModelResponse
{
    bool ok = false;
    bool finished = false;
    QString content;
    QList<ModelToolCall> toolCalls;
    QString errorCode; // "cancelled" marks a cancelled step
    QString errorMessage;
    QString finishReason; // "stop", "tool_calls", "stall" or empty
    QJsonObject usage; // "prompt_tokens", "completion_tokens" when the turn ended
    int thinkingChars = 0;
    QString reasoning;

    friend bool operator==(const ModelResponse &, const ModelResponse &) = default;
};
