#pragma once

#include <QObject>
#include <QString>

class WorkspaceService;

// Watches the workspace's rule, skill and agent files. For now it only keeps the
// workspace; no file is watched yet, so contextChanged is never emitted on its own.
class ContextWatcher : public QObject
{
    Q_OBJECT
public:
    explicit ContextWatcher(QObject *parent = nullptr) : QObject(parent) {}

    void setWorkspace(WorkspaceService *workspace) { m_workspace = workspace; }
    void refreshWatches() {}

signals:
    void contextChanged(const QString &path);

private:
    WorkspaceService *m_workspace = nullptr;
};
