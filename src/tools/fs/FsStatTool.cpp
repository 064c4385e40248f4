#include "tools/fs/FsStatTool.h"

FsStatTool::FsStatTool(WorkspaceService *) : UnavailableTool(QStringLiteral("fs.stat")) {}
