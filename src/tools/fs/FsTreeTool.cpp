#include "tools/fs/FsTreeTool.h"

FsTreeTool::FsTreeTool(WorkspaceService *) : UnavailableTool(QStringLiteral("fs.tree")) {}
