/*
 * Checks the prompt text built from a rules snapshot, and the glob matching that decides which
 * requestable rules are written out in full. The snapshots are filled by hand, so no rule file is
 * read from disk and the expected text can be compared line by line. One table of glob rows serves
 * two slots: the first checks the provider against the expected results, the second checks those
 * same results against Python's pathspec module.
 */
#include "agent/RulesProvider.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// Leaves scopeDir and depth at their defaults; a repository rule that needs other values sets them
// afterwards.
WorkspaceRule rule(WorkspaceRule::Kind kind, const QString &path, const QString &content,
                   const QString &description = QString(), const QStringList &globs = {})
{
    WorkspaceRule r;
    r.kind = kind;
    r.path = path;
    r.content = content;
    r.description = description;
    r.globs = globs;
    return r;
}


// The lines after the two fixed introduction lines.
QStringList tail(const QString &xml)
{
    QStringList lines = xml.split(u'\n');
    // Three lines are dropped, not two, because the opening rules tag stands before the
    // introduction.
    return lines.mid(3);
}

// Holds plain C strings so that the name can go straight to QTest::newRow() and QVERIFY2(), which
// both take a const char pointer.
struct GlobRow
{
    const char *name;
    const char *glob;
    const char *path;
    bool matches;
    bool compare; // also checked against gitwildmatch; bare folder names differ by design
};

const GlobRow kGlobRows[] = {
    {"**/*.ts root file", "**/*.ts", "a.ts", true, true},
    {"**/*.ts nested", "**/*.ts", "x/y/a.ts", true, true},
    {"src/**/*.ts direct", "src/**/*.ts", "src/a.ts", true, true},
    {"src/**/*.ts nested", "src/**/*.ts", "src/x/a.ts", true, true},
    {"src/**/*.ts other folder", "src/**/*.ts", "lib/a.ts", false, true},
    {"*.TS any case", "*.TS", "src/a.ts", true, true},
    {"*.ts other extension", "*.ts", "src/a.tsx", false, true},
    {"src/*.ts one level", "src/*.ts", "src/x/a.ts", false, true},
    {"bare name no substring", "ts", "tests.c", false, false},
    {"bare name not a folder inside", "ts", "src/ts/a.c", false, false},
    {"backslashes", "src/**/*.ts", "src\\x\\a.ts", true, false},
};

} // namespace

class TestRulesXml : public QObject
{
    Q_OBJECT
private:
    RulesProvider m_rules;

private slots:
    void emptySnapshot()
    {
        // With no rules the result is an empty string, without even the outer tags, although a
        // file is open.
        QCOMPARE(m_rules.buildRulesXml(RulesSnapshot(), {QStringLiteral("a.ts")}), QString());
    }

    void repositoryOnly()
    {
        RulesSnapshot s;
        WorkspaceRule a = rule(WorkspaceRule::Repo, "/w/AGENTS.md", "root <b>&</b>");
        a.scopeDir = "/w";
        // Has no scopeDir, yet its scope must read as the folder of its path, /w/a&b, with the
        // ampersand escaped because it stands in an attribute. The rule body is copied unescaped,
        // as the first rule shows.
        WorkspaceRule b = rule(WorkspaceRule::Repo, "/w/a&b/AGENTS.md", "nested");
        b.depth = 1;
        s.repoRules << a << b;
        const QString xml = m_rules.buildRulesXml(s, {});
        QVERIFY(xml.startsWith(QLatin1String("<rules>\n")));
        QVERIFY(xml.split(u'\n').at(2).startsWith(QLatin1String("AGENTS.md semantics:")));
        QVERIFY(!xml.contains(QLatin1String("always_applied")));
        QVERIFY(!xml.contains(QLatin1String("agent_requestable")));
        QCOMPARE(tail(xml),
                 (QStringList{
                     "",
                     "<repo_specific_rule description=\"Repository instruction file. Scope: "
                     "directory tree rooted at /w (depth 0). Nested AGENTS.md closer to a file "
                     "wins for that file.\">",
                     "root <b>&</b>", "</repo_specific_rule>", "",
                     "<repo_specific_rule description=\"Repository instruction file. Scope: "
                     "directory tree rooted at /w/a&amp;b (depth 1). Nested AGENTS.md closer to "
                     "a file wins for that file.\">",
                     "nested", "</repo_specific_rule>", "</rules>"}));
    }

    void groups()
    {
        RulesSnapshot s;
        s.alwaysRules << rule(WorkspaceRule::Always, "/w/.vorlix/rules/\"a\".md",
                              "line 1 <x>\nline 2 & 'q'");
        // Of the three, ts.md is the one with a glob that fits an open file, so it moves to the
        // always applied group with a reason attribute and its body. The others are listed by path
        // and description. The %2 in a path must come through untouched; chained QString::arg()
        // calls could take it for a place marker.
        s.requestableRules << rule(WorkspaceRule::Requestable, "/w/r/ts.md", "TS body",
                                   "ts rules", {"**/*.ts"})
                           << rule(WorkspaceRule::Requestable, "/w/r/no-globs%2.md", "never full",
                                   "a <b> & \"c\"")
                           << rule(WorkspaceRule::Requestable, "/w/r/py.md", "PY body", "py",
                                   {"*.py"});
        QCOMPARE(tail(m_rules.buildRulesXml(s, {"src/x/app.ts", "README"})),
                 (QStringList{
                     "",
                     "<always_applied_workspace_rules description=\"These are workspace-level "
                     "rules that the agent must always follow.\">",
                     "<always_applied_workspace_rule name=\"/w/.vorlix/rules/&quot;a&quot;.md\">",
                     "line 1 <x>", "line 2 & 'q'", "</always_applied_workspace_rule>",
                     "<always_applied_workspace_rule name=\"/w/r/ts.md\" "
                     "reason=\"glob_match_open_files\">",
                     "TS body", "</always_applied_workspace_rule>",
                     "</always_applied_workspace_rules>", "",
                     "<agent_requestable_workspace_rules description=\"These are workspace-level "
                     "rules that the agent should follow. Use the Read tool with the provided "
                     "absolute path to fetch full contents.\">",
                     "<agent_requestable_workspace_rule fullPath=\"/w/r/no-globs%2.md\">a &lt;b&gt; "
                     "&amp; &quot;c&quot;</agent_requestable_workspace_rule>",
                     "<agent_requestable_workspace_rule fullPath=\"/w/r/py.md\">py"
                     "</agent_requestable_workspace_rule>",
                     "</agent_requestable_workspace_rules>", "</rules>"}));

        // No open file: every requestable rule is only listed.
        RulesSnapshot onlyRequestable;
        // Reuses the three rules from above, so the missing open file is the sole reason that
        // ts.md is now listed instead of written out.
        onlyRequestable.requestableRules = s.requestableRules;
        const QString xml = m_rules.buildRulesXml(onlyRequestable, {});
        QVERIFY(!xml.contains(QLatin1String("always_applied")));
        // The space at the end of the search text keeps the tag of the whole group, which goes on
        // with an "s", out of the count.
        QCOMPARE(xml.count(QLatin1String("<agent_requestable_workspace_rule ")), 3);
    }

    void globs_data()
    {
        // Column names and types have to agree with the QFETCH calls in globs(), which Qt Test
        // runs once for each row added here.
        QTest::addColumn<QString>("glob");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("matches");
        for (const GlobRow &row : kGlobRows)
            QTest::newRow(row.name) << QString::fromUtf8(row.glob) << QString::fromUtf8(row.path)
                                    << row.matches;
    }
    void globs()
    {
        QFETCH(QString, glob);
        QFETCH(QString, path);
        QFETCH(bool, matches);
        QCOMPARE(RulesProvider::pathMatchesGlobs(path, {glob}), matches);
        // Neither an empty glob list nor an empty path may match, whatever the row says.
        QVERIFY(!RulesProvider::pathMatchesGlobs(path, {}));
        QVERIFY(!RulesProvider::pathMatchesGlobs(QString(), {glob}));
    }

    // The glob rows as gitwildmatch reads them, on lower-cased text (we ignore case).
    void globsAgreeWithPathspec()
    {
        QJsonArray pairs;
        // Filled in step with pairs, so entry i of the reply belongs to compared.at(i) even though
        // some rows are left out. The pointers stay valid because the table is static.
        QList<const GlobRow *> compared;
        for (const GlobRow &row : kGlobRows) {
            if (!row.compare)
                continue;
            compared << &row;
            // gitwildmatch respects case, so both sides are lowered: *.TS against src/a.ts is
            // asked as *.ts against src/a.ts.
            pairs.append(QJsonArray{QString::fromUtf8(row.glob).toLower(),
                                    QString::fromUtf8(row.path).toLower()});
        }
        // Builds a fresh spec from one glob per pair, so that no pattern affects another pair, and
        // prints one boolean for each in input order.
        const QByteArray script = "import sys, json, pathspec\n"
                                  "out = []\n"
                                  "for g, p in json.load(sys.stdin):\n"
                                  "    spec = pathspec.PathSpec.from_lines('gitwildmatch', [g])\n"
                                  "    out.append(spec.match_file(p))\n"
                                  "print(json.dumps(out))\n";
        const TestSupport::ProcessResult r = TestSupport::runProcess(
            QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script)},
            QJsonDocument(pairs).toJson());
        // A missing pathspec module makes the import fail with a non-zero exit code, which skips
        // the comparison instead of failing the test.
        if (!r.started || r.exitCode != 0)
            QSKIP("python3-pathspec is not installed (./dev.sh deps)");
        const QJsonArray theirs = QJsonDocument::fromJson(r.out).array();
        // Output that is not a JSON array parses to an empty one, and this check reports that
        // before the rows are compared.
        QCOMPARE(theirs.size(), compared.size());
        for (int i = 0; i < compared.size(); ++i)
            QVERIFY2(theirs.at(i).toBool() == compared.at(i)->matches, compared.at(i)->name);
    }
};

// Defines main(), so this file has to be built as a program separate from the other test files.
QTEST_GUILESS_MAIN(TestRulesXml)
#include "tst_rulesxml.moc"
