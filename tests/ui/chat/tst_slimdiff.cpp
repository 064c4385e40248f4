/*
 * Feeds unified diffs to ChatSlimDiffView and compares the parsed rows, written as one compact
 * string, with the expected ones. The input comes from three places: handwritten diffs, the diff
 * program run on temporary files, and Python's difflib, whose opcodes give the expected rows
 * without parsing any diff text. Much of it concerns content that looks like a file header, such
 * as a removed line starting with two dashes. Other tests cover row heights, elision, colour
 * mixing and the painted pixels.
 */
#include "ui/chat/ChatSlimDiffView.h"
#include "ui/workbench/BrandPalette.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Line = ChatSlimDiffView::Line;

// Any kind not listed becomes "F", which is how folded rows get their letter.
QString kindLetter(int kind)
{
    switch (kind) {
    case ChatSlimDiffView::AddedRow: return QStringLiteral("A");
    case ChatSlimDiffView::RemovedRow: return QStringLiteral("R");
    case ChatSlimDiffView::ContextRow: return QStringLiteral("C");
    case ChatSlimDiffView::HunkRow: return QStringLiteral("H");
    default: return QStringLiteral("F");
    }
}

// "A:text:old:new" per row (a folded row "F:text:hidden"; a hunk row "H"), joined with "|".
QString rowsOf(const QList<Line> &lines)
{
    QStringList out;
    for (const Line &line : lines) {
        const QString k = kindLetter(line.kind);
        if (line.kind == ChatSlimDiffView::HunkRow)
            out << k;
        else if (line.kind == ChatSlimDiffView::CollapsedRow)
            out << QStringLiteral("%1:%2:%3").arg(k, line.text).arg(line.hiddenCount);
        else
            out << QStringLiteral("%1:%2:%3:%4").arg(k, line.text).arg(line.oldLine).arg(line.newLine);
    }
    return out.join(QLatin1Char('|'));
}

// Numbers the lines from 1 and puts no newline after the last one; a trailing newline would add an
// empty context row to the result.
QString repeatLines(const QString &prefix, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << prefix + QString::number(i + 1);
    return lines.join(QLatin1Char('\n'));
}

// Returns an empty string if a file can't be opened or diff doesn't finish within 10 seconds; the
// caller notices because the "@@" is missing. The exit code isn't consulted, since diff returns 1
// merely because the files differ.
QString gnuDiff(const QByteArray &before, const QByteArray &after)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.txt"));
    const QString b = dir.filePath(QStringLiteral("b.txt"));
    for (const auto &[path, bytes] : {std::pair{a, before}, std::pair{b, after}}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        // The QFile goes out of scope at the end of each pass, which flushes and closes it before
        // diff reads the path.
        file.write(bytes);
    }
    QProcess diff;
    diff.start(QStringLiteral("diff"), {QStringLiteral("-u"), a, b});
    if (!diff.waitForFinished(10000))
        return {};
    return QString::fromUtf8(diff.readAllStandardOutput());
}

// Pairs of generated texts, their difflib unified diff, and the rows the matcher's opcodes
// give on their own.
const char kDifflibScript[] = R"PY(
import difflib, json, random
cases = []
for seed in range(6):
    rnd = random.Random(seed)
    kinds = ['line %d', '-- c%d', '--- d%d', '++ e%d', '---%d', '+++ %d']
    a = [rnd.choice(kinds) % (i + 1) for i in range(24)]
    b = list(a)
    for _ in range(4):
        op = rnd.choice(['del', 'ins', 'chg'])
        at = rnd.randrange(len(b))
        if op == 'del':
            del b[at]
        elif op == 'ins':
            b.insert(at, '-- new %d' % at)
        else:
            b[at] = rnd.choice(['---changed %d', '+++ %d', '-- x%d']) % at
    diff = '\n'.join(difflib.unified_diff(a, b, 'a/f', 'b/f', n=2, lineterm=''))
    rows = []
    for group in difflib.SequenceMatcher(None, a, b).get_grouped_opcodes(2):
        rows.append(['H', '', 0, 0])
        for tag, i1, i2, j1, j2 in group:
            if tag == 'equal':
                for k in range(i2 - i1):
                    rows.append(['C', a[i1 + k], i1 + k + 1, j1 + k + 1])
                continue
            if tag in ('replace', 'delete'):
                for k in range(i1, i2):
                    rows.append(['R', a[k], k + 1, 0])
            if tag in ('replace', 'insert'):
                for k in range(j1, j2):
                    rows.append(['A', b[k], 0, k + 1])
    cases.append({'diff': diff, 'rows': rows})
print(json.dumps(cases))
)PY";

} // namespace

class TestSlimDiff : public QObject
{
    Q_OBJECT

private slots:
    void rebuild_data()
    {
        QTest::addColumn<QString>("diff");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<QString>("rows");
        const QString hdr = QStringLiteral("--- a/f\n+++ b/f\n");
        // Splitting an empty string still gives one empty piece, which becomes a context row at
        // 1:1. A trailing newline adds such a row for the same reason.
        QTest::newRow("empty") << QString() << false << "C::1:1";
        QTest::newRow("trailing newline") << QStringLiteral("@@ -1 +1 @@\n-a\n+b\n") << false
                                          << "H|R:a:1:0|A:b:0:1|C::2:2";
        // Context moves both counters, a removed line the old one, an added line the new one. From
        // 12 and 13: a is 12:13, b is old 13, c is new 14, so d is 14:15. A 0 marks the side where
        // the line doesn't exist.
        QTest::newRow("header numbers")
            << hdr + QStringLiteral("@@ -12,5 +13,7 @@\n a\n-b\n+c\n d") << true
            << "H|C:a:12:13|R:b:13:0|A:c:0:14|C:d:14:15";
        // A missing side starts at 1, whereas a sign without digits, as in the next row, gives 0.
        QTest::newRow("header without minus") << QStringLiteral("@@ +4 @@\n x\n+y") << true
                                              << "H|C:x:1:4|A:y:0:5";
        QTest::newRow("sign without digits") << QStringLiteral("@@ -x +y @@\n z") << true
                                             << "H|C:z:0:0";
        // Collapsed, a run of up to 2 context lines stays visible and 3 are folded; expanded, the
        // limits are 7 and 8.
        QTest::newRow("collapsed keeps 2") << QStringLiteral("@@ -1 +1 @@\n a\n b\n+c") << false
                                           << "H|C:a:1:1|C:b:2:2|A:c:0:3";
        // Folded lines still count: after three hidden ones the added line has number 4.
        QTest::newRow("collapsed folds 3")
            << QStringLiteral("@@ -1 +1 @@\n a\n b\n c\n+d") << false
            << "H|F:3 unchanged line(s):3|A:d:0:4";
        QTest::newRow("expanded keeps 7")
            << QStringLiteral("@@ -1 +1 @@\n") + repeatLines(QStringLiteral(" "), 7) << true
            << "H|C:1:1:1|C:2:2:2|C:3:3:3|C:4:4:4|C:5:5:5|C:6:6:6|C:7:7:7";
        QTest::newRow("expanded folds 8")
            << QStringLiteral("@@ -1 +1 @@\n") + repeatLines(QStringLiteral(" "), 8) << true
            << "H|F:8 unchanged line(s):8";
        // Collapsed, the list stops after 8 rows, the hunk row included, so 7 of the 20 added
        // lines remain. The ellipsis row that follows is a folded row with a hidden count of 0.
        QTest::newRow("20 added, collapsed")
            << QStringLiteral("@@ -0,0 +1,20 @@\n") + repeatLines(QStringLiteral("+"), 20) << false
            << "H|A:1:0:1|A:2:0:2|A:3:0:3|A:4:0:4|A:5:0:5|A:6:0:6|A:7:0:7|F:…:0";
        // Before the first hunk: file headers go, "---x" is unchanged text.
        QTest::newRow("three dashes and x before a hunk") << QStringLiteral("---x") << false << "C:--x:1:1";
        // With the blank after the dashes the line counts as a file header and is dropped, leaving
        // no rows.
        QTest::newRow("three dashes, blank, x before a hunk") << QStringLiteral("--- x") << true << "";
        // Inside a hunk the first character decides.
        QTest::newRow("removed -- x inside a hunk") << QStringLiteral("@@ -3 +3 @@\n--- x\n---x\n++++y")
                                                    << true << "H|R:-- x:3:0|R:--x:4:0|A:+++y:0:3";
        // The "diff --git" line has to end the first hunk. Otherwise "--- a/y" and "+++ b/y" would
        // be read as a removed and an added line.
        QTest::newRow("second file's headers")
            << QStringLiteral("diff --git a/x b/x\nindex 1..2 100644\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n"
                              "diff --git a/y b/y\n--- a/y\n+++ b/y\n@@ -5 +5 @@\n-c")
            << true << "H|R:a:1:0|A:b:0:1|H|R:c:5:0";
    }
    void rebuild()
    {
        QFETCH(QString, diff);
        QFETCH(bool, expanded);
        ChatSlimDiffView view(nullptr);
        view.setUnifiedDiff(diff, expanded);
        QTEST(rowsOf(view.lines), "rows");
        // Rows have a fixed height of 20, and the minimum equals the hint, so a layout can't
        // squeeze rows out of view.
        QCOMPARE(view.sizeHint().height(), 20 * int(view.lines.size()));
        QCOMPARE(view.minimumSizeHint().height(), 20 * int(view.lines.size()));
    }

    void capHeights()
    {
        ChatSlimDiffView view(nullptr);
        view.setUnifiedDiff(QStringLiteral("@@ -0,0 +1,20 @@\n") + repeatLines(QStringLiteral("+"), 20), false);
        // 9 rows of 20: the hunk row, 7 added lines and the ellipsis.
        QCOMPARE(view.sizeHint(), QSize(120, 180));
        view.setUnifiedDiff(QStringLiteral("@@ -0,0 +1,60 @@\n") + repeatLines(QStringLiteral("+"), 60), true);
        // Expanded, the cap is 48 rows plus the ellipsis: the hunk row, 47 of the 60 added lines,
        // then the marker.
        QCOMPARE(view.lines.size(), 49);
        QCOMPARE(view.lines.last().text, QStringLiteral("…"));
    }

    void textWidthAndElision()
    {
        ChatSlimDiffView view(nullptr);
        view.resize(100, 40);
        view.setUnifiedDiff(QStringLiteral("@@ -1 +1 @@\n+") + QString(80, QLatin1Char('w')), false);
        // 53 pixels of the width go to things other than text, so 100 leaves 47. A width of 20
        // would leave a negative number, and the result is held at 8.
        QCOMPARE(ChatSlimDiffView::textWidthFor(100), 47);
        QCOMPARE(ChatSlimDiffView::textWidthFor(20), 8);
        // Row 0 is the hunk header, so the long line is row 1.
        const QString shown = view.paintedText(1);
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY(QFontMetrics(view.rowFont()).horizontalAdvance(shown) <= 47);
    }

    // GNU diff's own output of the lines the headers used to swallow.
    void gnuDiffRows_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("rows");
        // Removing "-- sql comment" makes diff print "--- sql comment", which looks just like a
        // file header. Inside a hunk it must stay a removed row.
        QTest::newRow("removed sql comment")
            << QByteArray("select 1;\n-- sql comment\nselect 2;\n") << QByteArray("select 1;\nselect 2;\n")
            << "H|C:select 1;:1:1|R:-- sql comment:2:0|C:select 2;:3:2|C::4:3";
        QTest::newRow("removed front matter dashes")
            << QByteArray("---\ntitle: x\nbody\n") << QByteArray("title: x\nbody\n")
            << "H|R:---:1:0|C:title: x:2:1|C:body:3:2|C::4:3";
        QTest::newRow("no newline at end")
            << QByteArray("a\nb") << QByteArray("a\nc\nd")
            << "H|C:a:1:1|R:b:2:0|C:\\ No newline at end of file:0:0|A:c:0:2|A:d:0:3"
                   "|C:\\ No newline at end of file:0:0|C::3:4";
    }
    void gnuDiffRows()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        const QString diff = gnuDiff(before, after);
        // Catches a diff program that is missing or timed out, and prints what came back.
        QVERIFY2(diff.contains(QLatin1String("@@")), qPrintable(diff));
        ChatSlimDiffView view(nullptr);
        view.setUnifiedDiff(diff, true);
        QTEST(rowsOf(view.lines), "rows");
    }

    // Compares rows parsed from diff text with rows built straight from difflib's opcodes. The
    // fixed seeds make the six cases repeatable. Many generated lines start with dashes or pluses,
    // so that a removed "-- c3" appears as "--- c3" within a hunk.
    void difflibPairs()
    {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kDifflibScript)});
        QVERIFY(python.waitForFinished(30000));
        const QJsonArray cases = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
        // If Python fails, the parsed array is empty and the loop below would pass without
        // checking anything.
        QVERIFY(!cases.isEmpty());
        for (const QJsonValue &value : cases) {
            const QJsonObject c = value.toObject();
            QStringList expected;
            for (const QJsonValue &row : c.value(QStringLiteral("rows")).toArray()) {
                const QJsonArray r = row.toArray();
                // Hunk rows carry dummy text and numbers in the JSON, while rowsOf writes just the
                // letter.
                if (r.at(0).toString() == QLatin1String("H"))
                    expected << QStringLiteral("H");
                else
                    expected << QStringLiteral("%1:%2:%3:%4")
                                    .arg(r.at(0).toString(), r.at(1).toString())
                                    .arg(r.at(2).toInt())
                                    .arg(r.at(3).toInt());
            }
            ChatSlimDiffView view(nullptr);
            // Context runs are at most 4 lines here, so nothing folds expanded.
            view.rebuild(c.value(QStringLiteral("diff")).toString(), true);
            QCOMPARE(rowsOf(view.lines), expected.join(QLatin1Char('|')));
        }
    }

    void mixing()
    {
        // The last argument is the share of the first colour: 255 * 0.25 = 63.75 rounds to 64 red,
        // and 255 * 0.75 = 191.25 rounds to 191 blue. Shares outside 0 to 1 are clamped, as the
        // next checks show.
        const QColor mixed = mixSrgb(QColor(255, 0, 0), QColor(0, 0, 255), 0.25);
        QCOMPARE(mixed.red(), 64);
        QCOMPARE(mixed.blue(), 191);
        QCOMPARE(mixSrgb(Qt::white, Qt::black, 2.0), QColor(Qt::white));
        QCOMPARE(mixSrgb(Qt::white, Qt::black, -1.0), QColor(Qt::black));
        QCOMPARE(stripPrefix(QStringLiteral("+a")), QStringLiteral("a"));
        // A backslash isn't a diff sign here, so the line comes back unchanged.
        QCOMPARE(stripPrefix(QStringLiteral("\\ x")), QStringLiteral("\\ x"));
    }

    // Without an application the view paints with the dark colours.
    void paint_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QColor>("color");
        QTest::newRow("added") << "+a" << QColor(0x3F, 0xA2, 0x66);
        QTest::newRow("removed") << "-a" << QColor(0xFC, 0x6B, 0x83);
        // An invalid colour marks the row that must paint no background of its own.
        QTest::newRow("context") << " a" << QColor();
    }
    void paint()
    {
        QFETCH(QString, line);
        QFETCH(QColor, color);
        QVERIFY(BrandPalette::isDark());
        QWidget host;
        host.setAutoFillBackground(true);
        QPalette palette = host.palette();
        // A background colour found nowhere else in the test: where it shows through, the view has
        // painted nothing.
        palette.setColor(QPalette::Window, QColor(1, 2, 3));
        host.setPalette(palette);
        host.resize(300, 20);
        // The host is the parent and deletes the view when it goes out of scope.
        auto *view = new ChatSlimDiffView(nullptr, &host);
        view->setGeometry(0, 0, 300, 20);
        view->setUnifiedDiff(QStringLiteral("@@ -1 +1 @@\n") + line, true);
        // The hunk row is row 0; the line is row 1.
        view->setGeometry(0, -20, 300, 40);
        // Moving the view up by 20 puts the hunk row outside the host, so the line under test
        // fills image rows 0 to 19.
        const QImage image = host.grab().toImage();
        const QColor base(0x18, 0x18, 0x18);
        // One step of tolerance per channel absorbs rounding in the blending.
        const auto near = [](QRgb a, const QColor &b) {
            return std::abs(qRed(a) - b.red()) <= 1 && std::abs(qGreen(a) - b.green()) <= 1
                   && std::abs(qBlue(a) - b.blue()) <= 1;
        };
        // Samples the bar at the left edge, halfway down the row. The second sample is taken
        // further right and near the top of the row, above the small letter, to get the plain
        // tint.
        const QRgb bar = image.pixel(1, 10);
        const QRgb tint = image.pixel(60, 2);
        if (!color.isValid()) {
            QVERIFY(near(bar, QColor(1, 2, 3)));
            QVERIFY(near(image.pixel(290, 10), QColor(1, 2, 3)));
            return;
        }
        // Both are blends over the dark base 0x18 = 24. For the added green channel, 0xA2 = 162,
        // the bar has 0.6 * 162 + 0.4 * 24 = 106.8 and the tint 0.16 * 162 + 0.84 * 24 = 46.08.
        QVERIFY2(near(bar, mixSrgb(color, base, 0.6)), qPrintable(QColor(bar).name()));
        QVERIFY2(near(tint, mixSrgb(color, base, 0.16)), qPrintable(QColor(tint).name()));
    }
};

QTEST_MAIN(TestSlimDiff)
#include "tst_slimdiff.moc"
