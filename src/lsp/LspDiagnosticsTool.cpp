#include "lsp/LspDiagnosticsTool.h"

LspDiagnosticsTool::LspDiagnosticsTool(LspManager *, WorkspaceService *)
    : UnavailableTool(QStringLiteral("lsp.diagnostics")) {}
