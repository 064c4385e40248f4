#pragma once

#include <QObject>

class WorkspaceService;

// Runs the language servers of the open workspace. None is started yet.
class LspManager : public QObject
{
    Q_OBJECT
public:
    explicit LspManager(WorkspaceService *workspace, QObject *parent = nullptr);

    void restartForWorkspace();

private:
    WorkspaceService *m_workspace = nullptr;
};
