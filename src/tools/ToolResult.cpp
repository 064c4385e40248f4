/*
 * Builds the results that tool calls hand back and sorts their failures into categories. An error
 * code, helped by the status, gives a category, and that category in turn picks the lifecycle and
 * the timed-out or cancelled flag of a failed result. Each failure is held twice, as a structured
 * error and as a flat code and message, so code that changes one form by hand needs the sync step
 * to fill in the other. The abort check turns a cancelled or late context into such a failure.
 */
#include "tools/ToolResult.h"

#include "tools/ToolExecutionContext.h"

QString toolLifecycleToString(ToolLifecycle lifecycle)
{
    switch (lifecycle) {
    case ToolLifecycle::Created:
        return QStringLiteral("created");
    case ToolLifecycle::Validating:
        return QStringLiteral("validating");
    case ToolLifecycle::CheckingPermission:
        return QStringLiteral("checking_permission");
    case ToolLifecycle::Running:
        return QStringLiteral("running");
    case ToolLifecycle::Cancelling:
        return QStringLiteral("cancelling");
    case ToolLifecycle::Completed:
        return QStringLiteral("completed");
    case ToolLifecycle::Failed:
        return QStringLiteral("failed");
    case ToolLifecycle::Cancelled:
        return QStringLiteral("cancelled");
    case ToolLifecycle::TimedOut:
        return QStringLiteral("timed_out");
    }
    // Reached only by a value that matches no case, such as a number cast to the enum.
    return QStringLiteral("created");
}

QJsonObject ToolError::toJson() const
{
    QJsonObject json{
        {QStringLiteral("code"), code},
        {QStringLiteral("message"), message},
        {QStringLiteral("category"), category},
        {QStringLiteral("retryable"), retryable},
    };
    // Empty details leave the key out altogether, so readers must not expect it.
    if (!details.isEmpty())
        json.insert(QStringLiteral("details"), details);
    return json;
}

// The status counts only when it is 404 or 400, and only after the codes tested above it. For
// example, "text_not_found" with status 400 becomes "validation", but with 409 it gets past that
// test and becomes "not_found".
QString inferToolErrorCategory(const QString &code, int status)
{
    // The order is the tie-break: exact codes first, then 404, then 400, then the rest.
    if (code.startsWith(QLatin1String("permission_")) || code == QLatin1String("smart_mode_blocked"))
        return QStringLiteral("permission");
    if (code == QLatin1String("timed_out") || code == QLatin1String("timeout"))
        return QStringLiteral("timeout");
    if (code == QLatin1String("cancelled"))
        return QStringLiteral("cancelled");
    if (code == QLatin1String("not_found") || code == QLatin1String("tool_not_found")
        || code == QLatin1String("file_not_found") || code == QLatin1String("not_a_directory"))
        return QStringLiteral("not_found");
    if (status == 404)
        return QStringLiteral("not_found");
    if (code == QLatin1String("invalid_input") || code == QLatin1String("invalid_path")
        || code == QLatin1String("invalid_type") || code == QLatin1String("missing_field")
        || code == QLatin1String("unexpected_field") || code == QLatin1String("invalid_range")
        || code == QLatin1String("invalid_enum") || code == QLatin1String("invalid_regex")
        || status == 400)
        return QStringLiteral("validation");
    if (code == QLatin1String("path_outside_workspace"))
        return QStringLiteral("validation");
    if (code == QLatin1String("text_not_found") || code == QLatin1String("patch_context_not_found"))
        return QStringLiteral("not_found");
    if (code == QLatin1String("unavailable") || code.endsWith(QLatin1String("_unavailable")))
        return QStringLiteral("unavailable");
    return QStringLiteral("execution");
}

ToolError makeToolError(const QString &code, const QString &message, const QString &category,
                        const QJsonObject &details, bool retryable)
{
    ToolError error;
    error.code = code;
    error.message = message;
    // Inference here runs with status 0, so the 404 and 400 rules cannot apply. An unlisted code
    // becomes "execution", and a later fail() keeps that because the category is no longer blank.
    error.category = category.isEmpty() ? inferToolErrorCategory(code, 0) : category;
    error.details = details;
    error.retryable = retryable;
    return error;
}

ToolResult ToolResult::success(const QJsonObject &data, int status)
{
    ToolResult result;
    result.ok = true;
    result.status = status;
    result.data = data;
    result.metadata.lifecycle = ToolLifecycle::Completed;
    return result;
}

ToolResult ToolResult::fail(int status, const QString &code, const QString &message)
{
    // Inferred here because makeToolError does not know the status: an unlisted code with 404
    // gives "not_found" here, but would give "execution" there.
    const QString category = inferToolErrorCategory(code, status);
    ToolError error = makeToolError(code, message, category, QJsonObject(), false);
    // Only a time-out is worth repeating as is.
    error.retryable = category == QLatin1String("timeout");
    return fail(status, std::move(error));
}

ToolResult ToolResult::fail(int status, ToolError error)
{
    ToolResult result;
    result.ok = false;
    result.status = status;
    result.error = std::move(error);
    // A category set by the caller wins, even when the code or status suggests another.
    if (result.error.category.isEmpty())
        result.error.category = inferToolErrorCategory(result.error.code, status);
    result.errorCode = result.error.code;
    result.errorMessage = result.error.message;
    // The category alone decides the lifecycle: status 408 with category "execution" still ends as
    // Failed.
    if (result.error.category == QLatin1String("timeout")) {
        result.metadata.timedOut = true;
        result.metadata.lifecycle = ToolLifecycle::TimedOut;
    } else if (result.error.category == QLatin1String("cancelled")) {
        result.metadata.cancelled = true;
        result.metadata.lifecycle = ToolLifecycle::Cancelled;
    } else {
        result.metadata.lifecycle = ToolLifecycle::Failed;
    }
    // A failure's data is the error's details, so it is empty when there are none.
    result.data = result.error.details;
    return result;
}

// Fills gaps without settling conflicts: two different non-empty codes both stay. A failure with
// no code in either form keeps none.
void ToolResult::syncErrorFields()
{
    if (ok) {
        error = ToolError();
        errorCode = QString();
        errorMessage = QString();
        return;
    }
    if (errorCode.isEmpty() && !error.code.isEmpty())
        errorCode = error.code;
    // Must run before the block below, which copies the flat message over the structured one;
    // otherwise a message held only in the error would be lost.
    if (errorMessage.isEmpty() && !error.message.isEmpty())
        errorMessage = error.message;
    if (error.code.isEmpty() && !errorCode.isEmpty()) {
        error.code = errorCode;
        error.message = errorMessage;
        if (error.category.isEmpty())
            error.category = inferToolErrorCategory(errorCode, status);
    }
}

// On true the caller should stop, and a non-null `out` holds the failure to return. On false `out`
// is left untouched.
bool toolShouldAbort(const ToolExecutionContext &context, ToolResult *out)
{
    // Cancellation first: a call that is both cancelled and late reports cancellation.
    if (context.isCancelled()) {
        if (out)
            *out = ToolResult::fail(499, makeToolError(QStringLiteral("cancelled"),
                                                       QStringLiteral("Tool execution was cancelled"),
                                                       QStringLiteral("cancelled"), QJsonObject(),
                                                       false));
        return true;
    }
    if (context.isTimedOut()) {
        if (out)
            *out = ToolResult::fail(408, makeToolError(QStringLiteral("timed_out"),
                                                       QStringLiteral("Tool execution timed out"),
                                                       QStringLiteral("timeout"), QJsonObject(),
                                                       true));
        return true;
    }
    return false;
}
