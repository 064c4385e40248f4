/*
 * Exercises what moves or reacts in ChatTranscriptView: the fade of new rows, the pulse on a
 * running row's dot, hover and the routing of mouse releases, along with text direction, code
 * wrapping and a theme switch. Most rows are added through Access::appendItem and filled with
 * hand-made widgets carrying the object names the view searches for. Tests set an item's running
 * flag directly, so the view has to discover the change by itself. RoutingFixture holds the
 * ready-made rows for the hover and click tests.
 */
#include "support/ChatTestServices.h"
#include "UiTestKit.h"

#include "settings/AppSettings.h"
#include "support/ChatTranscriptTestAccess.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/chat/TextDirection.h"

#include <QCursor>
#include <QEnterEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using Kind = ChatTranscriptView::Kind;
using Access = ChatTranscriptTestAccess;

namespace {

// Leaves the motion setting as the view has it. The mid-fade and pulse tests never switch motion
// on, so they depend on a new view animating.
std::unique_ptr<ChatTranscriptView> makeView()
{
    auto view = std::make_unique<ChatTranscriptView>(chatServicesOfApp());
    view->resize(600, 400);
    view->show();
    QCoreApplication::processEvents();
    return view;
}

// The timer is recognised only by its interval of 420 ms, so changing that interval in the view
// makes this return null. The search covers direct children only, which keeps timers of nested
// widgets out.
QTimer *spinnerTimer(ChatTranscriptView &view)
{
    const auto timers = view.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    for (QTimer *timer : timers) {
        if (timer->interval() == 420)
            return timer;
    }
    return nullptr;
}

// Recognised by the property it animates. A row's fade is also a QPropertyAnimation, but it hangs
// below the row's effect and not directly below the view, so it is not picked up.
QPropertyAnimation *spinnerPulse(ChatTranscriptView &view)
{
    const auto animations = view.findChildren<QPropertyAnimation *>(QString(), Qt::FindDirectChildrenOnly);
    for (QPropertyAnimation *animation : animations) {
        if (animation->propertyName() == "spinnerOpacity")
            return animation;
    }
    return nullptr;
}

// Returns -1.0 when there is no effect, a value no opacity can have, so a missing effect never
// passes for an opaque one.
double opacityOf(QWidget *widget)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    return effect ? effect->opacity() : -1.0;
}

// A running tool row whose status dot shows; returns the dot.
QWidget *addRunningSubagentRow(ChatTranscriptView &view)
{
    QWidget *content = Access::appendItem(view, ChatTranscriptView::Tool, 40);
    auto *dot = new QWidget(content);
    dot->setObjectName(QStringLiteral("chatSubagentDot"));
    dot->show();
    // Index 0 is the row just added only if the view was empty, so this must be called before
    // other rows are appended.
    Access::items(view)[0].running = true;
    QCoreApplication::processEvents();
    return dot;
}

// A tool row with a verb, a detail, a stop button and a file label, and a reasoning row
// with its body and chevron, as two items of the view; the view watches every part.
struct RoutingFixture
{
    // The tool row has no layout, so its parts stay at the positions given here.
    // hoverFollowsThePointer relies on that: the point (200, 60) lies inside the 400 by 80 row but
    // on none of its children.
    RoutingFixture()
        : view(makeView())
    {
        QWidget *toolContent = Access::appendItem(*view, ChatTranscriptView::Tool, 80);
        toolRow = new QFrame(toolContent);
        toolRow->setObjectName(QStringLiteral("chatToolRow"));
        toolRow->setGeometry(0, 0, 400, 80);
        verb = new QLabel(QStringLiteral("Task"), toolRow);
        verb->setObjectName(QStringLiteral("chatToolVerb"));
        verb->setGeometry(0, 0, 60, 20);
        detail = new QLabel(QStringLiteral("explore"), toolRow);
        detail->setObjectName(QStringLiteral("chatToolDetail"));
        detail->setGeometry(70, 0, 100, 20);
        cancel = new QToolButton(toolRow);
        cancel->setObjectName(QStringLiteral("chatToolCancel"));
        cancel->setGeometry(300, 0, 40, 20);
        // A plain child inside the button, so that a release can land within the button without
        // having the button as its target.
        cancelIcon = new QWidget(cancel);
        fileLabel = new QLabel(QStringLiteral("main.cpp"), toolRow);
        fileLabel->setProperty("openPath", QStringLiteral("/work/main.cpp"));
        fileLabel->setGeometry(0, 40, 100, 20);

        QWidget *thinkContent = Access::appendItem(*view, ChatTranscriptView::Thinking, 80);
        thinkRow = new QFrame(thinkContent);
        thinkRow->setObjectName(QStringLiteral("chatThinkRow"));
        auto *layout = new QVBoxLayout(thinkRow);
        chevron = new QToolButton(thinkRow);
        chevron->setObjectName(QStringLiteral("chatThinkChevron"));
        chevron->setText(QStringLiteral("⌄"));
        thinkBody = new QLabel(QStringLiteral("reasoning"), thinkRow);
        thinkBody->setObjectName(QStringLiteral("chatThinkBody"));
        layout->addWidget(chevron);
        layout->addWidget(thinkBody);
        thinkRow->setGeometry(0, 0, 400, 80);

        // The hover test sends events to the widgets themselves, and they reach the view only
        // through these filters. The casts give the list a single element type, which the braces
        // need.
        for (QWidget *w : {static_cast<QWidget *>(toolRow), static_cast<QWidget *>(verb),
                           static_cast<QWidget *>(detail), static_cast<QWidget *>(cancel),
                           cancelIcon, static_cast<QWidget *>(fileLabel),
                           static_cast<QWidget *>(thinkRow), static_cast<QWidget *>(thinkBody)})
            w->installEventFilter(view.get());
        // Shown again after the rows were added, because reasoningChevronFlips uses isVisible,
        // which is true only when the widget and its parents are shown.
        view->show();
        QCoreApplication::processEvents();
    }

    // Calls the filter directly, so the result is the view's own verdict: true means consumed,
    // false means the release would go on to the target. With sendEvent the target's own handling
    // would be mixed in. The target must not be null.
    bool release(QWidget *target)
    {
        QMouseEvent event(QEvent::MouseButtonRelease, QPointF(2, 2),
                          QPointF(target->mapToGlobal(QPoint(2, 2))), Qt::LeftButton,
                          Qt::NoButton, Qt::NoModifier);
        return view->eventFilter(target, &event);
    }

    // The fixture owns only the view; the pointers below are borrowed from its widget tree. A test
    // that deletes one of the widgets must not use that pointer again.
    std::unique_ptr<ChatTranscriptView> view;
    QFrame *toolRow = nullptr;
    QLabel *verb = nullptr;
    QLabel *detail = nullptr;
    QToolButton *cancel = nullptr;
    QWidget *cancelIcon = nullptr;
    QLabel *fileLabel = nullptr;
    QFrame *thinkRow = nullptr;
    QToolButton *chevron = nullptr;
    QLabel *thinkBody = nullptr;
};

} // namespace

class TestTranscriptMotion : public QObject
{
    Q_OBJECT
private slots:
    void fadeIn_data()
    {
        QTest::addColumn<bool>("motion");
        QTest::newRow("motion off") << false;
        QTest::newRow("motion on") << true;
    }
    // With motion off the row may not get an effect at all. With motion on, the effect must vanish
    // once the 140 ms fade ends, since a widget that keeps one goes on being painted through it.
    void fadeIn()
    {
        QFETCH(bool, motion);
        auto view = makeView();
        view->setMotionEnabled(motion);
        QWidget *row = Access::appendItem(*view, ChatTranscriptView::Assistant, 40);
        view->fadeIn(row);
        if (!motion) {
            QVERIFY(!row->graphicsEffect());
            return;
        }
        QVERIFY(qobject_cast<QGraphicsOpacityEffect *>(row->graphicsEffect()));
        auto *animation = row->graphicsEffect()->findChild<QPropertyAnimation *>();
        QVERIFY(animation);
        QCOMPARE(animation->duration(), 140);
        QCOMPARE(animation->easingCurve().type(), QEasingCurve::OutCubic);
        // Polls the event loop, which the animation needs in order to advance and finish.
        QTRY_VERIFY(!row->graphicsEffect());
    }

    // QPointer turns null when its object dies, so the two checks after the delete prove the
    // ownership chain: the row takes its effect along, and the effect its animation.
    void rowReleasedMidFadeLeavesNothing()
    {
        auto view = makeView();
        QPointer<QWidget> row = Access::appendItem(*view, ChatTranscriptView::Assistant, 40);
        view->fadeIn(row);
        QPointer<QGraphicsEffect> effect = row->graphicsEffect();
        QPointer<QPropertyAnimation> animation = effect->findChild<QPropertyAnimation *>();
        QVERIFY(animation);
        delete row.data();
        QVERIFY(!effect);
        QVERIFY(!animation);
        // Gives anything still queued for the deleted row a chance to run, so that a late callback
        // would show up here.
        QCoreApplication::processEvents();
    }

    void fadeInIgnoresNull()
    {
        auto view = makeView();
        // There is nothing to compare; the test passes if the call returns.
        view->fadeIn(nullptr);
    }

    // The allowed range is 0.28 to 1.0: 0.1 is raised to 0.28, 1.5 is cut to 1.0, and 0.5 passes
    // unchanged.
    void spinnerOpacityClamps_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("stored");
        QTest::newRow("below") << 0.1 << 0.28;
        QTest::newRow("above") << 1.5 << 1.0;
        QTest::newRow("inside") << 0.5 << 0.5;
    }
    void spinnerOpacityClamps()
    {
        QFETCH(double, value);
        QFETCH(double, stored);
        ChatTranscriptView view(chatServicesOfApp());
        view.setSpinnerOpacity(value);
        QCOMPARE(view.property("spinnerOpacity").toDouble(), stored);
    }

    // A dot pulses only if three things hold: the item is a tool row, it is running, and the dot
    // is visible. The first row meets them all, and each later row breaks exactly one.
    void subagentDotPulses_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("dotVisible");
        QTest::addColumn<bool>("pulsed");
        QTest::newRow("running tool") << int(ChatTranscriptView::Tool) << true << true << true;
        QTest::newRow("finished tool") << int(ChatTranscriptView::Tool) << false << true << false;
        QTest::newRow("hidden dot") << int(ChatTranscriptView::Tool) << true << false << false;
        QTest::newRow("running status row") << int(ChatTranscriptView::Status) << true << true << false;
    }
    void subagentDotPulses()
    {
        QFETCH(int, kind);
        QFETCH(bool, running);
        QFETCH(bool, dotVisible);
        QFETCH(bool, pulsed);
        auto view = makeView();
        // The kind travels through the data table as an int and is cast back here.
        QWidget *content = Access::appendItem(*view, Kind(kind), 40);
        auto *dot = new QWidget(content);
        dot->setObjectName(QStringLiteral("chatSubagentDot"));
        dot->setGeometry(0, 0, 8, 8);
        dot->setVisible(dotVisible);
        // A stale effect from an earlier state goes away when the dot should not pulse.
        dot->setGraphicsEffect(new QGraphicsOpacityEffect(dot));
        Access::items(*view)[0].running = running;
        QCoreApplication::processEvents();
        // Setting the opacity is what updates the dots, so the outcome can be checked at once,
        // without the timer or the animation running.
        view->setSpinnerOpacity(0.5);
        QCOMPARE(dot->graphicsEffect() != nullptr, pulsed);
        if (pulsed)
            QCOMPARE(opacityOf(dot), 0.5);
    }

    void finishedRowLosesPulse()
    {
        auto view = makeView();
        QWidget *dot = addRunningSubagentRow(*view);
        view->setSpinnerOpacity(0.6);
        QCOMPARE(opacityOf(dot), 0.6);
        // Changing the flag alone notifies nobody; the effect is dropped by the next opacity step,
        // which looks at the item again.
        Access::items(*view)[0].running = false;
        view->setSpinnerOpacity(0.7);
        QVERIFY(!dot->graphicsEffect());
    }

    void pulseRunsWhileLiveAndStopsAfter()
    {
        auto view = makeView();
        QWidget *dot = addRunningSubagentRow(*view);
        view->startBusyMotion();
        QTimer *timer = spinnerTimer(*view);
        QVERIFY(timer && timer->isActive());
        QPropertyAnimation *pulse = spinnerPulse(*view);
        QVERIFY(pulse);
        QCOMPARE(pulse->duration(), 1100);
        QCOMPARE(pulse->loopCount(), -1);
        // The pulse starts and ends at 0.28 and peaks at 1.0 halfway, after 550 of its 1100 ms.
        // Because both ends are equal, the endless loop has no jump where it restarts.
        QCOMPARE(pulse->startValue().toDouble(), 0.28);
        QCOMPARE(pulse->endValue().toDouble(), 0.28);
        QCOMPARE(pulse->keyValueAt(0.5).toDouble(), 1.0);
        QCOMPARE(pulse->state(), QAbstractAnimation::Running);
        // The dot gets its effect only when an opacity step arrives, so the test has to wait for
        // one.
        QTRY_VERIFY(dot->graphicsEffect());

        // A second start makes no second pulse.
        view->startBusyMotion();
        // Counts the direct children of the view, so a pulse created anew on each start would show
        // as a second one.
        QCOMPARE(view->findChildren<QPropertyAnimation *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);

        // No call tells the view that the row has finished; it must notice while running. The
        // limit of 3000 ms leaves room for seven ticks of the 420 ms timer.
        Access::items(*view)[0].running = false;
        QTRY_VERIFY_WITH_TIMEOUT(!timer->isActive(), 3000);
        QCOMPARE(pulse->state(), QAbstractAnimation::Stopped);
        // At rest the opacity is back at 1.0, not at whatever value the pulse had reached when it
        // stopped.
        QCOMPARE(view->property("spinnerOpacity").toDouble(), 1.0);
        QVERIFY(!dot->graphicsEffect());
        // Stopping keeps the pulse for the next live row.
        QCOMPARE(spinnerPulse(*view), pulse);
    }

    // The row is still marked as running when it is cleared, and the checks follow without a wait,
    // so clear must stop the motion itself and not leave it to a later tick. The timer and the
    // pulse remain as objects, only idle.
    void clearStopsPulse()
    {
        auto view = makeView();
        Access::appendItem(*view, ChatTranscriptView::Tool, 40);
        Access::items(*view)[0].running = true;
        view->startBusyMotion();
        view->clear();
        QVERIFY(!spinnerTimer(*view)->isActive());
        QCOMPARE(spinnerPulse(*view)->state(), QAbstractAnimation::Stopped);
        QCOMPARE(view->property("spinnerOpacity").toDouble(), 1.0);
    }

    void hoverFollowsThePointer()
    {
        RoutingFixture f;
        QVERIFY(!f.toolRow->property("glassHover").toBool());
        // The event goes to the label, yet the property is expected on the row around it: hover
        // belongs to the row as a whole.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), f.verb->mapToGlobal(QPointF(2, 2)));
        QCoreApplication::sendEvent(f.verb, &enter);
        QVERIFY(f.toolRow->property("glassHover").toBool());

        // Leaving the verb for another part of the row keeps the hover.
        QCursor::setPos(f.toolRow->mapToGlobal(QPoint(200, 60)));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(f.verb, &leave);
        QVERIFY(f.toolRow->property("glassHover").toBool());

        // At y = 200 the pointer is below the 80 pixel high row, so the same leave event that was
        // ignored before now ends the hover.
        QCursor::setPos(f.toolRow->mapToGlobal(QPoint(200, 200)));
        QCoreApplication::sendEvent(f.verb, &leave);
        QVERIFY(!f.toolRow->property("glassHover").toBool());

        // HoverEnter has to work like Enter, and only the row that contains the target may light
        // up.
        QEvent hoverEnter(QEvent::HoverEnter);
        QCoreApplication::sendEvent(f.thinkBody, &hoverEnter);
        QVERIFY(f.thinkRow->property("glassHover").toBool());
        QVERIFY(!f.toolRow->property("glassHover").toBool());
    }

    // A release is consumed only where the view acts on it. It must pass through on the stop
    // button and on its icon, even though their row has a child conversation, because the button
    // needs the release to register a click. The file label is consumed without asking for a
    // child.
    void releaseRouting_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("child");
        QTest::addColumn<bool>("consumed");
        QTest::addColumn<int>("opens");
        QTest::newRow("verb opens the child") << "verb" << "conv-7" << true << 1;
        QTest::newRow("detail opens the child") << "detail" << "conv-7" << true << 1;
        QTest::newRow("verb without a child") << "verb" << "" << false << 0;
        QTest::newRow("row itself with a child") << "row" << "conv-7" << false << 0;
        QTest::newRow("stop button") << "cancel" << "conv-7" << false << 0;
        QTest::newRow("inside the stop button") << "cancelIcon" << "conv-7" << false << 0;
        QTest::newRow("file label") << "file" << "" << true << 0;
    }
    void releaseRouting()
    {
        QFETCH(QString, target);
        QFETCH(QString, child);
        QFETCH(bool, consumed);
        QFETCH(int, opens);
        RoutingFixture f;
        // The id is set on the row and not on the labels, so the view has to climb from the
        // clicked label to its row to find it.
        f.toolRow->setProperty("childConversationId", child);
        // The data rows are made before any fixture exists, so they name their target and the
        // widget is looked up here. A name missing from this map would give release a null
        // pointer.
        const QMap<QString, QWidget *> targets = {
            {"verb", f.verb}, {"detail", f.detail}, {"row", f.toolRow}, {"cancel", f.cancel},
            {"cancelIcon", f.cancelIcon}, {"file", f.fileLabel}};
        QSignalSpy spy(f.view.get(), &ChatTranscriptView::openChildAgentRequested);
        QCOMPARE(f.release(targets.value(target)), consumed);
        QCOMPARE(spy.size(), opens);
        if (opens)
            QCOMPARE(spy.first().first().toString(), child);
    }

    // The first release hides the body and turns the chevron to point sideways; the second undoes
    // both. The glyphs must match those the view writes.
    void reasoningChevronFlips()
    {
        RoutingFixture f;
        QVERIFY(f.release(f.thinkRow));
        QVERIFY(f.thinkBody->isHidden());
        QCOMPARE(f.chevron->text(), QStringLiteral("›"));
        QVERIFY(f.release(f.thinkRow));
        QVERIFY(f.thinkBody->isVisible());
        QCOMPARE(f.chevron->text(), QStringLiteral("⌄"));
    }

    void reasoningRowWithoutBodyIsLeftAlone()
    {
        RoutingFixture f;
        // Deleting the label also removes it from the row's children, so the view finds no body.
        // It must then decline the release and leave the chevron as it was, since there is nothing
        // to fold.
        delete f.thinkBody;
        QVERIFY(!f.release(f.thinkRow));
        QCOMPARE(f.chevron->text(), QStringLiteral("⌄"));
    }

    // The first character with a strong direction decides; digits, spaces and punctuation are
    // skipped. So 42 followed by a Persian word is right-to-left, while ok followed by the same
    // word is left-to-right. Text with no strong character counts as left-to-right.
    void direction_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rtl");
        QTest::newRow("Persian word") << QStringLiteral("سلام") << true;
        QTest::newRow("Hebrew word") << QStringLiteral("שלום") << true;
        QTest::newRow("digits then Persian") << QStringLiteral("42 سلام") << true;
        QTest::newRow("Latin word") << QStringLiteral("hello") << false;
        QTest::newRow("digits and punctuation") << QStringLiteral("12, 3.4 !?") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("Latin then Persian") << QStringLiteral("ok سلام") << false;
    }
    void direction()
    {
        QFETCH(QString, text);
        QFETCH(bool, rtl);
        QCOMPARE(TextDirection::firstStrongIsRtl(text), rtl);
        // The attributes must follow the same decision as the flag, with direction and alignment
        // changing together.
        QCOMPARE(TextDirection::htmlBlockAttributes(text),
                 rtl ? QStringLiteral("dir=\"rtl\" align=\"right\"")
                     : QStringLiteral("dir=\"ltr\" align=\"left\""));
    }

    void systemLineDirection_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rtl");
        QTest::newRow("Persian") << QStringLiteral("گفتگو ذخیره شد") << true;
        QTest::newRow("digits then Latin") << QStringLiteral("3 files saved") << false;
        QTest::newRow("no strong character") << QStringLiteral("…") << false;
    }
    void systemLineDirection()
    {
        QFETCH(QString, text);
        QFETCH(bool, rtl);
        ChatTranscriptView view(chatServicesOfApp());
        // The test takes ownership of the label. It is declared after the view and therefore
        // destroyed before it, so the view cannot delete it a second time.
        std::unique_ptr<QLabel> line(view.makeSystem(text));
        QCOMPARE(line->objectName(), QStringLiteral("chatSystemLine"));
        QCOMPARE(line->text(), text);
        QVERIFY(line->wordWrap());
        QCOMPARE(line->textInteractionFlags(), Qt::TextSelectableByMouse);
        QCOMPARE(line->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
        // Qt mirrors a plain AlignRight in a right-to-left widget, which would put the text on the
        // left. AlignAbsolute turns the mirroring off, so right stays right.
        const Qt::Alignment horizontal = rtl ? Qt::AlignRight | Qt::AlignAbsolute : Qt::AlignLeft;
        QCOMPARE(line->alignment(), horizontal | Qt::AlignVCenter);
        // Where the line actually shows its text, mirrored or not.
        QCOMPARE(QStyle::visualAlignment(line->layoutDirection(), line->alignment())
                     & (Qt::AlignLeft | Qt::AlignRight),
                 rtl ? Qt::AlignRight : Qt::AlignLeft);
    }

    // Only editors named chatCodeBody follow the setting. Two of them are used to show that the
    // view updates every match and does not stop at the first.
    void codeWordWrap()
    {
        auto view = makeView();
        QWidget *content = Access::appendItem(*view, ChatTranscriptView::Assistant, 120);
        auto *first = new QPlainTextEdit(content);
        first->setObjectName(QStringLiteral("chatCodeBody"));
        auto *second = new QPlainTextEdit(content);
        second->setObjectName(QStringLiteral("chatCodeBody"));
        auto *other = new QPlainTextEdit(content);
        other->setObjectName(QStringLiteral("chatToolTerminal"));
        // Starts out wrapped, so that switching wrapping off would visibly change this editor if
        // the view touched it by mistake.
        other->setLineWrapMode(QPlainTextEdit::WidgetWidth);

        view->setCodeWordWrap(false);
        for (QPlainTextEdit *body : {first, second}) {
            QCOMPARE(body->lineWrapMode(), QPlainTextEdit::NoWrap);
            QCOMPARE(body->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        }
        QCOMPARE(other->lineWrapMode(), QPlainTextEdit::WidgetWidth);

        // Wrapped lines never exceed the width, so the horizontal bar is forced off; unwrapped
        // code gets it when needed.
        view->setCodeWordWrap(true);
        for (QPlainTextEdit *body : {first, second}) {
            QCOMPARE(body->lineWrapMode(), QPlainTextEdit::WidgetWidth);
            QCOMPARE(body->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        }
    }

    void themeChangeLeavesRowsInPlace()
    {
        auto view = makeView();
        QWidget *content = Access::appendItem(*view, ChatTranscriptView::System, 40);
        UiTestKit::settings()->setThemeMode(AppSettings::Dark);
        QCoreApplication::processEvents();
        // Compares pointers: the row must keep the very same widget through the theme change
        // instead of being rebuilt.
        QCOMPARE(Access::items(*view).first().widget, content);
        // The settings are reached through the test kit and not through this view, so the mode
        // would stay dark after the view is gone.
        UiTestKit::settings()->setThemeMode(AppSettings::Light);
    }
};

VORLIX_UI_TEST_MAIN(TestTranscriptMotion)

#include "tst_transcript_motion.moc"
