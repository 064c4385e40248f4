#pragma once

struct AgentToolDeps;
class ToolRegistry;

namespace BuiltinTools {

// Registers every built-in tool, the model-facing family last, bound to the services in
// `deps`. The window's registry and each workspace a host keeps for a desktop window are
// filled by this one list, so they never differ in what they offer.
void registerAll(ToolRegistry *registry, const AgentToolDeps &deps);

} // namespace BuiltinTools
