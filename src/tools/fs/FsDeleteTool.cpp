#include "tools/fs/FsDeleteTool.h"

FsDeleteTool::FsDeleteTool(FileOperationsService *)
    : UnavailableTool(QStringLiteral("fs.delete")) {}
