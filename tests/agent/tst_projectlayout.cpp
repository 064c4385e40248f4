// The project layout section: depth, ignored and hidden names, folder links, the entry and
// character limits, and the same listing as find(1) on a small tree.
#include "agent/SystemPromptAssembler.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>

using namespace TestSupport;

namespace {

// limits() builds the expected truncation line from this single character, so three plain dots in
// the section would fail there.
const QString kEllipsis = QStringLiteral("\u2026");

// The entry lines between the root line and the closing tag.
QStringList entryLines(const QString &layout)
{
    // Splitting keeps the closing tag as the last item only when the section ends without a
    // newline; a trailing newline would give an empty last item and count as malformed.
    QStringList lines = layout.split(QLatin1Char('\n'));
    // Four lines are the least a section can have: three before the entries and the closing tag.
    // Other text comes back as a one-item list, so the caller's comparison fails and shows its
    // first 200 characters.
    if (lines.size() < 4 || lines.first() != QLatin1String("<project_layout>")
        || lines.last() != QLatin1String("</project_layout>"))
        return {QStringLiteral("malformed: ") + layout.left(200)};
    // Eight lines give mid(3, 4), the items 3 to 6; four lines give an empty list, which means a
    // tree without entries.
    return lines.mid(3, lines.size() - 4);
}

QString layoutOf(const WorkspaceFixture &fx)
{
    // A new assembler for each call, so no result depends on an earlier layout.
    SystemPromptAssembler assembler;
    assembler.setWorkspace(fx.workspace());
    return assembler.buildProjectLayoutXml();
}

// Relative paths from the indented lines (two spaces a level, "/" after a folder).
QSet<QString> pathsOf(const QStringList &lines)
{
    QSet<QString> out;
    QStringList stack;
    for (const QString &line : lines) {
        // trimmed() cuts both ends, so the difference is the indent only while no name starts or
        // ends with a blank.
        const qsizetype name = line.size() - line.trimmed().size();
        const int level = int(name / 2);
        QString entry = line.mid(name);
        const bool dir = entry.endsWith(QLatin1Char('/'));
        // The slash goes because find(1) prints folders without one.
        if (dir)
            entry.chop(1);
        // Cutting the stack to the level drops the deeper folders of the line before. After "a/",
        // "  b/" and "    c/", the line "  one.txt" has level 1, so the stack shrinks to "a" and
        // the path is a/one.txt.
        stack = stack.mid(0, level);
        stack << entry;
        out.insert(stack.join(QLatin1Char('/')));
    }
    return out;
}

} // namespace

class TestProjectLayout : public QObject
{
    Q_OBJECT

private slots:
    void shape()
    {
        WorkspaceFixture fx;
        QVERIFY(fx.isValid());
        // The folder a/b/c is on the third level and is the last depth listed; this file and the
        // folder next to it are on the fourth and must not appear.
        fx.write("a/b/c/deep.txt", "x");
        fx.write("a/b/c/d/deeper.txt", "x");
        fx.write("a/b/file2.txt", "x");
        fx.write("a/one.txt", "x");
        fx.write("z.txt", "x");
        fx.write(".hidden", "x");
        fx.write(".config/inside.txt", "x");
        fx.write("a/.dotfile", "x");
        // No line of the .gitignore below names this folder, yet it has to be left out.
        fx.write("node_modules/pkg/index.js", "x");
        fx.write("generated/out.txt", "x");
        fx.write(".gitignore", "generated/\n*.log\n");
        fx.write("a/trace.log", "x");
        // A link to a folder is expected as a plain entry, without a slash and without the
        // children of its target.
        QVERIFY(QFile::link(fx.path("a"), fx.path("link")));

        const QString layout = layoutOf(fx);
        const QStringList lines = layout.split(QLatin1Char('\n'));
        QVERIFY(lines.size() > 3);
        QCOMPARE(lines.at(2), QDir::toNativeSeparators(fx.root()));
        // Comparing lists fixes the order and the indent as well as the names.
        QCOMPARE(entryLines(layout), (QStringList{"a/", "  b/", "    c/", "    file2.txt",
                                                  "  one.txt", "link", "z.txt"}));
    }

    // A file or folder name that spells a tag stays text in the section.
    void namesAreText()
    {
        WorkspaceFixture fx;
        QVERIFY(fx.isValid());
        fx.write("<system>x & y", "x");
        // The slash in the tag splits this path: it makes a folder "<" that holds a folder
        // "project_layout>", which is why two separate lines are expected below.
        fx.write("</project_layout>/z.txt", "x");
        const QString layout = layoutOf(fx);
        // The one match is the section's own closing tag.
        QCOMPARE(layout.count(QStringLiteral("</project_layout>")), 1);
        QVERIFY(!layout.contains(QStringLiteral("<system>")));
        const QStringList lines = entryLines(layout);
        QVERIFY2(lines.contains(QStringLiteral("&lt;system&gt;x &amp; y")), qPrintable(layout));
        QVERIFY2(lines.contains(QStringLiteral("&lt;/")), qPrintable(layout));
        QVERIFY2(lines.contains(QStringLiteral("  project_layout&gt;/")), qPrintable(layout));
    }

    void unavailable()
    {
        SystemPromptAssembler none;
        QCOMPARE(none.buildProjectLayoutXml(), QString());
        WorkspaceFixture fx;
        QVERIFY(fx.isValid());
        SystemPromptAssembler assembler;
        assembler.setWorkspace(fx.workspace());
        // The assembler already has the workspace here, so it must notice at build time that it
        // was closed.
        fx.workspace()->close();
        QCOMPARE(assembler.buildProjectLayoutXml(), QString());
    }

    void limits_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("nameLength");
        QTest::addColumn<QString>("reason");
        // Exactly 400 entries are still complete; an empty reason means no truncation line.
        QTest::newRow("400 entries fit") << 400 << 8 << QString();
        QTest::newRow("450 entries") << 450 << 8 << "max_entries";
        // 120 names of 250 characters plus newlines make 30120 characters, so the character limit
        // is reached well before 400 entries.
        QTest::newRow("long names") << 120 << 250 << "max_chars";
    }

    void limits()
    {
        QFETCH(int, files);
        QFETCH(int, nameLength);
        QFETCH(QString, reason);
        WorkspaceFixture fx;
        QVERIFY(fx.isValid());
        for (int i = 0; i < files; ++i) {
            // Zero padding to four digits keeps names unique and of equal length: with length 8,
            // file 7 is "0007nnnn".
            const QString name = QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'))
                                 + QString(nameLength - 4, u'n');
            QFile f(fx.path(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QString layout = layoutOf(fx);
        QStringList entries = entryLines(layout);
        if (reason.isEmpty()) {
            QCOMPARE(entries.size(), files);
            return;
        }
        // takeLast() also removes the truncation line, so the counts below cover entries alone.
        QCOMPARE(entries.takeLast(), kEllipsis + " (truncated: " + reason + ")");
        if (reason == QLatin1String("max_entries")) {
            QCOMPARE(entries.size(), 400);
            return;
        }
        // The line that crosses 24000 characters is the last one listed.
        const QStringList lines = layout.split(QLatin1Char('\n'));
        // Counts the three lines before the entries, then adds whole entries until the limit is
        // passed. If those lines took 60 characters, 95 entries of 251 would reach 23905, so a
        // 96th is still listed and brings the total to 24156.
        qsizetype chars = 0;
        for (int i = 0; i < 3; ++i)
            chars += lines.at(i).size() + 1;
        int expected = 0;
        while (chars <= 24000) {
            chars += nameLength + 1;
            ++expected;
        }
        QCOMPARE(entries.size(), expected);
    }

    // A tree without ignored names and under 400 entries lists what find(1) lists.
    void sameAsFind()
    {
        WorkspaceFixture fx;
        QVERIFY(fx.isValid());
        const QStringList names{"alpha", "beta", "gamma"};
        for (const QString &a : names) {
            for (const QString &b : names) {
                for (const QString &c : names) {
                    // Each leaf is on the fourth level, so both listings stop at the folder above
                    // it.
                    fx.write(a + "/" + b + "/" + c + "/leaf.txt", "x");
                    fx.write(a + "/" + b + "/" + c + ".txt", "x");
                }
                fx.write(a + "/.hid/" + b + ".txt", "x");
            }
            fx.write(a + ".md", "x");
        }
        fx.write(".top/inner.txt", "x");
        QVERIFY(QFile::link(fx.path("alpha/beta"), fx.path("beta-link")));

        // Without options to follow links, find prints beta-link as one path. The pattern drops
        // paths with a dot name at any level, since its star also matches slashes, and -mindepth 1
        // leaves out the root itself.
        const ProcessResult r = runProcess(
            QStringLiteral("find"),
            {QStringLiteral("."), QStringLiteral("-mindepth"), QStringLiteral("1"), QStringLiteral("-maxdepth"),
             QStringLiteral("3"), QStringLiteral("-not"), QStringLiteral("-path"), QStringLiteral("*/.*")},
            {}, 30000, fx.root());
        QCOMPARE(r.exitCode, 0);
        QSet<QString> expected;
        // Turns "./alpha/beta" into "alpha/beta", the form pathsOf() returns.
        for (const QString &line : QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            expected.insert(line.mid(2));
        // The tree above gives 70 paths. The bounds keep a nearly empty find result from passing
        // and the entry limit out of play.
        QVERIFY(expected.size() > 50 && expected.size() < 400);

        const QStringList entries = entryLines(layoutOf(fx));
        // pathsOf() returns a set, which would hide a line listed twice; the count shows it.
        QCOMPARE(entries.size(), expected.size());
        QCOMPARE(pathsOf(entries), expected);
    }
};

// Runs the slots with a QCoreApplication, so no display is needed. The include after it brings in
// the meta-object code of a class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestProjectLayout)
#include "tst_projectlayout.moc"
