#pragma once

#include "tools/UnavailableTool.h"

class GitService;

// "git.status": answers "unavailable" until its subsystem is built.
class GitStatusTool : public UnavailableTool
{
public:
    explicit GitStatusTool(GitService *gitService);
};
