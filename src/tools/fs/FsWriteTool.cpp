#include "tools/fs/FsWriteTool.h"

FsWriteTool::FsWriteTool(WorkspaceService *, EventBus *, PendingWritesStore *)
    : UnavailableTool(QStringLiteral("fs.write")) {}
