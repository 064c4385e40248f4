#pragma once

#include "tools/UnavailableTool.h"

class LspManager;
class WorkspaceService;

// "lsp.workspace_symbols": answers "unavailable" until its subsystem is built.
class LspWorkspaceSymbolsTool : public UnavailableTool
{
public:
    LspWorkspaceSymbolsTool(LspManager *lspManager, WorkspaceService *workspace);
};
