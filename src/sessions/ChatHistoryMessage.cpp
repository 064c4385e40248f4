/*
 * Turns a chat message into a JSON object and back under the same six keys, so what one function
 * writes the other restores.
 */
#include "sessions/ChatHistoryMessage.h"

QJsonObject ChatHistoryMessage::toJson() const
{
    QJsonObject o{
        {QStringLiteral("role"), role},
        {QStringLiteral("content"), content},
        {QStringLiteral("ts"), ts},
        {QStringLiteral("model"), model},
        {QStringLiteral("task_id"), taskId},
    };
    // A message read without "extra" holds an empty object here, so writing it again does not add
    // the key.
    if (!extra.isEmpty())
        o.insert(QStringLiteral("extra"), extra);
    return o;
}

ChatHistoryMessage ChatHistoryMessage::fromJson(const QJsonObject &object)
{
    ChatHistoryMessage m;
    m.role = object.value(QLatin1String("role")).toString();
    m.content = object.value(QLatin1String("content")).toString();
    m.ts = object.value(QLatin1String("ts")).toString();
    m.model = object.value(QLatin1String("model")).toString();
    m.taskId = object.value(QLatin1String("task_id")).toString();
    m.extra = object.value(QLatin1String("extra")).toObject();
    return m;
}
