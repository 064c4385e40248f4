#pragma once

#include "tools/UnavailableTool.h"

class LspManager;
class WorkspaceService;

// "lsp.references": answers "unavailable" until its subsystem is built.
class LspReferencesTool : public UnavailableTool
{
public:
    LspReferencesTool(LspManager *lspManager, WorkspaceService *workspace);
};
