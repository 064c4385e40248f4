#include "FsGlobTestSupport.h"
#include "support/WorkspaceFixture.h"

#include "search/RipgrepHelper.h"

#include <QtTest>

using TestSupport::WorkspaceFixture;
using namespace FsGlobTestSupport;

// fs.glob where no rg can be found: every call takes the own walk. The rg lookup is kept per
// process, so PATH is stripped of rg before the first lookup (see main).
class TestFsGlobNoRg : public QObject
{
    Q_OBJECT

private slots:
    void noRipgrep() { QVERIFY(findRipgrepBinary().isEmpty()); }
    void walkOnly_data();
    void walkOnly();
    void limit();
    void language_data() { addLanguageRows(false); }
    void language();
};

// The walk alone reads the glob as rg does.
void TestFsGlobNoRg::language()
{
    checkLanguageRow();
}

void TestFsGlobNoRg::walkOnly_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("*.cpp direct only") << "*.cpp" << QStringList{"main.cpp"};
    QTest::newRow("**/*.cpp every depth") << "**/*.cpp"
                                          << QStringList{"main.cpp", "src/app.cpp", "src/deep/x.cpp"};
    QTest::newRow("src/*.h that folder only") << "src/*.h" << QStringList{"src/app.h"};
    QTest::newRow("ignored and hidden left out") << "**/*.txt" << QStringList{"notes.txt"};
}

void TestFsGlobNoRg::walkOnly()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    writeDepthTree(ws);
    ws.write(".gitignore", "gen/\n");
    ws.write("gen/made.txt", "x");
    ws.write(".hidden/h.txt", "x");
    ws.write("node_modules/n.txt", "x");
    FsGlobTool tool(ws.workspace(), nullptr);
    // Files only: the rg route would run here if rg were found.
    const ToolResult result = glob(tool, {{"pattern", pattern}}, false);
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(paths(result), expected); // walk order: sorted by name, depth first
}

void TestFsGlobNoRg::limit()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    for (int i = 0; i < 4; ++i)
        ws.write(QStringLiteral("f%1.txt").arg(i), "x");
    FsGlobTool tool(ws.workspace(), nullptr);
    const ToolResult result = glob(tool, {{"pattern", "*.txt"}, {"max_results", 3}}, false);
    QCOMPARE(paths(result), (QStringList{"f0.txt", "f1.txt", "f2.txt"}));
    QCOMPARE(result.data.value("truncated").toBool(), true);
}

int main(int argc, char **argv)
{
    QStringList kept;
    for (const QString &dir : qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!QFileInfo(dir + QStringLiteral("/rg")).exists())
            kept << dir;
    }
    qputenv("PATH", kept.join(QLatin1Char(':')).toLocal8Bit());
    QCoreApplication app(argc, argv);
    TestFsGlobNoRg test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fsglob_norg.moc"
