#pragma once

class AgentChangeLedger;
class EventBus;
class FileOperationsService;
class PendingWritesStore;
class ToolRegistry;
class WorkspaceService;

// Registers the sixteen built-in fs.* tools in their fixed order, each with the services
// it needs. The registry keeps the first tool of a name, so call this before any other
// family. None of the pointers is owned; a null service makes its tools answer with an
// error instead of crashing; without a change ledger the agent's changes are not recorded.
void registerBuiltinFsTools(ToolRegistry *registry, WorkspaceService *workspace, EventBus *bus,
                            PendingWritesStore *pendingWrites,
                            FileOperationsService *fileOperations,
                            AgentChangeLedger *changes = nullptr);
