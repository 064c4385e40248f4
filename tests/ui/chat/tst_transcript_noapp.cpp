/*
 * Runs the transcript view and the shimmer label under the plain application object that
 * QTEST_MAIN creates, with default-constructed services. One test takes a view through filling,
 * scrolling, recolouring and clearing. The other records what a label paints and checks the pen
 * colour of the first operation.
 */
#include "ui/chat/ChatServices.h"
#include "PaintRecorder.h"

#include "app/VorlixApp.h"
#include "support/ChatTranscriptTestAccess.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/chat/ShimmerLabel.h"
#include "ui/workbench/BrandPalette.h"

#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

using Access = ChatTranscriptTestAccess;

// A plain application without VorlixApp: the transcript works, paints dark and connects to
// no theme.
class TestTranscriptWithoutApp : public QObject
{
    Q_OBJECT
private slots:
    void viewWorks()
    {
        QVERIFY(!VorlixApp::instance());
        ChatTranscriptView view(ChatServices{});
        view.setMotionEnabled(false);
        view.resize(500, 300);
        for (int i = 0; i < 40; ++i)
            Access::appendItem(view, ChatTranscriptView::Tool, 60);
        view.show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        // The row gives up its realized state some time after the scroll, so this polls instead of
        // checking once.
        QTRY_VERIFY(!Access::items(view).first().realized);
        view.applyThemeColors();
        view.scrollToBottomIfNeeded(true);
        QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
        QLabel *line = view.makeSystem(QStringLiteral("saved"));
        QCOMPARE(line->objectName(), QStringLiteral("chatSystemLine"));
        view.clear();
        QCOMPARE(view.itemCount(), 0);
    }

    void shimmerPaintsDark()
    {
        ShimmerLabel label(nullptr);
        label.setText(QStringLiteral("Thinking"));
        label.resize(label.sizeHint());
        PaintRecorder recorder(label.size());
        label.render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
        QVERIFY(!recorder.ops().empty());
        QColor expected = BrandPalette::dark().text;
        // An alpha of 153 out of 255 is 0.6, so the text is expected in the dark palette's colour
        // at 60 percent opacity.
        expected.setAlpha(153);
        QCOMPARE(recorder.ops().front().pen.color(), expected);
    }
};

QTEST_MAIN(TestTranscriptWithoutApp)

#include "tst_transcript_noapp.moc"
