#include "lsp/LspDocumentSymbolsTool.h"

LspDocumentSymbolsTool::LspDocumentSymbolsTool(LspManager *, WorkspaceService *)
    : UnavailableTool(QStringLiteral("lsp.document_symbols")) {}
