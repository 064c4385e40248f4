#include "ssh/SshConfig.h"

QString SshConfig::endpointHost(const SshHostConfig &config)
{
    const QString host = config.hostName.trimmed();
    return host.isEmpty() ? config.alias.trimmed() : host;
}

QString SshConfig::connectAuthority(const SshHostConfig &config)
{
    const QString alias = config.alias.trimmed();
    const QString host = endpointHost(config);
    if (!alias.isEmpty() && alias.compare(host, Qt::CaseInsensitive) != 0)
        return alias;
    const QString user = config.user.trimmed();
    if (!user.isEmpty() && !host.isEmpty())
        return user + QLatin1Char('@') + host;
    return host;
}
