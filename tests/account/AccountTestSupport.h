#pragma once

#include "settings/AppSettings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A settings object over a fresh file whose cloud server address is `baseUrl` exactly as
// given: written into the file, since the setter would tidy a trailing slash away.
inline std::unique_ptr<AppSettings> accountSettings(const QTemporaryDir &dir, const QString &baseUrl)
{
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    QFile::remove(path);
    {
        QSettings file(path, QSettings::IniFormat);
        file.setValue(QStringLiteral("network/customApiBaseUrlEnabled"), true);
        file.setValue(QStringLiteral("network/apiBaseUrl"), baseUrl);
    }
    qputenv("VORLIX_SETTINGS_INI", path.toUtf8());
    return std::make_unique<AppSettings>();
}

// A header of a request the fake logged, by name in any case; empty when absent.
inline QString loggedHeader(const QJsonObject &entry, const QString &name, bool *present = nullptr)
{
    for (const QJsonValue &h : entry.value(QStringLiteral("headers")).toArray()) {
        if (h.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0) {
            if (present)
                *present = true;
            return h.toArray().at(1).toString();
        }
    }
    if (present)
        *present = false;
    return {};
}
