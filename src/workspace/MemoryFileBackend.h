#pragma once

#include "workspace/IFileBackend.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>

// A file backend over a tree held only in memory, with POSIX paths; relative paths count
// from the tree's root. Made by type name through the meta-type system only. One lock
// guards the root text and the whole tree; announcements go out after it is released, on
// the backend's own thread.
class MemoryFileBackend : public IFileBackend
{
    Q_OBJECT
public:
    struct Node
    {
        bool isDir = false;
        QByteArray content;
        QDateTime modified; // UTC
        QHash<QString, Node *> children; // owned; names are case-sensitive
    };

    Q_INVOKABLE MemoryFileBackend();
    ~MemoryFileBackend() override;

    void setRoot(const QString &root) override;
    QString root() const override;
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
    FileIoResult watch(const QString &path) override;
    void unwatchAll() override;

private:
    static QString normalize(const QString &path);
    static QStringList split(const QString &normalized);
    // Callers hold m_lock.
    Node *find(const QString &normalized) const;
    Node *ensureDir(const QString &normalized, bool createParents, QString *code,
                    QString *message);
    static FileStat statNode(const QString &normalized, const Node *node);
    FileIoResult checkInside(const QString &path) const;
    static FileIoResult fail(const QString &code, const QString &message);
    void emitChanged(const QString &path);
    static void destroy(Node *node);

    mutable QMutex m_lock;
    QString m_root;          // guarded by m_lock; normalized, empty for no confinement
    Node *m_rootNode = nullptr; // guarded by m_lock; owned
};
