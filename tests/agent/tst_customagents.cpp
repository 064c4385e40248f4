/*
 * Checks how agent definitions are read from Markdown files and merged from the home folder and a
 * workspace. One table drives the parsing of single files, from front matter to body. The other
 * tests place files in ".agents/agents" and ".vorlix/agents" on both levels, then check order,
 * overriding, lookup by name and links. The home folder is shared, so it is cleared before each
 * test and a test has to write the agents it needs.
 */
#include "agent/CustomAgentsProvider.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using TestSupport::TempWorkspace;

class TestCustomAgents : public QObject
{
    Q_OBJECT
private:
    CustomAgentsProvider m_agents;
    QString m_home;

    // An empty result from writeFile() means that the write failed. QVERIFY then returns from this
    // helper only: the test goes on but is marked as failed.
    void writeHome(const QString &relative, const QByteArray &content)
    {
        QVERIFY(!TestSupport::writeFile(m_home + QLatin1Char('/') + relative, content).isEmpty());
    }

private slots:
    void initTestCase()
    {
        m_home = QDir::homePath();
        // init() deletes folders below this path, so a home that is not the test one has to stop
        // the run here.
        QVERIFY(m_home.contains(QLatin1String("vorlix-test")));
    }
    void init()
    {
        QDir(m_home + "/.vorlix").removeRecursively();
        QDir(m_home + "/.agents").removeRecursively();
    }

    void parse_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QStringList>("tools");
        QTest::newRow("name from file") << "reviewer.md" << QByteArray("---\ndescription: d\n---\nReview.\n")
                                        << "reviewer" << "d" << "Review." << QStringList{};
        // Only ".md" is cut off, so the inner dot stays, and the name is lowercased:
        // "Code.Reviewer.md" gives "code.reviewer".
        QTest::newRow("last extension only") << "Code.Reviewer.md" << QByteArray("Body\n")
                                             << "code.reviewer" << "" << "Body" << QStringList{};
        QTest::newRow("front-matter name") << "x.md" << QByteArray("---\nname:  Reviewer \n---\nB\n")
                                           << "reviewer" << "" << "B" << QStringList{};
        QTest::newRow("no front matter") << "plain.md" << QByteArray("  All of it.\n\n")
                                         << "plain" << "" << "All of it." << QStringList{};
        QTest::newRow("empty body") << "e.md" << QByteArray("---\nname: e\n---\n  \n") << "e" << ""
                                    << "" << QStringList{};
        // Text is split at commas, trimmed and stripped of blank parts, so four pieces give three
        // tools.
        QTest::newRow("tools as text") << "t.md" << QByteArray("---\ntools: Read, Grep, ,Shell\n---\nB\n")
                                       << "t" << "" << "B" << QStringList{"Read", "Grep", "Shell"};
        // List entries are taken whole: "Grep, Glob" stays one tool despite its comma.
        QTest::newRow("tools as list") << "t.md" << QByteArray("---\ntools:\n  - Read\n  - Grep, Glob\n---\nB\n")
                                       << "t" << "" << "B" << QStringList{"Read", "Grep, Glob"};
        QTest::newRow("one tool") << "t.md" << QByteArray("---\ntools: Read\n---\nB\n") << "t" << ""
                                  << "B" << QStringList{"Read"};
        // A blank file yields no name at all, not even one from its file name, unlike the "empty
        // body" row, which keeps "e".
        QTest::newRow("blank file") << "b.md" << QByteArray("  \n") << "" << "" << ""
                                    << QStringList{};
    }
    void parse()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, prompt);
        QFETCH(QStringList, tools);
        TempWorkspace ws;
        const CustomAgentItem item = m_agents.parseAgentFile(ws.write(fileName, content));
        QCOMPARE(item.name, name);
        QCOMPARE(item.description, description);
        QCOMPARE(item.prompt, prompt);
        QCOMPARE(item.tools, tools);
    }

    // Later folders win: home ".agents", home ".vorlix", then the same two in the workspace. An
    // override keeps the place of the agent it replaces.
    void loadAndOverride()
    {
        TempWorkspace ws;
        writeHome(".agents/agents/first.md", "first\n");
        writeHome(".vorlix/agents/reviewer.md", "---\ndescription: user\n---\nUser body\n");
        // Has a name but no prompt, so it must be missing from the loaded names, as must the
        // hidden file and the ".txt" file. "upper.MD" is loaded, since the extension's case does
        // not matter.
        writeHome(".vorlix/agents/empty.md", "---\nname: empty\n---\n");
        writeHome(".vorlix/agents/.hidden.md", "hidden\n");
        writeHome(".vorlix/agents/notes.txt", "not an agent\n");
        writeHome(".vorlix/agents/upper.MD", "upper\n");
        ws.write(".agents/agents/Reviewer.md", "---\nname: REVIEWER\ndescription: project\n---\nProject body\n");
        ws.write(".vorlix/agents/last.md", "last\n");
        const CustomAgentsSnapshot s = m_agents.load(ws.root());
        QStringList names;
        for (const CustomAgentItem &i : s.items)
            names << i.name;
        QCOMPARE(names, (QStringList{"first", "reviewer", "upper", "last"}));
        // Index 1 is still the home agent's place, but the content is the project's, because
        // "REVIEWER" and "reviewer" count as one name.
        QCOMPARE(s.items.at(1).description, QStringLiteral("project"));
        QCOMPARE(s.items.at(1).prompt, QStringLiteral("Project body"));

        // Lookup trims the name and ignores case. An unknown or blank name gives an item with an
        // empty name.
        QCOMPARE(m_agents.findByName(ws.root(), QStringLiteral("  REVIEWER ")).prompt,
                 QStringLiteral("Project body"));
        QVERIFY(m_agents.findByName(ws.root(), QStringLiteral("nobody")).name.isEmpty());
        QVERIFY(m_agents.findByName(ws.root(), QStringLiteral("  ")).name.isEmpty());
        // Without a root only the home agents are searched, so the overridden user version comes
        // back.
        QCOMPARE(m_agents.findByName(QString(), QStringLiteral("reviewer")).description,
                 QStringLiteral("user"));
    }

    // With the home folder as root, both levels point at the same files; each agent must still be
    // listed once, giving two items and not four.
    void homeAsRoot()
    {
        writeHome(".vorlix/agents/a.md", "a\n");
        writeHome(".agents/agents/b.md", "b\n");
        const CustomAgentsSnapshot s = m_agents.load(m_home);
        QCOMPARE(s.items.size(), 2);
    }

    // Links are judged by where they lead. Those to a file outside are dropped on both levels,
    // while the one to "docs/inner.md" stays within the workspace and is loaded.
    void linkOutside()
    {
        TempWorkspace outside;
        const QString secret = outside.write("credentials", "SECRET\n");
        TempWorkspace ws;
        QVERIFY(ws.symlink(".vorlix/agents/leak.md", secret));
        ws.write("docs/inner.md", "inner\n");
        QVERIFY(ws.symlink(".agents/agents/inner.md", ws.path("docs/inner.md")));
        // QFile::link() does not create missing folders, and init() has removed this one.
        QDir().mkpath(m_home + "/.vorlix/agents");
        QVERIFY(QFile::link(secret, m_home + "/.vorlix/agents/userleak.md"));
        const CustomAgentsSnapshot s = m_agents.load(ws.root());
        QCOMPARE(s.items.size(), 1);
        QCOMPARE(s.items.at(0).name, QStringLiteral("inner"));
    }
};

QTEST_GUILESS_MAIN(TestCustomAgents)
#include "tst_customagents.moc"
