#pragma once

#include "git/GitAuthRequest.h"
#include "git/GitSnapshot.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

struct BusEvent;
class EventBus;
class GitTypedCredentials;
class QProcess;
class QTimer;
class WorkspaceService;
class WorkspaceWatch;
struct LocalApiResponse;

// Which side of a file's changes a diff shows.
enum class GitDiffKind { Working = 0, Staged = 1 };

// Result of one blocking git run. exitCode -1: git did not run, was killed,
// or the host could not be asked; err then holds the failure text.
struct GitRunResult
{
    bool ok = false;
    int exitCode = -1;
    QString out;
    QString err;
    bool stopped = false; // the caller's stop test ended the run early
    // Standard output as git wrote it: names in it are bytes (FileNameBytes).
    QByteArray outBytes;
};

// Source control through the git program: a snapshot of the workspace's repository kept
// fresh, and a queue that runs git commands one at a time, here or on the host.
class GitService : public QObject
{
    Q_OBJECT
public:
    // A refresh reads at most this many commits of the branch (the snapshot's `recent`).
    static constexpr int RecentCommitCount = 15;

    struct Job
    {
        QStringList args;
        int timeoutMs = 30000;
        std::function<void(bool ok, const QString &out, const QString &err)> done;
        bool refreshAfter = false;
        QString successMessage;
        bool quiet = false;
        bool interactive = false;
        bool silent = false;
        QString input;
        // The workspace the job was queued in; it never runs in another one.
        QString root;
        // Told once, on the service's thread, what `operationFinished` reports for the
        // operation this job ends (a parked job keeps it).
        std::function<void(bool ok, const QString &message)> reported;
        // What the user typed into the credential dialog for this job, and the remote it was
        // typed for: handed to the askpass child of this job's git alone (GitTypedCredentials),
        // and given only to git's own prompts for that remote. Without `typedRemembered` no
        // credential helper is asked to store it either.
        QString typedUsername;
        QString typedPassword;
        QString typedHost;
        QString typedProtocol;
        int typedPort = -1;
        bool typedRemembered = false;
    };

    // How one operation ended, as its `operationFinished` says.
    using Reported = std::function<void(bool ok, const QString &message)>;

    enum class RefreshStep { None = 0, Status, Branches, Incoming, Outgoing, Recent, RemoteUrl };

    // Where git runs while the workspace belongs to a host.
    struct RemoteEndpoint
    {
        QString host;
        quint16 port = 0;
        QString token;
        bool isSet() const { return port != 0 && !token.isEmpty(); }
    };

    // `watch` (not owned), the workspace's watch, tells of changes in the working tree and of
    // git's own files.
    GitService(WorkspaceService *workspace, EventBus *bus, WorkspaceWatch &watch,
               QObject *parent = nullptr);
    ~GitService() override;

    void pruneWorktreesIfDue();
    // After a workspace change: the worktree prune when due and the cache patterns in the
    // repository's exclude file. Every read and write goes through the workspace's backend
    // off this thread.
    void runWorkspaceUpkeep();
    // Lists the program's cache patterns in the repository's own exclude file
    // (".git/info/exclude"); the work tree is left alone. `error` may be null.
    bool ensureVorlixCacheGitignore(QString *error = nullptr);

    // Virtual so a test can record the order a remote folder binds them in.
    virtual void setRemoteEndpoint(const QString &host, quint16 port, const QString &token);
    virtual void clearRemoteEndpoint();
    bool hasRemoteEndpoint() const;
    RemoteEndpoint remoteEndpoint() const;

    // Blocking; any thread. The base arguments go first.
    GitRunResult runSync(const QStringList &args, int timeoutMs);
    // Blocking; any thread. Waits for the snapshot of a refresh that begins after the call;
    // true when one was published in time for an open workspace where git runs.
    bool refreshBlocking(int timeoutMs);

    GitSnapshot snapshot() const;
    bool isRepo() const;
    QJsonObject snapshotJson() const;
    void refresh();
    void refreshDebounced(int delayMs);

    // Policy for argument lists that outside callers hand in.
    static QString gitVerb(const QStringList &args);
    static bool gitArgsAreSafe(const QStringList &args);
    static bool gitArgsAreReadOnly(const QStringList &args);
    // The words of a list with a read-only verb that git may open as files (option values
    // that name files, operands that may be paths), relative to the folder git runs in;
    // empty for other verbs. Callers keep them inside the workspace.
    static QStringList gitArgsReadPaths(const QStringList &args);
    // The arguments as logged: "-c" pairs left out, single spaces, no quoting.
    static QString gitArgsLine(const QStringList &args);

    QProcessEnvironment gitEnvironment(bool interactive) const;
    // This executable unless set (tests name the built one).
    QString askpassProgram() const;
    void setAskpassProgram(const QString &program);
    QStringList quotedGitBaseArgs() const;

    // Runs exactly `args` (no base arguments) in the workspace root and waits. A stop test,
    // when given, is looked at every 100 ms; when it says stop, git's group is killed.
    // Any thread; logs nothing.
    GitRunResult runExact(const QStringList &args, const QString &input, int timeoutMs,
                          const std::function<bool()> &shouldStop = {}) const;
    // The same run in `root` with `env`, needing nothing of a service (the pool's runs).
    static GitRunResult runAt(const QString &root, const QProcessEnvironment &env,
                              const QStringList &args, const QByteArray &input, int timeoutMs,
                              const std::function<bool()> &shouldStop = {});

    // The host request of a remote run, in pure parts.
    static QJsonObject remoteRequestBody(const QStringList &args, const QString &input,
                                         int timeoutMs);
    static int remoteHttpTimeout(int timeoutMs);
    static GitRunResult remoteResult(const LocalApiResponse &response);
    static GitRunResult runRemoteAt(const RemoteEndpoint &endpoint, const QStringList &args,
                                    const QString &input, int timeoutMs);

    // Whether a credential dialog could be seen by anyone.
    static bool canShowPrompt();

    QStringList gitWatchTargets() const;
    // git's own files and folders watched now.
    QStringList watchedPaths() const;
    // The folders of the working tree watched for changes made outside the program.
    QStringList workTreeFolders() const;

    // The queue, for the operations that build jobs.
    void enqueue(GitService::Job job);
    // Sees every job handed to `enqueue`, before it is queued (tests).
    void setQueuedJobHook(std::function<void(const GitService::Job &)> hook);

    // Write operations; each returns at once and reports through `operationFinished`.
    // `reported`, when given, hears the same outcome as `operationFinished`.
    void stage(const QStringList &paths, const Reported &reported = {});
    void stageAll(const Reported &reported = {});
    void unstage(const QStringList &paths);
    void unstageAll();
    void discard(const QStringList &paths);
    void commit(const QString &message, const Reported &reported = {});
    void commitAll(const QString &message, const Reported &reported = {});
    void commitAndPush(const QString &message, const Reported &reported = {});
    void amend(const QString &message, const Reported &reported = {});
    void undoLastCommit();
    void pull();
    void push(const Reported &reported = {});
    void publishBranch();
    void syncRemote();
    void fetch();
    void checkout(const QString &name);
    void createBranch(const QString &name, bool checkoutAfter);
    void initRepository();
    void stashPush();
    void stashPop();
    // `background`: asked by no one's click (a diff page following its file), so neither the
    // command nor its text goes to the log; a failure still does. `fromPath`: where a renamed
    // or copied file came from; the diff then runs over both paths and shows the rename.
    void requestDiff(const QString &path, GitDiffKind kind,
                     const std::function<void(bool, const QString &, const QString &)> &done,
                     bool background = false, const QString &fromPath = QString());
    void requestCommitShow(const QString &commit,
                           const std::function<void(bool, const QString &, const QString &)> &done);

    // Appends the exact entry for one workspace-relative path to the root's ".gitignore".
    void ignorePath(const QString &path);

    // Authentication of interactive jobs.
    GitAuthRequest makeAuthRequest(const QString &text) const;
    bool isAuthFailure(const QString &err, const QString &out) const;
    void submitCredentials(const QString &username, const QString &password, bool remember);
    void enqueueCredentialApprove(const QString &username, const QString &password);
    void cancelAuthentication();
    bool isAwaitingCredentials() const { return m_awaitingCredentials; }
    // True from a job's start until the queue and any refresh are done (see busyChanged).
    bool isBusy() const { return m_busy; }

    // Worktrees within the preference limits; the checks run off this thread.
    void createWorktree(const QString &path, const QString &branch);
    // Blocking, up to 8000 ms; any thread. The main working tree counts.
    int worktreeCountBlocking();

    static const QString coAuthorTrailer;

signals:
    void snapshotChanged(const GitSnapshot &snapshot);
    void busyChanged(bool busy);
    void operationFinished(bool ok, const QString &message);
    void authenticationRequired(const GitAuthRequest &request);

private:
    void enqueueUnstage(const QStringList &pathspec, const QString &message);
    void enqueueCommit(const QString &message, bool stageFirst, bool pushAfter, bool amend,
                       const Reported &reported = {});
    // `operationFinished`, and the same words to `reported`.
    void report(const Reported &reported, bool ok, const QString &message);
    GitService::Job makeJob(const QStringList &words, const QString &successMessage,
                            int timeoutMs = 30000, bool refreshAfter = true,
                            bool interactive = false) const;
    void reportChainFailure(const QString &out, const QString &err, const QString &fallback,
                            const Reported &reported = {});

    // Parks a failed interactive job that asks for credentials; false when it is none.
    bool parkForCredentials(const Job &job, const QString &out, const QString &err);

    // Puts a job at the head of the queue: the next step of an operation runs right after
    // the step before it, with nothing of other callers in between.
    void enqueueNext(GitService::Job job);
    // Reads the working tree's state from git (not from the published snapshot, which may be
    // behind), then hands it on; a failed read is reported to `reported` and ends there.
    void withFreshStatus(const Reported &reported,
                         std::function<void(const GitSnapshot &fresh)> then);
    // Jobs queued, parked or running for a folder that is no longer open end unreported:
    // their process is ended, and only a caller's `reported` hears why.
    void dropJobsOfOtherFolders();
    static void dropJob(const Job &job);

    void startNext();
    void startGitJob(const QStringList &args, const QString &input, int timeoutMs,
                     bool interactive, const Job *typed = nullptr);
    void finishJob(bool ok, const QString &out, const QString &err);
    void setBusy(bool busy);
    GitRunResult runRemote(const QStringList &args, const QString &input, int timeoutMs) const;
    void releaseProcess();
    void onProcessFinished();
    void onProcessError(int error);
    void onJobTimeout();

    void logGitCommand(const QStringList &args);
    void logGitResult(bool ok, const QString &out, const QString &err, bool quietSuccess);

    // Refresh chain.
    void beginRefresh();
    void runRefreshStep(RefreshStep step);
    void handleRefreshOutput(bool ok, const QString &out, const QString &err);
    void finishRefresh();
    // Drops a chain that began in an earlier workspace and asks for a fresh one; false
    // while the chain's workspace is still the open one.
    bool abandonStaleRefresh();
    // `readBy`: the refresh whose reading this is; none keeps the one before, 0 is no refresh.
    void storeSnapshot(GitSnapshot snapshot, std::optional<quint64> readBy = std::nullopt);
    QStringList refreshBaseArgs() const;

    // Watching and background fetch.
    void watchGitDir();
    void rewatchDroppedGitPaths();
    void unwatchAll();
    void maybeAutoFetch();
    void fetchSilent();
    void onWatchNotice();
    void onBusEvent(const BusEvent &event);
    void onWorkspaceChanged();
    void onAutoFetchTick();
    // Changes made outside the program, in the working tree: collected for a quiet moment,
    // then a refresh unless git ignores every one of them.
    void onWorkTreeChanged(const QStringList &paths, bool foldersChanged, bool overflow);
    void checkOutsideChanges();

    WorkspaceService *m_workspace = nullptr;
    EventBus *m_bus = nullptr;

    QProcess *m_process = nullptr;
    // The folder of the running job's typed-credentials file; removed with the process.
    std::unique_ptr<GitTypedCredentials> m_typedChannel; // the typed values of the running job
    quint64 m_runId = 0;
    QTimer *m_jobTimer = nullptr;
    QTimer *m_refreshTimer = nullptr;
    QTimer *m_autoFetchTimer = nullptr;
    QPointer<WorkspaceWatch> m_watch; // null once the watch is gone (tests end in any order)
    QTimer *m_rewatchTimer = nullptr;
    QTimer *m_remotePollTimer = nullptr;
    QTimer *m_outsideTimer = nullptr;
    // Workspace-relative paths changed outside since the last check, and when the first came.
    QStringList m_outsidePaths;
    bool m_outsideOverflow = false;
    qint64 m_outsideSinceMs = -1;
    // How many refreshes had begun when the last of them came: a later one has read them.
    quint64 m_outsideSeenAt = 0;

    std::function<void(const Job &)> m_queuedHook;
    QList<Job> m_queue;
    Job m_currentJob;
    Job m_authJob;
    QString m_askpassProgram;
    bool m_busy = false;
    bool m_jobRunning = false;
    bool m_refreshPending = false;
    bool m_awaitingCredentials = false;
    bool m_autoFetchStarted = false;
    RefreshStep m_refreshStep = RefreshStep::None;
    // Counts workspace changes; a refresh chain belongs to the one it began in, and a chain
    // whose workspace changed is dropped unpublished.
    quint64 m_workspaceGeneration = 0;
    quint64 m_refreshGeneration = 0;
    // Refreshes begun so far; the one in flight is number m_refreshId.
    std::atomic<quint64> m_refreshesBegun{0};
    quint64 m_refreshId = 0;
    QString m_refreshRoot;

    GitSnapshot m_workingSnapshot;
    GitSnapshot m_publishedSnapshot;
    quint64 m_publishedReadBy = 0; // guarded by m_snapshotMutex
    mutable QMutex m_snapshotMutex;
    // The remote URL as configured, user information included, for authentication.
    QString m_configuredRemoteUrl;

    mutable QMutex m_endpointMutex;
    RemoteEndpoint m_endpoint;
};
