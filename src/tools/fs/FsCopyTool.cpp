#include "tools/fs/FsCopyTool.h"

FsCopyTool::FsCopyTool(FileOperationsService *) : UnavailableTool(QStringLiteral("fs.copy")) {}
