#include "git/GitService.h"

#include "git/GitProcess.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSet>

#include <algorithm>

namespace {

const QString kNoWorkspace = QStringLiteral("No workspace open.");
const QString kTimedOut = QStringLiteral("git timed out.");
const QString kFailedToStart = QStringLiteral("git failed to start.");
const QString kRejected = QStringLiteral("Rejected git arguments.");

// The only configuration pairs an outside list may carry before its verb:
// the ones the service itself adds.
bool isServicePair(const QString &value)
{
    static const QSet<QString> pairs{
        QStringLiteral("core.quotepath=false"),
        QStringLiteral("color.ui=never"),
        QStringLiteral("core.fsmonitor=false"),
        QStringLiteral("protocol.ext.allow=never"),
    };
    return pairs.contains(value);
}

bool isRefusedAnywhere(const QString &arg)
{
    if (arg == QLatin1String("-C"))
        return true;
    static const QStringList withValue{
        QStringLiteral("--git-dir"),    QStringLiteral("--work-tree"),
        QStringLiteral("--namespace"),  QStringLiteral("--exec-path"),
        QStringLiteral("--upload-pack"), QStringLiteral("--receive-pack"),
        QStringLiteral("--config-env"),
    };
    for (const QString &opt : withValue) {
        if (arg == opt || arg.startsWith(opt + QLatin1Char('=')))
            return true;
    }
    return false;
}

// Index of the verb, or -1.
qsizetype verbIndex(const QStringList &args)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("-c") && i + 1 < args.size()) {
            ++i;
            continue;
        }
        if (a.startsWith(QLatin1Char('-')))
            continue;
        return i;
    }
    return -1;
}

// Options after the verb that write files, read outside the workspace or start programs.
bool isWritingOption(const QString &verb, const QString &arg)
{
    if (arg == QLatin1String("--output") || arg == QLatin1String("--no-index")
        || arg == QLatin1String("--contents") || arg == QLatin1String("--ext-diff")
        || arg.startsWith(QLatin1String("--output=")) || arg.startsWith(QLatin1String("--contents=")))
        return true;
    if (arg.startsWith(QLatin1String("-O")) || arg.startsWith(QLatin1String("--open-files-in-pager"))
        || arg.startsWith(QLatin1String("--exec")))
        return true;
    if (verb == QLatin1String("help")) {
        static const QSet<QString> helpViewers{
            QStringLiteral("-w"), QStringLiteral("--web"), QStringLiteral("-i"),
            QStringLiteral("--info"), QStringLiteral("-m"), QStringLiteral("--man"),
        };
        if (helpViewers.contains(arg))
            return true;
    }
    return false;
}

} // namespace

GitService::GitService(WorkspaceService *workspace, EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
    , m_bus(bus)
{
}

void GitService::pruneWorktreesIfDue()
{
}

bool GitService::ensureVorlixCacheGitignore(QString *error)
{
    if (error)
        *error = tr("Source control is not available yet");
    return false;
}

QString GitService::gitVerb(const QStringList &args)
{
    const qsizetype i = verbIndex(args);
    return i < 0 ? QString() : args.at(i);
}

bool GitService::gitArgsAreSafe(const QStringList &args)
{
    if (args.isEmpty())
        return false;
    if (std::any_of(args.cbegin(), args.cend(), isRefusedAnywhere))
        return false;
    const qsizetype v = verbIndex(args);
    if (v < 0)
        return false;
    // Before the verb only the service's own "-c" pairs: anything else could
    // name a program to run or move git out of the workspace.
    for (qsizetype i = 0; i < v; i += 2) {
        if (args.at(i) != QLatin1String("-c") || i + 1 >= v || !isServicePair(args.at(i + 1)))
            return false;
    }
    return true;
}

bool GitService::gitArgsAreReadOnly(const QStringList &args)
{
    if (!gitArgsAreSafe(args))
        return false;
    const qsizetype v = verbIndex(args);
    const QString verb = args.at(v);
    for (qsizetype i = v + 1; i < args.size(); ++i) {
        if (isWritingOption(verb, args.at(i)))
            return false;
    }
    if (verb == QLatin1String("config")) {
        static const QSet<QString> readers{
            QStringLiteral("--get"), QStringLiteral("--get-all"),
            QStringLiteral("--get-regexp"), QStringLiteral("--list"),
        };
        return std::any_of(args.cbegin(), args.cend(),
                           [](const QString &a) { return readers.contains(a); });
    }
    static const QSet<QString> readOnlyVerbs{
        QStringLiteral("status"),   QStringLiteral("log"),       QStringLiteral("diff"),
        QStringLiteral("show"),     QStringLiteral("rev-parse"), QStringLiteral("ls-files"),
        QStringLiteral("cat-file"), QStringLiteral("describe"),  QStringLiteral("rev-list"),
        QStringLiteral("name-rev"), QStringLiteral("blame"),     QStringLiteral("grep"),
        QStringLiteral("version"),  QStringLiteral("help"),      QStringLiteral("symbolic-ref"),
    };
    return readOnlyVerbs.contains(verb);
}

QString GitService::gitArgsLine(const QStringList &args)
{
    QStringList shown;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("-c") && i + 1 < args.size()) {
            ++i;
            continue;
        }
        shown << args.at(i);
    }
    return shown.join(QLatin1Char(' '));
}

QString GitService::askpassProgram() const
{
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

QProcessEnvironment GitService::gitEnvironment(bool interactive) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
    env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    if (interactive) {
        const QString askpass = askpassProgram();
        env.insert(QStringLiteral("GIT_ASKPASS"), askpass);
        env.insert(QStringLiteral("SSH_ASKPASS"), askpass);
        env.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        env.insert(QStringLiteral("VORLIX_GIT_ASKPASS"), QStringLiteral("1"));
        env.insert(QStringLiteral("GCM_INTERACTIVE"), QStringLiteral("always"));
        if (env.value(QStringLiteral("DISPLAY")).isEmpty())
            env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    } else {
        env.insert(QStringLiteral("GCM_INTERACTIVE"), QStringLiteral("never"));
        env.remove(QStringLiteral("GIT_ASKPASS"));
        env.remove(QStringLiteral("SSH_ASKPASS"));
        env.remove(QStringLiteral("VORLIX_GIT_ASKPASS"));
    }
    return env;
}

GitRunResult GitService::runExact(const QStringList &args, const QString &input, int timeoutMs) const
{
    GitRunResult result;
    if (!m_workspace || !m_workspace->isOpen()) {
        result.err = kNoWorkspace;
        return result;
    }
    if (!gitArgsAreSafe(args)) {
        result.err = kRejected;
        return result;
    }
    QProcess proc;
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.setProcessEnvironment(gitEnvironment(false));
    proc.setWorkingDirectory(m_workspace->root());
    GitProcess::startInOwnGroup(proc);
    proc.start(QStringLiteral("git"), args, QIODevice::ReadWrite);
    if (!proc.waitForStarted(std::clamp(timeoutMs, 1000, 5000))) {
        result.err = proc.errorString().isEmpty() ? kFailedToStart : proc.errorString();
        return result;
    }
    if (!input.isEmpty())
        proc.write(input.toUtf8());
    proc.closeWriteChannel();
    if (!proc.waitForFinished(timeoutMs)) {
        GitProcess::killGroup(proc);
        proc.waitForFinished(2000);
        result.err = kTimedOut;
        return result;
    }
    result.out = QString::fromUtf8(proc.readAllStandardOutput());
    result.err = QString::fromUtf8(proc.readAllStandardError());
    result.exitCode = proc.exitCode();
    result.ok = proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
    return result;
}
