// The screen against an independent terminal library: the same byte streams, ours cut into
// chunks, must leave the same visible rows, cell widths, bold/underline/inverse flags,
// colours and cursor on 80x24. Three sources of streams: hand-made rows for each behaviour,
// recordings of real programs (data/vt, made by data/vt/record.py), and 250 generated streams
// of ten families.
//
// Where the library and xterm part ways, the streams keep to what both do alike, and the
// screen tests hold our (xterm's) behaviour by hand:
// - a character written over half of a wide character: xterm blanks the other half, this
//   version of the library leaves half a character behind (also for ICH, DCH and ECH);
// - REP past the end of the line: xterm wraps like printing, the library stops at the edge;
// - the library carries reverse video into erased cells; xterm (and we) erase in the pen's
//   colours only, so generated streams erase with colours but no other attributes;
// - DEC graphics "y" and "z" are less/greater-or-equal in xterm, slanted ones in the
//   library, and "_" is a blank in xterm; the streams draw boxes, not those three;
// - the library reads U+009B as a CSI, the screen prints it; a tab at a pending wrap; CSI ! p;
// - the library ignores mode 47 and its DECRC restores only the place and the pen, not
//   origin mode, autowrap and the character sets: two more families of generated streams
//   give the library a translation (1047 for 47, the saved modes set again before DECRC);
// - the cursor is compared on the last column when ours stands at a pending wrap (the
//   library keeps that state to itself).
#include "VtPeer.h"
#include "VtTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace VtTest;
using VtPeer::Summary;

namespace {

constexpr int kCols = 80;
constexpr int kRows = 24;
constexpr int kStreamsPerFamily = 25;

QList<QByteArray> split(const QByteArray &stream, int chunk)
{
    if (chunk <= 0)
        return {stream};
    QList<QByteArray> out;
    for (qsizetype pos = 0; pos < stream.size(); pos += chunk)
        out.append(stream.mid(pos, chunk));
    return out;
}

QByteArray bytes(const QString &text)
{
    return text.toUtf8();
}

// A screen full of distinct text to edit.
QString filled()
{
    QString out;
    for (int r = 0; r < kRows; ++r) {
        out += CSI + QString::number(r + 1) + ";1H";
        for (int c = 0; c < kCols; ++c)
            out += QChar(u'a' + (r + c) % 26);
    }
    return out + CSI + "H";
}

// A small fixed generator, so every run sees the same streams.
class Lcg
{
public:
    explicit Lcg(quint64 seed) : m_state(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    int next(int bound)
    {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return int((m_state >> 33) % quint64(bound));
    }
    bool chance(int percent) { return next(100) < percent; }
    template <class T>
    const T &pick(const QList<T> &from)
    {
        return from.at(next(int(from.size())));
    }

private:
    quint64 m_state;
};

QString num(int n)
{
    return QString::number(n);
}

QString word(Lcg &rng)
{
    static const QStringList words = {"ls", "git", "status", "make", "-la", "src", "build", "x", "echo", "hello",
                                      "--color", "|", "grep", "main.c", "README", "cd", "..", "test"};
    return rng.pick(words);
}

// Text colours only: the library and xterm erase alike with these.
QString colourSgr(Lcg &rng)
{
    switch (rng.next(5)) {
    case 0:
        return CSI + num(31 + rng.next(7)) + "m";
    case 1:
        return CSI + num(41 + rng.next(7)) + "m";
    case 2:
        return CSI + "38;5;" + num(rng.next(256)) + ";48;5;" + num(rng.next(256)) + "m";
    case 3:
        return CSI + "48;2;" + num(rng.next(256)) + ";" + num(rng.next(256)) + ";" + num(rng.next(256)) + "m";
    default:
        return CSI + "0m";
    }
}

QString anySgr(Lcg &rng)
{
    switch (rng.next(4)) {
    case 0:
        return CSI + rng.pick(QStringList{"1", "4", "7", "22", "24", "27", "1;4", "0;7"}) + "m";
    case 1:
        return CSI + num(90 + rng.next(8)) + ";" + num(100 + rng.next(8)) + "m";
    default:
        return colourSgr(rng);
    }
}

QString cup(int row, int col)
{
    return CSI + num(row) + ";" + num(col) + "H";
}

// 1. Readline editing: a prompt, typed words, and the cursor moved back and forth with BS
// and CSI C/D, characters inserted with CSI @ and deleted with CSI P, lines ended by CR LF.
QString readlineStream(Lcg &rng)
{
    QString out;
    const int lines = 2 + rng.next(6);
    for (int l = 0; l < lines; ++l) {
        out += CSI + "1;32muser@host" + CSI + "0m:" + CSI + "1;34m~/src" + CSI + "0m$ ";
        int typed = 0;
        for (int step = 0, steps = 3 + rng.next(10); step < steps; ++step) {
            switch (rng.next(7)) {
            case 0:
            case 1: {
                const QString w = word(rng) + " ";
                out += w;
                typed += int(w.size());
                break;
            }
            case 2: {
                const int back = rng.next(std::max(1, typed) + 1);
                out += rng.chance(50) ? QString(back, QChar(8)) : CSI + num(back) + "D";
                typed = std::max(0, typed - back);
                break;
            }
            case 3:
                out += CSI + num(1 + rng.next(4)) + "C";
                break;
            case 4:
                out += CSI + num(1 + rng.next(3)) + "@" + word(rng);
                break;
            case 5:
                out += CSI + num(1 + rng.next(5)) + "P";
                break;
            default:
                out += CSI + "K";
                break;
            }
        }
        out += CR + LF + word(rng) + ": output line " + num(l) + CR + LF;
    }
    return out;
}

// 2. Marked and intermediate CSI sequences between ordinary SGR: none of them is SGR.
QString markedStream(Lcg &rng)
{
    QString out;
    for (int i = 0, n = 6 + rng.next(10); i < n; ++i) {
        switch (rng.next(6)) {
        case 0:
            out += CSI + ">" + num(rng.next(5)) + ";" + num(rng.next(5)) + "m";
            break;
        case 1:
            out += CSI + rng.pick(QStringList{"?", "=", "<"}) + num(1 + rng.next(9)) + "m";
            break;
        case 2:
            out += CSI + num(rng.next(7)) + rng.pick(QStringList{" q", "$m", "\"q", " m"});
            break;
        case 3:
            out += CSI + rng.pick(QStringList{">c", ">0c", ">1h", "=1h", "?6n", "5n"});
            break;
        case 4:
            out += anySgr(rng);
            break;
        default:
            break;
        }
        out += word(rng) + " ";
        if (rng.chance(20))
            out += CR + LF;
    }
    return out;
}

// 3. Wide and combining characters in flowing text that wraps; lines erased from their start.
QString wideStream(Lcg &rng)
{
    static const QStringList pieces = {
        QStringLiteral("\u65e5\u672c\u8a9e"), QStringLiteral("\u4e2d\u6587"), QStringLiteral("\ud55c\uad6d\uc5b4"),
        QStringLiteral("\U0001F600"), QStringLiteral("\U0001F389x"), QStringLiteral("e\u0301"),
        QStringLiteral("a\u0308o\u0308"), QStringLiteral("\u65e5\u0301"), QStringLiteral("\uff21\uff22"),
        QStringLiteral("plain "), QStringLiteral("abc"), QStringLiteral(" "), QStringLiteral("\u00e9t\u00e9"),
    };
    QString out;
    for (int i = 0, n = 10 + rng.next(40); i < n; ++i) {
        if (rng.chance(8))
            out += CR + LF;
        else if (rng.chance(5))
            out += anySgr(rng);
        else if (rng.chance(4))
            out += CSI + "22;24;27m" + CSI + num(1 + rng.next(kRows)) + ";1H" + CSI
                + rng.pick(QStringList{"K", "2K", "J"});
        else
            out += rng.pick(pieces);
    }
    return out;
}

// 4. The line-drawing set through G0 and through G1 with SO and SI.
QString lineDrawingStream(Lcg &rng)
{
    static const QString box = QStringLiteral("lkjmqxtuvwn`afg~");
    QString out;
    for (int i = 0, n = 4 + rng.next(8); i < n; ++i) {
        out += cup(1 + rng.next(kRows), 1 + rng.next(kCols - 20));
        const bool viaG1 = rng.chance(40);
        out += viaG1 ? ESC + ")0" + QChar(14) : ESC + "(0";
        const int width = 2 + rng.next(14);
        out += QString(box.at(rng.next(int(box.size()))));
        for (int c = 0; c < width; ++c)
            out += rng.chance(80) ? QStringLiteral("q") : QString(box.at(rng.next(int(box.size()))));
        out += viaG1 ? QString(QChar(15)) : ESC + "(B";
        out += " " + word(rng);
    }
    return out;
}

// 5. ECH and REP inside a line, on text written in colours.
QString eraseRepeatStream(Lcg &rng)
{
    QString out = filled();
    for (int i = 0, n = 4 + rng.next(10); i < n; ++i) {
        const int row = 1 + rng.next(kRows);
        const int col = 1 + rng.next(kCols - 30);
        out += cup(row, col) + colourSgr(rng);
        if (rng.chance(50)) {
            out += CSI + num(rng.next(30)) + "X";
        } else {
            out += word(rng) + CSI + num(rng.next(15)) + "b";
        }
        if (rng.chance(30))
            out += CSI + "0m";
    }
    return out + CSI + "0m";
}

// 6. Tab stops set with ESC H and cleared with CSI g or CSI 3 g, and text with autowrap off.
QString tabAutowrapStream(Lcg &rng)
{
    QString out;
    for (int i = 0, n = 4 + rng.next(8); i < n; ++i) {
        out += cup(1 + rng.next(kRows), 1 + rng.next(kCols));
        switch (rng.next(5)) {
        case 0:
            out += ESC + "H";
            break;
        case 1:
            out += CSI + "g";
            break;
        case 2:
            if (rng.chance(30))
                out += CSI + "3g";
            break;
        case 3:
            out += CSI + "?7l" + QString(40 + rng.next(80), QChar(u'a' + rng.next(26))) + CSI + "?7h";
            break;
        default:
            break;
        }
        out += CR + word(rng) + QString(1 + rng.next(4), QChar(9)) + word(rng) + QChar(9) + "|";
    }
    return out;
}

// 7. Text that ends exactly on the last column, then an erase, a motion or an edit there.
QString pendingWrapStream(Lcg &rng)
{
    static const QStringList after = {"K", "1K", "2K", "J", "1J", "X", "3X", "D", "2D", "A", "B", "@", "2P", "C"};
    QString out = filled();
    for (int i = 0, n = 3 + rng.next(6); i < n; ++i) {
        const int width = 1 + rng.next(20);
        out += cup(2 + rng.next(kRows - 2), kCols - width + 1) + colourSgr(rng) + QString(width, QChar(u'A' + i));
        switch (rng.next(4)) {
        case 0:
            out += QString(QChar(8));
            break;
        case 1:
            out += LF;
            break;
        case 2:
            out += CR;
            break;
        default:
            out += CSI + rng.pick(after);
            break;
        }
        out += word(rng) + CSI + "0m";
    }
    return out;
}

// 8. The alternate screen, scroll regions (with and without origin mode) and scrolling.
QString altRegionStream(Lcg &rng)
{
    QString out = numbered(5 + rng.next(30));
    out += cup(1 + rng.next(kRows), 1 + rng.next(kCols)) + "keep";
    const bool alternate = rng.chance(70);
    if (alternate)
        out += CSI + "?1049h";
    for (int i = 0, n = 3 + rng.next(6); i < n; ++i) {
        const int top = 1 + rng.next(kRows / 2);
        const int bottom = top + 1 + rng.next(kRows - top);
        switch (rng.next(5)) {
        case 0:
            out += CSI + num(top) + ";" + num(bottom) + "r" + "home";
            break;
        case 1:
            out += CSI + "?6h" + CSI + num(top) + ";" + num(bottom) + "r" + "origin" + cup(1 + rng.next(5), 3)
                + "at" + CSI + num(1 + rng.next(4)) + "d" + "row" + CSI + "?6l";
            break;
        case 2:
            out += cup(bottom, 1) + numbered(1 + rng.next(6), "scroll ");
            break;
        case 3:
            // (On the alternate screen DECSC would overwrite what 1049 saved; xterm keeps one
            // saved cursor per screen, the library does neither that nor what we do.)
            if (!alternate)
                out += ESC + "7" + cup(1 + rng.next(kRows), 1) + "saved" + ESC + "8" + "back";
            break;
        default:
            out += CSI + "r" + cup(1 + rng.next(kRows), 1 + rng.next(kCols - 10)) + word(rng);
            break;
        }
    }
    out += CSI + "r";
    if (alternate && rng.chance(60))
        out += CSI + "?1049l" + "main again";
    return out;
}

// Streams the screen and the library read alike once the library's gaps are filled in
// by what xterm means: ours gets the stream, the library its translation.
struct Translated
{
    QString ours;
    QString peer;
    void both(const QString &text)
    {
        ours += text;
        peer += text;
    }
};

// 9. The alternate screens 47 and 1047 (the library knows 1047 only; on a fresh alternate
// screen 47 shows what 1047 does) and 1049, between text and cursor motions on both screens.
Translated alternateCursorStream(Lcg &rng)
{
    Translated t;
    t.both(numbered(3 + rng.next(20)));
    for (int round = 0, rounds = 1 + rng.next(3); round < rounds; ++round) {
        t.both(cup(1 + rng.next(kRows), 1 + rng.next(kCols - 8)) + word(rng));
        const int mode = rng.pick(QList<int>{47, 1047, 1049});
        const QString peerMode = num(mode == 47 ? 1047 : mode);
        t.ours += CSI + "?" + num(mode) + "h";
        t.peer += CSI + "?" + peerMode + "h";
        t.both(word(rng));
        for (int i = 0, n = 1 + rng.next(4); i < n; ++i) {
            if (rng.chance(50))
                t.both(cup(1 + rng.next(kRows), 1 + rng.next(kCols - 8)));
            t.both(anySgr(rng) + word(rng) + CSI + "0m");
            if (rng.chance(30))
                t.both(CR + LF);
        }
        t.ours += CSI + "?" + num(mode) + "l";
        t.peer += CSI + "?" + peerMode + "l";
        t.both(word(rng) + (rng.chance(50) ? CSI + num(1 + rng.next(3)) + "A" + "up" : QString()));
    }
    return t;
}

// 10. DECSC and DECRC around origin mode, autowrap, G0, G1 and the shift between them,
// regions, colours and text at the right edge. DECRC restores those modes (as xterm does);
// the library restores only the place and the pen, so its stream sets the saved modes
// again right before each DECRC.
Translated savedStateStream(Lcg &rng)
{
    struct Modes
    {
        bool origin = false;
        bool wrap = true;
        bool g0 = false;
        bool g1 = false;
        bool shifted = false;
    } now, saved;
    auto restoreFor = [](const Modes &m) {
        return CSI + (m.origin ? "?6h" : "?6l") + CSI + (m.wrap ? "?7h" : "?7l") + ESC + (m.g0 ? "(0" : "(B") + ESC
            + (m.g1 ? ")0" : ")B") + QChar(m.shifted ? 14 : 15);
    };
    // The region, and the line the saved place is on: in origin mode the library reports a
    // cursor restored outside the region in another place than it writes, so that is avoided.
    int top = 0;
    int bottom = kRows - 1;
    int savedRow = 0;
    auto save = [&](Translated &t) {
        const int row = 1 + rng.next(kRows);
        t.both(cup(row, 1 + rng.next(kCols - 10)) + ESC + "7");
        savedRow = now.origin ? std::min(top + row - 1, bottom) : row - 1;
        saved = now;
    };
    auto restore = [&](Translated &t) {
        if (saved.origin && (savedRow < top || savedRow > bottom)) {
            t.both(CSI + "r");
            top = 0;
            bottom = kRows - 1;
        }
        t.peer += restoreFor(saved);
        t.both(ESC + "8");
        now = saved;
    };
    Translated t;
    t.both(numbered(rng.next(10)));
    // Saved where the cursor is not waiting to wrap.
    save(t);
    for (int i = 0, n = 6 + rng.next(14); i < n; ++i) {
        switch (rng.next(10)) {
        case 0: {
            const int first = 1 + rng.next(kRows / 2);
            const int last = first + 1 + rng.next(kRows - first);
            t.both(CSI + num(first) + ";" + num(last) + "r");
            top = first - 1;
            bottom = last - 1;
            break;
        }
        case 1:
            now.origin = !now.origin;
            t.both(CSI + (now.origin ? "?6h" : "?6l"));
            break;
        case 2:
            now.wrap = !now.wrap;
            t.both(CSI + (now.wrap ? "?7h" : "?7l"));
            break;
        case 3:
            if (rng.chance(50)) {
                now.g0 = !now.g0;
                t.both(ESC + (now.g0 ? "(0" : "(B"));
            } else {
                now.g1 = !now.g1;
                t.both(ESC + (now.g1 ? ")0" : ")B"));
            }
            break;
        case 4:
            now.shifted = !now.shifted;
            t.both(QChar(now.shifted ? 14 : 15));
            break;
        case 5:
            save(t);
            break;
        case 6:
            restore(t);
            t.both(rng.pick(QStringList{"lqk", "xAx", "mqj", "BACK"}));
            break;
        case 7:
            t.both(cup(1 + rng.next(kRows), kCols - 4) + "EDGE " + word(rng).toUpper() + " lqqk");
            break;
        case 8:
            t.both(colourSgr(rng) + word(rng).toUpper() + " " + CR + LF);
            break;
        default:
            t.both(cup(1 + rng.next(kRows), 1 + rng.next(kCols - 10)) + word(rng).toUpper() + " xqx");
            break;
        }
    }
    restore(t);
    t.both("END" + CSI + "0m");
    return t;
}

using Generator = QString (*)(Lcg &);

bool cutsBefore(const QByteArray &stream, qsizetype at)
{
    const char c = stream.at(at);
    if (c == '\r' || c == '\n')
        return true;
    if (c != '\x1b' || stream.mid(at + 1, 1) != "[")
        return false;
    qsizetype i = at + 2;
    while (i < stream.size() && ((stream.at(i) >= '0' && stream.at(i) <= '9') || stream.at(i) == ';'))
        ++i;
    return i < stream.size() && stream.at(i) == 'H';
}

QString dataDir()
{
    return QFINDTESTDATA(QStringLiteral("data/vt"));
}

} // namespace

class TestVtReference : public QObject
{
    Q_OBJECT

private:
    void compare(const QByteArray &stream, int chunk, const QByteArray &peerStream = QByteArray())
    {

        const QList<QByteArray> chunks = split(stream, chunk);
        const Summary mine = VtPeer::feedOurs(chunks, kCols, kRows);
        // The library gets the stream in one write: this version of its decoder garbles a
        // character cut between two writes.
        const Summary theirs = VtPeer::feedPeer({peerStream.isEmpty() ? stream : peerStream}, kCols, kRows);
        for (int r = 0; r < kRows; ++r) {
            const QByteArray where = "row " + QByteArray::number(r);
            QVERIFY2(mine.rows.at(r) == theirs.rows.at(r),
                     where + ": text\n ours: " + mine.rows.at(r).toUtf8() + "\npeer: " + theirs.rows.at(r).toUtf8());
            QVERIFY2(mine.widths.at(r) == theirs.widths.at(r),
                     where + ": widths\n ours: " + mine.widths.at(r).toUtf8() + "\npeer: " + theirs.widths.at(r).toUtf8());
            QVERIFY2(mine.flags.at(r) == theirs.flags.at(r),
                     where + ": flags\n ours: " + mine.flags.at(r).toUtf8() + "\npeer: " + theirs.flags.at(r).toUtf8());
            QVERIFY2(mine.fg.at(r) == theirs.fg.at(r),
                     where + ": foreground\n ours: " + mine.fg.at(r).toUtf8() + "\npeer: " + theirs.fg.at(r).toUtf8());
            QVERIFY2(mine.bg.at(r) == theirs.bg.at(r),
                     where + ": background\n ours: " + mine.bg.at(r).toUtf8() + "\npeer: " + theirs.bg.at(r).toUtf8());
        }
        QCOMPARE(mine.cursor, theirs.cursor);
    }

private slots:
    void sameScreen_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("chunk");

        QTest::newRow("plain lines with CR LF") << bytes(numbered(10)) << 0;
        QTest::newRow("plain lines scrolling off") << bytes(numbered(60) + "tail") << 5;
        QTest::newRow("pending wrap then more text")
            << bytes(QString(80, 'a') + "b" + CR + LF + QString(80, 'c') + CR + LF + QString(80, 'd') + CR + "e")
            << 0;
        QTest::newRow("pending wrap at the bottom scrolls")
            << bytes(CSI + "24;1H" + QString(80, 'x') + "yz") << 0;
        QTest::newRow("ending in a pending wrap") << bytes(CSI + "3;1H" + QString(80, 'x')) << 0;
        QTest::newRow("tabs") << bytes("a\tb\tc" + CR + LF + CSI + "75G\tz" + CR) << 0;
        QTest::newRow("CUP CUU CUD CUF CUB")
            << bytes(CSI + "10;10HA" + CSI + "3AB" + CSI + "2BC" + CSI + "5CD" + CSI + "4DE" + CSI + "HF"
                     + CSI + "24;80H" + CSI + "99A" + "G" + CSI + "99B" + CSI + "99D" + "H")
            << 0;
        QTest::newRow("CHA and VPA")
            << bytes(CSI + "30Gx" + CSI + "12dy" + CSI + "Gz" + CSI + "dw" + CSI + "200Gv" + CR + CSI + "200du")
            << 0;
        QTest::newRow("CUP clamped and with empty parameters")
            << bytes(CSI + "99;99Ha" + CSI + ";5Hb" + CSI + "7;Hc" + CSI + "0;0Hd") << 0;
        QTest::newRow("ED 0") << bytes(filled() + CSI + "12;40H" + CSI + "J") << 0;
        QTest::newRow("ED 1") << bytes(filled() + CSI + "12;40H" + CSI + "1J") << 0;
        QTest::newRow("ED 2") << bytes(filled() + CSI + "12;40H" + CSI + "2J") << 0;
        QTest::newRow("ED 2 then 3") << bytes(numbered(40) + CSI + "H" + CSI + "2J" + CSI + "3Jafter") << 0;
        QTest::newRow("EL 0") << bytes(filled() + CSI + "5;30H" + CSI + "K") << 0;
        QTest::newRow("EL 1") << bytes(filled() + CSI + "5;30H" + CSI + "1K") << 0;
        QTest::newRow("EL 2") << bytes(filled() + CSI + "5;30H" + CSI + "2K") << 0;
        QTest::newRow("ICH and DCH")
            << bytes(filled() + CSI + "3;10H" + CSI + "5@" + CSI + "4;10H" + CSI + "7P" + CSI + "5;1H" + CSI
                     + "200@" + CSI + "6;70H" + CSI + "200P")
            << 0;
        QTest::newRow("IL and DL inside the region")
            << bytes(filled() + CSI + "5;15r" + CSI + "7;1H" + CSI + "2L" + CSI + "10;1H" + CSI + "3M" + CSI
                     + "15;1H" + CSI + "L" + CSI + "5;1H" + CSI + "99M")
            << 0;
        QTest::newRow("IL and DL outside the region")
            << bytes(filled() + CSI + "5;15r" + CSI + "2;1H" + CSI + "2L" + CSI + "20;1H" + CSI + "3Mx" + CSI
                     + "5;1H" + CSI + "L" + CSI + "15;1H" + CSI + "2M")
            << 0;
        QTest::newRow("region with the top margin only")
            << bytes(filled() + CSI + "4r" + "top" + CSI + "24;1H" + LF + LF + "x" + CSI + "20;r" + CSI + "24;1H"
                     + LF + "y")
            << 0;
        QTest::newRow("CHT and CBT")
            << bytes("a" + CSI + "Ib" + CSI + "2Ic" + CSI + "0Id" + CR + LF + CSI + "60Ge" + CSI + "Zf" + CSI + "3Zg"
                     + CSI + "99Zh" + CR + LF + CSI + "80Gx" + CSI + "Iy" + CSI + "80Gx" + CSI + "Zz" + CSI + "99I")
            << 0;
        QTest::newRow("controls inside CSI act, the sequence goes on")
            << bytes("abcdef" + CSI + "2" + BS + "Dx" + CR + LF + "abcdef" + CSI + "2" + CR + "Cx" + CR + LF + "abcdef"
                     + CSI + "3G" + CSI + LF + "K" + "z" + CSI + "1" + BEL + QChar(0) + ";3Hw" + CR + LF + CSI + "	2X"
                     + "v")
            << 0;
        QTest::newRow("ESC inside CSI starts anew, CAN and SUB cancel, DEL is dropped")
            << bytes("abcdef" + CSI + "2" + ESC + "[3;5Hx" + CSI + "2" + QChar(0x18) + ";5Hy" + CSI + "3"
                     + QChar(0x1A) + "Cz" + CSI + "6" + QChar(0x7F) + ";2Hw")
            << 0;
        QTest::newRow("SU and SD") << bytes(filled() + CSI + "3S" + CSI + "5T" + CSI + "H" + CSI + "S") << 0;
        QTest::newRow("SU and SD inside the region")
            << bytes(filled() + CSI + "4;12r" + CSI + "1;1H" + CSI + "2S" + CSI + "3T") << 0;
        QTest::newRow("region then CUP and scrolling")
            << bytes(filled() + CSI + "5;10r" + CSI + "10;1H" + numbered(7, "scrolled ") + CSI + "5;1H" + ESC
                     + "M" + ESC + "Mtop" + CSI + "20;1Hbelow" + LF + LF + LF + LF + LF + "end")
            << 0;
        QTest::newRow("1049 in and out")
            << bytes(numbered(5) + "main" + CSI + "?1049h" + filled() + CSI + "3;3Halt" + CSI + "?1049l" + "back")
            << 0;
        QTest::newRow("1049 in, drawn, out in pieces")
            << bytes(CSI + "12;34Hkeep" + CSI + "?1049h" + CSI + "Hscreen" + CSI + "?1049l") << 3;
        QTest::newRow("SGR attributes")
            << bytes("plain " + CSI + "1mbold " + CSI + "4mboth " + CSI + "7mall " + CSI + "22mnobold " + CSI
                     + "24mnoul " + CSI + "27mnone " + CSI + "1;4;7;31;42mmix" + CSI + "0m reset " + CSI
                     + "7;38;5;196;48;2;1;2;3minv" + CSI + "m" + CR + LF + CSI + "4mline" + CSI + "0m done")
            << 0;
        QTest::newRow("SGR colours")
            << bytes(CSI + "31ma" + CSI + "42mb" + CSI + "93;104mc" + CSI + "38;5;17;48;5;240md" + CSI
                     + "38;2;10;20;30me" + CSI + "39mf" + CSI + "49mg" + CSI + "0m")
            << 0;
        QString redraw = CSI + "?1049h";
        for (int frame = 0; frame < 3; ++frame) {
            for (int r = 1; r <= kRows; ++r)
                redraw += CSI + QStringLiteral("%1;1H").arg(r) + CSI + "K"
                    + QStringLiteral("frame %1 row %2 ").arg(frame).arg(r) + QString(frame * 10 + r, '#');
        }
        QTest::newRow("full-screen redraw") << bytes(redraw + CSI + "12;40H") << 0;
        QTest::newRow("full-screen redraw in pieces") << bytes(redraw + CSI + "12;40H") << 61;
        const QString utf8 = QStringLiteral("Gr\u00fc\u00dfe \u03a9\u03bc\u03ad\u03b3\u03b1 "
                                            "\u041f\u0440\u0438\u0432\u0435\u0442 \u20ac100 "
                                            "\u2500\u2502\u250c\u2510 na\u00efve");
        for (int chunk : {1, 2, 3, 5, 7}) {
            QTest::addRow("UTF-8 in chunks of %d", chunk)
                << bytes(numbered(3, utf8 + " ") + CSI + "1mbold " + utf8 + CSI + "0m") << chunk;
        }

        // What the terminal type promises, one row per promise.
        QTest::newRow("backspace moves without erasing")
            << bytes("$ abc" + BS + BS + "\x7f" + CR + LF + "$ xyz" + BS + CSI + "K") << 0;
        QTest::newRow("readline: abc, left, left") << bytes("$ abc" + BS + BS) << 0;
        QTest::newRow("CSI > 4;2 m is not SGR") << bytes(CSI + ">4;2m" + "vim" + CSI + ">4;1m" + " text") << 0;
        QTest::newRow("CSI ? m, = m, < m and intermediates are not SGR")
            << bytes(CSI + "?4ma" + CSI + "=7mb" + CSI + "<1mc" + CSI + "4 md" + CSI + "1$me") << 0;
        QTest::newRow("wide characters take two cells")
            << bytes(QStringLiteral("\u65e5\u672c\u8a9ex") + CR + LF + QStringLiteral("\U0001F600 ok \uff21")) << 0;
        QTest::newRow("wide character at the last column wraps")
            << bytes(CSI + "2;80H" + QStringLiteral("\u65e5") + "x") << 0;
        QTest::newRow("combining marks join their character")
            << bytes(QStringLiteral("cafe\u0301 | a\u0308b | \u65e5\u0301x")) << 2;
        QTest::newRow("line drawing through G0")
            << bytes(ESC + "(0lqqqqk" + CR + LF + "x    x" + CR + LF + "mqqqqj" + ESC + "(B ascii q") << 0;
        QTest::newRow("line drawing through G1 with SO and SI")
            << bytes(ESC + ")0" + QChar(14) + "lqwqk" + QChar(15) + " q " + QChar(14) + "tqnqu" + QChar(15)) << 0;
        QTest::newRow("ECH erases without moving")
            << bytes("abcdefgh" + CSI + "3G" + CSI + "3X" + CR + LF + "12345" + CSI + "2G" + CSI + "99X") << 0;
        QTest::newRow("ECH in the pen's background")
            << bytes("abcdefgh" + CSI + "3G" + CSI + "44m" + CSI + "3X" + CSI + "0m") << 0;
        QTest::newRow("REP repeats the last character")
            << bytes("ab" + CSI + "3b" + CR + LF + ESC + "(0q" + CSI + "9b" + ESC + "(B" + CSI + "b") << 0;
        QTest::newRow("HTS sets a tab stop") << bytes(CSI + "5G" + ESC + "H" + CR + "\tX\tY") << 0;
        QTest::newRow("TBC clears one stop, CSI 3 g all")
            << bytes(CSI + "9G" + CSI + "g" + CR + "\tX" + CR + LF + CSI + "3g" + "\tY") << 0;
        QTest::newRow("autowrap off overwrites the last column")
            << bytes(CSI + "?7l" + QString(90, 'a') + "z" + CSI + "?7h" + "wx") << 0;
        QTest::newRow("EL after writing the last column") << bytes(QString(80, 'a') + CSI + "K") << 0;
        QTest::newRow("ED and ECH after writing the last column")
            << bytes(filled() + CSI + "5;71H" + QString(10, 'Z') + CSI + "J" + CSI + "3;71H" + QString(10, 'Y') + CSI
                     + "X")
            << 0;
        QTest::newRow("motions from a pending wrap start at the last column")
            << bytes(CSI + "2;1H" + QString(80, 'a') + BS + "b" + CSI + "3;1H" + QString(80, 'c') + LF + "d" + CSI
                     + "5;1H" + QString(80, 'e') + CSI + "Af")
            << 0;
        QTest::newRow("1049 keeps the cursor's place")
            << bytes(CSI + "3;5Hab" + CSI + "?1049hX" + CSI + "?1049lY") << 0;
        QTest::newRow("DECSTBM homes the cursor") << bytes(CSI + "3;5Hab" + CSI + "2;4rX") << 0;
        QTest::newRow("DECSTBM in origin mode goes to the region's top")
            << bytes(CSI + "?6h" + CSI + "2;4rX" + cup(2, 2) + "Y" + cup(9, 1) + "Z" + CSI + "?6lW") << 0;
        QTest::newRow("erasing in the pen's background")
            << bytes(filled() + CSI + "44m" + CSI + "3;5H" + CSI + "K" + CSI + "6;1H" + CSI + "2L" + CSI + "10;1H"
                     + CSI + "4P" + CSI + "12;1H" + CSI + "2@" + CSI + "J" + CSI + "0m")
            << 0;
        QTest::newRow("scrolling in the pen's background")
            << bytes(numbered(30) + CSI + "45m" + LF + LF + CSI + "2S" + CSI + "0m") << 0;
    }

    void sameScreen()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, chunk);
        compare(stream, chunk);
    }

    // Recordings of real programs on an 80x24 xterm-256color terminal, compared at up to 32
    // points along the way (full-screen programs end by restoring the empty main screen).
    void recordings_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("chunk");
        const QString dir = dataDir();
        QVERIFY2(!dir.isEmpty(), "data/vt is missing");
        const QStringList names = QDir(dir).entryList({QStringLiteral("*.bin")}, QDir::Files, QDir::Name);
        QVERIFY(names.size() >= 8);
        for (const QString &name : names) {
            QFile file(dir + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray stream = file.readAll();
            QVERIFY(!stream.isEmpty());
            QTest::newRow(qPrintable(name)) << stream << 0;
            QTest::newRow(qPrintable(name + QStringLiteral(" in chunks of 7"))) << stream << 7;
        }
    }

    void recordings()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, chunk);
        constexpr int kPoints = 32;
        for (int point = 1; point <= kPoints; ++point) {
            // Cut before a line break or a cursor position: never inside a character (the
            // library garbles one cut between two writes), nor where a line was erased in
            // bold, underlined or reverse video and is about to be erased again in the plain
            // pen.
            qsizetype end = stream.size() * point / kPoints;
            while (end < stream.size() && !cutsBefore(stream, end))
                ++end;
            compare(stream.left(end), chunk);
            if (QTest::currentTestFailed()) {
                qWarning("after %lld of %lld bytes", qlonglong(end), qlonglong(stream.size()));
                return;
            }
        }
    }

    void generated_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("chunk");
        const struct
        {
            const char *name;
            Generator make;
        } families[] = {
            {"readline", &readlineStream},      {"marked CSI", &markedStream},
            {"wide", &wideStream},              {"line drawing", &lineDrawingStream},
            {"ECH and REP", &eraseRepeatStream}, {"tabs and autowrap", &tabAutowrapStream},
            {"pending wrap", &pendingWrapStream}, {"alt screen and region", &altRegionStream},
        };
        quint64 seed = 1;
        for (const auto &family : families) {
            for (int i = 0; i < kStreamsPerFamily; ++i, ++seed) {
                Lcg rng(seed);
                const QByteArray stream = bytes(family.make(rng));
                QTest::addRow("%s %d", family.name, i) << stream << 1 + int(seed % 13);
            }
        }
    }

    void generated()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, chunk);
        compare(stream, chunk);
    }

    void translated_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QByteArray>("peerStream");
        QTest::addColumn<int>("chunk");
        const struct
        {
            const char *name;
            Translated (*make)(Lcg &);
        } families[] = {
            {"alternate screens", &alternateCursorStream},
            {"saved state", &savedStateStream},
        };
        quint64 seed = 1000;
        for (const auto &family : families) {
            for (int i = 0; i < kStreamsPerFamily; ++i, ++seed) {
                Lcg rng(seed);
                const Translated t = family.make(rng);
                QTest::addRow("%s %d", family.name, i) << bytes(t.ours) << bytes(t.peer) << 1 + int(seed % 13);
            }
        }
    }

    void translated()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QByteArray, peerStream);
        QFETCH(int, chunk);
        compare(stream, chunk, peerStream);
    }
};

QTEST_GUILESS_MAIN(TestVtReference)

#include "tst_vt_reference.moc"
