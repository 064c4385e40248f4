#pragma once

#include "agent/tools/AgentToolDeps.h"

class ToolRegistry;

// Registers the model-facing tool family in its fixed order, each tool created once and
// owned by the registry, with the parity family between CreatePlan's and GetMcpTools'
// places and the alias "GetDynamicTools" last. Tools not built yet are left out. A null
// registry is left alone.
void registerAgentTools(ToolRegistry *registry, const AgentToolDeps &deps);
