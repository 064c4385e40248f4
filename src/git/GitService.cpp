#include "git/GitService.h"

#include "core/AppLog.h"
#include "core/AsyncWork.h"
#include "core/BusEvent.h"
#include "core/EventBus.h"
#include "git/GitParsers.h"
#include "git/GitTypedCredentials.h"
#include "git/GitProcess.h"
#include "git/GitTexts.h"
#include "remote/LocalApiClient.h"
#include "shell/GitReadOptions.h"
#include "workspace/FileNameBytes.h"
#include "workspace/WorkspaceService.h"
#include "workspace/WorkspaceWatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kSuccessDetailMax = 400;
constexpr int kSuccessDetailJoinMax = 239;
constexpr int kFailureMessageMax = 600;
constexpr int kLogOutMax = 4000;
constexpr int kLogErrMax = 2000;

QString firstLine(const QString &text)
{
    const qsizetype nl = text.indexOf(QLatin1Char('\n'));
    return nl < 0 ? text : text.left(nl);
}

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

// The verbs whose lists may need only "git.read"; the words after them decide.
bool isReadOnlyVerb(const QString &verb)
{
    static const QSet<QString> verbs{
        QStringLiteral("status"),   QStringLiteral("log"),       QStringLiteral("diff"),
        QStringLiteral("show"),     QStringLiteral("rev-parse"), QStringLiteral("ls-files"),
        QStringLiteral("cat-file"), QStringLiteral("describe"),  QStringLiteral("rev-list"),
        QStringLiteral("name-rev"), QStringLiteral("blame"),     QStringLiteral("grep"),
        QStringLiteral("version"),  QStringLiteral("help"),      QStringLiteral("symbolic-ref"),
        QStringLiteral("config"),
    };
    return verbs.contains(verb);
}

} // namespace

GitService::GitService(WorkspaceService *workspace, EventBus *bus, WorkspaceWatch &watch,
                       QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
    , m_bus(bus)
    , m_watch(&watch)
{
    qRegisterMetaType<GitSnapshot>();
    m_jobTimer = new QTimer(this);
    m_jobTimer->setSingleShot(true);
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setSingleShot(true);
    m_autoFetchTimer = new QTimer(this);
    m_autoFetchTimer->setInterval(180000);
    m_rewatchTimer = new QTimer(this);
    m_rewatchTimer->setSingleShot(true);
    m_rewatchTimer->setInterval(400);
    m_remotePollTimer = new QTimer(this);
    m_remotePollTimer->setInterval(2500);
    m_outsideTimer = new QTimer(this);
    m_outsideTimer->setSingleShot(true);

    connect(m_jobTimer, &QTimer::timeout, this, &GitService::onJobTimeout);
    connect(m_refreshTimer, &QTimer::timeout, this, &GitService::refresh);
    connect(m_autoFetchTimer, &QTimer::timeout, this, &GitService::onAutoFetchTick);
    connect(m_rewatchTimer, &QTimer::timeout, this, &GitService::rewatchDroppedGitPaths);
    connect(m_remotePollTimer, &QTimer::timeout, this, [this] { refreshDebounced(200); });
    connect(&watch, &WorkspaceWatch::entryChanged, this, [this](const QObject *owner) {
        if (owner == this)
            onWatchNotice();
    });
    connect(&watch, &WorkspaceWatch::changed, this, &GitService::onWorkTreeChanged);
    connect(m_outsideTimer, &QTimer::timeout, this, &GitService::checkOutsideChanges);
    if (m_workspace)
        connect(m_workspace, &WorkspaceService::workspaceChanged, this,
                &GitService::onWorkspaceChanged);
    if (m_bus)
        connect(m_bus, &EventBus::eventPublished, this, &GitService::onBusEvent);
}

GitService::~GitService()
{
    unwatchAll();
    {
        QMutexLocker lock(&m_endpointMutex);
        m_endpoint = RemoteEndpoint();
    }
    // Queued jobs end here without their callbacks and without signals.
    m_queue.clear();
    m_currentJob = Job();
    m_authJob = Job();
    m_jobRunning = false;
    if (m_process) {
        QProcess *proc = m_process;
        m_process = nullptr;
        proc->disconnect(this);
        if (proc->state() != QProcess::NotRunning) {
            GitProcess::killGroup(*proc);
            proc->waitForFinished(2000);
        }
        delete proc;
    }
}



// ---- Remote endpoint

void GitService::setRemoteEndpoint(const QString &host, quint16 port, const QString &token)
{
    {
        QMutexLocker lock(&m_endpointMutex);
        const QString trimmed = host.trimmed();
        m_endpoint.host = trimmed.isEmpty() ? QStringLiteral("127.0.0.1") : trimmed;
        m_endpoint.port = port;
        m_endpoint.token = token;
    }
    watchGitDir();
    if (m_workspace && m_workspace->isOpen())
        refresh();
}

void GitService::clearRemoteEndpoint()
{
    {
        QMutexLocker lock(&m_endpointMutex);
        m_endpoint = RemoteEndpoint();
    }
    watchGitDir();
}

bool GitService::hasRemoteEndpoint() const
{
    QMutexLocker lock(&m_endpointMutex);
    return m_endpoint.isSet();
}

GitService::RemoteEndpoint GitService::remoteEndpoint() const
{
    QMutexLocker lock(&m_endpointMutex);
    return m_endpoint;
}

// ---- Queue and runner

void GitService::setQueuedJobHook(std::function<void(const GitService::Job &)> hook)
{
    m_queuedHook = std::move(hook);
}

void GitService::enqueue(GitService::Job job)
{
    if (m_queuedHook)
        m_queuedHook(job);
    if (m_workspace && m_workspace->isOpen()) {
        // A job parked for credentials comes back with the folder it was queued in.
        if (job.root.isEmpty())
            job.root = m_workspace->root();
        m_queue.append(std::move(job));
        startNext();
        return;
    }
    if (job.done)
        job.done(false, QString(), GitTexts::noWorkspace);
    else if (!job.silent)
        report(job.reported, false, GitTexts::noWorkspace);
}

void GitService::enqueueNext(GitService::Job job)
{
    if (!m_workspace || !m_workspace->isOpen()) {
        enqueue(std::move(job));
        return;
    }
    if (job.root.isEmpty())
        job.root = m_workspace->root();
    if (m_queuedHook)
        m_queuedHook(job);
    m_queue.prepend(std::move(job));
    startNext();
}

void GitService::dropJob(const Job &job)
{
    if (job.reported)
        job.reported(false, GitTexts::workspaceChanged);
}

void GitService::dropJobsOfOtherFolders()
{
    const QString root = m_workspace && m_workspace->isOpen() ? m_workspace->root() : QString();
    QList<Job> kept;
    QList<Job> dropped;
    for (Job &job : m_queue)
        (job.root == root ? kept : dropped).append(std::move(job));
    m_queue = std::move(kept);
    if (m_awaitingCredentials && m_authJob.root != root) {
        m_awaitingCredentials = false;
        dropped.append(std::exchange(m_authJob, Job()));
    }
    if (m_jobRunning && m_currentJob.root != root) {
        // The answer of a host request still in flight finds another run number.
        ++m_runId;
        m_jobTimer->stop();
        releaseProcess();
        m_jobRunning = false;
        const Job running = std::exchange(m_currentJob, Job());
        if (m_refreshStep == RefreshStep::None)
            dropped.append(running);
        m_refreshStep = RefreshStep::None;
    }
    // Told only after the queue is consistent: a caller may queue again from there.
    for (const Job &job : std::as_const(dropped))
        dropJob(job);
    startNext();
}

void GitService::startNext()
{
    if (m_jobRunning || m_awaitingCredentials)
        return;
    // A job queued in one folder must not write to the next one: it ends unreported.
    const QString root = m_workspace && m_workspace->isOpen() ? m_workspace->root() : QString();
    while (!m_queue.isEmpty() && !root.isEmpty() && m_queue.first().root != root)
        dropJob(m_queue.takeFirst());
    if (m_queue.isEmpty()) {
        if (m_refreshPending)
            beginRefresh();
        else
            setBusy(false);
        return;
    }
    m_currentJob = m_queue.takeFirst();
    m_jobRunning = true;
    if (root.isEmpty()) {
        finishJob(false, QString(), GitTexts::noWorkspace);
        return;
    }
    setBusy(true);
    if (!m_currentJob.quiet && !m_currentJob.silent)
        logGitCommand(m_currentJob.args);
    const bool typed = !m_currentJob.typedUsername.isEmpty() || !m_currentJob.typedPassword.isEmpty();
    QStringList args = m_currentJob.args;
    // Typed without Remember: no helper of the user's stores what git was handed.
    if (typed && !m_currentJob.typedRemembered)
        args = QStringList{QStringLiteral("-c"), QStringLiteral("credential.helper=")} + args;
    startGitJob(args, m_currentJob.input, m_currentJob.timeoutMs, m_currentJob.interactive,
                typed ? &m_currentJob : nullptr);
}

bool GitService::canShowPrompt()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void GitService::startGitJob(const QStringList &args, const QString &input, int timeoutMs,
                             bool interactive, const Job *typed)
{
    const quint64 run = ++m_runId;
    const RemoteEndpoint endpoint = remoteEndpoint();
    if (endpoint.isSet()) {
        AsyncWork::runHostRequest(
            this,
            [endpoint, args, input, timeoutMs] {
                return runRemoteAt(endpoint, args, input, timeoutMs);
            },
            [this, run](GitRunResult result) {
                if (run != m_runId)
                    return;
                // The status lists names: their bytes are kept, as for a local run.
                finishJob(result.ok,
                          m_refreshStep == RefreshStep::Status ? FileNameBytes::decode(result.outBytes)
                                                               : result.out,
                          result.err);
            });
        return;
    }

    auto *proc = new QProcess(this);
    m_process = proc;
    proc->setProcessChannelMode(QProcess::SeparateChannels);
    // A prompt nobody can see would hold git until its time-out. Typed credentials are
    // answered by the askpass child without any window.
    QProcessEnvironment env = gitEnvironment((interactive && canShowPrompt()) || typed);
    // Typed values never leave this process but to the askpass child of this run, which
    // asks for them over a private socket; nothing of them is on disk or in any
    // environment. Without the socket the prompt is asked again.
    m_typedChannel.reset();
    if (typed) {
        m_typedChannel = std::make_unique<GitTypedCredentials>(GitTypedCredentials::Typed{
            typed->typedUsername, typed->typedPassword, typed->typedProtocol, typed->typedHost,
            typed->typedPort});
        // Only the program this run names as git's askpass is answered.
        m_typedChannel->setAskpassProgram(askpassProgram());
        if (!m_typedChannel->listen())
            m_typedChannel.reset();
    }
    proc->setProcessEnvironment(env);
    proc->setWorkingDirectory(m_workspace ? m_workspace->root() : QString());
    GitProcess::startInOwnGroup(*proc, args);
    connect(proc, &QProcess::started, this, [proc, input] {
        if (!input.isEmpty()) {
            proc->write(FileNameBytes::encode(input));
            proc->closeWriteChannel();
        }
    });
    connect(proc, &QProcess::finished, this, [this, proc] {
        if (proc == m_process)
            onProcessFinished();
    });
    connect(proc, &QProcess::errorOccurred, this, [this, proc](QProcess::ProcessError error) {
        if (proc == m_process)
            onProcessError(int(error));
    });
    // Started before the process: a start failure may end this job (and start the
    // next one) from inside start().
    m_jobTimer->start(timeoutMs);
    proc->start(QStringLiteral("git"), args, QIODevice::ReadWrite);
    // Known before the event loop runs again, so before any connection is looked at.
    if (m_typedChannel && proc == m_process)
        m_typedChannel->setGitProcess(proc->processId());
}

void GitService::releaseProcess()
{
    if (!m_process)
        return;
    QProcess *proc = m_process;
    m_process = nullptr;
    proc->disconnect(this);
    if (proc->state() != QProcess::NotRunning)
        GitProcess::killGroup(*proc);
    proc->deleteLater();
    m_typedChannel.reset();
}

void GitService::onProcessFinished()
{
    m_jobTimer->stop();
    QProcess *proc = m_process;
    // The status lists names: their bytes are kept (FileNameBytes), as git printed them.
    const QByteArray stdoutBytes = proc->readAllStandardOutput();
    const QString out = m_refreshStep == RefreshStep::Status ? FileNameBytes::decode(stdoutBytes)
                                                             : QString::fromUtf8(stdoutBytes);
    const QString err = QString::fromUtf8(proc->readAllStandardError());
    const bool ok = proc->exitStatus() == QProcess::NormalExit && proc->exitCode() == 0;
    releaseProcess();
    finishJob(ok, out, err);
}

void GitService::onProcessError(int error)
{
    if (!m_jobRunning)
        return;
    m_jobTimer->stop();
    QString message = GitTexts::failedToStart;
    if (error == QProcess::FailedToStart) {
        message = GitTexts::notOnPath;
        GitSnapshot copy = snapshot();
        copy.gitAvailable = false;
        storeSnapshot(std::move(copy));
    } else if (error == QProcess::Timedout) {
        message = GitTexts::timedOut;
    }
    releaseProcess();
    finishJob(false, QString(), message);
}

void GitService::onJobTimeout()
{
    if (!m_jobRunning || !m_process)
        return;
    releaseProcess();
    finishJob(false, QString(), GitTexts::timedOut);
}

void GitService::finishJob(bool ok, const QString &out, const QString &err)
{
    if (!m_jobRunning)
        return;
    m_jobRunning = false;
    const Job job = std::exchange(m_currentJob, Job());

    if (m_refreshStep != RefreshStep::None) {
        // A remote without a URL (or no remote at all) is what "config --get" says by failing
        // silently: nothing went wrong, and the Output tab is not told on every refresh.
        const bool noSuchKey = m_refreshStep == RefreshStep::RemoteUrl && out.trimmed().isEmpty()
                               && err.trimmed().isEmpty();
        if (!ok && !noSuchKey) {
            logGitCommand(job.args);
            logGitResult(false, out, err, false);
        }
        handleRefreshOutput(ok, out, err);
        return;
    }

    logGitResult(ok, out, err, job.silent);
    if (!ok && parkForCredentials(job, out, err))
        return;
    if (job.done) {
        job.done(ok, out, err);
    } else if (!job.silent) {
        QString detail = err.trimmed();
        if (detail.isEmpty())
            detail = out.trimmed();
        detail = GitParsers::withoutUrlCredentials(detail);
        if (ok) {
            QString message = job.successMessage;
            if (message.isEmpty())
                message = detail.left(kSuccessDetailMax);
            else if (!detail.isEmpty() && detail.size() <= kSuccessDetailJoinMax)
                message += QLatin1Char('\n') + detail;
            report(job.reported, true, message);
            if (!message.trimmed().isEmpty())
                AppLog::info(GitTexts::infoLine.arg(firstLine(message)));
        } else {
            report(job.reported, false,
                   detail.isEmpty() ? GitTexts::commandFailed : detail.left(kFailureMessageMax));
        }
    }
    if (job.refreshAfter)
        m_refreshPending = true;
    startNext();
}

void GitService::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged(busy);
}

// ---- Logging

void GitService::logGitCommand(const QStringList &args)
{
    AppLog::output(GitTexts::commandLine.arg(GitParsers::withoutUrlCredentials(gitArgsLine(args))));
}

void GitService::logGitResult(bool ok, const QString &out, const QString &err, bool quietSuccess)
{
    if (ok && quietSuccess)
        return;
    const QString o = GitParsers::withoutUrlCredentials(out.trimmed());
    const QString e = GitParsers::withoutUrlCredentials(err.trimmed());
    if (ok) {
        if (!o.isEmpty())
            AppLog::output(o.left(kLogOutMax));
        if (!e.isEmpty())
            AppLog::output(e.left(kLogErrMax));
        return;
    }
    const QString text = !e.isEmpty() ? e : o;
    AppLog::error(text.isEmpty() ? GitTexts::commandFailed : text.left(kLogOutMax));
}

// ---- Blocking runs

QStringList GitService::quotedGitBaseArgs() const
{
    return {QStringLiteral("-c"), QStringLiteral("core.quotepath=false"), QStringLiteral("-c"),
            QStringLiteral("color.ui=never")};
}

GitRunResult GitService::runSync(const QStringList &args, int timeoutMs)
{
    if (!m_workspace || !m_workspace->isOpen()) {
        GitRunResult result;
        result.err = GitTexts::noWorkspace;
        return result;
    }
    const QStringList full = quotedGitBaseArgs() + args;
    logGitCommand(full);
    const GitRunResult result = hasRemoteEndpoint() ? runRemote(full, QString(), timeoutMs)
                                                    : runExact(full, QString(), timeoutMs);
    logGitResult(result.ok, result.out, result.err, false);
    return result;
}

bool GitService::refreshBlocking(int timeoutMs)
{
    const auto ask = [this] {
        if (QThread::currentThread() == thread())
            refresh();
        else
            QMetaObject::invokeMethod(this, &GitService::refresh, Qt::QueuedConnection);
    };
    if (!m_workspace || !m_workspace->isOpen()) {
        ask();
        return false;
    }
    // Only a refresh that begins after this call has read what the caller means by now: one
    // already under way may have read the tree before the caller changed it, and the empty
    // snapshot a workspace change publishes has read nothing.
    const quint64 after = m_refreshesBegun.load();
    const auto readAfterCall = [this, after] {
        QMutexLocker lock(&m_snapshotMutex);
        return m_publishedReadBy > after;
    };
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool published = false;
    const QMetaObject::Connection c = connect(this, &GitService::snapshotChanged, &loop, [&] {
        if (!readAfterCall())
            return;
        published = true;
        loop.quit();
    });
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    ask();
    timer.start(std::max(timeoutMs, 500));
    if (!published && !readAfterCall())
        loop.exec();
    disconnect(c);
    QMutexLocker lock(&m_snapshotMutex);
    return m_publishedReadBy > after && m_publishedSnapshot.workspaceOpen
           && m_publishedSnapshot.gitAvailable;
}

// ---- Remote runs

QJsonObject GitService::remoteRequestBody(const QStringList &args, const QString &input,
                                          int timeoutMs)
{
    QJsonObject body{{QStringLiteral("args"), QJsonArray::fromStringList(args)}};
    if (!input.isEmpty())
        body.insert(QStringLiteral("stdin"), input);
    if (timeoutMs > 0)
        body.insert(QStringLiteral("timeout_ms"), timeoutMs);
    // Names that are not UTF-8 travel as their bytes ("args_base64", "stdin_base64").
    return FileNameBytes::toTransport(body);
}

int GitService::remoteHttpTimeout(int timeoutMs)
{
    return std::max(timeoutMs + 2000, 8000);
}

GitRunResult GitService::remoteResult(const LocalApiResponse &response)
{
    GitRunResult result;
    if (response.ok) {
        // The host sends output that is not UTF-8 as its display text with the bytes beside it.
        const QJsonObject j = FileNameBytes::fromTransport(response.json);
        const QString out = j.value(QLatin1String("stdout")).toString();
        result.outBytes = FileNameBytes::encode(out);
        result.out = FileNameBytes::display(out);
        result.err = j.value(QLatin1String("stderr")).toString();
        result.exitCode = j.value(QLatin1String("exit_code")).toInt(0);
        const QJsonValue ok = j.value(QLatin1String("ok"));
        result.ok = ok.isBool() ? ok.toBool() : result.exitCode == 0;
        return result;
    }
    result.exitCode = -1;
    if (response.errorCode == QLatin1String("tunnel_unreached")
        || response.errorCode == QLatin1String("request_failed") || response.httpStatus == 0)
        result.err = GitTexts::disconnected;
    else
        result.err = response.errorMessage.isEmpty() ? GitTexts::hostFailed : response.errorMessage;
    return result;
}

GitRunResult GitService::runRemoteAt(const RemoteEndpoint &endpoint, const QStringList &args,
                                     const QString &input, int timeoutMs)
{
    const LocalApiResponse response = LocalApiClient::request(
        endpoint.host, endpoint.port, endpoint.token, QByteArrayLiteral("POST"),
        QStringLiteral("/v1/git/run"), remoteRequestBody(args, input, timeoutMs),
        remoteHttpTimeout(timeoutMs));
    return remoteResult(response);
}

GitRunResult GitService::runRemote(const QStringList &args, const QString &input,
                                   int timeoutMs) const
{
    return runRemoteAt(remoteEndpoint(), args, input, timeoutMs);
}

// ---- Argument policy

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
    const QString &verb = args.at(v);
    return isReadOnlyVerb(verb) && GitReadOptions::judge(verb, args.mid(v + 1)).readOnly;
}

QStringList GitService::gitArgsReadPaths(const QStringList &args)
{
    const qsizetype v = verbIndex(args);
    if (v < 0 || !isReadOnlyVerb(args.at(v)))
        return QStringList();
    return GitReadOptions::judge(args.at(v), args.mid(v + 1)).paths;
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
    if (!m_askpassProgram.isEmpty())
        return m_askpassProgram;
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

void GitService::setAskpassProgram(const QString &program)
{
    m_askpassProgram = program;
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

GitRunResult GitService::runExact(const QStringList &args, const QString &input, int timeoutMs,
                                  const std::function<bool()> &shouldStop) const
{
    GitRunResult result;
    if (!m_workspace || !m_workspace->isOpen()) {
        result.err = GitTexts::noWorkspace;
        return result;
    }
    if (!gitArgsAreSafe(args)) {
        result.err = GitTexts::rejected;
        return result;
    }
    return runAt(m_workspace->root(), gitEnvironment(false), args, FileNameBytes::encode(input), timeoutMs,
                 shouldStop);
}

GitRunResult GitService::runAt(const QString &root, const QProcessEnvironment &env,
                               const QStringList &args, const QByteArray &input, int timeoutMs,
                               const std::function<bool()> &shouldStop)
{
    GitRunResult result;
    QProcess proc;
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.setProcessEnvironment(env);
    proc.setWorkingDirectory(root);
    GitProcess::startInOwnGroup(proc, args);
    proc.start(QStringLiteral("git"), args, QIODevice::ReadWrite);
    if (!proc.waitForStarted(std::clamp(timeoutMs, 1000, 5000))) {
        result.err = proc.errorString().isEmpty() ? GitTexts::failedToStart : proc.errorString();
        return result;
    }
    if (!input.isEmpty())
        proc.write(input);
    proc.closeWriteChannel();
    bool finished = false;
    if (shouldStop) {
        QElapsedTimer waited;
        waited.start();
        while (!finished) {
            if (shouldStop()) {
                GitProcess::killGroup(proc);
                proc.waitForFinished(2000);
                result.err = GitTexts::stopped;
                result.stopped = true;
                return result;
            }
            const qint64 left = qint64(timeoutMs) - waited.elapsed();
            if (left <= 0)
                break;
            finished = proc.waitForFinished(int(std::min<qint64>(left, 100)));
        }
    } else {
        finished = proc.waitForFinished(timeoutMs);
    }
    if (!finished) {
        GitProcess::killGroup(proc);
        proc.waitForFinished(2000);
        result.err = GitTexts::timedOut;
        return result;
    }
    result.outBytes = proc.readAllStandardOutput();
    result.out = QString::fromUtf8(result.outBytes);
    result.err = QString::fromUtf8(proc.readAllStandardError());
    result.exitCode = proc.exitCode();
    result.ok = proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
    return result;
}
