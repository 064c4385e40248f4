/*
 * Launches a language server and speaks LSP to it. start() spawns the process, then the initialize
 * exchange must succeed before m_ready opens the way for request() and the document notifications.
 * Outgoing calls become framed JSON in writeMessage(); incoming bytes collect in m_readBuffer, are
 * cut into frames by onReadyRead() and sorted by handleMessage() into responses, server requests
 * and notifications. m_pending ties a response id to its callback, and an entry leaves the table
 * before its callback runs. Since callbacks and signal handlers may call stop() or start(), code
 * that runs after them has to look at the members again.
 */
#include "lsp/LspClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {

// Has the shape of a JSON-RPC error, so callbacks read local failures (timeout, stop, exit) the
// same way as errors sent by the server.
QJsonObject errorObject(int code, const QString &message)
{
    return {{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
}

// The order is a preference in LSP: plaintext comes first, so a server able to send both should
// pick it over markdown.
const QJsonArray &docFormats()
{
    static const QJsonArray formats{QStringLiteral("plaintext"), QStringLiteral("markdown")};
    return formats;
}

// What is declared here shapes what the server sends, so a change needs matching handling. With
// snippetSupport false, completions should arrive as plain text; with linkSupport true, a
// definition result may hold LocationLink objects as well as Locations; labelOffsetSupport lets
// parameter labels arrive as offset pairs. applyEdit is answered through applyEditRequested.
QJsonObject buildCapabilities()
{
    const QJsonObject textDocument{
        {QStringLiteral("publishDiagnostics"), QJsonObject{{QStringLiteral("relatedInformation"), false}}},
        {QStringLiteral("synchronization"),
         QJsonObject{{QStringLiteral("didSave"), true}, {QStringLiteral("willSave"), false}}},
        {QStringLiteral("completion"),
         QJsonObject{{QStringLiteral("completionItem"),
                      QJsonObject{{QStringLiteral("snippetSupport"), false},
                                  {QStringLiteral("documentationFormat"), docFormats()}}},
                     {QStringLiteral("contextSupport"), true}}},
        {QStringLiteral("hover"), QJsonObject{{QStringLiteral("contentFormat"), docFormats()}}},
        {QStringLiteral("definition"), QJsonObject{{QStringLiteral("linkSupport"), true}}},
        {QStringLiteral("references"), QJsonObject{}},
        {QStringLiteral("rename"), QJsonObject{{QStringLiteral("prepareSupport"), false}}},
        {QStringLiteral("codeAction"),
         QJsonObject{{QStringLiteral("codeActionLiteralSupport"),
                      QJsonObject{{QStringLiteral("codeActionKind"),
                                   QJsonObject{{QStringLiteral("valueSet"),
                                                QJsonArray{QStringLiteral("quickfix"), QStringLiteral("refactor"),
                                                           QStringLiteral("source")}}}}}}}},
        {QStringLiteral("formatting"), QJsonObject{}},
        {QStringLiteral("signatureHelp"),
         QJsonObject{{QStringLiteral("signatureInformation"),
                      QJsonObject{{QStringLiteral("documentationFormat"), docFormats()},
                                  {QStringLiteral("parameterInformation"),
                                   QJsonObject{{QStringLiteral("labelOffsetSupport"), true}}}}},
                     {QStringLiteral("contextSupport"), true}}},
        {QStringLiteral("callHierarchy"), QJsonObject{}},
        {QStringLiteral("documentSymbol"), QJsonObject{{QStringLiteral("hierarchicalDocumentSymbolSupport"), true}}},
    };
    const QJsonObject workspace{
        {QStringLiteral("workspaceFolders"), true},
        {QStringLiteral("applyEdit"), true},
        {QStringLiteral("executeCommand"), QJsonObject{}},
    };
    return {{QStringLiteral("textDocument"), textDocument}, {QStringLiteral("workspace"), workspace}};
}

QJsonObject textDocumentId(const QString &uri)
{
    return {{QStringLiteral("uri"), uri}};
}

QJsonObject position(int line, int character)
{
    return {{QStringLiteral("line"), line}, {QStringLiteral("character"), character}};
}

} // namespace

LspClient::LspClient(const QString &serverId, QObject *parent)
    : QObject(parent)
    , m_serverId(serverId)
{
    // Queued connections can carry these types in signal arguments only once they are registered.
    qRegisterMetaType<LspDiagnostic>();
    qRegisterMetaType<QList<LspDiagnostic>>();
}

// stop() still runs the pending callbacks with an error and emits signals, so whatever those
// callbacks captured must be alive at this point.
LspClient::~LspClient()
{
    stop();
}

// True means that a launch was attempted, not that the server works: readiness comes later through
// readyChanged(true), and failure through failed(). A running server is stopped first, even when
// the new program name turns out to be blank.
bool LspClient::start(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                      const QString &rootUri)
{
    stop();
    if (program.trimmed().isEmpty()) {
        emit failed(tr("Empty language server program."));
        return false;
    }
    // Kept because the handshake that sends it runs later, from a signal or the timer.
    m_rootUri = rootUri;

    auto *process = new QProcess(this);
    m_process = process;
    // Log text from stderr mixed into stdout would break the Content-Length framing.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setWorkingDirectory(workingDirectory);
    connect(process, &QProcess::readyReadStandardOutput, this, &LspClient::onReadyRead);
    connect(process, &QProcess::readyReadStandardError, this, &LspClient::onStandardError);
    connect(process, &QProcess::finished, this, &LspClient::onProcessFinished);
    // Connected before starting: a launch failure may be reported inside start() itself.
    connect(process, &QProcess::started, this, [this] {
        if (m_process && !m_ready && !m_stopping)
            beginInitializeHandshake();
    }, Qt::SingleShotConnection);
    connect(process, &QProcess::errorOccurred, this, &LspClient::onProcessError);
    process->start(program, arguments, QIODevice::ReadWrite);

    // Fallback for a process that is still not up after 5 seconds; onStartCheck() does nothing
    // once the client is ready.
    QTimer::singleShot(5000, this, &LspClient::onStartCheck);
    // start() may already have reported a failure and gone through stop(), which clears m_process;
    // the comparison catches that. The local pointer can still be compared, as stop() deletes the
    // process with deleteLater().
    if (m_process == process && process->state() == QProcess::Running && !m_ready && !m_stopping)
        beginInitializeHandshake();
    return true;
}

// May be called at any time, also from inside a callback or when nothing runs. Pending requests
// are failed first, while m_stopping keeps the error and handshake paths quiet. The initialize
// callback itself calls stop() on error, so a nested call can finish the whole job and leave
// m_process null for the outer one.
void LspClient::stop()
{
    m_initializeSent = false;
    m_ready = false;
    m_stopping = true;
    failPending(QStringLiteral("language server stopped"));
    m_readBuffer.clear();
    // Tells an onReadyRead() loop further up the stack that its offset no longer fits the buffer.
    ++m_bufferGeneration;

    // Read only now: a callback above may have stopped (or restarted) the client itself.
    if (QProcess *process = m_process) {
        if (process->state() != QProcess::NotRunning) {
            sendNotification(QStringLiteral("exit"), {});
            // No exit report and no late output from a server we are ending ourselves.
            process->disconnect(this);
            process->kill();
            // Blocks the calling thread, for 1.5 seconds at most.
            process->waitForFinished(1500);
        }
        process->disconnect(this);
        process->deleteLater();
        // Cleared before readyChanged(false) goes out, so a listener that calls start() from the
        // signal finds no old process.
        m_process = nullptr;
        m_stopping = false;
        emit readyChanged(false);
        return;
    }
    m_stopping = false;
}

bool LspClient::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

bool LspClient::isReady() const
{
    return m_ready;
}

// Values below one second are raised: 200 becomes 1000. Requests already sent keep the timeout
// they were started with.
void LspClient::setRequestTimeoutMs(int ms)
{
    m_requestTimeoutMs = std::max(ms, 1000);
}

// Does not check m_ready, which is what lets the handshake send "initialize"; other requests
// normally come through request(). Without a callback nothing is stored, and the response is
// dropped on arrival. If the process is not running the message is not written, and the callback
// hears of it through the timeout or the next stop().
void LspClient::sendRequest(const QString &method, const QJsonObject &params, const LspResponseCallback &callback)
{
    const int id = m_nextRequestId++;
    if (callback) {
        m_pending.insert(id, callback);
        QTimer::singleShot(m_requestTimeoutMs, this, [this, id] {
            // The timer is not cancelled when a response arrives; the missing entry shows that the
            // request is already settled.
            const auto it = m_pending.find(id);
            if (it == m_pending.end())
                return;
            // Moved out and erased before the call, since the callback may send requests and so
            // change the table under the iterator.
            const LspResponseCallback cb = std::move(it.value());
            m_pending.erase(it);
            cb(QJsonValue(QJsonValue::Null), errorObject(-32001, QStringLiteral("timed_out")));
        });
    }
    writeMessage({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                  {QStringLiteral("id"), id},
                  {QStringLiteral("method"), method},
                  {QStringLiteral("params"), params}});
}

void LspClient::sendNotification(const QString &method, const QJsonObject &params)
{
    QJsonObject message{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("method"), method}};
    // Empty params are left out of the message, except for these two methods, which carry an empty
    // object.
    if (!params.isEmpty() || method == QLatin1String("initialized") || method == QLatin1String("exit"))
        message.insert(QStringLiteral("params"), params);
    writeMessage(message);
}

// requestId must be the value received from the server, passed back unchanged, because JSON-RPC
// allows ids to be numbers or strings.
void LspClient::reply(const QJsonValue &requestId, const QJsonValue &result)
{
    writeMessage({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                  {QStringLiteral("id"), requestId},
                  {QStringLiteral("result"), result}});
}

void LspClient::replyError(const QJsonValue &requestId, int code, const QString &message)
{
    writeMessage({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                  {QStringLiteral("id"), requestId},
                  {QStringLiteral("error"), errorObject(code, message)}});
}

// Has three outcomes: a file URI becomes an absolute path with escapes such as %20 decoded, a
// valid URI of another scheme gives an empty string, and text that QUrl rejects comes back as it
// was.
QString LspClient::pathFromUri(const QString &uri)
{
    const QUrl url(uri, QUrl::TolerantMode);
    if (!url.isValid())
        return uri;
    const QString local = url.toLocalFile();
    if (local.isEmpty())
        return {};
    return QFileInfo(local).absoluteFilePath();
}

// Line and character are sent as given. Incoming diagnostics pass through
// LspPosition::fromServer(), but nothing is converted in this direction, so callers must supply
// the server's own numbering.
QJsonObject LspClient::positionParams(const QString &uri, int line, int character)
{
    return {{QStringLiteral("textDocument"), textDocumentId(uri)},
            {QStringLiteral("position"), position(line, character)}};
}

const QJsonObject &LspClient::clientCapabilities()
{
    static const QJsonObject capabilities = buildCapabilities();
    return capabilities;
}

// Silently drops the message when no process is running.
void LspClient::writeMessage(const QJsonObject &message)
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    // The length counts UTF-8 bytes, not characters: {"a":"é"} has 9 characters but is announced
    // as 10.
    m_process->write("Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
    m_process->write(body);
}

// Consumes as many whole frames as the buffer holds and leaves a partial one for the next signal.
// offset moves over the handled bytes, and the buffer is trimmed once at the end. For
// "Content-Length: 52" at offset 0 the separator is found at 18, the body starts at 22 and the
// next frame at 74.
void LspClient::onReadyRead()
{
    if (!m_process)
        return;
    m_readBuffer.append(m_process->readAllStandardOutput());
    // A callback that spins an event loop lands here again: the outer loop reads the new bytes.
    if (m_reading)
        return;
    m_reading = true;

    static const QByteArray separator("\r\n\r\n");
    static const QByteArray lengthKey("content-length:");
    qsizetype offset = 0;
    quint64 generation = m_bufferGeneration;
    for (;;) {
        // Has to come before offset is used: after a stop() the old offset could lie beyond the
        // end of the emptied buffer.
        if (generation != m_bufferGeneration) {
            // stop() ran inside a handler and emptied the buffer.
            offset = 0;
            generation = m_bufferGeneration;
        }
        const qsizetype available = m_readBuffer.size() - offset;
        // Built anew on each pass, because a handler may have made the buffer grow and move. The 4
        // extra bytes let a header of exactly MaxHeaderLength be found together with its
        // separator.
        const QByteArrayView window =
            QByteArrayView(m_readBuffer).sliced(offset, std::min<qsizetype>(available, MaxHeaderLength + 4));
        const qsizetype found = window.indexOf(separator);
        if (found < 0) {
            if (available > MaxHeaderLength) {
                // Released before failOversized(), whose signals may lead to a restart; with the
                // flag still set, the new server's output would pile up unread.
                m_reading = false;
                failOversized();
                return;
            }
            break;
        }
        const qsizetype headerEnd = offset + found;
        // -1 stands for "no length given". An unreadable number becomes 0 instead, which gives an
        // empty body that fails to parse and is skipped.
        qint64 contentLength = -1;
        const QByteArray header = m_readBuffer.mid(offset, found);
        for (const QByteArray &rawLine : header.split('\n')) {
            // Splitting at '\n' leaves the '\r' on the line, and trimming removes it.
            const QByteArray line = rawLine.trimmed();
            if (line.toLower().startsWith(lengthKey)) {
                bool ok = false;
                const qint64 value = line.mid(lengthKey.size()).trimmed().toLongLong(&ok);
                contentLength = ok ? value : 0;
            }
        }
        if (contentLength > MaxContentLength) {
            m_reading = false;
            failOversized();
            return;
        }
        const qsizetype bodyStart = headerEnd + separator.size();
        // Without a usable length the header block is skipped and the search goes on right behind
        // it.
        if (contentLength < 0) {
            offset = bodyStart;
            continue;
        }
        // The body has not fully arrived. offset still points at the header, so the frame is
        // parsed again from its start when more data comes.
        if (m_readBuffer.size() - bodyStart < contentLength)
            break;
        // A copy, so the message stays intact if its handler empties or extends the buffer.
        const QByteArray body = m_readBuffer.mid(bodyStart, contentLength);
        offset = bodyStart + contentLength;

        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
        // Malformed JSON and top-level arrays are dropped without ending the session, as the frame
        // length already tells where the next message starts.
        if (error.error == QJsonParseError::NoError && doc.isObject())
            handleMessage(doc.object());
    }
    if (generation == m_bufferGeneration && offset > 0)
        m_readBuffer.remove(0, offset);
    m_reading = false;
}

// Stops first, so that listeners of failed() see a client that is already shut down and can start
// it again.
void LspClient::failOversized()
{
    stop();
    emit failed(tr("Language server sent an oversized message."));
}

void LspClient::onStandardError()
{
    if (!m_process)
        return;
    const QString text = QString::fromUtf8(m_process->readAllStandardError()).trimmed();
    // Capped at 500 characters for each signal, so a chatty server cannot flood the listeners with
    // one huge text.
    if (!text.isEmpty())
        emit serverMessage(QStringLiteral("stderr"), text.left(500));
}

// Covers failures before the handshake is complete. Once the client is ready, the end of the
// process is reported by onProcessFinished().
void LspClient::onProcessError()
{
    if (m_ready || m_stopping)
        return;
    // Read before stop(), which lets go of the process and its error text.
    const QString reason = m_process ? m_process->errorString() : tr("Failed to start language server.");
    stop();
    emit failed(reason);
}

void LspClient::onStartCheck()
{
    if (m_ready || m_stopping || !m_process)
        return;
    // The call has no effect if "initialize" was already sent. A server that runs but does not
    // answer is caught by the request timeout instead.
    if (m_process->state() == QProcess::Running) {
        beginInitializeHandshake();
        return;
    }
    QString reason = m_process->errorString();
    if (reason.isEmpty())
        reason = tr("Language server start timed out.");
    stop();
    emit failed(reason);
}

// Reached when the server ends by itself, since stop() disconnects the process before killing it.
// m_process may stay set afterwards; isRunning() and writeMessage() therefore look at its state,
// and the next stop() disposes of it.
void LspClient::onProcessFinished(int, QProcess::ExitStatus)
{
    m_ready = false;
    failPending(QStringLiteral("language server exited"));
    emit readyChanged(false);
    const QString text = tr("%1 exited").arg(m_serverId);
    emit serverMessage(QStringLiteral("info"), text);
    if (!m_stopping)
        emit failed(text);
}

// Requests sent from within these callbacks land in the new, empty table and are not failed by
// this pass. The callbacks run in hash order, not in the order of sending.
void LspClient::failPending(const QString &message)
{
    // Taken out first: the callbacks may send, stop or restart.
    const QHash<int, LspResponseCallback> taken = std::exchange(m_pending, {});
    const QJsonObject error = errorObject(-32000, message);
    for (const LspResponseCallback &cb : taken)
        cb(QJsonValue(QJsonValue::Null), error);
}

// Reached from the started signal, from start() itself and from the 5-second check, whichever
// comes first; m_initializeSent keeps it to one "initialize" until stop() resets the flag.
void LspClient::beginInitializeHandshake()
{
    if (!m_process || m_ready || m_stopping || m_initializeSent)
        return;
    m_initializeSent = true;

    QJsonObject params{
        {QStringLiteral("processId"), QCoreApplication::applicationPid()},
        {QStringLiteral("rootUri"), m_rootUri},
        {QStringLiteral("capabilities"), clientCapabilities()},
        {QStringLiteral("clientInfo"),
         QJsonObject{{QStringLiteral("name"), QStringLiteral("Vorlix")},
                     {QStringLiteral("version"), QStringLiteral(VORLIX_VERSION)}}},
    };
    // Without these a server may assume a root of its own and never see the project's files.
    if (!m_rootUri.isEmpty()) {
        // cleanPath() removes a trailing slash, which would make fileName() empty. A root of
        // /home/dev/app yields the folder name "app".
        const QString rootPath = QDir::cleanPath(pathFromUri(m_rootUri));
        params.insert(QStringLiteral("workspaceFolders"),
                      QJsonArray{QJsonObject{{QStringLiteral("uri"), m_rootUri},
                                             {QStringLiteral("name"), QFileInfo(rootPath).fileName()}}});
        params.insert(QStringLiteral("rootPath"), rootPath);
    }
    // An error here may also be a local one, such as "timed_out" or a stop, and takes the same
    // path as a refusal by the server.
    sendRequest(QStringLiteral("initialize"), params, [this](const QJsonValue &, const QJsonObject &error) {
        if (error.isEmpty()) {
            // Must go out before readyChanged(true), whose listeners may send didOpen at once; LSP
            // wants "initialized" ahead of that.
            sendNotification(QStringLiteral("initialized"), {});
            m_ready = true;
            emit readyChanged(true);
            return;
        }
        QString message = error.value(QLatin1String("message")).toString();
        if (message.isEmpty())
            message = QStringLiteral("initialize failed");
        emit failed(message);
        stop();
    });
}

// An id without a method marks a response, both together a request from the server, and a method
// alone a notification. Unknown notifications are ignored, while unknown requests get an error
// reply.
void LspClient::handleMessage(const QJsonObject &message)
{
    const bool hasId = message.contains(QLatin1String("id"));
    const bool hasMethod = message.contains(QLatin1String("method"));
    const QJsonValue id = message.value(QLatin1String("id"));
    if (hasId && !hasMethod) {
        // Ids are handed out from 1 up, so the fallback 0 for a non-integer id matches no entry.
        // Responses that arrive after their timeout end here too.
        const auto it = m_pending.find(id.toInt(0));
        if (it == m_pending.end())
            return;
        const LspResponseCallback cb = std::move(it.value());
        m_pending.erase(it);
        cb(message.value(QLatin1String("result")), message.value(QLatin1String("error")).toObject());
        return;
    }
    const QString method = message.value(QLatin1String("method")).toString();
    const QJsonObject params = message.value(QLatin1String("params")).toObject();
    if (method == QLatin1String("textDocument/publishDiagnostics")) {
        handleDiagnostics(params);
    } else if (method == QLatin1String("workspace/applyEdit")) {
        // No reply is sent here: whoever handles the signal has to answer with reply() and this
        // id.
        if (hasId)
            emit applyEditRequested(params, id);
    } else if (method == QLatin1String("window/logMessage") || method == QLatin1String("window/showMessage")) {
        emit serverMessage(QStringLiteral("info"), params.value(QLatin1String("message")).toString());
        if (hasId)
            reply(id, QJsonValue(QJsonValue::Null));
    } else if (hasId && hasMethod) {
        // A server may block until its request is answered.
        replyError(id, -32601, QStringLiteral("Method not found"));
    }
}

// The signal is emitted for an empty list too, since that is how a server withdraws the earlier
// diagnostics of a file. relativePath is not filled in here.
void LspClient::handleDiagnostics(const QJsonObject &params)
{
    const QString uri = params.value(QLatin1String("uri")).toString();
    const QString absolutePath = pathFromUri(uri);
    const QJsonArray items = params.value(QLatin1String("diagnostics")).toArray();
    QList<LspDiagnostic> diagnostics;
    diagnostics.reserve(items.size());
    for (const QJsonValue &item : items) {
        const QJsonObject d = item.toObject();
        const QJsonObject range = d.value(QLatin1String("range")).toObject();
        const QJsonObject start = range.value(QLatin1String("start")).toObject();
        const QJsonObject end = range.value(QLatin1String("end")).toObject();
        LspDiagnostic diagnostic;
        diagnostic.absolutePath = absolutePath;
        diagnostic.message = d.value(QLatin1String("message")).toString();
        const QJsonValue source = d.value(QLatin1String("source"));
        diagnostic.source = source.isString() ? source.toString() : m_serverId;
        // LSP makes severity optional; a missing one counts as 1, an error.
        diagnostic.severity = d.value(QLatin1String("severity")).toInt(1);
        diagnostic.line = LspPosition::fromServer(start.value(QLatin1String("line")).toInt());
        diagnostic.column = LspPosition::fromServer(start.value(QLatin1String("character")).toInt());
        diagnostic.endLine = LspPosition::fromServer(end.value(QLatin1String("line")).toInt());
        diagnostic.endColumn = LspPosition::fromServer(end.value(QLatin1String("character")).toInt());
        diagnostics.append(diagnostic);
    }
    emit diagnosticsPublished(uri, diagnostics);
}

// When not ready, the callback runs before this method returns, so callers must have their state
// in place beforehand. That error holds a message but no code.
void LspClient::request(const QString &method, const QJsonObject &params, const LspResponseCallback &callback)
{
    if (!m_ready) {
        if (callback)
            callback(QJsonValue(QJsonValue::Null), QJsonObject{{QStringLiteral("message"), QStringLiteral("not ready")}});
        return;
    }
    sendRequest(method, params, callback);
}

// Not queued while the client is not ready, so documents opened earlier have to be sent again
// after readyChanged(true).
void LspClient::didOpen(const QString &uri, const QString &languageId, const QString &text, int version)
{
    if (!m_ready)
        return;
    sendNotification(QStringLiteral("textDocument/didOpen"),
                     {{QStringLiteral("textDocument"),
                       QJsonObject{{QStringLiteral("uri"), uri},
                                   {QStringLiteral("languageId"), languageId},
                                   {QStringLiteral("version"), version},
                                   {QStringLiteral("text"), text}}}});
}

// A change without a range replaces the whole document, so text must be the full content. The
// version is passed on unchecked; LSP expects it to rise with each change.
void LspClient::didChange(const QString &uri, const QString &text, int version)
{
    if (!m_ready)
        return;
    sendNotification(QStringLiteral("textDocument/didChange"),
                     {{QStringLiteral("textDocument"),
                       QJsonObject{{QStringLiteral("uri"), uri}, {QStringLiteral("version"), version}}},
                      {QStringLiteral("contentChanges"), QJsonArray{QJsonObject{{QStringLiteral("text"), text}}}}});
}

void LspClient::didClose(const QString &uri)
{
    if (!m_ready)
        return;
    sendNotification(QStringLiteral("textDocument/didClose"), {{QStringLiteral("textDocument"), textDocumentId(uri)}});
}

void LspClient::completion(const QString &uri, int line, int character, const LspResponseCallback &callback)
{
    QJsonObject params = positionParams(uri, line, character);
    // Trigger kind 1 means that completion was invoked directly, not by a trigger character.
    params.insert(QStringLiteral("context"), QJsonObject{{QStringLiteral("triggerKind"), 1}});
    request(QStringLiteral("textDocument/completion"), params, callback);
}

void LspClient::hover(const QString &uri, int line, int character, const LspResponseCallback &callback)
{
    request(QStringLiteral("textDocument/hover"), positionParams(uri, line, character), callback);
}

void LspClient::definition(const QString &uri, int line, int character, const LspResponseCallback &callback)
{
    request(QStringLiteral("textDocument/definition"), positionParams(uri, line, character), callback);
}

void LspClient::references(const QString &uri, int line, int character, const LspResponseCallback &callback)
{
    QJsonObject params = positionParams(uri, line, character);
    // The declaration itself is therefore part of the expected result, next to the uses.
    params.insert(QStringLiteral("context"), QJsonObject{{QStringLiteral("includeDeclaration"), true}});
    request(QStringLiteral("textDocument/references"), params, callback);
}

// Changes no files: the edit proposed by the server goes to the callback, which has to apply it.
void LspClient::rename(const QString &uri, int line, int character, const QString &newName,
                       const LspResponseCallback &callback)
{
    QJsonObject params = positionParams(uri, line, character);
    params.insert(QStringLiteral("newName"), newName);
    request(QStringLiteral("textDocument/rename"), params, callback);
}

void LspClient::codeAction(const QString &uri, int startLine, int startCharacter, int endLine, int endCharacter,
                           const QJsonArray &diagnostics, const LspResponseCallback &callback)
{
    const QJsonObject params{
        {QStringLiteral("textDocument"), textDocumentId(uri)},
        {QStringLiteral("range"),
         QJsonObject{{QStringLiteral("start"), position(startLine, startCharacter)},
                     {QStringLiteral("end"), position(endLine, endCharacter)}}},
        {QStringLiteral("context"),
         QJsonObject{{QStringLiteral("diagnostics"), diagnostics},
                     {QStringLiteral("only"), QJsonArray{QStringLiteral("quickfix"), QStringLiteral("refactor"),
                                                         QStringLiteral("source")}}}},
    };
    request(QStringLiteral("textDocument/codeAction"), params, callback);
}

// The options are fixed at four spaces and do not follow the document's own indentation.
void LspClient::formatting(const QString &uri, const LspResponseCallback &callback)
{
    request(QStringLiteral("textDocument/formatting"),
            {{QStringLiteral("textDocument"), textDocumentId(uri)},
             {QStringLiteral("options"),
              QJsonObject{{QStringLiteral("tabSize"), 4}, {QStringLiteral("insertSpaces"), true}}}},
            callback);
}

void LspClient::signatureHelp(const QString &uri, int line, int character, const LspResponseCallback &callback)
{
    request(QStringLiteral("textDocument/signatureHelp"), positionParams(uri, line, character), callback);
}

// The callback receives just the command's result. Edits made by a command usually arrive
// separately, as a workspace/applyEdit request.
void LspClient::executeCommand(const QString &command, const QJsonArray &arguments, const LspResponseCallback &callback)
{
    QJsonObject params{{QStringLiteral("command"), command}};
    if (!arguments.isEmpty())
        params.insert(QStringLiteral("arguments"), arguments);
    request(QStringLiteral("workspace/executeCommand"), params, callback);
}

void LspClient::prepareCallHierarchy(const QString &uri, int line, int character, const LspResponseCallback &callback)
{
    request(QStringLiteral("textDocument/prepareCallHierarchy"), positionParams(uri, line, character), callback);
}

// item should be an object returned by prepareCallHierarchy(), passed back whole, as servers may
// keep data of their own in it.
void LspClient::incomingCalls(const QJsonObject &item, const LspResponseCallback &callback)
{
    request(QStringLiteral("callHierarchy/incomingCalls"), {{QStringLiteral("item"), item}}, callback);
}

void LspClient::outgoingCalls(const QJsonObject &item, const LspResponseCallback &callback)
{
    request(QStringLiteral("callHierarchy/outgoingCalls"), {{QStringLiteral("item"), item}}, callback);
}

// As hierarchical support is declared, the result may be a tree of nested symbols, not just a flat
// list.
void LspClient::documentSymbol(const QString &uri, const LspResponseCallback &callback)
{
    request(QStringLiteral("textDocument/documentSymbol"), {{QStringLiteral("textDocument"), textDocumentId(uri)}},
            callback);
}

void LspClient::workspaceSymbol(const QString &query, const LspResponseCallback &callback)
{
    request(QStringLiteral("workspace/symbol"), {{QStringLiteral("query"), query}}, callback);
}
