// Exec results: one local tool result, as the tool message carries it, turned into
// the result message the server expects for the exec's kind.
#include "model/AgentV1Codec.h"
#include "model/ProtoWire.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Result fields of the exec client message.
constexpr int kExecSeqField = 1;
constexpr int kExecIdField = 15;
// The same number as Read, so an unknown kind is answered in the Read result field.
constexpr int kUnknownResultField = 7;

struct ResultField
{
    QStringView kind;
    int field;
};

// Looked up in this order, without regard to case.
constexpr ResultField kResultFields[] = {
    {u"Shell", 2},
    {u"Write", 3},
    {u"Delete", 4},
    {u"Grep", 5},
    {u"Read", 7},
    {u"LS", 8},
    {u"ReadLints", 9},
    {u"RequestContext", 10},
    {u"WebFetch", 20},
    {u"MCP", 11},
    {u"CallDynamicTool", 11},
    {u"GetMcpTools", 11},
    {u"GetDynamicTools", 11},
    {u"Task", 28},
    {u"StrReplace", 48},
    {u"Glob", 51},
};

// Tried only after the whole-name table. "ShellAllowlistPrecheck" is not equal to "Shell", so it
// gets past that table and reaches the suffix test.
constexpr QStringView kPrecheckSuffix = u"AllowlistPrecheck";

// What one field of a result variant holds.
enum class Slot {
    Path,
    Message,
    MessageOrKind, // the message, or the kind's name when the message is empty
    LineCount, // lines of the message
    BytesWritten, // what the tool wrote; the message's UTF-8 length when it does not say
    False,
    One,
    Other, // the text "other"
    Resume, // the "resume" argument
    LsDirectory, // the listed directory as a nested message
    McpContent, // the message inside a nested message
};

// Entries a row leaves out keep number 0, which is where encodeVariant stops. A row that fills all
// four entries has no end mark and stops at the array bound instead.
struct Field
{
    int number = 0; // 0 ends the list
    Slot slot = Slot::Path;
};

enum class When {
    Never, // ends the list
    Success,
    Codes, // a failure with one of the codes
    Failure, // any other failure (and every outcome of a kind without a success row)
};

// One possible answer of a kind: number is the field inside the result message, and fields is what
// that message holds. Codes matter only for When::Codes; unused ones stay empty and are skipped by
// chooseVariant.
struct Variant
{
    When when = When::Never;
    int number = 0;
    QStringView codes[3] = {};
    Field fields[4] = {};
};

// Kinds whose success (or whole) message is not a flat variant table.
enum class Special { None, Shell, Grep, RequestContext };

// Several names may share one encoding. Read and Delete already fill all six variant places, so a
// seventh row for either needs a larger array.
struct KindEncoding
{
    QStringView names[3] = {};
    Special special = Special::None;
    Variant variants[6] = {};
};

// To read a row, take a Read that failed with "not_found": its code matches the second variant, so
// the result is field 4 holding only the path in field 1. Codes must be written in lower case
// here, because they are compared exactly with a code that was lowered beforehand.
constexpr KindEncoding kKindEncodings[] = {
    {{u"Read"},
     Special::None,
     {{When::Success, 1, {}, {{1, Slot::Path}, {2, Slot::Message}, {3, Slot::LineCount}, {6, Slot::False}}},
      {When::Codes, 4, {u"file_not_found", u"path_not_found", u"not_found"}, {{1, Slot::Path}}},
      {When::Codes, 5, {u"permission_denied", u"read_not_allowlisted"}, {{1, Slot::Path}}},
      {When::Codes, 6, {u"invalid_file", u"invalid_path"}, {{1, Slot::Path}, {2, Slot::Message}}},
      {When::Codes, 3, {u"rejected"}, {{1, Slot::Path}, {2, Slot::Message}}},
      {When::Failure, 2, {}, {{1, Slot::Path}, {2, Slot::Message}}}}},
    {{u"Shell"}, Special::Shell, {}},
    {{u"Write"},
     Special::None,
     {{When::Success, 1, {}, {{1, Slot::Path}, {2, Slot::One}, {3, Slot::BytesWritten}}},
      {When::Codes, 3, {u"permission_denied"}, {{1, Slot::Path}, {4, Slot::Message}}},
      {When::Codes, 4, {u"no_space"}, {{1, Slot::Path}}},
      {When::Codes, 6, {u"rejected"}, {{1, Slot::Path}, {2, Slot::Message}}},
      {When::Failure, 5, {}, {{1, Slot::Path}, {2, Slot::Message}}}}},
    {{u"Delete"},
     Special::None,
     {{When::Success, 1, {}, {{1, Slot::Path}, {2, Slot::Path}}},
      {When::Codes, 2, {u"file_not_found", u"not_found"}, {{1, Slot::Path}}},
      {When::Codes, 3, {u"not_file"}, {{1, Slot::Path}, {2, Slot::Other}}},
      {When::Codes, 4, {u"permission_denied"}, {{1, Slot::Path}}},
      {When::Codes, 6, {u"rejected"}, {{1, Slot::Path}, {2, Slot::Message}}},
      {When::Failure, 7, {}, {{1, Slot::Path}, {2, Slot::Message}}}}},
    // The success message is built by grepSuccess.
    {{u"Grep"}, Special::Grep, {{When::Failure, 2, {}, {{1, Slot::Message}}}}},
    {{u"LS"},
     Special::None,
     {{When::Success, 1, {}, {{1, Slot::LsDirectory}}},
      {When::Failure, 2, {}, {{1, Slot::Path}, {2, Slot::Message}}}}},
    {{u"Glob"},
     Special::None,
     {{When::Success, 1, {}, {{1, Slot::Message}}}, {When::Failure, 2, {}, {{1, Slot::Message}}}}},
    {{u"StrReplace"},
     Special::None,
     {{When::Success, 1, {}, {{1, Slot::Message}}}, {When::Failure, 2, {}, {{1, Slot::Message}}}}},
    {{u"WebFetch"},
     Special::None,
     {{When::Success, 1, {}, {{1, Slot::Message}}}, {When::Failure, 2, {}, {{1, Slot::Message}}}}},
    {{u"ReadLints"},
     Special::None,
     {{When::Success, 1, {}, {{1, Slot::Message}}},
      {When::Failure, 2, {}, {{1, Slot::Path}, {2, Slot::Message}}}}},
    {{u"RequestContext"}, Special::RequestContext, {}},
    {{u"MCP", u"CallDynamicTool", u"GetMcpTools"},
     Special::None,
     {{When::Success, 1, {}, {{1, Slot::McpContent}, {2, Slot::False}}},
      {When::Failure, 2, {}, {{1, Slot::MessageOrKind}}}}},
    {{u"Task"},
     Special::None,
     {{When::Success, 1, {}, {{1, Slot::Resume}, {2, Slot::Message}}},
      {When::Failure, 2, {}, {{2, Slot::MessageOrKind}}}}},
};

// A kind the encoder does not know: the same answer whatever the outcome.
constexpr KindEncoding kOtherKind = {
    {}, Special::None, {{When::Failure, 2, {}, {{1, Slot::MessageOrKind}}}}};

// Shell result variants.
constexpr int kShellSuccess = 1;
constexpr int kShellFailed = 2;
constexpr int kShellTimeout = 3;
constexpr int kShellRejected = 4;
constexpr int kShellSpawnError = 5;
constexpr int kShellPermissionDenied = 7;
// Used only when the arguments have no block_until_ms at all; a value that is not a number reads
// as 0 instead.
constexpr qint64 kShellDefaultBlockMs = 30000;

// Grep union result variants.
constexpr int kGrepCount = 1;
constexpr int kGrepFiles = 2;
constexpr int kGrepContent = 3;

// Everything a variant table row may need.
struct Outcome
{
    QString kind;
    QString path;
    QString message;
    QJsonObject args;
    // Negative means nobody reported a size, and slotValue then counts the message's bytes. Zero
    // is a real size and is sent as it is.
    qint64 bytesWritten = -1;
};

// A missing member, one of another type and an empty string all read as empty. Callers that need
// to tell them apart have to test contains() or isString() first.
QString textOf(const QJsonObject &o, QLatin1String key)
{
    return o.value(key).toString();
}

QJsonObject objectOf(const QJsonObject &o, QLatin1String key)
{
    return o.value(key).toObject();
}

QString normalizedCode(const QString &code)
{
    return code.trimmed().toLower();
}

// A JSON number as an integer, 0 for anything else; out-of-range values saturate.
qint64 integerOf(const QJsonValue &v)
{
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    if (std::isnan(d))
        return 0;
    // The bound lies just under 2^63, about 9.223e18. Casting a double beyond the integer's range
    // is undefined in C++, so both ends are cut off before the cast below.
    if (d >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    // The cast drops the fraction towards zero: 3.7 gives 3 and -3.7 gives -3.
    return qint64(d);
}

// Lets callers ignore a fractional or non-numeric value where integerOf would quietly turn it into
// an integer: 2.0 passes, 2.5 and "2" do not.
bool isIntegral(const QJsonValue &v)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    return std::isfinite(d) && std::trunc(d) == d;
}

// Clamped before narrowing, so 3000000000 becomes 2147483647 and does not wrap to a negative
// count.
qint32 int32Of(const QJsonValue &v)
{
    return qint32(std::clamp<qint64>(integerOf(v), std::numeric_limits<qint32>::min(),
                                     std::numeric_limits<qint32>::max()));
}

// A missing or non-boolean "ok" does not say the tool failed; only true is success.
bool okIsFalse(const QJsonObject &result)
{
    const QJsonValue ok = result.value(QLatin1String("ok"));
    return ok.isBool() && !ok.toBool();
}

// Not the opposite of okIsFalse: a null or a text in "ok" fails both tests. Such a result counts
// as failed here, while modelTextOf still accepts its content.
bool okIsTrueOrAbsent(const QJsonObject &result)
{
    const QJsonValue ok = result.value(QLatin1String("ok"));
    return ok.isUndefined() || (ok.isBool() && ok.toBool());
}

// A last line without a newline counts too, and the result is at least 1: "a\nb" and "a\nb\n" both
// give 2, and an empty message gives 1.
qint64 lineCount(const QString &message)
{
    qint64 lines = message.count(QLatin1Char('\n'));
    if (!message.isEmpty() && !message.endsWith(QLatin1Char('\n')))
        ++lines;
    return std::max<qint64>(lines, 1);
}

bool sameKind(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Picks the text by precedence. result_for_model wins by being present, even when it is empty;
// after it come the data content, the error message and finally the raw text.
QString modelTextOf(const QJsonObject &result, const QString &resultText)
{
    if (result.contains(QLatin1String("result_for_model")))
        return textOf(result, QLatin1String("result_for_model"));
    const QJsonObject data = objectOf(result, QLatin1String("data"));
    // When the result says it failed, the content is passed over so that error_message can supply
    // the text.
    if (!okIsFalse(result) && data.contains(QLatin1String("content")))
        return textOf(data, QLatin1String("content"));
    const QString errorMessage = textOf(result, QLatin1String("error_message"));
    if (!errorMessage.isEmpty())
        return errorMessage;
    // Plain-text results end here, since resultObjectOf gives them an empty object with none of
    // the members above.
    return resultText;
}

// The codes the result states come first, then the one the tool message carries.
// Only a result known to have failed is classified by its wording: a file that
// merely mentions "does not exist" must still read as a successful Read.
QString errorCodeOf(const QJsonObject &result, const QString &modelText, bool toolFailed,
                    const QString &toolErrorCode)
{
    // The case member names an outcome, which may serve as an error code. "success" is cleared
    // because any non-empty code returned from here makes the exec a failure.
    const QJsonObject agentExec = objectOf(result, QLatin1String("agent_exec"));
    QString outcomeCase = normalizedCode(textOf(agentExec, QLatin1String("case")));
    if (outcomeCase == QLatin1String("success"))
        outcomeCase.clear();
    const QString candidates[] = {
        normalizedCode(textOf(result, QLatin1String("error_code"))),
        normalizedCode(textOf(agentExec, QLatin1String("error_code"))),
        outcomeCase,
        normalizedCode(toolErrorCode),
    };
    // A stated code wins even when "ok" is true and the tool did not report a failure.
    for (const QString &code : candidates) {
        if (!code.isEmpty())
            return code;
    }
    // The empty code means success to the caller. This return must stay ahead of the wording
    // checks, which would otherwise turn ordinary output into an error.
    if (!toolFailed && okIsTrueOrAbsent(result))
        return {};
    // Not-found wording is tested first, so a text with both phrases gives file_not_found. Text
    // that matches neither becomes "error", which the variant tables do not list and which
    // therefore selects the general failure row.
    const QString lower = modelText.toLower();
    if (lower.contains(QLatin1String("file not found"))
        || lower.contains(QLatin1String("does not exist")))
        return QStringLiteral("file_not_found");
    if (lower.contains(QLatin1String("permission denied")))
        return QStringLiteral("permission_denied");
    return QStringLiteral("error");
}

// The first non-empty candidate wins, and what the tool reported comes before what was asked for.
// With "a.txt" in the arguments and "/w/a.txt" in data, the answer names "/w/a.txt". The
// target_directory argument is the last resort.
QString pathOf(const QJsonObject &args, const QJsonObject &result)
{
    const QJsonObject data = objectOf(result, QLatin1String("data"));
    const QJsonObject agentExec = objectOf(result, QLatin1String("agent_exec"));
    const QLatin1String path("path");
    const QLatin1String file("file");
    const QLatin1String targetDirectory("target_directory");
    const QString candidates[] = {
        textOf(result, path),           textOf(data, path),
        textOf(result, file),           textOf(data, file),
        textOf(result, targetDirectory), textOf(data, targetDirectory),
        textOf(agentExec, path),        textOf(args, path),
    };
    for (const QString &candidate : candidates) {
        if (!candidate.isEmpty())
            return candidate;
    }
    return textOf(args, targetDirectory);
}

// One layout serves both the success and the failed variant; buildShellResult chooses the variant
// number around it. Fields 4 and 7 are sent empty and zero in every case.
QByteArray shellOutcome(const QString &command, const QString &workingDirectory,
                        qint64 exitCode, const QString &stdOut, const QString &stdErr)
{
    return ProtoWire::encodeString(1, command) + ProtoWire::encodeString(2, workingDirectory)
        + ProtoWire::encodeInt64(3, exitCode) + ProtoWire::encodeString(4, QString())
        + ProtoWire::encodeString(5, stdOut) + ProtoWire::encodeString(6, stdErr)
        + ProtoWire::encodeInt64(7, 0);
}

// Starts from the arguments and the model text, then lets structured data replace them. The
// variant is chosen only afterwards, because it depends on the exit code found in that data.
QByteArray buildShellResult(const QJsonObject &args, const QJsonObject &result,
                            const QString &modelText, const QString &errorCode, bool success)
{
    QString command = textOf(args, QLatin1String("command"));
    QString workingDirectory = textOf(args, QLatin1String("working_directory"));
    QString stdOut = modelText;
    QString stdErr;
    qint64 exitCode = 0;

    QJsonObject data = objectOf(result, QLatin1String("data"));
    // Some results carry their streams at the top level. In that case the result itself is read as
    // the data object.
    if (data.isEmpty() && result.contains(QLatin1String("stdout")))
        data = result;
    if (!data.isEmpty()) {
        const QJsonValue exit = data.value(QLatin1String("exit_code"));
        const QJsonValue exitAlt = data.value(QLatin1String("exitCode"));
        // Only whole numbers are accepted, exit_code before exitCode. An exit code given as text,
        // such as "1", counts as absent and leaves 0.
        exitCode = isIntegral(exit) ? integerOf(exit) : isIntegral(exitAlt) ? integerOf(exitAlt) : 0;
        // A string stdout is taken even when empty, so a silent command shows no output. "output"
        // is read only when stdout is not a string, and with neither key the model text stays.
        if (data.contains(QLatin1String("stdout")) || data.contains(QLatin1String("output"))) {
            const QJsonValue out = data.value(QLatin1String("stdout"));
            stdOut = out.isString() ? out.toString() : textOf(data, QLatin1String("output"));
        }
        stdErr = textOf(data, QLatin1String("stderr"));
        const QString dataDirectory = textOf(data, QLatin1String("working_directory"));
        if (!dataDirectory.isEmpty())
            workingDirectory = dataDirectory;
        const QString dataCommand = textOf(data, QLatin1String("command"));
        if (!dataCommand.isEmpty())
            command = dataCommand;
    }

    const QByteArray head
        = ProtoWire::encodeString(1, command) + ProtoWire::encodeString(2, workingDirectory);
    // Success means that the tool ran, not that the command did well. An exit code of 2 therefore
    // goes out as the failed variant, with 2 and both streams intact.
    if (success) {
        return ProtoWire::encodeMessage(exitCode == 0 ? kShellSuccess : kShellFailed,
                                        shellOutcome(command, workingDirectory, exitCode,
                                                     stdOut, stdErr));
    }
    // A timeout reports how long the call was to block, not the output: field 3 holds the
    // milliseconds, 30000 when the argument is missing.
    if (errorCode == QLatin1String("timeout")) {
        const QJsonValue block = args.value(QLatin1String("block_until_ms"));
        const qint64 blockMs = block.isUndefined() ? kShellDefaultBlockMs : integerOf(block);
        return ProtoWire::encodeMessage(kShellTimeout, head + ProtoWire::encodeInt64(3, blockMs));
    }
    // Refusals and start errors carry the model text as their reason in field 3, where the outcome
    // layout has the exit code. Codes not listed fall through to the failed variant below.
    const struct
    {
        QLatin1String code;
        int variant;
    } withMessage[] = {
        {QLatin1String("rejected"), kShellRejected},
        {QLatin1String("spawn_error"), kShellSpawnError},
        {QLatin1String("permission_denied"), kShellPermissionDenied},
        // A hidden auto-review block is a refusal with its reason, not a command that failed.
        {QLatin1String("smart_mode_blocked"), kShellPermissionDenied},
    };
    for (const auto &row : withMessage) {
        if (errorCode == row.code)
            return ProtoWire::encodeMessage(row.variant,
                                            head + ProtoWire::encodeString(3, modelText));
    }
    // An exit code of 0 is raised to 1 here, since a failed variant with 0 would contradict
    // itself. A non-zero code from the data is kept.
    return ProtoWire::encodeMessage(
        kShellFailed,
        shellOutcome(command, workingDirectory, exitCode == 0 ? 1 : exitCode, stdOut, stdErr));
}

// Files go out in sorted order with one count each. A numeric "total" is trusted over the sum:
// counts of a: 2 and b: 3 without a total give 2 files and 5 matches.
QByteArray grepCountResult(const QJsonObject &result)
{
    const QJsonObject counts = objectOf(result, QLatin1String("counts"));
    QStringList files = counts.keys();
    std::sort(files.begin(), files.end());
    QByteArray out;
    qint64 sum = 0;
    for (const QString &file : files) {
        const qint32 count = int32Of(counts.value(file));
        // Added up in 64 bits, so many counts at the 32-bit limit do not overflow the sum.
        sum += count;
        out += ProtoWire::encodeMessage(
            1, ProtoWire::encodeString(1, file) + ProtoWire::encodeInt64(2, count));
    }
    const QJsonValue total = result.value(QLatin1String("total"));
    out += ProtoWire::encodeInt64(2, files.size());
    out += ProtoWire::encodeInt64(3, total.isDouble() ? integerOf(total) : sum);
    out += ProtoWire::encodeBool(4, false) + ProtoWire::encodeBool(5, false);
    return out;
}

// An entry may be a plain string or an object with a path. One that yields no path writes no name.
QByteArray grepFilesResult(const QJsonObject &result)
{
    const QJsonArray files = result.value(QLatin1String("files")).toArray();
    QByteArray out;
    for (const QJsonValue &entry : files) {
        const QString file = entry.isString() ? entry.toString()
                                              : textOf(entry.toObject(), QLatin1String("path"));
        if (!file.isEmpty())
            out += ProtoWire::encodeString(1, file);
    }
    out += ProtoWire::encodeInt64(2, files.size());
    out += ProtoWire::encodeBool(3, false) + ProtoWire::encodeBool(4, false);
    return out;
}

QByteArray grepContentResult(const QJsonObject &result)
{
    const QJsonArray matches = result.value(QLatin1String("matches")).toArray();
    // Groups in the order their path first occurs.
    QStringList order;
    // Holds the encoded lines of each file until its group is written. QHash has no stable order,
    // so the list above keeps the sequence: matches in a, b, a give group a with two lines, then
    // group b with one.
    QHash<QString, QByteArray> lines;
    qint64 matchedLines = 0;
    for (const QJsonValue &entry : matches) {
        const QJsonObject match = entry.toObject();
        const QString file = textOf(match, QLatin1String("path"));
        if (file.isEmpty())
            continue;
        const QJsonValue snippet = match.value(QLatin1String("snippet"));
        const QString text
            = snippet.isString() ? snippet.toString() : textOf(match, QLatin1String("content"));
        // Context lines are sent with their flag set but are left out of the matched count.
        const bool isContext = match.value(QLatin1String("is_context")).toBool(false);
        if (!isContext)
            ++matchedLines;
        // This has to come before the append below: operator[] creates the missing key, after
        // which contains() would be true and the file would never enter the order.
        if (!lines.contains(file))
            order << file;
        lines[file] += ProtoWire::encodeMessage(
            2, ProtoWire::encodeInt64(1, integerOf(match.value(QLatin1String("line"))))
                   + ProtoWire::encodeString(2, text) + ProtoWire::encodeBool(3, false)
                   + ProtoWire::encodeBool(4, isContext));
    }
    QByteArray out;
    for (const QString &file : order)
        out += ProtoWire::encodeMessage(1, ProtoWire::encodeString(1, file) + lines.value(file));
    // Field 2 is the length of the match array, context lines included, and field 3 counts only
    // real matches: three entries of which one is context give 3 and 2.
    out += ProtoWire::encodeInt64(2, matches.size());
    out += ProtoWire::encodeInt64(3, matchedLines);
    out += ProtoWire::encodeBool(4, result.value(QLatin1String("truncated")).toBool(false));
    out += ProtoWire::encodeBool(5, false);
    return out;
}

// The match lists are read at the top level of the result, where a JSON result text
// carries them; a plain-text result gives an empty union result.
QByteArray grepSuccess(const QJsonObject &args, const QJsonObject &result, const QString &path)
{
    // A string argument is used even when empty. The search path then stays empty in field 2,
    // while the entry key becomes "." so that the nested entry still has a name.
    const QJsonValue pathArg = args.value(QLatin1String("path"));
    const QString searchPath = pathArg.isString() ? pathArg.toString() : path;
    const QString entryKey = searchPath.isEmpty() ? QStringLiteral(".") : searchPath;

    // The mode the result reports wins over the one asked for, and "content" is used when neither
    // is a string.
    const QJsonValue resultMode = result.value(QLatin1String("output_mode"));
    const QJsonValue argMode = args.value(QLatin1String("output_mode"));
    const QString mode = resultMode.isString() ? resultMode.toString()
        : argMode.isString()                   ? argMode.toString()
                                               : QStringLiteral("content");

    // Only two modes have their own form; any other text is encoded as content. The variant
    // numbers tell the server how to read the nested message.
    QByteArray unionResult;
    if (mode == QLatin1String("count"))
        unionResult = ProtoWire::encodeMessage(kGrepCount, grepCountResult(result));
    else if (mode == QLatin1String("files_with_matches"))
        unionResult = ProtoWire::encodeMessage(kGrepFiles, grepFilesResult(result));
    else
        unionResult = ProtoWire::encodeMessage(kGrepContent, grepContentResult(result));

    return ProtoWire::encodeString(1, textOf(args, QLatin1String("pattern")))
        + ProtoWire::encodeString(2, searchPath)
        + ProtoWire::encodeString(3, mode.isEmpty() ? QStringLiteral("content") : mode)
        + ProtoWire::encodeMessage(
               4, ProtoWire::encodeString(1, entryKey) + ProtoWire::encodeMessage(2, unionResult));
}

// Turns one table entry into wire bytes. The switch has no default, so a compiler can warn when a
// new Slot is added without a case; such a slot would add nothing to the message.
QByteArray slotValue(int number, Slot slot, const Outcome &o)
{
    switch (slot) {
    case Slot::Path:
        return ProtoWire::encodeString(number, o.path);
    case Slot::Message:
        return ProtoWire::encodeString(number, o.message);
    case Slot::MessageOrKind:
        return ProtoWire::encodeString(number, o.message.isEmpty() ? o.kind : o.message);
    case Slot::LineCount:
        return ProtoWire::encodeInt64(number, lineCount(o.message));
    // The fallback counts UTF-8 bytes, not characters, so a message of one "é" gives 2.
    case Slot::BytesWritten:
        return ProtoWire::encodeInt64(number, o.bytesWritten >= 0 ? o.bytesWritten
                                                                  : qint64(o.message.toUtf8().size()));
    case Slot::False:
        return ProtoWire::encodeBool(number, false);
    case Slot::One:
        return ProtoWire::encodeInt64(number, 1);
    case Slot::Other:
        return ProtoWire::encodeString(number, QStringLiteral("other"));
    case Slot::Resume:
        return ProtoWire::encodeString(number, textOf(o.args, QLatin1String("resume")));
    // The directory has the same shape as the layout in the request context: path in field 1, a
    // flag in field 4 and a zero count in field 6. An empty path is sent as ".".
    case Slot::LsDirectory:
        return ProtoWire::encodeMessage(
            number, ProtoWire::encodeString(1, o.path.isEmpty() ? QStringLiteral(".") : o.path)
                        + ProtoWire::encodeBool(4, true) + ProtoWire::encodeInt64(6, 0));
    case Slot::McpContent:
        return ProtoWire::encodeMessage(number, ProtoWire::encodeString(1, o.message));
    }
    return {};
}

// A success row or a matching code returns at once, while a failure row is only remembered, so it
// may stand anywhere in the list. A success on a kind without a success row also ends at that
// failure row. Null means that the kind has no usable row.
const Variant *chooseVariant(const KindEncoding &encoding, const QString &code, bool success)
{
    const Variant *failure = nullptr;
    for (const Variant &v : encoding.variants) {
        if (v.when == When::Never)
            break;
        if (v.when == When::Success && success)
            return &v;
        if (v.when == When::Codes && !success) {
            for (const QStringView c : v.codes) {
                // The empty check passes over unused places in the codes array. The comparison is
                // exact, which is why errorCodeOf lowers its codes first.
                if (!c.isEmpty() && c == code)
                    return &v;
            }
        }
        if (v.when == When::Failure && !failure)
            failure = &v;
    }
    return failure;
}

// Fields are written in table order up to the first number 0, then wrapped in the variant's own
// number.
QByteArray encodeVariant(const Variant &variant, const Outcome &o)
{
    QByteArray content;
    for (const Field &f : variant.fields) {
        if (f.number == 0)
            break;
        content += slotValue(f.number, f.slot, o);
    }
    return ProtoWire::encodeMessage(variant.number, content);
}

// The returned reference points into constant tables that live as long as the program, so the
// caller may keep it. An unmatched kind gets the general encoding, never a null.
const KindEncoding &encodingFor(QStringView kind)
{
    for (const KindEncoding &encoding : kKindEncodings) {
        for (const QStringView name : encoding.names) {
            if (!name.isEmpty() && sameKind(kind, name))
                return encoding;
        }
    }
    return kOtherKind;
}

// Anything that is not one complete JSON object gives an empty object, which the readers above
// treat as plain text. The check for a brace avoids parsing ordinary output; text that starts with
// one but does not parse is plain text too.
QJsonObject resultObjectOf(const QString &resultText)
{
    const QString trimmed = resultText.trimmed();
    if (!trimmed.startsWith(QLatin1Char('{')))
        return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    return doc.object();
}

} // namespace

// Whole names are compared without regard to case, then the precheck suffix is tried with exact
// case. "McpAllowlistPrecheck" gives 42, and a precheck that starts with neither Shell nor Mcp
// gives 43.
int AgentV1Codec::resultFieldForKind(const QString &kind)
{
    const QString trimmed = kind.trimmed();
    for (const ResultField &row : kResultFields) {
        if (sameKind(trimmed, row.kind))
            return row.field;
    }
    if (trimmed.endsWith(kPrecheckSuffix)) {
        if (trimmed.startsWith(QLatin1String("Shell")))
            return 41;
        if (trimmed.startsWith(QLatin1String("Mcp")))
            return 42;
        return 43;
    }
    return kUnknownResultField;
}

// For callers with nothing but the text: no failure flag and no tool code, so the outcome is
// judged from the result alone.
QByteArray AgentV1Codec::encodeExecClientMessage(const AgentV1PendingExec &pending,
                                                 const QString &resultText)
{
    return encodeExecClientMessage(pending, resultText, false, QString());
}

// The steps build on each other: the text is needed to classify an error, the code decides
// success, and both select the variant. The Outcome gathers what table rows may ask for, so that a
// row needs no access to the raw result.
QByteArray AgentV1Codec::encodeExecClientMessage(const AgentV1PendingExec &pending,
                                                 const QString &resultText, bool toolFailed,
                                                 const QString &toolErrorCode, qint64 bytesWritten)
{
    const QJsonObject result = resultObjectOf(resultText);
    Outcome o;
    o.kind = pending.execKind.trimmed();
    o.args = pending.args;
    o.message = modelTextOf(result, resultText);
    const QString code = errorCodeOf(result, o.message, toolFailed, toolErrorCode);
    const bool success = code.isEmpty() && okIsTrueOrAbsent(result);
    o.path = pathOf(pending.args, result);
    const QJsonValue written = objectOf(result, QLatin1String("data")).value(QLatin1String("bytes_written"));
    // A whole number in the data wins over the caller's count, with negatives raised to 0. A
    // missing or fractional one leaves the caller's value, which may itself be negative for
    // unknown.
    o.bytesWritten = isIntegral(written) ? std::max<qint64>(integerOf(written), 0) : bytesWritten;

    const KindEncoding &encoding = encodingFor(o.kind);
    QByteArray message;
    switch (encoding.special) {
    case Special::Shell:
        message = buildShellResult(pending.args, result, o.message, code, success);
        break;
    // Here the exec's arguments are the environment. The result text and its failure state do not
    // affect this answer.
    case Special::RequestContext:
        message = encodeRequestContextResult(pending.args);
        break;
    case Special::Grep:
        // Only a successful Grep needs its own builder. A failed one drops into the table below,
        // whose single Grep row sends the message as the error.
        if (success) {
            message = ProtoWire::encodeMessage(1, grepSuccess(pending.args, result, o.path));
            break;
        }
        [[fallthrough]];
    case Special::None:
        // With no matching row the message stays empty, and the result field is still written
        // below.
        if (const Variant *variant = chooseVariant(encoding, code, success))
            message = encodeVariant(*variant, o);
        break;
    }

    // The sequence number and id tie the answer to its exec, so they are sent whatever the
    // outcome. The field number comes from a separate table from the encoding: a new kind needs a
    // row in both, or it is sent in field 7 or with the general failure message.
    return ProtoWire::encodeInt64(kExecSeqField, pending.execSeq)
        + ProtoWire::encodeString(kExecIdField, pending.execId)
        + ProtoWire::encodeMessage(resultFieldForKind(pending.execKind), message);
}
