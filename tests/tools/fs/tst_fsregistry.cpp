/*
 * Checks the file-system tools through the registry that serves them: their declared definitions,
 * argument validation, staged writes and redaction of secrets. Tests that call tools build a fresh
 * RegistryWorkspace, put files on disk through its fixture or in the pending store through
 * stage(), call invoke() by tool name, and then compare the result with the disk, the store or the
 * bus. The automatic apply setting is shared state outside that workspace: init() turns it on
 * before a test, and a test that needs another value sets it before building its workspace. Files
 * must be on disk before an edit of them is staged.
 */
#include "FsTestSettings.h"
#include "support/SecretSamples.h"
#include "support/WorkspaceFixture.h"

#include "tools/ToolRegistry.h"
#include "tools/fs/FsTools.h"
#include "workspace/FileOperationsService.h"
#include "workspace/PendingWritesStore.h"

#include "core/EventBus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <memory>

using TestSupport::WorkspaceFixture;

namespace {

// The registry the application builds for the fs family: no permission engine, the
// fixture's bus and open workspace, and every tool from the one registration function.
struct RegistryWorkspace
{
    // Declaration order matters here: members are built top down, so the fixture exists before ops
    // and the registry take its workspace and bus. Destruction runs the other way, so the registry
    // goes before the ops object whose address its tools were registered with.
    WorkspaceFixture fixture;
    FileOperationsService ops{fixture.workspace(), fixture.bus()};
    ToolRegistry registry{nullptr, fixture.bus(), fixture.workspace()};

    RegistryWorkspace()
    {
        registerBuiltinFsTools(&registry, fixture.workspace(), fixture.bus(),
                               fixture.pendingWrites(), &ops);
    }

    // Puts an edit into the pending store without touching the disk, so a test can tell which of
    // the two a tool looked at. With created false the file must already be on disk, because its
    // present content becomes the edit's before text.
    void stage(const QString &relative, const QString &text, bool created)
    {
        PendingWrite write;
        // The tests later fetch pending writes by this absolute path, while the relative one is
        // the form that tool arguments use.
        write.absolutePath = fixture.path(relative);
        write.path = relative;
        write.stagedText = text;
        write.created = created;
        if (!created)
            write.beforeText = QString::fromUtf8(fixture.read(relative));
        fixture.pendingWrites()->stage(write);
    }
};

// Malformed text yields an empty object instead of an error, so a typo in a row's JSON would show
// up as a call with no arguments.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

// QtTest runs the private slots as tests, except for the ones with special roles: init() and
// cleanup() surround each test and each data row, and a slot ending in _data supplies the rows for
// the test it is named after.
class TestFsRegistry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void registersAllSixteen();
    void failedHintIsRedacted();
    void definitions_data();
    void definitions();
    void validation_data();
    void validation();
    void readRangeSeesStagedText();
    void globListsStagedNewFile();
    void replaceTextEditsStagedText();
    void readsRedactAlike_data();
    void readsRedactAlike();
    void fileEventsCarryNoSecret_data();
    void fileEventsCarryNoSecret();
    void explicitApplyFalseStages_data();
    void explicitApplyFalseStages();

private:
    // Lives from init() to cleanup(), so a value one test sets is not carried by this object into
    // the next.
    std::unique_ptr<FsTestSettings> m_settings;
};

void TestFsRegistry::init()
{
    // Drops any old object first. Assignment alone would construct the new one while the old one
    // was still alive, and the old destructor would then run after the new constructor.
    m_settings.reset();
    m_settings = std::make_unique<FsTestSettings>();
    (*m_settings)->setAgentAutoApplyWrites(true);
}

void TestFsRegistry::cleanup()
{
    // QtTest calls cleanup() after a failed check too, so the settings object is released even
    // when a test returns early.
    m_settings.reset();
}

void TestFsRegistry::registersAllSixteen()
{
    RegistryWorkspace ws;
    QVERIFY(ws.fixture.isValid());
    QStringList names = ws.registry.toolNames();
    // Sorted so that the comparison depends on the set of names and not on the order in which the
    // registry lists them.
    names.sort();
    const QStringList expected{"fs.apply_patch", "fs.copy",      "fs.create",       "fs.delete",
                               "fs.glob",        "fs.list",      "fs.mkdir",        "fs.move",
                               "fs.read",        "fs.read_range", "fs.rename",      "fs.replace_text",
                               "fs.stat",        "fs.tree",      "fs.write",        "fs.write_atomic"};
    QCOMPARE(names, expected);
    // Only registration fills the registry: a second run is refused name by name.
    registerBuiltinFsTools(&ws.registry, ws.fixture.workspace(), ws.fixture.bus(),
                           ws.fixture.pendingWrites(), &ws.ops);
    // The count stays at 16 instead of growing to 32, so registering a name again adds no second
    // entry.
    QCOMPARE(ws.registry.toolNames().size(), 16);
}

void TestFsRegistry::definitions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("permission");
    QTest::addColumn<QString>("capability");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("cancellable");
    // Closed input schema with a declared output schema, or open with none.
    QTest::addColumn<bool>("closed");

    // The first nine rows are open and not cancellable; the seven from stat on are closed. Of
    // those seven, stat alone is not cancellable, so the last two columns have to be set
    // separately for a new tool.
    QTest::newRow("list") << "fs.list" << "workspace" << "fs.read" << "read" << 15000 << false << false;
    QTest::newRow("read") << "fs.read" << "file" << "fs.read" << "read" << 30000 << false << false;
    QTest::newRow("write") << "fs.write" << "file" << "fs.write" << "write" << 30000 << false << false;
    QTest::newRow("create") << "fs.create" << "file" << "fs.write" << "write" << 15000 << false << false;
    QTest::newRow("mkdir") << "fs.mkdir" << "workspace" << "fs.write" << "write" << 15000 << false << false;
    QTest::newRow("rename") << "fs.rename" << "file" << "fs.write" << "write" << 30000 << false << false;
    QTest::newRow("copy") << "fs.copy" << "file" << "fs.write" << "write" << 60000 << false << false;
    QTest::newRow("move") << "fs.move" << "file" << "fs.write" << "write" << 30000 << false << false;
    QTest::newRow("delete") << "fs.delete" << "file" << "fs.delete" << "delete" << 30000 << false << false;
    QTest::newRow("stat") << "fs.stat" << "workspace" << "fs.read" << "read" << 10000 << false << true;
    QTest::newRow("tree") << "fs.tree" << "workspace" << "fs.read" << "read" << 20000 << true << true;
    QTest::newRow("glob") << "fs.glob" << "workspace" << "fs.read" << "read" << 20000 << true << true;
    QTest::newRow("read_range") << "fs.read_range" << "file" << "fs.read" << "read" << 30000 << true << true;
    QTest::newRow("write_atomic") << "fs.write_atomic" << "file" << "fs.write" << "write" << 30000 << true << true;
    QTest::newRow("apply_patch") << "fs.apply_patch" << "file" << "fs.write" << "write" << 30000 << true << true;
    QTest::newRow("replace_text") << "fs.replace_text" << "file" << "fs.write" << "write" << 20000 << true << true;
}

void TestFsRegistry::definitions()
{
    QFETCH(QString, name);
    QFETCH(QString, category);
    QFETCH(QString, permission);
    QFETCH(QString, capability);
    QFETCH(int, timeoutMs);
    QFETCH(bool, cancellable);
    QFETCH(bool, closed);

    RegistryWorkspace ws;
    QVERIFY(ws.registry.contains(name));
    // The checks read the JSON form, so they cover the key names as well as the values.
    const QJsonObject def = ws.registry.definition(name).toJson();
    QCOMPARE(def.value("name").toString(), name);
    QVERIFY(!def.value("description").toString().isEmpty());
    QCOMPARE(def.value("version").toInt(), 1);
    QCOMPARE(def.value("category").toString(), category);
    // Comparing whole arrays also fails on an extra entry, so a tool cannot gain a second
    // permission unnoticed.
    QCOMPARE(def.value("required_permissions").toArray(), QJsonArray{permission});
    QCOMPARE(def.value("capabilities").toArray(), QJsonArray{capability});
    QCOMPARE(def.value("required_workspace_capabilities").toArray(), QJsonArray{"fs"});
    QCOMPARE(def.value("default_timeout_ms").toInt(), timeoutMs);
    // The fallback is the opposite of the expected value, so a missing key fails. For a row
    // expecting false, an absent key reads as true and the comparison breaks.
    QCOMPARE(def.value("supports_cancellation").toBool(!cancellable), cancellable);

    const QJsonObject input = def.value("input_schema").toObject();
    QCOMPARE(input.value("type").toString(), QStringLiteral("object"));
    // Needed before the next check: a missing key would read as false there, which is just what a
    // closed row expects.
    QVERIFY(input.value("additionalProperties").isBool());
    QCOMPARE(input.value("additionalProperties").toBool(), !closed);
    const QJsonObject output = def.value("output_schema").toObject();
    if (closed) {
        QCOMPARE(output.value("type").toString(), QStringLiteral("object"));
        // Output objects stay open to further fields even where the input is closed. The false
        // fallback makes a missing key fail.
        QCOMPARE(output.value("additionalProperties").toBool(false), true);
    } else {
        // A missing output schema and an empty one both pass, since toObject() gives an empty
        // object for an absent key.
        QVERIFY(output.isEmpty());
    }
}

void TestFsRegistry::validation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QString>("code"); // empty: the call succeeds
    QTest::addColumn<QString>("message");

    QTest::newRow("engine keys pass a closed schema")
        << "fs.write_atomic"
        << QByteArray(R"({"path": "a.txt", "content": "x", "_task_id": "t1", "_conversation_id": "c1"})")
        << QString() << QString();
    // Normalisation moves the "contents" alias into "content" before validation.
    QTest::newRow("contents alias passes")
        << "fs.write_atomic" << QByteArray(R"({"path": "b.txt", "contents": "x"})")
        << QString() << QString();
    // The path is given, so content is the one field the error can name as missing.
    QTest::newRow("no content at all")
        << "fs.write_atomic" << QByteArray(R"({"path": "a.txt", "apply": true})")
        << "missing_field" << "Missing required field 'content'";
    // Path and content are both present here, which leaves the unknown key as the reason for the
    // refusal.
    QTest::newRow("unknown key")
        << "fs.write_atomic" << QByteArray(R"({"path": "a.txt", "content": "x", "mode": "fast"})")
        << "unexpected_field" << "Unexpected field 'mode'";
    // Carries the same extra key as the row above; the different outcome comes from the open
    // schema of this tool.
    QTest::newRow("open schema takes unknown keys")
        << "fs.mkdir" << QByteArray(R"({"path": "d", "mode": "fast"})") << QString() << QString();
}

void TestFsRegistry::validation()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, arguments);
    QFETCH(QString, code);
    QFETCH(QString, message);

    RegistryWorkspace ws;
    QVERIFY(ws.fixture.isValid());
    const ToolResult result = ws.registry.invoke(name, json(arguments.constData()));
    if (code.isEmpty()) {
        QVERIFY2(result.ok, qPrintable(result.errorCode + ": " + result.errorMessage));
        // The path comes from the result, so one check serves both a.txt and b.txt. For the alias
        // row it also proves that the value given as contents reached the file. Reading from disk
        // relies on init() having turned automatic apply on.
        if (name == QLatin1String("fs.write_atomic"))
            QCOMPARE(ws.fixture.read(result.data.value("path").toString()), QByteArray("x"));
        return;
    }
    QVERIFY(!result.ok);
    QCOMPARE(result.status, 400);
    QCOMPARE(result.errorCode, code);
    QCOMPARE(result.errorMessage, message);
    // Both refused rows name a.txt, so its absence shows that the call was turned down before
    // anything was written.
    QVERIFY(!ws.fixture.exists(QStringLiteral("a.txt")));
}

void TestFsRegistry::readRangeSeesStagedText()
{
    RegistryWorkspace ws;
    // Disk and staged text differ from their first word, so the content returned shows which of
    // them was read. This write has to come before stage(), which reads the file back.
    ws.fixture.write(QStringLiteral("f.txt"), "disk one\ndisk two\n");
    ws.stage(QStringLiteral("f.txt"), QStringLiteral("staged one\nstaged two\n"), false);

    const ToolResult result = ws.registry.invoke(QStringLiteral("fs.read_range"),
                                                 QJsonObject{{"path", "f.txt"}});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QVERIFY(result.data.value("content").toString().startsWith(QLatin1String("staged one\nstaged two")));
}

void TestFsRegistry::globListsStagedNewFile()
{
    RegistryWorkspace ws;
    ws.fixture.write(QStringLiteral("old.txt"), "on disk\n");
    ws.stage(QStringLiteral("new.txt"), QStringLiteral("only staged\n"), true);

    const ToolResult result = ws.registry.invoke(QStringLiteral("fs.glob"),
                                                 QJsonObject{{"pattern", "*.txt"}});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QJsonObject staged;
    QStringList paths;
    // Collects every path, duplicates included, and keeps the entry for new.txt aside for the flag
    // check.
    for (const QJsonValue &match : result.data.value("matches").toArray()) {
        const QJsonObject object = match.toObject();
        paths.append(object.value("path").toString());
        if (object.value("path").toString() == QLatin1String("new.txt"))
            staged = object;
    }
    paths.sort();
    // An exact list: a staged file reported twice, or one that hides the file on disk, would fail
    // here.
    QCOMPARE(paths, (QStringList{"new.txt", "old.txt"}));
    // If new.txt had not been matched, the kept object would be empty and this would read false.
    QCOMPARE(staged.value("staged").toBool(), true);
}

void TestFsRegistry::replaceTextEditsStagedText()
{
    (*m_settings)->setAgentAutoApplyWrites(false);
    RegistryWorkspace ws;
    ws.fixture.write(QStringLiteral("f.txt"), "alpha\nbeta\n");
    // BETA exists in the staged text alone, as the disk still has beta. The edit can succeed only
    // if the tool searches the staged version.
    ws.stage(QStringLiteral("f.txt"), QStringLiteral("alpha\nBETA\n"), false);

    const ToolResult result = ws.registry.invoke(
        QStringLiteral("fs.replace_text"),
        QJsonObject{{"path", "f.txt"}, {"old_text", "BETA"}, {"new_text", "GAMMA"}});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.data.value("staged").toBool(), true);
    // With automatic apply off the result goes back to the store, so the disk keeps its first
    // text.
    QCOMPARE(ws.fixture.read(QStringLiteral("f.txt")), QByteArray("alpha\nbeta\n"));
    const PendingWrite write = ws.fixture.pendingWrites()->get(ws.fixture.path(QStringLiteral("f.txt")));
    // The new edit builds on the earlier one: alpha, BETA becomes alpha, GAMMA, in a single
    // pending write for the path.
    QCOMPARE(write.stagedText, QStringLiteral("alpha\nGAMMA\n"));
}

// The hint of a failed edit quotes the file; it hides what fs.read of that file hides.
void TestFsRegistry::failedHintIsRedacted()
{
    RegistryWorkspace ws;
    // The old_text passed below differs from this value in its last digit, 124 against 123. The
    // edit therefore finds no match, yet the line is close enough to be quoted in the hint.
    const QByteArray secret = "sk-abcdefghijklmnopqrstuvwxyz123";
    ws.fixture.write(QStringLiteral("f.txt"), "config:\napi-key: " + secret + "\nend\n");
    const ToolResult result = ws.registry.invoke(
        QStringLiteral("fs.replace_text"),
        QJsonObject{{"path", "f.txt"},
                    {"old_text", "api-key: sk-abcdefghijklmnopqrstuvwxyz124"},
                    {"new_text", "x"}});
    QVERIFY(!result.ok);
    QCOMPARE(result.errorCode, QStringLiteral("text_not_found"));
    // The label has to survive while the value is replaced, which also proves that the hint quoted
    // the line at all.
    QVERIFY2(result.errorMessage.contains(QLatin1String("api-key: [redacted]")),
             qPrintable(result.errorMessage));
    // Gathers each part of the result that carries text, since a secret kept out of the message
    // could still leak through the data or the error object.
    const QByteArray everything = QJsonDocument(result.data).toJson()
                                  + QJsonDocument(result.error.toJson()).toJson()
                                  + result.errorMessage.toUtf8();
    QVERIFY(!everything.contains(secret));
}

void TestFsRegistry::readsRedactAlike_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("secret");
    for (const TestSupport::SecretSample &sample : TestSupport::secretSamples())
        QTest::newRow(sample.name) << sample.text << sample.secret;
}

// Every tool that hands file text to the model hands it on redacted alike, whatever the
// shape of its answer (one text, a list of lines, a byte range).
void TestFsRegistry::readsRedactAlike()
{
    QFETCH(QString, text);
    QFETCH(QString, secret);
    RegistryWorkspace ws;
    // The sample starts on the second line, after the 11 bytes of "first line" and its newline.
    // The byte range starting at 43 below thus begins 32 bytes into the sample, leaving out its
    // opening.
    ws.fixture.write(QStringLiteral("s.txt"), "first line\n" + text.toUtf8() + "\nlast line\n");
    const QList<QPair<QString, QJsonObject>> calls{
        {QStringLiteral("fs.read"), QJsonObject{{"path", "s.txt"}}},
        {QStringLiteral("fs.read_range"), QJsonObject{{"path", "s.txt"}}},
        {QStringLiteral("fs.read_range"), QJsonObject{{"path", "s.txt"}, {"start", 2}, {"end", 4}}},
        {QStringLiteral("fs.read_range"),
         QJsonObject{{"path", "s.txt"}, {"unit", "byte"}, {"start", 0}, {"end", 4000}}},
        // From the middle: a key block's own lines alone say nothing; what is above does.
        {QStringLiteral("fs.read_range"), QJsonObject{{"path", "s.txt"}, {"start", 3}, {"end", 3}}},
        {QStringLiteral("fs.read_range"),
         QJsonObject{{"path", "s.txt"}, {"unit", "byte"}, {"start", 43}, {"end", 4000}}},
    };
    for (const auto &call : calls) {
        const ToolResult result = ws.registry.invoke(call.first, call.second);
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        const QByteArray out = QJsonDocument(result.data).toJson(QJsonDocument::Compact);
        // On failure the message shows the tool and its whole output, as several calls share one
        // data row.
        QVERIFY2(!out.contains(secret.toUtf8()),
                 qPrintable(call.first + QLatin1Char(' ') + QString::fromUtf8(out)));
        // A line list still has one entry per line of the range.
        if (result.data.contains(QLatin1String("lines"))) {
            // Uses the range the tool reports, not the one requested. A reported range of 2 to 4
            // needs three entries, so redaction that merged or dropped lines would shift the
            // numbering and fail here.
            const qint64 first = result.data.value("start").toInteger();
            const qint64 last = result.data.value("end").toInteger();
            QCOMPARE(result.data.value("lines").toArray().size(), last - first + 1);
        }
    }
}

void TestFsRegistry::fileEventsCarryNoSecret_data()
{
    // Reuses the columns and samples of the read test, so a new sample is tried against events as
    // well.
    readsRedactAlike_data();
}

// What a write puts on the bus is redacted too, and marked as no longer the file's text,
// so nothing writes it back.
void TestFsRegistry::fileEventsCarryNoSecret()
{
    QFETCH(QString, text);
    QFETCH(QString, secret);
    RegistryWorkspace ws;
    QList<BusEvent> events;
    // Connected before the tool calls so that their events are caught. The direct connection runs
    // the lambda inside the publishing call, with no event loop needed to deliver it.
    QObject::connect(ws.fixture.bus(), &EventBus::eventPublished, ws.fixture.bus(),
                     [&events](const BusEvent &e) { events.append(e); }, Qt::DirectConnection);
    ws.fixture.write(QStringLiteral("old.txt"), "keep\n" + text.toUtf8() + "\n");
    // Here the secret arrives in the arguments of the call.
    QVERIFY(ws.registry.invoke(QStringLiteral("fs.write"),
                               QJsonObject{{"path", "new.txt"}, {"content", "x\n" + text}})
                .ok);
    // Here the arguments hold no secret: it sits in the part of the file that the edit leaves
    // alone, so it could reach an event only through the file's text.
    QVERIFY(ws.registry.invoke(QStringLiteral("fs.replace_text"),
                               QJsonObject{{"path", "old.txt"}, {"old_text", "keep"}, {"new_text", "kept"}})
                .ok);
    int fileEvents = 0;
    for (const BusEvent &event : std::as_const(events)) {
        const QByteArray out = QJsonDocument(event.toJson()).toJson(QJsonDocument::Compact);
        // Applied to events of every type, not just to the file ones counted below.
        QVERIFY2(!out.contains(secret.toUtf8()), out.constData());
        if (event.type == QLatin1String("workspace.file_written")) {
            ++fileEvents;
            QVERIFY(event.payload.value("after_truncated").toBool());
        }
    }
    // One event for each of the two calls. Without this count the loop would also pass if no file
    // event had been published.
    QCOMPARE(fileEvents, 2);
    // The file itself holds what was written.
    QVERIFY(ws.fixture.read(QStringLiteral("new.txt")).contains(secret.toUtf8()));
}

void TestFsRegistry::explicitApplyFalseStages_data()
{
    QTest::addColumn<bool>("autoApply");
    // This is the row where the argument and the setting disagree; in the other one both lead to
    // staging.
    QTest::newRow("auto on") << true;
    QTest::newRow("auto off") << false;
}

// A caller that asks for a staged write gets one, whatever the automatic apply says.
void TestFsRegistry::explicitApplyFalseStages()
{
    QFETCH(bool, autoApply);
    (*m_settings)->setAgentAutoApplyWrites(autoApply);
    RegistryWorkspace ws;
    ws.fixture.write(QStringLiteral("f.txt"), "old\n");
    const ToolResult result = ws.registry.invoke(
        QStringLiteral("fs.write"), QJsonObject{{"path", "f.txt"}, {"content", "new\n"}, {"apply", false}});
    QVERIFY2(result.ok, qPrintable(result.errorCode + ": " + result.errorMessage));
    QCOMPARE(result.data.value("staged").toBool(), true);
    // The staged flag alone would not prove that the disk was left alone, so the old content is
    // checked too.
    QCOMPARE(ws.fixture.read(QStringLiteral("f.txt")), QByteArray("old\n"));
    const PendingWrite staged = ws.fixture.pendingWrites()->get(ws.fixture.path(QStringLiteral("f.txt")));
    QCOMPARE(staged.stagedText, QStringLiteral("new\n"));
}

// Runs the tests with a core application and no GUI. The moc include that follows is needed
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFsRegistry)
#include "tst_fsregistry.moc"
