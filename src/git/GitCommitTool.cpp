#include "git/GitCommitTool.h"

GitCommitTool::GitCommitTool(GitService *) : UnavailableTool(QStringLiteral("git.commit")) {}
