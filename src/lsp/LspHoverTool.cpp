#include "lsp/LspHoverTool.h"

LspHoverTool::LspHoverTool(LspManager *, WorkspaceService *)
    : UnavailableTool(QStringLiteral("lsp.hover")) {}
