#include "tools/ToolSecrets.h"

#include "settings/PrefRuntime.h"

#include <QJsonArray>
#include <QJsonValue>

namespace {

const QString &redactedText()
{
    static const QString text = QStringLiteral("[redacted]");
    return text;
}

QJsonValue redactValue(const QJsonValue &value, bool underSensitiveKey, bool *changed);

QJsonObject redactObject(const QJsonObject &object, bool *changed)
{
    QJsonObject out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(it.key(), redactValue(it.value(), isSensitiveToolKey(it.key()), changed));
    return out;
}

QJsonValue redactValue(const QJsonValue &value, bool underSensitiveKey, bool *changed)
{
    switch (value.type()) {
    case QJsonValue::String: {
        const QString text = value.toString();
        if (underSensitiveKey) {
            if (text.isEmpty() || text == redactedText())
                return value;
            *changed = true;
            return redactedText();
        }
        const QString redacted = PrefRuntime::redactSecrets(text);
        if (redacted == text)
            return value;
        *changed = true;
        return redacted;
    }
    case QJsonValue::Object:
        // An object's members are judged by their own keys.
        return redactObject(value.toObject(), changed);
    case QJsonValue::Array: {
        QJsonArray out;
        for (const QJsonValue &element : value.toArray())
            out.append(redactValue(element, underSensitiveKey, changed));
        return out;
    }
    default:
        return value;
    }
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
    bool any = false;
    QJsonObject out = PrefRuntime::leakDetection() ? redactObject(object, &any) : object;
    if (changed)
        *changed = any;
    return out;
}
