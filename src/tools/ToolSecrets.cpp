#include "tools/ToolSecrets.h"

#include "settings/PrefRuntime.h"
#include "tools/ToolUtils.h"

#include <QJsonValue>
#include <QStringView>

#include <utility>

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

namespace {

bool endsValue(QChar c)
{
    return c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('\'');
}

const QLatin1String kKeyBlockEnd("-----END");

} // namespace

void StreamRedactor::remember(const QString &printed)
{
    m_context.append(printed);
    if (m_context.size() > kStreamRedactionContextChars)
        m_context.remove(0, m_context.size() - kStreamRedactionContextChars);
}

QString StreamRedactor::emitDecided(const QString &text, qsizetype hold)
{
    if (hold >= text.size()) {
        const QString out = PrefRuntime::redactSecretsInContext(text, m_context, false);
        remember(text);
        return out;
    }
    // The decided part is redacted with the held part after it, so a match that looks
    // ahead ("@" after a URL's password, a key's END line) sees what follows; what is
    // masked at or across the cut leaves with the held part.
    const QString all = PrefRuntime::redactSecretsInContext(text, m_context, false);
    const QString decided = text.left(hold);
    const QString held = text.mid(hold);
    const QString heldOut = PrefRuntime::redactSecretsInContext(held, m_context + decided, false);
    if (!all.endsWith(heldOut)) {
        m_pending = text;
        return QString();
    }
    m_pending = held;
    remember(decided);
    return all.chopped(heldOut.size());
}

QString StreamRedactor::take(const QString &chunk)
{
    if (!PrefRuntime::leakDetection()) {
        QString out = std::exchange(m_pending, QString()) + chunk;
        m_masking = Masking::None;
        remember(out);
        return out;
    }
    QString text = std::exchange(m_pending, QString()) + chunk;

    // The rest of a secret too long to hold is dropped as it comes.
    if (m_masking == Masking::Value) {
        qsizetype i = 0;
        while (i < text.size() && !endsValue(text.at(i)))
            ++i;
        if (i == text.size())
            return QString();
        m_masking = Masking::None;
        m_context.clear();
        text.remove(0, i);
    } else if (m_masking == Masking::KeyBlock) {
        const QString seen = m_maskTail + text;
        const qsizetype end = seen.indexOf(kKeyBlockEnd, 0, Qt::CaseInsensitive);
        if (end < 0) {
            m_maskTail = seen.right(kKeyBlockEnd.size() - 1);
            return QString();
        }
        m_masking = Masking::None;
        m_maskTail.clear();
        m_context.clear();
        text = seen.mid(end);
    }

    const qsizetype hold = PrefRuntime::undecidedSecretStart(text, m_context);
    if (text.size() - hold <= kStreamRedactionContextChars) {
        if (hold > 0)
            return emitDecided(text, hold);
        m_pending = text;
        return QString();
    }
    // Held back too long: the end is taken as the end. A secret that reached it is masked,
    // and what follows of its value later is dropped.
    const bool keyBlock = QStringView(text).mid(hold).startsWith(QLatin1String("-----BEGIN"), Qt::CaseInsensitive);
    bool redacted = false;
    const QString out = PrefRuntime::redactSecretsInContext(text, m_context, false, &redacted);
    static const QString mark = QStringLiteral("[redacted]");
    if (redacted && out.endsWith(mark) && !text.endsWith(mark)) {
        m_masking = keyBlock ? Masking::KeyBlock : Masking::Value;
        m_maskTail.clear();
        m_context.clear();
    } else {
        remember(text);
    }
    return out;
}

QString StreamRedactor::finish()
{
    QString text = std::exchange(m_pending, QString());
    m_masking = Masking::None;
    m_maskTail.clear();
    if (text.isEmpty())
        return text;
    return PrefRuntime::leakDetection() ? emitDecided(text, text.size()) : text;
}
