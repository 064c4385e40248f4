#pragma once

#include <QProcess>
#include <QString>

namespace TestSupport {

// tests/fakes/git_http_server.py over the bare repositories of one folder, accepting one
// user and password (handed over in its environment).
class GitHttpServer
{
public:
    GitHttpServer(const QString &projectRoot, const QString &user, const QString &password);
    ~GitHttpServer();
    GitHttpServer(const GitHttpServer &) = delete;
    GitHttpServer &operator=(const GitHttpServer &) = delete;

    // 0 when the server did not start.
    int port() const { return m_port; }
    // "http://[userInfo@]127.0.0.1:<port>/x.git".
    QString url(const QString &userInfo = QString()) const;

private:
    QProcess m_process;
    int m_port = 0;
};

} // namespace TestSupport
