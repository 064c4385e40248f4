#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class IFileBackend;
class WorkspaceService;
class WorkspaceWatch;

// Watches the files and folders the prompt's rules, skills and workspace model come from,
// and reports a change so the next prompt is built from fresh files. Every report re-arms
// the whole set. A remote workspace's paths are watched through its file backend and heard
// through its change feed instead of the local disk, where the same path would be some other
// folder.
// Lives on the thread that owns it (the agent engine's); nothing is locked.
class ContextWatcher : public QObject
{
    Q_OBJECT
public:
    // Local paths are watched through `watch` (not owned), the workspace's watch.
    explicit ContextWatcher(WorkspaceWatch &watch, QObject *parent = nullptr);
    ~ContextWatcher() override;

    // Not owned; may be null.
    void setWorkspace(WorkspaceService *workspace);
    void refreshWatches();
    void clearWatches();
    void addPath(const QString &path);
    // Absolute paths armed on the local watcher, in arming order.
    QStringList watchedPaths() const { return m_watchedPaths; }

signals:
    // A watched path changed, or "workspace" when the workspace changed.
    void contextChanged(const QString &path);

private slots:
    void onWorkspaceChanged();
    void onPathChanged(const QString &path);
    void onEntryChanged(const QObject *owner, const QString &path);

private:
    void onRemoteEntryChanged(const QString &path);
    bool isRemoteContextPath(const QString &path) const;

    QPointer<WorkspaceService> m_workspace;
    QPointer<WorkspaceWatch> m_watch; // null once the watch is gone
    QStringList m_watchedPaths;
    QString m_remoteRoot; // root of the remote workspace followed through its backend
    QPointer<IFileBackend> m_remoteBackend;
    QMetaObject::Connection m_remoteConnection;
};
