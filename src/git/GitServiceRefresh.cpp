// The refresh chain: up to six git commands, each parsed into the working snapshot,
// which is published at the end.
#include "git/GitParsers.h"
#include "git/GitService.h"
#include "git/GitTexts.h"
#include "workspace/FileNameBytes.h"
#include "workspace/WorkspaceService.h"

#include <QMutexLocker>
#include <QTimer>

#include <algorithm>

namespace {

// Commits come back one per line with five tab-separated fields: full hash, short hash, subject,
// author name and relative date. The three log steps share it because their output all goes
// through parseCommitLog, so a change to the fields or their order has to be matched there.
const QString kLogFormat = QStringLiteral("--format=%H%x09%h%x09%s%x09%an%x09%ar");

// The match ignores case, and one needle found anywhere in the text is enough.
bool containsAny(const QString &text, std::initializer_list<const char *> needles)
{
    return std::any_of(needles.begin(), needles.end(), [&](const char *n) {
        return text.contains(QLatin1String(n), Qt::CaseInsensitive);
    });
}

} // namespace

GitSnapshot GitService::snapshot() const
{
    // The caller gets its own copy, taken under the lock, so it can go on reading after a later
    // refresh publishes. Two calls in a row may return different snapshots; take one copy when
    // several fields must agree.
    QMutexLocker lock(&m_snapshotMutex);
    return m_publishedSnapshot;
}

bool GitService::isRepo() const
{
    return snapshot().isRepo;
}

QJsonObject GitService::snapshotJson() const
{
    return snapshot().toJson();
}

void GitService::storeSnapshot(GitSnapshot snapshot, std::optional<quint64> readBy)
{
    // The snapshot and the number of the refresh that read it change under one lock, so a reader
    // holding it sees a matching pair. Without `readBy` the earlier number stays. Nothing is
    // emitted here: callers send snapshotChanged themselves, after the store.
    QMutexLocker lock(&m_snapshotMutex);
    m_publishedSnapshot = std::move(snapshot);
    if (readBy)
        m_publishedReadBy = *readBy;
}

void GitService::refresh()
{
    // While a job runs or credentials are awaited only this flag is left behind, so any number of
    // requests in that time add up to one.
    m_refreshPending = true;
    if (!m_jobRunning && !m_awaitingCredentials)
        beginRefresh();
}

void GitService::refreshDebounced(int delayMs)
{
    // Starting a running timer restarts it, so the newest call decides the wait: 500 ms asked for,
    // then 300 ms, fires 300 ms after the second call. Waits under 80 ms are raised, so a request
    // for 50 becomes 80.
    m_refreshTimer->start(std::max(delayMs, 80));
}

// Automatic commands never start a program the folder's own config names.
QStringList GitService::refreshBaseArgs() const
{
    return quotedGitBaseArgs() << QStringLiteral("-c") << QStringLiteral("core.fsmonitor=false");
}

void GitService::beginRefresh()
{
    // Cleared before the first command, so a request that arrives while the chain runs sets it
    // again and is not lost.
    m_refreshPending = false;
    // abandonStaleRefresh compares this with the live counter, which onWorkspaceChanged raises on
    // each switch.
    m_refreshGeneration = m_workspaceGeneration;
    m_refreshId = ++m_refreshesBegun;
    GitSnapshot fresh;
    fresh.gitAvailable = true;
    if (m_workspace && m_workspace->isOpen()) {
        fresh.workspaceOpen = true;
        m_workingSnapshot = fresh;
        m_configuredRemoteUrl.clear();
        // The root is fixed here for the whole chain, so every step's job names the same folder
        // even if the workspace switches between two steps.
        m_refreshRoot = m_workspace->root();
        runRefreshStep(RefreshStep::Status);
        return;
    }
    // With no folder open no git command runs; a snapshot with workspaceOpen unset is published at
    // once.
    m_refreshStep = RefreshStep::None;
    m_workingSnapshot = fresh;
    storeSnapshot(fresh, m_refreshId);
    emit snapshotChanged(snapshot());
    setBusy(false);
}

bool GitService::abandonStaleRefresh()
{
    if (m_refreshGeneration == m_workspaceGeneration)
        return false;
    // What it read so far describes another folder: neither published nor parsed against
    // the new root.
    m_refreshStep = RefreshStep::None;
    // Set before startNext, so the request for the new folder already stands when the next piece
    // of work is chosen.
    m_refreshPending = true;
    startNext();
    return true;
}

void GitService::runRefreshStep(RefreshStep step)
{
    // handleRefreshOutput uses this value to tell which command the output belongs to, so it is
    // set before the job starts.
    m_refreshStep = step;
    m_jobRunning = true;
    setBusy(true);
    QStringList args = refreshBaseArgs();
    int timeoutMs = 12000;
    const QString upstream = m_workingSnapshot.upstream;
    switch (step) {
    case RefreshStep::Status:
        // With -z paths end in NUL and are not quoted, so odd file names survive. -b adds the
        // branch header, and -unormal lists an untracked folder as one entry whatever the user's
        // own configuration says.
        args << QStringLiteral("status") << QStringLiteral("--porcelain=v1") << QStringLiteral("-z")
             << QStringLiteral("-b") << QStringLiteral("-unormal");
        break;
    case RefreshStep::Branches:
        // Full ref names keep a local refs/heads/x apart from a remote-tracking refs/remotes/x.
        args << QStringLiteral("branch") << QStringLiteral("-a")
             << QStringLiteral("--format=%(refname)");
        timeoutMs = 8000;
        break;
    case RefreshStep::Incoming:
        // Commits the upstream has and HEAD lacks, 25 at most; Outgoing is the same range
        // reversed. Both steps run only with an upstream set, since git reads an empty side of the
        // range as HEAD and would list nothing.
        args << QStringLiteral("log") << QStringLiteral("-25") << kLogFormat
             << QStringLiteral("HEAD..") + upstream;
        break;
    case RefreshStep::Outgoing:
        args << QStringLiteral("log") << QStringLiteral("-25") << kLogFormat
             << upstream + QStringLiteral("..HEAD");
        break;
    case RefreshStep::Recent:
        args << QStringLiteral("log") << QStringLiteral("-%1").arg(RecentCommitCount) << kLogFormat
             << QStringLiteral("HEAD");
        break;
    case RefreshStep::RemoteUrl: {
        const QString remote = m_workingSnapshot.remote.isEmpty() ? QStringLiteral("origin")
                                                                  : m_workingSnapshot.remote;
        args << QStringLiteral("config") << QStringLiteral("--get")
             << QStringLiteral("remote.%1.url").arg(remote);
        timeoutMs = 6000;
        break;
    }
    case RefreshStep::None:
        return;
    }
    m_currentJob = Job();
    m_currentJob.quiet = true;
    m_currentJob.root = m_refreshRoot;
    m_currentJob.args = args;
    m_currentJob.timeoutMs = timeoutMs;
    startGitJob(args, QString(), timeoutMs, false);
}

void GitService::handleRefreshOutput(bool ok, const QString &out, const QString &err)
{
    // Checked before any output is parsed, at every step, so a workspace switch ends the chain at
    // the next result.
    if (abandonStaleRefresh())
        return;
    GitSnapshot &w = m_workingSnapshot;
    switch (m_refreshStep) {
    case RefreshStep::Status: {
        if (ok) {
            w.gitAvailable = true;
            w.isRepo = true;
            GitParsers::parseStatus(FileNameBytes::encode(out), m_workspace ? m_workspace->root() : QString(), &w);
            // Without an upstream the remote is "origin" only once the configuration has one.
            w.remote = w.upstream.trimmed().isEmpty() ? QString()
                                                      : GitParsers::remoteNameFromUpstream(w.upstream);
            runRefreshStep(RefreshStep::Branches);
            return;
        }
        // Only a failed status ends the chain early. A later step that fails leaves its fields as
        // they were and the chain moves on.
        GitSnapshot copy = w;
        copy.isRepo = false;
        const QString e = GitParsers::withoutUrlCredentials(err.trimmed());
        // A folder without a repository is a normal state, so its message is dropped instead of
        // being shown as an error.
        if (containsAny(e, {"not a git repository", "not a git repo"})) {
            copy.gitAvailable = true;
            copy.lastError.clear();
        } else if (containsAny(e, {"not on PATH", "failed to start", "No such file", "timed out"})) {
            copy.gitAvailable = false;
            copy.lastError = e.isEmpty() ? GitTexts::notOnPath : e;
        } else {
            copy.gitAvailable = true;
            copy.lastError = e;
        }
        m_refreshStep = RefreshStep::None;
        storeSnapshot(copy, m_refreshId);
        emit snapshotChanged(snapshot());
        startNext();
        return;
    }
    case RefreshStep::Branches:
        if (ok)
            GitParsers::parseBranchList(out, &w);
        // Without an upstream there is nothing to compare with, so both range steps are skipped.
        runRefreshStep(w.upstream.trimmed().isEmpty() ? RefreshStep::Recent : RefreshStep::Incoming);
        return;
    case RefreshStep::Incoming:
        if (ok) {
            w.incoming = GitParsers::parseCommitLog(out);
            // The list only fills in a count that is still 0, because it stops at 25: a branch 40
            // behind keeps 40 beside 25 listed commits. Outgoing treats `ahead` the same way.
            if (w.behind == 0)
                w.behind = int(w.incoming.size());
        }
        runRefreshStep(RefreshStep::Outgoing);
        return;
    case RefreshStep::Outgoing:
        if (ok) {
            w.outgoing = GitParsers::parseCommitLog(out);
            if (w.ahead == 0)
                w.ahead = int(w.outgoing.size());
        }
        runRefreshStep(RefreshStep::Recent);
        return;
    case RefreshStep::Recent:
        if (ok)
            w.recent = GitParsers::parseCommitLog(out);
        runRefreshStep(RefreshStep::RemoteUrl);
        return;
    case RefreshStep::RemoteUrl:
        if (ok) {
            m_configuredRemoteUrl = out.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
            // The snapshot travels to views, the model and the Local API.
            w.remoteUrl = GitParsers::withoutUserInfo(m_configuredRemoteUrl);
            if (w.remote.isEmpty() && !m_configuredRemoteUrl.isEmpty())
                w.remote = QStringLiteral("origin");
        }
        finishRefresh();
        startNext();
        return;
    case RefreshStep::None:
        startNext();
        return;
    }
}

void GitService::finishRefresh()
{
    m_refreshStep = RefreshStep::None;
    // Stored before the signal and before maybeAutoFetch, since both take their data from
    // snapshot(). The rewatch picks up git files that exist but are no longer watched.
    storeSnapshot(m_workingSnapshot, m_refreshId);
    rewatchDroppedGitPaths();
    emit snapshotChanged(snapshot());
    maybeAutoFetch();
}
