#include "tools/fs/FsWriteAtomicTool.h"

FsWriteAtomicTool::FsWriteAtomicTool(WorkspaceService *, EventBus *)
    : UnavailableTool(QStringLiteral("fs.write_atomic")) {}
