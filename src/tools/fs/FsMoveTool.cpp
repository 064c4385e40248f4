#include "tools/fs/FsMoveTool.h"

FsMoveTool::FsMoveTool(FileOperationsService *) : UnavailableTool(QStringLiteral("fs.move")) {}
