#pragma once

#include "workspace/InotifyDescriptor.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// The folders of a working tree, watched for every change of their entries: files made,
// removed, moved, and written to (a folder watch of QFileSystemWatcher misses writes into
// files that already exist, which is most of what an editor or a shell does). Lives on the
// thread it was made on; without inotify it watches nothing.
class GitWorkTreeWatch : public QObject
{
    Q_OBJECT
public:
    // The system's watch limit is shared with every other program of the user.
    static constexpr int kMaxFolders = 8192;

    explicit GitWorkTreeWatch(QObject *parent = nullptr);
    ~GitWorkTreeWatch() override;

    // Watches exactly these absolute folders (at most kMaxFolders); returns how many are.
    int setFolders(const QStringList &folders);
    void clear();
    QStringList folders() const;

    // The folders to watch for the work tree at `root`, parents first, at most `max`: the root
    // and every folder below it that git does not ignore (its ".gitignore" files and the
    // repository's exclude file, read as git reads them); no ".git", no nested repository, no
    // link followed. A folder that is no repository watches its root alone, to see one appear.
    // Blocking; any thread.
    static QStringList walkFolders(const QString &root, int max);

signals:
    // Absolute paths that changed. `foldersChanged`: a folder was made, removed or moved
    // among them; `overflow`: the system dropped events, so anything may have changed.
    void changed(const QStringList &paths, bool foldersChanged, bool overflow);

private:
    void readEvents();
    void unwatch(int wd);

    InotifyDescriptor m_inotify;
    QHash<int, QString> m_folderOf;
    QHash<QString, int> m_watchOf;
};
