/*
 * Checks the FsToolSupport helpers one by one, pinning exact status numbers, error codes, messages
 * and payloads. Path helpers are tested on plain strings and on a temporary workspace with
 * symbolic links, the write helper against a backend that fails or cancels on demand. Checkpoints
 * are read back from the process-wide AgentCheckpointStore, which has to be installed as the sink
 * first and reset around its test. The last test covers the failing backend itself, because the
 * write tests rely on how it counts calls.
 */
#include "FsTestSettings.h"
#include "support/FailingFileBackend.h"
#include "support/WorkspaceFixture.h"

#include "agent/AgentCheckpointStore.h"
#include "core/EventBus.h"
#include "tools/ToolHost.h"
#include "tools/ToolJsonSchema.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/WorkspaceService.h"

#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

using TestSupport::WorkspaceFixture;

// Qt Test runs the private slots in declaration order. A slot named with the suffix _data fills
// the table for its partner, which then runs once per row with its own fixture, so no row sees
// files left by another.
class TestFsSupport : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. checkpointIdsFromContext later reads its captures from this same
    // store instance.
    void initTestCase() { ToolHost::installCheckpointSink(AgentCheckpointStore::instance()); }
    void failResolved_data();
    void failResolved();
    void posixRelative_data();
    void posixRelative();
    void definitionFields();
    void atomicWrite_data();
    void atomicWrite();
    void atomicWriteSucceeds();
    void publishWritten();
    void escapeRoot_data();
    void escapeRoot();
    void checkpointIdsFromContext();
    void binaryProbe_data();
    void binaryProbe();
    void lenientDecode_data();
    void lenientDecode();
    void excerptCap();
    void failingBackendCountsFromNow();
};

void TestFsSupport::failResolved_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("advanced");
    QTest::addColumn<int>("flat");
    // Only the two "not found" codes tell the functions apart: failResolved gives 404 where
    // failUnresolved stays at 400. For the other codes both answer 400.
    QTest::newRow("path_not_found") << "path_not_found" << 404 << 400;
    QTest::newRow("not_found") << "not_found" << 404 << 400;
    QTest::newRow("invalid_path") << "invalid_path" << 400 << 400;
    QTest::newRow("outside") << "path_outside_workspace" << 400 << 400;
}

void TestFsSupport::failResolved()
{
    QFETCH(QString, code);
    QFETCH(int, advanced);
    QFETCH(int, flat);
    // Only the two error fields are filled in, so the results have to be derived from the code and
    // message alone.
    PathResolveResult resolved;
    resolved.errorCode = code;
    resolved.errorMessage = QStringLiteral("resolver says no");
    // Both mappings run on the same resolver result, each paired with its expected status. For
    // "not_found" the loop sees 404 first and then 400, while code and message must pass through
    // unchanged both times.
    for (const auto &[result, status] : {std::pair{FsToolSupport::failResolved(resolved), advanced},
                                         std::pair{FsToolSupport::failUnresolved(resolved), flat}}) {
        QVERIFY(!result.ok);
        QCOMPARE(result.status, status);
        QCOMPARE(result.errorCode, code);
        QCOMPARE(result.errorMessage, QStringLiteral("resolver says no"));
    }
}

void TestFsSupport::posixRelative_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // The root itself is written as an empty relative path, not as a dot.
    QTest::newRow("dot") << "." << "";
    // A backslash is not turned into a separator, since on POSIX systems it is a legal character
    // in a file name.
    QTest::newRow("backslash is a byte of a name") << "a\\b" << "a\\b";
    QTest::newRow("plain") << "a/b.txt" << "a/b.txt";
    // Only the lone dot is special; a leading "./" is not normalised away.
    QTest::newRow("dot-slash kept") << "./a" << "./a";
}

void TestFsSupport::posixRelative()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(FsToolSupport::posixRelative(input), expected);
}

void TestFsSupport::definitionFields()
{
    // The two schemas are built with different flags, so that input and output ending up in each
    // other's place can show in the last two comparisons.
    const QJsonObject schema = ToolJsonSchema::objectSchema({}, {}, false);
    const QJsonObject output = ToolJsonSchema::objectSchema({}, {}, true);
    // The short form gives one permission and one capability as plain strings; the JSON must show
    // each wrapped in a one-element array.
    const ToolDefinition def = FsToolSupport::definition(
        {QStringLiteral("fs.tree"), QStringLiteral("Walk"), QStringLiteral("workspace"),
         QStringLiteral("fs.read"), QStringLiteral("read"), 20000, true},
        schema, output);
    const QJsonObject json = def.toJson();
    QCOMPARE(json.value("name").toString(), QStringLiteral("fs.tree"));
    QCOMPARE(json.value("description").toString(), QStringLiteral("Walk"));
    // The version is not among the arguments above, so definition() has to supply it. The same
    // goes for the "fs" entry in required_workspace_capabilities.
    QCOMPARE(json.value("version").toInt(), 1);
    QCOMPARE(json.value("category").toString(), QStringLiteral("workspace"));
    QCOMPARE(json.value("required_permissions").toArray(), QJsonArray{"fs.read"});
    QCOMPARE(json.value("capabilities").toArray(), QJsonArray{"read"});
    QCOMPARE(json.value("required_workspace_capabilities").toArray(), QJsonArray{"fs"});
    QCOMPARE(json.value("default_timeout_ms").toInt(), 20000);
    QCOMPARE(json.value("supports_cancellation").toBool(), true);
    QCOMPARE(json.value("input_schema").toObject(), schema);
    QCOMPARE(json.value("output_schema").toObject(), output);
}

void TestFsSupport::atomicWrite_data()
{
    // fault: "" none, "root" aim at the root, "fail" failing write, "short" short write,
    // "cancelled" token set before the call, "cancel_on_stat" token set during the stat.
    QTest::addColumn<QString>("fault");
    // The code the backend reports with its failure; only the "fail" rows use it.
    QTest::addColumn<QString>("backendCode");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    // The number of backend writes expected, which separates refusals made before the disk is
    // touched (0) from writes that were tried and failed (1).
    QTest::addColumn<int>("writes");

    QTest::newRow("workspace root") << "root" << "" << 400 << "is_directory"
                                    << "Cannot write to a directory path" << 0;
    // A code given by the backend reaches the caller as it is. The next row leaves it empty and
    // gets "io_error" instead, with the backend's message kept in both.
    QTest::newRow("backend code kept") << "fail" << "no_space" << 500 << "no_space"
                                       << "Injected failure" << 1;
    QTest::newRow("no backend code") << "fail" << "" << 500 << "io_error" << "Injected failure"
                                     << 1;
    // The backend reports fewer bytes than asked for. That counts as a failure of its own, with
    // its own message.
    QTest::newRow("short write") << "short" << "" << 500 << "io_error" << "Short write" << 1;
    QTest::newRow("cancelled") << "cancelled" << "" << 499 << "cancelled"
                               << "Tool execution was cancelled" << 0;
    // The token is still clear when the call begins, so a single check on entry would miss this;
    // the helper must look again after the stat and before the write.
    QTest::newRow("cancelled during stat") << "cancel_on_stat" << "" << 499 << "cancelled"
                                           << "Tool execution was cancelled" << 0;
}

void TestFsSupport::atomicWrite()
{
    QFETCH(QString, fault);
    QFETCH(QString, backendCode);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(int, writes);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // The old content is the witness: after each fault it must still be there in full.
    const QString target = ws.write(QStringLiteral("a.txt"), "old");
    FailingFileBackend *backend = ws.installFailingBackend();
    ToolExecutionContext context;
    // A token is attached in each row, although only the two cancel rows set it. An unset token
    // must not disturb the other outcomes.
    context.cancelToken = std::make_shared<CancellationToken>();
    if (fault == QLatin1String("fail"))
        backend->failOn(FailingFileBackend::Op::Write, 1, backendCode);
    else if (fault == QLatin1String("short"))
        backend->shortWriteOn(1, 2);
    else if (fault == QLatin1String("cancelled"))
        context.cancelToken->requestCancel();
    else if (fault == QLatin1String("cancel_on_stat"))
        backend->cancelOn(FailingFileBackend::Op::Stat, 1, context.cancelToken);

    // Only the "root" row aims at the folder; the others replace the existing file.
    const QString path = fault == QLatin1String("root") ? ws.root() : target;
    const ToolResult result = FsToolSupport::atomicWriteFile(backend, path, "new", context);
    QVERIFY(!result.ok);
    QCOMPARE(result.status, status);
    QCOMPARE(result.errorCode, code);
    QCOMPARE(result.errorMessage, message);
    // Exactly one write in the failing rows also means that the helper does not retry.
    QCOMPARE(backend->count(FailingFileBackend::Op::Write), writes);
    QCOMPARE(ws.read(QStringLiteral("a.txt")), QByteArray("old"));
}

void TestFsSupport::atomicWriteSucceeds()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // No cancel token is set here, so writing must also work for callers that offer none.
    ToolExecutionContext context;
    // A null backend is reported as a result with status 500 and is not dereferenced.
    const ToolResult none = FsToolSupport::atomicWriteFile(nullptr, ws.path("x"), "x", context);
    QCOMPARE(none.status, 500);
    QCOMPARE(none.errorCode, QStringLiteral("unavailable"));
    QCOMPARE(none.errorMessage, QStringLiteral("File backend missing"));

    // Missing parent folders are created by the backend.
    const ToolResult result = FsToolSupport::atomicWriteFile(
        ws.workspace()->fileBackend(), ws.path(QStringLiteral("deep/er/b.txt")), "body", context);
    QVERIFY(result.ok);
    QCOMPARE(result.status, 200);
    // Success carries no data; callers that want to report a size or a path add it themselves.
    QVERIFY(result.data.isEmpty());
    QCOMPARE(ws.read(QStringLiteral("deep/er/b.txt")), QByteArray("body"));
}

void TestFsSupport::publishWritten()
{
    EventBus bus;
    // The spy must be connected before publishing, as it records only signals emitted after its
    // construction.
    QSignalSpy spy(&bus, &EventBus::eventPublished);
    // 5000000000 is above 4294967295, the largest unsigned 32-bit value, so a size narrowed on its
    // way into the payload would come out different.
    FsToolSupport::publishWritten(&bus, QStringLiteral("src/a.txt"), QStringLiteral("/w/src/a.txt"),
                                  5000000000LL, true);
    // Without a bus the call does nothing. The count below stays at 1, from the first call alone.
    FsToolSupport::publishWritten(nullptr, QStringLiteral("x"), QStringLiteral("/x"), 1, false);
    QCOMPARE(spy.count(), 1);
    const BusEvent event = spy.at(0).at(0).value<BusEvent>();
    QCOMPARE(event.type, QStringLiteral("workspace.file_written"));
    // The helper is given no task id, so the event carries none.
    QVERIFY(event.taskId.isEmpty());
    // "atomic" is not passed in by the caller; the helper adds it to the payload.
    const QJsonObject expected{{"path", "src/a.txt"},
                               {"absolute_path", "/w/src/a.txt"},
                               {"bytes_written", 5000000000LL},
                               {"created", true},
                               {"atomic", true}};
    QCOMPARE(event.payload, expected);
    // Qt's isDouble holds for JSON numbers in general, integers included, so this rejects a size
    // sent as text.
    QVERIFY(event.payload.value("bytes_written").isDouble());
}

void TestFsSupport::escapeRoot_data()
{
    // Where: "primary", "extra" or "external" (a path the resolver admits only while
    // external-file protection is off). Links are made inside the primary root.
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("checkLast");
    // The expected root by name, translated to a path in the test. An empty name means that no
    // workspace root holds the path.
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("escapes");

    QTest::newRow("primary file") << "primary" << "src/a.txt" << true << "primary" << false;
    QTest::newRow("primary root") << "primary" << "" << true << "primary" << false;
    QTest::newRow("extra folder file") << "extra" << "lib/x.h" << true << "extra" << false;
    // The resolver lets this path through, yet it lies under no root and therefore still counts as
    // escaping.
    QTest::newRow("external") << "external" << "o.txt" << true << "" << true;
    // A link in the parent part is followed even with checkLast off. The reported root is still
    // the primary one, because the root is chosen by where the path is written, not by where it
    // leads.
    QTest::newRow("parent links out") << "primary" << "out/o.txt" << false << "primary" << true;
    // The same link gives opposite answers in this row and the next: checkLast decides whether the
    // final component is followed.
    QTest::newRow("last links out") << "primary" << "outfile" << true << "primary" << true;
    QTest::newRow("last links out, unchecked")
        << "primary" << "outfile" << false << "primary" << false;
    QTest::newRow("link staying inside") << "primary" << "inner/a.txt" << true << "primary"
                                         << false;
}

void TestFsSupport::escapeRoot()
{
    QFETCH(QString, where);
    QFETCH(QString, relative);
    QFETCH(bool, checkLast);
    QFETCH(QString, root);
    QFETCH(bool, escapes);

    // Protection is switched off before the workspace is made; otherwise the "external" row would
    // be stopped at the resolver.
    FsTestSettings settings;
    settings->setPreference(QStringLiteral("external_file_protection"), false);
    WorkspaceFixture ws(true);
    QVERIFY(ws.isValid());
    ws.write(QStringLiteral("src/a.txt"), "a");
    WorkspaceFixture::writeFile(ws.extraPath(QStringLiteral("lib/x.h")), "x");
    WorkspaceFixture::writeFile(ws.outsidePath(QStringLiteral("o.txt")), "o");
    // QFile::link takes the target first and the link name second. "out" leads to the outside
    // folder, "outfile" to a file in it, and "inner" back to src within the root.
    QVERIFY(QFile::link(ws.outsideRoot(), ws.path(QStringLiteral("out"))));
    QVERIFY(QFile::link(ws.outsidePath(QStringLiteral("o.txt")), ws.path(QStringLiteral("outfile"))));
    QVERIFY(QFile::link(ws.path(QStringLiteral("src")), ws.path(QStringLiteral("inner"))));

    QString absolute;
    if (where == QLatin1String("extra")) {
        absolute = ws.extraPath(relative);
    } else if (where == QLatin1String("external")) {
        const PathResolveResult resolved = ws.workspace()->resolvePath(ws.outsidePath(relative));
        QVERIFY(resolved.ok);
        // Guards the setup: the prefix shows that the path was admitted as an external one.
        QVERIFY(resolved.relativePath.startsWith(QLatin1String("@external/")));
        absolute = resolved.absolutePath;
    } else {
        // The path is only joined, with links left in place, so that the helpers have something to
        // detect.
        absolute = ws.path(relative);
    }
    const QString expectedRoot = root == QLatin1String("primary") ? ws.root()
                                 : root == QLatin1String("extra") ? ws.extraRoot()
                                                                  : QString();
    QCOMPARE(FsToolSupport::escapeRoot(ws.workspace(), absolute), expectedRoot);
    QCOMPARE(FsToolSupport::escapesWorkspace(ws.workspace(), absolute, checkLast), escapes);
    if (escapes)
        QCOMPARE(FsToolSupport::failEscaped().errorMessage,
                 QStringLiteral("Path escapes the workspace root"));
}

void TestFsSupport::checkpointIdsFromContext()
{
    // The store is shared by the whole process, so captures from elsewhere would spoil the count
    // below.
    AgentCheckpointStore::instance()->reset();
    // These ids are decoys: the context has its own, and those must win.
    const QJsonObject arguments{{"_conversation_id", "other"}, {"_task_id", "other-task"}};
    ToolExecutionContext context;
    // The spaces are deliberate: the stored id must come out trimmed, as "c1".
    context.conversationId = QStringLiteral(" c1 ");
    context.taskId = QStringLiteral("t1");
    FsToolSupport::checkpointLoadedContent(arguments, context, QStringLiteral("/w/a.txt"),
                                           QStringLiteral("a.txt"), "before", true);
    // No conversation in the context: the argument's id is not taken instead.
    FsToolSupport::checkpointLoadedContent(arguments, ToolExecutionContext(),
                                           QStringLiteral("/w/b.txt"), QStringLiteral("b.txt"),
                                           "b", true);
    // An empty path records nothing, even with a valid conversation. Of the three calls only the
    // first leaves a capture.
    FsToolSupport::checkpointLoadedContent(arguments, context, QString(), QString(), "x", false);

    const QList<AgentCheckpointCapture> captures = AgentCheckpointStore::instance()->captures();
    QCOMPARE(captures.size(), 1);
    QCOMPARE(captures.at(0).conversationId, QStringLiteral("c1"));
    QCOMPARE(captures.at(0).taskId, QStringLiteral("t1"));
    QCOMPARE(captures.at(0).absolutePath, QStringLiteral("/w/a.txt"));
    QCOMPARE(captures.at(0).workspacePath, QStringLiteral("a.txt"));
    QCOMPARE(captures.at(0).bytes, QByteArray("before"));
    QCOMPARE(captures.at(0).existed, true);
    AgentCheckpointStore::instance()->reset();
    QVERIFY(AgentCheckpointStore::instance()->captures().isEmpty());
}

void TestFsSupport::binaryProbe_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("binary");
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("zero first") << QByteArray(1, '\0') << true;
    // The probe looks at the first 8192 bytes, indexes 0 to 8191. A zero at 8191 is the last one
    // seen; one at 8192 is past the window and the data passes as text.
    QTest::newRow("zero at 8191") << (QByteArray(8191, 'a') + '\0') << true;
    QTest::newRow("zero at 8192") << (QByteArray(8192, 'a') + '\0') << false;
}

void TestFsSupport::binaryProbe()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, binary);
    QCOMPARE(FsToolSupport::looksBinary(bytes), binary);
}

void TestFsSupport::lenientDecode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QByteArray("abc") << QStringLiteral("abc");
    QTest::newRow("utf-8 bom dropped") << QByteArray("\xEF\xBB\xBFhi") << QStringLiteral("hi");
    // Six bytes, two marks in a row: both disappear, so the text is "hi" with no leading U+FEFF.
    QTest::newRow("one more feff dropped")
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFhi") << QStringLiteral("hi");
    // The literal is split because a hex escape takes as many hex digits as follow; written
    // together, the "b" would become part of the escape.
    QTest::newRow("invalid byte") << QByteArray("a\xFF" "b") << QStringLiteral("a\uFFFDb");
    // 0xC3 opens a two-byte sequence that never ends, and must yield one replacement character
    // instead of vanishing.
    QTest::newRow("cut sequence") << QByteArray("a\xC3") << QStringLiteral("a\uFFFD");
    // The length is given explicitly, since a constructor that stops at the first zero byte would
    // keep only "a".
    QTest::newRow("nul kept") << QByteArray("a\0b", 3) << QString::fromUtf8("a\0b", 3);
}

void TestFsSupport::lenientDecode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(FsToolSupport::decodeUtf8Lenient(bytes), text);
}

void TestFsSupport::excerptCap()
{
    // Exactly at the cap nothing is cut; truncation starts with one byte more.
    const QByteArray exact(FsToolSupport::kExcerptBytes, 'x');
    const FsToolSupport::TextExcerpt whole = FsToolSupport::excerpt(exact);
    QVERIFY(!whole.truncated);
    QCOMPARE(whole.text.size(), exact.size());
    // Cut inside a two-byte sequence: the half shows as one replacement character.
    const QByteArray longer = QByteArray(FsToolSupport::kExcerptBytes - 1, 'x') + "\xC3\xA9";
    // The input is one byte over the cap. The cut keeps the filler and 0xC3 but drops 0xA9, so cap
    // - 1 letters plus one U+FFFD again make cap characters.
    const FsToolSupport::TextExcerpt cut = FsToolSupport::excerpt(longer);
    QVERIFY(cut.truncated);
    QCOMPARE(cut.text.size(), FsToolSupport::kExcerptBytes);
    QCOMPARE(cut.text.back(), QChar(0xFFFD));
}

void TestFsSupport::failingBackendCountsFromNow()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    const QString file = ws.write(QStringLiteral("a.txt"), "abc");
    FailingFileBackend *backend = ws.installFailingBackend();
    // The workspace now hands out the failing backend, so tools that ask it for a backend meet the
    // injected faults too.
    QCOMPARE(ws.workspace()->fileBackend(), backend);
    // One read before arming, to show that earlier calls do not use up the fault's position.
    QVERIFY(backend->read(file, 0, -1).ok);
    // Position 2 is counted from here: the next read succeeds and the one after it fails, which is
    // the third read overall.
    backend->failOn(FailingFileBackend::Op::Read, 2, QStringLiteral("boom"), QStringLiteral("Boom"));
    QVERIFY(backend->read(file, 0, -1).ok);
    const FileIoResult failed = backend->read(file, 0, -1);
    QVERIFY(!failed.ok);
    QCOMPARE(failed.errorCode, QStringLiteral("boom"));
    // The fault fires once; the following read gets the content again.
    QCOMPARE(backend->read(file, 0, -1).data, QByteArray("abc"));
    // The total covers all four reads, the one before arming and the failed one included. Arming
    // does not clear the call log either, so its first entry is still there.
    QCOMPARE(backend->count(FailingFileBackend::Op::Read), 4);
    QCOMPARE(backend->calls().value(0), QStringLiteral("read ") + file);
}

QTEST_GUILESS_MAIN(TestFsSupport)
#include "tst_fssupport.moc"
