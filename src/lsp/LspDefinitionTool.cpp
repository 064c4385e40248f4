#include "lsp/LspDefinitionTool.h"

LspDefinitionTool::LspDefinitionTool(LspManager *, WorkspaceService *)
    : UnavailableTool(QStringLiteral("lsp.definition")) {}
