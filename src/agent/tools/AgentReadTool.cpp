/*
 * Serves a read request by one of four routes, tried in this order once the path is present and
 * allowlisted: a skill file opened directly, an image returned as base64, a line range through
 * m_readRange, or the whole file through m_read. The caller's arguments are copied and rewritten
 * into the names the held tools expect. The three text routes end in formatAgentReadResult, which
 * turns raw content into the numbered text shown to the model. Failures pass through that last
 * step untouched.
 */
#include "agent/tools/AgentReadTool.h"

#include "agent/SkillsProvider.h"
#include "agent/tools/AgentToolSupport.h"
#include "settings/PrefRuntime.h"
#include "tools/edit/StrReplaceEngine.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStringList>
#include <QStringView>

#include <algorithm>

namespace {

// 2 MiB (2 × 1024 × 1024). It bounds a whole-file read through m_read as well as a skill file read
// directly, so both routes stop at the same size.
constexpr qint64 kWholeFileBytes = 2097152;
constexpr qint64 kImageBytes = 8388608;
// Counted in UTF-16 units of the finished text, line number prefixes included, and not in bytes of
// the file.
constexpr qsizetype kNumberedTextCap = 100000;

const QString kContent = QStringLiteral("content");
const QString kEmptyFile = QStringLiteral("File is empty.");

const QStringList &imageExtensions()
{
    static const QStringList extensions{QStringLiteral(".png"),  QStringLiteral(".jpg"),
                                        QStringLiteral(".jpeg"), QStringLiteral(".gif"),
                                        QStringLiteral(".webp"), QStringLiteral(".bmp")};
    return extensions;
}

// Judged by the name alone, ignoring case: "Shot.PNG" is an image, "shot.png.txt" is not. The
// content is not looked at.
bool isImagePath(const QString &path)
{
    const QStringList &extensions = imageExtensions();
    return std::any_of(extensions.begin(), extensions.end(), [&path](const QString &extension) {
        return path.endsWith(extension, Qt::CaseInsensitive);
    });
}

// Turns Windows and lone-CR line ends into "\n", so that counting newlines counts lines:
// "a\r\nb\rc" becomes "a\nb\nc".
QString foldLineEnds(QString text)
{
    if (text.contains(QLatin1Char('\r'))) {
        // Pairs go first. If lone CRs were replaced first, "\r\n" would turn into two newlines and
        // later line numbers would shift.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    return text;
}

// A missing key, or a value integerValue does not accept, gives 0, which execute treats the same
// as an argument not given.
qint64 integerArgument(const QJsonObject &arguments, const char *key)
{
    return FsToolSupport::integerValue(arguments.value(QLatin1String(key))).value_or(0);
}

} // namespace

AgentReadTool::AgentReadTool(WorkspaceService *workspace, PendingWritesStore *pendingWrites)
    : m_workspace(workspace)
    , m_read(workspace, pendingWrites)
    , m_readRange(workspace, pendingWrites)
{
}

ToolDefinition AgentReadTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("READ"), {QStringLiteral("fs.read")},
                                     {QStringLiteral("fs")}, QStringLiteral("file"), 30000, true);
}

ToolResult AgentReadTool::execute(const QJsonObject &arguments,
                                  const ToolExecutionContext &context)
{
    QJsonObject forwarded = arguments;
    const QString path = AgentToolSupport::agentPathArg(arguments);
    if (path.isEmpty()) {
        return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                QStringLiteral("path is required (also accepts file_path / "
                                               "target_file)"));
    }
    // The path may have come under another key; the held tools get it as "path" whichever name the
    // caller used.
    forwarded.insert(QStringLiteral("path"), path);

    // Must stay ahead of the skill branch, which opens its file without asking the workspace.
    if (!PrefRuntime::pathAllowedForRead(path, m_workspace)) {
        return ToolResult::fail(403, QStringLiteral("read_not_allowlisted"),
                                QStringLiteral("Path is outside the Read allowlist."));
    }

    // A skill file is read from disk as it is, so its name alone must not decide: the file
    // it really is has to be a skill file too, or a link named SKILL.md could hand any file
    // on disk to the model. Other paths go through the workspace's checks.
    if (SkillsProvider::isTrustedSkillPath(path)) {
        // canonicalFilePath is empty for a file that does not exist, so a missing skill falls
        // through to the ordinary routes and gets their error.
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty() && SkillsProvider::isTrustedSkillPath(canonical))
            return readSkillFile(path, canonical);
    }

    // readImage uses m_workspace unchecked, so this test is its precondition. Since it comes
    // before the range test, offset and limit have no effect on images.
    if (m_workspace && isImagePath(path))
        return readImage(path);

    const qint64 offset = integerArgument(arguments, "offset");
    const qint64 limit = integerArgument(arguments, "limit");
    if (offset > 0 || limit > 0) {
        // Never counted from the end: 0 and below mean the first line.
        const qint64 start = offset >= 1 ? offset : 1;
        // The end line is inclusive: offset 10 with limit 5 asks for 10 to 14, and limit 5 alone
        // asks for 1 to 5. An offset without a limit sets no end here.
        QJsonObject range = forwarded;
        range.insert(QStringLiteral("unit"), QStringLiteral("line"));
        range.insert(QStringLiteral("start"), start);
        if (limit > 0)
            range.insert(QStringLiteral("end"), start + limit - 1);
        ToolResult result = m_readRange.execute(range, context);
        formatAgentReadResult(result, start, true);
        return result;
    }

    // Replaces a max_bytes the caller may have sent.
    forwarded.insert(QStringLiteral("max_bytes"), kWholeFileBytes);
    ToolResult result = m_read.execute(forwarded, context);
    if (result.ok) {
        const QString content = result.data.value(kContent).toString();
        if (content.contains(QLatin1Char('\r')))
            result.data.insert(kContent, foldLineEnds(content));
    } else if (result.errorCode == QLatin1String("file_not_found")
               || result.errorCode == QLatin1String("invalid_path")) {
        // The same text goes into the message, the structured error and the data, so a reader of
        // any one of them gets the advice. The error code is kept.
        const QString message
            = QStringLiteral("File not found for path=%1. Use a workspace-relative path from "
                             "Glob/Grep (or absolute under the workspace). Do not invent paths.")
                  .arg(path);
        result.errorMessage = message;
        result.error.message = message;
        result.data.insert(QStringLiteral("result_for_model"), message);
    }
    formatAgentReadResult(result, 1, false);
    return result;
}

// Opens the canonical path but reports the one asked for. Neither held tool takes part, so the
// cap, the line ends and the result fields are handled here.
ToolResult AgentReadTool::readSkillFile(const QString &path, const QString &canonicalPath) const
{
    // The canonical path was judged, so that is the file opened.
    QFile file(canonicalPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return ToolResult::fail(404, QStringLiteral("file_not_found"),
                                QStringLiteral("Skill file not found"));
    }
    // One byte beyond the cap tells a file that just fits from a longer one: 2097152 bytes is
    // complete, 2097153 is cut and flagged.
    QByteArray bytes = file.read(kWholeFileBytes + 1);
    const bool truncated = bytes.size() > kWholeFileBytes;
    if (truncated)
        bytes.truncate(kWholeFileBytes);
    const QString text = foldLineEnds(StrReplaceEngine::stripUtf8Bom(QString::fromUtf8(bytes)));
    // The size is that of the cleaned text encoded again, not of the file on disk: "a\r\nb" takes
    // 4 bytes on disk and reports 3.
    ToolResult result = ToolResult::success({
        {QStringLiteral("path"), QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath())},
        {QStringLiteral("size"), qint64(text.toUtf8().size())},
        {QStringLiteral("truncated"), truncated},
        {QStringLiteral("encoding"), QStringLiteral("utf-8")},
        {kContent, text},
    });
    formatAgentReadResult(result, 1, false);
    return result;
}

ToolResult AgentReadTool::readImage(const QString &path) const
{
    const PathResolveResult resolved = m_workspace->resolvePath(path);
    if (!resolved.ok)
        return ToolResult::fail(400, resolved.errorCode, resolved.errorMessage);
    // Holding the shared pointer keeps the backend alive until the read is done, even if the
    // workspace switches to another meanwhile.
    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
    if (!backend)
        return ToolResult::fail(500, QStringLiteral("unavailable"), QStringLiteral("No file backend"));
    const FileIoResult read = backend->read(resolved.absolutePath, 0, kImageBytes);
    if (!read.ok)
        return ToolResult::fail(400, read.errorCode, read.errorMessage);
    const qint64 size = read.data.size();
    // The content is a short placeholder; the picture itself travels in image_base64. Its opening
    // words are what formatAgentReadResult looks for to leave image results alone, so the two must
    // change together.
    return ToolResult::success({
        {QStringLiteral("path"), resolved.relativePath},
        {QStringLiteral("media_type"), QStringLiteral("image")},
        {QStringLiteral("format"), QFileInfo(path).suffix().toLower()},
        {QStringLiteral("bytes"), size},
        {QStringLiteral("image_base64"), QString::fromLatin1(read.data.toBase64())},
        {kContent, QStringLiteral("[image file %1 — %2 bytes; base64 in image_base64]")
                       .arg(resolved.relativePath)
                       .arg(size)},
    });
}

// Works in place. It finds the lines, handles the case of none, numbers them up to the cap, adds
// at most one truncation notice and then rewrites the range fields.
void formatAgentReadResult(ToolResult &result, qint64 startLine, bool rangeApplied)
{
    if (!result.ok)
        return;
    QJsonObject &data = result.data;
    const QString text = data.value(kContent).toString();
    if (text.startsWith(QLatin1String("[image file ")))
        return;

    // Lines come from fs.read_range's array, or are cut from the text as they are numbered:
    // only the part below the cap is ever copied.
    QStringList arrayLines;
    QString folded;
    qsizetype lineTotal = 0;
    const QJsonValue lineArray = data.value(QLatin1String("lines"));
    // When there is an array it wins over the content, and its elements are taken as lines without
    // looking for newlines in them.
    const bool fromArray = lineArray.isArray();
    if (fromArray) {
        const QJsonArray array = lineArray.toArray();
        arrayLines.reserve(array.size());
        for (const QJsonValue &line : array)
            arrayLines << line.toString();
        lineTotal = arrayLines.size();
    } else if (!text.isEmpty() && text != kEmptyFile) {
        folded = foldLineEnds(text);
        // A final newline ends the last line and does not open another: "a\nb\n" and "a\nb" both
        // count as 2.
        lineTotal = folded.count(QLatin1Char('\n')) + (folded.endsWith(QLatin1Char('\n')) ? 0 : 1);
    }

    // The position reported by the read tool wins over the caller's startLine.
    const qint64 start = data.value(QLatin1String("start")).toInteger(startLine);
    const bool truncatedBefore = data.value(QLatin1String("truncated")).toBool(false);
    const qint64 lineCount = data.value(QLatin1String("file_line_count")).toInteger(-1);

    if (lineTotal == 0) {
        // An offset past the end is explained in the content while the result stays ok, so the
        // model reads it as an answer and can correct its next call.
        if (start > 1 && rangeApplied) {
            data.insert(kContent,
                        QStringLiteral("Error: Offset %1 is beyond the end of the file (%2 lines).")
                            .arg(start)
                            .arg(lineCount < 0 ? QStringLiteral("unknown")
                                               : QString::number(lineCount)));
        } else if (text.isEmpty()) {
            data.insert(kContent, kEmptyFile);
        }
        data.insert(QStringLiteral("range_applied"), rangeApplied);
        return;
    }

    // Read on every call: the user may pick another model between two reads.
    const QString modelId = StrReplaceEngine::currentModelId();
    const qint64 first = start < 1 ? 1 : start;
    QString numbered;
    bool cut = false;
    qsizetype from = 0; // next line's offset in `folded`
    for (qsizetype i = 0; i < lineTotal; ++i) {
        if (i > 0)
            numbered += QLatin1Char('\n');
        numbered += StrReplaceEngine::lineNumberPrefix(int(first + i), modelId);
        if (fromArray) {
            numbered += arrayLines.at(i);
        } else {
            qsizetype newline = folded.indexOf(QLatin1Char('\n'), from);
            if (newline < 0)
                newline = folded.size();
            numbered += QStringView(folded).sliced(from, newline - from);
            // After a last line without a newline this points past the end, but lineTotal stops
            // the loop before it is used again.
            from = newline + 1;
        }
        // Whatever lies past the cap is dropped anyway, so stop numbering there.
        if (numbered.size() > kNumberedTextCap) {
            cut = true;
            break;
        }
    }

    bool truncated = false;
    // The cap's notice takes precedence over the read tool's, because the text now stops earlier
    // than where that tool stopped.
    if (cut) {
        numbered.truncate(kNumberedTextCap);
        numbered += QStringLiteral("\n\n... [truncated — use offset/limit to read more]");
        truncated = true;
    } else if (truncatedBefore) {
        const qint64 end = data.value(QLatin1String("end")).toInteger(start + lineTotal - 1);
        numbered += QStringLiteral("\n\n... [truncated at line %1]").arg(end);
        truncated = true;
    }

    data.insert(kContent, numbered);
    data.insert(QStringLiteral("range_applied"), rangeApplied);
    data.insert(QStringLiteral("start"), start);
    data.insert(QStringLiteral("end"), start + qint64(lineTotal) - 1);
    data.insert(QStringLiteral("truncated"), truncated);
    // The numbered content now carries these lines; leaving the array would send the text twice.
    data.remove(QLatin1String("lines"));
}
