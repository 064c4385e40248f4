/*
 * Holds the Local API's rows of paths, methods, guards and handlers, and takes one request from
 * its path to a finished response. dispatch finds the row with match, wraps the request in a
 * context and passes both to runRoute, which tests the method, runs the guard and calls the
 * handler. Guards and body or name readers share one convention: an empty byte array means go on,
 * anything else is the complete error response to send back. Tool-backed routes parse the body,
 * take its names, call the registry and turn the ToolResult into JSON. The table's own state is
 * the route list and an optional permission check; neither is locked, so set both up before
 * requests run.
 */
#include "localapi/LocalApiRouteTable.h"

#include "app/ServiceCore.h"
#include "core/JsonText.h"
#include "localapi/FileRoutes.h"
#include "localapi/AgentRoutes.h"
#include "localapi/GitRoutes.h"
#include "localapi/LocalApiServer.h"
#include "localapi/LspRoutes.h"
#include "localapi/PermissionRoutes.h"
#include "localapi/ProjectRoutes.h"
#include "localapi/SearchRoutes.h"
#include "localapi/StatusRoutes.h"
#include "localapi/TerminalRoutes.h"
#include "localapi/ToolRoutes.h"
#include "tools/ToolRegistry.h"
#include "tools/ToolResult.h"
#include "workspace/FileNameBytes.h"
#include "workspace/WorkspaceService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

namespace {

using Route = LocalApiRouteTable::Route;
using Guard = LocalApiRouteTable::Guard;

// A body as a reader should see it: a mark that opens the body is dropped, as any reader
// may, and every other U+FEFF is escaped, since Qt's reader would drop the raw bytes where a
// string starts and a name that begins with the character would lose it.
QByteArray keptByteOrderMarks(const QByteArray &body)
{
    // Most work is avoided here: without a mark in the body the same bytes go straight to the
    // parser.
    if (!body.contains("\xEF\xBB\xBF"))
        return body;
    // mid(3) drops the three bytes of one leading mark. A second mark right behind it stays and is
    // escaped like those further in.
    QByteArray out = body.startsWith("\xEF\xBB\xBF") ? body.mid(3) : body;
    JsonText::escapeByteOrderMarks(out);
    return out;
}

// Set when the program starts, and read by builtinRoutes. A table built by a static object in
// another source file might come first and see them empty.
const QString kGet = QStringLiteral("GET");
const QString kPost = QStringLiteral("POST");

// The 409 that searchGuard and languageServerGuard share for a missing or closed workspace.
QByteArray workspaceRequired(const QString &requestId)
{
    return LocalApiServer::jsonError(409, "Conflict", QStringLiteral("workspace_required"),
                                     QStringLiteral("Open a workspace first."), requestId);
}

// `what` completes a sentence shown to the caller: "search" gives "Workspace does not provide
// search."
QByteArray capabilityUnavailable(const QString &what, const QString &requestId)
{
    return LocalApiServer::jsonError(503, "Service Unavailable",
                                     QStringLiteral("capability_unavailable"),
                                     QStringLiteral("Workspace does not provide %1.").arg(what),
                                     requestId);
}

// Builds a row matched by comparing the whole path. The pattern stays empty, which is how match
// tells it from an id row, and thread, order and blank-body handling keep their defaults until
// builtinRoutes adjusts them. Without a handler the row answers through notAvailable.
Route exact(const QStringList &methods, const QString &path, const QString &wrongMethod,
            Guard guard, const QStringList &bodyMethods,
            LocalApiRouteTable::Handler handler = &LocalApiRouteTable::notAvailable)
{
    Route route;
    route.methods = methods;
    route.path = path;
    route.wrongMethod = wrongMethod;
    route.guard = guard;
    route.bodyMethods = bodyMethods;
    route.handler = std::move(handler);
    return route;
}

// Builds a row matched by a regular expression whose first capture group becomes the context's id.
// The pattern must carry its own ^ and $, since match would otherwise accept it anywhere inside a
// path.
Route withId(const QStringList &methods, const QString &pattern, const QString &wrongMethod,
             Guard guard, const QStringList &bodyMethods,
             LocalApiRouteTable::Handler handler = &LocalApiRouteTable::notAvailable)
{
    // The pattern text is kept in `path` too, so builtinRoutes can find the row by it later.
    Route route = exact(methods, pattern, wrongMethod, guard, bodyMethods, std::move(handler));
    route.pattern = QRegularExpression(pattern);
    return route;
}

// A route that hands its whole body to one file tool, names in the forms that travel.
LocalApiRouteTable::Handler toolRoute(const char *tool)
{
    // Converted once and captured by value, so the handler does not depend on the caller's pointer
    // staying alive.
    const QString name = QString::fromLatin1(tool);
    return [name](const LocalApiRouteContext &context) {
        return FileRoutes::toolWithBody(name, context);
    };
}

// Builds the rows first and then sets, by path, the few properties that exact and withId have no
// parameter for.
QList<Route> builtinRoutes()
{
    const Guard none = Guard::None;
    const QStringList get{kGet};
    const QStringList post{kPost};
    const QStringList getPost{kGet, kPost};
    const QStringList noBody;
    const QString useGet = QStringLiteral("Use GET");
    const QString usePost = QStringLiteral("Use POST");
    const QString useGetOrPost = QStringLiteral("Use GET or POST");

    // The arguments are methods, path, 405 message, guard, methods with a JSON body, and handler.
    // For /v1/tasks a GET therefore has bodyExpected false and a POST has it true. An id is [^/]+,
    // so "/v1/tasks/7/cancel" fits the cancel row with id "7" and cannot fit the plain task row,
    // whose id may not hold a slash.
    QList<Route> rows{
        exact({kGet, QStringLiteral("HEAD")}, QStringLiteral("/v1/status"), useGet, none, noBody,
              &StatusRoutes::status),
        exact(get, QStringLiteral("/v1/events"), useGet, none, noBody, &StatusRoutes::events),
        exact(getPost, QStringLiteral("/v1/tasks"), useGetOrPost, none, post,
              &StatusRoutes::tasks),
        withId(post, QStringLiteral("^/v1/tasks/([^/]+)/cancel$"), usePost, none, noBody,
               &StatusRoutes::cancelTask),
        withId(get, QStringLiteral("^/v1/tasks/([^/]+)$"), useGet, none, noBody,
               &StatusRoutes::task),
        exact(post, QStringLiteral("/v1/projects/open"), usePost, none, post,
              &ProjectRoutes::open),
        exact(get, QStringLiteral("/v1/projects/current"), useGet, none, noBody,
              &ProjectRoutes::current),
        exact(post, QStringLiteral("/v1/projects/close"), usePost, none, noBody,
              &ProjectRoutes::close),
        exact(get, QStringLiteral("/v1/files"), useGet, none, noBody, &FileRoutes::list),
        exact(get, QStringLiteral("/v1/files/tree"), useGet, none, noBody, &FileRoutes::tree),
        exact(getPost, QStringLiteral("/v1/files/stat"), useGetOrPost, none, post,
              &FileRoutes::stat),
        exact(post, QStringLiteral("/v1/files/read"), usePost, none, post,
              toolRoute("fs.read")),
        exact(post, QStringLiteral("/v1/files/write"), usePost, none, post,
              toolRoute("fs.write")),
        exact(post, QStringLiteral("/v1/files/create"), usePost, none, post,
              toolRoute("fs.create")),
        exact(post, QStringLiteral("/v1/files/mkdir"), usePost, none, post,
              toolRoute("fs.mkdir")),
        exact(post, QStringLiteral("/v1/files/rename"), usePost, none, post,
              toolRoute("fs.rename")),
        exact(post, QStringLiteral("/v1/files/copy"), usePost, none, post,
              toolRoute("fs.copy")),
        exact(post, QStringLiteral("/v1/files/move"), usePost, none, post,
              toolRoute("fs.move")),
        exact(post, QStringLiteral("/v1/files/delete"), usePost, none, post,
              toolRoute("fs.delete")),
        exact(post, QStringLiteral("/v1/search/grep"), usePost, Guard::Search, post,
              &SearchRoutes::grep),
        exact(post, QStringLiteral("/v1/search/files"), usePost, Guard::Search, post,
              &SearchRoutes::files),
        exact(post, QStringLiteral("/v1/files/watch"), usePost, none, post, &FileRoutes::watch),
        exact(post, QStringLiteral("/v1/files/unwatch-all"), usePost, none, noBody,
              &FileRoutes::unwatchAll),
        exact(get, QStringLiteral("/v1/git/status"), useGet, none, noBody, &GitRoutes::status),
        exact(getPost, QStringLiteral("/v1/git/log"), useGetOrPost, none, post, &GitRoutes::log),
        exact(getPost, QStringLiteral("/v1/git/diff"), useGetOrPost, none, post, &GitRoutes::diff),
        exact(post, QStringLiteral("/v1/git/run"), usePost, none, post, &GitRoutes::run),
        exact(get, QStringLiteral("/v1/lsp/snapshot"), useGet, Guard::LanguageServers, noBody,
              &LspRoutes::snapshot),
        exact(post, QStringLiteral("/v1/lsp/ensure"), usePost, Guard::LanguageServers, noBody,
              &LspRoutes::ensure),
        exact(post, QStringLiteral("/v1/lsp/sync"), usePost, Guard::LanguageServers, post,
              &LspRoutes::sync),
        exact(post, QStringLiteral("/v1/lsp/request"), usePost, Guard::LanguageServers, post,
              &LspRoutes::request),
        exact(post, QStringLiteral("/v1/lsp/apply-edit"), usePost, Guard::LanguageServers, post,
              &LspRoutes::applyEdit),
        exact(get, QStringLiteral("/v1/permissions"), useGet, none, noBody,
              &PermissionRoutes::list),
        exact(post, QStringLiteral("/v1/permissions/grant"), usePost, none, post,
              &PermissionRoutes::grant),
        exact(get, QStringLiteral("/v1/permissions/pending"), useGet, none, noBody,
              &PermissionRoutes::pending),
        exact(post, QStringLiteral("/v1/permissions/resolve"), usePost, none, post,
              &PermissionRoutes::resolve),
        exact(post, QStringLiteral("/v1/permissions/revoke"), usePost, none, post,
              &PermissionRoutes::revoke),
        exact(get, QStringLiteral("/v1/tools"), useGet, none, noBody, &ToolRoutes::catalog),
        exact(post, QStringLiteral("/v1/tools/invoke"), usePost, none, post, &ToolRoutes::invoke),
        exact(post, QStringLiteral("/v1/tools/cancel"), usePost, none, post, &ToolRoutes::cancel),
        exact(getPost, QStringLiteral("/v1/terminals"), useGetOrPost, Guard::Terminals, post,
              &TerminalRoutes::listOrCreate),
        withId(get, QStringLiteral("^/v1/terminals/([^/]+)/snapshot$"), useGet, Guard::Terminals,
               noBody, &TerminalRoutes::snapshot),
        withId(post, QStringLiteral("^/v1/terminals/([^/]+)/write$"), usePost, Guard::Terminals,
               post, &TerminalRoutes::write),
        withId(post, QStringLiteral("^/v1/terminals/([^/]+)/resize$"), usePost, Guard::Terminals,
               post, &TerminalRoutes::resize),
        withId(get, QStringLiteral("^/v1/terminals/([^/]+)/output$"), useGet, Guard::Terminals,
               noBody, &TerminalRoutes::output),
        withId({kGet, QStringLiteral("DELETE")}, QStringLiteral("^/v1/terminals/([^/]+)$"),
               QStringLiteral("Use GET or DELETE"), Guard::Terminals, noBody,
               &TerminalRoutes::terminal),
        exact(post, QStringLiteral("/v1/terminal/run"), usePost, none, post,
              &TerminalRoutes::run),
        exact(post, QStringLiteral("/v1/agent/tasks"), usePost, none, post,
              &AgentRoutes::agentTasks),
        exact({kGet, QStringLiteral("PUT"), kPost}, QStringLiteral("/v1/ai/config"),
              QStringLiteral("Use GET or PUT"), none, {QStringLiteral("PUT"), kPost},
              &AgentRoutes::aiConfig),
    };
    // What reads or writes files, runs git or asks a language server.
    static const QStringList workerPaths{
        QStringLiteral("/v1/files"),        QStringLiteral("/v1/files/tree"),
        QStringLiteral("/v1/files/stat"),   QStringLiteral("/v1/files/read"),
        QStringLiteral("/v1/files/write"),  QStringLiteral("/v1/files/create"),
        QStringLiteral("/v1/files/mkdir"),  QStringLiteral("/v1/files/rename"),
        QStringLiteral("/v1/files/copy"),   QStringLiteral("/v1/files/move"),
        QStringLiteral("/v1/files/delete"), QStringLiteral("/v1/search/grep"),
        QStringLiteral("/v1/search/files"), QStringLiteral("/v1/git/status"),
        QStringLiteral("/v1/git/log"),      QStringLiteral("/v1/git/diff"),
        QStringLiteral("/v1/git/run"),      QStringLiteral("/v1/lsp/request"),
        QStringLiteral("/v1/lsp/apply-edit"), QStringLiteral("/v1/tools/invoke"),
        QStringLiteral("/v1/tools/cancel"),
    };
    // Rows are found by their exact path text, so renaming a path above means changing it here as
    // well; otherwise the row silently falls back to its defaults.
    for (Route &row : rows) {
        // A row missing from workerPaths stays on the server's thread, where slow work would hold
        // up other requests.
        if (workerPaths.contains(row.path))
            row.thread = LocalApiRouteTable::Thread::Worker;
        // Creating a terminal may come with no body at all. The single-terminal row runs its guard
        // first, so a PUT from a caller without terminal permission gets 403, and one with
        // permission gets 405.
        if (row.path == QStringLiteral("/v1/terminals"))
            row.blankBodyIsEmptyObject = true;
        else if (row.path == QStringLiteral("^/v1/terminals/([^/]+)$"))
            row.order = LocalApiRouteTable::Order::GuardFirst;
    }
    return rows;
}

// Picks only the words of the status line; the number is sent as the tool gave it.
QByteArray reasonForToolStatus(int status, bool ok)
{
    // Success is decided by `ok`, not by the number: 202 reads "Accepted" and other successful
    // statuses read "OK".
    if (ok)
        return status == 202 ? QByteArrayLiteral("Accepted") : QByteArrayLiteral("OK");
    switch (status) {
    case 403:
        return QByteArrayLiteral("Forbidden");
    case 404:
        return QByteArrayLiteral("Not Found");
    case 408:
        return QByteArrayLiteral("Request Timeout");
    // Needs its own case, since the default below treats only numbers above 499 as server errors.
    case 499:
        return QByteArrayLiteral("Client Closed Request");
    default:
        // A 503 thus reads "Internal Server Error" and a 422 reads "Bad Request".
        return status > 499 ? QByteArrayLiteral("Internal Server Error")
                            : QByteArrayLiteral("Bad Request");
    }
}

} // namespace

// Asks the check set on the table when there is one, else the core's permission engine, else
// refuses.
PermissionCheck LocalApiRouteContext::checkPermission(const QString &permission) const
{
    if (permissionCheck)
        return permissionCheck(permission);
    if (core && core->permissions())
        return core->permissions()->check(permission);
    // With nobody to ask, the reason is "denied", which permissionRefused reports as
    // "permission_denied" and not as something the user could still be asked about.
    PermissionCheck refused;
    refused.reason = QStringLiteral("denied");
    return refused;
}

// Only rows with blankBodyIsEmptyObject accept a blank body: there "" or " \n" gives {} and
// success. On other rows the same body reaches the JSON parser and ends as a 400.
QByteArray LocalApiRouteContext::parseBody(QJsonObject *out) const
{
    if (blankBodyIsEmptyObject && request.body.trimmed().isEmpty()) {
        *out = QJsonObject();
        return QByteArray();
    }
    return LocalApiRouteTable::parseBody(request, out);
}

LocalApiRouteTable::LocalApiRouteTable()
    : m_routes(builtinRoutes())
{
}

LocalApiRouteTable::~LocalApiRouteTable() = default;

const QList<LocalApiRouteTable::Route> &LocalApiRouteTable::routes() const
{
    return m_routes;
}

// A row with the path of a built-in one takes its place, as match stops at the first fit.
// Prepending may move the rows in memory, so a pointer obtained from match earlier must not be
// used afterwards.
void LocalApiRouteTable::addRouteFirst(const Route &route)
{
    m_routes.prepend(route);
}

// Each context holds its own copy of the check, so a request already under way keeps the one it
// started with.
void LocalApiRouteTable::setPermissionCheck(std::function<PermissionCheck(const QString &)> check)
{
    m_permissionCheck = std::move(check);
}

// Ignores the row's `thread`: a caller that wants worker routes off its own thread has to use
// match and runRoute itself.
QByteArray LocalApiRouteTable::dispatch(const LocalHttpRequest &request, ServiceCore *core) const
{
    QString id;
    const Route *route = match(request.path, &id);
    if (!route)
        return unknownPath(request);
    // The values follow the member order of LocalApiRouteContext, so a member added or moved there
    // must be matched here. The request is held by reference and has to outlive the context. The
    // final null is the cancel token: cancelled() stays false on this path.
    const LocalApiRouteContext context{request, core, id, route->takesBody(request.method),
                                       route->blankBodyIsEmptyObject, m_permissionCheck, nullptr};
    return runRoute(*route, context);
}

// Looks at the path alone, so a known path with the wrong method ends as a 405 from runRoute and
// not as a 404. The pointer refers into m_routes and is good only while that list is unchanged.
const LocalApiRouteTable::Route *LocalApiRouteTable::match(const QString &path, QString *id) const
{
    for (const Route &route : m_routes) {
        // A default-built QRegularExpression counts as valid, so the test for an empty pattern is
        // what sends exact rows on to the comparison below.
        if (route.pattern.isValid() && !route.pattern.pattern().isEmpty()) {
            // For "/v1/terminals/ab/output" the output row matches and captures "ab".
            const QRegularExpressionMatch found = route.pattern.match(path);
            if (!found.hasMatch())
                continue;
            *id = found.captured(1);
            return &route;
        }
        if (route.path == path) {
            // Clears what the caller's string may still hold, as an exact row has no id.
            id->clear();
            return &route;
        }
    }
    // `id` is left as it was when nothing fits, so callers must test the pointer before reading
    // it.
    return nullptr;
}

// Returns a copy for callers that build their own context; a later setPermissionCheck does not
// reach it.
std::function<PermissionCheck(const QString &)> LocalApiRouteTable::permissionCheck() const
{
    return m_permissionCheck;
}

QByteArray LocalApiRouteTable::unknownPath(const LocalHttpRequest &request)
{
    return LocalApiServer::jsonError(404, "Not Found", QStringLiteral("not_found"),
                                     QStringLiteral("Unknown path"), request.requestId);
}

// Each step ends the request when it has an answer, so the handler sees only an allowed method
// that has passed the guard. It reads nothing but its arguments, which is why it can be static and
// run on a worker thread.
QByteArray LocalApiRouteTable::runRoute(const Route &route, const LocalApiRouteContext &context)
{
    const auto wrongMethod = [&] {
        return LocalApiServer::jsonError(405, "Method Not Allowed",
                                         QStringLiteral("method_not_allowed"), route.wrongMethod,
                                         context.request.requestId);
    };
    const bool allowed = route.methods.contains(context.request.method);
    if (route.order == Order::MethodFirst && !allowed)
        return wrongMethod();
    // An empty result means the guard let the request pass.
    const QByteArray refused = runGuard(route.guard, context);
    if (!refused.isEmpty())
        return refused;
    // Only GuardFirst rows can still fail here; MethodFirst rows were turned away above.
    if (!allowed)
        return wrongMethod();
    // Calling an empty std::function throws, so a row given to addRouteFirst must have its handler
    // set.
    return route.handler(context);
}

// Maps a row's guard to the function that does the check; the result is empty to pass or the
// complete refusal.
QByteArray LocalApiRouteTable::runGuard(Guard guard, const LocalApiRouteContext &context)
{
    switch (guard) {
    case Guard::None:
        return QByteArray();
    case Guard::Search:
        return searchGuard(context);
    case Guard::LanguageServers:
        return languageServerGuard(context);
    case Guard::Terminals:
        return terminalGuard(context);
    }
    // Reached when no case returned, and empty means pass. A new Guard value therefore needs its
    // own case above, or its routes would run unguarded.
    return QByteArray();
}

// Splits a raw query string into decoded keys and values, one value for each key.
QHash<QString, QString> LocalApiRouteTable::parseQuery(const QString &query)
{
    QHash<QString, QString> items;
    const QUrlQuery parsed(query);
    // FullyDecoded turns percent escapes into characters, so "%2F" arrives as "/"; a plus sign
    // stays a plus sign. insert replaces, so "a=1&a=2" leaves "2".
    for (const auto &[key, value] : parsed.queryItems(QUrl::FullyDecoded))
        items.insert(key, value);
    return items;
}

// Gives callers a limit of at least 1 whatever the text holds, so bad input shrinks the answer and
// does not fail the request.
int LocalApiRouteTable::queryLimit(const QString &text)
{
    bool ok = false;
    const int limit = text.toInt(&ok, 10);
    // "25" gives 25, while "0", "-3", "" and "abc" give 1. "3000000000" does not fit an int, so ok
    // is false and it gives 1 as well, not a huge limit.
    return ok && limit >= 1 ? limit : 1;
}

qint64 LocalApiRouteTable::querySeq(const QString &text)
{
    bool ok = false;
    const qint64 seq = text.toLongLong(&ok, 10);
    // "-5" stays -5; empty text, "abc" or a number beyond 64 bits gives 0.
    return ok ? seq : 0;
}

QByteArray LocalApiRouteTable::jsonResponse(int status, const QByteArray &reason,
                                            const QJsonObject &body, const QString &requestId)
{
    return LocalApiServer::buildResponse(status, reason, QByteArrayLiteral("application/json"),
                                         LocalApiServer::jsonBody(body), requestId);
}

// Fills `out` only on success and leaves it untouched otherwise. The request's own body is not
// changed, since the byte order marks are handled on a copy.
QByteArray LocalApiRouteTable::parseBody(const LocalHttpRequest &request, QJsonObject *out)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(keptByteOrderMarks(request.body), &error);
    // Valid JSON is not enough: "[1]" parses without error but is not an object, so it gets the
    // same 400 as broken syntax.
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        *out = document.object();
        return QByteArray();
    }
    return LocalApiServer::jsonError(400, "Bad Request", QStringLiteral("invalid_json"),
                                     QStringLiteral("Request body must be a JSON object"),
                                     request.requestId);
}

// Tests from the general to the particular: workspace (409), capability (503), then permission
// (403). A caller who lacks both a workspace and the permission is told about the workspace.
QByteArray LocalApiRouteTable::searchGuard(const LocalApiRouteContext &context)
{
    const QString &id = context.request.requestId;
    // A missing core is treated like a missing workspace and ends in the same 409.
    WorkspaceService *workspace = context.core ? context.core->workspace() : nullptr;
    if (!workspace || !workspace->isOpen())
        return workspaceRequired(id);
    if (!workspace->hasCapability(WorkspaceCapability::Search))
        return capabilityUnavailable(QStringLiteral("search"), id);
    const QString permission = QStringLiteral("fs.read");
    // Searching reveals file contents and names, so it asks for the permission to read files.
    const PermissionCheck check = context.checkPermission(permission);
    if (check.allowed)
        return QByteArray();
    return permissionRefused(permission, check, id);
}

// Answers 500 when there is no manager at all, before the state of the workspace is considered.
QByteArray LocalApiRouteTable::languageServerGuard(const LocalApiRouteContext &context)
{
    const QString &id = context.request.requestId;
    // The core is tested before it is used, and the code below relies on it being non-null.
    if (!context.core || !context.core->lsp()) {
        return LocalApiServer::jsonError(500, "Internal Server Error",
                                         QStringLiteral("lsp_unavailable"),
                                         QStringLiteral("LSP manager is not available."), id);
    }
    WorkspaceService *workspace = context.core->workspace();
    if (!workspace || !workspace->isOpen())
        return workspaceRequired(id);
    if (!workspace->hasCapability(WorkspaceCapability::Lsp))
        return capabilityUnavailable(QStringLiteral("language servers"), id);
    return QByteArray();
}

QByteArray LocalApiRouteTable::terminalGuard(const LocalApiRouteContext &context)
{
    // Either permission is enough, and the second is asked only when the first is refused.
    if (context.checkPermission(QStringLiteral("terminal.session")).allowed
        || context.checkPermission(QStringLiteral("terminal.execute")).allowed)
        return QByteArray();
    // The refusal has one fixed code and message, so a "requires_ask" reason is not passed on here
    // as permissionRefused would do.
    return LocalApiServer::jsonError(403, "Forbidden", QStringLiteral("permission_denied"),
                                     QStringLiteral("terminal.session permission required"),
                                     context.request.requestId);
}

QByteArray LocalApiRouteTable::permissionRefused(const QString &permission,
                                                 const PermissionCheck &check,
                                                 const QString &requestId)
{
    // Keeps "requires_ask" apart from other reasons, so a client can tell a permission that needs
    // the user's answer from one that is refused.
    const QString code = check.reason == QStringLiteral("requires_ask")
                             ? QStringLiteral("permission_requires_ask")
                             : QStringLiteral("permission_denied");
    // Both values go in with one arg call, so a percent sign in the first is not taken for a
    // placeholder. For "fs.read" and "denied" it reads "Permission 'fs.read' is not allowed
    // (denied)".
    return LocalApiServer::jsonError(
        403, "Forbidden", code,
        QStringLiteral("Permission '%1' is not allowed (%2)").arg(permission, check.reason),
        requestId);
}

// The two outcomes have different shapes: success sends the tool's data as the whole body, failure
// sends one object under "error". The HTTP status is the tool's own in both.
QByteArray LocalApiRouteTable::toolResultResponse(const ToolResult &result,
                                                  const LocalHttpRequest &request)
{
    const QByteArray reason = reasonForToolStatus(result.status, result.ok);
    if (result.ok)
        return jsonResponse(result.status, reason, result.data, request.requestId);

    // The tool's own request id wins inside the error object when it has one; the response itself
    // is still built with the id of the HTTP request.
    QJsonObject error{
        {QStringLiteral("code"), result.errorCode},
        {QStringLiteral("message"), FileNameBytes::display(result.errorMessage)},
        {QStringLiteral("request_id"), result.metadata.requestId.isEmpty()
                                           ? request.requestId
                                           : result.metadata.requestId},
        {QStringLiteral("retryable"), result.error.retryable},
        {QStringLiteral("lifecycle"), toolLifecycleToString(result.metadata.lifecycle)},
        {QStringLiteral("duration_ms"), result.metadata.durationMs},
    };
    // Category and details are left out when empty, so a reader of the answer has to treat both as
    // optional.
    if (!result.error.category.isEmpty())
        error.insert(QStringLiteral("category"), result.error.category);
    if (!result.error.details.isEmpty())
        error.insert(QStringLiteral("details"), result.error.details);
    return jsonResponse(result.status, reason, QJsonObject{{QStringLiteral("error"), error}},
                        request.requestId);
}

// Passes the arguments on as they are, so a caller that takes names from outside must have run
// takeNames on them first, as invokeToolWithBody does.
QByteArray LocalApiRouteTable::invokeTool(const QString &tool, const QJsonObject &arguments,
                                          const LocalApiRouteContext &context)
{
    // A missing core and a missing registry give the same 500, and past this test the core is
    // known to be there.
    ToolRegistry *tools = context.core ? context.core->tools() : nullptr;
    if (!tools) {
        return LocalApiServer::jsonError(500, "Internal Server Error",
                                         QStringLiteral("unavailable"),
                                         QStringLiteral("Tool registry missing"),
                                         context.request.requestId);
    }
    return toolResultResponse(tools->invoke(tool, arguments, userCallOptions(context)),
                              context.request);
}

// Without a core userStarted is false, so an unknown mode never counts as the user's own call. Any
// mode other than "host" does.
ToolInvokeOptions LocalApiRouteTable::userCallOptions(const LocalApiRouteContext &context)
{
    ToolInvokeOptions options;
    // Outside host mode the token is the user's own, so its calls are the user's (a write
    // with "apply" goes to disk at once). In host mode the desktop holds the token and says
    // itself whose call it forwards.
    options.userStarted = context.core && context.core->runtimeMode() != QLatin1String("host");
    // A caller that hangs up cancels its call.
    options.cancelToken = context.cancel;
    return options;
}

QByteArray LocalApiRouteTable::invokeToolWithBody(const QString &tool,
                                                  const LocalApiRouteContext &context)
{
    QJsonObject body;
    // Goes through the context and not the static parser, so a row's blank-body setting is
    // honoured.
    QByteArray invalid = context.parseBody(&body);
    // Names are decoded in place before the tool sees them, and only once the body has parsed.
    if (invalid.isEmpty())
        invalid = takeNames(&body, context.request.requestId);
    // Holds either the "invalid_json" or the "invalid_path" answer; the tool has not been started
    // in either case.
    if (!invalid.isEmpty())
        return invalid;
    return invokeTool(tool, body, context);
}

namespace {

QByteArray invalidPath(const QString &message, const QString &requestId)
{
    return LocalApiServer::jsonError(400, "Bad Request", QStringLiteral("invalid_path"), message,
                                     requestId);
}

// `key` may be a place inside the body, as in "'paths[2]' must not contain a NUL character".
QString nulRefusal(const QString &key)
{
    return QStringLiteral("'%1' must not contain a NUL character").arg(key);
}

// The first name under `keys`, at any depth of lists of objects, that holds U+0000.
QString keyHoldingNul(const QJsonObject &object, const QStringList &keys)
{
    // QJsonObject walks its keys in sorted order, so with several bad names the one reported is
    // first by key, not by position in the request text.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QJsonValue value = it.value();
        const bool named = keys.contains(it.key());
        if (named && value.isString() && value.toString().contains(QChar(0)))
            return it.key();
        // Only lists are followed. An object that sits directly under a key, outside a list, is
        // not searched.
        if (!value.isArray())
            continue;
        const QJsonArray items = value.toArray();
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QJsonValue item = items.at(i);
            // List entries count as names only when the list's own key is one: a bad third entry
            // of "paths" is reported as "paths[2]".
            if (named && item.isString() && item.toString().contains(QChar(0)))
                return QStringLiteral("%1[%2]").arg(it.key()).arg(i);
            if (item.isObject()) {
                const QString inner = keyHoldingNul(item.toObject(), keys);
                if (!inner.isEmpty())
                    return QStringLiteral("%1[%2].%3").arg(it.key()).arg(i).arg(inner);
            }
        }
    }
    // Empty stands for no NUL found, which is what takeNames and the recursion above test for.
    return QString();
}

} // namespace

// Decodes first and checks for NUL second, because a harmless-looking base64 text can bring one
// in: "YQBi" stands for the bytes a, NUL, b.
QByteArray LocalApiRouteTable::takeNames(QJsonObject *body, const QString &requestId)
{
    // The same list drives the decoding and the NUL check. A tool argument that carries a file
    // name under another key gets neither until its key is added here.
    static const QStringList keys{
        QStringLiteral("path"),        QStringLiteral("to"),          QStringLiteral("dest"),
        QStringLiteral("paths"),       QStringLiteral("file_path"),   QStringLiteral("target_file"),
        QStringLiteral("target_directory")};
    QString badKey;
    // badKey receives the member that failed, so the message can point to it.
    if (!FileNameBytes::fromTransport(body, keys, &badKey))
        return invalidPath(QStringLiteral("%1 is not valid base64").arg(badKey), requestId);
    const QString nul = keyHoldingNul(*body, keys);
    if (!nul.isEmpty())
        return invalidPath(nulRefusal(nul), requestId);
    return QByteArray();
}

// A refusal returns an empty string, which a valid request can also give, so callers must look at
// `refused` and not at the result. It is not cleared on success and has to be passed in empty.
QString LocalApiRouteTable::queryPath(const LocalApiRouteContext &context, const QString &fallback,
                                      QByteArray *refused)
{
    const QHash<QString, QString> &query = context.request.query;
    const QString key = QStringLiteral("path");
    const QString wire = FileNameBytes::base64Key(key);
    // The fallback applies only when the key is absent: "path=" gives an empty path, not the
    // fallback.
    QString path = query.value(key, fallback);
    // When both forms are given the base64 one wins and the plain text is ignored.
    if (query.contains(wire)) {
        bool ok = false;
        path = FileNameBytes::fromBase64(query.value(wire), &ok);
        if (!ok) {
            *refused = invalidPath(QStringLiteral("%1 is not valid base64").arg(wire),
                                   context.request.requestId);
            return QString();
        }
    }
    // Covers both forms, since "%00" in the plain text decodes to the same character as a zero
    // byte would.
    if (path.contains(QChar(0))) {
        *refused = invalidPath(nulRefusal(key), context.request.requestId);
        return QString();
    }
    return path;
}

// The default handler of exact and withId. A malformed body gets its 400 even though the route
// does nothing yet, and a well-formed one is parsed, dropped and answered with 503.
QByteArray LocalApiRouteTable::notAvailable(const LocalApiRouteContext &context)
{
    // False for a method outside the row's bodyMethods, so a GET is not refused for having no
    // body.
    if (context.bodyExpected) {
        QJsonObject body;
        const QByteArray invalid = context.parseBody(&body);
        if (!invalid.isEmpty())
            return invalid;
    }
    return notAvailableChecksFirst(context);
}

// Answers 503 without looking at the body, so a malformed one goes unreported here.
QByteArray LocalApiRouteTable::notAvailableChecksFirst(const LocalApiRouteContext &context)
{
    return LocalApiServer::jsonError(503, "Service Unavailable", QStringLiteral("unavailable"),
                                     QStringLiteral("Route not available yet"),
                                     context.request.requestId);
}
