// The cloud server's addresses: the built-in API and website, a custom API address and which
// addresses are trusted with the user's credentials.

#include "settings/AppSettings.h"
#include "settings/AppSettingsStore.h"

#include "core/AppLog.h"

#include <QUrl>

using namespace AppSettingsKeys;

// Reserved names: the maker's server does not exist here, so nothing built in may ever
// reach a stranger's host. The website is the API host without "api.".
QString AppSettings::defaultApiBaseUrl()
{
    return QStringLiteral("https://api.vorlix.example");
}

QString AppSettings::defaultWebsiteBaseUrl()
{
    return QStringLiteral("https://vorlix.example");
}

// ---- Cloud server ----

bool AppSettings::customApiBaseUrlEnabled() const
{
    return readValue(kCustomApiKey, false).toBool();
}

void AppSettings::setCustomApiBaseUrlEnabled(bool enabled)
{
    if (enabled == customApiBaseUrlEnabled())
        return;
    writeValue(kCustomApiKey, enabled);
    if (!enabled) {
        writeValue(kApiBaseUrlKey, defaultApiBaseUrl());
        emit apiBaseUrlChanged(defaultApiBaseUrl());
    }
    emit customApiBaseUrlEnabledChanged(enabled);
}

QString AppSettings::apiBaseUrl() const
{
    if (!customApiBaseUrlEnabled())
        return defaultApiBaseUrl();
    const QString url = readValue(kApiBaseUrlKey, defaultApiBaseUrl()).toString().trimmed();
    return url.isEmpty() ? defaultApiBaseUrl() : storedUrlWithoutUserInfo(kApiBaseUrlKey, url);
}

void AppSettings::setApiBaseUrl(const QString &url)
{
    if (!customApiBaseUrlEnabled())
        return;
    QString value = url.trimmed();
    bool hadUserInfo = false;
    urlWithoutUserInfo(value, &hadUserInfo);
    // The access token travels to this URL; credentials in it would be shown and logged.
    if (hadUserInfo) {
        AppLog::warn(QStringLiteral("Refused a cloud server URL that carries user information"));
        return;
    }
    value = value.isEmpty() ? defaultApiBaseUrl() : withoutTrailingSlashes(value);
    if (Store::storeChoice(*this, kApiBaseUrlKey, value, apiBaseUrl()))
        emit apiBaseUrlChanged(value);
}

QString AppSettings::websiteBaseUrl() const
{
    if (!customApiBaseUrlEnabled())
        return defaultWebsiteBaseUrl();
    const QUrl api(apiBaseUrl(), QUrl::TolerantMode);
    const QString host = api.host();
    if (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost"))
        return QStringLiteral("http://%1:8000").arg(host);
    if (host.startsWith(QLatin1String("api."))) {
        QUrl site = api;
        site.setHost(host.mid(4));
        site.setPath(QString());
        const QString text = withoutTrailingSlashes(site.toString());
        if (!text.isEmpty())
            return text;
    }
    return defaultWebsiteBaseUrl();
}

bool AppSettings::isTrustedApiUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid())
        return false;
    const QString host = parsed.host(QUrl::FullyDecoded).toLower();
    if (host.isEmpty())
        return false;
    const QString scheme = parsed.scheme().toLower();
    const bool loopback = host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost")
                          || host == QLatin1String("::1");
    if (loopback && scheme == QLatin1String("http"))
        return true;
    return scheme == QLatin1String("https");
}

bool AppSettings::isApiUrlTrusted() const
{
    return isTrustedApiUrl(apiBaseUrl());
}
