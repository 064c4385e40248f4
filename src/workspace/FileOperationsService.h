#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

class EventBus;
class IFileBackend;
class WorkspaceService;
struct PathResolveResult;

// Outcome of one file operation. A failure carries only ok, the code and the message.
struct FileOpResult
{
    bool ok = false;
    QString errorCode;
    QString errorMessage;
    QString path; // workspace-relative name, as path resolution gave it
    QString dest; // copies and moves only
    QString absolutePath;
    QString destAbsolutePath;
    bool created = false;
    bool toTrash = false;

    QJsonObject toJson() const;
};

// Whole-path operations on workspace files for the explorer, the tools and the headless
// command: create, delete, copy, move, rename, duplicate. Works only through the workspace's
// current file backend, never touches the workspace root, and announces each success as its
// result, one bus event and one log line. Keeps no state: callable from any thread.
class FileOperationsService : public QObject
{
    Q_OBJECT
public:
    // What copy and move do when the final destination exists.
    enum ConflictPolicy { Fail = 0, Unique = 1 };
    Q_ENUM(ConflictPolicy)

    FileOperationsService(WorkspaceService *workspace, EventBus *bus, QObject *parent = nullptr);

    FileOpResult createFile(const QString &path, const QString &source);
    FileOpResult createDirectory(const QString &path, const QString &source);
    FileOpResult removePath(const QString &path, bool permanent, const QString &source);
    FileOpResult copyPath(const QString &path, const QString &to, ConflictPolicy policy,
                          const QString &source);
    FileOpResult movePath(const QString &path, const QString &to, ConflictPolicy policy,
                          const QString &source);
    FileOpResult renamePath(const QString &path, const QString &to, const QString &source);
    FileOpResult duplicate(const QString &path, const QString &source);

    // Deepest copies descend this many folders below the copied one.
    static constexpr int kMaxCopyDepth = 256;

private:
    IFileBackend *files() const;
    static FileOpResult fail(const QString &code, const QString &message);
    static FileOpResult failResolved(const PathResolveResult &resolved);

    PathResolveResult resolveTarget(const QString &path) const;
    PathResolveResult resolveExisting(const QString &path) const;
    PathResolveResult resolveWritableTarget(const QString &path) const;

    bool isWorkspaceRoot(const QString &path) const;
    static bool isInsideDirectory(const QString &path, const QString &dir);
    QString finalizeDestination(const QString &sourceAbs, const QString &destAbs) const;

    bool removeRecursively(const QString &path, QString *error) const;
    bool moveToTrash(const QString &path, QString *error) const;
    // On failure `error` holds the message and `code` the backend's code ("io_error" when
    // it gave none).
    bool copyRecursively(const QString &from, const QString &to, QString *error,
                         QString *code = nullptr) const;
    bool copyTree(IFileBackend *backend, const QString &from, const QString &to, int depth,
                  QSet<QString> &visited, QString *error, QString *code) const;

    QString uniqueInDirectory(const QString &dir, const QString &name) const;
    QString uniqueSibling(const QString &path) const;

    static QString displayPath(const QString &path);
    static void logHuman(const QString &line);
    void publish(const char *eventType, const FileOpResult &result, const QString &source) const;

    // Shared by copy and move: resolution, root check and the final destination.
    struct Planned
    {
        FileOpResult failure; // ok true when planning succeeded
        QString sourceAbs;
        QString sourceRel;
        QString finalAbs;
        QString finalRel;
    };
    Planned plan(const QString &path, const QString &to, const QString &rootMessage) const;
    bool applyConflictPolicy(Planned &planned, ConflictPolicy policy) const;

    WorkspaceService *m_workspace = nullptr;
    EventBus *m_bus = nullptr;
};
