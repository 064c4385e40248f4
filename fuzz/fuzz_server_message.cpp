// The agent server-message decoder on arbitrary payloads.
#include "FuzzInput.h"
#include "model/AgentV1Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput in(data, size);
    const AgentV1ServerEvent event = AgentV1Codec::parseServerMessage(in.bytes());
    FUZZ_CHECK(!event.kind.isEmpty());
    if (event.kind == QLatin1String("exec")) {
        AgentV1PendingExec pending;
        pending.execSeq = event.execSeq;
        pending.execId = event.execId;
        pending.execKind = event.execKind;
        pending.args = event.args;
        AgentV1Codec::encodeExecClientMessage(pending, in.text());
    } else if (event.kind == QLatin1String("interaction_query")) {
        AgentV1Codec::encodeAgentClientInteractionResponse(event.queryId, event.queryType);
    }
    return 0;
}
