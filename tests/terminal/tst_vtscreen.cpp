// The screen model through its public effects: wrapping, editing, sizes, scrollback, the
// alternate screen, text extraction, and huge repeat counts.
#include "VtTestSupport.h"

#include "terminal/AnsiTextHelper.h"

#include <QFile>
#include <QTest>

using namespace VtTest;

namespace {

// Blank rows inside the text need an empty entry; blank rows after the last text are not listed.
QString rows(const QStringList &lines)
{
    return lines.join(LF);
}

// The text of one screen row, counted from the top of the screen. textRange() counts from the
// oldest scrollback line, so the scrollback's size is added. The end column is exclusive, and
// blanks at the row's end are not part of the result.
QString screenRow(const VtScreen &s, int row)
{
    const int r = s.scrollbackSize() + row;
    return s.textRange(r, 0, r, s.cols());
}

} // namespace

// Each test feeds a stream to a fresh screen, 80 columns by 24 rows unless resized, and reads back
// text, cells and cursor. cursorRow() counts from the top of the screen, while cellAt(),
// textRange() and readRow() count from the oldest scrollback line. A plain screen row passed to
// cellAt() is therefore right only while the scrollback is empty.
class TestVtScreen : public QObject
{
    Q_OBJECT

private slots:
    void pendingWrap()
    {
        VtScreen s;
        s.feed(QString(80, QLatin1Char('a')));
        // Column 80 is one past the last index, 79: the line is full and the wrap waits for the
        // next character. CR cancels the wait and stays on the same row.
        QCOMPARE(s.cursorCol(), 80);
        QCOMPARE(s.cursorRow(), 0);
        QCOMPARE(s.scrollbackSize(), 0);
        s.feed(CR);
        QCOMPARE(s.cursorCol(), 0);
        QCOMPARE(s.cursorRow(), 0);

        // At the region's bottom the character that does not fit scrolls the screen.
        s.feed(CSI + "24;1H" + QString(80, QLatin1Char('b')) + "x");
        // The 80 letters alone must not scroll; the x does. One line leaves at the top, the full
        // line moves to row 22, and x starts row 23.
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
        // The cursor goes to column 4, CUF to 5 and BS back to 4. The pen is red on green by then,
        // so a BS or CUF that wrote to a cell would show in its colours.
        s.feed("abcdef" + CSI + "5G" + CSI + "31;42m" + CSI + "C" + BS);
        QCOMPARE(s.cursorCol(), 4);
        QCOMPARE(describe(s.cellAt(0, 4)), QStringLiteral("e fg=none bg=none"));
        QCOMPARE(screenRow(s, 0), QStringLiteral("abcdef"));
        // DEL is padding, not a character or a motion.
        s.feed(QStringLiteral("\x7f"));
        QCOMPARE(s.cursorCol(), 4);
        QCOMPARE(screenRow(s, 0), QStringLiteral("abcdef"));
        // From a pending wrap BS starts at the last column.
        s.feed(CSI + "2;1H" + QString(80, QLatin1Char('x')) + BS);
        // The wait counts as column 79, the last one, and one step left of it is 78.
        QCOMPARE(s.cursorCol(), 78);
    }

    // Bash's readline echoes typed text and moves left with BS: the text stays.
    void readlineLeftArrowKeepsTheText()
    {
        VtScreen s;
        s.feed("user@host:~$ ");
        s.feed("a");
        s.feed("b");
        s.feed("c");
        s.feed(BS);
        s.feed(BS);
        // The prompt is 13 characters, so a, b and c stand in columns 13 to 15. Two steps back
        // from column 16 give 14, the cell of b.
        QCOMPARE(screenRow(s, 0), QStringLiteral("user@host:~$ abc"));
        QCOMPARE(s.cursorCol(), 14);
        QCOMPARE(s.cellAt(0, s.cursorCol()).text, QStringLiteral("b"));
    }

    void tabs_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        // The default stops are the multiples of 8, the last being 72. From 75 no stop is left, so
        // the tab goes to the last column.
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
        // CHA counts columns from 1, hence the 1 added to the starting column.
        s.feed(CSI + QStringLiteral("%1G").arg(from + 1) + "\t");
        QCOMPARE(s.cursorCol(), to);
    }

    // The limits are 20 to 400 columns and 8 to 200 rows, and each direction is limited on its
    // own.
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
        // An oversized position is held at the last cell of the new size, so z shows that this
        // cell exists and can be written.
        QCOMPARE(describe(s.cellAt(s.scrollbackSize() + wantRows - 1, wantCols - 1)),
                 QStringLiteral("z fg=none bg=none"));
        QCOMPARE(describe(s.cellAt(s.scrollbackSize() + wantRows, 0)), QStringLiteral("  fg=none bg=none"));
    }

    // Setting the size already in force must leave the scroll region alone. The region here is
    // rows 1 to 4 with the cursor at its bottom.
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
        // One column more is a real change and drops the region: an LF in the last row now scrolls
        // the whole screen and feeds the scrollback.
        s.setSize(81, 24);
        s.feed(CSI + "24;1H" + LF);
        QCOMPARE(s.scrollbackSize(), 1);
    }

    void shrinkingTheMainScreenFeedsTheScrollback()
    {
        VtScreen s;
        s.feed(numbered(23) + "line 23");
        s.setSize(80, 10);
        // Going from 24 rows to 10 moves the top 24 - 10 = 14 lines to the scrollback. The cursor
        // goes with its line, from row 23 to row 9.
        QCOMPARE(s.scrollbackSize(), 14);
        QCOMPARE(s.cursorRow(), 9);
        QCOMPARE(screenRow(s, 0), QStringLiteral("line 14"));
        QCOMPARE(s.textRange(0, 0, 0, 80), QStringLiteral("line 0"));

        // The same 14 rows go from the top although the cursor is in row 5. 5 - 14 would be
        // negative, so the cursor is held at row 0 and its column stays.
        VtScreen top;
        top.feed(CSI + "6;3H");
        top.setSize(80, 10);
        QCOMPARE(top.cursorRow(), 0);
        QCOMPARE(top.cursorCol(), 2);
    }

    // The alternate screen has no scrollback, so its top rows stay and the bottom 14 are lost. The
    // cursor is held at the new last row.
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
        // Thirty numbered lines and "last" are 31, so 31 - 24 = 7 have scrolled out. Growing does
        // not bring them back; the six new rows are added below and the cursor stays in its row.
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
        // The stream ends each line with a line break, so the cursor stands on a 6024th, blank
        // line, and 6024 - 24 = 6000 lines have left.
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
        // On the alternate screen even a region covering the full height saves nothing.
        s.feed(CSI + "r" + CSI + "?1049h" + CSI + "24;1H" + numbered(50));
        QCOMPARE(s.scrollbackSize(), 0);
    }

    void eraseInDisplay_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QString>("text");
        // When false, only the beginning of the screen's text is compared, for rows that would
        // otherwise have to list the untouched lines too.
        QTest::addColumn<bool>("exact");
        QTest::addColumn<int>("scrollback");
        QTest::newRow("0 from the cursor") << CSI + "J" << rows({"line 7", "line 8", "lin"}) << true << 7;
        // The cell under the cursor is erased too: columns 0 to 3 become blank and, with the space
        // already there, five blanks come before the 9.
        QTest::newRow("1 up to the cursor")
            << CSI + "1J" << rows({"", "", "     9", "line 10", "line 11"}) << false << 7;
        QTest::newRow("2 keeps the scrollback") << CSI + "2J" << QString() << true << 7;
        // Here 3 clears the visible screen as well as the scrollback.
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
        // Erasing must not move the cursor, whichever parameter is given.
        QCOMPARE(s.cursorRow(), 2);
        QCOMPARE(s.cursorCol(), 3);
        QCOMPARE(exact ? screenText(s) : screenText(s).left(text.size()), text);
    }

    void eraseInLine_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cell3");
        // The pen has a red background, set by 41, and the erased cells take it. A cell that the
        // sequence did not reach still shows its letter.
        const QString blank = QStringLiteral("  fg=none bg=#cf2d56*");
        QTest::newRow("0 from the cursor") << CSI + "K" << "abc" << blank;
        // The cursor is at column 3 and its own cell goes too, which leaves four blanks before
        // efgh.
        QTest::newRow("1 through the cursor") << CSI + "1K" << "    efgh" << blank;
        QTest::newRow("2 the whole line") << CSI + "2K" << "" << blank;
        // The z in the last column leaves the wrap waiting. Everything up to that column is the
        // entire line, z included.
        QTest::newRow("1 at the pending wrap is the whole line")
            << CSI + "80G" + "z" + CSI + "1K" << "" << blank;
        // From a pending wrap the erase begins at column 79, not past the line's end, so z alone
        // disappears and d in column 3 is untouched.
        QTest::newRow("0 at the pending wrap erases the last column")
            << CSI + "80G" + "z" + CSI + "K" << "abcdefgh" << "d fg=none bg=#cf2d56*";
        QTest::newRow("ECH at the pending wrap erases the last column")
            << CSI + "80G" + "z" + CSI + "5X" << "abcdefgh" << "d fg=none bg=#cf2d56*";
        // ECH blanks two cells in place. DCH would have pulled fgh to the left.
        QTest::newRow("ECH from the cursor") << CSI + "2X" << "abc  fgh" << blank;
        QTest::newRow("ECH stops at the line's end") << CSI + "999X" << "abc" << blank;
    }

    void eraseInLine()
    {
        QFETCH(QString, sequence);
        QFETCH(QString, text);
        QFETCH(QString, cell3);
        VtScreen s;
        s.feed(CSI + "41mabcdefgh" + CSI + "4G" + sequence);
        QCOMPARE(screenRow(s, 0), text);
        // Erased cells take the pen's background and nothing else of it (xterm's bce).
        QCOMPARE(describe(s.cellAt(0, 3)), cell3);
    }

    void lineAndCharacterEditing_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QString>("text");
        QTest::newRow("ICH") << CSI + "2;3H" + CSI + "2@" << rows({"line 0", "li  ne 1", "line 2", "line 3"});
        // The three characters "ne " are removed and the 1 moves up against "li".
        QTest::newRow("DCH") << CSI + "2;3H" + CSI + "3P" << rows({"line 0", "li1", "line 2", "line 3"});
        QTest::newRow("IL") << CSI + "2;3H" + CSI + "2L" << rows({"line 0", "", "", "line 1", "line 2"});
        QTest::newRow("DL") << CSI + "2;3H" + CSI + "2M" << rows({"line 0", "line 3", "line 4"});
        QTest::newRow("IL inside a region loses the region's last line")
            << CSI + "2;3r" + CSI + "2;1H" + CSI + "L" << rows({"line 0", "", "line 1", "line 3"});
        QTest::newRow("IL above the region does nothing")
            << CSI + "3;5r" + CSI + "1;1H" + CSI + "2L"
            << rows({"line 0", "line 1", "line 2", "line 3", "line 4", "line 5", "line 6", "line 7"});
        QTest::newRow("DL below the region does nothing")
            << CSI + "3;5r" + CSI + "7;1H" + CSI + "2M"
            << rows({"line 0", "line 1", "line 2", "line 3", "line 4", "line 5", "line 6", "line 7", "line 8"});
        QTest::newRow("IL at the region's bottom") << CSI + "3;5r" + CSI + "5;1H" + CSI + "9L"
                                                   << rows({"line 0", "line 1", "line 2", "line 3", "", "line 5"});
        QTest::newRow("CSI 4 r keeps lines 4 to the last")
            << CSI + "4r" + CSI + "24;1H" + LF << rows({"line 0", "line 1", "line 2", "line 4", "line 5"});
        QTest::newRow("CSI 4 ; r keeps lines 4 to the last")
            << CSI + "4;r" + CSI + "24;1H" + LF << rows({"line 0", "line 1", "line 2", "line 4", "line 5"});
        QTest::newRow("CSI ; 4 r keeps lines 1 to 4")
            << CSI + ";4r" + CSI + "4;1H" + LF << rows({"line 1", "line 2", "line 3", "", "line 4"});
        QTest::newRow("SU") << CSI + "2S" << rows({"line 2", "line 3"});
        QTest::newRow("SD") << CSI + "2T" << rows({"", "", "line 0", "line 1"});
    }

    void lineAndCharacterEditing()
    {
        QFETCH(QString, sequence);
        QFETCH(QString, text);
        VtScreen s;
        s.feed(numbered(23) + "line 23" + sequence);
        // The rows list just the top of the screen as far as the edit matters, hence the
        // comparison of the beginning. The message prints the full screen when it differs.
        QVERIFY2(screenText(s).startsWith(text), qPrintable(screenText(s)));
    }

    void textRange()
    {
        VtScreen s;
        s.feed("ab" + CR + LF + "hello world" + CR + LF + "xy");
        const int base = s.scrollbackSize();
        QCOMPARE(s.textRange(base, 0, base, 80), QStringLiteral("ab"));
        // The two ends may come in either order; the earlier one is taken as the start.
        QCOMPARE(s.textRange(base + 1, 6, base, 1), s.textRange(base, 1, base + 1, 6));
        // The end column 6 takes in the space after "hello", which is then dropped as a trailing
        // blank.
        QCOMPARE(s.textRange(base, 1, base + 1, 6), QStringLiteral("b\nhello"));
        QCOMPARE(s.textRange(base + 2, 0, base + 2, 0), QString());
        // Rows outside are clamped.
        QCOMPARE(s.textRange(-5, 0, 1000, 80).left(21), QStringLiteral("ab\nhello world\nxy\n\n\n\n"));
        // With nothing in the scrollback, the snapshot of everything equals the visible text.
        QCOMPARE(s.snapshotText(), s.visibleText());
    }

    void emptiness()
    {
        VtScreen s;
        QVERIFY(s.isEmpty());
        // The LF pushes a blank line into the scrollback. The screen then counts as not empty even
        // though no text was ever written.
        s.feed(CSI + "24;1H" + LF);
        QCOMPARE(s.scrollbackSize(), 1);
        QVERIFY(!s.isEmpty());

        VtScreen t;
        // 23 line feeds reach the last row and the 24th scrolls "hello" out. lastNonEmptyLine()
        // looks at the visible rows alone and finds nothing, while snapshotText() includes the
        // scrollback.
        t.feed("hello" + QString(24, QLatin1Char('\n')));
        QCOMPARE(t.lastNonEmptyLine(), QString());
        QVERIFY(t.snapshotText().startsWith("hello"));
        t.feed(CSI + "5;1H   world  " + CSI + "9;1H" + "   ");
        // The blanks typed in row 8 don't count as text, so row 4 is found, with the blanks around
        // "world" removed.
        QCOMPARE(t.lastNonEmptyLine(), QStringLiteral("world"));
    }

    void alternateScreenAcrossAResize_data()
    {
        QTest::addColumn<QString>("on");
        QTest::addColumn<QString>("off");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        // 47 and 1047 leave the cursor where the alternate screen had it; 1049 restores the
        // main screen's, kept inside the smaller screen.
        QTest::newRow("47") << CSI + "?47h" << CSI + "?47l" << 0 << 9;
        QTest::newRow("1047") << CSI + "?1047h" << CSI + "?1047l" << 0 << 9;
        QTest::newRow("1049") << CSI + "?1049h" << CSI + "?1049l" << 9 << 50;
    }

    void alternateScreenAcrossAResize()
    {
        QFETCH(QString, on);
        QFETCH(QString, off);
        QFETCH(int, row);
        QFETCH(int, col);
        VtScreen s;
        // The main screen's cursor is at row 20, column 50 when the switch comes. "alternate" has
        // nine letters, so the other cursor ends in row 0, column 9, the place that 47 and 1047
        // are expected to keep.
        s.feed(numbered(20) + CSI + "21;51H" + on + CSI + "H" + "alternate");
        QCOMPARE(screenText(s), QStringLiteral("alternate"));
        s.setSize(60, 10);
        s.feed(off);
        QCOMPARE(s.scrollbackSize(), 0);
        QCOMPARE(screenRow(s, 0), QStringLiteral("line 0"));
        QCOMPARE(screenRow(s, 9), QStringLiteral("line 9"));
        QCOMPARE(s.cursorRow(), row);
        QCOMPARE(s.cursorCol(), col);
        // Writing the 60th column leaves the wrap waiting at 60, which shows that the restored
        // screen uses the new width.
        s.feed(CSI + "60Gz");
        QCOMPARE(s.cursorCol(), 60);
    }

    void cellAtOutsideIsBlank()
    {
        VtScreen s;
        // Bold red stays in the pen, so a blank answered from the pen's state would show up in the
        // comparisons.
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
        // The old line keeps its own content and colours; widening the screen changes what lies
        // beyond its 40 columns, not the line.
        QCOMPARE(describe(s.cellAt(0, 0)), QStringLiteral("x fg=#cf2d56* bg=none B"));
    }

    // readRow gives every column as cellAt does, whatever the cells it is handed held before:
    // a painter hands it the cells of the row it read last.
    void readRowMatchesCellAt_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("narrowCols"); // columns of the screen while the input is fed, 0: 80
        QTest::newRow("colours and flags")
            << QString(CSI + "1;4;31;42mred" + CSI + "0m plain " + CSI + "7;38;5;200minverse") << 0;
        QTest::newRow("wide and combining") << QStringLiteral("a\u4e2d\u6587e\u0301 \U0001F600x") << 0;
        QTest::newRow("narrow scrollback line") << QString(numbered(30)) << 40;
    }

    void readRowMatchesCellAt()
    {
        QFETCH(QString, input);
        QFETCH(int, narrowCols);
        // The text of describe() has no width in it, so the width is added, along with the cell's
        // full text.
        const auto full = [](const VtScreen::Cell &cell) {
            return describe(cell) + QStringLiteral(" text=") + cell.text
                + QStringLiteral(" width=") + QString::number(cell.width);
        };
        VtScreen s;
        // The input is fed at 40 columns and the screen then widened, which leaves seven lines in
        // the scrollback that are narrower than the row to be read.
        if (narrowCols > 0)
            s.setSize(narrowCols, 24);
        s.feed(input);
        if (narrowCols > 0)
            s.setSize(80, 24);
        const int total = s.scrollbackSize() + s.rows();
        // Cells that hold longer texts and other flags than any row gives.
        std::vector<VtScreen::Cell> cells(3);
        // Every field gets a value that the input does not produce in this combination, so one
        // that readRow() fails to overwrite makes the comparison differ.
        for (VtScreen::Cell &cell : cells) {
            cell.text = QStringLiteral("stale text");
            cell.bold = cell.underline = cell.inverse = cell.fgSet = cell.bgSet = true;
            cell.fg = cell.bg = Qt::red;
            cell.width = 2;
        }
        // The same vector goes from row to row, so what one row left is in the way of the next. -1
        // and total are just outside the lines there are and must come out blank.
        for (int row : {0, total - 1, 1, -1, total, s.scrollbackSize()}) {
            s.readRow(row, cells);
            // The vector starts with three cells; readRow() sets its length to the column count.
            QCOMPARE(int(cells.size()), s.cols());
            for (int col = 0; col < s.cols(); ++col)
                QCOMPARE(full(cells[size_t(col)]), full(s.cellAt(row, col)));
        }
    }

    // A count of 2147483647 ends at once with the screen that the count at which further
    // repetitions stop mattering gives, fed as that many single operations.
    void hugeCounts_data()
    {
        QTest::addColumn<QString>("final");
        QTest::addColumn<int>("bound");
        // 24 scrolls push out the whole screen, and 5000 blank lines then replace all that the
        // scrollback held. Further scrolls change nothing.
        QTest::newRow("S feeding the scrollback") << "S" << 24 + 5000;
        QTest::newRow("T") << "T" << 24;
        QTest::newRow("L") << "L" << 24;
        QTest::newRow("M") << "M" << 24;
        // For the operations along a row, 80 steps are enough to reach or blank everything in it,
        // as 24 are for those that move by lines within the screen.
        QTest::newRow("@") << "@" << 80;
        QTest::newRow("P") << "P" << 80;
        QTest::newRow("A") << "A" << 24;
        QTest::newRow("B") << "B" << 24;
        QTest::newRow("C") << "C" << 80;
        QTest::newRow("D") << "D" << 80;
        QTest::newRow("G") << "G" << 80;
        QTest::newRow("d") << "d" << 24;
        QTest::newRow("X") << "X" << 80;
    }

    void hugeCounts()
    {
        QFETCH(QString, final);
        QFETCH(int, bound);
        // 40 lines leave 17 in the scrollback and text on the screen. The cursor at row 9, column
        // 19 has room on every side, so each direction has something to do.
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
        // The region has 8 rows, so 8 scrolls clear it. From row 6 to its bottom at row 11 there
        // are 6 lines, so 6 insertions are enough.
        stepwise.feed(setup + (CSI + "S").repeated(8) + (CSI + "L").repeated(6) + CSI + "7;1H" + CSI + "M");
        // The last count does not fit 32 bits and reads as 0, that is as 1.
        QCOMPARE(dump(huge), dump(stepwise));
        // 41 - 24 = 17 lines were in the scrollback before the region was set, and scrolling
        // inside the region adds none.
        QCOMPARE(huge.scrollbackSize(), 17);
    }

    // Each cell's width digit (2 a wide character's first cell, 0 its second, 1 otherwise)
    // over the first ten columns of row 0, the row's text and the cursor column.
    void wideAndCombining_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("widths");
        QTest::addColumn<int>("cursor");
        const QString jp = QStringLiteral("\u65e5\u672c\u8a9e");
        // Each character takes a 2 and a 0, six cells together, so x stands in column 6 and the
        // cursor in 7.
        QTest::newRow("three wide characters take six cells") << jp + "x" << jp + "x" << "2020201111" << 7;
        QTest::newRow("an emoji takes two cells")
            << QStringLiteral("\U0001F600x") << QStringLiteral("\U0001F600x") << "2011111111" << 3;
        QTest::newRow("full-width Latin is wide")
            << QStringLiteral("\uff21\uff22") << QStringLiteral("\uff21\uff22") << "2020111111" << 4;
        // 2G is column 1, the second cell of the first character. The x replaces that cell, and
        // the first cell can't stand alone, so it becomes a blank of width 1.
        QTest::newRow("writing over the right half blanks the left")
            << jp + CSI + "2Gx" << QStringLiteral(" x\u672c\u8a9e") << "1120201111" << 2;
        QTest::newRow("writing over the left half blanks the right")
            << jp + CSI + "1Gx" << QStringLiteral("x \u672c\u8a9e") << "1120201111" << 1;
        // The new character covers columns 1 and 2, the second half of one neighbour and the first
        // half of the next. Their other halves in columns 0 and 3 become blanks, and the third
        // character stays in 4 and 5.
        QTest::newRow("a wide character over two halves blanks both neighbours")
            << jp + CSI + "2G" + QStringLiteral("\u4e2d") << QStringLiteral(" \u4e2d \u8a9e") << "1201201111" << 3;
        QTest::newRow("a wide character over narrow ones") << "abc" + CSI + "2G" + QStringLiteral("\u4e2d")
                                                          << QStringLiteral("a\u4e2d") << "1201111111" << 3;
        QTest::newRow("ECH on the right half erases both cells")
            << jp + CSI + "2G" + CSI + "X" << QStringLiteral("  \u672c\u8a9e") << "1120201111" << 1;
        // The cursor is in column 3, yet the erase reaches back to column 2, where the character
        // begins. The cursor itself does not move.
        QTest::newRow("EL from the right half erases the whole character")
            << jp + CSI + "4G" + CSI + "K" << QStringLiteral("\u65e5") << "2011111111" << 3;
        // Column 2 is the character's first cell; the erase goes one cell past the cursor and
        // takes column 3 too.
        QTest::newRow("EL 1 through the left half erases the whole character")
            << jp + CSI + "3G" + CSI + "1K" << QStringLiteral("    \u8a9e") << "1111201111" << 2;
        // One column is removed, the character's second cell. Its first becomes a blank, and the
        // other two characters move left to columns 1 and 3.
        QTest::newRow("DCH on the right half") << jp + CSI + "2G" + CSI + "P"
                                               << QStringLiteral(" \u672c\u8a9e") << "1202011111" << 1;
        // The split character leaves two blanks with the inserted one between them, so the next
        // character starts in column 3.
        QTest::newRow("ICH on the right half") << jp + CSI + "2G" + CSI + "@"
                                               << QStringLiteral("   \u672c\u8a9e") << "1112020111" << 1;
        // From column 6 two steps lead to 4, the first cell of the third character. The x replaces
        // it and the second cell becomes blank.
        QTest::newRow("BS moves one column, as readline expects")
            << jp + BS + BS + "x" << QStringLiteral("\u65e5\u672cx") << "2020111111" << 5;
        // The mark takes no column: six code units before the end give five cells.
        QTest::newRow("a combining mark joins the character before it")
            << QStringLiteral("cafe\u0301!") << QStringLiteral("cafe\u0301!") << "1111111111" << 5;
        QTest::newRow("a combining mark joins a wide character")
            << QStringLiteral("\u65e5\u0301x") << QStringLiteral("\u65e5\u0301x") << "2011111111" << 3;
        // There is no cell to the left that could take the mark, so x is the first thing stored.
        QTest::newRow("a combining mark at the start of a line is dropped")
            << QStringLiteral("\u0301x") << "x" << "1111111111" << 1;
        QTest::newRow("a variation selector joins its emoji")
            << QStringLiteral("\u2764\ufe0fx") << QStringLiteral("\u2764\ufe0fx") << "1111111111" << 2;
        // The limit counts the letter too: a and 15 marks make 16, and the other 15 marks are
        // discarded without moving the cursor.
        QTest::newRow("marks beyond sixteen code units are dropped")
            << "a" + QString(30, QChar(0x301)) << "a" + QString(15, QChar(0x301)) << "1111111111" << 1;
        // Row 0 stays blank because the character goes to the next row as a whole; the cursor
        // column 2 belongs to row 1.
        QTest::newRow("a wide character does not fit the last column")
            << CSI + "80G" + QStringLiteral("\u65e5") << QString() << "1111111111" << 2;
        // The two repetitions advance by the character's width, which gives 3 * 2 = 6 columns.
        QTest::newRow("REP of a wide character") << QStringLiteral("\u65e5") + CSI + "2b"
                                                 << QStringLiteral("\u65e5\u65e5\u65e5") << "2020201111" << 6;
    }

    void wideAndCombining()
    {
        QFETCH(QString, input);
        QFETCH(QString, text);
        QFETCH(QString, widths);
        QFETCH(int, cursor);
        VtScreen s;
        s.feed(input);
        QCOMPARE(screenRow(s, 0), text);
        QString got;
        // Builds one digit per column, so a half left without its partner shows as a 2 not
        // followed by 0, or a 0 without a 2.
        for (int c = 0; c < 10; ++c)
            got += QString::number(s.cellAt(s.scrollbackSize(), c).width);
        QCOMPARE(got, widths);
        QCOMPARE(s.cursorCol(), cursor);
    }

    void wideCharacterCells()
    {
        VtScreen s;
        s.feed(CSI + "31m" + QStringLiteral("\U0001F600") + CSI + "0m");
        const VtScreen::Cell lead = s.cellAt(0, 0);
        // The emoji is two UTF-16 units kept in one cell, and the second cell has no text, so
        // joining the cells' texts gives the character once.
        QCOMPARE(lead.text, QStringLiteral("\U0001F600"));
        QCOMPARE(lead.width, 2);
        const VtScreen::Cell tail = s.cellAt(0, 1);
        QCOMPARE(tail.text, QString());
        QCOMPARE(tail.width, 0);
        // Both halves carry the colours, so a painter can fill the character's background.
        QCOMPARE(tail.fgSet, true);
        QCOMPARE(s.visibleText().left(2), QStringLiteral("\U0001F600"));
        QCOMPARE(s.lastNonEmptyLine(), QStringLiteral("\U0001F600"));
        QVERIFY(!s.isEmpty());
    }

    // A surrogate pair or a wide character cut between two feeds lands as one.
    void splitSurrogatePair()
    {
        const QString emoji = QStringLiteral("\U0001F389");
        VtScreen whole;
        whole.feed("a" + emoji + "b");
        VtScreen pieces;
        // The first feed ends with the high surrogate. The screen has to hold it until the next
        // feed brings the low one; printing it at once would give two broken cells.
        pieces.feed("a" + emoji.left(1));
        pieces.feed(emoji.mid(1) + "b");
        QCOMPARE(dump(pieces), dump(whole));
        QCOMPARE(screenRow(pieces, 0), "a" + emoji + "b");
        // A high surrogate cut off by a control character keeps its own cell.
        VtScreen lone;
        // CR arrives where the low surrogate should be, so the waiting half is printed first and
        // CR acts after it. The x then overwrites column 0.
        lone.feed(emoji.left(1) + CR + "x");
        QCOMPARE(lone.cellAt(0, 0).text, QStringLiteral("x"));
        QCOMPARE(lone.cellAt(0, 1).width, 1);
    }

    void wideCharactersAtTheEdges()
    {
        VtScreen s;
        // At the last column the character wraps and leaves that column as it was.
        s.feed(CSI + "1;80Hq" + CSI + "1;80H" + QStringLiteral("\u65e5"));
        // The q written earlier shows that the last column is neither cleared nor used when the
        // character moves to the next row.
        QCOMPARE(screenRow(s, 0), QString(79, QLatin1Char(' ')) + "q");
        QCOMPARE(screenRow(s, 1), QStringLiteral("\u65e5"));
        QCOMPARE(s.cursorRow(), 1);
        QCOMPARE(s.cursorCol(), 2);
        // Without autowrap it takes the line's last two columns.
        s.feed(CSI + "?7l" + CSI + "3;80H" + QStringLiteral("\u65e5"));
        // The character begins in column 78 instead of 79, and the cursor rests on the last column
        // because no wrap can be waiting.
        QCOMPARE(s.cellAt(2, 78).width, 2);
        QCOMPARE(s.cursorCol(), 79);
        // Pushed off the line by ICH, no half stays behind.
        s.feed(CSI + "?7h" + CSI + "5;79H" + QStringLiteral("\u65e5") + CSI + "5;1H" + CSI + "@");
        // The character filled columns 78 and 79. Moved right by one, its first half would stand
        // alone in column 79, so that cell is blanked.
        QCOMPARE(screenRow(s, 4), QString());
        QCOMPARE(s.cellAt(4, 79).width, 1);
        // A resize that cuts a wide character blanks its first half.
        VtScreen r;
        r.setSize(30, 8);
        r.feed(CSI + "1;25H" + QStringLiteral("\u65e5"));
        r.setSize(25, 8);
        // The character filled columns 24 and 25 and the new width ends at 24, so the cell that is
        // left turns into an ordinary blank.
        QCOMPARE(r.cellAt(0, 24).width, 1);
        QCOMPARE(screenRow(r, 0), QString());
    }

    // A cell's marks live in a table of the screen; its size is bounded and reset empties it.
    void manyDistinctClustersStayBounded()
    {
        // 70000 distinct characters with two marks each, more than the table keeps.
        const int count = 70000;
        QString text;
        for (int i = 0; i < count; ++i) {
            // The letter changes each step, the first mark every 26 and the second every 26 * 112
            // = 2912. All 26 * 112 * 112 combinations exceed 70000, so none comes twice.
            text += QChar(u'a' + i % 26);
            text += QChar(0x300 + (i / 26) % 112);
            text += QChar(0x300 + (i / 2912) % 112);
        }
        VtScreen s;
        s.feed(text);
        QCOMPARE(s.cellAt(0, 0).text, QStringLiteral("a\u0300\u0300"));
        // Past the bound the second mark is dropped and the character with its first stays.
        const int last = count - 1;
        const QString tail = QString(QChar(u'a' + last % 26)) + QChar(0x300 + (last / 26) % 112);
        // The marks take no column, so character i stands in cell i. 70000 characters are 875
        // lines, few enough that the scrollback still holds the first: the index splits into i /
        // 80 and i % 80.
        QCOMPARE(s.cellAt(last / 80, last % 80).text, tail);
        s.reset();
        // Two marks on one letter are kept again after the reset, so the table has room once more.
        s.feed(QStringLiteral("o\u0308\u0301"));
        QCOMPARE(s.cellAt(0, 0).text, QStringLiteral("o\u0308\u0301"));
    }

    void lineDrawing_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("text");
        // A dialog-style box as ncurses draws it with smacs and rmacs.
        QTest::newRow("a box through G0")
            << ESC + "(0lqqqqk" + ESC + "(B" + CR + LF + ESC + "(0x" + ESC + "(B ok " + ESC + "(0x" + ESC + "(B" + CR
                   + LF + ESC + "(0mqqqqj" + ESC + "(B"
            << QStringLiteral("\u250c\u2500\u2500\u2500\u2500\u2510\n\u2502 ok \u2502\n\u2514\u2500\u2500\u2500\u2500\u2518");
        // 14 and 15 are SO and SI. The same letter q is plain before the shift, a line while G1 is
        // in use, and plain again after it.
        QTest::newRow("G1 through SO and SI")
            << ESC + ")0" + "q" + QChar(14) + "q" + QChar(15) + "q" << QStringLiteral("q\u2500q");
        // The set covers the 32 characters from the underscore to the tilde. The underscore
        // becomes a blank, which is why the expected text begins with a space.
        QTest::newRow("the whole set")
            << ESC + "(0_`abcdefghijklmnopqrstuvwxyz{|}~" + ESC + "(B ABC"
            << QStringLiteral(" \u25c6\u2592\u2409\u240c\u240d\u240a\u00b0\u00b1\u2424\u240b\u2518\u2510\u250c"
                              "\u2514\u253c\u23ba\u23bb\u2500\u23bc\u23bd\u251c\u2524\u2534\u252c\u2502\u2264"
                              "\u2265\u03c0\u2260\u00a3\u00b7 ABC");
        // The caret comes just before the underscore and is the last character that stays as it
        // is.
        QTest::newRow("letters and digits below the set stay") << ESC + "(0AZ09^" << "AZ09^";
        QTest::newRow("ESC c returns to ASCII") << ESC + "(0" + ESC + "cq" << "q";
        QTest::newRow("REP repeats the drawn line") << ESC + "(0q" + CSI + "4b" + ESC + "(B" << QString(5, QChar(0x2500));
        // Designating A ends line drawing just as B does: the second q is a letter.
        QTest::newRow("another set is ASCII") << ESC + "(0q" + ESC + "(Aq" << QStringLiteral("\u2500q");
    }

    void lineDrawing()
    {
        QFETCH(QString, input);
        QFETCH(QString, text);
        VtScreen s;
        s.feed(input);
        QCOMPARE(screenText(s), text);
    }

    // A box ncurses drew through the line-drawing set (recorded from a real program).
    void cursesBoxRecording()
    {
        QFile file(QFINDTESTDATA("data/vt/curses-box.bin"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        // Up to the last text drawn, before the program waits for a key and leaves.
        const qsizetype drawn = bytes.indexOf("< No >");
        QVERIFY(drawn > 0);
        QVERIFY(bytes.contains("\x1b(0"));
        // "< No >" is six characters long, so the recording is cut right after it. What the
        // program sends on leaving would otherwise change the screen that is checked.
        bytes.truncate(drawn + 6);
        VtScreen s;
        s.feed(QString::fromUtf8(bytes));
        // A corner, 78 line pieces and a corner fill the 80 columns exactly; one misplaced
        // character would break the row.
        QCOMPARE(screenRow(s, 0), QChar(0x250c) + QString(78, QChar(0x2500)) + QChar(0x2510));
        // The inner box takes columns 20 to 59: a corner, 38 line pieces and a corner.
        QCOMPARE(screenRow(s, 6).mid(20, 40), QChar(0x250c) + QString(38, QChar(0x2500)) + QChar(0x2510));
        QCOMPARE(screenRow(s, 7).mid(20, 20), QChar(0x2502) + QStringLiteral(" Delete this file? "));
        QCOMPARE(screenRow(s, 10).mid(20, 3), QString(QChar(0x2502)) + QChar(0x2500) + QChar(0x2500));
        QCOMPARE(screenRow(s, 23), QChar(0x2514) + QString(78, QChar(0x2500)) + QChar(0x2518));
        QVERIFY(s.cellAt(11, 28).inverse);
    }

    void tabStops()
    {
        VtScreen s;
        // 5G is column 4, and ESC H puts a stop there in addition to the default ones, so the next
        // tab goes on to 8.
        s.feed(CSI + "5G" + ESC + "H" + CR + "\t");
        QCOMPARE(s.cursorCol(), 4);
        s.feed("\t");
        QCOMPARE(s.cursorCol(), 8);
        // TBC clears the stop under the cursor.
        s.feed(CSI + "g" + CR + "\t\t");
        // The cursor stood on column 8, whose stop is now gone. From column 0 the first tab finds
        // the stop at 4 and the second goes past 8 to 16.
        QCOMPARE(s.cursorCol(), 16);
        // CSI 3 g clears them all: a tab goes to the last column.
        s.feed(CSI + "3g" + CR + "\t");
        QCOMPARE(s.cursorCol(), 79);
        // Other TBC parameters change nothing.
        s.feed(CR + ESC + "H" + CSI + "2g" + CSI + "5g" + CSI + "10G\t");
        // ESC H sets a stop in column 0. Neither 2g nor 5g brings the others back, so from column
        // 9 there is no stop ahead.
        QCOMPARE(s.cursorCol(), 79);
        s.reset();
        s.feed("\t");
        // reset() restores the default stops, which the tests above had cleared.
        QCOMPARE(s.cursorCol(), 8);
        // A wider screen keeps a stop every eight columns beyond the old width.
        s.setSize(120, 24);
        s.feed(CSI + "81G\t");
        // 81G is column 80, the first beyond the old width, and the next multiple of 8 is 88.
        QCOMPARE(s.cursorCol(), 88);
    }

    // CHT and CBT move by tab stops; from a pending wrap CHT leaves the wrap waiting and CBT
    // starts at the last column.
    void tabulation_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<int>("col");
        QTest::newRow("CHT") << CSI + "I" << 8;
        QTest::newRow("CHT 0 is one") << CSI + "0I" << 8;
        // From column 10 the first step goes to 16 and the second to 24.
        QTest::newRow("CHT 2 from 10") << CSI + "11G" + CSI + "2I" << 24;
        QTest::newRow("CHT past the last stop") << CSI + "99I" << 79;
        QTest::newRow("CHT huge count") << CSI + "2147483647I" << 79;
        // The column stays 80, so the next character would still wrap. CBT below gives the wait
        // up: from column 79 the stop before it is 72.
        QTest::newRow("CHT at a pending wrap") << CSI + "80Gx" + CSI + "I" << 80;
        // The stops are cleared and then set in columns 4 and 29, so two steps from column 0 end
        // at 29.
        QTest::newRow("CHT on own stops") << CSI + "3g" + CSI + "5G" + ESC + "H" + CSI + "30G" + ESC + "H" + CR
                + CSI + "2I"
                                          << 29;
        QTest::newRow("CBT") << CSI + "20G" + CSI + "Z" << 16;
        // Already on the stop at 16, CBT goes to the one before it and does not stay.
        QTest::newRow("CBT from a stop") << CSI + "17G" + CSI + "Z" << 8;
        QTest::newRow("CBT 2") << CSI + "20G" + CSI + "2Z" << 8;
        QTest::newRow("CBT stops at column 0") << CSI + "20G" + CSI + "99Z" << 0;
        QTest::newRow("CBT huge count") << CSI + "20G" + CSI + "2147483647Z" << 0;
        QTest::newRow("CBT at a pending wrap") << CSI + "80Gx" + CSI + "Z" << 72;
        QTest::newRow("CBT without stops") << CSI + "3g" + CSI + "50G" + CSI + "Z" << 0;
    }

    void tabulation()
    {
        QFETCH(QString, sequence);
        QFETCH(int, col);
        VtScreen s;
        s.feed(sequence);
        QCOMPARE(s.cursorCol(), col);
        QCOMPARE(s.cursorRow(), 0);
    }

    // A control inside a CSI sequence acts and the sequence goes on; ESC starts a new
    // sequence, CAN and SUB cancel it, DEL is dropped.
    void controlsInsideCsi_data()
    {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        // BS moves from column 6 to 5 at once, and the sequence then completes as 2D and goes to
        // 3, where x replaces d.
        QTest::newRow("BS then CUB") << "abcdef" + CSI + "2" + BS + "Dx" << rows({"abcxef"}) << 0 << 4;
        QTest::newRow("CR then CUF") << "abcdef" + CSI + "2" + CR + "Cx" << rows({"abxdef"}) << 0 << 3;
        // The LF moves down to row 1 first, so the erase acts on that empty row and leaves abcdef
        // whole.
        QTest::newRow("LF then EL") << "abcdef" + CSI + "3G" + CSI + LF + "K" << rows({"abcdef"}) << 1 << 2;
        // The tab goes to column 8 before the sequence completes, so 2X erases i and j there and
        // not a and b.
        QTest::newRow("HT then ECH") << "abcdefghijkl" + CR + CSI + "	2X" << rows({"abcdefgh  kl"}) << 0 << 8;
        // The digits before and after the two controls still belong together: 2;5H is row 1,
        // column 4.
        QTest::newRow("BEL and NUL are nothing") << "ab" + CSI + "2" + BEL + QChar(0) + ";5Hx"
                                                 << rows({"ab", "    x"}) << 1 << 5;
        // SO acts inside the sequence, and C then moves one column, so the q after it is drawn as
        // a line in column 2.
        QTest::newRow("SO selects G1") << ESC + ")0" + "a" + CSI + QChar(14) + "Cq" + QChar(15)
                                       << QStringLiteral("a \u2500") << 0 << 3;
        QTest::newRow("ESC starts a new sequence") << "abcdef" + CSI + "2" + ESC + "[3;5Hx"
                                                   << rows({"abcdef", "", "    x"}) << 2 << 5;
        // ESC 7 gives up the unfinished CSI 1 and saves row 1, column 2, where x is written after
        // the move away.
        QTest::newRow("ESC 7 inside CSI saves") << CSI + "2;3H" + CSI + "1" + ESC + "7" + CSI + "9;9H" + ESC + "8x"
                                                << rows({"", "  x"}) << 1 << 3;
        // After the cancel the rest of the sequence is ordinary text: four characters after ab
        // bring the cursor to column 6.
        QTest::newRow("CAN cancels") << "ab" + CSI + "2" + QChar(0x18) + ";5Hx" << rows({"ab;5Hx"}) << 0 << 6;
        QTest::newRow("SUB cancels") << "ab" + CSI + "2" + QChar(0x1A) + ";5Hx" << rows({"ab;5Hx"}) << 0 << 6;
        QTest::newRow("DEL is dropped") << "ab" + CSI + "2" + QChar(0x7F) + ";5Hx" << rows({"ab", "    x"}) << 1 << 5;
        // CR acts between the space and the q; the q still ends the sequence and is not printed,
        // and x overwrites the a.
        QTest::newRow("control between intermediate and final")
            << "ab" + CSI + "1 " + CR + "qx" << rows({"xb"}) << 0 << 1;
    }

    void controlsInsideCsi()
    {
        QFETCH(QString, stream);
        QFETCH(QString, text);
        QFETCH(int, row);
        QFETCH(int, col);
        VtScreen s;
        // Also cut after every unit: the sequence's state lasts across feeds.
        for (bool pieces : {false, true}) {
            s.reset();
            if (pieces) {
                for (QChar c : stream)
                    s.feed(QString(c));
            } else {
                s.feed(stream);
            }
            QCOMPARE(screenText(s), text);
            QCOMPARE(s.cursorRow(), row);
            QCOMPARE(s.cursorCol(), col);
        }
    }

    // DECSC saves, and DECRC restores, the place, the pen, origin mode, autowrap, the G0 and
    // G1 sets and which of them is shifted in; 1049 saves and restores as DECSC does.
    void savedCursorState_data()
    {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("text");
        const QString region = CSI + "5;10r";
        // With origin mode back on, 1;1 is the region's first line, row 4. Without it the O would
        // be in row 0.
        QTest::newRow("origin mode on comes back")
            << region + CSI + "?6h" + ESC + "7" + CSI + "?6l" + ESC + "8" + CSI + "1;1HO" << rows({"", "", "", "", "O"});
        QTest::newRow("origin mode off comes back")
            << ESC + "7" + region + CSI + "?6h" + ESC + "8" + CSI + "1;1HO" << rows({"O"});
        // 3;4 inside the region is row 6, column 3. The place is restored as it was on the screen,
        // and turning origin mode back on must not send the cursor home.
        QTest::newRow("restoring origin mode keeps the saved place")
            << region + CSI + "?6h" + CSI + "3;4H" + ESC + "7" + CSI + "?6l" + CSI + "20;1H" + ESC + "8" + "x"
            << rows({"", "", "", "", "", "", "   x"});
        // Without autowrap the letters b, c and d overwrite each other in column 79, so the d is
        // what remains after a.
        QTest::newRow("autowrap off comes back")
            << CSI + "?7l" + ESC + "7" + CSI + "?7h" + ESC + "8" + CSI + "1;79Habcd" << QString(78, ' ') + "ad";
        QTest::newRow("autowrap on comes back") << ESC + "7" + CSI + "?7l" + ESC + "8" + CSI + "1;79Habcd"
                                                << QString(78, ' ') + "ab" + LF + "cd";
        QTest::newRow("G0 line drawing comes back")
            << ESC + "(0" + ESC + "7" + ESC + "(B" + ESC + "8" + "q" << QStringLiteral("\u2500");
        QTest::newRow("G0 ASCII comes back") << ESC + "7" + ESC + "(0" + ESC + "8" + "q" << QStringLiteral("q");
        // Both the set in G1 and the shift to it are changed after the save; the line is drawn
        // only if the two come back together.
        QTest::newRow("G1 and the shift come back")
            << ESC + ")0" + QChar(14) + ESC + "7" + ESC + ")B" + QChar(15) + ESC + "8" + "q" << QStringLiteral("\u2500");
        QTest::newRow("shift in comes back")
            << ESC + ")0" + ESC + "7" + QChar(14) + ESC + "8" + "q" << QStringLiteral("q");
        // The first q lands in column 78 and the rest share column 79. The last of them, x, is
        // drawn as a vertical line.
        QTest::newRow("CSI s and u do the same")
            << CSI + "?7l" + ESC + "(0" + CSI + "s" + CSI + "?7h" + ESC + "(B" + CSI + "u" + CSI + "1;79Hqqqx"
            << QString(78, ' ') + QStringLiteral("\u2500\u2502");
        // The switch to the alternate screen saves the state with autowrap off. Changes made there
        // to autowrap and G0 are undone on the way back, so r, s and t share the last column as
        // plain letters.
        QTest::newRow("1049 restores the modes")
            << CSI + "?7l" + CSI + "?1049h" + CSI + "?7h" + ESC + "(0" + CSI + "?1049l" + CSI + "1;79Hqrst"
            << QString(78, ' ') + "qt";
    }

    void savedCursorState()
    {
        QFETCH(QString, stream);
        QFETCH(QString, text);
        VtScreen s;
        s.feed(stream);
        QCOMPARE(screenText(s), text);
    }

    // 47 and 1047 switch the screen and nothing else: the cursor is where it was, both ways.
    void alternateScreensKeepTheCursor_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("47") << 47;
        QTest::newRow("1047") << 1047;
    }

    void alternateScreensKeepTheCursor()
    {
        QFETCH(int, mode);
        const QString number = QString::number(mode);
        VtScreen s;
        s.feed("main" + CSI + "3;5Hab" + CSI + "?" + number + "h");
        // The alternate screen starts blank, with the cursor still at row 2, column 6.
        QCOMPARE(screenText(s), QString());
        QCOMPARE(s.cursorRow(), 2);
        QCOMPARE(s.cursorCol(), 6);
        s.feed("X" + CSI + "6;10H" + CSI + "?" + number + "l");
        // The X went to the alternate screen and must not appear in the main text. The cursor now
        // keeps the place it was given there, row 5, column 9.
        QCOMPARE(screenText(s), rows({"main", "", "    ab"}));
        QCOMPARE(s.cursorRow(), 5);
        QCOMPARE(s.cursorCol(), 9);
        // DECSC before the switch still restores what it saved.
        s.feed(ESC + "7" + CSI + "?" + number + "h" + CSI + "H" + ESC + "8" + "alt");
        // The saved place serves both screens: row 5, column 9 was saved on the main one and is
        // used on the alternate one. The X from the first visit is gone.
        QCOMPARE(screenText(s), rows({"", "", "", "", "", "         alt"}));
    }

    void autowrapOff()
    {
        VtScreen s;
        s.feed(CSI + "?7l" + QString(79, QLatin1Char('a')) + "bcd");
        // b, c and d all go to column 79 and the last one remains; the cursor neither waits at 80
        // nor goes to row 1.
        QCOMPARE(screenRow(s, 0), QString(79, QLatin1Char('a')) + "d");
        QCOMPARE(s.cursorCol(), 79);
        QCOMPARE(s.cursorRow(), 0);
        QCOMPARE(screenRow(s, 1), QString());
        // REP obeys the mode as well: the d is written over itself in the last column.
        s.feed(CSI + "b");
        QCOMPARE(screenRow(s, 0), QString(79, QLatin1Char('a')) + "d");
        // Back on, the character written into the last column waits to wrap.
        s.feed(CSI + "?7h" + "ef");
        QCOMPARE(screenRow(s, 0), QString(79, QLatin1Char('a')) + "e");
        QCOMPARE(screenRow(s, 1), QStringLiteral("f"));
    }

    void repeat()
    {
        VtScreen s;
        // Nothing has been printed yet, so there is no character to repeat.
        s.feed(CSI + "5b");
        QCOMPARE(screenRow(s, 0), QString());
        // Three repetitions give abbbb, and a count of 0 means one more.
        s.feed("ab" + CSI + "3b" + CSI + "0b");
        QCOMPARE(screenRow(s, 0), QStringLiteral("abbbbb"));
        // Past the line's end REP wraps as printing does.
        s.feed(CR + CSI + "78C" + "x" + CSI + "3b");
        // The x is in column 78, the first repetition fills 79 and the other two continue in row
        // 1.
        QCOMPARE(screenRow(s, 0), QStringLiteral("abbbbb") + QString(72, QLatin1Char(' ')) + "xx");
        QCOMPARE(screenRow(s, 1), QStringLiteral("xx"));
    }

    // A huge REP ends at once with the screen that printing as many characters gives.
    void repeatHugeCount()
    {
        // 402000 cells: the screen, the full scrollback and one line more. The count goes past
        // this by three lines and 16 characters, so a shortened run that lost track of the column
        // would end in the wrong place.
        const int limit = 80 * (24 + 5000 + 1);
        VtScreen huge;
        huge.feed("a" + CSI + QString::number(limit + 3 * 80 + 16) + "b");
        VtScreen printed;
        // One more than the count, for the a that was printed before REP.
        printed.feed(QString(limit + 3 * 80 + 17, QLatin1Char('a')));
        QCOMPARE(dump(huge), dump(printed));
        VtScreen largest;
        largest.feed("a" + CSI + "2147483647b");
        // 2147483648 characters in lines of 80 leave 48 over. The sum needs 64 bits, as it is one
        // more than an int holds.
        QCOMPARE(largest.cursorCol(), int((2147483647LL + 1) % 80));
        QCOMPARE(largest.scrollbackSize(), 5000);
    }

    // Motions start from the last column at a pending wrap, as xterm's do.
    void motionsFromAPendingWrap_data()
    {
        QTest::addColumn<QString>("motion");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        QTest::newRow("BS") << BS << 5 << 78;
        QTest::newRow("CUB") << CSI + "D" << 5 << 78;
        QTest::newRow("CUF") << CSI + "C" << 5 << 79;
        QTest::newRow("CUU") << CSI + "A" << 4 << 79;
        QTest::newRow("CUD") << CSI + "B" << 6 << 79;
        QTest::newRow("LF") << LF << 6 << 79;
        QTest::newRow("RI") << ESC + "M" << 4 << 79;
        QTest::newRow("VPA") << CSI + "2d" << 1 << 79;
        QTest::newRow("CR") << CR << 5 << 0;
    }

    void motionsFromAPendingWrap()
    {
        QFETCH(QString, motion);
        QFETCH(int, row);
        QFETCH(int, col);
        VtScreen s;
        // 80 letters fill row 5 and leave the wrap waiting, with cursorCol() at 80. The motion is
        // then taken from column 79.
        s.feed(CSI + "6;1H" + QString(80, QLatin1Char('a')) + motion);
        QCOMPARE(s.cursorRow(), row);
        QCOMPARE(s.cursorCol(), col);
        // The next character lands there instead of wrapping.
        s.feed("z");
        QCOMPARE(s.cellAt(s.scrollbackSize() + row, col).text, QStringLiteral("z"));
    }

    void editsAtAPendingWrap_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("text");
        // The row is 70 times a, nine times b, and a c in column 79. Each edit acts on that last
        // cell, so the c alone is missing.
        const QString body = QString(70, QLatin1Char('a'));
        QTest::newRow("EL 0 erases the last column") << CSI + "K" << body + "bbbbbbbbb";
        QTest::newRow("ED 0 erases the last column") << CSI + "J" << body + "bbbbbbbbb";
        QTest::newRow("ECH erases the last column") << CSI + "X" << body + "bbbbbbbbb";
        QTest::newRow("DCH deletes the last column") << CSI + "P" << body + "bbbbbbbbb";
        QTest::newRow("ICH inserts at the last column") << CSI + "@" << body + "bbbbbbbbb";
    }

    void editsAtAPendingWrap()
    {
        QFETCH(QString, edit);
        QFETCH(QString, text);
        VtScreen s;
        s.feed(QString(70, QLatin1Char('a')) + QString(9, QLatin1Char('b')) + "c" + edit);
        QCOMPARE(screenRow(s, 0), text);
        // The edits leave the wait as it is, in contrast to the motions, which end it.
        QCOMPARE(s.cursorCol(), 80);
    }

    void alternateScreenKeepsTheCursor()
    {
        VtScreen s;
        s.feed("main" + CSI + "3;5Hab" + CSI + "?1049h");
        QCOMPARE(screenText(s), QString());
        QCOMPARE(s.cursorRow(), 2);
        QCOMPARE(s.cursorCol(), 6);
        // X and "top" go to the alternate screen and its cursor moves, yet 1049 brings back both
        // the text and the place from before the switch.
        s.feed("X" + CSI + "H" + "top" + CSI + "?1049l");
        QCOMPARE(screenText(s), rows({"main", "", "    ab"}));
        QCOMPARE(s.cursorRow(), 2);
        QCOMPARE(s.cursorCol(), 6);
    }

    // What erasing and scrolling leave takes the pen's background, not its other attributes
    // (TERM=xterm-256color promises bce: vim and tmux paint backgrounds that way).
    void erasingInThePensBackground_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        // The row and column name a cell that the sequence has to blank, here one far to the right
        // of the cursor.
        QTest::newRow("EL") << CSI + "3;5H" + CSI + "K" << 2 << 70;
        QTest::newRow("ED 2") << CSI + "2J" << 12 << 10;
        QTest::newRow("ECH") << CSI + "3;5H" + CSI + "4X" << 2 << 7;
        QTest::newRow("IL") << CSI + "3;1H" + CSI + "L" << 2 << 40;
        // Deleting a line near the top opens a blank one at the bottom, so the cell to look at is
        // in row 23.
        QTest::newRow("DL") << CSI + "3;1H" + CSI + "M" << 23 << 40;
        QTest::newRow("ICH") << CSI + "3;1H" + CSI + "2@" << 2 << 1;
        // Deleting two characters moves the rest left and opens the last two columns.
        QTest::newRow("DCH") << CSI + "3;1H" + CSI + "2P" << 2 << 79;
        QTest::newRow("SU") << CSI + "S" << 23 << 0;
        QTest::newRow("SD") << CSI + "T" << 0 << 0;
        QTest::newRow("LF at the bottom") << CSI + "24;1H" + LF << 23 << 50;
    }

    void erasingInThePensBackground()
    {
        QFETCH(QString, sequence);
        QFETCH(int, row);
        QFETCH(int, col);
        VtScreen s;
        // Without its final line break the text fills the 24 rows and does not scroll. The pen
        // then has bold, underline, inverse, a foreground and a background, of which the last
        // alone may reach the blank cells.
        s.feed(numbered(24).chopped(2) + CSI + "1;4;7;31;44m" + sequence);
        QCOMPARE(describe(s.cellAt(s.scrollbackSize() + row, col)), QStringLiteral("  fg=none bg=#2450c0*"));
    }

    // vim starts with CSI > 4;2 m (a key mode, not SGR): nothing it draws is underlined.
    void vimNeverUnderlines()
    {
        QFile file(QFINDTESTDATA("data/vt/vim.bin"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.contains("\x1b[>4;2m"));
        VtScreen s;
        QByteArray pending;
        bool sawTheFile = false;
        for (qsizetype pos = 0; pos < bytes.size(); pos += 64) {
            // A 64-byte piece may end inside a UTF-8 character. The decoder keeps the unfinished
            // bytes in pending and puts them before the next piece.
            s.feed(AnsiTextHelper::decodeUtf8Incremental(&pending, bytes.mid(pos, 64)));
            sawTheFile = sawTheFile || s.visibleText().contains(QStringLiteral("#include <stdio.h>"));
            // Looks at the whole screen after every piece, since an underline that is drawn over
            // later would not show at the end.
            for (int r = 0; r < s.rows(); ++r) {
                for (int c = 0; c < s.cols(); ++c) {
                    if (s.cellAt(s.scrollbackSize() + r, c).underline)
                        QFAIL(qPrintable(QStringLiteral("underlined at %1,%2 after %3 bytes").arg(r).arg(c).arg(pos)));
                }
            }
        }
        // Guards against a hollow pass: a screen on which the file never appeared would have no
        // underlines either.
        QVERIFY(sawTheFile);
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
        // The LF in row 29 scrolls into the scrollback, which shows that the region 3;9 set before
        // the reset is gone.
        QCOMPARE(s.scrollbackSize(), 1);
    }
};

// The screen model needs no window, so the tests run without a GUI application.
QTEST_GUILESS_MAIN(TestVtScreen)

#include "tst_vtscreen.moc"
