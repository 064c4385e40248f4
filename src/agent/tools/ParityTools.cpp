#include "agent/tools/ParityTools.h"

void registerParityTools(ToolRegistry * /*registry*/, const AgentToolDeps & /*deps*/) { }
