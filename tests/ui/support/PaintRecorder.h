#pragma once

#include <QBrush>
#include <QPaintDevice>
#include <QPainterPath>
#include <QPen>
#include <QTransform>

#include <memory>
#include <vector>

class PaintRecorderEngine;

// A paint device that keeps what is drawn on it instead of pixels: every primitive in
// order, with the pen, brush and transform in force, so tests check exact widths and
// geometry.
class PaintRecorder : public QPaintDevice
{
public:
    struct Op
    {
        enum Kind { Path, Rects, Ellipse, Polygon, Polyline, Lines, Points, Pixmap, Text };
        Kind kind = Path;
        QPen pen;
        QBrush brush;
        QTransform transform;
        bool antialiased = false;
        // The primitive in the painter's coordinates (before the transform).
        QPainterPath path;
        QRectF rect; // for Rects (the first one), Ellipse and Pixmap targets
        QString text;
    };

    explicit PaintRecorder(const QSize &size = QSize(256, 256));
    ~PaintRecorder() override;

    const std::vector<Op> &ops() const;
    void clear();

    QPaintEngine *paintEngine() const override;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    QSize m_size;
    std::unique_ptr<PaintRecorderEngine> m_engine;
};
