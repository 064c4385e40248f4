#pragma once

#include "workspace/IFileBackend.h"

#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QWaitCondition>

#include <memory>

class CancellationToken;
class LocalFileBackend;

// A local file backend with faults on demand: fail the Nth call of an operation, put only
// part of the bytes on disk and report a short write, or cancel a token when a call begins.
// Counts and records every call. Never relies on file modes (tests may run as root).
// Thread-safe: tools call it from several threads at once.
class FailingFileBackend : public IFileBackend
{
    Q_OBJECT
public:
    enum class Op {
        Stat, List, Read, Write, Mkdir, Remove, Rename, CopyFile, MoveToTrash, Watch, CopySymlink
    };

    explicit FailingFileBackend(QObject *parent = nullptr);
    ~FailingFileBackend() override;

    static QString opName(Op op);

    // The `nth` call (counted from 1, from now on) of `op` fails with `code` and `message`;
    // `nth` 0 fails every call. A failed stat reports a missing entry with that error.
    void failOn(Op op, int nth, const QString &code = QStringLiteral("io_error"),
                const QString &message = QStringLiteral("Injected failure"));
    // The `nth` write puts only the first `keptBytes` bytes on disk (nothing in Atomic mode,
    // which never leaves a partial file) and reports "io_error" "Short write".
    void shortWriteOn(int nth, qint64 keptBytes);
    // Sets `token` when the `nth` call of `op` begins; the call itself then goes on.
    void cancelOn(Op op, int nth, std::shared_ptr<CancellationToken> token);
    // The next call of `op` on `path` waits, on its own thread, until release(op); destroying
    // the backend releases it too. One hold per operation; calls on other paths (other
    // services share the backend) go on.
    void holdOn(Op op, const QString &path);
    void release(Op op);
    // Whether a held call of `op` has begun and is waiting.
    bool isWaiting(Op op) const;
    // Every later list call sleeps this long first (a slow backend); 0 turns it off.
    void setListDelayMs(int ms);
    // Drops every fault, count and record.
    void reset();

    int count(Op op) const;
    // The mode of the latest write call.
    WriteMode lastWriteMode() const;
    // "<op> <path>" per call in order ("rename <from> <to>" for two-path calls).
    QStringList calls() const;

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

private:
    struct Fault
    {
        int nth = -1; // -1: none; 0: every call
        QString code;
        QString message;
    };
    struct Cancel
    {
        int nth = 0;
        std::shared_ptr<CancellationToken> token;
    };
    struct Decision
    {
        bool fail = false;
        QString code;
        QString message;
        bool shortWrite = false;
        qint64 keptBytes = 0;
    };

    // Counts and records the call, fires a due cancellation and says whether it fails.
    Decision begin(Op op, const QString &what) const;

    LocalFileBackend *m_inner = nullptr; // child
    mutable QMutex m_mutex;
    mutable QHash<int, int> m_counts;
    mutable QStringList m_calls;
    QHash<int, Fault> m_faults;
    QHash<int, Cancel> m_cancels;
    mutable QHash<int, QString> m_holds; // the path whose next call is held, per operation
    mutable QHash<int, bool> m_holding;  // a call is being held, per operation
    mutable QHash<int, bool> m_waiting;
    mutable int m_waiters = 0;
    WriteMode m_lastWriteMode = WriteMode::Truncate;
    mutable QWaitCondition m_gate;
    bool m_closing = false;
    int m_shortWriteNth = 0;
    qint64 m_shortWriteKept = 0;
    int m_listDelayMs = 0;
};
