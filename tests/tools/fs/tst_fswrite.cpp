/*
 * Runs FsWriteTool against a new WorkspaceFixture in nearly every test and checks that a write is
 * either applied to disk at once or staged for review. The outcome of a call is compared where it
 * shows: the returned ToolResult, the event published on the bus, the bytes on disk and the record
 * in the pending writes store. The automatic apply setting is shared by the whole suite, so it is
 * turned on again before every test and data row, and a test that needs staging turns it off
 * first. A QSignalSpy has to exist before the write whose event it should catch. The later tests
 * cover failures, original text kept across staged writes, long and binary originals, and parallel
 * callers.
 */
#include "FsTestSettings.h"
#include "support/FailingFileBackend.h"
#include "support/WorkspaceFixture.h"

#include "core/EventBus.h"
#include "tools/fs/FsReadTool.h"
#include "tools/fs/FsWriteTool.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using TestSupport::WorkspaceFixture;

// Qt Test runs the private slots as tests, with initTestCase, init and the slots ending in _data
// given special roles: a _data slot fills the table of rows for the slot of the same base name.
// Helpers therefore belong under plain private, or they would be taken for tests.
class TestFsWrite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void definitionJson();
    void applyMatrix_data();
    void applyMatrix();
    void createdFlag_data();
    void createdFlag();
    void failures_data();
    void failures();
    void writeFailure();
    void byteOrderMarkDropped();
    void secondStagedWriteKeepsOriginal();
    void appliedWriteClearsStaged();
    void stagedOriginalIsWhole_data();
    void stagedOriginalIsWhole();
    void appliedExcerptOfLargeFile();
    void concurrentCalls();

private:
    // Gives the event only if the spy caught exactly one, so a caller checks the count and the
    // contents in a single step.
    BusEvent onlyEvent(QSignalSpy &spy);
    // Created once in initTestCase and kept for all tests, so a value set by one test would reach
    // the next if init did not reset it.
    std::unique_ptr<FsTestSettings> m_settings;
};

namespace {

// A call the user started (the window, the Local API): only such a call's "apply" counts.
ToolExecutionContext userContext()
{
    ToolExecutionContext context;
    context.userStarted = true;
    return context;
}

// Shortens the usual call. The context defaults to one not started by the user, so a test must
// pass true as the last argument when an "apply" of true should count while automatic apply is
// off.
ToolResult write(FsWriteTool &tool, QJsonObject args, bool userStarted = false)
{
    return tool.execute(args, userStarted ? userContext() : ToolExecutionContext());
}

} // namespace

// Runs once, before the first init, which already dereferences m_settings.
void TestFsWrite::initTestCase()
{
    m_settings = std::make_unique<FsTestSettings>();
}

// Runs before each test and also before each data row. Tests that never touch the setting, such as
// writeFailure, rely on this to have their writes applied.
void TestFsWrite::init()
{
    (*m_settings)->setAgentAutoApplyWrites(true);
}

BusEvent TestFsWrite::onlyEvent(QSignalSpy &spy)
{
    // With no event or several, a default event is returned instead of indexing the spy. Callers
    // compare at least one field with a non-default value, so a wrong count still fails the test.
    // QCOMPARE cannot stand here, because on failure it returns without a value.
    if (spy.count() != 1)
        return BusEvent();
    // The first index picks the emission, the second its first argument, which arrives as a
    // QVariant.
    return spy.at(0).at(0).value<BusEvent>();
}

// Pins the whole published definition. Objects are compared by content, so key order and spacing
// in the literal do not matter, but the order inside arrays such as "required" does.
void TestFsWrite::definitionJson()
{
    // Null collaborators are enough because only definition() is called on this instance, never
    // execute().
    FsWriteTool tool(nullptr, nullptr, nullptr);
    const QJsonObject expected = QJsonDocument::fromJson(R"({
        "name": "fs.write",
        "description": "Write a UTF-8 text file inside the workspace. Writes to disk at once while automatic apply of agent writes is on (the default); while it is off, the write is staged for Accept unless apply=true. apply=false always stages.",
        "version": 1,
        "category": "file",
        "input_schema": {
            "type": "object",
            "properties": {
                "path": {"type": "string", "description": "File path inside the workspace"},
                "content": {"type": "string", "description": "UTF-8 file content"},
                "apply": {"type": "boolean", "description": "If true, write to disk at once even while automatic apply is off; if false, stage the write for review"}
            },
            "required": ["path", "content"],
            "additionalProperties": true
        },
        "output_schema": {},
        "required_permissions": ["fs.write"],
        "capabilities": ["write"],
        "required_workspace_capabilities": ["fs"],
        "default_timeout_ms": 30000,
        "supports_cancellation": false
    })").object();
    // A typing error in the literal would parse to an empty object; this check reports that as
    // such instead of as a difference in the definition.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(tool.definition().toJson(), expected);
}

// Builds every combination of the inputs: 2 settings x 3 forms of "apply" x 2 store choices x 2
// callers = 24 rows, each with the outcome worked out by the rule below.
void TestFsWrite::applyMatrix_data()
{
    QTest::addColumn<bool>("autoApply");
    QTest::addColumn<QJsonValue>("apply"); // undefined: no key
    QTest::addColumn<bool>("withStore");
    QTest::addColumn<bool>("userStarted");
    QTest::addColumn<bool>("staged");

    // An undefined value can travel through the table and stand for a missing key, which is a
    // different case from an explicit false.
    const QJsonValue absent(QJsonValue::Undefined);
    for (const bool autoApply : {true, false}) {
        for (const QJsonValue &apply : {absent, QJsonValue(true), QJsonValue(false)}) {
            for (const bool withStore : {true, false}) {
                for (const bool user : {true, false}) {
                    // The model's own "apply" never skips the review; an explicit false
                    // stages whatever the automatic apply says.
                    const bool explicitStage = apply.isBool() && !apply.toBool();
                    // Without a store nothing can be staged, so the write is applied even for
                    // apply=false. With a store, automatic apply off and apply=true, a user's call
                    // gives !(true) = false and is applied, while an agent's gives !(false) = true
                    // and is staged. With automatic apply on, only an explicit false stages.
                    const bool staged = withStore
                        && (explicitStage
                            || (!autoApply && !(user && apply.isBool() && apply.toBool())));
                    const QString name
                        = QStringLiteral("auto %1, apply %2, %3, %4")
                              .arg(autoApply ? "on" : "off",
                                   apply.isUndefined() ? QStringLiteral("absent")
                                                       : QVariant(apply.toBool()).toString(),
                                   withStore ? "store" : "no store", user ? "user" : "agent");
                    QTest::newRow(qPrintable(name))
                        << autoApply << apply << withStore << user << staged;
                }
            }
        }
    }
}

// Checks one row from all sides: result, event, disk and store must agree on whether the write was
// staged or applied.
void TestFsWrite::applyMatrix()
{
    QFETCH(bool, autoApply);
    QFETCH(QJsonValue, apply);
    QFETCH(bool, withStore);
    QFETCH(bool, userStarted);
    QFETCH(bool, staged);

    (*m_settings)->setAgentAutoApplyWrites(autoApply);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // The fixture's own write puts the file on disk without going through the tool, so it
    // publishes no tool event and leaves no staged record.
    ws.write(QStringLiteral("a.txt"), "old\n");
    FsWriteTool tool(ws.workspace(), ws.bus(), withStore ? ws.pendingWrites() : nullptr);
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);

    QJsonObject args{{"path", "a.txt"}, {"content", "new\n"}};
    // The key is left out altogether for the undefined rows, so the tool sees the same arguments
    // as from a caller that never mentions "apply".
    if (!apply.isUndefined())
        args.insert(QStringLiteral("apply"), apply);
    const ToolResult result = write(tool, args, userStarted);
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QJsonObject data = result.data;
    // take() removes the key as it reads it. Once "created" and "file_changes" are gone, the rest
    // can be compared as a whole object, so an unexpected extra key fails too. Of "file_changes"
    // only the array type is checked.
    QCOMPARE(data.take(QStringLiteral("created")), QJsonValue(false));
    QVERIFY(data.take(QStringLiteral("file_changes")).isArray());
    // "new\n" is 4 bytes. The count is the same for a staged write, although nothing has reached
    // the disk then.
    QCOMPARE(data, (QJsonObject{{"path", "a.txt"}, {"bytes_written", 4}, {"staged", staged},
                                {"applied", !staged}}));
    const BusEvent event = onlyEvent(spy);
    QCOMPARE(event.type, staged ? QStringLiteral("workspace.file_staged")
                                : QStringLiteral("workspace.file_written"));
    // The context passed in names no task, so the event must not carry one either.
    QVERIFY(event.taskId.isEmpty());
    // The payload is compared whole, with "before" and "after" given in both modes. Only the event
    // type and "staged" tell an applied write from a staged one.
    QCOMPARE(event.payload,
             (QJsonObject{{"path", "a.txt"},
                          {"absolute_path", ws.path(QStringLiteral("a.txt"))},
                          {"before", "old\n"},
                          {"after", "new\n"},
                          {"before_truncated", false},
                          {"after_truncated", false},
                          {"bytes_written", 4},
                          {"created", false},
                          {"staged", staged}}));
    QCOMPARE(ws.read(QStringLiteral("a.txt")), staged ? QByteArray("old\n") : QByteArray("new\n"));
    // The fixture's store is asked even when the tool was given none; staged is false in those
    // rows, so the store must have stayed without a record.
    QCOMPARE(ws.pendingWrites()->has(ws.path(QStringLiteral("a.txt"))), staged);
    if (staged) {
        const PendingWrite record = ws.pendingWrites()->get(ws.path(QStringLiteral("a.txt")));
        QCOMPARE(record.path, QStringLiteral("a.txt"));
        QCOMPARE(record.beforeText, QStringLiteral("old\n"));
        QCOMPARE(record.stagedText, QStringLiteral("new\n"));
        QCOMPARE(record.created, false);
        QCOMPARE(record.beforeBinary, false);
        // The hash is taken over the 4 original bytes on disk, not over the staged text.
        QCOMPARE(record.beforeSha256,
                 QString::fromLatin1(QCryptographicHash::hash("old\n", QCryptographicHash::Sha256).toHex()));
    }
}

// The "created" flag depends on whether the file was there before, not on the content. The rows
// with empty content make sure that an empty file is not confused with a missing one.
void TestFsWrite::createdFlag_data()
{
    QTest::addColumn<bool>("autoApply");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("content");
    QTest::newRow("new file") << true << false << "x";
    QTest::newRow("overwrite") << true << true << "x";
    QTest::newRow("new empty file") << true << false << "";
    QTest::newRow("emptied file") << true << true << "";
    QTest::newRow("staged new file") << false << false << "x";
    QTest::newRow("staged overwrite") << false << true << "";
}

void TestFsWrite::createdFlag()
{
    QFETCH(bool, autoApply);
    QFETCH(bool, existing);
    QFETCH(QString, content);

    (*m_settings)->setAgentAutoApplyWrites(autoApply);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // The tool refuses a path whose parent directory is missing, so the rows for a new file must
    // make "sub" first.
    if (existing)
        ws.write(QStringLiteral("sub/f.txt"), "was");
    else
        QVERIFY(ws.mkdir(QStringLiteral("sub")));
    FsWriteTool tool(ws.workspace(), ws.bus(), ws.pendingWrites());
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);
    const ToolResult result = write(tool, {{"path", "sub/f.txt"}, {"content", content}});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const BusEvent event = onlyEvent(spy);
    QCOMPARE(event.payload.value("created").toBool(), !existing);
    // A new file has an empty "before". QCOMPARE treats a null and an empty QString as equal, so
    // this does not tell the two apart; "created" does.
    QCOMPARE(event.payload.value("before").toString(), existing ? QStringLiteral("was") : QString());
    if (autoApply) {
        // Existence is checked apart from the content, since for "new empty file" an empty read
        // alone would not prove that the file was made.
        QVERIFY(ws.exists(QStringLiteral("sub/f.txt")));
        QCOMPARE(ws.read(QStringLiteral("sub/f.txt")), content.toUtf8());
    } else {
        const PendingWrite record = ws.pendingWrites()->get(ws.path(QStringLiteral("sub/f.txt")));
        QCOMPARE(record.created, !existing);
        QCOMPARE(record.stagedText, content);
        // Staging leaves the disk alone: a new file must still be absent and an old one still
        // present, even though the record already holds the new text.
        QCOMPARE(ws.exists(QStringLiteral("sub/f.txt")), existing);
    }
}

// Each row fixes the status, the error code and the exact message, so a changed wording fails here
// as well.
void TestFsWrite::failures_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("no content") << QJsonObject{{"path", "a.txt"}} << false << 400
                                << "invalid_input" << "content is required";
    QTest::newRow("blank path") << QJsonObject{{"path", " "}, {"content", "x"}} << false << 400
                                << "invalid_path" << "path is required";
    QTest::newRow("missing parent") << QJsonObject{{"path", "nope/a.txt"}, {"content", "x"}}
                                    << false << 400 << "path_not_found"
                                    << "Parent directory does not exist";
    QTest::newRow("directory") << QJsonObject{{"path", "dir"}, {"content", "x"}} << false << 400
                               << "is_directory" << "Cannot write to a directory path";
    // The root itself is inside the workspace, so it must be refused as a directory and not as a
    // path that escapes.
    QTest::newRow("workspace root") << QJsonObject{{"path", "."}, {"content", "x"}} << false << 400
                                    << "is_directory" << "Cannot write to a directory path";
    QTest::newRow("outside") << QJsonObject{{"path", "../outside/x.txt"}, {"content", "x"}}
                             << false << 400 << "path_outside_workspace"
                             << "Path escapes the workspace root";
    // The arguments are empty on purpose. The row passes only if cancellation is looked at before
    // the arguments; otherwise the missing ones would give a 400 error instead of 499.
    QTest::newRow("cancelled") << QJsonObject{} << true << 499 << "cancelled"
                               << "Tool execution was cancelled";
}

// A refused call must leave no trace. The same set of checks follows every row: no event, no new
// file or directory inside, no file outside and no staged record.
void TestFsWrite::failures()
{
    QFETCH(QJsonObject, args);
    QFETCH(bool, cancelled);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    QVERIFY(ws.mkdir(QStringLiteral("dir")));
    FsWriteTool tool(ws.workspace(), ws.bus(), ws.pendingWrites());
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);
    ToolExecutionContext context;
    // Every row gets a token, so the other rows also show that a token nobody has cancelled does
    // not stop the call from reaching its own error. The write helper takes no token, hence the
    // direct execute below.
    context.cancelToken = std::make_shared<CancellationToken>();
    if (cancelled)
        context.cancelToken->requestCancel();
    const ToolResult result = tool.execute(args, context);
    QVERIFY(!result.ok);
    QCOMPARE(result.status, status);
    QCOMPARE(result.errorCode, code);
    QCOMPARE(result.errorMessage, message);
    QCOMPARE(spy.count(), 0);
    // Guards against the tool creating the missing parent on its way to the error.
    QVERIFY(!ws.exists(QStringLiteral("nope")));
    QVERIFY(!ws.exists(QStringLiteral("a.txt")));
    QVERIFY(!QFileInfo::exists(ws.outsidePath(QStringLiteral("x.txt"))));
    QVERIFY(ws.pendingWrites()->all().isEmpty());
}

// Covers a disk error during an applied write, then a read error on the old file. The first must
// fail the call and change nothing else; the second must not stop the write.
void TestFsWrite::writeFailure()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write(QStringLiteral("a.txt"), "old");
    // A staged record is put in the store by hand, so that the test can tell whether the failed
    // write clears it. Its text differs from both the old and the new content, which makes a
    // mix-up visible.
    PendingWrite earlier;
    earlier.absolutePath = ws.path(QStringLiteral("a.txt"));
    earlier.path = QStringLiteral("a.txt");
    earlier.beforeText = QStringLiteral("old");
    earlier.stagedText = QStringLiteral("staged");
    ws.pendingWrites()->stage(earlier);
    FailingFileBackend *backend = ws.installFailingBackend();
    // The message given here has to come back unchanged as the errorMessage of the result below.
    backend->failOn(FailingFileBackend::Op::Write, 1, QString(), QStringLiteral("Disk full"));
    FsWriteTool tool(ws.workspace(), ws.bus(), ws.pendingWrites());
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);

    const ToolResult result = write(tool, {{"path", "a.txt"}, {"content", "new"}});
    QCOMPARE(result.status, 500);
    QCOMPARE(result.errorCode, QStringLiteral("io_error"));
    QCOMPARE(result.errorMessage, QStringLiteral("Disk full"));
    QCOMPARE(spy.count(), 0);
    // Only a write that succeeds may drop the staged record; after a failure the user's pending
    // change must still be there.
    QCOMPARE(ws.pendingWrites()->contentIfStaged(ws.path(QStringLiteral("a.txt"))),
             QStringLiteral("staged"));

    // An unreadable old file is no error: the write goes on from an empty before text.
    backend->failOn(FailingFileBackend::Op::Read, 1);
    QVERIFY(write(tool, {{"path", "b.txt"}, {"content", "b"}}).ok);
    ws.write(QStringLiteral("c.txt"), "c-old");
    QVERIFY(write(tool, {{"path", "c.txt"}, {"content", "c"}}).ok);
    // The failed write published nothing, so the two events belong to b.txt and c.txt, in that
    // order.
    QCOMPARE(spy.count(), 2);
    // c.txt held "c-old", so an empty "before" shows that the old content could not be read and
    // that the write went on all the same.
    QCOMPARE(spy.at(1).at(0).value<BusEvent>().payload.value("before").toString(), QString());
    QCOMPARE(ws.read(QStringLiteral("c.txt")), QByteArray("c"));
}

// The content starts with U+FEFF, which is 3 bytes in UTF-8. Of the 6 bytes given, 3 remain: one
// for "h" and two for U+00E9. Disk, byte count and the event's "after" must all leave the mark
// out.
void TestFsWrite::byteOrderMarkDropped()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    FsWriteTool tool(ws.workspace(), ws.bus(), ws.pendingWrites());
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);
    const ToolResult result = write(tool, {{"path", "b.txt"}, {"content", "\uFEFFh\u00E9"}});
    QVERIFY(result.ok);
    QCOMPARE(ws.read(QStringLiteral("b.txt")), QByteArray("h\xC3\xA9"));
    QCOMPARE(result.data.value("bytes_written").toInt(), 3);
    QCOMPARE(onlyEvent(spy).payload.value("after").toString(), QStringLiteral("h\u00E9"));
}

// Staging a path twice replaces the new text but keeps the original of the first call. Two paths
// are used: one that existed at first and one that did not.
void TestFsWrite::secondStagedWriteKeepsOriginal()
{
    (*m_settings)->setAgentAutoApplyWrites(false);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write(QStringLiteral("a.txt"), "first original");
    FsWriteTool tool(ws.workspace(), ws.bus(), ws.pendingWrites());
    QVERIFY(write(tool, {{"path", "a.txt"}, {"content", "one"}}).ok);
    QVERIFY(write(tool, {{"path", "new.txt"}, {"content", "one"}}).ok);
    // Disk changes under the staged writes do not move their originals.
    ws.write(QStringLiteral("a.txt"), "changed on disk");
    // The path was missing when it was first staged. A tool that looked at the disk again would
    // now report "created" as false and take this text as the original.
    ws.write(QStringLiteral("new.txt"), "appeared on disk");

    // The spy starts after the first pair of writes, so it counts only the second pair.
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);
    QVERIFY(write(tool, {{"path", "a.txt"}, {"content", "two"}}).ok);
    QVERIFY(write(tool, {{"path", "new.txt"}, {"content", "two"}}).ok);
    QCOMPARE(spy.count(), 2);
    const QJsonObject a = spy.at(0).at(0).value<BusEvent>().payload;
    QCOMPARE(a.value("before").toString(), QStringLiteral("first original"));
    QCOMPARE(a.value("before_truncated").toBool(), false);
    QCOMPARE(a.value("created").toBool(), false);
    const QJsonObject created = spy.at(1).at(0).value<BusEvent>().payload;
    QCOMPARE(created.value("before").toString(), QString());
    QCOMPARE(created.value("created").toBool(), true);

    const PendingWrite record = ws.pendingWrites()->get(ws.path(QStringLiteral("a.txt")));
    QCOMPARE(record.beforeText, QStringLiteral("first original"));
    QCOMPARE(record.stagedText, QStringLiteral("two"));
    QCOMPARE(record.created, false);
    // The hash must belong to the same original as beforeText. If it were taken from the changed
    // file, the record would contradict itself.
    QCOMPARE(record.beforeSha256,
             QString::fromLatin1(
                 QCryptographicHash::hash("first original", QCryptographicHash::Sha256).toHex()));
    const PendingWrite createdRecord = ws.pendingWrites()->get(ws.path(QStringLiteral("new.txt")));
    QCOMPARE(createdRecord.created, true);
    QCOMPARE(createdRecord.beforeText, QString());
    // With no original file there is nothing to hash, so the field stays empty instead of holding
    // the hash of empty content.
    QCOMPARE(createdRecord.beforeSha256, QString());
}

// An applied write makes the staged one for the same path obsolete. If the record stayed, a later
// Accept could put older text over the newer file.
void TestFsWrite::appliedWriteClearsStaged()
{
    (*m_settings)->setAgentAutoApplyWrites(false);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write(QStringLiteral("a.txt"), "disk");
    FsWriteTool tool(ws.workspace(), ws.bus(), ws.pendingWrites());
    QVERIFY(write(tool, {{"path", "a.txt"}, {"content", "staged"}}).ok);
    QVERIFY(ws.pendingWrites()->has(ws.path(QStringLiteral("a.txt"))));

    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);
    // Automatic apply is still off here, so both apply=true and the user's context, the final
    // argument, are needed to reach the disk.
    const ToolResult result
        = write(tool, {{"path", "a.txt"}, {"content", "final"}, {"apply", true}}, true);
    QVERIFY(result.ok);
    QCOMPARE(result.data.value("applied").toBool(), true);
    QVERIFY(!ws.pendingWrites()->has(ws.path(QStringLiteral("a.txt"))));
    QCOMPARE(ws.read(QStringLiteral("a.txt")), QByteArray("final"));
    // The event still diffs from the original the staged write carried.
    QCOMPARE(onlyEvent(spy).payload.value("before").toString(), QStringLiteral("disk"));

    // The reader shares the store with the writer and returns staged text while there is any.
    // Getting "final" without a "staged" key shows that it is back to the file on disk.
    FsReadTool reader(ws.workspace(), ws.pendingWrites());
    const ToolResult read = reader.execute({{"path", "a.txt"}}, ToolExecutionContext());
    QCOMPARE(read.data.value("content").toString(), QStringLiteral("final"));
    QVERIFY(!read.data.contains("staged"));
}

// Rows pair the raw old bytes with what the event shows of them. An event may carry a shortened
// text, while the staged record must keep all of it.
void TestFsWrite::stagedOriginalIsWhole_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QString>("eventBefore"); // "{cap}": the first 262144 bytes of old
    QTest::addColumn<bool>("beforeTruncated");
    QTest::addColumn<bool>("binary");

    // Plain ASCII, one byte per character, so a cut at 262144 bytes never splits a character and
    // leaves the same number of characters.
    QByteArray large(300000, 'x');
    for (int i = 0; i < large.size(); i += 80)
        large[i] = '\n';
    QTest::newRow("300000-byte text") << large << "{cap}" << true << false;
    // Joined from pieces because a QByteArray made from a C string ends at the first zero byte,
    // which would lose "cd".
    QTest::newRow("zero byte early") << (QByteArray("ab") + QByteArray(1, '\0') + "cd")
                                     << "<binary>" << false << true;
    // 0xE9 opens a three-byte sequence in UTF-8, but nothing follows it, so the bytes do not
    // decode and count as binary.
    QTest::newRow("invalid utf-8") << QByteArray("caf\xE9") << "<binary>" << false << true;
    QTest::newRow("utf-8 bom") << QByteArray("\xEF\xBB\xBFtext") << "text" << false << false;
}

void TestFsWrite::stagedOriginalIsWhole()
{
    QFETCH(QByteArray, old);
    QFETCH(QString, eventBefore);
    QFETCH(bool, beforeTruncated);
    QFETCH(bool, binary);

    (*m_settings)->setAgentAutoApplyWrites(false);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write(QStringLiteral("big.txt"), old);
    FsWriteTool tool(ws.workspace(), ws.bus(), ws.pendingWrites());
    // The marker is swapped for the real excerpt here, which keeps the long text out of the table.
    // The other rows give their expected text directly.
    const QString expectedBefore = eventBefore == QLatin1String("{cap}")
        ? QString::fromUtf8(old.left(262144))
        : eventBefore;

    // The second staged write carries the whole original on; its event excerpts it again.
    for (int round = 0; round < 2; ++round) {
        // A new spy for each round lets onlyEvent demand exactly one event per write.
        QSignalSpy spy(ws.bus(), &EventBus::eventPublished);
        QVERIFY(write(tool, {{"path", "big.txt"}, {"content", QStringLiteral("v%1").arg(round)}}).ok);
        const QJsonObject payload = onlyEvent(spy).payload;
        QCOMPARE(payload.value("before").toString(), expectedBefore);
        QCOMPARE(payload.value("before_truncated").toBool(), beforeTruncated);

        const PendingWrite record = ws.pendingWrites()->get(ws.path(QStringLiteral("big.txt")));
        // For binary data the text is only a placeholder, so beforeSha256 is what still identifies
        // the original bytes.
        QCOMPARE(record.beforeBinary, binary);
        if (binary)
            QCOMPARE(record.beforeText, QStringLiteral("<binary>"));
        else
            QCOMPARE(record.beforeText.toUtf8(), old.startsWith("\xEF\xBB\xBF") ? old.mid(3) : old);
        // The hash covers the file as stored, including a byte order mark. In that row beforeText
        // is the 4 bytes of "text", but the hash is over all 7.
        QCOMPARE(record.beforeSha256,
                 QString::fromLatin1(QCryptographicHash::hash(old, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(ws.read(QStringLiteral("big.txt")), old);
    }
}

// The limit applies to applied writes too, on both sides of the event. It shortens only the
// excerpts: bytes_written and the file on disk keep the full 300000 bytes.
void TestFsWrite::appliedExcerptOfLargeFile()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write(QStringLiteral("big.txt"), QByteArray(300000, 'y'));
    ws.write(QStringLiteral("bin.dat"), QByteArray(10, '\0'));
    FsWriteTool tool(ws.workspace(), ws.bus(), ws.pendingWrites());
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);
    const QString longContent(300000, QLatin1Char('z'));
    QVERIFY(write(tool, {{"path", "big.txt"}, {"content", longContent}}).ok);
    QVERIFY(write(tool, {{"path", "bin.dat"}, {"content", "t"}}).ok);
    QCOMPARE(spy.count(), 2);
    const QJsonObject big = spy.at(0).at(0).value<BusEvent>().payload;
    QCOMPARE(big.value("before").toString(), QString(262144, QLatin1Char('y')));
    QCOMPARE(big.value("before_truncated").toBool(), true);
    QCOMPARE(big.value("after").toString(), QString(262144, QLatin1Char('z')));
    QCOMPARE(big.value("after_truncated").toBool(), true);
    QCOMPARE(big.value("bytes_written").toInt(), 300000);
    QCOMPARE(spy.at(1).at(0).value<BusEvent>().payload.value("before").toString(),
             QStringLiteral("<binary>"));
    QCOMPARE(ws.read(QStringLiteral("big.txt")).size(), 300000);
}

// Eight threads share one writer, one reader and one store, but each has a file of its own. A read
// right after a write must therefore return that thread's latest text, staged or applied, whatever
// the others do.
void TestFsWrite::concurrentCalls()
{
    (*m_settings)->setAgentAutoApplyWrites(false);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    FsWriteTool writer(ws.workspace(), ws.bus(), ws.pendingWrites());
    FsReadTool reader(ws.workspace(), ws.pendingWrites());
    constexpr int kThreads = 8;
    constexpr int kRounds = 24; // even: the last round (odd) applies
    for (int t = 0; t < kThreads; ++t)
        ws.write(QStringLiteral("t%1.txt").arg(t), QByteArray("start"));

    // Workers count bad rounds instead of using QCOMPARE, whose return on failure would leave only
    // the lambda and not the test. The counter is atomic because all threads may raise it.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value since the loop goes on changing it while the thread runs. The
        // rest is captured by reference and stays valid because all threads are joined before the
        // function ends.
        threads.emplace_back([&, t] {
            const QString path = QStringLiteral("t%1.txt").arg(t);
            for (int round = 0; round < kRounds; ++round) {
                const QString content = QStringLiteral("thread %1 round %2").arg(t).arg(round);
                // Even rounds stage and odd rounds apply, so each file keeps moving between the
                // two states: round 0 adds a record, round 1 writes the disk and must clear it.
                // The user's context is needed for apply=true to count, as automatic apply is off.
                const bool applyNow = round % 2 == 1;
                const ToolResult written = writer.execute(
                    {{"path", path}, {"content", content}, {"apply", applyNow}}, userContext());
                const ToolResult read = reader.execute({{"path", path}}, ToolExecutionContext());
                const bool good = written.ok && written.data.value("staged").toBool() == !applyNow
                                  && read.ok && read.data.value("content").toString() == content
                                  && read.data.value("staged").toBool() == !applyNow;
                if (!good)
                    ++failures;
            }
        });
    }
    // Joining must come before the checks: a failed QCOMPARE returns at once, and destroying a
    // thread that can still be joined ends the program.
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        // Round 23 is the last and is applied, so the file of thread 3, for example, must hold
        // "thread 3 round 23" and not the staged text of round 22.
        QCOMPARE(ws.read(QStringLiteral("t%1.txt").arg(t)),
                 QStringLiteral("thread %1 round %2").arg(t).arg(kRounds - 1).toUtf8());
    }
}

// Provides a main without a GUI application, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFsWrite)
#include "tst_fswrite.moc"
