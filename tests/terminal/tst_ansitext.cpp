// The 16-colour tables, SGR state changes of the text box and the incremental UTF-8 decoder.
#include "terminal/AnsiTextHelper.h"
#include "ui/terminal/ChatToolTerminal.h"

#include <QTest>

using State = AnsiTextHelper::State;
Q_DECLARE_METATYPE(AnsiTextHelper::State::Palette)

namespace {

QString argb(const QColor &c)
{
    return c.isValid() ? c.name(QColor::HexArgb) : QStringLiteral("none");
}

QString describe(const State &s)
{
    return QStringLiteral("bold=%1 fg=%2%3 bg=%4%5")
        .arg(int(s.bold))
        .arg(argb(s.fg), s.fgSet ? QStringLiteral("*") : QString())
        .arg(argb(s.bg), s.bgSet ? QStringLiteral("*") : QString());
}

} // namespace

class TestAnsiText : public QObject
{
    Q_OBJECT

private slots:
    void colourTables_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<State::Palette>("palette");
        QTest::addColumn<QString>("normal");
        QTest::addColumn<QString>("bright");
        const State::Palette L = State::Light, D = State::Dark;
        QTest::newRow("light black") << 0 << L << "#ff3d3c38" << "#ff8a8983";
        QTest::newRow("light red") << 1 << L << "#ffcf2d56" << "#fff0718d";
        QTest::newRow("light green") << 2 << L << "#ff1f8a65" << "#ff5dba96";
        QTest::newRow("light yellow") << 3 << L << "#fff54e00" << "#ffff8250";
        QTest::newRow("light blue") << 4 << L << "#ff606060" << "#ffeceae4";
        QTest::newRow("light magenta") << 5 << L << "#ff8a8a84" << "#fff7f7f4";
        QTest::newRow("light cyan") << 6 << L << "#fff54e00" << "#ffff6a2b";
        QTest::newRow("light white") << 7 << L << "#ffeceae4" << "#fff7f7f4";
        QTest::newRow("light other index") << 8 << L << "#ffeceae4" << "#ffeceae4";
        QTest::newRow("light negative index") << -1 << L << "#ffeceae4" << "#ffeceae4";
        QTest::newRow("dark black, bright at alpha 153") << 0 << D << "#ff242424" << "#99f0f0f0";
        QTest::newRow("dark red") << 1 << D << "#fffc6b83" << "#fffc6b83";
        QTest::newRow("dark green") << 2 << D << "#ff3fa266" << "#ff70b489";
        QTest::newRow("dark yellow") << 3 << D << "#ffd2943e" << "#fff1b467";
        QTest::newRow("dark blue") << 4 << D << "#ff81a1c1" << "#ff87a6c4";
        QTest::newRow("dark magenta") << 5 << D << "#ffb48ead" << "#ffb48ead";
        QTest::newRow("dark cyan") << 6 << D << "#ff88c0d0" << "#ff88c0d0";
        QTest::newRow("dark white") << 7 << D << "#fff0f0f0" << "#ffffffff";
        QTest::newRow("dark other index") << 9 << D << "#fff0f0f0" << "#fff0f0f0";
        QTest::newRow("unknown palette value is light") << 1 << State::Palette(7) << "#ffcf2d56" << "#fff0718d";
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

    void applySgr_data()
    {
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<QList<int>>("params");
        QTest::addColumn<QString>("after");
        QTest::newRow("1;92 bold and bright green")
            << QList<int>{} << QList<int>{1, 92} << "bold=1 fg=#ff5dba96* bg=none";
        QTest::newRow("22 removes only the bold")
            << QList<int>{1, 92} << QList<int>{22} << "bold=0 fg=#ff5dba96* bg=none";
        QTest::newRow("38;5;196 changes nothing")
            << QList<int>{31} << QList<int>{38, 5, 196} << "bold=0 fg=#ffcf2d56* bg=none";
        QTest::newRow("38;2 skips its three components")
            << QList<int>{} << QList<int>{38, 2, 1, 31, 1, 44} << "bold=0 fg=none bg=#ff606060*";
        QTest::newRow("38;5 without an index stops") << QList<int>{} << QList<int>{38, 5} << "bold=0 fg=none bg=none";
        QTest::newRow("48 with another selector skips two")
            << QList<int>{} << QList<int>{48, 3, 1} << "bold=1 fg=none bg=none";
        QTest::newRow("39 and 49 unset the colours")
            << QList<int>{31, 41} << QList<int>{39, 49} << "bold=0 fg=#ffcf2d56 bg=#ffcf2d56";
        QTest::newRow("0 resets") << QList<int>{1, 31, 42} << QList<int>{0} << "bold=0 fg=#ffcf2d56 bg=#ff1f8a65";
        QTest::newRow("empty list resets") << QList<int>{1, 31} << QList<int>{} << "bold=0 fg=#ffcf2d56 bg=none";
        QTest::newRow("underline and inverse are ignored")
            << QList<int>{} << QList<int>{4, 7, 3} << "bold=0 fg=none bg=none";
        QTest::newRow("bright background") << QList<int>{} << QList<int>{107} << "bold=0 fg=none bg=#fff7f7f4*";
    }

    void applySgr()
    {
        QFETCH(QList<int>, before);
        QFETCH(QList<int>, params);
        QFETCH(QString, after);
        State state;
        if (!before.isEmpty())
            AnsiTextHelper::applySgr(&state, before);
        AnsiTextHelper::applySgr(&state, params);
        QCOMPARE(describe(state), after);
        // The format carries exactly colour and weight.
        QCOMPARE(state.format.hasProperty(QTextFormat::ForegroundBrush), state.fgSet);
        QCOMPARE(state.format.hasProperty(QTextFormat::BackgroundBrush), state.bgSet);
        QCOMPARE(state.format.hasProperty(QTextFormat::FontWeight), state.bold);
        if (state.bold)
            QCOMPARE(state.format.fontWeight(), 700);
        AnsiTextHelper::applySgr(nullptr, params);
    }

    void commandPrefix()
    {
        QCOMPARE(ChatToolTerminal::commandPrefix("ls -la"), QStringLiteral("\x1b[90m$ ls -la\x1b[0m\n"));
        QCOMPARE(ChatToolTerminal::commandPrefix(QString()), QString());
        QCOMPARE(ChatToolTerminal::commandPrefix("echo %1 %2"), QStringLiteral("\x1b[90m$ echo %1 %2\x1b[0m\n"));
    }

    void euroSplitTwoPlusOne()
    {
        QByteArray pending;
        QCOMPARE(AnsiTextHelper::decodeUtf8Incremental(&pending, QByteArray("\xe2\x82")), QString());
        QCOMPARE(pending.size(), 2);
        QCOMPARE(AnsiTextHelper::decodeUtf8Incremental(&pending, QByteArray("\xac")), QStringLiteral("\u20ac"));
        QVERIFY(pending.isEmpty());
    }

    void continuationBytesWaitForALeadByte()
    {
        QByteArray pending;
        QCOMPARE(AnsiTextHelper::decodeUtf8Incremental(&pending, QByteArray("\x80\x81")), QString());
        QCOMPARE(AnsiTextHelper::decodeUtf8Incremental(&pending, QByteArray("\x82\x83")), QString());
        QCOMPARE(pending.size(), 4);
        const QString out = AnsiTextHelper::decodeUtf8Incremental(&pending, QByteArray("A"));
        QCOMPARE(out, QString(4, QChar::ReplacementCharacter) + "A");
        QVERIFY(pending.isEmpty());
    }

    void decoding_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("left");
        QTest::newRow("ascii") << QList<QByteArray>{"ab", "c"} << "abc" << 0;
        QTest::newRow("four-byte split 1+3")
            << QList<QByteArray>{"\xf0", "\x9f\x98\x80"} << QStringLiteral("\U0001F600") << 0;
        QTest::newRow("two-byte lead at the end waits") << QList<QByteArray>{"x\xc3"} << "x" << 1;
        QTest::newRow("malformed lead becomes a replacement")
            << QList<QByteArray>{"\xc3" "A"} << QString(QChar::ReplacementCharacter) + "A" << 0;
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
        QCOMPARE(cut, QString(cut.size(), QChar::ReplacementCharacter));
        QCOMPARE(AnsiTextHelper::decodeUtf8Incremental(nullptr, QByteArray("\xe2\x82\xac")),
                 QStringLiteral("\u20ac"));
    }

    void completeLength_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("length");
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("whole") << QByteArray("a\xe2\x82\xac") << 4;
        QTest::newRow("cut three-byte") << QByteArray("a\xe2\x82") << 1;
        QTest::newRow("cut four-byte") << QByteArray("ab\xf0\x9f\x98") << 2;
        QTest::newRow("only continuations") << QByteArray("\x80\x80") << 0;
    }

    void completeLength()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, length);
        QCOMPARE(AnsiTextHelper::completeUtf8Length(bytes), qsizetype(length));
    }
};

QTEST_MAIN(TestAnsiText)

#include "tst_ansitext.moc"
