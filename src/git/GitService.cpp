#include "git/GitService.h"

GitService::GitService(WorkspaceService *workspace, EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
    , m_bus(bus)
{
}

void GitService::pruneWorktreesIfDue()
{
}

bool GitService::ensureVorlixCacheGitignore(QString *error)
{
    if (error)
        *error = tr("Source control is not available yet");
    return false;
}
