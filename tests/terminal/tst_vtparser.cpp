// The escape-sequence parser: control characters, ESC, CSI, OSC and DCS handling, SGR colours,
// the bounds on crafted input, and that a stream split anywhere gives the same screen.
#include "VtTestSupport.h"

#include "terminal/AnsiTextHelper.h"

#include <QPoint>
#include <QTest>

using namespace VtTest;

namespace {

// Rows and columns count from 0, so (-1, -1) can't be an expected position and can mark a cursor
// that sequences() does not compare.
const QPoint kAnyCursor(-1, -1);

// Joins without a trailing line feed, and an empty entry stands for a blank row: rows({"", "top"})
// is a blank first row, then "top". Blank rows below the last text are left out, because
// screenText() gives just "x" for a screen holding one letter.
QString rows(const QStringList &lines)
{
    return lines.join(LF);
}

} // namespace

// One table of streams drives two tests: sequences() compares the resulting screen with the
// expected values, and splitProperty() feeds the same streams one code unit at a time. A row added
// to table() is therefore checked both ways. The other tests build their own streams for colours,
// queries and length limits.
class TestVtParser : public QObject
{
    Q_OBJECT

private:
    // One row per behaviour: the stream, then what it must leave. A null text, kAnyCursor,
    // an empty probe or empty modes are not checked. The probe is "row,col=description".
    static void table()
    {
        // The column names and types must match the QFETCH calls in sequences() and
        // splitProperty(); the second fetches the input alone.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<QString>("probe");
        QTest::addColumn<QString>("modes");

        // A default-constructed QString is null, while the literal "" arrives as empty but not
        // null. So none skips the text check, and "" demands a blank screen, as the row for ?J and
        // ?K does.
        const QString none;
        // SGR
        QTest::newRow("SGR 31 is the light table's red")
            << CSI + "31mx" << "x" << QPoint(0, 1) << "0,0=x fg=#cf2d56* bg=none" << none;
        // An m without parameters acts as 0 and clears all that the first sequence set: bold,
        // underline, inverse and both colours.
        QTest::newRow("ESC [ m resets the pen")
            << CSI + "1;4;7;31;42m" + CSI + "mx" << "x" << kAnyCursor << "0,0=x fg=none bg=none" << none;
        QTest::newRow("ESC [ 0 m resets the pen")
            << CSI + "1;31m" + CSI + "0mx" << "x" << kAnyCursor << "0,0=x fg=none bg=none" << none;
        QTest::newRow("attributes on")
            << CSI + "1;4;7mx" << none << kAnyCursor << "0,0=x fg=none bg=none B U I" << none;
        // 22, 24 and 27 each switch off one attribute: bold, underline and inverse, in the order
        // 1;4;7 set them.
        QTest::newRow("attributes off")
            << CSI + "1;4;7m" + CSI + "22;24;27mx" << none << kAnyCursor << "0,0=x fg=none bg=none" << none;
        // In a description the star marks a colour as set. Here the red stays stored in both
        // fields without the star, so the set flag and the colour value are separate state.
        QTest::newRow("39 keeps the colour but unsets it")
            << CSI + "31;41m" + CSI + "39;49mx" << none << kAnyCursor << "0,0=x fg=#cf2d56 bg=#cf2d56" << none;
        // 91 is bright colour 91 - 90 = 1 and 102 is bright colour 102 - 100 = 2.
        QTest::newRow("bright foreground and background")
            << CSI + "91;102mx" << none << kAnyCursor << "0,0=x fg=#e3557c* bg=#179a69*" << none;
        // Read as SGR, this would turn on underline and bold; the probe lists neither.
        QTest::newRow("> marker is not SGR")
            << CSI + ">4;1mx" << none << kAnyCursor << "0,0=x fg=none bg=none" << none;
        // Each of the five sequences ends in m and would set underline, bold or inverse if its
        // marker or intermediate were overlooked. The cursor at column 1 shows that none of their
        // characters were printed either.
        QTest::newRow("? = < markers and intermediates are not SGR")
            << CSI + "?4m" + CSI + "=1m" + CSI + "<7m" + CSI + "1 m" + CSI + "4$mx" << "x" << QPoint(0, 1)
            << "0,0=x fg=none bg=none" << none;
        // 38:5:196 counts as one parameter of value 0, which is a reset. That is why the bold set
        // before it is gone.
        QTest::newRow("colon sub-parameters parse as 0")
            << CSI + "1m" + CSI + "38:5:196mx" << none << kAnyCursor << "0,0=x fg=none bg=none" << none;
        // 300 is limited to 255, the last grey: 8 + 10 * (255 - 232) = 238, which is ee in hex.
        QTest::newRow("256 colours: 300 is brought to grey 238")
            << CSI + "38;5;300mx" << none << kAnyCursor << "0,0=x fg=#eeeeee* bg=none" << none;
        // 196 is 16 + 36 * 5, the cube entry with full red and neither green nor blue.
        QTest::newRow("256 colours: background")
            << CSI + "48;5;196mx" << none << kAnyCursor << "0,0=x fg=none bg=#ff0000*" << none;
        QTest::newRow("truecolour")
            << CSI + "38;2;1;2;3mx" << none << kAnyCursor << "0,0=x fg=#010203* bg=none" << none;
        // The star shows that the foreground still counts as set, although 300 is outside 0 to 255
        // and the colour has no opacity.
        QTest::newRow("truecolour out of range is transparent")
            << CSI + "38;2;300;0;0mx" << none << kAnyCursor << "0,0=x fg=#00000000* bg=none" << none;
        // 38;2 needs three components and finds one. 38 is then passed over, and 2 and 10 are read
        // as codes of their own that leave the pen as it was, so bold stays.
        QTest::newRow("too few truecolour parameters: 2 and 10 are codes")
            << CSI + "1m" + CSI + "38;2;10mx" << none << kAnyCursor << "0,0=x fg=none bg=none B" << none;
        // With two components instead of three, 1 and 4 are read as the codes for bold and
        // underline.
        QTest::newRow("too few truecolour parameters: the rest are codes")
            << CSI + "38;2;1;4mx" << none << kAnyCursor << "0,0=x fg=none bg=none B U" << none;
        // 48 takes exactly four more parameters, so the 1 after 30 is bold again and not a part of
        // the colour: 10, 20, 30 is 0a141e.
        QTest::newRow("extended colour after other codes")
            << CSI + "4;48;2;10;20;30;1mx" << none << kAnyCursor << "0,0=x fg=none bg=#0a141e* B U" << none;

        // Cursor positioning
        QTest::newRow("ESC [ H goes home") << "abc" + LF + CSI + "H" << none << QPoint(0, 0) << none << none;
        // A parameter of 0 means 1 here, so 0;0 is the same place as 1;1.
        QTest::newRow("ESC [ 0 ; 0 H goes home") << "abc" + LF + CSI + "0;0H" << none << QPoint(0, 0) << none << none;
        // Sequences count from 1 and the cursor from 0: 5;10 is row 4, column 9, and printing x
        // moves on to column 10.
        QTest::newRow("CUP row then column") << CSI + "5;10Hx" << none << QPoint(4, 10) << "4,9=x fg=none bg=none" << none;
        QTest::newRow("CUP beyond the screen is clamped") << CSI + "99;999H" << none << QPoint(23, 79) << none << none;
        // From (9, 9): up 3 to row 6, right 5 to column 14, down 1 to row 7, left 2 to column 12.
        QTest::newRow("CUU CUD CUF CUB")
            << CSI + "10;10H" + CSI + "3A" + CSI + "5C" + CSI + "B" + CSI + "2D" << none << QPoint(7, 12) << none << none;
        // The region 3;6 is rows 2 to 5. The cursor starts above it in row 1 and still stops at
        // row 5.
        QTest::newRow("CUD stops at the region's bottom")
            << CSI + "3;6r" + CSI + "2;1H" + CSI + "20B" << none << QPoint(5, 0) << none << none;
        QTest::newRow("CUU from below the region stops at its top")
            << CSI + "3;6r" + CSI + "20;1H" + CSI + "30A" << none << QPoint(2, 0) << none << none;
        // From (4, 4), 2E goes to (6, 0), 9G to column 8, and F up one line to (5, 0).
        QTest::newRow("CNL and CPL go to column 0")
            << CSI + "5;5H" + CSI + "2E" + CSI + "9G" + CSI + "F" << none << QPoint(5, 0) << none << none;
        QTest::newRow("CHA and VPA are clamped")
            << CSI + "500G" + CSI + "500d" << none << QPoint(23, 79) << none << none;

        // Scroll region
        QTest::newRow("one-parameter r keeps its line to the last")
            << "A" + CSI + "2;5r" + CSI + "3;3H" + CSI + "5r" + CSI + "24;1H" + LF + "B"
            << "A" + QString(23, QLatin1Char('\n')) + "B" << QPoint(23, 1) << none << none;
        QTest::newRow("one-parameter r goes home") << CSI + "3;3H" + CSI + "5r" << none << QPoint(0, 0) << none << none;
        // With region rows 4 to 23, the last LF scrolls y out of row 4 and brings the x from row 5
        // up to it. The x in row 3 lies outside the region and stays, which gives two neighbouring
        // rows of x.
        QTest::newRow("ESC [ 5 ; r keeps line 5 to the last")
            << CSI + "4;1Hx" + CSI + "6;1Hx" + CSI + "5;r" + CSI + "5;1Hy" + LF + CSI + "24;1H" + LF
            << rows({"", "", "", "x", "x"}) << QPoint(23, 0) << none << none;
        QTest::newRow("r homes the cursor")
            << CSI + "10;10H" + CSI + "4;8r" << none << QPoint(0, 0) << none << none;
        QTest::newRow("r in origin mode goes to the region's top")
            << CSI + "?6h" + CSI + "10;10H" + CSI + "4;8r" << none << QPoint(3, 0) << none << none;
        QTest::newRow("origin mode positions inside the region")
            << CSI + "4;8r" + CSI + "?6h" + CSI + "2;3Hx" + CSI + "99;1Hy" + CSI + "2dz"
            << rows({"", "", "", "", " zx", "", "", "y"}) << QPoint(4, 2) << none << none;
        QTest::newRow("origin mode off goes home") << CSI + "4;8r" + CSI + "?6h" + CSI + "?6l" << none
                                                   << QPoint(0, 0) << none << none;

        // Modes
        QTest::newRow("1049 restores the main screen")
            << "main" + CSI + "?1049h" + "alt" + LF + "more" + CSI + "?1049l"
            << "main" << QPoint(0, 4) << none << none;
        QTest::newRow("?25l hides the cursor") << CSI + "?25l" << none << kAnyCursor << none << "cursor=0 app=0 paste=0";
        QTest::newRow("?1;2004h sets both")
            << CSI + "?1;2004h" << none << kAnyCursor << none << "cursor=1 app=1 paste=1";
        // The reset lists the modes in the opposite order, so the result must not depend on which
        // comes first.
        QTest::newRow("?1;2004l resets both")
            << CSI + "?1;2004h" + CSI + "?2004;1l" << none << kAnyCursor << none << "cursor=1 app=0 paste=0";
        // After the first erase the cursor is still at column 3, so def fills columns 3 to 5 and
        // ?K from column 3 removes it all.
        QTest::newRow("?J and ?K erase like J and K: no cell is protected")
            << "abc" + CSI + "?2J" + "def" + CSI + "4G" + CSI + "?K" << "" << QPoint(0, 3) << none << none;
        // Read without the question mark, these would delete and insert characters, set bold, and
        // home the cursor. The plain d at column 3 rules out all four.
        QTest::newRow("other private finals are ignored")
            << "abc" + CSI + "?2P" + CSI + "?5@" + CSI + "?1m" + CSI + "?r" + "d" << "abcd" << QPoint(0, 4)
            << "0,3=d fg=none bg=none" << none;

        // OSC, DCS and designations
        QTest::newRow("OSC ended by BEL") << "a" + ESC + "]0;title" + BEL + "b" << "ab" << QPoint(0, 2) << none << none;
        QTest::newRow("OSC ended by ESC \\") << "a" + ESC + "]0;title" + ESC + "\\b" << "ab" << QPoint(0, 2) << none << none;
        // An ESC ends the string only together with a backslash; with x after it, both are
        // swallowed and the string runs on to BEL.
        QTest::newRow("OSC holding ESC x goes on")
            << "a" + ESC + "]0;ti" + ESC + "xtle" + BEL + "b" << "ab" << QPoint(0, 2) << none << none;
        // Of 4100 characters 4097 disappear and the last 3 are printed, so an unterminated string
        // can't swallow output without end.
        QTest::newRow("over-long OSC is abandoned and the rest printed")
            << ESC + "]" + QString(4100, QLatin1Char('x')) << "xxx" << QPoint(0, 3) << none << none;
        QTest::newRow("DCS is skipped") << "a" + ESC + "Pq#0;1" + ESC + "\\b" << "ab" << QPoint(0, 2) << none << none;
        QTest::newRow("DCS ended by BEL") << "a" + ESC + "Pq" + BEL + "b" << "ab" << QPoint(0, 2) << none << none;
        // The B belongs to the sequence. A parser that dropped just ESC and the bracket would
        // print it.
        QTest::newRow("ESC ( B changes nothing") << "a" + ESC + "(Bb" << "ab" << QPoint(0, 2) << none << none;
        QTest::newRow("ESC # 8 changes nothing") << "a" + ESC + "#8b" << "ab" << QPoint(0, 2) << none << none;
        QTest::newRow("unknown escape is dropped") << "a" + ESC + "Zb" << "ab" << QPoint(0, 2) << none << none;

        // Abandoned sequences and control characters
        QTest::newRow("LF inside CSI acts and the sequence goes on")
            << CSI + "1" + LF + "mx" << LF + "x" << QPoint(1, 1) << "1,0=x fg=none bg=none B" << none;
        // The second ESC is taken as the unknown character after the first, so both are dropped
        // and [A is left as plain text.
        QTest::newRow("ESC ESC [ A prints [A") << ESC + ESC + "[A" << "[A" << QPoint(0, 2) << none << none;
        // The unfinished CSI 1 is given up and 2J runs. Erasing does not move the cursor, which
        // stays at column 3.
        QTest::newRow("ESC inside CSI starts a new sequence")
            << "abc" + CSI + "1" + ESC + "[2J" << "" << QPoint(0, 3) << none << none;
        QTest::newRow("BEL is ignored") << "a" + BEL + "b" << "ab" << QPoint(0, 2) << none << none;
        // U+009B is the one-character form of CSI. It is not honoured here: all five characters
        // take a cell each.
        QTest::newRow("C1 U+009B is printed")
            << QStringLiteral("a\u009b2Jb") << QStringLiteral("a\u009b2Jb") << QPoint(0, 5) << none << none;
        QTest::newRow("ESC [ 6 n is ignored") << "a" + CSI + "6nb" << "ab" << QPoint(0, 2) << none << none;
        QTest::newRow("ESC c resets")
            << CSI + "31m" + "abc" + CSI + "?25l" + ESC + "cx" << "x" << QPoint(0, 1)
            << "0,0=x fg=none bg=none" << "cursor=1 app=0 paste=0";
        // ESC 8 brings back row 2, column 3 and the bold pen, undoing both the 0m and the move to
        // 10;10.
        QTest::newRow("ESC 7 and ESC 8 keep position and pen")
            << CSI + "3;4H" + CSI + "1m" + ESC + "7" + CSI + "0m" + CSI + "10;10H" + ESC + "8x"
            << none << QPoint(2, 4) << "2,3=x fg=none bg=none B" << none;
        // From (4, 4): D goes down to (5, 4), E to the start of the next line (6, 0), and M up
        // again to (5, 0).
        QTest::newRow("ESC D, E and M")
            << CSI + "5;5H" + ESC + "D" + ESC + "E" + ESC + "M" << none << QPoint(5, 0) << none << none;
        QTest::newRow("ESC M at the top scrolls down")
            << "top" + CSI + "H" + ESC + "M" << rows({"", "top"}) << QPoint(0, 0) << none << none;

        // Bounds on crafted CSI text
        QTest::newRow("256-character CSI is handled")
            << CSI + QString(254, QLatin1Char('0')) + "31mx" << "x" << QPoint(0, 1)
            << "0,0=x fg=#cf2d56* bg=none" << none;
        // 254 zeros and 31 in the row before make exactly 256 characters and still work. Here the
        // 257th is dropped with the sequence, so 298 - 257 = 41 zeros and the 4 characters 31mx
        // are printed, 45 in all.
        QTest::newRow("300-character CSI is abandoned at 256")
            << CSI + QString(298, QLatin1Char('0')) + "31mx" << QString(41, QLatin1Char('0')) + "31mx"
            << QPoint(0, 45) << "0,0=0 fg=none bg=none" << none;
        // Thirty-two times 1 fills the limit. Underline, inverse and the colours that follow are
        // ignored, while the sequence itself still ends at m.
        QTest::newRow("only the first 32 SGR parameters apply")
            << CSI + QStringList(32, QStringLiteral("1")).join(';') + ";4;7;31;42;4;7;31;42mx" << none
            << kAnyCursor << "0,0=x fg=none bg=none B" << none;
    }

private slots:
    void sequences_data() { table(); }

    // The text check tests isNull() and not isEmpty(), so that a row can demand an empty screen.
    void sequences()
    {
        QFETCH(QString, input);
        QFETCH(QString, text);
        QFETCH(QPoint, cursor);
        QFETCH(QString, probe);
        QFETCH(QString, modes);
        VtScreen screen;
        screen.feed(input);
        if (!text.isNull())
            QCOMPARE(screenText(screen), text);
        if (cursor != kAnyCursor)
            QCOMPARE(QPoint(screen.cursorRow(), screen.cursorCol()), cursor);
        if (!probe.isEmpty()) {
            // Splits at the first equals sign, as the description holds more of them: "4,9=x
            // fg=none" gives row 4, column 9 and "x fg=none". The row is a screen row, so the
            // scrollback's size is added before cellAt().
            const qsizetype comma = probe.indexOf(','), equals = probe.indexOf('=');
            const int row = probe.left(comma).toInt();
            const int col = probe.mid(comma + 1, equals - comma - 1).toInt();
            QCOMPARE(describe(screen.cellAt(screen.scrollbackSize() + row, col)), probe.mid(equals + 1));
        }
        // The fetched variable modes hides the helper of the same name, hence the qualified call.
        if (!modes.isEmpty())
            QCOMPARE(VtTest::modes(screen), modes);
    }

    // Whole or one code unit per feed, every stream of the table leaves the same screen.
    void splitProperty_data() { table(); }

    void splitProperty()
    {
        QFETCH(QString, input);
        VtScreen whole;
        whole.feed(input);
        VtScreen pieces;
        // Red text such as CSI 31mx arrives here in six feeds, so an unfinished sequence, its
        // parameters included, has to survive from one feed to the next.
        for (QChar c : input)
            pieces.feed(QString(c));
        QCOMPARE(dump(pieces), dump(whole));
    }

    // The cut falls inside a number: 3 and 1 must join to 31. Starting afresh would print 1mx or
    // set bold instead of red.
    void splitSgrAcrossTwoFeeds()
    {
        VtScreen screen;
        screen.feed(CSI + "3");
        screen.feed("1mx");
        QCOMPARE(describe(screen.cellAt(0, 0)), QStringLiteral("x fg=#cf2d56* bg=none"));
        QCOMPARE(screen.cursorCol(), 1);
    }

    // Above 15 the colours are computed. The cube is 16 + 36 * red + 6 * green + blue with steps 0
    // to 5, so 52 is red step 1; the greys are 8 + 10 * (index - 232).
    void colourRamps_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("colour");
        QTest::newRow("0 is the table's black") << 0 << "#3d3c38";
        QTest::newRow("7 is the table's white") << 7 << "#c8c6be";
        QTest::newRow("8 is bright black") << 8 << "#6f6e68";
        QTest::newRow("15 is bright white") << 15 << "#fbfbf8";
        QTest::newRow("16 starts the cube") << 16 << "#000000";
        QTest::newRow("17 is the first blue step") << 17 << "#00005f";
        QTest::newRow("52 is the first red step") << 52 << "#5f0000";
        QTest::newRow("196 is full red") << 196 << "#ff0000";
        QTest::newRow("231 ends the cube") << 231 << "#ffffff";
        QTest::newRow("232 starts the grey ramp") << 232 << "#080808";
        QTest::newRow("255 ends the grey ramp") << 255 << "#eeeeee";
        QTest::newRow("negative index is brought to 0") << -5 << "#3d3c38";
    }

    void colourRamps()
    {
        QFETCH(int, index);
        QFETCH(QString, colour);
        VtScreen screen;
        screen.feed(CSI + QStringLiteral("38;5;%1mx").arg(index));
        QCOMPARE(describe(screen.cellAt(0, 0)), "x fg=" + colour + "* bg=none");
    }

    // The 16 palette colours keep their number, so a view of another theme can draw them in
    // its own table; colours given by value have none.
    void paletteNumbers_data()
    {
        QTest::addColumn<QString>("sgr");
        QTest::addColumn<int>("fgIndex");
        QTest::addColumn<int>("bgIndex");
        // The number is the code less the base of its range: 31 - 30 = 1 and 42 - 40 = 2; the
        // bright ranges add 8, so 97 is 15.
        QTest::newRow("30-37 and 40-47") << "31;42" << 1 << 2;
        QTest::newRow("90-97 and 100-107") << "97;100" << 15 << 8;
        QTest::newRow("38;5 below 16") << "38;5;11" << 11 << -1;
        QTest::newRow("38;5 from the cube") << "38;5;100;48;5;232" << -1 << -1;
        QTest::newRow("38;2 by value") << "38;2;10;20;30" << -1 << -1;
        QTest::newRow("39 and 49 keep the number, unset") << "33;44;39;49" << 3 << 4;
    }

    void paletteNumbers()
    {
        QFETCH(QString, sgr);
        QFETCH(int, fgIndex);
        QFETCH(int, bgIndex);
        VtScreen screen;
        screen.feed(CSI + sgr + "mx");
        const VtScreen::Cell cell = screen.cellAt(0, 0);
        QCOMPARE(cell.fgIndex, fgIndex);
        QCOMPARE(cell.bgIndex, bgIndex);
        // Ties the number to the colour: 11 splits into 11 % 8 = 3 and the bright flag. The row
        // ending in 39;49 shows that the colour value stays as well.
        if (fgIndex >= 0)
            QCOMPARE(cell.fg, AnsiTextHelper::ansiColor(fgIndex % 8, fgIndex >= 8, AnsiTextHelper::State::Light));
    }

    // The questions programs ask are recorded with where the cursor stood when each was
    // asked; the screen answers none of them itself, and leaves alone those it does not take.
    void queries_data()
    {
        using Q = VtScreen::Query;
        QTest::addColumn<QString>("input");
        QTest::addColumn<QList<int>>("kinds");
        // Places count from 1, unlike cursorRow() and cursorCol().
        QTest::addColumn<QList<QPoint>>("places"); // row, col as reported
        QTest::newRow("primary attributes") << CSI + "c" << QList<int>{Q::PrimaryAttributes} << QList<QPoint>{{1, 1}};
        QTest::newRow("primary attributes with 0") << CSI + "0c" << QList<int>{Q::PrimaryAttributes}
                                                   << QList<QPoint>{{1, 1}};
        QTest::newRow("secondary attributes") << CSI + ">c" << QList<int>{Q::SecondaryAttributes}
                                              << QList<QPoint>{{1, 1}};
        QTest::newRow("secondary attributes with 0") << CSI + ">0c" << QList<int>{Q::SecondaryAttributes}
                                                     << QList<QPoint>{{1, 1}};
        QTest::newRow("status") << CSI + "5n" << QList<int>{Q::Status} << QList<QPoint>{{1, 1}};
        // The cursor goes home after asking, so a place looked up when the queries are taken would
        // be wrong.
        QTest::newRow("cursor position where it was asked")
            << CSI + "5;9H" + CSI + "6n" + CSI + "H" << QList<int>{Q::CursorPosition} << QList<QPoint>{{5, 9}};
        // At a pending wrap cursorCol() is 80, which counted from 1 would be 81, a column that
        // does not exist.
        QTest::newRow("pending wrap reports the last column")
            << CSI + "1;80Hx" + CSI + "6n" << QList<int>{Q::CursorPosition} << QList<QPoint>{{1, 80}};
        QTest::newRow("origin mode counts from the region's top")
            << CSI + "5;20r" + CSI + "?6h" + CSI + "3;4H" + CSI + "6n" << QList<int>{Q::CursorPosition}
            << QList<QPoint>{{3, 4}};
        // The letters ab move the cursor to column 3, so the first question keeps 1 and the later
        // two report 3.
        QTest::newRow("several in order")
            << CSI + "c" + "ab" + CSI + "6n" + CSI + "5n" << QList<int>{Q::PrimaryAttributes, Q::CursorPosition, Q::Status}
            << QList<QPoint>{{1, 1}, {1, 3}, {1, 3}};
        QTest::newRow("other attribute and status questions are no questions")
            << CSI + "1c" + CSI + ">1c" + CSI + "=c" + CSI + "?6n" + CSI + "?5n" + CSI + "7n" + CSI + "5;1n"
            << QList<int>{} << QList<QPoint>{};
    }

    void queries()
    {
        QFETCH(QString, input);
        QFETCH(QList<int>, kinds);
        QFETCH(QList<QPoint>, places);
        VtScreen screen;
        screen.feed(input);
        const QList<VtScreen::Query> asked = screen.takeQueries();
        // A size mismatch ends the test here, which keeps the indexes into kinds and places within
        // range below.
        QCOMPARE(asked.size(), kinds.size());
        for (qsizetype i = 0; i < asked.size(); ++i) {
            QCOMPARE(int(asked[i].kind), kinds[i]);
            QCOMPARE(QPoint(asked[i].row, asked[i].col), places[i]);
        }
        // Taking the queries empties the list, so no question can be answered twice.
        QVERIFY(screen.takeQueries().isEmpty());
        // A question split between two feeds is the same question.
        VtScreen split;
        for (QChar c : input)
            split.feed(QString(c));
        QCOMPARE(split.takeQueries().size(), kinds.size());
    }

    void unreadQueriesAreBounded()
    {
        VtScreen screen;
        for (int i = 0; i < 1000; ++i)
            screen.feed(CSI + "5n");
        // With nobody taking them, 1000 questions stop at the limit and don't use up memory.
        QCOMPARE(screen.takeQueries().size(), VtScreen::MaxPendingQueries);
    }

    void megabyteOfDigitsIsAbandoned()
    {
        VtScreen screen;
        const int digits = 1 << 20;
        screen.feed(CSI + QString(digits, QLatin1Char('5')));
        // 256 characters collected, the 257th dropped, every later one printed.
        QCOMPARE(screen.cursorRow(), 23);
        // 1048576 - 257 = 1048319 digits are printed, which is 13103 full lines and 79 digits.
        // Subtracting 1 before the remainder and adding it after makes an exactly full last line
        // count as 80 and not 0.
        QCOMPARE(screen.lastNonEmptyLine(), QString(80, QLatin1Char('5')).left(((digits - 257 - 1) % 80) + 1));
        screen.feed(CSI + "2J");
        QCOMPARE(screenText(screen), QString());
        QCOMPARE(screen.scrollbackSize(), 5000);
    }

    void abandonedCsiPrintsTheRest()
    {
        VtScreen screen;
        screen.feed(CSI + QString(1000, QLatin1Char('7')));
        // The 743 printed digits take ten lines and fit on the screen, so the count misses none.
        QCOMPARE(screen.snapshotText().count(QLatin1Char('7')), 1000 - 257);
        screen.feed(CSI + "H" + CSI + "2Jok");
        QCOMPARE(screenText(screen), QStringLiteral("ok"));
    }
};

// Runs without a GUI application, so no display is needed. The include after it supplies the
// meta-object code that Q_OBJECT requires for a class defined in a source file.
QTEST_GUILESS_MAIN(TestVtParser)

#include "tst_vtparser.moc"
