#include "tools/fs/FsRenameTool.h"

FsRenameTool::FsRenameTool(FileOperationsService *)
    : UnavailableTool(QStringLiteral("fs.rename")) {}
