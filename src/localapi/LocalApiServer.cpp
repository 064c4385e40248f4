#include "localapi/LocalApiServer.h"

LocalApiServer::LocalApiServer(QObject *parent)
    : QObject(parent)
{
}

void LocalApiServer::setServiceCore(ServiceCore *core)
{
    m_serviceCore = core;
}

void LocalApiServer::setConnectionToken(const QString &token)
{
    m_connectionToken = token.trimmed();
}

bool LocalApiServer::start(const QString &host, quint16 port)
{
    Q_UNUSED(host);
    Q_UNUSED(port);
    stop();
    m_lastError = tr("Local API is not available in this build");
    emit failed(m_lastError);
    return false;
}

void LocalApiServer::stop()
{
}

QString LocalApiServer::lastError() const
{
    return m_lastError;
}

bool LocalApiServer::isListening() const
{
    return false;
}

QString LocalApiServer::host() const
{
    return QString();
}

quint16 LocalApiServer::port() const
{
    return 0;
}

bool LocalApiServer::requiresConnectionToken() const
{
    return !m_connectionToken.isEmpty();
}

int LocalApiServer::websocketClientCount() const
{
    return 0;
}
