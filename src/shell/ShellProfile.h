#pragma once

#include <QByteArray>
#include <QString>

class QProcessEnvironment;

// Which shell program runs an agent command, and the small policies every shell child
// shares. Detection runs again on every call; nothing is cached. Pure; any thread.
class ShellProfile
{
public:
    enum Kind { PowerShell = 0, Bash = 1, Zsh = 2, Sh = 3, Cmd = 4, Custom = 5 };

    Kind kind = Sh;
    QString program;
    QString displayName;
    QString hint;

    static ShellProfile current();
    static ShellProfile fromHint(const QString &hint);
    static QString displayNameFor(Kind kind, const QString &program);

    static QString findPosixShellExecutable(const QString &name);
    static QString findPowerShellExecutable();
    // Windows-only discoveries: nothing to find on Linux, paths stay as they are.
    static QString findGitBashExecutable();
    static QString toGitBashPath(const QString &path);

    static void applyChildEnvironment(QProcessEnvironment *env);
    static bool shouldPersistEnvVar(const QString &name);
    // Decodes one piece of child output on its own; the caller keeps any carry.
    static QString decodeOutput(const QByteArray &bytes);
    static QString escapePowerShellSingleQuoted(const QString &text);
};
