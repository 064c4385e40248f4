#pragma once

#include <QString>
#include <QtGlobal>

// When a session's output raises a notification, and how often it has.
struct ShellOutputNotifyConfig
{
    QString pattern; // blank: no notifications
    QString reason;
    qint32 debounceMs = 5000;
    qint32 maxFires = 20;
    qint32 firedCount = 0;
    qint64 lastFiredAtMs = 0; // 0: none yet
};

// One agent shell session as the service last saw it. Callers only get copies; an empty
// shellId means there is no such session.
struct ShellSessionRecord
{
    QString shellId;
    QString command;
    QString cwd;
    QString description;
    QString conversationId;
    QString agentTaskId;
    QString stdoutText;
    QString stderrText;
    QString outputFilePath;
    bool running = false;
    bool completed = false;
    bool timedOut = false;
    bool canceled = false;
    bool backgrounded = false;
    bool observedByAwait = false;
    bool completionNotified = false;
    qint32 exitCode = -1;
    qint64 pid = 0;
    QString error;
    qint64 startedAtMs = 0;
    qint64 finishedAtMs = 0;
    qint64 droppedOutputBytes = 0; // output past the kept limit, known once the command ended
    ShellOutputNotifyConfig notify;
};
