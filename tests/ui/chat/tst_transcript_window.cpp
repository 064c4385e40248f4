/*
 * Qt tests for a chat transcript view that keeps widgets just for rows near the viewport and
 * reserves the measured height of the rows it releases. Many tests build a shown view with
 * makeView, move its scroll bar with scrollTo, and call settle so that the view's delayed window
 * sync has run before they read the items through the test access class. The order matters: state
 * read before settle may still be that of the previous scroll position. Other tests call the
 * view's size and spacing functions directly and compare them with tables. No view is shared
 * between tests.
 */
#include "support/ChatTestServices.h"
#include "UiTestKit.h"

#include "support/ChatTranscriptTestAccess.h"
#include "ui/chat/ChatTranscriptView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QSet>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using Kind = ChatTranscriptView::Kind;
using Access = ChatTranscriptTestAccess;

namespace {

// Finds the view's sync timer by its traits, a single shot of 16 ms, as it is not looked up by
// name. If the view's interval changes, this returns null and every settle call reports failure.
QTimer *windowSyncTimer(ChatTranscriptView &view)
{
    // Direct children only, so that a timer inside a scroll bar or another nested widget can't be
    // taken for the view's own.
    const auto timers = view.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    for (QTimer *timer : timers) {
        if (timer->interval() == 16 && timer->isSingleShot())
            return timer;
    }
    return nullptr;
}

// A shown view of a fixed size holding `count` items of `height` px. Its scroll bar shows
// from the start, so the column width (and with it the measured heights) stays put.
std::unique_ptr<ChatTranscriptView> makeView(int count, int height = 80, QSize size = {600, 400},
                                             bool steadyWidth = true)
{
    // Motion is off so that a forced scroll lands at once; a test that wants the animation turns
    // it on again.
    auto view = std::make_unique<ChatTranscriptView>(chatServicesOfApp());
    view->setMotionEnabled(false);
    if (steadyWidth)
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The size is set before rows are added and the view is shown, so the first layout already
    // runs at the final width.
    view->resize(size);
    for (int i = 0; i < count; ++i)
        Access::appendItem(*view, ChatTranscriptView::Tool, height);
    view->show();
    // Posted events only: the layout settles while the first window sync waits for the
    // test to scroll, however slow the machine.
    for (int pass = 0; pass < 4; ++pass)
        QCoreApplication::sendPostedEvents();
    return view;
}

// Returns once the pending window sync has run and its layout settled.
bool settle(ChatTranscriptView &view)
{
    // A single shot timer turns inactive when it fires, which is the sign waited for here. An idle
    // timer passes at once, so a test must first do something that starts a sync, such as
    // scrolling. A missing timer, or one still active after 2000 ms, gives false.
    QTimer *timer = windowSyncTimer(view);
    if (!timer || !QTest::qWaitFor([timer] { return !timer->isActive(); }, 2000))
        return false;
    // Handles the layout events that the sync has left in the queue, so geometry read after this
    // is up to date.
    QCoreApplication::processEvents();
    return true;
}

// As settle, for a window that measures many replayed rows first: however slow the machine,
// it waits until they are all measured.
bool settleMeasured(ChatTranscriptView &view)
{
    // Thirty rounds of at most 2000 ms each limit the wait to about a minute, so a sync that never
    // ends fails the test instead of hanging it.
    for (int round = 0; round < 30; ++round) {
        if (settle(view))
            return true;
    }
    return false;
}

// Setting the value emits the scroll bar's change signal directly, so a follow flag can be checked
// right after the call, while widgets need a settle first. Values outside the range are clamped,
// and setting the current value again emits nothing.
void scrollTo(ChatTranscriptView &view, int value)
{
    view.verticalScrollBar()->setValue(value);
}

QWidget *column(ChatTranscriptView &view)
{
    // The search is recursive, so it works however deep the column sits below the view. It depends
    // on the object name, as do the two lookups below.
    return view.findChild<QWidget *>(QStringLiteral("chatTranscriptColumn"));
}

QWidget *tailSpacer(ChatTranscriptView &view)
{
    return view.findChild<QWidget *>(QStringLiteral("chatTailSpacer"));
}

QToolButton *jumpButton(ChatTranscriptView &view)
{
    return view.findChild<QToolButton *>(QStringLiteral("chatJumpBottom"));
}

// The holder's top and bottom in the viewport's coordinates.
std::pair<int, int> holderSpan(ChatTranscriptView &view, const ChatTranscriptView::Item &item)
{
    // Zero is the top edge of the viewport, so rows scrolled off above have negative values. An 80
    // px holder that starts 30 px above the edge gives {-30, 50}. The bottom is exclusive: with no
    // gap it equals the top of the next row.
    const QPoint top = item.holder->mapTo(view.viewport(), QPoint(0, 0));
    return {top.y(), top.y() + item.holder->height()};
}

// Appends row `i` of a replayed history: a user bubble, or an answer (every fifth with a
// fenced block when `code` is set).
void appendReplayed(ChatTranscriptView &view, bool user, int i, bool code)
{
    // The text is repeated one to five times, so row heights differ and an estimate can't be right
    // for all rows by chance. Row 7 gets 1 + 7 % 5 = 3 copies.
    const QString words = QStringLiteral("Row %1 says something long enough to wrap a little. ")
                              .arg(i)
                              .repeated(1 + i % 5);
    if (user) {
        view.appendUserMessage(words, QStringLiteral("task-%1").arg(i));
        return;
    }
    QString text = words + QStringLiteral("\n\n") + words.left(40);
    // Only answers get here, so where even rows are user bubbles the code blocks fall on rows 1,
    // 11, 21 and so on; rows 6 and 16 have already returned above.
    if (code && i % 5 == 1)
        text += QStringLiteral("\n\n```cpp\nint row = %1;\nreturn row;\n```\n").arg(i);
    view.appendBubble(QStringLiteral("assistant"), QString(), text);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the table for the
// slot of the same name. A column's name and type must match the QFETCH that reads it.
class TestTranscriptWindow : public QObject
{
    Q_OBJECT
private slots:
    void smallTranscriptKeepsEveryRow()
    {
        // 23 rows is one fewer than the smallest count in the next test, where rows are released.
        // The two tests together pin the limit at which releasing begins.
        auto view = makeView(23);
        QScrollBar *bar = view->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        // Walks up in steps of 100 px and settles after each, so the sync gets a chance to release
        // rows at many positions, not just at the two ends.
        for (int value = bar->maximum(); value >= 0; value -= 100) {
            scrollTo(*view, value);
            QVERIFY(settle(*view));
            for (const auto &item : Access::items(*view)) {
                QVERIFY(item.realized);
                QVERIFY(item.widget);
            }
        }
    }

    // 24 is the first count at which rows may lose their widgets; 200 checks the same rules on a
    // long transcript.
    void farRowsReleasedAtMeasuredHeight_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("24 items") << 24;
        QTest::newRow("200 items") << 200;
    }
    void farRowsReleasedAtMeasuredHeight()
    {
        QFETCH(int, count);
        auto view = makeView(count);
        QScrollBar *bar = view->verticalScrollBar();
        // Kept from before any row is released. If a released row reserved a different height than
        // its widget had, the range would change and the comparison after settling would fail.
        const int maximum = bar->maximum();
        scrollTo(*view, maximum);
        QVERIFY(settle(*view));
        QCOMPARE(bar->maximum(), maximum);

        const auto &items = Access::items(*view);
        // Even with 24 rows, some 1920 px are stacked and 400 px shown, so at the bottom the first
        // row ends more than 1400 px above the viewport.
        QVERIFY(!items.first().realized);
        int released = 0;
        for (int i = 0; i < items.size(); ++i) {
            const auto &item = items.at(i);
            const auto [top, bottom] = holderSpan(*view, item);
            if (item.realized) {
                QVERIFY(item.widget);
                continue;
            }
            ++released;
            // A row may be released only when it lies more than 650 px outside the 400 px
            // viewport, on either side. Still, not every row out there has to be released, since
            // the last ten are kept.
            QVERIFY2(bottom < -650 || top > 400 + 650, qPrintable(QString::number(i)));
            QVERIFY(!item.widget);
            QVERIFY(item.cachedHeight >= 20);
            // The content's 80 px plus the holder's margins.
            const QMargins margins = item.holder->layout()->contentsMargins();
            QCOMPARE(item.cachedHeight, 80 + margins.top() + margins.bottom());
            // The holder stays in the layout at this height after its widget is gone, which is
            // what keeps the rows below it in place.
            QCOMPARE(item.holder->height(), item.cachedHeight);
        }
        QVERIFY(released > 0);
        // Rows well inside the band stay.
        for (const auto &item : items) {
            const auto [top, bottom] = holderSpan(*view, item);
            // The opposite check uses 600 px, so 1000 is 400 + 600. The 50 px between the two
            // limits leave room for rows right at the edge of the band.
            if (bottom > -600 && top < 1000)
                QVERIFY(item.realized);
        }
    }

    void widthChangeForgetsMeasuredHeights()
    {
        // Row 0 has to be released and measured before the resize, else there would be no stored
        // height to forget.
        auto view = makeView(200);
        scrollTo(*view, view->verticalScrollBar()->maximum());
        QVERIFY(settle(*view));
        const auto &first = Access::items(*view).first();
        QVERIFY(!first.realized);
        const int reserved = first.holder->height();
        QVERIFY(first.cachedHeight >= 20);
        view->resize(500, 400);
        QCoreApplication::processEvents();
        // A height measured at 600 px need not hold at 500 px, where text wraps differently, so it
        // goes back to 0.
        QCOMPARE(Access::items(*view).first().cachedHeight, 0);
        // The holder keeps the space until the row is realised again.
        QCOMPARE(Access::items(*view).first().holder->height(), reserved);
    }

    void lastTenStayRealisedAtTop()
    {
        auto view = makeView(200);
        scrollTo(*view, 0);
        QVERIFY(settle(*view));
        const auto &items = Access::items(*view);
        // From the top, rows 190 to 199 start more than 15000 px below the viewport, far outside
        // the band, so only their place among the last ten can keep them.
        for (int i = 0; i < items.size(); ++i) {
            if (i >= 190)
                QVERIFY2(items.at(i).realized && items.at(i).widget, qPrintable(QString::number(i)));
        }
        QVERIFY(!items.at(100).realized);
        // Row 189 is the first one outside the last ten, so this fixes the count exactly; row 100
        // is a plain row in the middle.
        QVERIFY(!items.at(189).realized);
    }

    void liveRowsStayRealised_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("streaming");
        QTest::newRow("running tool") << int(ChatTranscriptView::Tool) << true << false;
        QTest::newRow("streaming assistant") << int(ChatTranscriptView::Assistant) << false << true;
        QTest::newRow("status") << int(ChatTranscriptView::Status) << false << false;
        QTest::newRow("turn error") << int(ChatTranscriptView::TurnError) << false << false;
        // The control case: the same kind as the first row of the table but not running, so it
        // shows that the flag and not the kind keeps a tool row.
        QTest::newRow("finished tool is released") << int(ChatTranscriptView::Tool) << false << false;
    }
    void liveRowsStayRealised()
    {
        QFETCH(int, kind);
        QFETCH(bool, running);
        QFETCH(bool, streaming);
        // Built by hand instead of with makeView, because the kind and flags of row 5 must be set
        // before the view is shown and can sync.
        auto view = std::make_unique<ChatTranscriptView>(chatServicesOfApp());
        view->setMotionEnabled(false);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view->resize(600, 400);
        for (int i = 0; i < 200; ++i)
            Access::appendItem(*view, i == 5 ? Kind(kind) : ChatTranscriptView::Tool, 80);
        // This reference points into the item list, so it is used before anything else is
        // appended, which could move the list's storage.
        auto &live = Access::items(*view)[5];
        live.running = running;
        live.streaming = streaming;
        view->show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // 200 rows of 80 px make 16000 px, so a range above 10000 shows that the layout has run
        // and that row 5 will be far outside the band.
        QVERIFY(view->verticalScrollBar()->maximum() > 10000);
        scrollTo(*view, view->verticalScrollBar()->maximum());
        QVERIFY(settle(*view));
        const bool kept = running || streaming || kind == ChatTranscriptView::Status
                          || kind == ChatTranscriptView::TurnError;
        QCOMPARE(Access::items(*view).at(5).realized, kept);
        QCOMPARE(Access::items(*view).at(5).widget != nullptr, kept);
        // Row 4 is a finished tool right above the live one. Its release proves that the sync did
        // reach this part of the transcript.
        QVERIFY(!Access::items(*view).at(4).realized);
    }

    void releasedRowRealisedAgain()
    {
        auto view = makeView(200);
        scrollTo(*view, view->verticalScrollBar()->maximum());
        QVERIFY(settle(*view));
        // Makes sure the row really was released, so that the checks below see a widget that was
        // built again and not one that never left.
        QVERIFY(!Access::items(*view).at(0).realized);
        scrollTo(*view, 0);
        QVERIFY(settle(*view));
        const auto &first = Access::items(*view).at(0);
        QVERIFY(first.realized);
        QVERIFY(first.widget);
        // The holder outlives its widget: the new content goes into the same holder, so the row
        // keeps its place in the layout.
        QCOMPARE(first.widget->parentWidget(), first.holder);
        // The fixed height of the released row is lifted.
        QCOMPARE(first.holder->minimumHeight(), 0);
        // 16777215 is Qt's default maximum for a widget, meaning no limit. Together with the
        // minimum of 0 it lets the row grow and shrink with its content again.
        QCOMPARE(first.holder->maximumHeight(), 16777215);
    }

    // Rows realised and released while the scroll value keeps moving faster than the sync.
    void syncKeepsUpWithSteadyScrolling()
    {
        auto view = makeView(300);
        QScrollBar *bar = view->verticalScrollBar();
        scrollTo(*view, 0);
        QVERIFY(settle(*view));
        QVERIFY(!Access::items(*view).at(150).realized);

        // Leaves out the last ten rows, which keep their widgets wherever the view is. For the
        // others it wants a widget on each row in sight and none on rows far above.
        const auto check = [&] {
            const auto &items = Access::items(*view);
            for (int i = 0; i < items.size() - 10; ++i) {
                const auto &item = items.at(i);
                const auto [top, bottom] = holderSpan(*view, item);
                if (bottom > 0 && top < view->viewport()->height() && !item.realized)
                    return false;
                // Much looser than the 650 px band, because the scroll position moves on between
                // two syncs and rows just past the band may still wait for their release.
                if (bottom < -1500 && item.realized)
                    return false;
            }
            return true;
        };
        bool checkedWhileMoving = false;
        for (int move = 1; move <= 150; ++move) {
            // Moves come about every 5 ms, faster than the 16 ms timer. A sync that restarted its
            // timer on each move would never get to run, and blank rows would scroll into view.
            bar->setValue(bar->value() + 40);
            QTest::qWait(5);
            // After 60 moves the view has gone 2400 px, past the rows realised at the top, so what
            // is visible now must have been realised on the way. From there every tenth move is
            // checked.
            if (move >= 60 && move % 10 == 0) {
                QVERIFY2(check(), qPrintable(QStringLiteral("move %1 at %2").arg(move).arg(bar->value())));
                checkedWhileMoving = true;
            }
        }
        QVERIFY(checkedWhileMoving);
        // The 150 moves ask for 6000 px in all. This guards against a value that got stuck, with
        // which the checks would have proved little.
        QVERIFY(bar->value() > 3000);
    }

    void removalFixesIndices_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("expected");
        const char *names[] = {"stream", "status", "thinking", "error"};
        for (int which = 0; which < 4; ++which) {
            // The stored index is 5 in each case. Removing row 3 shifts it to 4, removing row 5
            // itself clears it to -1, and removing row 6 leaves it at 5.
            QTest::addRow("%s: item before", names[which]) << which << 3 << 4;
            QTest::addRow("%s: the item", names[which]) << which << 5 << -1;
            QTest::addRow("%s: item after", names[which]) << which << 6 << 5;
        }
    }
    void removalFixesIndices()
    {
        QFETCH(int, which);
        QFETCH(int, removed);
        QFETCH(int, expected);
        auto view = makeView(8);
        // Only the index under test is set, so the comparison below also catches a removal that
        // writes to one of the other three.
        int indices[4] = {-1, -1, -1, -1};
        indices[which] = 5;
        Access::setIndices(*view, indices[0], indices[1], indices[2], indices[3]);
        QWidget *holder = Access::items(*view).at(removed).holder;
        view->removeItemAt(removed);
        QCOMPARE(view->itemCount(), 7);
        const int after[4] = {Access::streamIndex(*view), Access::statusIndex(*view),
                              Access::thinkingIndex(*view), Access::errorIndex(*view)};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(after[i], i == which ? expected : -1);
        for (const auto &item : Access::items(*view))
            QVERIFY(item.holder != holder);
        // The pointer is still used after the removal, so this relies on the holder not being
        // deleted at once and on it still having its parent. It must be out of the layout already,
        // or it would go on taking up space.
        QVERIFY(holder->parentWidget()->layout()->indexOf(holder) < 0);
        // Out of range is ignored.
        view->removeItemAt(7);
        view->removeItemAt(-1);
        // With seven rows left the last index is 6, so 7 is the nearest value past the end and -1
        // the nearest before the start.
        QCOMPARE(view->itemCount(), 7);
    }

    void clearResetsButKeepsFollowing()
    {
        auto view = makeView(30);
        QScrollBar *bar = view->verticalScrollBar();
        view->scrollToBottomIfNeeded(true);
        view->setTurnGenerating(true);
        QCoreApplication::processEvents();
        // 200 px above the end is far enough to stop following, so the flag is off before the
        // clear.
        scrollTo(*view, bar->maximum() - 200);
        QVERIFY(!Access::followBottom(*view));
        // Four different values, none of them -1, so each reset below is a visible change.
        Access::setIndices(*view, 1, 2, 3, 4);
        view->clear();
        QCOMPARE(view->itemCount(), 0);
        QCOMPARE(Access::streamIndex(*view), -1);
        QCOMPARE(Access::statusIndex(*view), -1);
        QCOMPARE(Access::thinkingIndex(*view), -1);
        QCOMPARE(Access::errorIndex(*view), -1);
        QCOMPARE(tailSpacer(*view)->height(), 0);
        QVERIFY(!Access::turnGenerating(*view));
        // The flag keeps the value it had, here off. Emptying the view shrinks the range to
        // nothing, which must not count as the user having come back to the bottom.
        QVERIFY(!Access::followBottom(*view));
        // The column holds only the spacer and the stretch again.
        QCOMPARE(column(*view)->layout()->count(), 2);
        // A new item goes before the tail spacer, first in the first group.
        Access::appendItem(*view, ChatTranscriptView::User, 40);
        QWidget *first = Access::items(*view).first().holder;
        QCOMPARE(first->parentWidget()->layout()->indexOf(first), 0);
        // The old groups are gone as well, so the new row opens a group at index 0 and pushes the
        // spacer to index 1.
        QCOMPARE(column(*view)->layout()->indexOf(first->parentWidget()), 0);
        QCOMPARE(column(*view)->layout()->indexOf(tailSpacer(*view)), 1);
    }

    // Rows live in groups of 64 inside the column: across a group's edge they still stack
    // without gap or overlap, and a group whose rows are all removed leaves the column.
    void groupsStackRowsInOrder_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("groups");
        QTest::newRow("one full group") << 64 << 1;
        QTest::newRow("one row over") << 65 << 2;
        // 130 rows fill two groups of 64 and leave 2 rows for a third.
        QTest::newRow("three groups") << 130 << 3;
    }
    void groupsStackRowsInOrder()
    {
        QFETCH(int, count);
        QFETCH(int, groups);
        auto view = makeView(count, 30);
        const auto &items = Access::items(*view);
        QSet<QWidget *> parents;
        for (int i = 0; i < items.size(); ++i) {
            parents.insert(items.at(i).holder->parentWidget());
            // Compared over all neighbours, so the step from row 63 to row 64, where the parent
            // changes, is held to the same rule as rows inside one group.
            if (i > 0)
                QCOMPARE(holderSpan(*view, items.at(i)).first,
                         holderSpan(*view, items.at(i - 1)).second);
        }
        QCOMPARE(int(parents.size()), groups);
        // The groups, the tail spacer and the stretch.
        QCOMPARE(column(*view)->layout()->count(), groups + 2);

        // The last group's rows removed, its group goes; the next row starts a new one.
        const int inLast = count - (groups - 1) * 64;
        // Removes from the end: 65 rows leave 1 to remove, 130 leave 2, and 64 mean all rows. In
        // that last case the column is down to the spacer and the stretch, and the next row has to
        // build its first group.
        for (int i = 0; i < inLast; ++i)
            view->removeItemAt(view->itemCount() - 1);
        QCOMPARE(column(*view)->layout()->count(), groups - 1 + 2);
        Access::appendItem(*view, ChatTranscriptView::Tool, 30);
        QCOMPARE(column(*view)->layout()->count(), groups + 2);
        // The new group goes after the remaining groups and before the spacer.
        QCOMPARE(column(*view)->layout()->indexOf(Access::items(*view).last().holder->parentWidget()),
                 groups - 1);
    }

    void columnPad_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("pad");
        QTest::newRow("399") << 399 << 8;
        // The side padding changes at exactly 400 px: 8 px below it, 11 px from there on.
        QTest::newRow("400") << 400 << 11;
        QTest::newRow("0") << 0 << 8;
    }
    void columnPad()
    {
        QFETCH(int, width);
        QFETCH(int, pad);
        QCOMPARE(ChatTranscriptView::columnPadFor(width), pad);
    }

    void columnWidth_data()
    {
        QTest::addColumn<int>("maxWidth");
        QTest::addColumn<int>("viewport");
        QTest::addColumn<int>("expected");
        // Two pads of 8 px use up all of the 16 px, so the result falls back to the full viewport
        // width instead of 0.
        QTest::newRow("padding does not fit") << 0 << 16 << 16;
        // The result never drops below 1 in these cases, even for a width of zero or less.
        QTest::newRow("zero") << 0 << 0 << 1;
        QTest::newRow("negative") << 0 << -5 << 1;
        // A maximum of 0 means no limit, so only the padding is taken off: 1000 - 2 * 11 = 978.
        QTest::newRow("no maximum") << 0 << 1000 << 978;
        QTest::newRow("maximum applies") << 720 << 1000 << 720;
        // The smaller value wins: 700 - 22 = 678 is less than 720.
        QTest::newRow("maximum above room") << 720 << 700 << 678;
    }
    void columnWidth()
    {
        QFETCH(int, maxWidth);
        QFETCH(int, viewport);
        QFETCH(int, expected);
        ChatTranscriptView view(chatServicesOfApp());
        view.setColumnMaxWidth(maxWidth);
        QCOMPARE(view.columnWidthFor(viewport), expected);
    }

    void columnCentredOrFilling_data()
    {
        QTest::addColumn<int>("viewport");
        QTest::addColumn<int>("columnWidth");
        QTest::addColumn<int>("columnX");
        QTest::addColumn<int>("content");
        // The 720 px column leaves 280 px, half of it on each side, so x is 140. The padding lies
        // inside the column, which leaves 720 - 22 = 698 px for the rows.
        QTest::newRow("centred in 1000") << 1000 << 720 << 140 << 698;
        QTest::newRow("filling 700") << 700 << 700 << 0 << 678;
    }
    void columnCentredOrFilling()
    {
        QFETCH(int, viewport);
        QFETCH(int, columnWidth);
        QFETCH(int, columnX);
        QFETCH(int, content);
        // Two rows of 40 px fit into 400 px, and the scroll bar is not forced on, so the viewport
        // has the full width the table counts on.
        auto view = makeView(2, 40, QSize(viewport, 400), false);
        view->setColumnMaxWidth(720);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(view->viewport()->width(), viewport);
        QWidget *col = column(*view);
        QCOMPARE(col->width(), columnWidth);
        QCOMPARE(col->x(), columnX);
        const QMargins pad = col->layout()->contentsMargins();
        QCOMPARE(pad, QMargins(11, 4, 11, 12));
        QCOMPARE(col->width() - pad.left() - pad.right(), content);
        QCOMPARE(Access::items(*view).first().holder->width(), content);
    }

    void narrowViewportPadding()
    {
        auto view = makeView(1, 40, QSize(300, 400), false);
        QCOMPARE(column(*view)->layout()->contentsMargins(), QMargins(8, 4, 8, 12));
        // Crossing the 400 px limit by a resize has to update the margins of the existing column,
        // not just those set when it was built.
        view->resize(500, 400);
        QCoreApplication::processEvents();
        QCOMPARE(column(*view)->layout()->contentsMargins(), QMargins(11, 4, 11, 12));
    }

    void tailSpacerHeight_data()
    {
        QTest::addColumn<int>("viewport");
        QTest::addColumn<int>("expected");
        // The table fits a fifth of the viewport held between 80 and 240. Here 300 / 5 = 60 is
        // raised to 80, and 2000 / 5 = 400 is cut to 240.
        QTest::newRow("300") << 300 << 80;
        QTest::newRow("800") << 800 << 160;
        QTest::newRow("2000") << 2000 << 240;
        // Without a viewport height there is no spacer at all; the lower limit of 80 does not
        // apply.
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("negative") << -10 << 0;
        QTest::newRow("half rounds up") << 1002 << 200;
    }
    void tailSpacerHeight()
    {
        QFETCH(int, viewport);
        QFETCH(int, expected);
        QCOMPARE(ChatTranscriptView::cursorTailSpacerHeight(viewport), expected);
    }

    void fitTerminal_data()
    {
        QTest::addColumn<int>("blocks");
        QTest::addColumn<int>("height");
        QTest::newRow("1 block") << 1 << 57;
        QTest::newRow("4 blocks") << 4 << 87;
        // Three more blocks add 30 px between the first two rows. At that rate 20 blocks would
        // need 247 px, so the 180 px here show that growth is held back.
        QTest::newRow("20 blocks") << 20 << 180;
    }
    void fitTerminal()
    {
        QFETCH(int, blocks);
        QFETCH(int, height);
        ChatTranscriptView view(chatServicesOfApp());
        QPlainTextEdit edit;
        QStringList lines;
        for (int i = 0; i < blocks; ++i)
            lines << QStringLiteral("line %1").arg(i);
        edit.setPlainText(lines.join(QLatin1Char('\n')));
        QCOMPARE(edit.document()->blockCount(), blocks);
        view.fitTerminal(&edit);
        QCOMPARE(edit.height(), height);
        // Equal minimum and maximum mean the height is fixed, so a surrounding layout can't
        // stretch or squeeze the editor.
        QCOMPARE(edit.minimumHeight(), height);
        QCOMPARE(edit.maximumHeight(), height);
        // What doesn't fit is cut off at the top: the newest lines stay in sight.
        QCOMPARE(edit.verticalScrollBar()->value(), edit.verticalScrollBar()->maximum());
        // A null editor must be accepted without a crash; there is no result to compare.
        view.fitTerminal(nullptr);
    }

    // A history replay appends many rows before the layout runs: the view still ends at
    // the bottom, and only the rows there keep their widgets.
    void replayBatchEndsAtBottom()
    {
        auto view = makeView(0);
        // The result is not checked: this only lets a sync started by showing the empty view pass,
        // so that the batch begins with a quiet timer.
        settle(*view);
        for (int i = 0; i < 60; ++i)
            view->appendBubble(QStringLiteral("assistant"), QString(),
                               QStringLiteral("Answer %1, long enough to take a line or two. ").arg(i)
                                   .repeated(1 + i % 4));
        // The sync after the batch, and the one the grown range brings.
        QVERIFY(settleMeasured(*view));
        // Longer than the 16 ms interval, so a sync that follows from the first one gets time to
        // start before the next wait looks at the timer.
        QTest::qWait(20);
        QVERIFY(settleMeasured(*view));
        const QScrollBar *bar = view->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        const QList<ChatTranscriptView::Item> &items = Access::items(*view);
        for (int i = 0; i < items.size(); ++i) {
            if (!items.at(i).widget)
                continue;
            const auto [top, bottom] = holderSpan(*view, items.at(i));
            // The sync places the band by measured and estimated heights, so a row at its
            // edge may be off by a little.
            QVERIFY2(i >= items.size() - 10 || (bottom >= -900 && top <= 400 + 900),
                     qPrintable(QStringLiteral("row %1 kept at %2").arg(i).arg(top)));
        }

        // Rows released before the layout sized them come back at the height they kept,
        // so nothing below them moves.
        QList<int> kept;
        // Realised rows are marked -1, which no holder height can equal. The comparison of the
        // first five rows therefore also fails if one of them had not been released.
        for (const ChatTranscriptView::Item &item : items)
            kept.append(item.realized ? -1 : item.cachedHeight);
        QVERIFY(kept.first() > 0);
        scrollTo(*view, 0);
        QVERIFY(settleMeasured(*view));
        QVERIFY(Access::items(*view).first().realized);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(Access::items(*view).at(i).holder->height(), kept.at(i));
    }

    // A replayed history appends many rows in one pass: each gets its widget at once, and
    // once the window settles every released row comes back at the height it kept.
    void replayedRowsComeBackAtTheirHeight_data()
    {
        QTest::addColumn<int>("shape");
        QTest::newRow("answers") << 0;
        QTest::newRow("bubbles") << 1;
        QTest::newRow("bubbles, answers and code") << 2;
    }

    void replayedRowsComeBackAtTheirHeight()
    {
        QFETCH(int, shape);
        auto view = makeView(0);
        settle(*view);
        for (int i = 0; i < 70; ++i) {
            const bool user = shape == 1 || (shape == 2 && i % 2 == 0);
            appendReplayed(*view, user, i, shape == 2);
            const ChatTranscriptView::Item &item = Access::items(*view).last();
            // Checked inside the loop, before any event runs: the append itself must build the
            // widget, even for rows that the sync releases later.
            QVERIFY(item.widget);
            QCOMPARE(item.widget->objectName(),
                     user ? QStringLiteral("chatUserWrap") : QStringLiteral("chatAssistantBlock"));
        }
        QVERIFY(settleMeasured(*view));
        QTest::qWait(20);
        QVERIFY(settleMeasured(*view));
        QList<int> kept;
        for (const ChatTranscriptView::Item &item : Access::items(*view))
            kept.append(item.realized ? -1 : item.cachedHeight);
        // At most 40 of the 70 rows may still have widgets, so at least 30 have a kept height to
        // compare below.
        QCOMPARE(kept.count(-1) <= 40, true);
        const QScrollBar *bar = view->verticalScrollBar();
        // The three targets are worked out once, before the first scroll, and lie at the top, at
        // one third and at two thirds of the range.
        for (int value : {0, bar->maximum() / 3, 2 * bar->maximum() / 3}) {
            scrollTo(*view, value);
            QVERIFY(settleMeasured(*view));
            const QList<ChatTranscriptView::Item> &items = Access::items(*view);
            for (int i = 0; i < items.size(); ++i) {
                // Only rows that were released before and are realised now say anything about the
                // kept height; rows marked -1 are passed over.
                if (items.at(i).realized && kept.at(i) > 0)
                    QVERIFY2(items.at(i).holder->height() == kept.at(i),
                             qPrintable(QStringLiteral("row %1: %2, kept %3")
                                            .arg(i).arg(items.at(i).holder->height()).arg(kept.at(i))));
            }
        }
    }

    // Rows that arrive in bulk are measured once the bulk ends, and then all of them; the
    // view still follows the bottom.
    void bulkRowsMeasuredWhenTheBulkEnds()
    {
        auto view = makeView(0);
        settle(*view);
        view->setBulkAppend(true);
        for (int i = 0; i < 60; ++i)
            appendReplayed(*view, i % 2 == 0, i, true);
        QVERIFY(settleMeasured(*view));
        QTest::qWait(20);
        QVERIFY(settleMeasured(*view));
        // The sync has run twice by now, so rows still without a measured height show that the
        // bulk flag holds the measuring back.
        QVERIFY(Access::unmeasuredCount(*view) > 0);
        view->setBulkAppend(false);
        QVERIFY(settleMeasured(*view));
        QTest::qWait(20);
        QVERIFY(settleMeasured(*view));
        // Covers all 60 rows, also those far from the viewport, which a sync by visibility alone
        // would leave unmeasured.
        QCOMPARE(Access::unmeasuredCount(*view), 0);
        QVERIFY(Access::followBottom(*view));
        const QScrollBar *bar = view->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
    }

    // Rows replayed above the viewport are measured after the view has left the bottom:
    // what the user looks at stays where it is.
    void measuringRowsAboveKeepsTheViewStill()
    {
        auto view = makeView(0);
        settle(*view);
        for (int i = 0; i < 80; ++i)
            appendReplayed(*view, i % 2 == 0, i, true);
        // Posted events give the rows a first layout but don't run timers, so the pending sync has
        // not measured the rows above yet. With a settle here there would be nothing left to
        // shift.
        for (int pass = 0; pass < 4; ++pass)
            QCoreApplication::sendPostedEvents();
        QScrollBar *bar = view->verticalScrollBar();
        QVERIFY(bar->maximum() > 2000);
        scrollTo(*view, bar->maximum() / 2);
        QVERIFY(!Access::followBottom(*view));
        const QList<ChatTranscriptView::Item> &items = Access::items(*view);
        // The anchor is the first row that starts within the top 200 px of the viewport, and so
        // one that stays in sight during the measuring.
        int anchor = -1;
        for (int i = 0; i < items.size() && anchor < 0; ++i) {
            const auto [top, bottom] = holderSpan(*view, items.at(i));
            if (top >= 0 && top < 200)
                anchor = i;
        }
        // Fails both when no anchor was found, which leaves -1, and for row 0, which has no rows
        // above it that could change height.
        QVERIFY(anchor > 0);
        const int before = holderSpan(*view, items.at(anchor)).first;
        QVERIFY(settleMeasured(*view));
        QTest::qWait(20);
        QVERIFY(settleMeasured(*view));
        // When rows above turn out taller or shorter than first laid out, the scroll value must
        // change by the same amount. If they grow by 30 px in all, the value has to grow by 30
        // too, or the anchor would slide down.
        QCOMPARE(holderSpan(*view, Access::items(*view).at(anchor)).first, before);
    }

    // Laid out again only when its width really changes.
    void fitBrowserKeepsLayoutAtSameWidth()
    {
        ChatTranscriptView view(chatServicesOfApp());
        QTextBrowser browser;
        browser.resize(300, 50);
        browser.setHtml(QStringLiteral("<p>one two three</p>"));
        view.fitBrowser(&browser);
        int layouts = 0;
        // Connected after the first fit, which may lay the text out, so the counter sees only what
        // the repeated fit causes.
        connect(browser.document()->documentLayout(), &QAbstractTextDocumentLayout::update,
                this, [&layouts] { ++layouts; });
        view.fitBrowser(&browser);
        QCOMPARE(layouts, 0);
        // Nor does theming it again in the same theme, as every stream repaint does.
        ChatTranscriptView::applyBrowserTheme(&browser, view.theme());
        ChatTranscriptView::applyBrowserTheme(&browser, view.theme());
        // The first theming may really change the browser, so the count starts over before the
        // call that must leave the layout alone.
        layouts = 0;
        ChatTranscriptView::applyBrowserTheme(&browser, view.theme());
        QCOMPARE(layouts, 0);
    }

    void fitBrowser_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("tiny");
        QTest::newRow("three paragraphs") << QStringLiteral("<p>one</p><p>two</p><p>three</p>") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("lower than 8 px") << QStringLiteral("<p style=\"font-size:1px\">.</p>") << true;
    }
    void fitBrowser()
    {
        QFETCH(QString, html);
        QFETCH(bool, tiny);
        ChatTranscriptView view(chatServicesOfApp());
        QTextBrowser browser;
        browser.resize(300, 50);
        browser.setHtml(html);
        // A margin the view has to clear: it must end at 0, or it would add to the height computed
        // below.
        browser.document()->setDocumentMargin(12);
        view.fitBrowser(&browser);
        QCOMPARE(browser.document()->documentMargin(), 0.0);
        // The layout's height is fractional and is rounded up, as rounding down could cut off the
        // last line.
        const int documentHeight = int(std::ceil(browser.document()->size().height()));
        // Proves that the tiny text really is lower than 8 px, so that this table row tests the
        // lower limit and not the ordinary case.
        if (tiny)
            QVERIFY(documentHeight < 8);
        // The height is at least 8 px and gets 2 px on top: a 5 px document gives 10, one of 41 px
        // gives 43.
        QCOMPARE(browser.height(), std::max(8, documentHeight) + 2);
        QCOMPARE(browser.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(browser.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        view.fitBrowser(nullptr);
    }

    void holderSpacing_data()
    {
        QTest::addColumn<int>("previous"); // -1: the first item
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("bottom");
        const int none = -1;
        using V = ChatTranscriptView;
        QTest::newRow("user first") << none << int(V::User) << 4 << 0;
        // For user, assistant and tool rows the gap above depends on the row before. A user row
        // gets 16 px here but 4 px as the first item.
        QTest::newRow("user after assistant") << int(V::Assistant) << int(V::User) << 16 << 0;
        QTest::newRow("assistant after user") << int(V::User) << int(V::Assistant) << 10 << 2;
        QTest::newRow("assistant after tool") << int(V::Tool) << int(V::Assistant) << 8 << 2;
        QTest::newRow("assistant first") << none << int(V::Assistant) << 8 << 2;
        // Consecutive tools stand without any gap, so they read as one block; after another kind
        // of row a tool gets 6 or 8 px.
        QTest::newRow("tool after tool") << int(V::Tool) << int(V::Tool) << 0 << 0;
        QTest::newRow("tool after assistant") << int(V::Assistant) << int(V::Tool) << 6 << 0;
        QTest::newRow("tool after user") << int(V::User) << int(V::Tool) << 8 << 0;
        QTest::newRow("tool first") << none << int(V::Tool) << 8 << 0;
        QTest::newRow("system") << int(V::User) << int(V::System) << 8 << 0;
        QTest::newRow("summary") << int(V::Tool) << int(V::Summary) << 12 << 4;
        QTest::newRow("status") << int(V::Assistant) << int(V::Status) << 8 << 4;
        QTest::newRow("thinking") << int(V::User) << int(V::Thinking) << 6 << 2;
        QTest::newRow("turn error") << int(V::Tool) << int(V::TurnError) << 10 << 6;
        // 42 matches no kind handled by the spacing rules and gets no margins on either side.
        QTest::newRow("unknown kind") << int(V::User) << 42 << 0 << 0;
    }
    void holderSpacing()
    {
        QFETCH(int, previous);
        QFETCH(int, kind);
        QFETCH(int, top);
        QFETCH(int, bottom);
        ChatTranscriptView view(chatServicesOfApp());
        // With -1 nothing is put in front, so the holder under test is the first item of an empty
        // view.
        if (previous >= 0)
            view.appendHolderItem(Kind(previous));
        const QWidget *holder = view.appendHolderItem(Kind(kind)).holder;
        QCOMPARE(holder->objectName(), QStringLiteral("chatItemHolder"));
        QCOMPARE(holder->layout()->contentsMargins(), QMargins(0, top, 0, bottom));
        QCOMPARE(holder->layout()->spacing(), 0);
    }

    void unknownKindRealisesAsSystemLine()
    {
        ChatTranscriptView view(chatServicesOfApp());
        // Adds a holder without content, so the text can be set first and the content then built
        // by an explicit call.
        auto &item = view.appendHolderItem(Kind(42));
        item.text = QStringLiteral("restored notice");
        QWidget *content = view.realizeContent(item);
        QVERIFY(content);
        QCOMPARE(content->objectName(), QStringLiteral("chatSystemLine"));
        QCOMPARE(qobject_cast<QLabel *>(content)->text(), QStringLiteral("restored notice"));
        // Deleted by the test while the view still exists. A widget takes itself out of its parent
        // when it is deleted, so the view can't delete it a second time.
        delete content;
    }

    void scrollingAwayShowsJumpButton()
    {
        auto view = makeView(20);
        QScrollBar *bar = view->verticalScrollBar();
        view->scrollToBottomIfNeeded(true);
        QVERIFY(Access::followBottom(*view));
        QToolButton *jump = jumpButton(*view);
        QVERIFY(jump->isHidden());

        // 60 px from the end stops the following, while 40 px further down turns it on again, so
        // the limit lies somewhere between the two.
        scrollTo(*view, bar->maximum() - 60);
        QVERIFY(!Access::followBottom(*view));
        QVERIFY(jump->isVisible());
        const QRect port = view->viewport()->geometry();
        QCOMPARE(jump->x(), port.x() + (port.width() - jump->width()) / 2);
        // It stands below the text in a strip of its own, covering no line.
        QCOMPARE(jump->y(), port.y() + port.height() + 4);
        QVERIFY(!jump->geometry().intersects(port));

        // The maximum is read again because the button's strip can change the viewport's height,
        // and with it the range.
        scrollTo(*view, bar->maximum() - 40);
        QVERIFY(Access::followBottom(*view));
        QVERIFY(jump->isHidden());

        // The button brings the view back.
        scrollTo(*view, 0);
        QVERIFY(jump->isVisible());
        QTest::mouseClick(jump, Qt::LeftButton);
        // Compared without waiting, which works because makeView has turned motion off.
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(Access::followBottom(*view));
        QVERIFY(jump->isHidden());
    }

    void forcedScroll_data()
    {
        QTest::addColumn<int>("left");
        QTest::addColumn<bool>("motion");
        QTest::addColumn<bool>("animates");
        QTest::newRow("10 px left jumps") << 10 << true << false;
        // Only the middle distance animates. Very short and long ways jump even with motion on,
        // and without motion the same 300 px jump too.
        QTest::newRow("300 px left animates") << 300 << true << true;
        QTest::newRow("300 px left without motion jumps") << 300 << false << false;
        QTest::newRow("600 px left jumps") << 600 << true << false;
    }
    void forcedScroll()
    {
        QFETCH(int, left);
        QFETCH(bool, motion);
        QFETCH(bool, animates);
        auto view = makeView(20);
        view->setMotionEnabled(motion);
        QScrollBar *bar = view->verticalScrollBar();
        scrollTo(*view, bar->maximum() - left);
        view->scrollToBottomIfNeeded(true);
        QVERIFY(Access::followBottom(*view));
        // A running animation is a child of the scroll bar, so its presence there tells the two
        // ways of scrolling apart. This is read before the event loop runs, while the value is
        // still short of the end.
        auto *animation = bar->findChild<QPropertyAnimation *>();
        QCOMPARE(animation != nullptr, animates);
        if (animates) {
            QVERIFY(bar->value() < bar->maximum());
            QCOMPARE(animation->duration(), 120);
            QCOMPARE(animation->easingCurve().type(), QEasingCurve::OutCubic);
            QTRY_COMPARE(bar->value(), bar->maximum());
            // The finished animation must also go away, or each forced scroll would leave another
            // one on the bar. The check retries, as the deletion may come later than the last
            // step.
            QTRY_VERIFY(!bar->findChild<QPropertyAnimation *>());
        } else {
            QCOMPARE(bar->value(), bar->maximum());
        }
    }

    void unforcedScrollFollowsOnlyAtBottom()
    {
        auto view = makeView(20);
        QScrollBar *bar = view->verticalScrollBar();
        scrollTo(*view, 100);
        view->scrollToBottomIfNeeded(false);
        QCOMPARE(bar->value(), 100);
        // 30 px short of the end still counts as following, so the unforced call closes the gap;
        // at 100 above it had to leave the reader's position alone.
        scrollTo(*view, bar->maximum() - 30);
        view->scrollToBottomIfNeeded(false);
        QCOMPARE(bar->value(), bar->maximum());
    }

    void turnGeneratingOpensSpacer()
    {
        auto view = makeView(20);
        QScrollBar *bar = view->verticalScrollBar();
        // Starts away from the bottom, so the jump to the end and the follow flag below can only
        // come from the turn starting.
        scrollTo(*view, 0);
        view->setTurnGenerating(true);
        QVERIFY(Access::turnGenerating(*view));
        // The 400 px viewport gives 400 / 5 = 80 px, and 160 px once it is resized to 800.
        QCOMPARE(tailSpacer(*view)->height(), ChatTranscriptView::cursorTailSpacerHeight(400));
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(Access::followBottom(*view));

        // Unchanged and on: the spacer follows the viewport.
        view->resize(600, 800);
        QCoreApplication::processEvents();
        QCOMPARE(tailSpacer(*view)->height(), 160);

        view->setTurnGenerating(false);
        QVERIFY(!Access::turnGenerating(*view));
        QCOMPARE(tailSpacer(*view)->height(), 0);
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included below it, where the full definition is known.
VORLIX_UI_TEST_MAIN(TestTranscriptWindow)

#include "tst_transcript_window.moc"
