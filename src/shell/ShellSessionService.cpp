/*
 * Runs shell commands as sessions on an executor that lives in its own thread, keeps a record of
 * each and mirrors it to a text file. startBackground registers the record and then starts the
 * command; the executor's signals update the record, rewrite the file and publish events. Waiters
 * spin a local event loop and look at snapshots until their condition holds, which is how
 * waitForeground and awaitSession are built. m_mutex guards the records, the redactors, the
 * per-conversation state and the queued notifications, and is released before events are published
 * or a hop to the executor is made.
 */
#include "shell/ShellSessionService.h"
#include "core/PrivateFolder.h"

#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "core/ThreadHop.h"
#include "shell/TerminalExecutor.h"
#include "tools/ToolSecrets.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <optional>

namespace {

constexpr int kHeaderRefreshMs = 5000;
// A floor, applied in startBackground: a configured 1000 becomes 5000, while 8000 stays.
constexpr qint32 kMinDebounceMs = 5000;
constexpr qsizetype kMaxMatchChars = 200;
// Roughly the longest a raised stop goes unnoticed by a waiter.
constexpr int kStopPollMs = 100;

const QString kNoResponse = QStringLiteral("Terminal executor did not respond");
const QString kUnavailable = QStringLiteral("Terminal executor unavailable");

QRegularExpression compilePattern(const QString &pattern)
{
    // With this option ^ and $ match at line breaks, so "^done$" finds a line in the middle of the
    // output.
    return QRegularExpression(pattern, QRegularExpression::MultilineOption);
}

QString subjectOf(const ShellSessionRecord &record)
{
    // The line break keeps the streams apart: "ab" and "cd" give two lines, so "^cd" matches and
    // "abcd" does not.
    return record.stdoutText + QLatin1Char('\n') + record.stderrText;
}

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

} // namespace

ShellSessionService::ShellSessionService(TerminalExecutor *executor, TaskManager *tasks,
                                         EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_executor(executor)
    , m_eventBus(bus)
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    Q_UNUSED(tasks);
    ensureTerminalsFolder();
    // Connected before any waiter, so a record is up to date when a waiter sees the signal.
    if (m_executor) {
        connect(m_executor, &TerminalExecutor::output, this, &ShellSessionService::onTerminalOutput);
        connect(m_executor, &TerminalExecutor::finished, this,
                &ShellSessionService::onTerminalFinished);
    }
    // A silent command sends no signal, so without this timer the running time in its file would
    // stand still.
    m_headerTimer = new QTimer(this);
    m_headerTimer->setInterval(kHeaderRefreshMs);
    connect(m_headerTimer, &QTimer::timeout, this, &ShellSessionService::refreshRunningHeaders);
    m_headerTimer->start();
}

ShellSessionService::~ShellSessionService() = default;

void ShellSessionService::setClock(std::function<qint64()> clock)
{
    // An empty function is ignored, so nowMs can call m_clock untested. The clock is not guarded
    // by m_mutex: set it before other threads use the service.
    if (clock)
        m_clock = std::move(clock);
}

void ShellSessionService::setExecutorHopBounds(int startMs, int otherMs)
{
    m_startHopMs = startMs;
    // Bounds the pid, stdin and cancel hops, and also how long waitForeground waits for a
    // cancelled command to end.
    m_otherHopMs = otherMs;
}

qint64 ShellSessionService::nowMs() const
{
    return m_clock();
}

QString ShellSessionService::startBackground(const QString &command, const QString &workingDirectory,
                                             int timeoutMs, QString *error,
                                             const QStringList &extraDenyPatterns,
                                             const QStringList &allowPrefixes, bool denyNetwork,
                                             ShellSandboxLevel sandboxLevel,
                                             const QString &conversationId,
                                             const QString &description,
                                             const ShellOutputNotifyConfig &notify,
                                             const QString &agentTaskId)
{
    if (!m_executor) {
        setError(error, kUnavailable);
        return QString();
    }
    ensureTerminalsFolder();

    QString cwd = workingDirectory;
    // A conversation goes on in the folder where its last command ended, as saved by
    // recordFinished or setConversationCwd. An explicit folder wins, and without a conversation
    // the blank value is passed on.
    if (workingDirectory.trimmed().isEmpty() && !conversationId.isEmpty())
        cwd = conversationCwd(conversationId);

    const QString shellId = makeId();
    TerminalStartRequest request;
    request.taskId = shellId;
    request.command = command;
    request.cwd = cwd;
    request.timeoutMs = timeoutMs;
    request.hasEnvOverride = false;
    request.closeStdin = false; // kept open for writeStdin
    request.extraDenyPatterns = extraDenyPatterns;
    request.allowPrefixes = allowPrefixes;
    request.denyNetwork = denyNetwork;
    request.sandboxLevel = sandboxLevel;
    if (!conversationId.isEmpty())
        request.restoreSnapshot = conversationRestore(conversationId);

    {
        // Registered before the start, because output and even the end can arrive before the start
        // hop returns, and the signal handlers drop ids they do not find in m_sessions.
        ShellSessionRecord record;
        record.shellId = shellId;
        record.command = command;
        record.cwd = cwd;
        record.description = description;
        record.conversationId = conversationId;
        record.agentTaskId = agentTaskId.trimmed();
        record.running = true;
        record.exitCode = -1;
        record.startedAtMs = nowMs();
        record.outputFilePath = QDir(m_terminalsPath).filePath(shellId + QStringLiteral(".txt"));
        record.notify = notify;
        record.notify.debounceMs = std::max(record.notify.debounceMs, kMinDebounceMs);
        QMutexLocker lock(&m_mutex);
        m_sessions.insert(shellId, record);
        writeOutputFile(record, false);
    }

    // The executor's processes and timers must be made on its own thread. A hop that is
    // dropped never runs, so the command then never starts.
    TerminalExecutor *executor = m_executor;
    QString startError;
    // Three outcomes: no value means the executor gave no answer, false means it refused and
    // filled startError, true means the command runs. The first two take the record out again
    // below.
    const std::optional<bool> started = ThreadHop::callValue<bool>(
        executor, m_startHopMs, [executor, &request, &startError] {
            return executor->start(request, &startError);
        });
    if (!started)
        startError = kNoResponse;

    if (started.value_or(false)) {
        // Without an answer the pid stays 0, and later output or the header timer fills it in.
        const std::optional<qint64> pid = ThreadHop::callValue<qint64>(
            executor, m_otherHopMs, [executor, shellId] { return executor->processId(shellId); });
        QMutexLocker lock(&m_mutex);
        // Looked up afresh, because the lock was free during both hops and the signal handlers may
        // have changed the record meanwhile.
        auto it = m_sessions.find(shellId);
        // A quick command may have ended already: its footer and pid stay as they are.
        if (it != m_sessions.end() && !it->completed) {
            if (pid && *pid > 0)
                it->pid = *pid;
            writeOutputFile(*it, false);
        }
        return shellId;
    }

    QMutexLocker lock(&m_mutex);
    // The caller gets no id for a failed start, so neither a record nor a redactor may stay behind
    // under it.
    m_sessions.remove(shellId);
    m_streamRedactors.remove(shellId);
    setError(error, startError);
    return QString();
}

bool ShellSessionService::waitForeground(const QString &command, const QString &workingDirectory,
                                         int waitMs, ShellSessionRecord *out, QString *error,
                                         const QStringList &extraDenyPatterns,
                                         const QStringList &allowPrefixes, bool denyNetwork,
                                         ShellSandboxLevel sandboxLevel,
                                         const QString &conversationId,
                                         const QString &description,
                                         const ShellOutputNotifyConfig &notify,
                                         const QString &agentTaskId,
                                         const std::function<bool()> &stop)
{
    // Zero or less picks the default: 0 becomes 30000, 50 is raised to 100, and 2500 stays as it
    // is.
    const int effectiveWait = waitMs < 1 ? 30000 : (waitMs < 100 ? 100 : waitMs);
    // waitMs is not handed on as the command's timeout: when the wait runs out the command lives
    // on as a background session.
    const QString shellId = startBackground(command, workingDirectory, 0, error, extraDenyPatterns,
                                            allowPrefixes, denyNetwork, sandboxLevel,
                                            conversationId, description, notify, agentTaskId);
    if (shellId.isEmpty())
        return false;

    const bool stopped = waitOnSession(shellId, effectiveWait, false,
                                       [](const ShellSessionRecord &r) { return r.completed; },
                                       stop);
    // True only when the stop callback ended the wait. A wait that simply ran out cancels nothing.
    if (stopped && m_executor) {
        TerminalExecutor *executor = m_executor;
        const bool cancelled = ThreadHop::call(executor, m_otherHopMs,
                                               [executor, shellId] { executor->cancel(shellId); });
        // The end of the killed command, so the record says how it ended. A cancel that never
        // reached the executor (the process is quitting) ends nothing: waiting would only hold
        // this thread past the moment its pool stops waiting for it.
        if (cancelled)
            waitOnSession(shellId, m_otherHopMs, false,
                          [](const ShellSessionRecord &r) { return r.completed; });
    }

    ShellSessionRecord record = snapshot(shellId);
    if (!record.completed) {
        QMutexLocker lock(&m_mutex);
        auto it = m_sessions.find(shellId);
        // Tested again under the lock, since the command may have ended after the snapshot. Only a
        // session that is still open becomes backgrounded, and takeCompletionNotifications later
        // reports no other kind; one that ended in time is handed back in its finished state
        // instead.
        if (it != m_sessions.end() && !it->completed) {
            it->running = true;
            it->backgrounded = true;
            writeOutputFile(*it, false);
        }
        if (it != m_sessions.end())
            record = *it;
    }
    if (out)
        *out = record;
    // True says that the command was started, not that it ended: the caller has to look at
    // completed and backgrounded in the record.
    return true;
}

bool ShellSessionService::waitOnSession(const QString &shellId, int waitMs, bool wakeOnOutput,
                                        const std::function<bool(const ShellSessionRecord &)> &settled,
                                        const std::function<bool()> &stop)
{
    // The local loop keeps the calling thread's events flowing during the wait. The result is true
    // only when stop ended it; whether the session settled or the time ran out, the caller learns
    // from a new snapshot. An empty shellId makes this a plain sleep that stop can cut short.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5% early; a wait lasts at least what was asked.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);

    bool done = false;
    // Sets done as well as quitting, because quit has no effect on a loop that is not running yet.
    // The direct call before exec relies on this flag.
    const auto check = [this, &shellId, &settled, &loop, &done] {
        if (done)
            return;
        if (settled(snapshot(shellId))) {
            done = true;
            loop.quit();
        }
    };
    QList<QMetaObject::Connection> connections;
    if (m_executor && !shellId.isEmpty()) {
        // The loop as context: signals from the executor's thread arrive queued, after the
        // service's own slots have updated the record.
        connections << connect(m_executor, &TerminalExecutor::finished, &loop,
                               [&shellId, &check](const QString &taskId) {
                                   if (taskId == shellId)
                                       check();
                               });
        // Waiters that only care about the end leave this out and so avoid copying the whole
        // record for each chunk.
        if (wakeOnOutput)
            connections << connect(m_executor, &TerminalExecutor::output, &loop,
                                   [&shellId, &check](const QString &taskId) {
                                       if (taskId == shellId)
                                           check();
                                   });
    }
    // Nothing signals a stop, so it is polled. The tick also looks at the session again,
    // in case its end was signalled while this waiter was still connecting.
    bool stopped = false;
    QTimer stopPoll;
    if (stop || !shellId.isEmpty()) {
        stopPoll.setInterval(kStopPollMs);
        QObject::connect(&stopPoll, &QTimer::timeout, &loop,
                         [&stop, &stopped, &done, &loop, &check, &shellId] {
            if (!done && stop && stop()) {
                stopped = true;
                done = true;
                loop.quit();
            } else if (!shellId.isEmpty()) {
                check();
            }
        });
        stopPoll.start();
        // Asked once up front, so a stop raised earlier does not have to wait for the first tick.
        if (stop && stop()) {
            stopped = true;
            done = true;
        }
    }
    timer.start(waitMs);
    // Catches a session that settled before the connections were made; the loop is then not
    // entered at all.
    if (!shellId.isEmpty())
        check();
    if (!done)
        loop.exec();
    // The slots refer to locals of this call, and check is destroyed before loop, so the
    // connections end here and not with the loop.
    for (const QMetaObject::Connection &c : std::as_const(connections))
        QObject::disconnect(c);
    return stopped;
}

bool ShellSessionService::writeStdin(const QString &shellId, const QByteArray &bytes, QString *error)
{
    if (!m_executor) {
        setError(error, kUnavailable);
        return false;
    }
    const ShellSessionRecord record = snapshot(shellId);
    // These tests on the record give a clear message without a hop. The command may still end
    // right after them, and then the executor's own answer decides.
    if (record.shellId.isEmpty()) {
        setError(error, QStringLiteral("Unknown shell_id"));
        return false;
    }
    if (record.completed && !record.running) {
        setError(error, QStringLiteral("Shell session already completed"));
        return false;
    }
    TerminalExecutor *executor = m_executor;
    QString writeError;
    const std::optional<bool> written = ThreadHop::callValue<bool>(
        executor, m_otherHopMs, [executor, &shellId, &bytes, &writeError] {
            return executor->writeStdin(shellId, bytes, &writeError);
        });
    // No value means the hop brought no answer; false comes with the executor's own message.
    if (!written) {
        setError(error, kNoResponse);
        return false;
    }
    if (!*written)
        setError(error, writeError);
    return *written;
}

ShellSessionRecord ShellSessionService::snapshot(const QString &shellId) const
{
    QMutexLocker lock(&m_mutex);
    // The copy lets callers run patterns over long output without holding the lock the signal
    // handlers need.
    return m_sessions.value(shellId);
}

void ShellSessionService::markBackgrounded(const QString &shellId)
{
    if (shellId.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    auto it = m_sessions.find(shellId);
    if (it != m_sessions.end())
        it->backgrounded = true;
}

void ShellSessionService::markObservedByAwait(const QString &shellId)
{
    if (shellId.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    auto it = m_sessions.find(shellId);
    if (it == m_sessions.end())
        return;
    // Keeps the session out of takeCompletionNotifications, so an exit the agent has already seen
    // through an await is not announced a second time.
    it->observedByAwait = true;
    if (it->completed)
        it->completionNotified = true;
}

QString ShellSessionService::conversationCwd(const QString &conversationId) const
{
    QMutexLocker lock(&m_mutex);
    return m_conversationCwds.value(conversationId);
}

QString ShellSessionService::conversationRestore(const QString &conversationId) const
{
    QMutexLocker lock(&m_mutex);
    return m_conversationRestores.value(conversationId);
}

void ShellSessionService::setConversationCwd(const QString &conversationId, const QString &cwd)
{
    // A blank folder leaves the saved one in place, unlike an empty snapshot in
    // setConversationRestore, which deletes the entry.
    if (conversationId.isEmpty() || cwd.trimmed().isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    m_conversationCwds.insert(conversationId, cwd);
}

void ShellSessionService::setConversationRestore(const QString &conversationId,
                                                 const QString &snapshot)
{
    if (conversationId.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    if (snapshot.isEmpty())
        m_conversationRestores.remove(conversationId);
    else
        m_conversationRestores.insert(conversationId, snapshot);
}

qint64 ShellSessionService::runtimeOf(const ShellSessionRecord &record) const
{
    // Start 1000 and finish 4500 give 3500; a running session is measured up to now. The result is
    // held at 0 because the clock may step back. No lock is taken here, so code that holds m_mutex
    // can call it.
    if (record.startedAtMs <= 0)
        return 0;
    const qint64 end = record.finishedAtMs > 0 ? record.finishedAtMs : nowMs();
    return std::max<qint64>(0, end - record.startedAtMs);
}

QString ShellSessionService::makeId() const
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void ShellSessionService::onTerminalOutput(const QString &taskId, const QString &stream,
                                           const QString &chunk)
{
    QString agentTaskId;
    QJsonObject notification;
    QString leaving;
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_sessions.find(taskId);
        if (it == m_sessions.end())
            return; // not a session, e.g. a task manager's terminal task
        // A stream name other than "stderr" counts as standard output, both here and for the
        // redactor.
        QString &text = stream == u"stderr" ? it->stderrText : it->stdoutText;
        text += chunk;
        // Redacted as tool output is, as if the stream were whole: what could still start a
        // secret waits for the next chunk or the end.
        StreamRedactors &redactors = m_streamRedactors[taskId];
        // May be shorter than the chunk, or empty, when the tail is held back; publishStream then
        // sends nothing. The record has the full chunk already.
        leaving = (stream == u"stderr" ? redactors.err : redactors.out).take(chunk);
        // The first output can overtake the pid hop in startBackground.
        if (it->pid < 1 && m_executor)
            it->pid = m_executor->processId(taskId);
        writeOutputFile(*it, false);
        // Called under the lock, as it changes the record's counters and the pending queue.
        notification = maybeFireOutputNotify(*it);
        agentTaskId = it->agentTaskId;
    }
    // Published once the lock is released: a subscriber may call back into the service.
    if (m_eventBus && !notification.isEmpty())
        m_eventBus->publish(QString::fromLatin1(EventTypes::AgentShellOutputNotification), taskId,
                            redactToolData(notification)); // its "match" is printed text
    publishStream(taskId, agentTaskId, stream, leaving);
}

void ShellSessionService::publishStream(const QString &taskId, const QString &agentTaskId,
                                        const QString &stream, const QString &chunk)
{
    // Only sessions that belong to an agent task are streamed, and the event goes out under that
    // task's id, with the shell id in its data.
    if (m_eventBus && !agentTaskId.isEmpty() && !chunk.isEmpty())
        m_eventBus->publish(QString::fromLatin1(EventTypes::AgentShellStream), agentTaskId,
                            QJsonObject{{QStringLiteral("shell_id"), taskId},
                                        {QStringLiteral("agent_task_id"), agentTaskId},
                                        {QStringLiteral("stream"), stream},
                                        {QStringLiteral("chunk"), chunk}});
}

void ShellSessionService::onTerminalFinished(const QString &taskId, int exitCode, bool canceled,
                                             bool timedOut, const QString &error)
{
    // Taken for every id, so the executor keeps no state of commands that are no session.
    TerminalCapturedState captured;
    if (m_executor)
        captured = m_executor->takeCapturedState(taskId);

    QJsonObject completed;
    QString agentTaskId;
    StreamRedactors redactors;
    {
        QMutexLocker lock(&m_mutex);
        // Taken before the session is looked up, so the entry goes away in either case. The text
        // still held back is published further down.
        redactors = m_streamRedactors.take(taskId);
        auto it = m_sessions.find(taskId);
        if (it == m_sessions.end())
            return;
        agentTaskId = it->agentTaskId;
        recordFinished(*it, exitCode, canceled, timedOut, error, captured);
        // Built while the lock is held, since the record must not be read through the iterator
        // once it is released.
        completed = QJsonObject{{QStringLiteral("shell_id"), taskId},
                                {QStringLiteral("task_id"), taskId},
                                {QStringLiteral("conversation_id"), it->conversationId},
                                {QStringLiteral("exit_code"), exitCode},
                                {QStringLiteral("backgrounded"), it->backgrounded},
                                {QStringLiteral("output_file_path"), it->outputFilePath}};
    }
    // Published once the lock is released: a subscriber may call back into the service.
    // What the streams held back leaves before the completion.
    publishStream(taskId, agentTaskId, QStringLiteral("stdout"), redactors.out.finish());
    publishStream(taskId, agentTaskId, QStringLiteral("stderr"), redactors.err.finish());
    if (m_eventBus)
        m_eventBus->publish(QString::fromLatin1(EventTypes::AgentShellCompleted), taskId, completed);
}

// Under m_mutex.
void ShellSessionService::recordFinished(ShellSessionRecord &record, int exitCode, bool canceled,
                                         bool timedOut, const QString &error,
                                         const TerminalCapturedState &captured)
{
    ShellSessionRecord *it = &record;
    it->running = false;
    it->completed = true;
    it->exitCode = exitCode;
    it->canceled = canceled;
    it->timedOut = timedOut;
    it->error = error;
    // Set before the file is written, because the elapsed time in the footer is computed from it.
    it->finishedAtMs = nowMs();
    it->droppedOutputBytes = captured.droppedOutputBytes;
    // After a command that changed into "sub", the conversation's next command without a folder
    // starts there. When no folder was captured, the record and the conversation keep what they
    // had.
    if (!captured.cwd.trimmed().isEmpty()) {
        it->cwd = captured.cwd;
        if (!it->conversationId.isEmpty())
            m_conversationCwds.insert(it->conversationId, captured.cwd);
    }
    if (!captured.snapshot.isEmpty() && !it->conversationId.isEmpty())
        m_conversationRestores.insert(it->conversationId, captured.snapshot);
    writeOutputFile(*it, true);
}

QString ShellSessionService::terminalsFolder() const
{
    return m_terminalsPath;
}

void ShellSessionService::ensureTerminalsFolder()
{
    // The path doubles as the sign that the folder was set up, so later calls return at once.
    if (!m_terminalsPath.isEmpty())
        return;
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    m_terminalsPath = QDir(appData).filePath(QStringLiteral("terminals"));
    // The files hold whatever commands printed, secrets included: private to the user.
    const QFile::Permissions privateDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    PrivateFolder::make(appData);
    // mkdir applies the mode while creating, which leaves no moment with wider access. It fails
    // when the folder exists, and the mode is then set on the existing one.
    if (!QDir().mkdir(m_terminalsPath, privateDir))
        QFile::setPermissions(m_terminalsPath, privateDir);
}

void ShellSessionService::writeOutputFile(const ShellSessionRecord &record, bool final)
{
    // The file is rewritten in full on each call, because the header in front of the output
    // changes too. The method takes no lock itself: callers hold m_mutex or pass a record nobody
    // else changes.
    if (record.outputFilePath.isEmpty())
        return;
    QFile file(record.outputFilePath);
    const QFile::Permissions privateFile = QFile::ReadOwner | QFile::WriteOwner;
    // open() applies the mode only to a file it creates.
    if (file.exists())
        file.setPermissions(privateFile);
    // A file that cannot be opened is skipped; the session goes on and its record keeps the
    // output.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text, privateFile))
        return;

    const bool running = record.running && !record.completed;
    QTextStream s(&file);
    s.setEncoding(QStringConverter::Utf8);
    s << "---\n";
    s << "pid: " << record.pid << '\n';
    s << "cwd: " << record.cwd << '\n';
    s << "last_command: " << record.command << '\n';
    if (running)
        s << "running_for_ms: " << runtimeOf(record) << '\n';
    s << "---\n";
    s << record.stdoutText;
    // Standard error begins on a line of its own when standard output stopped in mid-line.
    if (!record.stderrText.isEmpty() && !record.stdoutText.isEmpty()
        && !record.stdoutText.endsWith(QLatin1Char('\n')))
        s << '\n';
    s << record.stderrText;
    if (final && record.completed) {
        // The text written last decides: an output of "ok" without a line break gets one, so the
        // footer's dashes start a new line.
        const QString &last = record.stderrText.isEmpty() ? record.stdoutText : record.stderrText;
        if (!last.endsWith(QLatin1Char('\n')))
            s << '\n';
        // The body is cut at the executor's limit; its last line says so.
        if (record.droppedOutputBytes > 0)
            s << "[output cut: " << record.droppedOutputBytes << " more bytes left out after the first "
              << TerminalExecutor::kMaxOutputBytes << " bytes]\n";
        s << "---\n";
        s << "exit_code: " << record.exitCode << '\n';
        s << "elapsed_ms: " << runtimeOf(record) << '\n';
        s << "---\n";
    }
    s.flush();
}

void ShellSessionService::refreshRunningHeaders()
{
    QMutexLocker lock(&m_mutex);
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if (!it->running || it->completed)
            continue;
        // Retried on each tick for a command that has printed nothing since its pid hop failed.
        if (it->pid < 1 && m_executor)
            it->pid = m_executor->processId(it.key());
        writeOutputFile(*it, false);
    }
}

QJsonObject ShellSessionService::maybeFireOutputNotify(ShellSessionRecord &record)
{
    ShellOutputNotifyConfig &n = record.notify;
    // With maxFires at 20, the twentieth notification brings the count to 20 and later output is
    // no longer searched.
    if (n.pattern.trimmed().isEmpty() || n.firedCount >= n.maxFires)
        return {};
    const QRegularExpression re = compilePattern(n.pattern);
    if (!re.isValid())
        return {};
    // The whole output so far is searched, not just the new chunk, so a match split over two
    // chunks is found. Text that matched once matches again with later chunks; debounceMs spaces
    // those repeats and maxFires ends them.
    const QRegularExpressionMatch match = re.match(subjectOf(record));
    if (!match.hasMatch())
        return {};
    const qint64 now = nowMs();
    // With 5000 ms and a last firing at 10000, output at 14999 is held off and output at 15000
    // fires. A match held off is not queued: it is tested again when more output arrives.
    if (n.lastFiredAtMs > 0 && now - n.lastFiredAtMs < n.debounceMs)
        return {};
    ++n.firedCount;
    n.lastFiredAtMs = now;
    const QJsonObject notification{
        {QStringLiteral("shell_id"), record.shellId},
        {QStringLiteral("task_id"), record.shellId},
        {QStringLiteral("conversation_id"), record.conversationId},
        {QStringLiteral("pattern"), n.pattern},
        {QStringLiteral("reason"), n.reason},
        {QStringLiteral("match"), match.captured(0).left(kMaxMatchChars)},
        {QStringLiteral("output_file_path"), record.outputFilePath}};
    // Queued as well as returned: the caller publishes the returned object, while the queue waits
    // for takeOutputNotifications.
    m_pendingOutputNotifications.append(notification);
    return notification;
}

QList<QJsonObject> ShellSessionService::takeOutputNotifications(const QString &conversationId)
{
    QMutexLocker lock(&m_mutex);
    QList<QJsonObject> taken;
    QList<QJsonObject> kept;
    for (const QJsonObject &entry : std::as_const(m_pendingOutputNotifications)) {
        const QString owner = entry.value(QLatin1String("conversation_id")).toString();
        // An empty conversationId takes everything, and an entry without an owner goes to
        // whichever conversation asks first. Entries of others stay queued in their order.
        if (conversationId.isEmpty() || owner.isEmpty() || owner == conversationId)
            taken.append(entry);
        else
            kept.append(entry);
    }
    m_pendingOutputNotifications = kept;
    return taken;
}

QList<ShellSessionRecord> ShellSessionService::takeCompletionNotifications(const QString &conversationId)
{
    QMutexLocker lock(&m_mutex);
    QList<ShellSessionRecord> taken;
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        // Only sessions that outlived their caller's wait are announced, and only while no await
        // has reported their end.
        if (!it->completed || !it->backgrounded || it->completionNotified || it->observedByAwait)
            continue;
        if (!conversationId.isEmpty() && !it->conversationId.isEmpty()
            && it->conversationId != conversationId)
            continue;
        // Marked under the same lock as the test, so two callers cannot both take one session.
        it->completionNotified = true;
        taken.append(*it);
    }
    // Ids are random, so the order in the map says nothing about age. Oldest first, with the id
    // settling equal start times.
    std::sort(taken.begin(), taken.end(), [](const ShellSessionRecord &a, const ShellSessionRecord &b) {
        if (a.startedAtMs != b.startedAtMs)
            return a.startedAtMs < b.startedAtMs;
        return a.shellId < b.shellId;
    });
    return taken;
}

bool ShellSessionService::patternTest(const QRegularExpression &re, bool requested,
                                      const ShellSessionRecord &record, QString *match)
{
    // An invalid pattern counts as no match, so an await with one lasts until the command ends or
    // the time runs out.
    if (!requested || !re.isValid())
        return false;
    const QRegularExpressionMatch m = re.match(subjectOf(record));
    if (!m.hasMatch())
        return false;
    if (match)
        *match = m.captured(0);
    return true;
}

ShellAwaitOutcome ShellSessionService::awaitSession(const QString &shellId, const QString &pattern,
                                                    int blockMs, const std::function<bool()> &stop)
{
    // There are three modes: a blank id with a positive blockMs just sleeps, a known id with
    // blockMs below 1 reports the state at once, and otherwise the call blocks for an exit, a
    // match or the time limit.
    const int waitMs = std::max(blockMs, 0);
    const qint64 start = nowMs();
    ShellAwaitOutcome outcome;
    outcome.regexRequested = !pattern.trimmed().isEmpty();

    if (shellId.trimmed().isEmpty()) {
        if (blockMs < 1) {
            outcome.wakeReason = QStringLiteral("invalid");
            outcome.runtimeMs = 0;
            return outcome;
        }
        waitOnSession(QString(), waitMs, false, [](const ShellSessionRecord &) { return false; },
                      stop);
        outcome.complete = true;
        outcome.wakeReason = QStringLiteral("sleep_complete");
        outcome.runtimeMs = nowMs() - start;
        return outcome;
    }

    QRegularExpression re;
    if (outcome.regexRequested)
        re = compilePattern(pattern);
    // The matched text is filled in whatever the reason, so a command that printed the pattern and
    // then exited reports "exit" together with its match.
    const auto fill = [this, &outcome, &re](const ShellSessionRecord &record, const QString &reason,
                                            bool complete) {
        outcome.record = record;
        outcome.runtimeMs = runtimeOf(record);
        outcome.wakeReason = reason;
        outcome.complete = complete;
        outcome.stillRunning = record.running && !record.completed;
        QString matched;
        if (patternTest(re, outcome.regexRequested, record, &matched))
            outcome.regexMatch = matched;
    };

    // An exit wins over a match; neither leaves the idle reason.
    const auto conclude = [&](const ShellSessionRecord &record, const QString &idleReason) {
        if (record.completed) {
            fill(record, QStringLiteral("exit"), true);
            // Only a seen exit is marked. After a wake by pattern the command still runs, and its
            // completion can be announced later.
            markObservedByAwait(shellId);
        } else if (patternTest(re, outcome.regexRequested, record, nullptr)) {
            // Complete means that the wait got what it asked for, not that the command ended:
            // stillRunning can be true beside it.
            fill(record, QStringLiteral("pattern"), true);
        } else {
            fill(record, idleReason, false);
        }
    };

    const ShellSessionRecord record = snapshot(shellId);
    // Checked before waiting, because an unknown id yields an empty record that never completes
    // and would use up the whole wait.
    if (record.shellId.isEmpty()) {
        outcome.wakeReason = QStringLiteral("not_found");
        outcome.runtimeMs = nowMs() - start;
        return outcome;
    }

    if (blockMs < 1) {
        conclude(record, QStringLiteral("status"));
        return outcome;
    }

    const bool requested = outcome.regexRequested;
    waitOnSession(
        shellId, waitMs, true,
        [&re, requested](const ShellSessionRecord &r) {
            return r.completed || patternTest(re, requested, r, nullptr);
        },
        stop);
    // Judged by a fresh snapshot and not by what ended the wait: an exit that came in just as the
    // timer ran out still counts as an exit. A wait cut short by stop falls under the idle reason
    // unless the session settled.
    conclude(snapshot(shellId), QStringLiteral("timeout"));
    // Replaces the session's age set by fill with the time spent in this call. The status mode
    // above keeps the age, for example 60000 for a command started a minute ago.
    outcome.runtimeMs = nowMs() - start;
    return outcome;
}

QJsonObject ShellSessionService::awaitResultJson(const ShellAwaitOutcome &outcome) const
{
    const ShellSessionRecord &r = outcome.record;
    // The age of the session is in running_for_ms, while runtime_ms is what awaitSession measured.
    // The output length counts UTF-16 units as QString does, not bytes, so "é" adds 1.
    QJsonObject o{
        {QStringLiteral("task_id"), r.shellId},
        {QStringLiteral("shell_id"), r.shellId},
        {QStringLiteral("runtime_ms"), outcome.runtimeMs},
        {QStringLiteral("output_file_path"), r.outputFilePath},
        {QStringLiteral("output_length"), r.stdoutText.size() + r.stderrText.size()},
        {QStringLiteral("regex_requested"), outcome.regexRequested},
        {QStringLiteral("wake_reason"), outcome.wakeReason},
        {QStringLiteral("stdout"), r.stdoutText},
        {QStringLiteral("stderr"), r.stderrText},
        {QStringLiteral("pid"), r.pid},
        {QStringLiteral("running_for_ms"), runtimeOf(r)}};
    if (!outcome.regexMatch.isEmpty())
        o.insert(QStringLiteral("regex_match"), outcome.regexMatch);
    if (outcome.complete) {
        o.insert(QStringLiteral("complete"), true);
        o.insert(QStringLiteral("still_running"), outcome.stillRunning);
        // A wake by pattern is complete without an exit. The exit fields are left out then, since
        // the record still holds its initial -1.
        if (r.completed) {
            o.insert(QStringLiteral("exit_code"), r.exitCode);
            o.insert(QStringLiteral("timed_out"), r.timedOut);
            o.insert(QStringLiteral("canceled"), r.canceled);
        }
    } else {
        o.insert(QStringLiteral("complete"), false);
        o.insert(QStringLiteral("still_running"), true);
    }
    return o;
}
