#include "git/GitLogTool.h"

GitLogTool::GitLogTool(GitService *) : UnavailableTool(QStringLiteral("git.log")) {}
