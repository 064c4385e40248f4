#pragma once

#include "sessions/TaskRecord.h"

#include <QJsonObject>
#include <QString>

// What a caller hands to TaskManager::createTask.
struct TaskCreateRequest
{
    QString type; // matched trimmed and in lower case
    QJsonObject input;
    QString requestId; // a fresh id replaces an empty one
    QString idempotencyKey; // non-empty: a repeat returns the task created first
};

struct TaskCreateResult
{
    bool ok = false;
    bool replayed = false;
    TaskRecord task;
    QString errorCode;
    QString message;
};

// The result of getTask and cancelTask.
struct TaskActionResult
{
    bool ok = false;
    TaskRecord task;
    QString errorCode;
    QString message;
};
