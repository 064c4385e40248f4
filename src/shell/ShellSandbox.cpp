/*
 * Translates a settings text to a sandbox level and back, applies the level as resource limits,
 * and judges by its text whether a command uses the network. The limits act on the calling process
 * and are inherited by what it starts, so they must be set in the child and not in the application
 * itself. attachAfterStart merely reports on them.
 */
#include "shell/ShellSandbox.h"

#include <QRegularExpression>

#include <cstddef>

#include <sys/resource.h>

namespace {

struct ChildLimit
{
    int resource;
    rlim_t value;
};

// Soft and hard limit are equal so the shell and its descendants cannot raise them. The
// default level leaves the address space alone: a JVM reserves more than any cap that
// would still be useful.
constexpr ChildLimit kSoftLimits[] = {
    {RLIMIT_FSIZE, 536870912},
    {RLIMIT_CORE, 0},
    {RLIMIT_NOFILE, 256},
};
// The soft set plus an address-space cap of 1073741824 bytes, which is 1 GiB.
constexpr ChildLimit kRestrictedLimits[] = {
    {RLIMIT_AS, 1073741824},
    {RLIMIT_FSIZE, 536870912},
    {RLIMIT_CORE, 0},
    {RLIMIT_NOFILE, 256},
};

template<std::size_t N>
void setLimits(const ChildLimit (&limits)[N])
{
    for (const ChildLimit &limit : limits) {
        // A limit the system refuses stays as inherited, and the loop goes on with the others.
        const struct rlimit value = {limit.value, limit.value};
        (void)::setrlimit(limit.resource, &value);
    }
}

} // namespace

ShellSandboxLevel ShellSandbox::levelFromString(const QString &text)
{
    const QString t = text.trimmed().toLower();
    // Blank text means the setting was left alone and gives Soft, unlike an unknown word.
    if (t.isEmpty() || t == QLatin1String("soft") || t == QLatin1String("1"))
        return ShellSandboxLevel::Soft;
    if (t == QLatin1String("0") || t == QLatin1String("off") || t == QLatin1String("none"))
        return ShellSandboxLevel::Off;
    // "restricted", "2", "os", "hard", and any text we do not know: the tightest level.
    return ShellSandboxLevel::Restricted;
}

// Each text returned here is read back by levelFromString as the same level.
QString ShellSandbox::levelToString(ShellSandboxLevel level)
{
    switch (level) {
    case ShellSandboxLevel::Off:
        return QStringLiteral("off");
    case ShellSandboxLevel::Restricted:
        return QStringLiteral("restricted");
    case ShellSandboxLevel::Soft:
        break;
    }
    return QStringLiteral("soft");
}

void ShellSandbox::applyPosixChildLimits(ShellSandboxLevel level)
{
    if (level == ShellSandboxLevel::Off)
        return;
    if (level == ShellSandboxLevel::Restricted)
        setLimits(kRestrictedLimits);
    else
        setLimits(kSoftLimits);
}

ShellSandboxAttachResult ShellSandbox::attachAfterStart(qint64 pid, ShellSandboxLevel level)
{
    ShellSandboxAttachResult result;
    // Nothing is done to the process: the limits date from before the shell ran. For Off or a pid
    // below 1 the message stays empty, while ok is true either way.
    if (level != ShellSandboxLevel::Off && pid > 0)
        result.message = QStringLiteral("POSIX sandbox applied via child rlimits");
    return result;
}

bool ShellSandbox::looksLikeNetworkCommand(const QString &command)
{
    // Compiled once and shared. The word boundaries let "curl" match but not "curly"; "git push"
    // and "pip3 install" match, "git status" does not.
    static const QRegularExpression network(
        QStringLiteral("\\b(curl|wget|Invoke-WebRequest|iwr|Invoke-RestMethod|ssh|scp|sftp|ftp|nc|ncat|telnet|nmap|"
                       "ping|dig|nslookup|httpie|aria2c|axel|fetch|docker\\s+pull|"
                       "git\\s+(clone|fetch|pull|push|ls-remote)|npm\\s+(install|ci|publish|update)|"
                       "pip(\\d)?\\s+install|cargo\\s+(install|fetch|publish)|go\\s+get|yarn\\s+add|"
                       "pnpm\\s+(add|install))\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return network.match(command).hasMatch();
}
