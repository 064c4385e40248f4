#pragma once

#include "tools/UnavailableTool.h"

class LspManager;
class WorkspaceService;

// "lsp.definition": answers "unavailable" until its subsystem is built.
class LspDefinitionTool : public UnavailableTool
{
public:
    LspDefinitionTool(LspManager *lspManager, WorkspaceService *workspace);
};
