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

// What a match looks back on before a piece: one character (a surrogate pair at most) for a
// look-behind or a word edge. What left before it is decided: no match begun there reaches on.
constexpr qsizetype kLookBack = 2;
// The longest END line of a key (what the pattern allows), kept of a key body being dropped.
constexpr qsizetype kEndLineChars = 96;
// An undecided end this long is most likely a secret's value running on; pieces that only
// go on with it are added unread.
constexpr qsizetype kUnreadRunChars = 64;

// Characters that go on every long value the pattern takes (keys, tokens, base64), and decide
// nothing in a value running on.
bool goesOnARun(QStringView piece)
{
    for (const QChar ch : piece) {
        const char16_t unit = ch.unicode();
        const bool alnum = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z')
                           || (unit >= u'0' && unit <= u'9');
        if (!alnum && unit != u'_' && unit != u'+' && unit != u'/' && unit != u'=')
            return false;
    }
    return true;
}

} // namespace

void StreamRedactor::remember(QStringView printed)
{
    if (printed.size() >= kLookBack) {
        std::copy(printed.end() - kLookBack, printed.end(), m_lastUnits.begin());
        m_lastCount = kLookBack;
    } else if (!printed.isEmpty()) {
        m_lastUnits[0] = m_lastCount > 0 ? m_lastUnits[1] : QChar();
        m_lastUnits[1] = printed.back();
        m_lastCount = std::min<qsizetype>(m_lastCount + 1, kLookBack);
    }
}

QString StreamRedactor::context() const
{
    // One character: the last unit, or the pair it ends; never half a pair.
    qsizetype from = kLookBack - m_lastCount;
    if (from < kLookBack - 1 && !m_lastUnits[kLookBack - 1].isLowSurrogate())
        from = kLookBack - 1;
    if (from < kLookBack && m_lastUnits[from].isLowSurrogate())
        ++from;
    return QString(m_lastUnits.data() + from, kLookBack - from);
}

void StreamRedactor::endRun()
{
    m_run = PrefRuntime::SecretRun::None;
    m_runTail.clear();
}

QString StreamRedactor::emitDecided(const QString &text, qsizetype hold)
{
    if (hold >= text.size()) {
        const QString out = PrefRuntime::redactSecretsAfter(text, context());
        remember(text);
        return out;
    }
    // The decided part is redacted with the held part after it, so a match that looks
    // ahead ("@" after a URL's password, a key's END line) sees what follows; what is
    // masked at or across the cut leaves with the held part.
    const QString all = PrefRuntime::redactSecretsAfter(text, context());
    const QString decided = text.left(hold);
    const QString held = text.mid(hold);
    const QString heldOut = PrefRuntime::redactSecretsAfter(held, context() + decided);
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
        endRun();
        remember(out);
        return out;
    }
    // A secret too long to hold that the piece only goes on with: dropped unread.
    if (m_run == PrefRuntime::SecretRun::KeyBody && !chunk.contains(QLatin1Char('-'))
        && !m_runTail.contains(QLatin1Char('-'))) {
        // No END line begun: of what was dropped only a final line break matters.
        if (!chunk.isEmpty())
            m_runTail = chunk.back() == QLatin1Char('\n') ? QStringLiteral("\n") : QString();
        return QString();
    }
    if (m_run != PrefRuntime::SecretRun::None && m_run != PrefRuntime::SecretRun::KeyBody
        && PrefRuntime::secretRunLength(m_run, chunk) >= chunk.size())
        return QString();
    if (m_run == PrefRuntime::SecretRun::None) {
        // A long undecided end that the piece only goes on with stays as undecided.
        if (m_pending.size() >= kUnreadRunChars && m_pending.size() + chunk.size() <= kStreamRedactionContextChars
            && goesOnARun(chunk)) {
            m_pending += chunk;
            return QString();
        }
        // No word that begins a secret stands whole: what comes before the first one begun at
        // the end leaves as it is, as in the whole text (what left before is decided), and
        // that beginning is held.
        bool wordWhole = false;
        if (m_pending.isEmpty()) {
            const qsizetype start = PrefRuntime::secretStartIn(chunk, &wordWhole);
            if (!wordWhole) {
                if (start == chunk.size()) {
                    remember(chunk);
                    return chunk;
                }
                // Into the buffer the held text keeps between pieces.
                m_pending.append(QStringView(chunk).mid(start));
                const QString out = chunk.left(start);
                remember(out);
                return out;
            }
            return takeRead(chunk);
        }
        m_pending += chunk;
        const qsizetype start = PrefRuntime::secretStartIn(m_pending, &wordWhole);
        if (!wordWhole) {
            const QString out = m_pending.left(start);
            m_pending.remove(0, start);
            remember(out);
            return out;
        }
        return takeRead(std::exchange(m_pending, QString()));
    }
    // Nothing is held while a secret's value is dropped.
    return takeRead(chunk);
}

// `text`: what was held, then the new piece.
QString StreamRedactor::takeRead(QString text)
{
    using Run = PrefRuntime::SecretRun;

    // The rest of a secret too long to hold is dropped as it comes, up to where the whole
    // text's match would end it. Nothing of it is context for what follows: no match of the
    // whole text begins inside another.
    if (m_run == Run::KeyBody) {
        const QString seen = m_runTail + text;
        const qsizetype end = PrefRuntime::secretRunLength(m_run, seen);
        if (end < 0) {
            m_runTail = seen.right(kEndLineChars);
            return QString();
        }
        text = seen.mid(end);
        endRun();
        m_lastCount = 0;
    } else if (m_run != Run::None) {
        const qsizetype length = PrefRuntime::secretRunLength(m_run, text);
        if (length >= text.size())
            return QString();
        text.remove(0, length);
        endRun();
        m_lastCount = 0;
    }

    const qsizetype hold = PrefRuntime::undecidedSecretStart(text, context());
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
    const Run run = PrefRuntime::secretRunningToEnd(text, context(), &runStart, &runEnd);
    if (run == Run::None) {
        const QString out = PrefRuntime::redactSecretsAfter(text, context());
        remember(text);
        return out;
    }
    // A key body's final line break is still the body's until the stream says it ends. Cut
    // after it is masked: a text that ends in line breaks ends the body before the last one.
    QString out = PrefRuntime::redactSecretsAfter(text, context());
    out.chop(text.size() - runEnd);
    m_run = run;
    m_runTail = run == Run::KeyBody ? text.mid(runStart).right(kEndLineChars) : QString();
    m_lastCount = 0;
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
