/*
 * Builds Git repositories for tests by running the git command, and swaps or records the git that
 * is found on PATH. The repository helpers rely on setUpEnvironment() having run first, since
 * commits need its user and cloneAheadBehind() needs its branch name. The PATH helpers change the
 * environment of the whole process, so child processes started later inherit it, and their
 * destructors put the old PATH back; nested ones must end in reverse order.
 */
#include "support/GitTestRepo.h"

#include "git/GitService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

namespace TestSupport {

namespace GitTestRepo {

bool setUpEnvironment()
{
    // Together with GIT_CONFIG_GLOBAL below, this cuts git off from the machine's own settings,
    // which could otherwise change the results.
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    const QString cfg = QDir::homePath() + QStringLiteral("/.gitconfig-test");
    QFile f(cfg);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write("[user]\n\tname = Test\n\temail = t@example.com\n[init]\n\tdefaultBranch = main\n");
    f.close();
    qputenv("GIT_CONFIG_GLOBAL", cfg.toLocal8Bit());
    return true;
}

ProcessResult git(const QString &dir, const QStringList &args, int timeoutMs)
{
    return runProcess(QStringLiteral("git"), args, {}, timeoutMs, dir);
}

// Success is exit code 0 alone. On failure the message joins the arguments and git's standard
// error, as in "git fetch -q: ..."; a null `error` drops it.
static bool ok(const QString &dir, const QStringList &args, QString *error = nullptr)
{
    const ProcessResult r = git(dir, args);
    if (r.exitCode == 0)
        return true;
    if (error)
        *error = QStringLiteral("git %1: %2").arg(args.join(QLatin1Char(' ')),
                                                  QString::fromUtf8(r.err));
    return false;
}

// The content must differ from what is committed, unless something else in the tree changed: git
// commit fails when nothing is staged, and this then returns false.
bool commit(const QString &dir, const QString &file, const QByteArray &content,
            const QString &message)
{
    const QString path = QDir(dir).filePath(file);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(content);
    f.close();
    return ok(dir, {QStringLiteral("add"), QStringLiteral("-A")})
        && ok(dir, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), message});
}

bool init(const QString &dir)
{
    QDir().mkpath(dir);
    return ok(dir, {QStringLiteral("init"), QStringLiteral("-q")})
        && commit(dir, QStringLiteral("README"), "readme\n", QStringLiteral("Initial commit"));
}

// Uses two clones, because origin must gain commits that `work` has not seen. With ahead 2 and
// behind 1, `other` pushes "Theirs 1", `work` commits "Ours 1" and "Ours 2" without pushing, and
// both sides still share the initial commit.
bool cloneAheadBehind(const QString &origin, const QString &work, const QString &scratch,
                      int ahead, int behind, QString *error)
{
    QDir().mkpath(origin);
    QDir().mkpath(work);
    QDir().mkpath(scratch);
    const QString other = QDir(scratch).filePath(QStringLiteral("other"));
    if (!ok(origin, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare")}, error)
        || !ok(work, {QStringLiteral("clone"), QStringLiteral("-q"), origin, QStringLiteral(".")}, error)
        || !commit(work, QStringLiteral("README"), "readme\n", QStringLiteral("Initial commit"))
        || !ok(work, {QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("-u"),
                      QStringLiteral("origin"), QStringLiteral("main")}, error)
        || !ok(scratch, {QStringLiteral("clone"), QStringLiteral("-q"), origin, other}, error))
        return false;
    // The number is the file's content, so each round has a change to commit. The two sides write
    // different files and so don't conflict when merged.
    for (int i = 1; i <= behind; ++i) {
        if (!commit(other, QStringLiteral("theirs.txt"), QByteArray::number(i),
                    QStringLiteral("Theirs %1").arg(i)))
            return false;
    }
    if (behind > 0 && !ok(other, {QStringLiteral("push"), QStringLiteral("-q"),
                                  QStringLiteral("origin"), QStringLiteral("main")}, error))
        return false;
    for (int i = 1; i <= ahead; ++i) {
        if (!commit(work, QStringLiteral("ours.txt"), QByteArray::number(i),
                    QStringLiteral("Ours %1").arg(i)))
            return false;
    }
    // Fetching moves origin/main in `work` to the pushed commits but leaves its own main alone;
    // without it git would report 0 behind.
    return ok(work, {QStringLiteral("fetch"), QStringLiteral("-q")}, error);
}

} // namespace GitTestRepo

PathGuard::PathGuard(const QString &front)
    : m_old(qgetenv("PATH"))
{
    qputenv("PATH", front.isNull() ? QByteArray() : (front.toLocal8Bit() + ':' + m_old));
}

PathGuard::~PathGuard()
{
    qputenv("PATH", m_old);
}

QString writeFakeGit(const QString &dir, const QByteArray &body)
{
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/git");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QString writeHeldStatusGit(const QString &dir, const QString &flag, const QString &held,
                           const QString &release)
{
    const QByteArray real = QStandardPaths::findExecutable(QStringLiteral("git")).toLocal8Bit();
    // If the git found on PATH is the very file about to be written, the script would run itself
    // without end, so nothing is written.
    if (real.isEmpty() || real == QFile::encodeName(dir + QStringLiteral("/git")))
        return {};
    const QByteArray f = QFile::encodeName(flag), h = QFile::encodeName(held),
                     r = QFile::encodeName(release);
    // Removing the flag first means one status run is held per flag. The real answer goes to a
    // file beside `held`, and `held` is touched only once that answer is complete, so a test that
    // sees it knows the tree has been read. The wait is 300 sleeps of 0.05 s, 15 s in all; then
    // the saved output and exit code are passed on.
    return writeFakeGit(dir, "status=0\nfor a in \"$@\"; do [ \"$a\" = status ] && status=1; done\n"
                             "if [ $status = 1 ] && [ -e '" + f + "' ]; then\n"
                             "  rm -f '" + f + "'\n"
                             "  '" + real + "' \"$@\" > '" + h + ".out'; code=$?\n"
                             "  touch '" + h + "'\n"
                             "  n=0; while [ ! -e '" + r + "' ] && [ $n -lt 300 ]; do sleep 0.05; n=$((n+1)); done\n"
                             "  cat '" + h + ".out'; exit $code\n"
                             "fi\n"
                             "exec '" + real + "' \"$@\"\n");
}

GitCallLog::GitCallLog(const QString &logPath)
    : m_log(logPath)
    , m_oldPath(qgetenv("PATH"))
{
    // Looked up before PATH changes, or the search would find the wrapper itself.
    const QString real = QStandardPaths::findExecutable(QStringLiteral("git"));
    const QString source = qEnvironmentVariable("VORLIX_SOURCE_DIR");
    if (real.isEmpty() || source.isEmpty())
        return;
    qputenv("VORLIX_REAL_GIT", real.toLocal8Bit());
    qputenv("VORLIX_GIT_LOG", m_log.toLocal8Bit());
    const QString wrapperDir = QDir(source).filePath(QStringLiteral("tests/support/git-wrapper"));
    qputenv("PATH", wrapperDir.toLocal8Bit() + ':' + m_oldPath);
    m_valid = true;
}

GitCallLog::~GitCallLog()
{
    qputenv("PATH", m_oldPath);
    qunsetenv("VORLIX_GIT_LOG");
}

// Reads the log afresh each time, one JSON array per line; a missing file means no calls. The
// newline at the end leaves an empty last piece, which is skipped.
QList<QStringList> GitCallLog::calls() const
{
    QList<QStringList> out;
    QFile f(m_log);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        QStringList args;
        const QJsonArray array = QJsonDocument::fromJson(line).array();
        for (const QJsonValue &v : array)
            args << v.toString();
        out << args;
    }
    return out;
}

QList<QStringList> GitCallLog::callsOf(const QString &verb) const
{
    QList<QStringList> out;
    for (const QStringList &args : calls()) {
        if (GitService::gitVerb(args) == verb)
            out << args;
    }
    return out;
}

void GitCallLog::clear() const
{
    QFile::remove(m_log);
}

} // namespace TestSupport
