/*
 * Supplies the folder names to skip, the same names as ripgrep exclude globs, and the path of a
 * ripgrep binary. The globs are built from the name list, so one edit there changes both.
 */
#include "workspace/WalkDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString locateRipgrep()
{
    const QString dir = QCoreApplication::applicationDirPath();
    if (!dir.isEmpty()) {
        // A copy beside the application wins over one on PATH; isFile() passes over a folder that
        // happens to be called "rg".
        for (const char *name : {"/rg.exe", "/rg", "/tools/rg.exe"}) {
            const QString candidate = dir + QLatin1String(name);
            if (QFileInfo(candidate).isFile())
                return candidate;
        }
    }
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("rg"));
    if (!onPath.isEmpty())
        return onPath;
    const QByteArray localAppData = qgetenv("LOCALAPPDATA");
    if (!localAppData.isEmpty()) {
        const QString candidate = QDir::fromNativeSeparators(QString::fromLocal8Bit(localAppData))
                                  + QStringLiteral("/Programs/Vorlix/resources/bin/rg.exe");
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    // Empty tells the caller that no place held a binary.
    return QString();
}

} // namespace

QStringList WalkDefaults::skipDirectoryNames()
{
    static const QStringList names{
        QStringLiteral(".git"),          QStringLiteral(".vorlix"),     QStringLiteral("node_modules"),
        QStringLiteral("build"),         QStringLiteral("dist"),        QStringLiteral(".vs"),
        QStringLiteral("CMakeFiles"),    QStringLiteral("__pycache__"), QStringLiteral(".cache"),
        QStringLiteral(".venv"),         QStringLiteral("venv"),        QStringLiteral(".migrate_venv"),
        QStringLiteral("site-packages"), QStringLiteral(".dart_tool"),  QStringLiteral(".pub-cache"),
        QStringLiteral("Pods"),          QStringLiteral(".gradle"),     QStringLiteral("target"),
        QStringLiteral(".idea"),         QStringLiteral("coverage"),    QStringLiteral(".tox"),
    };
    return names;
}

// The first call should come after the QCoreApplication exists: without it the application folder
// is empty, and a result found without looking there stays until the process ends.
QString findRipgrepBinary()
{
    // A function-local static is initialised once, thread-safely, empty or not.
    static const QString path = locateRipgrep();
    return path;
}

QStringList ripgrepDefaultExcludeGlobs()
{
    QStringList globs;
    for (const QString &name : WalkDefaults::skipDirectoryNames())
        globs << QStringLiteral("!**/") + name + QStringLiteral("/**");
    return globs;
}
