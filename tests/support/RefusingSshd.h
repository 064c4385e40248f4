#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

// A private sshd on 127.0.0.1 that takes only public keys and accepts none, so every
// login is refused. Its own host key and config live in a temporary folder; no system
// service is touched. Runs as root or as an ordinary user.
class RefusingSshd
{
public:
    RefusingSshd();
    ~RefusingSshd();
    RefusingSshd(const RefusingSshd &) = delete;
    RefusingSshd &operator=(const RefusingSshd &) = delete;

    // Empty when the server listens; else why it could not start.
    QString error() const { return m_error; }
    quint16 port() const { return m_port; }

private:
    bool startOn(quint16 port);

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace TestSupport
