/*
 * Adds no tools: the call leaves the registry as it was.
 */
#include "tools/agent/ParityTools.h"

void registerParityTools(ToolRegistry * /*registry*/, const AgentToolDeps & /*deps*/) { }
