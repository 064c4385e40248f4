#include "tools/fs/FsReadRangeTool.h"

FsReadRangeTool::FsReadRangeTool(WorkspaceService *, PendingWritesStore *)
    : UnavailableTool(QStringLiteral("fs.read_range")) {}
