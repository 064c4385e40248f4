#pragma once

#include "tools/UnavailableTool.h"

class LspManager;
class WorkspaceService;

// "lsp.hover": answers "unavailable" until its subsystem is built.
class LspHoverTool : public UnavailableTool
{
public:
    LspHoverTool(LspManager *lspManager, WorkspaceService *workspace);
};
