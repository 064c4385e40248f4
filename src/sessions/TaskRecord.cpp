#include "sessions/TaskRecord.h"

#include "settings/PrefRuntime.h"
#include "tools/ToolSecrets.h"

#include <QDateTime>

namespace {

QString utcText(qint64 ms)
{
    // Qt::UTC, not a UTC time zone: only the former is written with the letter Z.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonObject redactedInput(QJsonObject input)
{
    const QString redacted = QStringLiteral("[redacted]");
    const auto env = input.find(QLatin1String("env"));
    if (env != input.end() && env->isObject()) {
        QJsonObject values = env->toObject();
        for (auto it = values.begin(); it != values.end(); ++it)
            *it = redacted;
        *env = values;
    }
    const auto stdinText = input.find(QLatin1String("stdin"));
    if (stdinText != input.end() && stdinText->isString())
        *stdinText = redacted;
    return input;
}

// Tool arguments as the model sees them. The replay key is the client's own, not a secret.
QJsonObject servedInput(const QJsonObject &input)
{
    QJsonObject out = redactToolData(redactedInput(input));
    const QJsonValue key = input.value(QLatin1String("idempotency_key"));
    if (!key.isUndefined())
        out.insert(QStringLiteral("idempotency_key"), key);
    return out;
}

} // namespace

QString taskStatusToString(TaskStatus status)
{
    switch (status) {
    case TaskStatus::Queued:
        break;
    case TaskStatus::Running:
        return QStringLiteral("running");
    case TaskStatus::Completed:
        return QStringLiteral("completed");
    case TaskStatus::Failed:
        return QStringLiteral("failed");
    case TaskStatus::Cancelled:
        return QStringLiteral("cancelled");
    }
    return QStringLiteral("queued");
}

QJsonObject TaskRecord::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("type"), type},
        {QStringLiteral("status"), taskStatusToString(status)},
        // Served to clients and printed: tool arguments and results as the model sees them.
        {QStringLiteral("input"), servedInput(input)},
        {QStringLiteral("result"), redactToolData(result)},
        // An error may quote what a command printed.
        {QStringLiteral("error"), textOrNull(PrefRuntime::redactSecrets(error))},
        {QStringLiteral("request_id"), requestId},
        {QStringLiteral("idempotency_key"), textOrNull(idempotencyKey)},
        {QStringLiteral("cancel_requested"), cancelRequested},
        {QStringLiteral("created_at"), utcText(createdAtMs)},
        {QStringLiteral("updated_at"), utcText(updatedAtMs)},
    };
}
