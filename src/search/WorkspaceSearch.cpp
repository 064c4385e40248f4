#include "search/WorkspaceSearch.h"

QStringList WorkspaceSearch::defaultSkipDirectoryNames()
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
