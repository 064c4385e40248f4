#include "terminal/RemotePtyBackend.h"

RemotePtyBackend::RemotePtyBackend(const QString &host, quint16 port, const QString &token,
                                   QObject *parent)
    : IPtyBackend(parent)
    , m_host(host.trimmed().isEmpty() ? QStringLiteral("127.0.0.1") : host.trimmed())
    , m_port(port)
    , m_token(token)
{
}

void RemotePtyBackend::start(const QString &workingDirectory, int, int)
{
    m_workingDirectory = workingDirectory;
    emit starting();
    emit startFailed(tr("Remote terminals are not available yet."));
}

bool RemotePtyBackend::write(const QByteArray &, QString *error)
{
    if (error)
        *error = tr("Shell is not running.");
    return false;
}

void RemotePtyBackend::resize(int, int) {}

void RemotePtyBackend::stop() {}
