// The repository operations the views and the agent ask for, each a queued git job: stage,
// unstage and discard, commit and amend, pull, push, fetch and sync, branches, stashes, diffs
// and commit contents, and the ignore files the workspace keeps.

#include "git/GitService.h"

#include "core/AsyncWork.h"
#include "git/GitIgnoreSeed.h"
#include "git/GitParsers.h"
#include "git/GitTexts.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <memory>

namespace {

constexpr int kNetworkTimeoutMs = 120000;
constexpr int kCommitTimeoutMs = 60000;
constexpr int kTextTimeoutMs = 20000;
constexpr int kChainMessageMax = 600;

QString pref(const char *id)
{
    AppSettings *settings = PrefRuntime::settings();
    return settings ? settings->stringPref(QString::fromLatin1(id)) : QString();
}

bool hasPath(const QList<GitFileEntry> &entries, const QString &path)
{
    return std::any_of(entries.cbegin(), entries.cend(),
                       [&](const GitFileEntry &e) { return e.path == path; });
}

// An ignore file through the workspace's backend, so a root on a host is used there and a
// link is never followed to a local file of the same path.
struct IgnoreFile
{
    IFileBackend *backend = nullptr;
    QString path;
    QByteArray bytes;
    bool readOk = false;

    // The root's ".gitignore".
    IgnoreFile(WorkspaceService *workspace)
        : IgnoreFile(workspace ? workspace->fileBackend() : nullptr,
                     workspace ? QDir(workspace->root()).filePath(QStringLiteral(".gitignore"))
                               : QString())
    {
    }
    IgnoreFile(IFileBackend *fileBackend, const QString &filePath) : backend(fileBackend), path(filePath)
    {
        if (!backend || path.isEmpty())
            return;
        if (!backend->stat(path).exists) {
            readOk = true;
            return;
        }
        const FileIoResult r = backend->read(path, 0, -1);
        readOk = r.ok;
        bytes = r.data;
    }
    // Existing bytes are written back unchanged, whatever their encoding.
    bool append(const QString &addition)
    {
        if (!backend)
            return false;
        const QString folder = QFileInfo(path).path();
        if (!backend->stat(folder).exists && !backend->mkdir(folder, true).ok)
            return false;
        return backend->write(path, bytes + addition.toUtf8(), IFileBackend::WriteMode::Atomic).ok;
    }
};

// The repository's own exclude file for the work tree at `root` (git reads it as it reads a
// ".gitignore", and it is never committed); empty when `root` holds no ".git".
QString excludeFileFor(IFileBackend *backend, const QString &root)
{
    if (!backend)
        return QString();
    const QString dotGit = QDir(root).filePath(QStringLiteral(".git"));
    const FileStat stat = backend->stat(dotGit);
    if (!stat.exists)
        return QString();
    QString gitDir = dotGit;
    if (!stat.isDir) {
        // A linked worktree: ".git" names its folder inside the repository, whose own
        // exclude file ("commondir" leads there) is the one git reads.
        const FileIoResult link = backend->read(dotGit, 0, 4096);
        const QString line = QString::fromUtf8(link.data).section(QLatin1Char('\n'), 0, 0).trimmed();
        if (!link.ok || !line.startsWith(QLatin1String("gitdir:")))
            return QString();
        gitDir = QDir::cleanPath(QDir(root).absoluteFilePath(line.mid(7).trimmed()));
        const FileIoResult common = backend->read(QDir(gitDir).filePath(QStringLiteral("commondir")), 0, 4096);
        const QString commonDir = QString::fromUtf8(common.data).trimmed();
        if (common.ok && !commonDir.isEmpty())
            gitDir = QDir::cleanPath(QDir(gitDir).absoluteFilePath(commonDir));
    }
    return QDir(gitDir).filePath(QStringLiteral("info/exclude"));
}

enum class SeedOutcome { Done, ReadFailed, WriteFailed };

SeedOutcome seedCacheIgnore(IgnoreFile &file)
{
    if (!file.readOk)
        return SeedOutcome::ReadFailed;
    const QString addition = GitIgnoreSeed::seedAddition(QString::fromUtf8(file.bytes));
    if (!addition.isEmpty() && !file.append(addition))
        return SeedOutcome::WriteFailed;
    return SeedOutcome::Done;
}

} // namespace

const QString GitService::coAuthorTrailer =
    QStringLiteral("Co-authored-by: Vorlix <agent@vorlix.example>");

GitService::Job GitService::makeJob(const QStringList &words, const QString &successMessage,
                                    int timeoutMs, bool refreshAfter, bool interactive) const
{
    Job job;
    job.args = quotedGitBaseArgs() + words;
    job.successMessage = successMessage;
    job.timeoutMs = timeoutMs;
    job.refreshAfter = refreshAfter;
    job.interactive = interactive;
    return job;
}

void GitService::report(const Reported &reported, bool ok, const QString &message)
{
    emit operationFinished(ok, message);
    if (reported)
        reported(ok, message);
}

void GitService::reportChainFailure(const QString &out, const QString &err,
                                    const QString &fallback, const Reported &reported)
{
    QString text = err.trimmed();
    if (text.isEmpty())
        text = out.trimmed();
    text = GitParsers::withoutUrlCredentials(text).left(kChainMessageMax);
    report(reported, false, text.isEmpty() ? fallback : text);
    m_refreshPending = true;
}

// ---- Index and working tree

void GitService::stage(const QStringList &paths, const Reported &reported)
{
    if (paths.isEmpty())
        return;
    Job job = makeJob(QStringList{QStringLiteral("add"), QStringLiteral("--")} + paths,
                      tr("Staged %n file(s).", nullptr, int(paths.size())));
    job.reported = reported;
    enqueue(std::move(job));
}

void GitService::stageAll(const Reported &reported)
{
    Job job = makeJob({QStringLiteral("add"), QStringLiteral("-A")}, tr("Staged all changes."));
    job.reported = reported;
    enqueue(std::move(job));
}

void GitService::unstage(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    enqueueUnstage(QStringList{QStringLiteral("--")} + paths,
                   tr("Unstaged %n file(s).", nullptr, int(paths.size())));
}

void GitService::unstageAll()
{
    enqueueUnstage({QStringLiteral(".")}, tr("Unstaged all files."));
}

// Restoring from HEAD fails while the branch has no commit yet; there, unstaging means
// taking the paths out of the index. "rev-parse --revs-only HEAD" succeeds either way and
// prints nothing when HEAD has no commit.
void GitService::enqueueUnstage(const QStringList &pathspec, const QString &message)
{
    Job probe = makeJob({QStringLiteral("rev-parse"), QStringLiteral("--revs-only"), QStringLiteral("HEAD")},
                        QString(), 30000, false);
    probe.done = [this, pathspec, message](bool ok, const QString &out, const QString &err) {
        if (!ok) {
            reportChainFailure(out, err, GitTexts::commandFailed);
            return;
        }
        const QStringList words = out.trimmed().isEmpty()
            ? QStringList{QStringLiteral("rm"), QStringLiteral("--cached"), QStringLiteral("-r"),
                          QStringLiteral("-q")}
            : QStringList{QStringLiteral("restore"), QStringLiteral("--staged")};
        enqueue(makeJob(words + pathspec, message));
    };
    enqueue(std::move(probe));
}

void GitService::discard(const QStringList &paths)
{
    if (paths.isEmpty() || !m_workspace || !m_workspace->isOpen())
        return;
    const GitSnapshot snap = snapshot();
    QStringList untracked;
    QStringList tracked;
    for (const QString &path : paths)
        (hasPath(snap.untracked, path) ? untracked : tracked) << path;

    // Through the workspace's backend: a link is removed as a link, and a root on a
    // host is never mistaken for a local folder.
    if (IFileBackend *backend = m_workspace->fileBackend()) {
        const QDir root(m_workspace->root());
        for (const QString &path : std::as_const(untracked))
            backend->remove(QDir::cleanPath(root.absoluteFilePath(path)), true);
    }

    const int count = int(untracked.size() + tracked.size());
    if (!tracked.isEmpty()) {
        enqueue(makeJob(QStringList{QStringLiteral("restore"), QStringLiteral("--worktree"),
                                    QStringLiteral("--")} + tracked,
                        tr("Discarded %n file(s).", nullptr, count)));
        return;
    }
    emit operationFinished(true, tr("Discarded %n file(s).", nullptr, count));
    refresh();
}

// ---- Commits

// The refusal of a commit for this snapshot, or empty; `changesFirst` checks for changes
// before conflicts.
static QString commitRefusal(const GitSnapshot &snap, bool changesFirst)
{
    const bool noChanges = snap.staged.isEmpty() && snap.unstaged.isEmpty()
                           && snap.untracked.isEmpty();
    const QString conflicts = GitService::tr("Resolve merge conflicts before committing.");
    const QString nothing = GitService::tr("There are no changes to commit.");
    if (changesFirst && noChanges)
        return nothing;
    if (!snap.conflicts.isEmpty())
        return conflicts;
    return noChanges ? nothing : QString();
}

// The commits judge what is staged, changed and in conflict by git's answer when their turn
// comes, not by the published snapshot: that one may be behind the tree (a change made in a
// shell, a refresh still to come), and "nothing to commit" must only be said when it is so.
void GitService::withFreshStatus(const Reported &reported,
                                 std::function<void(const GitSnapshot &fresh)> then)
{
    Job probe;
    probe.args = refreshBaseArgs()
                 << QStringLiteral("status") << QStringLiteral("--porcelain=v1") << QStringLiteral("-z")
                 << QStringLiteral("-b") << QStringLiteral("-unormal");
    probe.timeoutMs = 30000;
    // Its answer is read here, not shown: only a failure goes to the log.
    probe.quiet = true;
    probe.silent = true;
    probe.reported = reported;
    probe.done = [this, reported, then = std::move(then)](bool ok, const QString &out, const QString &err) {
        if (!ok) {
            reportChainFailure(out, err, GitTexts::commandFailed, reported);
            return;
        }
        GitSnapshot fresh;
        fresh.workspaceOpen = true;
        fresh.isRepo = true;
        GitParsers::parseStatus(out.toUtf8(), m_workspace ? m_workspace->root() : QString(), &fresh);
        // The header of a branch without commits; the commit lists stand for "has a commit".
        if (!out.startsWith(QLatin1String("## No commits yet")))
            fresh.recent << GitCommitInfo();
        then(fresh);
    };
    enqueue(std::move(probe));
}

void GitService::commit(const QString &message, const Reported &reported)
{
    withFreshStatus(reported, [this, message, reported](const GitSnapshot &fresh) {
        const QString refusal = commitRefusal(fresh, false);
        if (!refusal.isEmpty()) {
            report(reported, false, refusal);
            return;
        }
        enqueueCommit(message, fresh.staged.isEmpty(), false, false, reported);
    });
}

void GitService::commitAll(const QString &message, const Reported &reported)
{
    withFreshStatus(reported, [this, message, reported](const GitSnapshot &fresh) {
        const QString refusal = commitRefusal(fresh, false);
        if (!refusal.isEmpty()) {
            report(reported, false, refusal);
            return;
        }
        enqueueCommit(message, true, false, false, reported);
    });
}

void GitService::commitAndPush(const QString &message, const Reported &reported)
{
    withFreshStatus(reported, [this, message, reported](const GitSnapshot &fresh) {
        const QString refusal = commitRefusal(fresh, true);
        if (!refusal.isEmpty()) {
            report(reported, false, refusal);
            return;
        }
        enqueueCommit(message, fresh.staged.isEmpty(), true, false, reported);
    });
}

void GitService::amend(const QString &message, const Reported &reported)
{
    withFreshStatus(reported, [this, message, reported](const GitSnapshot &fresh) {
        if (fresh.recent.isEmpty()) {
            report(reported, false, tr("There is no commit to amend."));
            return;
        }
        enqueueCommit(message, !fresh.unstaged.isEmpty() || !fresh.untracked.isEmpty(), false,
                      true, reported);
    });
}

void GitService::enqueueCommit(const QString &message, bool stageFirst, bool pushAfter,
                               bool amend, const Reported &reported)
{
    const QString trimmed = message.trimmed();
    if (trimmed.isEmpty()) {
        report(reported, false, tr("Enter a commit message."));
        return;
    }
    QString full = trimmed;
    const QString attribution = pref("commit_attribution");
    if (attribution == QLatin1String("coauthor"))
        full += QStringLiteral("\n\n") + coAuthorTrailer;
    else if (attribution == QLatin1String("vorlix"))
        full += QStringLiteral("\n\nMade-with: Vorlix");

    QStringList words{QStringLiteral("commit")};
    if (amend)
        words << QStringLiteral("--amend");
    words << QStringLiteral("-m") << full;

    // Each step runs right after the one before it (enqueueNext): what the first one read is
    // still what the next one acts on.
    auto queueCommit = [this, words, pushAfter, amend, reported] {
        if (!pushAfter) {
            Job job = makeJob(words, amend ? tr("Amended last commit.") : tr("Committed."),
                              kCommitTimeoutMs);
            job.reported = reported;
            enqueueNext(std::move(job));
            return;
        }
        Job job = makeJob(words, QString(), kCommitTimeoutMs, false);
        job.reported = reported;
        // `reported` hears the commit's own outcome; the push reports on its own.
        job.done = [this, reported](bool ok, const QString &out, const QString &err) {
            if (!ok) {
                reportChainFailure(out, err, tr("Commit failed."), reported);
                return;
            }
            report(reported, true, tr("Committed."));
            if (!snapshot().upstream.trimmed().isEmpty())
                push();
            else
                publishBranch();
        };
        enqueueNext(std::move(job));
    };

    if (!stageFirst) {
        queueCommit();
        return;
    }
    Job staging = makeJob({QStringLiteral("add"), QStringLiteral("-A")}, QString(), 30000, false);
    staging.reported = reported;
    staging.done = [this, queueCommit, reported](bool ok, const QString &out, const QString &err) {
        if (ok)
            queueCommit();
        else
            reportChainFailure(out, err, tr("Could not stage changes."), reported);
    };
    enqueueNext(std::move(staging));
}

void GitService::undoLastCommit()
{
    enqueue(makeJob({QStringLiteral("reset"), QStringLiteral("--soft"), QStringLiteral("HEAD~1")},
                    tr("Undid last commit. Changes are still in the index.")));
}

// ---- Remotes

void GitService::pull()
{
    enqueue(makeJob({QStringLiteral("pull"), QStringLiteral("--ff-only")}, tr("Pull completed."),
                    kNetworkTimeoutMs, true, true));
}

void GitService::push(const Reported &reported)
{
    Job job = makeJob({QStringLiteral("push")}, tr("Push completed."), kNetworkTimeoutMs, true,
                      true);
    job.reported = reported;
    enqueue(std::move(job));
}

void GitService::publishBranch()
{
    QString remote = snapshot().remote;
    if (remote.isEmpty())
        remote = QStringLiteral("origin");
    enqueue(makeJob({QStringLiteral("push"), QStringLiteral("-u"), remote, QStringLiteral("HEAD")},
                    tr("Published branch to %1.").arg(remote), kNetworkTimeoutMs, true, true));
}

void GitService::syncRemote()
{
    if (snapshot().upstream.trimmed().isEmpty()) {
        publishBranch();
        return;
    }
    Job pullStep = makeJob({QStringLiteral("pull"), QStringLiteral("--ff-only")}, QString(),
                           kNetworkTimeoutMs, false, true);
    pullStep.done = [this](bool ok, const QString &out, const QString &err) {
        if (!ok) {
            reportChainFailure(out, err, tr("Sync pull failed."));
            return;
        }
        enqueue(makeJob({QStringLiteral("push")}, tr("Synced with remote."), kNetworkTimeoutMs,
                        true, true));
    };
    enqueue(std::move(pullStep));
}

void GitService::fetch()
{
    enqueue(makeJob({QStringLiteral("fetch"), QStringLiteral("--prune"), QStringLiteral("--all")},
                    tr("Fetch completed."), kNetworkTimeoutMs, true, true));
}

// ---- Branches

void GitService::checkout(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('-')))
        return;
    const GitSnapshot snap = snapshot();
    // A known local branch is itself, even with "/" in its name; only a known remote
    // branch follows the remote rule. Every list ends in "--" so that a name that is
    // also a file never restores that file.
    if (!snap.localBranches.contains(trimmed) && snap.remoteBranches.contains(trimmed)) {
        const qsizetype slash = trimmed.indexOf(QLatin1Char('/'));
        QString local = slash < 0 ? trimmed : trimmed.mid(slash + 1);
        if (local.isEmpty())
            local = trimmed;
        if (snap.localBranches.contains(local)) {
            enqueue(makeJob({QStringLiteral("checkout"), local, QStringLiteral("--")},
                            tr("Checked out %1.").arg(local)));
        } else {
            enqueue(makeJob({QStringLiteral("checkout"), QStringLiteral("--track"), trimmed,
                             QStringLiteral("--")},
                            tr("Checked out %1 from remote.").arg(local)));
        }
        return;
    }
    enqueue(makeJob({QStringLiteral("checkout"), trimmed, QStringLiteral("--")},
                    tr("Checked out %1.").arg(trimmed)));
}

void GitService::createBranch(const QString &name, bool checkoutAfter)
{
    QString finalName = name.trimmed();
    if (finalName.isEmpty()) {
        emit operationFinished(false, tr("Enter a branch name."));
        return;
    }
    const QString prefix = pref("branch_prefix").trimmed();
    if (!prefix.isEmpty() && !finalName.startsWith(prefix)
        && !finalName.startsWith(QLatin1String("refs/")))
        finalName = prefix + finalName;
    if (finalName.startsWith(QLatin1Char('-'))) {
        emit operationFinished(false, tr("Branch names cannot start with \"-\"."));
        return;
    }
    enqueue(makeJob({QStringLiteral("branch"), finalName}, tr("Created branch %1.").arg(finalName),
                    30000, !checkoutAfter));
    if (checkoutAfter)
        checkout(finalName);
}

void GitService::initRepository()
{
    Job job = makeJob({QStringLiteral("init")}, QString());
    const QString success = tr("Initialized empty Git repository.");
    // Reported here as the runner would, so the ignore file is seeded after success only.
    job.done = [this, success](bool ok, const QString &out, const QString &err) {
        if (!ok) {
            reportChainFailure(out, err, GitTexts::commandFailed);
            return;
        }
        emit operationFinished(true, success);
        ensureVorlixCacheGitignore(nullptr);
        m_refreshPending = true;
    };
    enqueue(std::move(job));
}

void GitService::stashPush()
{
    enqueue(makeJob({QStringLiteral("stash"), QStringLiteral("push"), QStringLiteral("-u")},
                    tr("Stashed working tree.")));
}

void GitService::stashPop()
{
    enqueue(makeJob({QStringLiteral("stash"), QStringLiteral("pop")}, tr("Applied latest stash.")));
}

// ---- Texts

void GitService::requestDiff(const QString &path, GitDiffKind kind,
                             const std::function<void(bool, const QString &, const QString &)> &done,
                             bool background, const QString &fromPath)
{
    if (path.trimmed().isEmpty()) {
        if (done)
            done(false, QString(), tr("Missing path."));
        return;
    }
    QStringList words{QStringLiteral("diff"), QStringLiteral("--no-color"),
                      QStringLiteral("--no-ext-diff")};
    if (kind == GitDiffKind::Staged)
        words << QStringLiteral("--cached");
    const bool moved = !fromPath.trimmed().isEmpty() && fromPath != path;
    // Limited to the new path alone, git would see an added file.
    if (moved)
        words << QStringLiteral("-M") << QStringLiteral("-C");
    words << QStringLiteral("--");
    if (moved)
        words << fromPath;
    words << path;
    Job job = makeJob(words, QString(), kTextTimeoutMs, false);
    job.done = done;
    job.quiet = background;
    job.silent = background;
    enqueue(std::move(job));
}

void GitService::requestCommitShow(
    const QString &commit, const std::function<void(bool, const QString &, const QString &)> &done)
{
    if (commit.trimmed().isEmpty()) {
        if (done)
            done(false, QString(), tr("Missing commit."));
        return;
    }
    // The marker keeps a text such as "--output=<file>" from being read as an option.
    Job job = makeJob({QStringLiteral("show"), QStringLiteral("--stat"),
                       QStringLiteral("--format=fuller"), QStringLiteral("--end-of-options"),
                       commit},
                      QString(), kTextTimeoutMs, false);
    job.done = done;
    enqueue(std::move(job));
}

// ---- Ignore file

bool GitService::ensureVorlixCacheGitignore(QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (!m_workspace || !m_workspace->isOpen())
        return fail(GitTexts::noWorkspace);
    if (m_workspace->root().trimmed().isEmpty())
        return fail(tr("No workspace."));
    // The work tree itself is never written: the rules go where git keeps the repository's
    // own, so the user's tracked files change only when the user changes them. A folder that
    // is no repository has nothing to keep out.
    const QString exclude = excludeFileFor(m_workspace->fileBackend(), m_workspace->root());
    if (exclude.isEmpty())
        return true;
    IgnoreFile file(m_workspace->fileBackend(), exclude);
    switch (seedCacheIgnore(file)) {
    case SeedOutcome::ReadFailed:
        return fail(tr("Could not read the repository's exclude file."));
    case SeedOutcome::WriteFailed:
        return fail(tr("Could not write the repository's exclude file."));
    case SeedOutcome::Done:
        break;
    }
    return true;
}

void GitService::runWorkspaceUpkeep()
{
    pruneWorktreesIfDue();
    if (!m_workspace || !m_workspace->isOpen())
        return;
    const std::shared_ptr<IFileBackend> backend = m_workspace->fileBackendRef();
    if (!backend)
        return;
    const QString root = m_workspace->root();
    // Through the workspace's backend, which may be a host's: off this thread. On a remote
    // workspace the local folder of that name is another one.
    AsyncWork::runOn(
        HostRequestPool::poolFor(backend->isRemote()), this,
        [backend, root] {
            const QString exclude = excludeFileFor(backend.get(), root);
            if (exclude.isEmpty())
                return;
            IgnoreFile file(backend.get(), exclude);
            seedCacheIgnore(file);
        },
        [] {});
}

void GitService::ignorePath(const QString &path)
{
    const QString plain = path.trimmed();
    if (!m_workspace || !m_workspace->isOpen() || plain.isEmpty())
        return;
    IgnoreFile file(m_workspace);
    const QString content = QString::fromUtf8(file.bytes);
    if (GitIgnoreSeed::hasEntry(content, plain)) {
        emit operationFinished(true, tr("%1 is already ignored.").arg(plain));
        return;
    }
    if (!file.readOk
        || !file.append(GitIgnoreSeed::entryAddition(content, GitIgnoreSeed::escapedEntry(plain)))) {
        emit operationFinished(false, tr("Could not write .gitignore."));
        return;
    }
    emit operationFinished(true, tr("Added %1 to .gitignore.").arg(plain));
    refresh();
}
