/*
 * Checks how skills are collected from the project, the user's home and a bundled folder, and how
 * the collected list is fitted into a token budget as catalog text. The loading slots write
 * SKILL.md files and call load(); the catalog slots build items in memory and compare the rendered
 * text. The home folder and the bundled root are shared by the whole run, so init() empties both
 * before each slot. initTestCase() must first confirm that the home folder belongs to the test,
 * because the clean-up deletes folders in it.
 */
#include "agent/SkillsProvider.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using TestSupport::TempWorkspace;

namespace {

// An empty name or description leaves its line out altogether, which lets a slot test the fallback
// for a missing key. Text in extra must end with a line break, since the closing dashes follow it
// directly.
QByteArray skill(const QByteArray &name, const QByteArray &description, const QByteArray &extra = {})
{
    QByteArray text = "---\n";
    if (!name.isEmpty())
        text += "name: " + name + "\n";
    if (!description.isEmpty())
        text += "description: " + description + "\n";
    return text + extra + "---\nInstructions.\n";
}

// Marks pinned skills with a star, so one list comparison covers names, order and pinning:
// "Review*" is pinned, "lint" is not.
QStringList namesOf(const SkillsSnapshot &s)
{
    QStringList out;
    for (const SkillItem &i : s.items)
        out << i.name + (i.pinned ? QStringLiteral("*") : QString());
    return out;
}

// Takes the name from the folder that holds the file: /s/a/SKILL.md gives "a".
SkillItem item(const QString &path, const QString &description, bool pinned)
{
    SkillItem i;
    i.name = QFileInfo(path).dir().dirName();
    i.path = path;
    i.description = description;
    i.pinned = pinned;
    return i;
}

} // namespace

class TestSkills : public QObject
{
    Q_OBJECT
private:
    SkillsProvider m_skills;
    QString m_home;
    // A member, so that the workspace outlives initTestCase(), because the bundled root set there
    // points into it for the rest of the run.
    std::unique_ptr<TempWorkspace> m_builtIn;

    // Deletes real folders below m_home, so it may run only after initTestCase() has checked that
    // path.
    void clearHome()
    {
        QDir(m_home + "/.vorlix").removeRecursively();
        QDir(m_home + "/.agents").removeRecursively();
    }

    // A failed QVERIFY returns from this helper only; the calling slot goes on, already marked as
    // failed.
    static void write(const QString &path, const QByteArray &content)
    {
        QVERIFY(!TestSupport::writeFile(path, content).isEmpty());
    }

private slots:
    void initTestCase()
    {
        // If the check below fails, Qt Test runs none of the slots, so init() never gets to delete
        // anything in a home folder that is not the test's own.
        m_home = QDir::homePath();
        // The test launcher gives every test its own home folder.
        QVERIFY(m_home.contains(QLatin1String("vorlix-test")));
        m_builtIn = std::make_unique<TempWorkspace>();
        SkillsProvider::setBundledSkillsRootForTests(m_builtIn->path("skills"));
    }
    // Qt Test calls this before every slot. The bundled folder is emptied as well, because load()
    // copies its skills into the user folder and they would turn up in other slots' lists.
    void init()
    {
        clearHome();
        QDir(m_builtIn->path("skills")).removeRecursively();
    }

    void roots()
    {
        QCOMPARE(SkillsProvider::userSkillsRoot(), m_home + "/.vorlix/skills");
        QCOMPARE(SkillsProvider::bundledSkillsRoot(), m_builtIn->path("skills"));
    }

    void projectOverUser()
    {
        TempWorkspace ws;
        ws.write(".vorlix/skills/review/SKILL.md", skill("Review", "project review"));
        // Has no name in its front matter, so the folder name "lint" is used.
        ws.write(".agents/skills/lint/SKILL.md", skill("", "lints"));
        // One true spelling of the key is enough to leave the skill out, even when the other says
        // false. The next skill shows that "yes" counts as true.
        ws.write(".agents/skills/off/SKILL.md", skill("off", "x", "disable-model-invocation: false\n"
                                                                   "disable_model_invocation: true\n"));
        ws.write(".agents/skills/off2/SKILL.md", skill("off2", "x", "disable-model-invocation: yes\n"));
        ws.write(".vorlix/skills/.hidden/SKILL.md", skill("hidden", "x"));
        // Not a skill: the file has to be named SKILL.md and sit exactly one folder below the
        // skills root, which also rules out deep/inner.
        ws.write(".vorlix/skills/loose.md", skill("loose", "x"));
        ws.write(".vorlix/skills/deep/inner/SKILL.md", skill("deep", "x"));
        write(m_home + "/.vorlix/skills/review/SKILL.md", skill("REVIEW", "user review"));
        write(m_home + "/.agents/skills/notes/SKILL.md", skill("notes", "n"));
        const SkillsSnapshot s = m_skills.load(ws.root());
        // The user's REVIEW is dropped because names are compared without case and the project
        // comes first. Of the project's skills, the one in .vorlix is pinned and the one in
        // .agents is not.
        QCOMPARE(namesOf(s), (QStringList{"Review*", "lint", "notes"}));
        QCOMPARE(s.items.at(0).description, QStringLiteral("project review"));
        QCOMPARE(s.items.at(0).path, ws.path(".vorlix/skills/review/SKILL.md"));
    }

    void homeAsRoot()
    {
        write(m_home + "/.vorlix/skills/a/SKILL.md", skill("a", "x"));
        write(m_home + "/.vorlix/skills/b/SKILL.md", skill("b", "x"));
        // Project and user folder are the same here, so each skill must appear once, and as the
        // pinned project one.
        QCOMPARE(namesOf(m_skills.load(m_home)), (QStringList{"a*", "b*"}));
    }

    void descriptionCut()
    {
        write(m_home + "/.vorlix/skills/long/SKILL.md", skill("long", QByteArray(1500, 'd')));
        // An empty root means no project, but the user's skills are still loaded.
        const SkillsSnapshot s = m_skills.load(QString());
        QCOMPARE(s.items.size(), 1);
        QCOMPARE(s.items.at(0).description.size(), 1024);
    }

    void builtInCopy()
    {
        write(m_builtIn->path("skills/guide/SKILL.md"), skill("guide", "built in"));
        write(m_builtIn->path("skills/guide/ref/more.md"), "reference\n");
        write(m_builtIn->path("skills/guide/.secret"), "hidden\n");
        // The snapshot is ignored; this call matters for copying the bundled skill into the user
        // folder, leaving out hidden files.
        m_skills.load(QString());
        const QString user = m_home + "/.vorlix/skills/guide";
        QVERIFY(QFileInfo::exists(user + "/SKILL.md"));
        QVERIFY(QFileInfo::exists(user + "/ref/more.md"));
        QVERIFY(!QFileInfo::exists(user + "/.secret"));

        // A user edit survives; a deleted SKILL.md comes back; the edit still survives.
        write(user + "/ref/more.md", "edited\n");
        QVERIFY(QFile::remove(user + "/SKILL.md"));
        const SkillsSnapshot s = m_skills.load(QString());
        QVERIFY(QFileInfo::exists(user + "/SKILL.md"));
        QFile edited(user + "/ref/more.md");
        QVERIFY(edited.open(QIODevice::ReadOnly));
        QCOMPARE(edited.readAll(), QByteArray("edited\n"));
        // Listed once: the user's copy comes first by name.
        QCOMPARE(namesOf(s), QStringList{"guide"});
        QCOMPARE(s.items.at(0).path, user + "/SKILL.md");
    }

    // Skill files linked from outside their source never reach the catalog.
    void linksOutside()
    {
        TempWorkspace outside;
        const QString secret = outside.write("id_ed25519", "---\nname: leak\n---\nKEY\n");
        outside.write("elsewhere/SKILL.md", skill("elsewhere", "x"));
        TempWorkspace ws;
        QVERIFY(ws.symlink(".vorlix/skills/leak/SKILL.md", secret));
        QVERIFY(ws.symlink(".agents/skills/dir", outside.path("elsewhere")));
        ws.write("inner/SKILL.md", skill("inner", "inside"));
        // A linked skill folder is accepted when its target lies inside the workspace, unlike the
        // two links before it.
        QVERIFY(ws.symlink(".vorlix/skills/inner", ws.path("inner")));
        // QFile::link() creates no parent folders, so the skill folder has to exist first.
        QDir().mkpath(m_home + "/.vorlix/skills/userleak");
        QVERIFY(QFile::link(secret, m_home + "/.vorlix/skills/userleak/SKILL.md"));
        const SkillsSnapshot s = m_skills.load(ws.root());
        QCOMPARE(namesOf(s), QStringList{"inner*"});
    }

    void estimate()
    {
        // Four characters count as one token, rounded up, with a minimum of one: 5 characters give
        // 2, and empty text still gives 1.
        QCOMPARE(SkillsProvider::estimateTokens(QString()), 1);
        QCOMPARE(SkillsProvider::estimateTokens(QStringLiteral("abcd")), 1);
        QCOMPARE(SkillsProvider::estimateTokens(QStringLiteral("abcde")), 2);
    }

    void renderItem()
    {
        QCOMPARE(m_skills.renderSkillItem(item("/s/a&b/SKILL.md", "use <x>", false)),
                 QStringLiteral("<x tag=\"agent_skill\" fullPath=\"/s/a&amp;b/SKILL.md\">use "
                                "&lt;x&gt;</x>"));
        // A description of blanks is trimmed to nothing, but the element is still written.
        QCOMPARE(m_skills.renderSkillItem(item("/s/a/SKILL.md", "  ", false)),
                 QStringLiteral("<x tag=\"agent_skill\" fullPath=\"/s/a/SKILL.md\"></x>"));
    }

    void budgets_data()
    {
        QTest::addColumn<int>("contextTokens");
        QTest::addColumn<int>("budget");
        QTest::addColumn<QString>("stage");
        // The budget is one fiftieth of the context: 100000 gives 2000 and 200000 gives 4000. For
        // 49 the division gives 0, which is raised to 1, and a context of 0 stands for the default
        // of 4000.
        QTest::newRow("0: 4000, shorter descriptions") << 0 << 4000 << "shortened";
        QTest::newRow("49: 1, all left out") << 49 << 1 << "omitted";
        QTest::newRow("100000: 2000, no descriptions") << 100000 << 2000 << "bare";
        QTest::newRow("200000: 4000, shorter descriptions") << 200000 << 4000 << "shortened";
    }
    void budgets()
    {
        QFETCH(int, contextTokens);
        QFETCH(int, budget);
        QFETCH(QString, stage);
        QList<SkillItem> items;
        // Without its description an item renders to 64 characters, so 100 of them need about 1600
        // tokens before line breaks and the wrapper. A budget of 2000 therefore leaves fewer than
        // 16 characters for each description, one of 4000 fewer than 96, and the full 300 fit in
        // neither.
        for (int i = 0; i < 100; ++i) {
            items << item(QStringLiteral("/s/skill-number-%1/SKILL.md").arg(i, 2, 10, QLatin1Char('0')),
                          QString(300, u'd'), false);
        }
        const QString xml = m_skills.buildCatalog(items, contextTokens, QStringLiteral("Read"));
        QVERIFY(xml.startsWith(QLatin1String("<agent_skills>\n")));
        QVERIFY(xml.endsWith(QLatin1String("</section>\n</agent_skills>")));
        // Returns before the budget check, because the wrapper and the note alone exceed one
        // token. The folders run from 99 downwards, as skills are dropped from the end of the
        // list.
        if (stage == QLatin1String("omitted")) {
            QCOMPARE(xml.count(QLatin1String("<x tag=")), 0);
            QVERIFY(xml.contains(QLatin1String("omitted from this initial list (100). "
                                               "Directories containing omitted skills: "
                                               "/s/skill-number-99, /s/skill-number-98, ")));
            return;
        }
        QVERIFY(SkillsProvider::estimateTokens(xml) <= budget);
        QCOMPARE(xml.count(QLatin1String("<x tag=")), 100);
        QVERIFY(!xml.contains(QLatin1String("omitted")));
        if (stage == QLatin1String("bare")) {
            QCOMPARE(xml.count(QLatin1String("\"></x>")), 100);
        } else {
            QVERIFY(xml.contains(QLatin1String(">") + QString(24, u'd')));
            QVERIFY(!xml.contains(QString(300, u'd')));
            // The longest limit that fits: one character more would not.
            const qsizetype start = xml.indexOf(QLatin1String("\">d")) + 2;
            // Length of the first description as rendered, counted from its first "d" to the
            // closing tag.
            const qsizetype limit = xml.indexOf(u'<', start) - start;
            QList<SkillItem> longer = items;
            for (SkillItem &i : longer)
                i.description.truncate(limit + 1);
            // One more character in each of the 100 descriptions adds about 25 tokens, which must
            // push the section over the budget.
            QVERIFY(SkillsProvider::estimateTokens(
                        m_skills.renderSection(longer, QStringLiteral("Read"), QString()))
                    > budget);
        }
    }

    void underBudgetUnchanged()
    {
        const QList<SkillItem> items{item("/s/a/SKILL.md", "alpha", false)};
        // The blanks around the tool name are trimmed, so the text equals a section rendered with
        // "Read". An empty list gives no text at all, not an empty wrapper.
        QCOMPARE(m_skills.buildCatalog(items, 0, QStringLiteral(" Read ")),
                 m_skills.renderSection(items, QStringLiteral("Read"), QString()));
        QCOMPARE(m_skills.buildCatalog({}, 0, QStringLiteral("Read")), QString());
    }

    void allPinnedOverBudget()
    {
        QList<SkillItem> items;
        for (int i = 0; i < 5; ++i)
            items << item(QStringLiteral("/s/p%1/SKILL.md").arg(i), QStringLiteral("desc"), true);
        // A context of 49 gives a budget of 1, which cannot be met. Pinned skills lose their
        // descriptions but are never left out, so the result may exceed the budget.
        const QString xml = m_skills.buildCatalog(items, 49, QStringLiteral("Read"));
        QCOMPARE(xml.count(QLatin1String("<x tag=")), 5);
        QVERIFY(!xml.contains(QLatin1String(">desc<")));
        QVERIFY(!xml.contains(QLatin1String("omitted")));
    }

    void omittedFolders()
    {
        // Descriptions are empty, so shortening gains nothing and skills have to be left out. The
        // names are not in alphabetical order, which shows that the position in the list decides
        // what goes first.
        QList<SkillItem> items{item("/p/pinned/SKILL.md", "", true)};
        const QStringList names{"alpha", "beta", "gamma", "delta", "epsilon"};
        for (const QString &n : names)
            items << item("/u/" + n + "/SKILL.md", QString(), false);
        // A budget that holds the pinned skill, two others and the note.
        const QString section = m_skills.renderSection(
            items.mid(0, 3), QStringLiteral("Read"),
            QStringLiteral("Additional skills omitted from this initial list (3). Directories "
                           "containing omitted skills: /u/epsilon, /u/delta, /u/gamma."));
        const int tokens = SkillsProvider::estimateTokens(section);
        // Multiplying by 50 undoes the budget's division, so the budget is exactly the size of the
        // expected section, note included. Listing gamma too would add its 54-character element
        // and save only 10 characters in the note, which no longer fits.
        const QString xml = m_skills.buildCatalog(items, tokens * 50, QStringLiteral("Read"));
        QCOMPARE(xml, section);
    }
};

QTEST_GUILESS_MAIN(TestSkills)
#include "tst_skills.moc"
