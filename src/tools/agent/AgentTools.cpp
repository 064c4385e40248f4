#include "tools/agent/AgentTools.h"

#include "tools/ToolRegistry.h"
#include "tools/agent/AgentReadTool.h"

#include <memory>

void registerAgentTools(ToolRegistry *registry, const AgentToolDeps &deps)
{
    if (!registry)
        return;
    registry->registerTool(std::make_unique<AgentReadTool>(deps.workspace, deps.pendingWrites));
}
