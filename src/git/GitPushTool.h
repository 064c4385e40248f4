#pragma once

#include "tools/UnavailableTool.h"

class GitService;

// "git.push": answers "unavailable" until its subsystem is built.
class GitPushTool : public UnavailableTool
{
public:
    explicit GitPushTool(GitService *gitService);
};
