#pragma once

// Shared by the sources of the parity family only; nothing outside them includes it. The
// tool classes themselves stay in their own sources; only their makers are named here.

#include "agent/tools/AgentToolDeps.h"
#include "core/ThreadHop.h"
#include "tools/ITool.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace ParityTools {

// A definition with the object schema that declares no properties, version 1, no output
// schema and no capabilities.
ToolDefinition simpleDef(const QString &name, const QString &description, const QString &category,
                         const QStringList &permissions, const QStringList &workspaceCapabilities,
                         int timeoutMs, bool cancellable);

// The hidden "_conversation_id" exactly as given; empty when missing or not a string. Never
// trimmed and never taken from the context.
inline QString parityConversationIdOf(const QJsonObject &arguments)
{
    const QJsonValue value = arguments.value(QLatin1String("_conversation_id"));
    return value.isString() ? value.toString() : QString();
}

// A string argument; empty when missing or of another JSON type.
inline QString stringArg(const QJsonObject &arguments, const char *key)
{
    const QJsonValue value = arguments.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// How long a hop to a service's thread may wait: the lower of 5000 ms and what is left of
// the call, at least 1 ms.
inline int hopBoundMs(const ToolExecutionContext &context)
{
    constexpr qint64 kHopMs = 5000;
    qint64 bound = kHopMs;
    if (context.deadlineMs > 0)
        bound = std::clamp<qint64>(context.remainingMs(), 1, kHopMs);
    return int(bound);
}

// One bounded step on `owner`'s thread, dropped when the call is cancelled first.
template<typename R>
std::optional<R> hop(QObject *owner, const ToolExecutionContext &context, std::function<R()> fn)
{
    if (!owner)
        return std::nullopt;
    return ThreadHop::callValue<R>(owner, hopBoundMs(context), std::move(fn),
                                   [&context] { return context.isCancelled(); });
}

std::unique_ptr<ITool> makeForwardingTool(ToolRegistry *registry, const QString &alias,
                                          const QString &target, const QString &description);

std::unique_ptr<ITool> makeCreateAgentTool(const AgentToolDeps &deps);
std::unique_ptr<ITool> makeGetAgentStatusTool(const AgentToolDeps &deps);
std::unique_ptr<ITool> makeStopAgentTool(const AgentToolDeps &deps);
std::unique_ptr<ITool> makeReadAgentTranscriptTool(const AgentToolDeps &deps);
std::unique_ptr<ITool> makeSendToAgentTool(const AgentToolDeps &deps);

std::unique_ptr<ITool> makeReadTodosTool(const AgentToolDeps &deps);
std::unique_ptr<ITool> makeAdoptTool(const AgentToolDeps &deps);
std::unique_ptr<ITool> makeSearchConversationsTool(const AgentToolDeps &deps);

std::unique_ptr<ITool> makeApplyAgentDiffTool(const AgentToolDeps &deps);
std::unique_ptr<ITool> makeWriteShellStdinTool(const AgentToolDeps &deps);
std::unique_ptr<ITool> makeListMcpResourcesTool(const AgentToolDeps &deps);
std::unique_ptr<ITool> makeReadMcpResourceTool(const AgentToolDeps &deps);
std::unique_ptr<ITool> makeMcpAuthTool(const AgentToolDeps &deps);
std::unique_ptr<ITool> makeConnectScmTool(const AgentToolDeps &deps);
std::unique_ptr<ITool> makeSetActiveBranchTool(const AgentToolDeps &deps);
std::unique_ptr<ITool> makeBlameByFilePathTool(const AgentToolDeps &deps);

std::unique_ptr<ITool> makeCommunicateUpdateTool(const AgentToolDeps &deps);
std::unique_ptr<ITool> makeSendFinalSummaryTool(const AgentToolDeps &deps);
std::unique_ptr<ITool> makeSendToUserTool(const AgentToolDeps &deps);
std::unique_ptr<ITool> makeSendMessageTool(const AgentToolDeps &deps);
// One of the acknowledgement stubs by its tool name; null for a name that is not one.
std::unique_ptr<ITool> makeAckTool(const AgentToolDeps &deps, const char *name);

std::unique_ptr<ITool> makeCreateGoalTool(const AgentToolDeps &deps);
std::unique_ptr<ITool> makeUpdateGoalTool(const AgentToolDeps &deps);
std::unique_ptr<ITool> makeRecordScreenTool(const AgentToolDeps &deps);
std::unique_ptr<ITool> makeFetchCloudAgentDataTool(const AgentToolDeps &deps);

std::unique_ptr<ITool> makeGenerateImageTool(const AgentToolDeps &deps);

} // namespace ParityTools
