/*
 * Checks that splitLineViews() and the stepwise LineViewSplitter cut a text into the same lines,
 * and that TextLineIds gives equal lines equal numbers. The whole split is measured against
 * QString::split(); the on-demand test then takes the whole split as its yardstick, so look at a
 * failure in the first test before one in the second. Each split test has a _data function whose
 * rows Qt Test feeds to it one at a time. The random rows use fixed seeds, so a failing row fails
 * again on the next run.
 */
#include "core/LineViews.h"
#include "core/TextLineIds.h"

#include <QRandomGenerator>
#include <QStringList>
#include <QTest>

#include <algorithm>

// The splitter works 64 units at a time; lines, wide units and carriage returns on and
// around those boundaries must come out as a plain split says.
class TestLineViews : public QObject
{
    Q_OBJECT
private slots:
    void splitsAsStringSplit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("only a line feed") << QStringLiteral("\n");
        QTest::newRow("no line feed") << QStringLiteral("abc");
        // Index 63 is the last unit of the first block of 64 and 64 the first of the second; 127
        // and 128 straddle the next edge. The edits below touch indexes from 62 - 1 = 61 to 128 +
        // 2 = 130, well inside the 200 units.
        for (int at : {62, 63, 64, 65, 127, 128}) {
            QString feed(200, u'a');
            feed[at] = u'\n';
            QTest::addRow("line feed at %d", at) << feed;
            QString wide = feed;
            // 0xe9 fits in one byte but is not ASCII, so a test against 0x100 instead of 0x80
            // would fail here. With the line feed at 64 this unit sits at 63, in the block before
            // it, and must still mark the line that ends at 64.
            wide[at - 1] = QChar(0xe9);
            QTest::addRow("wide unit before a line feed at %d", at) << wide;
            QString wideAfter = feed;
            wideAfter[at + 1] = QChar(0x2014);
            QTest::addRow("wide unit after a line feed at %d", at) << wideAfter;
            QString ret = feed;
            ret[at + 2] = u'\r';
            QTest::addRow("carriage return near %d", at) << ret;
        }
        QRandomGenerator rng(4);
        for (int row = 0; row < 20; ++row) {
            QString text;
            for (int i = 0, n = rng.bounded(500); i < n; ++i) {
                // One unit in 30 is a line feed on average and one is wide. The wide ones run from
                // 0x100 to 0xd0ff, which stays below the surrogates at 0xd800.
                const int r = rng.bounded(30);
                text += r == 0 ? QChar(u'\n') : r == 1 ? QChar(0x100 + rng.bounded(0xd000)) : QChar(u'x');
            }
            QTest::addRow("random %d", row) << text;
        }
    }

    void splitsAsStringSplit()
    {
        QFETCH(QString, text);
        bool carriageReturn = false;
        std::vector<char> ascii;
        const std::vector<QStringView> parts = splitLineViews(text, &carriageReturn, &ascii);
        const QStringList expected = text.split(u'\n');
        // An empty text still counts as one empty line, and a lone line feed as two, because
        // QString::split() keeps empty parts.
        QCOMPARE(qsizetype(parts.size()), expected.size());
        QCOMPARE(ascii.size(), parts.size());
        QCOMPARE(carriageReturn, text.contains(u'\r'));
        for (size_t k = 0; k < parts.size(); ++k) {
            QCOMPARE(parts[k].toString(), expected.at(qsizetype(k)));
            const bool allAscii = std::all_of(parts[k].begin(), parts[k].end(),
                                              [](QChar c) { return c.unicode() < 0x80; });
            // An empty line must be flagged as ASCII: all_of is true for an empty range.
            QCOMPARE(ascii[k] == 1, allAscii);
        }
    }

    // Split a few lines at a time, the parts are those of one whole split, and what is
    // not split yet still tells about carriage returns.
    void splitsOnDemand_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("seed");
        QTest::newRow("empty") << QString() << 1;
        QTest::newRow("no line feed") << QString(300, u'a') << 2;
        QRandomGenerator rng(9);
        for (int row = 0; row < 12; ++row) {
            QString text;
            for (int i = 0, n = rng.bounded(20000); i < n; ++i) {
                const int r = rng.bounded(40);
                // Carriage returns appear only in rows 0, 3, 6 and 9, so the other rows check that
                // none is reported.
                text += r < 2 ? QChar(u'\n') : r == 2 ? QChar(0x100 + rng.bounded(0xd000))
                    : r == 3 && row % 3 == 0 ? QChar(u'\r') : QChar(u'x');
            }
            QTest::addRow("random %d", row) << text << row;
        }
    }

    void splitsOnDemand()
    {
        QFETCH(QString, text);
        QFETCH(int, seed);
        std::vector<char> ascii;
        const std::vector<QStringView> whole = splitLineViews(text, nullptr, &ascii);
        LineViewSplitter split(text);
        // The copy made on the way holds the text as far as it was split, whatever the steps,
        // and nothing past where it was stopped (after an even seed's third step).
        QString copy(text.size() + 1, QLatin1Char('#'));
        // The copy has one unit more than the text, so its last '#' must survive even a full copy
        // and shows a write past the end.
        split.copyInto(reinterpret_cast<char16_t *>(copy.data()));
        QRandomGenerator rng {quint32(seed)};
        size_t asked = 0;
        int steps = 0;
        qsizetype stoppedAt = -1;
        while (true) {
            // The index only grows, and a step of 0 asks for the same line again. It counts from
            // zero: with 5 lines has(4) is true and has(5) is false, which ends the loop.
            asked += size_t(rng.bounded(600));
            const bool has = split.has(asked);
            // While copying is on, the copy may run ahead of the split but not lag behind it.
            if (stoppedAt < 0)
                QVERIFY(split.copiedUpTo() >= split.splitUpTo());
            else
                QCOMPARE(split.copiedUpTo(), stoppedAt);
            QCOMPARE(QStringView(copy).left(split.copiedUpTo()),
                     QStringView(text).left(split.copiedUpTo()));
            QCOMPARE(QStringView(copy).sliced(split.copiedUpTo()),
                     QString(copy.size() - split.copiedUpTo(), QLatin1Char('#')));
            if (++steps == 3 && seed % 2 == 0) {
                split.stopCopying();
                stoppedAt = split.copiedUpTo();
            }
            QCOMPARE(has, asked < whole.size());
            QVERIFY(split.lines().size() <= whole.size());
            QCOMPARE(split.ascii().size(), split.lines().size());
            // sawReturn() answers for the part already split and the direct search for the rest;
            // together they must agree with the whole text.
            QCOMPARE(split.sawReturn() || QStringView(text).sliced(split.splitUpTo()).contains(u'\r'),
                     text.contains(u'\r'));
            if (!has)
                break;
        }
        QVERIFY(split.finished());
        if (stoppedAt < 0) {
            QCOMPARE(split.copiedUpTo(), text.size());
            QCOMPARE(copy.left(text.size()), text);
        }
        QCOMPARE(split.finish(), whole.size());
        for (size_t k = 0; k < whole.size(); ++k) {
            QCOMPARE(split.lines()[k], whole[k]);
            QCOMPARE(split.ascii()[k], ascii[k]);
        }
    }

    void lineIds()
    {
        const QStringList texts {"a", "b", "a", "", "b", "a"};
        TextLineIds ids;
        QList<int> got;
        for (const QString &text : texts)
            got << ids.idOf(text);
        QCOMPARE(got, (QList<int> {0, 1, 0, 2, 1, 0}));
        QCOMPARE(ids.count(), 3);
        QCOMPARE(ids.find(texts.at(1)), 1);
        // A failed find() must not hand out a number: the next new line below still gets 3.
        QCOMPARE(ids.find(QStringLiteral("c")), -1);
        // A flagged line differs from the same text without the flag.
        QCOMPARE(ids.find(texts.at(0), true), -1);
        QCOMPARE(ids.idOf(texts.at(0), true), 3);
    }
};

QTEST_GUILESS_MAIN(TestLineViews)
#include "tst_line_views.moc"
