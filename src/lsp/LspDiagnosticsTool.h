#pragma once

#include "tools/UnavailableTool.h"

class LspManager;
class WorkspaceService;

// "lsp.diagnostics": answers "unavailable" until its subsystem is built.
class LspDiagnosticsTool : public UnavailableTool
{
public:
    LspDiagnosticsTool(LspManager *lspManager, WorkspaceService *workspace);
};
