#pragma once

#include "tools/UnavailableTool.h"

class FileOperationsService;

// "fs.mkdir": answers "unavailable" until its subsystem is built.
class FsMkdirTool : public UnavailableTool
{
public:
    explicit FsMkdirTool(FileOperationsService *fileOperations);
};
