#include "agent/SkillsProvider.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestSkillsProvider : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_tmp;

    QString touch(const QString &relative)
    {
        const QString path = m_tmp.path() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QVERIFY(!touch(QStringLiteral("p/.vorlix/skills/x/SKILL.md")).isEmpty());
        QVERIFY(!touch(QStringLiteral("p/.Vorlix/Skills/a/b/skill.md")).isEmpty());
        QVERIFY(!touch(QStringLiteral("p/.agents/skills/y/SKILL.md")).isEmpty());
        QVERIFY(!touch(QStringLiteral("p/skills/z/SKILL.md")).isEmpty());
        QVERIFY(!touch(QStringLiteral("p/.vorlix/skills/x/README.md")).isEmpty());
        QVERIFY(!touch(QStringLiteral("etc/SKILL.md")).isEmpty());
    }

    void trusted_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("trusted");
        const QString t = m_tmp.path();
        QTest::newRow("project skill") << t + "/p/.vorlix/skills/x/SKILL.md" << true;
        QTest::newRow("any letter case, two folders deep")
            << t + "/p/.Vorlix/Skills/a/b/skill.md" << true;
        QTest::newRow("agents skills folder") << t + "/p/.agents/skills/y/SKILL.md" << true;
        QTest::newRow("plain skills folder") << t + "/p/skills/z/SKILL.md" << false;
        QTest::newRow("other file name") << t + "/p/.vorlix/skills/x/README.md" << false;
        QTest::newRow("missing file") << t + "/p/.vorlix/skills/q/SKILL.md" << false;
        QTest::newRow("relative") << "p/.vorlix/skills/x/SKILL.md" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot-dot out of a skills folder")
            << t + "/p/.vorlix/skills/../../../etc/SKILL.md" << false;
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
