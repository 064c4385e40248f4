#include "search/RipgrepHelper.h"

#include "search/WorkspaceSearch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString locateRipgrep()
{
    const QString dir = QCoreApplication::applicationDirPath();
    if (!dir.isEmpty()) {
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
    return QString();
}

} // namespace

QString findRipgrepBinary()
{
    // A function-local static is initialised once, thread-safely, empty or not.
    static const QString path = locateRipgrep();
    return path;
}

QStringList ripgrepDefaultExcludeGlobs()
{
    QStringList globs;
    for (const QString &name : WorkspaceSearch::defaultSkipDirectoryNames())
        globs << QStringLiteral("!**/") + name + QStringLiteral("/**");
    return globs;
}
