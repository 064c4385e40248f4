#pragma once

#include "tools/UnavailableTool.h"

class FileOperationsService;

// "fs.rename": answers "unavailable" until its subsystem is built.
class FsRenameTool : public UnavailableTool
{
public:
    explicit FsRenameTool(FileOperationsService *fileOperations);
};
