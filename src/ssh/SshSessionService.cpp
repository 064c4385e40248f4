#include "ssh/SshSessionService.h"

#include <QStandardPaths>

SshSessionService::SshSessionService(EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    qRegisterMetaType<SshExecResult>();
    qRegisterMetaType<SshHostInstallResult>();
    qRegisterMetaType<SshHostKillResult>();
}

bool SshSessionService::isConnected() const
{
    return false;
}

bool SshSessionService::isConnecting() const
{
    return false;
}

bool SshSessionService::isPreparingHost() const
{
    return false;
}

bool SshSessionService::isKillingHost() const
{
    return false;
}

SshHostConfig SshSessionService::resolveTarget(const QString &text) const
{
    SshHostConfig config;
    QString rest = text.trimmed();
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        config.user = rest.left(at).trimmed();
        rest = rest.mid(at + 1).trimmed();
    }
    // A bracketed IPv6 address keeps its colons: "[::1]:2222".
    QString host = rest;
    QString port;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close > 0) {
            host = rest.mid(1, close - 1);
            const QString tail = rest.mid(close + 1);
            if (tail.startsWith(QLatin1Char(':')))
                port = tail.mid(1);
        }
    } else if (rest.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        host = rest.left(colon);
        port = rest.mid(colon + 1);
    }
    host = host.trimmed();
    bool ok = false;
    const int number = port.trimmed().toInt(&ok);
    if (ok && number > 0 && number <= 65535)
        config.port = number;
    config.alias = host;
    config.hostName = host;
    return config;
}

QString SshSessionService::sshBinary() const
{
    return QStandardPaths::findExecutable(QStringLiteral("ssh"));
}

void SshSessionService::disconnectFromHost()
{
}

SshHostConfig SshSessionService::currentHost() const
{
    return SshHostConfig();
}

bool SshSessionService::acceptNewHostKey() const
{
    return false;
}
