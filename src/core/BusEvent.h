#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

// One published event: numbered, stamped in UTC, typed, optionally tied to a task.
struct BusEvent
{
    qint64 seq = 0;
    QString type;
    QString taskId;
    QJsonObject payload;
    QDateTime time;

    QJsonObject toJson() const;
};

Q_DECLARE_METATYPE(BusEvent)
