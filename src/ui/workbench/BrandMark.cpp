/*
 * Draws an eye-shaped mark from a fixed outline and builds pixmaps and icons from it. paintEye()
 * does the drawing for both uses: lineEyePixmap() puts it alone on a transparent pixmap in the
 * caller's colour, while paintAppIcon() sets it on a rounded square. appIconPixmap() caches that
 * picture by size, and the icon methods collect several sizes of it.
 */
#include "ui/workbench/BrandMark.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include <algorithm>
#include <cmath>

namespace {

const QColor kAppIconBackground(QStringLiteral("#26251e"));
const QColor kAppIconMark(QStringLiteral("#f7f7f4"));

// The outline on a 24-unit grid: a start point, then six cubic segments.
constexpr double kOutlineStart[2] = {12, 3.5};
// Each row holds two control points and an end point; the last ends at kOutlineStart, so the
// outline closes without a seam.
constexpr double kOutline[6][6] = {
    {14.2, 3.5, 16.1, 5.2, 17.6, 7.6}, {19.2, 10, 20, 13, 20, 15.2},
    {20, 18.4, 16.4, 21, 12, 21},      {7.6, 21, 4, 18.4, 4, 15.2},
    {4, 13, 4.8, 10, 6.4, 7.6},        {7.9, 5.2, 9.8, 3.5, 12, 3.5},
};

} // namespace

// Grid points are scaled to the rectangle, and the painter's state is saved and restored, so the
// caller's pen and brush survive.
void BrandMark::paintEye(QPainter &painter, const QRectF &rect, const QColor &color,
                         bool filledPupil)
{
    const auto at = [&rect](double gx, double gy) {
        return QPointF(rect.left() + gx * rect.width() / 24.0,
                       rect.top() + gy * rect.height() / 24.0);
    };
    QPainterPath outline(at(kOutlineStart[0], kOutlineStart[1]));
    for (const auto &s : kOutline)
        outline.cubicTo(at(s[0], s[1]), at(s[2], s[3]), at(s[4], s[5]));
    outline.closeSubpath();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The floor of 1.2 applies to rectangles narrower than 18.
    QPen pen(color, std::max(rect.width() / 15.0, 1.2), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);

    const QPointF centre(rect.left() + rect.width() * 0.5, rect.top() + rect.height() * 0.55);
    const double radius = rect.width() / 10.0;
    // A filled pupil has no stroke and keeps its exact radius; otherwise it is a ring drawn with
    // the outline's pen.
    if (filledPupil) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
    }
    painter.drawEllipse(centre, radius, radius);
    painter.restore();
}

void BrandMark::paintAppIcon(QPainter &painter, const QRectF &rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kAppIconBackground);
    const double radius = rect.width() / 4.0;
    painter.drawRoundedRect(rect, radius, radius);
    // For a rectangle 32 wide the corner radius is 8 and the inset 4, which leaves the eye 24 by
    // 24.
    const double inset = rect.width() / 8.0;
    paintEye(painter, rect.adjusted(inset, inset, -inset, -inset), kAppIconMark, true);
    painter.restore();
}

QPixmap BrandMark::lineEyePixmap(int size, const QColor &color)
{
    qreal ratio = 1.0;
    if (const auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
        app && app->devicePixelRatio() > 1.0)
        ratio = app->devicePixelRatio();
    // Size 16 at a ratio of 1.5 gives 24 pixels. Since the ratio is set before painting, the
    // drawing below still works in the 16 logical units.
    const int pixels = std::max(1, int(std::lround(size * ratio)));
    QPixmap pixmap(pixels, pixels);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const double inset = size * 0.04;
    paintEye(painter, QRectF(inset, inset, size - 2 * inset, size - 2 * inset), color, true);
    return pixmap;
}

QPixmap BrandMark::appIconPixmap(int size)
{
    // Fixed colours: the application, the window and the welcome and sign-in marks all ask
    // for the same pictures while the window is built.
    const QString key = QStringLiteral("vorlix/app-icon/%1").arg(size);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = QPixmap(std::max(1, size), std::max(1, size));
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        paintAppIcon(painter, QRectF(0, 0, size, size));
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

// With eight sizes painted separately, Qt can pick a close one instead of scaling a single
// picture.
QIcon BrandMark::appIcon()
{
    QIcon icon;
    for (int size : {16, 20, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(appIconPixmap(size), QIcon::Normal, QIcon::Off);
    return icon;
}

QIcon BrandMark::windowIcon()
{
    return appIcon();
}
