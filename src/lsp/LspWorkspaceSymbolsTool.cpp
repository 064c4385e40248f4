#include "lsp/LspWorkspaceSymbolsTool.h"

LspWorkspaceSymbolsTool::LspWorkspaceSymbolsTool(LspManager *, WorkspaceService *)
    : UnavailableTool(QStringLiteral("lsp.workspace_symbols")) {}
