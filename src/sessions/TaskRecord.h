#pragma once

#include <QJsonObject>
#include <QString>

// Settled statuses (completed, failed, cancelled) never change again.
enum class TaskStatus : int {
    Queued = 0,
    Running = 1,
    Completed = 2,
    Failed = 3,
    Cancelled = 4,
};

// "queued" for a value out of range.
QString taskStatusToString(TaskStatus status);

// One task of the task manager, handed out only as a copy.
struct TaskRecord
{
    QString id;
    QString type; // trimmed, lower case
    TaskStatus status = TaskStatus::Queued;
    QJsonObject input;
    QJsonObject result;
    QString error;
    QString requestId;
    QString idempotencyKey;
    qint64 createdAtMs = 0;
    qint64 updatedAtMs = 0;
    bool cancelRequested = false;

    // Eleven keys. The input's "env" values and "stdin" go out as "[redacted]": this form
    // reaches Local API clients, the headless output and the model.
    QJsonObject toJson() const;
};
