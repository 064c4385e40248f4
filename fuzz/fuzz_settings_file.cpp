// The settings file: arbitrary bytes as the stored INI file, then every preference
// read through the catalog.
#include "FuzzInput.h"
#include "settings/AppSettings.h"
#include "settings/UserPreferences.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace {
QTemporaryDir *g_dir = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir dir;
    g_dir = &dir;
    qputenv("VORLIX_SETTINGS_INI", dir.filePath(QStringLiteral("settings.ini")).toUtf8());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = g_dir->filePath(QStringLiteral("settings.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    AppSettings settings;
    for (const PreferenceDef &row : UserPreferences::catalog())
        settings.preference(row.id);
    settings.accountPrefsPayload();
    return 0;
}
