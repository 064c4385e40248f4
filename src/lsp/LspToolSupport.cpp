/*
 * Shared groundwork for tools that query a language server: it builds their definitions, turns a
 * path argument into a regular workspace file and makes an asynchronous reply look like a blocking
 * call. runFileRequest is the main path: early checks, path resolution, a check for a ready
 * server, opening the document if needed, the wait, then closing what it opened. Document checks,
 * opening and closing run on the LspManager's thread, while the calling thread sits in a nested
 * event loop in waitForLsp. An LspWaitState shared by that loop and the reply callback carries the
 * first outcome back.
 */
#include "lsp/LspToolSupport.h"

#include "lsp/LspManager.h"
#include "lsp/LspRecords.h"
#include "tools/ToolJsonSchema.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/IFileBackend.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <algorithm>

using namespace ToolJsonSchema;

namespace {

// Limit in bytes on the text handed to a server; a longer file goes out as its first 2097152
// bytes.
constexpr qint64 kDocumentCap = 2097152;
constexpr int kNoDeadlineWaitMs = 15000;
constexpr int kPollMs = 50;

} // namespace

// The first outcome wins, be it the reply, an abort or the deadline; later ones return without
// touching result. The mutex lets a reply arrive on a thread other than the waiting one.
void LspWaitState::complete(const ToolResult &r)
{
    QMutexLocker lock(&mutex);
    if (done)
        return;
    done = true;
    result = r;
    // Queued, because a quit() made before exec() has started would be lost, while a posted one is
    // delivered once the loop runs. The mutex is still held, so waitForLsp cannot clear the
    // pointer in between.
    if (loop)
        QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
}

namespace LspToolSupport {

ToolDefinition baseDefinition(const QString &name, const QString &description, int timeoutMs,
                              bool supportsCancellation)
{
    ToolDefinition d;
    d.name = name;
    d.description = description;
    d.version = 1;
    d.category = QStringLiteral("lsp");
    d.requiredPermissions = {QStringLiteral("fs.read")};
    d.capabilities = {QStringLiteral("read")};
    d.requiredWorkspaceCapabilities = {QStringLiteral("lsp")};
    d.defaultTimeoutMs = timeoutMs;
    d.supportsCancellation = supportsCancellation;
    return d;
}

// Only path and line are required; when column is left out, positionArgument reads it as 1.
ToolDefinition positionToolDefinition(const QString &name, const QString &description)
{
    ToolDefinition d = baseDefinition(name, description, 20000, true);
    QJsonObject props;
    props.insert(QStringLiteral("path"), stringProp(QString()));
    props.insert(QStringLiteral("line"),
                 integerProp(QStringLiteral("1-based line"), 1, 2147483647, true));
    props.insert(QStringLiteral("column"),
                 integerProp(QStringLiteral("1-based column"), 1, 2147483647, true));
    d.inputSchema = objectSchema(props, {QStringLiteral("path"), QStringLiteral("line")}, false);
    return d;
}

// On failure, the failure member holds the result the tool should return; ok is set at the very
// end, after the checks have passed.
ResolvedWorkspaceFile resolveWorkspaceFile(WorkspaceService *workspace, const QString &path)
{
    ResolvedWorkspaceFile out;
    if (!workspace) {
        out.failure = ToolResult::fail(500, QStringLiteral("unavailable"),
                                       QStringLiteral("Workspace missing"));
        return out;
    }
    out.resolved = workspace->resolvePath(path);
    if (!out.resolved.ok) {
        out.failure = FsToolSupport::failResolved(out.resolved);
        return out;
    }
    const QString abs = out.resolved.absolutePath;
    // The shared reference keeps the backend alive while the raw pointer is in use, even if the
    // workspace switches to another one.
    const std::shared_ptr<IFileBackend> backendRef = workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
    // A remote backend skips the escape check, whereas a missing backend counts as local and is
    // checked.
    if ((!backend || !backend->isRemote())
        && FsToolSupport::escapesWorkspace(workspace, abs, true)) {
        out.failure = FsToolSupport::failEscaped();
        return out;
    }
    bool regular = false;
    if (backend) {
        const FileStat st = backend->stat(abs);
        regular = st.exists && st.isFile;
    } else {
        const QFileInfo info(abs);
        regular = info.exists() && info.isFile();
    }
    // A directory ends here too and is reported as not_found, like a missing path.
    if (!regular) {
        out.failure = ToolResult::fail(404, QStringLiteral("not_found"),
                                       QStringLiteral("File not found"));
        return out;
    }
    out.ok = true;
    return out;
}

// Without a deadline a hop may take 15000 ms. With one it gets what is left at this moment, so
// successive hops draw on the same budget: 1200 ms left gives 1200, and an overrun gives 0 rather
// than a negative wait.
int hopTimeoutMs(const ToolExecutionContext &context)
{
    const qint64 remaining = context.remainingMs();
    if (context.deadlineMs <= 0)
        return kNoDeadlineWaitMs;
    return int(std::clamp<qint64>(remaining, 0, 2147483647));
}

// The upcast needs the full LspManager type, so code that has just a forward declaration can call
// this instead.
QObject *managerObject(LspManager *manager)
{
    return manager;
}

// An empty optional means the hop brought back no answer, which callers must keep apart from an
// answer of false.
std::optional<bool> hopBool(LspManager *manager, const ToolExecutionContext &context,
                            std::function<bool()> fn)
{
    return hopValue<bool>(manager, context, std::move(fn));
}

bool hopVoid(LspManager *manager, const ToolExecutionContext &context, std::function<void()> fn)
{
    return ThreadHop::call(manager, hopTimeoutMs(context), std::move(fn));
}

ToolResult failTimeout()
{
    return ToolResult::fail(504, QStringLiteral("timeout"), QStringLiteral("LSP request timed out"));
}

// On false, hopDropped tells the two kinds of failure apart: set, the manager's thread did not
// answer and error is untouched; clear, error says what went wrong. openedHere becomes true only
// when this call opened the document, which is what obliges the caller to close it.
bool ensureDocumentOpen(LspManager *manager, WorkspaceService *workspace,
                        const QString &absolutePath, bool &openedHere, QString &error,
                        const ToolExecutionContext &context, bool &hopDropped)
{
    openedHere = false;
    hopDropped = false;
    if (!manager) {
        error = QStringLiteral("LSP manager missing");
        return false;
    }
    const auto open = hopBool(manager, context,
                              [manager, absolutePath] { return manager->isDocumentOpen(absolutePath); });
    if (!open) {
        hopDropped = true;
        return false;
    }
    if (*open)
        return true;
    // Reading happens between the two hops, on the calling thread, so the manager's thread is not
    // tied up by the read when the caller runs elsewhere.
    QByteArray bytes;
    const std::shared_ptr<IFileBackend> backendRef =
        workspace ? workspace->fileBackendRef() : nullptr;
    IFileBackend *backend = backendRef.get();
    if (backend) {
        const FileIoResult read = backend->read(absolutePath, 0, kDocumentCap + 1);
        if (!read.ok) {
            error = read.errorMessage;
            return false;
        }
        bytes = read.data;
    } else {
        QFile file(absolutePath);
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
            return false;
        }
        bytes = file.read(kDocumentCap + 1);
    }
    if (bytes.size() > kDocumentCap)
        bytes.truncate(kDocumentCap);
    const QString text = QString::fromUtf8(bytes);
    if (!hopVoid(manager, context,
                 [manager, absolutePath, text] { manager->documentOpened(absolutePath, text); })) {
        hopDropped = true;
        return false;
    }
    openedHere = true;
    return true;
}

// From another thread the close is posted without waiting, so it still goes out when the tool's
// deadline has already passed. Qt discards the posted call if the manager is destroyed first.
void closeDocumentLater(LspManager *manager, const QString &absolutePath)
{
    if (!manager)
        return;
    if (QThread::currentThread() == manager->thread()) {
        manager->documentClosed(absolutePath);
        return;
    }
    QMetaObject::invokeMethod(
        manager, [manager, absolutePath] { manager->documentClosed(absolutePath); },
        Qt::QueuedConnection);
}

// A result that is neither ok nor carries an error code means the wait ended without an outcome,
// and is reported as a timeout.
static ToolResult finishedResult(const ToolResult &r)
{
    if (r.ok || !r.errorCode.isEmpty())
        return r;
    return failTimeout();
}

// The issue function starts the request and receives the state by shared pointer, so a reply that
// comes after this function has returned still finds valid memory. Other events of the calling
// thread keep running during the wait.
ToolResult waitForLsp(const ToolExecutionContext &context,
                      const std::function<void(const std::shared_ptr<LspWaitState> &)> &issue)
{
    auto state = std::make_shared<LspWaitState>();
    QEventLoop loop;
    {
        QMutexLocker lock(&state->mutex);
        state->loop = &loop;
    }
    // Called without the mutex held, since a request that fails or answers at once calls
    // complete(), which locks it.
    issue(state);
    {
        QMutexLocker lock(&state->mutex);
        // An answer that is already there needs no loop. The pointer is cleared under the mutex
        // because the QEventLoop dies with this frame.
        if (state->done) {
            state->loop = nullptr;
            return finishedResult(state->result);
        }
    }
    QTimer poll(&loop);
    poll.setInterval(kPollMs);
    const ToolExecutionContext pollContext = context;
    // Cancellation is noticed by polling, every 50 ms, and ends the wait with the result that
    // toolShouldAbort filled in.
    QObject::connect(&poll, &QTimer::timeout, &loop, [state, pollContext] {
        ToolResult abort;
        if (toolShouldAbort(pollContext, &abort))
            state->complete(abort);
    });
    QTimer deadline(&loop);
    deadline.setSingleShot(true);
    const qint64 remaining = context.remainingMs();
    // With 10 ms left the timer is set to 50; the upper clamp keeps the 64-bit value within the
    // int that QTimer takes.
    deadline.setInterval(remaining < 0 ? kNoDeadlineWaitMs
                                       : int(std::clamp<qint64>(remaining, kPollMs, 2147483647)));
    QObject::connect(&deadline, &QTimer::timeout, &loop,
                     [state] { state->complete(failTimeout()); });
    poll.start();
    deadline.start();
    // A completion that came between the check above and here posted its quit already.
    loop.exec();
    ToolResult result;
    {
        QMutexLocker lock(&state->mutex);
        // Also needed when the loop ended without a completion, for instance because the
        // application is quitting: a late complete() then returns before it reaches the loop
        // pointer.
        state->done = true;
        state->loop = nullptr;
        result = state->result;
    }
    return finishedResult(result);
}

QJsonObject listOutputSchema(const QString &listKey)
{
    QJsonObject props;
    props.insert(listKey, arrayProp(objectSchema(QJsonObject(), {}, true), QString()));
    props.insert(QStringLiteral("count"), integerProp(QString(), 0, 0, false));
    return objectSchema(props, {listKey, QStringLiteral("count")}, true);
}

// An empty list is still a success, with count 0.
ToolResult locationsResult(const QList<LspLocation> &locations, WorkspaceService *workspace)
{
    QJsonArray array;
    for (const LspLocation &location : locations)
        array.append(locationJson(location, workspace));
    QJsonObject data;
    data.insert(QStringLiteral("locations"), array);
    data.insert(QStringLiteral("count"), array.size());
    return ToolResult::success(data);
}

// Matches are filtered again by name, as a case-insensitive substring: "open" keeps "ReopenFile",
// while a looser match such as "rof" for the same name is dropped. An empty query keeps every
// symbol.
QJsonArray workspaceSymbolsJson(const QList<LspWorkspaceSymbol> &symbols, const QString &query)
{
    QJsonArray array;
    for (const LspWorkspaceSymbol &s : symbols) {
        if (!query.isEmpty() && !s.name.contains(query, Qt::CaseInsensitive))
            continue;
        QJsonObject o;
        o.insert(QStringLiteral("name"), s.name);
        o.insert(QStringLiteral("container"), s.containerName);
        o.insert(QStringLiteral("kind"), s.kind);
        o.insert(QStringLiteral("path"), s.relativePath.isEmpty() ? s.absolutePath : s.relativePath);
        o.insert(QStringLiteral("line"), s.line);
        o.insert(QStringLiteral("column"), s.column);
        array.append(o);
    }
    return array;
}

// With an open workspace the path is made relative to its root, and a file outside it gets a
// climbing path: root /w/app and /w/lib/a.h give ../lib/a.h. Line and column numbers stay 1-based,
// as in the record.
QJsonObject locationJson(const LspLocation &location, WorkspaceService *workspace)
{
    QString path = location.absolutePath;
    // A backslash is a byte of a name, never a separator.
    if (workspace && workspace->isOpen())
        path = QDir(workspace->root()).relativeFilePath(path);
    QJsonObject o;
    o.insert(QStringLiteral("path"), path);
    o.insert(QStringLiteral("line"), location.line);
    o.insert(QStringLiteral("column"), location.column);
    o.insert(QStringLiteral("end_line"), location.endLine);
    o.insert(QStringLiteral("end_column"), location.endColumn);
    return o;
}

QJsonObject symbolJson(const LspDocumentSymbol &symbol)
{
    return LspManager::symbolToJson(symbol);
}

// A missing or non-numeric value, including the string "5", reads as 1. Clamping comes before the
// cast because converting a double outside int's range is undefined; 1e12 becomes 2147483647, and
// 3.9 is cut to 3.
int positionArgument(const QJsonObject &arguments, const QString &key)
{
    const QJsonValue v = arguments.value(key);
    if (!v.isDouble())
        return 1;
    return int(std::clamp<double>(v.toDouble(), -2147483648.0, 2147483647.0));
}

// True means the tool must stop and return *out. An abort is looked at first, so it takes
// precedence over a missing manager.
bool failsBeforeRequest(LspManager *manager, const ToolExecutionContext &context, ToolResult *out)
{
    if (toolShouldAbort(context, out))
        return true;
    if (manager)
        return false;
    *out = ToolResult::fail(503, QStringLiteral("lsp_unavailable"),
                            QStringLiteral("LSP manager missing"));
    return true;
}

// The request is a pointer to an LspManager member, so tools that return locations differ just in
// the member they pass. The reply callback holds the state by value, which lets it outlast the
// wait.
ToolResult runLocationRequest(LspManager *manager, WorkspaceService *workspace,
                              const QJsonObject &arguments, const ToolExecutionContext &context,
                              LocationRequest request)
{
    const int line = positionArgument(arguments, QStringLiteral("line"));
    const int column = positionArgument(arguments, QStringLiteral("column"));
    return runFileRequest(
        manager, workspace, arguments, context,
        [=](const QString &path, const std::shared_ptr<LspWaitState> &state) {
            (manager->*request)(path, line, column, [state, workspace](const QList<LspLocation> &found) {
                state->complete(locationsResult(found, workspace));
            });
        });
}

// The order matters: the server check comes before the document is opened, so a file without a
// ready server is neither read nor announced.
ToolResult runFileRequest(LspManager *manager, WorkspaceService *workspace,
                          const QJsonObject &arguments, const ToolExecutionContext &context,
                          const std::function<void(const QString &absolutePath,
                                                   const std::shared_ptr<LspWaitState> &)> &issue)
{
    ToolResult early;
    if (failsBeforeRequest(manager, context, &early))
        return early;
    const ResolvedWorkspaceFile file =
        resolveWorkspaceFile(workspace, arguments.value(QStringLiteral("path")).toString());
    if (!file.ok)
        return file.failure;
    const QString abs = file.resolved.absolutePath;
    const auto ready =
        hopBool(manager, context, [manager, abs] { return manager->hasReadyClientForPath(abs); });
    if (!ready)
        return failTimeout();
    if (!*ready)
        return ToolResult::fail(503, QStringLiteral("lsp_unavailable"),
                                QStringLiteral("No ready language server for this file"));
    bool openedHere = false;
    bool dropped = false;
    QString error;
    if (!ensureDocumentOpen(manager, workspace, abs, openedHere, error, context, dropped)) {
        if (dropped)
            return failTimeout();
        return ToolResult::fail(500, QStringLiteral("io_error"), error);
    }
    // Capturing by reference is enough here, since waitForLsp calls the lambda before it returns;
    // what has to live longer is the state.
    const ToolResult result =
        waitForLsp(context, [&](const std::shared_ptr<LspWaitState> &state) { issue(abs, state); });
    // Closed after the wait, whatever its outcome, so the server still has the document while it
    // works on the answer. A document that was already open stays open for whoever opened it.
    if (openedHere)
        closeDocumentLater(manager, abs);
    return result;
}

} // namespace LspToolSupport
