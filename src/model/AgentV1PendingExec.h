#pragma once

#include <QJsonObject>
#include <QString>

// A server exec request waiting for the client's answer.
struct AgentV1PendingExec
{
    qint64 execSeq = 0;
    QString execId; // carried back in the answer; also the queued tool call's id
    QString execKind; // exec kind, or the tool call's name when rebuilt from history
    QJsonObject args; // tool arguments; for RequestContext the turn's environment

    friend bool operator==(const AgentV1PendingExec &, const AgentV1PendingExec &) = default;
};
