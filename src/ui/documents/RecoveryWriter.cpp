// Keeping the dirty documents' text in recovery records: a few seconds after the last edit
// on the local lane, once more for good at the end, and the records of folders left clean
// removed.

#include "ui/documents/RecoveryWriter.h"

#include "core/AppLog.h"
#include "core/AsyncWork.h"
#include "ui/documents/DocumentPool.h"
#include "ui/documents/EditorDocument.h"
#include "ui/documents/UnsavedEditsRecovery.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// A few seconds after the last keystroke: soon enough that a crash loses little, late
// enough that typing never waits for it.
constexpr int kRecoveryDelayMs = 1500;

// Record writes of this process, in the order they were asked for: a write that was asked
// for before the last one finished is not done any more.
struct RecoveryWrites
{
    std::mutex mutex;
    quint64 done = 0; // guarded by mutex
};

std::shared_ptr<RecoveryWrites> recoveryWrites()
{
    static const auto writes = std::make_shared<RecoveryWrites>();
    return writes;
}

quint64 nextTicket()
{
    static std::atomic<quint64> ticket{0};
    return ++ticket;
}

struct Snapshot
{
    QHash<QString, UnsavedEditsRecovery::Record> records; // by folder URI
    QSet<QString> emptied;                                  // folders whose record goes
};

Snapshot takeSnapshot(const QList<EditorDocument *> &dirty, const QSet<QString> &before)
{
    Snapshot snapshot;
    for (EditorDocument *document : dirty) {
        const QString uri = document->location().folderUri;
        UnsavedEditsRecovery::Record &record = snapshot.records[uri];
        record.workspaceUri = uri;
        record.edits.append(UnsavedEditsRecovery::Edit(document->location(), document->text(),
                                                       document->diskVersion().toJson()));
    }
    for (const QString &uri : before)
        if (!snapshot.records.contains(uri))
            snapshot.emptied.insert(uri);
    return snapshot;
}

bool writeSnapshot(const Snapshot &snapshot, quint64 ticket, bool final)
{
    const std::shared_ptr<RecoveryWrites> writes = recoveryWrites();
    std::lock_guard<std::mutex> lock(writes->mutex);
    if (ticket <= writes->done)
        return true;
    writes->done = ticket;
    const QString folder = UnsavedEditsRecovery::defaultFolder();
    bool ok = true;
    for (auto it = snapshot.records.cbegin(); it != snapshot.records.cend(); ++it) {
        UnsavedEditsRecovery::Record record = it.value();
        if (!final) {
            record.pid = QCoreApplication::applicationPid();
            record.pidStart = UnsavedEditsRecovery::processStart(record.pid);
        }
        QString error;
        if (!UnsavedEditsRecovery::writeAt(UnsavedEditsRecovery::ownRecordPath(folder, it.key()), &record, &error)) {
            AppLog::error(QStringLiteral("Could not keep unsaved edits for recovery: %1").arg(error));
            ok = false;
        }
    }
    for (const QString &uri : snapshot.emptied)
        QFile::remove(UnsavedEditsRecovery::ownRecordPath(folder, uri));
    return ok;
}

} // namespace

RecoveryWriter::RecoveryWriter(std::function<QList<EditorDocument *>()> dirty, QObject *parent)
    : QObject(parent)
    , m_dirty(std::move(dirty))
{
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(kRecoveryDelayMs);
    connect(m_timer, &QTimer::timeout, this, &RecoveryWriter::writeLater);
}

void RecoveryWriter::noteEdited(bool closing)
{
    // After the records were written for the process's end, only a new edit (not a page
    // closing on the way out) makes them records of a running window again.
    if (m_final && closing)
        return;
    m_final = false;
    m_timer->start();
}

void RecoveryWriter::writeLater()
{
    if (m_final)
        return;
    if (m_writing) {
        m_again = true;
        return;
    }
    const Snapshot snapshot = takeSnapshot(m_dirty(), m_folders);
    m_folders = QSet<QString>(snapshot.records.keyBegin(), snapshot.records.keyEnd());
    if (snapshot.records.isEmpty() && snapshot.emptied.isEmpty())
        return;
    m_writing = true;
    const quint64 ticket = nextTicket();
    // The local lane: a host that stalls holds no record of this machine's disk.
    AsyncWork::runOn(
        DocumentPool::pool(DocumentPool::Lane::Local), this,
        [snapshot, ticket] { return writeSnapshot(snapshot, ticket, false); },
        [this](bool) {
            m_writing = false;
            if (std::exchange(m_again, false))
                writeLater();
            emit written();
        });
}

bool RecoveryWriter::writeNow()
{
    m_timer->stop();
    const Snapshot snapshot = takeSnapshot(m_dirty(), m_folders);
    m_folders = QSet<QString>(snapshot.records.keyBegin(), snapshot.records.keyEnd());
    m_final = true;
    // Written here and now: the process is about to end, a later turn may never come.
    return writeSnapshot(snapshot, nextTicket(), true);
}

void RecoveryWriter::forget()
{
    m_timer->stop();
    Snapshot snapshot;
    snapshot.emptied = m_folders;
    m_folders.clear();
    writeSnapshot(snapshot, nextTicket(), true);
}
