/*
 * Drives FsWriteAtomicTool through execute() on a fixture workspace and checks four things side by
 * side: the returned ToolResult, the bytes on disk, the pending-writes store and the events on the
 * bus. A successful write must change the file, clear a staged entry for the same path and publish
 * exactly one event. A refused, cancelled or failed one must publish nothing and, where a file
 * already exists, leave it as it was. The last two tests swap in a file backend that counts
 * operations and can cancel or fail at a chosen one.
 */
#include "support/FailingFileBackend.h"
#include "support/WorkspaceFixture.h"

#include "core/EventBus.h"
#include "tools/ToolExecutionContext.h"
#include "tools/fs/FsWriteAtomicTool.h"
#include "workspace/PendingWritesStore.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using TestSupport::WorkspaceFixture;

// Qt Test runs each private slot as a test and calls a slot with the suffix _data first to supply
// its rows, so the two names of a pair must stay in step.
class TestFsWriteAtomic : public QObject
{
    Q_OBJECT

private slots:
    void definitionJson();
    void writes_data();
    void writes();
    void failures_data();
    void failures();
    void extraFolderIsWritten();
    void stagedWriteIsCleared();
    void cancelledBeforeTheWrite();
    void failedWriteKeepsEverything();
};

namespace {

// Text that does not parse, or whose root is not an object, gives an empty object rather than an
// error, so the literals passed here must be valid JSON objects.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// With no event, or with two or more, a default BusEvent comes back, so the caller's field
// comparisons also check that exactly one was published.
BusEvent onlyEvent(const QSignalSpy &spy)
{
    // The first index picks the emission, the second its first argument.
    return spy.count() == 1 ? spy.at(0).at(0).value<BusEvent>() : BusEvent();
}

} // namespace

void TestFsWriteAtomic::definitionJson()
{
    // Null pointers are enough because only the definition is read; execute() is not called on
    // this instance.
    FsWriteAtomicTool tool(nullptr, nullptr);
    const QJsonObject expected = json(R"json({
        "name": "fs.write_atomic",
        "description": "Write a UTF-8 file using QSaveFile so the target is replaced only after a successful flush. Best-effort atomicity on the same volume; not a crash-proof transaction on every filesystem.",
        "category": "file",
        "required_permissions": ["fs.write"],
        "capabilities": ["write"],
        "required_workspace_capabilities": ["fs"],
        "default_timeout_ms": 30000,
        "supports_cancellation": true,
        "input_schema": {"type": "object", "required": ["path", "content"],
                         "additionalProperties": false,
                         "properties": {
                             "path": {"type": "string", "description": "File path inside the workspace"},
                             "content": {"type": "string", "description": "UTF-8 file content"},
                             "contents": {"type": "string", "description": "Alias for content (Write tool naming)"},
                             "apply": {"type": "boolean", "description": "Ignored on atomic write; accepted for Write compatibility"}}},
        "output_schema": {"type": "object", "required": ["path", "bytes_written"],
                          "additionalProperties": true,
                          "properties": {"path": {"type": "string"},
                                         "bytes_written": {"type": "integer"},
                                         "replaced": {"type": "boolean"},
                                         "created": {"type": "boolean"}}}
    })json");
    const QJsonObject actual = tool.definition().toJson();
    // Only the keys listed above are compared, so an additional top-level key in the definition
    // passes, while a listed value must match in full, nested schemas included.
    for (const QString &key : expected.keys())
        QCOMPARE(actual.value(key), expected.value(key));
}

void TestFsWriteAtomic::writes_data()
{
    QTest::addColumn<QByteArray>("existing"); // empty: no file
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QByteArray>("expectedDisk");
    QTest::addColumn<bool>("replaced");

    // In the raw literal \n stays a JSON escape, and the JSON parser turns it into one newline, so
    // three bytes are expected on disk.
    QTest::newRow("new file") << QByteArray() << QByteArray(R"({"path":"a.txt","content":"hi\n"})")
                              << QByteArray("hi\n") << false;
    QTest::newRow("overwrite") << QByteArray("old") << QByteArray(R"({"path":"a.txt","content":"new"})")
                               << QByteArray("new") << true;
    // An empty content counts as not given here: the five bytes of the alias are written, not an
    // empty file.
    QTest::newRow("contents when content is empty")
        << QByteArray() << QByteArray(R"({"path":"a.txt","content":"","contents":"alias"})")
        << QByteArray("alias") << false;
    QTest::newRow("content wins") << QByteArray()
                                  << QByteArray(R"({"path":"a.txt","content":"main","contents":"alias"})")
                                  << QByteArray("main") << false;
    // apply has no effect on this tool: even false replaces "old" on disk at once instead of
    // leaving it there.
    QTest::newRow("apply false still writes")
        << QByteArray("old") << QByteArray(R"({"path":"a.txt","content":"x","apply":false})")
        << QByteArray("x") << true;
    QTest::newRow("byte-order mark kept")
        << QByteArray() << QByteArray("{\"path\":\"a.txt\",\"content\":\"\\ufeffz\"}")
        << QByteArray("\xEF\xBB\xBFz") << false;
}

void TestFsWriteAtomic::writes()
{
    // Each QFETCH must repeat the name and type of a column declared in writes_data().
    QFETCH(QByteArray, existing);
    QFETCH(QByteArray, arguments);
    QFETCH(QByteArray, expectedDisk);
    QFETCH(bool, replaced);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // Skipping the write leaves the path absent, which is what makes the tool report created
    // instead of replaced.
    if (!existing.isEmpty())
        ws.write(QStringLiteral("a.txt"), existing);
    FsWriteAtomicTool tool(ws.workspace(), ws.bus(), ws.pendingWrites());
    // The spy records only from its construction on, so it has to exist before execute().
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);

    const ToolResult r = tool.execute(QJsonDocument::fromJson(arguments).object(), ToolExecutionContext());
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    QCOMPARE(r.status, 200);
    QCOMPARE(ws.read(QStringLiteral("a.txt")), expectedDisk);
    QJsonObject data = r.data;
    // What the call changed travels beside, for the transcript.
    data.remove(QStringLiteral("file_changes"));
    // The whole object is compared, so a key too many fails as well. For the "overwrite" row this
    // means bytes_written 3, replaced true and created false; the last two are opposites in every
    // row.
    QCOMPARE(data, (QJsonObject{{"path", "a.txt"},
                                  {"bytes_written", expectedDisk.size()},
                                  {"replaced", replaced},
                                  {"created", !replaced},
                                  {"atomic", true}}));
    QVERIFY(!ws.pendingWrites()->has(ws.path(QStringLiteral("a.txt"))));
    const BusEvent event = onlyEvent(spy);
    QCOMPARE(event.type, QStringLiteral("workspace.file_written"));
    QVERIFY(event.taskId.isEmpty());
    // The event carries both the workspace-relative and the absolute path, and has created but no
    // replaced key.
    QCOMPARE(event.payload, (QJsonObject{{"path", "a.txt"},
                                         {"absolute_path", ws.path(QStringLiteral("a.txt"))},
                                         {"bytes_written", expectedDisk.size()},
                                         {"created", !replaced},
                                         {"atomic", true}}));
}

void TestFsWriteAtomic::failures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");

    // "out" is a link made in failures(). The path looks as if it were inside the workspace, but
    // its parent resolves to the outside root, so a check on the text alone would not catch it.
    QTest::newRow("parent links outside") << "out/a.txt" << 400 << "path_outside_workspace";
    // The tool does not create missing parent folders; it answers 404.
    QTest::newRow("missing folder") << "nope/a.txt" << 404 << "path_not_found";
    // An empty path and "." both mean the workspace root, so they are rejected as directories
    // rather than as missing input.
    QTest::newRow("root") << "" << 400 << "is_directory";
    QTest::newRow("root as dot") << "." << 400 << "is_directory";
    QTest::newRow("folder") << "dir" << 400 << "is_directory";
}

void TestFsWriteAtomic::failures()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, code);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    QVERIFY(ws.mkdir(QStringLiteral("dir")));
    // The first argument is the link's target, the second the name under which the link appears in
    // the workspace.
    QVERIFY(QFile::link(ws.outsideRoot(), ws.path(QStringLiteral("out"))));
    FsWriteAtomicTool tool(ws.workspace(), ws.bus());
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);

    const ToolResult r = tool.execute(QJsonObject{{"path", path}, {"content", "x"}}, ToolExecutionContext());
    QVERIFY(!r.ok);
    QCOMPARE(r.status, status);
    QCOMPARE(r.errorCode, code);
    QCOMPARE(spy.count(), 0);
    // This matters for the "out/a.txt" row: an error result alone would not show that nothing was
    // written through the link.
    QVERIFY(!QFile::exists(ws.outsidePath(QStringLiteral("a.txt"))));
}

void TestFsWriteAtomic::extraFolderIsWritten()
{
    WorkspaceFixture ws(true);
    QVERIFY(ws.isValid());
    FsWriteAtomicTool tool(ws.workspace(), ws.bus());
    // The full path is passed to the tool, since a relative one would not name a file in the extra
    // folder.
    const QString target = ws.extraPath(QStringLiteral("e.txt"));
    const ToolResult r = tool.execute(QJsonObject{{"path", target}, {"content", "extra"}},
                                      ToolExecutionContext());
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    QCOMPARE(WorkspaceFixture::readFile(target), QByteArray("extra"));
}

void TestFsWriteAtomic::stagedWriteIsCleared()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    const QString target = ws.write(QStringLiteral("a.txt"), "disk");
    PendingWrite staged;
    // The store is queried by this path, so the entry is cleared only if the tool resolves "a.txt"
    // to the same string.
    staged.absolutePath = target;
    staged.stagedText = QStringLiteral("staged");
    staged.beforeText = QStringLiteral("disk");
    ws.pendingWrites()->stage(staged);
    // Without this check the later test for absence would also pass if staging had done nothing.
    QVERIFY(ws.pendingWrites()->has(target));

    FsWriteAtomicTool tool(ws.workspace(), ws.bus(), ws.pendingWrites());
    const ToolResult r = tool.execute(QJsonObject{{"path", "a.txt"}, {"content", "newer"}},
                                      ToolExecutionContext());
    QVERIFY2(r.ok, qPrintable(r.errorMessage));
    QVERIFY(!ws.pendingWrites()->has(target));
    QCOMPARE(ws.read(QStringLiteral("a.txt")), QByteArray("newer"));
}

void TestFsWriteAtomic::cancelledBeforeTheWrite()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write(QStringLiteral("a.txt"), "old");
    // The probe has the same content and place as a.txt, so that both calls go through the same
    // number of stats.
    ws.write(QStringLiteral("probe.txt"), "old");
    FailingFileBackend *backend = ws.installFailingBackend();
    FsWriteAtomicTool tool(ws.workspace(), ws.bus());

    // The last stat of a call is the directory check inside the atomic write.
    QVERIFY(tool.execute(QJsonObject{{"path", "probe.txt"}, {"content", "p"}}, ToolExecutionContext()).ok);
    // If the probe call takes N stats, cancelling at stat N of the next call hits the last moment
    // before the write. Measuring N keeps the test valid when the number of earlier checks
    // changes.
    const int stats = backend->count(FailingFileBackend::Op::Stat);
    QVERIFY(stats > 0);
    // Counting has to restart here; otherwise the probe's own stats and write would be included in
    // the numbers used below.
    backend->reset();

    ToolExecutionContext context;
    // The backend and the context share this one token: the backend cancels it during the stat,
    // and the tool sees that through its context.
    context.cancelToken = std::make_shared<CancellationToken>();
    backend->cancelOn(FailingFileBackend::Op::Stat, stats, context.cancelToken);
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);
    const ToolResult r = tool.execute(QJsonObject{{"path", "a.txt"}, {"content", "new"}}, context);
    QCOMPARE(r.status, 499);
    // Status 499 alone could also follow a write that had already happened; a zero count shows
    // that the backend was not asked to write.
    QCOMPARE(backend->count(FailingFileBackend::Op::Write), 0);
    QCOMPARE(ws.read(QStringLiteral("a.txt")), QByteArray("old"));
    QCOMPARE(spy.count(), 0);
}

void TestFsWriteAtomic::failedWriteKeepsEverything()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    const QString target = ws.write(QStringLiteral("a.txt"), "old");
    PendingWrite staged;
    staged.absolutePath = target;
    staged.stagedText = QStringLiteral("staged");
    ws.pendingWrites()->stage(staged);
    FailingFileBackend *backend = ws.installFailingBackend();
    // The first write fails with this code, which must reach the caller unchanged as errorCode,
    // with status 500.
    backend->failOn(FailingFileBackend::Op::Write, 1, QStringLiteral("no_space"),
                    QStringLiteral("Disk full"));
    FsWriteAtomicTool tool(ws.workspace(), ws.bus(), ws.pendingWrites());
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);

    const ToolResult r = tool.execute(QJsonObject{{"path", "a.txt"}, {"content", "new"}},
                                      ToolExecutionContext());
    QCOMPARE(r.status, 500);
    QCOMPARE(r.errorCode, QStringLiteral("no_space"));
    QCOMPARE(ws.read(QStringLiteral("a.txt")), QByteArray("old"));
    // The staged entry may go only after a successful write, or the user's staged text would be
    // lost along with the failed one.
    QVERIFY(ws.pendingWrites()->has(target));
    QCOMPARE(spy.count(), 0);
}

QTEST_GUILESS_MAIN(TestFsWriteAtomic)
#include "tst_fswriteatomic.moc"
