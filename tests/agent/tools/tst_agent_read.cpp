// The model-facing Read tool: numbering against coreutils' nl, ranges against sed | nl,
// staged text, skill files, images and its failures.
#include "agent/SkillsProvider.h"
#include "support/WorkspaceFixture.h"
#include "tools/fs/FsTestSettings.h"

#include "agent/tools/AgentReadTool.h"
#include "agent/tools/AgentTools.h"
#include "tools/ToolRegistry.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

#include <memory>

using TestSupport::WorkspaceFixture;

namespace {

QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(5000);
        return QByteArray("<") + program.toUtf8() + " failed>";
    }
    return process.readAllStandardOutput();
}

// What the model should see, as coreutils prints it: carriage returns dropped (Read folds
// line ends) and no newline after the last line.
QString expectedListing(QByteArray printed)
{
    printed.replace("\r", "");
    if (printed.endsWith('\n'))
        printed.chop(1);
    return QString::fromUtf8(printed);
}

QString nlOf(const QString &file)
{
    return expectedListing(
        run(QStringLiteral("nl"), {QStringLiteral("-ba"), QStringLiteral("-w6"),
                                   QStringLiteral("-s|"), file}));
}

QString sedNlOf(const QString &file, qint64 first, const QString &last)
{
    return expectedListing(run(
        QStringLiteral("bash"),
        {QStringLiteral("-c"), QStringLiteral("sed -n \"$1,$2p\" \"$3\" | nl -ba -w6 -s'|' -v \"$1\""),
         QStringLiteral("_"), QString::number(first), last, file}));
}

QString pythonBase64(const QString &file)
{
    return QString::fromLatin1(
        run(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import base64,sys\n"
                            "sys.stdout.write(base64.b64encode(open(sys.argv[1],'rb').read()).decode())"),
             file}));
}

QByteArray numberedLines(int count)
{
    QByteArray text;
    for (int i = 1; i <= count; ++i)
        text += "line " + QByteArray::number(i) + (i % 7 == 0 ? "\t tab" : "") + "\n";
    return text;
}

QString contentOf(const ToolResult &result)
{
    return result.data.value(QStringLiteral("content")).toString();
}

} // namespace

class TestAgentRead : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void wholeFileMatchesNl_data();
    void wholeFileMatchesNl();
    void rangesMatchSedNl_data();
    void rangesMatchSedNl();
    void modelStyle_data();
    void modelStyle();
    void emptyAndLoneNewline();
    void offsetAndLimit_data();
    void offsetAndLimit();
    void offsetPastTheEnd();
    void truncationNotes();
    void images();
    void binaryIsOneBase64Line();
    void missingFile();
    void stagedWrite();
    void allowlistRefuses();
    void skillFileOutsideTheRoots();
    void skillLinkToASecretIsRefused();
    void skillLinkToARealSkillIsRead();
    void throughTheRegistry();

private:
    ToolResult read(const WorkspaceFixture &fixture, const QJsonObject &arguments);

    std::unique_ptr<FsTestSettings> m_settings;
};

void TestAgentRead::init()
{
    m_settings = std::make_unique<FsTestSettings>();
}

void TestAgentRead::cleanup()
{
    m_settings.reset();
}

ToolResult TestAgentRead::read(const WorkspaceFixture &fixture, const QJsonObject &arguments)
{
    AgentReadTool tool(fixture.workspace(), fixture.pendingWrites());
    return tool.execute(arguments, ToolExecutionContext());
}

void TestAgentRead::wholeFileMatchesNl_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("LF") << QByteArray("alpha\nbeta\ngamma\n");
    QTest::newRow("CRLF") << QByteArray("alpha\r\nbeta\r\n\r\ngamma\r\n");
    QTest::newRow("no final line feed") << QByteArray("alpha\nbeta");
    QTest::newRow("empty lines") << QByteArray("\n\nmiddle\n\n\nend\n");
    QTest::newRow("100 lines") << numberedLines(100);
    QTest::newRow("UTF-8") << QByteArray("für\n→ arrow\n");
}

void TestAgentRead::wholeFileMatchesNl()
{
    QFETCH(QByteArray, bytes);
    WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    const QString file = fixture.write(QStringLiteral("f.txt"), bytes);
    const ToolResult result = read(fixture, {{"path", "f.txt"}});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(contentOf(result), nlOf(file));
    QVERIFY(!contentOf(result).contains(QLatin1Char('\r')));
    QCOMPARE(result.data.value("range_applied").toBool(), false);
    QCOMPARE(result.data.value("truncated").toBool(), false);
    QCOMPARE(result.data.value("start").toInteger(), 1);
}

void TestAgentRead::rangesMatchSedNl_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("sedLast");
    QTest::newRow("10/5") << 10 << 5 << "14";
    QTest::newRow("first line") << 1 << 1 << "1";
    QTest::newRow("runs past the end") << 95 << 10 << "104";
    QTest::newRow("offset alone") << 50 << 0 << "$";
    QTest::newRow("limit alone") << 0 << 5 << "5";
    QTest::newRow("last line") << 100 << 3 << "102";
}

void TestAgentRead::rangesMatchSedNl()
{
    QFETCH(int, offset);
    QFETCH(int, limit);
    QFETCH(QString, sedLast);
    WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    const QString file = fixture.write(QStringLiteral("f.txt"), numberedLines(100));
    QJsonObject arguments{{"path", "f.txt"}};
    if (offset)
        arguments.insert("offset", offset);
    if (limit)
        arguments.insert("limit", limit);
    const ToolResult result = read(fixture, arguments);
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(contentOf(result), sedNlOf(file, qMax(offset, 1), sedLast));
    QCOMPARE(result.data.value("range_applied").toBool(), true);
    QVERIFY(!result.data.contains("lines"));
}

void TestAgentRead::modelStyle_data()
{
    QTest::addColumn<QString>("model"); // empty: never set
    QTest::addColumn<QString>("expected");
    QTest::newRow("never set") << "" << "     1|a\n     2|b";
    QTest::newRow("auto") << "auto" << "     1|a\n     2|b";
    QTest::newRow("provider prefix, underscore") << "openai/GPT_5-mini" << "L1:a\nL2:b";
    QTest::newRow("gpt5 without dash") << " gpt5 " << "L1:a\nL2:b";
    QTest::newRow("other model") << "vendor/other-4" << "     1|a\n     2|b";
}

void TestAgentRead::modelStyle()
{
    QFETCH(QString, model);
    QFETCH(QString, expected);
    if (!model.isEmpty())
        (*m_settings)->setAiModel(model);
    WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    fixture.write(QStringLiteral("ab.txt"), "a\nb\n");
    QCOMPARE(contentOf(read(fixture, {{"path", "ab.txt"}})), expected);

    // Line 120 of a range, in the same style.
    fixture.write(QStringLiteral("long.txt"), numberedLines(130));
    const QString line120 = contentOf(read(fixture, {{"path", "long.txt"}, {"offset", 120}, {"limit", 1}}));
    QCOMPARE(line120, expected.startsWith('L') ? QStringLiteral("L120:line 120")
                                               : QStringLiteral("   120|line 120"));
}

void TestAgentRead::emptyAndLoneNewline()
{
    WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    fixture.write(QStringLiteral("empty.txt"), "");
    const ToolResult empty = read(fixture, {{"path", "empty.txt"}});
    QVERIFY(empty.ok);
    QCOMPARE(contentOf(empty), QStringLiteral("File is empty."));
    QCOMPARE(empty.data.value("range_applied"), QJsonValue(false));

    const QString lone = fixture.write(QStringLiteral("lone.txt"), "\n");
    const ToolResult one = read(fixture, {{"path", "lone.txt"}});
    QCOMPARE(contentOf(one), QStringLiteral("     1|"));
    QCOMPARE(contentOf(one), nlOf(lone));
    QCOMPARE(one.data.value("end").toInteger(), 1);
}

void TestAgentRead::offsetAndLimit_data()
{
    QTest::addColumn<QJsonValue>("offset"); // undefined: absent
    QTest::addColumn<QJsonValue>("limit");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<bool>("rangeApplied");
    const QJsonValue absent(QJsonValue::Undefined);
    QTest::newRow("10/5") << QJsonValue(10) << QJsonValue(5) << 10 << 14 << true;
    QTest::newRow("0/5") << QJsonValue(0) << QJsonValue(5) << 1 << 5 << true;
    QTest::newRow("0/0") << QJsonValue(0) << QJsonValue(0) << 1 << 100 << false;
    QTest::newRow("-1 reads whole") << QJsonValue(-1) << absent << 1 << 100 << false;
    QTest::newRow("-5 with limit starts at 1") << QJsonValue(-5) << QJsonValue(3) << 1 << 3 << true;
    QTest::newRow("fraction counts as 0") << QJsonValue(2.5) << absent << 1 << 100 << false;
    QTest::newRow("string counts as 0") << QJsonValue("10") << QJsonValue(2) << 1 << 2 << true;
}

void TestAgentRead::offsetAndLimit()
{
    QFETCH(QJsonValue, offset);
    QFETCH(QJsonValue, limit);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(bool, rangeApplied);
    WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    fixture.write(QStringLiteral("f.txt"), numberedLines(100));
    QJsonObject arguments{{"path", "f.txt"}};
    if (!offset.isUndefined())
        arguments.insert("offset", offset);
    if (!limit.isUndefined())
        arguments.insert("limit", limit);
    const ToolResult result = read(fixture, arguments);
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.data.value("start").toInteger(), start);
    QCOMPARE(result.data.value("end").toInteger(), end);
    QCOMPARE(result.data.value("range_applied").toBool(), rangeApplied);
    const QStringList lines = contentOf(result).split('\n');
    QCOMPARE(lines.size(), end - start + 1);
    QCOMPARE(lines.first(), QStringLiteral("%1|line %2").arg(start, 6).arg(start)
                                + (start % 7 == 0 ? "\t tab" : ""));
}

void TestAgentRead::offsetPastTheEnd()
{
    WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    fixture.write(QStringLiteral("f.txt"), numberedLines(100));
    const ToolResult result = read(fixture, {{"path", "f.txt"}, {"offset", 120}});
    QVERIFY(result.ok);
    QCOMPARE(contentOf(result),
             QStringLiteral("Error: Offset 120 is beyond the end of the file (100 lines)."));
    QCOMPARE(result.data.value("range_applied"), QJsonValue(true));

    // A range result that gives no line count.
    ToolResult unknown = ToolResult::success(
        {{"lines", QJsonArray()}, {"content", ""}, {"start", 7}, {"range_applied", true}});
    formatAgentReadResult(unknown, 7, true);
    QCOMPARE(contentOf(unknown),
             QStringLiteral("Error: Offset 7 is beyond the end of the file (unknown lines)."));

    // Failures pass untouched.
    ToolResult failed = ToolResult::fail(404, "not_found", "File not found");
    failed.data.insert("content", "x");
    formatAgentReadResult(failed, 1, true);
    QCOMPARE(contentOf(failed), QStringLiteral("x"));
}

void TestAgentRead::truncationNotes()
{
    // fs.read's answer for a file cut at its byte cap: the note names the last line shown.
    ToolResult cutAtBytes = ToolResult::success(
        {{"content", "first\nsecond\nthi"}, {"truncated", true}, {"encoding", "utf-8"}});
    formatAgentReadResult(cutAtBytes, 1, false);
    QCOMPARE(contentOf(cutAtBytes),
             QStringLiteral("     1|first\n     2|second\n     3|thi\n\n... [truncated at line 3]"));
    QCOMPARE(cutAtBytes.data.value("truncated"), QJsonValue(true));

    WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    // A range that fs.read_range cut at its 2000 lines names its own last line.
    fixture.write(QStringLiteral("many.txt"), numberedLines(3000));
    const ToolResult range = read(fixture, {{"path", "many.txt"}, {"offset", 1}});
    QVERIFY(range.ok);
    QVERIFY(contentOf(range).endsWith(QStringLiteral("  2000|line 2000\n\n... [truncated at line 2000]")));
    QCOMPARE(range.data.value("end").toInteger(), 2000);

    // A file over 2 MiB read whole: the numbered text is cut at 100,000 characters first.
    QByteArray big;
    while (big.size() <= 2097152 + 100)
        big += QByteArray(99, 'x') + '\n';
    fixture.write(QStringLiteral("big.txt"), big);
    const ToolResult whole = read(fixture, {{"path", "big.txt"}});
    QVERIFY(whole.ok);
    const QString content = contentOf(whole);
    const QString note = QStringLiteral("\n\n... [truncated — use offset/limit to read more]");
    QVERIFY(content.endsWith(note));
    QCOMPARE(content.size(), 100000 + note.size());
    QCOMPARE(whole.data.value("truncated"), QJsonValue(true));
    QVERIFY(content.startsWith(QStringLiteral("     1|") + QString(99, 'x') + "\n     2|"));
}

void TestAgentRead::images()
{
    WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 300; ++i)
        png.append(char(i * 7));
    const QString file = fixture.write(QStringLiteral("img/Shot.PNG"), png);

    const ToolResult result = read(fixture, {{"path", "img/Shot.PNG"}});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.data.value("path").toString(), QStringLiteral("img/Shot.PNG"));
    QCOMPARE(result.data.value("media_type").toString(), QStringLiteral("image"));
    QCOMPARE(result.data.value("format").toString(), QStringLiteral("png"));
    QCOMPARE(result.data.value("bytes").toInteger(), png.size());
    QCOMPARE(result.data.value("image_base64").toString(), pythonBase64(file));
    QCOMPARE(contentOf(result),
             QStringLiteral("[image file img/Shot.PNG — %1 bytes; base64 in image_base64]").arg(png.size()));

    // A staged write of the image is not what is read.
    PendingWrite staged;
    staged.absolutePath = file;
    staged.path = QStringLiteral("img/Shot.PNG");
    staged.stagedText = QStringLiteral("not an image");
    fixture.pendingWrites()->stage(staged);
    QCOMPARE(read(fixture, {{"path", "img/Shot.PNG"}}).data.value("image_base64").toString(),
             pythonBase64(file));

    // Outside the workspace the resolver refuses with its own code.
    const QString outside = fixture.outsidePath(QStringLiteral("o.png"));
    QVERIFY(WorkspaceFixture::writeFile(outside, png));
    const ToolResult refused = read(fixture, {{"path", outside}});
    QVERIFY(!refused.ok);
    QCOMPARE(refused.status, 400);
    QVERIFY(!refused.errorCode.isEmpty());

    // Without a workspace service the extension decides nothing: fs.read answers.
    AgentReadTool bare(nullptr, nullptr);
    const ToolResult text = bare.execute({{"path", file}}, ToolExecutionContext());
    QVERIFY(!text.data.contains("image_base64"));
    QCOMPARE(text.errorCode, FsReadTool(nullptr, nullptr)
                                 .execute({{"path", file}}, ToolExecutionContext()).errorCode);
}

void TestAgentRead::binaryIsOneBase64Line()
{
    WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    QByteArray bytes("ab\0cd\nef\n", 9);
    const QString file = fixture.write(QStringLiteral("blob.dat"), bytes);
    const ToolResult result = read(fixture, {{"path", "blob.dat"}});
    QVERIFY(result.ok);
    QCOMPARE(result.data.value("encoding").toString(), QStringLiteral("base64"));
    QCOMPARE(contentOf(result), QStringLiteral("     1|") + pythonBase64(file));
}

void TestAgentRead::missingFile()
{
    WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    fixture.mkdir(QStringLiteral("src"));
    const ToolResult whole = read(fixture, {{"path", "src/nope.txt"}});
    QVERIFY(!whole.ok);
    QCOMPARE(whole.status, 404);
    QCOMPARE(whole.errorCode, QStringLiteral("file_not_found"));
    const QString message = QStringLiteral(
        "File not found for path=src/nope.txt. Use a workspace-relative path from Glob/Grep (or "
        "absolute under the workspace). Do not invent paths.");
    QCOMPARE(whole.errorMessage, message);
    QCOMPARE(whole.data.value("result_for_model").toString(), message);

    const ToolResult ranged = read(fixture, {{"path", "src/nope.txt"}, {"offset", 3}});
    QVERIFY(!ranged.ok);
    QCOMPARE(ranged.status, 404);
    QCOMPARE(ranged.errorCode, QStringLiteral("not_found"));
    QCOMPARE(ranged.errorMessage, QStringLiteral("File not found"));
    QVERIFY(!ranged.data.contains("result_for_model"));

    // The resolver's own failures pass unchanged.
    const ToolResult noParent = read(fixture, {{"path", "gone/nope.txt"}});
    QCOMPARE(noParent.errorCode, QStringLiteral("path_not_found"));
    QVERIFY(!noParent.errorMessage.startsWith(QStringLiteral("File not found for path=")));

    const ToolResult noPath = read(fixture, {{"path", "  "}, {"target_file", ""}});
    QCOMPARE(noPath.status, 400);
    QCOMPARE(noPath.errorCode, QStringLiteral("invalid_input"));
    QCOMPARE(noPath.errorMessage,
             QStringLiteral("path is required (also accepts file_path / target_file)"));
}

void TestAgentRead::stagedWrite()
{
    WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    const QString file = fixture.write(QStringLiteral("s.txt"), "disk one\ndisk two\n");
    PendingWrite staged;
    staged.absolutePath = file;
    staged.path = QStringLiteral("s.txt");
    staged.stagedText = QStringLiteral("staged one\r\nstaged two\r\nstaged three");
    staged.beforeText = QStringLiteral("disk one\ndisk two\n");
    fixture.pendingWrites()->stage(staged);

    QCOMPARE(contentOf(read(fixture, {{"path", "s.txt"}})),
             QStringLiteral("     1|staged one\n     2|staged two\n     3|staged three"));
    QCOMPARE(contentOf(read(fixture, {{"path", "s.txt"}, {"offset", 2}, {"limit", 1}})),
             QStringLiteral("     2|staged two"));
}

void TestAgentRead::allowlistRefuses()
{
    (*m_settings)->setPreference(QStringLiteral("read_allowlist"), QStringList{"docs/**"});
    WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    fixture.write(QStringLiteral("docs/a.md"), "ok\n");
    fixture.write(QStringLiteral("src/b.cpp"), "secret\n");
    const ToolResult refused = read(fixture, {{"path", "src/b.cpp"}});
    QCOMPARE(refused.status, 403);
    QCOMPARE(refused.errorCode, QStringLiteral("read_not_allowlisted"));
    QCOMPARE(refused.errorMessage, QStringLiteral("Path is outside the Read allowlist."));
    QVERIFY(read(fixture, {{"path", "docs/a.md"}}).ok);
}

void TestAgentRead::skillFileOutsideTheRoots()
{
    WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    // The user's own skills folder, under the private home every test run gets.
    const QString skill = SkillsProvider::userSkillsRoot() + QStringLiteral("/big/SKILL.md");
    QByteArray bytes("\xEF\xBB\xBFtitle\r\nbody\r");
    while (bytes.size() <= 2097152 + 10)
        bytes += QByteArray(63, 's') + '\n';
    QVERIFY(WorkspaceFixture::writeFile(skill, bytes));
    // Staged text of a skill file is not what is read.
    PendingWrite staged;
    staged.absolutePath = skill;
    staged.path = skill;
    staged.stagedText = QStringLiteral("staged");
    fixture.pendingWrites()->stage(staged);

    const ToolResult result = read(fixture, {{"path", skill}});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.data.value("path").toString(), skill);
    QCOMPARE(result.data.value("encoding").toString(), QStringLiteral("utf-8"));
    QCOMPARE(result.data.value("truncated"), QJsonValue(true));
    // 2 MiB kept, less the byte-order mark and the two carriage returns.
    QCOMPARE(result.data.value("size").toInteger(), 2097152 - 3 - 1);
    QVERIFY(contentOf(result).startsWith(QStringLiteral("     1|title\n     2|body\n     3|sss")));
    QVERIFY(contentOf(result).endsWith(QStringLiteral("use offset/limit to read more]")));

    // The same file, small, comes back whole.
    QVERIFY(WorkspaceFixture::writeFile(skill, "# Skill\nsteps\n"));
    const ToolResult small = read(fixture, {{"path", skill}});
    QCOMPARE(contentOf(small), QStringLiteral("     1|# Skill\n     2|steps"));
    QCOMPARE(small.data.value("truncated"), QJsonValue(false));
}

void TestAgentRead::skillLinkToASecretIsRefused()
{
    WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    const QByteArray secret("-----BEGIN PRIVATE KEY----- SECRET-MATERIAL-4711");
    const QString secretFile = fixture.outsidePath(QStringLiteral("home/.ssh/id_ed25519"));
    QVERIFY(WorkspaceFixture::writeFile(secretFile, secret));
    QVERIFY(fixture.mkdir(QStringLiteral(".agents/skills/x")));
    const QString link = fixture.path(QStringLiteral(".agents/skills/x/SKILL.md"));
    QVERIFY(QFile::link(secretFile, link));

    for (const QString &path : {link, QStringLiteral(".agents/skills/x/SKILL.md")}) {
        const ToolResult result = read(fixture, {{"path", path}});
        QVERIFY2(!result.ok, qPrintable(path));
        const QByteArray everything = QJsonDocument(result.data).toJson() + result.errorMessage.toUtf8()
                                      + QJsonDocument(result.error.toJson()).toJson();
        QVERIFY2(!everything.contains("SECRET-MATERIAL"), everything.constData());
        QVERIFY(!everything.contains(secret.toBase64().left(20)));
    }
}

void TestAgentRead::skillLinkToARealSkillIsRead()
{
    WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    // A skill in one trusted folder linked from another: the file really is a skill file.
    const QString real = SkillsProvider::userSkillsRoot() + QStringLiteral("/y/SKILL.md");
    QVERIFY(WorkspaceFixture::writeFile(real, "# Shared skill\n"));
    const QString linkFolder = QDir::homePath() + QStringLiteral("/.agents/skills/y");
    QVERIFY(QDir().mkpath(linkFolder));
    const QString link = linkFolder + QStringLiteral("/SKILL.md");
    QVERIFY(QFile::link(real, link));
    const ToolResult result = read(fixture, {{"path", link}});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(contentOf(result), QStringLiteral("     1|# Shared skill"));
    QCOMPARE(result.data.value("path").toString(), link);
}

void TestAgentRead::throughTheRegistry()
{
    WorkspaceFixture fixture;
    QVERIFY(fixture.isValid());
    fixture.write(QStringLiteral("r.txt"), "one\ntwo\n");
    ToolRegistry registry(nullptr, fixture.bus(), fixture.workspace());
    AgentToolDeps deps;
    deps.workspace = fixture.workspace();
    deps.eventBus = fixture.bus();
    deps.pendingWrites = fixture.pendingWrites();
    registerAgentTools(&registry, deps);
    registerAgentTools(nullptr, deps);

    const std::shared_ptr<ITool> tool = registry.find(QStringLiteral("Read"));
    QVERIFY(tool);
    QVERIFY(dynamic_cast<AgentReadTool *>(tool.get()));
    QCOMPARE(registry.definition(QStringLiteral("Read")).name, QStringLiteral("Read"));

    const ToolResult result
        = registry.invoke(QStringLiteral("Read"), {{"file_path", "r.txt"}, {"limit", 1}});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(contentOf(result), QStringLiteral("     1|one"));

    // The schema's required "path" is checked before the tool runs.
    const ToolResult missing = registry.invoke(QStringLiteral("Read"), {{"limit", 1}});
    QVERIFY(!missing.ok);
    QCOMPARE(missing.errorCode, QStringLiteral("missing_field"));

    // A second registration adds nothing.
    const qsizetype before = registry.toolNames().size();
    registerAgentTools(&registry, deps);
    QCOMPARE(registry.toolNames().size(), before);
    QCOMPARE(registry.find(QStringLiteral("Read")), tool);
}

QTEST_GUILESS_MAIN(TestAgentRead)

#include "tst_agent_read.moc"
