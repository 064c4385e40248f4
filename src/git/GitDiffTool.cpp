#include "git/GitDiffTool.h"

GitDiffTool::GitDiffTool(GitService *) : UnavailableTool(QStringLiteral("git.diff")) {}
