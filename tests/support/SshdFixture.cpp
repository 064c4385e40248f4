#include "support/SshdFixture.h"

#include "ssh/SshConfig.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

namespace {

const QString kSshd = QStringLiteral("/usr/sbin/sshd");

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool run(const QString &program, const QStringList &args, const QByteArray &input = QByteArray(),
         QString *error = nullptr)
{
    const ProcessResult result = runProcess(program, args, input, 20000);
    if (result.started && !result.timedOut && result.exitCode == 0)
        return true;
    if (error)
        *error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ")
                 + QString::fromUtf8(result.err).trimmed();
    return false;
}

// useradd and userdel fail while another test holds the password files' lock.
bool runRetried(const QString &program, const QStringList &args, const QByteArray &input = QByteArray(),
                QString *error = nullptr)
{
    for (int attempt = 0; attempt < 25; ++attempt) {
        if (run(program, args, input, error))
            return true;
        QThread::msleep(200);
    }
    return false;
}

uint uidOf(const QString &name)
{
    const struct passwd *entry = ::getpwnam(name.toLocal8Bit().constData());
    return entry ? uint(entry->pw_uid) : 0;
}

QList<int> processesWhere(const std::function<bool(int pid, const QByteArray &status)> &match)
{
    QList<int> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        if (match(pid, status.readAll()))
            pids.append(pid);
    }
    return pids;
}

QByteArray statusField(const QByteArray &status, const char *name)
{
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(name))
            return line.mid(int(qstrlen(name))).trimmed();
    }
    return QByteArray();
}

QList<int> processesOfUid(uint uid)
{
    return processesWhere([uid](int, const QByteArray &status) {
        const QList<QByteArray> ids = statusField(status, "Uid:").split('\t');
        return !ids.isEmpty() && ids.first().toUInt() == uid;
    });
}

QList<int> childrenOf(int parent)
{
    return processesWhere([parent](int, const QByteArray &status) {
        return statusField(status, "PPid:").toInt() == parent;
    });
}

// Ends the processes by id: TERM, then KILL for those still there a moment later.
void endProcesses(const QList<int> &pids)
{
    for (const int pid : pids)
        ::kill(pid, SIGTERM);
    const QDeadlineTimer deadline(2000);
    for (const int pid : pids) {
        while (::kill(pid, 0) == 0 && !deadline.hasExpired())
            QThread::msleep(20);
        ::kill(pid, SIGKILL);
    }
}

void removeAccount(const QString &name)
{
    const uint uid = uidOf(name);
    if (uid != 0)
        endProcesses(processesOfUid(uid));
    runRetried(QStringLiteral("userdel"), {name});
}

// Accounts left by fixtures whose process is gone (a crashed test).
void removeLeftoverAccounts()
{
    QFile passwd(QStringLiteral("/etc/passwd"));
    if (!passwd.open(QIODevice::ReadOnly))
        return;
    static const QRegularExpression name(QStringLiteral("^vx[kp](\\d+)$"));
    for (const QByteArray &line : passwd.readAll().split('\n')) {
        const QString account = QString::fromUtf8(line.left(line.indexOf(':')));
        const QRegularExpressionMatch match = name.match(account);
        if (!match.hasMatch())
            continue;
        const int pid = match.captured(1).toInt();
        if (pid > 0 && ::kill(pid, 0) == 0)
            continue;
        removeAccount(account);
    }
}

QString makeHome(const QString &path, const QString &owner)
{
    if (!QDir().mkpath(path))
        return QString();
    if (!owner.isEmpty() && !run(QStringLiteral("chown"), {owner + QLatin1Char(':') + owner, path}))
        return QString();
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

} // namespace

SshdFixture::SshdFixture()
{
    m_root = ::geteuid() == 0;
    if (!QFile::exists(kSshd)) {
        m_error = kSshd + QStringLiteral(" is missing (Debian package openssh-server)");
        return;
    }
    // Not the launcher's private TMPDIR: the accounts must be able to enter their homes.
    m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/vorlix-sshd-XXXXXX"));
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    ::chmod(QFile::encodeName(m_dir->path()).constData(), 0755);
    if (m_root && !QDir().mkpath(QStringLiteral("/run/sshd"))) {
        m_error = QStringLiteral("cannot create /run/sshd");
        return;
    }
    const QString hostKey = m_dir->filePath(QStringLiteral("host_ed25519"));
    QDir().mkpath(QDir::homePath() + QStringLiteral("/.ssh"));
    m_clientKey = QDir::homePath() + QStringLiteral("/.ssh/fixture_ed25519");
    QString failure;
    for (const QString &key : {hostKey, m_clientKey}) {
        QFile::remove(key);
        QFile::remove(key + QStringLiteral(".pub"));
        if (!run(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-C", "fixture", "-f", key},
                 QByteArray(), &failure)) {
            m_error = failure;
            return;
        }
    }
    if (!prepareAccounts())
        return;

    // Another program may take the probed port before sshd binds it: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = freeLoopbackPort();
        if (port != 0 && startOn(port)) {
            m_port = port;
            m_error.clear();
            break;
        }
    }
    if (m_port == 0)
        return;
    if (!writeClientConfig())
        return;
    checkHomes();
}

SshdFixture::~SshdFixture()
{
    stop();
    if (m_accountsMade)
        removeAccounts();
    if (!m_oldPath.isNull())
        qputenv("PATH", m_oldPath);
}

bool SshdFixture::prepareAccounts()
{
    QFile pub(m_clientKey + QStringLiteral(".pub"));
    if (!pub.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("no client key");
        return false;
    }
    const QString authorized = m_dir->filePath(QStringLiteral("authorized_keys"));
    if (writeFile(authorized, pub.readAll()).isEmpty()) {
        m_error = QStringLiteral("cannot write authorized_keys");
        return false;
    }
    // sshd reads it as the account that logs in.
    ::chmod(QFile::encodeName(authorized).constData(), 0644);

    if (!m_root) {
        const struct passwd *me = ::getpwuid(::geteuid());
        m_keyUser = me ? QString::fromLocal8Bit(me->pw_name) : QString();
        m_keyUid = uint(::geteuid());
        m_keyHome = makeHome(m_dir->filePath(QStringLiteral("home")), QString());
        if (m_keyUser.isEmpty() || m_keyHome.isEmpty()) {
            m_error = QStringLiteral("cannot set up the login account");
            return false;
        }
        // SetEnv moves only $HOME; the wrapper moves the login folder (and with it relative
        // copies) too.
        const QString wrapper = writeFile(m_dir->filePath(QStringLiteral("login-wrapper")),
                                          "#!/bin/sh\n"
                                          "cd \"$HOME\" || exit 1\n"
                                          "if [ -z \"$SSH_ORIGINAL_COMMAND\" ]; then exec \"$SHELL\" -l; fi\n"
                                          "exec \"$SHELL\" -c \"$SSH_ORIGINAL_COMMAND\"\n");
        ::chmod(QFile::encodeName(wrapper).constData(), 0755);
        return true;
    }

    removeLeftoverAccounts();
    const QString pid = QString::number(::getpid());
    m_keyUser = QStringLiteral("vxk") + pid;
    m_passwordUser = QStringLiteral("vxp") + pid;
    m_keyHome = m_dir->filePath(QStringLiteral("home-key"));
    m_passwordHome = m_dir->filePath(QStringLiteral("home-password"));
    QString failure;
    for (const auto &[user, home] : {std::pair{m_keyUser, m_keyHome}, std::pair{m_passwordUser, m_passwordHome}}) {
        if (!runRetried(QStringLiteral("useradd"), {"-M", "-d", home, "-s", "/bin/sh", user}, QByteArray(), &failure)) {
            m_error = failure;
            return false;
        }
        m_accountsMade = true;
        if (makeHome(home, user).isEmpty()) {
            m_error = QStringLiteral("cannot make the home of ") + user;
            return false;
        }
    }
    m_keyUid = uidOf(m_keyUser);
    m_passwordUid = uidOf(m_passwordUser);
    // Without PAM an account without a password counts as locked, and even its key is
    // refused.
    m_password = QStringLiteral("pw-%1").arg(QRandomGenerator::system()->generate64(), 0, 16);
    if (!runRetried(QStringLiteral("usermod"), {"-p", "*", m_keyUser}, QByteArray(), &failure)
        || !runRetried(QStringLiteral("chpasswd"), {}, (m_passwordUser + ':' + m_password + '\n').toUtf8(), &failure)) {
        m_error = failure;
        return false;
    }
    return true;
}

bool SshdFixture::writeServerConfig(quint16 port)
{
    QString text = QStringLiteral("ListenAddress 127.0.0.1\n"
                                  "Port %1\n"
                                  "HostKey %2\n"
                                  "PidFile %3\n"
                                  "UsePAM no\n"
                                  "StrictModes no\n"
                                  "PubkeyAuthentication yes\n"
                                  "AuthorizedKeysFile %4\n"
                                  "PasswordAuthentication %5\n"
                                  "KbdInteractiveAuthentication no\n"
                                  "PermitRootLogin no\n"
                                  "AllowTcpForwarding yes\n"
                                  "Subsystem sftp /usr/lib/openssh/sftp-server\n"
                                  "MaxStartups 100\n"
                                  "MaxSessions 100\n"
                                  "LogLevel INFO\n")
                       .arg(port)
                       .arg(m_dir->filePath(QStringLiteral("host_ed25519")),
                            m_dir->filePath(QStringLiteral("sshd.pid")),
                            m_dir->filePath(QStringLiteral("authorized_keys")),
                            m_root ? QStringLiteral("yes") : QStringLiteral("no"));
    if (m_root) {
        text += QStringLiteral("AllowUsers %1 %2\n").arg(m_keyUser, m_passwordUser);
    } else {
        text += QStringLiteral("AllowUsers %1\n"
                               "Match User %1\n"
                               "    SetEnv HOME=%2\n"
                               "    ForceCommand %3\n")
                    .arg(m_keyUser, m_keyHome, m_dir->filePath(QStringLiteral("login-wrapper")));
    }
    return !writeFile(m_dir->filePath(QStringLiteral("sshd_config")), text.toUtf8()).isEmpty();
}

bool SshdFixture::startOn(quint16 port)
{
    if (!writeServerConfig(port)) {
        m_error = QStringLiteral("cannot write sshd_config");
        return false;
    }
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(kSshd, {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                            m_dir->filePath(QStringLiteral("sshd_config"))});
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("sshd did not start: ") + m_process.errorString();
        return false;
    }
    // sshd says so on its error output once it listens.
    QByteArray seen;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning)
            break;
        m_process.waitForReadyRead(100);
        seen += m_process.readAll();
        if (seen.contains("Server listening on"))
            return true;
    }
    m_error = QStringLiteral("sshd did not listen: ") + QString::fromUtf8(seen);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    return false;
}

bool SshdFixture::writeClientConfig()
{
    const QString home = QDir::homePath();
    const QString knownHosts = home + QStringLiteral("/.ssh/known_hosts");
    const QString config = QStringLiteral("Host fixture\n"
                                          "  HostName 127.0.0.1\n"
                                          "  Port %1\n"
                                          "  User %2\n"
                                          "  IdentityFile %3\n"
                                          "  IdentitiesOnly yes\n"
                                          "Host *\n"
                                          "  UserKnownHostsFile %4\n"
                                          "  GlobalKnownHostsFile /dev/null\n")
                               .arg(m_port)
                               .arg(m_keyUser, m_clientKey, knownHosts);
    QFile hostPub(m_dir->filePath(QStringLiteral("host_ed25519.pub")));
    if (!hostPub.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("no host key");
        return false;
    }
    const QByteArray key = hostPub.readAll().split(' ').mid(0, 2).join(' ');
    if (writeFile(home + QStringLiteral("/.ssh/config"), config.toUtf8()).isEmpty()
        || writeFile(knownHosts, QStringLiteral("[127.0.0.1]:%1 ").arg(m_port).toUtf8() + key + '\n').isEmpty()) {
        m_error = QStringLiteral("cannot write the client configuration");
        return false;
    }
    m_oldPath = qgetenv("PATH");
    qputenv("PATH", QByteArray(VORLIX_TEST_SUPPORT_DIR "/ssh-bin:") + m_oldPath);
    return true;
}

QString SshdFixture::skipReason(const SshdFixture *fixture, bool hosts)
{
    if (!fixture)
        return QStringLiteral("no loopback sshd");
    if (!fixture->error().isEmpty())
        return QStringLiteral("no loopback sshd: ") + fixture->error();
    if (hosts && !fixture->canStartHosts())
        return QStringLiteral("hosts start and stop only on the fixture's throw-away accounts (root)");
    return QString();
}

SshHostConfig SshdFixture::keyTarget() const
{
    return SshConfig::loadUserConfig().resolve(QStringLiteral("fixture"));
}

QString SshdFixture::loginShell() const
{
    const struct passwd *entry = ::getpwnam(m_keyUser.toLocal8Bit().constData());
    return entry ? QString::fromLocal8Bit(entry->pw_shell) : QString();
}

SshHostConfig SshdFixture::passwordTarget() const
{
    return SshConfig::loadUserConfig().resolve(
        QStringLiteral("%1@127.0.0.1:%2").arg(m_passwordUser).arg(m_port));
}

bool SshdFixture::checkHomes()
{
    // No row may write into a real home: the fixture's account must land in its own.
    const SshHostConfig target = keyTarget();
    const QString ssh = QStringLiteral(VORLIX_TEST_SUPPORT_DIR "/ssh-bin/ssh");
    const ProcessResult where = runProcess(
        ssh, {"-o", "BatchMode=yes", "-p", QString::number(m_port), "-l", m_keyUser, "-i", m_clientKey,
              "--", "127.0.0.1", "echo \"$HOME\"; pwd"},
        QByteArray(), 20000);
    const QString expected = m_keyHome + QLatin1Char('\n') + m_keyHome;
    if (QString::fromUtf8(where.out).trimmed() != expected) {
        m_error = QStringLiteral("the fixture's login does not land in its home: ")
                  + QString::fromUtf8(where.out + where.err).trimmed();
        return false;
    }
    const QString probe = writeFile(QDir::tempPath() + QStringLiteral("/fixture-probe"), "probe");
    const ProcessResult copy = runProcess(
        QStringLiteral(VORLIX_TEST_SUPPORT_DIR "/ssh-bin/scp"),
        {"-o", "BatchMode=yes", "-P", QString::number(m_port), "-i", m_clientKey, "--", probe,
         m_keyUser + QStringLiteral("@127.0.0.1:fixture-probe")},
        QByteArray(), 20000);
    if (copy.exitCode != 0 || !QFile::exists(m_keyHome + QStringLiteral("/fixture-probe"))) {
        m_error = QStringLiteral("a relative copy does not land in the fixture's home: ")
                  + QString::fromUtf8(copy.err).trimmed();
        return false;
    }
    QFile::remove(m_keyHome + QStringLiteral("/fixture-probe"));
    return true;
}

void SshdFixture::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Each connection's sshd leads its own session and outlives the listener (keeping
    // shared connections alive): end those first, by id.
    const int listener = int(m_process.processId());
    QList<int> sessions = childrenOf(listener);
    for (const int child : std::as_const(sessions))
        sessions += childrenOf(child);
    endProcesses(sessions);
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

void SshdFixture::removeAccounts()
{
    // Hosts the rows started, then the accounts.
    if (!m_keyUser.isEmpty())
        removeAccount(m_keyUser);
    if (!m_passwordUser.isEmpty())
        removeAccount(m_passwordUser);
}

namespace {
const char kMadeMarker[] = ".vorlix-test-made";
QString inUseMarker()
{
    return QStringLiteral(".vorlix-test-in-use-%1").arg(QCoreApplication::applicationPid());
}
} // namespace

bool acquireSharedFolder(const QString &path)
{
    QDir dir(path);
    if (!dir.exists()) {
        if (!QDir().mkpath(path))
            return false;
        QFile made(dir.filePath(QLatin1String(kMadeMarker)));
        made.open(QIODevice::WriteOnly);
    }
    ::chmod(QFile::encodeName(path).constData(), 01777);
    QFile marker(dir.filePath(inUseMarker()));
    return marker.open(QIODevice::WriteOnly);
}

void releaseSharedFolder(const QString &path)
{
    QDir dir(path);
    QFile::remove(dir.filePath(inUseMarker()));
    const QStringList users = dir.entryList({QStringLiteral(".vorlix-test-in-use-*")},
                                            QDir::Files | QDir::Hidden);
    if (users.isEmpty() && QFile::exists(dir.filePath(QLatin1String(kMadeMarker))))
        dir.removeRecursively();
}

} // namespace TestSupport
