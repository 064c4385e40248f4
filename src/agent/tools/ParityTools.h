#pragma once

#include "agent/tools/AgentToolDeps.h"

class ToolRegistry;

// Registers the parity family of model-facing tools. None has landed yet, so for now it
// registers nothing.
void registerParityTools(ToolRegistry *registry, const AgentToolDeps &deps);
