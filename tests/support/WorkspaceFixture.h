#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class EventBus;
class FailingFileBackend;
class PendingWritesStore;
class WorkspaceService;
class WorkspaceWatch;

namespace TestSupport {

// A temporary folder opened as the workspace, with its own event bus and staged-writes
// store. Layout under one temporary folder (all paths canonical):
//   ws/       the primary root
//   extra/    an extra workspace folder (only when asked for; "@extra/extra/...")
//   outside/  a folder in no root
class WorkspaceFixture
{
public:
    explicit WorkspaceFixture(bool withExtraFolder = false);
    ~WorkspaceFixture();

    // The folder exists and the workspace (and the extra folder, when asked) opened.
    bool isValid() const { return m_valid; }

    QString root() const;
    QString extraRoot() const;
    QString outsideRoot() const;
    // Absolute paths under the primary root, the extra folder and the outside folder.
    QString path(const QString &relative) const;
    QString extraPath(const QString &relative) const;
    QString outsidePath(const QString &relative) const;

    // Under the primary root; parent folders are created. write returns the absolute path.
    QString write(const QString &relative, const QByteArray &content) const;
    QByteArray read(const QString &relative) const;
    bool exists(const QString &relative) const;
    bool mkdir(const QString &relative) const;

    // Any absolute path; parent folders are created.
    static bool writeFile(const QString &absolutePath, const QByteArray &content);
    static QByteArray readFile(const QString &absolutePath);

    WorkspaceService *workspace() const { return m_workspace.get(); }
    // The workspace's watch, the one its services are handed.
    WorkspaceWatch &watch() const;
    EventBus *bus() const { return m_bus.get(); }
    PendingWritesStore *pendingWrites() const { return m_pending.get(); }

    // Puts a fault-injecting local backend in place of the workspace's backend (the
    // workspace owns it) and returns it.
    FailingFileBackend *installFailingBackend();

private:
    QTemporaryDir m_dir;
    QString m_base;
    bool m_valid = false;
    std::unique_ptr<EventBus> m_bus;
    std::unique_ptr<PendingWritesStore> m_pending;
    std::unique_ptr<WorkspaceService> m_workspace;
};

} // namespace TestSupport
