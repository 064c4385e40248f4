#pragma once

#include "tools/agent/AgentToolDeps.h"

class ToolRegistry;

// Registers the model-facing tool family. The family is not built yet, so this registers
// nothing; its names stay free and answer "not found".
void registerAgentTools(ToolRegistry *registry, const AgentToolDeps &deps);
