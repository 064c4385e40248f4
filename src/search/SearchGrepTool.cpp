#include "search/SearchGrepTool.h"

SearchGrepTool::SearchGrepTool(WorkspaceService *)
    : UnavailableTool(QStringLiteral("search.grep")) {}
