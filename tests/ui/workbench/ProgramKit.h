#pragma once

// Shared by the tests that start the built program on the X server: private folders for it,
// where its screenshots go, and its window found by title.

#include "support/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QProcessEnvironment>
#include <QString>

namespace ProgramKit {

// Where a test leaves its screenshots, beside the kit's shots.
inline QString shotFolder(const QString &test)
{
    QString base = qEnvironmentVariable("VORLIX_BUILD_DIR");
    if (base.isEmpty())
        base = QDir::tempPath();
    const QString dir = QDir(base).filePath(QStringLiteral("tests/ui/shots/") + test);
    QDir().mkpath(dir);
    return dir;
}

// The test's environment with the program's home and data folders under `home`, on xcb.
inline QProcessEnvironment privateEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.insert(QString::fromLatin1(name), QDir(home).filePath(QString::fromLatin1(name).toLower()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

// The id of the first mapped window titled "Vorlix", empty when none shows within 30 s.
inline QByteArray waitForVorlixWindow()
{
    QByteArray window;
    TestSupport::waitFor(
        [&] {
            const TestSupport::ProcessResult search = TestSupport::runProcess(
                QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^Vorlix$"}, {}, 5000);
            window = search.exitCode == 0 ? search.out.trimmed().split('\n').value(0) : QByteArray();
            return !window.isEmpty();
        },
        30000);
    return window;
}

} // namespace ProgramKit
