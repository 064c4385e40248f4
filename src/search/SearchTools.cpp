/*
 * Turns a finished workspace search into the tool result its caller sees, and supplies the stop
 * test and the schema of the answer. fromOutcome sorts the outcome into cancelled, refused or
 * found, in that order, and the keys it writes have to stay in step with those outputSchema
 * declares. cancelFn wraps the tool's abort check as the plain function a search can poll.
 */
#include "search/SearchTools.h"

#include "search/WorkspaceSearch.h"
#include "tools/ToolExecutionContext.h"
#include "tools/ToolJsonSchema.h"

#include <QJsonArray>

namespace SearchTools {

ToolResult fromOutcome(const WorkspaceSearchOutcome &outcome, bool withLines)
{
    // A cancelled outcome is also not ok; the cancel is what the caller must see.
    if (outcome.cancelled)
        return ToolResult::fail(499, QStringLiteral("cancelled"), QStringLiteral("Cancelled"));
    if (!outcome.ok) {
        // A code not listed here falls to 400: "not_a_directory" gives 404, while
        // "path_outside_workspace" or "invalid_regex" gives 400.
        const bool missing = outcome.error_code == QLatin1String("not_found")
                             || outcome.error_code == QLatin1String("path_not_found")
                             || outcome.error_code == QLatin1String("not_a_directory");
        return ToolResult::fail(missing ? 404 : 400, outcome.error_code, outcome.error_message);
    }
    QJsonArray matches;
    for (const WorkspaceSearchHit &hit : outcome.hits) {
        QJsonObject match{{QStringLiteral("path"), hit.path},
                          {QStringLiteral("name"), hit.name},
                          {QStringLiteral("type"), hit.type}};
        if (withLines) {
            match.insert(QStringLiteral("line"), hit.line);
            match.insert(QStringLiteral("snippet"), hit.snippet);
        }
        matches.append(match);
    }
    ToolResult result = ToolResult::success({{QStringLiteral("matches"), matches},
                                             {QStringLiteral("count"), outcome.count},
                                             {QStringLiteral("files_scanned"), outcome.files_scanned},
                                             {QStringLiteral("truncated"), outcome.truncated}},
                                            200);
    // Files the search left out for their size are part of the answer, not silence.
    if (outcome.files_skipped_large > 0) {
        // These three keys appear only when a file was left out, so a reader has to treat them as
        // optional; outputSchema does not declare them.
        result.data.insert(QStringLiteral("files_skipped_large"), outcome.files_skipped_large);
        result.data.insert(QStringLiteral("skipped_over_bytes"),
                           static_cast<double>(outcome.skipped_over_bytes));
        result.data.insert(QStringLiteral("skipped_large_paths"),
                           QJsonArray::fromStringList(outcome.skipped_large_paths));
    }
    result.metadata.truncated = outcome.truncated;
    return result;
}

std::function<bool()> cancelFn(const ToolExecutionContext &context)
{
    // The result the check is handed lives for one call and is dropped; only the yes or no reaches
    // the search.
    return [context] {
        ToolResult scratch;
        return toolShouldAbort(context, &scratch);
    };
}

QJsonObject outputSchema()
{
    using namespace ToolJsonSchema;
    // The closing list leaves out files_scanned, though fromOutcome sets it on success.
    return objectSchema(
        QJsonObject{
            {QStringLiteral("matches"), arrayProp(objectSchema(QJsonObject(), {}, true), QString())},
            {QStringLiteral("count"), integerProp(QString(), 0, 0, false)},
            {QStringLiteral("files_scanned"), integerProp(QString(), 0, 0, false)},
            {QStringLiteral("truncated"), booleanProp(QString())},
        },
        {QStringLiteral("matches"), QStringLiteral("count"), QStringLiteral("truncated")}, true);
}

} // namespace SearchTools
