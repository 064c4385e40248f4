#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

// Tool event payloads for the transcript tests, written as JSON with ' for " (and ` for an
// escaped quote inside a string), so the tables stay readable.
inline QJsonObject toolPayload(QByteArray json)
{
    json.replace('\'', '"').replace('`', "\\\"");
    return QJsonDocument::fromJson(json).object();
}
