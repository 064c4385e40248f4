#pragma once

#include <QJsonObject>

// Stored tasks by status.
struct TaskStats
{
    int queued = 0;
    int running = 0;
    int completed = 0;
    int failed = 0;
    int cancelled = 0;
    int total = 0;

    QJsonObject toJson() const;
    // Its compact JSON text, byte for byte.
    void appendJsonText(QByteArray &out) const;
};
