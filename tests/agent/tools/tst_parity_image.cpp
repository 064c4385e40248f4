// GenerateImage on a temporary workspace: where the placeholder lands for each requested
// name, its exact bytes, escaping, overwriting, review while automatic apply is off, the
// path guard, and a missing workspace.
#include "support/FailingFileBackend.h"
#include "support/WorkspaceFixture.h"
#include "tools/fs/FsTestSettings.h"

#include "agent/tools/AgentTools.h"
#include "tools/ToolRegistry.h"
#include "workspace/IFileBackend.h"
#include "workspace/PendingWritesStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Relative to the workspace root and ending in a slash, so a file name is simply appended: kFolder
// + "fox.svg" is ".vorlix/generated/fox.svg".
const QString kFolder = QStringLiteral(".vorlix/generated/");

// Every test row builds a fresh Kit, so files and pending writes of one row never reach the next.
// The order of the members matters: the registry takes the bus and the workspace from the fixture
// when it is constructed, so the fixture has to be declared first.
struct Kit
{
    FsTestSettings settings;
    TestSupport::WorkspaceFixture fixture;
    ToolRegistry registry;
    AgentToolDeps deps;

    // With withWorkspace false only deps.workspace is null. The registry itself still gets the
    // fixture's workspace, so the gap is confined to what is handed to the agent tools.
    explicit Kit(bool withWorkspace = true)
        : registry(nullptr, fixture.bus(), fixture.workspace())
    {
        deps.workspace = withWorkspace ? fixture.workspace() : nullptr;
        deps.eventBus = fixture.bus();
        deps.pendingWrites = fixture.pendingWrites();
        deps.registry = &registry;
        registerAgentTools(&registry, deps);
        // Direct writing is the default for these tests. A test that wants staging switches this
        // off after construction and before its first call.
        settings->setAgentAutoApplyWrites(true);
    }

    ToolResult call(const QJsonObject &arguments)
    {
        ToolInvokeOptions options;
        options.conversationId = QStringLiteral("conv-img");
        return registry.invoke(QStringLiteral("GenerateImage"), arguments, options);
    }
};

// Reads without QIODevice::Text, so line endings reach the comparison unchanged. A file that
// cannot be opened ends the run, since an empty array would look like a wrong result of the tool
// instead.
QByteArray golden(const QString &name)
{
    QFile file(qEnvironmentVariable("VORLIX_SOURCE_DIR") + QStringLiteral("/tests/agent/tools/data/")
               + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing golden file %s", qPrintable(name));
    return file.readAll();
}

bool isUuidName(const QString &path)
{
    // Anchored at both ends and limited to lower-case hex in groups of 8-4-4-4-12, so neither a
    // subfolder nor a second suffix gets through. Static, so the pattern is built once for all
    // rows.
    static const QRegularExpression uuid(QStringLiteral(
        "^\\.vorlix/generated/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.svg$"));
    return uuid.match(path).hasMatch();
}

} // namespace

// Tests that expect a file compare the ToolResult with what the fixture finds on disk, so a reply
// with a wrong path or size is caught. Tests that expect a refusal check status and error code,
// and several also check that nothing was left behind. Only definition() makes no call: it reads
// the registered entry.
class TestParityImage : public QObject
{
    Q_OBJECT

private slots:
    void fileNames_data();
    void fileNames();
    void goldenBytes();
    void escaping();
    void overwrites();
    void stagedWhileApplyIsOff();
    void folderLinkedOutside_data();
    void folderLinkedOutside();
    void failures();
    void writeFails();
    void definition();
};

void TestParityImage::fileNames_data()
{
    // A QJsonValue instead of a QString, so that rows can also carry a number, or Undefined for an
    // argument that is not sent.
    QTest::addColumn<QJsonValue>("filename");
    QTest::addColumn<QString>("path"); // empty: a UUID name

    QTest::newRow("no extension") << QJsonValue("diagram") << kFolder + "diagram.svg";
    QTest::newRow("svg in capitals kept") << QJsonValue("Pic.SVG") << kFolder + "Pic.SVG";
    QTest::newRow("png gets svg") << QJsonValue("Icon.PNG") << kFolder + "Icon.PNG.svg";
    QTest::newRow("other extension") << QJsonValue("notes.txt") << kFolder + "notes.txt.svg";
    QTest::newRow("blanks trimmed") << QJsonValue("  logo  ") << kFolder + "logo.svg";
    // The suffix is added to the dots as to any other name: ".." becomes "...svg", an ordinary
    // file name and no longer the parent folder.
    QTest::newRow("two dots stay inside") << QJsonValue("..") << kFolder + "...svg";
    QTest::newRow("one dot stays inside") << QJsonValue(".") << kFolder + "..svg";
    // 251 characters and the 4 of ".svg" make 255, the usual limit for one file name. The "too
    // long" row has 252, which would make 256, and gets a UUID name.
    QTest::newRow("longest name kept")
        << QJsonValue(QString(251, QLatin1Char('x'))) << kFolder + QString(251, 'x') + ".svg";
    // From here on a string that cannot serve as a file name is dropped, not repaired: the call
    // still succeeds and the file gets a UUID name.
    QTest::newRow("slash") << QJsonValue("a/b.svg") << "";
    QTest::newRow("backslash") << QJsonValue("a\\b.svg") << "";
    QTest::newRow("parent path") << QJsonValue("../../escape.svg") << "";
    QTest::newRow("empty") << QJsonValue("") << "";
    QTest::newRow("blank") << QJsonValue("   ") << "";
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "";
    // The empty path is not used for this row, because fileNames() returns after checking the 400.
    QTest::newRow("not a string") << QJsonValue(12) << "";
    QTest::newRow("NUL") << QJsonValue(QStringLiteral("a") + QChar(0) + QStringLiteral("b"))
                         << "";
    QTest::newRow("control character") << QJsonValue("a\tb") << "";
    QTest::newRow("too long") << QJsonValue(QString(252, QLatin1Char('x'))) << "";
}

void TestParityImage::fileNames()
{
    QFETCH(QJsonValue, filename);
    QFETCH(QString, path);

    Kit kit;
    QJsonObject arguments {{"description", "a fox"}};
    if (!filename.isUndefined())
        arguments.insert("filename", filename);
    // Undefined is not a string either, so it has to be excluded here. Otherwise the "missing" row
    // would expect a refusal instead of a UUID name.
    if (!filename.isString() && !filename.isUndefined()) {
        // The schema says string: the registry refuses before the tool runs.
        QCOMPARE(kit.call(arguments).status, 400);
        return;
    }
    const ToolResult result = kit.call(arguments);
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QString written = result.data.value("path").toString();
    if (path.isEmpty())
        QVERIFY2(isUuidName(written), qPrintable(written));
    else
        QCOMPARE(written, path);
    QCOMPARE(result.data.value("format").toString(), QStringLiteral("svg"));
    QCOMPARE(result.data.value("placeholder"), QJsonValue(true));
    QCOMPARE(result.data.value("staged"), QJsonValue(false));
    const QByteArray bytes = kit.fixture.read(written);
    QVERIFY(bytes.startsWith("<svg "));
    QCOMPARE(result.data.value("bytes").toInteger(), bytes.size());
    // Nothing anywhere else in the workspace or beside it.
    const QStringList inFolder = QDir(kit.fixture.path(kFolder)).entryList(QDir::Files | QDir::Hidden);
    // Hidden files are counted because "..svg" and "...svg" begin with a dot, which hides them on
    // Unix. Without that flag those two rows would find 0 files instead of 1.
    QCOMPARE(inFolder.size(), 1);
    QVERIFY(QDir(kit.fixture.outsideRoot()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void TestParityImage::goldenBytes()
{
    Kit kit;
    // Blanks around the description stay; the ratio changes nothing.
    const ToolResult result = kit.call({{"description", "  A fox in flat style, orange on teal  "},
                                        {"filename", "fox"},
                                        {"aspect_ratio", "16:9"},
                                        {"reference_image_paths", QJsonArray {"ref.png"}}});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QByteArray expected = golden(QStringLiteral("placeholder_fox.svg"));
    // The whole file is compared, so a change to the placeholder's markup needs the golden file
    // changed along with it.
    QCOMPARE(kit.fixture.read(kFolder + "fox.svg"), expected);
    QCOMPARE(result.data.value("bytes").toInteger(), expected.size());
}

void TestParityImage::escaping()
{
    Kit kit;
    // Holds the markup characters <, >, & and the double quote, which must be escaped, and one
    // non-ASCII letter, which must stay as it is.
    const QString description = QStringLiteral("<script>alert(1)</script>&\"é\"");
    const ToolResult result = kit.call({{"description", description}, {"filename", "x"}});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QByteArray bytes = kit.fixture.read(kFolder + "x.svg");
    QVERIFY(!bytes.contains("<script>"));
    // The expected text runs from the end of the opening tag to the closing one, so the escaped
    // description must be the entire content of the element.
    QVERIFY(bytes.contains(QStringLiteral("style=\"color:#aaa;font:14px sans-serif\">"
                                          "&lt;script&gt;alert(1)&lt;/script&gt;&amp;&quot;é&quot;"
                                          "</div>").toUtf8()));
    // Bytes, not characters.
    QCOMPARE(result.data.value("bytes").toInteger(), bytes.size());
}

void TestParityImage::overwrites()
{
    Kit kit;
    QVERIFY(kit.call({{"description", "first version"}, {"filename", "same"}}).ok);
    // "same" gains the suffix and "same.svg" already has it, so both calls lead to the same file.
    const ToolResult second = kit.call({{"description", "second"}, {"filename", "same.svg"}});
    QVERIFY(second.ok);
    const QByteArray bytes = kit.fixture.read(kFolder + "same.svg");
    QVERIFY(bytes.contains(">second</div>"));
    QVERIFY(!bytes.contains("first version"));
    // The first description is the longer one, 13 characters against 6. A write that did not
    // truncate would leave a tail, and the file would be larger than the reported size.
    QCOMPARE(second.data.value("bytes").toInteger(), bytes.size());
}

void TestParityImage::stagedWhileApplyIsOff()
{
    Kit kit;
    // Has to follow the construction of the Kit, which turns automatic apply on.
    kit.settings->setAgentAutoApplyWrites(false);
    const ToolResult result = kit.call({{"description", "staged fox"}, {"filename", "fox"}});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    // Nothing on disk is claimed: no path of a file, no size, only where it will land.
    QVERIFY(!result.data.contains("path"));
    QVERIFY(!result.data.contains("bytes"));
    QCOMPARE(result.data.value("staged_path").toString(), kFolder + "fox.svg");
    QCOMPARE(result.data.value("staged"), QJsonValue(true));
    QCOMPARE(result.data.value("format").toString(), QStringLiteral("svg"));
    QCOMPARE(result.data.value("placeholder"), QJsonValue(true));
    // Held for review, not on disk.
    QVERIFY(!kit.fixture.exists(kFolder + "fox.svg"));
    const QString absolute = kit.fixture.path(kFolder + "fox.svg");
    // The store is asked by absolute path, while staged_path in the reply is relative to the
    // workspace.
    QVERIFY(kit.fixture.pendingWrites()->has(absolute));
    const QString staged = kit.fixture.pendingWrites()->get(absolute).stagedText;
    QVERIFY(staged.contains(QStringLiteral(">staged fox</div>")));
}

// The link sits at either level of the folder: at the parent, where creating "generated" would
// already happen outside, or at the target folder itself.
void TestParityImage::folderLinkedOutside_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow(".vorlix") << ".vorlix";
    QTest::newRow(".vorlix/generated") << ".vorlix/generated";
}

void TestParityImage::folderLinkedOutside()
{
    QFETCH(QString, link);
    Kit kit;
    // A link at ".vorlix/generated" needs a real parent folder first. For the ".vorlix" row that
    // name must stay free, because the link itself takes it.
    if (link.contains(QLatin1Char('/')))
        QVERIFY(kit.fixture.mkdir(".vorlix"));
    QVERIFY(QFile::link(kit.fixture.outsideRoot(), kit.fixture.path(link)));
    const ToolResult result = kit.call({{"description", "a fox"}, {"filename", "fox"}});
    QVERIFY(!result.ok);
    QCOMPARE(result.status, 400);
    QCOMPARE(result.errorCode, QStringLiteral("path_outside_workspace"));
    // Nothing made or written beyond the link.
    QVERIFY(QDir(kit.fixture.outsideRoot()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void TestParityImage::failures()
{
    {
        Kit kit;
        // Blank counts as absent: three spaces give the same error as an empty string.
        for (const QJsonObject &arguments :
             {QJsonObject {{"description", "   "}}, QJsonObject {{"description", ""}}}) {
            const ToolResult result = kit.call(arguments);
            QCOMPARE(result.status, 400);
            QCOMPARE(result.errorCode, QStringLiteral("invalid_input"));
            QCOMPARE(result.errorMessage, QStringLiteral("description is required"));
        }
        // The schema requires a description and allows nothing undeclared.
        QCOMPARE(kit.call({{"prompt", "a fox"}}).status, 400);
        QCOMPARE(kit.call({{"description", "a fox"}, {"size", "big"}}).status, 400);
        // A refused call must not even create the folder.
        QVERIFY(!kit.fixture.exists(kFolder));
    }
    {
        Kit kit(false);
        // The arguments are valid, so the missing workspace is the only thing left to fail.
        const ToolResult result = kit.call({{"description", "a fox"}});
        QCOMPARE(result.status, 500);
        QCOMPARE(result.errorCode, QStringLiteral("unavailable"));
        QCOMPARE(result.errorMessage, QStringLiteral("Workspace missing"));
    }
}

void TestParityImage::writeFails()
{
    Kit kit;
    FailingFileBackend *backend = kit.fixture.installFailingBackend();
    // The backend's code and message must come through to the ToolResult unchanged, under status
    // 500.
    backend->failOn(FailingFileBackend::Op::Write, 0, QStringLiteral("disk_full"),
                    QStringLiteral("No space left"));
    const ToolResult result = kit.call({{"description", "a fox"}, {"filename", "fox"}});
    QCOMPARE(result.status, 500);
    QCOMPARE(result.errorCode, QStringLiteral("disk_full"));
    QCOMPARE(result.errorMessage, QStringLiteral("No space left"));
    QCOMPARE(backend->lastWriteMode(), IFileBackend::WriteMode::Truncate);
    // The folder made before the write stays.
    QVERIFY(QFileInfo(kit.fixture.path(kFolder)).isDir());
    // A failed write must not leave an empty file under the requested name.
    QVERIFY(!kit.fixture.exists(kFolder + "fox.svg"));
}

void TestParityImage::definition()
{
    Kit kit;
    const ToolDefinition def = kit.registry.definition("GenerateImage");
    // Compared without trimming, so a trailing newline in the golden file counts too.
    QCOMPARE(def.description, QString::fromUtf8(golden("generate_image_description.txt")));
    QCOMPARE(def.category, QStringLiteral("media"));
    QCOMPARE(def.requiredPermissions, QStringList {"fs.write"});
    QCOMPARE(def.requiredWorkspaceCapabilities, QStringList {"fs"});
    QCOMPARE(def.defaultTimeoutMs, 30000);
    QVERIFY(!def.supportsCancellation);
    const QJsonObject schema = def.inputSchema;
    QCOMPARE(schema.value("required").toArray(), QJsonArray {"description"});
    QCOMPARE(schema.value("additionalProperties"), QJsonValue(false));
    const QJsonObject properties = schema.value("properties").toObject();
    // QJsonObject returns its keys sorted, so this list is alphabetical. A new property has to be
    // inserted at its sorted place.
    QCOMPARE(properties.keys(), (QStringList {"aspect_ratio", "description", "filename",
                                              "reference_image_paths"}));
    QCOMPARE(properties.value("aspect_ratio").toObject().value("enum").toArray(),
             (QJsonArray {"1:1", "4:3", "3:4", "16:9", "9:16"}));
    QCOMPARE(properties.value("reference_image_paths").toObject().value("items").toObject(),
             (QJsonObject {{"type", "string"}, {"description", "Reference image path"}}));
}

// Runs on a QCoreApplication, so no display is needed. The .moc is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestParityImage)

#include "tst_parity_image.moc"
