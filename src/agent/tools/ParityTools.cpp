/*
 * Holds the fixed table of the parity tools and turns it into registered tools or a list of their
 * names. Registration walks the table in order, calls each row's maker with the shared
 * dependencies and hands the result to the registry. Some rows make real tools, some make
 * acknowledgement stubs, and some make aliases that send their call back through the registry
 * under another tool's name. Both public functions read the same table with the same filter, which
 * keeps the name list in step with what is registered.
 */
#include "agent/tools/ParityTools.h"

#include "agent/tools/ParityToolsInternal.h"
#include "tools/ToolRegistry.h"

#include <QJsonObject>

#include <algorithm>
#include <limits>

namespace ParityTools {

// Callers supply what differs between simple tools, and the rest is fixed here. The empty property
// list does not by itself forbid arguments: JSON Schema accepts undeclared keys unless told
// otherwise, which matters for aliases, as they pass on whatever they receive.
ToolDefinition simpleDef(const QString &name, const QString &description, const QString &category,
                         const QStringList &permissions, const QStringList &workspaceCapabilities,
                         int timeoutMs, bool cancellable)
{
    ToolDefinition def;
    def.name = name;
    def.description = description;
    def.version = 1;
    def.category = category;
    // One schema for every such tool: copies share it.
    static const QJsonObject noArguments{{QStringLiteral("type"), QStringLiteral("object")},
                                         {QStringLiteral("properties"), QJsonObject()}};
    def.inputSchema = noArguments;
    def.outputSchema = QJsonObject();
    def.requiredPermissions = permissions;
    def.capabilities = QStringList();
    def.requiredWorkspaceCapabilities = workspaceCapabilities;
    def.defaultTimeoutMs = timeoutMs;
    def.supportsCancellation = cancellable;
    return def;
}

namespace {

// A second name for a tool of the main family: the call goes through the registry again
// under the target's name, so the target's own checks, asks and events all apply.
// Any thread; no state after construction.
class ForwardingTool : public ITool
{
public:
    // The strings are taken by value and moved into place, while the registry is only pointed to.
    // That registry has to outlive this tool, because every call goes back through it.
    ForwardingTool(ToolRegistry *registry, QString alias, QString target, QString description)
        : m_registry(registry)
        , m_alias(std::move(alias))
        , m_target(std::move(target))
        , m_description(std::move(description))
    {
    }

    ToolDefinition definition() const override
    {
        // An empty description falls back to a generated one: the alias PiRead with target Read
        // becomes "Alias for Read".
        const QString description = m_description.isEmpty()
            ? QStringLiteral("Alias for %1").arg(m_target)
            : m_description;
        // The permission and workspace lists stay empty because the nested call meets the target's
        // own requirements. The 60000 ms default is the same for every alias, whatever the target
        // declares for itself.
        return simpleDef(m_alias, description, QStringLiteral("alias"), {}, {}, 60000, true);
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override
    {
        // Construction accepts a null registry, so the check sits here and the model gets a failed
        // result instead of a crash.
        if (!m_registry)
            return ToolResult::fail(500, QStringLiteral("unavailable"),
                                    QStringLiteral("Tool registry missing"));
        // The nested call is the outer one: same request (its events and waits belong to the
        // model's call), same Stop, what is left of its deadline, and the identity and
        // approval the pipeline gave it. A passed deadline becomes 1 ms, never 0, which
        // would mean no deadline at all.
        ToolInvokeOptions options;
        // The fields are copied one by one, so a new context field that the target needs must be
        // added here as well, or it is lost whenever a tool is called through an alias.
        options.requestId = context.requestId;
        options.cancelToken = context.cancelToken;
        // With 12345 ms left the target gets 12345; at 20 ms past the deadline, -20 is raised to
        // 1. The upper limit keeps the 64-bit value from overflowing the int. Without a deadline,
        // timeoutMs keeps the default of the options.
        if (context.deadlineMs > 0)
            options.timeoutMs = int(std::clamp<qint64>(context.remainingMs(), 1,
                                                        std::numeric_limits<int>::max()));
        options.conversationId = context.conversationId;
        options.taskId = context.taskId;
        options.toolCallId = context.toolCallId;
        options.hostUserApproved = context.hostUserApproved;
        options.userStarted = context.userStarted;
        // The target is found by name at call time, so it may be registered after the alias.
        // Arguments and result pass through unchanged, so callers must use the target's argument
        // names. A target must never lead back to its own alias, as the call would then recurse.
        return m_registry->invoke(m_target, arguments, options);
    }

private:
    // Not owned; null is allowed and is answered in execute.
    ToolRegistry *m_registry = nullptr;
    QString m_alias;
    QString m_target;
    QString m_description;
};

} // namespace

// The class is local to this source, so this is the way other sources obtain an alias tool.
std::unique_ptr<ITool> makeForwardingTool(ToolRegistry *registry, const QString &alias,
                                          const QString &target, const QString &description)
{
    return std::make_unique<ForwardingTool>(registry, alias, target, description);
}

} // namespace ParityTools

namespace {

using Factory = std::unique_ptr<ITool> (*)(const AgentToolDeps &);

// One row of the registration table. A row whose tool is not built yet keeps its place
// with `built` off and no maker.
struct Row
{
    // Read by parityToolNames but not passed to the maker. Alias and stub rows therefore repeat
    // the name inside their lambda, and both spellings have to match for the listed name to be the
    // tool's real one.
    const char *name;
    bool built;
    // A plain function pointer, which lets the table be constexpr. Lambdas convert to it only
    // while they capture nothing, so everything a maker needs has to come through the
    // dependencies.
    Factory make;
};

// Aliases call through deps.registry, not through the registry passed to registerParityTools, so
// their targets have to be registered in the former. The default description is empty, which
// selects the generated "Alias for ..." text.
std::unique_ptr<ITool> forward(const AgentToolDeps &deps, const char *alias, const char *target,
                               const char *description = "")
{
    return ParityTools::makeForwardingTool(deps.registry, QLatin1String(alias),
                                           QLatin1String(target), QLatin1String(description));
}

// The whole family in registration order.
constexpr Row kRows[] = {
    {"ReadTodos", true, &ParityTools::makeReadTodosTool},
    {"ApplyAgentDiff", true, &ParityTools::makeApplyAgentDiffTool},
    {"Mcp", true,
     [](const AgentToolDeps &d) {
         // The arguments must already have the shape CallDynamicTool expects, since nothing is
         // translated on the way.
         return forward(d, "Mcp", "CallDynamicTool", "Alias for CallDynamicTool (MCP invoke).");
     }},
    {"Fetch", true,
     [](const AgentToolDeps &d) { return forward(d, "Fetch", "WebFetch", "Alias for WebFetch."); }},
    {"PiRead", true, [](const AgentToolDeps &d) { return forward(d, "PiRead", "Read"); }},
    {"PiWrite", true, [](const AgentToolDeps &d) { return forward(d, "PiWrite", "Write"); }},
    {"PiEdit", true, [](const AgentToolDeps &d) { return forward(d, "PiEdit", "StrReplace"); }},
    {"PiBash", true, [](const AgentToolDeps &d) { return forward(d, "PiBash", "Shell"); }},
    {"PiGrep", true, [](const AgentToolDeps &d) { return forward(d, "PiGrep", "Grep"); }},
    {"PiFind", true, [](const AgentToolDeps &d) { return forward(d, "PiFind", "Glob"); }},
    {"PiLs", true, [](const AgentToolDeps &d) { return forward(d, "PiLs", "Ls"); }},
    {"MiniSweAgentBash", true,
     [](const AgentToolDeps &d) {
         // Shell has two aliases, this one and PiBash; they differ in name and description but run
         // the same target.
         return forward(d, "MiniSweAgentBash", "Shell", "Alias for Shell (Mini-SWE agent).");
     }},
    {"WriteShellStdin", true, &ParityTools::makeWriteShellStdinTool},
    {"ListMcpResources", true, &ParityTools::makeListMcpResourcesTool},
    {"ReadMcpResource", true, &ParityTools::makeReadMcpResourceTool},
    {"McpAuth", true, &ParityTools::makeMcpAuthTool},
    {"CreateAgent", true, &ParityTools::makeCreateAgentTool},
    {"GetAgentStatus", true, &ParityTools::makeGetAgentStatusTool},
    {"StopAgent", true, &ParityTools::makeStopAgentTool},
    {"ReadAgentTranscript", true, &ParityTools::makeReadAgentTranscriptTool},
    {"SendToAgent", true, &ParityTools::makeSendToAgentTool},
    {"Adopt", true, &ParityTools::makeAdoptTool},
    {"CommunicateUpdate", true, &ParityTools::makeCommunicateUpdateTool},
    {"SendFinalSummary", true, &ParityTools::makeSendFinalSummaryTool},
    {"SendToUser", true, &ParityTools::makeSendToUserTool},
    {"SendMessage", true, &ParityTools::makeSendMessageTool},
    {"CreateGoal", true, &ParityTools::makeCreateGoalTool},
    {"UpdateGoal", true, &ParityTools::makeUpdateGoalTool},
    {"SearchConversations", true, &ParityTools::makeSearchConversationsTool},
    {"ConnectScm", true, &ParityTools::makeConnectScmTool},
    {"GenerateImage", true, &ParityTools::makeGenerateImageTool},
    {"RecordScreen", true, &ParityTools::makeRecordScreenTool},
    {"Reflect", true,
     [](const AgentToolDeps &d) { return ParityTools::makeAckTool(d, "Reflect"); }},
    {"SetupVmEnvironment", true,
     [](const AgentToolDeps &d) { return ParityTools::makeAckTool(d, "SetupVmEnvironment"); }},
    {"StartGrindPlanning", true,
     [](const AgentToolDeps &d) { return ParityTools::makeAckTool(d, "StartGrindPlanning"); }},
    {"StartGrindExecution", true,
     [](const AgentToolDeps &d) { return ParityTools::makeAckTool(d, "StartGrindExecution"); }},
    {"ReportBug", true,
     [](const AgentToolDeps &d) { return ParityTools::makeAckTool(d, "ReportBug"); }},
    {"ReportBugFixResults", true,
     [](const AgentToolDeps &d) { return ParityTools::makeAckTool(d, "ReportBugFixResults"); }},
    {"AiAttribution", true,
     [](const AgentToolDeps &d) { return ParityTools::makeAckTool(d, "AiAttribution"); }},
    {"PrManagement", true,
     [](const AgentToolDeps &d) { return ParityTools::makeAckTool(d, "PrManagement"); }},
    {"UpdatePrCodeTour", true,
     [](const AgentToolDeps &d) { return ParityTools::makeAckTool(d, "UpdatePrCodeTour"); }},
    {"GetPrCodeTour", true,
     [](const AgentToolDeps &d) { return ParityTools::makeAckTool(d, "GetPrCodeTour"); }},
    {"EditPrLabels", true,
     [](const AgentToolDeps &d) { return ParityTools::makeAckTool(d, "EditPrLabels"); }},
    {"SetActiveBranch", true, &ParityTools::makeSetActiveBranchTool},
    {"BlameByFilePath", true, &ParityTools::makeBlameByFilePathTool},
    {"ReplaceEnv", true,
     [](const AgentToolDeps &d) { return ParityTools::makeAckTool(d, "ReplaceEnv"); }},
    {"TruncatedToolCall", true,
     [](const AgentToolDeps &d) { return ParityTools::makeAckTool(d, "TruncatedToolCall"); }},
    {"FetchCloudAgentData", true, &ParityTools::makeFetchCloudAgentDataTool},
    {"RecordCiInvestigationFindings", true,
     [](const AgentToolDeps &d) {
         // The string selects the stub, so it has to be a name makeAckTool knows; for others it
         // returns null, and the registration loop tests the maker, not what it returns.
         return ParityTools::makeAckTool(d, "RecordCiInvestigationFindings");
     }},
};
// Counts all rows, including those with `built` off, so adding or removing a row fails to compile
// until this number is changed too.
static_assert(std::size(kRows) == 49);

} // namespace

// Each call makes a fresh set of tools from the given dependencies; nothing is cached between
// calls.
void registerParityTools(ToolRegistry *registry, const AgentToolDeps &deps)
{
    if (!registry)
        return;
    for (const Row &row : kRows) {
        // `built` alone is not enough, because calling a null maker would be undefined behaviour.
        if (row.built && row.make)
            registry->registerTool(row.make(deps));
    }
}

QStringList parityToolNames()
{
    QStringList names;
    for (const Row &row : kRows) {
        // Must stay the same condition as in registerParityTools, or the list would name tools
        // that were not registered or omit ones that were. With all 49 rows built and given a
        // maker, it yields 49 names.
        if (row.built && row.make)
            names.append(QLatin1String(row.name));
    }
    return names;
}
