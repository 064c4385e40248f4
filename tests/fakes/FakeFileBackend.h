#pragma once

#include "workspace/IFileBackend.h"

#include <QHash>
#include <QMutex>
#include <QStringList>

// A file backend with scripted stat answers and file contents, for hosts no local disk can
// stand in for (remote and drive-letter file systems). Every other operation fails.
class FakeFileBackend : public IFileBackend
{
public:
    explicit FakeFileBackend(QObject *parent = nullptr);

    // Scripts an existing entry; `canonicalPath` defaults to `path`.
    void addEntry(const QString &path, bool isDir, const QString &canonicalPath = QString());
    void setStatAnswer(const QString &path, const FileStat &answer);
    // Scripts what read() of `path` returns; unscripted paths fail to read.
    void setFileContent(const QString &path, const QByteArray &content);
    void setRemote(bool remote);
    QStringList calls() const;
    void clearCalls();
    void emitChange(const QString &absolutePath);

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
    FileIoResult watch(const QString &path) override;
    void unwatchAll() override;
    bool isRemote() const override;

private:
    void record(const QString &call) const;

    mutable QMutex m_mutex;
    QHash<QString, FileStat> m_answers;
    QHash<QString, QByteArray> m_contents;
    QString m_root;
    bool m_remote = true;
    mutable QStringList m_calls;
};
