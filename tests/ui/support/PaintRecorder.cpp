/*
 * Turns painting into a list of inspectable records instead of pixels. A painter opened on the
 * device is handed the engine, which caches the pen, brush, transform and antialiasing hint as
 * they change and stamps them onto an op for each draw call. The device owns the engine and
 * exposes its list. Ops from successive painters pile up in call order until the list is cleared.
 */
#include "PaintRecorder.h"

#include <QPaintEngine>
#include <QPolygonF>
#include <QTextItem>

class PaintRecorderEngine : public QPaintEngine
{
public:
    // Claiming every feature keeps QPainter from emulating transforms, gradients and the like, so
    // shapes arrive in logical coordinates and the transform has to be read from the op.
    PaintRecorderEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }

    void updateState(const QPaintEngineState &state) override
    {
        // Only state flagged dirty is copied; everything else keeps its earlier value, which is
        // why the members must persist between draw calls.
        const QPaintEngine::DirtyFlags flags = state.state();
        if (flags & DirtyPen)
            m_pen = state.pen();
        if (flags & DirtyBrush)
            m_brush = state.brush();
        if (flags & DirtyTransform)
            m_transform = state.transform();
        if (flags & DirtyHints)
            m_antialiased = state.renderHints() & QPainter::Antialiasing;
    }

    void drawPath(const QPainterPath &path) override
    {
        PaintRecorder::Op op = current(PaintRecorder::Op::Path);
        op.path = path;
        op.rect = path.boundingRect();
        ops.push_back(op);
    }

    void drawRects(const QRectF *rects, int count) override
    {
        PaintRecorder::Op op = current(PaintRecorder::Op::Rects);
        for (int i = 0; i < count; ++i)
            op.path.addRect(rects[i]);
        // The path gathers all the rectangles, while `rect` holds just the first and stays default
        // when count is 0.
        if (count > 0)
            op.rect = rects[0];
        ops.push_back(op);
    }

    void drawEllipse(const QRectF &rect) override
    {
        PaintRecorder::Op op = current(PaintRecorder::Op::Ellipse);
        op.path.addEllipse(rect);
        op.rect = rect;
        ops.push_back(op);
    }

    void drawLines(const QLineF *lines, int count) override
    {
        PaintRecorder::Op op = current(PaintRecorder::Op::Lines);
        for (int i = 0; i < count; ++i) {
            op.path.moveTo(lines[i].p1());
            op.path.lineTo(lines[i].p2());
        }
        op.rect = op.path.boundingRect();
        ops.push_back(op);
    }

    void drawPolygon(const QPointF *points, int count, PolygonDrawMode mode) override
    {
        const bool open = mode == PolylineMode;
        PaintRecorder::Op op = current(open ? PaintRecorder::Op::Polyline : PaintRecorder::Op::Polygon);
        QPolygonF polygon;
        for (int i = 0; i < count; ++i)
            polygon << points[i];
        op.path.addPolygon(polygon);
        // A polyline stays open; other modes get the closing edge. Points (0,0), (10,0), (10,10)
        // as a polygon gain a line back to (0,0), with bounds of 10 by 10 either way.
        if (!open)
            op.path.closeSubpath();
        op.rect = polygon.boundingRect();
        ops.push_back(op);
    }

    void drawPoints(const QPointF *points, int count) override
    {
        PaintRecorder::Op op = current(PaintRecorder::Op::Points);
        for (int i = 0; i < count; ++i) {
            op.path.moveTo(points[i]);
            op.path.lineTo(points[i]);
        }
        ops.push_back(op);
    }

    void drawPixmap(const QRectF &r, const QPixmap &, const QRectF &) override
    {
        PaintRecorder::Op op = current(PaintRecorder::Op::Pixmap);
        // Only the target rectangle is kept; the pixmap and its source rectangle are dropped.
        op.rect = r;
        op.path.addRect(r);
        ops.push_back(op);
    }

    void drawTextItem(const QPointF &p, const QTextItem &textItem) override
    {
        PaintRecorder::Op op = current(PaintRecorder::Op::Text);
        op.text = textItem.text();
        // The top left holds the text's baseline origin, and the default QSizeF makes the size -1
        // by -1, so this rect gives a position, not an extent.
        op.rect = QRectF(p, QSizeF());
        ops.push_back(op);
    }

    Type type() const override { return QPaintEngine::User; }

    std::vector<PaintRecorder::Op> ops;

private:
    PaintRecorder::Op current(PaintRecorder::Op::Kind kind) const
    {
        PaintRecorder::Op op;
        op.kind = kind;
        op.pen = m_pen;
        op.brush = m_brush;
        op.transform = m_transform;
        op.antialiased = m_antialiased;
        return op;
    }

    QPen m_pen;
    QBrush m_brush;
    QTransform m_transform;
    bool m_antialiased = false;
};

PaintRecorder::PaintRecorder(const QSize &size)
    : m_size(size)
    , m_engine(std::make_unique<PaintRecorderEngine>())
{
}

// Defaulted here because unique_ptr needs the complete engine type to delete it.
PaintRecorder::~PaintRecorder() = default;

const std::vector<PaintRecorder::Op> &PaintRecorder::ops() const
{
    return m_engine->ops;
}

void PaintRecorder::clear()
{
    // The cached pen, brush, transform and hint survive this; only the recorded ops go.
    m_engine->ops.clear();
}

QPaintEngine *PaintRecorder::paintEngine() const
{
    // The recorder keeps ownership, so the pointer is valid only while the recorder lives.
    return m_engine.get();
}

int PaintRecorder::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmWidth:
        return m_size.width();
    case PdmHeight:
        return m_size.height();
    case PdmWidthMM:
        // Millimetres follow from the 96 dpi reported below: 960 pixels give 254 mm.
        return qRound(m_size.width() * 25.4 / 96.0);
    case PdmHeightMM:
        return qRound(m_size.height() * 25.4 / 96.0);
    case PdmNumColors:
        return 0x7fffffff;
    case PdmDepth:
        return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return 96;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        // Qt expects this ratio as a fixed-point integer, so a ratio of 1 is the scale factor
        // itself.
        return int(QPaintDevice::devicePixelRatioFScale());
    }
    return 0;
}
