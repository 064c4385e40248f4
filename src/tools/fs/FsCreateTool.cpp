#include "tools/fs/FsCreateTool.h"

FsCreateTool::FsCreateTool(FileOperationsService *)
    : UnavailableTool(QStringLiteral("fs.create")) {}
