// The 16-colour tables, SGR state changes of the text box and the incremental UTF-8 decoder.
#include "terminal/AnsiTextHelper.h"
#include "ui/terminal/ChatToolTerminal.h"

#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>

using State = AnsiTextHelper::State;
// Each table-driven test takes its rows from the slot of the same name ending in _data, and
// results become text through argb and describe, so a failed comparison prints readable colours.
// The palette test measures colours with contrast and distance instead of pinning them, while
// colourTables pins exact values. The SGR test applies one parameter list to set a state up and a
// second one to change it. The decoder tests pass one pending buffer through successive calls,
// because that buffer is the only memory between chunks. Declaring Palette as a metatype here lets
// its values travel in test columns.
Q_DECLARE_METATYPE(AnsiTextHelper::State::Palette)

namespace {

// A default-constructed QColor is invalid and gives "none", so a colour that was never assigned
// differs from opaque black, "#ff000000".
QString argb(const QColor &c)
{
    return c.isValid() ? c.name(QColor::HexArgb) : QStringLiteral("none");
}

// The star shows whether a colour applies, apart from which colour is stored. "fg=#ffcf2d56"
// without a star means the red is still held but switched off.
QString describe(const State &s)
{
    // The two-argument arg() fills %2 and %3 in one pass, then %4 and %5, so a missing star simply
    // leaves an empty place.
    return QStringLiteral("bold=%1 fg=%2%3 bg=%4%5")
        .arg(int(s.bold))
        .arg(argb(s.fg), s.fgSet ? QStringLiteral("*") : QString())
        .arg(argb(s.bg), s.bgSet ? QStringLiteral("*") : QString());
}

// Relative luminance and the contrast ratio of two colours, as the web's accessibility
// guidelines define them.
double luminance(const QColor &c)
{
    // Undoes the sRGB curve: a straight line for dark values and a power above 0.04045. A channel
    // of 0.5 becomes about 0.214 of full light.
    const auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    // The three weights add up to 1, so white gives 1 and black gives 0, with green counting most.
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The order of the arguments does not matter, since the lighter colour always goes on top. White
// against black gives 1.05 / 0.05 = 21, and equal colours give 1.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    // The added 0.05 also keeps the divisor above zero when one colour is pure black.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The distance of two colours in CIE L*a*b*, where 10 tells two colours apart at a glance.
double distance(const QColor &a, const QColor &b)
{
    // Goes from sRGB to linear light, then to XYZ divided by the white point, then to L, a and b.
    // White reaches about 100, 0, 0.
    const auto lab = [](const QColor &c) {
        const auto channel = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        const double r = channel(c.redF()), g = channel(c.greenF()), bl = channel(c.blueF());
        // Dividing by 0.95047 here, and by 1.08883 for z, scales white to about 1 on each axis, so
        // greys come out with a and b near zero.
        const double x = (0.4124 * r + 0.3576 * g + 0.1805 * bl) / 0.95047;
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * bl;
        const double z = (0.0193 * r + 0.1192 * g + 0.9505 * bl) / 1.08883;
        // The cube root is too steep near zero, so small values use a line. For black it gives
        // 16/116, which makes L exactly 116 * 16/116 - 16 = 0.
        const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
        return std::array<double, 3>{116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
    };
    const auto p = lab(a), q = lab(b);
    // Plain straight-line distance in the three coordinates: black and white are about 100 apart.
    return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

} // namespace

class TestAnsiText : public QObject
{
    Q_OBJECT

private slots:
    // Each theme's 16 colours are 16 colours: no two alike (yellow is not cyan, blue is not
    // black), and each reads as text on that theme's terminal background, but for the one
    // that is the background's own (white on light, black on dark).
    void paletteIsSixteenReadableColours_data()
    {
        // Column names and types must match the QFETCH calls in the test itself, or the fetch
        // fails at run time.
        QTest::addColumn<State::Palette>("palette");
        QTest::addColumn<QColor>("background");
        // Holds an index from 0 to 7. It is compared with i % 8, so it exempts both the normal and
        // the bright colour of that index.
        QTest::addColumn<int>("backgroundsOwn");
        // The terminal view's backgrounds (the themes' inset colours).
        QTest::newRow("light") << State::Light << QColor(0xf0, 0xef, 0xea) << 7;
        QTest::newRow("dark") << State::Dark << QColor(0x0c, 0x0c, 0x0b) << 0;
    }

    // Collects all 16 colours first, because each one is compared with all later ones: 120 pairs
    // in all.
    void paletteIsSixteenReadableColours()
    {
        QFETCH(State::Palette, palette);
        QFETCH(QColor, background);
        QFETCH(int, backgroundsOwn);
        QList<QColor> colours;
        // Positions 0 to 7 are the normal colours and 8 to 15 the bright ones, so position 9 asks
        // for index 1, bright.
        for (int i = 0; i < 16; ++i)
            colours << AnsiTextHelper::ansiColor(i % 8, i >= 8, palette);
        for (int i = 0; i < 16; ++i) {
            // The luminance and distance helpers ignore alpha, so a translucent colour would be
            // measured as if it were opaque.
            QCOMPARE(colours[i].alpha(), 255);
            for (int j = i + 1; j < 16; ++j)
                QVERIFY2(distance(colours[i], colours[j]) >= 10.0,
                         qPrintable(QStringLiteral("%1 and %2: %3 and %4").arg(i).arg(j)
                                        .arg(colours[i].name(), colours[j].name())));
            // Placed after the pair check, so the background's own colour must still differ from
            // the other fifteen and is excused from contrast only.
            if (i % 8 == backgroundsOwn)
                continue;
            // On the light background, whose luminance is about 0.86, a ratio of 3 allows text up
            // to a luminance of about 0.25. On the dark one text needs at least about 0.11.
            QVERIFY2(contrast(colours[i], background) >= 3.0,
                     qPrintable(QStringLiteral("%1 (%2): %3").arg(i).arg(colours[i].name())
                                    .arg(contrast(colours[i], background))));
        }
    }

    void colourTables_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<State::Palette>("palette");
        QTest::addColumn<QString>("normal");
        QTest::addColumn<QString>("bright");
        const State::Palette L = State::Light, D = State::Dark;
        QTest::newRow("light red") << 1 << L << "#ffcf2d56" << "#ffe3557c";
        // Bright colours are chosen by the flag, not by indices 8 to 15. Index 8 is out of range
        // and gives one fallback colour whatever the flag says.
        QTest::newRow("light other index") << 8 << L << "#ffeceae4" << "#ffeceae4";
        QTest::newRow("light negative index") << -1 << L << "#ffeceae4" << "#ffeceae4";
        QTest::newRow("dark red") << 1 << D << "#fffc6b83" << "#ffff9aad";
        QTest::newRow("dark other index") << 9 << D << "#fff0f0f0" << "#fff0f0f0";
        // A value that is neither enumerator must behave as Light, so the row repeats the colours
        // of "light red".
        QTest::newRow("unknown palette value is light") << 1 << State::Palette(7) << "#ffcf2d56" << "#ffe3557c";
    }

    void colourTables()
    {
        QFETCH(int, index);
        QFETCH(State::Palette, palette);
        QFETCH(QString, normal);
        QFETCH(QString, bright);
        QCOMPARE(argb(AnsiTextHelper::ansiColor(index, false, palette)), normal);
        QCOMPARE(argb(AnsiTextHelper::ansiColor(index, true, palette)), bright);
    }

    // The first list prepares the state, the second is the one under test, and the text is what
    // describe must return afterwards.
    void applySgr_data()
    {
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<QList<int>>("params");
        QTest::addColumn<QString>("after");
        // 92 is 90 + 2, the bright form of colour 2.
        QTest::newRow("1;92 bold and bright green")
            << QList<int>{} << QList<int>{1, 92} << "bold=1 fg=#ff179a69* bg=none";
        QTest::newRow("22 removes only the bold")
            << QList<int>{1, 92} << QList<int>{22} << "bold=0 fg=#ff179a69* bg=none";
        // The 256-colour form is consumed whole, 5 and 196 included, and the red set before stays.
        QTest::newRow("38;5;196 changes nothing")
            << QList<int>{31} << QList<int>{38, 5, 196} << "bold=0 fg=#ffcf2d56* bg=none";
        // The components 1, 31 and 1 must not be read as codes, or they would turn on bold and
        // red. Reading resumes at 44, which sets the blue background.
        QTest::newRow("38;2 skips its three components")
            << QList<int>{} << QList<int>{38, 2, 1, 31, 1, 44} << "bold=0 fg=none bg=#ff2450c0*";
        // The list ends inside the colour form, so there is nothing further to read and the state
        // stays as it was.
        QTest::newRow("38;5 without an index stops") << QList<int>{} << QList<int>{38, 5} << "bold=0 fg=none bg=none";
        // The two skipped numbers are 48 and its unknown selector 3. The 1 after them is read as
        // an ordinary code and turns bold on.
        QTest::newRow("48 with another selector skips two")
            << QList<int>{} << QList<int>{48, 3, 1} << "bold=1 fg=none bg=none";
        // Only the flags go: both reds stay stored, which is why the expected text has the colours
        // but no stars.
        QTest::newRow("39 and 49 unset the colours")
            << QList<int>{31, 41} << QList<int>{39, 49} << "bold=0 fg=#ffcf2d56 bg=#ffcf2d56";
        QTest::newRow("0 resets") << QList<int>{1, 31, 42} << QList<int>{0} << "bold=0 fg=#ffcf2d56 bg=#ff19805d";
        // A bare "ESC[m" has no parameters and means the same as 0.
        QTest::newRow("empty list resets") << QList<int>{1, 31} << QList<int>{} << "bold=0 fg=#ffcf2d56 bg=none";
        QTest::newRow("underline and inverse are ignored")
            << QList<int>{} << QList<int>{4, 7, 3} << "bold=0 fg=none bg=none";
        QTest::newRow("bright background") << QList<int>{} << QList<int>{107} << "bold=0 fg=none bg=#fffbfbf8*";
    }

    void applySgr()
    {
        QFETCH(QList<int>, before);
        QFETCH(QList<int>, params);
        QFETCH(QString, after);
        State state;
        // An empty list is itself a reset, so it is not applied here. Rows with nothing before
        // them start from an untouched State.
        if (!before.isEmpty())
            AnsiTextHelper::applySgr(&state, before);
        AnsiTextHelper::applySgr(&state, params);
        QCOMPARE(describe(state), after);
        // The format carries exactly colour and weight.
        QCOMPARE(state.format.hasProperty(QTextFormat::ForegroundBrush), state.fgSet);
        // Checks removal too: after 49 the colour is still stored in the state, but the brush
        // property must be gone from the format.
        QCOMPARE(state.format.hasProperty(QTextFormat::BackgroundBrush), state.bgSet);
        QCOMPARE(state.format.hasProperty(QTextFormat::FontWeight), state.bold);
        if (state.bold)
            QCOMPARE(state.format.fontWeight(), 700);
        // A null state must be tolerated. There is no result to compare, so coming back from the
        // call is the check.
        AnsiTextHelper::applySgr(nullptr, params);
    }

    void commandPrefix()
    {
        QCOMPARE(ChatToolTerminal::commandPrefix("ls -la"), QStringLiteral("\x1b[90m$ ls -la\x1b[0m\n"));
        // No command means no prompt line at all, not a lone "$ ".
        QCOMPARE(ChatToolTerminal::commandPrefix(QString()), QString());
        // Percent signs in a command are ordinary text, so the command must not be treated as a
        // pattern with places still to fill.
        QCOMPARE(ChatToolTerminal::commandPrefix("echo %1 %2"), QStringLiteral("\x1b[90m$ echo %1 %2\x1b[0m\n"));
    }

    // The euro sign is the three bytes e2 82 ac. The first call can give no text and keeps two
    // bytes, and the second completes the character and empties the buffer.
    void euroSplitTwoPlusOne()
    {
        QByteArray pending;
        QCOMPARE(AnsiTextHelper::decodeUtf8Incremental(&pending, QByteArray("\xe2\x82")), QString());
        QCOMPARE(pending.size(), 2);
        QCOMPARE(AnsiTextHelper::decodeUtf8Incremental(&pending, QByteArray("\xac")), QStringLiteral("\u20ac"));
        QVERIFY(pending.isEmpty());
    }

    // Bytes that only continue a character are held, four of them here, since a chunk boundary may
    // have hidden their start.
    void continuationBytesWaitForALeadByte()
    {
        QByteArray pending;
        QCOMPARE(AnsiTextHelper::decodeUtf8Incremental(&pending, QByteArray("\x80\x81")), QString());
        QCOMPARE(AnsiTextHelper::decodeUtf8Incremental(&pending, QByteArray("\x82\x83")), QString());
        QCOMPARE(pending.size(), 4);
        // "A" cannot continue a character, so the wait ends: each of the four held bytes becomes
        // one replacement character.
        const QString out = AnsiTextHelper::decodeUtf8Incremental(&pending, QByteArray("A"));
        QCOMPARE(out, QString(4, QChar::ReplacementCharacter) + "A");
        QVERIFY(pending.isEmpty());
    }

    // The last column is the number of bytes still in the pending buffer after the final chunk.
    void decoding_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("left");
        QTest::newRow("ascii") << QList<QByteArray>{"ab", "c"} << "abc" << 0;
        QTest::newRow("four-byte split 1+3")
            << QList<QByteArray>{"\xf0", "\x9f\x98\x80"} << QStringLiteral("\U0001F600") << 0;
        QTest::newRow("two-byte lead at the end waits") << QList<QByteArray>{"x\xc3"} << "x" << 1;
        // The literal is split because a hex escape takes as many digits as follow it, and "A" is
        // a hex digit.
        QTest::newRow("malformed lead becomes a replacement")
            << QList<QByteArray>{"\xc3" "A"} << QString(QChar::ReplacementCharacter) + "A" << 0;
        // Four such bytes are still held in the test above, but a fifth is one too many to wait
        // for, so all five are decoded at once.
        QTest::newRow("five continuation bytes decode")
            << QList<QByteArray>{"\x80\x80\x80\x80\x80"} << QString(5, QChar::ReplacementCharacter) << 0;
        QTest::newRow("byte-order mark is kept")
            << QList<QByteArray>{"\xef\xbb\xbf" "a"} << QStringLiteral("\ufeffa") << 0;
        QTest::newRow("empty chunk") << QList<QByteArray>{""} << "" << 0;
    }

    void decoding()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QString, text);
        QFETCH(int, left);
        QByteArray pending;
        QString out;
        for (const QByteArray &chunk : chunks)
            out += AnsiTextHelper::decodeUtf8Incremental(&pending, chunk);
        QCOMPARE(out, text);
        QCOMPARE(pending.size(), left);
    }

    void decodingWithoutAPendingBuffer()
    {
        // Nothing is kept back: the cut character comes out as replacement characters.
        const QString cut = AnsiTextHelper::decodeUtf8Incremental(nullptr, QByteArray("\xe2\x82"));
        QVERIFY(!cut.isEmpty());
        // The number of replacement characters is left open. The text only has to be non-empty and
        // made of nothing else.
        QCOMPARE(cut, QString(cut.size(), QChar::ReplacementCharacter));
        QCOMPARE(AnsiTextHelper::decodeUtf8Incremental(nullptr, QByteArray("\xe2\x82\xac")),
                 QStringLiteral("\u20ac"));
    }

    // The length is how many bytes at the front can be decoded now. "a" plus two of the euro's
    // three bytes gives 1, and with the third byte it gives 4.
    void completeLength_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("length");
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("whole") << QByteArray("a\xe2\x82\xac") << 4;
        QTest::newRow("cut three-byte") << QByteArray("a\xe2\x82") << 1;
        QTest::newRow("cut four-byte") << QByteArray("ab\xf0\x9f\x98") << 2;
        // With no start byte in sight nothing counts as complete, which is what makes the decoder
        // hold such bytes.
        QTest::newRow("only continuations") << QByteArray("\x80\x80") << 0;
    }

    void completeLength()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, length);
        // QCOMPARE wants the same type on both sides, hence the cast.
        QCOMPARE(AnsiTextHelper::completeUtf8Length(bytes), qsizetype(length));
    }
};

QTEST_MAIN(TestAnsiText)

#include "tst_ansitext.moc"
