#pragma once

#include "workspace/IFileBackend.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>

class QTimer;

// The open workspace's folder tree, one level at a time. Every listing runs on the global
// thread pool through the workspace's file backend; the GUI thread never waits on it.
// Results of an earlier root are dropped by a generation counter, and change reports from
// the backend refresh the loaded folders in place (WorkspaceTreeModelRefresh.cpp).
class WorkspaceTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Roles {
        PathRole = Qt::UserRole + 1,
        IsDirRole = Qt::UserRole + 2,
        IsFileRole = Qt::UserRole + 3,
        IsSymLinkRole = Qt::UserRole + 4,
        IsHiddenRole = Qt::UserRole + 5,
        SizeRole = Qt::UserRole + 6,
    };

    struct Node
    {
        QString name;
        QString path;
        bool isDir = false;
        bool isFile = false;
        bool isSymLink = false;
        bool isHidden = false;
        qint64 size = 0;
        bool loaded = false;
        bool loading = false;
        Node *parent = nullptr;
        QList<Node *> children;
        // Kept only so a refresh can tell a touched file from an untouched one.
        QDateTime modified;
    };

    explicit WorkspaceTreeModel(QObject *parent = nullptr);
    ~WorkspaceTreeModel() override;

    // The listings on the pool hold `backend` until they end, so a swapped-out backend
    // outlives them.
    void setBackendRef(std::shared_ptr<IFileBackend> backend);
    // A backend whose owner keeps it alive for as long as the model may list it.
    void setBackend(IFileBackend *backend);
    IFileBackend *backend() const;
    QModelIndex setRootPath(const QString &path);
    QString rootPath() const;

    QString filePath(const QModelIndex &index) const;
    QString fileName(const QModelIndex &index) const;
    bool isDir(const QModelIndex &index) const;
    bool isDirPath(const QString &path) const;
    QModelIndex indexForPath(const QString &path) const;
    bool ensurePath(const QString &path);

    Node *nodeFromIndex(const QModelIndex &index) const;
    QModelIndex indexFromNode(const Node *node) const;
    // Nodes currently allocated by the model, the root included.
    qsizetype nodeCount() const { return m_nodeCount; }

    // One folder's entries, hidden and system entries included; the only call made off the
    // GUI thread. `result`, when given, receives the backend's outcome.
    static QList<FileListEntry> listDirectory(IFileBackend *backend, const QString &path,
                                              FileIoResult *result = nullptr);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    void fetchMore(const QModelIndex &parent) override;
    bool canFetchMore(const QModelIndex &parent) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void directoryLoaded(const QString &path);

protected:
    struct Listing
    {
        QList<FileListEntry> entries;
        FileIoResult result;
    };

    void populate(Node *node);
    void finishPopulate(Node *node, const QList<FileListEntry> &entries);
    Node *findNode(const QString &path) const;
    Node *findLoadedAncestor(const QString &path) const;
    Node *createNode(const FileListEntry &entry, Node *parent) const;
    void applyEntry(Node *node, const FileListEntry &entry) const;
    void destroyNode(Node *node);
    void clearTree();

    // Refreshing loaded folders (WorkspaceTreeModelRefresh.cpp).
    void onEntryChanged(const QString &path);
    void flushDirty();
    void refreshNode(Node *node);
    void mergeListing(Node *node, const Listing &listing);

private:
    enum class ListingKind { FirstLoad, Refresh };
    // Sets the node loading and lists it on the pool; the outcome comes back on this thread
    // unless the model is gone by then, and is applied only if the tree still holds it.
    void startListing(Node *node, ListingKind kind);
    void onListed(const QString &path, quint64 generation, ListingKind kind,
                  const Listing &listing);
    void watchLater(const QString &path);
    Node *childNamed(const Node *node, const QString &name) const;
    Qt::CaseSensitivity nameCase() const;

    QPointer<IFileBackend> m_backend;
    std::shared_ptr<IFileBackend> m_backendRef; // the same backend, for the listing jobs
    Node *m_root = nullptr;
    quint64 m_generation = 0;
    QSet<QString> m_dirtyPaths;
    QTimer *m_flushTimer = nullptr;
    mutable qsizetype m_nodeCount = 0;
};
