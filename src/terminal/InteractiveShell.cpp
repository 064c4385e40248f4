/*
 * Runs a local shell through one of two objects, each on its own thread, and folds their reports
 * into a single starting, running or ended state. A start is queued to the pseudo-terminal first;
 * if that fails or does not exist, the same start moves on to the pipe worker. Requests go down as
 * queued calls, and results come back as signals carrying the generation of their start, which the
 * slots compare with m_generation before acting. stop() announces the end itself without waiting,
 * and the flags it leaves behind keep a late report from ending the session twice.
 */
#include "terminal/InteractiveShell.h"

#include "shell/ShellProfile.h"
#include "terminal/InteractiveShellWorker.h"
#include "terminal/UnixPtySession.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>

InteractiveShell::InteractiveShell(QObject *parent)
    : IPtyBackend(parent)
{
    ensureWorker();
}

InteractiveShell::~InteractiveShell()
{
    stop();
    if (m_ptyThread) {
        // Leaving the event loop fires finished, whose deleteLater destroys the session object on
        // its own thread; the wait gives that up to two seconds.
        m_ptyThread->quit();
        m_ptyThread->wait(2000);
    }
    if (m_workerThread) {
        m_workerThread->quit();
        m_workerThread->wait(1500);
    }
}

void InteractiveShell::start(const QString &workingDirectory, int cols, int rows)
{
    requestStart(workingDirectory, cols, rows);
}

bool InteractiveShell::write(const QByteArray &bytes, QString *error)
{
    return writeBytes(bytes, error);
}

bool InteractiveShell::writeLine(const QString &line, QString *error)
{
    return writeBytes((line + QLatin1Char('\n')).toUtf8(), error);
}

void InteractiveShell::requestStart(const QString &workingDirectory, int cols, int rows)
{
    if (!acceptStart(workingDirectory))
        return;
    m_workingDirectory = workingDirectory;
    m_starting = true;
    m_ptyFirst = true;
    // Smaller sizes are raised to a minimum, so a request for 10 by 5 starts a shell of 20 by 8.
    m_cols = std::max(cols, 20);
    m_rows = std::max(rows, 8);
    m_exitReported = false;
    m_usingPty = false;
    // Counted up before anything is queued, so a report still on its way from the previous shell
    // no longer matches.
    ++m_generation;
    emit starting();
    ensurePty();
    if (m_pty) {
        // Called by name, so the slot's name and argument types must match this text exactly; a
        // mismatch shows only at run time.
        QMetaObject::invokeMethod(m_pty, "startSession", Qt::QueuedConnection,
                                  Q_ARG(QString, m_workingDirectory), Q_ARG(int, m_cols),
                                  Q_ARG(int, m_rows), Q_ARG(quint64, m_generation));
    } else {
        m_ptyFirst = false;
        startPipeFallback();
    }
}

void InteractiveShell::ensurePty()
{
    // The disabled flag counts only until the first session object exists; after that the object
    // is reused for each start.
    if (m_pty || m_ptyDisabled)
        return;
    m_ptyThread = new QThread(this);
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread.
    m_pty = new UnixPtySession;
    m_pty->moveToThread(m_ptyThread);
    connect(m_ptyThread, &QThread::finished, m_pty, &QObject::deleteLater);
    // The signals are emitted on the session's thread and this object lives on another, so Qt
    // queues them and the slots run here.
    connect(m_pty, &UnixPtySession::started, this, &InteractiveShell::onPtyStarted);
    connect(m_pty, &UnixPtySession::startFailed, this, &InteractiveShell::onPtyFailed);
    connect(m_pty, &UnixPtySession::output, this, &InteractiveShell::onPtyOutput);
    connect(m_pty, &UnixPtySession::exited, this, &InteractiveShell::onPtyExited);
    m_ptyThread->start();
}

void InteractiveShell::ensureWorker()
{
    if (m_worker)
        return;
    m_workerThread = new QThread(this);
    m_worker = new InteractiveShellWorker;
    m_worker->moveToThread(m_workerThread);
    connect(m_workerThread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &InteractiveShellWorker::shellStarted, this, &InteractiveShell::onWorkerStarted);
    connect(m_worker, &InteractiveShellWorker::shellFailed, this, &InteractiveShell::onWorkerFailed);
    connect(m_worker, &InteractiveShellWorker::outputReady, this, &InteractiveShell::onWorkerOutput);
    connect(m_worker, &InteractiveShellWorker::shellExited, this, &InteractiveShell::onWorkerExited);
    m_workerThread->start();
}

// Hands the current start to the pipe worker under the same generation, with m_starting still set,
// so callers see one start and no second starting(). The program is $SHELL if it names an
// executable file, else the profile's program, else /bin/sh.
void InteractiveShell::startPipeFallback()
{
    ensureWorker();
    const QString fromEnv = QString::fromLocal8Bit(qgetenv("SHELL"));
    const QFileInfo envInfo(fromEnv);
    if (!fromEnv.isEmpty() && envInfo.isFile() && envInfo.isExecutable())
        m_pipeProgram = fromEnv;
    else
        m_pipeProgram = ShellProfile::current().program;
    if (m_pipeProgram.isEmpty())
        m_pipeProgram = QStringLiteral("/bin/sh");
    // With a pipe as its input a shell would not take itself for interactive, so -i asks for it.
    QMetaObject::invokeMethod(m_worker, "startShell", Qt::QueuedConnection,
                              Q_ARG(QString, m_pipeProgram),
                              Q_ARG(QStringList, QStringList{QStringLiteral("-i")}),
                              Q_ARG(QString, m_workingDirectory), Q_ARG(quint64, m_generation));
}

void InteractiveShell::onPtyStarted(quint64 generation, const QString &program)
{
    if (generation != m_generation)
        return;
    // stop() came while the shell was still starting: the generation still matches, but the new
    // shell is no longer wanted, so it is stopped and never announced.
    if (!m_starting) {
        QMetaObject::invokeMethod(m_pty, "stopSession", Qt::QueuedConnection);
        return;
    }
    m_starting = false;
    m_ptyFirst = false;
    m_running = true;
    m_usingPty = true;
    m_exitReported = false;
    emit started(program);
}

void InteractiveShell::onPtyFailed(quint64 generation, const QString &error)
{
    if (generation != m_generation || !m_starting)
        return;
    // The first failure of a start is not reported; it only switches to the pipe. Clearing
    // m_ptyFirst beforehand means a further failure of this start would reach startFailed().
    if (m_ptyFirst) {
        m_usingPty = false;
        m_ptyFirst = false;
        startPipeFallback();
        return;
    }
    m_usingPty = false;
    m_starting = false;
    m_running = false;
    emit startFailed(error);
}

void InteractiveShell::onPtyOutput(quint64 generation, const QString &chunk)
{
    // Only the generation counts here, so output still queued when stop() is called is passed on
    // until the next start.
    if (generation == m_generation)
        emit output(chunk);
}

void InteractiveShell::onPtyExited(quint64 generation, int exitCode, const QString &error)
{
    if (generation != m_generation)
        return;
    // After stop() both flags are already clear, so the session's own exit report falls through
    // and exited() is not emitted again.
    if (m_starting || m_running) {
        m_starting = false;
        m_running = false;
        m_usingPty = false;
        if (m_exitReported)
            m_exitReported = false;
        else
            emit exited(exitCode, error);
    } else if (m_usingPty) {
        m_usingPty = false;
        m_exitReported = false;
    }
}

void InteractiveShell::onWorkerStarted(quint64 generation, const QString &program)
{
    if (generation != m_generation)
        return;
    if (!m_starting) {
        QMetaObject::invokeMethod(m_worker, "stopShell", Qt::QueuedConnection);
        return;
    }
    m_starting = false;
    m_usingPty = false;
    m_exitReported = false;
    m_running = true;
    emit started(program);
}

void InteractiveShell::onWorkerFailed(quint64 generation, const QString &error)
{
    if (generation != m_generation || !(m_starting || m_running))
        return;
    m_usingPty = false;
    m_starting = false;
    m_running = false;
    emit startFailed(error);
}

void InteractiveShell::onWorkerOutput(quint64 generation, const QString &chunk)
{
    if (generation == m_generation)
        emit output(chunk);
}

void InteractiveShell::onWorkerExited(quint64 generation, int exitCode, const QString &error)
{
    if (generation != m_generation || m_usingPty)
        return;
    m_starting = false;
    m_running = false;
    if (m_exitReported)
        m_exitReported = false;
    else
        emit exited(exitCode, error);
}

// True means the bytes were queued or there were none to send, not that the shell has read them.
// Input is refused while the shell is still starting.
bool InteractiveShell::writeBytes(const QByteArray &bytes, QString *error)
{
    if (!m_running) {
        if (error)
            *error = tr("Shell is not running.");
        return false;
    }
    if (bytes.isEmpty())
        return true;
    if (m_usingPty && m_pty) {
        QMetaObject::invokeMethod(m_pty, "writeBytesQueued", Qt::QueuedConnection,
                                  Q_ARG(QByteArray, bytes));
    } else if (m_worker) {
        QMetaObject::invokeMethod(m_worker, "writeBytes", Qt::QueuedConnection,
                                  Q_ARG(QByteArray, bytes));
    } else {
        if (error)
            *error = tr("Shell is not running.");
        return false;
    }
    return true;
}

void InteractiveShell::resize(int cols, int rows)
{
    m_cols = std::max(cols, 20);
    m_rows = std::max(rows, 8);
    // A pipe has no screen size, so only a running pseudo-terminal is told of the change.
    if (m_running && m_usingPty && m_pty) {
        QMetaObject::invokeMethod(m_pty, "resizeQueued", Qt::QueuedConnection, Q_ARG(int, m_cols),
                                  Q_ARG(int, m_rows));
    }
}

void InteractiveShell::stop()
{
    // Taken before the flags are cleared, since it decides whether there is an end to announce;
    // stopping an idle shell emits nothing.
    const bool wasActive = m_starting || m_running;
    m_ptyFirst = false;
    m_starting = false;
    m_running = false;
    if (m_pty)
        QMetaObject::invokeMethod(m_pty, "stopSession", Qt::QueuedConnection);
    if (m_worker)
        QMetaObject::invokeMethod(m_worker, "stopShell", Qt::QueuedConnection);
    if (wasActive && !m_exitReported) {
        // Set before the signal, so a slot that asks for the state or calls stop() again finds the
        // session already ended.
        m_exitReported = true;
        m_usingPty = false;
        emit exited(0, QString());
    }
    m_usingPty = false;
}
