#pragma once

#include "tools/agent/AgentToolDeps.h"

class ToolRegistry;

// Registers the model-facing tool family, each tool created once and owned by the
// registry. So far that is Read; the rest of the family follows. A null registry is left
// alone.
void registerAgentTools(ToolRegistry *registry, const AgentToolDeps &deps);
