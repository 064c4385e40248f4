/*
 * Checks the transcript rows other than streamed answers: reasoning, status and turn errors, plus
 * the painted action glyphs. The row tests build a Fixture, drive the view through its public
 * calls and then read the stored items and their child widgets through the test access class. Time
 * comes from the fixture's own counter, so durations are exact. The glyph tests need no view; they
 * paint into a recorder and inspect the recorded paths, pens and brushes.
 */
#include "support/ChatTestServices.h"
#include "support/ChatTranscriptTestAccess.h"
#include "ui/chat/ChatActionIcons.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/chat/ShimmerLabel.h"

#include "PaintRecorder.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Access = ChatTranscriptTestAccess;
using View = ChatTranscriptView;

namespace {

struct Fixture
{
    std::unique_ptr<View> view = std::make_unique<View>(chatServicesOfApp());
    qint64 now = 1'000'000;

    Fixture()
    {
        view->setMotionEnabled(false);
        view->resize(600, 400);
        // The clock reads the counter through the captured address of this fixture, so a Fixture
        // has to stay where it was constructed; a moved one would leave the view reading the old
        // object.
        Access::setClock(*view, [this] { return now; });
    }
    const View::Item &at(int index) const { return Access::items(*view).at(index); }
    int count(View::Kind kind) const
    {
        int n = 0;
        for (const auto &item : Access::items(*view))
            n += item.kind == kind;
        return n;
    }
};

// Reads the title from the live label, not from the item's stored text, so the row must have its
// widget. A row without a reasoning title gives an empty string.
QString titleOf(const View::Item &item)
{
    auto *title = item.widget->findChild<ShimmerLabel *>("chatThinkTitle");
    return title ? title->text() : QString();
}

} // namespace

class TestTranscriptRows : public QObject
{
    Q_OBJECT

private slots:
    void reasoningDeltasShareOneRow()
    {
        Fixture f;
        f.view->appendThinkingDelta("Weighing ");
        f.view->appendThinkingDelta("options  ");
        QCOMPARE(f.view->itemCount(), 1);
        QCOMPARE(f.at(0).kind, View::Thinking);
        QCOMPARE(titleOf(f.at(0)), View::tr("Thinking"));
        auto *body = f.at(0).widget->findChild<QLabel *>("chatThinkBody");
        // The deltas join to "Weighing options  ", and the label shows the text without the
        // trailing blanks. The blank at the end of the first delta has to survive, or the words
        // would run together.
        QCOMPARE(body->text(), QStringLiteral("Weighing options"));
        QVERIFY(f.at(0).widget->findChild<ShimmerLabel *>("chatThinkTitle")->isShimmering());
    }

    // Durations round to the nearest second but never below one: 2400 ms gives 2, 2600 ms gives 3,
    // and 300 ms gives 1 although it would round to 0.
    void thoughtDuration_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<int>("seconds");
        QTest::newRow("2.4 s") << qint64(2400) << 2;
        QTest::newRow("0.3 s") << qint64(300) << 1;
        QTest::newRow("2.6 s") << qint64(2600) << 3;
    }

    void thoughtDuration()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(int, seconds);
        Fixture f;
        f.view->appendThinkingDelta("hmm");
        // Advancing the counter between the first delta and the finish produces the elapsed time
        // without any waiting.
        f.now += elapsedMs;
        f.view->finishThinking();
        QCOMPARE(f.at(0).title, View::tr("Thought for %n second(s)", nullptr, seconds));
        QCOMPARE(titleOf(f.at(0)), f.at(0).title);
        QVERIFY(!f.at(0).widget->findChild<ShimmerLabel *>("chatThinkTitle")->isShimmering());
        QVERIFY(!f.view->isThinkingRunning());
    }

    // A row holding only blanks disappears when reasoning finishes, and the stored index returns
    // to -1 so that nothing points at the removed row.
    void blankReasoningIsRemoved()
    {
        Fixture f;
        f.view->appendThinkingDelta("   ");
        f.view->finishThinking();
        QCOMPARE(f.view->itemCount(), 0);
        QCOMPARE(Access::thinkingIndex(*f.view), -1);
    }

    // Finishing closes a row for good: a later delta opens a new one and leaves the earlier title
    // with its duration untouched.
    void deltaAfterFinishStartsSecondRow()
    {
        Fixture f;
        f.view->appendThinkingDelta("one");
        f.view->finishThinking();
        const QString finished = f.at(0).title;
        f.view->appendThinkingDelta("two");
        QCOMPARE(f.count(View::Thinking), 2);
        QCOMPARE(f.at(0).title, finished);
        QVERIFY(f.view->isThinkingRunning());
    }

    // A headline takes effect only while reasoning runs. Before that it creates no row, and
    // afterwards it leaves the duration title alone. It is trimmed when shown, and a blank one
    // brings back the default title.
    void headlineOnlyWhileRunning()
    {
        Fixture f;
        f.view->setThinkingHeadline("ignored");
        QCOMPARE(f.view->itemCount(), 0);
        f.view->appendThinkingDelta("x");
        f.view->setThinkingHeadline("  Planning the edit ");
        QCOMPARE(titleOf(f.at(0)), QStringLiteral("Planning the edit"));
        f.view->setThinkingHeadline("  ");
        QCOMPARE(f.at(0).title, View::tr("Thinking"));
        f.view->finishThinking();
        const QString done = f.at(0).title;
        f.view->setThinkingHeadline("late");
        QCOMPARE(f.at(0).title, done);
    }

    void thinkingRunningFlag()
    {
        Fixture f;
        QVERIFY(!f.view->isThinkingRunning());
        f.view->appendThinkingDelta("x");
        QVERIFY(f.view->isThinkingRunning());
        f.view->finishThinking();
        QVERIFY(!f.view->isThinkingRunning());
    }

    // Running reasoning suppresses the status row. Once it has finished, a status gets one row,
    // which later calls update in place, and a blank text removes that row.
    void statusYieldsToReasoning()
    {
        Fixture f;
        f.view->appendThinkingDelta("x");
        f.view->showAgentStatus("Reading files");
        QCOMPARE(f.count(View::Status), 0);
        f.view->finishThinking();
        f.view->showAgentStatus("Reading files");
        QCOMPARE(f.count(View::Status), 1);
        f.view->showAgentStatus("Editing");
        QCOMPARE(f.count(View::Status), 1);
        // The finished reasoning row is still in the list, so the status row is found through its
        // stored index and not at position 0.
        auto *label = f.at(Access::statusIndex(*f.view)).widget->findChild<ShimmerLabel *>(
            "chatAgentStatusLabel");
        QCOMPARE(label->text(), QStringLiteral("Editing"));
        f.view->showAgentStatus("   ");
        QCOMPARE(f.count(View::Status), 0);
        QCOMPARE(Access::statusIndex(*f.view), -1);
    }

    // The first letter decides the direction and digits are passed over: "3 فایل" is right-to-left
    // despite its leading digit. Text without letters, such as "12 / 40", stays left-to-right.
    void statusDirection_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rtl");
        QTest::newRow("Persian first") << QStringLiteral("در حال خواندن فایل‌ها") << true;
        QTest::newRow("digits then Persian") << QStringLiteral("3 فایل") << true;
        QTest::newRow("digits only") << QStringLiteral("12 / 40") << false;
        QTest::newRow("Latin") << QStringLiteral("Reading") << false;
    }

    void statusDirection()
    {
        QFETCH(QString, text);
        QFETCH(bool, rtl);
        Fixture f;
        f.view->showAgentStatus(text);
        auto *label = f.at(0).widget->findChild<ShimmerLabel *>("chatAgentStatusLabel");
        QCOMPARE(label->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
        QCOMPARE(bool(label->alignment() & Qt::AlignRight), rtl);
    }

    // An error takes the place of the status row, and an empty message falls back to a general
    // one.
    void turnErrorWithRetry()
    {
        Fixture f;
        QSignalSpy retry(f.view.get(), &View::retryRequested);
        f.view->showAgentStatus("Working");
        f.view->showTurnError("", true);
        QCOMPARE(f.count(View::Status), 0);
        const auto &row = f.at(Access::errorIndex(*f.view));
        QCOMPARE(row.widget->findChild<QLabel *>("chatTurnErrorLabel")->text(),
                 View::tr("Something went wrong"));
        auto *button = row.widget->findChild<QPushButton *>("chatTurnRetry");
        QVERIFY(button);
        QCOMPARE(button->text(), View::tr("Retry"));
        button->click();
        QCOMPARE(retry.count(), 1);
        // The button keeps working after the first click, so each click emits the signal again.
        button->click();
        QCOMPARE(retry.count(), 2);
    }

    void turnErrorWithoutRetryAndReplacement()
    {
        Fixture f;
        f.view->showTurnError(" first ", false);
        QVERIFY(!f.at(0).widget->findChild<QPushButton *>("chatTurnRetry"));
        // A second error replaces the first, which keeps at most one error row. The stored error
        // index must then lead to the new text.
        f.view->showTurnError("second", false);
        QCOMPARE(f.count(View::TurnError), 1);
        QCOMPARE(f.at(Access::errorIndex(*f.view)).text, QStringLiteral("second"));
    }

    // The glyph column is an index into the painters array in icons(), so the rows and that array
    // must keep the same order.
    void icons_data()
    {
        QTest::addColumn<int>("glyph");
        QTest::addColumn<int>("filledParts");
        QTest::addColumn<int>("strokedParts");
        QTest::newRow("edit") << 0 << 0 << 2;
        QTest::newRow("restore") << 1 << 1 << 1;
        QTest::newRow("fork") << 2 << 1 << 2;
        QTest::newRow("stop") << 3 << 1 << 0;
    }

    void icons()
    {
        using namespace ChatActionIcons;
        QFETCH(int, glyph);
        QFETCH(int, filledParts);
        QFETCH(int, strokedParts);
        const QColor colour("#b5b4ae");
        const IconPainter painters[] = {iconEdit(colour), iconRestore(colour), iconFork(colour),
                                        iconStop(colour)};
        // The inner block ends the painter before the recorder's operations are read.
        PaintRecorder recorder(QSize(16, 16));
        {
            QPainter painter(&recorder);
            paintActionGlyph(painter, colour, painters[glyph]);
        }
        int filled = 0;
        int stroked = 0;
        for (const PaintRecorder::Op &op : recorder.ops()) {
            // An operation without a pen counts as a fill and one with a pen as a stroke. A stroke
            // must carry no brush, so no shape is both filled and outlined in one operation.
            if (op.pen.style() == Qt::NoPen) {
                ++filled;
                QCOMPARE(op.brush.color(), colour);
                continue;
            }
            ++stroked;
            QVERIFY(op.antialiased);
            QCOMPARE(op.pen.widthF(), 1.5);
            QCOMPARE(op.pen.capStyle(), Qt::RoundCap);
            QCOMPARE(op.pen.joinStyle(), Qt::RoundJoin);
            QCOMPARE(op.pen.color(), colour);
            QCOMPARE(op.brush.style(), Qt::NoBrush);
        }
        QCOMPARE(filled, filledParts);
        QCOMPARE(stroked, strokedParts);
    }

    // Geometry on the rectangle (1.5, 1.5, 13, 13).
    void iconGeometry()
    {
        using namespace ChatActionIcons;
        const QColor colour(Qt::white);
        // The recorder is local to the lambda, so the operations are returned by value and stay
        // valid for the checks that follow.
        const auto record = [&](const IconPainter &glyph) {
            PaintRecorder recorder(QSize(16, 16));
            {
                QPainter painter(&recorder);
                paintActionGlyph(painter, colour, glyph);
            }
            return recorder.ops();
        };
        const auto edit = record(iconEdit(colour));
        const QPolygonF pencil = edit.at(0).path.toFillPolygon();
        QVERIFY(pencil.size() >= 5);
        // Glyph coordinates are fractions of the 13 unit side, offset by 1.5. Here x is 1.5 + 0.18
        // * 13 = 3.84 and y is 1.5 + 0.78 * 13 = 11.64.
        QCOMPARE(pencil.at(0), QPointF(1.5 + 0.18 * 13, 1.5 + 0.78 * 13));
        QCOMPARE(pencil.at(2), QPointF(1.5 + 0.82 * 13, 1.5 + 0.18 * 13));
        const QRectF baseline = edit.at(1).path.boundingRect();
        QCOMPARE(baseline.left(), 1.5 + 0.14 * 13);
        QCOMPARE(baseline.right(), 1.5 + 0.36 * 13);

        const auto fork = record(iconFork(colour));
        // The dots are the last operation and share one path, so its bounds reach one radius
        // beyond the outermost centres. With r = 1.56 the left edge is 5.66 - 1.56 = 4.1 and the
        // right edge 11.9 + 1.56 = 13.46.
        const QRectF dots = fork.back().path.boundingRect();
        const qreal r = 0.12 * 13;
        QCOMPARE(dots.left(), 1.5 + 0.32 * 13 - r);
        QCOMPARE(dots.right(), 1.5 + 0.8 * 13 + r);
        QCOMPARE(dots.top(), 1.5 + 0.16 * 13 - r);
        QCOMPARE(dots.bottom(), 1.5 + 0.84 * 13 + r);

        const auto stop = record(iconStop(colour));
        const QRectF square = stop.at(0).path.boundingRect();
        QCOMPARE(square.width(), 0.42 * 13);
        // The centre of the glyph rectangle is 1.5 + 13 / 2 = 8 on both axes, which is also the
        // middle of the 16 by 16 surface.
        QCOMPARE(square.center(), QPointF(8, 8));

        const auto restore = record(iconRestore(colour));
        const qreal cx = 1.5 + 0.55 * 13, cy = 1.5 + 0.5 * 13, rr = 0.32 * 13;
        // The arrow head is drawn last, after the stroked part. Its corners are given relative to
        // the arc centre (8.65, 8) in units of the radius 4.16, so the first one lies at about
        // (8.03, 4.05).
        const QPolygonF head = restore.back().path.toFillPolygon();
        QCOMPARE(head.at(0), QPointF(cx - 0.15 * rr, cy - 0.95 * rr));
        QCOMPARE(head.at(1), QPointF(cx - 0.55 * rr, cy - 0.45 * rr));
        QCOMPARE(head.at(2), QPointF(cx + 0.25 * rr, cy - 0.55 * rr));
    }
};

QTEST_MAIN(TestTranscriptRows)
#include "tst_transcript_rows.moc"
