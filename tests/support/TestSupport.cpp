/*
 * Helpers that let tests touch files, wait for events and drive child processes. Failures come
 * back as values, such as an empty path, false, port 0 or a result whose started flag is unset, so
 * the caller decides what to assert. TempWorkspace resolves names against its temporary folder and
 * hands writes to writeFile. Both runProcess overloads prepare the child's environment and then
 * share runStarted, which blocks until the child ends. startPortPrinter leaves its child running
 * instead, and stopProcess can end it.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include "workspace/WorkspaceWatch.h"

namespace TestSupport {

int scaledMs(int ms)
{
    bool ok = false;
    const int scale = qEnvironmentVariableIntValue("VORLIX_TEST_TIME_SCALE", &ok);
    // Only an integer above 1 changes the bound: with a scale of 3, 200 ms becomes 600 ms, while
    // an unset variable, 0 or a negative number leaves it as given.
    return ok && scale > 1 ? ms * scale : ms;
}

WorkspaceWatch &looseWatch()
{
    // Never destroyed: backends of a test may let go of it at any point up to the end.
    static WorkspaceWatch *const watch = new WorkspaceWatch;
    return *watch;
}

TempWorkspace::TempWorkspace() = default;

QString TempWorkspace::path(const QString &relative) const
{
    // filePath returns an absolute argument unchanged, so only relative names land in the
    // temporary folder.
    return QDir(m_dir.path()).filePath(relative);
}

QString TempWorkspace::write(const QString &relative, const QByteArray &content)
{
    return writeFile(path(relative), content);
}

QString writeFile(const QString &absolutePath, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(absolutePath).absolutePath());
    QFile f(absolutePath);
    // A short write counts as a failure too, although the file then already exists, with its
    // former content gone.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        return QString();
    return absolutePath;
}

QByteArray TempWorkspace::read(const QString &relative) const
{
    QFile f(path(relative));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool TempWorkspace::mkdir(const QString &relative)
{
    return QDir().mkpath(path(relative));
}

bool TempWorkspace::symlink(const QString &relative, const QString &target)
{
    const QString abs = path(relative);
    QDir().mkpath(QFileInfo(abs).absolutePath());
    // The target comes first and the link's own name second. An existing entry of that name is not
    // replaced, and the call then returns false.
    return QFile::link(target, abs);
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0, and it gets a last look after the final round of events.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns early when nothing is pending, so this pause keeps an idle wait
        // from taking a whole core.
        QTest::qSleep(1);
    }
    return true;
}

bool waitForSignals(QSignalSpy &spy, int count, int timeoutMs)
{
    // Signals recorded before the call count too, so a second wait on the same spy needs a higher
    // count or a cleared spy.
    return waitFor([&] { return spy.count() >= count; }, timeoutMs);
}

QProcessEnvironment privateEnvironment(const QString &root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QList<QPair<const char *, const char *>> folders{{"HOME", "home"},
                                                           {"XDG_CONFIG_HOME", "config"},
                                                           {"XDG_DATA_HOME", "data"},
                                                           {"XDG_CACHE_HOME", "cache"},
                                                           {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto &[name, sub] : folders) {
        const QString path = QDir(root).filePath(QString::fromLatin1(sub));
        QDir().mkpath(path);
        env.insert(QString::fromLatin1(name), path);
    }
    // The XDG base directory specification wants the runtime folder open to its owner alone
    // (0700), which mkpath does not ensure.
    QFile::setPermissions(env.value(QStringLiteral("XDG_RUNTIME_DIR")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char *name : {"VORLIX_SETTINGS_INI", "VORLIX_GIT_ASKPASS", "VORLIX_SSH_ASKPASS",
                             "VORLIX_CONNECTION_TOKEN"})
        env.remove(QString::fromLatin1(name));
    return env;
}

namespace {

ProcessResult runStarted(QProcess &p, const QString &program, const QStringList &args,
                         const QByteArray &stdinData, int timeoutMs)
{
    ProcessResult r;
    p.start(program, args);
    if (!p.waitForStarted(timeoutMs))
        return r;
    r.started = true;
    if (!stdinData.isEmpty())
        p.write(stdinData);
    // Signals end of input once the data is written; a child that reads its input to the end would
    // otherwise hang until the timeout.
    p.closeWriteChannel();
    // The limit applies to starting and to finishing separately, so a call can last about twice
    // timeoutMs, plus two seconds for the kill.
    if (!p.waitForFinished(timeoutMs)) {
        r.timedOut = true;
        p.kill();
        p.waitForFinished(2000);
    }
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

ProcessResult runProcess(const QString &program, const QStringList &args,
                         const QProcessEnvironment &environment, const QByteArray &stdinData,
                         int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(environment);
    return runStarted(p, program, args, stdinData, timeoutMs);
}

ProcessResult runProcess(const QString &program, const QStringList &args,
                         const QByteArray &stdinData, int timeoutMs, const QString &workingDir,
                         const QMap<QString, QString> &extraEnv)
{
    QProcess p;
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    // With no extra variables the child simply inherits this process's environment; otherwise
    // extraEnv is laid over a copy and wins on equal names.
    if (!extraEnv.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
            env.insert(it.key(), it.value());
        p.setProcessEnvironment(env);
    }
    return runStarted(p, program, args, stdinData, timeoutMs);
}

quint16 startPortPrinter(QProcess *process, const QString &program, const QStringList &args)
{
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(program, args);
    if (!process->waitForStarted(5000))
        return 0;
    // Up to 100 waits of at most 100 ms each, ended early by a complete line, so a line arriving
    // in pieces is not read half-way.
    for (int i = 0; i < 100 && !process->canReadLine(); ++i)
        process->waitForReadyRead(100);
    const QByteArray line = process->readLine().trimmed();
    // "PORT 40123" gives 40123; a line without the prefix or without a number after it gives 0.
    return line.startsWith("PORT ") ? quint16(line.mid(5).toUInt()) : 0;
}

void stopProcess(QProcess *process)
{
    if (process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(3000)) {
        process->kill();
        process->waitForFinished(3000);
    }
}

QList<QJsonObject> readJsonLines(const QString &path)
{
    QFile file(path);
    QList<QJsonObject> out;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    // A line that does not parse as a JSON object still adds an empty object, so the list has one
    // entry per non-blank line.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    return out;
}

} // namespace TestSupport
