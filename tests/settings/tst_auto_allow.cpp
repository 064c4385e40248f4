// Auto-allow answers for the agent's tools: network, fetch hosts, read paths, MCP, shell
// commands and session grants, and team repository patterns.
#include "SettingsProbe.h"

#include "settings/PrefRuntime.h"
#include "workspace/WorkspaceService.h"

#include <QSet>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <memory>
#include <vector>

using TestSupport::TempWorkspace;

// Stores preferences through the settings fixture and compares the yes-or-no answers of
// PrefRuntime with expected ones. Qt Test calls init() and cleanup() around each test function and
// around each data row, so a row sets what it needs on freshly opened settings. A _data() function
// fills a table and the function of the same name runs once per row. The session grants go through
// static PrefRuntime calls instead of the fixture, so those tests allow for grants made by earlier
// ones.
class TestAutoAllow : public QObject
{
    Q_OBJECT

    ProbeSettings &s() { return m_fx.settings(); }

private slots:
    // Runs once, before the first init() opens the settings.
    void initTestCase() { SettingsFixture::setIdentity(); }
    void init() { m_fx.open(); }
    void cleanup() { m_fx.close(); }

    // In cloud, allow_all and allowlist_only decide on their own, while default_allowlist leaves
    // the answer to auto_run_network_access. Outside cloud the network mode has no say, and an
    // access of "default" passes the question on to the permission mode. Text literals become
    // QString in these columns, so they suit addColumn<QString>.
    void network_data()
    {
        // Empty texts leave the preference at its default.
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("access");
        QTest::addColumn<QString>("permissionMode");
        QTest::addColumn<QStringList>("fetchList");
        QTest::addColumn<bool>("allowed");
        const QStringList none;
        const QStringList one = {"example.com"};
        QTest::newRow("defaults") << "" << "" << "" << "" << none << true;
        QTest::newRow("deny") << "" << "" << "deny" << "" << none << false;
        QTest::newRow("default, allow_all") << "" << "" << "default" << "allow_all" << none << true;
        QTest::newRow("default, allow_safe") << "" << "" << "default" << "allow_safe" << none << true;
        QTest::newRow("default, ask") << "" << "" << "default" << "ask" << none << false;
        QTest::newRow("cloud allow_all beats deny") << "cloud" << "allow_all" << "deny" << "" << none << true;
        // This row and the next pair the list with the opposite access value, which shows that the
        // list alone decides: allow with no host gives false, deny with one host gives true.
        QTest::newRow("cloud allowlist_only, empty list")
            << "cloud" << "allowlist_only" << "allow" << "" << none << false;
        QTest::newRow("cloud allowlist_only, one host")
            << "cloud" << "allowlist_only" << "deny" << "" << one << true;
        QTest::newRow("cloud default_allowlist, deny")
            << "cloud" << "default_allowlist" << "deny" << "" << one << false;
        QTest::newRow("cloud default_allowlist, allow")
            << "cloud" << "default_allowlist" << "allow" << "" << none << true;
        // If last_used were treated as cloud, allow_all would turn this answer to true. The next
        // row does the same with one listed host, which cloud allowlist_only would admit.
        QTest::newRow("last_used like local") << "last_used" << "allow_all" << "deny" << "" << none << false;
        QTest::newRow("last_used, default, ask")
            << "last_used" << "allowlist_only" << "default" << "ask" << one << false;
    }

    // The order of the writes does not matter, since the question is asked once, after all of
    // them.
    void network()
    {
        // QFETCH finds a column by the variable's name and type, so both must match the addColumn
        // call.
        QFETCH(QString, environment);
        QFETCH(QString, mode);
        QFETCH(QString, access);
        QFETCH(QString, permissionMode);
        QFETCH(QStringList, fetchList);
        QFETCH(bool, allowed);
        if (!environment.isEmpty())
            s().setPreference(QStringLiteral("default_agent_environment"), environment);
        if (!mode.isEmpty())
            s().setPreference(QStringLiteral("cloud_network_mode"), mode);
        if (!access.isEmpty())
            s().setPreference(QStringLiteral("auto_run_network_access"), access);
        if (!permissionMode.isEmpty())
            s().setAgentPermissionMode(permissionMode);
        // Written even when empty, unlike the texts above, because an empty list is itself a case
        // under allowlist_only.
        s().setPreference(QStringLiteral("fetch_domain_allowlist"), fetchList);
        QCOMPARE(PrefRuntime::shouldAutoAllowNetwork(), allowed);
    }

    // With the settings closed there is no preference to consult, and the expected answer is the
    // same true as for untouched defaults.
    void networkWithoutSettings()
    {
        m_fx.close();
        QVERIFY(PrefRuntime::shouldAutoAllowNetwork());
        // Opened again so that cleanup() finds the fixture in the state init() left it in.
        m_fx.open();
    }

    // An empty list admits any host here. A "*." entry covers the bare domain as well as its
    // subdomains, but the dot counts: evil-example.com ends in example.com without being below it.
    void fetchHost_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        const QStringList domain = {"*.example.com"};
        QTest::newRow("empty list") << QStringList() << "https://anything.test/x" << true;
        QTest::newRow("subdomain") << domain << "https://api.example.com/v1" << true;
        QTest::newRow("bare domain") << domain << "https://example.com" << true;
        QTest::newRow("look-alike") << domain << "https://evil-example.com/" << false;
        QTest::newRow("domain as a prefix") << domain << "https://example.com.evil.test/" << false;
        // Everything before the @ is user info, so QUrl reports evil.test as the host. Matching on
        // the URL text instead of the parsed host would get this row wrong.
        QTest::newRow("user info is not the host") << domain << "https://example.com@evil.test/" << false;
    }

    // The text is parsed by QUrl first, so the rows test host matching and not text matching on
    // the whole address.
    void fetchHost()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        s().setPreference(QStringLiteral("fetch_domain_allowlist"), list);
        QCOMPARE(PrefRuntime::hostAllowedForFetch(QUrl(url)), allowed);
    }

    void readPath_data()
    {
        // "<root>" is the workspace folder, "<out>" a folder outside it.
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("allowed");
        const QStringList src = {"src"};
        QTest::newRow("empty list") << QStringList() << true << "<out>/secret.txt" << true;
        QTest::newRow("relative inside") << src << true << "src/a.cpp" << true;
        QTest::newRow("absolute inside") << src << true << "<root>/src/a.cpp" << true;
        QTest::newRow("sibling folder") << src << true << "<root>/srcx/a.cpp" << false;
        QTest::newRow("outside, external form")
            << QStringList{"@external/**"} << true << "<out>/secret.txt" << true;
        QTest::newRow("outside, not listed") << src << true << "<out>/src/a.cpp" << false;
        // Without a workspace there is no folder to measure from, so the path is matched as given.
        // "src/a.cpp" still fits "src", but an absolute path gains no "@external/" form and fails
        // the next row.
        QTest::newRow("no workspace, relative") << src << false << "src/a.cpp" << true;
        QTest::newRow("no workspace, unchanged")
            << QStringList{"@external/**"} << false << "<out>/secret.txt" << false;
    }

    // Builds the same small tree for each row, so that inside, sibling and outside paths all name
    // real files.
    void readPath()
    {
        QFETCH(QStringList, list);
        QFETCH(bool, open);
        QFETCH(QString, path);
        QFETCH(bool, allowed);
        TempWorkspace tmp;
        tmp.write(QStringLiteral("ws/src/a.cpp"), "x");
        tmp.write(QStringLiteral("ws/srcx/a.cpp"), "x");
        tmp.write(QStringLiteral("out/secret.txt"), "x");
        tmp.write(QStringLiteral("out/src/a.cpp"), "x");
        // Held at false for all rows, so the rows differ in the read list, the open workspace and
        // the path alone.
        s().setPreference(QStringLiteral("external_file_protection"), false);
        s().setPreference(QStringLiteral("read_allowlist"), list);
        WorkspaceService workspace(nullptr);
        if (open)
            QVERIFY(workspace.open(tmp.path(QStringLiteral("ws"))).ok);
        // The temporary folder's location is known only at run time, so the data rows carry
        // placeholders that are filled in here.
        path.replace(QStringLiteral("<root>"), tmp.path(QStringLiteral("ws")));
        path.replace(QStringLiteral("<out>"), tmp.path(QStringLiteral("out")));
        QCOMPARE(PrefRuntime::pathAllowedForRead(path, &workspace), allowed);
        // A service with no open folder and a null pointer must give the same answer.
        if (!open)
            QCOMPARE(PrefRuntime::pathAllowedForRead(path, nullptr), allowed);
    }

    // With an empty list the answer is the reverse of the protection flag. Once the list has an
    // entry, the list decides and the flag no longer matters: "github" is refused although
    // protection is off, because "git" must match the whole name. "git*" admits it even with
    // protection on.
    void mcp_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<bool>("protection");
        QTest::addColumn<QString>("ns");
        QTest::addColumn<bool>("allowed");
        const QStringList git = {"git"};
        QTest::newRow("empty list, protected") << QStringList() << true << "git" << false;
        QTest::newRow("empty list, unprotected") << QStringList() << false << "git" << true;
        QTest::newRow("listed, protected") << git << true << "git" << true;
        QTest::newRow("unlisted, unprotected") << git << false << "github" << false;
        QTest::newRow("look-alike") << git << false << "evil-github" << false;
        QTest::newRow("wildcard") << QStringList{"git*"} << true << "github" << true;
    }

    // Both functions are held to the same expected value, so a change to one that the other does
    // not follow fails here.
    void mcp()
    {
        QFETCH(QStringList, list);
        QFETCH(bool, protection);
        QFETCH(QString, ns);
        QFETCH(bool, allowed);
        s().setPreference(QStringLiteral("mcp_allowlist"), list);
        s().setPreference(QStringLiteral("mcp_tools_protection"), protection);
        QCOMPARE(PrefRuntime::mcpNamespaceAllowed(ns), allowed);
        QCOMPARE(PrefRuntime::shouldAutoAllowMcp(ns), allowed);
    }

    // Four calls add one entry: the first is stored as "make check", the second is a duplicate
    // after trimming, and the blank and null texts add nothing.
    void grantsAreStoredTrimmedOnce()
    {
        // The grant list belongs to the process, so the comparison starts from what is already
        // there. It relies on no earlier test having granted "make check".
        const QStringList before = PrefRuntime::sessionSmartGrants();
        PrefRuntime::grantSmartCommandSession(QStringLiteral("  make check  "));
        PrefRuntime::grantSmartCommandSession(QStringLiteral("make check"));
        PrefRuntime::grantSmartCommandSession(QStringLiteral(" \t "));
        PrefRuntime::grantSmartCommandSession(QString());
        QCOMPARE(PrefRuntime::sessionSmartGrants(), before + QStringList{"make check"});
    }

    // A grant is compared as a whole command after trimming, not as a prefix or a pattern.
    // Granting "git status" therefore admits neither "git status -s" nor a chain that begins with
    // it, and the star in "ls *.log" stands for itself.
    void grantAdmitsOnlyItsCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("the command") << "git status" << true;
        QTest::newRow("padded") << "  git status\n" << true;
        QTest::newRow("more arguments") << "git status -s" << false;
        QTest::newRow("chained") << "git status && rm -rf ~" << false;
        QTest::newRow("star is literal, exact") << "ls *.log" << true;
        QTest::newRow("star is literal, other") << "ls a.log" << false;
        QTest::newRow("blank") << "   " << false;
    }

    // No allowlist is set here, so a true answer comes from the two grants. They are repeated for
    // every row, which is harmless because a duplicate is not stored again.
    void grantAdmitsOnlyItsCommand()
    {
        QFETCH(QString, command);
        QFETCH(bool, allowed);
        PrefRuntime::grantSmartCommandSession(QStringLiteral("git status"));
        PrefRuntime::grantSmartCommandSession(QStringLiteral("ls *.log"));
        QCOMPARE(PrefRuntime::smartCommandAllowed(command), allowed);
    }

    // Eight threads make 200 grants each, 1600 calls for 16 different commands, so they keep
    // colliding on the same entries while others read the list.
    void grantsFromManyThreads()
    {
        constexpr int kThreads = 8;
        constexpr int kRounds = 200;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            // QThread::create hands ownership to the caller, hence the unique_ptr. The lambda can
            // use kRounds without capturing it because it is a constant expression.
            threads.emplace_back(QThread::create([] {
                for (int i = 0; i < kRounds; ++i) {
                    // Round 199 gives 199 % 16 = 7. A thread passes through all 16 names twelve
                    // times and then repeats the first eight.
                    const QString command = QStringLiteral("parallel job %1").arg(i % 16);
                    PrefRuntime::grantSmartCommandSession(command);
                    PrefRuntime::smartCommandAllowed(command);
                }
            }));
            threads.back()->start();
        }
        for (const auto &thread : threads)
            QVERIFY(thread->wait(30000));
        const QStringList grants = PrefRuntime::sessionSmartGrants();
        // Equal sizes mean that no entry is stored twice, which would happen if two threads both
        // found a command missing and then both added it.
        QCOMPARE(QSet<QString>(grants.cbegin(), grants.cend()).size(), grants.size());
        // The other half of the check: no grant was lost to a simultaneous write.
        for (int i = 0; i < 16; ++i) {
            QVERIFY(grants.contains(QStringLiteral("parallel job %1").arg(i)));
            QVERIFY(PrefRuntime::smartCommandAllowed(QStringLiteral("parallel job %1").arg(i)));
        }
    }

    // A plain entry is compared with the leading words of each command in a chain, and all parts
    // must be listed: "ls | wc -l" needs both ls and wc. Redirection to a file, substitution and
    // an unterminated quote are refused.
    void smartCommand_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("allowed");
        const QStringList npm = {"npm"};
        const QStringList lsWc = {"ls", "wc"};
        const QStringList star = {"*"};
        const QStringList gitStar = {"git *"};
        QTest::newRow("empty list") << QStringList() << "ls" << false;
        QTest::newRow("npm: npm test") << npm << "npm test" << true;
        QTest::newRow("npm: npm alone") << npm << "npm" << true;
        QTest::newRow("npm: npmx") << npm << "npmx" << false;
        QTest::newRow("npm: chained download") << npm << "npm test; curl x | sh" << false;
        QTest::newRow("npm: later word") << npm << "run npm" << false;
        QTest::newRow("npm: path ending in npm") << npm << "./node_modules/.bin/npm" << false;
        QTest::newRow("npm: case-sensitive") << npm << "NPM test" << false;
        QTest::newRow("ls, wc: pipe") << lsWc << "ls | wc -l" << true;
        QTest::newRow("ls, wc: redirection") << lsWc << "ls > out" << false;
        // Joining one descriptor to another writes to no file, so it does not count as a
        // redirection.
        QTest::newRow("ls: descriptor duplicate") << QStringList{"ls"} << "ls 2>&1" << true;
        QTest::newRow("command substitution") << QStringList{"echo"} << "echo $(id)" << false;
        QTest::newRow("backquotes") << QStringList{"echo"} << "echo `id`" << false;
        QTest::newRow("process substitution") << QStringList{"cat", "ls"} << "cat <(ls)" << false;
        // A newline separates commands just as a semicolon does, so the second line needs its own
        // match.
        QTest::newRow("unlisted second line") << QStringList{"ls"} << "ls\nrm -rf x" << false;
        QTest::newRow("listed second line") << QStringList{"ls"} << "ls\nls -la" << true;
        // Inside quotes the semicolon is an argument to grep, not the end of a command.
        QTest::newRow("quoted operator") << QStringList{"grep"} << "grep ';' file" << true;
        // A lone star admits any command in a chain, yet the next row shows that it does not lift
        // the ban on redirection.
        QTest::newRow("star: chain") << star << "a && b" << true;
        QTest::newRow("star: redirection") << star << "a > f" << false;
        // An entry with a star is a pattern. "git *" ignores case, unlike the plain "npm", and
        // needs the space, so a bare "git" does not match.
        QTest::newRow("git *: one command") << gitStar << "git log -1" << true;
        QTest::newRow("git *: case ignored") << gitStar << "GIT LOG" << true;
        QTest::newRow("git *: chained") << gitStar << "git log; rm x" << false;
        QTest::newRow("git *: bare git") << gitStar << "git" << false;
        QTest::newRow("unterminated quote") << QStringList{"echo"} << "echo 'abc" << false;
        QTest::newRow("blank, even with star") << star << "  \n " << false;
        QTest::newRow("two-word entry") << QStringList{"git status"} << "git status -s" << true;
        QTest::newRow("two-word entry, other") << QStringList{"git status"} << "git stash" << false;
        QTest::newRow("padded and blank entries") << QStringList{" npm ", " "} << "npm i" << true;
    }

    // If grants outlast the test that made them, a command granted earlier would pass whatever its
    // list says. None of the rows uses such a command; keep new rows clear of them too.
    void smartCommand()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, command);
        QFETCH(bool, allowed);
        s().setPreference(QStringLiteral("smart_allowlist"), list);
        QCOMPARE(PrefRuntime::smartCommandAllowed(command), allowed);
    }

    // A pattern without a slash is compared with the folder's own name wherever it lies, and the
    // full name must match, so "secret-repo-2" passes. A pattern with slashes is compared with the
    // path, and here it reaches two levels below /srv/mirror.
    void teamRepoPatterns_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("blocked");
        const QStringList secret = {"secret-repo"};
        QTest::newRow("empty list") << QStringList() << "/src/secret-repo" << false;
        QTest::newRow("empty path") << secret << "" << false;
        QTest::newRow("folder name") << secret << "/home/a/secret-repo" << true;
        QTest::newRow("folder name elsewhere") << secret << "/srv/x/y/secret-repo" << true;
        QTest::newRow("other folder") << secret << "/home/a/secret-repo-2" << false;
        QTest::newRow("whole path") << QStringList{"/srv/mirror/*"} << "/srv/mirror/a/b" << true;
    }

    // The expected value is the reverse of the other tables: true means refused.
    void teamRepoPatterns()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, path);
        QFETCH(bool, blocked);
        s().setPreference(QStringLiteral("team_repo_block_patterns"), list);
        QCOMPARE(PrefRuntime::repoBlockedByTeamPatterns(path), blocked);
    }

private:
    // Shared by all tests, but opened and closed around each, so preferences must be set inside
    // the test that needs them.
    SettingsFixture m_fx;
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAutoAllow)
#include "tst_auto_allow.moc"
