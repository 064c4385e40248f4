/*
 * Wraps a real local backend and passes each file operation through begin(), which counts and
 * records the call, then returns a Decision that the operation turns into an injected error, a
 * short write or a plain forward to m_inner. Tests set the plans through failOn(), shortWriteOn(),
 * cancelOn() and holdOn(), which store them per operation under m_mutex. Held calls sleep on the
 * one condition variable m_gate until release(), reset() or the destructor wakes them. The inner
 * backend is called with m_mutex unlocked, so a slow operation does not block the setters or the
 * counters.
 */
#include "support/FailingFileBackend.h"

#include "support/TestSupport.h"

#include <QThread>

#include "tools/ToolExecutionContext.h"
#include "workspace/LocalFileBackend.h"

#include <QDir>
#include <QMutexLocker>

namespace {

// Only the code and message are filled in; the other fields keep the defaults of FileIoResult.
FileIoResult injected(const QString &code, const QString &message)
{
    FileIoResult result;
    result.errorCode = code;
    result.errorMessage = message;
    return result;
}

} // namespace

FailingFileBackend::FailingFileBackend(QObject *parent)
    : IFileBackend(parent)
    , m_inner(new LocalFileBackend(TestSupport::looseWatch(), this))
{
    // Signal to signal, so listeners connected to this wrapper hear the changes that the inner
    // backend reports.
    connect(m_inner, &IFileBackend::entryChanged, this, &IFileBackend::entryChanged);
}

FailingFileBackend::~FailingFileBackend()
{
    QMutexLocker lock(&m_mutex);
    // Set under the lock before waking, because a held call tests it in its wait loop; a call that
    // meets a hold from here on does not sleep. The wait below gives the mutex up, which lets held
    // calls wake and count themselves out of m_waiters.
    m_closing = true;
    m_holds.clear();
    m_gate.wakeAll();
    // A held call still inside begin() must leave before the members go.
    while (m_waiters > 0)
        m_gate.wait(&m_mutex, 50);
}

// A second hold for the same operation replaces the first. The path is cleaned here and again in
// begin(), so "/a//b" matches "/a/b". For calls with two paths, begin() compares the whole text
// "source destination", not either path alone.
void FailingFileBackend::holdOn(Op op, const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_holds.insert(int(op), QDir::cleanPath(path));
}

void FailingFileBackend::release(Op op)
{
    QMutexLocker lock(&m_mutex);
    // Dropping the plan as well means that a release before the call arrives cancels the hold, and
    // later calls on that path do not stop.
    m_holds.remove(int(op));
    m_holding.remove(int(op));
    m_gate.wakeAll();
}

// Turns true under the same lock that records the call, so count() and calls() already include the
// held call. After release() it stays true until the held thread has woken up.
bool FailingFileBackend::isWaiting(Op op) const
{
    QMutexLocker lock(&m_mutex);
    return m_waiting.value(int(op));
}

QString FailingFileBackend::opName(Op op)
{
    switch (op) {
    case Op::Stat: return QStringLiteral("stat");
    case Op::List: return QStringLiteral("list");
    case Op::Read: return QStringLiteral("read");
    case Op::Write: return QStringLiteral("write");
    case Op::Mkdir: return QStringLiteral("mkdir");
    case Op::Remove: return QStringLiteral("remove");
    case Op::Rename: return QStringLiteral("rename");
    case Op::CopyFile: return QStringLiteral("copy_file");
    case Op::MoveToTrash: return QStringLiteral("move_to_trash");
    case Op::Watch: return QStringLiteral("watch");
    case Op::CopySymlink: return QStringLiteral("copy_symlink");
    }
    // Reached only for a value outside the enumerators.
    return QString();
}

void FailingFileBackend::failOn(Op op, int nth, const QString &code, const QString &message)
{
    QMutexLocker lock(&m_mutex);
    // Turns the relative number into an absolute call number. After 3 reads, nth 2 gives 5, and
    // begin() fails the read whose count reaches 5. Zero is kept as it is, since begin() takes it
    // as every call. There is one fault per operation, so a new one replaces the old.
    const int at = nth == 0 ? 0 : m_counts.value(int(op)) + nth;
    m_faults.insert(int(op), Fault{at, code, message});
}

void FailingFileBackend::shortWriteOn(int nth, qint64 keptBytes)
{
    QMutexLocker lock(&m_mutex);
    // Absolute like the number in failOn(): after 4 writes, nth 1 picks the 5th.
    m_shortWriteNth = m_counts.value(int(Op::Write)) + nth;
    m_shortWriteKept = keptBytes;
}

void FailingFileBackend::cancelOn(Op op, int nth, std::shared_ptr<CancellationToken> token)
{
    QMutexLocker lock(&m_mutex);
    // Zero has no "every call" meaning here: it names a call already counted, so the token would
    // not be cancelled.
    m_cancels.insert(int(op), Cancel{m_counts.value(int(op)) + nth, std::move(token)});
}

void FailingFileBackend::setListDelayMs(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_listDelayMs = ms;
}

void FailingFileBackend::reset()
{
    QMutexLocker lock(&m_mutex);
    m_listDelayMs = 0;
    m_counts.clear();
    m_calls.clear();
    m_faults.clear();
    m_cancels.clear();
    m_holds.clear();
    // Clearing this ends the wait loop of calls being held, so a reset also lets them go on. Each
    // of them clears its own m_waiting entry when it wakes.
    m_holding.clear();
    m_gate.wakeAll();
    m_shortWriteNth = 0;
    m_shortWriteKept = 0;
}

IFileBackend::WriteMode FailingFileBackend::lastWriteMode() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastWriteMode;
}

int FailingFileBackend::count(Op op) const
{
    QMutexLocker lock(&m_mutex);
    return m_counts.value(int(op));
}

QStringList FailingFileBackend::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

// Everything about the call is decided in one locked section, before any hold. A fault added while
// a call is held therefore does not change that call, only later ones.
FailingFileBackend::Decision FailingFileBackend::begin(Op op, const QString &what) const
{
    Decision decision;
    std::shared_ptr<CancellationToken> toCancel;
    {
        QMutexLocker lock(&m_mutex);
        // Numbers start at 1, because a missing entry is created as 0 and then raised. Failed and
        // held calls count too.
        const int n = ++m_counts[int(op)];
        m_calls.append(opName(op) + QLatin1Char(' ') + what);
        const auto fault = m_faults.constFind(int(op));
        if (fault != m_faults.cend() && (fault->nth == 0 || fault->nth == n)) {
            decision.fail = true;
            decision.code = fault->code;
            decision.message = fault->message;
        }
        if (op == Op::Write && m_shortWriteNth > 0 && m_shortWriteNth == n) {
            decision.shortWrite = true;
            decision.keptBytes = m_shortWriteKept;
        }
        const auto cancel = m_cancels.constFind(int(op));
        if (cancel != m_cancels.cend() && cancel->nth == n)
            toCancel = cancel->token;
        const auto hold = m_holds.constFind(int(op));
        // Only one call per operation is held at a time; a second call on the same path passes
        // while the first waits.
        if (hold != m_holds.cend() && !m_holding.value(int(op)) && *hold == QDir::cleanPath(what)) {
            m_holding[int(op)] = true;
            m_waiting[int(op)] = true;
            ++m_waiters;
            // A loop, since the gate is shared by all operations: releasing a read also wakes a
            // held write, which must go back to sleep.
            while (!m_closing && m_holding.value(int(op)))
                m_gate.wait(&m_mutex);
            m_waiting[int(op)] = false;
            --m_waiters;
            // Tells a destructor waiting for m_waiters to reach 0 that this call has left.
            m_gate.wakeAll();
        }
    }
    // Done after the mutex is unlocked, so code run by the cancellation can call this backend
    // without a deadlock. If the same call is also held, the token is cancelled only after the
    // hold ends.
    if (toCancel)
        toCancel->requestCancel();
    return decision;
}

void FailingFileBackend::setRoot(const QString &root)
{
    m_inner->setRoot(root);
}

QString FailingFileBackend::root() const
{
    return m_inner->root();
}

void FailingFileBackend::setExtraRoots(const QStringList &roots)
{
    m_inner->setExtraRoots(roots);
}

FileStat FailingFileBackend::stat(const QString &path) const
{
    const Decision d = begin(Op::Stat, path);
    if (d.fail) {
        FileStat st;
        st.path = path;
        st.errorCode = d.code;
        st.errorMessage = d.message;
        return st;
    }
    return m_inner->stat(path);
}

QList<FileListEntry> FailingFileBackend::list(const QString &dirPath,
                                              const FileListOptions &options,
                                              FileIoResult *result) const
{
    const Decision d = begin(Op::List, dirPath);
    int delayMs = 0;
    {
        QMutexLocker lock(&m_mutex);
        delayMs = m_listDelayMs;
    }
    // Sleeps outside the lock so that other threads go on meanwhile. A list call that is set to
    // fail is delayed as well.
    if (delayMs > 0)
        QThread::msleep(delayMs);
    if (d.fail) {
        if (result)
            *result = injected(d.code, d.message);
        return {};
    }
    return m_inner->list(dirPath, options, result);
}

FileIoResult FailingFileBackend::read(const QString &path, qint64 offset, qint64 maxBytes) const
{
    const Decision d = begin(Op::Read, path);
    return d.fail ? injected(d.code, d.message) : m_inner->read(path, offset, maxBytes);
}

FileIoResult FailingFileBackend::write(const QString &path, const QByteArray &bytes,
                                       WriteMode mode)
{
    {
        // Stored before begin(), so the mode can be read while this write is held, and is kept for
        // failing writes too.
        QMutexLocker lock(&m_mutex);
        m_lastWriteMode = mode;
    }
    const Decision d = begin(Op::Write, path);
    if (d.fail)
        return injected(d.code, d.message);
    // An injected failure wins over a short write on the same call. With keptBytes 4, a 10-byte
    // write in a non-atomic mode sends the first 4 bytes to the inner backend, and the caller gets
    // the error whatever the inner write returned.
    if (d.shortWrite) {
        if (mode != WriteMode::Atomic)
            m_inner->write(path, bytes.left(d.keptBytes), mode);
        return injected(QStringLiteral("io_error"), QStringLiteral("Short write"));
    }
    return m_inner->write(path, bytes, mode);
}

FileIoResult FailingFileBackend::mkdir(const QString &path, bool createParents)
{
    const Decision d = begin(Op::Mkdir, path);
    return d.fail ? injected(d.code, d.message) : m_inner->mkdir(path, createParents);
}

FileIoResult FailingFileBackend::remove(const QString &path, bool recursive)
{
    const Decision d = begin(Op::Remove, path);
    return d.fail ? injected(d.code, d.message) : m_inner->remove(path, recursive);
}

FileIoResult FailingFileBackend::rename(const QString &source, const QString &destination)
{
    // Both paths go into one record, which is also the text that a hold is matched against.
    const Decision d = begin(Op::Rename, source + QLatin1Char(' ') + destination);
    return d.fail ? injected(d.code, d.message) : m_inner->rename(source, destination);
}

FileIoResult FailingFileBackend::copyFile(const QString &source, const QString &destination)
{
    const Decision d = begin(Op::CopyFile, source + QLatin1Char(' ') + destination);
    return d.fail ? injected(d.code, d.message) : m_inner->copyFile(source, destination);
}

FileIoResult FailingFileBackend::moveToTrash(const QString &path)
{
    const Decision d = begin(Op::MoveToTrash, path);
    return d.fail ? injected(d.code, d.message) : m_inner->moveToTrash(path);
}

FileIoResult FailingFileBackend::copySymlink(const QString &source, const QString &destination)
{
    const Decision d = begin(Op::CopySymlink, source + QLatin1Char(' ') + destination);
    return d.fail ? injected(d.code, d.message) : m_inner->copySymlink(source, destination);
}

FileIoResult FailingFileBackend::watch(const QString &path)
{
    const Decision d = begin(Op::Watch, path);
    return d.fail ? injected(d.code, d.message) : m_inner->watch(path);
}

// Like the root setters, this goes straight to the inner backend and is not counted, recorded or
// open to faults.
void FailingFileBackend::unwatchAll()
{
    m_inner->unwatchAll();
}
