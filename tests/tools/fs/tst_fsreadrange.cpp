/*
 * Pins how fs.read_range cuts a file by lines or by bytes, from disk or from staged text. Tables
 * of small cases fix the exact numbers, further tests cover refusals, the cap on line length,
 * backend faults and workspace borders, and two differential tests compare generated files with
 * sed, tail and head. The helpers build content, stage it and fetch the expected output. Line
 * positions start at 1 with an inclusive end, while byte positions start at 0 with an exclusive
 * end, and most expectations rest on that difference. Tests prepare files, settings and faults
 * before calling execute.
 */
#include "FsTestSettings.h"
#include "support/FailingFileBackend.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"

#include "tools/ToolJsonSchema.h"
#include "tools/fs/FsReadRangeTool.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QtTest>

using TestSupport::WorkspaceFixture;

namespace {

// Equal to 2 MiB. It is the longest line expected to pass and also the max_bytes value used in the
// byte comparison.
constexpr qint64 kCap = 2097152;

QByteArray numberedLines(int count, bool finalNewline)
{
    QByteArray out;
    for (int i = 1; i <= count; ++i) {
        out += "line " + QByteArray::number(i);
        if (i < count || finalNewline)
            out += '\n';
    }
    return out;
}

// Both bounds are inclusive, so 4 and 6 give three entries. It matches the text produced by
// numberedLines.
QStringList numberedList(int from, int to)
{
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << QStringLiteral("line %1").arg(i);
    return out;
}

// A result without a "lines" array yields an empty list, just like an empty array, so tests that
// expect no lines also check other fields.
QStringList linesOf(const ToolResult &result)
{
    QStringList out;
    for (const QJsonValue &v : result.data.value(QStringLiteral("lines")).toArray())
        out << v.toString();
    return out;
}

// Stages `text` for a path under the primary root, as an agent write would.
void stageText(const WorkspaceFixture &ws, const QString &relative, const QString &text)
{
    PendingWrite write;
    write.absolutePath = ws.path(relative);
    write.path = relative;
    write.stagedText = text;
    // The write goes into the fixture's store only. A tool has to be built with that store to see
    // it, and the disk is left untouched.
    ws.pendingWrites()->stage(write);
}

// One random text line of `length` bytes: ASCII, some two- and three-byte characters and
// an occasional lone carriage return inside the line.
QByteArray randomLine(QRandomGenerator &rng, int length)
{
    QByteArray line;
    line.reserve(length);
    // The result has exactly the requested length, because a multi-byte character is added only
    // when it still fits. It contains no line feed and no zero byte, so a line cannot split by
    // accident or make the file look binary.
    while (line.size() < length) {
        // Picks 0 and 1 give a two-byte character, 2 a three-byte one and 3 a carriage return. A
        // character that does not fit falls through: with one byte left, picks 0 to 3 all end as a
        // carriage return.
        const int pick = rng.bounded(100);
        if (pick < 2 && line.size() + 2 <= length)
            line += "\xC3\xA9";
        else if (pick < 3 && line.size() + 3 <= length)
            line += "\xE2\x82\xAC";
        else if (pick < 4)
            line += '\r';
        else
            line += char(' ' + rng.bounded(95));
    }
    return line;
}

// Lines of 0 to 200000 bytes (a few long ones that cross chunk boundaries), LF and CRLF
// mixed, with or without a final line feed.
QByteArray generatedFile(quint32 seed, int lineCount, bool finalNewline)
{
    // The same seed must reproduce the same file, so adding or reordering random draws changes the
    // content behind every seed in use.
    QRandomGenerator rng(seed);
    QByteArray out;
    for (int i = 0; i < lineCount; ++i) {
        // Of 1000 values, 150 give an empty line, 844 a line of 1 to 119 bytes, and 6 a line of
        // 60000 to 200000 bytes. The upper bound passed to bounded is exclusive.
        const int kind = rng.bounded(1000);
        const int length = kind < 150 ? 0
            : kind < 994             ? rng.bounded(1, 120)
                                     : rng.bounded(60000, 200001);
        out += randomLine(rng, length);
        // About one ending in three is CRLF. The last line is left open unless a final line feed
        // is wanted, and a line count of 0 gives an empty file with either flag.
        if (i + 1 < lineCount || finalNewline)
            out += rng.bounded(3) == 0 ? "\r\n" : "\n";
    }
    return out;
}

// What `sed` prints for lines a..b, with one trailing CR removed per line and the lines
// joined with LF; `count` receives the number of lines printed.
QByteArray sedLines(const QString &file, qint64 a, qint64 b, int *count)
{
    // The range is inclusive on both sides and counts from 1, like the tool's line mode. Callers
    // must keep b at or above a, because sed prints line a even when b is smaller.
    const TestSupport::ProcessResult sed = TestSupport::runProcess(
        QStringLiteral("sed"), {QStringLiteral("-n"), QStringLiteral("%1,%2p").arg(a).arg(b), file},
        QByteArray(), 30000);
    // A count of -1 marks a failed or timed-out run, so that it cannot be mistaken for a range
    // that holds no lines.
    if (!sed.started || sed.timedOut || sed.exitCode != 0) {
        *count = -1;
        return QByteArray();
    }
    QByteArray out = sed.out;
    // No output at all means the range lies beyond the last line. A single blank line prints one
    // LF, so it does not end up here and is counted as 1.
    if (out.isEmpty()) {
        *count = 0;
        return out;
    }
    // The last LF ends a line and does not start a new one. Without this step "a\nb\n" would split
    // into three parts instead of two. It is conditional because sed leaves an unterminated last
    // line unterminated.
    if (out.endsWith('\n'))
        out.chop(1);
    QList<QByteArray> lines = out.split('\n');
    for (QByteArray &line : lines) {
        // One CR is taken off at most, so "b\r\r" keeps one, as the tool is expected to do.
        if (line.endsWith('\r'))
            line.chop(1);
    }
    *count = int(lines.size());
    return lines.join('\n');
}

// Expected bytes for a slice that starts at a zero-based offset. It may hold fewer than the
// requested length, or none, when the slice runs past the end of the file.
QByteArray tailHead(const QString &file, qint64 start, qint64 length, bool *ok)
{
    // The second "bash" fills $0, so the real arguments begin at $1. Tail counts bytes from 1,
    // hence start + 1: offset 0 becomes "+1", the whole file. The pipeline reports the exit status
    // of head, so tail being cut short once head has enough does not count as an error.
    const TestSupport::ProcessResult run = TestSupport::runProcess(
        QStringLiteral("bash"),
        {QStringLiteral("-c"), QStringLiteral("tail -c \"+$1\" -- \"$2\" | head -c \"$3\""),
         QStringLiteral("bash"), QString::number(start + 1), file, QString::number(length)},
        QByteArray(), 30000);
    *ok = run.started && !run.timedOut && run.exitCode == 0;
    return run.out;
}

} // namespace

// The slots share no members. Settings, workspace and tool are locals of a test, so a row can run
// alone.
class TestFsReadRange : public QObject
{
    Q_OBJECT

private slots:
    void definition();
    void lineSlices_data();
    void lineSlices();
    void byteSlices_data();
    void byteSlices();
    void refusals_data();
    void refusals();
    void lineCarryCap_data();
    void lineCarryCap();
    void backendFaults_data();
    void backendFaults();
    void stagedOnlyFile();
    void workspaceFolders_data();
    void workspaceFolders();
    void differentialLines();
    void differentialBytes();
};

void TestFsReadRange::definition()
{
    // The definition is available without a workspace or a store, which the two null pointers rely
    // on.
    const QJsonObject def = FsReadRangeTool(nullptr, nullptr).definition().toJson();
    QCOMPARE(def.value("name").toString(), QStringLiteral("fs.read_range"));
    QCOMPARE(def.value("category").toString(), QStringLiteral("file"));
    QCOMPARE(def.value("required_permissions").toArray(), QJsonArray {"fs.read"});
    QCOMPARE(def.value("default_timeout_ms").toInt(), 30000);
    QCOMPARE(def.value("supports_cancellation").toBool(), true);
    const QJsonObject input = def.value("input_schema").toObject();
    // The default passed to toBool is the opposite of the expected value, here and in the output
    // schema check. A missing key therefore fails instead of passing as the default.
    QCOMPARE(input.value("additionalProperties").toBool(true), false);
    QCOMPARE(input.value("required").toArray(), QJsonArray {"path"});
    const QJsonObject output = def.value("output_schema").toObject();
    QCOMPARE(output.value("additionalProperties").toBool(false), true);
    // The outer parentheses keep the preprocessor from reading the comma inside the braces as a
    // third macro argument.
    QCOMPARE(output.value("required").toArray(), (QJsonArray {"path", "unit"}));

    // "start" 0 passes the schema (the line rule refuses it later); "start_line" 0 does not.
    QVERIFY(
        ToolJsonSchema::validate(input, QJsonObject {{"path", "a"}, {"start", 0}}).code.isEmpty());
    QVERIFY(!ToolJsonSchema::validate(input, QJsonObject {{"path", "a"}, {"start_line", 0}})
                 .code.isEmpty());
    // Unknown input keys are rejected by the schema because additionalProperties is false.
    QVERIFY(
        !ToolJsonSchema::validate(input, QJsonObject {{"path", "a"}, {"other", 1}}).code.isEmpty());
}

void TestFsReadRange::lineSlices_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("staged");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QStringList>("lines");
    // The number of the last line returned, or the requested start when there are none: start 5 in
    // a two-line file gives 5.
    QTest::addColumn<qint64>("end");
    QTest::addColumn<bool>("hitEof");
    QTest::addColumn<bool>("truncated");
    // A partial disk scan does not know the total, so the key is then absent. Staged text is held
    // complete, so its total is reported even for a partial read.
    QTest::addColumn<int>("fileLineCount"); // -1: absent

    const QStringList none;
    QTest::newRow("empty file") << QByteArray() << false << QJsonObject() << none << qint64(1)
                                << true << false << 0;
    // Staged text is split like an editor buffer: empty text is one empty line. An empty file on
    // disk has no lines, as the row before shows.
    QTest::newRow("empty staged text is one line")
        << QByteArray() << true << QJsonObject() << QStringList {""} << qint64(1) << true << false
        << 1;
    QTest::newRow("start beyond the last line")
        << QByteArray("a\nb\n") << false << QJsonObject {{"start", 5}} << none << qint64(5) << true
        << false << 2;
    // The end is inclusive, so 2 to 2 returns one line. Lines remain after it, which gives hit_eof
    // false, and the request was met in full, which gives truncated false.
    QTest::newRow("end equals start")
        << QByteArray("a\nb\nc\n") << false << QJsonObject {{"start", 2}, {"end", 2}}
        << QStringList {"b"} << qint64(2) << false << false << -1;
    QTest::newRow("two lines, final LF")
        << QByteArray("a\nb\n") << false << QJsonObject() << QStringList {"a", "b"} << qint64(2)
        << true << false << 2;
    QTest::newRow("two lines, no final LF")
        << QByteArray("a\nb") << false << QJsonObject() << QStringList {"a", "b"} << qint64(2)
        << true << false << 2;
    // The same bytes on disk count as two lines. In staged text the final LF opens a third, empty
    // line.
    QTest::newRow("staged, final LF gives an empty third line")
        << QByteArray("a\nb\n") << true << QJsonObject() << QStringList {"a", "b", ""} << qint64(3)
        << true << false << 3;
    QTest::newRow("staged, no final LF")
        << QByteArray("a\nb") << true << QJsonObject() << QStringList {"a", "b"} << qint64(2)
        << true << false << 2;
    // A disk line ends at LF alone. One CR before it is dropped, so "b\r\r\n" keeps one CR and
    // "c\rd" stays a single line.
    QTest::newRow("CRLF on disk: one CR removed, a lone CR stays")
        << QByteArray("a\r\nb\r\r\nc\rd\n") << false << QJsonObject()
        << QStringList {"a", "b\r", "c\rd"} << qint64(3) << true << false << 3;
    // Staged text also breaks at a lone CR: a, b and c, plus the empty line after the final LF,
    // make four.
    QTest::newRow("CRLF staged: CRLF and lone CR end lines")
        << QByteArray("a\r\nb\rc\n") << true << QJsonObject() << QStringList {"a", "b", "c", ""}
        << qint64(4) << true << false << 4;
    // The literal is split because the 'a' that follows would be read as a further hex digit of
    // the \xBF escape.
    QTest::newRow("UTF-8 mark dropped")
        << QByteArray("\xEF\xBB\xBF"
                      "a\nb")
        << false << QJsonObject() << QStringList {"a", "b"} << qint64(2) << true << false << 2;
    QTest::newRow("mark later in the file stays")
        << QByteArray("a\n\xEF\xBB\xBF"
                      "b")
        << false << QJsonObject() << QStringList {"a", QStringLiteral("\uFEFFb")} << qint64(2)
        << true << false << 2;
    QTest::newRow("staged mark dropped")
        << QByteArray("\xEF\xBB\xBF"
                      "a")
        << true << QJsonObject() << QStringList {"a"} << qint64(1) << true << false << 1;
    // The range holds exactly max_lines lines and more of the file follows, which counts as
    // truncated. The next row asks for the same lines under a larger limit and is not truncated.
    QTest::newRow("1-10 of 20, max_lines 10")
        << numberedLines(20, true) << false
        << QJsonObject {{"start", 1}, {"end", 10}, {"max_lines", 10}} << numberedList(1, 10)
        << qint64(10) << false << true << -1;
    QTest::newRow("1-10 of 20, max_lines 2000")
        << numberedLines(20, true) << false
        << QJsonObject {{"start", 1}, {"end", 10}, {"max_lines", 2000}} << numberedList(1, 10)
        << qint64(10) << false << false << -1;
    QTest::newRow("2001 lines, defaults")
        << numberedLines(2001, true) << false << QJsonObject() << numberedList(1, 2000)
        << qint64(2000) << false << true << -1;
    QTest::newRow("2001 lines without final LF, defaults")
        << numberedLines(2001, false) << false << QJsonObject() << numberedList(1, 2000)
        << qint64(2000) << false << true << -1;
    QTest::newRow("exactly 2000 lines")
        << numberedLines(2000, true) << false << QJsonObject() << numberedList(1, 2000)
        << qint64(2000) << true << false << 2000;
    QTest::newRow("end at the last-but-one line, no final LF")
        << QByteArray("a\nb\nc") << false << QJsonObject {{"end", 2}} << QStringList {"a", "b"}
        << qint64(2) << false << false << -1;
    QTest::newRow("end at the last-but-one line, final LF")
        << QByteArray("a\nb\nc\n") << false << QJsonObject {{"end", 2}} << QStringList {"a", "b"}
        << qint64(2) << false << false << -1;
    // The line limit is clamped to the range 1 to 5000 instead of being refused; this row shows
    // the lower side and the next one the upper.
    QTest::newRow("max_lines 0 reads 1")
        << QByteArray("a\nb\n") << false << QJsonObject {{"max_lines", 0}} << QStringList {"a"}
        << qint64(1) << false << true << -1;
    QTest::newRow("max_lines 9000 reads 5000")
        << numberedLines(6000, true) << false << QJsonObject {{"max_lines", 9000}}
        << numberedList(1, 5000) << qint64(5000) << false << true << -1;
    // Starting at 4 with three lines allowed moves the end from 100 to 4 + 3 - 1 = 6.
    QTest::newRow("end beyond max_lines is clamped")
        << numberedLines(20, true) << false
        << QJsonObject {{"start", 4}, {"end", 100}, {"max_lines", 3}} << numberedList(4, 6)
        << qint64(6) << false << true << -1;
    QTest::newRow("start_line and end_line win")
        << numberedLines(20, true) << false
        << QJsonObject {{"start", 1}, {"start_line", 3}, {"end", 10}, {"end_line", 4}}
        << numberedList(3, 4) << qint64(4) << false << false << -1;
    // Only the exact lower-case value "byte" selects byte mode. Other spellings fall back to lines
    // without an error.
    QTest::newRow("unit BYTE reads lines")
        << QByteArray("a\nb\n") << false << QJsonObject {{"unit", "BYTE"}} << QStringList {"a", "b"}
        << qint64(2) << true << false << 2;
    QTest::newRow("unit bytes reads lines")
        << QByteArray("a\nb\n") << false << QJsonObject {{"unit", "bytes"}}
        << QStringList {"a", "b"} << qint64(2) << true << false << 2;
    QTest::newRow("staged 30 lines, max_lines 10: truncated")
        << numberedLines(30, false) << true << QJsonObject {{"max_lines", 10}}
        << numberedList(1, 10) << qint64(10) << false << true << 30;
    QTest::newRow("staged 30 lines read to the end: not truncated")
        << numberedLines(30, false) << true << QJsonObject {{"start", 21}, {"max_lines", 10}}
        << numberedList(21, 30) << qint64(30) << true << false << 30;
    QTest::newRow("staged start beyond the end")
        << QByteArray("a") << true << QJsonObject {{"start", 4}} << none << qint64(4) << true
        << false << 1;
}

void TestFsReadRange::lineSlices()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, staged);
    QFETCH(QJsonObject, args);
    QFETCH(QStringList, lines);
    QFETCH(qint64, end);
    QFETCH(bool, hitEof);
    QFETCH(bool, truncated);
    QFETCH(int, fileLineCount);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // The content goes to one source only. A staged row has no file on disk, so a tool that
    // ignored the store would fail to find it.
    if (staged)
        stageText(ws, QStringLiteral("f.txt"), QString::fromUtf8(content));
    else
        ws.write(QStringLiteral("f.txt"), content);
    // Staged rows use the instance built as the registry builds it, with the store.
    FsReadRangeTool tool(ws.workspace(), ws.pendingWrites());
    args.insert("path", "f.txt");
    const ToolResult result = tool.execute(args, ToolExecutionContext());
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.status, 200);
    const QJsonObject &data = result.data;
    QCOMPARE(data.value("path").toString(), QStringLiteral("f.txt"));
    QCOMPARE(data.value("unit").toString(), QStringLiteral("line"));
    QCOMPARE(linesOf(result), lines);
    // The content is the same lines joined with LF, without one at the end and with the stripped
    // CRs left out.
    QCOMPARE(data.value("content").toString(), lines.join('\n'));
    QCOMPARE(data.value("end").toInteger(), end);
    QCOMPARE(data.value("hit_eof").toBool(), hitEof);
    QCOMPARE(data.value("truncated").toBool(), truncated);
    QCOMPARE(data.value("encoding").toString(), QStringLiteral("utf-8"));
    QCOMPARE(data.value("range_applied").toBool(), true);
    QCOMPARE(data.contains("staged"), staged);
    // Absence is checked as well as the value, because a count reported after a partial scan would
    // mislead a caller.
    QCOMPARE(data.contains("file_line_count"), fileLineCount >= 0);
    if (fileLineCount >= 0)
        QCOMPARE(data.value("file_line_count").toInt(), fileLineCount);
}

void TestFsReadRange::byteSlices_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("staged");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("text"); // the content, or the expected bytes as Base64
    QTest::addColumn<QString>("encoding");
    // The offset just after the last byte returned, or the start when nothing is returned.
    QTest::addColumn<qint64>("end");
    QTest::addColumn<bool>("hitEof");

    const QByteArray hello("hello world");
    // The text has 11 bytes, so starting at 6 returns the last five and ends at 11.
    QTest::newRow("from an offset to the end")
        << hello << false << QJsonObject {{"start", 6}} << "world"
        << "utf-8" << qint64(11) << true;
    QTest::newRow("exclusive end")
        << hello << false << QJsonObject {{"start", 0}, {"end", 5}} << "hello"
        << "utf-8" << qint64(5) << false;
    // An empty range is valid in byte mode because the end is exclusive. In line mode equal bounds
    // return one line.
    QTest::newRow("end equals start: no bytes")
        << hello << false << QJsonObject {{"start", 3}, {"end", 3}} << ""
        << "utf-8" << qint64(3) << false;
    QTest::newRow("max_bytes 0 reads 1") << hello << false << QJsonObject {{"max_bytes", 0}} << "h"
                                         << "utf-8" << qint64(1) << false;
    // Byte mode returns the mark as data, so the end is 3 + 2 = 5. Line mode drops it at the start
    // of the file.
    QTest::newRow("UTF-8 mark returned from 0")
        << QByteArray("\xEF\xBB\xBF"
                      "ab")
        << false << QJsonObject() << QStringLiteral("\uFEFFab") << "utf-8" << qint64(5) << true;
    // The two-byte character is cut after its first byte. The end still counts the one raw byte,
    // although the text shows a replacement character.
    QTest::newRow("cut character shows a replacement")
        << QByteArray("\xC3\xA9") << false << QJsonObject {{"end", 1}} << QStringLiteral("\uFFFD")
        << "utf-8" << qint64(1) << false;
    // The length of 5 keeps the zero byte and what follows it.
    const QByteArray binary("ab\0cd", 5);
    QTest::newRow("zero byte gives Base64")
        << binary << false << QJsonObject() << QString::fromLatin1(binary.toBase64()) << "base64"
        << qint64(5) << true;
    const QByteArray utf16("\xFF\xFE"
                           "a\0b\0",
                           6);
    // Line mode refuses a UTF-16 mark. Byte mode hands the data over, as Base64 here because it
    // contains zero bytes.
    QTest::newRow("UTF-16 bytes returned")
        << utf16 << false << QJsonObject() << QString::fromLatin1(utf16.toBase64()) << "base64"
        << qint64(6) << true;
    // Offsets refer to the UTF-8 form of the staged text: 'h' is byte 0 and the accented letter
    // occupies bytes 1 and 2, so the slice from 1 to 3 returns it whole.
    QTest::newRow("staged slice of the encoded text")
        << QByteArray("h\xC3\xA9llo") << true << QJsonObject {{"start", 1}, {"end", 3}}
        << QStringLiteral("\u00E9") << "utf-8" << qint64(3) << false;
    // The NUL does not switch staged text to Base64. The end of 3 counts 'a', the NUL and 'b'.
    QTest::newRow("staged: mark removed, no binary test")
        << QByteArray("\xEF\xBB\xBF"
                      "a\0b",
                      6)
        << true << QJsonObject() << QString::fromUtf8("a\0b", 3) << "utf-8" << qint64(3) << true;
    // A start beyond the 11 bytes is not an error. It returns nothing, repeats the start as the
    // end and reports the end of the file.
    QTest::newRow("staged start past the end")
        << hello << true << QJsonObject {{"start", 100}} << ""
        << "utf-8" << qint64(100) << true;
}

void TestFsReadRange::byteSlices()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, staged);
    QFETCH(QJsonObject, args);
    QFETCH(QString, text);
    QFETCH(QString, encoding);
    QFETCH(qint64, end);
    QFETCH(bool, hitEof);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    if (staged)
        stageText(ws, QStringLiteral("f.bin"), QString::fromUtf8(content));
    else
        ws.write(QStringLiteral("f.bin"), content);
    FsReadRangeTool tool(ws.workspace(), ws.pendingWrites());
    args.insert("path", "f.bin");
    // Added here for all rows, so the table lists just what differs between them.
    args.insert("unit", "byte");
    const ToolResult result = tool.execute(args, ToolExecutionContext());
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QJsonObject &data = result.data;
    QCOMPARE(data.value("unit").toString(), QStringLiteral("byte"));
    QCOMPARE(data.value("content").toString(), text);
    QCOMPARE(data.value("encoding").toString(), encoding);
    // The requested start is echoed unchanged, with 0 when the argument is absent, even if it lies
    // past the end.
    QCOMPARE(data.value("start").toInteger(), args.value("start").toInteger(0));
    QCOMPARE(data.value("end").toInteger(), end);
    QCOMPARE(data.value("hit_eof").toBool(), hitEof);
    // Byte mode reports truncated as false even where max_bytes shortened the read, so a caller
    // has to look at end and hit_eof. The default of true makes a missing key fail.
    QCOMPARE(data.value("truncated").toBool(true), false);
    // These two keys belong to line results and must not appear in byte results.
    QVERIFY(!data.contains("lines"));
    QVERIFY(!data.contains("range_applied"));
    QCOMPARE(data.contains("staged"), staged);
}

void TestFsReadRange::refusals_data()
{
    // A null array is not the same as an empty one: the null value asks for a directory, while an
    // empty array would create an empty file.
    QTest::addColumn<QByteArray>("content"); // null: "f.txt" is a directory
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    const QByteArray text("a\nb\n");
    // The schema admits start 0, so the tool has to refuse it in line mode. The message speaks of
    // start_line although the argument was start.
    QTest::newRow("start 0") << text << QJsonObject {{"start", 0}} << 400 << "invalid_range"
                             << "start_line must be >= 1";
    QTest::newRow("start_line 0") << text << QJsonObject {{"start_line", 0}} << 400
                                  << "invalid_range"
                                  << "start_line must be >= 1";
    // Text that looks like a number is not converted, and it is not treated as missing either.
    QTest::newRow("start_line not an integer")
        << text << QJsonObject {{"start_line", "3"}} << 400 << "invalid_range"
        << "start_line must be >= 1";
    QTest::newRow("end below start")
        << text << QJsonObject {{"start", 3}, {"end", 2}} << 400 << "invalid_range"
        << "end must be >= start";
    // Byte mode has its own lower bound of 0, and so its own message.
    QTest::newRow("byte start below 0")
        << text << QJsonObject {{"unit", "byte"}, {"start", -1}} << 400 << "invalid_range"
        << "start must be >= 0";
    QTest::newRow("byte end below start")
        << text << QJsonObject {{"unit", "byte"}, {"start", 2}, {"end", 1}} << 400
        << "invalid_range"
        << "end must be >= start";
    // Line mode refuses binary content and names byte mode as the way to read it. The zero byte
    // comes last, after 100 ordinary bytes.
    QTest::newRow("zero byte: line read")
        << QByteArray(100, 'a') + '\0' << QJsonObject() << 400 << "is_binary"
        << "File looks binary; use unit=byte";
    // The mark decides before the zero byte that follows it, so the answer is encoding_error and
    // not is_binary.
    QTest::newRow("UTF-16 mark: line read")
        << QByteArray("\xFE\xFF\0a", 4) << QJsonObject() << 400 << "encoding_error"
        << "File is not UTF-8 (UTF-16 BOM detected). Re-save as UTF-8 and retry.";
    // Both units report a directory as not found with 404, while fs.read answers 400 with
    // not_file.
    QTest::newRow("directory, lines") << QByteArray() << QJsonObject() << 404 << "not_found"
                                      << "File not found";
    QTest::newRow("directory, bytes")
        << QByteArray() << QJsonObject {{"unit", "byte"}} << 404 << "not_found"
        << "File not found";
}

void TestFsReadRange::refusals()
{
    QFETCH(QByteArray, content);
    QFETCH(QJsonObject, args);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // This must be isNull. Testing isEmpty would turn a row with an empty file into a directory as
    // well.
    if (content.isNull())
        QVERIFY(ws.mkdir(QStringLiteral("f.txt")));
    else
        ws.write(QStringLiteral("f.txt"), content);
    FsReadRangeTool tool(ws.workspace(), nullptr);
    args.insert("path", "f.txt");
    const ToolResult result = tool.execute(args, ToolExecutionContext());
    QVERIFY(!result.ok);
    QCOMPARE(result.status, status);
    QCOMPARE(result.errorCode, code);
    QCOMPARE(result.errorMessage, message);
}

void TestFsReadRange::lineCarryCap_data()
{
    QTest::addColumn<qint64>("longLine");
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("ok");
    // The cap is inclusive: a line of exactly 2097152 bytes passes. The failing rows exceed it by
    // 65536 bytes, so lengths just above the cap are not pinned.
    QTest::newRow("2 MiB line in the range passes") << kCap << 1 << true;
    QTest::newRow("2 MiB line before the range passes") << kCap << 2 << true;
    QTest::newRow("longer line in the range fails") << kCap + 65536 << 1 << false;
    QTest::newRow("longer line before the range fails") << kCap + 65536 << 2 << false;
}

void TestFsReadRange::lineCarryCap()
{
    QFETCH(qint64, longLine);
    QFETCH(int, start);
    QFETCH(bool, ok);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // The long line comes first and a short one follows, so one file serves both start values.
    ws.write(QStringLiteral("long.txt"), QByteArray(longLine, 'x') + "\nshort\n");
    FsReadRangeTool tool(ws.workspace(), nullptr);
    const ToolResult result = tool.execute(QJsonObject {{"path", "long.txt"}, {"start", start}},
                                           ToolExecutionContext());
    if (!ok) {
        QVERIFY(!result.ok);
        QCOMPARE(result.status, 400);
        QCOMPARE(result.errorCode, QStringLiteral("too_large"));
        QCOMPARE(result.errorMessage, QStringLiteral("Line exceeds 2MiB read cap"));
        return;
    }
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QStringList lines = linesOf(result);
    // Starting at 1 returns both lines with the long one undivided, however many reads it took.
    // Starting at 2 must return the short line without leftovers of the long one.
    if (start == 1) {
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0).size(), longLine);
    } else {
        QCOMPARE(lines, QStringList {"short"});
    }
    QCOMPARE(result.data.value("file_line_count").toInt(), 2);
}

void TestFsReadRange::backendFaults_data()
{
    // fault: "cancelled" token set before the call, "cancel_on_read" token set by the Nth
    // read, "fail" the Nth read fails.
    QTest::addColumn<QString>("fault");
    // The position of the read that triggers the fault, counted from 1. Rows whose token is set
    // before the call use 0 and ignore it.
    QTest::addColumn<int>("nth");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("backendCode");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    // The exact number of backend reads, the faulty one included. It proves that no further read
    // follows a failure or a cancellation.
    QTest::addColumn<int>("reads");

    QTest::newRow("cancelled before anything") << "cancelled" << 0 << "line"
                                               << "" << 499 << "cancelled" << 0;
    // The token is set during the second read, and the count of 2 shows that a third is not
    // started.
    QTest::newRow("cancelled before the second chunk") << "cancel_on_read" << 2 << "line"
                                                       << "" << 499 << "cancelled" << 2;
    // The token is set during the first read. The scan must notice it while working through the
    // lines already received, since a second read would make the count 2.
    QTest::newRow("cancelled within a chunk, at line 64") << "cancel_on_read" << 1 << "line"
                                                          << "" << 499 << "cancelled" << 1;
    QTest::newRow("cancelled before a byte read") << "cancelled" << 0 << "byte"
                                                  << "" << 499 << "cancelled" << 0;
    QTest::newRow("second chunk fails, code kept") << "fail" << 2 << "line"
                                                   << "disk_gone" << 500 << "disk_gone" << 2;
    // An empty backend code is replaced by io_error, whereas the rows with disk_gone keep their
    // own code.
    QTest::newRow("read fails without code") << "fail" << 1 << "line"
                                             << "" << 500 << "io_error" << 1;
    QTest::newRow("byte read fails") << "fail" << 1 << "byte"
                                     << "disk_gone" << 500 << "disk_gone" << 1;
}

void TestFsReadRange::backendFaults()
{
    QFETCH(QString, fault);
    QFETCH(int, nth);
    QFETCH(QString, unit);
    QFETCH(QString, backendCode);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(int, reads);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // Four chunks of 100-byte lines.
    QByteArray content;
    // This gives 2700 lines of 100 bytes with the LF, 270000 bytes in total, which is enough for
    // several reads.
    for (int i = 0; i < 2700; ++i)
        content += QByteArray(99, 'a' + i % 26) + '\n';
    ws.write(QStringLiteral("f.txt"), content);
    // Installed after the file has been written, so the setup stays out of the way of the fault
    // and the read count.
    FailingFileBackend *backend = ws.installFailingBackend();
    ToolExecutionContext context;
    context.cancelToken = std::make_shared<CancellationToken>();
    if (fault == QLatin1String("cancelled"))
        context.cancelToken->requestCancel();
    else if (fault == QLatin1String("cancel_on_read"))
        backend->cancelOn(FailingFileBackend::Op::Read, nth, context.cancelToken);
    else if (fault == QLatin1String("fail"))
        backend->failOn(FailingFileBackend::Op::Read, nth, backendCode);

    FsReadRangeTool tool(ws.workspace(), nullptr);
    // The whole file is asked for, so only a fault ends the scan early.
    const QJsonObject args {{"path", fault == QLatin1String("cancelled") ? QJsonValue() : "f.txt"},
                            {"unit", unit},
                            {"start", unit == QLatin1String("line") ? 2000 : 0},
                            {"max_lines", 5000}};
    const ToolResult result = tool.execute(args, context);
    QVERIFY(!result.ok);
    QCOMPARE(result.status, status);
    QCOMPARE(result.errorCode, code);
    QCOMPARE(backend->count(FailingFileBackend::Op::Read), reads);
}

void TestFsReadRange::stagedOnlyFile()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    stageText(ws, QStringLiteral("new.txt"), QStringLiteral("one\ntwo"));
    const QJsonObject args {{"path", "new.txt"}, {"start", 2}};

    FsReadRangeTool withStore(ws.workspace(), ws.pendingWrites());
    const ToolResult staged = withStore.execute(args, ToolExecutionContext());
    QVERIFY2(staged.ok, qPrintable(staged.errorMessage));
    QCOMPARE(linesOf(staged), QStringList {"two"});
    QCOMPARE(staged.data.value("staged").toBool(), true);

    // A staged file that also exists on disk is read from its staged text.
    ws.write(QStringLiteral("new.txt"), "disk one\ndisk two\n");
    QCOMPARE(linesOf(withStore.execute(args, ToolExecutionContext())), QStringList {"two"});

    // After the staged entry is removed, the same tool instance reads from disk. It therefore has
    // to consult the store on each call and must not keep an earlier answer.
    ws.pendingWrites()->clear(ws.path(QStringLiteral("new.txt")));
    QCOMPARE(linesOf(withStore.execute(args, ToolExecutionContext())), QStringList {"disk two"});

    // Without a store a file that is merely staged does not exist for the tool, which gives 404
    // and not an empty result.
    FsReadRangeTool withoutStore(ws.workspace(), nullptr);
    stageText(ws, QStringLiteral("only-staged.txt"), QStringLiteral("x"));
    const ToolResult missing
        = withoutStore.execute(QJsonObject {{"path", "only-staged.txt"}}, ToolExecutionContext());
    QCOMPARE(missing.status, 404);
    QCOMPARE(missing.errorMessage, QStringLiteral("File not found"));
}

void TestFsReadRange::workspaceFolders_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("ok");
    // Inside an additional workspace folder, addressed by an "@extra/" path; allowed.
    QTest::newRow("extra folder") << "extra" << true;
    QTest::newRow("external path") << "external" << false;
    // The path looks like one below the root and leaves it only through a symbolic link, so
    // checking the text of the path would not be enough.
    QTest::newRow("link leaving the root") << "link" << false;
}

void TestFsReadRange::workspaceFolders()
{
    QFETCH(QString, where);
    QFETCH(bool, ok);

    // Declared before the workspace and the tool, and so destroyed after them. The preference is
    // changed before the tool runs.
    FsTestSettings settings;
    // With protection off the resolver admits outside paths; the escape check still refuses.
    settings->setPreference(QStringLiteral("external_file_protection"), false);
    // The argument asks the fixture for the extra folder that the "extra" row needs.
    WorkspaceFixture ws(true);
    QVERIFY(ws.isValid());
    WorkspaceFixture::writeFile(ws.extraPath(QStringLiteral("lib/x.txt")), "extra\n");
    WorkspaceFixture::writeFile(ws.outsidePath(QStringLiteral("o.txt")), "outside\n");
    // The first argument is the target and the second the link, so "out" inside the root leads to
    // the outside folder.
    QVERIFY(QFile::link(ws.outsideRoot(), ws.path(QStringLiteral("out"))));

    const QString path = where == QLatin1String("extra") ? QStringLiteral("@extra/extra/lib/x.txt")
        : where == QLatin1String("external")             ? ws.outsidePath(QStringLiteral("o.txt"))
                                                         : QStringLiteral("out/o.txt");
    FsReadRangeTool tool(ws.workspace(), ws.pendingWrites());
    // Both units must give the same verdict, so that neither one is a way around the border check.
    for (const QString &unit : {QStringLiteral("line"), QStringLiteral("byte")}) {
        const ToolResult result
            = tool.execute(QJsonObject {{"path", path}, {"unit", unit}}, ToolExecutionContext());
        if (ok) {
            QVERIFY2(result.ok, qPrintable(result.errorMessage));
            // The result repeats the "@extra/" form of the path, not the absolute location on
            // disk.
            QCOMPARE(result.data.value("path").toString(),
                     QStringLiteral("@extra/extra/lib/x.txt"));
            QVERIFY(result.data.value("content").toString().startsWith(QLatin1String("extra")));
        } else {
            QCOMPARE(result.status, 400);
            QCOMPARE(result.errorCode, QStringLiteral("path_outside_workspace"));
        }
    }
}

void TestFsReadRange::differentialLines()
{
    // Compared with sed byte for byte: random text can look like a secret.
    FsTestSettings settings;
    settings->setPreference(QStringLiteral("leak_detection"), false);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    FsReadRangeTool tool(ws.workspace(), nullptr);
    struct Case
    {
        quint32 seed;
        int lines;
        bool finalNewline;
    };
    const QList<Case> cases {
        {11, 3000, true}, {12, 2500, false}, {13, 40, true}, {14, 1, false}, {15, 0, false}};
    for (const Case &c : cases) {
        const QByteArray content = generatedFile(c.seed, c.lines, c.finalNewline);
        const QString file = ws.write(QStringLiteral("gen%1.txt").arg(c.seed), content);
        if (c.lines >= 2500) {
            const QList<QByteArray> all = content.split('\n');
            // Long lines are rare, and some are shorter than 65536 bytes, so a seed could miss
            // them. Should a change to the generator drop them, this check fails instead of
            // letting the test grow weaker unnoticed. The small cases are exempt.
            QVERIFY(std::any_of(all.begin(), all.end(),
                                [](const QByteArray &line) { return line.size() > 65536; }));
        }
        // A separate seed makes the ranges repeatable and keeps them apart from the draws that
        // built the file.
        QRandomGenerator rng(c.seed * 7919u);
        for (int round = 0; round < 12; ++round) {
            // The upper bound is exclusive, so the start reaches three lines past the last one.
            // With the empty file the start always lies past the end.
            const qint64 a = rng.bounded(1, c.lines + 4);
            // Every third round can span up to 5000 lines and the others up to 300. A span of 4999
            // added to the start is 5000 lines, which just fits max_lines, so the limit cannot cut
            // a result that sed prints in full.
            const qint64 b = a + rng.bounded(0, round % 3 == 0 ? 5000 : 300);
            const ToolResult result
                = tool.execute(QJsonObject {{"path", QFileInfo(file).fileName()},
                                            {"start_line", a},
                                            {"end_line", b},
                                            {"max_lines", 5000}},
                               ToolExecutionContext());
            QVERIFY2(result.ok, qPrintable(result.errorMessage));
            int count = 0;
            const QByteArray expected = sedLines(file, a, b, &count);
            QVERIFY2(count >= 0, "sed failed");
            const QString where = QStringLiteral("seed %1 lines %2-%3").arg(c.seed).arg(a).arg(b);
            // Whole lines are returned, so multi-byte characters stay intact and the conversion
            // back to UTF-8 is exact.
            QVERIFY2(result.data.value("content").toString().toUtf8() == expected,
                     qPrintable(where));
            // The count is needed too: an empty range and a single blank line both have empty
            // content, but they count as 0 and 1.
            QVERIFY2(linesOf(result).size() == count, qPrintable(where));
        }
    }
}

void TestFsReadRange::differentialBytes()
{
    FsTestSettings settings;
    // Random text could resemble a secret, and an altered result would no longer match the raw
    // bytes.
    settings->setPreference(QStringLiteral("leak_detection"), false);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    FsReadRangeTool tool(ws.workspace(), nullptr);
    const QByteArray content = generatedFile(21, 2000, true);
    const QString file = ws.write(QStringLiteral("bytes.txt"), content);
    QRandomGenerator rng(2121);
    for (int round = 0; round < 24; ++round) {
        // The start can be up to 9 bytes past the end, which exercises empty results as well.
        const qint64 start = rng.bounded(0, int(content.size()) + 10);
        // Every fourth round may ask for up to kCap bytes, the others for fewer than 3000. With
        // max_bytes set to kCap the request is not shortened, so only the end of the file can
        // limit it.
        const qint64 length = round % 4 == 0 ? rng.bounded(0, int(kCap) + 1) : rng.bounded(0, 3000);
        const ToolResult result = tool.execute(QJsonObject {{"path", "bytes.txt"},
                                                            {"unit", "byte"},
                                                            {"start", start},
                                                            {"end", start + length},
                                                            {"max_bytes", int(kCap)}},
                                               ToolExecutionContext());
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        bool ok = false;
        const QByteArray expected = tailHead(file, start, length, &ok);
        QVERIFY2(ok, "tail | head failed");
        const QString where = QStringLiteral("start %1 length %2").arg(start).arg(length);
        // A slice may begin or end inside a character. Both sides are therefore compared as
        // decoded text, where the broken pieces become replacement characters.
        QVERIFY2(result.data.value("content").toString() == QString::fromUtf8(expected),
                 qPrintable(where));
        // When the start is past the end, the expected bytes are empty and the end equals the
        // start.
        QCOMPARE(result.data.value("end").toInteger(), start + expected.size());
        // A slice that ends exactly at the last byte already counts as reaching the end. Starts
        // past the end are left out, so there this test checks content and end but not the flag.
        if (start <= content.size())
            QCOMPARE(result.data.value("hit_eof").toBool(), start + length >= content.size());
    }
}

// No display is needed. The moc include stays below the class because Q_OBJECT is used in a source
// file.
QTEST_GUILESS_MAIN(TestFsReadRange)
#include "tst_fsreadrange.moc"
