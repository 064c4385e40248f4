#include "tools/fs/FsMkdirTool.h"

FsMkdirTool::FsMkdirTool(FileOperationsService *) : UnavailableTool(QStringLiteral("fs.mkdir")) {}
