// The screen's character widths against the C library's wcwidth() in the C.UTF-8 locale,
// over every code point: the table is generated from it and must not drift.
#include "terminal/CharWidth.h"

#include <QTest>

#include <clocale>
#include <cwchar>

// Checks CharWidth::of in two ways: a sweep that compares every code point from U+0020 up with the
// C library, and a short list of fixed widths. The sweep depends on a locale and is skipped
// without it, while the fixed list runs everywhere.
class TestCharWidth : public QObject
{
    Q_OBJECT

private slots:
    void matchesWcwidthInCUtf8()
    {
        // wcwidth() answers according to the LC_CTYPE locale, and setlocale returns null when the
        // name is unknown.
        if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
            QSKIP("the C.UTF-8 locale is not available");
        int mismatches = 0;
        QString first;
        for (char32_t cp = 0x20; cp <= 0x10FFFF; ++cp) {
            // Surrogates are halves of UTF-16 pairs, not characters, so they have no width to
            // compare.
            if (cp >= 0xD800 && cp <= 0xDFFF)
                continue;
            const int libc = ::wcwidth(wchar_t(cp));
            // Unprintable code points are printed in one column rather than lost.
            const int expected = libc < 0 ? 1 : libc;
            if (CharWidth::of(cp) != expected) {
                // Counting on past the first mismatch shows the extent of a drift in one run, and
                // only the first is spelled out.
                if (mismatches++ == 0)
                    first = QStringLiteral("U+%1: ours %2, wcwidth %3")
                                .arg(quint32(cp), 4, 16, QLatin1Char('0'))
                                .arg(CharWidth::of(cp))
                                .arg(libc);
            }
        }
        // Restored before the check, because a failing QVERIFY2 returns from the function at once.
        std::setlocale(LC_CTYPE, "C");
        QVERIFY2(mismatches == 0, qPrintable(QString::number(mismatches) + QStringLiteral(" differ, first ") + first));
    }

    void examples_data()
    {
        QTest::addColumn<uint>("cp");
        QTest::addColumn<int>("width");
        QTest::newRow("ASCII") << uint('a') << 1;
        // wcwidth() gives -1 for U+009B, which the sweep's rule turns into 1.
        QTest::newRow("C1 control is printed") << 0x9Bu << 1;
        QTest::newRow("combining acute") << 0x301u << 0;
        QTest::newRow("zero-width joiner") << 0x200Du << 0;
        QTest::newRow("CJK ideograph") << 0x65E5u << 2;
        QTest::newRow("Hangul syllable") << 0xD55Cu << 2;
        QTest::newRow("full-width A") << 0xFF21u << 2;
        QTest::newRow("emoji") << 0x1F600u << 2;
        QTest::newRow("box drawing") << 0x2500u << 1;
        QTest::newRow("unassigned") << 0x378u << 1;
    }

    void examples()
    {
        QFETCH(uint, cp);
        QFETCH(int, width);
        QCOMPARE(CharWidth::of(char32_t(cp)), width);
    }
};

QTEST_GUILESS_MAIN(TestCharWidth)

#include "tst_charwidth.moc"
