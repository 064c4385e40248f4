#pragma once

#include "tools/UnavailableTool.h"

class LspManager;
class WorkspaceService;

// "lsp.document_symbols": answers "unavailable" until its subsystem is built.
class LspDocumentSymbolsTool : public UnavailableTool
{
public:
    LspDocumentSymbolsTool(LspManager *lspManager, WorkspaceService *workspace);
};
