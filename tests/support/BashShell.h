#pragma once

#include <QFile>
#include <QStandardPaths>
#include <QString>

namespace TestSupport {

// Shell commands run in the user's shell, which SHELL names; tests that speak bash set it.
// False when bash is not installed.
inline bool useBashAsShell()
{
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (bash.isEmpty())
        return false;
    qputenv("SHELL", QFile::encodeName(bash));
    return true;
}

} // namespace TestSupport
