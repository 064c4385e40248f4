#include "git/GitStageTool.h"

GitStageTool::GitStageTool(GitService *) : UnavailableTool(QStringLiteral("git.stage")) {}
