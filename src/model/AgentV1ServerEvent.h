#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// One decoded server message of a cloud turn. Fields the kind does not set stay
// empty or 0.
struct AgentV1ServerEvent
{
    // "text_delta", "thinking_delta", "turn_ended", "heartbeat", "interaction_other",
    // "exec", "checkpoint", "exec_control", "kv_get", "kv_set", "interaction_query",
    // "ignored" or "malformed".
    QString kind;
    QString text; // text_delta, thinking_delta
    qint32 promptTokens = 0; // turn_ended
    qint32 completionTokens = 0; // turn_ended
    qint64 queryId = 0; // interaction_query
    qint32 queryType = 0; // interaction_query: number of the variant field, 0 for none
    qint64 kvId = 0; // kv_get, kv_set
    QByteArray kvKey; // kv_get, kv_set
    QByteArray kvValue; // kv_set
    qint64 execSeq = 0; // exec
    QString execId; // exec
    QString execKind; // exec: a name of the exec kind table or "Unknown"
    QString localToolName; // exec with execKind "MCP"
    QJsonObject args; // exec: the tool arguments

    friend bool operator==(const AgentV1ServerEvent &, const AgentV1ServerEvent &) = default;
};
