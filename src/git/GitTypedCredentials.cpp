/*
 * Gives typed credentials to git's askpass helper over a local socket. On the listening side,
 * listen() opens the socket and asks git for its exec path; connections wait until that is known,
 * then judge() checks the peer's user, program and ancestry, and answer() replies to one prompt
 * line with one value. On the helper's side, ask() finds the socket by walking up its own
 * ancestors, whose process numbers are part of the socket names. The git process number must be
 * set before a connection is judged. The listening side needs a running event loop, while ask()
 * blocks.
 */
#include "git/GitTypedCredentials.h"

#include "core/PrivateFolder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <utility>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPrefix = QStringLiteral("git-askpass-");
// Limits the prompt and, in ask(), also the reply.
constexpr qsizetype kMaxPromptBytes = 4096;
constexpr int kConnectionTimeoutMs = 5000;
// Steps from the askpass child up to the process that may hold its run.
constexpr int kMaxAncestors = 8;

// Keeps the sockets of one process apart by giving each its own number.
std::atomic<quint64> s_serial{0};

// The parent of a process, from its stat line (the name in it may hold anything, so the
// fields are read after its last ")"); 0 when it is gone.
qint64 parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.read(4096);
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return 0;
    // For "300 (a) b) S 200 ..." the rest after the last ")" is "S 200 ...", so field 0 is the
    // state and field 1 the parent, 200.
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

// The path of the program a process runs, as the kernel names it (without the mark of a
// file removed since).
QString programPath(qint64 pid)
{
    char target[PATH_MAX + 1];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    // readlink adds no terminating zero, so the path is built from the returned length.
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    if (n <= 0)
        return QString();
    QByteArray path(target, n);
    if (path.endsWith(" (deleted)"))
        path.chop(10);
    return QFile::decodeName(path);
}

// True when the peer runs as this process's effective user. The kernel supplies the data, not the
// peer, and `pid` is filled even when the user differs.
bool peerCredentials(qintptr descriptor, qint64 *pid)
{
    struct ucred cred = {};
    socklen_t length = sizeof(cred);
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    if (pid)
        *pid = cred.pid;
    return cred.uid == ::geteuid();
}

bool processAlive(qint64 pid)
{
    // Signal 0 only tests for existence, and EPERM means the process exists but belongs to another
    // user. Zero is excluded because kill() would take it as the caller's own process group.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

void wipe(QString &secret)
{
    // QString is implicitly shared, so filling detaches first: answer() can wipe its value while
    // m_typed keeps the text for a later prompt.
    secret.fill(QChar(0));
    secret.clear();
}

} // namespace

// Unless setAskpassProgram() names another one, the helper is expected to be this same executable.
GitTypedCredentials::GitTypedCredentials(const Typed &typed, QObject *parent)
    : QObject(parent)
    , m_typed(typed)
    , m_askpass(identityOf(QStringLiteral("/proc/self/exe")))
{
}

GitTypedCredentials::~GitTypedCredentials()
{
    // Disconnected before the abort, because abort() can emit disconnected at once and the
    // handlers would change the containers.
    for (QLocalSocket *socket : std::as_const(m_waiting)) {
        socket->disconnect(this);
        socket->abort();
    }
    m_waiting.clear();
    const QList<QLocalSocket *> open = m_prompts.keys();
    for (QLocalSocket *socket : open) {
        socket->disconnect(this);
        socket->abort();
    }
    m_prompts.clear();
    if (m_server)
        m_server->close();
    wipe(m_typed.username);
    wipe(m_typed.password);
}

bool GitTypedCredentials::listen()
{
    if (m_server)
        return true;
    const QString folder = PrivateFolder::runtime();
    if (folder.isEmpty())
        return false;
    // The first socket of process 4242 is named git-askpass-4242-1. ask() and removeLeftovers()
    // both parse this form, so they must change with it.
    m_path = QStringLiteral("%1/%2%3-%4").arg(folder, kPrefix).arg(QCoreApplication::applicationPid())
                 .arg(s_serial.fetch_add(1) + 1);
    // A name of this process's number left by a killed run of an earlier one.
    QLocalServer::removeServer(m_path);
    m_server = new QLocalServer(this);
    // Has to be set before listen() to take effect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &GitTypedCredentials::onNewConnection);
    if (!m_server->listen(m_path)) {
        // Puts the object back to its unopened state, so listen() can be called again.
        delete m_server;
        m_server = nullptr;
        m_path.clear();
        return false;
    }
    // Which programs are git's own is git's to say; asked while git starts, before any of its
    // helpers can ask for a credential.
    auto *git = new QProcess(this);
    git->setProcessChannelMode(QProcess::SeparateChannels);
    git->setStandardInputFile(QProcess::nullDevice());
    connect(git, &QProcess::finished, this, [this, git] {
        const QString path = QString::fromLocal8Bit(git->readAllStandardOutput()).trimmed();
        // Made canonical because it is compared with canonical folders later. An empty result
        // still counts as known: the waiting connections are judged, and then only ancestors
        // running the same file as this run's git are accepted.
        m_execPath = path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
        m_execPathKnown = true;
        git->deleteLater();
        judgeWaiting();
    });
    connect(git, &QProcess::errorOccurred, this, [this, git](QProcess::ProcessError error) {
        // Other errors, such as a crash, are followed by finished, which does the work; after a
        // failed start finished never comes.
        if (error != QProcess::FailedToStart)
            return;
        m_execPathKnown = true;
        git->deleteLater();
        judgeWaiting();
    });
    git->start(QStringLiteral("git"), {QStringLiteral("--exec-path")});
    return true;
}

void GitTypedCredentials::setGitProcess(qint64 pid)
{
    // Until this is positive, judge() turns away every connection, and one turned away is not
    // judged again.
    m_gitPid = pid;
}

void GitTypedCredentials::setAskpassProgram(const QString &path)
{
    m_askpass = identityOf(path);
}

QString GitTypedCredentials::socketPath() const
{
    return m_path;
}

void GitTypedCredentials::onNewConnection()
{
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            continue;
        if (m_execPathKnown) {
            judge(socket);
            continue;
        }
        // A parked socket leaves the list by disconnecting, by timing out or by being judged.
        // Whoever removes it from the list disposes of it or passes it on, so that happens once.
        m_waiting.append(socket);
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            if (m_waiting.removeOne(socket))
                socket->deleteLater();
        });
        QTimer::singleShot(kConnectionTimeoutMs, socket, [this, socket] {
            if (!m_waiting.removeOne(socket))
                return;
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        });
    }
}

void GitTypedCredentials::judgeWaiting()
{
    // Emptied before judging, so a timeout that fires later finds nothing to remove and leaves the
    // socket alone.
    const QList<QLocalSocket *> waiting = std::exchange(m_waiting, {});
    for (QLocalSocket *socket : waiting) {
        // Drops the handler of the waiting phase; judge() connects its own.
        socket->disconnect(this);
        judge(socket);
    }
}

void GitTypedCredentials::judge(QLocalSocket *socket)
{
    qint64 peer = 0;
    // Told nothing: another user, or anything but this run's askpass that its git started.
    if (m_gitPid <= 0 || socket->state() != QLocalSocket::ConnectedState
        || !peerCredentials(socket->socketDescriptor(), &peer)
        || !isRunsAskpass(peer, m_gitPid, m_askpass, m_execPath)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // An entry here means the peer was accepted and its prompt is not yet complete.
    m_prompts.insert(socket, QByteArray());
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
        m_prompts.remove(socket);
        socket->deleteLater();
    });
    // The whole prompt line must arrive within this time. Once answer() has taken the entry, the
    // timer does nothing.
    QTimer::singleShot(kConnectionTimeoutMs, socket, [this, socket] {
        if (m_prompts.remove(socket))
            socket->abort();
    });
    // Bytes may have arrived before readyRead was connected, and no signal would come for them.
    answer(socket);
}

void GitTypedCredentials::answer(QLocalSocket *socket)
{
    const auto it = m_prompts.find(socket);
    if (it == m_prompts.end())
        return;
    it->append(socket->readAll());
    // The prompt may come in pieces, so they are collected until the newline.
    const qsizetype end = it->indexOf('\n');
    if (end < 0) {
        if (it->size() > kMaxPromptBytes) {
            m_prompts.erase(it);
            socket->abort();
        }
        return;
    }
    const QString prompt = QString::fromUtf8(it->left(end));
    m_prompts.erase(it);
    // Each prompt git asks is answered once: a second asker of the same prompt (a hook
    // running git again) gets nothing.
    QString value = m_answered.contains(prompt) ? QString() : answerFor(m_typed, prompt);
    if (!value.isEmpty()) {
        // Recorded only when there was a value, so a prompt that got nothing does not use up its
        // one answer.
        m_answered.insert(prompt);
        QByteArray bytes = value.toUtf8() + '\n';
        socket->write(bytes);
        bytes.fill('\0');
        wipe(value);
    }
    // Unlike abort(), this lets pending bytes go out first. Without a value the peer just sees the
    // connection close.
    socket->disconnectFromServer();
}

QString GitTypedCredentials::answerFor(const Typed &typed, const QString &prompt)
{
    static const QRegularExpression gitPrompt(QStringLiteral("^(Username|Password) for '([^'\\n]+)': $"));
    const QRegularExpressionMatch match = gitPrompt.match(prompt);
    if (!match.hasMatch() || typed.protocol.isEmpty() || typed.host.isEmpty())
        return QString();
    const QUrl url(match.captured(2), QUrl::StrictMode);
    // Scheme, host and port must all agree. A typed port of -1 stands for none written, so a
    // prompt with port 8443 then gets nothing. A user name in the prompt's address is not
    // compared.
    if (!url.isValid() || url.scheme().compare(typed.protocol, Qt::CaseInsensitive) != 0
        || url.host(QUrl::FullyDecoded).compare(typed.host, Qt::CaseInsensitive) != 0
        || url.port(-1) != typed.port)
        return QString();
    return match.captured(1) == QLatin1String("Username") ? typed.username : typed.password;
}

// Device and inode name the file itself, whatever path leads to it. A path that cannot be examined
// gives an empty identity.
GitTypedCredentials::FileIdentity GitTypedCredentials::identityOf(const QString &path)
{
    struct stat st = {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {quint64(st.st_dev), quint64(st.st_ino)};
}

GitTypedCredentials::FileIdentity GitTypedCredentials::programOf(qint64 pid)
{
    // The kernel's link leads to the very file the process runs, removed or renamed since.
    return pid > 0 ? identityOf(QStringLiteral("/proc/%1/exe").arg(pid)) : FileIdentity();
}

bool GitTypedCredentials::isRunsAskpass(qint64 peer, qint64 gitPid, const FileIdentity &askpass,
                                        const QString &gitExecPath)
{
    if (peer <= 1 || gitPid <= 1 || !(programOf(peer) == askpass))
        return false;
    const FileIdentity runsGit = programOf(gitPid);
    const QString gitCore = gitExecPath.isEmpty() ? QString() : QFileInfo(gitExecPath).canonicalFilePath();
    qint64 at = parentOf(peer);
    // With helper 300, its parent 200 from git's exec path and the run's git as 100, the walk
    // accepts 200 and ends with true at 100. Any other program in between, such as a shell from
    // elsewhere, ends it with false.
    for (int step = 0; step < kMaxAncestors && at > 1; ++step, at = parentOf(at)) {
        if (at == gitPid)
            return true;
        const FileIdentity program = programOf(at);
        // Git running itself again is accepted by file identity, without the folder check.
        if (program == runsGit)
            continue;
        // One of git's own programs: the file of git's exec path that this process runs.
        const QString path = programPath(at);
        // The file must lie directly in the exec path, and the path must still lead to the file
        // being run, since another file may have taken its name.
        if (gitCore.isEmpty() || path.isEmpty() || QFileInfo(path).canonicalPath() != gitCore
            || !(identityOf(path) == program))
            return false;
    }
    return false;
}

QString GitTypedCredentials::ask(const QString &prompt)
{
    const QString folder = PrivateFolder::runtime();
    if (folder.isEmpty())
        return QString();
    const QDir dir(folder);
    const QByteArray line = prompt.toUtf8() + '\n';
    // The limit includes the newline and matches the listener's. A newline inside the prompt would
    // end it early on the other side.
    if (line.size() > kMaxPromptBytes || prompt.contains(QLatin1Char('\n')))
        return QString();
    qint64 at = qint64(::getppid());
    for (int step = 0; step < kMaxAncestors && at > 1; ++step, at = parentOf(at)) {
        // Nearest ancestor first. The dash after the number keeps process 42 from matching the
        // sockets of 4242, and sockets are listed only with QDir::System.
        const QStringList names = dir.entryList({kPrefix + QString::number(at) + QStringLiteral("-*")},
                                                QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            QLocalSocket socket;
            socket.connectToServer(dir.filePath(name));
            if (!socket.waitForConnected(kConnectionTimeoutMs))
                continue;
            // The folder is the user's own; a listener of anybody else is told nothing.
            if (!peerCredentials(socket.socketDescriptor(), nullptr)) {
                socket.abort();
                continue;
            }
            socket.write(line);
            if (!socket.waitForBytesWritten(kConnectionTimeoutMs)) {
                socket.abort();
                continue;
            }
            QByteArray reply;
            // One deadline for the whole reply, so many small pieces cannot extend it.
            const QDeadlineTimer deadline(kConnectionTimeoutMs);
            while (!reply.contains('\n') && socket.state() == QLocalSocket::ConnectedState
                   && !deadline.hasExpired() && reply.size() <= kMaxPromptBytes) {
                if (socket.waitForReadyRead(int(deadline.remainingTime())))
                    reply += socket.readAll();
            }
            // Collects what was still buffered when the listener closed right after writing.
            reply += socket.readAll();
            socket.abort();
            const qsizetype end = reply.indexOf('\n');
            // A missing newline or an empty line counts as no answer, and the search goes on with
            // the next socket.
            QString value = end > 0 ? QString::fromUtf8(reply.left(end)) : QString();
            reply.fill('\0');
            if (!value.isEmpty())
                return value;
        }
    }
    return QString();
}

void GitTypedCredentials::removeLeftovers()
{
    const QString folder = PrivateFolder::runtime();
    if (!folder.isEmpty()) {
        QDir dir(folder);
        const QStringList names = dir.entryList({kPrefix + QStringLiteral("*")},
                                                QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            // From git-askpass-4242-1 this takes 4242. Text that is no number gives 0, which
            // counts as not alive, so that entry is removed too.
            const qint64 owner = name.mid(kPrefix.size()).section(QLatin1Char('-'), 0, 0).toLongLong();
            if (owner != QCoreApplication::applicationPid() && !processAlive(owner))
                QFile::remove(dir.filePath(name));
        }
    }
    // Older versions kept typed credentials in plain files here; a killed run left them.
    const QDir temp(QDir::tempPath());
    const QFileInfoList old = temp.entryInfoList({QStringLiteral("vorlix-git-*")},
                                                 QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot
                                                     | QDir::NoSymLinks);
    for (const QFileInfo &info : old) {
        struct stat st = {};
        // lstat does not follow a link, so only a real folder owned by this user is deleted with
        // its contents.
        if (::lstat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) == 0
            && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
            QDir(info.absoluteFilePath()).removeRecursively();
    }
}
