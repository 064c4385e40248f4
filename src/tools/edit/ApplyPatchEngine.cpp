#include "tools/edit/ApplyPatchEngine.h"
#include "tools/edit/ApplyPatchEngineInternal.h"

#include "core/LineViews.h"
#include "core/TextLineIds.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringView>

#include <algorithm>
#include <cstring>
#include <array>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ApplyPatchEngine {

namespace {

// Every text the engine hands back, kept together so they stay word for word.
namespace Text {
constexpr QStringView kBeginPatch = u"*** Begin Patch";
constexpr QStringView kEndPatch = u"*** End Patch";
constexpr QStringView kEndOfFile = u"*** End of File";
constexpr QStringView kPatchToken = u"PATCH";
constexpr QStringView kAddFile = u"*** Add File";
constexpr QStringView kUpdateFile = u"*** Update File";
constexpr QStringView kDeleteFile = u"*** Delete File:";

constexpr QStringView kMissingHeader = u"Missing *** Add/Update File header.";
constexpr QStringView kBadEnvelope =
    u"Invalid patch format. Your diff must begin with *** Begin Patch and end with *** End Patch.";
constexpr QStringView kFileExists =
    u"The file %1 already exists. Use \"*** Update File: %1\" with context lines to change it.";

constexpr QStringView kErrorInvalidPatch = u"Invalid patch provided";
constexpr QStringView kErrorInvalidFormat = u"Invalid patch format";
constexpr QStringView kErrorFileExists = u"File already exists";

constexpr QStringView kDeleteUnsupported =
    u"Delete File is not supported for apply_patch. Please use the delete_file tool instead. "
    u"Be very careful deleting files that have existing code from the user; ask the user for "
    u"confirmation first!";
constexpr QStringView kUnexpectedLine =
    u"Unexpected line found in update hunk: '%1'. Every line should start with ' ' (context "
    u"line), '+' (added line), or '-' (removed line)";
constexpr QStringView kMissingMarker =
    u"Expected update hunk to start with a @@ context marker, got: '%1'";
constexpr QStringView kContextNotFound = u"Failed to find context:\n%1";
constexpr QStringView kOverlappingHunks =
    u"Failed to apply patch: two hunks change overlapping lines of the file. Send hunks for "
    u"separate regions.";
constexpr QStringView kTextAfterEnd =
    u"Found more patch text after \"%1\". apply_patch changes one file per call: send each "
    u"file's patch in its own call.";

constexpr QStringView kWrapFormat =
    u"There was an error applying the patch, and it was NOT applied. Make sure to follow the "
    u"patch format and add `+` to the beginning of each line.\n\n%1";
constexpr QStringView kWrapReadFile =
    u"There was an error applying the patch, and it was NOT applied. Read the file before "
    u"trying again as the user may have changed the file since you last read it.\n\n%1";

constexpr QStringView kSummaryUnchanged = u"No changes to the file were made.";
constexpr QStringView kSummaryCreated = u"Success. Updated the following files:\nA %1";
constexpr QStringView kSummaryUpdated = u"The file %1 has been updated.";
} // namespace Text

bool isAscii(QStringView text)
{
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
    char16_t bits = 0;
#if defined(__SSE2__)
    __m128i wide = _mm_setzero_si128();
    for (; i + 8 <= size; i += 8)
        wide = _mm_or_si128(wide, _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i)));
    const __m128i high = _mm_and_si128(wide, _mm_set1_epi16(short(0xff80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xffff)
        return false;
#endif
    for (; i < size; ++i)
        bits |= units[i];
    return bits < 0x80;
}

// How often `unit` occurs in `text`.
qsizetype countOf(QStringView text, char16_t unit)
{
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
    qsizetype count = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi16(short(unit));
    while (i + 8 <= size) {
        // Eight lane counters, emptied before any can wrap.
        __m128i lanes = _mm_setzero_si128();
        const qsizetype stop = std::min(size - 7, i + 8 * 32767);
        for (; i < stop; i += 8) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
            lanes = _mm_sub_epi16(lanes, _mm_cmpeq_epi16(block, wanted));
        }
        alignas(16) quint16 sums[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(sums), lanes);
        for (const quint16 sum : sums)
            count += sum;
    }
#endif
    for (; i < size; ++i)
        count += units[i] == unit ? 1 : 0;
    return count;
}

// Copies `text` into `out` from `to`, eight units at a time where none of them is `unit`,
// and hands each unit that is to `special`, which writes what stands for it and returns
// how many units of the text it took.
template <typename Special>
char16_t *copyAround(QStringView text, char16_t unit, char16_t *to, Special &&special)
{
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi16(short(unit));
    while (i + 8 <= size) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(block, wanted)) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to), block);
            to += 8;
            i += 8;
            continue;
        }
        for (const qsizetype stop = i + 8; i < stop && i < size;) {
            if (units[i] == unit)
                i += special(i, to);
            else
                *to++ = units[i++];
        }
    }
#endif
    while (i < size) {
        if (units[i] == unit)
            i += special(i, to);
        else
            *to++ = units[i++];
    }
    return to;
}

// Appends `run` to `out`, growing it as needed, and tells whether `run` holds a carriage
// return when `lookForReturn` (false otherwise): the units are looked at as they are copied.
bool appendRun(QString &out, QStringView run, bool lookForReturn)
{
    const qsizetype at = out.size();
    const qsizetype n = run.size();
    if (n == 0) // an empty run may have no data at all, which memcpy must not be given
        return false;
    if (out.capacity() < at + n)
        out.reserve(std::max(at + n, 2 * out.capacity()));
    out.resize(at + n);
    char16_t *to = reinterpret_cast<char16_t *>(out.data()) + at;
    const char16_t *from = run.utf16();
    if (!lookForReturn) {
        std::memcpy(to, from, size_t(n) * sizeof(char16_t));
        return false;
    }
    qsizetype i = 0;
    bool sawReturn = false;
#if defined(__SSE2__)
    const __m128i returnUnit = _mm_set1_epi16(short(u'\r'));
    __m128i returns = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
        returns = _mm_or_si128(returns, _mm_cmpeq_epi16(block, returnUnit));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i), block);
    }
    sawReturn = _mm_movemask_epi8(returns) != 0;
#endif
    for (; i < n; ++i) {
        sawReturn = sawReturn || from[i] == u'\r';
        to[i] = from[i];
    }
    return sawReturn;
}

// Texts from this many units on are copied while they are split (a smaller one stays in
// the cache between the two reads).
constexpr qsizetype kCopyWhileSplitting = 256 * 1024;

// Lines of one length often differ at the end (numbers, white space): that unit is
// compared before the whole text.
// Unit for unit, as QStringView's equality; the ends are tested inline first, and the rest
// without a call into the general comparison.
bool sameText(QStringView a, QStringView b)
{
    return a.size() == b.size()
        && (a.isEmpty()
            || (a.back() == b.back()
                && std::memcmp(a.utf16(), b.utf16(), size_t(a.size()) * sizeof(char16_t)) == 0));
}

bool isAsciiSpace(char16_t unit)
{
    return unit == u' ' || (unit >= u'\t' && unit <= u'\r');
}

// QStringView::trimmed for a text of ASCII only, where QChar::isSpace is these six.
QStringView trimmedAscii(QStringView text)
{
    const char16_t *units = text.utf16();
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isAsciiSpace(units[begin]))
        ++begin;
    while (end > begin && isAsciiSpace(units[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

QStringView trimEndView(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

QString foldedTrimEnd(const QString &line)
{
    return fuzzNormalize(trimEnd(line));
}

QString foldedTrimmed(const QString &line)
{
    return fuzzNormalize(line.trimmed());
}

// The three ways a patch line may equal a file line, tried in this order.
enum Form { kFolded, kFoldedTrimEnd, kFoldedTrimmed, kFormCount };

QString formOf(int form, const QString &line)
{
    switch (form) {
    case kFolded:
        return fuzzNormalize(line);
    case kFoldedTrimEnd:
        return foldedTrimEnd(line);
    default:
        return foldedTrimmed(line);
    }
}

// The lines of one file. An ASCII line is its own folded form; the forms of other lines
// are computed once and kept. Searches scan the lines while that is cheap; a form whose
// scans keep missing gets a bit filter, and once the scans of a form have covered the file
// four times over it gets an index, so a patch of many hunks or anchors costs its own
// size plus the file's, not their product.
class FileLines
{
public:
    // The lines are split as far as the searches read them.
    explicit FileLines(LineViewSplitter &lines) : m_split(lines) {}

    // findContext over the first `limit` lines.
    int findContext(const QStringList &context, int start, int limit)
    {
        if (context.isEmpty())
            return start;
        const qsizetype n = limit;
        const qsizetype m = context.size();
        const qsizetype first = std::max<qsizetype>(start, 0);
        if (m > n || first + m > n || !m_split.has(size_t(first + m - 1)))
            return -1;

        for (int form = 0; form < kFormCount; ++form) {
            QStringList wanted;
            wanted.reserve(m);
            for (const QString &line : context)
                wanted.append(formOf(form, line));
            if (indexed(form)) {
                const int found = findIndexed(form, wanted, first, n);
                if (found >= 0)
                    return found;
                continue;
            }
            if (!std::all_of(wanted.cbegin(), wanted.cend(),
                             [&](const QString &line) { return mayHold(form, line); }))
                continue;
            const int found = findScanning(form, wanted, first, n);
            if (found >= 0)
                return found;
            // A hunk's form may miss once where a file's white space differs throughout.
            noteMiss(form, 2);
        }
        return -1;
    }

    // Moves the cursor past the first line at or after it that equals the anchor,
    // exactly (after folding) or else with both ends trimmed. An anchor already seen
    // before the cursor, or nowhere, leaves the cursor alone.
    void seekAnchor(QStringView anchor, QStringView trimmedAnchor, int &cursor)
    {
        auto seek = [&](int form, Wanted &wanted) {
            const int firstLine = firstOccurrence(form, wanted);
            if (firstLine < 0 || firstLine < cursor)
                return false;
            cursor = firstLine + 1;
            return true;
        };
        if (isAscii(anchor)) {
            // Folding leaves ASCII alone.
            Wanted whole {anchor, std::nullopt};
            if (seek(kFolded, whole))
                return;
            Wanted trimmed {trimmedAnchor, std::nullopt};
            seek(kFoldedTrimmed, trimmedAnchor.size() == anchor.size() ? whole : trimmed);
            return;
        }
        const QString text = anchor.toString();
        const QString folded = fuzzNormalize(text);
        Wanted whole {folded, std::nullopt};
        if (seek(kFolded, whole))
            return;
        const QString foldedTrimmed = fuzzNormalize(text.trimmed());
        Wanted trimmed {foldedTrimmed, std::nullopt};
        seek(kFoldedTrimmed, trimmed);
    }

private:
    struct Forms
    {
        std::unordered_map<size_t, QString> owned; // forms of the lines that are not ASCII
        qint64 scanned = 0;                         // lines the scans have looked at
        int misses = 0;                             // scans that found nothing
        std::vector<uint64_t> filter; // bits set by the hashes of the lines, once built
        bool indexed = false;
        TextLineIds ids;
        std::vector<int> lineIds;
        std::vector<int> firstOccurrence; // per id, into `occurrences`; one more at the end
        std::vector<int> occurrences;     // line numbers grouped by id, ascending in a group
    };

    QStringView formAt(int form, size_t i)
    {
        const QStringView line = m_split.lines()[i];
        if (m_split.ascii()[i]) {
            // Folding leaves ASCII alone; only the trimming applies.
            return form == kFolded ? line
                : form == kFoldedTrimEnd ? trimEndView(line)
                                         : trimmedAscii(line);
        }
        std::unordered_map<size_t, QString> &owned = m_forms[size_t(form)].owned;
        auto it = owned.find(i);
        if (it == owned.end())
            it = owned.emplace(i, formOf(form, line.toString())).first;
        return it->second;
    }

    // A form whose scans keep finding nothing gets a bit filter of its lines: a text that
    // hits a clear bit is on no line, which settles most such searches without a scan.
    void noteMiss(int form, int missesBeforeFilter)
    {
        Forms &forms = m_forms[size_t(form)];
        if (++forms.misses < missesBeforeFilter || !forms.filter.empty())
            return;
        // At least 64 bits per line, a line's six bits in one word: one memory access each.
        // A text the filter lets through costs a scan of the whole file; at this size
        // thousands of absent anchors let about one through in ten patches.
        const size_t n = m_split.finish();
        size_t words = 1;
        while (words < n)
            words *= 2;
        forms.filter.assign(words, 0);
        for (size_t i = 0; i < n; ++i) {
            const uint64_t hash = sketchOf(formAt(form, i));
            forms.filter[size_t(hash >> 40) & (words - 1)] |= filterBits(hash);
        }
    }

    // The filter's hash reads a text's length and three eight-byte samples (start, middle,
    // end), not every unit: building the filter then costs a few loads a line. Texts that
    // agree on all of these only let a search through to a scan.
    static uint64_t sketchOf(QStringView text)
    {
        const char16_t *units = text.utf16();
        const qsizetype size = text.size();
        uint64_t head = 0, middle = 0, tail = 0;
        if (size >= 4) {
            std::memcpy(&head, units, sizeof head);
            std::memcpy(&middle, units + (size - 4) / 2, sizeof middle);
            std::memcpy(&tail, units + size - 4, sizeof tail);
        } else {
            for (qsizetype k = 0; k < size; ++k)
                head |= uint64_t(units[k]) << (16 * k);
        }
        uint64_t h = (head * 0x9E3779B97F4A7C15ull) ^ (middle * 0xbf58476d1ce4e5b9ull)
            ^ ((tail ^ uint64_t(size)) * 0x94d049bb133111ebull);
        h ^= h >> 31;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 29;
        return h;
    }

    static uint64_t filterBits(uint64_t hash)
    {
        return (uint64_t(1) << (hash & 63)) | (uint64_t(1) << ((hash >> 6) & 63))
            | (uint64_t(1) << ((hash >> 12) & 63)) | (uint64_t(1) << ((hash >> 18) & 63))
            | (uint64_t(1) << ((hash >> 24) & 63)) | (uint64_t(1) << ((hash >> 30) & 63));
    }

    // A text and its hash, worked out on first need; one anchor is asked for under two
    // forms, and without surrounding white space it is the same text under both.
    struct Wanted
    {
        QStringView text;
        std::optional<uint64_t> hash;
        uint64_t hashed()
        {
            if (!hash)
                hash = sketchOf(text);
            return *hash;
        }
    };

    bool mayHold(int form, QStringView text)
    {
        Wanted wanted {text, std::nullopt};
        return mayHold(form, wanted);
    }

    bool mayHold(int form, Wanted &wanted) const
    {
        const std::vector<uint64_t> &filter = m_forms[size_t(form)].filter;
        if (filter.empty())
            return true;
        const uint64_t hash = wanted.hashed();
        const uint64_t bits = filterBits(hash);
        return (filter[size_t(hash >> 40) & (filter.size() - 1)] & bits) == bits;
    }

    bool indexed(int form)
    {
        Forms &forms = m_forms[size_t(form)];
        if (!forms.indexed && forms.scanned > 4 * qint64(m_split.lines().size()))
            buildIndex(form);
        return forms.indexed;
    }

    void buildIndex(int form)
    {
        Forms &forms = m_forms[size_t(form)];
        const size_t n = m_split.finish();
        forms.ids = TextLineIds(n);
        forms.lineIds.resize(n);
        for (size_t i = 0; i < n; ++i)
            forms.lineIds[i] = forms.ids.idOf(formAt(form, i));
        const size_t ids = size_t(forms.ids.count());
        forms.firstOccurrence.assign(ids + 1, 0);
        for (int id : forms.lineIds)
            ++forms.firstOccurrence[size_t(id) + 1];
        for (size_t id = 0; id < ids; ++id)
            forms.firstOccurrence[id + 1] += forms.firstOccurrence[id];
        std::vector<int> next(forms.firstOccurrence.begin(), forms.firstOccurrence.end() - 1);
        forms.occurrences.resize(n);
        for (size_t i = 0; i < n; ++i)
            forms.occurrences[size_t(next[size_t(forms.lineIds[i])]++)] = int(i);
        forms.indexed = true;
    }

    int findScanning(int form, const QStringList &wanted, qsizetype first, qsizetype n)
    {
        const qsizetype m = wanted.size();
        qsizetype i = first;
        int found = -1;
        for (; i + m <= n && m_split.has(size_t(i + m - 1)); ++i) {
            qsizetype j = 0;
            while (j < m && sameText(formAt(form, size_t(i + j)), wanted.at(j)))
                ++j;
            if (j == m) {
                found = int(i);
                break;
            }
        }
        m_forms[size_t(form)].scanned += i - first + 1;
        return found;
    }

    // Through the occurrences of the window's rarest line.
    int findIndexed(int form, const QStringList &wanted, qsizetype first, qsizetype n)
    {
        const Forms &forms = m_forms[size_t(form)];
        const qsizetype m = wanted.size();
        n = std::min(n, qsizetype(m_split.lines().size())); // split whole for the index
        std::vector<int> ids(static_cast<size_t>(m));
        qsizetype rarest = 0;
        int rarestCount = std::numeric_limits<int>::max();
        for (qsizetype j = 0; j < m; ++j) {
            const int id = forms.ids.find(wanted.at(j));
            if (id < 0)
                return -1;
            ids[size_t(j)] = id;
            const int count = forms.firstOccurrence[size_t(id) + 1] - forms.firstOccurrence[size_t(id)];
            if (count < rarestCount) {
                rarestCount = count;
                rarest = j;
            }
        }
        const int id = ids[size_t(rarest)];
        const int *begin = forms.occurrences.data() + forms.firstOccurrence[size_t(id)];
        const int *end = forms.occurrences.data() + forms.firstOccurrence[size_t(id) + 1];
        for (const int *p = std::lower_bound(begin, end, int(first + rarest)); p != end; ++p) {
            const qsizetype i = *p - rarest;
            if (i + m > n)
                break;
            qsizetype j = 0;
            while (j < m && forms.lineIds[size_t(i + j)] == ids[size_t(j)])
                ++j;
            if (j == m)
                return int(i);
        }
        return -1;
    }

    // The first line equal to `wanted` under `form`, or -1.
    int firstOccurrence(int form, Wanted &want)
    {
        const QStringView wanted = want.text;
        if (indexed(form)) {
            const Forms &forms = m_forms[size_t(form)];
            const int id = forms.ids.find(wanted);
            return id < 0 ? -1 : forms.occurrences[size_t(forms.firstOccurrence[size_t(id)])];
        }
        if (!mayHold(form, want))
            return -1;
        size_t i = 0;
        while (m_split.has(i) && !sameText(formAt(form, i), wanted))
            ++i;
        m_forms[size_t(form)].scanned += qint64(i) + 1;
        if (m_split.has(i))
            return int(i);
        // An anchor that names no line tends to come with more of its kind.
        noteMiss(form, 1);
        return -1;
    }

    LineViewSplitter &m_split;
    std::array<Forms, kFormCount> m_forms;
};

// Calls `take` with the lines `old` (of one text) after splicing in `chunks` (sorted here), in
// order, as runs: a run is one or more whole lines joined by line feeds, so unchanged
// stretches of the file come as one piece of `text`. Its second argument is true for the
// run that holds the rest of the text, parts of which `old` may not have split.
template <typename Take>
void spliceLines(LineViewSplitter &old, QList<Chunk> &chunks, Take &&take)
{
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const Chunk &a, const Chunk &b) { return a.origIndex < b.origIndex; });
    const std::vector<QStringView> &lines = old.lines();
    auto keep = [&](qsizetype from, qsizetype to) {
        if (from >= to)
            return;
        const QStringView first = lines[size_t(from)];
        const QStringView last = lines[size_t(to - 1)];
        take(QStringView(first.data(), last.data() + last.size()), false);
    };
    qsizetype o = 0;
    for (const Chunk &chunk : std::as_const(chunks)) {
        // Split as far as the chunk, or to the end of a shorter text.
        old.has(size_t(std::max(chunk.origIndex, 1) - 1));
        keep(std::max<qsizetype>(o, 0), std::min<qsizetype>(chunk.origIndex, qsizetype(lines.size())));
        for (const QString &line : chunk.insLines)
            take(QStringView(line), false);
        o = qsizetype(chunk.origIndex) + chunk.delLines.size();
    }
    // The lines after the last chunk come whole from the text, without splitting them.
    const qsizetype from = std::max<qsizetype>(o, 0);
    if (!old.has(size_t(from)))
        return;
    if (old.finished()) {
        keep(from, qsizetype(lines.size()));
    } else {
        const QStringView text = old.text();
        take(QStringView(lines[size_t(from)].data(), text.data() + text.size()), true);
    }
}

Result fail(Result result, QStringView message, QStringView error)
{
    result.ok = false;
    result.newText.clear();
    result.summary.clear();
    result.message = message.toString();
    result.error = error.toString();
    return result;
}

} // namespace

PatchParseError::PatchParseError(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}

PatchParseError::~PatchParseError() = default;

QString fuzzNormalize(const QString &text)
{
    static const QHash<char16_t, char16_t> kMap = {
        {u'\u2010', u'-'}, {u'\u2011', u'-'}, {u'\u2012', u'-'}, {u'\u2013', u'-'},
        {u'\u2014', u'-'}, {u'\u2212', u'-'}, {u'\u201C', u'"'}, {u'\u201D', u'"'},
        {u'\u201E', u'"'}, {u'\u00AB', u'"'}, {u'\u00BB', u'"'}, {u'\u2018', u'\''},
        {u'\u2019', u'\''}, {u'\u201B', u'\''}, {u'\u00A0', u' '}, {u'\u202F', u' '},
    };
    // Every key of the table lies at or above U+00A0.
    constexpr char16_t kLowestKey = 0x00A0;

    if (isAscii(text))
        return text; // composed already, and below every key
    QString out = text.normalized(QString::NormalizationForm_C);
    QChar *data = nullptr;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t unit = out.at(i).unicode();
        if (unit < kLowestKey)
            continue;
        const auto it = kMap.constFind(unit);
        if (it == kMap.cend())
            continue;
        if (!data)
            data = out.data(); // detach only when something is folded
        data[i] = QChar(it.value());
    }
    return out;
}

QString trimEnd(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return end == text.size() ? text : text.left(end);
}

int findContext(const QStringList &lines, const QStringList &context, int start)
{
    std::vector<QStringView> views;
    views.reserve(size_t(lines.size()));
    for (const QString &line : lines)
        views.push_back(line);
    LineViewSplitter split(std::move(views));
    return FileLines(split).findContext(context, start, int(lines.size()));
}

HunkSection parseHunkLines(const QStringList &lines, int start)
{
    enum class Mode { Keep, Delete, Add };

    HunkSection section;
    QStringList pendingDel;
    QStringList pendingIns;
    Mode mode = Mode::Keep;

    auto closeChunk = [&] {
        Chunk chunk;
        chunk.origIndex = int(section.context.size() - pendingDel.size());
        chunk.delLines = pendingDel;
        chunk.insLines = pendingIns;
        section.chunks.append(chunk);
        pendingDel.clear();
        pendingIns.clear();
    };

    qsizetype i = std::max(start, 0);
    for (; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        // The markers below start with '@' or '*'; most lines start with neither.
        const char16_t lead = line.isEmpty() ? u'\0' : line.front().unicode();
        if (lead == u'@' && line.size() >= 2 && line.at(1) == u'@')
            break;
        if (lead == u'*'
            && (line.startsWith(Text::kEndPatch) || line.startsWith(Text::kEndOfFile)
                || line == u"***"))
            break;
        if (lead == u'*' && line.startsWith(u"***")) {
            if (line.startsWith(Text::kDeleteFile))
                throw PatchParseError(Text::kDeleteUnsupported.toString());
            throw PatchParseError(Text::kUnexpectedLine.arg(line));
        }

        const Mode previous = mode;
        QString body;
        if (line.startsWith(u'+')) {
            mode = Mode::Add;
            body = line.mid(1);
        } else if (line.startsWith(u'-')) {
            mode = Mode::Delete;
            body = line.mid(1);
        } else if (line.startsWith(u' ')) {
            mode = Mode::Keep;
            body = line.mid(1);
        } else {
            // Empty lines and lines such as a leading tab are context as written.
            mode = Mode::Keep;
            body = line;
        }

        if (mode == Mode::Keep && previous != Mode::Keep
            && (!pendingDel.isEmpty() || !pendingIns.isEmpty()))
            closeChunk();

        switch (mode) {
        case Mode::Delete:
            pendingDel.append(body);
            section.context.append(body);
            break;
        case Mode::Add:
            pendingIns.append(body);
            break;
        case Mode::Keep:
            section.context.append(body);
            break;
        }
    }

    if (!pendingDel.isEmpty() || !pendingIns.isEmpty())
        closeChunk();
    if (i < lines.size() && lines.at(i) == Text::kEndOfFile) {
        ++i;
        section.endOfFile = true;
    }
    section.endIndex = int(i);
    return section;
}

QString wrapParserError(bool formatError, const QString &message)
{
    return (formatError ? Text::kWrapFormat : Text::kWrapReadFile).arg(message);
}

Parser::Parser(const QStringList &lines, int index) : m_lines(lines), m_index(index) {}

// Parsing stops at the first end line; anything but blank lines between it and
// the envelope's own closing line would otherwise be dropped without a word.
void Parser::checkNothingAfterEnd() const
{
    qsizetype last = m_lines.size();
    if (last > m_index + 1 && m_lines.constLast().startsWith(Text::kEndPatch))
        --last;
    for (qsizetype i = m_index + 1; i < last; ++i) {
        if (!m_lines.at(i).trimmed().isEmpty())
            throw PatchParseError(Text::kTextAfterEnd.arg(m_lines.at(m_index)));
    }
}

QList<Chunk> Parser::parseUpdateFile(const QString &text)
{
    splitOnce(text);
    FileLines fileLines(m_split);
    int cursor = 0;
    QList<Chunk> result;

    while (m_index >= 0 && m_index < m_lines.size()) {
        const QString &line = m_lines.at(m_index);
        if (line.startsWith(u'*')
            && (line.startsWith(Text::kEndPatch) || line.startsWith(Text::kEndOfFile))) {
            checkNothingAfterEnd();
            break;
        }

        const int turnStart = m_index;
        QStringView anchor;
        bool bareMarker = false;
        if (line.size() >= 3 && line.at(0) == u'@' && line.at(1) == u'@' && line.at(2) == u' ') {
            anchor = QStringView(line).mid(3);
            ++m_index;
        }
        if (anchor.isEmpty() && m_index < m_lines.size() && m_lines.at(m_index) == u"@@") {
            ++m_index;
            bareMarker = true;
        }
        if (anchor.isEmpty() && !bareMarker && cursor != 0)
            throw PatchParseError(Text::kMissingMarker.arg(m_lines.value(m_index)));

        const QStringView trimmedAnchor = anchor.trimmed();
        if (!trimmedAnchor.isEmpty())
            fileLines.seekAnchor(anchor, trimmedAnchor, cursor);

        const HunkSection section = parseHunkLines(m_lines, m_index);
        // A line such as "@@x" or "***" at cursor 0 stops the body at once;
        // without this the next turn would start on the same line forever.
        if (section.endIndex == turnStart)
            throw PatchParseError(Text::kMissingMarker.arg(m_lines.value(turnStart)));

        const int m = int(section.context.size());
        // An end-anchored hunk matches the last lines or nowhere: landing on an
        // earlier copy of them would edit the wrong place.
        int position = -1;
        if (section.endOfFile) {
            // A final line feed ends the last line; it adds no empty line to match.
            const int lineCount = int(m_split.finish());
            const int lastCount = text.endsWith(u'\n') ? lineCount - 1 : lineCount;
            position = fileLines.findContext(section.context, lastCount - m, lastCount);
        } else {
            position = fileLines.findContext(section.context, cursor,
                                             std::numeric_limits<int>::max());
        }
        if (position < 0)
            throw PatchParseError(Text::kContextNotFound.arg(section.context.join(u'\n')));
        // The result copies the text up to its first change from the split's copy; past
        // that, the text goes in at other places than its own.
        m_split.stopCopying();

        for (Chunk chunk : section.chunks) {
            chunk.origIndex += position;
            result.append(chunk);
        }
        cursor = position + m;
        m_index = section.endIndex;
    }

    // An end-anchored hunk may land on lines an earlier hunk already changed;
    // splicing both would duplicate or drop lines.
    QList<Chunk> sorted = result;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Chunk &a, const Chunk &b) { return a.origIndex < b.origIndex; });
    for (qsizetype i = 1; i < sorted.size(); ++i) {
        const Chunk &previous = sorted.at(i - 1);
        if (sorted.at(i).origIndex < previous.origIndex + previous.delLines.size())
            throw PatchParseError(Text::kOverlappingHunks.toString());
    }
    return result;
}

// Parsing and splicing the same text split it once, as far as they read it.
void Parser::splitOnce(const QString &text) const
{
    // Holding a reference keeps the buffer: the same data is the same text.
    if (!m_splitDone || m_splitText.constData() != text.constData()
        || m_splitText.size() != text.size()) {
        m_splitDone = true;
        m_splitText = text;
        m_split = LineViewSplitter(m_splitText);
        m_copy = QString();
        if (text.size() >= kCopyWhileSplitting) {
            m_copy.reserve(text.size() + 64);
            m_copy.resize(text.size());
            m_split.copyInto(reinterpret_cast<char16_t *>(m_copy.data()));
        }
    }
}

bool Parser::returnInFirstLines(const QString &text) const
{
    splitOnce(text);
    m_split.has(0);
    return m_split.sawReturn();
}

bool Parser::hasReturn(const QString &text) const
{
    splitOnce(text);
    return m_split.sawReturn() || QStringView(text).sliced(m_split.splitUpTo()).contains(u'\r');
}

QStringList Parser::applyPatch(const QString &text, QList<Chunk> chunks) const
{
    QStringList out;
    splitOnce(text);
    spliceLines(m_split, chunks, [&](QStringView run, bool) {
        for (const QStringView line : splitLineViews(run))
            out.append(line.toString());
    });
    return out;
}

QString Parser::applyPatchText(const QString &text, QList<Chunk> chunks,
                               bool *carriageReturn) const
{
    if (chunks.isEmpty()) {
        if (carriageReturn)
            *carriageReturn = hasReturn(text);
        return text;
    }
    QString out;
    bool first = true;
    bool restCopied = false;
    bool restReturn = false;
    splitOnce(text);
    spliceLines(m_split, chunks, [&](QStringView run, bool rest) {
        if (first && run.data() == QStringView(text).data() && !m_copy.isNull()
            && run.size() <= m_split.copiedUpTo()) {
            // The text up to here was copied while the search read it; the split writes
            // there no more, as the result goes on from here.
            m_split.stopCopying();
            out = std::move(m_copy);
            m_copy = QString();
            out.truncate(run.size());
            first = false;
            return;
        }
        if (out.capacity() == 0)
            out.reserve(text.size() + 64);
        if (!first)
            out += u'\n';
        first = false;
        if (!rest || !carriageReturn) {
            appendRun(out, run, false);
            return;
        }
        // The rest, which no search has read, is looked through for a carriage return
        // as it is copied.
        restCopied = true;
        restReturn = appendRun(out, run, true);
    });
    if (carriageReturn)
        *carriageReturn = restCopied ? m_split.sawReturn() || restReturn : hasReturn(text);
    return out;
}

// Both build the result in one pass: QString::replace with a longer text moves the rest of
// the text once per thousand matches, which a file of many lines pays quadratically.
QString toLf(const QString &text)
{
    if (!text.contains(u'\r'))
        return text;
    QString out(text.size(), Qt::Uninitialized);
    const QStringView view(text);
    char16_t *begin = reinterpret_cast<char16_t *>(out.data());
    char16_t *end = copyAround(view, u'\r', begin, [&](qsizetype at, char16_t *&to) {
        *to++ = u'\n';
        // CR LF is one break.
        return at + 1 < view.size() && view[at + 1] == u'\n' ? 2 : 1;
    });
    out.truncate(end - begin);
    return out;
}

QString joinWithEol(const QString &text, const QString &eol)
{
    if (eol.isEmpty() || eol == u"\n")
        return text;
    const qsizetype breaks = countOf(text, u'\n');
    if (breaks == 0)
        return text;
    QString out(text.size() + (eol.size() - 1) * breaks, Qt::Uninitialized);
    const char16_t *eolUnits = QStringView(eol).utf16();
    const qsizetype eolSize = eol.size();
    copyAround(text, u'\n', reinterpret_cast<char16_t *>(out.data()),
               [&](qsizetype, char16_t *&to) {
                   for (qsizetype k = 0; k < eolSize; ++k)
                       *to++ = eolUnits[k];
                   return 1;
               });
    return out;
}

namespace {

// Whether the patch's added lines end with CR LF: the first "+" line decides.
bool addedLinesEndWithCrLf(const QString &patchText)
{
    const QStringView view(patchText);
    for (qsizetype start = 0; start < view.size();) {
        qsizetype end = view.indexOf(u'\n', start);
        if (end < 0)
            end = view.size();
        const QStringView line = view.sliced(start, end - start);
        if (line.startsWith(u'+'))
            return line.endsWith(u'\r') && end < view.size();
        start = end + 1;
    }
    return false;
}

} // namespace

QString extractPath(const QString &text)
{
    static const QRegularExpression kHeader = [] {
        QRegularExpression re(QStringLiteral(R"(^\*\*\* (?:Add|Update) File: (.+)$)"));
        re.optimize(); // compile now, while only one thread can see it
        return re;
    }();

    // Only lines that a line feed ends: a header on the last line has no body and no end.
    const QString lf = toLf(text);
    for (qsizetype start = 0, end = lf.indexOf(u'\n'); end >= 0;
         start = end + 1, end = lf.indexOf(u'\n', start)) {
        const QRegularExpressionMatch match =
            kHeader.match(QStringView(lf).mid(start, end - start).trimmed());
        if (!match.hasMatch())
            continue;
        const QString path = match.captured(1).trimmed();
        if (!path.isEmpty())
            return path;
    }
    return {};
}

Result apply(const QString &patchText, const QString &currentText)
{
    Result result;
    const QString t = toLf(patchText.trimmed());

    result.path = extractPath(t);
    if (result.path.isEmpty())
        return fail(result, Text::kMissingHeader, Text::kErrorInvalidPatch);

    // The patch lines refer into `t`, which outlives them: no copy per line. Whatever the
    // result keeps of them is copied on the way (mid, arg).
    // The lines to parse are picked from the views first, so none is moved afterwards.
    const std::vector<QStringView> views = splitLineViews(t);
    size_t begin = 0;
    size_t end = views.size();
    // Here-document wrappers ("cat <<'PATCH'" ... "PATCH"), one at each end at most.
    if (begin < end && views[begin].contains(Text::kPatchToken))
        ++begin;
    if (begin < end && views[end - 1].contains(Text::kPatchToken))
        --end;

    if (end - begin < 2 || !views[begin].startsWith(Text::kBeginPatch)
        || !views[end - 1].startsWith(Text::kEndPatch))
        return fail(result, Text::kBadEnvelope, Text::kErrorInvalidFormat);

    result.addFile = views[begin + 1].startsWith(Text::kAddFile);
    const bool header = result.addFile || views[begin + 1].startsWith(Text::kUpdateFile);
    QStringList lines;
    lines.reserve(qsizetype(end - begin));
    for (size_t k = begin; k < end; ++k) {
        if (!(header && k == begin + 1))
            lines.append(QString::fromRawData(views[k].data(), views[k].size()));
    }

    // Add File would otherwise glue the new lines onto the top of an existing file.
    if (result.addFile && !currentText.isEmpty())
        return fail(result, Text::kFileExists.arg(result.path), Text::kErrorFileExists);

    // Parsed on the text as it is first: only when it holds a carriage return does the
    // parse start over on its line-feed form. Other texts are read by the parse as far
    // as it searches and by the copy into the result, which also looks for the return.
    auto parse = [](Parser &parser, const QString &text, QList<Chunk> &chunks) {
        try {
            chunks = parser.parseUpdateFile(text);
        } catch (const PatchParseError &e) {
            return std::optional<QString>(e.message());
        }
        return std::optional<QString>();
    };
    Parser parser(lines);
    QList<Chunk> chunks;
    std::optional<QString> error;
    QString newText;
    // A CR LF file shows its returns in the first lines and goes to the line-feed form at once.
    bool hasCr = parser.returnInFirstLines(currentText);
    if (!hasCr) {
        error = parse(parser, currentText, chunks);
        if (error)
            hasCr = parser.hasReturn(currentText);
        else
            newText = parser.applyPatchText(currentText, chunks, &hasCr);
    }
    if (hasCr) {
        const QString base = toLf(currentText);
        Parser lfParser(lines);
        chunks.clear();
        error = parse(lfParser, base, chunks);
        const QString eol = currentText.contains(u"\r\n") ? QStringLiteral("\r\n")
                                                          : QStringLiteral("\n");
        newText = error ? QString() : joinWithEol(lfParser.applyPatchText(base, chunks), eol);
    }
    if (error) {
        const bool formatError = currentText.isEmpty() || result.addFile;
        return fail(result, wrapParserError(formatError, *error), Text::kErrorInvalidPatch);
    }

    // A text without lines has no line end of its own: the added lines keep the patch's.
    if (currentText.isEmpty() && !newText.isEmpty() && addedLinesEndWithCrLf(patchText))
        newText = joinWithEol(toLf(newText), QStringLiteral("\r\n"));

    result.unchanged = chunks.isEmpty();
    result.newText = newText;
    result.ok = true;
    if (result.unchanged) {
        result.summary = Text::kSummaryUnchanged.toString();
    } else if (currentText.isEmpty() && result.addFile) {
        result.created = true;
        result.summary = Text::kSummaryCreated.arg(result.path);
    } else {
        result.summary = Text::kSummaryUpdated.arg(result.path);
    }
    return result;
}

} // namespace ApplyPatchEngine
