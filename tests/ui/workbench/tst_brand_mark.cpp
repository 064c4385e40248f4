/*
 * Checks the brand mark and the activity icons in two ways. Geometry tests paint into a
 * PaintRecorder and compare the recorded pens, brushes and paths with values worked out from the
 * requested size. Picture tests render icons and pixmaps to images and compare sizes, single
 * pixels or whole pictures. Sizes in the first group are logical units, while the images are read
 * in device pixels, so the ratio between the two matters there.
 */
#include "PaintRecorder.h"
#include "UiTestKit.h"

#include "settings/AppSettings.h"
#include "ui/workbench/ActivityIcons.h"
#include "ui/workbench/BrandMark.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>

// Lets the tests run ActivityIcons::paint on a painter of their own, either with a drawing
// function they supply or with the one drawingFor gives for an activity.
class ActivityIconsTestAccess
{
public:
    static void paint(QPainter &painter, int size, const QColor &color,
                      const std::function<void(QPainter &, const QRectF &)> &draw)
    {
        ActivityIcons::paint(painter, size, color, draw);
    }
    static void paint(QPainter &painter, int size, const QColor &color, AppSettings::Activity activity)
    {
        ActivityIcons::paint(painter, size, color, ActivityIcons::drawingFor(activity));
    }
};

namespace {

const QColor kColor(QStringLiteral("#f54e00"));

QImage imageOf(const QIcon &icon, int size)
{
    // The explicit ratio of 1.0 asks for a picture of size by size pixels even when the
    // application runs with a scale factor.
    return icon.pixmap(QSize(size, size), 1.0).toImage();
}

// Rectangles worked out by different sums can differ in the last bits of a double, so each of the
// four values may be off by less than 1e-9.
bool fuzzyEqual(const QRectF &a, const QRectF &b)
{
    return qAbs(a.left() - b.left()) < 1e-9 && qAbs(a.top() - b.top()) < 1e-9
        && qAbs(a.width() - b.width()) < 1e-9 && qAbs(a.height() - b.height()) < 1e-9;
}

QString describe(const QRectF &r)
{
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height());
}

} // namespace

class TestBrandMark : public QObject
{
    Q_OBJECT
private slots:
    void markPen_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<double>("width");
        // The expected pen is a fifteenth of the size, but not below 1.2: 48 / 15 = 3.2 and 30 /
        // 15 = 2.0, while 16 / 15 = 1.07 is raised to 1.2. At 18 both rules give 1.2.
        QTest::newRow("16 px, the floor") << 16 << 1.2;
        QTest::newRow("18 px, the floor") << 18 << 1.2;
        QTest::newRow("30 px") << 30 << 2.0;
        QTest::newRow("48 px") << 48 << 3.2;
    }

    void markPen()
    {
        QFETCH(int, size);
        QFETCH(double, width);
        PaintRecorder recorder;
        QPainter painter(&recorder);
        const QPen before = painter.pen();
        BrandMark::paintEye(painter, QRectF(0, 0, size, size), kColor, true);
        QCOMPARE(painter.pen(), before); // the painter is handed back as it came

        const auto &ops = recorder.ops();
        // The order matters: the eye outline comes first, then the pupil on top of it.
        QCOMPARE(ops.size(), size_t(2));
        const PaintRecorder::Op &outline = ops[0];
        QCOMPARE(outline.kind, PaintRecorder::Op::Path);
        QVERIFY(outline.antialiased);
        QCOMPARE(outline.pen.widthF(), width);
        QCOMPARE(outline.pen.color(), kColor);
        QCOMPARE(outline.pen.style(), Qt::SolidLine);
        QCOMPARE(outline.pen.capStyle(), Qt::RoundCap);
        QCOMPARE(outline.pen.joinStyle(), Qt::RoundJoin);
        QCOMPARE(outline.brush.style(), Qt::NoBrush);
        // A start point and six cubic segments of three points each.
        QCOMPARE(outline.path.elementCount(), 1 + 6 * 3);
        // The outline is laid out on a grid of 24 units. At size 48 a unit is 2, so the path
        // starts at (24, 7).
        const double unit = size / 24.0;
        QCOMPARE(QPointF(outline.path.elementAt(0)), QPointF(12 * unit, 3.5 * unit));
        // Element 0 is the start point and each cubic segment adds three, so segment n ends at
        // element 3n. Element 9 is therefore the end of the third segment, halfway round, at the
        // bottom of the eye.
        QCOMPARE(QPointF(outline.path.elementAt(9)), QPointF(12 * unit, 21 * unit));
        // This rectangle also takes in the curves' control points, so it pins their extent and not
        // just that of the visible line.
        QVERIFY(fuzzyEqual(outline.path.controlPointRect(),
                           QRectF(QPointF(4 * unit, 3.5 * unit), QPointF(20 * unit, 21 * unit))));

        const PaintRecorder::Op &pupil = ops[1];
        QCOMPARE(pupil.kind, PaintRecorder::Op::Ellipse);
        QCOMPARE(pupil.pen.style(), Qt::NoPen);
        QCOMPARE(pupil.brush.color(), kColor);
        // The pupil's centre lies slightly below the middle, at 0.55 of the height. At size 48 the
        // radius is 4.8 and the centre (24, 26.4), which gives a 9.6 square starting at (19.2,
        // 21.6).
        const double radius = size / 10.0;
        QVERIFY2(fuzzyEqual(pupil.rect, QRectF(size * 0.5 - radius, size * 0.55 - radius,
                                               2 * radius, 2 * radius)),
                 qPrintable(describe(pupil.rect)));
    }

    void outlinedPupil()
    {
        PaintRecorder recorder;
        QPainter painter(&recorder);
        // The rectangle starts away from the origin to show that its position is added to the
        // scaled geometry. The pupil's square then begins at (29.2, 41.6). Passing false draws the
        // pupil with the outline's pen and no fill.
        BrandMark::paintEye(painter, QRectF(10, 20, 48, 48), kColor, false);
        const auto &ops = recorder.ops();
        QCOMPARE(ops.size(), size_t(2));
        QCOMPARE(ops[1].kind, PaintRecorder::Op::Ellipse);
        QCOMPARE(ops[1].pen.widthF(), 3.2);
        QCOMPARE(ops[1].brush.style(), Qt::NoBrush);
        QVERIFY(fuzzyEqual(ops[1].rect, QRectF(10 + 24 - 4.8, 20 + 26.4 - 4.8, 9.6, 9.6)));
    }

    void appIconGeometry()
    {
        PaintRecorder recorder;
        QPainter painter(&recorder);
        BrandMark::paintAppIcon(painter, QRectF(0, 0, 64, 64));
        const auto &ops = recorder.ops();
        // The background square is painted first, then the two parts of the eye, so ops[1] is the
        // eye's outline.
        QCOMPARE(ops.size(), size_t(3));
        QCOMPARE(ops[0].pen.style(), Qt::NoPen);
        QCOMPARE(ops[0].brush.color().name(), QStringLiteral("#26251e"));
        QVERIFY(fuzzyEqual(ops[0].path.boundingRect(), QRectF(0, 0, 64, 64)));
        // The mark sits in the square inset by an eighth: 48 px wide, so a 3.2 pen.
        QCOMPARE(ops[1].pen.color().name(), QStringLiteral("#f7f7f4"));
        QCOMPARE(ops[1].pen.widthF(), 3.2);
        // The mark begins 8 in from each edge and a grid unit is 48 / 24 = 2, so the outline
        // starts at (32, 15).
        QCOMPARE(QPointF(ops[1].path.elementAt(0)), QPointF(8 + 24, 8 + 3.5 * 2));
    }

    void iconPenAndRectangle_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<double>("width");
        // The icon pen follows the same fifteenth of the size with a higher floor of 1.4: 20 / 15
        // = 1.33 is raised to 1.4, and 30 / 15 gives 2.0.
        QTest::newRow("16 px") << 16 << 1.4;
        QTest::newRow("20 px, the floor") << 20 << 1.4;
        QTest::newRow("30 px") << 30 << 2.0;
    }

    void iconPenAndRectangle()
    {
        QFETCH(int, size);
        QFETCH(double, width);
        PaintRecorder recorder;
        QPainter painter(&recorder);
        QRectF given;
        QPen pen;
        bool antialiased = false;
        // The painter's state is copied inside the callback because that is the state a drawing
        // function gets to work with. The callback paints nothing, so the recorder is still empty
        // for the second half of the test.
        ActivityIconsTestAccess::paint(painter, size, kColor, [&](QPainter &p, const QRectF &r) {
            given = r;
            pen = p.pen();
            antialiased = p.testRenderHint(QPainter::Antialiasing);
        });
        // The margin is 1.8 on each side whatever the size, so a 20 px icon leaves a square of
        // 16.4 to draw in.
        QVERIFY(fuzzyEqual(given, QRectF(1.8, 1.8, size - 3.6, size - 3.6)));
        QCOMPARE(pen.widthF(), width);
        QCOMPARE(pen.color(), kColor);
        QCOMPARE(pen.capStyle(), Qt::RoundCap);
        QCOMPARE(pen.joinStyle(), Qt::RoundJoin);
        QVERIFY(antialiased);
        QCOMPARE(painter.brush().style(), Qt::NoBrush);

        // The explorer outline spans 0.1 to 0.9 of that rectangle.
        ActivityIconsTestAccess::paint(painter, size, kColor, AppSettings::Explorer);
        const auto &ops = recorder.ops();
        // One operation in all: the whole explorer drawing is a single path.
        QCOMPARE(ops.size(), size_t(1));
        QCOMPARE(ops[0].pen.widthF(), width);
        const double inner = size - 3.6;
        // Vertically the outline runs from 0.14, plus a fixed 0.5 that does not scale, to 0.88.
        // For 20 px the inner side is 16.4, so the box goes from (3.44, 4.596) to (16.56, 16.232).
        QVERIFY2(fuzzyEqual(ops[0].path.boundingRect(),
                            QRectF(QPointF(1.8 + 0.1 * inner, 1.8 + 0.14 * inner + 0.5),
                                   QPointF(1.8 + 0.9 * inner, 1.8 + 0.88 * inner))),
                 qPrintable(describe(ops[0].path.boundingRect())));
    }

    void iconForActivity_data()
    {
        // Activities as the settings file stores them; unknown ones read as the explorer.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("explorer");
        QTest::newRow("explorer") << "explorer" << true;
        QTest::newRow("search") << "search" << false;
        QTest::newRow("terminal") << "terminal" << false;
        QTest::newRow("source control") << "scm" << false;
        QTest::newRow("agents") << "agents" << false;
        QTest::newRow("unknown 7") << "7" << true;
        QTest::newRow("unknown -1") << "-1" << true;
    }

    void iconForActivity()
    {
        QFETCH(QString, stored);
        QFETCH(bool, explorer);
        const QImage image =
            imageOf(ActivityIcons::iconFor(AppSettings::activityFromString(stored), kColor, 24), 24);
        const QImage reference = imageOf(ActivityIcons::iconFor(AppSettings::Explorer, kColor, 24), 24);
        QCOMPARE(image.size(), QSize(24, 24));
        // Works in both directions: rows that fall back to the explorer must match its picture
        // exactly, and the other activities must differ from it.
        QCOMPARE(image == reference, explorer);
        // Painted in the given colour on a transparent ground.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    }

    void iconAskedAgain_data()
    {
        QTest::addColumn<AppSettings::Activity>("activity");
        QTest::addColumn<QColor>("firstColor");
        QTest::addColumn<int>("firstSize");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<int>("size");
        // Each row changes at most one thing between the two requests, so a picture wrongly reused
        // would point to the colour or the size as the part that was ignored.
        QTest::newRow("another colour") << AppSettings::Explorer << kColor << 24
                                        << QColor(QStringLiteral("#1f8a70")) << 24;
        QTest::newRow("another size") << AppSettings::Search << kColor << 24 << kColor << 16;
        QTest::newRow("same colour and size") << AppSettings::Terminal << kColor << 24 << kColor << 24;
    }

    void iconAskedAgain()
    {
        // A picture kept from an earlier request is handed out only for the same drawing,
        // colour and size: it is the picture a fresh paint gives.
        QFETCH(AppSettings::Activity, activity);
        QFETCH(QColor, firstColor);
        QFETCH(int, firstSize);
        QFETCH(QColor, color);
        QFETCH(int, size);
        // The result is dropped on purpose. This request just gives the icon code a chance to keep
        // a picture before the one that is compared.
        ActivityIcons::iconFor(activity, firstColor, firstSize);
        QPixmap fresh(size, size);
        fresh.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is read; painting must be
            // finished by the time toImage() runs.
            QPainter painter(&fresh);
            ActivityIconsTestAccess::paint(painter, size, color, activity);
        }
        QCOMPARE(imageOf(ActivityIcons::iconFor(activity, color, size), size), fresh.toImage());
    }

    void chromeIconsDiffer()
    {
        const QImage account = imageOf(ActivityIcons::accountIcon(kColor, 20), 20);
        const QImage settings = imageOf(ActivityIcons::settingsIcon(kColor, 20), 20);
        const QImage bell = imageOf(ActivityIcons::notificationIcon(kColor, 20), 20);
        QVERIFY(!account.isNull() && !settings.isNull() && !bell.isNull());
        // All three pairs are compared, so no two of the icons can share a drawing.
        QVERIFY(account != settings && settings != bell && account != bell);
    }

    void appIconSizes()
    {
        // The list comparison covers the order too, so the sizes have to be reported from smallest
        // to largest.
        const QList<QSize> expected{{16, 16}, {20, 20}, {24, 24}, {32, 32},
                                    {48, 48}, {64, 64}, {128, 128}, {256, 256}};
        QCOMPARE(BrandMark::appIcon().availableSizes(), expected);
        QCOMPARE(BrandMark::windowIcon().availableSizes(), expected);
        // Nothing in this test sets the application's icon, so it has to be in place before the
        // test starts.
        QVERIFY(!QGuiApplication::windowIcon().isNull());
        QCOMPARE(QGuiApplication::windowIcon().availableSizes(), expected);
    }

    void appIconCorners_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("16") << 16;
        QTest::newRow("48") << 48;
        QTest::newRow("256") << 256;
    }

    void appIconCorners()
    {
        QFETCH(int, size);
        const QImage image = BrandMark::appIconPixmap(size).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        const int last = size - 1;
        // The square's rounded corners leave the four outermost pixels fully transparent, even at
        // 16 px, while the centre has to be opaque.
        for (const QPoint &corner : {QPoint(0, 0), QPoint(last, 0), QPoint(0, last), QPoint(last, last)})
            QCOMPARE(image.pixelColor(corner).alpha(), 0);
        QCOMPARE(image.pixelColor(size / 2, size / 2).alpha(), 255);
        // Between the mark and the edge the dark square shows.
        QCOMPARE(image.pixelColor(size / 2, size / 16).name(), QStringLiteral("#26251e"));
    }

    void lineEyePixmap_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("18") << 18;
        // A size of 0 must still give a usable pixmap of one pixel and not a null one.
        QTest::newRow("0") << 0;
    }

    void lineEyePixmap()
    {
        QFETCH(int, size);
        // Registered again with QT_SCALE_FACTOR 2 and 0.75; ratios up to 1 draw at 1.
        const double factor = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                                  ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                                  : 1.0;
        // The toolkit may round a factor below 1 up to 1; either way no ratio below 1 is used.
        if (factor > 1.0)
            QCOMPARE(qApp->devicePixelRatio(), factor);
        else
            QVERIFY(qApp->devicePixelRatio() <= 1.0);
        // The ratio never goes below 1: a factor of 0.75 draws at 1 and a factor of 2 draws at 2.
        const double ratio = std::max(1.0, factor);
        const QPixmap pixmap = BrandMark::lineEyePixmap(size, kColor);
        // Size 18 gives 36 pixels at ratio 2 and 18 at ratio 1; size 0 is raised to 1.
        const int pixels = std::max(1, int(std::lround(size * ratio)));
        QCOMPARE(pixmap.width(), pixels);
        QCOMPARE(pixmap.height(), pixels);
        QCOMPARE(pixmap.devicePixelRatio(), ratio);
        // With size 0 there is a single pixel and no room for both a transparent corner and a
        // pupil, so the colours are checked for real sizes alone.
        if (size > 0) {
            const QImage image = pixmap.toImage();
            QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
            // The pupil's centre, at half the width and 0.55 of the height.
            QCOMPARE(image.pixelColor(pixels / 2, int(pixels * 0.55)).name(), kColor.name());
        }
    }
};

VORLIX_UI_TEST_MAIN(TestBrandMark)

#include "tst_brand_mark.moc"
