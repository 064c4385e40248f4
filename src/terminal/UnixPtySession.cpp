/*
 * Runs a shell on a pseudo-terminal and carries its bytes both ways without blocking the thread on
 * the terminal. A start opens the master side, forks, and turns the child into the shell on the
 * slave side; the parent then watches the master with socket notifiers. Readable data is decoded
 * and emitted as text, while input the terminal cannot take yet waits in order until it becomes
 * writable. End of output, a read error, a stop and destruction meet in one closing routine, which
 * releases the descriptor, reaps the child and reports the exit once per start.
 */
#include "terminal/UnixPtySession.h"

#include "shell/ShellProfile.h"
#include "terminal/AnsiTextHelper.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Reads errno, so callers build the message before they close a descriptor, which could overwrite
// it.
QString posixError(const char *call)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromLocal8Bit(strerror(errno)));
}

// An out-of-range size falls back to the usual default instead of the nearest bound: 1000 columns
// become 80, not 999.
int clampCols(int cols) { return cols >= 1 && cols <= 999 ? cols : 80; }
int clampRows(int rows) { return rows >= 1 && rows <= 999 ? rows : 24; }

// Cuts a value that does not fit and always terminates it: 600 bytes into a 512-byte buffer keep
// the first 511. The size must be at least 1, or size - 1 wraps around.
void copyFixed(char *dest, size_t size, const QByteArray &value)
{
    const size_t n = std::min(size - 1, size_t(value.size()));
    memcpy(dest, value.constData(), n);
    dest[n] = '\0';
}

bool isExecutableFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Maps a wait status to one number as shells do: exit 3 gives 3, death by SIGKILL (9) gives 128 +
// 9 = 137, and anything else gives -1.
int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

UnixPtySession::UnixPtySession(QObject *parent)
    : QObject(parent)
{
}

UnixPtySession::~UnixPtySession()
{
    stopSession();
}

bool UnixPtySession::slaveNameForMaster(int masterFd, char *buffer, size_t bufferSize)
{
    if (!buffer || bufferSize == 0)
        return false;
    return ptsname_r(masterFd, buffer, bufferSize) == 0;
}

QString UnixPtySession::resolveShell()
{
    const QString fromEnv = QString::fromLocal8Bit(qgetenv("SHELL"));
    if (isExecutableFile(fromEnv))
        return fromEnv;
    const QString profile = ShellProfile::current().program;
    if (!profile.isEmpty() && QFileInfo::exists(profile))
        return profile;
    for (const char *fallback : {"/bin/bash", "/bin/sh"}) {
        if (QFileInfo::exists(QLatin1String(fallback)))
            return QLatin1String(fallback);
    }
    return QString();
}

void UnixPtySession::startSession(const QString &workingDirectory, int cols, int rows,
                                  quint64 generation)
{
    // A refused start reports its own generation and leaves that of the running shell untouched.
    if (m_running.load()) {
        emit startFailed(generation, tr("Unix PTY session already running."));
        return;
    }
    m_generation = generation;
    // Re-arms the single exit report and drops what the previous shell left, so none of its bytes
    // reach the new one.
    m_exitReported.store(false);
    m_utf8Carry.clear();
    m_pendingInput.clear();
    QString error;
    if (spawn(workingDirectory, cols, rows, &error)) {
        // The notifier fires only from the event loop, so started goes out before any output of
        // this shell.
        m_running.store(true);
        emit started(generation, m_shellProgram + QStringLiteral(" (PTY)"));
    } else {
        emit startFailed(generation, error);
    }
}

bool UnixPtySession::spawn(const QString &workingDirectory, int cols, int rows, QString *error)
{
    m_shellProgram = resolveShell();
    if (m_shellProgram.isEmpty()) {
        *error = tr("No interactive shell found (SHELL, /bin/bash, /bin/sh).");
        return false;
    }
    if (!QFileInfo(workingDirectory).isDir()) {
        *error = tr("Working directory is not a directory.");
        return false;
    }
    // O_NOCTTY keeps this terminal from becoming the program's own controlling terminal; O_CLOEXEC
    // keeps the master out of other programs it executes.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        *error = posixError("posix_openpt");
        return false;
    }
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        *error = posixError("grantpt/unlockpt");
        ::close(master);
        return false;
    }
    char slaveName[128];
    if (!slaveNameForMaster(master, slaveName, sizeof slaveName)) {
        *error = posixError("ptsname");
        ::close(master);
        return false;
    }

    // Everything the child touches is built here: after fork it only makes system calls.
    char cwdBuf[4096];
    char shellBuf[512];
    copyFixed(cwdBuf, sizeof cwdBuf, workingDirectory.toLocal8Bit());
    copyFixed(shellBuf, sizeof shellBuf, m_shellProgram.toLocal8Bit());
    // The size is set through the master before the fork: a child setting it itself could
    // overwrite a resize that arrives right after the start.
    m_masterFd = master;
    applyWinsize(cols, rows);
    // Until the fork succeeds only the local variable owns the descriptor; a failed fork closes it
    // there and the member must not keep a stale number.
    m_masterFd = -1;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    env.insert(QStringLiteral("COLORTERM"), QStringLiteral("truecolor"));
    // Inherited values would describe another terminal, and programs that honour them would ignore
    // the size set here.
    env.remove(QStringLiteral("COLUMNS"));
    env.remove(QStringLiteral("LINES"));
    std::vector<QByteArray> envStrings;
    for (const QString &key : env.keys())
        envStrings.push_back((key + QLatin1Char('=') + env.value(key)).toLocal8Bit());
    // These pointers lead into envStrings, which must stay unchanged until execve; the list ends
    // with a null pointer.
    std::vector<char *> envp;
    for (QByteArray &entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char dashI[] = "-i";
    char *argv[] = {shellBuf, dashI, nullptr};

    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigset_t emptyMask;
    sigemptyset(&emptyMask);

    const pid_t pid = fork();
    if (pid < 0) {
        *error = posixError("fork");
        ::close(master);
        return false;
    }
    if (pid == 0) {
        // The shell must not inherit a blocked or ignored signal from this program.
        sigprocmask(SIG_SETMASK, &emptyMask, nullptr);
        for (int sig = 1; sig < 32; ++sig)
            sigaction(sig, &defaultAction, nullptr);
        ::close(master);
        // A new session has no controlling terminal, so the slave can become it. It also makes the
        // child a group leader, which lets closeSession signal the group by -pid.
        if (setsid() < 0)
            _exit(127);
        const int slave = ::open(slaveName, O_RDWR);
        if (slave < 0)
            _exit(127);
        (void)ioctl(slave, TIOCSCTTY, 0);
        if (dup2(slave, 0) < 0 || dup2(slave, 1) < 0 || dup2(slave, 2) < 0)
            _exit(127);
        // A slave that already is 0, 1 or 2 is one of the standard streams and must stay open.
        if (slave > 2)
            ::close(slave);
        // By now the parent may have reported success, so a failure here or in execve surfaces as
        // exited, not as startFailed.
        if (chdir(cwdBuf) != 0)
            _exit(127);
        execve(shellBuf, argv, envp.data());
        _exit(127);
    }

    m_masterFd = master;
    m_childPid = pid;
    // The read and write loops run until the call would block; on a blocking descriptor they would
    // hang the thread.
    const int flags = fcntl(master, F_GETFL);
    if (flags != -1)
        fcntl(master, F_SETFL, flags | O_NONBLOCK);
    m_readNotifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &UnixPtySession::onMasterReadable);
    return true;
}

void UnixPtySession::onMasterReadable()
{
    if (m_masterFd < 0)
        return;
    QByteArray chunk;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_masterFd, buffer, sizeof buffer);
        if (n > 0) {
            chunk.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Decided before the output is emitted, since the decoder and the connected slots may
        // change errno.
        const bool wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (!chunk.isEmpty()) {
            const QString text = AnsiTextHelper::decodeUtf8Incremental(&m_utf8Carry, chunk);
            if (!text.isEmpty())
                emit output(m_generation, text);
        }
        // End of file or a real error, such as the EIO Linux gives once the slave side is closed,
        // ends the session. The last text has already been emitted, so it precedes exited.
        if (!wouldBlock)
            closeSession(0, QString());
        return;
    }
}

void UnixPtySession::writeBytesQueued(const QByteArray &bytes)
{
    if (m_masterFd < 0 || bytes.isEmpty())
        return;
    m_pendingInput.append(bytes);
    // An enabled notifier means the terminal is full; the bytes just appended then wait their turn
    // behind the earlier ones.
    if (!m_writeNotifier || !m_writeNotifier->isEnabled())
        flushInput();
}

void UnixPtySession::onMasterWritable()
{
    // A writable terminal would keep firing the notifier; flushInput enables it again only if
    // input remains.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    flushInput();
}

void UnixPtySession::flushInput()
{
    // Counts the bytes taken so far: if 6 of 10 are accepted before the terminal fills up, those 6
    // are removed and 4 wait for the next call.
    qsizetype done = 0;
    while (done < m_pendingInput.size()) {
        const ssize_t n = ::write(m_masterFd, m_pendingInput.constData() + done,
                                  size_t(m_pendingInput.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The terminal's input buffer is full: go on once the shell has read some.
            m_pendingInput.remove(0, done);
            if (!m_writeNotifier) {
                m_writeNotifier = new QSocketNotifier(m_masterFd, QSocketNotifier::Write, this);
                connect(m_writeNotifier, &QSocketNotifier::activated, this,
                        &UnixPtySession::onMasterWritable);
            }
            m_writeNotifier->setEnabled(true);
            return;
        }
        // The terminal is gone; its input goes with it.
        break;
    }
    m_pendingInput.clear();
}

void UnixPtySession::resizeQueued(int cols, int rows)
{
    applyWinsize(cols, rows);
}

void UnixPtySession::applyWinsize(int cols, int rows)
{
    if (m_masterFd < 0)
        return;
    struct winsize ws = {};
    ws.ws_col = static_cast<unsigned short>(clampCols(cols));
    ws.ws_row = static_cast<unsigned short>(clampRows(rows));
    (void)ioctl(m_masterFd, TIOCSWINSZ, &ws);
}

void UnixPtySession::stopSession()
{
    if (m_masterFd >= 0 || m_childPid > 0)
        closeSession(0, QString());
    else
        m_running.store(false);
}

void UnixPtySession::closeSession(int exitCode, const QString &error)
{
    // The notifiers go before the descriptor is closed, because its number can be reused by
    // another file.
    if (m_readNotifier) {
        m_readNotifier->setEnabled(false);
        delete m_readNotifier;
        m_readNotifier = nullptr;
    }
    if (m_writeNotifier) {
        m_writeNotifier->setEnabled(false);
        delete m_writeNotifier;
        m_writeNotifier = nullptr;
    }
    m_pendingInput.clear();
    if (m_masterFd >= 0) {
        ::close(m_masterFd);
        m_masterFd = -1;
    }
    if (m_childPid > 0) {
        const pid_t pid = m_childPid;
        int status = 0;
        // A shell that has already ended is reaped here with its true status, without any signal.
        pid_t reaped = waitpid(pid, &status, WNOHANG);
        if (reaped == 0) {
            ::kill(-pid, SIGHUP);
            ::kill(pid, SIGHUP);
            reaped = waitpid(pid, &status, WNOHANG);
        }
        // SIGKILL cannot be ignored, so the blocking wait below is for a child that is bound to
        // end.
        if (reaped == 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            do {
                reaped = waitpid(pid, &status, 0);
            } while (reaped < 0 && errno == EINTR);
        }
        // The real status replaces the caller's code, which stands only when there was no child or
        // it could not be reaped.
        if (reaped == pid)
            exitCode = exitCodeOf(status);
        m_childPid = -1;
    }
    m_running.store(false);
    // The exchange lets only the first close after a start report, so a stop after the shell's own
    // end emits nothing more.
    if (!m_exitReported.exchange(true))
        emit exited(m_generation, exitCode, error);
}
