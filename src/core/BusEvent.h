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
    // The compact JSON text of toJson(), byte for byte, written without building it.
    QByteArray toJsonText() const;
    // The same text appended to `out`.
    void appendJsonText(QByteArray &out) const;
};

Q_DECLARE_METATYPE(BusEvent)
