/*
 * Checks the unified diffs made by TextDiff and the added and removed counts it reads back from
 * diff text. Small cases compare the whole output with a fixed text; large and random ones check
 * properties that hold whichever lines the search chose to keep. For those, an outside program
 * supplies the expected counts, a checker here compares each hunk with both texts, and GNU patch
 * rebuilds the new text from the old. The random pairs come from fixed seeds, so a failing pair
 * comes back on the next run.
 */
#include "workspace/TextDiff.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString numberedLines(int count, bool finalLineFeed, const QString &prefix = QStringLiteral("L"))
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(prefix + QString::number(i));
    return lines.join(QLatin1Char('\n')) + (finalLineFeed ? QStringLiteral("\n") : QString());
}

// Opens without text translation, so carriage returns and a missing final line feed reach git,
// diff and patch exactly as in the string.
bool writeFile(const QString &path, const QString &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(text.toUtf8()) >= 0;
}

struct Counts
{
    // Minus one can match no real count, so a comparison against a reference that was never filled
    // in fails.
    int added = -1;
    int removed = -1;
};

// Counts from diff's normal output: "> " lines are added, "< " lines removed.
Counts normalDiffCounts(const QByteArray &out)
{
    Counts c {0, 0};
    for (const QByteArray &line : out.split('\n')) {
        // The marker comes before the line's own text, so a removed "---" reads "< ---" and cannot
        // be taken for the separator between the two halves of a change. Range lines such as "3c3"
        // and the note on a missing line feed match neither branch.
        if (line.startsWith("> ") || line == ">")
            ++c.added;
        else if (line.startsWith("< ") || line == "<")
            ++c.removed;
    }
    return c;
}

// Every hunk's kept and removed lines are the old text's lines at the place its header
// names, and its kept and added lines the new text's; an empty range names the line it
// follows. Returns an empty string or what went wrong.
QString checkHunkPositions(const QString &diff, const QString &oldText, const QString &newText)
{
    // Splits into lines the way a diff counts them: "a\nb\n" and "a\nb" both give two, and the
    // empty text gives none. The difference in the final line feed is lost here, so the byte
    // comparison after patching has to cover it.
    auto linesOf = [](const QString &text) {
        QStringList lines = text.split(QLatin1Char('\n'));
        if (text.endsWith(QLatin1Char('\n')) || text.isEmpty())
            lines.removeLast();
        return lines;
    };
    const QStringList oldLines = linesOf(oldText);
    const QStringList newLines = linesOf(newText);
    const QStringList lines = diff.split(QLatin1Char('\n'));
    // Both counts are required in the header, so the short form "@@ -1 +1 @@" that other tools
    // write is rejected as a bad header here.
    static const QRegularExpression header(QStringLiteral("^@@ -(\\d+),(\\d+) \\+(\\d+),(\\d+) @@$"));
    // Skips the two file name lines. A one-line message such as "No textual differences." ends
    // before this index, so it passes with no hunk to check.
    qsizetype k = 2;
    // The diff ends in a line feed, which makes the last split item empty. A body line has at
    // least its kind character, so an empty item between hunks can only be the end.
    while (k < lines.size() && !lines.at(k).isEmpty()) {
        const QRegularExpressionMatch m = header.match(lines.at(k));
        if (!m.hasMatch())
            return QStringLiteral("bad header: ") + lines.at(k);
        const int oldCount = m.captured(2).toInt();
        const int newCount = m.captured(4).toInt();
        // Headers count from 1 and the lists from 0. "-3,7" gives start 2 and end 9. An empty
        // range already names the line before it, so "-0,0" gives 0 and 0 without subtracting.
        int o = m.captured(1).toInt() - (oldCount > 0 ? 1 : 0);
        int n = m.captured(3).toInt() - (newCount > 0 ? 1 : 0);
        const int oldEnd = o + oldCount;
        const int newEnd = n + newCount;
        // The body is measured by the header's counts and not by how lines look, so a removed "--
        // note", written as "--- note", is still read as part of the hunk.
        for (++k; k < lines.size() && (o < oldEnd || n < newEnd); ++k) {
            const QString &line = lines.at(k);
            // The note on a missing line feed belongs to the line above it and uses up a place on
            // neither side.
            if (line.startsWith(QLatin1Char('\\')))
                continue;
            const QChar kind = line.isEmpty() ? QChar() : line.at(0);
            const QString text = line.mid(1);
            if (kind == QLatin1Char(' ') || kind == QLatin1Char('-')) {
                if (o >= oldLines.size() || oldLines.at(o) != text)
                    return QStringLiteral("old line %1 is not \"%2\"").arg(o + 1).arg(text);
                ++o;
            }
            if (kind == QLatin1Char(' ') || kind == QLatin1Char('+')) {
                if (n >= newLines.size() || newLines.at(n) != text)
                    return QStringLiteral("new line %1 is not \"%2\"").arg(n + 1).arg(text);
                ++n;
            }
            if (kind != QLatin1Char(' ') && kind != QLatin1Char('-') && kind != QLatin1Char('+'))
                return QStringLiteral("bad body line: ") + line;
        }
        // Catches both directions: a diff that ends early leaves a side below its end, while
        // surplus lines of one kind push that side past it as the other is still being filled.
        if (o != oldEnd || n != newEnd)
            return QStringLiteral("hunk shorter than its header");
        // When the note follows the hunk's last line, both counts are already full and the loop
        // above has stopped, so it is skipped here before the next header is read.
        while (k < lines.size() && lines.at(k).startsWith(QLatin1Char('\\')))
            ++k;
    }
    return {};
}

// Old and new texts of one random pair: mostly distinct lines with a few common ones, and
// runs of 1 to 200 lines inserted and deleted. With `hard`, common lines are frequent and
// some inserted runs copy old lines: git's default search may then settle for a diff
// that is not minimal.
std::pair<QString, QString> randomPair(quint32 seed, bool hard)
{
    QRandomGenerator rng(seed);
    const QStringList common {"", "}", "{", "    return result;", "    break;"};
    // A common line turns up about once in 64 lines, or once in 8 for the hard pairs. The
    // remaining lines carry a number below 2^30, so they seldom repeat and give the search clear
    // points to align on.
    auto randomLine = [&] {
        if (rng.bounded(hard ? 8 : 64) == 0)
            return common.at(rng.bounded(int(common.size())));
        return QStringLiteral("    item_%1(%2);").arg(rng.bounded(1 << 30)).arg(rng.bounded(100));
    };
    // bounded(n) yields 0 to n - 1, so an old text has at least one line. Seeds divisible by 10
    // may reach 20000 lines, the others 3000.
    const int oldCount = 1 + rng.bounded(seed % 10 == 0 ? 20000 : 3000);
    QStringList oldLines;
    oldLines.reserve(oldCount);
    for (int i = 0; i < oldCount; ++i)
        oldLines.append(randomLine());
    QStringList newLines = oldLines;
    const int edits = 1 + rng.bounded(12);
    for (int e = 0; e < edits; ++e) {
        const int run = 1 + rng.bounded(200);
        // The position may equal the number of lines: an insertion then appends, while a deletion
        // finds nothing to remove.
        const int at = rng.bounded(int(newLines.size()) + 1);
        const int kind = rng.bounded(hard ? 3 : 2);
        if (kind == 0) {
            for (int k = 0; k < run && newLines.size() < 20000; ++k)
                newLines.insert(at, randomLine());
        } else if (kind == 1) {
            // Removing at a fixed index takes a run, because the following lines move up into it.
            // The last remaining line is kept, so the new text does not lose all its lines.
            for (int k = 0; k < run && at < newLines.size() && newLines.size() > 1; ++k)
                newLines.removeAt(at);
        } else {
            // Copies from the untouched old lines, in order, so the same block can stand in the
            // new text twice and the search has several plausible alignments.
            const int from = rng.bounded(int(oldLines.size()));
            for (int k = 0; k < run && from + k < oldLines.size() && newLines.size() < 20000; ++k)
                newLines.insert(at + k, oldLines.at(from + k));
        }
    }
    // Each side lacks its final line feed about one time in five, independently of the other, so
    // all four combinations can come up.
    const bool oldFeed = rng.bounded(5) != 0;
    const bool newFeed = rng.bounded(5) != 0;
    return {oldLines.join(QLatin1Char('\n')) + (oldFeed ? "\n" : ""),
            newLines.join(QLatin1Char('\n')) + (newFeed ? "\n" : "")};
}

// GNU patch without fuzz applies the diff to the old file; `out` gets the result.
bool applyWithPatch(const QString &patch, const QTemporaryDir &dir, const QString &oldPath,
                    const QString &diffPath, QByteArray &out)
{
    const QString outPath = dir.filePath(QStringLiteral("out.txt"));
    // -f keeps patch from asking questions, and -o writes the result elsewhere so that the old
    // file stays as it was. Without fuzz the context lines must match exactly, but patch may still
    // find a hunk at another line than its header says, which is why positions are checked
    // separately.
    const TestSupport::ProcessResult applied = TestSupport::runProcess(
        patch, {QStringLiteral("-f"), QStringLiteral("-s"), QStringLiteral("--fuzz=0"),
                QStringLiteral("-o"), outPath, oldPath, diffPath});
    if (!applied.started || applied.timedOut || applied.exitCode != 0) {
        qWarning("patch: %s", (applied.out + applied.err).constData());
        return false;
    }
    QFile file(outPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    out = file.readAll();
    return true;
}

} // namespace

// Fixed texts come first, then shapes and counts around size limits, then comparisons with git,
// diff and patch. A test that needs a program skips itself where that program is not installed.
class TestTextDiff : public QObject
{
    Q_OBJECT
private slots:
    void goldens_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("removed");

        // A text equal to this marker stands for binary content. On either side it is enough to
        // replace the diff with a fixed message, from which both counts are zero.
        const QString bin = QStringLiteral("<binary>");
        QTest::newRow("binary old") << "f" << bin << "x\n"
                                    << "Binary files differ." << 0 << 0;
        QTest::newRow("binary new") << "f"
                                    << "x\n"
                                    << bin << "Binary files differ." << 0 << 0;
        QTest::newRow("binary both") << "f" << bin << bin << "Binary files differ." << 0 << 0;
        QTest::newRow("equal") << "f"
                               << "same\ntext\n"
                               << "same\ntext\n"
                               << "No textual differences." << 0 << 0;
        QTest::newRow("both empty") << "f"
                                    << ""
                                    << ""
                                    << "No textual differences." << 0 << 0;
        QTest::newRow("case counts") << "f"
                                     << "A"
                                     << "a"
                                     << "--- a/f\n+++ b/f\n@@ -1,1 +1,1 @@\n-A\n\\ No newline at end of file\n+a\n\\ No newline at end of file\n"
                                     << 1 << 1;
        QTest::newRow("empty path writes file")
            << ""
            << "a"
            << "b"
            << "--- a/file\n+++ b/file\n@@ -1,1 +1,1 @@\n-a\n\\ No newline at end of file\n+b\n\\ No newline at end of file\n"
            << 1 << 1;
        QTest::newRow("new file") << "src/n.c"
                                  << ""
                                  << "x\ny"
                                  << "--- a/src/n.c\n+++ b/src/n.c\n@@ -0,0 +1,2 @@\n+x\n+y\n\\ No newline at end of file\n"
                                  << 2 << 0;
        QTest::newRow("emptied file") << "f"
                                      << "x\ny"
                                      << ""
                                      << "--- a/f\n+++ b/f\n@@ -1,2 +0,0 @@\n-x\n-y\n\\ No newline at end of file\n"
                                      << 0 << 2;
        QTest::newRow("a vs b with final line feed")
            << "f"
            << "a\n"
            << "b\n"
            << "--- a/f\n+++ b/f\n@@ -1,1 +1,1 @@\n-a\n+b\n"
            << 1 << 1;
        // The visible text is equal, yet a line with a line feed differs from one without, so the
        // line is removed and added again.
        QTest::newRow("appended final line feed") << "f"
                                                  << "a"
                                                  << "a\n"
                                                  << "--- a/f\n+++ b/f\n@@ -1,1 +1,1 @@\n-a\n\\ No newline at end of file\n+a\n"
                                                  << 1 << 1;
        // Lines are split at the line feed alone, so "a\r" and "a" differ and the carriage return
        // is written into the removed line.
        QTest::newRow("carriage return is part of the line")
            << "f"
            << "a\r\nb"
            << "a\nb"
            << "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n-a\r\n+a\n b\n\\ No newline at end of file\n"
            << 1 << 1;
        QTest::newRow("tie removes before adding")
            << "f"
            << "k\nx\nk"
            << "k\ny\nk"
            << "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n k\n-x\n+y\n k\n\\ No newline at end of file\n"
            << 1 << 1;
        QTest::newRow("context of three")
            << "f"
            << "1\n2\n3\n4\n5\nx\n6\n7\n8\n9"
            << "1\n2\n3\n4\n5\ny\n6\n7\n8\n9"
            << "--- a/f\n+++ b/f\n@@ -3,7 +3,7 @@\n 3\n 4\n 5\n-x\n+y\n 6\n 7\n 8\n"
            << 1 << 1;
        QTest::newRow("gap of 5 shares a hunk")
            << "f"
            << "x\n1\n2\n3\n4\n5\ny"
            << "X\n1\n2\n3\n4\n5\nY"
            << "--- a/f\n+++ b/f\n@@ -1,7 +1,7 @@\n-x\n+X\n 1\n 2\n 3\n 4\n 5\n-y\n\\ No newline at end of file\n+Y\n\\ No newline at end of file\n"
            << 2 << 2;
        QTest::newRow("gap of 6 gives two touching hunks")
            << "f"
            << "x\n1\n2\n3\n4\n5\n6\ny"
            << "X\n1\n2\n3\n4\n5\n6\nY"
            << "--- a/f\n+++ b/f\n@@ -1,4 +1,4 @@\n-x\n+X\n 1\n 2\n 3\n"
               "@@ -5,4 +5,4 @@\n 4\n 5\n 6\n-y\n\\ No newline at end of file\n+Y\n\\ No newline at end of file\n"
            << 2 << 2;
        // The old side has six lines, 3 to 8, and the new side seven. Nothing was inserted before
        // the hunk, so both sides start at 3.
        QTest::newRow("insertion only hunk keeps old position")
            << "f"
            << "1\n2\n3\n4\n5\n6\n7\n8"
            << "1\n2\n3\n4\n5\nnew\n6\n7\n8"
            << "--- a/f\n+++ b/f\n@@ -3,6 +3,7 @@\n 3\n 4\n 5\n+new\n 6\n 7\n 8\n\\ No newline at end of file\n"
            << 1 << 0;
        // Removing "-- note" writes "--- note" and adding "++i;" writes "+++i;", which resemble
        // file name lines. The expected 1 added and 2 removed show that counting has to go by the
        // place within a hunk.
        QTest::newRow("lines that look like headers")
            << "f"
            << "a\n-- note\n---\nb"
            << "a\n++i;\nb"
            << "--- a/f\n+++ b/f\n@@ -1,4 +1,3 @@\n a\n--- note\n----\n+++i;\n b\n\\ No newline at end of file\n"
            << 1 << 2;
    }

    void goldens()
    {
        QFETCH(QString, path);
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(QString, expected);
        QFETCH(int, added);
        QFETCH(int, removed);
        const QString diff = TextDiff::unified(path, oldText, newText);
        QCOMPARE(diff, expected);
        // The counters are given the finished diff text and not the two inputs, so these lines
        // test the reading of a diff along with its writing.
        QCOMPARE(TextDiff::addedLines(diff), added);
        QCOMPARE(TextDiff::removedLines(diff), removed);
    }

    void formByItemCount_data()
    {
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("removed");
        // Same line count, one line changed in the middle; hunks on both sides of the limit.
        QString old900 = numberedLines(900, false);
        QString new900 = old900;
        // The line feed is part of the search text, so just the whole line L450 is replaced, the
        // 451st of the 900.
        new900.replace(QStringLiteral("L450\n"), QStringLiteral("changed\n"));
        QTest::newRow("900 lines") << old900 << new900 << 1 << 1;
        // A final line feed adds an empty last item, so these 900 lines count as 901 items, the
        // same number as the next row reaches with a real extra line.
        QTest::newRow("900 lines and a line feed")
            << old900 + QStringLiteral("\n") << new900 + QStringLiteral("\n") << 1 << 1;
        QTest::newRow("901 lines")
            << old900 + QStringLiteral("\nz") << new900 + QStringLiteral("\nz") << 1 << 1;
        // The old last line loses its open end: it is removed and added again.
        QTest::newRow("only the new side above")
            << old900 << new900 + QStringLiteral("\nx") << 3 << 2;
    }

    void formByItemCount()
    {
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(int, added);
        QFETCH(int, removed);
        const QString diff = TextDiff::unified(QStringLiteral("f"), oldText, newText);
        // In the row where just the new side is longer, L450 gives one removal and one addition,
        // L899 gains a line feed and gives another of each, and x is added: 3 added, 2 removed.
        // Whatever the size, the output must have hunks.
        QVERIFY(diff.contains(QStringLiteral("\n@@ ")));
        QCOMPARE(TextDiff::removedLines(diff), removed);
        QCOMPARE(TextDiff::addedLines(diff), added);
    }

    void longInsertion_data()
    {
        QTest::addColumn<int>("oldLines");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("at");
        QTest::newRow("31 in front of 1000") << 1000 << 31 << 0;
        QTest::newRow("32 in front of 1000") << 1000 << 32 << 0;
        QTest::newRow("33 in front of 1000") << 1000 << 33 << 0;
        QTest::newRow("40 in the middle of 10000") << 10000 << 40 << 5000;
        // Inserting at index 10000 of 10000 lines appends, so this hunk has kept lines before the
        // block and none after it.
        QTest::newRow("40 at the end of 10000") << 10000 << 40 << 10000;
    }

    // One hunk: three kept lines around the inserted block, nothing removed.
    void longInsertion()
    {
        QFETCH(int, oldLines);
        QFETCH(int, inserted);
        QFETCH(int, at);
        // Splits a text without a final line feed, which gives exactly oldLines entries. With one,
        // an empty entry would follow and the joined texts would end in an extra blank line.
        QStringList lines = numberedLines(oldLines, false).split(QLatin1Char('\n'));
        const QString old = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
        for (int k = 0; k < inserted; ++k)
            lines.insert(at + k, QStringLiteral("N%1").arg(k));
        const QString now = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
        const QString diff = TextDiff::unified(QStringLiteral("f"), old, now);
        // Kept lines stop at the ends of the file. At 0 of 1000 there are 0 before and 3 after, so
        // 31 new lines give "-1,3 +1,34". At 5000 of 10000 there are 3 and 3, so 40 new lines give
        // "-4998,6 +4998,46".
        const int before = std::min(at, 3);
        const int after = std::min(oldLines - at, 3);
        // %1 appears twice and one arg() fills both: with nothing changed before the hunk, old and
        // new side start at the same line.
        QString expected = QStringLiteral("--- a/f\n+++ b/f\n@@ -%1,%2 +%1,%3 @@\n")
                               .arg(at - before + 1)
                               .arg(before + after)
                               .arg(before + after + inserted);
        for (int k = at - before; k < at; ++k)
            expected += QStringLiteral(" L%1\n").arg(k);
        for (int k = 0; k < inserted; ++k)
            expected += QStringLiteral("+N%1\n").arg(k);
        for (int k = at; k < at + after; ++k)
            expected += QStringLiteral(" L%1\n").arg(k);
        QCOMPARE(diff, expected);
        QCOMPARE(TextDiff::addedLines(diff), inserted);
        QCOMPARE(TextDiff::removedLines(diff), 0);
    }

    void largeLooksLikeHeaders()
    {
        // Removed "-- x" and added "++ y" lines of a large diff are still counted.
        QString old = numberedLines(1000, true);
        // The copy is taken before either text gets its extra lines, so the two differ at the top
        // alone and share the thousand numbered lines.
        QString now = old;
        old.prepend(QStringLiteral("-- x\n---\n"));
        now.prepend(QStringLiteral("++ y\n"));
        const QString diff = TextDiff::unified(QStringLiteral("f"), old, now);
        QVERIFY(diff.contains(QStringLiteral("\n@@ ")));
        // The removed lines appear as "--- x" and "----" and the added one as "+++ y". Skipping
        // lines by such prefixes would give too low a count.
        QCOMPARE(TextDiff::removedLines(diff), 2);
        QCOMPARE(TextDiff::addedLines(diff), 1);
    }

    void againstGitAndPatch_data()
    {
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<bool>("minimal"); // compare with a minimal diff instead of git's
        // These pairs have mostly distinct lines, so git's default search is expected to reach the
        // same counts and can serve as the reference.
        for (quint32 seed = 1; seed <= 200; ++seed) {
            const auto [oldText, newText] = randomPair(seed, false);
            QTest::addRow("seed %u", seed) << oldText << newText << false;
        }
        // Here git may settle for more changes than needed, so these rows set the flag that takes
        // the reference from diff --minimal instead.
        for (quint32 seed = 201; seed <= 220; ++seed) {
            const auto [oldText, newText] = randomPair(seed, true);
            QTest::addRow("seed %u, hard", seed) << oldText << newText << true;
        }
        // Empty sides and final line feeds, which have forms of their own.
        const QStringList texts {"", "a", "a\n", "a\nb", "a\nb\n", "\n", "b\na\n"};
        // Seven texts give 42 ordered pairs of different texts. Equal ones are left out, because
        // they produce a message instead of a diff and git would report no difference.
        for (const QString &oldText : texts) {
            for (const QString &newText : texts) {
                if (oldText != newText)
                    QTest::addRow("\"%s\" to \"%s\"", qPrintable(QString(oldText).replace("\n", "\\n")),
                                  qPrintable(QString(newText).replace("\n", "\\n")))
                        << oldText << newText << false;
            }
        }
    }

    // The counts equal git's (a minimal diff's for the hard pairs); the hunks sit where
    // their headers say; GNU patch without fuzz turns the old text into the new one byte
    // for byte.
    void againstGitAndPatch()
    {
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(bool, minimal);
        const QString git = QStandardPaths::findExecutable(QStringLiteral("git"));
        const QString patch = QStandardPaths::findExecutable(QStringLiteral("patch"));
        if (git.isEmpty() || patch.isEmpty())
            QSKIP("git or patch is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString oldPath = dir.filePath(QStringLiteral("old.txt"));
        const QString newPath = dir.filePath(QStringLiteral("new.txt"));
        const QString diffPath = dir.filePath(QStringLiteral("change.diff"));
        const QString diff = TextDiff::unified(QStringLiteral("f"), oldText, newText);
        QVERIFY(writeFile(oldPath, oldText));
        QVERIFY(writeFile(newPath, newText));
        QVERIFY(writeFile(diffPath, diff));

        Counts reference;
        if (!minimal) {
            const TestSupport::ProcessResult numstat = TestSupport::runProcess(
                git, {QStringLiteral("diff"), QStringLiteral("--no-index"),
                      QStringLiteral("--numstat"), QStringLiteral("--"), oldPath, newPath});
            // With --no-index git exits with 1 when the files differ. Zero would mean it saw no
            // difference, which cannot be right for these rows, and higher values mean trouble.
            QVERIFY2(numstat.started && !numstat.timedOut && numstat.exitCode == 1,
                     numstat.err.constData());
            // A numstat line holds added, removed and path, separated by tabs, in the same order
            // as the fields of Counts.
            const QList<QByteArray> fields = numstat.out.trimmed().split('\t');
            QVERIFY2(fields.size() >= 2, numstat.out.constData());
            reference = {fields.at(0).toInt(), fields.at(1).toInt()};
        } else {
            const QString diffProgram = QStandardPaths::findExecutable(QStringLiteral("diff"));
            if (diffProgram.isEmpty())
                QSKIP("diff (diffutils) is not installed");
            const TestSupport::ProcessResult normal = TestSupport::runProcess(
                diffProgram, {QStringLiteral("--minimal"), oldPath, newPath});
            QVERIFY2(normal.started && !normal.timedOut && normal.exitCode == 1,
                     normal.err.constData());
            reference = normalDiffCounts(normal.out);
        }
        QCOMPARE(TextDiff::addedLines(diff), reference.added);
        QCOMPARE(TextDiff::removedLines(diff), reference.removed);

        // Done before patch runs, because patch can move a hunk to where its context fits and
        // would so hide a wrong line number in a header.
        const QString misplaced = checkHunkPositions(diff, oldText, newText);
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));

        QByteArray patched;
        QVERIFY(applyWithPatch(patch, dir, oldPath, diffPath, patched));
        // Compares bytes, so a lost carriage return or a wrong final line feed shows up even if
        // the lines look the same.
        QCOMPARE(patched, newText.toUtf8());
    }

    // Texts that share only a few line values in no order cost the search more than its
    // bound: it settles for a diff that is not minimal, but one that still applies.
    void costBoundStaysValid()
    {
        const QString patch = QStandardPaths::findExecutable(QStringLiteral("patch"));
        if (patch.isEmpty())
            QSKIP("patch is not installed");
        QRandomGenerator rng(7);
        // Each line is one of four letters, a to d, so nearly any line matches thousands of places
        // on the other side and no line is unique enough to align on.
        auto randomText = [&](int lines) {
            QStringList out;
            for (int i = 0; i < lines; ++i)
                out.append(QString(QChar(u'a' + rng.bounded(4))));
            return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
        };
        const QString oldText = randomText(20000);
        const QString newText = randomText(19000);
        const QString diff = TextDiff::unified(QStringLiteral("f"), oldText, newText);
        const QString misplaced = checkHunkPositions(diff, oldText, newText);
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
        // Kept lines count once on each side, so removed minus added equals old minus new lines,
        // 20000 - 19000 = 1000. This holds for any valid diff, minimal or not, which makes it
        // usable here.
        QCOMPARE(TextDiff::removedLines(diff) - TextDiff::addedLines(diff), 1000);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString oldPath = dir.filePath(QStringLiteral("old.txt"));
        const QString diffPath = dir.filePath(QStringLiteral("change.diff"));
        QVERIFY(writeFile(oldPath, oldText));
        QVERIFY(writeFile(diffPath, diff));
        QByteArray patched;
        QVERIFY(applyWithPatch(patch, dir, oldPath, diffPath, patched));
        QVERIFY(patched == newText.toUtf8());
    }

    void countsOfForeignDiffs_data()
    {
        QTest::addColumn<QString>("diffText");
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("removed");
        QTest::newRow("binary") << "Binary files differ." << 0 << 0;
        QTest::newRow("no differences") << "No textual differences." << 0 << 0;
        QTest::newRow("empty") << "" << 0 << 0;
        // The second file's header gives no counts, which means one line on each side. Its body
        // lines "--- old" and "++++ new" are therefore changes, while the "--- a/y" and "+++ b/y"
        // before it are file names. Each file adds one and removes one.
        QTest::newRow("multi-file with headers between hunks")
            << "diff --git a/x b/x\nindex 1..2 100644\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n-a\n+b\n"
               " c\ndiff --git a/y b/y\n--- a/y\n+++ b/y\n@@ -1 +1 @@\n--- old\n++++ new\n"
            << 2 << 2;
        // The note stands between the removed and the added line and must neither be counted nor
        // end the hunk.
        QTest::newRow("no newline marker")
            << "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n"
            << 1 << 1;
        // With no hunk header to give lengths, lines are counted by their first character alone.
        QTest::newRow("listing without headers") << "+a\n-b\n c\n" << 1 << 1;
    }

    void countsOfForeignDiffs()
    {
        QFETCH(QString, diffText);
        QFETCH(int, added);
        QFETCH(int, removed);
        QCOMPARE(TextDiff::addedLines(diffText), added);
        QCOMPARE(TextDiff::removedLines(diffText), removed);
    }

    // Every minimal diff removes n - LCS lines and adds m - LCS, so the counts of the hunk
    // form must equal those of the real diff program, whatever alignment either picks.
    void countsMatchRealDiff()
    {
        const QString diffProgram = QStandardPaths::findExecutable(QStringLiteral("diff"));
        if (diffProgram.isEmpty())
            QSKIP("diff (diffutils) is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString oldPath = dir.filePath(QStringLiteral("old.txt"));
        const QString newPath = dir.filePath(QStringLiteral("new.txt"));

        // Lines that look like diff syntax are common on purpose.
        const QStringList vocabulary {"a",       "b",   "c",   "",        "  indented", "++i;",
                                      "-- note", "---", "+++", "@@ x @@", "d",          "e"};
        QRandomGenerator rng(20240517);
        // One line in four is one of 200 numbered words and the rest come from twelve fixed lines,
        // so repeats are frequent and there are many alignments to choose from.
        auto randomLine = [&] {
            if (rng.bounded(4) == 0)
                return QStringLiteral("w%1").arg(rng.bounded(200));
            return vocabulary.at(rng.bounded(int(vocabulary.size())));
        };
        constexpr int kPairs = 200;
        // The texts built below end in a line feed, which adds an empty last item, so the longest
        // one reaches kMaxHunkItems and does not pass it.
        constexpr int kMaxLines = TextDiff::kMaxHunkItems - 1; // plus the empty last item
        for (int pair = 0; pair < kPairs; ++pair) {
            // Every tenth pair starts with an old text of the greatest allowed length, so the
            // upper end is tested without relying on chance.
            const int oldCount = pair % 10 == 0 ? kMaxLines : 1 + rng.bounded(kMaxLines);
            QStringList oldLines;
            for (int i = 0; i < oldCount; ++i)
                oldLines.append(randomLine());
            QStringList newLines;
            // Every third pair gets an unrelated new text. The others get up to 40 single-line
            // edits of the old one, which leaves long equal stretches.
            if (pair % 3 == 0) {
                const int newCount = 1 + rng.bounded(kMaxLines);
                for (int i = 0; i < newCount; ++i)
                    newLines.append(randomLine());
            } else {
                newLines = oldLines;
                const int edits = 1 + rng.bounded(40);
                for (int e = 0; e < edits; ++e) {
                    const int at = rng.bounded(int(newLines.size()) + 1);
                    switch (rng.bounded(3)) {
                    case 0:
                        // Without this limit the insertions could carry a text of full length past
                        // the item count that the test is meant to stay within.
                        if (newLines.size() < kMaxLines)
                            newLines.insert(at, randomLine());
                        break;
                    case 1:
                        if (at < newLines.size() && newLines.size() > 1)
                            newLines.removeAt(at);
                        break;
                    default:
                        if (at < newLines.size())
                            newLines[at] = randomLine();
                        break;
                    }
                }
            }
            const QString oldText = oldLines.join(QLatin1Char('\n')) + QLatin1Char('\n');
            const QString newText = newLines.join(QLatin1Char('\n')) + QLatin1Char('\n');
            QVERIFY(writeFile(oldPath, oldText));
            QVERIFY(writeFile(newPath, newText));

            const TestSupport::ProcessResult normal = TestSupport::runProcess(
                diffProgram, {QStringLiteral("--minimal"), oldPath, newPath});
            // Zero is accepted here, unlike in againstGitAndPatch: random edits may cancel out or
            // replace a line with the same text, and two equal files make diff exit with 0.
            QVERIFY2(normal.started && !normal.timedOut && normal.exitCode <= 1,
                     normal.err.constData());
            const Counts reference = normalDiffCounts(normal.out);

            const QString ours = TextDiff::unified(QStringLiteral("f"), oldText, newText);
            // Equal texts give a message that does not begin with "--- " and need no hunk; any
            // real diff must have one.
            QVERIFY2(!ours.startsWith(QStringLiteral("--- ")) || ours.contains("\n@@ "),
                     "expected the hunk form");
            const QByteArray tag = QByteArray::number(pair);
            // With 5 old lines, 4 new ones and 3 in common, a minimal diff removes 2 and adds 1,
            // whichever 3 it keeps. The pair number is passed as the message because this loop has
            // no row names to identify a failure.
            QVERIFY2(TextDiff::addedLines(ours) == reference.added, tag.constData());
            QVERIFY2(TextDiff::removedLines(ours) == reference.removed, tag.constData());

            // The same counts read from the real program's own unified output.
            if (pair % 4 == 0) {
                // Runs the counters over output that TextDiff did not write, with file times in
                // the name lines and counts of 1 left out of the headers. The vocabulary puts
                // lines such as "---" and "@@ x @@" in the bodies.
                const TestSupport::ProcessResult u = TestSupport::runProcess(
                    diffProgram,
                    {QStringLiteral("--minimal"), QStringLiteral("-u"), oldPath, newPath});
                QVERIFY(u.started && !u.timedOut && u.exitCode <= 1);
                const QString text = QString::fromUtf8(u.out);
                QVERIFY2(TextDiff::addedLines(text) == reference.added, tag.constData());
                QVERIFY2(TextDiff::removedLines(text) == reference.removed, tag.constData());
            }
        }
    }
};

// Runs the tests under QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestTextDiff)
#include "tst_text_diff.moc"
