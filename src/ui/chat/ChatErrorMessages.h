#pragma once

#include <QString>

// The texts and retry rules of a failed chat turn.
class ChatErrorMessages
{
public:
    ChatErrorMessages() = delete;

    // True when the failure is transient and the turn may be retried once by itself.
    static bool isAutoRetryable(const QString &errorCode, const QString &message);
};
