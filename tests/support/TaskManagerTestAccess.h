#pragma once

#include "sessions/TaskManager.h"

#include <QJsonObject>

// Settles a task with a result of the test's choosing and sets its clock, for the readers
// of task records that no runner of the task manager can produce.
class TaskManagerTestAccess
{
public:
    // Completes a live task with `result`, then dates it: created at `createdAtMs`, last
    // updated `durationMs` later.
    static void complete(TaskManager &tasks, const QString &id, const QJsonObject &result,
                         qint64 createdAtMs, qint64 durationMs)
    {
        tasks.finishCompleted(id, result);
        if (TaskRecord *task = tasks.mutableTask(id)) {
            task->createdAtMs = createdAtMs;
            task->updatedAtMs = createdAtMs + durationMs;
        }
    }
    // Ends a live task as the agent engine reports a result: failed with `result` (its
    // "error_code") and `error`, or completed when `ok`.
    static void finishAgent(TaskManager &tasks, const QString &id, bool ok,
                            const QJsonObject &result, const QString &error)
    {
        tasks.onAgentFinished(id, ok, result, error);
    }
};
