// The Local API's settings: whether it listens, and its host and port.

#include "settings/AppSettings.h"
#include "settings/AppSettingsStore.h"

using namespace AppSettingsKeys;

namespace {

// An absent key reads as on, yet a stored value that is neither a bool nor exactly "true" or
// "false" reads as off: kSecuritySwitches lists this key by the same text, so both spellings must
// change together.
const SwitchKey kLocalApiEnabledKey{QStringLiteral("localApi/enabled"), true,
    &AppSettings::localApiSettingsChanged};
const QString kLocalApiHostKey = QStringLiteral("localApi/host");
const QString kLocalApiPortKey = QStringLiteral("localApi/port");
const QString kLoopbackHost = QStringLiteral("127.0.0.1");

} // namespace

// ---- Local API ----

bool AppSettings::localApiEnabled() const
{
    return Store::readBool(*this, kLocalApiEnabledKey);
}

void AppSettings::setLocalApiEnabled(bool enabled)
{
    Store::writeBool(*this, kLocalApiEnabledKey, enabled);
}

QString AppSettings::localApiHost() const
{
    return readValue(kLocalApiHostKey, kLoopbackHost).toString();
}

void AppSettings::setLocalApiHost(const QString &host)
{
    // A blank host is stored as the loopback address, so clearing the field does not leave an
    // empty host in the settings.
    QString value = host.trimmed();
    if (value.isEmpty())
        value = kLoopbackHost;
    if (Store::storeChoice(*this, kLocalApiHostKey, value, localApiHost()))
        emit localApiSettingsChanged();
}

int AppSettings::localApiPort() const
{
    bool ok = false;
    const qlonglong stored = readValue(kLocalApiPortKey, kDefaultLocalApiPort).toLongLong(&ok);
    if (!ok)
        return 1;
    // The range is checked on the 64-bit value, before narrowing to int: 70000 gives the default
    // port, 0 gives 1 and 8080 stays 8080.
    if (stored < 0 || stored > 65535)
        return kDefaultLocalApiPort;
    return stored == 0 ? 1 : int(stored);
}

void AppSettings::setLocalApiPort(int port)
{
    if (port < 0 || port > 65535)
        return;
    // Port 0 is mapped to 1 as in localApiPort(), so setting 0 while 1 is in effect writes and
    // announces nothing.
    const int value = port == 0 ? 1 : port;
    if (Store::storeChoice(*this, kLocalApiPortKey, value, localApiPort()))
        emit localApiSettingsChanged();
}
