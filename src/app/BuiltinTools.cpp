/*
 * Fills a tool registry with the built-in tools, creating each one with the service pointers it
 * needs from one dependency struct. File tools come first and the agent family last; this order
 * settles which tool holds a name that two of them share. Tools created here are handed over as
 * unique pointers, so the registry takes ownership.
 */
#include "app/BuiltinTools.h"

#include "agent/tools/AgentToolDeps.h"
#include "agent/tools/AgentTools.h"
#include "agent/tools/ComputerUseTool.h"
#include "git/GitCommitTool.h"
#include "git/GitDiffTool.h"
#include "git/GitLogTool.h"
#include "git/GitPushTool.h"
#include "git/GitStageTool.h"
#include "git/GitStatusTool.h"
#include "lsp/LspDefinitionTool.h"
#include "lsp/LspDiagnosticsTool.h"
#include "lsp/LspDocumentSymbolsTool.h"
#include "lsp/LspHoverTool.h"
#include "lsp/LspReferencesTool.h"
#include "lsp/LspWorkspaceSymbolsTool.h"
#include "search/SearchFilesTool.h"
#include "search/SearchGrepTool.h"
#include "sessions/TaskManager.h"
#include "shell/TerminalExecuteTool.h"
#include "tools/ToolRegistry.h"
#include "tools/fs/FsTools.h"

#include <memory>

namespace BuiltinTools {

// `registry` must not be null, as it is dereferenced without a check. The service pointers are
// passed on as they stand in `deps`, also unchecked.
void registerAll(ToolRegistry *registry, const AgentToolDeps &deps)
{
    // The registry keeps the first tool of a name, so the built-in family goes in first.
    WorkspaceService *ws = deps.workspace;
    LspManager *lsp = deps.lspManager;
    GitService *git = deps.gitService;

    registerBuiltinFsTools(registry, ws, deps.eventBus, deps.pendingWrites, deps.fileOperations,
                           deps.changeLedger);
    // The search and language server tools share the workspace pointer that the file tools
    // received.
    registry->registerTool(std::make_unique<SearchGrepTool>(ws));
    registry->registerTool(std::make_unique<SearchFilesTool>(ws));
    registry->registerTool(std::make_unique<LspDiagnosticsTool>(lsp, ws));
    registry->registerTool(std::make_unique<LspHoverTool>(lsp, ws));
    registry->registerTool(std::make_unique<LspDefinitionTool>(lsp, ws));
    registry->registerTool(std::make_unique<LspReferencesTool>(lsp, ws));
    registry->registerTool(std::make_unique<LspDocumentSymbolsTool>(lsp, ws));
    registry->registerTool(std::make_unique<LspWorkspaceSymbolsTool>(lsp, ws));
    // Takes the task manager alone; no workspace is passed to it here.
    registry->registerTool(std::make_unique<TerminalExecuteTool>(deps.taskManager));
    registry->registerTool(std::make_unique<GitStatusTool>(git));
    registry->registerTool(std::make_unique<GitLogTool>(git));
    registry->registerTool(std::make_unique<GitDiffTool>(git));
    registry->registerTool(std::make_unique<GitStageTool>(git));
    registry->registerTool(std::make_unique<GitCommitTool>(git));
    registry->registerTool(std::make_unique<GitPushTool>(git));
    registry->registerTool(std::make_unique<ComputerUseTool>());

    // Has to stay last: a tool registered here under a name already taken does not replace the
    // earlier one.
    registerAgentTools(registry, deps);
}

} // namespace BuiltinTools
