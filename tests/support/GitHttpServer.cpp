/*
 * Runs a Python Git server as a child process for the life of the object. The constructor hands
 * over its settings in the environment, then reads the port from the first line of output; url()
 * is built from that port, so port() should be checked first.
 */
#include "support/GitHttpServer.h"

#include <QDir>
#include <QProcessEnvironment>

namespace TestSupport {

GitHttpServer::GitHttpServer(const QString &projectRoot, const QString &user,
                             const QString &password)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GIT_PROJECT_ROOT"), projectRoot);
    env.insert(QStringLiteral("GIT_HTTP_USER"), user);
    env.insert(QStringLiteral("GIT_HTTP_PASSWORD"), password);
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {QDir(qEnvironmentVariable("VORLIX_SOURCE_DIR"))
                         .filePath(QStringLiteral("tests/fakes/git_http_server.py"))});
    if (!m_process.waitForStarted(5000))
        return;
    // At most 100 waits of 100 ms, about 10 s. Testing for a whole line keeps a half-arrived port
    // from being read.
    for (int i = 0; i < 100 && !m_process.canReadLine(); ++i)
        m_process.waitForReadyRead(100);
    // "PORT 8123" gives 8123; any other line, or none, leaves 0.
    const QByteArray line = m_process.readLine().trimmed();
    if (line.startsWith("PORT "))
        m_port = line.mid(5).toInt();
}

GitHttpServer::~GitHttpServer()
{
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QString GitHttpServer::url(const QString &userInfo) const
{
    const QString user = userInfo.isEmpty() ? QString() : userInfo + QLatin1Char('@');
    return QStringLiteral("http://") + user + QStringLiteral("127.0.0.1:%1/x.git").arg(m_port);
}

} // namespace TestSupport
