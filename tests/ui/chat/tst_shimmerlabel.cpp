/*
 * Renders ShimmerLabel into a PaintRecorder and checks the recorded drawing operations instead of
 * pixels. A still label shows up as a text operation with a plain pen, a shimmering one as a path
 * filled with a moving linear gradient. The shimmer is driven by one looping animation on the
 * shineOffset property, which the tests find as a child object of the label. Gradient tests pause
 * that animation and set the offset by hand, so the result doesn't depend on timing.
 */
#include "PaintRecorder.h"
#include "UiTestKit.h"

#include "ui/chat/ShimmerLabel.h"
#include "ui/workbench/BrandPalette.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPropertyAnimation>

namespace {

// The empty render flags leave out the window background and child widgets, so the list holds just
// what the label itself draws. An empty list therefore means that it drew nothing.
std::vector<PaintRecorder::Op> paint(ShimmerLabel &label)
{
    PaintRecorder recorder(label.size());
    label.render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
    return recorder.ops();
}

// Returns a pointer into ops, or null when no operation has that kind. It is valid only as long as
// the vector lives, so callers that read the operation keep the vector in a variable.
const PaintRecorder::Op *firstOf(const std::vector<PaintRecorder::Op> &ops, PaintRecorder::Op::Kind kind)
{
    for (const auto &op : ops) {
        if (op.kind == kind)
            return &op;
    }
    return nullptr;
}

// Null when there is no animation and also when there are several, so a non-null result proves
// that the label has exactly one.
QPropertyAnimation *animationOf(ShimmerLabel &label)
{
    const auto all = label.findChildren<QPropertyAnimation *>();
    return all.size() == 1 ? all.first() : nullptr;
}

// Works on its own copy of the colour, so the palette entry passed in keeps its alpha.
QColor alpha(QColor color, int a)
{
    color.setAlpha(a);
    return color;
}

} // namespace

class TestShimmerLabel : public QObject
{
    Q_OBJECT
private slots:
    void emptyLabel()
    {
        ShimmerLabel label(UiTestKit::app()->themeManager());
        const QFontMetrics metrics(label.font());
        // With no text the label still reserves the width of "Thinking" plus 2 pixels.
        QCOMPARE(label.sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("Thinking")) + 2);
        QCOMPARE(label.sizeHint().height(), std::max(18, metrics.height() + 2));
        QCOMPARE(label.minimumSizeHint(), QSize(8, label.sizeHint().height()));
        label.resize(120, 20);
        QVERIFY(paint(label).empty());
        // Shimmering must not bring up the word that was used for measuring: without text nothing
        // is drawn in either state.
        label.setShimmering(true);
        QVERIFY(paint(label).empty());
    }

    void sizeHintFollowsText()
    {
        ShimmerLabel label(UiTestKit::app()->themeManager());
        label.setText(QStringLiteral("Reading files"));
        const QFontMetrics metrics(label.font());
        QCOMPARE(label.sizeHint().width(), metrics.horizontalAdvance(label.text()) + 2);
    }

    void narrowLabelElides_data()
    {
        QTest::addColumn<bool>("shimmering");
        QTest::newRow("still") << false;
        QTest::newRow("shimmering") << true;
    }
    void narrowLabelElides()
    {
        QFETCH(bool, shimmering);
        ShimmerLabel label(UiTestKit::app()->themeManager());
        label.setText(QStringLiteral("Searching the whole workspace for every caller"));
        label.resize(80, 20);
        label.setShimmering(shimmering);
        const auto ops = paint(label);
        if (!shimmering) {
            // Still text is recorded as a string, so the ellipsis at its end and the shorter
            // length can be checked directly.
            const PaintRecorder::Op *text = firstOf(ops, PaintRecorder::Op::Text);
            QVERIFY(text);
            QVERIFY(text->text.endsWith(QChar(0x2026)));
            QVERIFY(text->text.size() < label.text().size());
        } else {
            // Shimmering text arrives as an outline with no string to read, so elision is checked
            // by its right edge, which must stay within the 80 pixels.
            const PaintRecorder::Op *outline = firstOf(ops, PaintRecorder::Op::Path);
            QVERIFY(outline);
            QVERIFY(outline->path.boundingRect().right() <= 80);
        }
    }

    void oneAnimationRestartedWhenStopped()
    {
        ShimmerLabel label(UiTestKit::app()->themeManager());
        label.setText(QStringLiteral("Thinking"));
        label.setShimmering(true);
        QPropertyAnimation *animation = animationOf(label);
        QVERIFY(animation);
        QCOMPARE(animation->duration(), 2000);
        // A loop count of -1 makes a Qt animation repeat until it is stopped.
        QCOMPARE(animation->loopCount(), -1);
        QCOMPARE(animation->propertyName(), QByteArray("shineOffset"));
        QCOMPARE(animation->state(), QAbstractAnimation::Running);
        // A second call while running must keep the same object; a new one would either change the
        // pointer or make animationOf return null.
        label.setShimmering(true);
        QCOMPARE(animationOf(label), animation);
        // Stopped behind the label's back, with its shimmering state still on. The next
        // setShimmering(true) has to look at the animation's real state and start it again, not
        // return early because the flag is unchanged.
        animation->stop();
        label.setShimmering(true);
        QCOMPARE(animationOf(label), animation);
        QCOMPARE(animation->state(), QAbstractAnimation::Running);
    }

    void offThenOnStartsFromZero()
    {
        ShimmerLabel label(UiTestKit::app()->themeManager());
        label.setText(QStringLiteral("Thinking"));
        label.setShimmering(true);
        // Spins the event loop until the animation has moved the offset, because otherwise the
        // reset to 0 below would prove nothing.
        QTRY_VERIFY(label.shineOffsetValue() > 0.0);
        label.setShimmering(false);
        QCOMPARE(label.shineOffsetValue(), 0.0);
        QCOMPARE(animationOf(label)->state(), QAbstractAnimation::Stopped);
        label.setShimmering(true);
        QCOMPARE(label.shineOffsetValue(), 0.0);
        QCOMPARE(animationOf(label)->state(), QAbstractAnimation::Running);
    }

    void stillColour_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tone");
        QTest::addColumn<int>("role"); // 0 text, 1 accent, 2 yellow
        QTest::addColumn<int>("alpha");
        QTest::newRow("tool verb") << "chatToolVerb" << "" << 0 << 189;
        QTest::newRow("status label") << "chatAgentStatusLabel" << "" << 0 << 153;
        QTest::newRow("unnamed") << "" << "" << 0 << 153;
        // The tone outranks the object name: chatToolVerb alone gives the text colour at alpha
        // 189, but with "link" the accent colour is opaque.
        QTest::newRow("link") << "chatToolVerb" << "link" << 1 << 255;
        QTest::newRow("yellow") << "" << "yellow" << 2 << 255;
        // An unknown tone is treated like no tone at all.
        QTest::newRow("other colour") << "" << "red" << 0 << 153;
    }
    void stillColour()
    {
        QFETCH(QString, name);
        QFETCH(QString, tone);
        QFETCH(int, role);
        QFETCH(int, alpha);
        ShimmerLabel label(UiTestKit::app()->themeManager());
        // Name and tone are set before ensurePolished(), so that style sheet rules that select by
        // them can match.
        label.setObjectName(name);
        if (!tone.isEmpty())
            label.setProperty("color", tone);
        label.setText(QStringLiteral("Edited"));
        // The style sheet sets the font of named labels.
        label.ensurePolished();
        // Resized after polishing, since the hint depends on the final font; a size from the
        // earlier font could elide the text.
        label.resize(label.sizeHint());
        const auto ops = paint(label);
        const PaintRecorder::Op *text = firstOf(ops, PaintRecorder::Op::Text);
        QVERIFY(text);
        QCOMPARE(text->text, QStringLiteral("Edited"));
        const BrandPalette palette = BrandPalette::current();
        // The yellow isn't taken from the palette but has one fixed value for dark and one for
        // light.
        const QColor yellow = BrandPalette::isDark() ? QColor(229, 192, 123) : QColor(160, 104, 0);
        const QColor base = role == 0 ? palette.text : role == 1 ? palette.accent : yellow;
        // The :: is needed because the fetched int named alpha hides the helper function.
        QCOMPARE(text->pen.color(), ::alpha(base, alpha));
        QVERIFY(text->antialiased);
        // The baseline sits in the middle of the label's height.
        const QFontMetrics metrics(label.font());
        // Integer division, as all terms are ints. With height 18, ascent 12 and descent 4 the
        // baseline is (18 + 12 - 4) / 2 = 13, leaving one pixel above and one below the text.
        QCOMPARE(text->rect.topLeft(),
                 QPointF(0, (label.height() + metrics.ascent() - metrics.descent()) / 2));
    }

    void shimmerGradient_data()
    {
        QTest::addColumn<qreal>("offset");
        QTest::addColumn<QString>("tone");
        QTest::newRow("offset 0") << 0.0 << "";
        QTest::newRow("offset 0.25") << 0.25 << "";
        QTest::newRow("offset 0.6") << 0.6 << "";
        QTest::newRow("offset 1") << 1.0 << "";
        QTest::newRow("link at 0.7") << 0.7 << "link";
    }
    void shimmerGradient()
    {
        QFETCH(qreal, offset);
        QFETCH(QString, tone);
        ShimmerLabel label(UiTestKit::app()->themeManager());
        if (!tone.isEmpty())
            label.setProperty("color", tone);
        label.setText(QStringLiteral("Running tests"));
        label.resize(label.sizeHint());
        label.setShimmering(true);
        // Paused before the offset is set, so the running animation can't overwrite the value
        // under test.
        animationOf(label)->pause();
        label.setShineOffset(offset);
        const auto ops = paint(label);
        QVERIFY(!firstOf(ops, PaintRecorder::Op::Text));
        const PaintRecorder::Op *outline = firstOf(ops, PaintRecorder::Op::Path);
        QVERIFY(outline);
        QCOMPARE(outline->pen.style(), Qt::NoPen);
        const QGradient *gradient = outline->brush.gradient();
        QVERIFY(gradient);
        QCOMPARE(gradient->type(), QGradient::LinearGradient);
        const auto *linear = static_cast<const QLinearGradient *>(gradient);
        const qreal w = std::max(8, QFontMetrics(label.font()).horizontalAdvance(label.text()));
        // The gradient is two text widths long and moves from right to left. At offset 0 it spans
        // 2w to 4w, past the text; at 0.6 it spans -0.4w to 1.6w with its peak at 0.8w; at 1 it
        // spans -2w to 0, so both ends of the loop show evenly dim text and the jump back isn't
        // visible.
        QCOMPARE(linear->start().x(), (2 - 4 * offset) * w);
        QCOMPARE(linear->finalStop().x(), (2 - 4 * offset) * w + 2 * w);
        QCOMPARE(linear->start().y(), linear->finalStop().y());

        const BrandPalette palette = BrandPalette::current();
        const QColor peak = tone == QLatin1String("link") ? palette.accent : palette.text;
        const QColor dim = alpha(peak, 153);
        // Equal stops at 0 and 0.25 and at 0.75 and 1 keep the sides flat, so the bright part lies
        // between 0.25 and 0.75 with its peak at 0.6, off centre. Outside that the text has alpha
        // 153, the same as a still label without a name.
        const QGradientStops expected = {{0.0, dim}, {0.25, dim}, {0.6, alpha(peak, 255)},
                                         {0.75, dim}, {1.0, dim}};
        QCOMPARE(linear->stops(), expected);
    }

    void offsetRepaintsOnlyWhileShimmering()
    {
        ShimmerLabel label(UiTestKit::app()->themeManager());
        label.setText(QStringLiteral("Thinking"));
        // Setting the offset on a still label stores the value but doesn't switch the drawing: the
        // label is still recorded as text, not as a gradient path.
        label.setShineOffset(0.4);
        QCOMPARE(label.shineOffsetValue(), 0.4);
        QVERIFY(firstOf(paint(label), PaintRecorder::Op::Text));
    }
};

VORLIX_UI_TEST_MAIN(TestShimmerLabel)

#include "tst_shimmerlabel.moc"
