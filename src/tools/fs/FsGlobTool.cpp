#include "tools/fs/FsGlobTool.h"

FsGlobTool::FsGlobTool(WorkspaceService *, PendingWritesStore *)
    : UnavailableTool(QStringLiteral("fs.glob")) {}
