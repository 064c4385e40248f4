#pragma once

#include "agent/tools/AgentToolDeps.h"

#include <QStringList>

class ToolRegistry;

// Registers the parity family of model-facing tools in its fixed order, each created once
// and owned by the registry. Rows whose tools are not built yet are left out. A null
// registry is left alone.
void registerParityTools(ToolRegistry *registry, const AgentToolDeps &deps);

// The names registerParityTools registers, in registration order.
QStringList parityToolNames();
