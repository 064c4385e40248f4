// The screen against an independent terminal library: the same byte streams, ours cut into
// chunks, must leave the same visible rows, cursor and bold/underline/inverse flags on 80x24.
// The streams keep to what both model alike: no backspace, no region edges crossed by cursor
// up or down, region-setting followed by a position, a reset pen before erasing or
// scrolling, no wide or combining characters, and never ending in a pending wrap.
#include "VtPeer.h"
#include "VtTestSupport.h"

#include <QTest>

using namespace VtTest;
using VtPeer::Summary;

namespace {

constexpr int kCols = 80;
constexpr int kRows = 24;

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

} // namespace

class TestVtReference : public QObject
{
    Q_OBJECT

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
    }

    void sameScreen()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, chunk);
        const QList<QByteArray> chunks = split(stream, chunk);
        const Summary mine = VtPeer::feedOurs(chunks, kCols, kRows);
        // The library gets the stream in one write: this version of its decoder garbles a
        // character cut between two writes.
        const Summary theirs = VtPeer::feedPeer({stream}, kCols, kRows);
        for (int r = 0; r < kRows; ++r) {
            QCOMPARE(mine.rows.at(r), theirs.rows.at(r));
            QCOMPARE(mine.flags.at(r), theirs.flags.at(r));
        }
        QCOMPARE(mine.cursor, theirs.cursor);
    }
};

QTEST_GUILESS_MAIN(TestVtReference)

#include "tst_vt_reference.moc"
