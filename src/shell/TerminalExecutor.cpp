/*
 * Runs shell commands as child processes, with one session per task id held in m_sessions from the
 * launch to the end. Output travels from readChannel through appendOutput, which caps it and joins
 * split characters, to forward, which sends redacted text to the bus and the raw text out by
 * signal. An exit, a time-out and a cancel all end in onFinished and then finishSession, which
 * stores the captured state before it emits finished. The tables have no lock, so calls belong on
 * the object's own thread. Signals and bus events may run handlers that change the tables, which
 * is why sessions are looked up again by id.
 */
#include "shell/TerminalExecutor.h"

#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "core/Utf8Stream.h"
#include "settings/PrefRuntime.h"
#include "shell/CommandPolicy.h"
#include "shell/ShellProfile.h"
#include "tools/ToolSecrets.h"

#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <utility>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QString kStdout = QStringLiteral("stdout");
const QString kStderr = QStringLiteral("stderr");

// A UTF-8 tail longer than this is no partial character; it is decoded as it is.
constexpr qsizetype kMaxCarry = 3;

} // namespace

TerminalExecutor::TerminalExecutor(EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

TerminalExecutor::~TerminalExecutor()
{
    // The ids are copied because cleanup removes entries from the table while the loop runs.
    const QList<QString> ids = m_sessions.keys();
    for (const QString &id : ids) {
        auto it = m_sessions.find(id);
        if (it == m_sessions.end())
            continue;
        // Disconnected first, so the kill reaches no handler: no event, no finished.
        if (it->process)
            it->process->disconnect(this);
        if (it->timer)
            it->timer->disconnect(this);
        it->canceled = true;
        killProcessTree(*it);
        ShellCommand::cleanupTemps(it->plan);
        cleanup(id);
    }
}

// True means the process has started. A refusal before the session is inserted is reported through
// the return value and error, with no finished signal. A launch that fails after that also goes
// through finishSession, so finished is emitted with exit code -1 before this returns false.
bool TerminalExecutor::start(const TerminalStartRequest &request, QString *error)
{
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    const QString taskId = request.taskId;
    if (taskId.isEmpty() || request.command.trimmed().isEmpty())
        return fail(QStringLiteral("taskId and command are required"));
    // Handlers find their session by id alone, so a second session under the same id would receive
    // the first one's output and exit.
    if (m_sessions.contains(taskId))
        return fail(QStringLiteral("Terminal session already running for task"));

    CommandPolicyOptions options;
    options.extraDenyPatterns = request.extraDenyPatterns;
    options.allowPrefixes = request.allowPrefixes;
    options.denyNetwork = request.denyNetwork;
    // The preference switches the default patterns only; the patterns of the request are passed on
    // either way.
    options.useDefaultDenyPatterns = PrefRuntime::terminalAiChecks();
    const CommandPolicyDecision decision = CommandPolicy::evaluate(request.command, options);
    if (!decision.allowed) {
        if (m_bus)
            m_bus->publish(QString::fromLatin1(EventTypes::TerminalDenied), taskId,
                           QJsonObject{{QStringLiteral("code"), decision.code},
                                       {QStringLiteral("message"), decision.message}});
        return fail(decision.message);
    }

    auto *process = new QProcess(this);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // An override replaces the system environment as a whole; nothing is merged here, so the
    // request must bring every variable the command needs.
    const QProcessEnvironment base = request.hasEnvOverride ? request.environment
                                                            : QProcessEnvironment::systemEnvironment();
    const ShellSpawnPlan plan = ShellCommand::build(ShellProfile::current(), request.command,
                                                    request.cwd, base, request.restoreSnapshot);
    // The process is not yet in the table and has no connections, so it can be deleted directly.
    if (!plan.ok) {
        delete process;
        return fail(plan.error.isEmpty() ? QStringLiteral("Failed to prepare shell") : plan.error);
    }
    process->setProgram(plan.program);
    process->setArguments(plan.arguments);
    if (!plan.workingDirectory.isEmpty())
        process->setWorkingDirectory(plan.workingDirectory);
    process->setProcessEnvironment(plan.environment);
    // Runs between fork and exec: async-signal-safe calls only.
    const ShellSandboxLevel level = request.sandboxLevel;
    // With setpgid(0, 0) the child becomes leader of a new process group whose id is its own pid,
    // which killProcessTree relies on. The level is captured by value, so the modifier does not
    // depend on the request.
    process->setChildProcessModifier([level] {
        ::setpgid(0, 0);
        ShellSandbox::applyPosixChildLimits(level);
    });

    auto *timer = new QTimer(this);
    timer->setSingleShot(true);

    Session session;
    session.process = process;
    session.timer = timer;
    session.plan = plan;
    // Inserted before the launch, so that a handler that fires during start already finds its
    // session.
    m_sessions.insert(taskId, session);

    // Zero or a negative value means no limit, and a positive one is raised to at least 100: 50
    // becomes 100, 2000 stays.
    const int timeoutMs = request.timeoutMs > 0 ? qMax(request.timeoutMs, 100) : 0;

    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, taskId] { readChannel(taskId, false); });
    connect(process, &QProcess::readyReadStandardError, this,
            [this, taskId] { readChannel(taskId, true); });
    // The exit status is dropped: a time-out or cancel is told by the session's flags, not by how
    // the process ended.
    connect(process, &QProcess::finished, this,
            [this, taskId](int exitCode, QProcess::ExitStatus) { onFinished(taskId, exitCode); });
    connect(timer, &QTimer::timeout, this, [this, taskId] {
        auto it = m_sessions.find(taskId);
        if (it == m_sessions.end() || it->done)
            return;
        // The flag is set before the kill so that onFinished, which runs when the exit arrives,
        // can report a time-out.
        it->timedOut = true;
        killProcessTree(*it);
    });

    // The command as typed may carry a secret: the event is redacted as tool output is.
    if (m_bus)
        m_bus->publish(QString::fromLatin1(EventTypes::TerminalStarted), taskId,
                       redactToolData(QJsonObject{{QStringLiteral("command"), request.command},
                                                  {QStringLiteral("cwd"), request.cwd},
                                                  {QStringLiteral("timeout_ms"), timeoutMs},
                                                  {QStringLiteral("has_stdin"), !request.stdinData.isEmpty()},
                                                  {QStringLiteral("has_env_override"), request.hasEnvOverride}}));

    process->start(QIODevice::ReadWrite);
    // Blocks this thread for up to three seconds. QProcess emits no finished signal for a program
    // that failed to start, so the session has to be closed by hand here.
    if (!process->waitForStarted(3000)) {
        QString message = process->errorString();
        if (message.isEmpty())
            message = QStringLiteral("Failed to start process");
        auto it = m_sessions.find(taskId);
        if (it != m_sessions.end()) {
            // Still starting after the wait: it must not run on unseen.
            process->disconnect(this);
            killProcessTree(*it);
        }
        finishSession(taskId, -1, false, false, message);
        return fail(message);
    }

    if (!request.stdinData.isEmpty())
        process->write(request.stdinData);
    // QProcess closes the channel once the buffered data is written, so the bytes above still
    // arrive. A command that reads to the end of its input would otherwise keep waiting.
    if (request.closeStdin)
        process->closeWriteChannel();
    // Started only now, so the time spent launching does not count against the command.
    if (timeoutMs > 0)
        timer->start(timeoutMs);
    return true;
}

// Only marks and kills. The session stays in the table until the exit arrives and onFinished
// reports it; an unknown id is ignored.
void TerminalExecutor::cancel(const QString &taskId)
{
    auto it = m_sessions.find(taskId);
    if (it == m_sessions.end())
        return;
    it->canceled = true;
    killProcessTree(*it);
}

bool TerminalExecutor::writeStdin(const QString &taskId, const QByteArray &data, QString *error)
{
    auto it = m_sessions.find(taskId);
    if (it == m_sessions.end() || !it->process) {
        if (error)
            *error = QStringLiteral("Shell session not found");
        return false;
    }
    if (it->process->state() != QProcess::Running) {
        if (error)
            *error = QStringLiteral("Shell session is not running");
        return false;
    }
    // Checked after the session and its state, so an empty write succeeds only for a running
    // command.
    if (data.isEmpty())
        return true;
    // The comparison also catches the -1 that write returns on error. Success means the bytes were
    // queued, not that the command has read them.
    if (it->process->write(data) < data.size()) {
        if (error)
            *error = QStringLiteral("Failed to write full stdin payload");
        return false;
    }
    return true;
}

// Still true while handlers of finished run, because finishSession removes the session after the
// signal. A handler called directly therefore cannot start a new command under the same id.
bool TerminalExecutor::isRunning(const QString &taskId) const
{
    return m_sessions.contains(taskId);
}

qint64 TerminalExecutor::processId(const QString &taskId) const
{
    const auto it = m_sessions.constFind(taskId);
    if (it == m_sessions.cend() || !it->process)
        return 0;
    return it->process->processId();
}

// Hands the state over once: a second call gets a default value. It is stored before finished is
// emitted, so a handler of that signal can take it.
TerminalCapturedState TerminalExecutor::takeCapturedState(const QString &taskId)
{
    return m_capturedStates.take(taskId);
}

void TerminalExecutor::readChannel(const QString &taskId, bool isStderr)
{
    const auto it = m_sessions.constFind(taskId);
    if (it == m_sessions.cend() || !it->process)
        return;
    const QByteArray bytes = isStderr ? it->process->readAllStandardError()
                                      : it->process->readAllStandardOutput();
    appendOutput(taskId, isStderr ? kStderr : kStdout, bytes);
}

void TerminalExecutor::appendOutput(const QString &taskId, const QString &stream,
                                    const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    auto it = m_sessions.find(taskId);
    if (it == m_sessions.end())
        return;
    // Both streams share one allowance. With 10 bytes left, a read of 25 keeps 10 and counts 15 as
    // dropped.
    const qint64 remainder = kMaxOutputBytes - it->outputBytes;
    // Past the cap the output is still read and counted, so the command does not block on a full
    // pipe.
    if (remainder <= 0) {
        it->droppedBytes += bytes.size();
        return;
    }
    const QByteArray kept = bytes.size() > remainder ? bytes.left(remainder) : bytes;
    it->outputBytes += kept.size();
    it->droppedBytes += bytes.size() - kept.size();

    // A character cut by the read boundary waits in the carry for the rest of its bytes.
    QByteArray &carry = stream == kStderr ? it->stderrCarry : it->stdoutCarry;
    // If a read ends with C3, the first byte of "é", that byte is held and joined with the A9 that
    // opens the next read.
    QByteArray buffer = carry + kept;
    qsizetype complete = Utf8Stream::completeLength(buffer);
    if (buffer.size() - complete > kMaxCarry)
        complete = buffer.size();
    // The carry refers into the session, so it is written back before forward, whose handlers may
    // change the table.
    carry = buffer.mid(complete);
    buffer.truncate(complete);
    forward(taskId, stream, buffer);
}

void TerminalExecutor::forward(const QString &taskId, const QString &stream, const QByteArray &bytes)
{
    const QString text = ShellProfile::decodeOutput(bytes);
    if (text.isEmpty())
        return;
    // The bus reaches Local API clients and logs: what goes there is redacted as tool output
    // is, as if the stream were whole. The signal carries what the command printed.
    if (m_bus) {
        const auto it = m_sessions.find(taskId);
        StreamRedactor scratch;
        StreamRedactor &redactor = it == m_sessions.end() ? scratch
                                   : stream == kStderr    ? it->stderrRedactor
                                                          : it->stdoutRedactor;
        publishOutput(taskId, stream, redactor.take(text));
        // Without a session nothing would later release what the redactor held back, so the
        // scratch one is finished at once.
        if (&redactor == &scratch)
            publishOutput(taskId, stream, scratch.finish());
    }
    emit output(taskId, stream, text);
}

void TerminalExecutor::publishOutput(const QString &taskId, const QString &stream, const QString &text)
{
    // The text can be empty when a redactor is holding back all it was given.
    if (m_bus && !text.isEmpty())
        m_bus->publish(QString::fromLatin1(EventTypes::TerminalOutput), taskId,
                       QJsonObject{{QStringLiteral("stream"), stream}, {QStringLiteral("chunk"), text}});
}

void TerminalExecutor::onFinished(const QString &taskId, int exitCode)
{
    auto it = m_sessions.find(taskId);
    if (it == m_sessions.end() || it->done)
        return;
    // Output may still be unread when the exit is reported; it is drained before the session
    // closes.
    readChannel(taskId, false);
    readChannel(taskId, true);
    // Bytes left in a carry were counted under the cap already; they go out as they are.
    for (const QString &stream : {kStdout, kStderr}) {
        it = m_sessions.find(taskId);
        if (it == m_sessions.end() || it->done)
            return;
        // The carry is emptied before it is forwarded, so the same bytes cannot go out twice.
        const QByteArray carry = std::exchange(stream == kStderr ? it->stderrCarry
                                                                 : it->stdoutCarry,
                                               QByteArray());
        if (!carry.isEmpty())
            forward(taskId, stream, carry);
    }
    it = m_sessions.find(taskId);
    if (it == m_sessions.end() || it->done)
        return;
    QString error;
    // If a command was both timed out and cancelled, the text names the time-out, while both flags
    // are still passed on.
    if (it->timedOut)
        error = QStringLiteral("Command timed out");
    else if (it->canceled)
        error = QStringLiteral("Command cancelled");
    finishSession(taskId, exitCode, it->canceled, it->timedOut, error);
}

void TerminalExecutor::finishSession(const QString &taskId, int exitCode, bool canceled,
                                     bool timedOut, const QString &error)
{
    auto it = m_sessions.find(taskId);
    if (it == m_sessions.end() || it->done)
        return;
    // Set before anything is published, so a handler that leads back here returns at the check
    // above.
    it->done = true;
    if (it->timer)
        it->timer->stop();
    // The state file must be read before cleanupTemps runs.
    TerminalCapturedState captured = ShellCommand::readStateFile(it->plan.stateOutPath);
    captured.droppedOutputBytes = it->droppedBytes;
    m_capturedStates.insert(taskId, captured);
    ShellCommand::cleanupTemps(it->plan);
    // What each stream held back leaves before the command is reported finished.
    const QString heldOut = it->stdoutRedactor.finish();
    const QString heldErr = it->stderrRedactor.finish();
    // Both held texts were taken into locals first, because publishing may run handlers that leave
    // the iterator stale.
    publishOutput(taskId, kStdout, heldOut);
    publishOutput(taskId, kStderr, heldErr);
    if (m_bus)
        m_bus->publish(QString::fromLatin1(EventTypes::TerminalCompleted), taskId,
                       QJsonObject{{QStringLiteral("exit_code"), exitCode},
                                   {QStringLiteral("canceled"), canceled},
                                   {QStringLiteral("timed_out"), timedOut},
                                   {QStringLiteral("error"), error}});
    emit finished(taskId, exitCode, canceled, timedOut, error);
    cleanup(taskId);
}

void TerminalExecutor::cleanup(const QString &taskId)
{
    // Taking the session out first means later lookups by id find nothing. The objects go through
    // deleteLater because this can run inside a signal of the process itself, where a direct
    // delete would destroy the sender.
    const Session session = m_sessions.take(taskId);
    if (session.timer) {
        session.timer->disconnect(this);
        session.timer->deleteLater();
    }
    if (session.process) {
        session.process->disconnect(this);
        session.process->deleteLater();
    }
}

void TerminalExecutor::killProcessTree(Session &session)
{
    // A process that has ended has no pid to signal any more.
    if (!session.process || session.process->state() == QProcess::NotRunning)
        return;
    const qint64 pid = session.process->processId();
    // The child leads its own group, so this reaches what it started in the background too.
    if (pid > 0)
        ::kill(static_cast<pid_t>(-pid), SIGKILL);
    // Also reaches a child that has not yet moved into its own group. Nothing waits here; the exit
    // arrives later through the finished signal, if it is still connected.
    session.process->kill();
}
