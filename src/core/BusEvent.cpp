#include "core/BusEvent.h"

QJsonObject BusEvent::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("seq"), double(seq));
    o.insert(QStringLiteral("type"), type);
    o.insert(QStringLiteral("task_id"), taskId);
    o.insert(QStringLiteral("payload"), payload);
    o.insert(QStringLiteral("ts"),
             time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z'));
    return o;
}
