/*
 * Builds the read, write, string-replace and patch tools from one set of dependencies and moves
 * each into the registry as a unique_ptr.
 */
#include "tools/agent/AgentTools.h"

#include "tools/ToolRegistry.h"
#include "tools/agent/AgentApplyPatchTool.h"
#include "tools/agent/AgentReadTool.h"
#include "tools/agent/AgentStrReplaceTool.h"
#include "tools/agent/AgentWriteTool.h"

#include <memory>

void registerAgentTools(ToolRegistry *registry, const AgentToolDeps &deps)
{
    if (!registry)
        return;
    // Read takes no event bus, unlike the three tools below; all four must get the same
    // pendingWrites.
    registry->registerTool(std::make_unique<AgentReadTool>(deps.workspace, deps.pendingWrites));
    registry->registerTool(
        std::make_unique<AgentWriteTool>(deps.workspace, deps.eventBus, deps.pendingWrites));
    registry->registerTool(
        std::make_unique<AgentStrReplaceTool>(deps.workspace, deps.eventBus, deps.pendingWrites));
    registry->registerTool(
        std::make_unique<AgentApplyPatchTool>(deps.workspace, deps.eventBus, deps.pendingWrites));
}
