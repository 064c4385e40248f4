#pragma once

#include "tools/UnavailableTool.h"

class FileOperationsService;

// "fs.move": answers "unavailable" until its subsystem is built.
class FsMoveTool : public UnavailableTool
{
public:
    explicit FsMoveTool(FileOperationsService *fileOperations);
};
