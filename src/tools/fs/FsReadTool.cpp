#include "tools/fs/FsReadTool.h"

FsReadTool::FsReadTool(WorkspaceService *, PendingWritesStore *)
    : UnavailableTool(QStringLiteral("fs.read")) {}
