/*
 * Checks how McpManager reads, merges, approves, fingerprints and saves server entries held in
 * mcp.json files. Tests write such files below the home folder and in a workspace, call the
 * manager, and compare describe() lines, single fields or the exact bytes saved. An ".agents" file
 * wins over the ".vorlix" file beside it, and an approved workspace entry wins over a user entry.
 * Tests share the home folder, whose two config folders init() deletes each time, so the program
 * needs a home it may wipe. Tests about approvals also set VORLIX_SETTINGS_INI, and do so before
 * they create AppSettings.
 */
#include "../fakes/FakeFileBackend.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"

#include "mcp/McpManager.h"
#include "settings/AppSettings.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using TestSupport::WorkspaceFixture;

namespace {

// Follows the home folder the process runs with, so on Unix setting HOME moves all user files of
// these tests.
QString home(const QString &relative)
{
    return QDir::homePath() + QLatin1Char('/') + relative;
}

// QVERIFY returns from this helper only: a failed write marks the test as failed, but the caller
// carries on.
void writeJson(const QString &path, const QByteArray &bytes)
{
    QVERIFY(TestSupport::writeFile(path, bytes).size() > 0);
}

// QJsonObject keeps its members sorted by name, so the file lists the entries in that order
// however the test wrote them down.
QByteArray servers(const QJsonObject &entries)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("mcpServers"), entries}}).toJson();
}

// The program is inserted last and so wins over a "command" in the extra members. Without extras
// the entry has no transport, which leaves the choice to the reader.
QJsonObject command(const QString &program, const QJsonObject &more = {})
{
    QJsonObject entry = more;
    entry.insert(QStringLiteral("command"), program);
    return entry;
}

// One line per entry, sorted by name: "name|command|args joined by ,|url|transport".
QStringList describe(QList<McpServerConfig> configs)
{
    // The list was passed by value, so sorting leaves the caller's order alone. Upper case sorts
    // before lower case, which puts "Srv" ahead of "srv". Empty fields keep their bars, as in
    // "a|srv|||stdio"; env and approval are not shown and need checks of their own.
    std::sort(configs.begin(), configs.end(),
              [](const McpServerConfig &a, const McpServerConfig &b) { return a.name < b.name; });
    QStringList out;
    for (const McpServerConfig &c : configs)
        out.append(QStringList{c.name, c.command, c.args.join(QLatin1Char(',')), c.url, c.transport}
                       .join(QLatin1Char('|')));
    return out;
}

// The pointer leads into the list passed in. With a temporary from loadConfigs() it is valid only
// until the end of that statement, so use it there and do not store it. It is null when no entry
// has the name.
const McpServerConfig *find(const QList<McpServerConfig> &configs, const QString &name)
{
    for (const McpServerConfig &c : configs)
        if (c.name == name)
            return &c;
    return nullptr;
}

TestSupport::ProcessResult run(const QString &program, const QStringList &args)
{
    return TestSupport::runProcess(program, args);
}

// Deletes both folders with everything in them, including files set aside by a save. A folder that
// does not exist is no error.
void cleanHome()
{
    QDir(home(QStringLiteral(".vorlix"))).removeRecursively();
    QDir(home(QStringLiteral(".agents"))).removeRecursively();
}

} // namespace

// Keeps no members: what one test could leave to the next lies in the home folder and in the
// environment.
class TstMcpConfig : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test and before each data row, so a row of save() never meets
    // the file of the row before.
    void init() { cleanHome(); }

    // Each row pairs the file content with the describe() lines it should give. Without a usable
    // "transport", an entry with a url becomes sse, even if it also has a command, and an entry
    // with only a command becomes stdio.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("url only is sse")
            << servers({{"a", QJsonObject{{"url", "http://127.0.0.1:1/mcp"}}}})
            << QStringList{"a|||http://127.0.0.1:1/mcp|sse"};
        QTest::newRow("command only is stdio") << servers({{"a", command("srv")}}) << QStringList{"a|srv|||stdio"};
        QTest::newRow("command and url without transport is sse")
            << servers({{"a", command("srv", {{"url", "http://h"}})}}) << QStringList{"a|srv||http://h|sse"};
        // An empty string is still a string and is taken as given, so the line ends in a bar. The
        // number in the next row is no string, so the default applies.
        QTest::newRow("empty transport kept") << servers({{"a", command("srv", {{"transport", ""}})}})
                                              << QStringList{"a|srv|||"};
        QTest::newRow("number transport falls back")
            << servers({{"a", command("srv", {{"transport", 3}})}}) << QStringList{"a|srv|||stdio"};
        QTest::newRow("neither command nor url dropped")
            << servers({{"a", QJsonObject{{"args", QJsonArray{"x"}}}}, {"b", command("srv")}})
            << QStringList{"b|srv|||stdio"};
        // The 5 turns into an empty string instead of vanishing, so "y" stays the third argument:
        // "x,,y".
        QTest::newRow("non-string arg kept empty")
            << servers({{"a", command("srv", {{"args", QJsonArray{"x", 5, "y"}}})}})
            << QStringList{"a|srv|x,,y||stdio"};
        QTest::newRow("names differ in case")
            << servers({{"Srv", command("one")}, {"srv", command("two")}})
            << QStringList{"Srv|one|||stdio", "srv|two|||stdio"};
        // Reading leaves spaces in names alone; they are trimmed when a list is saved.
        QTest::newRow("name kept untrimmed") << servers({{" a ", command("srv")}}) << QStringList{" a |srv|||stdio"};
        // From here on the rows hold a wrong shape or unusable text. They give an empty list, as
        // no entry can be found under "mcpServers".
        QTest::newRow("top-level array") << QByteArray(R"([{"mcpServers":{"a":{"command":"x"}}}])") << QStringList{};
        QTest::newRow("mcpServers array") << QByteArray(R"({"mcpServers":[{"command":"x"}]})") << QStringList{};
        QTest::newRow("not json") << QByteArray("{mcpServers:") << QStringList{};
        QTest::newRow("empty file") << QByteArray() << QStringList{};
    }

    void parse()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("mcp.json"));
        // The empty row is written as one space, so it tests a blank file and not one of zero
        // bytes.
        writeJson(path, content.isEmpty() ? QByteArray(" ") : content);
        QCOMPARE(describe(McpManager::parseMcpJsonFile(path)), expected);
    }

    // An absent file gives the same empty list as a broken one, so callers need not check for it
    // first.
    void missingFileGivesNothing()
    {
        QVERIFY(McpManager::parseMcpJsonFile(home(QStringLiteral("nope/mcp.json"))).isEmpty());
    }

    // The name "a" stands in all four files with a different program in each, so the command in
    // the result tells which file won.
    void mergeOrder()
    {
        qunsetenv("VORLIX_SETTINGS_INI");
        QTemporaryDir settingsDir;
        // Points the settings to a scratch file before AppSettings is created, to keep approvals
        // out of any real settings.
        qputenv("VORLIX_SETTINGS_INI", settingsDir.filePath(QStringLiteral("settings.ini")).toUtf8());
        AppSettings settings;
        WorkspaceFixture ws;
        QVERIFY(ws.isValid());

        // The env of this "a" is there to be lost: a later check makes sure that it does not leak
        // into the workspace entry that replaces it.
        writeJson(home(QStringLiteral(".vorlix/mcp.json")),
                  servers({{"a", command("user-vorlix", {{"env", QJsonObject{{"TOKEN", "t"}}}})},
                           {"b", command("user-b")}}));
        writeJson(home(QStringLiteral(".agents/mcp.json")), servers({{"a", command("user-agents")}}));
        ws.write(QStringLiteral(".vorlix/mcp.json"), servers({{"a", command("project-vorlix")}, {"c", command("project-c")}}));
        ws.write(QStringLiteral(".agents/mcp.json"), servers({{"a", command("project-agents")}}));

        // One manager serves the whole test and sees later edits, because loadConfigs() reads the
        // files again on each call.
        McpManager manager(ws.workspace());
        QList<McpServerConfig> configs = manager.loadConfigs();
        // Unapproved project entries shadow nothing; "c" is listed but not approved.
        QCOMPARE(describe(configs), (QStringList{"a|user-agents|||stdio", "b|user-b|||stdio", "c|project-c|||stdio"}));
        // User entries count as approved without being asked about; workspace entries do not.
        QVERIFY(find(configs, "a")->approved);
        QVERIFY(!find(configs, "c")->approved);
        // The user list leaves out ".agents", so it still shows "user-vorlix" where the merged
        // list has "user-agents".
        QCOMPARE(describe(manager.loadUserConfigs()), (QStringList{"a|user-vorlix|||stdio", "b|user-b|||stdio"}));

        // Two workspace files define "a". Approving by name applies to the ".agents" entry, the
        // one that takes precedence.
        QVERIFY(manager.approveProjectServer(QStringLiteral("a")));
        configs = manager.loadConfigs();
        // The workspace ".agents" entry wins whole: nothing of the user's entry is kept.
        QCOMPARE(find(configs, "a")->command, QStringLiteral("project-agents"));
        QVERIFY(find(configs, "a")->env.isEmpty());
        QVERIFY(find(configs, "a")->approved);

        // Approving the ".agents" entry does not approve the ".vorlix" one of the same name.
        ws.write(QStringLiteral(".agents/mcp.json"), servers({}));
        // The workspace ".vorlix" file still defines "a", but unapproved, so the result falls back
        // to the user's entry.
        configs = manager.loadConfigs();
        QCOMPARE(find(configs, "a")->command, QStringLiteral("user-agents"));

        // Approving a name that no workspace file defines reports false.
        QVERIFY(!manager.approveProjectServer(QStringLiteral("nothing-by-this-name")));
        qunsetenv("VORLIX_SETTINGS_INI");
    }

    // Follows one entry through its states: no settings, waiting, approved, edited, approved
    // again, revoked.
    void approvals()
    {
        QTemporaryDir settingsDir;
        qputenv("VORLIX_SETTINGS_INI", settingsDir.filePath(QStringLiteral("settings.ini")).toUtf8());
        WorkspaceFixture ws;
        QVERIFY(ws.isValid());
        ws.write(QStringLiteral(".vorlix/mcp.json"), servers({{"p", command("project-p")}}));
        {
            // No settings object: nothing is approved, and nothing can be.
            McpManager manager(ws.workspace());
            QVERIFY(!find(manager.loadConfigs(), "p")->approved);
            QVERIFY(!manager.approveProjectServer(QStringLiteral("p")));
        }
        // Not handed to the manager, yet it has to exist: the block above shows that approval
        // fails without it.
        AppSettings settings;
        McpManager manager(ws.workspace());
        QVERIFY(!find(manager.loadConfigs(), "p")->approved);
        QVERIFY(manager.approveProjectServer(QStringLiteral("p")));
        QVERIFY(find(manager.loadConfigs(), "p")->approved);
        // One approval makes one record in the list kept under "mcpServers".
        QCOMPARE(settings.trustList(QStringLiteral("mcpServers")).size(), 1);

        // An edited entry needs approval again.
        ws.write(QStringLiteral(".vorlix/mcp.json"),
                 servers({{"p", command("project-p", {{"args", QJsonArray{"--more"}}})}}));
        // Approval is bound to the content and not just to the name, so adding "--more" to the
        // same program puts the entry back to waiting.
        QVERIFY(!find(manager.loadConfigs(), "p")->approved);
        QVERIFY(manager.approveProjectServer(QStringLiteral("p")));
        QVERIFY(find(manager.loadConfigs(), "p")->approved);
        QVERIFY(manager.revokeProjectServer(QStringLiteral("p")));
        QVERIFY(!find(manager.loadConfigs(), "p")->approved);
        qunsetenv("VORLIX_SETTINGS_INI");
    }

    // Opens one path twice, first as a local folder and then as a folder on a host. The files do
    // exist on this machine, so a manager that looked only at the path would list them for the
    // remote workspace too.
    void remoteWorkspaceReadsNoProjectFile()
    {
        QTemporaryDir root;
        // Resolves symbolic links first, so that the files and both workspaces go by the same
        // path.
        const QString canonical = QFileInfo(root.path()).canonicalFilePath();
        writeJson(canonical + QStringLiteral("/.vorlix/mcp.json"), servers({{"p", command("project-p")}}));
        writeJson(canonical + QStringLiteral("/.agents/mcp.json"), servers({{"q", command("project-q")}}));

        WorkspaceService local(nullptr);
        QVERIFY(local.open(canonical).ok);
        // Finding two entries proves the files readable, so the empty lists below come from the
        // workspace being remote. The home folder is empty here and adds none.
        QCOMPARE(McpManager(&local).loadConfigs().size(), 2);

        // The same path as a host folder: it names a folder on another machine.
        WorkspaceService service(nullptr);
        auto *remote = new FakeFileBackend(&service);
        remote->addEntry(canonical, true);
        const WorkspaceOpenResult opened
            = service.openSsh(WorkspaceHandle::parse(QStringLiteral("ssh+devbox://") + canonical), remote);
        QVERIFY2(opened.ok, qPrintable(opened.errorMessage));
        QVERIFY(service.fileBackend()->isRemote());
        QVERIFY(McpManager(&service).loadConfigs().isEmpty());
        QVERIFY(McpManager(&service).projectServers().isEmpty());
    }

    // projectServers() returns the entries of both workspace files, even when they share a name,
    // whereas loadConfigs() gives one entry per name. Each of them can thus be shown with its own
    // state.
    void projectServersListsBothFilesForApproval()
    {
        QTemporaryDir settingsDir;
        qputenv("VORLIX_SETTINGS_INI", settingsDir.filePath(QStringLiteral("settings.ini")).toUtf8());
        WorkspaceFixture ws;
        QVERIFY(ws.isValid());
        // A user entry of the same name is not a project server.
        writeJson(home(QStringLiteral(".vorlix/mcp.json")), servers({{"p", command("user-p")}}));
        ws.write(QStringLiteral(".vorlix/mcp.json"), servers({{"p", command("project-p")}, {"a", command("project-a")}}));
        ws.write(QStringLiteral(".agents/mcp.json"), servers({{"p", command("agents-p")}}));
        AppSettings settings;
        McpManager manager(ws.workspace());
        // "a" is defined in one file only, so this leaves both entries named "p" waiting.
        QVERIFY(manager.approveProjectServer(QStringLiteral("a")));
        QStringList seen;
        // Keeps just the last folder and the file name, because the workspace path differs from
        // run to run. A line reads ".vorlix/mcp.json|a|project-a|approved".
        for (const McpProjectServer &server : manager.projectServers())
            seen << QStringLiteral("%1|%2|%3|%4").arg(QFileInfo(server.filePath).dir().dirName() + QLatin1Char('/')
                                                          + QFileInfo(server.filePath).fileName(),
                                                      server.config.name, server.config.command,
                                                      server.config.approved ? QStringLiteral("approved")
                                                                             : QStringLiteral("waiting"));
        // Members in the reader's order within a file, the ".vorlix" file first.
        QCOMPARE(seen, (QStringList{".vorlix/mcp.json|a|project-a|approved", ".vorlix/mcp.json|p|project-p|waiting",
                                    ".agents/mcp.json|p|agents-p|waiting"}));
        // Without a workspace there are no project files to read.
        QVERIFY(McpManager(nullptr).projectServers().isEmpty());
        qunsetenv("VORLIX_SETTINGS_INI");
    }

    // Each row gives two lists and whether their fingerprints must agree. The variants differ from
    // "a" in one field, so a failing row names the field that the fingerprint misses.
    void fingerprint_data()
    {
        QTest::addColumn<QList<McpServerConfig>>("first");
        QTest::addColumn<QList<McpServerConfig>>("second");
        QTest::addColumn<bool>("same");
        // The values go by position: name, command, args, env, url, transport, approved. Moving a
        // field in the struct would change their meaning here and in the rows of save_data().
        McpServerConfig a{"a", "srv", {"x"}, QJsonObject{{"K", "1"}}, "", "stdio", true};
        McpServerConfig b{"b", "", {}, {}, "http://h", "sse", true};
        McpServerConfig envChanged = a;
        envChanged.env = QJsonObject{{"K", "2"}};
        McpServerConfig argsChanged = a;
        argsChanged.args = QStringList{"y"};
        McpServerConfig unapproved = a;
        unapproved.approved = false;
        QTest::newRow("order-invariant") << QList<McpServerConfig>{a, b} << QList<McpServerConfig>{b, a} << true;
        QTest::newRow("env value changes") << QList<McpServerConfig>{a, b} << QList<McpServerConfig>{envChanged, b} << false;
        QTest::newRow("args change") << QList<McpServerConfig>{a} << QList<McpServerConfig>{argsChanged} << false;
        QTest::newRow("approval changes") << QList<McpServerConfig>{a} << QList<McpServerConfig>{unapproved} << false;
        QTest::newRow("entry added") << QList<McpServerConfig>{a} << QList<McpServerConfig>{a, b} << false;
    }

    void fingerprint()
    {
        QFETCH(QList<McpServerConfig>, first);
        QFETCH(QList<McpServerConfig>, second);
        QFETCH(bool, same);
        const QString one = McpManager::fingerprintConfigs(first);
        // The length is checked besides the pattern, because $ would also match before a final
        // line break.
        QCOMPARE(one.size(), 64);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(one).hasMatch());
        QCOMPARE(one == McpManager::fingerprintConfigs(second), same);
    }

    // The expected bytes fix the layout: four spaces of indent, members in sorted order, a newline
    // at the end. Empty fields such as args or url are left out, not written as empty values.
    void save_data()
    {
        QTest::addColumn<QList<McpServerConfig>>("configs");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty list") << QList<McpServerConfig>{} << QByteArray("{\n    \"mcpServers\": {\n    }\n}\n");
        // "  a  " is saved as "a", and a name of blanks only is dropped with its entry.
        QTest::newRow("trimmed and blank names")
            << QList<McpServerConfig>{{"  a  ", "srv", {}, {}, "", "stdio", true},
                                      {"   ", "lost", {}, {}, "", "stdio", true}}
            << QByteArray("{\n    \"mcpServers\": {\n        \"a\": {\n            \"command\": \"srv\",\n"
                          "            \"transport\": \"stdio\"\n        }\n    }\n}\n");
        // An empty transport is filled in on saving: sse for the entry with a url, stdio for the
        // one with a command. The reader, by contrast, keeps an empty transport that it finds in a
        // file.
        QTest::newRow("default transports")
            << QList<McpServerConfig>{{"h", "", {}, {}, "http://h", "", true},
                                      {"s", "srv", {"--x"}, QJsonObject{{"TOKEN", "secret"}}, "", "", true}}
            << QByteArray("{\n    \"mcpServers\": {\n        \"h\": {\n            \"transport\": \"sse\",\n"
                          "            \"url\": \"http://h\"\n        },\n        \"s\": {\n"
                          "            \"args\": [\n                \"--x\"\n            ],\n"
                          "            \"command\": \"srv\",\n            \"env\": {\n"
                          "                \"TOKEN\": \"secret\"\n            },\n"
                          "            \"transport\": \"stdio\"\n        }\n    }\n}\n");
    }

    void save()
    {
        QFETCH(QList<McpServerConfig>, configs);
        QFETCH(QByteArray, expected);
        McpManager manager;
        QString error;
        // init() has removed the folder, so saving has to create it as well as the file.
        QVERIFY2(manager.saveUserConfigs(configs, &error), qPrintable(error));
        const QString path = McpManager::userConfigPath();
        QCOMPARE(TestSupport::WorkspaceFixture::readFile(path), expected);
        // Tokens live in "env": only the user may read the file or list its folder.
        QCOMPARE(run(QStringLiteral("stat"), {"-c", "%a", path}).out.trimmed(), QByteArray("600"));
        QCOMPARE(run(QStringLiteral("stat"), {"-c", "%a", QFileInfo(path).path()}).out.trimmed(), QByteArray("700"));
        // A second JSON parser reads the file, so the check does not rest on Qt accepting its own
        // output.
        QCOMPARE(run(QStringLiteral("/usr/bin/python3"), {"-m", "json.tool", path}).exitCode, 0);
        // What was saved reads back.
        QCOMPARE(manager.loadUserConfigs().size(), int(std::count_if(configs.cbegin(), configs.cend(), [](const McpServerConfig &c) {
                     return !c.name.trimmed().isEmpty();
                 })));
    }

    // Saving merges into the file that is there. Members the config has no field for stay, both at
    // the top level and inside a server, while a server missing from the list, here "gone", is
    // removed.
    void saveKeepsUnknownMembers()
    {
        const QString path = McpManager::userConfigPath();
        writeJson(path, R"({"theme":"dark","mcpServers":{"a":{"command":"old","disabled":true,"args":["-v"]},
                            "gone":{"command":"x"}}})");
        // Starts with mode 644, to show that saving also narrows the rights of an existing file.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        McpManager manager;
        QVERIFY(manager.saveUserConfigs({{"a", "new", {}, {}, "", "stdio", true}}));
        const QJsonObject doc = QJsonDocument::fromJson(TestSupport::WorkspaceFixture::readFile(path)).object();
        QCOMPARE(doc.value("theme").toString(), QStringLiteral("dark"));
        const QJsonObject serversObject = doc.value("mcpServers").toObject();
        QCOMPARE(serversObject.keys(), QStringList{"a"});
        const QJsonObject a = serversObject.value("a").toObject();
        // "args" is gone because the new config has none, while "disabled" stays because the
        // config does not know it.
        QCOMPARE(a, (QJsonObject{{"command", "new"}, {"disabled", true}, {"transport", "stdio"}}));
        QCOMPARE(run(QStringLiteral("stat"), {"-c", "%a", path}).out.trimmed(), QByteArray("600"));
    }

    // A file that cannot be parsed cannot be merged. Its bytes are kept under another name, and
    // the new list is written as a fresh file.
    void saveSetsCorruptFileAside()
    {
        const QString path = McpManager::userConfigPath();
        writeJson(path, "{\"mcpServers\": {\"a\": ");
        McpManager manager;
        QVERIFY(manager.saveUserConfigs({{"a", "srv", {}, {}, "", "stdio", true}}));
        // The end of the name varies, hence the pattern. Exactly one match is expected, as init()
        // cleared the folder.
        const QStringList aside = QDir(QFileInfo(path).path())
                                      .entryList({QStringLiteral("mcp.json.corrupt-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(TestSupport::WorkspaceFixture::readFile(QFileInfo(path).path() + QLatin1Char('/') + aside[0]),
                 QByteArray("{\"mcpServers\": {\"a\": "));
        QCOMPARE(describe(manager.loadUserConfigs()), QStringList{"a|srv|||stdio"});
    }

    void saveFailureNamesThePath()
    {
        // A file where the folder should be: nothing can be written below it.
        writeJson(home(QStringLiteral(".vorlix")), "not a folder");
        McpManager manager;
        QString error;
        QVERIFY(!manager.saveUserConfigs({{"a", "srv", {}, {}, "", "stdio", true}}, &error));
        // The message names the file that was to be written, not the folder that stood in the way.
        QCOMPARE(error, QStringLiteral("Cannot write %1").arg(McpManager::userConfigPath()));
        // cleanHome() removes folders and would leave this plain file behind, where it would block
        // later tests that need the folder.
        QFile::remove(home(QStringLiteral(".vorlix")));
    }
};

QTEST_GUILESS_MAIN(TstMcpConfig)
#include "tst_mcp_config.moc"
