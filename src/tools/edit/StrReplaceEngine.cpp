#include "tools/edit/StrReplaceEngine.h"

#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"
#include "core/LineViews.h"
#include "tools/edit/ApplyPatchEngine.h"
#include "tools/edit/StrReplaceEngineInternal.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace StrReplaceEngine {

namespace {

namespace Text {
const char kOldEmpty[] = "old_string is empty";
const char kNoChange[] = "old_string and new_string are exactly the same";
const char kNotFound[] = "The string to replace was not found in the file%1.%2";
const char kNotFoundButPresent[] =
    "The string to replace was not found in the file%1. new_string already appears at line %3; "
    "Read the file to check whether this edit was already made.%2";
const char kEvenRelaxed[] = " (even after relaxing whitespace)";
const char kMultiple[] =
    "The string to replace was found multiple times in the file%1. Use replace_all to replace "
    "all occurrences, or include more context to only edit one occurrence.";
const char kAfterRelaxing[] = " after relaxing whitespace";
const char kCountMismatch[] = "Found %1 occurrences, expected %2";
const char kAlreadyApplied[] =
    "This edit is already present in the file. Do not retry the same StrReplace; Read the file "
    "if you need to confirm.";
const char kHint[] =
    " Found a possible fuzzy match, did you mean:\n%1\nLine-number prefixes in this snippet are "
    "metadata; do not copy them into old_string or new_string.";
const char kUtf16[] = "File is not UTF-8 (UTF-16 BOM detected). Re-save as UTF-8 and retry.";
const char kInvalidUtf8[] =
    "File is not valid UTF-8 (invalid byte sequence at offset %1). Re-save as UTF-8 and retry.";
} // namespace Text

constexpr QChar kBom(0xFEFF);
constexpr int kSnippetBefore = 8;
constexpr int kSnippetAfter = 11;
constexpr int kSnippetTailLines = 9;
constexpr int kMinAlreadyPresentLength = 6;
constexpr int kMinHintWordLength = 3;

Outcome refuse(Outcome outcome, Outcome::Status status, const QString &message)
{
    outcome.status = status;
    outcome.message = message;
    return outcome;
}

// Every occurrence of `needle` in `content`, leftmost first, each search resuming after
// the last match. `carriageReturn`, when given, tells whether `content` holds one: the
// same pass over the file answers both. `spliced`, when given, receives on the same pass
// the content with every occurrence replaced by `replacement`, from the first one on block
// by block while each block is still in the cache; it is left null when there is none,
// when the content holds a carriage return, or, unless `spliceMany`, once a second
// occurrence turns up.
QList<TextSpan> exactSpans(QStringView content, QStringView needle, bool *carriageReturn = nullptr,
                           QString *spliced = nullptr, QStringView replacement = {},
                           bool spliceMany = false)
{
    QList<TextSpan> spans;
    const char16_t *text = content.utf16();
    const char16_t *wanted = needle.utf16();
    const qsizetype n = content.size();
    const qsizetype m = needle.size();
    qsizetype from = 0; // the next match starts here or later
    bool sawReturn = false;
    bool splicing = spliced != nullptr;
    qsizetype copied = 0; // content before this is in `spliced` already
    if (splicing)
        *spliced = QString();
    auto matchesAt = [&](qsizetype pos) {
        return std::memcmp(text + pos, wanted, size_t(m) * sizeof(char16_t)) == 0;
    };
    auto found = [&](qsizetype pos) {
        spans.append({int(pos), int(pos + m)});
        from = pos + m;
        if (!splicing)
            return;
        if (!spliceMany && spans.size() > 1) {
            splicing = false;
            *spliced = QString();
            return;
        }
        // Begun at the first match: a file without one is not copied for nothing.
        if (spans.size() == 1)
            spliced->reserve(n + std::max<qsizetype>(0, replacement.size() - m));
        spliced->append(QStringView(text + copied, pos - copied));
        spliced->append(replacement);
        copied = pos + m;
    };
    // Every match starting before `upTo` is known: the content up to there is final.
    auto copyTo = [&](qsizetype upTo) {
        if (splicing && !spans.isEmpty() && upTo > copied) {
            spliced->append(QStringView(text + copied, upTo - copied));
            copied = upTo;
        }
    };
    qsizetype i = 0;
#if defined(__SSE2__)
    // Eight start positions at a time: the needle's first and last unit must both fit.
    const __m128i first = _mm_set1_epi16(short(wanted[0]));
    const __m128i last = _mm_set1_epi16(short(wanted[m - 1]));
    const __m128i returnUnit = _mm_set1_epi16(u'\r');
    __m128i returns = _mm_setzero_si128();
    constexpr qsizetype kBlock = 16384; // units scanned before they are copied
    while (i + m - 1 + 8 <= n) {
        const qsizetype blockEnd = std::min(n - (m - 1) - 8 + 1, i + kBlock);
        for (; i < blockEnd; i += 8) {
            const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
            const __m128i tail
                = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i + m - 1));
            returns = _mm_or_si128(returns, _mm_cmpeq_epi16(head, returnUnit));
            unsigned mask = unsigned(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi16(head, first), _mm_cmpeq_epi16(tail, last))));
            while (mask != 0) {
                const qsizetype pos = i + __builtin_ctz(mask) / 2;
                mask &= mask - 1;
                mask &= mask - 1; // both bytes of the unit
                if (pos >= from && matchesAt(pos))
                    found(pos);
            }
        }
        if (splicing && _mm_movemask_epi8(returns) != 0) {
            splicing = false;
            *spliced = QString();
        }
        copyTo(std::min(i, n));
    }
    sawReturn = _mm_movemask_epi8(returns) != 0;
#endif
    for (qsizetype k = i; k < n; ++k)
        sawReturn = sawReturn || text[k] == u'\r';
    for (; i + m <= n; ++i) {
        if (i >= from && text[i] == wanted[0] && matchesAt(i))
            found(i);
    }
    if (sawReturn && splicing) {
        splicing = false;
        *spliced = QString();
    }
    copyTo(n);
    if (carriageReturn)
        *carriageReturn = sawReturn;
    return spans;
}

bool isBlank(QStringView text)
{
    return text.trimmed().isEmpty();
}

// Start of the line (a part between line feeds) that holds position `p`.
qsizetype lineStartAt(QStringView text, qsizetype p)
{
    return p > 0 ? text.lastIndexOf(u'\n', p - 1) + 1 : 0;
}

// Up to 8 lines before and 11 after the line holding offset `p`, the last 9 lines when
// `p` lies past the end, without the empty lines that open it.
QString snippetAround(const QString &text, int p)
{
    if (text.isEmpty())
        return {};
    const QStringView view(text);
    const qsizetype size = view.size();
    const bool inside = p <= size;
    qsizetype start = lineStartAt(view, inside ? p : size);
    for (int k = 0; k < (inside ? kSnippetBefore : kSnippetTailLines - 1) && start > 0; ++k)
        start = lineStartAt(view, start - 1);
    qsizetype end = size;
    if (inside) {
        end = view.indexOf(u'\n', p);
        for (int k = 0; k < kSnippetAfter && end >= 0; ++k)
            end = view.indexOf(u'\n', end + 1);
        if (end < 0)
            end = size;
    }
    // Empty lines at the top of the excerpt are left out.
    while (start < end && view.at(start) == u'\n')
        ++start;
    return view.mid(start, end - start).toString();
}

// Length of the valid UTF-8 sequence starting at `i`, or 0 when it is not
// one: no overlong forms, no surrogates, nothing above U+10FFFF.
int utf8SequenceLength(const uchar *s, qsizetype i, qsizetype size)
{
    const uchar lead = s[i];
    if (lead < 0x80)
        return 1;
    int length = 0;
    uchar lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            lo = 0xA0;
        else if (lead == 0xED)
            hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            lo = 0x90;
        else if (lead == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (i + length > size)
        return 0;
    if (s[i + 1] < lo || s[i + 1] > hi)
        return 0;
    for (int k = 2; k < length; ++k) {
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

qsizetype firstInvalidUtf8(const QByteArray &bytes, qsizetype from)
{
    const auto *s = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    for (qsizetype i = from; i < size;) {
        const int length = utf8SequenceLength(s, i, size);
        if (length == 0)
            return i;
        i += length;
    }
    return -1;
}

int lineOfOffset(const QString &text, qsizetype offset)
{
    return int(QStringView(text).left(offset).count(u'\n')) + 1;
}

} // namespace

namespace {

// QStringView::trimmed, without a call for the usual line whose both ends are ASCII.
QStringView trimmedLine(QStringView line)
{
    auto space = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    qsizetype b = 0;
    qsizetype e = line.size();
    while (b < e && line[b].unicode() < 0x80 && space(line[b].unicode()))
        ++b;
    while (e > b && line[e - 1].unicode() < 0x80 && space(line[e - 1].unicode()))
        --e;
    if ((b < e && line[b].unicode() >= 0x80) || (e > b && line[e - 1].unicode() >= 0x80))
        return line.trimmed(); // other white space may lie there
    return line.sliced(b, e - b);
}

// The next line feed at or after `from`, or `size` when there is none.
qsizetype nextLineFeed(const char16_t *text, qsizetype from, qsizetype size)
{
    qsizetype i = from;
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi16(short(u'\n'));
    for (; i + 8 <= size; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(units, feed)));
        if (mask != 0)
            return i + __builtin_ctz(mask) / 2;
    }
#endif
    for (; i < size; ++i) {
        if (text[i] == u'\n')
            return i;
    }
    return size;
}

// Whether `text` starts with `prefix`, compared inline: most lines differ within a few units.
bool startsWithView(QStringView text, QStringView prefix)
{
    if (text.size() < prefix.size())
        return false;
    const char16_t *a = text.utf16();
    const char16_t *b = prefix.utf16();
    for (qsizetype i = 0, n = prefix.size(); i < n; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

} // namespace

QList<TextSpan> findWhitespaceInsensitiveSpans(const QString &content, const QString &needle)
{
    QList<TextSpan> spans;
    if (needle.isEmpty())
        return spans;

    std::vector<QStringView> needleLines = splitLineViews(needle);
    for (QStringView &line : needleLines)
        line = line.trimmed();
    const size_t n = needleLines.size();
    const QStringView first = needleLines.front();
    const QStringView last = needleLines.back();

    // The file's lines are read once, front to back, keeping only the last n of them: no
    // table of every line of a large file is built and read again.
    struct Line
    {
        QStringView text;
        QStringView trimmed;
        int start = 0;
    };
    std::vector<Line> window(n);
    const QStringView view(content);
    const qsizetype size = view.size();
    size_t index = 0; // of the line just read
    for (qsizetype start = 0;; ++index) {
        const qsizetype end = nextLineFeed(view.utf16(), start, size);
        const QStringView line = view.sliced(start, end - start);
        Line &slot = window[n == 1 ? 0 : index % n];
        slot.text = line;
        slot.trimmed = trimmedLine(line);
        slot.start = int(start);
        if (n == 1) {
            if (startsWithView(slot.trimmed, first)) {
                // The line's indentation is part of the span; it ends after the first
                // occurrence, so a line that also ends with t0 never gets a span ending
                // before its start.
                const int b = slot.trimmed == first ? int(line.size())
                                                    : int(line.indexOf(first) + first.size());
                spans.append({slot.start, slot.start + b});
            }
        } else if (index + 1 >= n) {
            const Line &top = window[(index + 1 - n) % n];
            const Line &bottom = slot;
            bool matches = top.trimmed.endsWith(first) && startsWithView(bottom.trimmed, last);
            for (size_t j = 1; j + 1 < n && matches; ++j)
                matches = window[(index + 1 - n + j) % n].trimmed == needleLines[j];
            if (matches) {
                int a = 0;
                if (top.trimmed != first)
                    a = first.isEmpty() ? int(top.text.size()) : int(top.text.lastIndexOf(first));
                const int b = bottom.trimmed == last
                    ? int(bottom.text.size())
                    : int(bottom.text.indexOf(last) + last.size());
                spans.append({top.start + a, bottom.start + b});
            }
        }
        if (end >= size)
            break;
        start = end + 1;
    }
    return spans;
}

QList<TextSpan> dropOverlappingSpans(const QList<TextSpan> &spans)
{
    QList<TextSpan> kept;
    for (const TextSpan &span : spans) {
        if (!kept.isEmpty() && span.start < kept.constLast().end)
            continue;
        kept.append(span);
    }
    return kept;
}

QString applySpansNewestFirst(const QString &text, const QList<TextSpan> &spans,
                              const QString &replacement)
{
    QList<TextSpan> order = spans;
    std::sort(order.begin(), order.end(),
              [](const TextSpan &x, const TextSpan &y) { return x.start > y.start; });
    if (!replacement.isEmpty() && !spans.isEmpty()) {
        // Separate spans give the same text in one pass from the left as replaced one by
        // one from the right, without moving the rest of the file for each.
        bool separate = true;
        for (qsizetype k = 1; k < order.size() && separate; ++k)
            separate = order.at(k).end <= order.at(k - 1).start;
        separate = separate && order.constLast().start >= 0 && order.constFirst().end <= text.size()
            && std::all_of(order.cbegin(), order.cend(),
                           [](const TextSpan &span) { return span.start <= span.end; });
        if (separate) {
            QString out;
            out.reserve(text.size() + order.size() * (replacement.size() + 1));
            qsizetype copied = 0;
            for (auto it = order.crbegin(); it != order.crend(); ++it) {
                out += QStringView(text).mid(copied, it->start - copied);
                out += replacement;
                copied = it->end;
            }
            out += QStringView(text).mid(copied);
            return out;
        }
    }
    QString t = text;
    for (const TextSpan &span : std::as_const(order)) {
        const qsizetype a = span.start;
        const qsizetype b = span.end;
        if (!replacement.isEmpty()) {
            t.replace(a, b - a, replacement);
            continue;
        }
        // A deletion takes its line only when nothing but white space would
        // remain on it; otherwise neighbouring code stays on its own line.
        const qsizetype ls = a > 0 ? t.lastIndexOf(u'\n', a - 1) + 1 : 0;
        const qsizetype nl = t.indexOf(u'\n', b);
        const QStringView view(t);
        const bool beforeBlank = isBlank(view.mid(ls, a - ls));
        const bool afterBlank = isBlank(nl < 0 ? view.mid(b) : view.mid(b, nl - b));
        if (beforeBlank && afterBlank) {
            if (nl >= 0)
                t.remove(ls, nl + 1 - ls);
            else if (ls > 0)
                t.remove(ls - 1, t.size() - (ls - 1));
            else
                t.clear();
        } else {
            t.remove(a, b - a);
        }
    }
    return t;
}

QString fuzzyMatchHint(const QString &needle, const QString &content)
{
    QStringList keys;
    for (const QString &line : needle.split(u'\n')) {
        const QString key = line.trimmed();
        if (!key.isEmpty())
            keys << key;
    }
    if (keys.isEmpty())
        return {};
    std::stable_sort(keys.begin(), keys.end(),
                     [](const QString &x, const QString &y) { return x.size() > y.size(); });
    const QString &key = keys.constFirst();

    const QStringList lines = content.split(u'\n');
    qsizetype anchor = -1;
    for (qsizetype i = 0; i < lines.size() && anchor < 0; ++i) {
        if (lines.at(i).trimmed().contains(key))
            anchor = i;
    }
    if (anchor < 0) {
        static const QRegularExpression kAsciiSpace(QStringLiteral("[ \\t\\n\\v\\f\\r]+"));
        QStringList words;
        for (const QString &word : key.split(kAsciiSpace, Qt::SkipEmptyParts)) {
            if (word.size() >= kMinHintWordLength)
                words << word;
        }
        for (qsizetype i = 0; i < lines.size() && anchor < 0 && !words.isEmpty(); ++i) {
            const QString line = lines.at(i).trimmed();
            for (const QString &word : std::as_const(words)) {
                if (line.contains(word)) {
                    anchor = i;
                    break;
                }
            }
        }
    }
    if (anchor < 0)
        return {};

    const qsizetype n = lines.size();
    const qsizetype first = std::max<qsizetype>(1, anchor - 1);
    const qsizetype last = std::min<qsizetype>(n, first + 3 + keys.size());
    const QString modelId = currentModelId();
    QStringList shown;
    for (qsizetype number = first; number <= last; ++number)
        shown << lineNumberPrefix(int(number), modelId) + lines.at(number - 1);
    return QString::fromLatin1(Text::kHint).arg(shown.join(u'\n'));
}

Outcome apply(const QString &content, const QString &oldString, const QString &newString,
              bool replaceAll, int expectedCount)
{
    Outcome outcome;
    const QString c0 = stripUtf8Bom(content);
    const QString oldRaw = stripUtf8Bom(oldString);
    const QString o0 = stripCopiedLineNumberPrefixes(oldRaw);
    // The new string loses prefixes only with the old one: on its own, "1|Alice"
    // is as likely data as a copied listing.
    const QString newRaw = stripUtf8Bom(newString);
    const QString n0 = o0 != oldRaw ? stripCopiedLineNumberPrefixes(newRaw) : newRaw;

    if (o0.isEmpty())
        return refuse(outcome, Outcome::Status::OldStringEmpty, QString::fromLatin1(Text::kOldEmpty));

    const QString o = ApplyPatchEngine::toLf(o0);
    const QString n = ApplyPatchEngine::toLf(n0);
    if (o == n)
        return refuse(outcome, Outcome::Status::NoChange, QString::fromLatin1(Text::kNoChange));

    // Searched before the line ends are converted: the search also tells whether there
    // are any to convert, and only then runs again on the converted text.
    // A replacement that is not empty is spliced in on the search's own pass over the file:
    // the file is then read once, not once to search and once to copy.
    bool hasCr = false;
    QString spliced;
    QString *const splice = n.isEmpty() ? nullptr : &spliced;
    const bool spliceMany = replaceAll || expectedCount >= 1;
    QList<TextSpan> spans = exactSpans(c0, o, &hasCr, splice, n, spliceMany);
    const bool crlf = hasCr && c0.contains(QStringLiteral("\r\n"));
    const QString c = hasCr ? ApplyPatchEngine::toLf(c0) : c0;
    if (hasCr)
        spans = exactSpans(c, o, nullptr, splice, n, spliceMany);
    if (spans.isEmpty()) {
        spans = dropOverlappingSpans(findWhitespaceInsensitiveSpans(c, o));
        outcome.usedWhitespaceInsensitive = true;
    }
    outcome.matches = int(spans.size());

    if (spans.isEmpty()) {
        const QString relaxed = QString::fromLatin1(Text::kEvenRelaxed);
        const QString hint = fuzzyMatchHint(o, c);
        const qsizetype present = n.size() >= kMinAlreadyPresentLength ? c.indexOf(n) : -1;
        // Finding new_string elsewhere does not prove the edit was made (a typo
        // in old_string looks the same), so the model is told where to look.
        if (present >= 0) {
            return refuse(outcome, Outcome::Status::NotFound,
                          QString::fromLatin1(Text::kNotFoundButPresent)
                              .arg(relaxed, hint, QString::number(lineOfOffset(c, present))));
        }
        return refuse(outcome, Outcome::Status::NotFound,
                      QString::fromLatin1(Text::kNotFound).arg(relaxed, hint));
    }

    const int r = int(spans.size());
    if (expectedCount >= 1) {
        if (r != expectedCount) {
            return refuse(outcome, Outcome::Status::CountMismatch,
                          QString::fromLatin1(Text::kCountMismatch).arg(r).arg(expectedCount));
        }
    } else if (!replaceAll) {
        if (r > 1) {
            const QString where = outcome.usedWhitespaceInsensitive
                                      ? QString::fromLatin1(Text::kAfterRelaxing)
                                      : QString();
            return refuse(outcome, Outcome::Status::MultipleMatches,
                          QString::fromLatin1(Text::kMultiple).arg(where));
        }
        if (n.size() > o.size() && n.startsWith(o)) {
            const QStringView added = QStringView(n).mid(o.size());
            if (QStringView(c).mid(spans.constFirst().end, added.size()) == added) {
                outcome.content = c0;
                return refuse(outcome, Outcome::Status::AlreadyApplied,
                              QString::fromLatin1(Text::kAlreadyApplied));
            }
        }
    }

    // Exact matches of one search are separate and in order: spliced on the way, they give
    // the same text as applying them one by one.
    QString t = !outcome.usedWhitespaceInsensitive && !spliced.isNull()
        ? std::move(spliced)
        : applySpansNewestFirst(c, spans, n);
    outcome.snippet = snippetAround(t, spans.constFirst().start);
    if (crlf)
        t = ApplyPatchEngine::joinWithEol(t, QStringLiteral("\r\n"));
    outcome.status = Outcome::Status::Applied;
    outcome.content = t;
    outcome.replacements = r;
    return outcome;
}

bool hasNonUtf8Bom(const QByteArray &bytes)
{
    return bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
}

QString stripUtf8Bom(const QString &text)
{
    return text.startsWith(kBom) ? text.mid(1) : text;
}

QString decodeUtf8WorkspaceBytes(const QByteArray &bytes, QString *error)
{
    if (hasNonUtf8Bom(bytes)) {
        if (error)
            *error = QString::fromLatin1(Text::kUtf16);
        return {};
    }
    const qsizetype from = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // Decoding with replacement characters would let an edit rewrite every
    // non-UTF-8 byte of the file and still succeed.
    const qsizetype invalid = firstInvalidUtf8(bytes, from);
    if (invalid >= 0) {
        if (error)
            *error = QString::fromLatin1(Text::kInvalidUtf8).arg(invalid);
        return {};
    }
    // QString::fromUtf8 would swallow a leading mark of its own, a third one with the two
    // dropped here; this decoder keeps it as text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString decoded = decoder.decode(QByteArrayView(bytes).sliced(from));
    return stripUtf8Bom(decoded);
}

QString stripCopiedLineNumberPrefixes(const QString &text)
{
    if (text.isEmpty())
        return text;
    // [0-9], not \d: Qt's patterns match Unicode digits with \d.
    static const QRegularExpression kPipePrefix = [] {
        QRegularExpression re(QStringLiteral("^[ \\t]*[0-9]+\\|"));
        re.optimize();
        return re;
    }();
    static const QRegularExpression kLPrefix = [] {
        QRegularExpression re(QStringLiteral("^L[0-9]+:"));
        re.optimize();
        return re;
    }();
    static const QRegularExpression kLineBreak(QStringLiteral("\\r?\\n"));

    QStringList lines = text.split(kLineBreak);
    bool anyNonBlank = false;
    for (const QString &line : std::as_const(lines)) {
        if (isBlank(line))
            continue;
        anyNonBlank = true;
        if (!kPipePrefix.match(line).hasMatch() && !kLPrefix.match(line).hasMatch())
            return text;
    }
    if (!anyNonBlank)
        return text;
    for (QString &line : lines) {
        line.remove(kPipePrefix);
        line.remove(kLPrefix);
    }
    return lines.join(u'\n');
}

QString lineNumberPrefix(int lineNumber, const QString &modelId)
{
    QString id = modelId.trimmed().toLower();
    id = id.mid(id.lastIndexOf(u'/') + 1);
    id.replace(u'_', u'-');
    if (id.contains(QLatin1String("gpt-5")) || id.contains(QLatin1String("gpt5")))
        return QStringLiteral("L%1:").arg(lineNumber);
    return QStringLiteral("%1|").arg(lineNumber, 6);
}

QString currentModelId()
{
    if (AppSettings *settings = PrefRuntime::settings()) {
        const QString model = settings->aiModel().trimmed();
        if (!model.isEmpty())
            return model;
    }
    return PrefRuntime::cloudDefaultModel();
}

} // namespace StrReplaceEngine
