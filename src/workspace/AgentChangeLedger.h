#pragma once

#include "workspace/DiskVersion.h"
#include "workspace/DocumentLocation.h"
#include "workspace/FileChangeRecord.h"
#include "workspace/IFileBackend.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QThreadPool>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <functional>
#include <utility>

class EventBus;
class PendingWritesStore;
class WorkspaceService;

// What one workspace path held at one moment, as an agent tool saw it before or after its
// change. Filled by AgentChangeLedger::capture.
struct AgentFileState
{
    QString absolutePath;
    QString path; // workspace-relative
    bool known = false; // false: the path could not be looked at
    bool exists = false; // a regular file is there
    bool directory = false; // a folder is there
    bool whole = false; // `bytes` holds all of the file
    QByteArray bytes;
    FileStat stat;

    // A path known to hold nothing.
    static AgentFileState absent(const QString &absolutePath, const QString &path);
};

// The one record of the agent's file changes that wait for the user's verdict, per
// conversation: every file an agent tool wrote, staged, created, deleted, renamed, moved or
// copied, with what it held before the agent's first unreviewed change and the fingerprint
// of what the agent's last change left on disk. The chat page's review strip, the
// transcript's change cards, the Source Control view's agent section and the editor's
// pending-edit marks are views of it; keeping and undoing go through it, so all of them
// agree after any verdict.
//
// Staged writes are the staged-write store's (the ledger follows its stagedChanged and reads
// their texts there); applied changes are reported by the tools. Nothing is persisted: the
// list lasts as long as the process. The changes of a folder that is not open (another one
// is, or none) are kept aside and listed again when that folder opens again.
//
// Past its verdict a file's change leaves the list, but the ledger keeps the fingerprint of
// what the agent (or a verdict or restore through the ledger) last left in it: a checkpoint
// restore puts a file back only through `putBack`, which asks for that fingerprint first, so
// nothing the user saved since is written over unasked.
//
// Reports and reads may come from any thread; one mutex guards the entries and is never
// held while the disk is touched or a signal is emitted. Verdicts start on the GUI thread
// and do their file work on the global thread pool. `changed` is emitted on the ledger's
// own thread, once per burst of changes.
class AgentChangeLedger : public QObject
{
    Q_OBJECT
public:
    // Contents over this many bytes are not kept whole: such a change can be kept, not undone.
    static constexpr qint64 kMaxKeptBytes = 5 * 1024 * 1024;

    AgentChangeLedger(WorkspaceService *workspace, PendingWritesStore *pendingWrites,
                      EventBus *bus, QObject *parent = nullptr);
    ~AgentChangeLedger() override;

    // ---- What the tools report (any thread).

    // What the path holds now, read through the workspace's backend.
    AgentFileState capture(const QString &absolutePath, const QString &path) const;
    // The same for a path as a tool was given it; unknown when it does not resolve.
    AgentFileState captureByName(const QString &workspacePath) const;
    // An agent tool changed one file from `before` to `after` (written, created, copied,
    // deleted). Folders are not recorded.
    void recordChange(const QString &conversationId, const AgentFileState &before,
                      const AgentFileState &after);
    // An agent tool renamed or moved a file from `from` to `to`.
    void recordMove(const QString &conversationId, const AgentFileState &from,
                    const AgentFileState &to);

    // ---- What the views read (any thread; copies).

    // The conversation's changes, in the order they first arrived.
    QList<FileChangeRecord> changes(const QString &conversationId) const;
    // Every conversation's changes.
    QList<FileChangeRecord> allChanges() const;
    // The conversation's change of one file, if listed.
    bool find(const QString &conversationId, const QString &absolutePath,
              FileChangeRecord *record = nullptr) const;
    // The staged change of a file, whichever conversation's it is.
    bool findStaged(const QString &absolutePath, FileChangeRecord *record = nullptr) const;

    // ---- Verdicts (GUI thread).

    enum class Verdict { Keep, Undo };
    // A change left alone because its file no longer holds what the agent's change left
    // (someone edited, replaced or removed it since): the file as it is now.
    struct Conflict
    {
        FileChangeRecord record;
        bool exists = false;
        QString currentText;
    };
    struct Outcome
    {
        Verdict verdict = Verdict::Keep;
        QList<FileChangeRecord> done; // settled and off the list
        QList<Conflict> conflicts;
        // Conflicts the caller then took off the list, leaving their files as they are.
        QList<FileChangeRecord> dismissed;
        bool failed = false; // the walk stopped at `failedRecord`
        FileChangeRecord failedRecord;
        QString errorCode;
        QString error;
    };
    // Runs a verdict on the listed changes of `records` off the GUI thread. Keeping puts a
    // staged change on disk and takes an applied one off the list; undoing drops a staged
    // change and puts back what an applied one replaced (a created file is deleted, a deleted
    // one written again, a moved one moved back). Without `force` a file that no longer holds
    // what the change expects is left as it is and reported as a conflict. The walk stops at
    // the first failure; what it settled before is off the list. `done` runs on this thread
    // while `context` lives. False, and nothing runs, while another verdict is under way.
    bool review(Verdict verdict, const QList<FileChangeRecord> &records, bool force,
                QObject *context, std::function<void(const Outcome &)> done);
    bool busy() const;
    // Takes changes off the list and leaves every file as it is; a staged write is dropped.
    void dismiss(const QList<FileChangeRecord> &records);
    // A restore put these files back from the conversation's checkpoints: their changes of
    // the conversation are settled.
    void settleRestored(const QString &conversationId, const QStringList &absolutePaths);
    // Forgets everything, the changes of folders not open and the fingerprints too.
    void clear();

    // ---- Checkpoint restores (off the GUI thread: they touch the disk).

    // What putting one file back from a checkpoint came to.
    struct PutBack
    {
        enum class Result { Done, Conflict, Failed };
        Result result = Result::Done;
        Conflict conflict; // Conflict: the file as it is now, and what the restore would write
        QString error; // Failed
    };
    // Puts one file back as a checkpoint of the conversation holds it (`existed` false: the
    // file is removed), under the lock the agent tools take. Without `force` a file that no
    // longer holds what the ledger last saw left there (the user saved over it, another writer
    // changed it) is left as it is and reported as a conflict, whether or not its change is
    // still listed; a file the ledger has no fingerprint of (a checkpoint of an earlier run) is
    // put back. The conversation's listed change of the file is settled, its staged write
    // dropped.
    PutBack putBack(const QString &conversationId, const QString &absolutePath,
                    const QString &path, const QByteArray &bytes, bool existed, bool force);
    // The threads of the verdicts, and of the checkpoint restores that call putBack: apart
    // from the global pool, so an Undo or a restore runs while that pool is full.
    QThreadPool *workPool() { return &m_workers; }

signals:
    void changed();
    void busyChanged(bool busy);

private:
    struct Entry
    {
        // The file, with the workspace the change was made in as its folder (see placeOf),
        // and whether the file was in one of that workspace's folders then: the change is
        // listed while that workspace is open and, for such a file, while its folder is still
        // one of it.
        DocumentLocation location;
        bool insideRoots = false;
        bool parked = false; // kept aside, not listed
        quint64 order = 0; // when the change first arrived
        quint64 revision = 0; // bumped by every update; part of the record's id
        QString conversationId;
        QString path; // workspace-relative
        QString originAbsolutePath; // where the file was before the agent moved it
        QString originPath;
        // Before the agent's first unreviewed change, at the origin.
        bool originalExisted = false;
        bool originalWhole = false;
        QByteArray originalBytes;
        QString originalText;
        bool originalTextWhole = false;
        // What the agent's last applied change left at `absolutePath`; `applied` false while
        // the change is only staged.
        bool applied = false;
        bool leftExists = false;
        QString leftText;
        bool leftWhole = true;
        DiskVersion left;
        bool staged = false;
    };
    enum class Step { Done, Conflict, Failed };
    struct StepResult
    {
        Step step = Step::Done;
        Conflict conflict;
        QString errorCode;
        QString error;
    };

    // What a path was last left holding by a writer the ledger knows of: an agent tool, a
    // verdict, a restore. The digest covers `bytes` as a capture keeps them.
    struct Fingerprint
    {
        bool exists = false;
        bool whole = true;
        QByteArray sha256;
    };
    static Fingerprint fingerprintOf(const AgentFileState &state);
    static bool holds(const Fingerprint &fingerprint, const AgentFileState &state);
    static DocumentLocation placeOf(const WorkspaceService *workspace);

    // Call with m_mutex held.
    using FingerprintKey = std::pair<QString, DocumentLocation>; // conversation, file
    FingerprintKey fingerprintKeyLocked(const QString &conversationId, const QString &absolutePath) const;
    void rememberLocked(const QString &conversationId, const AgentFileState &state);
    void remember(const QString &conversationId, const AgentFileState &state);
    bool insideRootsLocked(const QString &absolutePath) const;
    bool parkedLocked(const Entry &entry) const;
    // Matches the changes of the machine open now, listed or kept aside.
    qsizetype indexOfLocked(const QString &conversationId, const QString &absolutePath) const;
    FileChangeRecord recordOfLocked(const Entry &entry) const;
    void touchLocked(Entry &entry);
    // A new entry of the file now at `place`, which was at `origin` before the agent.
    Entry &appendLocked(const QString &conversationId, const AgentFileState &place,
                        const AgentFileState &origin);
    // Whether an entry no longer changes anything; such entries leave the list.
    bool settledLocked(const Entry &entry) const;
    void dropSettledLocked();
    void notifyLocked();
    static void leaveFrom(Entry &entry, const AgentFileState &state);
    static void takeOriginal(Entry &entry, const AgentFileState &state);
    // Whether the store's staged write of the path is this conversation's.
    bool stagedBy(const QString &conversationId, const QString &absolutePath) const;

    void onStagedChanged(const QString &absolutePath);
    // Lists the changes of the folders open now and keeps the others aside.
    void followWorkspace();
    void emitChanged();

    StepResult keepOne(const FileChangeRecord &record, bool force);
    StepResult undoOne(const FileChangeRecord &record, bool force);
    // Removes the entry the step worked on unless a newer change of the file came meanwhile.
    void settle(const Entry &handled);
    bool snapshotOf(const FileChangeRecord &record, Entry *entry) const;
    Conflict conflictOf(const Entry &entry, IFileBackend *backend) const;
    void publishRestored(const Entry &entry, bool removed, bool movedBack) const;

    WorkspaceService *m_workspace = nullptr;
    PendingWritesStore *m_pendingWrites = nullptr;
    EventBus *m_bus = nullptr;

    mutable QMutex m_mutex;
    QList<Entry> m_entries; // guarded by m_mutex
    QHash<FingerprintKey, Fingerprint> m_fingerprints; // guarded by m_mutex
    // The workspace open now: its host and folder URI (no path); empty while none is.
    DocumentLocation m_place; // guarded by m_mutex
    QStringList m_roots; // guarded by m_mutex
    quint64 m_nextOrder = 1; // guarded by m_mutex
    quint64 m_nextRevision = 1; // guarded by m_mutex
    bool m_notifyPending = false; // guarded by m_mutex
    bool m_busy = false; // GUI thread only

    QMutex m_jobMutex;
    QWaitCondition m_jobsDone;
    int m_jobs = 0; // guarded by m_jobMutex
    QThreadPool m_workers;
};
