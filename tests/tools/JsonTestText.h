#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// JSON in test tables is written with ' for " so that it stays readable.
inline QString j(const char *text)
{
    return QString::fromUtf8(text).replace(u'\'', u'"');
}

inline QJsonObject obj(const char *text)
{
    return QJsonDocument::fromJson(j(text).toUtf8()).object();
}

// Any JSON value, scalars included.
inline QJsonValue val(const char *text)
{
    return QJsonDocument::fromJson("[" + j(text).toUtf8() + "]").array().at(0);
}
