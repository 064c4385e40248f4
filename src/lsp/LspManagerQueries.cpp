#include "lsp/LspManager.h"

#include "lsp/LspClient.h"
#include "lsp/LspManagerThread.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace {

QJsonObject position(int line, int character)
{
    return {{QStringLiteral("line"), std::max(0, line)}, {QStringLiteral("character"), std::max(0, character)}};
}

} // namespace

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
template<typename Result, typename Send, typename Parse>
void runPositionQuery(LspClient *client, const LspManager::OpenDoc &doc, Send send, Parse parse,
                      std::function<void(const Result &)> callback)
{
    send(client, doc.uri, [callback, parse](const QJsonValue &result, const QJsonObject &error) {
        callback(error.isEmpty() ? parse(result) : Result());
    });
}

} // namespace

#define LSP_POSITION_QUERY(Name, ResultType, ClientCall, Parser)                                                      \
    void LspManager::Name(const QString &path, int line, int column, std::function<void(const ResultType &)> callback) \
    {                                                                                                                  \
        if (!callback)                                                                                                 \
            return;                                                                                                    \
        LSP_ON_MANAGER_THREAD(Name(path, line, column, callback))                                                      \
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

LSP_POSITION_QUERY(requestHover, LspHoverInfo, hover, parseHoverResult)
LSP_POSITION_QUERY(requestDefinition, QList<LspLocation>, definition, parseLocationsResult)
LSP_POSITION_QUERY(requestReferences, QList<LspLocation>, references, parseLocationsResult)
LSP_POSITION_QUERY(requestCompletion, QList<LspCompletionItem>, completion, parseCompletionResult)
LSP_POSITION_QUERY(requestSignatureHelp, LspSignatureHelp, signatureHelp, parseSignatureHelpResult)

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
        const QJsonObject range{{QStringLiteral("start"), position(d.line - 1, d.column - 1)},
                                {QStringLiteral("end"), position(d.endLine - 1, d.endColumn - 1)}};
        context.append(QJsonObject{{QStringLiteral("range"), range},
                                   {QStringLiteral("message"), d.message},
                                   {QStringLiteral("severity"), d.severity},
                                   {QStringLiteral("source"), d.source}});
    }
    const int l = LspPosition::toServer(line);
    const int c = LspPosition::toServer(column);
    client->codeAction(doc.uri, l, c, l, c, context, [callback](const QJsonValue &result, const QJsonObject &error) {
        callback(error.isEmpty() ? parseCodeActionsResult(result) : QList<LspCodeAction>());
    });
}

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
    QPointer<LspClient> guard(client);
    client->prepareCallHierarchy(
        doc.uri, LspPosition::toServer(line), LspPosition::toServer(column),
        [guard, incoming, callback](const QJsonValue &result, const QJsonObject &error) {
            if (!error.isEmpty() || !result.isArray() || result.toArray().isEmpty() || !guard) {
                callback({});
                return;
            }
            const QJsonObject item = result.toArray().first().toObject();
            const QString itemUri = item.value(QLatin1String("uri")).toString();
            auto onCalls = [incoming, itemUri, callback](const QJsonValue &calls, const QJsonObject &callError) {
                QList<LspLocation> out;
                if (!callError.isEmpty() || !calls.isArray()) {
                    callback(out);
                    return;
                }
                for (const QJsonValue &value : calls.toArray()) {
                    const QJsonObject call = value.toObject();
                    const QJsonObject peer = call.value(incoming ? QLatin1String("from") : QLatin1String("to")).toObject();
                    const QJsonArray fromRanges = call.value(QLatin1String("fromRanges")).toArray();
                    QJsonObject range;
                    QString uri;
                    if (!fromRanges.isEmpty()) {
                        range = fromRanges.first().toObject();
                        uri = incoming ? peer.value(QLatin1String("uri")).toString() : itemUri;
                    } else {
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
    OpenDoc doc;
    LspClient *client = flushedClientFor(path, &doc);
    if (!client)
        return callback({});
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
    LspClient *client = nullptr;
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
    QPointer<LspManager> self(this);
    client->workspaceSymbol(query, [self, callback](const QJsonValue &result, const QJsonObject &error) {
        callback(error.isEmpty() && self ? self->parseWorkspaceSymbolsResult(result) : QList<LspWorkspaceSymbol>());
    });
}
