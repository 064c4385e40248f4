#include "search/SearchFilesTool.h"

SearchFilesTool::SearchFilesTool(WorkspaceService *)
    : UnavailableTool(QStringLiteral("search.files")) {}
