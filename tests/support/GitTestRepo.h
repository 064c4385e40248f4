#pragma once

#include "support/TestSupport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace TestSupport {

// Repositories in known states, built with the real git.
namespace GitTestRepo {

// No system config, and a global config in HOME with a user and "main" as the first branch.
bool setUpEnvironment();
ProcessResult git(const QString &dir, const QStringList &args, int timeoutMs = 30000);
// `git init` with one commit of "README".
bool init(const QString &dir);
// Writes `file` (relative to `dir`), stages everything and commits.
bool commit(const QString &dir, const QString &file, const QByteArray &content,
            const QString &message);
// A bare repository at `origin` and a clone of it at `work` (an empty or missing folder)
// whose "main" tracks origin/main, `ahead` commits ahead of it and `behind` behind.
// Scratch clones go under `scratch`.
bool cloneAheadBehind(const QString &origin, const QString &work, const QString &scratch,
                      int ahead, int behind, QString *error = nullptr);

} // namespace GitTestRepo

// Puts a folder first on PATH for the life of the object; a null folder empties PATH.
class PathGuard
{
public:
    explicit PathGuard(const QString &front);
    ~PathGuard();
    PathGuard(const PathGuard &) = delete;
    PathGuard &operator=(const PathGuard &) = delete;

private:
    QByteArray m_old;
};

// A "git" of a few shell lines, written as `dir`/git; returns its path.
QString writeFakeGit(const QString &dir, const QByteArray &body);

// A "git" in `dir` that runs the real one, except that a status run while `flag` exists reads
// the tree at once, removes `flag`, makes `held` and holds its answer back until `release`
// exists (15 s at most): a refresh that read the tree before what a test does next, and that
// keeps the queue busy meanwhile. Returns its path.
QString writeHeldStatusGit(const QString &dir, const QString &flag, const QString &held,
                           const QString &release);

// The logging "git" of tests/support/git-wrapper first on PATH: every run appends its
// argument list to `logPath`, then the real git runs.
class GitCallLog
{
public:
    explicit GitCallLog(const QString &logPath);
    ~GitCallLog();
    GitCallLog(const GitCallLog &) = delete;
    GitCallLog &operator=(const GitCallLog &) = delete;

    bool isValid() const { return m_valid; }
    QList<QStringList> calls() const;
    // The calls whose verb (the first word that is not an option or "-c" value) is `verb`.
    QList<QStringList> callsOf(const QString &verb) const;
    void clear() const;

private:
    QString m_log;
    QByteArray m_oldPath;
    bool m_valid = false;
};

} // namespace TestSupport
