#pragma once

#include <QObject>
#include <QString>

class EventBus;
class WorkspaceService;

// Source control through the git program. Not built yet.
class GitService : public QObject
{
    Q_OBJECT
public:
    GitService(WorkspaceService *workspace, EventBus *bus, QObject *parent = nullptr);

    void pruneWorktreesIfDue();
    // Refuses until source control exists; `error` may be null.
    bool ensureVorlixCacheGitignore(QString *error = nullptr);

private:
    WorkspaceService *m_workspace = nullptr;
    EventBus *m_bus = nullptr;
};
