#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// How a background command was taken on.
struct BackgroundCommandStart
{
    bool ok = false;
    QString errorCode; // empty when ok; "permission_..." when a permission refused it
    QString message;
    QString taskId;
    QJsonObject task; // the new task's record
};

// Where terminal.execute hands a command to run in the background: the task manager
// (sessions/TaskManager), which runs it as a "terminal" task. Called from tool threads.
class IBackgroundCommandTasks
{
public:
    virtual ~IBackgroundCommandTasks() = default;
    // Creates the task for `input` on the task side's own thread, waiting at most `waitMs`;
    // nothing when it did not answer in that time.
    virtual std::optional<BackgroundCommandStart> startBackgroundCommand(const QJsonObject &input,
                                                                         int waitMs) = 0;
};
