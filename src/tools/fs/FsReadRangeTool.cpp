/*
 * Returns one slice of a workspace file, counted in lines or in bytes, as a JSON result. A call
 * first resolves its path and checks it against the workspace root, then takes one of four routes:
 * staged text or disk, by lines or by bytes. Lines on disk are scanned in chunks from byte 0,
 * while the other routes cut the slice directly. A text slice is redacted together with some text
 * from before the range, so both have to be gathered before the result is built. Nothing is kept
 * between calls.
 */
#include "tools/fs/FsReadRangeTool.h"

#include "settings/PrefRuntime.h"
#include "tools/ToolJsonSchema.h"
#include "tools/edit/StrReplaceEngine.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/IFileBackend.h"
#include "workspace/PathGuard.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QByteArrayView>
#include <QFileInfo>
#include <QJsonArray>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <deque>
#include <limits>

namespace {

// Bytes asked of the backend per read in a line scan; the abort check at the top of the scan loop
// runs once per chunk.
constexpr qint64 kChunkBytes = 65536;
// An unfinished line carried across a chunk boundary may grow to this size, no further.
constexpr qint64 kLineCapBytes = 2097152;
// Stands in when max_lines is missing or yields no integer.
constexpr qint64 kDefaultMaxLines = 2000;
// Used twice: as the schema's maximum and as the clamp in execute. A request for 9000 lines that
// gets that far is cut to 5000, not refused.
constexpr qint64 kMaxLines = 5000;
constexpr qint64 kDefaultMaxBytes = 262144;
// The same double use for byte mode; the length served can't exceed this, whatever `end` asks for.
constexpr qint64 kMaxBytes = 2097152;
// Lines between abort checks inside a chunk, so a chunk full of short lines doesn't hold up a
// cancelled call.
constexpr int kAbortEveryLines = 64;

ToolResult failRange(const QString &message)
{
    return ToolResult::fail(400, QStringLiteral("invalid_range"), message);
}

ToolResult failUtf16()
{
    return ToolResult::fail(
        400, QStringLiteral("encoding_error"),
        QStringLiteral("File is not UTF-8 (UTF-16 BOM detected). Re-save as UTF-8 and retry."));
}

// UTF-8 with invalid sequences shown as U+FFFD. Unlike QString::fromUtf8, a leading
// byte-order mark is kept as U+FEFF: a slice shows the bytes it was given. Stateless, so a
// sequence cut at the end shows as U+FFFD too.
QString decodeSlice(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom
                               | QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

// start + count - 1 without running past the largest line number.
qint64 lastLineOf(qint64 start, qint64 count)
{
    // Subtracting first avoids the overflow that start + count could hit; callers pass a start of
    // at least 1. Start 10 with count 2000 gives 2009. With a start 5 below the largest number,
    // room is 5, less than 1999, so the result is that largest number.
    const qint64 room = std::numeric_limits<qint64>::max() - start;
    return room < count - 1 ? std::numeric_limits<qint64>::max() : start + count - 1;
}

// What stands before a range, for the secret check: enough lines (or bytes) to hold the
// start of any secret that runs into it, such as a private key block.
constexpr int kContextLines = 200;
// Counts bytes where the context comes from raw file data. The staged line route applies the same
// number to a QString, so there it counts UTF-16 units.
constexpr qsizetype kContextBytes = 65536;

// The lines as the model may see them: redacted as one text with the lines above the range
// before it, so a key block read from its middle is found as surely as a whole one, and
// still one entry per line.
QStringList redactedLines(const QStringList &lines, const QString &above)
{
    // One joined text lets a secret that spans several lines be matched as a whole.
    const QString joined = lines.join(QLatin1Char('\n'));
    bool changed = false;
    const QString clean = PrefRuntime::redactSecretsInContext(joined, above, true, &changed);
    // Splitting only after a change keeps an empty slice empty: splitting an empty string would
    // give one empty entry, and the caller would count a line that isn't there.
    return changed ? clean.split(QLatin1Char('\n')) : lines;
}

// The data of a line slice; `fileLineCount` below 0 leaves "file_line_count" out.
QJsonObject lineSliceData(const QString &workspacePath, qint64 start, const QStringList &given,
                          const QString &above, bool hitEof, qint64 maxLines,
                          qint64 fileLineCount, bool staged)
{
    // Redaction comes before counting. `end` is derived from the number of entries, so a redaction
    // that joined or added lines would shift the reported range.
    const QStringList lines = redactedLines(given, above);
    // Three lines from 10 give an `end` of 12. An empty slice reports `end` equal to `start`, just
    // like a slice of one line; the `lines` array tells the two apart.
    const qint64 returned = lines.size();
    QJsonObject data {
        {QStringLiteral("path"), workspacePath},
        {QStringLiteral("unit"), QStringLiteral("line")},
        {QStringLiteral("start"), start},
        {QStringLiteral("end"), returned > 0 ? start + returned - 1 : start},
        {QStringLiteral("lines"), QJsonArray::fromStringList(lines)},
        {QStringLiteral("content"), lines.join(QLatin1Char('\n'))},
        {QStringLiteral("hit_eof"), hitEof},
        {QStringLiteral("truncated"), returned == maxLines && !hitEof},
        {QStringLiteral("encoding"), QStringLiteral("utf-8")},
        {QStringLiteral("range_applied"), true},
    };
    if (staged)
        data.insert(QStringLiteral("staged"), true);
    // A scan that stops after the range hasn't seen the rest of the file, so it has no total to
    // give and passes -1.
    if (fileLineCount >= 0)
        data.insert(QStringLiteral("file_line_count"), fileLineCount);
    return data;
}

// `end` comes from `returned`, the number of raw bytes, not from the length of the decoded or
// redacted text. That makes it fit to pass as the next `start`: 50 bytes from 100 give an `end` of
// 150.
QJsonObject byteSliceData(const QString &workspacePath, qint64 start, const QString &given,
                          const QString &before, qint64 returned, bool hitEof,
                          const QString &encoding, bool staged)
{
    // Base64 passes through as it is, since replacing characters in it would spoil the decoding.
    const QString content = encoding == QLatin1String("utf-8")
        ? PrefRuntime::redactSecretsInContext(given, before, false)
        : given;
    QJsonObject data {
        {QStringLiteral("path"), workspacePath}, {QStringLiteral("unit"), QStringLiteral("byte")},
        {QStringLiteral("start"), start},        {QStringLiteral("end"), start + returned},
        {QStringLiteral("content"), content},    {QStringLiteral("hit_eof"), hitEof},
        {QStringLiteral("truncated"), false},    {QStringLiteral("encoding"), encoding},
    };
    if (staged)
        data.insert(QStringLiteral("staged"), true);
    return data;
}

// Lines `start`..`end` of a file through its backend, read from byte 0 in chunks and
// stopped at the first line after the range. Only a line still unfinished at a chunk
// boundary is measured against the cap; memory stays at one chunk plus that carry plus the
// returned lines.
ToolResult readLineRangeStreaming(IFileBackend *backend, const QString &absolutePath,
                                  const QString &workspacePath, qint64 start, qint64 end,
                                  qint64 maxLines, const ToolExecutionContext &context)
{
    qint64 next = 1; // number of the next line to examine
    // Turns false when a line past `end` is met; reaching the end of the data sets it true.
    bool hitEof = true;
    bool stopped = false;
    // Stays -1, meaning unknown, unless the scan reaches the end of the file.
    qint64 fileLineCount = -1;
    qint64 offset = 0;
    QByteArray carry; // never holds a "\n"
    bool firstChunk = true;
    QStringList lines;
    std::deque<QByteArray> above; // the last lines before `start`, as read
    qsizetype aboveBytes = 0;
    ToolResult aborted;

    // False when the call was aborted; `aborted` then holds its result.
    const auto lineStep = [&](const char *bytes, qsizetype size) {
        if (next % kAbortEveryLines == 0 && toolShouldAbort(context, &aborted))
            return false;
        // Drops the "\r" of a "\r\n" ending. A "\r" in the middle of a line stays in it, whereas
        // the staged route breaks the line there.
        if (size > 0 && bytes[size - 1] == '\r')
            --size;
        if (next > end) {
            hitEof = false;
            stopped = true;
        } else {
            if (next >= start) {
                lines << decodeSlice(QByteArrayView(bytes, size));
            } else if (start - next <= kContextLines) {
                // Copies the bytes, as `buffer` is gone by the next chunk. Lines more than 200
                // before `start` are counted but not kept.
                above.emplace_back(bytes, size);
                aboveBytes += size;
                // Whole lines are dropped from the oldest on, since those nearest the range matter
                // most as context.
                while (aboveBytes > kContextBytes && !above.empty()) {
                    aboveBytes -= above.front().size();
                    above.pop_front();
                }
            }
            ++next;
        }
        return true;
    };
    // `next` is one past the last line counted, so an empty file has 0 lines. A start of 50 in a
    // 10-line file also ends here: it succeeds with no lines, and the count of 10 tells the caller
    // why.
    const auto markEof = [&] {
        hitEof = true;
        stopped = true;
        fileLineCount = next - 1;
    };

    while (!stopped) {
        if (toolShouldAbort(context, &aborted))
            return aborted;
        // Reads by absolute offset, so no file position has to be kept between chunks.
        const FileIoResult read = backend->read(absolutePath, offset, kChunkBytes);
        if (!read.ok)
            return FsToolSupport::failBackend(read.errorCode, read.errorMessage);

        QByteArrayView chunk(read.data);
        // Encoding and binary content are judged on the first chunk, the one place where a
        // byte-order mark can stand.
        if (firstChunk) {
            firstChunk = false;
            // Tested before looksBinary so that a UTF-16 file gets the advice to save it again as
            // UTF-8, not the one to use unit=byte.
            if (StrReplaceEngine::hasNonUtf8Bom(read.data))
                return failUtf16();
            if (FsToolSupport::looksBinary(read.data)) {
                return ToolResult::fail(400, QStringLiteral("is_binary"),
                                        QStringLiteral("File looks binary; use unit=byte"));
            }
            if (chunk.startsWith("\xEF\xBB\xBF"))
                chunk = chunk.sliced(3);
        }

        // The swap moves the unfinished line to the front of the new buffer without copying it and
        // leaves `carry` empty.
        QByteArray buffer;
        buffer.swap(carry);
        // The carried part is known to hold no "\n", so the search starts behind it. Without this,
        // a long line spread over many chunks would be scanned again from its start with each
        // chunk.
        const qsizetype searchFrom = buffer.size();
        buffer.append(chunk);
        qsizetype pos = 0;
        while (pos < buffer.size() && !stopped) {
            const qsizetype newline = buffer.indexOf('\n', std::max(pos, searchFrom));
            if (newline >= 0) {
                if (!lineStep(buffer.constData() + pos, newline - pos))
                    return aborted;
                pos = newline + 1;
            } else if (!read.eof) {
                // If the whole buffer is still one unfinished line it is handed over as it is;
                // otherwise just the tail after the last line feed is copied.
                if (pos == 0)
                    carry.swap(buffer);
                else
                    carry = buffer.mid(pos);
                // A line filling 32 whole chunks is 2097152 bytes and still fits; a 33rd chunk
                // without a line feed fails the call. Lines before the range are held to this as
                // well.
                if (carry.size() > kLineCapBytes) {
                    return ToolResult::fail(400, QStringLiteral("too_large"),
                                            QStringLiteral("Line exceeds 2MiB read cap"));
                }
                break;
            } else {
                // The last line of a file that doesn't end in a line feed.
                if (!lineStep(buffer.constData() + pos, buffer.size() - pos))
                    return aborted;
                // If that last line lay past `end`, lineStep has already stopped the scan with
                // hitEof false, and markEof would overwrite it.
                if (!stopped)
                    markEof();
                break;
            }
        }
        if (stopped)
            break;

        // A dropped byte-order mark still counts: the offset follows the file.
        offset += read.data.size();
        // An empty read ends the scan even without the eof flag; the offset would no longer move
        // and the loop would not finish.
        if (read.eof || read.data.isEmpty()) {
            // A carry is left here just in that case, an empty read without eof; with eof set, the
            // loop above has already used it up as the last line.
            if (!carry.isEmpty()) {
                if (!lineStep(carry.constData(), carry.size()))
                    return aborted;
                carry.clear();
            }
            // Files that end in a line feed arrive here: "a\nb\n" counts as two lines, with no
            // empty third one.
            if (!stopped)
                markEof();
        }
    }
    // Puts back the line feeds that the scan took off, so the context ends right where the first
    // line of the range begins.
    QByteArray aboveText;
    for (const QByteArray &line : above)
        aboveText += line + '\n';
    return ToolResult::success(lineSliceData(workspacePath, start, lines, decodeSlice(aboveText),
                                             hitEof, maxLines, fileLineCount, false),
                               200);
}

} // namespace

FsReadRangeTool::FsReadRangeTool(WorkspaceService *workspace, PendingWritesStore *pendingWrites)
    : m_workspace(workspace)
    , m_pendingWrites(pendingWrites)
{
}

ToolDefinition FsReadRangeTool::definition() const
{
    using namespace ToolJsonSchema;
    constexpr int kIntMax = std::numeric_limits<int>::max();
    // `start` and `end` allow 0 because they serve both units; execute refuses a line start of 0
    // itself. The aliases for lines begin at 1.
    const QJsonObject input = objectSchema(
        {
            {QStringLiteral("path"), stringProp(QStringLiteral("File path inside the workspace"))},
            {QStringLiteral("unit"),
             stringProp(QStringLiteral("line or byte"),
                        {QStringLiteral("line"), QStringLiteral("byte")})},
            {QStringLiteral("start"),
             integerProp(QStringLiteral("Start line (1-based) or start byte (0-based)"), 0, kIntMax,
                         true)},
            {QStringLiteral("end"),
             integerProp(QStringLiteral("Inclusive end line or exclusive end byte"), 0, kIntMax,
                         true)},
            {QStringLiteral("start_line"),
             integerProp(QStringLiteral("Alias of start when unit=line"), 1, kIntMax, true)},
            {QStringLiteral("end_line"),
             integerProp(QStringLiteral("Alias of end when unit=line"), 1, kIntMax, true)},
            {QStringLiteral("max_lines"),
             integerProp(QStringLiteral("Cap for line mode"), 1, int(kMaxLines), true)},
            {QStringLiteral("max_bytes"),
             integerProp(QStringLiteral("Cap for byte mode"), 1, int(kMaxBytes), true)},
        },
        {QStringLiteral("path")}, false);
    const QJsonObject output = objectSchema(
        {
            {QStringLiteral("path"), stringProp(QString())},
            {QStringLiteral("unit"), stringProp(QString())},
            {QStringLiteral("content"), stringProp(QString())},
            {QStringLiteral("lines"), arrayProp(stringProp(QString()), QString())},
            {QStringLiteral("start"), integerProp(QString(), 0, 0, false)},
            {QStringLiteral("end"), integerProp(QString(), 0, 0, false)},
            {QStringLiteral("hit_eof"), booleanProp(QString())},
            {QStringLiteral("truncated"), booleanProp(QString())},
            {QStringLiteral("encoding"), stringProp(QString())},
        },
        {QStringLiteral("path"), QStringLiteral("unit")}, true);
    return FsToolSupport::definition(
        {QStringLiteral("fs.read_range"),
         QStringLiteral("Read a slice of a workspace file. Default unit is 1-based inclusive "
                        "lines. Use unit=byte for 0-based start and exclusive end offsets."),
         QStringLiteral("file"), QStringLiteral("fs.read"), QStringLiteral("read"), 30000, true},
        input, output);
}

ToolResult FsReadRangeTool::execute(const QJsonObject &arguments,
                                    const ToolExecutionContext &context)
{
    using FsToolSupport::integerValue;

    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    if (auto refused = FsToolSupport::refuseNulInPaths(arguments))
        return *refused;
    if (!m_workspace)
        return FsToolSupport::failWorkspaceMissing();

    const PathResolveResult resolved
        = m_workspace->resolvePath(arguments.value(QLatin1String("path")).toString());
    if (!resolved.ok)
        return FsToolSupport::failResolved(resolved);
    const QString absolute = resolved.absolutePath;
    const QString workspacePath = resolved.relativePath;
    // Measured against the root that holds the path, so extra folders work too.
    const QString root = FsToolSupport::escapeRoot(m_workspace, absolute);
    // An empty root is refused in the same way as an escaping link: without a root there is
    // nothing to measure the path against.
    if (root.isEmpty() || PathGuard::crossesEscapingLink(absolute, root, true))
        return FsToolSupport::failEscaped();

    const bool staged = m_pendingWrites && m_pendingWrites->has(absolute);
    // A staged file need not exist on disk yet, so these checks apply to the disk route alone.
    if (!staged) {
        const QFileInfo info(absolute);
        // Things such as pipes and devices are refused here; a directory goes on to the not_found
        // answer below.
        if (info.exists() && !info.isFile() && !info.isDir())
            return FsToolSupport::failNotRegular(workspacePath);
        if (!info.exists() || !info.isFile())
            return ToolResult::fail(404, QStringLiteral("not_found"),
                                    QStringLiteral("File not found"));
        // QFileInfo::isFile looks through a symbolic link, so the link's own target is checked as
        // well.
        if (PathGuard::isLink(info) && PathGuard::linkEscapesWorkspace(info, root))
            return FsToolSupport::failEscaped();
    }
    // Holding the shared pointer for the whole call keeps `backend` valid even if the workspace
    // lets go of its reference meanwhile.
    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
    // Staged text is sliced from memory, so that route does without a backend.
    if (!backend && !staged)
        return FsToolSupport::failBackendMissing();

    const QJsonValue unitValue = arguments.value(QLatin1String("unit"));
    // Whatever isn't exactly the string "byte" means lines, a missing or misspelt unit included.
    const bool byteUnit = unitValue.isString() && unitValue.toString() == QLatin1String("byte");

    // A staged file is sliced from the text it will have once accepted.
    QString stagedText;
    // With the mark removed, offset 0 of a staged file is its first character; a byte slice from
    // disk counts the mark.
    if (staged)
        stagedText = StrReplaceEngine::stripUtf8Bom(m_pendingWrites->contentIfStaged(absolute));

    if (!byteUnit) {
        // `start_line` wins over `start` when both are given. If it yields no integer it becomes 0
        // and is refused, while a `start` in that state falls back to 1.
        qint64 start = arguments.contains(QLatin1String("start_line"))
            ? integerValue(arguments.value(QLatin1String("start_line"))).value_or(0)
            : integerValue(arguments.value(QLatin1String("start"))).value_or(1);
        if (start < 1)
            return failRange(QStringLiteral("start_line must be >= 1"));
        const qint64 maxLines = std::clamp<qint64>(
            integerValue(arguments.value(QLatin1String("max_lines"))).value_or(kDefaultMaxLines), 1,
            kMaxLines);
        // An `end` that yields no integer becomes 0, which lies below the smallest valid start and
        // so is refused.
        qint64 end = 0;
        if (arguments.contains(QLatin1String("end_line")))
            end = integerValue(arguments.value(QLatin1String("end_line"))).value_or(0);
        else if (arguments.contains(QLatin1String("end")))
            end = integerValue(arguments.value(QLatin1String("end"))).value_or(0);
        else
            end = lastLineOf(start, maxLines);
        if (end < start)
            return failRange(QStringLiteral("end must be >= start"));
        // Cuts an overlong range to the cap: 1 to 9000 under a cap of 2000 becomes 1 to 2000. The
        // subtraction can't overflow, as both values are at least 1.
        if (end - start >= maxLines)
            end = lastLineOf(start, maxLines);

        if (!staged)
            return readLineRangeStreaming(backend, absolute, workspacePath, start, end, maxLines,
                                          context);

        // Staged text: every "\r\n" and every lone "\r" ends a line; a final line feed
        // leaves an empty last line.
        stagedText.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        // Has to follow the "\r\n" replacement; run first, it would turn each such pair into two
        // line ends.
        stagedText.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        const QStringList parts = stagedText.split(QLatin1Char('\n'));
        // A split yields at least one part, so an empty staged text counts as one empty line.
        const qint64 count = parts.size();
        QStringList lines;
        // Line numbers start at 1 and list positions at 0, hence n - 1. A start past the last line
        // gives an empty slice, not an error.
        for (qint64 n = start; n <= std::min(end, count); ++n)
            lines << parts.at(n - 1);
        QString above;
        for (qint64 n = std::max<qint64>(1, start - kContextLines); n < start && n <= count; ++n)
            above += parts.at(n - 1) + QLatin1Char('\n');
        return ToolResult::success(lineSliceData(workspacePath, start, lines, above.right(kContextBytes),
                                                 end >= count, maxLines, count, true),
                                   200);
    }

    // From here on offsets are bytes; a missing `start` means the beginning of the file.
    const qint64 start = integerValue(arguments.value(QLatin1String("start"))).value_or(0);
    if (start < 0)
        return failRange(QStringLiteral("start must be >= 0"));
    const qint64 maxBytes = std::clamp<qint64>(
        integerValue(arguments.value(QLatin1String("max_bytes"))).value_or(kDefaultMaxBytes), 1,
        kMaxBytes);
    qint64 length = maxBytes;
    if (arguments.contains(QLatin1String("end"))) {
        const qint64 end = integerValue(arguments.value(QLatin1String("end"))).value_or(0);
        if (end < start)
            return failRange(QStringLiteral("end must be >= start"));
        // `end` is exclusive, so an `end` equal to `start` asks for 0 bytes. From 100 to 400000
        // asks for 399900, which the default cap cuts to 262144.
        length = std::min(end - start, maxBytes);
    }

    if (staged) {
        // Offsets count UTF-8 bytes, not QString units, so the text is encoded before it is cut.
        const QByteArray bytes = stagedText.toUtf8();
        const QByteArray slice = start >= bytes.size() ? QByteArray() : bytes.mid(start, length);
        // Both bounds are held to the size of the text. For a start of 100000 in 80000 bytes, the
        // context runs from 14464 to 80000.
        const qint64 from = std::max<qint64>(0, std::min<qint64>(start, bytes.size()) - kContextBytes);
        const QByteArray before = bytes.mid(from, std::min<qint64>(start, bytes.size()) - from);
        return ToolResult::success(byteSliceData(workspacePath, start, decodeSlice(slice),
                                                 decodeSlice(before), slice.size(),
                                                 start + slice.size() >= bytes.size(),
                                                 QStringLiteral("utf-8"), true),
                                   200);
    }

    if (toolShouldAbort(context, &aborted))
        return aborted;
    const FileIoResult read = backend->read(absolute, start, length);
    if (!read.ok)
        return FsToolSupport::failBackend(read.errorCode, read.errorMessage);
    // Returned as read: a byte-order mark is neither removed nor refused.
    const bool binary = FsToolSupport::looksBinary(read.data);
    QByteArray before;
    // Context is needed for redaction, which binary data skips, and there is none before byte 0.
    if (!binary && start > 0) {
        // A start of 70000 reads bytes 4464 to 69999, which is 65536 bytes of context.
        const qint64 from = std::max<qint64>(0, start - kContextBytes);
        const FileIoResult earlier = backend->read(absolute, from, start - from);
        if (earlier.ok)
            before = earlier.data;
    }
    return ToolResult::success(
        byteSliceData(workspacePath, start,
                      binary ? QString::fromLatin1(read.data.toBase64()) : decodeSlice(read.data),
                      decodeSlice(before), read.data.size(), read.eof,
                      binary ? QStringLiteral("base64") : QStringLiteral("utf-8"), false),
        200);
}
