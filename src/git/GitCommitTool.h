#pragma once

#include "tools/UnavailableTool.h"

class GitService;

// "git.commit": answers "unavailable" until its subsystem is built.
class GitCommitTool : public UnavailableTool
{
public:
    explicit GitCommitTool(GitService *gitService);
};
