/*
 * Drives a remote terminal through a RemotePtyIo object on its own thread, while the session flags
 * stay here behind m_mutex. Requests are posted to the worker's event queue and run there in the
 * order of the calls; reports come back as queued signals to the apply methods, which change the
 * flags under the lock and emit once it is released, so slots can query the backend. The
 * destructor does not wait for the worker: the thread outlives the backend, cleans up through its
 * finished signal, and is given a limited time when the application ends.
 */
#include "terminal/RemotePtyBackend.h"

#include "terminal/RemotePtyIo.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QSet>
#include <QThread>

namespace {

// Worker threads still running, so the process does not tear Qt down under one that is
// sending its last close request.
QMutex g_liveMutex;
QSet<QThread *> g_liveThreads; // guarded by g_liveMutex
constexpr int kExitWaitMs = 4000;

void waitForLiveWorkers()
{
    // Copied under the lock and waited for without it: each ending thread takes the same mutex to
    // remove itself and would be blocked if it were held here.
    QList<QThread *> threads;
    {
        QMutexLocker lock(&g_liveMutex);
        threads = g_liveThreads.values();
    }
    // One deadline for all threads together, so three slow ones still cost 4 seconds at most, not
    // 12.
    const QDeadlineTimer deadline(kExitWaitMs);
    // Each was told to quit by its backend's destructor, behind its close request.
    for (QThread *thread : threads)
        thread->wait(deadline);
}

void trackWorker(QThread *thread)
{
    // A function-local static is initialised once, so the exit routine is not added again for each
    // backend.
    static const bool registered = [] {
        qRegisterMetaType<RemotePtyIo *>();
        if (QCoreApplication::instance())
            qAddPostRoutine(waitForLiveWorkers);
        return true;
    }();
    Q_UNUSED(registered);
    {
        QMutexLocker lock(&g_liveMutex);
        g_liveThreads.insert(thread);
    }
    // Direct: runs on the worker thread as it ends, before anything can delete it.
    QObject::connect(thread, &QThread::finished, [thread] {
        QMutexLocker lock(&g_liveMutex);
        g_liveThreads.remove(thread);
    });
}

} // namespace

RemotePtyBackend::RemotePtyBackend(const QString &host, quint16 port, const QString &token,
                                   QObject *parent)
    : IPtyBackend(parent)
    , m_workerThread(new QThread)
    , m_io(new RemotePtyIo(host, port, token))
{
    // Neither the thread nor the I/O object has a parent, since both must be able to outlive the
    // backend.
    m_workerThread->setObjectName(QStringLiteral("RemotePtyIo"));
    m_io->moveToThread(m_workerThread);
    // With the backend as context: reports still queued when it goes are dropped.
    connect(m_io, &RemotePtyIo::started, this, &RemotePtyBackend::applyStarted, Qt::QueuedConnection);
    connect(m_io, &RemotePtyIo::startFailed, this, &RemotePtyBackend::applyStartFailed,
            Qt::QueuedConnection);
    connect(m_io, &RemotePtyIo::output, this, &RemotePtyBackend::applyOutput, Qt::QueuedConnection);
    connect(m_io, &RemotePtyIo::exited, this, &RemotePtyBackend::applyExited, Qt::QueuedConnection);
    // The I/O object is deleted on the worker thread as it ends; the thread object belongs to the
    // thread that created it and is deleted there.
    connect(m_workerThread, &QThread::finished, m_io, &QObject::deleteLater);
    connect(m_workerThread, &QThread::finished, m_workerThread, &QObject::deleteLater);
    // Must come before start(), so that the thread is listed and its finished handler connected
    // before it can end.
    trackWorker(m_workerThread);
    m_workerThread->start();
}

void RemotePtyBackend::setEndpoint(const QString &host, quint16 port, const QString &token)
{
    // The lambda holds the I/O pointer rather than this, because it may run after the backend is
    // gone.
    RemotePtyIo *io = m_io;
    QMetaObject::invokeMethod(
        io, [io, host, port, token] { io->setEndpoint(host, port, token); }, Qt::QueuedConnection);
}

RemotePtyBackend::~RemotePtyBackend()
{
    stop();
    // Never waited for: a create request may hold the worker for seconds. The quit is queued
    // behind the close request, so that still goes out first.
    QThread *thread = m_workerThread;
    QMetaObject::invokeMethod(m_io, [thread] { thread->quit(); }, Qt::QueuedConnection);
    m_io = nullptr;
    m_workerThread = nullptr;
}

void RemotePtyBackend::start(const QString &workingDirectory, int cols, int rows)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_starting || m_running) {
            // Released before the signal, so a slot may call isRunning() or start() without
            // meeting a held lock.
            lock.unlock();
            emit startFailed(tr("Shell is already running."));
            return;
        }
        m_ended = false;
        m_workingDirectory = workingDirectory;
        m_starting = true;
    }
    emit starting();
    if (!m_io) {
        applyStartFailed(tr("Remote terminal I/O is unavailable."));
        return;
    }
    RemotePtyIo *io = m_io;
    QMetaObject::invokeMethod(
        io, [io, workingDirectory, cols, rows] { io->startSession(workingDirectory, cols, rows); },
        Qt::QueuedConnection);
}

bool RemotePtyBackend::write(const QByteArray &bytes, QString *error)
{
    {
        QMutexLocker lock(&m_mutex);
        // Input is accepted while the terminal is still starting, but refused from the moment
        // stop() sets m_ended, before the worker has closed anything.
        if (m_ended || (!m_running && !m_starting)) {
            if (error)
                *error = tr("Shell is not running.");
            return false;
        }
    }
    if (bytes.isEmpty() || !m_io)
        return true;
    // Queued behind the create request while starting, so it goes once the terminal exists.
    RemotePtyIo *io = m_io;
    QMetaObject::invokeMethod(io, [io, bytes] { io->writeBytes(bytes); }, Qt::QueuedConnection);
    return true;
}

void RemotePtyBackend::resize(int cols, int rows)
{
    if (!m_io)
        return;
    RemotePtyIo *io = m_io;
    // Sizes are passed on as given, with no minimum applied here.
    QMetaObject::invokeMethod(io, [io, cols, rows] { io->resizeSession(cols, rows); },
                              Qt::QueuedConnection);
}

// Refuses further input at once and queues the close, but does not emit exited() itself; that
// comes only from applyExited() when the worker reports the end.
void RemotePtyBackend::stop()
{
    {
        QMutexLocker lock(&m_mutex);
        // Once the session has ended, a repeated stop() posts no second close request.
        if (m_ended && !m_running && !m_starting)
            return;
        m_ended = true;
        m_starting = false;
        m_running = false;
    }
    if (!m_io)
        return;
    RemotePtyIo *io = m_io;
    QMetaObject::invokeMethod(io, [io] { io->stopSession(); }, Qt::QueuedConnection);
}

bool RemotePtyBackend::isRunning() const
{
    QMutexLocker lock(&m_mutex);
    return m_running;
}

bool RemotePtyBackend::isStarting() const
{
    QMutexLocker lock(&m_mutex);
    return m_starting;
}

bool RemotePtyBackend::usingConPty() const
{
    QMutexLocker lock(&m_mutex);
    return m_conpty;
}

QString RemotePtyBackend::workingDirectory() const
{
    QMutexLocker lock(&m_mutex);
    return m_workingDirectory;
}

void RemotePtyBackend::applyStarted(const QString &program, bool conpty)
{
    {
        QMutexLocker lock(&m_mutex);
        // Stored before started() goes out, so a slot that asks usingConPty() gets the answer for
        // this session.
        m_conpty = conpty;
        m_starting = false;
        m_running = true;
        m_ended = false;
    }
    emit started(program);
}

void RemotePtyBackend::applyStartFailed(const QString &error)
{
    {
        QMutexLocker lock(&m_mutex);
        m_ended = true;
        m_starting = false;
        m_running = false;
    }
    emit startFailed(error);
}

void RemotePtyBackend::applyOutput(const QString &chunk)
{
    if (!chunk.isEmpty())
        emit output(chunk);
}

void RemotePtyBackend::applyExited(int exitCode, const QString &error)
{
    {
        QMutexLocker lock(&m_mutex);
        // With m_ended set and the other flags clear, a stop() called from a slot of exited()
        // returns at once.
        m_ended = true;
        m_starting = false;
        m_running = false;
    }
    emit exited(exitCode, error);
}
