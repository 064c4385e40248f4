// The screen model through its public effects: wrapping, editing, sizes, scrollback, the
// alternate screen, text extraction, and huge repeat counts.
#include "VtTestSupport.h"

#include <QTest>

using namespace VtTest;

namespace {

QString rows(const QStringList &lines)
{
    return lines.join(LF);
}

QString screenRow(const VtScreen &s, int row)
{
    const int r = s.scrollbackSize() + row;
    return s.textRange(r, 0, r, s.cols());
}

} // namespace

class TestVtScreen : public QObject
{
    Q_OBJECT

private slots:
    void pendingWrap()
    {
        VtScreen s;
        s.feed(QString(80, QLatin1Char('a')));
        QCOMPARE(s.cursorCol(), 80);
        QCOMPARE(s.cursorRow(), 0);
        QCOMPARE(s.scrollbackSize(), 0);
        s.feed(CR);
        QCOMPARE(s.cursorCol(), 0);
        QCOMPARE(s.cursorRow(), 0);

        // At the region's bottom the character that does not fit scrolls the screen.
        s.feed(CSI + "24;1H" + QString(80, QLatin1Char('b')) + "x");
        QCOMPARE(s.scrollbackSize(), 1);
        QCOMPARE(screenRow(s, 22), QString(80, QLatin1Char('b')));
        QCOMPARE(screenRow(s, 23), QStringLiteral("x"));
        QCOMPARE(s.cursorCol(), 1);
        QCOMPARE(s.cursorRow(), 23);
    }

    void backspace()
    {
        VtScreen s;
        s.feed(BS);
        QCOMPARE(s.cursorCol(), 0);
        s.feed("abcdef" + CSI + "5G" + CSI + "31;42m" + CSI + "C" + BS);
        QCOMPARE(s.cursorCol(), 4);
        QCOMPARE(describe(s.cellAt(0, 4)), QStringLiteral("  fg=#cf2d56* bg=#1f8a65*"));
        QCOMPARE(screenRow(s, 0), QStringLiteral("abcd f"));
    }

    void tabs_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("75 stops at the last column") << 75 << 79;
        QTest::newRow("8 goes to 16") << 8 << 16;
        QTest::newRow("0 goes to 8") << 0 << 8;
        QTest::newRow("79 stays") << 79 << 79;
    }

    void tabs()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        VtScreen s;
        s.feed(CSI + QStringLiteral("%1G").arg(from + 1) + "\t");
        QCOMPARE(s.cursorCol(), to);
    }

    void sizeIsClamped_data()
    {
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("wantCols");
        QTest::addColumn<int>("wantRows");
        QTest::newRow("too small") << 10 << 5 << 20 << 8;
        QTest::newRow("too large") << 1000 << 1000 << 400 << 200;
        QTest::newRow("inside") << 132 << 50 << 132 << 50;
    }

    void sizeIsClamped()
    {
        QFETCH(int, cols);
        QFETCH(int, rows);
        QFETCH(int, wantCols);
        QFETCH(int, wantRows);
        VtScreen s;
        s.setSize(cols, rows);
        QCOMPARE(s.cols(), wantCols);
        QCOMPARE(s.rows(), wantRows);
        // The last line is usable and nothing beyond it exists.
        s.feed(CSI + "999;999Hz");
        QCOMPARE(describe(s.cellAt(s.scrollbackSize() + wantRows - 1, wantCols - 1)),
                 QStringLiteral("z fg=none bg=none"));
        QCOMPARE(describe(s.cellAt(s.scrollbackSize() + wantRows, 0)), QStringLiteral("  fg=none bg=none"));
    }

    void repeatedSizeKeepsTheRegion()
    {
        VtScreen s;
        s.feed("top" + CSI + "2;5r" + CSI + "5;1H");
        s.setSize(80, 24);
        s.feed(LF + LF);
        // Still the region: only lines 1 to 4 scroll.
        QCOMPARE(s.cursorRow(), 4);
        QCOMPARE(screenRow(s, 0), QStringLiteral("top"));
        QCOMPARE(s.scrollbackSize(), 0);
        s.setSize(81, 24);
        s.feed(CSI + "24;1H" + LF);
        QCOMPARE(s.scrollbackSize(), 1);
    }

    void shrinkingTheMainScreenFeedsTheScrollback()
    {
        VtScreen s;
        s.feed(numbered(23) + "line 23");
        s.setSize(80, 10);
        QCOMPARE(s.scrollbackSize(), 14);
        QCOMPARE(s.cursorRow(), 9);
        QCOMPARE(screenRow(s, 0), QStringLiteral("line 14"));
        QCOMPARE(s.textRange(0, 0, 0, 80), QStringLiteral("line 0"));

        VtScreen top;
        top.feed(CSI + "6;3H");
        top.setSize(80, 10);
        QCOMPARE(top.cursorRow(), 0);
        QCOMPARE(top.cursorCol(), 2);
    }

    void shrinkingTheAlternateScreenDropsItsBottom()
    {
        VtScreen s;
        s.feed(CSI + "?1049h" + numbered(23) + "line 23");
        s.setSize(80, 10);
        QCOMPARE(s.scrollbackSize(), 0);
        QCOMPARE(screenRow(s, 0), QStringLiteral("line 0"));
        QCOMPARE(screenRow(s, 9), QStringLiteral("line 9"));
        QCOMPARE(s.cursorRow(), 9);
    }

    void growingAddsBlankLines()
    {
        VtScreen s;
        s.feed(numbered(30) + "last");
        QCOMPARE(s.scrollbackSize(), 7);
        s.setSize(100, 30);
        QCOMPARE(s.scrollbackSize(), 7);
        QCOMPARE(screenRow(s, 0), QStringLiteral("line 7"));
        QCOMPARE(screenRow(s, 23), QStringLiteral("last"));
        for (int r = 24; r < 30; ++r)
            QCOMPARE(screenRow(s, r), QString());
        QCOMPARE(s.cursorRow(), 23);
    }

    void scrollbackKeepsTheNewest5000()
    {
        VtScreen s;
        s.feed(numbered(6023));
        // 6000 lines left the screen; lines 1000 to 5999 are kept.
        QCOMPARE(s.scrollbackSize(), 5000);
        QCOMPARE(s.textRange(0, 0, 0, 80), QStringLiteral("line 1000"));
        QCOMPARE(s.textRange(4999, 0, 4999, 80), QStringLiteral("line 5999"));
        QCOMPARE(screenRow(s, 0), QStringLiteral("line 6000"));
    }

    void partialRegionNeverFeedsTheScrollback()
    {
        VtScreen s;
        s.feed(CSI + "2;10r" + CSI + "10;1H" + numbered(100));
        QCOMPARE(s.scrollbackSize(), 0);
        QCOMPARE(screenRow(s, 8), QStringLiteral("line 99"));
        s.feed(CSI + "r" + CSI + "?1049h" + CSI + "24;1H" + numbered(50));
        QCOMPARE(s.scrollbackSize(), 0);
    }

    void eraseInDisplay_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("exact");
        QTest::addColumn<int>("scrollback");
        QTest::newRow("0 from the cursor") << CSI + "J" << rows({"line 7", "line 8", "lin"}) << true << 7;
        QTest::newRow("1 up to the cursor")
            << CSI + "1J" << rows({"", "", "     9", "line 10", "line 11"}) << false << 7;
        QTest::newRow("2 keeps the scrollback") << CSI + "2J" << QString() << true << 7;
        QTest::newRow("3 empties the scrollback") << CSI + "3J" << QString() << true << 0;
        QTest::newRow("other modes do nothing")
            << CSI + "4J" << rows({"line 7", "line 8", "line 9"}) << false << 7;
    }

    void eraseInDisplay()
    {
        QFETCH(QString, sequence);
        QFETCH(QString, text);
        QFETCH(bool, exact);
        QFETCH(int, scrollback);
        VtScreen s;
        s.feed(numbered(30) + CSI + "3;4H" + sequence);
        QCOMPARE(s.scrollbackSize(), scrollback);
        QCOMPARE(s.cursorRow(), 2);
        QCOMPARE(s.cursorCol(), 3);
        QCOMPARE(exact ? screenText(s) : screenText(s).left(text.size()), text);
    }

    void eraseInLine_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cell3");
        const QString blank = QStringLiteral("  fg=none bg=none");
        QTest::newRow("0 from the cursor") << CSI + "K" << "abc" << blank;
        QTest::newRow("1 through the cursor") << CSI + "1K" << "    efgh" << blank;
        QTest::newRow("2 the whole line") << CSI + "2K" << "" << blank;
        QTest::newRow("1 at the pending wrap is the whole line")
            << CSI + "80G" + "z" + CSI + "1K" << "" << blank;
        QTest::newRow("0 at the pending wrap erases nothing")
            << CSI + "80G" + "z" + CSI + "K" << "abcdefgh" + QString(71, QLatin1Char(' ')) + "z"
            << "d fg=none bg=#cf2d56*";
    }

    void eraseInLine()
    {
        QFETCH(QString, sequence);
        QFETCH(QString, text);
        QFETCH(QString, cell3);
        VtScreen s;
        s.feed(CSI + "41mabcdefgh" + CSI + "4G" + sequence);
        QCOMPARE(screenRow(s, 0), text);
        // Erased cells take the default colours, not the pen's.
        QCOMPARE(describe(s.cellAt(0, 3)), cell3);
    }

    void lineAndCharacterEditing_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QString>("text");
        QTest::newRow("ICH") << CSI + "2;3H" + CSI + "2@" << rows({"line 0", "li  ne 1", "line 2", "line 3"});
        QTest::newRow("DCH") << CSI + "2;3H" + CSI + "3P" << rows({"line 0", "li1", "line 2", "line 3"});
        QTest::newRow("IL") << CSI + "2;3H" + CSI + "2L" << rows({"line 0", "", "", "line 1", "line 2"});
        QTest::newRow("DL") << CSI + "2;3H" + CSI + "2M" << rows({"line 0", "line 3", "line 4"});
        QTest::newRow("IL inside a region loses the region's last line")
            << CSI + "2;3r" + CSI + "2;1H" + CSI + "L" << rows({"line 0", "", "line 1", "line 3"});
        QTest::newRow("SU") << CSI + "2S" << rows({"line 2", "line 3"});
        QTest::newRow("SD") << CSI + "2T" << rows({"", "", "line 0", "line 1"});
    }

    void lineAndCharacterEditing()
    {
        QFETCH(QString, sequence);
        QFETCH(QString, text);
        VtScreen s;
        s.feed(numbered(23) + "line 23" + sequence);
        QVERIFY2(screenText(s).startsWith(text), qPrintable(screenText(s)));
    }

    void textRange()
    {
        VtScreen s;
        s.feed("ab" + CR + LF + "hello world" + CR + LF + "xy");
        const int base = s.scrollbackSize();
        QCOMPARE(s.textRange(base, 0, base, 80), QStringLiteral("ab"));
        QCOMPARE(s.textRange(base + 1, 6, base, 1), s.textRange(base, 1, base + 1, 6));
        QCOMPARE(s.textRange(base, 1, base + 1, 6), QStringLiteral("b\nhello"));
        QCOMPARE(s.textRange(base + 2, 0, base + 2, 0), QString());
        // Rows outside are clamped.
        QCOMPARE(s.textRange(-5, 0, 1000, 80).left(21), QStringLiteral("ab\nhello world\nxy\n\n\n\n"));
        QCOMPARE(s.snapshotText(), s.visibleText());
    }

    void emptiness()
    {
        VtScreen s;
        QVERIFY(s.isEmpty());
        s.feed(CSI + "24;1H" + LF);
        QCOMPARE(s.scrollbackSize(), 1);
        QVERIFY(!s.isEmpty());

        VtScreen t;
        t.feed("hello" + QString(24, QLatin1Char('\n')));
        QCOMPARE(t.lastNonEmptyLine(), QString());
        QVERIFY(t.snapshotText().startsWith("hello"));
        t.feed(CSI + "5;1H   world  " + CSI + "9;1H" + "   ");
        QCOMPARE(t.lastNonEmptyLine(), QStringLiteral("world"));
    }

    void alternateScreenAcrossAResize_data()
    {
        QTest::addColumn<QString>("on");
        QTest::addColumn<QString>("off");
        QTest::newRow("47") << CSI + "?47h" << CSI + "?47l";
        QTest::newRow("1047") << CSI + "?1047h" << CSI + "?1047l";
        QTest::newRow("1049") << CSI + "?1049h" << CSI + "?1049l";
    }

    void alternateScreenAcrossAResize()
    {
        QFETCH(QString, on);
        QFETCH(QString, off);
        VtScreen s;
        s.feed(numbered(20) + CSI + "21;51H" + on + "alternate");
        QCOMPARE(screenText(s), QStringLiteral("alternate"));
        s.setSize(60, 10);
        s.feed(off);
        QCOMPARE(s.scrollbackSize(), 0);
        QCOMPARE(screenRow(s, 0), QStringLiteral("line 0"));
        QCOMPARE(screenRow(s, 9), QStringLiteral("line 9"));
        QCOMPARE(s.cursorRow(), 9);
        QCOMPARE(s.cursorCol(), 50);
        s.feed(CSI + "60Gz");
        QCOMPARE(s.cursorCol(), 60);
    }

    void cellAtOutsideIsBlank()
    {
        VtScreen s;
        s.feed(CSI + "1;31mx");
        const QString blank = QStringLiteral("  fg=none bg=none");
        QCOMPARE(describe(s.cellAt(0, -1)), blank);
        QCOMPARE(describe(s.cellAt(0, 80)), blank);
        QCOMPARE(describe(s.cellAt(-1, 0)), blank);
        QCOMPARE(describe(s.cellAt(24, 0)), blank);
        // A narrower old line in the scrollback shows blanks beyond its end.
        s.setSize(40, 24);
        s.feed(CSI + "24;1H" + LF);
        s.setSize(80, 24);
        QCOMPARE(describe(s.cellAt(0, 50)), blank);
        QCOMPARE(describe(s.cellAt(0, 0)), QStringLiteral("x fg=#cf2d56* bg=none B"));
    }

    // A count of 2147483647 ends at once with the screen that the count at which further
    // repetitions stop mattering gives, fed as that many single operations.
    void hugeCounts_data()
    {
        QTest::addColumn<QString>("final");
        QTest::addColumn<int>("bound");
        QTest::newRow("S feeding the scrollback") << "S" << 24 + 5000;
        QTest::newRow("T") << "T" << 24;
        QTest::newRow("L") << "L" << 24;
        QTest::newRow("M") << "M" << 24;
        QTest::newRow("@") << "@" << 80;
        QTest::newRow("P") << "P" << 80;
        QTest::newRow("A") << "A" << 24;
        QTest::newRow("B") << "B" << 24;
        QTest::newRow("C") << "C" << 80;
        QTest::newRow("D") << "D" << 80;
        QTest::newRow("G") << "G" << 80;
        QTest::newRow("d") << "d" << 24;
    }

    void hugeCounts()
    {
        QFETCH(QString, final);
        QFETCH(int, bound);
        const QString setup = numbered(40) + CSI + "10;20H";
        VtScreen huge;
        huge.feed(setup + CSI + "2147483647" + final);
        QVERIFY(huge.cursorRow() >= 0 && huge.cursorRow() < huge.rows());
        QVERIFY(huge.cursorCol() >= 0 && huge.cursorCol() < huge.cols());

        VtScreen stepwise;
        stepwise.feed(setup);
        const bool absolute = final == "G" || final == "d";
        stepwise.feed(absolute ? CSI + QString::number(bound) + final : (CSI + final).repeated(bound));
        QCOMPARE(dump(huge), dump(stepwise));
    }

    void hugeCountsInsideARegion()
    {
        VtScreen huge;
        const QString setup = numbered(40) + CSI + "5;12r" + CSI + "7;1H";
        huge.feed(setup + CSI + "2147483647S" + CSI + "2147483647L" + CSI + "7;1H" + CSI + "99999999999M");
        VtScreen stepwise;
        stepwise.feed(setup + (CSI + "S").repeated(8) + (CSI + "L").repeated(6) + CSI + "7;1H" + CSI + "M");
        // The last count does not fit 32 bits and reads as 0, that is as 1.
        QCOMPARE(dump(huge), dump(stepwise));
        QCOMPARE(huge.scrollbackSize(), 17);
    }

    void resetKeepsTheSize()
    {
        VtScreen s;
        s.setSize(100, 30);
        s.feed(numbered(40) + CSI + "?25l" + CSI + "3;9r");
        s.reset();
        QCOMPARE(s.cols(), 100);
        QCOMPARE(s.rows(), 30);
        QVERIFY(s.isEmpty());
        QVERIFY(s.cursorVisible());
        s.feed(CSI + "30;1H" + LF);
        QCOMPARE(s.scrollbackSize(), 1);
    }
};

QTEST_GUILESS_MAIN(TestVtScreen)

#include "tst_vtscreen.moc"
