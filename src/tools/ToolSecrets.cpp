#include "tools/ToolSecrets.h"

#include "settings/PrefRuntime.h"
#include "tools/ToolUtils.h"

#include <QJsonValue>

namespace {

const QString &redactedText()
{
    static const QString text = QStringLiteral("[redacted]");
    return text;
}

} // namespace

bool isSensitiveToolKey(const QString &key)
{
    const QString lower = key.toLower();
    for (const char *word : {"password", "secret", "token", "authorization", "api_key"}) {
        if (lower.contains(QLatin1String(word)))
            return true;
    }
    return lower == QLatin1String("key") || lower.endsWith(QLatin1String("_key"))
        || lower.endsWith(QLatin1String("apikey"));
}

QJsonObject redactToolData(const QJsonObject &object, bool *changed)
{
    if (changed)
        *changed = false;
    if (!PrefRuntime::leakDetection())
        return object;
    // A string is judged by the key of the member that holds it; copied only when changed.
    return replaceJsonStrings(
        object,
        [](const QString &text, const QString &key) -> std::optional<QJsonValue> {
            if (isSensitiveToolKey(key)) {
                if (text.isEmpty() || text == redactedText())
                    return std::nullopt;
                return QJsonValue(redactedText());
            }
            bool redacted = false;
            const QString out = PrefRuntime::redactSecrets(text, &redacted);
            if (!redacted || out == text)
                return std::nullopt;
            return QJsonValue(out);
        },
        changed);
}

QJsonObject redactFileEventPayload(const QJsonObject &payload)
{
    bool changed = false;
    QJsonObject out = redactToolData(payload, &changed);
    if (!changed)
        return payload;
    for (const char *side : {"before", "after"}) {
        const QString key = QLatin1String(side);
        if (out.value(key) != payload.value(key))
            out.insert(key + QStringLiteral("_truncated"), true);
    }
    return out;
}

QString redactStreamChunk(const QString &chunk, QString *context)
{
    const QString before = context ? *context : QString();
    const QString out = PrefRuntime::leakDetection()
        ? PrefRuntime::redactSecretsInContext(chunk, before, false)
        : chunk;
    if (context) {
        context->append(chunk);
        if (context->size() > kStreamRedactionContextChars)
            context->remove(0, context->size() - kStreamRedactionContextChars);
    }
    return out;
}
