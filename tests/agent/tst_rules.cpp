/*
 * Checks which rule files a workspace load picks up and how it sorts them into always applied
 * rules, requestable rules and repository instruction files. The slots build a small file tree in
 * a temporary workspace, call load() on its root and compare root-relative paths with an expected
 * list, so the order of the result is checked too. Later slots cover the limits of the folder walk
 * and the handling of symbolic links.
 */
#include "agent/RulesProvider.h"
#include "settings/AppSettings.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QTest>

#include <memory>

using TestSupport::TempWorkspace;

namespace {

// Keeps the order and any duplicates, so a comparison fails on a wrong order or a rule listed
// twice, not just on a missing one.
QStringList pathsOf(const QList<WorkspaceRule> &rules, const QString &root)
{
    QStringList out;
    for (const WorkspaceRule &r : rules)
        out << QDir(root).relativeFilePath(r.path);
    return out;
}

} // namespace

class TestRules : public QObject
{
    Q_OBJECT
private:
    // Shared by the slots, so the expected lists hold only if a load carries nothing over from an
    // earlier root.
    RulesProvider m_rules;

private slots:
    void blankRoot()
    {
        // Two spaces instead of an empty string: a root made of blanks has to count as no root.
        const RulesSnapshot s = m_rules.load(QStringLiteral("  "));
        QVERIFY(s.alwaysRules.isEmpty() && s.requestableRules.isEmpty() && s.repoRules.isEmpty());
    }

    void ruleFolders()
    {
        TempWorkspace ws;
        ws.write(".vorlix/rules/Style.md", "---\ndescription: house style\n---\nUse tabs.\n");
        // Hidden because its base name equals that of Style.md once case and extension are
        // ignored, and the .vorlix folder wins over .agents.
        ws.write(".agents/rules/style.mdc", "hidden by the other folder\n");
        ws.write(".agents/rules/extra.MD", "Always applied.\n");
        // Requestable through alwaysApply: false. With no description given, the first body line
        // that is neither blank nor a heading is used, trimmed to "First text line".
        ws.write(".vorlix/rules/derived.mdc",
                 "---\nalwaysApply: false\n---\n# Heading\n\n  First text line  \nmore\n");
        // Globs alone also make a rule requestable. The body has nothing but headings, so the
        // description falls back to the file name.
        ws.write(".vorlix/rules/headings.mdc", "---\nglobs: \"*.ts\"\n---\n# Only\n## Headings\n");
        // A blank body drops this rule despite alwaysApply: true, whereas only-desc.mdc, also
        // without a body, is kept: it has a description.
        ws.write(".vorlix/rules/empty.md", "---\nalwaysApply: true\n---\n   \n");
        ws.write(".vorlix/rules/.hidden.md", "not listed\n");
        ws.write(".vorlix/rules/notes.txt", "not a rule file\n");
        ws.write(".vorlix/rules/dup.md", "md first\n");
        ws.write(".vorlix/rules/dup.mdc", "mdc second\n");
        ws.write(".vorlix/rules/only-desc.mdc", "---\ndescription: d\n---\n");

        const RulesSnapshot s = m_rules.load(ws.root());
        // The folder decides first, then the file name with capitals ahead of small letters, which
        // puts Style.md before dup.md.
        QCOMPARE(pathsOf(s.alwaysRules, ws.root()),
                 (QStringList{".vorlix/rules/Style.md", ".vorlix/rules/dup.md",
                              ".vorlix/rules/only-desc.mdc", ".agents/rules/extra.MD"}));
        QCOMPARE(pathsOf(s.requestableRules, ws.root()),
                 (QStringList{".vorlix/rules/derived.mdc", ".vorlix/rules/headings.mdc"}));
        QCOMPARE(s.alwaysRules.at(0).description, QStringLiteral("house style"));
        QCOMPARE(s.alwaysRules.at(0).content, QStringLiteral("Use tabs."));
        QCOMPARE(s.alwaysRules.at(1).content, QStringLiteral("md first"));
        QCOMPARE(s.alwaysRules.at(3).description, QString());
        QCOMPARE(s.requestableRules.at(0).description, QStringLiteral("First text line"));
        QCOMPARE(s.requestableRules.at(1).description, QStringLiteral("headings.mdc"));
        QCOMPARE(s.requestableRules.at(1).globs, QStringList{"*.ts"});
        QCOMPARE(s.requestableRules.at(1).kind, WorkspaceRule::Requestable);
    }

    void derivedDescriptionIsCut()
    {
        TempWorkspace ws;
        // The body is one line of 300 characters, of which the derived description keeps the first
        // 200.
        ws.write(".vorlix/rules/long.md", "---\nglobs:\n  - a\n---\n" + QByteArray(300, 'x'));
        const RulesSnapshot s = m_rules.load(ws.root());
        QCOMPARE(s.requestableRules.size(), 1);
        QCOMPARE(s.requestableRules.at(0).description, QString(200, u'x'));
    }

    void thirdPartyFiles()
    {
        TempWorkspace ws;
        ws.write("CLAUDE.md", "third party\n");
        ws.write(".github/copilot-instructions.md", "also third party\n");
        ws.write("AGENTS.md", "ours\n");
        QCOMPARE(pathsOf(m_rules.load(ws.root()).repoRules, ws.root()),
                 QStringList{"AGENTS.md"});
        {
            // The preference counts for this block only: once settings is destroyed, the last load
            // is expected to list AGENTS.md alone again.
            AppSettings settings;
            settings.setPreference(QStringLiteral("import_third_party_configs"), true);
            QCOMPARE(pathsOf(m_rules.load(ws.root()).repoRules, ws.root()),
                     (QStringList{".github/copilot-instructions.md", "AGENTS.md", "CLAUDE.md"}));
        }
        QCOMPARE(pathsOf(m_rules.load(ws.root()).repoRules, ws.root()),
                 QStringList{"AGENTS.md"});
    }

    void rootFilesAndNested()
    {
        TempWorkspace ws;
        ws.write("AGENTS.md", "root\n");
        ws.write(".agentrules", "dot\n");
        ws.write(".vorlix/AGENTS.md", "  \n");
        ws.write("a/b/AGENTS.md", "deep\n");
        // Blank, so it yields no rule itself, yet the walk must still go on below it to reach a/b.
        ws.write("a/AGENTS.md", "\n\n");
        ws.write("node_modules/x/AGENTS.md", "never\n");
        ws.write(".hidden/AGENTS.md", "never\n");
        ws.write("Pods/AGENTS.md", "never\n");
        // Differs from the skipped Pods folder only in case, so this slot needs a case-sensitive
        // file system.
        ws.write("pods/AGENTS.md", "case matters\n");
        const RulesSnapshot s = m_rules.load(ws.root());
        // Shallower files come first: pods at depth 1 precedes a/b at depth 2 although its name
        // sorts later.
        QCOMPARE(pathsOf(s.repoRules, ws.root()),
                 (QStringList{".agentrules", "AGENTS.md", "pods/AGENTS.md", "a/b/AGENTS.md"}));
        const WorkspaceRule &deep = s.repoRules.at(3);
        QCOMPARE(deep.depth, 2);
        QCOMPARE(deep.scopeDir, ws.path("a/b"));
        QCOMPARE(deep.content, QStringLiteral("deep"));
        QCOMPARE(s.repoRules.at(0).scopeDir, QDir(ws.root()).absolutePath());
        QCOMPARE(s.repoRules.at(0).depth, 0);
    }

    void walkLimits()
    {
        TempWorkspace ws;
        // Folders f00 to f40 hold one file each, one more than the 40 rules a load returns.
        for (int i = 0; i < 41; ++i)
            ws.write(QStringLiteral("f%1/AGENTS.md").arg(i, 2, 10, QLatin1Char('0')), "x\n");
        QCOMPARE(m_rules.load(ws.root()).repoRules.size(), 40);

        TempWorkspace deep;
        QString rel;
        // Nine nested levels with a file in each; the one at level 9 lies past the depth limit,
        // which leaves eight.
        for (int level = 1; level <= 9; ++level) {
            rel += QStringLiteral("d%1/").arg(level);
            deep.write(rel + QStringLiteral("AGENTS.md"), "x\n");
        }
        const RulesSnapshot s = m_rules.load(deep.root());
        QCOMPARE(s.repoRules.size(), 8);
        QCOMPARE(s.repoRules.last().depth, 8);
    }

    // Repository files must not bring files from outside the repository into the prompt.
    void linksOutOfTheRoot()
    {
        TempWorkspace outside;
        const QString secret = outside.write("credentials", "SECRET\n");
        outside.write("tree/AGENTS.md", "SECRET TREE\n");
        TempWorkspace ws;
        QVERIFY(ws.symlink(".vorlix/rules/a.md", secret));
        QVERIFY(ws.symlink("AGENTS.md", secret));
        QVERIFY(ws.symlink(".agentrules", ws.path("missing")));
        QVERIFY(ws.symlink("linked", outside.path("tree")));
        ws.write("real/inner.md", "inside rule\n");
        QVERIFY(ws.symlink(".vorlix/rules/b.md", ws.path("real/inner.md")));
        ws.write("real/AGENTS.md", "real\n");
        // A link back to the root would send a walk that follows links round in circles. Like
        // zlink, it leads only to folders already visited, so real/AGENTS.md is listed once.
        QVERIFY(ws.symlink("real/loop", ws.root()));
        QVERIFY(ws.symlink("zlink", ws.path("real")));

        const RulesSnapshot s = m_rules.load(ws.root());
        // The link to real/inner.md is accepted because its target lies inside the root, and the
        // rule keeps the path of the link, not that of the target.
        QCOMPARE(pathsOf(s.alwaysRules, ws.root()), QStringList{".vorlix/rules/b.md"});
        QCOMPARE(s.alwaysRules.at(0).content, QStringLiteral("inside rule"));
        QCOMPARE(pathsOf(s.repoRules, ws.root()), QStringList{"real/AGENTS.md"});
        for (const WorkspaceRule &r : s.repoRules)
            QVERIFY(!r.content.contains(QLatin1String("SECRET")));
    }

    void linkedFolderInsideIsWalked()
    {
        TempWorkspace ws;
        ws.write("zz/AGENTS.md", "target\n");
        QVERIFY(ws.symlink("aa", ws.path("zz")));
        const RulesSnapshot s = m_rules.load(ws.root());
        // Reached once, through the first name in walk order.
        QCOMPARE(pathsOf(s.repoRules, ws.root()), QStringList{"aa/AGENTS.md"});
    }
};

// Supplies a main() with a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestRules)
#include "tst_rules.moc"
