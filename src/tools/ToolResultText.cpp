/*
 * Turns a finished tool call into the text handed to the model. A successful call that carries its
 * own text is answered with it at once; in every other case the data is trimmed, wrapped in an
 * envelope with an outcome summary, serialized and measured. An event payload is first turned back
 * into a result and then takes the same path, so both entry points agree on the same fields. No
 * state is kept between calls.
 */
#include "tools/ToolResultText.h"

#include "tools/ToolResult.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace {

// Counted on the serialized envelope. The preview is itself a JSON string, so its quotes are
// escaped again and it takes up more than this in the final text.
constexpr int kPreviewBytes = 4096;

const char kBudgetHint[] =
    "Tool result exceeded wire budget and was truncated. If output_file_path is present, "
    "Read/Grep that plain-text log with offset/limit. Do not paginate a one-line JSON blob as "
    "source.";

// Strict: the number 1 or the text "true" does not count, unlike with jsonFlagTrue.
bool isTrue(const QJsonValue &value)
{
    return value.isBool() && value.toBool();
}

// Keeps only what tells the model where the spilled output lies.
QJsonObject compactSpillReference(const QJsonObject &data)
{
    // Both flags are set even when the data carried just one of them.
    QJsonObject ref{{QStringLiteral("overflow"), true}, {QStringLiteral("blob_ref"), true}};
    // Absent members are skipped rather than written as null. "file" is not kept, so after this
    // step only "path" can fill the path in agent_exec.
    for (const char *key : {"path", "byte_size", "sha256", "preview", "hint", "output_file_path"}) {
        const QString k = QString::fromLatin1(key);
        if (data.contains(k))
            ref.insert(k, data.value(k));
    }
    return ref;
}

// Folds many error codes into a few cases, and ok wins over any code. "path_not_found" becomes
// "file_not_found", while the envelope's error_code keeps the original; an unlisted code becomes
// "error".
QString outcomeCase(const ToolResult &result)
{
    if (result.ok)
        return QStringLiteral("success");
    const QString &code = result.errorCode;
    if (code == QLatin1String("not_found") || code == QLatin1String("file_not_found")
        || code == QLatin1String("path_not_found"))
        return QStringLiteral("file_not_found");
    if (code == QLatin1String("invalid_file") || code == QLatin1String("invalid_path"))
        return QStringLiteral("invalid_file");
    if (code == QLatin1String("permission_denied") || code == QLatin1String("read_not_allowlisted"))
        return QStringLiteral("permission_denied");
    if (code == QLatin1String("rejected"))
        return QStringLiteral("rejected");
    if (code == QLatin1String("not_file") || code == QLatin1String("not_a_directory"))
        return QStringLiteral("not_file");
    if (code == QLatin1String("file_busy"))
        return QStringLiteral("file_busy");
    // "timed_out" is the pipeline's own code and deliberately stays "error".
    if (code == QLatin1String("timeout"))
        return QStringLiteral("timeout");
    if (code == QLatin1String("no_space"))
        return QStringLiteral("no_space");
    return QStringLiteral("error");
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

QString toolResultContentForModel(const ToolResult &result)
{
    QJsonObject data = result.data;
    // Non-string values read as empty.
    const QString resultForModel = data.value(QStringLiteral("result_for_model")).toString();
    // A failed call goes on to the envelope even if it has its own text, so that the error fields
    // reach the model too.
    if (result.ok && !resultForModel.isEmpty())
        return resultForModel;

    if (isTrue(data.value(QStringLiteral("blob_ref"))) || isTrue(data.value(QStringLiteral("overflow"))))
        data = compactSpillReference(data);
    // Where both are present "content" wins; "lines" alone stays.
    if (data.contains(QStringLiteral("content")) && data.contains(QStringLiteral("lines")))
        data.remove(QStringLiteral("lines"));

    QJsonObject exec{
        {QStringLiteral("case"), outcomeCase(result)},
        {QStringLiteral("error_code"), result.errorCode},
        {QStringLiteral("ok"), result.ok},
    };
    if (data.contains(QStringLiteral("path")))
        exec.insert(QStringLiteral("path"), data.value(QStringLiteral("path")));
    else if (data.contains(QStringLiteral("file")))
        exec.insert(QStringLiteral("path"), data.value(QStringLiteral("file")));

    // A failure without a message borrows the tool's own text. A success that gets here has no
    // such text, so its message can be empty.
    QJsonObject envelope{
        {QStringLiteral("ok"), result.ok},
        {QStringLiteral("error_code"), result.errorCode},
        {QStringLiteral("error_message"),
         result.errorMessage.isEmpty() ? resultForModel : result.errorMessage},
        {QStringLiteral("data"), data},
        {QStringLiteral("agent_exec"), exec},
    };
    if (!result.ok && !resultForModel.isEmpty())
        envelope.insert(QStringLiteral("result_for_model"), resultForModel);

    // Size is taken after UTF-8 encoding: 98304 bytes still pass, 98305 bring in the stub.
    QByteArray text = compact(envelope);
    if (text.size() > kToolResultWireBudgetBytes) {
        const QJsonObject stub{
            {QStringLiteral("overflow"), true},
            {QStringLiteral("blob_ref"), true},
            {QStringLiteral("truncated"), true},
            {QStringLiteral("byte_size"), static_cast<qint64>(text.size())},
            {QStringLiteral("hint"), QString::fromLatin1(kBudgetHint)},
            {QStringLiteral("preview"), QString::fromUtf8(text.left(kPreviewBytes))},
        };
        // Only the data is swapped, so the error fields and the path in agent_exec survive. The
        // byte_size in the stub is that of the first, full envelope.
        envelope.insert(QStringLiteral("data"), stub);
        text = compact(envelope);
    }
    return QString::fromUtf8(text);
}

QString toolFinishedPayloadContentForModel(const QJsonObject &payload)
{
    ToolResult result;
    // A missing or non-boolean "ok" makes the result a failure.
    result.ok = isTrue(payload.value(QStringLiteral("ok")));
    result.errorCode = payload.value(QStringLiteral("error_code")).toString();
    result.errorMessage = payload.value(QStringLiteral("error_message")).toString();
    result.data = payload.value(QStringLiteral("data")).toObject();
    return toolResultContentForModel(result);
}
