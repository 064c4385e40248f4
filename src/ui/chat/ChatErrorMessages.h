#pragma once

#include <QCoreApplication>
#include <QString>

// The texts and retry rules of a failed chat turn. Pure; texts use the translation
// context "ChatErrorMessages".
class ChatErrorMessages
{
    Q_DECLARE_TR_FUNCTIONS(ChatErrorMessages)

public:
    ChatErrorMessages() = delete;

    // The error row's text (headline, line break, advice); a null string means the failure
    // is not shown.
    static QString format(const QString &errorCode, const QString &message);
    // True when the failure is transient and the turn may be retried once by itself.
    static bool isAutoRetryable(const QString &errorCode, const QString &message);
};
