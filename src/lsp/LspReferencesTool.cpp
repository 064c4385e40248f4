#include "lsp/LspReferencesTool.h"

LspReferencesTool::LspReferencesTool(LspManager *, WorkspaceService *)
    : UnavailableTool(QStringLiteral("lsp.references")) {}
