/*
 * Checks a small usage ring through the pixels it draws, the paint events it receives, and its
 * stored values, tooltip and size. For the pixel checks a data row picks a theme, a fraction and
 * the angles to sample; the ring is drawn enlarged over white, and samples are compared with the
 * current palette within a tolerance. The paint and tooltip checks need a ring that is really
 * exposed, while the others work on one that is never shown. The theme manager is shared by the
 * application, so the light theme is put back after each test.
 */
#include "UiTestKit.h"

#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/ContextUsageRing.h"
#include "ui/workbench/ThemeManager.h"

#include <QHelpEvent>
#include <QImage>
#include <QToolTip>
#include <QtMath>

#include <cmath>
#include <limits>

namespace {

// Sees paint events before the widget does. Returning false lets them through, so counting does
// not stop the ring from drawing.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// The pixel of the ring `degrees` clockwise from twelve o'clock, `offset` widget pixels
// outside its centre line.
QColor ringPixel(const QImage &image, qreal degrees, qreal offset = 0)
{
    // For the 144 pixel image the scale is 8, the centre lies at 72 and the pen's centre line at
    // (18 - 4.5) / 2 = 6.75 widget pixels, or 54 image pixels. At 90 degrees that gives the pixel
    // (126, 72). Sine for x and a subtracted cosine for y put zero at the top and run clockwise,
    // as image rows grow downwards.
    const qreal scale = image.width() / 18.0;
    const qreal radius = ((18 - 2 * 2.25) / 2 + offset) * scale;
    const qreal centre = 9 * scale;
    const qreal angle = qDegreesToRadians(degrees);
    return image.pixelColor(int(centre + radius * std::sin(angle)), int(centre - radius * std::cos(angle)));
}

// Close to `expected` drawn over a white background.
bool near(const QColor &actual, const QColor &expected)
{
    // Each channel may differ by at most 39, which absorbs antialiasing and rounding.
    return std::abs(actual.red() - expected.red()) < 40 && std::abs(actual.green() - expected.green()) < 40
        && std::abs(actual.blue() - expected.blue()) < 40;
}

QImage render(ContextUsageRing &ring)
{
    // A large device pixel ratio keeps the 2.25 px pen several pixels wide.
    QImage image(18 * 8, 18 * 8, QImage::Format_ARGB32);
    image.setDevicePixelRatio(8);
    image.fill(Qt::white);
    // Leaving out DrawWindowBackground keeps the white fill under the ring, which the expected
    // track colour relies on.
    ring.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    image.setDevicePixelRatio(1);
    return image;
}

} // namespace

class TestContextRing : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { UiTestKit::app()->themeManager()->applyResolvedTheme(ThemeManager::Light); }

    void arcs_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("role"); // "" draws the track only
        QTest::addColumn<double>("arcAt");
        QTest::addColumn<double>("trackAt");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // An arc ends at 360 times the fraction: 0.7 gives 252 degrees, so 250 is still arc, and
        // 0.9 gives 324, between the samples at 300 and 340. The pair 0.69 and 0.7 pins the change
        // from success to accent. A fraction of 1.5 fills the circle, so its trackAt of -1 means
        // there is no track to sample.
        for (int theme : {int(ThemeManager::Light), int(ThemeManager::Dark)}) {
            const char *name = theme == ThemeManager::Light ? "light" : "dark";
            QTest::addRow("%s 0.0005", name) << theme << 0.0005 << "" << 0.0 << 180.0;
            QTest::addRow("%s 0.7", name) << theme << 0.7 << "accent" << 250.0 << 260.0;
            QTest::addRow("%s 0.69", name) << theme << 0.69 << "success" << 240.0 << 260.0;
            QTest::addRow("%s 0.9", name) << theme << 0.9 << "danger" << 300.0 << 340.0;
            QTest::addRow("%s 1.5", name) << theme << 1.5 << "danger" << 355.0 << -1.0;
            QTest::addRow("%s NaN", name) << theme << nan << "" << 0.0 << 180.0;
        }
    }

    void arcs()
    {
        QFETCH(int, theme);
        QFETCH(double, fraction);
        QFETCH(QString, role);
        QFETCH(double, arcAt);
        QFETCH(double, trackAt);
        UiTestKit::app()->themeManager()->applyResolvedTheme(ThemeManager::ResolvedTheme(theme));
        const BrandPalette palette = BrandPalette::current();
        ContextUsageRing ring(UiTestKit::app()->themeManager());
        ring.setFraction(fraction);
        const QImage image = render(ring);
        // An alpha of 90 out of 255 is about 0.35, so a channel of 0.4 over white comes out as 1 -
        // 0.6 * 0.35, about 0.79.
        QColor track = palette.textMuted;
        track.setAlpha(90);
        // The track over white.
        const QColor trackOnWhite = QColor::fromRgbF(1 - (1 - track.redF()) * track.alphaF(),
                                                     1 - (1 - track.greenF()) * track.alphaF(),
                                                     1 - (1 - track.blueF()) * track.alphaF());
        // Without an arc all four quarters must show the track; arcAt and trackAt are not used for
        // these rows.
        if (role.isEmpty()) {
            for (qreal at : {0.0, 90.0, 180.0, 270.0})
                QVERIFY2(near(ringPixel(image, at), trackOnWhite), qPrintable(ringPixel(image, at).name()));
            return;
        }
        const QColor arc = role == "accent" ? palette.accent
                         : role == "success" ? palette.success
                                             : palette.danger;
        QVERIFY2(near(ringPixel(image, arcAt), arc), qPrintable(ringPixel(image, arcAt).name()));
        // Five degrees past the top shows that the arc starts at twelve o'clock and runs
        // clockwise.
        QVERIFY2(near(ringPixel(image, 5), arc), qPrintable(ringPixel(image, 5).name()));
        // The round cap reaches about 9 degrees past the arc's end on its centre line, so the
        // track is sampled towards the pen's outer edge, clear of the cap.
        if (trackAt >= 0)
            QVERIFY2(near(ringPixel(image, trackAt, 0.85), trackOnWhite),
                     qPrintable(ringPixel(image, trackAt, 0.85).name()));
        // Half the pen is 1.125 wide, so an offset of 0.85 is still inside the stroke. Finding the
        // arc there shows that the track sample differs because of its angle, not its offset.
        QVERIFY2(near(ringPixel(image, arcAt, 0.85), arc), qPrintable(ringPixel(image, arcAt, 0.85).name()));
    }

    void sameFractionPaintsOnce()
    {
        ContextUsageRing ring(UiTestKit::app()->themeManager());
        ring.show();
        QVERIFY(UiTestKit::waitExposed(&ring));
        // Handles paints left over from showing the ring before the counter is attached.
        QCoreApplication::processEvents();
        PaintCounter paints(&ring);
        // Each call gets its own pass of the event loop, so repaints cannot merge.
        const auto paintsAfter = [&](double fraction) {
            const int before = paints.count;
            ring.setFraction(fraction);
            QCoreApplication::processEvents();
            return paints.count - before;
        };
        QCOMPARE(paintsAfter(0.4), 1);
        QCOMPARE(paintsAfter(0.4), 0);
        // Infinity is stored as 0, a change from 0.4 and so one paint. After that -1 also ends up
        // as 0 and changes nothing.
        QCOMPARE(paintsAfter(std::numeric_limits<double>::infinity()), 1);
        QCOMPARE(ring.fraction(), 0.0);
        QCOMPARE(paintsAfter(-1), 0);
        QCOMPARE(paintsAfter(0.0), 0);
    }

    void tokenStats_data()
    {
        QTest::addColumn<int>("used");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<int>("storedUsed");
        QTest::addColumn<int>("storedLimit");
        // 150000 of 200000 is 75%. The next row would be 200000% and is capped at 999. In the row
        // after it, the largest int times 100 does not fit an int, so the percentage needs a wider
        // type.
        QTest::newRow("three quarters") << 150000 << 200000
                                        << QString::fromUtf8("75% of context used \u00b7 ~150000 / 200000 tokens")
                                        << 150000 << 200000;
        QTest::newRow("capped") << 2000000 << 1000
                                << QString::fromUtf8("999% of context used \u00b7 ~2000000 / 1000 tokens")
                                << 2000000 << 1000;
        QTest::newRow("huge count") << std::numeric_limits<int>::max() << 1
                                    << QString::fromUtf8("999% of context used \u00b7 ~2147483647 / 1 tokens")
                                    << std::numeric_limits<int>::max() << 1;
        // A negative count is stored as 0, not only shown as 0. A limit of 0 gives no percentage,
        // so the tooltip falls back to plain text while the count of 10 is kept.
        QTest::newRow("negative used") << -5 << 1000
                                       << QString::fromUtf8("0% of context used \u00b7 ~0 / 1000 tokens") << 0
                                       << 1000;
        QTest::newRow("no limit") << 10 << 0 << QStringLiteral("Context usage") << 10 << 0;
    }

    void tokenStats()
    {
        QFETCH(int, used);
        QFETCH(int, limit);
        QFETCH(QString, tooltip);
        QFETCH(int, storedUsed);
        QFETCH(int, storedLimit);
        ContextUsageRing ring(UiTestKit::app()->themeManager());
        // Set first to show that the token counts leave the drawn fraction alone: 150000 of 200000
        // must not turn 0.5 into 0.75.
        ring.setFraction(0.5);
        ring.setTokenStats(used, limit);
        QCOMPARE(ring.toolTip(), tooltip);
        QCOMPARE(ring.usedTokens(), storedUsed);
        QCOMPARE(ring.limitTokens(), storedLimit);
        QCOMPARE(ring.fraction(), 0.5);
    }

    void sizeAndTooltip()
    {
        ContextUsageRing ring(UiTestKit::app()->themeManager());
        QCOMPARE(ring.objectName(), QStringLiteral("chatContextUsageRing"));
        QCOMPARE(ring.size(), QSize(18, 18));
        QCOMPARE(ring.sizeHint(), QSize(18, 18));
        QCOMPARE(ring.minimumSizeHint(), QSize(18, 18));
        // With this attribute set the mouse would pass through the ring and its tooltip would not
        // appear on hover.
        QVERIFY(!ring.testAttribute(Qt::WA_TransparentForMouseEvents));
        ring.setTokenStats(150000, 200000);
        ring.show();
        QVERIFY(UiTestKit::waitExposed(&ring));
        // Sent directly, so the test does not depend on the pointer's position or the hover delay.
        QHelpEvent help(QEvent::ToolTip, QPoint(9, 9), ring.mapToGlobal(QPoint(9, 9)));
        QCoreApplication::sendEvent(&ring, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), ring.toolTip());
        QToolTip::hideText();
    }
};

VORLIX_UI_TEST_MAIN(TestContextRing)

#include "tst_contextring.moc"
