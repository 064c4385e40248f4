/*
 * Paints line icons and hands them out as QIcons. A public call picks a drawing function and gives
 * it to render(), which looks in QPixmapCache and, on a miss, has paint() set the pen, brush and
 * inner rectangle before the drawing runs. The drawings place their shapes mainly at fractions of
 * that rectangle and rely on paint() for the stroke, so one that changes pen or brush puts it
 * back.
 */
#include "ui/workbench/ActivityIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {

// In pixels, not a fraction: at size 24 the drawing rectangle runs from 1.8 to 22.2, with room for
// the half stroke of 0.8 outside a line's centre.
constexpr double kInset = 1.8;

// A point at fractions of `r`.
QPointF at(const QRectF &r, double fx, double fy)
{
    return QPointF(r.left() + fx * r.width(), r.top() + fy * r.height());
}

} // namespace

QIcon ActivityIcons::iconFor(AppSettings::Activity activity, const QColor &color, int size)
{
    return render(size, color, drawingFor(activity));
}

QIcon ActivityIcons::accountIcon(const QColor &color, int size)
{
    return render(size, color, &ActivityIcons::drawAccount);
}

QIcon ActivityIcons::settingsIcon(const QColor &color, int size)
{
    return render(size, color, &ActivityIcons::drawSettings);
}

QIcon ActivityIcons::notificationIcon(const QColor &color, int size)
{
    return render(size, color, &ActivityIcons::drawNotification);
}

// A drawing that is not a plain function pointer, such as a lambda, has no address to name it by,
// so it is painted anew on each call and never stored. drawingFor() and the other icon methods
// pass plain pointers.
QIcon ActivityIcons::render(int size, const QColor &color, const Drawing &draw)
{
    // The chrome asks again for all its icons whenever the activity or the theme changes; one
    // of our drawings in one colour and size is always the same picture.
    using Plain = void (*)(QPainter &, const QRectF &);
    const Plain *plain = draw.target<Plain>();
    const QString key = plain ? QStringLiteral("vorlix/activity-icon/%1/%2/%3")
                                    .arg(quintptr(*plain), 0, 16)
                                    .arg(quint64(color.rgba64()), 0, 16)
                                    .arg(size)
                              : QString();
    QPixmap pixmap;
    if (plain && QPixmapCache::find(key, &pixmap))
        return QIcon(pixmap);
    // A pixmap of zero width or height is null and cannot be painted on, hence the minimum of 1.
    pixmap = QPixmap(std::max(1, size), std::max(1, size));
    pixmap.fill(Qt::transparent);
    {
        // Scoped so that the painter ends before the pixmap is shared with the cache and the icon.
        QPainter painter(&pixmap);
        paint(painter, size, color, draw);
    }
    if (plain)
        QPixmapCache::insert(key, pixmap);
    return QIcon(pixmap);
}

void ActivityIcons::paint(QPainter &painter, int size, const QColor &color, const Drawing &draw)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A fifteenth of the size, but at least 1.4: size 24 gives 1.6, while size 16 would give 1.07
    // and gets 1.4.
    painter.setPen(QPen(color, std::max(size / 15.0, 1.4), Qt::SolidLine, Qt::RoundCap,
                        Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    draw(painter, QRectF(0, 0, size, size).adjusted(kInset, kInset, -kInset, -kInset));
}

ActivityIcons::Drawing ActivityIcons::drawingFor(AppSettings::Activity activity)
{
    switch (activity) {
    case AppSettings::Search:
        return &ActivityIcons::drawSearch;
    case AppSettings::Terminal:
        return &ActivityIcons::drawTerminal;
    case AppSettings::SourceControl:
        return &ActivityIcons::drawSourceControl;
    case AppSettings::Agents:
        return &ActivityIcons::drawAgents;
    default:
        return &ActivityIcons::drawExplorer;
    }
}

void ActivityIcons::drawExplorer(QPainter &painter, const QRectF &r)
{
    QPainterPath folder(at(r, 0.1, 0.14) + QPointF(0, 0.5));
    constexpr double corners[][2] = {{0.1, 0.22}, {0.48, 0.22}, {0.56, 0.22},
                                     {0.9, 0.22}, {0.9, 0.88}, {0.1, 0.88}};
    for (const auto &c : corners)
        folder.lineTo(at(r, c[0], c[1]));
    folder.closeSubpath();
    painter.drawPath(folder);
}

void ActivityIcons::drawSearch(QPainter &painter, const QRectF &r)
{
    const QPointF centre = at(r, 0.4, 0.4);
    const double radius = 0.3 * r.width();
    painter.drawEllipse(centre, radius, radius);
    // 0.72 of the radius on both axes is about 1.02 radii along the diagonal, so the handle starts
    // at the ring's edge, not inside it.
    painter.drawLine(centre + QPointF(0.72 * radius, 0.72 * radius), at(r, 0.92, 0.92));
}

void ActivityIcons::drawTerminal(QPainter &painter, const QRectF &r)
{
    const QRectF box = r.adjusted(0.12 * r.width(), 0.18 * r.height(), -0.12 * r.width(),
                                  -0.18 * r.height());
    painter.drawRoundedRect(box, 2.4, 2.4);
    const QPointF down(0, 0.5);
    const QPointF chevron[] = {at(box, 0.18, 0.34) + down, at(box, 0.32, 0.5) + down,
                               at(box, 0.18, 0.66) + down};
    painter.drawPolyline(chevron, 3);
    painter.drawLine(at(box, 0.42, 0.64), at(box, 0.8, 0.64));
}

void ActivityIcons::drawSourceControl(QPainter &painter, const QRectF &r)
{
    painter.drawLine(at(r, 0.32, 0.82), at(r, 0.32, 0.18));
    QPainterPath branch(at(r, 0.32, 0.5));
    branch.cubicTo(at(r, 0.32, 0.38), at(r, 0.7, 0.42), at(r, 0.78, 0.32));
    painter.drawPath(branch);
    const double radius = 0.11 * r.width();
    // The dots come after the lines to cover their ends. The pen still outlines them, so at size
    // 24 each reaches 2.24 plus 0.8 pixels from its centre.
    painter.setBrush(painter.pen().color());
    for (const QPointF &dot : {at(r, 0.32, 0.82), at(r, 0.32, 0.18), at(r, 0.78, 0.32)})
        painter.drawEllipse(dot, radius, radius);
    painter.setBrush(Qt::NoBrush);
}

void ActivityIcons::drawAgents(QPainter &painter, const QRectF &r)
{
    const QRectF bubble(at(r, 0.14, 0.12), QSizeF(0.72 * r.width(), 0.58 * r.height()));
    painter.drawRoundedRect(bubble, 3.4, 3.4);
    QPainterPath tail(QPointF(bubble.left() + 0.22 * bubble.width(), bubble.bottom()));
    tail.lineTo(bubble.left() + 0.12 * bubble.width(), r.top() + 0.9 * r.height());
    tail.lineTo(bubble.left() + 0.42 * bubble.width(), bubble.bottom());
    painter.drawPath(tail);

    const QPen pen = painter.pen();
    // Without a pen the dots keep their small radius, 1.12 at size 24; the stroke would add 0.8.
    painter.setPen(Qt::NoPen);
    painter.setBrush(pen.color());
    const double radius = 0.055 * r.width();
    for (double fx : {0.32, 0.5, 0.68})
        painter.drawEllipse(QPointF(bubble.left() + fx * bubble.width(), bubble.center().y()),
                            radius, radius);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
}

void ActivityIcons::drawAccount(QPainter &painter, const QRectF &r)
{
    const double radius = 0.16 * r.width();
    painter.drawEllipse(at(r, 0.5, 0.32), radius, radius);
    const QRectF shoulders(at(r, 0.16, 0.56), QSizeF(0.68 * r.width(), 0.42 * r.height()));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock: 20 to
    // 160 degrees is the top of the ellipse, open below.
    painter.drawArc(shoulders, 20 * 16, 140 * 16);
}

void ActivityIcons::drawSettings(QPainter &painter, const QRectF &r)
{
    const QPointF centre = r.center();
    const double radius = 0.16 * r.width();
    painter.drawEllipse(centre, radius, radius);
    // Six strokes 60 degrees apart: i = 0 gives 90 degrees and dir (0, -1), straight up. They
    // start at 0.34 of the width, clear of the ring at 0.16.
    for (int i = 0; i < 6; ++i) {
        const double angle = qDegreesToRadians(90.0 + 60.0 * i);
        // Screen y grows downwards, so "up" is a negative sine.
        const QPointF dir(std::cos(angle), -std::sin(angle));
        painter.drawLine(centre + dir * (0.34 * r.width()), centre + dir * (0.44 * r.width()));
    }
}

void ActivityIcons::drawNotification(QPainter &painter, const QRectF &r)
{
    QPainterPath bell(at(r, 0.22, 0.46));
    bell.cubicTo(at(r, 0.22, 0.22), at(r, 0.78, 0.22), at(r, 0.78, 0.46));
    bell.lineTo(at(r, 0.84, 0.68));
    bell.lineTo(at(r, 0.16, 0.68));
    bell.closeSubpath();
    painter.drawPath(bell);
    painter.drawLine(at(r, 0.28, 0.72), at(r, 0.72, 0.72));
    const QRectF clapper(QPointF(r.left() + 0.5 * r.width() - 0.08 * r.width(),
                                 r.top() + 0.7 * r.height()),
                         QSizeF(0.16 * r.width(), 0.16 * r.height()));
    // A negative span runs clockwise, so this is the lower half of the ellipse.
    painter.drawArc(clapper, 0, -180 * 16);
    // The bell's curve peaks at 0.46 / 4 + 0.22 * 3 / 4 = 0.28 of the height, just below this
    // stroke.
    painter.drawLine(at(r, 0.5, 0.18), at(r, 0.5, 0.24));
}
