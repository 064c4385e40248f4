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

void StreamRedactor::remember(const QString &printed)
{
    m_context.append(printed);
    if (m_context.size() > kStreamRedactionContextChars)
        m_context.remove(0, m_context.size() - kStreamRedactionContextChars);
}

void StreamRedactor::endRun()
{
    m_run = PrefRuntime::SecretRun::None;
    m_runTail.clear();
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
    using Run = PrefRuntime::SecretRun;
    if (!PrefRuntime::leakDetection()) {
        QString out = std::exchange(m_pending, QString()) + chunk;
        endRun();
        remember(out);
        return out;
    }
    QString text = std::exchange(m_pending, QString()) + chunk;

    // The rest of a secret too long to hold is dropped as it comes, up to where the whole
    // text's match would end it. Nothing of it is context for what follows: no match of the
    // whole text begins inside another.
    if (m_run == Run::KeyBody) {
        const QString seen = m_runTail + text;
        const qsizetype end = PrefRuntime::secretRunLength(m_run, seen);
        if (end < 0) {
            m_runTail = seen.right(kStreamRedactionContextChars);
            return QString();
        }
        text = seen.mid(end);
        endRun();
        m_context.clear();
    } else if (m_run != Run::None) {
        const qsizetype length = PrefRuntime::secretRunLength(m_run, text);
        if (length >= text.size())
            return QString();
        text.remove(0, length);
        endRun();
        m_context.clear();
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
    qsizetype runStart = 0;
    qsizetype runEnd = text.size();
    const Run run = PrefRuntime::secretRunningToEnd(text, m_context, &runStart, &runEnd);
    if (run == Run::None) {
        const QString out = PrefRuntime::redactSecretsInContext(text, m_context, false);
        remember(text);
        return out;
    }
    // A key body's final line break is still the body's until the stream says it ends.
    const QString out = PrefRuntime::redactSecretsInContext(text.left(runEnd), m_context, false);
    m_run = run;
    m_runTail = run == Run::KeyBody ? text.mid(runStart).right(kStreamRedactionContextChars) : QString();
    m_context.clear();
    return out;
}

QString StreamRedactor::finish()
{
    QString text = std::exchange(m_pending, QString());
    // A key body that ran to the end of the stream keeps the stream's final line break out of
    // the mask, as a match up to the end of the whole text does.
    const bool keyBody = m_run == PrefRuntime::SecretRun::KeyBody;
    const bool finalBreak = keyBody && m_runTail.endsWith(QLatin1Char('\n'));
    endRun();
    if (keyBody)
        return finalBreak ? QStringLiteral("\n") : QString();
    if (text.isEmpty())
        return text;
    return PrefRuntime::leakDetection() ? emitDecided(text, text.size()) : text;
}
