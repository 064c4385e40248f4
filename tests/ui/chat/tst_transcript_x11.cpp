/*
 * Moves and clicks the X server's own pointer through the xdotool program and checks how a
 * ChatTranscriptView answers with hover marks, overlays, folding and a cancel signal. Each test
 * builds its own view, waits until it is exposed and laid out, and only then maps widget points to
 * global ones for the pointer. The results arrive later through the event loop, so changes are
 * polled for. The pointer is shared by the tests and stays where the last one left it, so each
 * test first moves it to a spot near the view's bottom edge.
 */
#include "support/ChatTestServices.h"
#include "UiTestKit.h"

#include "support/ChatTranscriptTestAccess.h"
#include "support/TestSupport.h"
#include "ui/chat/ChatTranscriptView.h"

#include <QFrame>
#include <QJsonObject>
#include <QSignalSpy>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

using Access = ChatTranscriptTestAccess;

namespace {

// Moves the real pointer of the X server to `global`.
bool movePointer(QPoint global)
{
    // With --sync xdotool returns only after the pointer has moved, so callers give each move a
    // new target. Qt's coordinates are passed on unscaled, which matches X pixels at a device
    // pixel ratio of 1.
    const TestSupport::ProcessResult move = TestSupport::runProcess(
        QStringLiteral("xdotool"),
        {"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())}, {}, 10000);
    return move.exitCode == 0;
}

// Presses and releases the left button wherever the last movePointer left the pointer; no position
// is passed, so the move must come first.
bool clickPointer()
{
    return TestSupport::runProcess(QStringLiteral("xdotool"), {"click", "1"}, {}, 10000).exitCode == 0;
}

} // namespace

// Hover and clicks routed by the transcript's filter, under a real pointer on a real X server.
class TestTranscriptX11 : public QObject
{
    Q_OBJECT
private slots:
    void pointerRouting()
    {
        if (!UiTestKit::requireX11())
            return;
        ChatTranscriptView view(chatServicesOfApp());
        view.setMotionEnabled(false);
        view.resize(600, 400);

        QWidget *toolContent = Access::appendItem(view, ChatTranscriptView::Tool, 120);
        auto *toolLayout = new QVBoxLayout(toolContent);
        toolLayout->setContentsMargins(0, 0, 0, 0);
        auto *toolRow = new QFrame(toolContent);
        toolRow->setObjectName(QStringLiteral("chatToolRow"));
        toolLayout->addWidget(toolRow);
        auto *rowLayout = new QVBoxLayout(toolRow);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        // Without margins or spacing the layout puts no gap between header and body. The points
        // used later are their middles in height: 20 of 40 and 30 of 60.
        rowLayout->setSpacing(0);
        auto *header = new QLabel(QStringLiteral("Read main.cpp"), toolRow);
        header->setObjectName(QStringLiteral("chatToolVerb"));
        header->setFixedHeight(40);
        auto *body = new QLabel(QStringLiteral("body"), toolRow);
        body->setObjectName(QStringLiteral("chatToolPreview"));
        body->setFixedHeight(60);
        rowLayout->addWidget(header);
        rowLayout->addWidget(body);

        QWidget *thinkContent = Access::appendItem(view, ChatTranscriptView::Thinking, 120);
        auto *thinkLayout = new QVBoxLayout(thinkContent);
        thinkLayout->setContentsMargins(0, 0, 0, 0);
        auto *thinkRow = new QFrame(thinkContent);
        thinkRow->setObjectName(QStringLiteral("chatThinkRow"));
        thinkLayout->addWidget(thinkRow);
        auto *thinkRowLayout = new QVBoxLayout(thinkRow);
        auto *chevron = new QToolButton(thinkRow);
        chevron->setObjectName(QStringLiteral("chatThinkChevron"));
        // The unfolded sign is set by hand here, so the other sign compared at the end can only
        // come from the view's handling of the click.
        chevron->setText(QStringLiteral("⌄"));
        auto *thinkBody = new QLabel(QStringLiteral("reasoning so far"), thinkRow);
        thinkBody->setObjectName(QStringLiteral("chatThinkBody"));
        thinkRowLayout->addWidget(chevron);
        thinkRowLayout->addWidget(thinkBody);

        for (QWidget *w : {static_cast<QWidget *>(toolRow), static_cast<QWidget *>(header),
                           static_cast<QWidget *>(body), static_cast<QWidget *>(thinkRow)}) {
            // Qt sends hover enter and leave events only to widgets with this attribute, and the
            // view sees them through the filter installed next.
            w->setAttribute(Qt::WA_Hover);
            w->installEventFilter(&view);
        }
        view.show();
        QVERIFY(UiTestKit::waitExposed(&view));
        QTRY_VERIFY(header->isVisible() && thinkBody->isVisible());

        QVERIFY(movePointer(view.mapToGlobal(QPoint(580, 390))));
        QVERIFY(movePointer(header->mapToGlobal(QPoint(20, 20))));
        QTRY_VERIFY(toolRow->property("glassHover").toBool());
        // From the header onto the body of the same row: still hovered.
        QVERIFY(movePointer(body->mapToGlobal(QPoint(20, 30))));
        // The property is already true, so polling would pass at once. The fixed wait gives a
        // wrong leave event time to arrive and clear it.
        QTest::qWait(100);
        QVERIFY(toolRow->property("glassHover").toBool());
        // Off the row.
        QVERIFY(movePointer(thinkBody->mapToGlobal(QPoint(5, 5))));
        QTRY_VERIFY(!toolRow->property("glassHover").toBool());
        QTRY_VERIFY(thinkRow->property("glassHover").toBool());

        // A real click on the reasoning row folds its body.
        QVERIFY(clickPointer());
        // isHidden reads the label's own hide flag, so a hidden parent would not satisfy this.
        QTRY_VERIFY(thinkBody->isHidden());
        QCOMPARE(chevron->text(), QStringLiteral("›"));
    }

    // The user bubble's overlay under a real pointer: onto the bubble, onto the overlay,
    // then away from the wrap.
    void userOverlayHover()
    {
        if (!UiTestKit::requireX11())
            return;
        ChatTranscriptView view(chatServicesOfApp());
        view.setMotionEnabled(false);
        view.resize(600, 400);
        view.appendUserMessage(QStringLiteral("A message with an overlay\n\nand a second line"),
                               QStringLiteral("task-1"));
        view.show();
        QVERIFY(UiTestKit::waitExposed(&view));
        auto *bubble = view.findChild<QWidget *>(QStringLiteral("chatUserBubble"));
        auto *overlay = view.findChild<QWidget *>(QStringLiteral("chatUserActions"));
        QVERIFY(bubble && overlay);
        QTRY_VERIFY(bubble->isVisible() && bubble->width() >= 150);
        // Whether the overlay counts as shown is read from its mouse transparency, not from
        // isVisible: while the attribute is set, the pointer passes through to what lies beneath.
        const auto shown = [overlay] {
            return !overlay->testAttribute(Qt::WA_TransparentForMouseEvents);
        };

        QVERIFY(movePointer(view.mapToGlobal(QPoint(20, 390))));
        QVERIFY(!shown());
        QVERIFY(movePointer(bubble->mapToGlobal(QPoint(12, 10))));
        QTRY_VERIFY(shown());
        QVERIFY(movePointer(overlay->mapToGlobal(overlay->rect().center())));
        // The overlay must survive the pointer moving onto it, so time is left for a late hide
        // before checking again.
        QTest::qWait(100);
        QVERIFY(shown());
        QVERIFY(movePointer(view.mapToGlobal(QPoint(20, 390))));
        QTRY_VERIFY(!shown());
    }

    // A running subagent's stop button under a real pointer: it shows while the pointer is
    // on the row, and a real click on it asks to cancel the child task.
    void subagentStopButton()
    {
        if (!UiTestKit::requireX11())
            return;
        ChatTranscriptView view(chatServicesOfApp());
        view.setMotionEnabled(false);
        view.resize(600, 400);
        view.appendToolCard(QStringLiteral("Task"),
                            QJsonObject{{"tool_call_id", "task-1"},
                                        {"arguments", QJsonObject{{"description", "Check the callers"}}}},
                            false);
        // The card must exist first: "task-1" matches its tool_call_id and ties it to "child-7",
        // the id the cancel signal must carry.
        view.bindTaskChild(QStringLiteral("task-1"), QStringLiteral("child-7"), QString());
        view.show();
        QVERIFY(UiTestKit::waitExposed(&view));
        auto *row = view.findChild<QWidget *>(QStringLiteral("chatToolRow"));
        auto *header = view.findChild<QWidget *>(QStringLiteral("chatToolHeader"));
        auto *stop = view.findChild<QToolButton *>(QStringLiteral("chatToolCancel"));
        QVERIFY(row && header && stop);
        QTRY_VERIFY(header->isVisible() && header->width() > 100);
        QSignalSpy cancel(&view, &ChatTranscriptView::cancelChildTaskRequested);

        // Away from the row first (each move must really move the pointer).
        QVERIFY(movePointer(view.mapToGlobal(QPoint(30, 380))));
        QVERIFY(stop->isHidden());
        QVERIFY(movePointer(header->mapToGlobal(QPoint(40, header->height() / 2))));
        QTRY_VERIFY(!stop->isHidden());
        // Not being hidden is not enough to aim at: the button also needs a laid-out size, or its
        // centre would map to a meaningless point.
        QTRY_VERIFY(stop->isVisible() && stop->width() > 0);
        QVERIFY(movePointer(stop->mapToGlobal(stop->rect().center())));
        QTest::qWait(50);
        QVERIFY(!stop->isHidden());
        QVERIFY(clickPointer());
        QTRY_COMPARE(cancel.count(), 1);
        // The signal names the child task, not the tool call that started it.
        QCOMPARE(cancel.first().first().toString(), QStringLiteral("child-7"));
        QVERIFY(movePointer(view.mapToGlobal(QPoint(40, 370))));
        QTRY_VERIFY(stop->isHidden());
    }
};

VORLIX_UI_TEST_MAIN(TestTranscriptX11)

#include "tst_transcript_x11.moc"
