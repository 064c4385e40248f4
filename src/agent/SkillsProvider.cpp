#include "agent/SkillsProvider.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString builtInSkillsRoot()
{
    // The executable's folder is known only once the application object exists.
    if (!QCoreApplication::instance())
        return QString();
    return QDir::fromNativeSeparators(QCoreApplication::applicationDirPath()
                                      + QStringLiteral("/skills"));
}

} // namespace

bool SkillsProvider::isTrustedSkillPath(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || info.isRelative())
        return false;
    if (info.fileName().compare(QLatin1String("SKILL.md"), Qt::CaseInsensitive) != 0)
        return false;
    // Cleaned first, so ".." cannot walk from a skills folder to any SKILL.md on disk.
    const QString absolute = QDir::cleanPath(QDir::fromNativeSeparators(info.absoluteFilePath()));
    bool qualifies = absolute.contains(QLatin1String("/.vorlix/skills/"), Qt::CaseInsensitive)
        || absolute.contains(QLatin1String("/.agents/skills/"), Qt::CaseInsensitive);
    if (!qualifies) {
        const QString builtIn = builtInSkillsRoot();
        qualifies = !builtIn.isEmpty() && absolute.startsWith(builtIn, Qt::CaseInsensitive);
    }
    return qualifies && QFileInfo::exists(absolute);
}
