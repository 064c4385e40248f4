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

// Copies only what it changes: a large result without secrets is neither rebuilt nor
// compared with itself.
QJsonObject redactObject(const QJsonObject &object, bool *changed)
{
    QJsonObject out = object;
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool valueChanged = false;
        QJsonValue value = redactValue(it.value(), isSensitiveToolKey(it.key()), &valueChanged);
        if (!valueChanged)
            continue;
        *changed = true;
        out.insert(it.key(), std::move(value));
    }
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
        bool redacted = false;
        QString out = PrefRuntime::redactSecrets(text, &redacted);
        if (!redacted || out == text)
            return value;
        *changed = true;
        return out;
    }
    case QJsonValue::Object:
        // An object's members are judged by their own keys.
        return redactObject(value.toObject(), changed);
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        QJsonArray out = array;
        bool any = false;
        for (qsizetype i = 0; i < array.size(); ++i) {
            bool elementChanged = false;
            QJsonValue element = redactValue(array.at(i), underSensitiveKey, &elementChanged);
            if (!elementChanged)
                continue;
            any = true;
            out.replace(i, element);
        }
        if (!any)
            return value;
        *changed = true;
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
