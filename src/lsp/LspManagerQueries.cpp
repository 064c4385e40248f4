// The language queries the editor asks at a position or of a document (hover, definition,
// references, completion, signatures, code actions, call hierarchy, symbols), sent to the local
// server or the host.

#include "lsp/LspManager.h"

#include "lsp/LspClient.h"
#include "lsp/LspManagerThread.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace {

// Answers language queries through callbacks, from the local server or, for the queries that have
// a remote form, from the host. Each request method returns at once if the callback is empty,
// moves to the manager's thread before touching its documents or clients, and reports failure as
// an empty result. For a query on a local document, flushedClientFor must come before the send, so
// that pending edits reach the server first. Callers use 1-based positions, which are converted
// only when handed to a server.
QJsonObject position(int line, int character)
{
    return {{QStringLiteral("line"), std::max(0, line)}, {QStringLiteral("character"), std::max(0, character)}};
}

} // namespace

// Finds the ready client for an open document and sends its pending change. On success doc
// receives a copy of the record, whose uri the callers need for the request. On failure it returns
// null, leaves doc untouched and, if error was given, says whether the document or the server was
// the obstacle.
LspClient *LspManager::flushedClientFor(const QString &path, OpenDoc *doc, QString *error)
{
    const QString key = canonicalDocPath(path);
    const auto it = m_docs.constFind(key);
    if (it == m_docs.cend()) {
        if (error)
            *error = QStringLiteral("Document not open");
        return nullptr;
    }
    LspClient *client = clientForLanguage(it->languageId);
    if (!client || !client->isReady()) {
        if (error)
            *error = QStringLiteral("Language server not ready");
        return nullptr;
    }
    *doc = *it;
    // The server answers on the text the caller sees.
    flushPendingChange(key);
    return client;
}

namespace {

// The common path of the position queries: flush, send, parse.
constexpr int RemoteQueryTimeoutMs = 15000;

// The host answers this query: its reply object is read into the result. A failed exchange or
// an error reply holds none of the members and so reads as the empty result.
template<typename Result, typename Read>
void sendRemoteQuery(LspManager *manager, const QJsonObject &body, Read read,
                     std::function<void(const Result &)> callback)
{
    // The callback is captured by value because the reply arrives after the calling method has
    // returned.
    manager->remotePostAsync(QStringLiteral("/v1/lsp/request"), body, RemoteQueryTimeoutMs,
                             [read, callback](const QJsonObject &reply) { callback(read(reply)); });
}

// The line and column travel 1-based, exactly as the caller gave them. The host converts them when
// it runs the same query against its own server; converting here as well would shift the position
// twice.
QJsonObject positionBody(const char *method, const QString &key, int line, int column)
{
    return {{QStringLiteral("method"), QLatin1String(method)},
            {QStringLiteral("path"), key},
            {QStringLiteral("line"), line},
            {QStringLiteral("column"), column}};
}

LspHoverInfo readHover(const QJsonObject &reply)
{
    // Without a "hover" member this reads an empty object, which gives empty contents and valid =
    // false.
    return LspManager::hoverFromJson(reply.value(QLatin1String("hover")).toObject());
}

QList<LspLocation> readLocations(const QJsonObject &reply)
{
    return LspManager::locationsFromJson(reply.value(QLatin1String("locations")).toArray());
}

template<typename Result, typename Send, typename Parse>
void runPositionQuery(LspClient *client, const LspManager::OpenDoc &doc, Send send, Parse parse,
                      std::function<void(const Result &)> callback)
{
    // The parser runs only when the error object is empty; otherwise the callback gets a
    // default-constructed result. The callback and the parser are copied into the response
    // handler, since the caller's frame may be gone by then.
    send(client, doc.uri, [callback, parse](const QJsonValue &result, const QJsonObject &error) {
        callback(error.isEmpty() ? parse(result) : Result());
    });
}

} // namespace

// RemoteMethod and RemoteRead are null for a query that has no remote form.
#define LSP_POSITION_QUERY(Name, ResultType, ClientCall, Parser, RemoteMethod, RemoteRead)                             \
    void LspManager::Name(const QString &path, int line, int column, std::function<void(const ResultType &)> callback) \
    {                                                                                                                  \
        if (!callback)                                                                                                 \
            return;                                                                                                    \
        LSP_ON_MANAGER_THREAD(Name(path, line, column, callback))                                                      \
        if (const char *remoteMethod = RemoteMethod; remoteMethod && hasRemoteEndpoint()) {                           \
            sendRemoteQuery<ResultType>(this, positionBody(remoteMethod, canonicalDocPath(path), line, column),        \
                                        RemoteRead, callback);                                                         \
            return;                                                                                                    \
        }                                                                                                              \
        OpenDoc doc;                                                                                                   \
        LspClient *client = flushedClientFor(path, &doc);                                                              \
        if (!client) {                                                                                                 \
            callback(ResultType());                                                                                    \
            return;                                                                                                    \
        }                                                                                                              \
        runPositionQuery<ResultType>(                                                                                  \
            client, doc,                                                                                               \
            [line, column](LspClient *c, const QString &uri, const LspResponseCallback &done) {                       \
                c->ClientCall(uri, LspPosition::toServer(line), LspPosition::toServer(column), done);                 \
            },                                                                                                         \
            [](const QJsonValue &result) { return Parser(result); }, callback);                                       \
    }

// Each line below defines one complete request method. The quoted names must match those that
// startRequestJson compares against, and the reader must pick the member it answers with: "hover"
// for the first, "locations" for the next two. Completion and signature help pass nullptr, so they
// skip the remote branch and use the local client even when a remote endpoint is set; their reader
// exists only to satisfy the template.
LSP_POSITION_QUERY(requestHover, LspHoverInfo, hover, parseHoverResult, "hover", readHover)
LSP_POSITION_QUERY(requestDefinition, QList<LspLocation>, definition, parseLocationsResult, "definition", readLocations)
LSP_POSITION_QUERY(requestReferences, QList<LspLocation>, references, parseLocationsResult, "references", readLocations)
LSP_POSITION_QUERY(requestCompletion, QList<LspCompletionItem>, completion, parseCompletionResult, nullptr,
                   [](const QJsonObject &) { return QList<LspCompletionItem>(); })
LSP_POSITION_QUERY(requestSignatureHelp, LspSignatureHelp, signatureHelp, parseSignatureHelpResult, nullptr,
                   [](const QJsonObject &) { return LspSignatureHelp(); })

void LspManager::requestCodeActions(const QString &path, int line, int column,
                                    std::function<void(const QList<LspCodeAction> &)> callback)
{
    if (!callback)
        return;
    LSP_ON_MANAGER_THREAD(requestCodeActions(path, line, column, callback))
    OpenDoc doc;
    LspClient *client = flushedClientFor(path, &doc);
    if (!client)
        return callback({});
    QJsonArray context;
    for (const LspDiagnostic &d : diagnosticsFor(path)) {
        if (d.line > line || line > d.endLine)
            continue;
        // Diagnostics are stored 1-based and the protocol counts from 0. position() clamps at 0,
        // so a stored line of 0 does not go out as -1.
        const QJsonObject range{{QStringLiteral("start"), position(d.line - 1, d.column - 1)},
                                {QStringLiteral("end"), position(d.endLine - 1, d.endColumn - 1)}};
        context.append(QJsonObject{{QStringLiteral("range"), range},
                                   {QStringLiteral("message"), d.message},
                                   {QStringLiteral("severity"), d.severity},
                                   {QStringLiteral("source"), d.source}});
    }
    const int l = LspPosition::toServer(line);
    const int c = LspPosition::toServer(column);
    // Start and end are the same point, so the request is for the cursor, not for a selection.
    client->codeAction(doc.uri, l, c, l, c, context, [callback](const QJsonValue &result, const QJsonObject &error) {
        callback(error.isEmpty() ? parseCodeActionsResult(result) : QList<LspCodeAction>());
    });
}

// Takes two round trips: the first resolves the position to a call hierarchy item, the second asks
// for that item's callers or callees. The incoming flag selects the direction. Whichever step
// fails, the callback receives an empty list.
void LspManager::requestCallHierarchy(const QString &path, int line, int column, bool incoming,
                                      std::function<void(const QList<LspLocation> &)> callback)
{
    if (!callback)
        return;
    LSP_ON_MANAGER_THREAD(requestCallHierarchy(path, line, column, incoming, callback))
    OpenDoc doc;
    LspClient *client = flushedClientFor(path, &doc);
    if (!client)
        return callback({});
    // The client may be destroyed before the first answer arrives, and the second request is sent
    // through it. The guarded pointer turns null in that case.
    QPointer<LspClient> guard(client);
    client->prepareCallHierarchy(
        doc.uri, LspPosition::toServer(line), LspPosition::toServer(column),
        [guard, incoming, callback](const QJsonValue &result, const QJsonObject &error) {
            if (!error.isEmpty() || !result.isArray() || result.toArray().isEmpty() || !guard) {
                callback({});
                return;
            }
            // The server may return several items for one position; only the first is followed.
            const QJsonObject item = result.toArray().first().toObject();
            const QString itemUri = item.value(QLatin1String("uri")).toString();
            // Keeps the item's own URI, because call sites in outgoing answers lie in that file
            // and the answer does not repeat it.
            auto onCalls = [incoming, itemUri, callback](const QJsonValue &calls, const QJsonObject &callError) {
                QList<LspLocation> out;
                if (!callError.isEmpty() || !calls.isArray()) {
                    callback(out);
                    return;
                }
                for (const QJsonValue &value : calls.toArray()) {
                    const QJsonObject call = value.toObject();
                    // The other end of the call: the caller for incoming calls, the callee for
                    // outgoing ones.
                    const QJsonObject peer = call.value(incoming ? QLatin1String("from") : QLatin1String("to")).toObject();
                    const QJsonArray fromRanges = call.value(QLatin1String("fromRanges")).toArray();
                    QJsonObject range;
                    QString uri;
                    // The ranges in "fromRanges" always lie in the caller's file. For incoming
                    // calls that is the peer's file; for outgoing calls it is the file of the item
                    // asked about. So if a function in a.cpp calls one in b.cpp, the outgoing
                    // location is the call in a.cpp. Only the first range is used: a caller with
                    // three calls gives one location.
                    if (!fromRanges.isEmpty()) {
                        range = fromRanges.first().toObject();
                        uri = incoming ? peer.value(QLatin1String("uri")).toString() : itemUri;
                    } else {
                        // With no call site reported, the location points at the peer itself,
                        // preferably at its name, and the URI must then be the peer's too.
                        range = peer.value(QLatin1String("selectionRange")).toObject();
                        if (range.isEmpty())
                            range = peer.value(QLatin1String("range")).toObject();
                        uri = peer.value(QLatin1String("uri")).toString();
                    }
                    LspLocation location;
                    location.uri = uri;
                    location.absolutePath = pathFromUri(uri);
                    const QJsonObject start = range.value(QLatin1String("start")).toObject();
                    const QJsonObject end = range.value(QLatin1String("end")).toObject();
                    location.line = LspPosition::fromServer(start.value(QLatin1String("line")).toInt());
                    location.column = LspPosition::fromServer(start.value(QLatin1String("character")).toInt());
                    location.endLine = LspPosition::fromServer(end.value(QLatin1String("line")).toInt());
                    location.endColumn = LspPosition::fromServer(end.value(QLatin1String("character")).toInt());
                    if (!location.absolutePath.isEmpty())
                        out.append(location);
                }
                callback(out);
            };
            // The item is passed back just as the server sent it, since a server may keep data of
            // its own in it to recognise the item.
            if (incoming)
                guard->incomingCalls(item, onCalls);
            else
                guard->outgoingCalls(item, onCalls);
        });
}

void LspManager::requestDocumentSymbols(const QString &path,
                                        std::function<void(const QList<LspDocumentSymbol> &)> callback)
{
    if (!callback)
        return;
    LSP_ON_MANAGER_THREAD(requestDocumentSymbols(path, callback))
    if (hasRemoteEndpoint()) {
        // Carries no position, as the query covers the whole document. The path is in canonical
        // form, the same form that keys the open documents.
        const QJsonObject body{{QStringLiteral("method"), QStringLiteral("documentSymbols")},
                               {QStringLiteral("path"), canonicalDocPath(path)}};
        sendRemoteQuery<QList<LspDocumentSymbol>>(
            this, body,
            [](const QJsonObject &reply) { return symbolsFromJson(reply.value(QLatin1String("symbols")).toArray()); },
            callback);
        return;
    }
    OpenDoc doc;
    LspClient *client = flushedClientFor(path, &doc);
    if (!client)
        return callback({});
    // The parser is static, so the handler needs no pointer to the manager and works even if the
    // manager is gone by then.
    client->documentSymbol(doc.uri, [callback](const QJsonValue &result, const QJsonObject &error) {
        callback(error.isEmpty() ? parseDocumentSymbolsResult(result) : QList<LspDocumentSymbol>());
    });
}

void LspManager::requestWorkspaceSymbols(const QString &query,
                                         std::function<void(const QList<LspWorkspaceSymbol> &)> callback)
{
    if (!callback)
        return;
    LSP_ON_MANAGER_THREAD(requestWorkspaceSymbols(query, callback))
    if (hasRemoteEndpoint()) {
        const QJsonObject body{{QStringLiteral("method"), QStringLiteral("workspaceSymbol")},
                               {QStringLiteral("query"), query}};
        sendRemoteQuery<QList<LspWorkspaceSymbol>>(
            this, body,
            [](const QJsonObject &reply) {
                // Document and workspace symbols both arrive under "symbols" but differ in shape,
                // so the reader has to match the method that was sent.
                return workspaceSymbolsFromJson(reply.value(QLatin1String("symbols")).toArray());
            },
            callback);
        return;
    }
    LspClient *client = nullptr;
    // The query is not tied to a document, so there is no language to choose a client by. The
    // first ready one in the container's order is asked, and results from several servers are not
    // merged.
    for (LspClient *candidate : std::as_const(m_clients)) {
        if (candidate && candidate->isReady()) {
            client = candidate;
            break;
        }
    }
    if (!client) {
        callback({});
        return;
    }
    // Unlike the other parsers used here, this one reads the manager's workspace to make relative
    // paths. The guarded pointer covers a manager destroyed before the answer, in which case the
    // callback still runs, with an empty list.
    QPointer<LspManager> self(this);
    client->workspaceSymbol(query, [self, callback](const QJsonValue &result, const QJsonObject &error) {
        callback(error.isEmpty() && self ? self->parseWorkspaceSymbolsResult(result) : QList<LspWorkspaceSymbol>());
    });
}
