/*
 * Stands in for a file backend in tests, answering from in-memory tables that the test fills
 * beforehand and noting calls for later checks. One mutex guards this state, so a test and its
 * worker threads can use the object together. stat(), read() and write() first pass through
 * answerLate(), which sleeps for the set delay and tells whether the backend plays unreachable;
 * list() skips that but can be parked on a ticket until releaseListing(). A successful write
 * updates both content and stat answer, so later reads see it.
 */
#include "FakeFileBackend.h"

#include <QDir>
#include <QMutexLocker>
#include <QThread>

namespace {

// The answer for whatever the test has not scripted. list() also starts from it and puts a
// scripted code in its place.
FileIoResult unsupported()
{
    FileIoResult result;
    result.errorCode = QStringLiteral("unavailable");
    result.errorMessage = QStringLiteral("Not scripted");
    return result;
}

// Unlike unsupported(), this sets the unreachable flag, which tells a backend that gave no answer
// from one that refused.
FileIoResult noAnswer()
{
    FileIoResult result;
    result.errorCode = QStringLiteral("tunnel_unreached");
    result.errorMessage = QStringLiteral("Could not reach forwarded Local API.");
    result.unreachable = true;
    return result;
}

} // namespace

FakeFileBackend::FakeFileBackend(QObject *parent) : IFileBackend(parent) {}

// Closing lets parked list() calls leave their loop, and clearing the holds keeps a call arriving
// now from parking. The wait gives up the mutex while it sleeps, which those calls need in order
// to remove their tickets.
FakeFileBackend::~FakeFileBackend()
{
    QMutexLocker lock(&m_mutex);
    m_closing = true;
    m_heldListings.clear();
    m_released.wakeAll();
    // A listing thread still inside list() must not outlive the members it waits on.
    while (!m_waiting.isEmpty())
        m_released.wait(&m_mutex, 10);
}

void FakeFileBackend::setListing(const QString &folder, const QList<FileListEntry> &entries)
{
    QMutexLocker lock(&m_mutex);
    const QString key = QDir::cleanPath(folder);
    m_listingFailures.remove(key);
    m_listings.insert(key, entries);
}

void FakeFileBackend::setListingFailure(const QString &folder, const QString &code)
{
    QMutexLocker lock(&m_mutex);
    const QString key = QDir::cleanPath(folder);
    // The last script set for a folder wins. list() looks for a listing first, so one left here
    // would hide the failure.
    m_listings.remove(key);
    m_listingFailures.insert(key, code);
}

void FakeFileBackend::holdListing(const QString &folder)
{
    QMutexLocker lock(&m_mutex);
    // Holds are counted, and each parks one later list() call: two holds stop the next two calls
    // for the folder.
    ++m_heldListings[QDir::cleanPath(folder)];
}

// Frees the oldest call still parked, or cancels one unused hold if none is parked. After two
// holds and one list() call, the first release frees that call and the second takes the count from
// 1 to 0, so the next call does not wait.
void FakeFileBackend::releaseListing(const QString &folder)
{
    QMutexLocker lock(&m_mutex);
    const QString key = QDir::cleanPath(folder);
    for (int ticket : m_waiting.value(key)) {
        // A freed ticket stays in the waiting list until its thread wakes. Skipping it gives a
        // second release to the next call instead of losing it.
        if (!m_releasedTickets.contains(ticket)) {
            m_releasedTickets.insert(ticket);
            // Calls for all folders sleep on the same condition, so all are woken and each checks
            // its own ticket.
            m_released.wakeAll();
            return;
        }
    }
    if (m_heldListings.value(key) > 0)
        --m_heldListings[key];
}

bool FakeFileBackend::isListingWaiting(const QString &folder) const
{
    return waitingListings(folder) > 0;
}

// Calls already freed but not yet awake are left out, so the count drops as soon as
// releaseListing() returns.
int FakeFileBackend::waitingListings(const QString &folder) const
{
    QMutexLocker lock(&m_mutex);
    int count = 0;
    for (int ticket : m_waiting.value(QDir::cleanPath(folder)))
        count += m_releasedTickets.contains(ticket) ? 0 : 1;
    return count;
}

int FakeFileBackend::listCount(const QString &folder) const
{
    QMutexLocker lock(&m_mutex);
    return m_listCounts.value(QDir::cleanPath(folder));
}

int FakeFileBackend::watchCount(const QString &path) const
{
    QMutexLocker lock(&m_mutex);
    return m_watchCounts.value(QDir::cleanPath(path));
}

void FakeFileBackend::addEntry(const QString &path, bool isDir, const QString &canonicalPath)
{
    FileStat answer;
    answer.exists = true;
    answer.isDir = isDir;
    answer.isFile = !isDir;
    answer.path = path;
    answer.canonicalPath = canonicalPath.isEmpty() ? path : canonicalPath;
    setStatAnswer(path, answer);
}

// The path is stored as given, while stat() looks up the cleaned form, so pass a clean path.
void FakeFileBackend::setStatAnswer(const QString &path, const FileStat &answer)
{
    QMutexLocker lock(&m_mutex);
    m_answers.insert(path, answer);
}

void FakeFileBackend::setFileContent(const QString &path, const QByteArray &content)
{
    QMutexLocker lock(&m_mutex);
    m_contents.insert(QDir::cleanPath(path), content);
}

void FakeFileBackend::setRemote(bool remote)
{
    QMutexLocker lock(&m_mutex);
    m_remote = remote;
}

QStringList FakeFileBackend::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

void FakeFileBackend::clearCalls()
{
    QMutexLocker lock(&m_mutex);
    m_calls.clear();
}

void FakeFileBackend::emitChange(const QString &absolutePath)
{
    // No lock is held here, so a directly connected slot may call back into this object.
    emitEntryChanged(absolutePath);
}

// Takes the mutex itself, which is not recursive, so callers must record before they lock, as
// setRoot() does.
void FakeFileBackend::record(const QString &call) const
{
    QMutexLocker lock(&m_mutex);
    m_calls.append(call);
}

void FakeFileBackend::setRoot(const QString &root)
{
    record(QStringLiteral("setRoot:") + root);
    QMutexLocker lock(&m_mutex);
    m_root = root;
}

QString FakeFileBackend::root() const
{
    QMutexLocker lock(&m_mutex);
    return m_root;
}

void FakeFileBackend::setExtraRoots(const QStringList &roots)
{
    // The roots are only logged, joined with a bar; they have no effect on the answers.
    record(QStringLiteral("setExtraRoots:") + roots.join(QLatin1Char('|')));
}

void FakeFileBackend::addFile(const QString &path, const QByteArray &content)
{
    FileStat stat;
    stat.exists = true;
    stat.isFile = true;
    stat.size = content.size();
    stat.path = QDir::cleanPath(path);
    stat.canonicalPath = stat.path;
    // A fixed time keeps answers the same from run to run, and write() counts on from it.
    stat.modified = QDateTime::fromSecsSinceEpoch(1700000000);
    setStatAnswer(path, stat);
    setFileContent(path, content);
}

void FakeFileBackend::setAnswerDelay(int msecs)
{
    QMutexLocker lock(&m_mutex);
    m_answerDelay = msecs;
}

void FakeFileBackend::setAnnounceWrites(bool announce)
{
    QMutexLocker lock(&m_mutex);
    m_announceWrites = announce;
}

void FakeFileBackend::setUnreachable(bool unreachable)
{
    QMutexLocker lock(&m_mutex);
    m_unreachable = unreachable;
}

QByteArray FakeFileBackend::content(const QString &path) const
{
    QMutexLocker lock(&m_mutex);
    return m_contents.value(QDir::cleanPath(path));
}

// The sleep happens without the mutex, so other threads can go on using the object. The flag is
// read only afterwards: a call that starts reachable still fails if setUnreachable(true) comes
// during its delay.
bool FakeFileBackend::answerLate() const
{
    int delay = 0;
    {
        QMutexLocker lock(&m_mutex);
        delay = m_answerDelay;
    }
    if (delay > 0)
        QThread::msleep(ulong(delay));
    QMutexLocker lock(&m_mutex);
    return m_unreachable;
}

FileStat FakeFileBackend::stat(const QString &path) const
{
    record(QStringLiteral("stat:") + path);
    if (answerLate()) {
        const FileIoResult failed = noAnswer();
        FileStat absent;
        absent.path = QDir::cleanPath(path);
        absent.errorCode = failed.errorCode;
        absent.errorMessage = failed.errorMessage;
        absent.unreachable = true;
        return absent;
    }
    QMutexLocker lock(&m_mutex);
    const QString cleaned = QDir::cleanPath(path);
    if (m_answers.contains(cleaned))
        return m_answers.value(cleaned);
    FileStat missing;
    missing.path = cleaned;
    return missing;
}

QList<FileListEntry> FakeFileBackend::list(const QString &dirPath, const FileListOptions &,
                                           FileIoResult *result) const
{
    const QString key = QDir::cleanPath(dirPath);
    QMutexLocker lock(&m_mutex);
    // Counted before any wait, so listCount() includes calls that are still parked.
    ++m_listCounts[key];
    FileIoResult outcome = unsupported();
    QList<FileListEntry> entries;
    // The answer is chosen before the call parks. A setListing() made during the hold affects
    // later calls, not this one.
    if (m_listings.contains(key)) {
        entries = m_listings.value(key);
        outcome = FileIoResult();
        outcome.ok = true;
    } else if (m_listingFailures.contains(key)) {
        outcome.errorCode = m_listingFailures.value(key);
        outcome.errorMessage = QStringLiteral("Scripted failure");
    }
    if (m_heldListings.value(key) > 0) {
        --m_heldListings[key];
        const int ticket = m_nextTicket++;
        m_waiting[key].append(ticket);
        // Waiting gives up the mutex, so the test can still reach releaseListing(). The loop is
        // needed because a wake-up may be meant for another ticket.
        while (!m_closing && !m_releasedTickets.contains(ticket))
            m_released.wait(&m_mutex);
        m_releasedTickets.remove(ticket);
        m_waiting[key].removeOne(ticket);
        // Empty entries must go, because the destructor waits until this map is empty.
        if (m_waiting[key].isEmpty())
            m_waiting.remove(key);
        // Wakes a destructor that may be waiting for this call to leave.
        m_released.wakeAll();
    }
    if (result)
        *result = outcome;
    return entries;
}

FileIoResult FakeFileBackend::read(const QString &path, qint64 offset, qint64 maxBytes) const
{
    record(QStringLiteral("read:") + path);
    if (answerLate())
        return noAnswer();
    QMutexLocker lock(&m_mutex);
    const auto it = m_contents.constFind(QDir::cleanPath(path));
    if (it == m_contents.cend())
        return unsupported();
    FileIoResult result;
    result.ok = true;
    // A negative limit reads to the end. From 10 bytes, offset 4 with limit 3 gives 3 bytes and 4
    // + 3 = 7 is short of the end; offset 8 with limit 5 gives 2 bytes and reaches it.
    result.data = it->mid(offset, maxBytes < 0 ? -1 : maxBytes);
    result.eof = offset + result.data.size() >= it->size();
    return result;
}
// The write mode is ignored and the content replaced as a whole. An attempt on a read-only backend
// is still listed in writes(), but an unreachable one leaves no trace.
FileIoResult FakeFileBackend::write(const QString &path, const QByteArray &bytes, WriteMode)
{
    if (answerLate())
        return noAnswer();
    QMutexLocker lock(&m_mutex);
    const QString cleaned = QDir::cleanPath(path);
    m_writes.append(cleaned);
    {
        // The journal has a mutex of its own, taken while m_mutex is held. Code that needs both
        // must lock in this order or risk a deadlock.
        QMutexLocker journal(&m_journal->mutex);
        m_journal->paths.append(cleaned);
    }
    if (!m_writable)
        return unsupported();
    m_contents.insert(cleaned, bytes);
    // Starting from the earlier answer keeps the fields not set below, such as a canonical path
    // that differs from the path.
    FileStat answer = m_answers.value(cleaned);
    answer.exists = answer.isFile = true;
    answer.path = cleaned;
    if (answer.canonicalPath.isEmpty())
        answer.canonicalPath = cleaned;
    answer.size = bytes.size();
    // Each write moves the time on by one second, so it shows even when the size is unchanged.
    // After addFile() at 1700000000, two writes give 1700000001 and 1700000002.
    answer.modified = (answer.modified.isValid() ? answer.modified : QDateTime::fromSecsSinceEpoch(1700000000))
                          .addSecs(1);
    m_answers.insert(cleaned, answer);
    // Queued, so the signal goes out after this call has given up the mutex. Emitted here, a
    // direct slot that read the file back would deadlock.
    if (m_announceWrites)
        QMetaObject::invokeMethod(this, [this, cleaned] { emitEntryChanged(cleaned); }, Qt::QueuedConnection);
    FileIoResult result;
    result.ok = true;
    result.bytesWritten = bytes.size();
    return result;
}

void FakeFileBackend::setWritable(bool writable)
{
    QMutexLocker lock(&m_mutex);
    m_writable = writable;
}

QStringList FakeFileBackend::writes() const
{
    QMutexLocker lock(&m_mutex);
    return m_writes;
}
FileIoResult FakeFileBackend::mkdir(const QString &, bool) { return unsupported(); }
FileIoResult FakeFileBackend::remove(const QString &, bool) { return unsupported(); }
FileIoResult FakeFileBackend::rename(const QString &, const QString &) { return unsupported(); }
FileIoResult FakeFileBackend::copyFile(const QString &, const QString &) { return unsupported(); }
FileIoResult FakeFileBackend::moveToTrash(const QString &) { return unsupported(); }
// The attempt is counted but refused, so callers meet a backend that cannot watch.
FileIoResult FakeFileBackend::watch(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    ++m_watchCounts[QDir::cleanPath(path)];
    return unsupported();
}

// Only logged: the counts kept by watch() are not reset.
void FakeFileBackend::unwatchAll()
{
    record(QStringLiteral("unwatchAll"));
}

bool FakeFileBackend::isRemote() const
{
    QMutexLocker lock(&m_mutex);
    return m_remote;
}
