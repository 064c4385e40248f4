#include "git/GitPushTool.h"

GitPushTool::GitPushTool(GitService *) : UnavailableTool(QStringLiteral("git.push")) {}
