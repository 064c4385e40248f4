// The chat's shell output box: SGR colours per theme, dropped sequences, chunks that split a
// sequence, and that it always shows its last line.
#include "UiTestKit.h"

#include "settings/AppSettings.h"
#include "ui/terminal/ChatToolTerminal.h"
#include "ui/workbench/ThemeManager.h"

#include <QScrollBar>
#include <QSignalBlocker>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <memory>

namespace {

// QString constants, so that joining them to plain literals uses QString's operator+; two bare
// literals cannot be added.
const QString ESC = QStringLiteral("\x1b");
const QString LF = QStringLiteral("\n");

// Every fragment as "text:colour", the colour "-" when the fragment has none; bold adds "+b".
QStringList fragments(const QPlainTextEdit &edit)
{
    // Neighbouring characters of equal format share one fragment, even when they came in separate
    // chunks: a red "red" followed by a red "more" gives the single entry "redmore:#fc6b83". A
    // line break always starts a new entry, and an empty line adds none.
    QStringList out;
    for (QTextBlock block = edit.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat format = f.charFormat();
            // The property is tested first because an unset foreground still yields a brush whose
            // colour reads as black, which would hide the difference between no colour and black.
            QString entry = f.text() + QLatin1Char(':')
                + (format.hasProperty(QTextFormat::ForegroundBrush)
                       ? format.foreground().color().name(QColor::HexRgb)
                       : QStringLiteral("-"));
            if (format.hasProperty(QTextFormat::FontWeight) && format.fontWeight() == 700)
                entry += QStringLiteral("+b");
            out << entry;
        }
    }
    return out;
}

// Makes the application's theme manager answer for the given stored mode.
void useTheme(UiTestKit &kit, AppSettings::ThemeMode mode)
{
    AppSettings *settings = UiTestKit::settings();
    {
        // Blocked so that nothing connected to the shared settings reacts to a mode that is stored
        // only for a moment.
        const QSignalBlocker quiet(settings);
        settings->setThemeMode(mode);
    }
    // The manager has to read the mode while it is being constructed: the stored value goes back
    // to System right after, with signals blocked, so it hears nothing of that change.
    kit.replace(std::make_unique<ThemeManager>(settings));
    const QSignalBlocker quiet(settings);
    settings->setThemeMode(AppSettings::System);
}

} // namespace

// Each test function, and each data row, gets a fresh kit from init(). A test that wants another
// theme builds a second kit inside its body; that one is destroyed before cleanup() drops the
// first, so the replacements are undone in reverse order. Boxes are locals declared after any kit
// of their own, so they go before the theme manager they were given.
class TestChatToolTerminal : public QObject
{
    Q_OBJECT

private slots:
    // Dark unless a test says otherwise.
    void init()
    {
        m_kit = std::make_unique<UiTestKit>();
        useTheme(*m_kit, AppSettings::Dark);
    }

    void cleanup() { m_kit.reset(); }

    void construction()
    {
        ChatToolTerminal box(UiTestKit::app()->themeManager());
        QCOMPARE(box.objectName(), QStringLiteral("chatToolTerminal"));
        QVERIFY(box.isReadOnly());
        QCOMPARE(box.focusPolicy(), Qt::NoFocus);
        QCOMPARE(box.frameShape(), QFrame::NoFrame);
        QCOMPARE(box.lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(box.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(box.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(box.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(box.minimumWidth(), 0);
        // Without undo steps, a long run of appended output is not stored a second time as
        // history.
        QVERIFY(!box.document()->isUndoRedoEnabled());
        QCOMPARE(box.document()->documentMargin(), 8.0);
    }

    void coloursFollowTheTheme_data()
    {
        QTest::addColumn<AppSettings::ThemeMode>("mode");
        QTest::addColumn<QString>("red");
        QTest::newRow("dark") << AppSettings::Dark << "#fc6b83";
        QTest::newRow("light") << AppSettings::Light << "#cf2d56";
    }

    void coloursFollowTheTheme()
    {
        QFETCH(AppSettings::ThemeMode, mode);
        QFETCH(QString, red);
        UiTestKit kit;
        useTheme(kit, mode);
        ChatToolTerminal box(UiTestKit::app()->themeManager());
        // SGR 0 has to remove the foreground, not set a default one, which is why "plain" is
        // expected with "-".
        box.setAnsiText(ESC + "[31mred" + ESC + "[0mplain");
        QCOMPARE(fragments(box), QStringList({"red:" + red, "plain:-"}));

        // A look at the box as the transcript shows it: command line, colours, bold.
        box.resize(420, 120);
        box.show();
        // Covers what the short text above leaves out: bold with a colour, SGR 39 putting back
        // only the foreground, and a bright colour from the 90s range. The pixels are not
        // compared; the check is only that a picture was written, named after the data row.
        box.setAnsiText(ChatToolTerminal::commandPrefix("make -j3") + ESC + "[1;32m[100%]" + ESC
                        + "[0m Built target vorlix\n" + ESC + "[31merror:" + ESC + "[0m plain text\n"
                        + ESC + "[33mwarning" + ESC + "[39m and " + ESC + "[94mbright blue");
        QVERIFY(!kit.shot(&box, QTest::currentDataTag()).isEmpty());
    }

    void commandPrefixShowsInBrightBlack()
    {
        UiTestKit kit;
        useTheme(kit, AppSettings::Light);
        ChatToolTerminal box(UiTestKit::app()->themeManager());
        // The prefix must end its own colour and its line: "out" carries only the bold set here
        // and begins a new block.
        box.setAnsiText(ChatToolTerminal::commandPrefix("ls") + ESC + "[1mout");
        QCOMPARE(box.toPlainText(), QStringLiteral("$ ls\nout"));
        QCOMPARE(fragments(box), QStringList({"$ ls:#6f6e68", "out:-+b"}));
    }

    void sequencesOtherThanSgrAreDropped()
    {
        ChatToolTerminal box(UiTestKit::app()->themeManager());
        // An erase, a cursor move and a private mode, each ended by its final letter. In "[?25ld"
        // the "l" closes the sequence and the "d" is text.
        box.setAnsiText("a" + ESC + "[2Kb" + ESC + "[Hc" + ESC + "[?25ld");
        QCOMPARE(box.toPlainText(), QStringLiteral("abcd"));
    }

    void oscIsShownAsText()
    {
        ChatToolTerminal box(UiTestKit::app()->themeManager());
        // The OSC stays in the text with its ESC and BEL, and the parser must carry on after it,
        // so the SGR that follows still colours the "y".
        box.setAnsiText(ESC + "]0;title" + "\x07" + "x" + ESC + "[31my");
        QCOMPARE(box.toPlainText(), ESC + "]0;title\x07x" + "y");
        QCOMPARE(fragments(box).last(), QStringLiteral("y:#fc6b83"));
    }

    void emptyChunkAndEmptyText()
    {
        ChatToolTerminal box(UiTestKit::app()->themeManager());
        box.appendAnsiChunk(ESC + "[31mred");
        // An empty chunk must leave the current colour alone; the "more" added next still comes
        // out red.
        box.appendAnsiChunk(QString());
        QCOMPARE(box.toPlainText(), QStringLiteral("red"));
        box.appendAnsiChunk("more");
        QCOMPARE(fragments(box), QStringList({"redmore:#fc6b83"}));

        // Setting the text, even to nothing, also resets the colour carried between chunks. No SGR
        // 0 was sent, yet "plain" has no colour.
        box.setAnsiText(QString());
        QCOMPARE(box.toPlainText(), QString());
        box.appendAnsiChunk("plain");
        QCOMPARE(fragments(box), QStringList({"plain:-"}));
    }

    void sequenceSplitAcrossChunks_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("ESC [ 3 then 1 m red")
            << QStringList{"a" + ESC + "[3", "1m red"} << "a red" << QStringList{"a:-", " red:#fc6b83"};
        QTest::newRow("a lone ESC at the end")
            << QStringList{"a" + ESC, "[32mb"} << "ab" << QStringList{"a:-", "b:#3fa266"};
        // The held tail grows over three chunks before "m" completes it, and both parameters then
        // apply.
        QTest::newRow("split three ways")
            << QStringList{ESC, "[", "1;31", "mx"} << "x" << QStringList{"x:#fc6b83+b"};
        // ESC, "[", 61 zeros and "3" make 64 characters, the longest tail still held back. The
        // next chunk completes the parameter to 31 with leading zeros, which is red.
        QTest::newRow("a 64-character tail is held")
            << QStringList{ESC + "[" + QString(61, QLatin1Char('0')) + "3", "1mx"} << "x"
            << QStringList{"x:#fc6b83"};
        // One more zero makes 65 characters, so the tail is given up as text. The "1mx" that
        // follows then has nothing to complete and is shown as it stands.
        QTest::newRow("a 65-character tail is text")
            << QStringList{ESC + "[" + QString(62, QLatin1Char('0')) + "3", "1mx"}
            << ESC + "[" + QString(62, QLatin1Char('0')) + "31mx"
            << QStringList{ESC + "[" + QString(62, QLatin1Char('0')) + "31mx:-"};
    }

    void sequenceSplitAcrossChunks()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        ChatToolTerminal box(UiTestKit::app()->themeManager());
        for (const QString &chunk : chunks)
            box.appendAnsiChunk(chunk);
        QCOMPARE(box.toPlainText(), text);
        QCOMPARE(fragments(box), expected);
    }

    void wholeTextEndingInsideASequenceShowsIt()
    {
        ChatToolTerminal box(UiTestKit::app()->themeManager());
        box.appendAnsiChunk("x" + ESC + "[3");
        // A whole text has no next chunk to wait for, so its unfinished tail is shown at once and
        // not held.
        box.setAnsiText("done" + ESC + "[3");
        QCOMPARE(box.toPlainText(), "done" + ESC + "[3");
        // setAnsiText dropped what the earlier chunk held back.
        box.appendAnsiChunk("1mz");
        // Had either tail still been held, "1mz" would have completed it to SGR 31 and only "z"
        // would have been added.
        QCOMPARE(box.toPlainText(), "done" + ESC + "[31mz");
    }

    void scrolledToTheBottomAfterEveryAppend()
    {
        ChatToolTerminal box(UiTestKit::app()->themeManager());
        box.resize(300, 120);
        box.show();
        QString many;
        for (int i = 0; i < 50; ++i)
            many += QStringLiteral("line %1\n").arg(i);
        box.setAnsiText(many);
        QScrollBar *bar = box.verticalScrollBar();
        // With nothing to scroll, value and maximum would both be 0 and the comparisons below
        // would prove nothing.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        // Stands for a reader who has scrolled up; the next append must go back to the end all the
        // same.
        bar->setValue(0);
        box.appendAnsiChunk(many);
        QCOMPARE(bar->value(), bar->maximum());
        bar->setValue(0);
        // A short chunk that starts with a sequence and ends in a line break, so the last line to
        // be shown is an empty one.
        box.appendAnsiChunk(ESC + "[32mmore" + LF);
        QCOMPARE(bar->value(), bar->maximum());
    }

private:
    // Holds the dark theme manager in place from init() to cleanup().
    std::unique_ptr<UiTestKit> m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatToolTerminal)

#include "tst_chattoolterminal.moc"
