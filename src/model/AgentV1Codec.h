#pragma once

#include "model/AgentV1PendingExec.h"
#include "model/AgentV1ServerEvent.h"
#include "model/ModelMessage.h"
#include "model/ModelRequest.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// Hand-built messages of the cloud agent protocol: the client messages that open
// and feed a turn, the history blob and the decoding of the server's stream.
// Everything is static and keeps no state.
class AgentV1Codec
{
public:
    // Texts of the protocol and of the conversations it carries.
    static constexpr QStringView kDefaultModelName = u"vorlix-agent-2.5";
    static constexpr QStringView kHistoryMarker = u"VRLXHIST1";
    static constexpr QStringView kCutMarker = u"\n\u2026[truncated]";
    static constexpr QStringView kSystemReminder = u"<system_reminder>";
    static constexpr QStringView kSystemNotification = u"<system_notification>";
    static constexpr QStringView kUserQuery = u"<user_query>";
    static constexpr QStringView kHarnessOpen = u"<agent_harness";
    static constexpr QStringView kHarnessClose = u"</agent_harness>";
    static constexpr QStringView kPleaseContinue = u"Please continue";
    static constexpr QStringView kContinueFromLeftOff = u"continue from where you left off";
    static constexpr QStringView kContinueFallback = u"Continue.";

    // One row of the exec kind table: the request's variant field, the kind name and
    // the tool the engine runs for it (empty when the provider answers by itself, or
    // for "MCP", whose tool comes from its arguments).
    struct ExecKind
    {
        int field;
        QStringView kind;
        QStringView toolName;
    };
    // In the order the variant fields are looked for.
    static const QList<ExecKind> &execKinds();
    // Tools of the client itself that the server may call through an MCP request.
    static const QStringList &localMcpToolNames();

    // Client envelopes and answers.
    static QByteArray encodeBidiRequestId(const QString &requestId);
    static QByteArray encodeRunSseBody(const QString &requestId);
    static QByteArray encodeBidiAppend(const QString &requestId, int seqno,
                                       const QByteArray &message);
    static QByteArray encodeAgentClientRunRequest(const QByteArray &runRequest);
    static QByteArray encodeAgentClientExec(const QByteArray &execMessage);
    // The empty heartbeat message the provider sends while a turn is quiet.
    static QByteArray encodeAgentClientHeartbeat();
    static QByteArray encodeAgentClientKv(qint64 kvId, const QString &operation,
                                          const QByteArray &value);
    // Grants nothing on the user's behalf: "no question" and "auto-skip" get their
    // fixed answers, every other variant is declined.
    static QByteArray encodeAgentClientInteractionResponse(qint64 queryId, int variant);
    static QByteArray encodeAllowlistAnswer(int resultField, qint64 execSeq,
                                            const QString &execId, bool allowed);
    static QByteArray encodeAllowlistTrue(int resultField, qint64 execSeq, const QString &execId);
    static QByteArray encodeAgentRunRequest(const QString &userText, const QString &model,
                                            const QString &conversationId, const QString &runId,
                                            const QByteArray &history);

    // History and user text of a run request.
    static QByteArray encodeConversationHistory(const ModelRequest &request);
    static QString latestUserText(const ModelRequest &request);
    static QList<ModelMessage> trailingToolMessages(const ModelRequest &request);
    static bool lastMessageIsTool(const ModelRequest &request);

    // The answer to the server's "RequestContext" exec, built from the turn's agent
    // environment. Empty bytes when the environment names no project folder.
    static QByteArray encodeRequestContextResult(const QJsonObject &env);
    // The environment part of that answer.
    static QByteArray encodeEnv(const QJsonObject &env);

    // One data envelope of the server's stream. What it does not recognise becomes
    // "ignored", "interaction_other" or exec kind "Unknown"; a message it reads that
    // holds a key protobuf would refuse gives "malformed" and nothing else.
    static AgentV1ServerEvent parseServerMessage(const QByteArray &payload);

    // The answer to one pending exec, built from the content of the tool message that
    // carries its result (the tool's text for the model, its error text, or the JSON
    // envelope of the tool framework). Never fails: every exec gets an answer.
    static QByteArray encodeExecClientMessage(const AgentV1PendingExec &pending,
                                              const QString &resultText);
    // The same with the outcome the tool message carries beside its text, so a failure
    // whose text is only an error message still reaches the server as a failure, and a
    // success is never read as a failure because of its wording. bytesWritten is the count
    // a writing tool reported (-1: none).
    static QByteArray encodeExecClientMessage(const AgentV1PendingExec &pending,
                                              const QString &resultText, bool toolFailed,
                                              const QString &toolErrorCode,
                                              qint64 bytesWritten = -1);
    // The field of the exec client message that holds a kind's result.
    static int resultFieldForKind(const QString &kind);
};
