#pragma once

#include "tools/UnavailableTool.h"

class GitService;

// "git.stage": answers "unavailable" until its subsystem is built.
class GitStageTool : public UnavailableTool
{
public:
    explicit GitStageTool(GitService *gitService);
};
