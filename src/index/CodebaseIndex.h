#pragma once

#include <QObject>

class WorkspaceService;

// The workspace's code index. Nothing is indexed yet.
class CodebaseIndex : public QObject
{
    Q_OBJECT
public:
    explicit CodebaseIndex(WorkspaceService *workspace, QObject *parent = nullptr);

    void setWorkspace(WorkspaceService *workspace);

private:
    WorkspaceService *m_workspace = nullptr;
};
