#include "tools/fs/FsApplyPatchTool.h"

FsApplyPatchTool::FsApplyPatchTool(WorkspaceService *, EventBus *)
    : UnavailableTool(QStringLiteral("fs.apply_patch")) {}
