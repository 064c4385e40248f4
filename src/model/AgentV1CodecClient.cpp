// Client envelopes of a cloud turn: the RunSSE body, BidiAppend bodies, the client
// message variants, the run request and the answers sent without running a tool.
#include "model/AgentV1Codec.h"
#include "model/ConnectFraming.h"
#include "model/ProtoWire.h"

#include <QUuid>

namespace {

// AgentClientMessage variants.
constexpr int kClientRunRequest = 1;
constexpr int kClientExec = 2;
constexpr int kClientKv = 3;
constexpr int kClientInteraction = 6;
constexpr int kClientHeartbeat = 7;

// InteractionResponse result fields.
constexpr int kNoQueryResult = 2;
// The one variant answered with a skip reason; other positive variants get a refusal from
// encodeAgentClientInteractionResponse.
constexpr int kAutoSkipVariant = 3;

} // namespace

// The bare id message, shared by both request kinds: encodeRunSseBody frames it, encodeBidiAppend
// nests it in field 2. A change here alters both, which must name the same request.
QByteArray AgentV1Codec::encodeBidiRequestId(const QString &requestId)
{
    return ProtoWire::encodeString(1, requestId);
}

QByteArray AgentV1Codec::encodeRunSseBody(const QString &requestId)
{
    return ConnectFraming::encode(encodeBidiRequestId(requestId), false);
}

// The message travels as hex text, so field 1 is twice as long as the input: the bytes 0x0A 0x03
// become the four characters "0a03". The sequence number is written as given; the caller has to
// count the appends.
QByteArray AgentV1Codec::encodeBidiAppend(const QString &requestId, int seqno,
                                          const QByteArray &message)
{
    return ProtoWire::encodeBytes(1, message.toHex())
        + ProtoWire::encodeMessage(2, encodeBidiRequestId(requestId))
        + ProtoWire::encodeInt64(3, seqno);
}

QByteArray AgentV1Codec::encodeAgentClientRunRequest(const QByteArray &runRequest)
{
    return ProtoWire::encodeMessage(kClientRunRequest, runRequest);
}

QByteArray AgentV1Codec::encodeAgentClientExec(const QByteArray &execMessage)
{
    return ProtoWire::encodeMessage(kClientExec, execMessage);
}

// There is no payload: the variant number is the whole signal, so the field must be written even
// though its body is empty.
QByteArray AgentV1Codec::encodeAgentClientHeartbeat()
{
    return ProtoWire::encodeMessage(kClientHeartbeat, QByteArray());
}

// The id is echoed in field 1 so that the answer can be matched to its request. Only the exact
// text "get" returns data; any other operation gets an empty field 3, and value is ignored.
QByteArray AgentV1Codec::encodeAgentClientKv(qint64 kvId, const QString &operation,
                                             const QByteArray &value)
{
    QByteArray kv = ProtoWire::encodeInt64(1, kvId);
    if (operation == QLatin1String("get")) {
        // An empty value leaves out the inner field 1, so a key that was not found and a key
        // holding nothing look the same to the server.
        const QByteArray result = value.isEmpty() ? QByteArray() : ProtoWire::encodeBytes(1, value);
        kv += ProtoWire::encodeMessage(2, result);
    } else {
        kv += ProtoWire::encodeMessage(3, QByteArray());
    }
    return ProtoWire::encodeMessage(kClientKv, kv);
}

// The variant is itself the field number of the answer. Variant 5, for example, gives field 1 with
// the query id and field 5 holding an empty field 2.
QByteArray AgentV1Codec::encodeAgentClientInteractionResponse(qint64 queryId, int variant)
{
    QByteArray response = ProtoWire::encodeInt64(1, queryId);
    // Zero and negative numbers cannot be protobuf field numbers, so they must be caught before
    // the last branch uses variant as one.
    if (variant <= 0) {
        response += ProtoWire::encodeMessage(kNoQueryResult,
                                             ProtoWire::encodeMessage(1, QByteArray()));
    } else if (variant == kAutoSkipVariant) {
        const QByteArray reason = ProtoWire::encodeString(1, QStringLiteral("auto-skip"));
        response += ProtoWire::encodeMessage(
            kAutoSkipVariant,
            ProtoWire::encodeMessage(1, ProtoWire::encodeMessage(3, reason)));
    } else {
        // Declined: answering anything else would consent for the user.
        response += ProtoWire::encodeMessage(variant, ProtoWire::encodeMessage(2, QByteArray()));
    }
    return ProtoWire::encodeMessage(kClientInteraction, response);
}

// The head matches that of encodeExecClientMessage: sequence number in field 1, exec id in field
// 15. The caller picks the result field, for instance 41 to 43 from resultFieldForKind.
QByteArray AgentV1Codec::encodeAllowlistAnswer(int resultField, qint64 execSeq,
                                               const QString &execId, bool allowed)
{
    return ProtoWire::encodeInt64(1, execSeq) + ProtoWire::encodeString(15, execId)
        + ProtoWire::encodeMessage(resultField, ProtoWire::encodeBool(1, allowed));
}

QByteArray AgentV1Codec::encodeAllowlistTrue(int resultField, qint64 execSeq,
                                             const QString &execId)
{
    return encodeAllowlistAnswer(resultField, execSeq, execId, true);
}

// The history must already be encoded, as it is nested unchanged in field 1. Each call creates a
// new message id, so the same arguments give different bytes every time.
QByteArray AgentV1Codec::encodeAgentRunRequest(const QString &userText, const QString &model,
                                               const QString &conversationId,
                                               const QString &runId, const QByteArray &history)
{
    const QByteArray userMessage = ProtoWire::encodeString(1, userText)
        + ProtoWire::encodeString(2, QUuid::createUuid().toString(QUuid::WithoutBraces))
        + ProtoWire::encodeInt64(4, 1);
    const QByteArray action
        = ProtoWire::encodeMessage(1, ProtoWire::encodeMessage(1, userMessage));

    // Trimming comes first so that a name made only of blanks also falls back to the default.
    QString modelName = model.trimmed();
    if (modelName.isEmpty())
        modelName = kDefaultModelName.toString();
    QByteArray modelDetails;
    for (const int field : {1, 3, 4, 5})
        modelDetails += ProtoWire::encodeString(field, modelName);

    QByteArray out = ProtoWire::encodeMessage(1, history) + ProtoWire::encodeMessage(2, action)
        + ProtoWire::encodeMessage(3, modelDetails);
    // Empty ids are left out altogether instead of being sent as empty strings.
    if (!conversationId.isEmpty())
        out += ProtoWire::encodeString(5, conversationId);
    if (!runId.isEmpty())
        out += ProtoWire::encodeString(25, runId);
    return out;
}
