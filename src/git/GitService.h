#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class EventBus;
class WorkspaceService;

// Result of one blocking git run. exitCode -1: git did not run, was killed,
// or the host could not be asked; err then holds the failure text.
struct GitRunResult
{
    bool ok = false;
    int exitCode = -1;
    QString out;
    QString err;
};

// Source control through the git program.
class GitService : public QObject
{
    Q_OBJECT
public:
    GitService(WorkspaceService *workspace, EventBus *bus, QObject *parent = nullptr);

    void pruneWorktreesIfDue();
    // Refuses until source control exists; `error` may be null.
    bool ensureVorlixCacheGitignore(QString *error = nullptr);

    // Policy for argument lists that outside callers hand in.
    static QString gitVerb(const QStringList &args);
    static bool gitArgsAreSafe(const QStringList &args);
    static bool gitArgsAreReadOnly(const QStringList &args);
    // The arguments as logged: "-c" pairs left out, single spaces, no quoting.
    static QString gitArgsLine(const QStringList &args);

    QProcessEnvironment gitEnvironment(bool interactive) const;
    QString askpassProgram() const;

    // Runs exactly `args` (no base arguments) in the workspace root and waits.
    // Any thread; logs nothing.
    GitRunResult runExact(const QStringList &args, const QString &input, int timeoutMs) const;

private:
    WorkspaceService *m_workspace = nullptr;
    EventBus *m_bus = nullptr;
};
