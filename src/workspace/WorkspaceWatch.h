#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <utility>

class QSocketNotifier;
class QTimer;
class WorkspaceService;

// The one watch of the workspace's files, on one inotify descriptor.
//
// The tree: every folder of the local roots that git does not ignore (the ".gitignore" files
// and the repository's exclude file, read as git reads them; outside a repository the usual
// build and tool folders are left out), no ".git", no nested repository, no link followed
// below a root.
// It reports writes into files that already exist, creations, removals and moves. After a
// folder comes, goes or has its ignore rules changed, only that folder's subtree is walked
// again, off this thread, and at most one walk begins per second: a burst of folder changes
// costs one walk of what changed, never a walk of the whole tree.
//
// Entries: single files or folders that a user of the watch asks for by name, in the tree or
// not (an open document in an ignored folder, a skills folder in the home folder, git's own
// HEAD and index). A file reports when its content, its attributes or its place change; a
// folder when entries come, go, move or change attributes in it. An entry's watch ends when
// it is removed or moved away, as a single file's watch ends; its owner asks again.
//
// Names are taken as bytes (FileNameBytes). Lives on the thread it was made on; its users
// live there too. Without inotify it watches nothing.
class WorkspaceWatch : public QObject
{
    Q_OBJECT
public:
    // The system's watch limit is shared with every other program of the user: the tree takes
    // at most this many, and never the last tenth of the user's watches.
    static constexpr int kMaxFolders = 16384;
    static constexpr int kSparedPercent = 10;
    // A burst of folder changes is walked after it has been quiet this long...
    static constexpr int kWalkQuietMs = 50;
    // ...and walks begin at most this often.
    static constexpr int kWalkEveryMs = 1000;

    // With a workspace: watches its local roots as it opens and closes them (a remote one not
    // at all: its host watches there).
    explicit WorkspaceWatch(WorkspaceService *workspace = nullptr, QObject *parent = nullptr);
    ~WorkspaceWatch() override;

    // Watches the tree of these absolute folders instead; the walk runs off this thread.
    void setRoots(const QStringList &roots);
    QStringList roots() const { return m_roots; }
    // The tree's folders watched now.
    QStringList folders() const;
    // Folders the walks have read since this watch was made.
    quint64 foldersWalked() const { return m_foldersWalked; }

    // At most this many of the tree's folders are watched (0: only the cap and the system's
    // share limit them); a smaller budget leaves more to other programs.
    void setFolderBudget(int folders);
    int folderBudget() const { return m_budget; }
    // Some folders of the tree are not watched: more than the budget, the cap or the system's
    // share allowed. Any thread.
    bool partial() const { return m_partial.load(); }

    // An entry watched for `owner` until it ends or the owner drops its entries; false when
    // the entry is missing or cannot be watched. Reported through entryChanged.
    bool watchEntry(const QObject *owner, const QString &path);
    void unwatchEntry(const QObject *owner, const QString &path);
    void unwatchEntries(const QObject *owner);
    QStringList entries(const QObject *owner) const;

    // The tree's folders below `root`, parents first, at most `max` (the rules above). Blocking;
    // any thread.
    static QStringList walkFolders(const QString &root, int max);

signals:
    // Absolute paths in the tree that changed. `foldersChanged`: a folder came, went or moved
    // among them; `overflow`: the system dropped events, so anything may have changed. Folders
    // newly watched after a change are reported as changed too: what was written into them
    // before their watch began is seen that way.
    void changed(const QStringList &paths, bool foldersChanged, bool overflow);
    // An entry `owner` asked for changed (or ended).
    void entryChanged(const QObject *owner, const QString &path);
    // A walk's folders are watched now.
    void walked();
    // The tree became watched in part, or whole again.
    void partialChanged(bool partial);

private:
    struct Watch
    {
        QString path;
        bool folder = false;
        bool tree = false;
        QList<std::pair<const QObject *, QString>> entries;
    };
    struct WalkResult;

    void followWorkspace();
    void readEvents();
    int addKernelWatch(const QString &path, bool folder, bool followLinks);
    void dropWatch(int wd, bool kernelAlreadyDropped);
    void dropEntries(const std::function<bool(const QObject *, const QString &)> &matches);
    void dropEntriesOf(int wd, bool kernelAlreadyDropped, QList<std::pair<const QObject *, QString>> *ended);
    void untreeBelow(const QString &folder, bool includingItself);
    void queueWalk(const QString &folder);
    int walkDelay() const;
    void startWalk();
    void applyWalk(const WalkResult &result);
    bool isRoot(const QString &folder) const;
    // How many more kernel watches this watch may hold beside those it holds: the user's limit
    // less what the user's other programs hold and the share spared for them.
    int systemRoom(bool recount);
    // The most tree folders to hold now.
    int folderCap();
    void givesBackForOthers();
    void notePartial();

    QPointer<WorkspaceService> m_workspace;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QStringList m_roots;
    QHash<int, Watch> m_watches;           // by watch descriptor (one per inode)
    std::map<QString, int> m_treeFolders;  // sorted: a folder's subtree is one range
    QHash<QString, int> m_entryWatches;    // entry path -> descriptor
    QSet<QString> m_walkQueue;
    QTimer *m_walkTimer = nullptr;
    QElapsedTimer m_sinceWalk;
    bool m_walkRunning = false;
    bool m_fullWalk = false;
    quint64 m_generation = 0;
    quint64 m_foldersWalked = 0;
    int m_budget = 0;
    // Folders wanted and left unwatched, and subtrees whose walk stopped at the cap.
    std::set<QString> m_unwatched;
    QSet<QString> m_cutSubtrees;
    std::atomic<bool> m_partial{false};
    bool m_partialLogged = false;
    // The user's watches held by other programs at the last count (-1: not counted), and the
    // user's limit (0: unknown).
    int m_othersInUse = -1;
    int m_userLimit = 0;
    QElapsedTimer m_sinceCount;
};
