#pragma once

#include <QJsonObject>
#include <QString>

// One tool call requested by the model. A "tool" message answers it by carrying
// the same id in its toolCallId.
struct ModelToolCall
{
    QString id;
    QString name;
    QJsonObject arguments;

    friend bool operator==(const ModelToolCall &, const ModelToolCall &) = default;
};
