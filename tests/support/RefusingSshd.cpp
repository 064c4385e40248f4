#include "support/RefusingSshd.h"

#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>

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

} // namespace

RefusingSshd::RefusingSshd()
{
    if (!QFile::exists(kSshd)) {
        m_error = kSshd + QStringLiteral(" is missing (Debian package openssh-server)");
        return;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    // As root sshd insists on its privilege-separation folder.
    if (::geteuid() == 0 && !QDir().mkpath(QStringLiteral("/run/sshd"))) {
        m_error = QStringLiteral("cannot create /run/sshd");
        return;
    }
    const QString key = m_dir.filePath(QStringLiteral("host_ed25519"));
    const ProcessResult gen
        = runProcess(QStringLiteral("ssh-keygen"),
                     {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                      QStringLiteral("-N"), QString(), QStringLiteral("-f"), key},
                     QByteArray(), 15000);
    if (!gen.started || gen.timedOut || gen.exitCode != 0) {
        m_error = QStringLiteral("ssh-keygen failed: ") + QString::fromUtf8(gen.err);
        return;
    }
    // Another program may take the probed port before sshd binds it: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = freeLoopbackPort();
        if (port != 0 && startOn(port)) {
            m_port = port;
            m_error.clear();
            return;
        }
    }
}

RefusingSshd::~RefusingSshd()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool RefusingSshd::startOn(quint16 port)
{
    const QString config = m_dir.filePath(QStringLiteral("sshd_config"));
    QFile cfg(config);
    if (!cfg.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("cannot write sshd_config");
        return false;
    }
    const QString text = QStringLiteral("ListenAddress 127.0.0.1\n"
                                        "Port %1\n"
                                        "HostKey %2\n"
                                        "PidFile none\n"
                                        "UsePAM no\n"
                                        "StrictModes no\n"
                                        "AuthenticationMethods publickey\n"
                                        "PubkeyAuthentication yes\n"
                                        "AuthorizedKeysFile none\n"
                                        "PasswordAuthentication no\n"
                                        "KbdInteractiveAuthentication no\n"
                                        "PermitRootLogin no\n"
                                        "MaxStartups 20\n"
                                        "LogLevel INFO\n")
                             .arg(port)
                             .arg(m_dir.filePath(QStringLiteral("host_ed25519")));
    cfg.write(text.toUtf8());
    cfg.close();

    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(kSshd,
                    {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config});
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

} // namespace TestSupport
