#pragma once

#include "settings/AppSettings.h"

#include <QTemporaryDir>

#include <memory>

// A live settings object over a settings file of its own, for flipping preferences.
class FsTestSettings
{
public:
    FsTestSettings()
    {
        qputenv("VORLIX_SETTINGS_INI", m_dir.filePath(QStringLiteral("settings.ini")).toUtf8());
        m_settings = std::make_unique<AppSettings>();
    }
    ~FsTestSettings()
    {
        m_settings.reset();
        qunsetenv("VORLIX_SETTINGS_INI");
    }
    AppSettings *operator->() const { return m_settings.get(); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<AppSettings> m_settings;
};
