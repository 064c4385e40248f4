/*
 * Turns a hint, or the SHELL variable when the hint is blank, into a shell kind plus the program
 * to run, and holds the environment, decoding and quoting rules for shell children. fromHint first
 * tries the family the hint names, then falls back through zsh, bash, PowerShell, the hint itself
 * and sh, so its result has a program. The find functions report failure as an empty string, which
 * is what moves fromHint on to its next choice.
 */
#include "shell/ShellProfile.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

namespace {

// The execute bit is not tested: a hint names the shell the user chose.
bool existsExecutable(const QString &path)
{
    if (path.trimmed().isEmpty())
        return false;
    const QFileInfo info(path);
    // isSymLink looks at the link itself while exists and isFile follow it, so a link whose target
    // is missing still passes.
    return info.isSymLink() || (info.exists() && info.isFile());
}

QString lookPath(const QString &name)
{
    return QStandardPaths::findExecutable(name).trimmed();
}

ShellProfile makeProfile(ShellProfile::Kind kind, const QString &program, const QString &hint)
{
    ShellProfile profile;
    profile.kind = kind;
    profile.program = program;
    profile.displayName = ShellProfile::displayNameFor(kind, program);
    profile.hint = hint;
    return profile;
}

bool has(const QString &text, const char *part)
{
    return text.contains(QLatin1String(part), Qt::CaseInsensitive);
}

QString bashProgram()
{
    const QString gitBash = ShellProfile::findGitBashExecutable();
    // findGitBashExecutable returns an empty string here, so the POSIX lookup decides.
    return gitBash.isEmpty() ? ShellProfile::findPosixShellExecutable(QStringLiteral("bash")) : gitBash;
}

} // namespace

ShellProfile ShellProfile::current()
{
    return fromHint(QString());
}

ShellProfile ShellProfile::fromHint(const QString &hint)
{
    // Whatever is settled here, hint or SHELL, also ends up in the profile's hint field, whichever
    // program is picked in the end.
    QString h = hint.trimmed();
    if (h.isEmpty())
        h = QProcessEnvironment::systemEnvironment().value(QStringLiteral("SHELL")).trimmed();

    // The name is looked for anywhere in the text, ignoring case, and the order of the three tests
    // decides when several fit. A path to an existing file is used as given; a bare "zsh" that is
    // no file in the working directory is searched for. A failed search falls through to the next
    // test.
    if (has(h, "zsh")) {
        const QString program = existsExecutable(h) ? h : findPosixShellExecutable(QStringLiteral("zsh"));
        if (!program.isEmpty())
            return makeProfile(Zsh, program, h);
    }
    if (has(h, "bash")) {
        const QString program = existsExecutable(h) ? h : bashProgram();
        if (!program.isEmpty())
            return makeProfile(Bash, program, h);
    }
    if (has(h, "pwsh") || has(h, "powershell")) {
        const QString program = existsExecutable(h) ? h : findPowerShellExecutable();
        if (!program.isEmpty())
            return makeProfile(PowerShell, program, h);
    }

    // No named shell found: zsh is preferred over bash even for a hint of plain sh.
    QString program = findPosixShellExecutable(QStringLiteral("zsh"));
    if (!program.isEmpty())
        return makeProfile(Zsh, program, h);
    program = bashProgram();
    if (!program.isEmpty())
        return makeProfile(Bash, program, h);
    program = findPowerShellExecutable();
    if (!program.isEmpty())
        return makeProfile(PowerShell, program, h);
    if (!h.isEmpty() && existsExecutable(h))
        return makeProfile(has(h, "sh") ? Sh : Custom, h, h);
    program = findPosixShellExecutable(QStringLiteral("sh"));
    // The last resort is not checked on disk, so callers get a program even when each search came
    // back empty.
    return makeProfile(Sh, program.isEmpty() ? QStringLiteral("/bin/sh") : program, h);
}

QString ShellProfile::displayNameFor(Kind kind, const QString &program)
{
    const QString base = QFileInfo(program).completeBaseName().toLower();
    // Tested before the kind, because the PowerShell kind covers both programs: "/usr/bin/pwsh"
    // shows as "pwsh", not "powershell". Custom has no fixed name and shows its file name, so
    // "/usr/bin/nu" becomes "nu".
    if (base.contains(QLatin1String("pwsh")))
        return QStringLiteral("pwsh");
    switch (kind) {
    case PowerShell:
        return QStringLiteral("powershell");
    case Bash:
        return QStringLiteral("bash");
    case Zsh:
        return QStringLiteral("zsh");
    case Sh:
        return QStringLiteral("sh");
    case Cmd:
        return QStringLiteral("cmd");
    case Custom:
        break;
    }
    return base.isEmpty() ? QStringLiteral("sh") : base;
}

QString ShellProfile::findPosixShellExecutable(const QString &name)
{
    // PATH wins over the fixed folders, which help when the process was started with a short PATH.
    const QString found = lookPath(name);
    if (!found.isEmpty())
        return found;
    for (const char *folder : {"/bin/%1", "/usr/bin/%1", "/usr/local/bin/%1"}) {
        const QString candidate = QString::fromLatin1(folder).arg(name);
        if (existsExecutable(candidate))
            return QDir::cleanPath(candidate);
    }
    return QString();
}

QString ShellProfile::findPowerShellExecutable()
{
    // A SHELL value that names PowerShell wins over PATH and is returned as it stands.
    const QString shell = QProcessEnvironment::systemEnvironment().value(QStringLiteral("SHELL"));
    if (has(shell, "pwsh") || has(shell, "powershell"))
        return shell;
    const QString pwsh = lookPath(QStringLiteral("pwsh"));
    if (!pwsh.isEmpty())
        return pwsh;
    const QString powershell = lookPath(QStringLiteral("powershell"));
    // The bare word without a folder counts as not found.
    if (powershell.isEmpty() || powershell.compare(QLatin1String("powershell"), Qt::CaseInsensitive) == 0)
        return QString();
    return powershell;
}

QString ShellProfile::findGitBashExecutable()
{
    return QString();
}

QString ShellProfile::toGitBashPath(const QString &path)
{
    return path;
}

void ShellProfile::applyChildEnvironment(QProcessEnvironment *env)
{
    if (!env)
        return;
    // These four replace inherited values, so children are asked for plain output whatever the
    // parent's terminal is like. The Python settings below are added only when absent, so a user's
    // own choice stays.
    env->insert(QStringLiteral("TERM"), QStringLiteral("dumb"));
    env->insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    env->insert(QStringLiteral("FORCE_COLOR"), QStringLiteral("0"));
    env->insert(QStringLiteral("_ZO_DOCTOR"), QStringLiteral("0"));
    if (!env->contains(QStringLiteral("PYTHONUTF8")))
        env->insert(QStringLiteral("PYTHONUTF8"), QStringLiteral("1"));
    if (!env->contains(QStringLiteral("PYTHONIOENCODING")))
        env->insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
}

bool ShellProfile::shouldPersistEnvVar(const QString &name)
{
    // Names are compared trimmed and in upper case, so " ide_agent_store_x " is turned down like
    // its upper-case form.
    const QString n = name.trimmed().toUpper();
    if (n.isEmpty())
        return false;
    return n != QLatin1String("IDE_AGENT_CONVERSATION_ID") && !n.startsWith(QLatin1String("IDE_AGENT_STORE"))
        && !n.contains(QLatin1String("IDE_AGENT_SANDBOX")) && !n.startsWith(QLatin1String("VORLIX_SHELL_"))
        && n != QLatin1String("VORLIX_STATE_OUT") && n != QLatin1String("VORLIX_SHELL_RESTORE");
}

QString ShellProfile::decodeOutput(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    QByteArray data = bytes;
    // Removed first, so the mark is neither part of the text nor of the comparison below.
    if (data.size() >= 3 && data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    const QString text = QString::fromUtf8(data);
    // Decoding puts U+FFFD in place of bad bytes, so encoding again gives other bytes: a lone 0x80
    // comes back as EF BF BD. Equality therefore proves the input was valid UTF-8.
    if (text.toUtf8() == data)
        return text;
    // A byte from 0xC2 up can begin a UTF-8 sequence, for example one cut off at the end of a
    // chunk. Such data keeps its replacement characters instead of being read in the local
    // encoding.
    const bool highByte = std::any_of(data.cbegin(), data.cend(),
                                      [](char c) { return static_cast<unsigned char>(c) > 0xC1; });
    // Only stray continuation bytes: more likely a local 8-bit encoding than broken UTF-8.
    return highByte ? text : QString::fromLocal8Bit(data);
}

QString ShellProfile::escapePowerShellSingleQuoted(const QString &text)
{
    QString escaped = text;
    // PowerShell reads two single quotes inside a quoted string as one: it's becomes it''s. The
    // surrounding quotes are left to the caller.
    return escaped.replace(QLatin1Char('\''), QLatin1String("''"));
}
