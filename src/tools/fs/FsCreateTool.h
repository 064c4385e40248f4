#pragma once

#include "tools/UnavailableTool.h"

class FileOperationsService;

// "fs.create": answers "unavailable" until its subsystem is built.
class FsCreateTool : public UnavailableTool
{
public:
    explicit FsCreateTool(FileOperationsService *fileOperations);
};
