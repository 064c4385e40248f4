/*
 * Answers two searches of the open workspace, one through file contents and one over file names.
 * Each route parses the JSON body, lets takeNames settle the file names in it, fills a query whose
 * unset fields keep the query type's own defaults, and runs a WorkspaceSearch built for that one
 * call. A shared helper turns the outcome into the response, picking the status from the outcome's
 * flags and from whether the route counts its error code as the caller's mistake.
 */
#include "localapi/SearchRoutes.h"

#include "app/ServiceCore.h"
#include "localapi/LocalApiRouteTable.h"
#include "localapi/LocalApiServer.h"
#include "search/WorkspaceSearch.h"
#include "tools/ToolSecrets.h"

#include <QJsonObject>

namespace SearchRoutes {

namespace {

// A cancelled outcome is an answer too: the client reads "cancelled" from it.
// Hits quote the files' lines: `redact` puts them through the redaction of tool output.
QByteArray answer(const WorkspaceSearchOutcome &outcome, bool badRequest,
                  const LocalApiRouteContext &context, bool redact = false)
{
    const QString &id = context.request.requestId;
    // The cancelled flag is tested before the error codes, so a cancelled search gets 200 even
    // when ok is false. Failures split below: 400 for input the caller can correct, 409 for the
    // rest.
    if (outcome.ok || outcome.cancelled)
        return LocalApiRouteTable::jsonResponse(
            200, "OK", redact ? redactToolData(outcome.toJson()) : outcome.toJson(), id);
    if (badRequest)
        return LocalApiServer::jsonError(400, "Bad Request", outcome.error_code,
                                         outcome.error_message, id);
    return LocalApiServer::jsonError(409, "Conflict", outcome.error_code, outcome.error_message,
                                     id);
}

// The search stops once its caller has hung up.
std::function<bool()> stopWhenGone(const LocalApiRouteContext &context)
{
    // Without a cancel object the result is an empty std::function, which throws when called, so
    // whoever receives it must test it first.
    if (!context.cancel)
        return {};
    return [cancel = context.cancel] { return cancel->isCancelled(); };
}

} // namespace

QByteArray grep(const LocalApiRouteContext &context)
{
    QJsonObject body;
    QByteArray invalid = context.parseBody(&body);
    // Runs only on a body that parsed, and may rewrite it, so the fields have to be read after
    // this step.
    if (invalid.isEmpty())
        invalid = LocalApiRouteTable::takeNames(&body, context.request.requestId);
    if (!invalid.isEmpty())
        return invalid;
    // Values of another type fall back to the defaults; none is clamped here.
    WorkspaceGrepQuery query;
    query.query = body.value(QStringLiteral("query")).toString();
    query.path = body.value(QStringLiteral("path")).toString(query.path);
    query.regex = body.value(QStringLiteral("regex")).toBool(false);
    query.case_sensitive = body.value(QStringLiteral("case_sensitive")).toBool(false);
    query.max_results = body.value(QStringLiteral("max_results")).toInt(query.max_results);
    query.max_file_bytes =
        body.value(QStringLiteral("max_file_bytes")).toInteger(query.max_file_bytes);
    query.include_glob = body.value(QStringLiteral("include_glob")).toString();

    const WorkspaceSearchOutcome outcome =
        WorkspaceSearch(context.core->workspace()).grep(query, stopWhenGone(context));
    // A pattern that does not compile is the caller's mistake as much as a malformed field, hence
    // two codes here where the file-name search has one.
    const bool badRequest = outcome.error_code == QLatin1String("invalid_input")
                            || outcome.error_code == QLatin1String("invalid_regex");
    return answer(outcome, badRequest, context, true);
}

QByteArray files(const LocalApiRouteContext &context)
{
    QJsonObject body;
    QByteArray invalid = context.parseBody(&body);
    if (invalid.isEmpty())
        invalid = LocalApiRouteTable::takeNames(&body, context.request.requestId);
    if (!invalid.isEmpty())
        return invalid;
    WorkspaceFileQuery query;
    query.pattern = body.value(QStringLiteral("pattern")).toString();
    query.path = body.value(QStringLiteral("path")).toString(query.path);
    query.max_results = body.value(QStringLiteral("max_results")).toInt(query.max_results);

    const WorkspaceSearchOutcome outcome =
        WorkspaceSearch(context.core->workspace()).findFiles(query, stopWhenGone(context));
    return answer(outcome, outcome.error_code == QLatin1String("invalid_input"), context);
}

} // namespace SearchRoutes
