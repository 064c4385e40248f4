#pragma once

#include "tools/UnavailableTool.h"

class GitService;

// "git.diff": answers "unavailable" until its subsystem is built.
class GitDiffTool : public UnavailableTool
{
public:
    explicit GitDiffTool(GitService *gitService);
};
