/*
 * Paints one commit row of a timeline and reports left clicks on it. Position flags given at
 * construction decide whether the line runs above and below the dot, so stacked rows without
 * spacing read as one continuous line. The kind picks the colour for both, the line being a paler
 * version of the dot.
 */
#include "ui/scm/TimelineRow.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

TimelineRow::TimelineRow(GitTimelineKind kind, bool first, bool last, QWidget *parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_first(first)
    , m_last(last)
{
}

TimelineRow::~TimelineRow() = default;

QColor TimelineRow::dotColor(GitTimelineKind kind)
{
    switch (kind) {
    case GitTimelineKind::Incoming:
        return QColor(QStringLiteral("#7dcfb6"));
    case GitTimelineKind::Outgoing:
        return QColor(QStringLiteral("#ff6a2b"));
    case GitTimelineKind::History:
        break;
    }
    return QColor(QStringLiteral("#8a8983"));
}

void TimelineRow::paintEvent(QPaintEvent *event)
{
    // The style sheet's background and hover state first, as a plain widget draws them.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    Q_UNUSED(event);

    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = dotColor(m_kind);
    const int mid = height() / 2;
    QColor lineColor = color;
    lineColor.setAlpha(90);
    painter.setPen(QPen(lineColor, 1.5, Qt::SolidLine));
    // The line leaves a gap around the dot. In a row 44 high mid is 22: the upper piece runs from
    // 0 to 16, the lower from 28 to 44, and the dot covers 18 to 25, both ends included.
    if (!m_first)
        painter.drawLine(QPointF(16, 0), QPointF(16, mid - 6));
    if (!m_last)
        painter.drawLine(QPointF(16, mid + 6), QPointF(16, height()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRect(QPoint(12, mid - 4), QPoint(19, mid + 3)));
}

void TimelineRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_onClick)
        m_onClick();
    QWidget::mouseReleaseEvent(event);
}
