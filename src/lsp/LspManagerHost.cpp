// The host side of remote language servers: the snapshot a desktop mirrors and the queries
// it forwards, answered with the wire forms of the records.

#include "lsp/LspManager.h"

#include "core/ThreadHop.h"
#include "lsp/LspClient.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>
#include <QWaitCondition>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

// Turns a manager's state and its query results into JSON, and lets a caller wait for a query that
// is answered by callback. startRequestJson picks the query from the request's method name, and
// invokeRequestJson wraps it in a bounded wait held in a RequestWait. The callback and the waiter
// share that object through a shared_ptr, so a late answer still finds it alive. Queries start on
// the manager's thread; a caller there spins a nested event loop, while one elsewhere sleeps on a
// condition.
constexpr int MinRequestWaitMs = 1000;

} // namespace

QJsonObject LspManager::diagnosticToJson(const LspDiagnostic &diagnostic)
{
    return {
        {QStringLiteral("absolute_path"), diagnostic.absolutePath},
        {QStringLiteral("relative_path"), diagnostic.relativePath},
        {QStringLiteral("message"), diagnostic.message},
        {QStringLiteral("source"), diagnostic.source},
        {QStringLiteral("severity"), diagnostic.severity},
        {QStringLiteral("line"), diagnostic.line},
        {QStringLiteral("column"), diagnostic.column},
        {QStringLiteral("end_line"), diagnostic.endLine},
        {QStringLiteral("end_column"), diagnostic.endColumn},
    };
}

QJsonObject LspManager::locationToJson(const LspLocation &location)
{
    return {
        {QStringLiteral("absolute_path"), location.absolutePath},
        {QStringLiteral("uri"), location.uri},
        {QStringLiteral("line"), location.line},
        {QStringLiteral("column"), location.column},
        {QStringLiteral("end_line"), location.endLine},
        {QStringLiteral("end_column"), location.endColumn},
    };
}

QJsonArray LspManager::locationsToJson(const QList<LspLocation> &locations)
{
    QJsonArray out;
    for (const LspLocation &location : locations)
        out.append(locationToJson(location));
    return out;
}

QJsonObject LspManager::hoverToJson(const LspHoverInfo &hover)
{
    return {{QStringLiteral("contents"), hover.contents}, {QStringLiteral("valid"), hover.valid}};
}

QJsonObject LspManager::symbolToJson(const LspDocumentSymbol &symbol)
{
    return {
        {QStringLiteral("name"), symbol.name},
        {QStringLiteral("detail"), symbol.detail},
        {QStringLiteral("kind"), symbol.kind},
        {QStringLiteral("line"), symbol.line},
        {QStringLiteral("column"), symbol.column},
        {QStringLiteral("end_line"), symbol.endLine},
        {QStringLiteral("end_column"), symbol.endColumn},
        {QStringLiteral("children"), symbolsToJson(symbol.children)},
    };
}

// Recurses with symbolToJson down the tree. A symbol without children gets an empty array, which
// is where the recursion ends.
QJsonArray LspManager::symbolsToJson(const QList<LspDocumentSymbol> &symbols)
{
    QJsonArray out;
    for (const LspDocumentSymbol &symbol : symbols)
        out.append(symbolToJson(symbol));
    return out;
}

// The "path" member carries the relative path. The column, absolute path and container name are
// not sent, so the reader has to supply a column itself.
QJsonObject LspManager::workspaceSymbolToJson(const LspWorkspaceSymbol &symbol)
{
    return {
        {QStringLiteral("name"), symbol.name},
        {QStringLiteral("path"), symbol.relativePath},
        {QStringLiteral("kind"), symbol.kind},
        {QStringLiteral("line"), symbol.line},
    };
}

QJsonObject LspManager::snapshotJson() const
{
    QJsonArray diagnostics;
    for (const LspDiagnostic &diagnostic : allDiagnostics())
        diagnostics.append(diagnosticToJson(diagnostic));
    QJsonArray servers;
    // With a remote endpoint the ready servers are the ids held in m_remoteReadyServers; otherwise
    // they are the keys of the local clients that are ready now.
    if (hasRemoteEndpoint()) {
        for (const QString &id : m_remoteReadyServers)
            servers.append(id);
    } else {
        for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it)
            if (it.value() && it.value()->isReady())
                servers.append(it.key());
    }
    return {
        {QStringLiteral("status"), m_status},
        {QStringLiteral("diagnostics"), diagnostics},
        {QStringLiteral("servers"), servers},
    };
}

namespace {

// Shared by the wait and the query's callback, which may run after the wait gave up (and
// on another thread than the wait's): the mutex guards every field.
struct RequestWait
{
    QMutex mutex;
    // Starts as a failure, so a wait that ends without an answer already holds ok = false and
    // needs only an error text.
    QJsonObject reply {{QStringLiteral("ok"), false}};
    bool done = false;
    // Set once the waiter has taken its reply. From then on answer() leaves the object alone.
    bool ended = false;
    QEventLoop *loop = nullptr;
    QWaitCondition changed; // a waiter off the manager's thread

    // The first answer wins: later ones, and those after the wait has ended, are dropped. Both
    // kinds of waiter are served, the condition for a foreign thread and the loop for the
    // manager's own.
    void answer(const QString &key, const QJsonValue &value)
    {
        const QMutexLocker lock(&mutex);
        if (ended || done)
            return;
        reply.insert(key, value);
        reply.insert(QStringLiteral("ok"), true);
        done = true;
        changed.wakeAll();
        // Queued, so a quit posted after the loop is registered but before exec() starts is still
        // delivered inside exec(); a direct quit at that point would be lost. It also lets the
        // answer come from another thread.
        if (loop)
            QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
    }
};

} // namespace

// Returns false for an unknown method without ever calling answer. On true, answer may already
// have run before the return, for example when the document is not open and the query calls back
// at once with an empty result. Such an empty result still counts as a reply with ok = true.
bool LspManager::startRequestJson(const QJsonObject &request,
                                  std::function<void(const QString &, const QJsonValue &)> answer)
{
    const QString method = request.value(QStringLiteral("method")).toString();
    const QString path = request.value(QStringLiteral("path")).toString();
    const QString query = request.value(QStringLiteral("query")).toString();
    // Positions stay 1-based here, and a missing line or column means 1. The request methods
    // convert them for the server.
    const int line = request.value(QStringLiteral("line")).toInt(1);
    const int column = request.value(QStringLiteral("column")).toInt(1);

    if (method == QLatin1String("hover")) {
        requestHover(path, line, column, [answer](const LspHoverInfo &hover) {
            answer(QStringLiteral("hover"), hoverToJson(hover));
        });
    } else if (method == QLatin1String("definition") || method == QLatin1String("references")) {
        auto done = [answer](const QList<LspLocation> &locations) {
            answer(QStringLiteral("locations"), locationsToJson(locations));
        };
        if (method == QLatin1String("definition"))
            requestDefinition(path, line, column, done);
        else
            requestReferences(path, line, column, done);
    } else if (method == QLatin1String("documentSymbols")) {
        requestDocumentSymbols(path, [answer](const QList<LspDocumentSymbol> &symbols) {
            answer(QStringLiteral("symbols"), symbolsToJson(symbols));
        });
    } else if (method == QLatin1String("workspaceSymbol")) {
        requestWorkspaceSymbols(query, [answer](const QList<LspWorkspaceSymbol> &symbols) {
            QJsonArray out;
            for (const LspWorkspaceSymbol &symbol : symbols)
                out.append(workspaceSymbolToJson(symbol));
            answer(QStringLiteral("symbols"), out);
        });
    } else {
        return false;
    }
    return true;
}

QJsonObject LspManager::invokeRequestJson(const QJsonObject &request, int timeoutMs,
                                          const std::function<bool()> &stop)
{
    const QJsonObject unsupported{{QStringLiteral("ok"), false},
                                  {QStringLiteral("error"), QStringLiteral("Unsupported LSP method")}};
    // The floor applies to zero and negative timeouts too: 200 becomes 1000, while 15000 stays
    // 15000.
    const int waitMs = std::max(MinRequestWaitMs, timeoutMs);
    const auto wait = std::make_shared<RequestWait>();
    const auto answer = [wait](const QString &key, const QJsonValue &value) {
        wait->answer(key, value);
    };
    // Closes the wait on every path that goes through it, successful or not. The error text is
    // added only when no answer came, and the reply is copied while the mutex is still held.
    const auto timedOut = [&wait] {
        const QMutexLocker lock(&wait->mutex);
        wait->ended = true;
        if (!wait->done)
            wait->reply.insert(QStringLiteral("error"), QStringLiteral("LSP request timed out"));
        return wait->reply;
    };

    if (!onManagerThread()) {
        // The query starts on the manager's thread; only the wait stays here.
        bool supported = true;
        const bool started = ThreadHop::call(
            this, waitMs,
            [this, &supported, &request, answer] { supported = startRequestJson(request, answer); },
            stop);
        if (!started)
            return timedOut();
        if (!supported)
            return unsupported;
        // Counted from here, so time already spent on the hop is not taken off the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        QMutexLocker lock(&wait->mutex);
        // Sleeps in slices of at most 50 ms so that stop is polled even when nothing wakes the
        // condition. stop runs with the mutex held, so it must not call back into this wait.
        while (!wait->done && std::chrono::steady_clock::now() < deadline && !(stop && stop()))
            wait->changed.wait(&wait->mutex, 50);
        // timedOut locks the same non-recursive mutex, so it has to be released first.
        lock.unlock();
        return timedOut();
    }

    if (!startRequestJson(request, answer))
        return unsupported;
    QEventLoop loop;
    {
        const QMutexLocker lock(&wait->mutex);
        // The query may have answered while it was being started. No loop was registered then, so
        // nothing would quit it and exec() would run until the timer.
        if (wait->done)
            return wait->reply;
        wait->loop = &loop;
    }
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(waitMs);
    // Events for this thread are still handled in here, so other calls on the manager can run
    // before this one returns.
    loop.exec();
    {
        const QMutexLocker lock(&wait->mutex);
        // The loop is a local object; clearing the pointer under the mutex keeps a late answer
        // from posting to it after it is destroyed.
        wait->loop = nullptr;
    }
    return timedOut();
}
