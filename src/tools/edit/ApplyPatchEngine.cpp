#include "tools/edit/ApplyPatchEngine.h"
#include "tools/edit/ApplyPatchEngineInternal.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringView>

#include <algorithm>
#include <vector>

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

QStringList splitLines(const QString &text)
{
    return text.split(u'\n', Qt::KeepEmptyParts);
}

QString foldedTrimEnd(const QString &line)
{
    return fuzzNormalize(trimEnd(line));
}

QString foldedTrimmed(const QString &line)
{
    return fuzzNormalize(line.trimmed());
}

// Moves the cursor past the first line at or after it that equals the anchor,
// exactly (after folding) or else with both ends trimmed. An anchor already
// seen before the cursor, or nowhere, leaves the cursor alone.
void seekAnchor(const QStringList &fileLines, const QString &anchor, int &cursor)
{
    const int n = int(fileLines.size());
    auto seek = [&](const QString &wanted, QString (*form)(const QString &)) {
        for (int i = 0; i < cursor && i < n; ++i) {
            if (form(fileLines.at(i)) == wanted)
                return false;
        }
        for (int i = cursor; i < n; ++i) {
            if (form(fileLines.at(i)) == wanted) {
                cursor = i + 1;
                return true;
            }
        }
        return false;
    };
    if (seek(fuzzNormalize(anchor), &fuzzNormalize))
        return;
    seek(fuzzNormalize(anchor.trimmed()), &foldedTrimmed);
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
    if (context.isEmpty())
        return start;
    const qsizetype n = lines.size();
    const qsizetype m = context.size();
    const qsizetype first = std::max<qsizetype>(start, 0);
    if (m > n || first + m > n)
        return -1;

    using Form = QString (*)(const QString &);
    const Form passes[] = {&fuzzNormalize, &foldedTrimEnd, &foldedTrimmed};
    for (Form form : passes) {
        QStringList wanted;
        wanted.reserve(m);
        for (const QString &line : context)
            wanted.append(form(line));

        // One slot per file line from `first` on, so overlapping windows
        // transform each line once. Windows read lines in order and never skip
        // one, so slots fill front to back and a slot exists once computed;
        // the cache grows only as far as the scan gets.
        std::vector<QString> cache;
        auto transformed = [&](qsizetype index) -> const QString & {
            const size_t slot = size_t(index - first);
            Q_ASSERT(slot <= cache.size());
            if (slot == cache.size())
                cache.push_back(form(lines.at(index)));
            return cache[slot];
        };

        for (qsizetype i = first; i + m <= n; ++i) {
            qsizetype j = 0;
            while (j < m && transformed(i + j) == wanted.at(j))
                ++j;
            if (j == m)
                return int(i);
        }
    }
    return -1;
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
        if (line.startsWith(u"@@") || line.startsWith(Text::kEndPatch)
            || line.startsWith(Text::kEndOfFile) || line == u"***")
            break;
        if (line.startsWith(u"***")) {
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
    const QStringList fileLines = splitLines(text);
    // A final line feed ends the last line; it adds no empty line to match.
    const QStringList lastLines = text.endsWith(u'\n') ? fileLines.mid(0, fileLines.size() - 1)
                                                        : fileLines;
    int cursor = 0;
    QList<Chunk> result;

    while (m_index >= 0 && m_index < m_lines.size()) {
        const QString &line = m_lines.at(m_index);
        if (line.startsWith(Text::kEndPatch) || line.startsWith(Text::kEndOfFile)) {
            checkNothingAfterEnd();
            break;
        }

        const int turnStart = m_index;
        QString anchor;
        bool bareMarker = false;
        if (line.startsWith(u"@@ ")) {
            anchor = line.mid(3);
            ++m_index;
        }
        if (anchor.isEmpty() && m_index < m_lines.size() && m_lines.at(m_index) == u"@@") {
            ++m_index;
            bareMarker = true;
        }
        if (anchor.isEmpty() && !bareMarker && cursor != 0)
            throw PatchParseError(Text::kMissingMarker.arg(m_lines.value(m_index)));

        if (!anchor.trimmed().isEmpty())
            seekAnchor(fileLines, anchor, cursor);

        const HunkSection section = parseHunkLines(m_lines, m_index);
        // A line such as "@@x" or "***" at cursor 0 stops the body at once;
        // without this the next turn would start on the same line forever.
        if (section.endIndex == turnStart)
            throw PatchParseError(Text::kMissingMarker.arg(m_lines.value(turnStart)));

        const int m = int(section.context.size());
        // An end-anchored hunk matches the last lines or nowhere: landing on an
        // earlier copy of them would edit the wrong place.
        const int position = section.endOfFile
            ? findContext(lastLines, section.context, int(lastLines.size()) - m)
            : findContext(fileLines, section.context, cursor);
        if (position < 0)
            throw PatchParseError(Text::kContextNotFound.arg(section.context.join(u'\n')));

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

QStringList Parser::applyPatch(const QString &text, QList<Chunk> chunks) const
{
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const Chunk &a, const Chunk &b) { return a.origIndex < b.origIndex; });
    const QStringList old = splitLines(text);
    const qsizetype n = old.size();
    QStringList out;
    qsizetype o = 0;
    for (const Chunk &chunk : chunks) {
        const qsizetype stop = std::min<qsizetype>(chunk.origIndex, n);
        for (qsizetype k = std::max<qsizetype>(o, 0); k < stop; ++k)
            out.append(old.at(k));
        out.append(chunk.insLines);
        o = qsizetype(chunk.origIndex) + chunk.delLines.size();
    }
    for (qsizetype k = std::max<qsizetype>(o, 0); k < n; ++k)
        out.append(old.at(k));
    return out;
}

QString toLf(const QString &text)
{
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
    return out;
}

QString joinWithEol(const QString &text, const QString &eol)
{
    if (eol.isEmpty() || eol == u"\n")
        return text;
    QString out = text;
    out.replace(u'\n', eol);
    return out;
}

QString extractPath(const QString &text)
{
    static const QRegularExpression kHeader = [] {
        QRegularExpression re(QStringLiteral(R"(^\*\*\* (?:Add|Update) File: (.+)$)"));
        re.optimize(); // compile now, while only one thread can see it
        return re;
    }();

    QStringList lines = splitLines(toLf(text));
    lines.removeLast(); // a header on the last line has no body and no end
    for (const QString &line : std::as_const(lines)) {
        const QRegularExpressionMatch match = kHeader.match(line.trimmed());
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

    QStringList lines = splitLines(t);
    // Here-document wrappers ("cat <<'PATCH'" ... "PATCH"), one at each end at most.
    if (!lines.isEmpty() && lines.constFirst().contains(Text::kPatchToken))
        lines.removeFirst();
    if (!lines.isEmpty() && lines.constLast().contains(Text::kPatchToken))
        lines.removeLast();

    if (lines.size() < 2 || !lines.constFirst().startsWith(Text::kBeginPatch)
        || !lines.constLast().startsWith(Text::kEndPatch))
        return fail(result, Text::kBadEnvelope, Text::kErrorInvalidFormat);

    result.addFile = lines.at(1).startsWith(Text::kAddFile);
    if (result.addFile || lines.at(1).startsWith(Text::kUpdateFile))
        lines.removeAt(1);

    // Add File would otherwise glue the new lines onto the top of an existing file.
    if (result.addFile && !currentText.isEmpty())
        return fail(result, Text::kFileExists.arg(result.path), Text::kErrorFileExists);

    const QString base = toLf(currentText);
    const QString eol =
        currentText.contains(u"\r\n") ? QStringLiteral("\r\n") : QStringLiteral("\n");

    Parser parser(lines);
    QList<Chunk> chunks;
    try {
        chunks = parser.parseUpdateFile(base);
    } catch (const PatchParseError &e) {
        const bool formatError = currentText.isEmpty() || result.addFile;
        return fail(result, wrapParserError(formatError, e.message()), Text::kErrorInvalidPatch);
    }

    result.unchanged = chunks.isEmpty();
    result.newText = joinWithEol(parser.applyPatch(base, chunks).join(u'\n'), eol);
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
