#pragma once

#include <QString>

// Reading of the cloud answer stream. For now only the check whether an answer's text
// merely repeats its reasoning.
class CloudDeltaParser
{
public:
    // Both texts, trimmed, are non-empty and equal.
    static bool isThinkingEcho(const QString &content, const QString &reasoning);
};
