#pragma once

#include "tools/UnavailableTool.h"

class FileOperationsService;

// "fs.copy": answers "unavailable" until its subsystem is built.
class FsCopyTool : public UnavailableTool
{
public:
    explicit FsCopyTool(FileOperationsService *fileOperations);
};
