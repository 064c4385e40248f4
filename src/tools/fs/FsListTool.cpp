#include "tools/fs/FsListTool.h"

FsListTool::FsListTool(WorkspaceService *) : UnavailableTool(QStringLiteral("fs.list")) {}
