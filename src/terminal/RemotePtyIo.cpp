/*
 * Runs one terminal on a remote host over blocking requests: a POST creates it, a timer fetches
 * its output with repeated GETs, and input and size changes go out as POSTs of their own. Polls
 * and input are sent only while a session that startSession set up is running. Failed polls and
 * failed input feed one outage clock, and either can end the session. Whichever way the session
 * ends, m_finished goes up and the id is cleared, so later timer ticks and queued input find
 * nothing to act on.
 */
#include "terminal/RemotePtyIo.h"

#include "core/AppLog.h"
#include "remote/LocalApiClient.h"

#include <QJsonValue>
#include <QTimer>

namespace {

// Smaller sizes are raised before they are sent: a request for 5 columns and 3 rows goes out as 20
// by 8.
constexpr int kMinCols = 20;
constexpr int kMinRows = 8;

QString hostOrLoopback(const QString &host)
{
    const QString trimmed = host.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("127.0.0.1") : trimmed;
}

} // namespace

QString RemotePtyIo::disconnectedText()
{
    return QStringLiteral("Disconnected from host.");
}

// Judges by the HTTP status first and the error code second, so a 404 ends the terminal whatever
// code comes with it. A status 500 with the code request_failed shows the difference between the
// kinds: a poll gets Retry, which counts towards the outage, while a write gets Ignore.
RemotePtyIo::FailureAction RemotePtyIo::classifyFailure(RequestKind kind, int httpStatus,
                                                        const QString &errorCode)
{
    // The host answered that it has no such terminal any more.
    if (httpStatus == 404)
        return FailureAction::Disconnect;
    // No answer at all (no connection, a broken or late reply), or a tunnel that is down.
    if (httpStatus == 0 || errorCode == QLatin1String("tunnel_unreached"))
        return FailureAction::Retry;
    // An answer that is not valid for a poll; for input it only costs that input.
    if (kind == RequestKind::Poll && errorCode == QLatin1String("request_failed"))
        return FailureAction::Retry;
    // The poll timer keeps running in this case, so an ignored poll failure is simply asked again
    // at the next tick, without starting the outage clock.
    return FailureAction::Ignore;
}

RemotePtyIo::RemotePtyIo(QObject *parent)
    : RemotePtyIo(QString(), 0, QString(), parent)
{
}

// The timer is a child of this object so that it moves to the worker thread with it: a QTimer can
// only be started and stopped in the thread it lives in. It stays idle until startSession
// succeeds.
RemotePtyIo::RemotePtyIo(const QString &host, quint16 port, const QString &token, QObject *parent)
    : QObject(parent)
    , m_pollTimer(new QTimer(this))
    , m_host(hostOrLoopback(host))
    , m_token(token)
    , m_port(port)
{
    m_pollTimer->setInterval(kPollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &RemotePtyIo::poll);
}

LocalApiResponse RemotePtyIo::send(const QByteArray &method, const QString &path,
                                   const QJsonObject &body, int timeoutMs)
{
    return LocalApiClient::request(m_host, m_port, m_token, method, path, body, timeoutMs);
}

QString RemotePtyIo::terminalPath(const QString &suffix) const
{
    return QStringLiteral("/v1/terminals/%1").arg(m_terminalId) + suffix;
}

QString RemotePtyIo::scrubbed(const QString &text) const
{
    // An empty token has to return early: an empty search string matches at every position, and
    // the replacement would be inserted throughout the text.
    if (m_token.isEmpty() || !text.contains(m_token))
        return text;
    QString out = text;
    return out.replace(m_token, QStringLiteral("***"));
}

void RemotePtyIo::startSession(const QString &workingDirectory, int cols, int rows)
{
    // Refused before any field is reset, so a live session keeps its id and its place in the
    // output.
    if (m_starting || m_running) {
        emit startFailed(tr("Shell is already running."));
        return;
    }
    // Lets the object serve a new session after an earlier one has ended. Sequence 0 makes the
    // first poll ask for the output from its beginning.
    m_finished = false;
    m_afterSeq = 0;
    m_starting = true;
    m_terminalId.clear();
    m_outage.invalidate();

    QJsonObject body{{QStringLiteral("cols"), qMax(cols, kMinCols)},
                     {QStringLiteral("rows"), qMax(rows, kMinRows)}};
    // Sent as given: the host resolves the folder, and a blank one means its workspace root.
    if (!workingDirectory.trimmed().isEmpty())
        body.insert(QStringLiteral("cwd"), workingDirectory);
    const QString path = QStringLiteral("/v1/terminals");
    const LocalApiResponse response = send("POST", path, body, kCreateTimeoutMs);
    m_starting = false;

    // The text for the user depends on who failed. With no connection it is the fixed disconnect
    // text; with request_failed it is the host's own error.message, if the reply has one;
    // otherwise it is the client's text. A missing error object reads as an empty string and ends
    // in the general text below.
    if (!response.ok) {
        QString message;
        if (response.httpStatus == 0 || response.errorCode == QLatin1String("tunnel_unreached")) {
            message = disconnectedText();
        } else if (response.errorCode == QLatin1String("request_failed")) {
            // The host answered without a reason of its own: the client's generic text
            // would only say the status.
            message = response.json.value(QStringLiteral("error")).toObject()
                          .value(QStringLiteral("message")).toString();
        } else {
            message = response.errorMessage;
        }
        message = scrubbed(message);
        if (message.isEmpty())
            message = tr("Remote terminal could not be created.");
        // The log gets the client's message even when the user is shown another one, so it needs
        // its own scrubbing.
        AppLog::warn(QStringLiteral("Remote terminal: POST %1 failed (HTTP %2, %3): %4")
                         .arg(path)
                         .arg(response.httpStatus)
                         .arg(response.errorCode, scrubbed(response.errorMessage)));
        emit startFailed(message);
        return;
    }
    // Every later request has the id in its path, so a reply without one counts as a failed start,
    // and m_running stays false.
    const QString id = response.json.value(QStringLiteral("id")).toString();
    if (id.isEmpty()) {
        emit startFailed(tr("Remote terminal did not return a session id."));
        return;
    }
    m_terminalId = id;
    const bool conpty = response.json.value(QStringLiteral("conpty")).toBool(false);
    QString program = response.json.value(QStringLiteral("program")).toString();
    if (program.isEmpty())
        program = QStringLiteral("remote-shell");
    // The flag goes up before the timer starts because poll returns at once without it, and
    // started is emitted first so that listeners hear of the shell before its output.
    m_running = true;
    emit started(program, conpty);
    m_pollTimer->start();
}

void RemotePtyIo::poll()
{
    // m_polling keeps a second poll from going out while one is still inside send: both would ask
    // after the same number and emit the same text twice.
    if (m_polling || m_finished || !m_running || m_terminalId.isEmpty())
        return;
    m_polling = true;
    // With m_afterSeq at 12 this asks for what came after chunk 12; a reply with seq 15 makes the
    // next poll ask after 15.
    const QString path = terminalPath(QStringLiteral("/output?after=%1").arg(m_afterSeq));
    const LocalApiResponse response = send("GET", path, QJsonObject(), kPollTimeoutMs);
    m_polling = false;

    if (!response.ok) {
        switch (classifyFailure(RequestKind::Poll, response.httpStatus, response.errorCode)) {
        case FailureAction::Disconnect:
            disconnectFromHost(QStringLiteral("GET ") + path, response);
            break;
        case FailureAction::Retry:
            noteOutage(QStringLiteral("GET ") + path, response);
            break;
        case FailureAction::Ignore:
            break;
        }
        return;
    }
    // Only a successful poll ends an outage here; a write that gets through leaves the clock
    // running.
    m_outage.invalidate();
    const QJsonObject &json = response.json;
    const QString text = json.value(QStringLiteral("text")).toString();
    // An answer without a number keeps the old one, so nothing is fetched twice.
    const QJsonValue seq = json.value(QStringLiteral("seq"));
    // A negative number cast to quint64 would turn into a huge one, and the following polls would
    // ask past everything the host has.
    if (seq.isDouble() && seq.toInteger(0) >= 0)
        m_afterSeq = quint64(seq.toInteger(0));
    if (!text.isEmpty())
        emit output(text);
    // Checked after the text is emitted, because one reply can hold both the last output and the
    // exit. No DELETE follows: the host has already reported the shell's end.
    if (json.value(QStringLiteral("state")).toString() == QLatin1String("exited")) {
        const int exitCode = json.value(QStringLiteral("exit_code")).toInt(0);
        const QString error = scrubbed(json.value(QStringLiteral("error")).toString());
        m_pollTimer->stop();
        m_finished = true;
        m_starting = false;
        m_running = false;
        m_terminalId.clear();
        emit exited(exitCode, error);
    }
}

void RemotePtyIo::noteOutage(const QString &what, const LocalApiResponse &response)
{
    // The first failure only starts the clock. With failures at 0, 3000 and 5200 ms and no good
    // poll between them, the third one ends the session.
    if (!m_outage.isValid()) {
        m_outage.start();
        return;
    }
    if (m_outage.elapsed() >= kOutageGraceMs)
        disconnectFromHost(what, response);
}

void RemotePtyIo::handleInputFailure(const QString &what, const LocalApiResponse &response)
{
    // Nothing is sent again in any of these cases: Retry only means that the session goes on,
    // while the bytes or the size of this request are given up.
    switch (classifyFailure(RequestKind::Input, response.httpStatus, response.errorCode)) {
    case FailureAction::Disconnect:
        disconnectFromHost(what, response);
        break;
    case FailureAction::Retry:
        noteOutage(what, response);
        break;
    case FailureAction::Ignore:
        break;
    }
}

void RemotePtyIo::disconnectFromHost(const QString &what, const LocalApiResponse &response)
{
    // Keeps exited from being emitted a second time for a session that has already ended.
    if (m_finished)
        return;
    // Copied because the member is cleared before the report, while the close request at the end
    // still needs the id.
    const QString id = m_terminalId;
    m_finished = true;
    m_pollTimer->stop();
    m_starting = false;
    m_running = false;
    m_terminalId.clear();
    m_outage.invalidate();
    AppLog::warn(QStringLiteral("Remote terminal disconnected: %1 failed (HTTP %2, %3): %4")
                     .arg(what)
                     .arg(response.httpStatus)
                     .arg(response.errorCode, scrubbed(response.errorMessage)));
    emit exited(1, disconnectedText());
    // The host may still be there (a long outage, a poll answered too late): leave no shell
    // running on it.
    closeRemote(id);
}

void RemotePtyIo::setEndpoint(const QString &host, quint16 port, const QString &token)
{
    m_host = hostOrLoopback(host);
    m_port = port;
    m_token = token;
    if (m_outage.isValid())
        m_outage.start();
}

void RemotePtyIo::closeRemote(const QString &id)
{
    if (id.isEmpty())
        return;
    // The reply is dropped and a failure does not reach the outage clock, as the session is
    // already over when this runs.
    send("DELETE", QStringLiteral("/v1/terminals/%1").arg(id), QJsonObject(), kCloseTimeoutMs);
}

void RemotePtyIo::writeBytes(const QByteArray &bytes)
{
    if (!m_running || m_terminalId.isEmpty() || bytes.isEmpty())
        return;
    const QString path = terminalPath(QStringLiteral("/write"));
    const QJsonObject body{{QStringLiteral("text"), QString::fromUtf8(bytes)},
                           {QStringLiteral("raw"), true}};
    const LocalApiResponse response = send("POST", path, body, kInputTimeoutMs);
    if (!response.ok)
        handleInputFailure(QStringLiteral("POST ") + path, response);
}

void RemotePtyIo::resizeSession(int cols, int rows)
{
    if (!m_running || m_terminalId.isEmpty())
        return;
    const QString path = terminalPath(QStringLiteral("/resize"));
    const QJsonObject body{{QStringLiteral("cols"), qMax(cols, kMinCols)},
                           {QStringLiteral("rows"), qMax(rows, kMinRows)}};
    const LocalApiResponse response = send("POST", path, body, kInputTimeoutMs);
    if (!response.ok)
        handleInputFailure(QStringLiteral("POST ") + path, response);
}

void RemotePtyIo::stopSession()
{
    // The id and both decisions are taken before the flags are overwritten. After an exit reported
    // by the host, m_finished makes both false, so there is neither a second exited nor a DELETE.
    // The exit is emitted before the close request, which may block for up to kCloseTimeoutMs.
    m_pollTimer->stop();
    const QString id = m_terminalId;
    m_terminalId.clear();
    m_outage.invalidate();
    const bool live = (m_starting || m_running) && !m_finished;
    const bool close = !id.isEmpty() && !m_finished;
    m_finished = true;
    m_starting = false;
    m_running = false;
    if (live)
        emit exited(0, QString());
    if (close)
        closeRemote(id);
}
