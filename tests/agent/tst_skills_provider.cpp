/*
 * Writes skill files into the test home folder and a temporary workspace once, then passes the
 * paths of a data table to SkillsProvider and compares each yes or no answer with the expected
 * one. initTestCase has to come first: it sets m_homePath, from which the table builds its paths,
 * and points the provider at a built-in folder inside the workspace. Most refused rows name files
 * that exist, so the refusal there is due to place, depth, spelling or link target and not to a
 * missing file.
 */
#include "agent/SkillsProvider.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using TestSupport::TempWorkspace;

// Which skill files may be read from outside the workspace.
class TestSkillsProvider : public QObject
{
    Q_OBJECT
private:
    TempWorkspace m_tmp;  // projects and the built-in folder
    QString m_homePath;

    // Returns the path given by writeFile; callers treat an empty result as a failed write.
    QString inHome(const QString &relative, const QByteArray &content = "x\n")
    {
        return TestSupport::writeFile(m_homePath + QLatin1Char('/') + relative, content);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_homePath = QDir::homePath();
        // Must stay ahead of the writes below, which go into the home folder. When initTestCase
        // fails, QtTest runs none of the test functions.
        QVERIFY(m_homePath.contains(QLatin1String("vorlix-test")));
        SkillsProvider::setBundledSkillsRootForTests(m_tmp.path("app/skills"));
        QVERIFY(!inHome(".vorlix/skills/x/SKILL.md").isEmpty());
        QVERIFY(!inHome(".vorlix/skills/x/skill.md").isEmpty());
        QVERIFY(!inHome(".vorlix/skills/SKILL.md").isEmpty());
        QVERIFY(!inHome(".vorlix/skills/x/y/SKILL.md").isEmpty());
        QVERIFY(!inHome(".vorlix/skills/x/README.md").isEmpty());
        QVERIFY(!inHome(".agents/skills/y/SKILL.md").isEmpty());
        QVERIFY(!inHome(".Vorlix/Skills/z/SKILL.md").isEmpty());
        const QString key = inHome(".ssh/id_ed25519", "PRIVATE KEY\n");
        QVERIFY(!key.isEmpty());
        QDir().mkpath(m_homePath + "/.vorlix/skills/key");
        // The link has an accepted name and depth but its target lies outside the skills folders,
        // so the answer has to depend on the resolved file.
        QVERIFY(QFile::link(key, m_homePath + "/.vorlix/skills/key/SKILL.md"));
        QDir().mkpath(m_homePath + "/.vorlix/skills/same");
        // The counterpart: this target is itself an accepted skill file, so the link is accepted
        // too.
        QVERIFY(QFile::link(m_homePath + "/.vorlix/skills/x/SKILL.md",
                            m_homePath + "/.vorlix/skills/same/SKILL.md"));
        m_tmp.write("app/skills/b/SKILL.md", "x\n");
        // Begins with the same characters as the built-in root app/skills, so comparing plain text
        // prefixes would accept it.
        m_tmp.write("app/skills-evil/x/SKILL.md", "x\n");
        m_tmp.write("a/.vorlix/skills/x/SKILL.md", "x\n");
        m_tmp.write("a/.agents/skills/x/SKILL.md", "x\n");
        m_tmp.write("p/skills/z/SKILL.md", "x\n");
    }

    void trusted_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("trusted");
        const QString h = m_homePath;
        const QString t = m_tmp.root();
        QTest::newRow("user skill") << h + "/.vorlix/skills/x/SKILL.md" << true;
        QTest::newRow("home agents skill") << h + "/.agents/skills/y/SKILL.md" << true;
        QTest::newRow("built-in skill") << t + "/app/skills/b/SKILL.md" << true;
        QTest::newRow("link to a user skill") << h + "/.vorlix/skills/same/SKILL.md" << true;
        QTest::newRow("directly in the root") << h + "/.vorlix/skills/SKILL.md" << false;
        QTest::newRow("two levels deep") << h + "/.vorlix/skills/x/y/SKILL.md" << false;
        QTest::newRow("a project's skills folder") << t + "/a/.vorlix/skills/x/SKILL.md" << false;
        QTest::newRow("a project's agents folder") << t + "/a/.agents/skills/x/SKILL.md" << false;
        QTest::newRow("other letter case of the name") << h + "/.vorlix/skills/x/skill.md" << false;
        QTest::newRow("other letter case of the folder") << h + "/.Vorlix/Skills/z/SKILL.md"
                                                         << false;
        QTest::newRow("other file name") << h + "/.vorlix/skills/x/README.md" << false;
        QTest::newRow("missing file") << h + "/.vorlix/skills/q/SKILL.md" << false;
        QTest::newRow("link to a private key") << h + "/.vorlix/skills/key/SKILL.md" << false;
        QTest::newRow("built-in root as a text prefix") << t + "/app/skills-evil/x/SKILL.md"
                                                        << false;
        QTest::newRow("plain skills folder") << t + "/p/skills/z/SKILL.md" << false;
        QTest::newRow("relative") << ".vorlix/skills/x/SKILL.md" << false;
        QTest::newRow("empty") << "" << false;
        // From skills/x the three steps up lead to skills, .vorlix and the home folder, so this
        // path ends at the existing key file.
        QTest::newRow("dot-dot out of a skills folder")
            << h + "/.vorlix/skills/x/../../../.ssh/id_ed25519" << false;
    }
    void trusted()
    {
        QFETCH(QString, path);
        QFETCH(bool, trusted);
        QCOMPARE(SkillsProvider::isTrustedSkillPath(path), trusted);
    }
};

QTEST_GUILESS_MAIN(TestSkillsProvider)
#include "tst_skills_provider.moc"
