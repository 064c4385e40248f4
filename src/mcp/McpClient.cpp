/*
 * Runs an MCP server as a child process and talks JSON-RPC to it over standard input and output,
 * one request at a time, blocking the caller. start launches the process, does the handshake and
 * fetches the tool and resource lists; callTool and readResource then go through sendRequest,
 * which writes one line and reads messages until the matching reply comes. Failures leave their
 * text in lastError. Waits for output are short slices between checks of the deadline and of
 * aborted(), and stop ends the process and resets the reader.
 */
#include "mcp/McpClient.h"

#include "mcp/McpTexts.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>

namespace {

// Caps a single wait, so aborted() is looked at about five times a second even under an endless
// time-out.
constexpr int kSliceMs = 200;
constexpr int kTerminateWaitMs = 2000;
constexpr int kKillWaitMs = 1000;

// A negative time-out means forever, as in Qt's own wait functions; 0 gives a deadline that has
// already expired.
QDeadlineTimer deadlineFor(int timeoutMs)
{
    return timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
}

// With 1500 ms left the slice is 200, with 80 left it is 80, and past the deadline it is 0.
int sliceOf(const QDeadlineTimer &deadline)
{
    if (deadline.isForever())
        return kSliceMs;
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, kSliceMs));
}

// Converts back to the form deadlineFor reads. The lower bound of 0 matters: a negative remainder
// would be taken for "forever".
int remainingOf(const QDeadlineTimer &deadline)
{
    return deadline.isForever() ? -1 : int(std::max<qint64>(deadline.remainingTime(), 0));
}

} // namespace

McpClient::McpClient(const McpServerConfig &config, QObject *parent)
    : QObject(parent)
    , m_config(config)
{
}

McpClient::~McpClient()
{
    stop();
}

// Process start, "initialize", "tools/list" and "resources/list" each get the full timeoutMs, so
// the whole can last about four times as long. Failure of the first two ends the start; a server
// that rejects a list request still counts as started, with that list empty.
bool McpClient::start(int timeoutMs)
{
    stop();
    if (m_config.command.trimmed().isEmpty()) {
        lastError = McpTexts::commandEmpty();
        return false;
    }

    m_process = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = m_config.env.constBegin(); it != m_config.env.constEnd(); ++it)
        env.insert(it.key(), it.value().toString());
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // Nothing reads the server's standard error; left to QProcess it would buffer all of it.
    m_process->setStandardErrorFile(QProcess::nullDevice());
    m_process->start(m_config.command, m_config.args, QIODevice::ReadWrite);

    const QDeadlineTimer startDeadline = deadlineFor(timeoutMs);
    while (m_process->state() == QProcess::Starting && !startDeadline.hasExpired() && !aborted())
        m_process->waitForStarted(std::max(1, sliceOf(startDeadline)));
    if (m_process->state() != QProcess::Running) {
        // The error text has to be taken before stop, which lets go of the process.
        lastError = aborted() ? McpTexts::clientStopped()
                              : McpTexts::failedToStart(m_process->errorString());
        stop();
        return false;
    }

    QJsonObject init;
    if (!sendRequest(QStringLiteral("initialize"), McpJsonRpc::initializeParams(), &init, timeoutMs)) {
        stop();
        return false;
    }
    instructions = init.value(QLatin1String("instructions")).toString();

    // A notification has no id and gets no reply, so nothing is awaited. The protocol places it
    // after the "initialize" reply and before ordinary requests.
    writeMessage({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                  {QStringLiteral("method"), QStringLiteral("notifications/initialized")},
                  {QStringLiteral("params"), QJsonObject()}});

    tools.clear();
    QJsonObject toolList;
    if (sendRequest(QStringLiteral("tools/list"), {}, &toolList, timeoutMs))
        tools = McpToolInfo::listFromResult(toolList);
    // sendRequest returns the same false for a refused list and for an abort; only the abort may
    // end the start.
    if (aborted()) {
        lastError = McpTexts::clientStopped();
        stop();
        return false;
    }

    running = true;
    lastError.clear();

    resources.clear();
    QJsonObject resourceList;
    if (sendRequest(QStringLiteral("resources/list"), {}, &resourceList, timeoutMs))
        resources = McpResourceInfo::listFromResult(resourceList);
    if (aborted()) {
        lastError = McpTexts::clientStopped();
        stop();
        return false;
    }
    return true;
}

QJsonObject McpClient::callTool(const QString &name, const QJsonObject &arguments, int timeoutMs)
{
    QJsonObject result;
    if (!sendRequest(QStringLiteral("tools/call"),
                     McpJsonRpc::toolCallParams(name, arguments), &result, timeoutMs))
        return McpJsonRpc::failure(lastError);
    return McpJsonRpc::toolCallReply(result);
}

QJsonObject McpClient::readResource(const QString &uri, int timeoutMs)
{
    QJsonObject result;
    if (!sendRequest(QStringLiteral("resources/read"), {{QStringLiteral("uri"), uri}}, &result,
                     timeoutMs))
        return McpJsonRpc::failure(lastError);
    QJsonObject reply{{QStringLiteral("ok"), true},
                      {QStringLiteral("uri"), uri},
                      {QStringLiteral("result"), result}};
    if (result.contains(QLatin1String("contents")))
        reply.insert(QStringLiteral("contents"), result.value(QLatin1String("contents")));
    return reply;
}

// Asks the process to end, then kills it, so a call can block for about 3 seconds (2000 + 1000
// ms). Without a process it only clears the running flag, which is why start and the destructor
// can call it unconditionally.
void McpClient::stop()
{
    running = false;
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(kTerminateWaitMs)) {
            m_process->kill();
            m_process->waitForFinished(kKillWaitMs);
        }
    }
    m_process->deleteLater();
    m_process = nullptr;
    // A half-received message from this process would otherwise be joined to the first output of
    // the next one.
    m_reader.clear();
}

bool McpClient::sendRequest(const QString &method, const QJsonObject &params, QJsonObject *out,
                            int timeoutMs)
{
    // The number keeps counting from call to call, so late replies can be told apart: if request 7
    // timed out and its answer arrives while 8 is awaited, the ids differ and it is dropped.
    const qint32 id = m_nextId++;
    const QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("method"), method},
                              {QStringLiteral("params"), params}};
    if (!writeMessage(request))
        return false;

    // One deadline covers the whole loop; a fresh time-out for each message would let a stream of
    // notifications postpone the end without limit.
    const QDeadlineTimer deadline = deadlineFor(timeoutMs);
    bool droppedAny = false;
    for (;;) {
        if (deadline.hasExpired()) {
            lastError = McpTexts::requestTimeout(method);
            return false;
        }
        QJsonObject message;
        if (!readMessage(&message, remainingOf(deadline))) {
            // The read ran into this request's deadline while other messages kept coming:
            // the server is talking, just not answering this request.
            if (droppedAny && deadline.hasExpired() && lastError == McpTexts::readTimeout())
                lastError = McpTexts::requestTimeout(method);
            return false;
        }
        // A request from the server may reuse our number; only a message without a method
        // is a reply.
        if (message.contains(QLatin1String("method"))
            || message.value(QLatin1String("id")).toInt(0) != id) {
            droppedAny = true;
            continue;
        }
        if (message.contains(QLatin1String("error"))) {
            const QJsonObject error = message.value(QLatin1String("error")).toObject();
            const QJsonValue text = error.value(QLatin1String("message"));
            lastError = text.isString() ? text.toString() : McpTexts::genericError();
            // On an error reply the caller gets the error object here, so a filled out does not
            // mean success; only the return value does.
            if (out)
                *out = error;
            return false;
        }
        // A result that is missing or not an object becomes an empty object and still counts as
        // success.
        if (out)
            *out = message.value(QLatin1String("result")).toObject();
        return true;
    }
}

bool McpClient::writeMessage(const QJsonObject &message)
{
    if (!m_process || m_process->state() != QProcess::Running) {
        lastError = McpTexts::processNotRunning();
        return false;
    }
    // Servers read one JSON object per line; most ignore framed input.
    const QByteArray line = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
    // QProcess only queues the bytes here; the wait for a reply in readMessage pushes them into
    // the pipe.
    if (m_process->write(line) != line.size()) {
        lastError = McpTexts::writeFailed();
        return false;
    }
    return true;
}

bool McpClient::readMessage(QJsonObject *out, int timeoutMs)
{
    const QDeadlineTimer deadline = deadlineFor(timeoutMs);
    for (;;) {
        if (deadline.hasExpired()) {
            lastError = McpTexts::readTimeout();
            return false;
        }
        if (aborted()) {
            lastError = McpTexts::clientStopped();
            return false;
        }
        // One read may bring several messages or part of one; the reader keeps the rest for the
        // next call. Draining before the state check below also hands out messages that arrived
        // before the server exited.
        drainStdout();
        QString error;
        switch (m_reader.next(out, &error)) {
        case McpMessageReader::Result::Message:
            return true;
        case McpMessageReader::Result::Failure:
            lastError = error;
            return false;
        case McpMessageReader::Result::NeedMore:
            break;
        }
        if (!m_process || m_process->state() != QProcess::Running) {
            // Output written just before the exit may still be in the pipe.
            if (m_process && m_process->bytesAvailable() > 0)
                continue;
            lastError = McpTexts::processExited();
            return false;
        }
        // The result is ignored on purpose: whether data, an exit or the end of the slice woke it,
        // the next pass checks them all.
        m_process->waitForReadyRead(sliceOf(deadline));
    }
}

void McpClient::drainStdout()
{
    if (m_process)
        m_reader.feed(m_process->readAllStandardOutput());
}
