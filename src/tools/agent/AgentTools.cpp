#include "tools/agent/AgentTools.h"

void registerAgentTools(ToolRegistry *, const AgentToolDeps &) {}
