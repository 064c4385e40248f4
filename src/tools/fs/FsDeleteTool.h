#pragma once

#include "tools/UnavailableTool.h"

class FileOperationsService;

// "fs.delete": answers "unavailable" until its subsystem is built.
class FsDeleteTool : public UnavailableTool
{
public:
    explicit FsDeleteTool(FileOperationsService *fileOperations);
};
