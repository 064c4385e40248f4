#pragma once

#include <QJsonObject>
#include <QString>

// One stored chat message. `extra` carries open keys such as "display", "model_content",
// "subagent_seed" and "subagent_terminal".
struct ChatHistoryMessage
{
    QString role; // "user", "agent", "tool", "system"; anything else is kept as given
    QString content;
    QString ts;
    QString model;
    QString taskId;
    QJsonObject extra;

    // The five text keys always; "extra" only when it holds something.
    QJsonObject toJson() const;
    // Missing or non-string values read as empty; an "extra" that is not an object as empty.
    static ChatHistoryMessage fromJson(const QJsonObject &object);
};
