#pragma once

#include "model/ModelToolCall.h"

#include <QList>
#include <QString>

// One message of the conversation sent to the model.
struct ModelMessage
{
    QString role; // "system", "user", "assistant" or "tool"
    QString content;
    QString toolCallId; // "tool": the call it answers
    QList<ModelToolCall> toolCalls; // "assistant": the calls of that answer
    QString reasoning; // "assistant": reasoning that came with the answer

    // "tool" messages only: the outcome of the tool, so the cloud codec can send a
    // failure as a failure even when the content is just the error text.
    bool toolFailed = false;
    QString toolErrorCode;
    qint64 toolBytesWritten = -1; // what a writing tool wrote, -1 when it does not say

    friend bool operator==(const ModelMessage &, const ModelMessage &) = default;
};
