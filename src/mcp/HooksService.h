#pragma once

#include <QObject>

class WorkspaceService;

// Runs the user's and the project's hook commands around agent events. None is read yet.
class HooksService : public QObject
{
    Q_OBJECT
public:
    explicit HooksService(WorkspaceService *workspace, QObject *parent = nullptr);

    void reload();

private:
    WorkspaceService *m_workspace = nullptr;
};
