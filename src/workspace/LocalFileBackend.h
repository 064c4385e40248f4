#pragma once

#include "workspace/IFileBackend.h"

#include <QMutex>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class RootDescriptor;
class WorkspaceWatch;

// The file backend over the local disk. Containment is judged on canonical paths, so a
// symbolic link inside the roots cannot carry a read or a write outside them, and the disk
// is reached through the same cleaned path that was judged ("link/.." means what it says
// lexically, never the link target's parent). Below a root every access goes through a
// held descriptor of that root (RootDescriptor), so a link swapped in after the check
// cannot lead outside either; whole-file writes replace the file through a temporary in
// its own folder, so bytes another hard link shares are never changed; only regular files
// are read or written as files.
class LocalFileBackend : public IFileBackend
{
    Q_OBJECT
public:
    // `watch` serves watch() (not owned): the one watch of the workspace's files, so a backend
    // never holds an inotify descriptor of its own. A backend made for a walk on a worker
    // thread never asks it.
    explicit LocalFileBackend(WorkspaceWatch &watch, QObject *parent = nullptr);
    ~LocalFileBackend() override;

    void setRoot(const QString &root) override;
    QString root() const override;
    void setExtraRoots(const QStringList &roots) override;
    FileStat stat(const QString &path) const override;
    QList<FileListEntry> list(const QString &dirPath, const FileListOptions &options,
                              FileIoResult *result) const override;
    FileIoResult read(const QString &path, qint64 offset, qint64 maxBytes) const override;
    FileIoResult write(const QString &path, const QByteArray &bytes, WriteMode mode) override;
    FileIoResult mkdir(const QString &path, bool createParents) override;
    FileIoResult remove(const QString &path, bool recursive) override;
    FileIoResult rename(const QString &source, const QString &destination) override;
    FileIoResult copyFile(const QString &source, const QString &destination) override;
    FileIoResult moveToTrash(const QString &path) override;
    FileIoResult copySymlink(const QString &source, const QString &destination) override;
    FileIoResult watch(const QString &path) override;
    void unwatchAll() override;
    bool listsInParallel() const override;

private:
    // The watch, connected on first use (on the owner thread); null once it is gone.
    WorkspaceWatch *entryWatch();
    // Content operations judge where the path itself leads; entry operations judge the
    // entry's folder plus its own name, so a link can itself be removed or renamed.
    // Trusted skill files outside the roots are admitted for reading only.
    enum class Check { ReadContent, WriteContent, ReadEntry, WriteEntry };

    // `location`, when given, receives the resolved place that was judged.
    FileIoResult checkInside(const QString &path, Check check, QString *location = nullptr) const;
    // Opens the cleaned `path` beneath the root (or an extra root) it lies below by its
    // text, when no step of it is a link and the root's path still leads to the folder held
    // (a root moved or replaced is judged by name): the kernel then vouches that it is
    // inside, and `location` receives where it lies (the root as resolved plus the path
    // below it). Otherwise -errno of the first root tried (-ENOSYS when none was): the
    // caller then judges the path by resolving it.
    // With `namedAfter`, the caller answers only once the kernel names what was opened by
    // `location`: below a root whose own path holds no link, that look answers for the root's
    // path too, so whether it still leads to the folder held is not asked first.
    int openPlainBelowRoot(const QString &path, int flags, bool rootItself, QString *location,
                           bool namedAfter = false) const;
    // One listing of the folder; `judged` takes the general way from the start. `moved` tells
    // that the folder was no longer where it was opened once its records were read: nothing
    // read is answered then.
    QList<FileListEntry> listFolder(const QString &dirPath, const FileListOptions &options,
                                    FileIoResult *result, bool judged, bool *moved) const;
    static FileIoResult fail(const QString &code, const QString &message);
    void onOwnerThread(std::function<void()> work);

    // Descriptors of the root and the extra roots, reopened when a root appears later.
    std::vector<std::shared_ptr<const RootDescriptor>> rootDescriptors() const;
    void refreshRootDescriptors();

    mutable QMutex m_lock;
    QString m_root;
    QStringList m_extraRoots;
    mutable std::vector<std::shared_ptr<const RootDescriptor>> m_rootFds; // root first
    // Where watch() asks. The watch lives on the owner thread: it is touched only once
    // watch() asked it there (m_watchAsked, owner thread only).
    QPointer<WorkspaceWatch> m_watch;
    bool m_watchAsked = false;
};
