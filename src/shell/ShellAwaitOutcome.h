#pragma once

#include "shell/ShellSessionRecord.h"

#include <QString>
#include <QtGlobal>

// How one await on a shell session ended.
struct ShellAwaitOutcome
{
    bool complete = false;
    bool stillRunning = false;
    bool regexRequested = false;
    QString regexMatch;
    // "exit", "pattern", "status", "timeout", "not_found", "invalid" or "sleep_complete"
    QString wakeReason;
    qint64 runtimeMs = 0;
    ShellSessionRecord record;
};
