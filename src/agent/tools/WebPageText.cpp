/*
 * Turns HTML into plain text with hand-written scans that reproduce regular expression matching.
 * convert() chains the steps, each taking the string the step before returned, and their order
 * matters. The small helpers at the top do the case-insensitive matching for the block and
 * line-break steps. decodeEntities() stands apart: convert() does not call it, so a caller who
 * wants entities decoded has to do so separately.
 */
#include "agent/tools/WebPageText.h"

namespace {

// Case-insensitive as the regular expression engine folds: ASCII letters, and "s" also
// matches U+017F LATIN SMALL LETTER LONG S.
bool sameLetter(QChar c, char lower)
{
    const char16_t u = c.unicode();
    // Setting bit 0x20 maps 'S' (0x53) to 's' (0x73). `lower` has to be a lower-case letter; no
    // ASCII character but its own upper case folds onto it.
    if (u < 128)
        return (u | 0x20) == char16_t(lower) || u == char16_t(lower);
    return lower == 's' && u == 0x017F;
}

// Letters in `word` must be lower case to match both cases; "<", "/" and other characters are
// compared exactly. A word that would run past the end does not match.
bool startsWithAt(const QString &text, qsizetype at, QLatin1String word)
{
    if (at + word.size() > text.size())
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char w = word.at(i).toLatin1();
        const QChar c = text.at(at + i);
        if (w >= 'a' && w <= 'z' ? !sameLetter(c, w) : c != QLatin1Char(w))
            return false;
    }
    return true;
}

// Jumps from one "<" to the next, so `word` has to begin with "<" to be found at all. Returns -1
// when there is no match.
qsizetype findWord(const QString &text, qsizetype from, QLatin1String word)
{
    for (qsizetype at = text.indexOf(QLatin1Char('<'), from); at >= 0;
         at = text.indexOf(QLatin1Char('<'), at + 1))
        if (startsWithAt(text, at, word))
            return at;
    return -1;
}

// The white space of the expression engine's "\s" without Unicode properties.
bool isSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || (u >= 0x09 && u <= 0x0D);
}

} // namespace

namespace WebPageText {

// Cuts from each opening word through the next closing one: "a<script>x</script>b" becomes "ab".
// `open` has no ">" so that attributes may follow it. A second opening word inside a block goes
// with the block, as the search resumes behind the closing word.
QString removeBlocks(const QString &text, QLatin1String open, QLatin1String close)
{
    QString out;
    qsizetype from = 0;
    while (true) {
        const qsizetype start = findWord(text, from, open);
        if (start < 0)
            break;
        const qsizetype end = findWord(text, start + open.size(), close);
        // No closing tag after this opening one: none after a later one either.
        if (end < 0)
            break;
        out += QStringView(text).mid(from, start - from);
        from = end + close.size();
    }
    // Each removal moves `from` past a closing word, so 0 means nothing was cut and the input can
    // be returned as it is.
    if (from == 0)
        return text;
    out += QStringView(text).mid(from);
    return out;
}

QString breaksToLineFeeds(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text.at(i) == QLatin1Char('<') && startsWithAt(text, i, QLatin1String("<br"))) {
            // Accepts "<br", then optional white space, an optional "/" and ">". "<br class=x>"
            // fails here and is copied unchanged, which leaves it to removeTags().
            qsizetype j = i + 3;
            while (j < n && isSpace(text.at(j)))
                ++j;
            if (j < n && text.at(j) == QLatin1Char('/'))
                ++j;
            if (j < n && text.at(j) == QLatin1Char('>')) {
                out += QLatin1Char('\n');
                i = j + 1;
                continue;
            }
        }
        out += text.at(i);
        ++i;
    }
    return out;
}

QString removeTags(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype open = text.indexOf(QLatin1Char('<'), i);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QLatin1Char('>'), open + 1);
        // An unclosed "<" here means no later one closes either.
        if (close < 0)
            break;
        // For "a<>b<i>c" this emits "a<" and goes on at ">", so the result is "a<>bc".
        if (close == open + 1) {
            // "<>" is no tag; the ">" may still close nothing, so step past the "<" only.
            out += QStringView(text).mid(i, open + 1 - i);
            i = open + 1;
            continue;
        }
        // A "<" inside the tag text starts no tag of its own: [^>]+ swallows it.
        out += QStringView(text).mid(i, open - i);
        i = close + 1;
    }
    // Copies what follows the last tag, including an unclosed "<" that ended the loop.
    out += QStringView(text).mid(i);
    return out;
}

QString squeezeLineFeeds(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text.at(i) != QLatin1Char('\n')) {
            out += text.at(i++);
            continue;
        }
        qsizetype j = i;
        while (j < n && text.at(j) == QLatin1Char('\n'))
            ++j;
        // Five line feeds become two, while one or two stay. Only adjacent ones form a run: a
        // space or carriage return between them starts a new run.
        out += j - i >= 3 ? QStringLiteral("\n\n") : text.mid(i, j - i);
        i = j;
    }
    return out;
}

QString decodeEntities(const QString &text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        const qsizetype semi = c == QLatin1Char('&') ? text.indexOf(QLatin1Char(';'), i + 1) : -1;
        // Limits the name to 11 units, so an "&" in running text is not paired with a distant
        // semicolon.
        if (semi < 0 || semi - i > 12) {
            out += c;
            ++i;
            continue;
        }
        const QStringView name = QStringView(text).mid(i + 1, semi - i - 1);
        QString decoded;
        // Names are compared with their case, so "&AMP;" stays as written.
        if (name == u"amp")
            decoded = QStringLiteral("&");
        else if (name == u"lt")
            decoded = QStringLiteral("<");
        else if (name == u"gt")
            decoded = QStringLiteral(">");
        else if (name == u"quot")
            decoded = QStringLiteral("\"");
        else if (name == u"apos")
            decoded = QStringLiteral("'");
        else if (name.startsWith(u'#') && name.size() > 1) {
            // "&#65;" and "&#x41;" both give "A"; the prefix to skip is one or two characters
            // long.
            const bool hex = name.at(1) == u'x' || name.at(1) == u'X';
            bool ok = false;
            const uint code = name.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
            // Zero, surrogate code points, values above 0x10FFFF and digits that do not parse
            // leave `decoded` null, so the entity stays in the text.
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                const char32_t ch = char32_t(code);
                decoded = QString::fromUcs4(&ch, 1);
            }
        }
        // Only the "&" is copied, and the scan resumes right behind it. In "&a &lt;" the first "&"
        // reaches the far semicolon and fails, yet "&lt;" is still decoded.
        if (decoded.isNull()) {
            out += c;
            ++i;
            continue;
        }
        out += decoded;
        // Continues behind the semicolon without rescanning the output, so "&amp;lt;" becomes
        // "&lt;" and not "<".
        i = semi + 1;
    }
    return out;
}

QString convert(const QString &html)
{
    // Blocks go first, because removeTags() would drop only their tags and leave the code as text.
    // Breaks are converted while they are still tags, and line feeds are squeezed last because
    // removing tags can bring separate ones together.
    QString text = removeBlocks(html, QLatin1String("<script"), QLatin1String("</script>"));
    text = removeBlocks(text, QLatin1String("<style"), QLatin1String("</style>"));
    text = breaksToLineFeeds(text);
    text = removeTags(text);
    text = squeezeLineFeeds(text);
    return text.trimmed();
}

} // namespace WebPageText
