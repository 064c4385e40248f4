/*
 * Checks how fs.read answers: its published definition, the byte limit, text decoding, staged text
 * in place of disk content, and the error codes. Table-driven tests pair a _data slot with a slot
 * of the same name, which QtTest runs once per row. The tests that execute the tool build their
 * own WorkspaceFixture, so rows share no files or staged writes. Within a test, files, staged
 * writes and backend faults are prepared first, then the tool runs and its ToolResult is compared.
 * FailingFileBackend serves both to force read errors and to count reads.
 */
#include "support/FailingFileBackend.h"
#include "support/WorkspaceFixture.h"

#include "tools/fs/FsReadTool.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QJsonDocument>
#include <QtTest>

using TestSupport::WorkspaceFixture;

// The class has no data members, so no slot depends on what another one left behind and a single
// slot or row can be run by name. A _data slot must keep its exact name prefix, because QtTest
// finds it by that name.
class TestFsRead : public QObject
{
    Q_OBJECT

private slots:
    void definitionJson();
    void limits_data();
    void limits();
    void encodings_data();
    void encodings();
    void stagedContent_data();
    void stagedContent();
    void failures_data();
    void failures();
    void readFailure();
    void storelessReadsDisk();
};

namespace {

// Malformed JSON gives a null document and therefore an empty object, not an error. A caller has
// to check for emptiness itself.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

void TestFsRead::definitionJson()
{
    // Null workspace and store are enough here because only the definition is requested. The
    // definition must stay independent of both pointers.
    FsReadTool tool(nullptr, nullptr);
    const QJsonObject expected = object(R"({
        "name": "fs.read",
        "description": "Read a file inside the workspace",
        "version": 1,
        "category": "file",
        "input_schema": {
            "type": "object",
            "properties": {
                "path": {"type": "string", "description": "File path inside the workspace"},
                "max_bytes": {"type": "integer", "description": "Maximum bytes to return",
                              "minimum": 1, "maximum": 2097152}
            },
            "required": ["path"],
            "additionalProperties": true
        },
        "output_schema": {},
        "required_permissions": ["fs.read"],
        "capabilities": ["read"],
        "required_workspace_capabilities": ["fs"],
        "default_timeout_ms": 30000,
        "supports_cancellation": false
    })");
    // A typo in the literal above would parse to an empty object. Checking that first separates a
    // broken expectation from a real difference in the definition.
    QVERIFY(!expected.isEmpty());
    // The comparison covers the whole object, so a new, missing or changed key fails. Key order
    // does not matter in a QJsonObject, but order inside arrays does.
    QCOMPARE(tool.definition().toJson(), expected);
}

void TestFsRead::limits_data()
{
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<QJsonValue>("maxBytes"); // undefined: no key
    QTest::addColumn<bool>("truncated");
    QTest::addColumn<int>("returned");

    // These two rows pin the boundary: 10 bytes under a limit of 10 are complete, while 11 bytes
    // are cut to 10 and flagged.
    QTest::newRow("exactly max_bytes") << 10 << QJsonValue(10) << false << 10;
    QTest::newRow("one byte more") << 11 << QJsonValue(10) << true << 10;
    // Whole numbers below 1 are raised to 1 rather than refused, so a 5-byte file comes back as
    // one byte with truncated set.
    QTest::newRow("zero means one") << 5 << QJsonValue(0) << true << 1;
    QTest::newRow("negative means one") << 5 << QJsonValue(-3) << true << 1;
    // A value that is not a whole number falls back to the default of 262144 bytes; 1.5 is not
    // rounded to 1. The file is 6 bytes longer than the default, so the cut is visible.
    QTest::newRow("fraction means default") << 262150 << QJsonValue(1.5) << true << 262144;
    QTest::newRow("text means default") << 262150 << QJsonValue("x") << true << 262144;
    QTest::newRow("missing means default") << 262144 << QJsonValue(QJsonValue::Undefined) << false
                                           << 262144;
    // The definition advertises 2097152 as the maximum, yet a direct execute is expected to honour
    // 2097155. The schema limit is therefore not a clamp inside the tool.
    QTest::newRow("above the schema maximum") << 2097160 << QJsonValue(2097155) << true << 2097155;
}

void TestFsRead::limits()
{
    QFETCH(int, fileSize);
    QFETCH(QJsonValue, maxBytes);
    QFETCH(bool, truncated);
    QFETCH(int, returned);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // The body is 'a' with every seventh byte replaced by a letter from 'b' to 'u', so content
    // taken from a wrong offset can be noticed. It stays pure ASCII, which means a cut at a byte
    // limit cannot split a character.
    QByteArray body(fileSize, 'a');
    for (int i = 0; i < fileSize; i += 7)
        body[i] = char('b' + i % 20);
    ws.write(QStringLiteral("f.txt"), body);
    FsReadTool tool(ws.workspace(), ws.pendingWrites());
    QJsonObject args{{"path", "f.txt"}};
    // Undefined stands for a call without the key, which is a different case from a key holding an
    // unusable value.
    if (!maxBytes.isUndefined())
        args.insert(QStringLiteral("max_bytes"), maxBytes);
    const ToolResult result = tool.execute(args, ToolExecutionContext());
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.status, 200);
    QCOMPARE(result.data.value("path").toString(), QStringLiteral("f.txt"));
    // The size reports the whole file even when the content is cut: the 11-byte row expects size
    // 11 with 10 bytes returned.
    QCOMPARE(result.data.value("size").toInteger(), qint64(fileSize));
    QCOMPARE(result.data.value("truncated").toBool(), truncated);
    QCOMPARE(result.data.value("encoding").toString(), QStringLiteral("utf-8"));
    QCOMPARE(result.data.value("content").toString().toLatin1(), body.left(returned));
    QVERIFY(!result.data.contains("staged"));
}

void TestFsRead::encodings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("code"); // empty: success
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("content"); // for base64: the expected Base64 text

    QTest::newRow("utf-8 bom dropped") << QByteArray("\xEF\xBB\xBFhi") << "" << "utf-8" << "hi";
    // The explicit length of 6 keeps the embedded zero bytes, since a plain C string would end at
    // the first one. The byte order mark must be recognised before the zero-byte test, or these
    // rows would come back as Base64.
    QTest::newRow("utf-16 le") << QByteArray("\xFF\xFEh\0i\0", 6) << "encoding_error" << "" << "";
    QTest::newRow("utf-16 be") << QByteArray("\xFE\xFF\0h\0i", 6) << "encoding_error" << "" << "";
    // The zero byte has index 8191, the last of the first 8192 bytes, and turns the result into
    // Base64. One position later, in the next row, it no longer counts and the file stays text.
    const QByteArray zeroAt8191 = QByteArray(8191, 'a') + QByteArray(1, '\0') + "z";
    QTest::newRow("zero at 8191") << zeroAt8191 << "" << "base64"
                                  << QString::fromLatin1(zeroAt8191.toBase64());
    QTest::newRow("zero at 8192") << (QByteArray(8192, 'a') + QByteArray(1, '\0')) << ""
                                  << "utf-8"
                                  << (QString(8192, QLatin1Char('a')) + QChar(0));
    // The literal is split because 'b' is a hex digit and would be taken into the \xFF escape. The
    // stray FF and the unfinished C3 become one replacement character apiece, and the read still
    // succeeds.
    QTest::newRow("invalid utf-8") << QByteArray("a\xFF" "b\xC3") << "" << "utf-8"
                                   << QStringLiteral("a\uFFFDb\uFFFD");
    QTest::newRow("multi-byte text") << QByteArray("h\xC3\xA9llo") << "" << "utf-8"
                                     << QStringLiteral("h\u00E9llo");
    QTest::newRow("empty file") << QByteArray() << "" << "utf-8" << "";
}

void TestFsRead::encodings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, code);
    QFETCH(QString, encoding);
    QFETCH(QString, content);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write(QStringLiteral("e.bin"), bytes);
    FsReadTool tool(ws.workspace(), ws.pendingWrites());
    const ToolResult result = tool.execute({{"path", "e.bin"}}, ToolExecutionContext());
    if (!code.isEmpty()) {
        QVERIFY(!result.ok);
        QCOMPARE(result.status, 400);
        QCOMPARE(result.errorCode, code);
        // The message is fixed here instead of being a column, because both failing rows are
        // UTF-16 files.
        QCOMPARE(result.errorMessage,
                 QStringLiteral("File is not UTF-8 (UTF-16 BOM detected). Re-save as UTF-8 and retry."));
        return;
    }
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    // The size counts the bytes on disk, including a mark that the content drops: the first row
    // has size 5 but content "hi".
    QCOMPARE(result.data.value("size").toInteger(), qint64(bytes.size()));
    QCOMPARE(result.data.value("encoding").toString(), encoding);
    QCOMPARE(result.data.value("content").toString(), content);
}

void TestFsRead::stagedContent_data()
{
    QTest::addColumn<QString>("staged");
    QTest::addColumn<QJsonValue>("maxBytes");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("truncated");
    QTest::addColumn<QString>("content");

    // Staged size is measured in UTF-8 bytes, not characters: the five characters of this text
    // take 6 bytes because the accented one takes two.
    QTest::newRow("staged only") << QStringLiteral("h\u00E9llo") << QJsonValue(QJsonValue::Undefined)
                                 << qint64(6) << false << QStringLiteral("h\u00E9llo");
    // Disk content with an early zero byte becomes Base64, but staged content is already text and
    // keeps its NUL. The length argument is needed to carry the NUL into the QString.
    QTest::newRow("nul characters stay text")
        << QString::fromUtf8("a\0b", 3) << QJsonValue(QJsonValue::Undefined) << qint64(3) << false
        << QString::fromUtf8("a\0b", 3);
    // The leading mark is left out of both content and size, giving 2. A mark in a disk file does
    // count towards its size.
    QTest::newRow("leading feff not counted") << QStringLiteral("\uFEFFab")
                                              << QJsonValue(QJsonValue::Undefined) << qint64(2)
                                              << false << QStringLiteral("ab");
    QTest::newRow("cut at max_bytes") << QStringLiteral("abcdef") << QJsonValue(4) << qint64(6)
                                      << true << QStringLiteral("abcd");
}

void TestFsRead::stagedContent()
{
    QFETCH(QString, staged);
    QFETCH(QJsonValue, maxBytes);
    QFETCH(qint64, size);
    QFETCH(bool, truncated);
    QFETCH(QString, content);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // The backend is installed before the call so that its read counter covers everything the tool
    // does.
    FailingFileBackend *backend = ws.installFailingBackend();
    PendingWrite write;
    write.absolutePath = ws.path(QStringLiteral("new.txt"));
    write.path = QStringLiteral("new.txt");
    write.stagedText = staged;
    // The path is marked as created because nothing was written to disk for it, which the exists
    // check at the end confirms.
    write.created = true;
    ws.pendingWrites()->stage(write);

    FsReadTool tool(ws.workspace(), ws.pendingWrites());
    QJsonObject args{{"path", "new.txt"}};
    if (!maxBytes.isUndefined())
        args.insert(QStringLiteral("max_bytes"), maxBytes);
    const ToolResult result = tool.execute(args, ToolExecutionContext());
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.data.value("path").toString(), QStringLiteral("new.txt"));
    QCOMPARE(result.data.value("staged").toBool(), true);
    QCOMPARE(result.data.value("encoding").toString(), QStringLiteral("utf-8"));
    QCOMPARE(result.data.value("size").toInteger(), size);
    QCOMPARE(result.data.value("truncated").toBool(), truncated);
    QCOMPARE(result.data.value("content").toString(), content);
    QVERIFY(!ws.exists(QStringLiteral("new.txt")));
    // A zero read count proves that the staged text answered the call without a look at the file
    // content on disk.
    QCOMPARE(backend->count(FailingFileBackend::Op::Read), 0);
}

void TestFsRead::failures_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("directory") << QJsonObject{{"path", "dir"}} << false << 400 << "not_file"
                               << "Path is a directory, not a file: dir. Use Glob/Grep/LS for "
                                  "directories; Read requires a file path.";
    // A missing parent folder and a missing file are separate outcomes: 400 with path_not_found
    // here, 404 with file_not_found in the next row.
    QTest::newRow("missing folder") << QJsonObject{{"path", "nope/a.txt"}} << false << 400
                                    << "path_not_found" << "Parent directory does not exist";
    QTest::newRow("missing file") << QJsonObject{{"path", "missing.txt"}} << false << 404
                                  << "file_not_found" << "File not found: missing.txt";
    QTest::newRow("blank path") << QJsonObject{{"path", "  "}} << false << 400 << "invalid_path"
                                << "path is required";
    QTest::newRow("no path") << QJsonObject{} << false << 400 << "invalid_path"
                             << "path is required";
    QTest::newRow("outside") << QJsonObject{{"path", "/etc/hostname"}} << false << 400
                             << "path_outside_workspace" << "Path escapes the workspace root";
    // The arguments are invalid as well, so the expected 499 shows that cancellation is tested
    // before the path is examined.
    QTest::newRow("cancelled without path") << QJsonObject{} << true << 499 << "cancelled"
                                            << "Tool execution was cancelled";
}

void TestFsRead::failures()
{
    QFETCH(QJsonObject, args);
    QFETCH(bool, cancelled);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    QVERIFY(ws.mkdir(QStringLiteral("dir")));
    ToolExecutionContext context;
    // Every row gets a token, so the uncancelled rows also show that an idle token does not change
    // the result. A request has to be made before execute, which runs synchronously here.
    context.cancelToken = std::make_shared<CancellationToken>();
    if (cancelled)
        context.cancelToken->requestCancel();
    FsReadTool tool(ws.workspace(), ws.pendingWrites());
    const ToolResult result = tool.execute(args, context);
    QVERIFY(!result.ok);
    QCOMPARE(result.status, status);
    QCOMPARE(result.errorCode, code);
    QCOMPARE(result.errorMessage, message);
}

void TestFsRead::readFailure()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write(QStringLiteral("a.txt"), "abc");
    FailingFileBackend *backend = ws.installFailingBackend();
    FsReadTool tool(ws.workspace(), ws.pendingWrites());

    // A code supplied by the backend is passed through unchanged, together with its message, under
    // status 500.
    backend->failOn(FailingFileBackend::Op::Read, 1, QStringLiteral("remote_error"),
                    QStringLiteral("Host went away"));
    ToolResult result = tool.execute({{"path", "a.txt"}}, ToolExecutionContext());
    QCOMPARE(result.status, 500);
    QCOMPARE(result.errorCode, QStringLiteral("remote_error"));
    QCOMPARE(result.errorMessage, QStringLiteral("Host went away"));

    // The position 1 has to count from this call, as one read has already taken place. With an
    // empty backend code the tool supplies io_error but keeps the message.
    backend->failOn(FailingFileBackend::Op::Read, 1, QString(), QStringLiteral("Disk said no"));
    result = tool.execute({{"path", "a.txt"}}, ToolExecutionContext());
    QCOMPARE(result.status, 500);
    QCOMPARE(result.errorCode, QStringLiteral("io_error"));
    QCOMPARE(result.errorMessage, QStringLiteral("Disk said no"));

    // The read asks for one byte past the limit, never the whole file.
    QVERIFY(tool.execute({{"path", "a.txt"}, {"max_bytes", 2}}, ToolExecutionContext()).ok);
    // Three executions make three reads in total, the two failed ones included, so the tool
    // neither retries nor reads twice. The successful last call also shows that an armed failure
    // fires once.
    QCOMPARE(backend->count(FailingFileBackend::Op::Read), 3);
}

void TestFsRead::storelessReadsDisk()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write(QStringLiteral("a.txt"), "disk");
    PendingWrite write;
    write.absolutePath = ws.path(QStringLiteral("a.txt"));
    write.path = QStringLiteral("a.txt");
    // Disk and staged text differ on purpose, so the content alone tells which source answered.
    write.stagedText = QStringLiteral("staged");
    ws.pendingWrites()->stage(write);

    // Without a store the tool cannot see the staged write, although the workspace fixture still
    // holds it, and the result carries no "staged" key.
    FsReadTool storeless(ws.workspace(), nullptr);
    ToolResult result = storeless.execute({{"path", "a.txt"}}, ToolExecutionContext());
    QCOMPARE(result.data.value("content").toString(), QStringLiteral("disk"));
    QVERIFY(!result.data.contains("staged"));

    FsReadTool staged(ws.workspace(), ws.pendingWrites());
    result = staged.execute({{"path", "a.txt"}}, ToolExecutionContext());
    QCOMPARE(result.data.value("content").toString(), QStringLiteral("staged"));
}

// The main function creates a QCoreApplication, so no display is needed. The moc include must
// follow because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFsRead)
#include "tst_fsread.moc"
