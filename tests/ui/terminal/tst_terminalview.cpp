// The terminal view alone, over its own screen: the key table, copy and paste, selection,
// the wheel, the size in cells and sampled pixels of its painting.
#include "UiTestKit.h"

#include "ui/terminal/TerminalView.h"
#include "ui/workbench/BrandPalette.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

namespace {

// Tests the view with no session behind it, in three ways: static byte functions against tables,
// real key, mouse, wheel and input method events with a spy on bytesToSend, and colours sampled
// from a grab. The helpers turn cells into pixels with the view's own margin and cell size, so the
// expected values hold for whatever font is installed. Tests that depend on row positions call
// settle() before they feed text, because a later resize could move lines into the scrollback.
const QString ESC = QStringLiteral("\x1b");

// Polishes the view (the style sheet's font) and sizes its screen to it before a test feeds
// text, so no line moves into the scrollback later.
void settle(TerminalView &view)
{
    // Polishing comes first because the style sheet's font decides the cell size that the next
    // call divides by.
    view.ensurePolished();
    // Applies the size at once instead of waiting for the pause that follows a widget resize.
    view.applySizeFromWidget();
}

QByteArray sentBytes(const QSignalSpy &spy)
{
    // Joins the payloads of the signals, so a test compares what was sent and in what order, not
    // how it was split into emissions.
    QByteArray out;
    for (const QList<QVariant> &args : spy)
        out += args.at(0).toByteArray();
    return out;
}

// The centre pixel of a cell (view row and column) in a grab of the view.
QColor cellPixel(TerminalView &view, int row, int col)
{
    // Each call paints the view anew, so two calls may catch different blink phases; samples that
    // belong together need one shared image.
    const QImage image = view.grab().toImage();
    const int x = view.gridMargin() + col * view.cellWidth() + view.cellWidth() / 2;
    const int y = view.gridMargin() + row * view.cellHeight() + view.cellHeight() / 2;
    return image.pixelColor(x, y);
}

// A background pixel of a cell: its top-left corner, clear of any glyph.
QColor cellCorner(TerminalView &view, int row, int col)
{
    const QImage image = view.grab().toImage();
    return image.pixelColor(view.gridMargin() + col * view.cellWidth(), view.gridMargin() + row * view.cellHeight());
}

// Sends one wheel event at the view's centre. Delta uses Qt's angle units, where 120 is one notch
// of an ordinary wheel.
void wheel(TerminalView &view, int delta)
{
    const QPointF pos(view.width() / 2.0, view.height() / 2.0);
    QWheelEvent event(pos, view.mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &event);
}

// Column comes before row here, the opposite of cellPixel() and cellCorner(). The point is one
// pixel inside the cell's corner, which makes the end cell of a drag exclusive: from column 0 to
// column 5 selects columns 0 to 4.
QPoint cellPoint(const TerminalView &view, int col, int viewRow)
{
    return QPoint(view.gridMargin() + col * view.cellWidth() + 1, view.gridMargin() + viewRow * view.cellHeight() + 1);
}

void drag(TerminalView &view, QPoint from, QPoint to)
{
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, from);
    // Built by hand so that it carries the left button as held. The changed button is NoButton, as
    // a move is not caused by a press.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), view.mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, to);
}

// Compares the three colour channels and ignores alpha. The slack absorbs rounding in the
// painter's blending.
bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Expected result of painting a translucent colour on a solid one, channel by channel in whole
// numbers: 200 at alpha 180 over 20 gives (36000 + 1500) / 255 = 147. The division cuts the
// fraction off, so callers allow a small tolerance.
QColor blend(const QColor &over, int alpha, const QColor &under)
{
    auto mix = [alpha](int o, int u) { return (o * alpha + u * (255 - alpha)) / 255; };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
}

} // namespace

class TestTerminalView : public QObject
{
    Q_OBJECT

private slots:
    // The special keys get one row for each cursor key mode. The rows after them cover local echo,
    // Control and Alt combinations, plain text and keys that must send nothing.
    void keyTable_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("app");
        QTest::addColumn<bool>("echo");
        QTest::addColumn<QByteArray>("bytes");
        const int none = Qt::NoModifier;
        const struct
        {
            const char *name;
            int key;
            const char *normal;
            // Only the arrows, Home and End differ from the normal column: "\x1b[" becomes
            // "\x1bO". The other keys repeat their bytes so that a mode leaking into them is
            // caught.
            const char *application;
        } special[] = {
            {"Escape", Qt::Key_Escape, "\x1b", "\x1b"},
            {"Tab", Qt::Key_Tab, "\t", "\t"},
            {"Backtab", Qt::Key_Backtab, "\x1b[Z", "\x1b[Z"},
            {"Backspace", Qt::Key_Backspace, "\x7f", "\x7f"},
            {"Return", Qt::Key_Return, "\r", "\r"},
            {"Enter", Qt::Key_Enter, "\r", "\r"},
            {"Insert", Qt::Key_Insert, "\x1b[2~", "\x1b[2~"},
            {"Delete", Qt::Key_Delete, "\x1b[3~", "\x1b[3~"},
            {"Home", Qt::Key_Home, "\x1b[H", "\x1bOH"},
            {"End", Qt::Key_End, "\x1b[F", "\x1bOF"},
            {"Left", Qt::Key_Left, "\x1b[D", "\x1bOD"},
            {"Up", Qt::Key_Up, "\x1b[A", "\x1bOA"},
            {"Right", Qt::Key_Right, "\x1b[C", "\x1bOC"},
            {"Down", Qt::Key_Down, "\x1b[B", "\x1bOB"},
            {"Page Up", Qt::Key_PageUp, "\x1b[5~", "\x1b[5~"},
            {"Page Down", Qt::Key_PageDown, "\x1b[6~", "\x1b[6~"},
            {"F1", Qt::Key_F1, "\x1bOP", "\x1bOP"},
            {"F2", Qt::Key_F2, "\x1bOQ", "\x1bOQ"},
            {"F3", Qt::Key_F3, "\x1bOR", "\x1bOR"},
            {"F4", Qt::Key_F4, "\x1bOS", "\x1bOS"},
            {"F5", Qt::Key_F5, "\x1b[15~", "\x1b[15~"},
            {"F6", Qt::Key_F6, "\x1b[17~", "\x1b[17~"},
            {"F7", Qt::Key_F7, "\x1b[18~", "\x1b[18~"},
            {"F8", Qt::Key_F8, "\x1b[19~", "\x1b[19~"},
            {"F9", Qt::Key_F9, "\x1b[20~", "\x1b[20~"},
            {"F10", Qt::Key_F10, "\x1b[21~", "\x1b[21~"},
            {"F11", Qt::Key_F11, "\x1b[23~", "\x1b[23~"},
            {"F12", Qt::Key_F12, "\x1b[24~", "\x1b[24~"},
        };
        // QByteArray(const char *) stops at the first zero byte, so a key that sends one can't go
        // in this table and needs a row of its own.
        for (const auto &row : special) {
            QTest::addRow("%s", row.name) << row.key << none << QString() << false << false << QByteArray(row.normal);
            QTest::addRow("%s, application mode", row.name)
                << row.key << none << QString() << true << false << QByteArray(row.application);
        }
        // With local echo the view feeds the same bytes to its own screen, so they have to work
        // there as well: 0x08 steps the cursor back, and the Enter row needs both CR and LF to
        // begin a new line.
        QTest::newRow("Backspace with local echo") << int(Qt::Key_Backspace) << none << QString() << false << true
                                                   << QByteArray("\x08");
        QTest::newRow("Enter with local echo") << int(Qt::Key_Return) << none << QString() << false << true
                                               << QByteArray("\r\n");
        const int control = Qt::ControlModifier;
        // The text column is empty for these rows, so the byte must come from the key code.
        // Letters count from A = 1 to Z = 26, which is 0x1a.
        QTest::newRow("Control+A") << int(Qt::Key_A) << control << QString() << false << false << QByteArray("\x01");
        QTest::newRow("Control+Z") << int(Qt::Key_Z) << control << QString() << false << false << QByteArray("\x1a");
        // Built from a length and a fill character, because a string literal holding only a zero
        // byte would give an empty array.
        QTest::newRow("Control+Space") << int(Qt::Key_Space) << control << QString() << false << false
                                       << QByteArray(1, '\0');
        // 0x1c and 0x1d, here and in the next row, continue the letter rule: they are the low five
        // bits of the characters' codes, 0x5c and 0x5d.
        QTest::newRow("Control+\\") << int(Qt::Key_Backslash) << control << QString() << false << false
                                    << QByteArray("\x1c");
        QTest::newRow("Control+]") << int(Qt::Key_BracketRight) << control << QString() << false << false
                                   << QByteArray("\x1d");
        QTest::newRow("Control+~") << int(Qt::Key_AsciiTilde) << control << QString() << false << false
                                   << QByteArray("\x1d");
        // Control is ignored for the cursor keys: the bytes are those of a plain Up, with no
        // modifier parameter in the sequence.
        QTest::newRow("Control+Up is still the cursor key")
            << int(Qt::Key_Up) << control << QString() << false << false << QByteArray("\x1b[A");
        // Alt sends the typed text with an escape byte in front.
        QTest::newRow("Alt+x") << int(Qt::Key_X) << int(Qt::AltModifier) << QStringLiteral("x") << false << false
                               << QByteArray("\x1bx");
        QTest::newRow("a letter") << int(Qt::Key_A) << none << QStringLiteral("a") << false << false << QByteArray("a");
        // The key code says nothing here, so the text decides, encoded as UTF-8: U+00E9 becomes
        // the two bytes c3 a9.
        QTest::newRow("a non-ASCII character") << int(Qt::Key_unknown) << none << QStringLiteral("\u00e9") << false
                                               << false << QByteArray("\xc3\xa9");
        QTest::newRow("a modifier alone") << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << QString() << false
                                          << false << QByteArray();
        // Control bytes are sent only for recognised keys. A control character that arrives as
        // event text is dropped.
        QTest::newRow("text that is a control character")
            << int(Qt::Key_unknown) << none << QStringLiteral("\x02") << false << false << QByteArray();
    }

    void keyTable()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(bool, app);
        QFETCH(bool, echo);
        QFETCH(QByteArray, bytes);
        // keyBytes() is static and takes both modes as arguments, so no widget or screen is needed
        // here.
        QCOMPARE(TerminalView::keyBytes(key, Qt::KeyboardModifiers(modifiers), text, app, echo), bytes);
    }

    // Through the widget: the mode comes from the screen, a key that sends nothing goes to
    // the base class, and Tab never moves the focus.
    void keysThroughTheWidget()
    {
        QWidget window;
        auto *view = new TerminalView(UiTestKit::app()->themeManager(), &window);
        auto *other = new QWidget(&window);
        // Gives Tab somewhere to go. Without a second focusable widget the focus check below would
        // pass even if the view let Tab through.
        other->setFocusPolicy(Qt::StrongFocus);
        view->resize(400, 300);
        window.show();
        // Focus is only given in an active window, so waiting for exposure would not be enough.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        view->setFocus();
        QSignalSpy spy(view, &TerminalView::bytesToSend);
        QTest::keyClick(view, Qt::Key_Up);
        // Switches the screen to application cursor keys. The second Up must then send the other
        // form, although nothing was set on the view directly.
        view->feed(ESC + "[?1h");
        QTest::keyClick(view, Qt::Key_Up);
        QTest::keyClick(view, Qt::Key_Tab);
        QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(sentBytes(spy), QByteArray("\x1b[A\x1bOA\t\x1b[Z"));
        QVERIFY(view->hasFocus());
        spy.clear();
        // The emissions are counted, not their bytes, so an empty payload for a modifier key would
        // fail as well.
        QTest::keyClick(view, Qt::Key_Shift, Qt::ShiftModifier);
        QTest::keyClick(view, Qt::Key_Control, Qt::ControlModifier);
        QCOMPARE(spy.count(), 0);
        QTest::keyClicks(view, QStringLiteral("ls"));
        QCOMPARE(sentBytes(spy), QByteArray("ls"));
    }

    void copyAndPaste()
    {
        TerminalView view(UiTestKit::app()->themeManager());
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        settle(view);
        QClipboard *clipboard = QGuiApplication::clipboard();
        view.feed(QStringLiteral("hello world"));
        QSignalSpy spy(&view, &TerminalView::bytesToSend);

        // Control+C without a selection is the interrupt.
        clipboard->setText(QStringLiteral("untouched"));
        // The clipboard holds a known text beforehand, so an unwanted copy would show, even a copy
        // of nothing.
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(sentBytes(spy), QByteArray("\x03"));
        QCOMPARE(clipboard->text(), QStringLiteral("untouched"));
        // Control+Shift+C never sends, with or without a selection.
        spy.clear();
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(clipboard->text(), QStringLiteral("untouched"));
        drag(view, cellPoint(view, 0, 0), cellPoint(view, 5, 0));
        QVERIFY(view.hasSelection());
        // This copy leaves the selection in place; the plain Control+C below depends on it.
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(clipboard->text(), QStringLiteral("hello"));
        // Control+C with a selection copies and sends nothing.
        clipboard->clear();
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(clipboard->text(), QStringLiteral("hello"));

        // Control+V, Control+Shift+V and the menu's Paste send the clipboard.
        clipboard->setText(QStringLiteral("pwd"));
        QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        UiTestKit kit;
        // The answer has to be armed before the event is sent, because the menu opens and closes
        // while the event is being handled.
        MenuRecord *menu = kit.answerNextMenu(QStringLiteral("Paste"));
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), view.mapToGlobal(QPoint(10, 10)));
        QCoreApplication::sendEvent(&view, &event);
        QVERIFY(menu->seen);
        // Nothing was sent since the last clear(), so the spy holds just the three pastes: two by
        // key and one by menu.
        QCOMPARE(sentBytes(spy), QByteArray("pwdpwdpwd"));
    }

    void contextMenuCopyNeedsASelection()
    {
        TerminalView view(UiTestKit::app()->themeManager());
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        settle(view);
        view.feed(QStringLiteral("text"));
        UiTestKit kit;
        MenuRecord *menu = kit.answerNextMenu(QString());
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), view.mapToGlobal(QPoint(10, 10)));
        QCoreApplication::sendEvent(&view, &event);
        QVERIFY(menu->seen);
        QCOMPARE(menu->entries.size(), 3);
        QCOMPARE(menu->entries.at(0).text, QStringLiteral("Copy"));
        // Copy stays in the menu but disabled, so the positions of the entries don't change with
        // the selection.
        QVERIFY(!menu->entries.at(0).enabled);
        QCOMPARE(menu->entries.at(1).text, QStringLiteral("Paste"));
        QCOMPARE(menu->entries.at(2).text, QStringLiteral("Select All"));

        view.selectAll();
        MenuRecord *again = kit.answerNextMenu(QStringLiteral("Copy"));
        QCoreApplication::sendEvent(&view, &event);
        // The entry has to be enabled for the answer "Copy" to have an effect. The clipboard is
        // compared with the view's own selected text next.
        QVERIFY(again->entries.at(0).enabled);
        QCOMPARE(QGuiApplication::clipboard()->text(), view.selectedText());
        // Select All also takes in the empty rows below the text, so the ends are trimmed before
        // comparing.
        QCOMPARE(QGuiApplication::clipboard()->text().trimmed(), QStringLiteral("text"));
    }

    void pasteForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("bracketed");
        QTest::addColumn<bool>("echo");
        QTest::addColumn<QByteArray>("bytes");
        // One text with all three kinds of line end. CR LF has to count as a single end, so "a",
        // "b" and "c" are each followed by one.
        const QString mixed = QStringLiteral("a\r\nb\rc\n");
        QTest::newRow("line ends, echo off") << mixed << false << false << QByteArray("a\rb\rc\r");
        QTest::newRow("line ends, echo on") << mixed << false << true << QByteArray("a\r\nb\r\nc\r\n");
        QTest::newRow("bracketed") << mixed << true << false << QByteArray("\x1b[200~a\rb\rc\r\x1b[201~");
        // Local echo changes the line ends inside the brackets only; the markers themselves stay
        // the same.
        QTest::newRow("bracketed, echo on") << mixed << true << true
                                            << QByteArray("\x1b[200~a\r\nb\r\nc\r\n\x1b[201~");
        // Pasted text cannot close the bracket and run the rest as typed input.
        QTest::newRow("a closing marker in the text is defused")
            << QStringLiteral("x\x1b[201~rm -rf y\n") << true << false
            << QByteArray("\x1b[200~x[201~rm -rf y\r\x1b[201~");
        // U+009B is the one-character form of ESC [. It is removed and "201~" stays behind as
        // plain text, so the only closing marker is the one the view adds.
        QTest::newRow("a C1 CSI in the text is defused")
            << QStringLiteral("x\u009b201~y") << true << false << QByteArray("\x1b[200~x201~y\x1b[201~");
        // Outside bracketed mode there is no marker to protect, and the escape byte is passed on
        // unchanged.
        QTest::newRow("without brackets the text goes as typed")
            << QStringLiteral("x\x1b[Ay") << false << false << QByteArray("x\x1b[Ay");
        // An empty paste sends nothing at all, not an empty pair of markers.
        QTest::newRow("empty") << QString() << true << false << QByteArray();
    }

    void pasteForms()
    {
        QFETCH(QString, text);
        QFETCH(bool, bracketed);
        QFETCH(bool, echo);
        QFETCH(QByteArray, bytes);
        // The static function is checked first, with the modes given as arguments. The view below
        // has to reach the same bytes from its own state.
        QCOMPARE(TerminalView::pasteBytes(text, bracketed, echo), bytes);

        // The same through the clipboard, with the mode set by the program.
        TerminalView view(UiTestKit::app()->themeManager());
        view.setLocalEcho(echo);
        if (bracketed)
            view.feed(ESC + "[?2004h");
        QGuiApplication::clipboard()->setText(text);
        QSignalSpy spy(&view, &TerminalView::bytesToSend);
        // The view is neither shown nor focused; pasting depends only on the clipboard, the echo
        // flag and the screen's mode.
        view.pasteClipboard();
        QCOMPARE(sentBytes(spy), bytes);
    }

    void selection()
    {
        TerminalView view(UiTestKit::app()->themeManager());
        view.resize(700, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        settle(view);
        view.feed(QStringLiteral("first line\r\nsecond line\r\nthird"));
        // A click leaves no selection.
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, cellPoint(view, 3, 0));
        QVERIFY(!view.hasSelection());
        QCOMPARE(view.selectedText(), QString());
        // Both directions select the same text.
        drag(view, cellPoint(view, 6, 0), cellPoint(view, 6, 1));
        const QString forward = view.selectedText();
        // Column 6 of "first line" starts "line", and the end point at column 6 of the second row
        // is exclusive, which leaves "second". Rows are joined by a line feed.
        QCOMPARE(forward, QStringLiteral("line\nsecond"));
        drag(view, cellPoint(view, 6, 1), cellPoint(view, 6, 0));
        QCOMPARE(view.selectedText(), forward);
        // A drag past the right edge reaches the line's end.
        drag(view, cellPoint(view, 7, 1), QPoint(view.width() - 1, cellPoint(view, 0, 1).y()));
        // "second line" from column 7 is "line". The blank cells out to the right edge are covered
        // by the drag but are not part of the text.
        QCOMPARE(view.selectedText(), QStringLiteral("line"));
        // Select All covers the scrollback.
        QString many;
        // Each row is preceded by a line break because the cursor still stands after "third".
        // Sixty rows are more than the view can hold, so the first lines scroll off.
        for (int i = 0; i < 60; ++i)
            many += QStringLiteral("\r\nrow %1").arg(i);
        view.feed(many);
        QVERIFY(view.screen()->scrollbackSize() > 0);
        view.selectAll();
        QVERIFY(view.selectedText().startsWith(QStringLiteral("first line\nsecond line\nthird\nrow 0")));
        QVERIFY(view.selectedText().contains(QStringLiteral("row 59")));
        // A key that sends bytes clears it.
        QTest::keyClick(&view, Qt::Key_A);
        QVERIFY(!view.hasSelection());
    }

    // This slot has the same name as the free helper and hides it inside the class, so the helper
    // is called as ::wheel().
    void wheel()
    {
        TerminalView view(UiTestKit::app()->themeManager());
        view.resize(700, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        settle(view);
        QString lines;
        for (int i = 0; i < 100; ++i)
            lines += QStringLiteral("line %1\r\n").arg(i);
        view.feed(lines);
        const int back = view.screen()->scrollbackSize();
        // 100 lines that each end in a line break leave the cursor on a 101st, empty row. What
        // doesn't fit in the view is scrollback.
        QCOMPARE(back, 101 - view.rows());
        ::wheel(view, 120);
        // One notch scrolls three lines, so one line takes 40 units. The smaller deltas below
        // check that a third of a notch moves by one line in either direction.
        QCOMPARE(view.scrollOffset(), 3);
        // The cursor sits on the last row, which is now below the shown window, so it has no
        // rectangle.
        QVERIFY(view.cursorRect().isEmpty());
        ::wheel(view, 40);
        QCOMPARE(view.scrollOffset(), 4);
        ::wheel(view, -40);
        QCOMPARE(view.scrollOffset(), 3);
        ::wheel(view, 120 * 100);
        // A hundred notches ask for 300 lines, and the offset stops at the oldest line held. The
        // same distance back stops at 0.
        QCOMPARE(view.scrollOffset(), back);
        ::wheel(view, -120 * 100);
        QCOMPARE(view.scrollOffset(), 0);
        QVERIFY(!view.cursorRect().isEmpty());
        // While scrolled back the shown window moves along with new output.
        ::wheel(view, 240);
        // The offset counts up from the bottom, so the top row shown is the scrollback size less
        // the offset: with 80 lines back and two notches, row 74.
        QCOMPARE(view.absRowFromView(0), back - 6);
        view.feed(QStringLiteral("more\r\n"));
        QCOMPARE(view.scrollOffset(), 6);
        // The new line makes the scrollback one longer while the offset stays 6, so the top row
        // moves from 74 to 75 in the same example.
        QCOMPARE(view.absRowFromView(0), back + 1 - 6);
        // A key that sends bytes returns to the bottom.
        QTest::keyClick(&view, Qt::Key_Down);
        QCOMPARE(view.scrollOffset(), 0);
    }

    void geometry()
    {
        TerminalView view(UiTestKit::app()->themeManager());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const int cw = view.cellWidth();
        const int ch = view.cellHeight();
        QVERIFY(cw > 0 && ch > 0);
        // Connected after the window is exposed. The counts below are totals from here on and are
        // never cleared.
        QSignalSpy spy(&view, &TerminalView::sizeChanged);
        // Several resizes in a row give one change, after the pause.
        view.resize(300, 200);
        view.resize(400, 250);
        view.resize(500, 300);
        // No signal comes from within resize(); the size is taken once the widget has stopped
        // changing.
        QCOMPARE(spy.count(), 0);
        QTRY_COMPARE(spy.count(), 1);
        // 12 is the margin on both sides. Pixels left over after the last whole cell are ignored.
        const int cols = (500 - 12) / cw;
        const int rows = (300 - 12) / ch;
        QCOMPARE(spy.at(0), (QList<QVariant>{cols, rows}));
        QCOMPARE(view.cols(), cols);
        QCOMPARE(view.rows(), rows);
        QCOMPARE(view.screen()->cols(), cols);
        QCOMPARE(view.screen()->rows(), rows);
        // Waits beyond the pause, so a late second emission for one of the earlier sizes would be
        // counted.
        QTest::qWait(80);
        QCOMPARE(spy.count(), 1);
        // Too narrow for 20 cells keeps the size.
        view.resize(12 + 19 * cw, 300);
        QTest::qWait(80);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(view.cols(), cols);
        // Sync off sends nothing; on again applies the size at once.
        view.setResizeSyncEnabled(false);
        view.resize(12 + 40 * cw, 12 + 10 * ch);
        QTest::qWait(80);
        QCOMPARE(spy.count(), 1);
        // Switching back on applies the pending size inside the call, so the count is checked
        // without waiting.
        view.setResizeSyncEnabled(true);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1), (QList<QVariant>{40, 10}));
        // Beyond what the screen holds the program is told the screen's size, not the widget's.
        view.resize(12 + 450 * cw, 12 + 230 * ch);
        // Called directly to skip the pause. The widget has room for 450 x 230 cells, and both the
        // signal and the screen are held to 400 x 200.
        view.applySizeFromWidget();
        QCOMPARE(spy.count(), 3);
        QCOMPARE(spy.at(2), (QList<QVariant>{400, 200}));
        QCOMPARE(view.screen()->cols(), 400);
        QCOMPARE(view.screen()->rows(), 200);
        view.resize(12 + 460 * cw, 12 + 240 * ch);
        view.applySizeFromWidget();
        // The widget grew again, but the limited size is the same as before, so there is no change
        // to report.
        QCOMPARE(spy.count(), 3);
    }

    // The Part's arithmetic on 8 x 16 cells: 500 x 300 pixels hold 61 x 18.
    void geometryWithEightBySixteenCells()
    {
        TerminalView view(UiTestKit::app()->themeManager());
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        // Find a pixel size whose cells are 8 wide; skip when the font never gives that.
        bool found = false;
        // Tries the sizes in turn and stops at the first one that fits; view and font then keep
        // that size for the rest of the test.
        for (int px = 10; px <= 16 && !found; ++px) {
            font.setPixelSize(px);
            view.setFont(font);
            found = view.cellWidth() == 8;
        }
        if (!found)
            QSKIP("no pixel size gives 8-pixel cells with the installed monospace font");
        view.resize(500, 300);
        view.applySizeFromWidget();
        // (500 - 12) / 8 = 61. The row count is computed from the real cell height below, since a
        // width of 8 doesn't guarantee a height of 16.
        QCOMPARE(view.cols(), 61);
        QCOMPARE(view.rows(), (300 - 12) / view.cellHeight());
        view.resize(150, 300);
        view.applySizeFromWidget();
        // (150 - 12) / 8 = 17 columns is below the minimum of 20, so the earlier 61 remain.
        QCOMPARE(view.cols(), 61);
    }

    void paintSamples()
    {
        QWidget window;
        auto *view = new TerminalView(UiTestKit::app()->themeManager(), &window);
        auto *other = new QWidget(&window);
        // Exists only to take the focus away from the view further down.
        other->setFocusPolicy(Qt::StrongFocus);
        view->resize(600, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        settle(*view);
        const BrandPalette palette = BrandPalette::current();
        QVERIFY(near(cellCorner(*view, 5, 5), palette.inset));

        // Row 0: a red background, an inverse blank, plain text; the cursor after it on row 1.
        view->feed(ESC + "[41m   " + ESC + "[0m " + ESC + "[7m   " + ESC + "[0m abc\r\n");
        QVERIFY(near(cellCorner(*view, 0, 1), QColor(0xcf, 0x2d, 0x56)));
        QVERIFY(near(cellCorner(*view, 0, 5), palette.textSecondary));
        QVERIFY(near(cellCorner(*view, 0, 9), palette.inset));

        // A selected cell takes accentSoft; a selected inverse cell keeps its swapped
        // foreground, so its glyph-free corner shows the selection.
        drag(*view, cellPoint(*view, 4, 0), cellPoint(*view, 8, 0));
        QVERIFY(view->hasSelection());
        QVERIFY(near(cellCorner(*view, 0, 5), palette.accentSoft));
        QVERIFY(near(cellCorner(*view, 0, 1), QColor(0xcf, 0x2d, 0x56)));
        view->clearSelection();

        // The cursor is a filled block with focus in the blink phase, and its outline
        // otherwise: without focus and between blinks the cell's middle stays clear.
        const QColor outline = blend(palette.accent, 200, palette.inset);
        other->setFocus();
        QTRY_VERIFY(!view->hasFocus());
        QVERIFY(near(cellCorner(*view, 1, 0), outline, 3));
        QVERIFY(near(cellPixel(*view, 1, 0), palette.inset));
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        // Gaining focus begins with the cursor in its visible phase, so the filled block can be
        // sampled straight away.
        QVERIFY(view->cursorBlinkOn());
        QVERIFY(near(cellCorner(*view, 1, 0), blend(palette.accent, 180, palette.inset), 3));
        QVERIFY(near(cellPixel(*view, 1, 0), blend(palette.accent, 180, palette.inset), 3));
        // Waits for the blink to turn over by itself; the view keeps its focus, so the outline
        // seen next is due to the phase alone.
        QTRY_VERIFY_WITH_TIMEOUT(!view->cursorBlinkOn(), 2000);
        {
            // One picture for both samples: the next blink may come at any moment.
            const QImage between = view->grab().toImage();
            const int left = view->gridMargin();
            const int top = view->gridMargin() + view->cellHeight();
            QVERIFY(near(between.pixelColor(left, top), outline, 3));
            QVERIFY(near(between.pixelColor(left + view->cellWidth() / 2, top + view->cellHeight() / 2),
                         palette.inset));
        }
        // An application that hides the cursor gets no block at all.
        view->feed(ESC + "[?25l");
        QVERIFY(near(cellCorner(*view, 1, 0), palette.inset));
    }

    // Runs of ASCII drawn from placed glyphs give the picture shaping each run gives, in
    // both weights, beside colours, wide and combining characters and a selection.
    void placedGlyphsMatchShapedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("printable ASCII")
            << QStringLiteral("plain ~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./ 0123456789 AZaz\r\n");
        // Bold is switched off by 22 before the colour and underline begin, and the last run
        // combines inverse with a palette colour. The run therefore breaks at several changes of
        // style.
        QTest::newRow("bold, colours, underline")
            << QString(ESC + "[1mbold " + ESC + "[22;4;32mgreen under" + ESC + "[0m " + ESC
                       + "[7;38;5;208minverse" + ESC + "[0m tail\r\n");
        // Wide and combining characters sit inside ASCII, so the placed runs have to resume at the
        // right column after them.
        QTest::newRow("between wide and combining")
            << QStringLiteral("ab\u4e2d\u6587cd cafe\u0301 x\U0001F600y   gaps   end\r\n");
    }

    void placedGlyphsMatchShapedText()
    {
        QFETCH(QString, text);
        TerminalView view(UiTestKit::app()->themeManager());
        view.resize(700, 200);
        settle(view);
        // Fed twice so that the same content is painted on more than one row.
        view.feed(text + text);
        view.selectAll();
        const auto picture = [&view](bool placed) {
            // The switch is static and shared by all views, so it is set back to true straight
            // after the grab and later tests are not affected.
            TerminalView::placeAsciiGlyphs.store(placed);
            const QImage image = view.grab().toImage();
            TerminalView::placeAsciiGlyphs.store(true);
            return image;
        };
        const QImage shaped = picture(false);
        // The pictures must match pixel for pixel with no tolerance, first with everything
        // selected and then, below, with no selection.
        QCOMPARE(picture(true), shaped);
        view.clearSelection();
        QCOMPARE(picture(true), picture(false));
    }

    void textIsDrawnInTheCellColours()
    {
        TerminalView view(UiTestKit::app()->themeManager());
        view.resize(600, 300);
        settle(view);
        // A full block fills its cell with the foreground.
        view.feed(ESC + "[31m\u2588\u2588" + ESC + "[0m \u2588");
        // The tolerance is wide because the colour comes from a drawn glyph and not from a filled
        // rectangle. The first two cells are red, the third is blank, and the fourth has the
        // default foreground.
        QVERIFY(near(cellPixel(view, 0, 0), QColor(0xcf, 0x2d, 0x56), 40));
        QVERIFY(near(cellPixel(view, 0, 3), BrandPalette::current().textSecondary, 40));
        // Selected, the block keeps its red; only the background takes the selection colour.
        view.selectAll();
        QVERIFY(near(cellPixel(view, 0, 0), QColor(0xcf, 0x2d, 0x56), 40));
        // Column 2 is the blank cell, so its corner shows the selection background with no glyph
        // in the way.
        QVERIFY(near(cellCorner(view, 0, 2), BrandPalette::current().accentSoft));
    }

    void placeholder()
    {
        TerminalView view(UiTestKit::app()->themeManager());
        // Its own 80 x 24 screen stays as it is: a resize would push blank lines into the
        // scrollback, and a screen with scrollback is not empty.
        view.setResizeSyncEnabled(false);
        view.resize(600, 300);
        view.ensurePolished();
        // Taken before the placeholder is set, as the picture that the next grab must differ from.
        const QImage blank = view.grab().toImage();
        view.setPlaceholder(QStringLiteral("Starting the shell\u2026"));
        QVERIFY(view.grab().toImage() != blank);
        view.feed(QStringLiteral("x"));
        // The reset has to bring the view from a screen with text back to one that counts as
        // empty, with no scroll offset left.
        view.resetScreen();
        QVERIFY(view.screen()->isEmpty());
        QCOMPARE(view.scrollOffset(), 0);
    }

    void inputMethod()
    {
        TerminalView view(UiTestKit::app()->themeManager());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(view.testAttribute(Qt::WA_InputMethodEnabled));
        QCOMPARE(view.inputMethodQuery(Qt::ImEnabled).toBool(), true);
        QCOMPARE(view.inputMethodQuery(Qt::ImCursorRectangle).toRect(), view.cursorRect());
        QSignalSpy spy(&view, &TerminalView::bytesToSend);
        // Text still being composed is not input yet, so nothing may be sent until it is
        // committed.
        QInputMethodEvent preedit(QStringLiteral("n"), {});
        QCoreApplication::sendEvent(&view, &preedit);
        QCOMPARE(spy.count(), 0);
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("\u65e5\u672c"));
        QCoreApplication::sendEvent(&view, &commit);
        // The commit string goes out as UTF-8, whatever was composed before it.
        QCOMPARE(sentBytes(spy), QStringLiteral("\u65e5\u672c").toUtf8());
    }

    // The view's own screen shows what local echo sends.
    void localEchoOnTheOwnScreen()
    {
        TerminalView view(UiTestKit::app()->themeManager());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setLocalEcho(true);
        QSignalSpy spy(&view, &TerminalView::bytesToSend);
        QTest::keyClicks(&view, QStringLiteral("ab"));
        QTest::keyClick(&view, Qt::Key_Backspace);
        QCOMPARE(sentBytes(spy), QByteArray("ab\x08"));
        // Two letters bring the cursor to column 2, and the backspace byte moves it back to 1.
        QCOMPARE(view.screen()->cursorCol(), 1);
        // 0x08 only moves the cursor and erases nothing, so the "b" is still on the screen.
        QCOMPARE(view.screen()->textRange(0, 0, 0, 80), QStringLiteral("ab"));
    }

    // In a window with shortcuts on Control+letters (Copy, Select All, ...), the keys the
    // terminal program needs still reach it; Control+Shift combinations stay the window's.
    void windowShortcutsDoNotStealTerminalKeys()
    {
        QWidget window;
        auto *view = new TerminalView(UiTestKit::app()->themeManager(), &window);
        view->resize(400, 300);
        int fired = 0;
        // The first four belong to the terminal while it has the focus. The last one, with
        // Control+Shift, must still trigger the window's action.
        for (const QKeySequence &sequence : {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_A),
                                             QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::ALT | Qt::Key_F),
                                             QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)}) {
            auto *action = new QAction(&window);
            action->setShortcut(sequence);
            // Makes each shortcut active anywhere in the window, so it competes with the focused
            // view for the same key.
            action->setShortcutContext(Qt::WindowShortcut);
            connect(action, &QAction::triggered, &window, [&fired] { ++fired; });
            window.addAction(action);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        view->setFocus();
        QSignalSpy spy(view, &TerminalView::bytesToSend);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_W, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_F, Qt::AltModifier);
        // Qt offers a key to the focused widget as a shortcut override before it triggers an
        // action. The view has to claim these four there, or the actions would fire and the bytes
        // below would be missing.
        QCOMPARE(fired, 0);
        // C, A and W are letters 3, 1 and 23, and Alt+F is an escape byte followed by "f". The
        // literal is split because "f" is a hex digit and would otherwise be read as part of \x1b.
        QCOMPARE(sentBytes(spy), QByteArray("\x03\x01\x17\x1b" "f"));
        QTest::keyClick(view, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(fired, 1);
    }
};

VORLIX_UI_TEST_MAIN(TestTerminalView)

#include "tst_terminalview.moc"
