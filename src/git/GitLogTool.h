#pragma once

#include "tools/UnavailableTool.h"

class GitService;

// "git.log": answers "unavailable" until its subsystem is built.
class GitLogTool : public UnavailableTool
{
public:
    explicit GitLogTool(GitService *gitService);
};
