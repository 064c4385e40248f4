/*
 * Drives the fs.apply_patch tool object directly against a workspace fixture and checks its
 * result, the bytes on disk, the published events, the checkpoints and the staged writes.
 * Table-driven tests write a row's files, execute its patches and compare: a refusal must leave
 * the files as they were, a success must give one write and one event for each changed file.
 * Others stop a run part-way, by a failing patch, a cancellation or a write error, and pin down
 * what has happened by then. The checkpoint store is shared by the process, so it is emptied
 * before each row.
 */
#include "support/FailingFileBackend.h"
#include "support/WorkspaceFixture.h"

#include "agent/AgentCheckpointStore.h"
#include "core/EventBus.h"
#include "tools/ToolExecutionContext.h"
#include "tools/ToolHost.h"
#include "tools/fs/FsApplyPatchTool.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

using TestSupport::WorkspaceFixture;

namespace {

// An undefined expected count leaves the key out, so the tool falls back on its own default. Zero
// and negative counts are real values and must reach the tool, which is why the test below is for
// undefined and not for zero.
QJsonObject patch(const QString &path, const QString &oldText, const QString &newText,
                  const QJsonValue &expectedCount = QJsonValue(QJsonValue::Undefined))
{
    QJsonObject p{{"path", path}, {"old_text", oldText}, {"new_text", newText}};
    if (!expectedCount.isUndefined())
        p.insert(QStringLiteral("expected_count"), expectedCount);
    return p;
}

QJsonObject args(const QJsonArray &patches)
{
    return QJsonObject{{"patches", patches}};
}

// Counts the workspace.file_written events among all recorded ones. Other event types on the same
// bus add nothing, so the number can be compared exactly.
int writtenEvents(const QSignalSpy &spy)
{
    int n = 0;
    // The first signal argument carries the BusEvent; the comparison adds 1 for a match and 0
    // otherwise.
    for (const QList<QVariant> &call : spy)
        n += call.at(0).value<BusEvent>().type == QLatin1String("workspace.file_written");
    return n;
}

using Files = QMap<QString, QByteArray>;

} // namespace

// QtTest runs the private slots in the order they are declared and pairs a slot named with the
// suffix _data with the test of that name. A new test must be a private slot to be run at all.
class TestFsApplyPatch : public QObject
{
    Q_OBJECT

private slots:
    // Makes the shared store the receiver of checkpoints for the whole run;
    // secondPatchFailsAfterCheckpoint reads its captures back from there.
    void initTestCase() { ToolHost::installCheckpointSink(AgentCheckpointStore::instance()); }
    // Runs before every test function and every data row. Without it, captures of earlier rows
    // would add to the two that secondPatchFailsAfterCheckpoint counts.
    void init() { AgentCheckpointStore::instance()->reset(); }
    void definition();
    void refusals_data();
    void refusals();
    void applies_data();
    void applies();
    void secondPatchFailsAfterCheckpoint();
    void cancelledBetweenWrites();
    void writeFailureReportsProgress();
    void stagedWriteClearedOnlyWhenWritten_data();
    void stagedWriteClearedOnlyWhenWritten();
    void extraFolderAndEscapingLink();
};

void TestFsApplyPatch::definition()
{
    // Null pointers will do for the workspace and the bus because nothing but the definition is
    // asked for and no call is executed.
    const ToolDefinition def = FsApplyPatchTool(nullptr, nullptr).definition();
    QCOMPARE(def.name, QStringLiteral("fs.apply_patch"));
    QCOMPARE(def.defaultTimeoutMs, 30000);
    QVERIFY(def.supportsCancellation);
    // The fallback is true, so a schema that lacks the key fails here just like one that allows
    // extra properties.
    QCOMPARE(def.inputSchema.value("additionalProperties").toBool(true), false);
    const QJsonObject items =
        def.inputSchema.value("properties").toObject().value("patches").toObject().value("items").toObject();
    QCOMPARE(items.value("additionalProperties").toBool(true), false);
    // The whole array is compared: making a further output field required breaks this line too.
    QCOMPARE(def.outputSchema.value("required").toArray(), QJsonArray{"patches_applied"});
}

// Every refusal happens while planning: no file changes and no event.
void TestFsApplyPatch::refusals_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QJsonArray>("patches");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message"); // empty: not compared
    QTest::addColumn<QJsonObject>("data"); // compared as given

    // Shared by the rows that need two ordinary files, so that a refusal can be checked against a
    // file the patch doesn't name as well.
    const Files ab{{"a.txt", "one\n"}, {"b.txt", "two\n"}};
    QTest::newRow("empty list") << Files{} << QJsonArray{} << 400 << "invalid_input"
                                << "patches must not be empty" << QJsonObject{};
    QTest::newRow("empty old_text") << ab << QJsonArray{patch("a.txt", "", "x")} << 400
                                    << "invalid_input" << "old_text must not be empty" << QJsonObject{};
    // The texts are 1.5 MiB and 1 MiB: each is under the cap, their sum of 2.5 MiB is over it. The
    // path points outside the workspace, so getting too_large and no path error shows that the
    // size is checked first.
    QTest::newRow("payload cap before resolution")
        << Files{} << QJsonArray{patch("../outside.txt", QString(1536 * 1024, 'o'), QString(1024 * 1024, 'n'))}
        << 400 << "too_large" << "Patch payload exceeds 2MiB" << QJsonObject{};
    QTest::newRow("three matches, two expected")
        << Files{{"a.txt", "x\nx\nx\n"}} << QJsonArray{patch("a.txt", "x", "y", 2)} << 409
        << "patch_conflict" << "Found 3 occurrences, expected 2"
        << QJsonObject{{"path", "a.txt"}, {"found", 3}, {"expected_count", 2}};
    // No expected_count is given, and the reported data still names 1, the default. Two matches
    // are therefore a conflict and not a choice of the first one.
    QTest::newRow("two matches, default count")
        << Files{{"a.txt", "x\nx\n"}} << QJsonArray{patch("a.txt", "x", "y")} << 409
        << "patch_conflict" << "Found 2 occurrences, expected 1"
        << QJsonObject{{"path", "a.txt"}, {"found", 2}, {"expected_count", 1}};
    QTest::newRow("context miss")
        << ab << QJsonArray{patch("b.txt", "missing", "x")} << 409 << "patch_context_not_found"
        << "The string to replace was not found in the file (even after relaxing whitespace). (b.txt)"
        << QJsonObject{{"path", "b.txt"}, {"used_whitespace_insensitive", true}};
    // The new text already stands in the file, but the old text doesn't. That alone must not count
    // as already applied; compare the row "already present is skipped", where the new text
    // contains the old one and both are found.
    QTest::newRow("old text gone, new text present")
        << Files{{"a.txt", "hello brave new world\n"}}
        << QJsonArray{patch("a.txt", "old words", "brave new world")} << 409
        << "patch_context_not_found" << QString()
        << QJsonObject{{"path", "a.txt"}, {"used_whitespace_insensitive", true}};
    // The length of 9 is given because a plain literal would end at the zero byte, leaving just
    // the first line.
    QTest::newRow("zero byte early") << Files{{"a.txt", QByteArray("one\n\0two\n", 9)}}
                                     << QJsonArray{patch("a.txt", "one", "1")} << 400 << "is_binary"
                                     << "Refusing to patch a binary file" << QJsonObject{};
    QTest::newRow("utf-16 mark") << Files{{"a.txt", "\xFF\xFEo\0n\0"}}
                                 << QJsonArray{patch("a.txt", "on", "1")} << 400 << "encoding_error"
                                 << "File is not UTF-8 (UTF-16 BOM detected). Re-save as UTF-8 and retry."
                                 << QJsonObject{};
    // The bytes c, a and f take offsets 0 to 2, so the bad one is at 3. E9 would begin a
    // three-byte sequence, and the space after it can't continue one.
    QTest::newRow("invalid utf-8") << Files{{"a.txt", "caf\xE9 one\n"}}
                                   << QJsonArray{patch("a.txt", "one", "1")} << 400 << "encoding_error"
                                   << "File is not valid UTF-8 (invalid byte sequence at offset 3). "
                                      "Re-save as UTF-8 and retry."
                                   << QJsonObject{};
    // Writing the inner file creates the folder "dir". It exists, yet gets the same 404 as a
    // missing file.
    QTest::newRow("directory") << Files{{"dir/inner.txt", "x"}} << QJsonArray{patch("dir", "x", "y")}
                               << 404 << "not_found" << "Patch target not found: dir" << QJsonObject{};
    QTest::newRow("missing file") << ab << QJsonArray{patch("nope.txt", "x", "y")} << 404
                                  << "not_found" << "Patch target not found: nope.txt" << QJsonObject{};
    // The message speaks of old_string and new_string although the patch keys are old_text and
    // new_text. It is compared word for word.
    QTest::newRow("same text") << ab << QJsonArray{patch("a.txt", "one", "one")} << 400
                               << "invalid_input" << "old_string and new_string are exactly the same"
                               << QJsonObject{};
    // The first patch fits and the second finds "two" twice. The file must keep "one" as well, so
    // a conflict drops the file's earlier patches too.
    QTest::newRow("conflict in a file's second patch")
        << Files{{"a.txt", "one\ntwo\ntwo\n"}}
        << QJsonArray{patch("a.txt", "one", "1"), patch("a.txt", "two", "2")} << 409
        << "patch_conflict" << QString()
        << QJsonObject{{"path", "a.txt"}, {"found", 2}, {"expected_count", 1}};
}

void TestFsApplyPatch::refusals()
{
    QFETCH(Files, files);
    QFETCH(QJsonArray, patches);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(QJsonObject, data);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        ws.write(it.key(), it.value());
    // Set up after the files are written, so that events from preparing the workspace can't be
    // counted as the tool's.
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);
    FsApplyPatchTool tool(ws.workspace(), ws.bus());
    const ToolResult result = tool.execute(args(patches), ToolExecutionContext());
    QVERIFY(!result.ok);
    QCOMPARE(result.status, status);
    QCOMPARE(result.errorCode, code);
    if (!message.isEmpty())
        QCOMPARE(result.errorMessage, message);
    QCOMPARE(result.data, data);
    // Compares every prepared file with its first contents, including those named by patches that
    // would have fitted on their own.
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QCOMPARE(ws.read(it.key()), it.value());
    QCOMPARE(writtenEvents(spy), 0);
}

void TestFsApplyPatch::applies_data()
{
    // "changed" lists files in the order the tool reports them, while "applied" counts patches.
    // The two differ as soon as one file has several patches.
    QTest::addColumn<Files>("before");
    QTest::addColumn<QJsonArray>("patches");
    QTest::addColumn<Files>("after");
    QTest::addColumn<QJsonArray>("changed");
    QTest::addColumn<int>("applied");

    QByteArray thousand;
    QByteArray thousandDone;
    for (int i = 0; i < 1000; ++i) {
        thousand += "ab\n";
        thousandDone += "cd\n";
    }
    QTest::newRow("count 0 acts as 1") << Files{{"a.txt", "x y\n"}} << QJsonArray{patch("a.txt", "x", "z", 0)}
                                      << Files{{"a.txt", "z y\n"}} << QJsonArray{"a.txt"} << 1;
    QTest::newRow("count -5 acts as 1") << Files{{"a.txt", "x y\n"}}
                                       << QJsonArray{patch("a.txt", "x", "z", -5)}
                                       << Files{{"a.txt", "z y\n"}} << QJsonArray{"a.txt"} << 1;
    // The file has exactly 1000 matches, so the call succeeds just because 5000 is lowered to
    // 1000; taken literally it would be a conflict. All the replacements together still count as
    // one applied patch.
    QTest::newRow("count 5000 acts as 1000")
        << Files{{"a.txt", thousand}} << QJsonArray{patch("a.txt", "ab", "cd", 5000)}
        << Files{{"a.txt", thousandDone}} << QJsonArray{"a.txt"} << 1;
    // The patch is written with bare line feeds and has to match CRLF text. Two lines become
    // three, and the added line must end in CRLF like the others.
    QTest::newRow("crlf kept on every line")
        << Files{{"a.txt", "a\r\nb\r\nc\r\n"}} << QJsonArray{patch("a.txt", "a\nb\n", "x\ny\nz\n")}
        << Files{{"a.txt", "x\r\ny\r\nz\r\nc\r\n"}} << QJsonArray{"a.txt"} << 1;
    QTest::newRow("utf-8 mark not written back")
        << Files{{"a.txt", "\xEF\xBB\xBFhello\n"}} << QJsonArray{patch("a.txt", "hello", "bye")}
        << Files{{"a.txt", "bye\n"}} << QJsonArray{"a.txt"} << 1;
    // The zero byte is at offset 9000, where the refused row has it at offset 4: just the early
    // part of a file decides whether it is binary. The zero byte again needs an explicit length.
    QTest::newRow("zero byte after the probe")
        << Files{{"a.txt", QByteArray(9000, 'a') + QByteArray("\0", 1) + "end\n"}}
        << QJsonArray{patch("a.txt", "end", "fin")}
        << Files{{"a.txt", QByteArray(9000, 'a') + QByteArray("\0", 1) + "fin\n"}}
        << QJsonArray{"a.txt"} << 1;
    // A skip is a success without effect: no file changed, no patch applied, no write and no
    // event.
    QTest::newRow("already present is skipped")
        << Files{{"a.txt", "foo();\nbar();\n"}}
        << QJsonArray{patch("a.txt", "foo();\n", "foo();\nbar();\n")}
        << Files{{"a.txt", "foo();\nbar();\n"}} << QJsonArray{} << 0;
    QTest::newRow("two places of one file, one write")
        << Files{{"a.txt", "one\ntwo\nthree\n"}}
        << QJsonArray{patch("a.txt", "one", "1"), patch("a.txt", "three", "3")}
        << Files{{"a.txt", "1\ntwo\n3\n"}} << QJsonArray{"a.txt"} << 2;
    // "beta" isn't on disk at the start. The second patch can match only if it works on the text
    // the first one left in memory.
    QTest::newRow("second patch sees the first")
        << Files{{"a.txt", "alpha\n"}}
        << QJsonArray{patch("a.txt", "alpha", "beta"), patch("a.txt", "beta", "gamma")}
        << Files{{"a.txt", "gamma\n"}} << QJsonArray{"a.txt"} << 2;
    // b.txt comes first because its first patch does, though a.txt sorts before it. Its third
    // patch needs "B" from the first, giving b, B, C with a single write.
    QTest::newRow("files in order of first patch")
        << Files{{"a.txt", "a\n"}, {"b.txt", "b\n"}}
        << QJsonArray{patch("b.txt", "b", "B"), patch("a.txt", "a", "A"), patch("b.txt", "B", "C")}
        << Files{{"a.txt", "A\n"}, {"b.txt", "C\n"}} << QJsonArray{"b.txt", "a.txt"} << 3;
}

void TestFsApplyPatch::applies()
{
    QFETCH(Files, before);
    QFETCH(QJsonArray, patches);
    QFETCH(Files, after);
    QFETCH(QJsonArray, changed);
    QFETCH(int, applied);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        ws.write(it.key(), it.value());
    // Installed once the files are in place, so the count below covers the tool's own writes.
    FailingFileBackend *backend = ws.installFailingBackend();
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);
    FsApplyPatchTool tool(ws.workspace(), ws.bus());
    const ToolResult result = tool.execute(args(patches), ToolExecutionContext());
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QJsonObject data = result.data;
    // file_changes is taken out of the copy and checked by size alone; the rest can then be
    // compared as a complete object, where an unexpected extra key would fail.
    QCOMPARE(data.take(QStringLiteral("file_changes")).toArray().size(), changed.size());
    QCOMPARE(data, (QJsonObject{{"files_changed", changed},
                                       {"files_failed", QJsonArray()},
                                       {"patches_applied", applied},
                                       {"patches_failed", 0},
                                       {"conflicts", QJsonArray()}}));
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        QCOMPARE(ws.read(it.key()), it.value());
    // Several patches to one file must end in a single write.
    QCOMPARE(backend->count(FailingFileBackend::Op::Write), changed.size());
    QCOMPARE(writtenEvents(spy), changed.size());
    // The skipped row publishes no file event, so there may be no first entry to look at.
    if (!changed.isEmpty()) {
        const BusEvent event = spy.at(0).at(0).value<BusEvent>();
        QCOMPARE(event.payload.value("path").toString(), changed.at(0).toString());
        // The fallback values are the opposite of what is expected, here and for "atomic", so a
        // missing field fails as well.
        QCOMPARE(event.payload.value("created").toBool(true), false);
        QCOMPARE(event.payload.value("atomic").toBool(), true);
    }
}

// The patch for a.txt fits and the one for b.txt doesn't. Checkpoints of both files are taken
// before the misfit is found, while nothing is written and no event goes out.
void TestFsApplyPatch::secondPatchFailsAfterCheckpoint()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write("a.txt", "one\n");
    ws.write("b.txt", "two\n");
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);
    FsApplyPatchTool tool(ws.workspace(), ws.bus());
    ToolExecutionContext context;
    context.conversationId = QStringLiteral("conv-1");
    const ToolResult result = tool.execute(
        args({patch("a.txt", "one", "uno"), patch("b.txt", "zzz", "x")}), context);
    QCOMPARE(result.status, 409);
    QCOMPARE(result.errorCode, QStringLiteral("patch_context_not_found"));
    QCOMPARE(ws.read("a.txt"), QByteArray("one\n"));
    QCOMPARE(writtenEvents(spy), 0);
    const QList<AgentCheckpointCapture> captures = AgentCheckpointStore::instance()->captures();
    QCOMPARE(captures.size(), 2);
    QCOMPARE(captures.at(0).workspacePath, QStringLiteral("a.txt"));
    // The capture holds the bytes from before the patch, not the patched text.
    QCOMPARE(captures.at(0).bytes, QByteArray("one\n"));
    QVERIFY(captures.at(0).existed);
}

// The token is cancelled during the second of three writes. That write still completes and is
// reported as changed; the third file isn't begun, and its patch counts as failed.
void TestFsApplyPatch::cancelledBetweenWrites()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        ws.write(name, "old\n");
    FailingFileBackend *backend = ws.installFailingBackend();
    ToolExecutionContext context;
    context.cancelToken = std::make_shared<CancellationToken>();
    // The backend and the tool's context share one token, so cancelling it in the backend is seen
    // by the running call.
    backend->cancelOn(FailingFileBackend::Op::Write, 2, context.cancelToken);
    FsApplyPatchTool tool(ws.workspace(), ws.bus());
    const ToolResult result = tool.execute(
        args({patch("a.txt", "old", "new"), patch("b.txt", "old", "new"), patch("c.txt", "old", "new")}),
        context);
    QCOMPARE(result.status, 499);
    QCOMPARE(result.errorCode, QStringLiteral("cancelled"));
    // Compared as a complete object: unlike a success, a cancelled result carries no file_changes.
    QCOMPARE(result.data, (QJsonObject{{"files_changed", QJsonArray{"a.txt", "b.txt"}},
                                       {"files_failed", QJsonArray()},
                                       {"patches_applied", 2},
                                       {"patches_failed", 1},
                                       {"conflicts", QJsonArray()}}));
    QCOMPARE(ws.read("b.txt"), QByteArray("new\n"));
    QCOMPARE(ws.read("c.txt"), QByteArray("old\n"));
}

// The second of three writes fails. The first file stays written and is not rolled back, the third
// isn't attempted, and the backend's own code and message become the result's.
void TestFsApplyPatch::writeFailureReportsProgress()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        ws.write(name, "old\n");
    FailingFileBackend *backend = ws.installFailingBackend();
    backend->failOn(FailingFileBackend::Op::Write, 2, QStringLiteral("disk_full"),
                    QStringLiteral("No space left"));
    QSignalSpy spy(ws.bus(), &EventBus::eventPublished);
    FsApplyPatchTool tool(ws.workspace(), ws.bus());
    const ToolResult result = tool.execute(
        args({patch("a.txt", "old", "new"), patch("b.txt", "old", "new"), patch("c.txt", "old", "new")}),
        ToolExecutionContext());
    QCOMPARE(result.status, 500);
    QCOMPARE(result.errorCode, QStringLiteral("disk_full"));
    QCOMPARE(result.errorMessage, QStringLiteral("No space left"));
    const QJsonArray failed = result.data.value("files_failed").toArray();
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).toObject().value("path").toString(), QStringLiteral("b.txt"));
    QCOMPARE(failed.at(0).toObject().value("error").toObject().value("code").toString(),
             QStringLiteral("disk_full"));
    QCOMPARE(result.data.value("files_changed").toArray(), QJsonArray{"a.txt"});
    QCOMPARE(result.data.value("patches_applied").toInt(), 1);
    // Two patches failed, those for b.txt and c.txt, but files_failed names just b.txt, the file
    // whose write was tried.
    QCOMPARE(result.data.value("patches_failed").toInt(), 2);
    QCOMPARE(ws.read("a.txt"), QByteArray("new\n"));
    QCOMPARE(ws.read("b.txt"), QByteArray("old\n"));
    QCOMPARE(ws.read("c.txt"), QByteArray("old\n"));
    // One event, for a.txt: a failed write is not announced.
    QCOMPARE(writtenEvents(spy), 1);
}

void TestFsApplyPatch::stagedWriteClearedOnlyWhenWritten_data()
{
    QTest::addColumn<QString>("oldText");
    // Also decides the expected outcome of the call, since a staged write stays exactly when the
    // call fails.
    QTest::addColumn<bool>("staysStaged");
    QTest::newRow("written") << "old" << false;
    QTest::newRow("call fails") << "absent" << true;
}

void TestFsApplyPatch::stagedWriteClearedOnlyWhenWritten()
{
    QFETCH(QString, oldText);
    QFETCH(bool, staysStaged);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    const QString absolute = ws.write("a.txt", "old\n");
    PendingWrite staged;
    staged.absolutePath = absolute;
    staged.path = QStringLiteral("a.txt");
    staged.beforeText = QStringLiteral("old\n");
    // Differs from the text on disk and doesn't contain "old". The "written" row can succeed only
    // because the patch is matched against the disk and not against the staged text.
    staged.stagedText = QStringLiteral("staged\n");
    ws.pendingWrites()->stage(staged);
    // The store is handed to the tool here, unlike in the other tests; the tool has to clear the
    // entry itself.
    FsApplyPatchTool tool(ws.workspace(), ws.bus(), ws.pendingWrites());
    const ToolResult result = tool.execute(args({patch("a.txt", oldText, "new")}), ToolExecutionContext());
    QCOMPARE(result.ok, !staysStaged);
    QCOMPARE(ws.pendingWrites()->has(absolute), staysStaged);
}

void TestFsApplyPatch::extraFolderAndEscapingLink()
{
    // The argument asks the fixture for a second workspace folder, which the tool addresses with
    // the prefix "@extra/extra/".
    WorkspaceFixture ws(true);
    QVERIFY(ws.isValid());
    const QString extraFile = ws.extraPath("e.txt");
    QVERIFY(WorkspaceFixture::writeFile(extraFile, "extra old\n"));
    FsApplyPatchTool tool(ws.workspace(), ws.bus());
    ToolResult result = tool.execute(args({patch("@extra/extra/e.txt", "old", "new")}), ToolExecutionContext());
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(WorkspaceFixture::readFile(extraFile), QByteArray("extra new\n"));

    QVERIFY(WorkspaceFixture::writeFile(ws.outsidePath("o.txt"), "outside old\n"));
    // "away" is a name inside the workspace whose target is outside, so the path looks harmless as
    // text and must be refused after following the link.
    QVERIFY(QFile::link(ws.outsideRoot(), ws.path("away")));
    result = tool.execute(args({patch("away/o.txt", "old", "new")}), ToolExecutionContext());
    QCOMPARE(result.status, 400);
    QCOMPARE(result.errorCode, QStringLiteral("path_outside_workspace"));
    QCOMPARE(WorkspaceFixture::readFile(ws.outsidePath("o.txt")), QByteArray("outside old\n"));
}

// Starts without a GUI application, so the tests need no display.
QTEST_GUILESS_MAIN(TestFsApplyPatch)
#include "tst_fsapplypatch.moc"
