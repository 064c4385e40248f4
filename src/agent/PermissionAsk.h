#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

// A question about one agent action that waits for the user's answer.
struct PermissionAsk
{
    QString askId; // random UUID, lower case, without braces
    QString permission;
    QString taskId; // may be empty
    QString tool;
    QJsonObject context; // what the person answering is shown, as the caller built it
    qint64 createdAtMs = 0;

    // Keys "ask_id", "permission", "task_id", "tool", "context", "created_at_ms"; the Local
    // API streams this object unchanged.
    QJsonObject toJson() const;
};

Q_DECLARE_METATYPE(PermissionAsk)
