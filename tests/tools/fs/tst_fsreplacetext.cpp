/*
 * Drives FsReplaceTextTool through execute() on files in a fixture workspace and checks what a
 * call leaves behind: the result, the bytes on disk, the pending-writes entry, the bus events and
 * the checkpoint captures. An edit goes to disk or is staged depending on the auto-apply setting,
 * on whether the tool was given a store, and on an apply flag that counts for calls the user
 * started. Where a staged entry exists, the next edit starts from its text and not from the disk.
 * Settings and checkpoint store outlive a single call, so init() sets both back before each row.
 */
#include "FsTestSettings.h"
#include "support/FailingFileBackend.h"
#include "support/WorkspaceFixture.h"

#include "agent/AgentCheckpointStore.h"
#include "core/EventBus.h"
#include "tools/ToolHost.h"
#include "tools/edit/StrReplaceEngine.h"
#include "tools/fs/FsReadRangeTool.h"
#include "tools/fs/FsReplaceTextTool.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

using TestSupport::WorkspaceFixture;

namespace {

// 32 * 1024 * 1024 bytes. A file of exactly this size is still edited, one byte more is refused.
constexpr qint64 kEditCap = 33554432;
// 256 * 1024 UTF-16 code units. QString counts in the same units, so left() with this number
// yields the expected excerpt directly.
constexpr qsizetype kExcerptUnits = 262144;

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Fills in just the three arguments the schema requires. Tests of expected_count or apply insert
// that key afterwards.
QJsonObject edit(const QString &path, const QString &oldText, const QString &newText)
{
    return QJsonObject {{"path", path}, {"old_text", oldText}, {"new_text", newText}};
}

// A spy entry is the argument list of one emission, with the event as argument 0, so the list
// keeps the order in which the events were published.
QList<BusEvent> eventsOf(const QSignalSpy &spy)
{
    QList<BusEvent> out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).value<BusEvent>();
    return out;
}

} // namespace

// Qt Test finds the private slots by name: a slot with a _data partner runs once per row, with
// init() and cleanup() around each row. Renaming init or cleanup would turn them into ordinary
// tests and leave the others without their set-up.
class TestFsReplaceText : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void definition();
    void refusals_data();
    void refusals();
    void checkpointBeforeJudging();
    void appliedEdit();
    void sizeCap_data();
    void sizeCap();
    void byteOrderMarkDropped();
    void excerptsCapped();
    void withoutBus();
    void staging();
    void stagedNewFileKeepsCreated();
    void appliedEditClearsStaged();
    void withoutStoreWritesAtOnce();
    void workspaceFolders_data();
    void workspaceFolders();
    void faults_data();
    void faults();

private:
    std::unique_ptr<FsTestSettings> m_settings;
};

// Assigning over the old settings would build the second object before destroying the first, hence
// the separate reset(). Auto-apply is on afterwards, so a test that does not touch it gets writes
// straight to disk.
void TestFsReplaceText::init()
{
    ToolHost::installCheckpointSink(AgentCheckpointStore::instance());
    // One settings object at a time: the old one goes before the new one is made.
    m_settings.reset();
    m_settings = std::make_unique<FsTestSettings>();
    (*m_settings)->setAgentAutoApplyWrites(true);
    // The store is one shared instance. Captures left by an earlier row would add to the exact
    // counts that checkpointBeforeJudging() and faults() compare.
    AgentCheckpointStore::instance()->reset();
}

// Runs after a failed check too, so the settings end with their row. The reset() in init() then
// meets an empty pointer and does nothing.
void TestFsReplaceText::cleanup()
{
    m_settings.reset();
}

void TestFsReplaceText::definition()
{
    // Workspace, bus and store are null: the definition has to be available without using them.
    const QJsonObject def = FsReplaceTextTool(nullptr, nullptr, nullptr).definition().toJson();
    QCOMPARE(def.value("name").toString(), QStringLiteral("fs.replace_text"));
    QCOMPARE(def.value("category").toString(), QStringLiteral("file"));
    QCOMPARE(def.value("required_permissions").toArray(), QJsonArray {"fs.write"});
    QCOMPARE(def.value("capabilities").toArray(), QJsonArray {"write"});
    QCOMPARE(def.value("default_timeout_ms").toInt(), 20000);
    QCOMPARE(def.value("supports_cancellation").toBool(), true);
    const QJsonObject input = def.value("input_schema").toObject();
    // The default given to toBool() is the opposite of the expected value, so a missing key fails
    // the check instead of passing as false. Later checks use the same pattern.
    QCOMPARE(input.value("additionalProperties").toBool(true), false);
    // The outer parentheses keep the commas within the braces from splitting the macro's
    // arguments. Arrays compare in order, so the names must stay in this order.
    QCOMPARE(input.value("required").toArray(), (QJsonArray {"path", "old_text", "new_text"}));
    const QJsonObject output = def.value("output_schema").toObject();
    QCOMPARE(output.value("required").toArray(), (QJsonArray {"path", "replacements"}));
}

void TestFsReplaceText::refusals_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file; "<dir>": a directory
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message"); // empty: the engine's own message for the edit

    // call(a); occurs twice, which serves both the refusal without a count and the mismatch with a
    // count of 3.
    const QByteArray two("call(a);\ncall(a);\n");
    // old_text is empty as well, which alone would be a 400. The expected 404 shows that the file
    // is looked up before the edit is judged.
    QTest::newRow("missing file is reported first")
        << QByteArray() << edit("f.txt", "", "x") << 404 << "not_found"
        << "File not found";
    QTest::newRow("directory") << QByteArray("<dir>") << edit("f.txt", "a", "b") << 404
                               << "not_found"
                               << "File not found";
    QTest::newRow("empty old_text") << two << edit("f.txt", "", "x") << 400 << "invalid_input"
                                    << "";
    // call occurs twice, yet the answer is invalid_input and not multiple_matches: the two texts
    // are compared before matches matter.
    QTest::newRow("old_text equals new_text")
        << two << edit("f.txt", "call", "call") << 400 << "invalid_input"
        << "";
    QJsonObject zero = edit("f.txt", "call", "run");
    zero.insert("expected_count", 0);
    QTest::newRow("expected_count 0") << two << zero << 400 << "invalid_input"
                                      << "expected_count must be >= 1";
    // A number in a string is not converted. Two would not be too small a count, but the string
    // gets the same refusal as 0.
    QJsonObject text = edit("f.txt", "call", "run");
    text.insert("expected_count", "2");
    QTest::newRow("expected_count not an integer") << two << text << 400 << "invalid_input"
                                                   << "expected_count must be >= 1";
    QTest::newRow("two matches") << two << edit("f.txt", "call(a);", "call(b);") << 409
                                 << "multiple_matches"
                                 << "";
    QJsonObject three = edit("f.txt", "call(a);", "call(b);");
    three.insert("expected_count", 3);
    QTest::newRow("count mismatch") << two << three << 409 << "replacement_count_mismatch"
                                    << "";
    // The old text foo( is the start of the new text foo(bar, which the file already holds. A
    // plain replacement would find its one match and produce x = foo(barbar);, growing again with
    // each repeat.
    QTest::newRow("repeated edit that extends the old text")
        << QByteArray("x = foo(bar);\n") << edit("f.txt", "foo(", "foo(bar") << 409
        << "already_applied"
        << "";
    // Unlike the row above, the old text is gone from the file, so the answer is text_not_found
    // although the new text is there.
    QTest::newRow("old text gone, new text present")
        << QByteArray("one\nlet value = 2;\n") << edit("f.txt", "value = 1", "value = 2") << 404
        << "text_not_found"
        << "";
    QTest::newRow("not found") << two << edit("f.txt", "nothing", "x") << 404 << "text_not_found"
                               << "";
    // The explicit length is needed, since the constructor would otherwise stop at the zero byte
    // and leave just "a".
    QTest::newRow("zero byte") << QByteArray("a\0b", 3) << edit("f.txt", "a", "b") << 400
                               << "is_binary"
                               << "Refusing to replace text in a binary file";
    // The literal is split because \xFE followed by the letter a would be read as one longer hex
    // escape. The content also has a zero byte, so the expected code shows that the byte order
    // mark is checked before the test for binary content.
    QTest::newRow("UTF-16")
        << QByteArray("\xFF\xFE"
                      "a\0",
                      4)
        << edit("f.txt", "a", "b") << 400 << "encoding_error"
        << "File is not UTF-8 (UTF-16 BOM detected). Re-save as UTF-8 and retry.";
    // E9 opens a three-byte UTF-8 sequence, but a space follows it, so decoding fails. The
    // expected text is then the decoder's own error.
    QTest::newRow("invalid UTF-8")
        << QByteArray("caf\xE9 = 1;\n") << edit("f.txt", "1", "2") << 400 << "encoding_error"
        << "";
}

// A refusal must leave no trace: same file, no staged entry, no event. Messages left empty in the
// table are worked out here by giving the engine the same input, so a new wording in the engine
// needs no change to the rows.
void TestFsReplaceText::refusals()
{
    QFETCH(QByteArray, content);
    QFETCH(QJsonObject, args);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // Null and empty differ here: isNull() holds for the default-constructed array of the
    // missing-file row, while an empty array that is not null would create an empty file.
    if (content == "<dir>")
        QVERIFY(ws.mkdir(QStringLiteral("f.txt")));
    else if (!content.isNull())
        ws.write(QStringLiteral("f.txt"), content);
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);
    FsReplaceTextTool tool(ws.workspace(), ws.bus(), ws.pendingWrites());
    const ToolResult result = tool.execute(args, ToolExecutionContext());
    QVERIFY(!result.ok);
    QCOMPARE(result.status, status);
    QCOMPARE(result.errorCode, code);

    if (message.isEmpty()) {
        QString decodeError;
        const QString text = StrReplaceEngine::decodeUtf8WorkspaceBytes(content, &decodeError);
        // A decoding error takes precedence, as there is then no text to edit. Without an
        // expected_count in the arguments, toInt(-1) passes -1 to the engine.
        message = !decodeError.isEmpty()
            ? decodeError
            : StrReplaceEngine::apply(text, args.value("old_text").toString(),
                                      args.value("new_text").toString(), false,
                                      args.value("expected_count").toInt(-1))
                  .message;
        // An empty message would let the comparison below accept a refusal that explains nothing.
        QVERIFY(!message.isEmpty());
    }
    QCOMPARE(result.errorMessage, message);
    if (code == QLatin1String("replacement_count_mismatch")) {
        QCOMPARE(result.error.details, (QJsonObject {{"found", 2}, {"expected_count", 3}}));
        QCOMPARE(result.data.value("found").toInt(), 2);
        QCOMPARE(result.data.value("expected_count").toInt(), 3);
        QCOMPARE(result.error.category, QStringLiteral("execution"));
        QVERIFY(!result.error.retryable);
    }
    if (code == QLatin1String("already_applied"))
        QCOMPARE(result.data.value("result_for_model").toString(), message);
    // Two rows have this code. The condition on the content picks the one whose file holds value =
    // 2, as the other file consists of call(a); lines.
    if (code == QLatin1String("text_not_found") && content.contains("value = 2"))
        QVERIFY2(message.contains(QLatin1String("2")), qPrintable(message));

    // Nothing changed anywhere.
    if (content.isNull())
        QVERIFY(!ws.exists(QStringLiteral("f.txt")));
    else if (content != "<dir>")
        QCOMPARE(ws.read(QStringLiteral("f.txt")), content);
    QVERIFY(ws.pendingWrites()->all().isEmpty());
    QCOMPARE(spy.count(), 0);
}

// expected_count 0 makes the call fail, yet the file has been captured by then. The capture thus
// comes before the count is judged, and a refused call can leave one behind.
void TestFsReplaceText::checkpointBeforeJudging()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write(QStringLiteral("f.txt"), "alpha\n");
    FsReplaceTextTool tool(ws.workspace(), ws.bus(), nullptr);
    ToolExecutionContext context;
    context.conversationId = QStringLiteral("conv-1");
    context.taskId = QStringLiteral("task-1");
    QJsonObject args = edit("f.txt", "alpha", "beta");
    args.insert("expected_count", 0);
    const ToolResult result = tool.execute(args, context);
    QCOMPARE(result.errorMessage, QStringLiteral("expected_count must be >= 1"));

    const QList<AgentCheckpointCapture> captures = AgentCheckpointStore::instance()->captures();
    QCOMPARE(captures.size(), 1);
    QCOMPARE(captures.at(0).conversationId, QStringLiteral("conv-1"));
    QCOMPARE(captures.at(0).taskId, QStringLiteral("task-1"));
    QCOMPARE(captures.at(0).absolutePath, ws.path(QStringLiteral("f.txt")));
    QCOMPARE(captures.at(0).workspacePath, QStringLiteral("f.txt"));
    QCOMPARE(captures.at(0).bytes, QByteArray("alpha\n"));
    QVERIFY(captures.at(0).existed);
}

// The file has CRLF line ends while the edit is written with LF. two\n has to match two\r\n, and
// both new lines must reach the disk with CRLF, so the file keeps one kind of line end.
void TestFsReplaceText::appliedEdit()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write(QStringLiteral("src/a.txt"), "one\r\ntwo\r\nthree\r\n");
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);
    FsReplaceTextTool tool(ws.workspace(), ws.bus(), ws.pendingWrites());
    const ToolResult result
        = tool.execute(edit("src/a.txt", "two\n", "TWO\nmore\n"), ToolExecutionContext());
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QByteArray expected("one\r\nTWO\r\nmore\r\nthree\r\n");
    QCOMPARE(ws.read(QStringLiteral("src/a.txt")), expected);

    const QJsonObject &data = result.data;
    QCOMPARE(data.value("path").toString(), QStringLiteral("src/a.txt"));
    QCOMPARE(data.value("replacements").toInt(), 1);
    QCOMPARE(data.value("files_changed").toInt(), 1);
    // The lines take 5 + 5 + 7 bytes including CRLF. After the edit it is 5 + 5 + 6 + 7 = 23.
    QCOMPARE(data.value("bytes_before").toInt(), 17);
    QCOMPARE(data.value("bytes_after").toInt(), expected.size());
    QCOMPARE(data.value("used_whitespace_insensitive").toBool(true), false);
    QCOMPARE(data.value("before").toString(), QStringLiteral("one\r\ntwo\r\nthree\r\n"));
    QCOMPARE(data.value("after").toString(), QString::fromUtf8(expected));
    QVERIFY(data.value("snippet").toString().contains(QLatin1String("TWO")));
    QCOMPARE(data.value("staged").toBool(true), false);
    QCOMPARE(data.value("applied").toBool(), true);

    const QList<BusEvent> events = eventsOf(spy);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.at(0).type, QStringLiteral("workspace.file_written"));
    QVERIFY(events.at(0).taskId.isEmpty());
    // The payload is compared as a whole, so an added, missing or renamed key fails the test. A
    // change to the event has to be made here too.
    const QJsonObject payload {{"path", "src/a.txt"},
                               {"absolute_path", ws.path(QStringLiteral("src/a.txt"))},
                               {"before", "one\r\ntwo\r\nthree\r\n"},
                               {"after", QString::fromUtf8(expected)},
                               {"before_truncated", false},
                               {"after_truncated", false},
                               {"bytes_written", expected.size()},
                               {"created", false},
                               {"staged", false},
                               {"replacements", 1}};
    QCOMPARE(events.at(0).payload, payload);
}

void TestFsReplaceText::sizeCap_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("ok");
    QTest::newRow("exactly the cap") << kEditCap << true;
    // The sum stays a qint64 because the constant is one. Qt Test requires the value's type to
    // match that of the column.
    QTest::newRow("one byte more") << kEditCap + 1 << false;
}

void TestFsReplaceText::sizeCap()
{
    QFETCH(qint64, size);
    QFETCH(bool, ok);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // Ordinary lines: the result's snippet is cut by lines.
    const QByteArray tail("\nneedle\n");
    const QByteArray line = QByteArray(63, 'a') + '\n';
    // At the cap the tail takes 8 bytes and leaves 33554424 for the body. 524287 lines of 64 bytes
    // fill 33554368 of these, and 56 letters b make up the rest; with one byte more it is 57.
    const qint64 body = size - tail.size();
    QByteArray content = line.repeated(body / line.size());
    content += QByteArray(body - content.size(), 'b');
    content += tail;
    ws.write(QStringLiteral("big.txt"), content);
    FsReplaceTextTool tool(ws.workspace(), nullptr, nullptr);
    const ToolResult result
        = tool.execute(edit("big.txt", "needle", "pin"), ToolExecutionContext());
    if (!ok) {
        QCOMPARE(result.status, 400);
        QCOMPARE(result.errorCode, QStringLiteral("too_large"));
        QCOMPARE(result.errorMessage, QStringLiteral("File exceeds the edit size cap"));
        QCOMPARE(QFileInfo(ws.path(QStringLiteral("big.txt"))).size(), size);
        return;
    }
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.data.value("bytes_before").toInteger(), size);
    const QByteArray after = ws.read(QStringLiteral("big.txt"));
    // needle has 6 letters and pin has 3, so the file gets 3 bytes shorter.
    QCOMPARE(after.size(), size - 3);
    QVERIFY(after.endsWith("\npin\n"));
}

// The three mark bytes are not written back: the file goes from 15 to 12 bytes although world and
// there are equally long. bytes_before still counts them, being the size on disk and not that of
// the decoded text.
void TestFsReplaceText::byteOrderMarkDropped()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write(QStringLiteral("bom.txt"), "\xEF\xBB\xBFhello world\n");
    FsReplaceTextTool tool(ws.workspace(), nullptr, nullptr);
    const ToolResult result
        = tool.execute(edit("bom.txt", "world", "there"), ToolExecutionContext());
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(ws.read(QStringLiteral("bom.txt")), QByteArray("hello there\n"));
    QCOMPARE(result.data.value("bytes_before").toInt(), 15);
    QCOMPARE(result.data.value("bytes_after").toInt(), 12);
}

void TestFsReplaceText::excerptsCapped()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // Two-byte characters: the cap counts UTF-16 code units, not bytes.
    const QString body = QString(kExcerptUnits + 10, QChar(0x00E9));
    ws.write(QStringLiteral("long.txt"), ("start\n" + body + "\nend\n").toUtf8());
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);
    FsReplaceTextTool tool(ws.workspace(), ws.bus(), nullptr);
    const ToolResult result
        = tool.execute(edit("long.txt", "start", "begin"), ToolExecutionContext());
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QList<BusEvent> events = eventsOf(spy);
    QCOMPARE(events.size(), 1);
    // start, its line break and the 262154 characters make 262160 units, so the cut drops the last
    // 16 characters and the closing line. A cap in bytes would keep 131069 of the two-byte
    // characters instead of 262138.
    for (const QJsonObject &object : {result.data, events.at(0).payload}) {
        QCOMPARE(object.value("before").toString(), QString("start\n" + body).left(kExcerptUnits));
        QCOMPARE(object.value("after").toString(), QString("begin\n" + body).left(kExcerptUnits));
    }
    // The flags travel with the event only.
    QCOMPARE(events.at(0).payload.value("before_truncated").toBool(), true);
    QCOMPARE(events.at(0).payload.value("after_truncated").toBool(), true);
}

// One tool instance makes both calls while the setting changes in between, so it has to read the
// setting per call and not when it is built. The spy watches the fixture's bus, which the tool was
// not given.
void TestFsReplaceText::withoutBus()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write(QStringLiteral("f.txt"), "alpha\n");
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);
    FsReplaceTextTool tool(ws.workspace(), nullptr, ws.pendingWrites());
    QVERIFY(tool.execute(edit("f.txt", "alpha", "beta"), ToolExecutionContext()).ok);
    (*m_settings)->setAgentAutoApplyWrites(false);
    const ToolResult staged = tool.execute(edit("f.txt", "beta", "gamma"), ToolExecutionContext());
    QVERIFY(staged.ok);
    QVERIFY(staged.data.value("staged").toBool());
    QCOMPARE(ws.read(QStringLiteral("f.txt")), QByteArray("beta\n"));
    QCOMPARE(spy.count(), 0);
}

// Follows one file through three staged edits and a final write. The edits depend on each other:
// the second looks for ALPHA from the first, the last for GAMMA from the third, so their order and
// texts cannot be changed singly.
void TestFsReplaceText::staging()
{
    (*m_settings)->setAgentAutoApplyWrites(false);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    const QByteArray disk("alpha\nbeta\ngamma\n");
    ws.write(QStringLiteral("f.txt"), disk);
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);
    FsReplaceTextTool tool(ws.workspace(), ws.bus(), ws.pendingWrites());

    const ToolResult first = tool.execute(edit("f.txt", "alpha", "ALPHA"), ToolExecutionContext());
    QVERIFY2(first.ok, qPrintable(first.errorMessage));
    QCOMPARE(first.data.value("staged").toBool(), true);
    QCOMPARE(first.data.value("applied").toBool(true), false);
    QCOMPARE(ws.read(QStringLiteral("f.txt")), disk);

    // The second edit builds on the staged text.
    const ToolResult second
        = tool.execute(edit("f.txt", "ALPHA\nbeta", "ALPHA\nBETA"), ToolExecutionContext());
    QVERIFY2(second.ok, qPrintable(second.errorMessage));
    QCOMPARE(second.data.value("before").toString(), QStringLiteral("ALPHA\nbeta\ngamma\n"));
    QCOMPARE(ws.read(QStringLiteral("f.txt")), disk);

    // The entry is looked up by absolute path, while its path field holds the workspace path.
    // After two edits it still describes one change, from the bytes on disk to the latest staged
    // text, and the hash belongs to those bytes too.
    const PendingWrite write = ws.pendingWrites()->get(ws.path(QStringLiteral("f.txt")));
    QCOMPARE(write.path, QStringLiteral("f.txt"));
    QCOMPARE(write.stagedText, QStringLiteral("ALPHA\nBETA\ngamma\n"));
    // The review still runs from the disk text.
    QCOMPARE(write.beforeText, QString::fromUtf8(disk));
    QCOMPARE(write.beforeSha256, sha256Hex(disk));
    QVERIFY(!write.beforeBinary);
    QVERIFY(!write.created);

    const QList<BusEvent> events = eventsOf(spy);
    QCOMPARE(events.size(), 2);
    for (const BusEvent &event : events) {
        QCOMPARE(event.type, QStringLiteral("workspace.file_staged"));
        QCOMPARE(event.payload.value("staged").toBool(), true);
    }
    // The event's before is the text this edit started from, unlike the entry in the store, which
    // keeps the disk text.
    QCOMPARE(events.at(1).payload.value("before").toString(),
             QStringLiteral("ALPHA\nbeta\ngamma\n"));

    // The read tool built with the store sees the staged text.
    FsReadRangeTool reader(ws.workspace(), ws.pendingWrites());
    const ToolResult read
        = reader.execute(QJsonObject {{"path", "f.txt"}, {"end", 2}}, ToolExecutionContext());
    QCOMPARE(read.data.value("content").toString(), QStringLiteral("ALPHA\nBETA"));

    // "apply" true from the model changes nothing: still staged, the disk untouched.
    QJsonObject apply = edit("f.txt", "gamma", "GAMMA");
    apply.insert("apply", true);
    // The context leaves userStarted unset, and that is what makes this count as the model's call.
    const ToolResult refused = tool.execute(apply, ToolExecutionContext());
    QVERIFY2(refused.ok, qPrintable(refused.errorMessage));
    QCOMPARE(refused.data.value("staged").toBool(), true);
    QCOMPARE(ws.read(QStringLiteral("f.txt")), QByteArray("alpha\nbeta\ngamma\n"));

    // From a call the user started it writes the staged chain at once and clears the entry.
    ToolExecutionContext user;
    user.userStarted = true;
    // GAMMA exists in the staged text alone, put there by the call before. Starting from the disk,
    // this edit would find no match.
    QJsonObject userApply = edit("f.txt", "GAMMA\n", "GAMMA\nDELTA\n");
    userApply.insert("apply", true);
    const ToolResult applied = tool.execute(userApply, user);
    QVERIFY2(applied.ok, qPrintable(applied.errorMessage));
    QCOMPARE(applied.data.value("applied").toBool(), true);
    QCOMPARE(ws.read(QStringLiteral("f.txt")), QByteArray("ALPHA\nBETA\nGAMMA\nDELTA\n"));
    QVERIFY(!ws.pendingWrites()->has(ws.path(QStringLiteral("f.txt"))));
}

// A staged file that is not on disk yet can be edited, with its staged text as the content. The
// replaced entry must keep created and the empty before values, or it would pass for a change to
// an existing file.
void TestFsReplaceText::stagedNewFileKeepsCreated()
{
    (*m_settings)->setAgentAutoApplyWrites(false);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // What a staged write of a new file leaves in the store.
    PendingWrite created;
    created.absolutePath = ws.path(QStringLiteral("new.txt"));
    created.path = QStringLiteral("new.txt");
    created.stagedText = QStringLiteral("hello world\n");
    created.created = true;
    ws.pendingWrites()->stage(created);

    FsReplaceTextTool tool(ws.workspace(), ws.bus(), ws.pendingWrites());
    const ToolResult result
        = tool.execute(edit("new.txt", "world", "there"), ToolExecutionContext());
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QVERIFY(result.data.value("staged").toBool());
    QVERIFY(!ws.exists(QStringLiteral("new.txt")));
    const PendingWrite write = ws.pendingWrites()->get(ws.path(QStringLiteral("new.txt")));
    QCOMPARE(write.stagedText, QStringLiteral("hello there\n"));
    QVERIFY(write.created);
    QVERIFY(write.beforeText.isEmpty());
    QVERIFY(write.beforeSha256.isEmpty());

    // The registered kind of instance, without the store, does not see it.
    FsReplaceTextTool withoutStore(ws.workspace(), ws.bus(), nullptr);
    // Without the store the tool goes by the disk, where there is no such file, hence not_found
    // rather than text_not_found.
    const ToolResult missing
        = withoutStore.execute(edit("new.txt", "there", "you"), ToolExecutionContext());
    QCOMPARE(missing.status, 404);
    QCOMPARE(missing.errorCode, QStringLiteral("not_found"));
}

// The word staged occurs in the staged text and not on disk, so the edit can succeed only if it
// starts from the entry.
void TestFsReplaceText::appliedEditClearsStaged()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write(QStringLiteral("f.txt"), "disk text\n");
    PendingWrite earlier;
    earlier.absolutePath = ws.path(QStringLiteral("f.txt"));
    earlier.path = QStringLiteral("f.txt");
    earlier.beforeText = QStringLiteral("disk text\n");
    earlier.stagedText = QStringLiteral("staged text\n");
    ws.pendingWrites()->stage(earlier);

    // Auto-apply is on: the edit of the staged text goes to disk and the entry is dropped.
    FsReplaceTextTool tool(ws.workspace(), ws.bus(), ws.pendingWrites());
    const ToolResult result
        = tool.execute(edit("f.txt", "staged", "final"), ToolExecutionContext());
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QVERIFY(result.data.value("applied").toBool());
    QCOMPARE(ws.read(QStringLiteral("f.txt")), QByteArray("final text\n"));
    // An entry left behind would still hold the older staged text, and the next edit would start
    // from that instead of the file just written.
    QVERIFY(!ws.pendingWrites()->has(ws.path(QStringLiteral("f.txt"))));
}

// Auto-apply is off, which stages an edit when there is a store. With none to hold the text, the
// tool writes the file instead of failing.
void TestFsReplaceText::withoutStoreWritesAtOnce()
{
    (*m_settings)->setAgentAutoApplyWrites(false);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write(QStringLiteral("f.txt"), "alpha\n");
    FsReplaceTextTool tool(ws.workspace(), ws.bus(), nullptr);
    const ToolResult result = tool.execute(edit("f.txt", "alpha", "beta"), ToolExecutionContext());
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QVERIFY(result.data.value("applied").toBool());
    QCOMPARE(ws.read(QStringLiteral("f.txt")), QByteArray("beta\n"));
}

void TestFsReplaceText::workspaceFolders_data()
{
    // Holds a keyword and not the path itself, because the outside path is known only once the
    // test has made its fixture.
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("ok");
    QTest::newRow("extra folder") << "extra" << true;
    QTest::newRow("external path") << "external" << false;
    QTest::newRow("link leaving the root") << "link" << false;
}

void TestFsReplaceText::workspaceFolders()
{
    QFETCH(QString, where);
    QFETCH(bool, ok);

    (*m_settings)->setPreference(QStringLiteral("external_file_protection"), false);
    // External-file protection is off at this point, so the refusals below cannot rest on that
    // setting.
    WorkspaceFixture ws(true);
    QVERIFY(ws.isValid());
    WorkspaceFixture::writeFile(ws.extraPath(QStringLiteral("lib/x.txt")), "value = 1\n");
    WorkspaceFixture::writeFile(ws.outsidePath(QStringLiteral("o.txt")), "value = 1\n");
    // The target comes first, then the link. out/o.txt reads like a path inside the workspace but
    // leads to the same file as the external row, so it can be refused only by following the link.
    QVERIFY(QFile::link(ws.outsideRoot(), ws.path(QStringLiteral("out"))));

    const QString path = where == QLatin1String("extra") ? QStringLiteral("@extra/extra/lib/x.txt")
        : where == QLatin1String("external")             ? ws.outsidePath(QStringLiteral("o.txt"))
                                                         : QStringLiteral("out/o.txt");
    FsReplaceTextTool tool(ws.workspace(), ws.bus(), ws.pendingWrites());
    const ToolResult result
        = tool.execute(edit(path, "value = 1", "value = 2"), ToolExecutionContext());
    if (ok) {
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        QCOMPARE(result.data.value("path").toString(), QStringLiteral("@extra/extra/lib/x.txt"));
        QCOMPARE(WorkspaceFixture::readFile(ws.extraPath(QStringLiteral("lib/x.txt"))),
                 QByteArray("value = 2\n"));
    } else {
        QCOMPARE(result.status, 400);
        QCOMPARE(result.errorCode, QStringLiteral("path_outside_workspace"));
        QCOMPARE(WorkspaceFixture::readFile(ws.outsidePath(QStringLiteral("o.txt"))),
                 QByteArray("value = 1\n"));
    }
}

void TestFsReplaceText::faults_data()
{
    // fault: "cancelled" token set before the call, "cancel_on_read" token set during the
    // read (the check before the engine catches it), "read" / "write" the backend fails.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    // How many checkpoints the store must hold afterwards: 0 if the call ends before or in the
    // read, 1 once the read has delivered the bytes, even when the call is then cancelled or the
    // write fails.
    QTest::addColumn<int>("captures");
    QTest::newRow("cancelled") << "cancelled" << 499 << "cancelled" << 0;
    QTest::newRow("cancelled during the read") << "cancel_on_read" << 499 << "cancelled" << 1;
    QTest::newRow("read fails") << "read" << 500 << "disk_gone" << 0;
    QTest::newRow("write fails") << "write" << 500 << "disk_gone" << 1;
}

void TestFsReplaceText::faults()
{
    QFETCH(QString, fault);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(int, captures);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write(QStringLiteral("f.txt"), "staged? no: disk\n");
    // An unrelated entry is staged first. A final count of 1 then shows that the failed call
    // neither added an entry nor emptied the store.
    PendingWrite other;
    other.absolutePath = ws.path(QStringLiteral("other.txt"));
    other.path = QStringLiteral("other.txt");
    other.stagedText = QStringLiteral("x");
    ws.pendingWrites()->stage(other);
    FailingFileBackend *backend = ws.installFailingBackend();
    ToolExecutionContext context;
    context.conversationId = QStringLiteral("conv");
    context.cancelToken = std::make_shared<CancellationToken>();
    if (fault == QLatin1String("cancelled"))
        context.cancelToken->requestCancel();
    else if (fault == QLatin1String("cancel_on_read"))
        backend->cancelOn(FailingFileBackend::Op::Read, 1, context.cancelToken);
    else if (fault == QLatin1String("read"))
        backend->failOn(FailingFileBackend::Op::Read, 1, QStringLiteral("disk_gone"));
    else
        backend->failOn(FailingFileBackend::Op::Write, 1, QStringLiteral("disk_gone"));

    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);
    FsReplaceTextTool tool(ws.workspace(), ws.bus(), ws.pendingWrites());
    // The cancelled row passes no arguments at all. It must still end as cancelled, so the token
    // is checked before the arguments are.
    const QJsonObject args
        = fault == QLatin1String("cancelled") ? QJsonObject() : edit("f.txt", "disk", "DISK");
    const ToolResult result = tool.execute(args, context);
    QVERIFY(!result.ok);
    QCOMPARE(result.status, status);
    QCOMPARE(result.errorCode, code);
    QCOMPARE(ws.read(QStringLiteral("f.txt")), QByteArray("staged? no: disk\n"));
    QCOMPARE(ws.pendingWrites()->all().size(), 1);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(AgentCheckpointStore::instance()->captures().size(), captures);
}

// Supplies a main() with a QCoreApplication and no GUI. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFsReplaceText)
#include "tst_fsreplacetext.moc"
