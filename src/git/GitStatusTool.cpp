#include "git/GitStatusTool.h"

GitStatusTool::GitStatusTool(GitService *) : UnavailableTool(QStringLiteral("git.status")) {}
