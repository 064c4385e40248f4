#pragma once

#include "settings/AppSettings.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

// Opens the store helpers the accessors are built on, so a test can plant and inspect
// stored values without a second view of the file.
class ProbeSettings : public AppSettings
{
public:
    using AppSettings::containsKey;
    using AppSettings::readValue;
    using AppSettings::removeKey;
    using AppSettings::writeValue;
};

// A private settings file per test function, and an empty secure store afterwards.
class SettingsFixture
{
public:
    static void setIdentity()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Vorlix"));
        QCoreApplication::setApplicationName(QStringLiteral("Vorlix"));
    }

    void open()
    {
        m_dir = std::make_unique<TestSupport::TempWorkspace>();
        m_ini = m_dir->path(QStringLiteral("settings.ini"));
        qputenv("VORLIX_SETTINGS_INI", m_ini.toUtf8());
        m_settings = std::make_unique<ProbeSettings>();
    }

    void close()
    {
        m_settings.reset();
        qunsetenv("VORLIX_SETTINGS_INI");
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
            .removeRecursively();
        m_dir.reset();
    }

    ProbeSettings &settings() { return *m_settings; }
    QString iniPath() const { return m_ini; }

    // The file's bytes after flushing the store's pending writes (settings objects of one
    // process share their view of a file, so syncing a second one writes them).
    QByteArray fileBytes()
    {
        QSettings(m_ini, QSettings::IniFormat).sync();
        QFile f(m_ini);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    std::unique_ptr<TestSupport::TempWorkspace> m_dir;
    QString m_ini;
    std::unique_ptr<ProbeSettings> m_settings;
};
