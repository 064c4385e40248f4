/*
 * Fills a registry with the agent's tools by running tables of small factory functions, each
 * turning the shared dependency bundle into one new tool. Registration goes in four steps: the
 * first table, the parity tools, the second table, then one alias. The split into two tables
 * exists because the parity tools sit between them and because the second table is run with an
 * adjusted copy of the bundle. The tables hold no dependencies themselves, so one set of rows
 * serves any number of registries.
 */
#include "agent/tools/AgentTools.h"

#include "agent/tools/AgentApplyPatchTool.h"
#include "agent/tools/AgentAskQuestionTool.h"
#include "agent/tools/AgentAwaitTool.h"
#include "agent/tools/AgentCreatePlanTool.h"
#include "agent/tools/AgentDeleteTool.h"
#include "agent/tools/AgentEditNotebookTool.h"
#include "agent/tools/AgentGetMcpToolsTool.h"
#include "agent/tools/AgentGlobTool.h"
#include "agent/tools/AgentGrepTool.h"
#include "agent/tools/AgentLsTool.h"
#include "agent/tools/AgentMcpTool.h"
#include "agent/tools/AgentReadLintsTool.h"
#include "agent/tools/AgentReadTool.h"
#include "agent/tools/AgentSemanticSearchTool.h"
#include "agent/tools/AgentShellTool.h"
#include "agent/tools/AgentStrReplaceTool.h"
#include "agent/tools/AgentSwitchModeTool.h"
#include "agent/tools/AgentTaskTool.h"
#include "agent/tools/AgentTodoWriteTool.h"
#include "agent/tools/AgentWebFetchTool.h"
#include "agent/tools/AgentWebSearchTool.h"
#include "agent/tools/AgentWriteTool.h"
#include "agent/tools/ParityTools.h"
#include "tools/ToolRegistry.h"

#include <functional>
#include <memory>
#include <vector>

namespace {

using ToolFactory = std::function<std::unique_ptr<ITool>(const AgentToolDeps &)>;

// In registration order. A tool that has not landed has no row yet; it goes in its place.
const std::vector<ToolFactory> &familyBeforeParity()
{
    // Built on the first call and kept for the life of the program. The lambdas capture nothing
    // and see a bundle only when called. The position of a row is its place in the registration
    // order, so inserting or moving one shifts the tools after it.
    static const std::vector<ToolFactory> rows {
        [](const AgentToolDeps &d) {
            // Read and Glob get the same pendingWrites as the tools that write, while Ls and Grep
            // get the workspace alone.
            return std::make_unique<AgentReadTool>(d.workspace, d.pendingWrites);
        },
        [](const AgentToolDeps &d) {
            return std::make_unique<AgentWriteTool>(d.workspace, d.eventBus, d.pendingWrites,
                                                    d.changeLedger);
        },
        [](const AgentToolDeps &d) {
            return std::make_unique<AgentStrReplaceTool>(d.workspace, d.eventBus, d.pendingWrites,
                                                         d.changeLedger);
        },
        [](const AgentToolDeps &d) {
            return std::make_unique<AgentApplyPatchTool>(d.workspace, d.eventBus, d.pendingWrites,
                                                         d.changeLedger);
        },
        [](const AgentToolDeps &d) {
            // Delete takes fileOperations where the writing tools take eventBus and pendingWrites,
            // but it shares their changeLedger.
            return std::make_unique<AgentDeleteTool>(d.workspace, d.fileOperations, d.changeLedger);
        },
        [](const AgentToolDeps &d) {
            return std::make_unique<AgentGlobTool>(d.workspace, d.pendingWrites);
        },
        [](const AgentToolDeps &d) { return std::make_unique<AgentLsTool>(d.workspace); },
        [](const AgentToolDeps &d) { return std::make_unique<AgentGrepTool>(d.workspace); },
        [](const AgentToolDeps &d) {
            return std::make_unique<AgentReadLintsTool>(d.lspManager, d.workspace);
        },
        [](const AgentToolDeps &d) {
            return std::make_unique<AgentShellTool>(d.shellSessions, d.workspace, d.settings,
                                                    d.eventBus);
        },
        [](const AgentToolDeps &d) {
            // Await gets the shellSessions that Shell gets and the taskManager that Task gets, so
            // the three refer to the same objects only when they are built from one bundle.
            return std::make_unique<AgentAwaitTool>(d.shellSessions, d.taskManager, d.eventBus);
        },
        [](const AgentToolDeps &) { return std::make_unique<AgentTodoWriteTool>(); },
        [](const AgentToolDeps &d) {
            return std::make_unique<AgentSwitchModeTool>(d.permissionEngine, d.workspace);
        },
        [](const AgentToolDeps &) { return std::make_unique<AgentAskQuestionTool>(); },
        [](const AgentToolDeps &d) {
            return std::make_unique<AgentTaskTool>(d.taskManager, d.workspace, d.agentSessions);
        },
        [](const AgentToolDeps &d) { return std::make_unique<AgentWebSearchTool>(d.settings); },
        [](const AgentToolDeps &) { return std::make_unique<AgentWebFetchTool>(); },
        [](const AgentToolDeps &d) {
            return std::make_unique<AgentSemanticSearchTool>(d.workspace, d.codebaseIndex);
        },
        [](const AgentToolDeps &d) {
            return std::make_unique<AgentEditNotebookTool>(d.workspace, d.eventBus, d.pendingWrites,
                                                           d.changeLedger);
        },
        [](const AgentToolDeps &d) { return std::make_unique<AgentCreatePlanTool>(d.workspace); },
    };
    // Handing out a reference is fine because the table has static storage and outlives each
    // caller.
    return rows;
}

// Rows that must follow the parity tools. Both read registry from the bundle, so the caller has to
// set it to the registry being filled before running them.
const std::vector<ToolFactory> &familyAfterParity()
{
    static const std::vector<ToolFactory> rows {
        [](const AgentToolDeps &d) {
            return std::make_unique<AgentGetMcpToolsTool>(d.mcpManager, d.registry);
        },
        [](const AgentToolDeps &d) {
            return std::make_unique<AgentMcpTool>(d.mcpManager, d.registry);
        },
    };
    return rows;
}

} // namespace

void registerAgentTools(ToolRegistry *registry, const AgentToolDeps &deps)
{
    // Checked before anything is built, since the loops below call through the pointer.
    if (!registry)
        return;
    for (const ToolFactory &make : familyBeforeParity())
        registry->registerTool(make(deps));
    // Gets the caller's bundle as it came, not the adjusted copy made below.
    registerParityTools(registry, deps);
    // The dynamic tools reach the registry they live in, whatever the bundle says.
    AgentToolDeps own = deps;
    // Only the copy changes, because deps is const and belongs to the caller. If deps.registry is
    // null or names another registry, the two last tools still get this one, and the other members
    // pass through as given.
    own.registry = registry;
    for (const ToolFactory &make : familyAfterParity())
        registry->registerTool(make(own));
    // Added last, when the rows above have already been registered.
    registry->registerAlias(QStringLiteral("GetDynamicTools"), QStringLiteral("GetMcpTools"));
}
