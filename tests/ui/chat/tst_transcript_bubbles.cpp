/*
 * Drives ChatTranscriptView through its user message bubbles: width metrics, hover actions, inline
 * editing, task ids and checkpoint marks. Apart from mapping, which calls a static function with
 * no view, the tests build a fresh view with makeView, append messages, then reach the inner
 * widgets by object name through wrapOf and part. Rows are addressed by position, so index 0 is
 * the first message appended. Results are read from the widgets, from signal spies, or from the
 * view's own item list through Access.
 */
#include "support/ChatTestServices.h"
#include "support/ChatTranscriptTestAccess.h"
#include "ui/chat/ChatTranscriptView.h"

#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

using Access = ChatTranscriptTestAccess;
using View = ChatTranscriptView;

namespace {

// With motion off, overlayFollowsHover can compare opacities right after it sends an event,
// without waiting for an animation. The events are processed once so that pending show and layout
// work runs before a test reads geometry.
std::unique_ptr<View> makeView()
{
    auto view = std::make_unique<View>(chatServicesOfApp());
    view->setMotionEnabled(false);
    view->resize(700, 500);
    view->show();
    QCoreApplication::processEvents();
    return view;
}

// The index must belong to an item already appended; there is no fallback for one out of range.
QWidget *wrapOf(View &view, int index)
{
    return Access::items(view).at(index).widget;
}

// Searches the whole subtree of the row, not only its direct children, and gives null when no
// descendant has both the name and the type. The object names are the contract with the view:
// rename one there and it must change here.
template <typename T = QWidget>
T *part(View &view, int index, const char *name)
{
    return wrapOf(view, index)->findChild<T *>(QLatin1String(name));
}

// A widget without an effect paints normally, so a missing effect counts as 1.0.
double overlayOpacity(View &view, int index)
{
    auto *overlay = part(view, index, "chatUserActions");
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(overlay->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

// The editor is built when an edit first begins.
bool editOpen(View &view, int index)
{
    // Before the first edit part returns null, so the pointer is tested first. isVisibleTo asks
    // only about visibility up to the row, so the state of the window around it does not matter.
    QWidget *edit = part(view, index, "chatUserEdit");
    return edit && edit->isVisibleTo(wrapOf(view, index));
}

} // namespace

// QTest runs the private slots, and a slot named with the suffix _data feeds its rows to the slot
// without it, so both names must change together.
class TestTranscriptBubbles : public QObject
{
    Q_OBJECT

private slots:
    // The text width is the row width less the indent less 24: for 600 that is 600 - 48 - 24 =
    // 528. The indent does not simply scale with the width, as 300 and 480 share 32.
    void metrics_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("indent");
        QTest::addColumn<int>("textWidth");
        QTest::newRow("300") << 300 << 32 << 300 - 32 - 24;
        QTest::newRow("480") << 480 << 32 << 480 - 32 - 24;
        QTest::newRow("600") << 600 << 48 << 600 - 48 - 24;
        QTest::newRow("1000") << 1000 << 200 << 1000 - 200 - 24;
        // The formula would give 160 - 32 - 24 = 104 here, so this row pins the lower limit of
        // 150.
        QTest::newRow("150 floor") << 160 << 32 << 150;
    }

    void metrics()
    {
        QFETCH(int, width);
        QFETCH(int, indent);
        QFETCH(int, textWidth);
        auto view = makeView();
        view->appendUserMessage("hello", "t1");
        QWidget *wrap = wrapOf(*view, 0);
        view->applyUserBubbleMetrics(wrap, width);
        QCOMPARE(wrap->layout()->contentsMargins(), QMargins(indent, 0, 0, 0));
        QCOMPARE(part<QLabel>(*view, 0, "chatUserText")->maximumWidth(), textWidth);
        // An editor opened later takes the same width, and keeps following the metrics.
        view->beginInlineEdit(Access::items(*view)[0]);
        QCOMPARE(part(*view, 0, "chatUserEdit")->maximumWidth(), textWidth);
        // No column holds the text width for width + 100, so the editor is compared with the label
        // instead; they must agree whatever the value is.
        view->applyUserBubbleMetrics(wrap, width + 100);
        QCOMPARE(part(*view, 0, "chatUserEdit")->maximumWidth(),
                 part<QLabel>(*view, 0, "chatUserText")->maximumWidth());
        // QMargins takes left, top, right, bottom, so in a right-to-left row the same indent moves
        // from the first value to the third.
        wrap->setLayoutDirection(Qt::RightToLeft);
        view->applyUserBubbleMetrics(wrap, width);
        QCOMPARE(wrap->layout()->contentsMargins(), QMargins(0, 0, indent, 0));
    }

    void noTaskNoActions()
    {
        auto view = makeView();
        view->appendUserMessage("hello", QString());
        QVERIFY(!part(*view, 0, "chatUserActions")->isVisibleTo(wrapOf(*view, 0)));
        // Hiding the button is not enough: a direct call must also refuse to open an editor for a
        // message that has no task id.
        view->beginInlineEdit(Access::items(*view)[0]);
        QVERIFY(!editOpen(*view, 0));
    }

    void checkpointsOff()
    {
        auto view = makeView();
        QSignalSpy edits(view.get(), &View::editUserMessageRequested);
        view->appendUserMessage("hello", "t1");
        view->beginInlineEdit(Access::items(*view)[0]);
        QVERIFY(editOpen(*view, 0));
        // Switched off while an edit is open, so the view has to close the editor itself, and must
        // do so without sending the edit.
        view->setCheckpointsEnabled(false);
        QVERIFY(!editOpen(*view, 0));
        QCOMPARE(edits.count(), 0);
        // The buttons stay in place but cannot be used. QVERIFY2 prints the name, which tells
        // which pass of the loop failed.
        for (const char *name : {"chatUserEditBtn", "chatRestoreCheckpoint", "chatUserForkBtn"}) {
            auto *button = part<QToolButton>(*view, 0, name);
            QVERIFY2(button->isVisibleTo(wrapOf(*view, 0)), name);
            QVERIFY2(!button->isEnabled(), name);
        }
        // The expected text goes through View::tr so that it is looked up in the view's
        // translation context, like the tooltip.
        QCOMPARE(part(*view, 0, "chatRestoreCheckpoint")->toolTip(),
                 View::tr("No file changes to restore for this message yet"));
        view->beginInlineEdit(Access::items(*view)[0]);
        QVERIFY(!editOpen(*view, 0));
    }

    // Sending trims first, and only then decides: the blank row trims to nothing and emits no
    // signal. Unchanged text still counts as a send, so that row expects one.
    void editCancelAndSend_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("send");
        QTest::addColumn<int>("emitted");
        QTest::newRow("cancel") << "changed" << false << 0;
        QTest::newRow("send trims") << "  new text \n" << true << 1;
        QTest::newRow("send unchanged") << "hello world" << true << 1;
        QTest::newRow("send blank") << "   " << true << 0;
    }

    void editCancelAndSend()
    {
        QFETCH(QString, typed);
        QFETCH(bool, send);
        QFETCH(int, emitted);
        auto view = makeView();
        QSignalSpy edits(view.get(), &View::editUserMessageRequested);
        view->appendUserMessage("hello world", "t1");
        auto *label = part<QLabel>(*view, 0, "chatUserText");
        // Taken from the label rather than assumed equal to the raw message, because the view may
        // format it. The later comparison shows that neither cancelling nor sending changes the
        // bubble's text.
        const QString shown = label->text();
        part<QToolButton>(*view, 0, "chatUserEditBtn")->click();
        auto *edit = part<QPlainTextEdit>(*view, 0, "chatUserEdit");
        QVERIFY(editOpen(*view, 0));
        // The whole message is selected when the editor opens, so typing at once replaces it.
        QCOMPARE(edit->textCursor().selectedText(), QStringLiteral("hello world"));
        edit->setPlainText(typed);
        part<QToolButton>(*view, 0, send ? "chatUserSendEdit" : "chatUserCancelEdit")->click();
        // The editor closes in each case, also when a blank text was sent and nothing was emitted.
        QVERIFY(!editOpen(*view, 0));
        QVERIFY(label->isVisibleTo(wrapOf(*view, 0)));
        QCOMPARE(label->text(), shown);
        // The editor built on the way stacks under the action overlay, not over it.
        QWidget *bubble = part(*view, 0, "chatUserBubble");
        // Qt keeps sibling widgets in stacking order within the child list, so the last child is
        // the topmost.
        QCOMPARE(bubble->children().last(), part(*view, 0, "chatUserActions"));
        QCOMPARE(edits.count(), emitted);
        // Without this guard the rows that expect no signal would read from an empty spy.
        if (emitted) {
            QCOMPARE(edits.at(0).at(0).toString(), QStringLiteral("t1"));
            QCOMPARE(edits.at(0).at(1).toString(), typed.trimmed());
        }
    }

    // Eight calls leave seven kinds of state behind t2 or before it; only first, answer and second
    // may survive, hence three items. The cached stream, thinking, status and error indexes must
    // fall back to -1, or they would refer to rows that are gone.
    void truncateLeavesMessageLast()
    {
        auto view = makeView();
        view->appendUserMessage("first", "t1");
        view->appendBubble("agent", "Agent", "answer");
        view->appendUserMessage("second", "t2");
        view->appendThinkingDelta("hm");
        view->beginAssistantStream("Agent");
        view->appendAssistantDelta("partial");
        view->showAgentStatus("x");
        view->showTurnError("boom", true);
        // Tried first on purpose: the next call can succeed only if the unknown id left t2 in
        // place.
        QVERIFY(!view->truncateAfterUserTask("nope"));
        QVERIFY(view->truncateAfterUserTask("t2"));
        QCOMPARE(view->itemCount(), 3);
        QCOMPARE(Access::items(*view).last().taskId, QStringLiteral("t2"));
        QCOMPARE(Access::streamIndex(*view), -1);
        QCOMPARE(Access::thinkingIndex(*view), -1);
        QCOMPARE(Access::statusIndex(*view), -1);
        QCOMPARE(Access::errorIndex(*view), -1);
    }

    void updateTextAndRebind()
    {
        auto view = makeView();
        QSignalSpy restores(view.get(), &View::restoreCheckpointRequested);
        view->appendUserMessage("old", "t1");
        QVERIFY(view->updateUserMessageText("t1", "brand new"));
        QVERIFY(part<QLabel>(*view, 0, "chatUserText")->text().contains("brand new"));
        // An empty new id is refused, and t1 must stay bound, since the next call looks it up
        // again.
        QVERIFY(!view->rebindUserTaskId("t1", QString()));
        QVERIFY(view->rebindUserTaskId("t1", "t9"));
        QCOMPARE(wrapOf(*view, 0)->property("taskId").toString(), QStringLiteral("t9"));
        // Marked under the new id, then clicked: the signal has to carry t9, so the button may not
        // hold on to the id the message was created with.
        view->markUserTaskRestorable("t9", true);
        part<QToolButton>(*view, 0, "chatRestoreCheckpoint")->click();
        QCOMPARE(restores.count(), 1);
        QCOMPARE(restores.at(0).at(0).toString(), QStringLiteral("t9"));
    }

    void lookups_data()
    {
        QTest::addColumn<QString>("taskId");
        QTest::newRow("empty") << QString();
        QTest::newRow("unknown") << QStringLiteral("zzz");
    }

    void lookups()
    {
        QFETCH(QString, taskId);
        auto view = makeView();
        // The message itself has no task id, so the empty row checks that an empty id finds
        // nothing even though an item with an equally empty id exists.
        view->appendUserMessage("hello", QString());
        QCOMPARE(view->findUserItemIndexByTaskId(taskId), -1);
        QVERIFY(!view->updateUserMessageText(taskId, "x"));
        QVERIFY(!view->truncateAfterUserTask(taskId));
        QVERIFY(!view->rebindUserTaskId(taskId, "new"));
        QVERIFY(view->restoreCheckpointIdForTask(taskId).isEmpty());
        view->markUserTaskRestorable(taskId, true);
        QVERIFY(!Access::items(*view).at(0).restorable);
    }

    void overlayFollowsHover()
    {
        auto view = makeView();
        view->appendUserMessage("a message long enough to give the bubble some width\n\n"
                                "and a second paragraph\n\nand a third", "t1");
        // The overlay is placed from the bubble's far edges, so the test waits until layout has
        // given the bubble its real size.
        QTRY_VERIFY(part(*view, 0, "chatUserBubble")->width() > 150
                    && part(*view, 0, "chatUserBubble")->height() > 60);
        QWidget *wrap = wrapOf(*view, 0);
        auto *bubble = part(*view, 0, "chatUserBubble");
        auto *overlay = part(*view, 0, "chatUserActions");
        // The real cursor is moved before each synthetic event, so that a check of the pointer
        // position agrees with what the event says.
        QCursor::setPos(bubble->mapToGlobal(bubble->rect().center()));
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(wrap, &enter);
        QCOMPARE(overlayOpacity(*view, 0), 1.0);
        QVERIFY(!overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
        // QRect::right is left + width - 1, hence the + 1. In a bubble 300 wide the overlay must
        // end at 292, so right is 291; below it 6 pixels stay free.
        QCOMPARE(overlay->geometry().right() + 1, bubble->width() - 8);
        QCOMPARE(overlay->geometry().bottom() + 1, bubble->height() - 6);

        // Onto the overlay: the wrap still holds the pointer.
        QCursor::setPos(overlay->mapToGlobal(overlay->rect().center()));
        QEvent leaveBubble(QEvent::Leave);
        QCoreApplication::sendEvent(bubble, &leaveBubble);
        QCOMPARE(overlayOpacity(*view, 0), 1.0);

        QCursor::setPos(view->mapToGlobal(QPoint(-50, -50)));
        QEvent leaveWrap(QEvent::Leave);
        QCoreApplication::sendEvent(wrap, &leaveWrap);
        QCOMPARE(overlayOpacity(*view, 0), 0.0);
        // An invisible overlay must let the mouse through, or it would block the text beneath it.
        QVERIFY(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    // Each row: the user messages' task ids, the store's chain starts and the checkpoints
    // that restore; out: checkpointId and restorable per message.
    void mapping_data()
    {
        QTest::addColumn<QStringList>("tasks");
        QTest::addColumn<QStringList>("chainStarts");
        QTest::addColumn<QStringList>("restoring");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QList<bool>>("restorable");
        QTest::newRow("three messages, two checkpoints")
            << QStringList{"t1", "t2", "t3"} << QStringList{"t1=c1", "t2=c2"}
            << QStringList{"c1", "c2"} << QStringList{"c1", "c2", ""}
            << QList<bool>{true, true, false};
        // t2 starts no chain, so its id stays empty: it borrows neither c1 from before nor c3 from
        // after.
        QTest::newRow("no checkpoint between two")
            << QStringList{"t1", "t2", "t3"} << QStringList{"t1=c1", "t3=c3"}
            << QStringList{"c1", "c3"} << QStringList{"c1", "", "c3"}
            << QList<bool>{true, false, true};
        QTest::newRow("message without task id")
            << QStringList{"", "t2"} << QStringList{"t2=c2"} << QStringList{"c2"}
            << QStringList{"", "c2"} << QList<bool>{false, true};
        QTest::newRow("empty checkpoint then one with files")
            << QStringList{"t1", "t2"} << QStringList{"t1=c1", "t2=c2"}
            << QStringList{"c1", "c2"} << QStringList{"c1", "c2"} << QList<bool>{true, true};
        // The id is reported even though it does not restore; the two answers are independent.
        QTest::newRow("nothing restores")
            << QStringList{"t1"} << QStringList{"t1=c1"} << QStringList{}
            << QStringList{"c1"} << QList<bool>{false};
    }

    void mapping()
    {
        QFETCH(QStringList, tasks);
        QFETCH(QStringList, chainStarts);
        QFETCH(QStringList, restoring);
        QFETCH(QStringList, ids);
        QFETCH(QList<bool>, restorable);
        QHash<QString, QString> chain;
        // Splits t1=c1 at the equals sign into key t1 and value c1. A task with no pair gets an
        // empty string from chain.value below.
        for (const QString &pair : chainStarts)
            chain.insert(pair.section('=', 0, 0), pair.section('=', 1));
        const auto answers = View::mapUserCheckpoints(
            tasks, [&](const QString &task) { return chain.value(task); },
            [&](const QString &id) { return restoring.contains(id); });
        // A failed QCOMPARE returns from the test, so the loop never indexes past a shorter answer
        // list.
        QCOMPARE(answers.size(), tasks.size());
        for (int i = 0; i < tasks.size(); ++i) {
            QCOMPARE(answers.at(i).checkpointId, ids.at(i));
            QCOMPARE(answers.at(i).restorable, restorable.at(i));
        }
    }
};

// Supplies main with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestTranscriptBubbles)
#include "tst_transcript_bubbles.moc"
