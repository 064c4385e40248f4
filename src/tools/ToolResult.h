#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

struct ToolExecutionContext;

// The phases of one call; Completed, Failed, Cancelled and TimedOut are final.
enum class ToolLifecycle : int {
    Created = 0,
    Validating = 1,
    CheckingPermission = 2,
    Running = 3,
    Cancelling = 4,
    Completed = 5,
    Failed = 6,
    Cancelled = 7,
    TimedOut = 8,
};

QString toolLifecycleToString(ToolLifecycle lifecycle);

// A structured failure. An empty code means "no error".
struct ToolError
{
    QString code;
    QString message;
    QString category; // permission, timeout, cancelled, not_found, validation, unavailable, execution
    QJsonObject details;
    bool retryable = false;

    QJsonObject toJson() const;
};

struct ToolMetadata
{
    QString requestId;
    QString tool;
    int version = 1;
    qint64 durationMs = 0;
    bool truncated = false;
    bool cancelled = false;
    bool timedOut = false;
    ToolLifecycle lifecycle = ToolLifecycle::Created;
    int inputBytes = 0;
    int outputBytes = 0;
};

// The outcome of one call. Build it through success() or fail(); text for the model
// travels in data under "result_for_model".
struct ToolResult
{
    bool ok = false;
    int status = 200;
    QString errorCode;
    QString errorMessage;
    QJsonObject data; // on failure: the error details
    ToolError error;
    ToolMetadata metadata;

    static ToolResult success(const QJsonObject &data, int status = 200);
    static ToolResult fail(int status, const QString &code, const QString &message);
    static ToolResult fail(int status, ToolError error);

    // Brings the flat errorCode/errorMessage and the structured error into step.
    void syncErrorFields();
};

QString inferToolErrorCategory(const QString &code, int status);

// An empty category is inferred from the code alone.
ToolError makeToolError(const QString &code, const QString &message, const QString &category,
                        const QJsonObject &details, bool retryable);

// True when the call should stop: cancelled (499) or past its deadline (408). With a
// non-null `out` the matching failure is written there. Allocates nothing otherwise.
bool toolShouldAbort(const ToolExecutionContext &context, ToolResult *out);
