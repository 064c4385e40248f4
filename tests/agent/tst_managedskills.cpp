// Skills as the settings page manages them: names, creation, listing and deletion.
#include "agent/SkillsProvider.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using TestSupport::TempWorkspace;

namespace {

// The extra text goes directly before the closing marker, so it must be whole lines, each ending
// in a line break. Otherwise the marker would not start a line of its own.
QByteArray skill(const QByteArray &name, const QByteArray &extra = {})
{
    return "---\nname: " + name + "\ndescription: about " + name + "\n" + extra
           + "---\nInstructions.\n";
}

} // namespace

// These tests write to and delete from the real home path as well as a temporary workspace, so
// they depend on the launcher's separate home folder and on init() clearing it between rows.
class TestManagedSkills : public QObject
{
    Q_OBJECT
private:
    QString m_home;
    // Replaced by init() before each row, so paths taken from ws() or builtIn() hold only for the
    // current row.
    std::unique_ptr<TempWorkspace> m_tmp; // workspace, built-in folder and folders elsewhere

    QString ws() const { return m_tmp->path("ws"); }
    QString builtIn() const { return m_tmp->path("app/skills"); }

    // "H:", "W:", "B:" and "T:" stand for the home, workspace, built-in and scratch folders.
    QString expand(const QString &coded) const
    {
        // Cutting two characters leaves the slash in place: "H:/.vorlix" becomes the home path
        // followed by "/.vorlix". Text without a known prefix comes back unchanged.
        if (coded.startsWith("H:"))
            return m_home + coded.mid(2);
        if (coded.startsWith("W:"))
            return ws() + coded.mid(2);
        if (coded.startsWith("B:"))
            return builtIn() + coded.mid(2);
        if (coded.startsWith("T:"))
            return m_tmp->root() + coded.mid(2);
        return coded;
    }
    // A failed QVERIFY returns from this helper only. The test is marked as failed, but its
    // calling function carries on with the next statement.
    void write(const QString &coded, const QByteArray &content = "x\n")
    {
        QVERIFY(!TestSupport::writeFile(expand(coded), content).isEmpty());
    }
    static QString messageOf(const char *text) { return QString::fromUtf8(text); }

private slots:
    // Guards the recursive deletions in init(). If this check fails, QTest runs none of the test
    // functions, so a developer's own home folder is left alone when the program is started
    // without the launcher.
    void initTestCase()
    {
        m_home = QDir::homePath();
        // The test launcher gives every test its own home folder.
        QVERIFY(m_home.contains(QLatin1String("vorlix-test")));
    }
    void init()
    {
        QDir(m_home + "/.vorlix").removeRecursively();
        QDir(m_home + "/.agents").removeRecursively();
        // removeRecursively() clears a folder, but a plain file at the same path would survive it
        // and needs its own removal.
        QFile::remove(m_home + "/.vorlix");
        m_tmp = std::make_unique<TempWorkspace>();
        QVERIFY(m_tmp->mkdir("ws"));
        // Must come after m_tmp is replaced, since builtIn() reads it. The setting is static, so
        // without this call it would still name the previous row's folder. Only the path is set;
        // the folder appears when a test writes into it.
        SkillsProvider::setBundledSkillsRootForTests(builtIn());
    }

    void names_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        // Letters become lower case, the run "!! " turns into one hyphen, and the spaces at both
        // ends leave nothing behind.
        QTest::newRow("spaces and punctuation") << " My Skill!! Two " << "my-skill-two";
        QTest::newRow("80 letters") << QString(80, u'k') << QString(64, u'k');
        // The space becomes the hyphen at position 64, exactly where the cut falls. The cut name
        // would end in that hyphen, so it is removed and 63 letters remain.
        QTest::newRow("cut leaves no end hyphen")
            << QString(63, u'k') + " tail" << QString(63, u'k');
        QTest::newRow("only hyphens") << "---" << "";
        QTest::newRow("only punctuation") << "!!" << "";
        QTest::newRow("hyphen runs collapse") << "a--b - -c" << "a-b-c";
        // The accented letter is not converted to a plain one. Together with the space after it,
        // it forms a single hyphen.
        QTest::newRow("letters beyond ascii") << "Café Notes" << "caf-notes";
        QTest::newRow("digits kept") << "Step 2 of 10" << "step-2-of-10";
    }
    void names()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QCOMPARE(SkillsProvider::sanitizeSkillName(typed), expected);
    }

    // The false in the request asks for a user skill, which goes under the home folder and so
    // works with an empty workspace path. The padded name and description must both arrive
    // trimmed.
    void createUserSkillExact()
    {
        SkillsProvider::SkillCreateRequest request{" Code Review ", "  Reviews code  ", false};
        const SkillCreateResult result = SkillsProvider::createUserSkill(request, QString());
        QVERIFY2(result.ok, qPrintable(result.error));
        QVERIFY(result.error.isEmpty());
        const QString path = m_home + "/.vorlix/skills/code-review/SKILL.md";
        QCOMPARE(result.path, path);
        // An independent reader holds the file to its expected bytes.
        const QString check = QStringLiteral(
            "import sys\n"
            "expected = (b'---\\n' b'name: code-review\\n' b'description: \"Reviews code\"\\n'\n"
            "            b'---\\n' b'\\n' b'# code-review\\n' b'\\n' b'## Instructions\\n' b'\\n'\n"
            "            b'Follow these steps when this skill is relevant.\\n' b'\\n')\n"
            "data = open(sys.argv[1], 'rb').read()\n"
            "if data != expected:\n"
            "    sys.stderr.write(repr(data))\n"
            "    sys.exit(1)\n");
        // On a mismatch the script writes the actual bytes to stderr and exits with 1, so the
        // failure message shows what the file really holds.
        const TestSupport::ProcessResult run
            = TestSupport::runProcess("/usr/bin/python3", {"-c", check, path});
        QVERIFY(run.started);
        QVERIFY2(run.exitCode == 0, run.err.constData());
    }

    // An existing folder is no obstacle as long as it has no SKILL.md; files already in it must
    // survive. The row "existing SKILL.md" below covers the case that is refused.
    void createProjectSkillReusesFolder()
    {
        write("W:/.vorlix/skills/lint/notes.txt", "keep\n");
        const SkillCreateResult result
            = SkillsProvider::createUserSkill({"Lint", "Lints the code", true}, ws());
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(result.path, ws() + "/.vorlix/skills/lint/SKILL.md");
        QCOMPARE(m_tmp->read("ws/.vorlix/skills/lint/notes.txt"), QByteArray("keep\n"));
        QCOMPARE(SkillsProvider().parseSkillFile(result.path).name, QStringLiteral("lint"));
    }

    void createRefusals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("project");
        QTest::addColumn<bool>("withWorkspace");
        QTest::addColumn<QString>("fileAt"); // a regular file placed before the call
        QTest::addColumn<QString>("linkAt"); // a folder link to a folder outside the workspace
        QTest::addColumn<QString>("error");
        const QString name = "Skill name must use lowercase letters, numbers, or hyphens.";
        const QString folder = "Could not create the skill folder.";
        // Both name and description are invalid here, so the expected message fixes the order of
        // the checks: the name comes first.
        QTest::newRow("name before description") << "!!" << "" << false << true << "" << ""
                                                 << name;
        QTest::newRow("blank description")
            << "ok" << " \n " << false << true << "" << ""
            << "Description is required so the agent knows when to use the skill.";
        // Without a workspace the test passes an empty path, which is an error only for project
        // skills.
        QTest::newRow("project without a folder")
            << "ok" << "valid" << true << false << "" << ""
            << "Open a folder to create a project skill.";
        // The clash is found after the name has been cleaned up: "Taken" becomes "taken", which
        // matches the folder of the file placed beforehand.
        QTest::newRow("existing SKILL.md") << "Taken" << "valid" << false << true
                                           << "H:/.vorlix/skills/taken/SKILL.md" << ""
                                           << "A skill with that name already exists.";
        // A regular file stands where the skills folder should be, so no folder can be made
        // beneath it. The test also checks that this file keeps its content.
        QTest::newRow("user root is a file")
            << "ok" << "valid" << false << true << "H:/.vorlix/skills" << "" << folder;
        QTest::newRow("project root is a file")
            << "ok" << "valid" << true << true << "W:/.vorlix/skills" << "" << folder;
        // The skill's own folder already exists, but as a link to a place outside the workspace.
        // Writing through it would put SKILL.md there, so creation must be refused.
        QTest::newRow("project folder links outside")
            << "ok" << "valid" << true << true << "" << "W:/.vorlix/skills/ok" << folder;
    }
    // Sets up the file or link that the row asks for, then expects a failure with an empty path
    // and the exact message. A refusal must also leave no trace: the file placed beforehand is
    // read again and must be unchanged.
    void createRefusals()
    {
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(bool, project);
        QFETCH(bool, withWorkspace);
        QFETCH(QString, fileAt);
        QFETCH(QString, linkAt);
        QFETCH(QString, error);
        if (!fileAt.isEmpty())
            write(fileAt, "before\n");
        if (!linkAt.isEmpty()) {
            QVERIFY(m_tmp->mkdir("outside"));
            // QFile::link() does not create missing parent folders, so they are made first. The
            // link itself must not exist yet, hence absolutePath(), which stops at the parent.
            QVERIFY(QDir().mkpath(QFileInfo(expand(linkAt)).absolutePath()));
            QVERIFY(QFile::link(m_tmp->path("outside"), expand(linkAt)));
        }
        const SkillCreateResult result = SkillsProvider::createUserSkill(
            {name, description, project}, withWorkspace ? ws() : QString());
        QVERIFY(!result.ok);
        QVERIFY(result.path.isEmpty());
        QCOMPARE(result.error, error);
        if (!fileAt.isEmpty()) {
            QFile file(expand(fileAt));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("before\n"));
        }
        // Matters for the link row, where this folder exists. In the other rows it was never
        // created, so the check holds by itself.
        QVERIFY(!QFileInfo::exists(m_tmp->path("outside/SKILL.md")));
    }

    // Quotes, backslashes and YAML's special characters must come back exactly as typed. Line
    // breaks are the exception: a run of them becomes one space, so "\r\n\r\n" between two words
    // yields a single space.
    void descriptionReadsBack_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("readBack");
        QTest::newRow("double quotes") << "Say \"hi\" to \"them\"" << "Say \"hi\" to \"them\"";
        QTest::newRow("ends in a quote") << "the \"end\"" << "the \"end\"";
        QTest::newRow("line break") << "first line\nsecond line" << "first line second line";
        QTest::newRow("crlf run") << "one\r\n\r\ntwo" << "one two";
        // If the line breaks were kept, the middle line would look like the end of the front
        // matter and cut the description short.
        QTest::newRow("marker on a line") << "above\n---\nbelow" << "above --- below";
        QTest::newRow("colon and hash") << "key: value # not a comment"
                                        << "key: value # not a comment";
        // The last backslash is the hard part: written unescaped inside double quotes, it would
        // escape the closing quote.
        QTest::newRow("backslashes") << "C:\\temp\\new and a\\" << "C:\\temp\\new and a\\";
        QTest::newRow("backslash before a quote") << "say \\\"x\\\"" << "say \\\"x\\\"";
        QTest::newRow("single quotes") << "it's 'fine'" << "it's 'fine'";
    }
    // Reads each created file twice, with the provider's own parser and with a YAML library.
    // Writer and parser could share the same mistake and still agree with each other; the second
    // reader would show it.
    void descriptionReadsBack()
    {
        QFETCH(QString, description);
        QFETCH(QString, readBack);
        const SkillCreateResult result
            = SkillsProvider::createUserSkill({"Round Trip", description, false}, QString());
        QVERIFY2(result.ok, qPrintable(result.error));
        const SkillItem item = SkillsProvider().parseSkillFile(result.path);
        QCOMPARE(item.name, QStringLiteral("round-trip"));
        QCOMPARE(item.description, readBack);
        // The front matter is valid YAML that an independent reader reads the same.
        const QString check = QStringLiteral(
            "import sys, yaml\n"
            "text = open(sys.argv[1], encoding='utf-8').read()\n"
            "head = text.split('\\n---\\n', 1)[0][len('---\\n'):]\n"
            "sys.stdout.write(yaml.safe_load(head)['description'])\n");
        // The script takes the text between the opening marker and the first closing one, and
        // prints only the description. Invalid YAML raises an exception, which gives a non-zero
        // exit code and a trace in stderr.
        const TestSupport::ProcessResult run
            = TestSupport::runProcess("/usr/bin/python3", {"-c", check, result.path});
        QVERIFY(run.started);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(QString::fromUtf8(run.out), readBack);
    }

    // Places one skill in each of the five roots and checks order, origin, pinning and
    // deletability together. The order is project, then user, then built-in, with the .vorlix
    // folder before .agents within the first two.
    void listFiveRoots()
    {
        write("W:/.vorlix/skills/a/SKILL.md", skill("a"));
        // The extra line is the difference between the two project skills' files: a is expected as
        // pinned, b is not.
        write("W:/.agents/skills/b/SKILL.md", skill("b", "disable-model-invocation: true\n"));
        write("H:/.vorlix/skills/c/SKILL.md", skill("c"));
        write("H:/.agents/skills/d/SKILL.md", skill("d"));
        write("B:/e/SKILL.md", skill("e"));
        const QList<SkillsProvider::ManagedSkill> listed
            = SkillsProvider::listManagedSkills(ws());
        QStringList rows;
        // The origin is printed as its number, so the expected rows depend on the enum's values: 0
        // for the home folder, 1 for the workspace and 2 for built-in skills.
        for (const SkillsProvider::ManagedSkill &s : listed) {
            rows << QStringLiteral("%1 %2 %3 %4")
                        .arg(s.item.name)
                        .arg(int(s.origin))
                        .arg(s.item.pinned ? "pinned" : "-")
                        .arg(s.deletable ? "deletable" : "kept");
        }
        QCOMPARE(rows, (QStringList{"a 1 pinned deletable", "b 1 - deletable",
                                    "c 0 - deletable", "d 0 - deletable", "e 2 pinned kept"}));
        QCOMPARE(listed.at(4).origin, SkillsProvider::SkillOrigin::BuiltIn);
        QCOMPARE(listed.at(2).item.path, m_home + "/.vorlix/skills/c/SKILL.md");
        // Listing copies no built-in skill into the user's folder.
        QVERIFY(!QFileInfo::exists(m_home + "/.vorlix/skills/e"));

        QStringList withoutWorkspace;
        // A workspace path made only of spaces counts as none, so the project skills a and b drop
        // out.
        for (const SkillsProvider::ManagedSkill &s : SkillsProvider::listManagedSkills("  "))
            withoutWorkspace << s.item.name;
        QCOMPARE(withoutWorkspace, (QStringList{"c", "d", "e"}));
    }

    // Names that differ only in case count as the same skill. The project's copy hides the user's
    // and the built-in one, and it is listed with its own spelling, "Review".
    void listSameNameOnce()
    {
        write("W:/.vorlix/skills/review/SKILL.md", skill("Review"));
        write("H:/.vorlix/skills/review/SKILL.md", skill("REVIEW"));
        write("B:/review/SKILL.md", skill("review"));
        const QList<SkillsProvider::ManagedSkill> listed
            = SkillsProvider::listManagedSkills(ws());
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.at(0).item.name, QStringLiteral("Review"));
        QCOMPARE(listed.at(0).origin, SkillsProvider::SkillOrigin::Project);
        QVERIFY(listed.at(0).deletable);
    }

    // An empty error means that deletion succeeds, and gone then names the whole skill folder, not
    // just its SKILL.md. The stays column lists files that must still exist afterwards, whatever
    // the outcome.
    void remove_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("withWorkspace");
        QTest::addColumn<QString>("error"); // empty: deleted
        QTest::addColumn<QString>("gone");
        QTest::addColumn<QStringList>("stays");
        const QString notManaged = "That path is not a managed skill.";
        const QStringList all{"H:/.vorlix/skills/user/SKILL.md", "H:/.vorlix/skills/SKILL.md",
                              "W:/.vorlix/skills/proj/SKILL.md", "B:/builtin/SKILL.md"};
        QTest::newRow("user skill") << "H:/.vorlix/skills/user/SKILL.md" << false << ""
                                    << "H:/.vorlix/skills/user"
                                    << QStringList{"H:/.vorlix/skills/SKILL.md"};
        QTest::newRow("home agents skill")
            << "H:/.agents/skills/agent/SKILL.md" << false << "" << "H:/.agents/skills/agent"
            << QStringList{"H:/.vorlix/skills/user/SKILL.md"};
        // The file exists and would be deletable, but without a workspace path its folder does not
        // belong to any known root. The next row passes the workspace and succeeds.
        QTest::newRow("project skill without the workspace")
            << "W:/.vorlix/skills/proj/SKILL.md" << false << notManaged << "" << all;
        QTest::newRow("project skill") << "W:/.vorlix/skills/proj/SKILL.md" << true << ""
                                       << "W:/.vorlix/skills/proj"
                                       << QStringList{"W:/.agents/skills/proj2/SKILL.md"};
        QTest::newRow("project agents skill")
            << "W:/.agents/skills/proj2/SKILL.md" << true << "" << "W:/.agents/skills/proj2"
            << QStringList{"W:/.vorlix/skills/proj/SKILL.md"};
        QTest::newRow("built-in skill") << "B:/builtin/SKILL.md" << true
                                        << "Built-in skills cannot be deleted." << "" << all;
        // Deletion removes the folder that holds SKILL.md. For this path that would be the skills
        // root with every skill in it, so it must be refused.
        QTest::newRow("SKILL.md directly in a root")
            << "H:/.vorlix/skills/SKILL.md" << false << notManaged << "" << all;
        QTest::newRow("not named SKILL.md")
            << "H:/.vorlix/skills/user/README.md" << false << notManaged << "" << all;
        QTest::newRow("lower-case skill.md")
            << "H:/.vorlix/skills/lower/skill.md" << false << notManaged << ""
            << (all + QStringList{"H:/.vorlix/skills/lower/skill.md"});
        // A skill folder must sit directly below a root; here inner is one level too deep.
        QTest::newRow("two folders deep")
            << "H:/.vorlix/skills/deep/inner/SKILL.md" << false << notManaged << ""
            << (all + QStringList{"H:/.vorlix/skills/deep/inner/SKILL.md"});
        QTest::newRow("missing file")
            << "H:/.vorlix/skills/none/SKILL.md" << false << notManaged << "" << all;
        // The path has the right shape, but its root is neither under the home folder nor in the
        // workspace. A matching ending alone must not be enough.
        QTest::newRow("skills folder elsewhere")
            << "T:/other/.vorlix/skills/x/SKILL.md" << true << notManaged << ""
            << QStringList{"T:/other/.vorlix/skills/x/SKILL.md"};
        // Only the link is removed. The folder it points to, with both of its files, must stay.
        QTest::newRow("skill folder is a link")
            << "H:/.vorlix/skills/linked/SKILL.md" << false << "" << "H:/.vorlix/skills/linked"
            << QStringList{"T:/elsewhere/SKILL.md", "T:/elsewhere/keep.txt"};
        // The holder folder contains a link named out. Recursive deletion must remove that link
        // without going through it to the files behind it.
        QTest::newRow("link inside a skill folder")
            << "H:/.vorlix/skills/holder/SKILL.md" << false << "" << "H:/.vorlix/skills/holder"
            << QStringList{"T:/outside/keep.txt"};
    }
    // Builds the same full tree for every row, so a deletion that reaches too far has neighbours
    // to damage. The final call repeats the deletion with a null error pointer and expects false
    // either way: after a success the file is gone, and after a refusal the path is still refused.
    void remove()
    {
        QFETCH(QString, path);
        QFETCH(bool, withWorkspace);
        QFETCH(QString, error);
        QFETCH(QString, gone);
        QFETCH(QStringList, stays);
        for (const char *file :
             {"H:/.vorlix/skills/user/SKILL.md", "H:/.vorlix/skills/user/README.md",
              "H:/.vorlix/skills/user/sub/notes.txt", "H:/.agents/skills/agent/SKILL.md",
              "H:/.vorlix/skills/SKILL.md", "H:/.vorlix/skills/lower/skill.md",
              "H:/.vorlix/skills/deep/inner/SKILL.md", "W:/.vorlix/skills/proj/SKILL.md",
              "W:/.agents/skills/proj2/SKILL.md", "B:/builtin/SKILL.md",
              "T:/other/.vorlix/skills/x/SKILL.md", "T:/elsewhere/SKILL.md",
              "T:/elsewhere/keep.txt", "H:/.vorlix/skills/holder/SKILL.md",
              "T:/outside/keep.txt"})
            write(QString::fromLatin1(file));
        // The links come after the files because the writes above create the folders they need:
        // both targets, the skills root and the holder folder.
        QVERIFY(QFile::link(expand("T:/elsewhere"), expand("H:/.vorlix/skills/linked")));
        QVERIFY(QFile::link(expand("T:/outside"), expand("H:/.vorlix/skills/holder/out")));

        // A marker value, which shows that a successful deletion leaves the caller's error text
        // alone instead of clearing it.
        QString reported = QStringLiteral("untouched");
        const bool ok = SkillsProvider::deleteManagedSkill(expand(path), &reported,
                                                           withWorkspace ? ws() : QString());
        QCOMPARE(ok, error.isEmpty());
        QCOMPARE(reported, error.isEmpty() ? QStringLiteral("untouched") : error);
        if (!gone.isEmpty()) {
            const QFileInfo info(expand(gone));
            // exists() follows links, so it is also false for a link whose target is missing. The
            // second test makes sure that the link itself is gone.
            QVERIFY(!info.exists() && !info.isSymLink());
        }
        for (const QString &kept : stays)
            QVERIFY2(QFileInfo::exists(expand(kept)), qPrintable(kept));
        // A null error pointer is allowed.
        QCOMPARE(SkillsProvider::deleteManagedSkill(expand(path), nullptr), false);
    }
};

QTEST_GUILESS_MAIN(TestManagedSkills)
#include "tst_managedskills.moc"
