/*
 * Draws an arc turning over a faint ring: a 30 ms timer steps the angle and requests a repaint,
 * and the show and hide events start and stop that timer.
 */
#include "ui/sessions/AgentStatusSpinner.h"

#include "ui/workbench/BrandPalette.h"

#include <QPainter>
#include <QPen>

AgentStatusSpinner::AgentStatusSpinner(const ThemeManager *theme, QWidget *parent)
    : QWidget(parent)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("agentStatusSpinner"));
    m_timer.setInterval(30);
    connect(&m_timer, &QTimer::timeout, this, &AgentStatusSpinner::advance);
}

void AgentStatusSpinner::advance()
{
    // The angle stays within 0 to 359: 346 + 14 = 360 wraps to 0.
    m_angle = (m_angle + 14) % 360;
    update();
}

void AgentStatusSpinner::paintEvent(QPaintEvent *)
{
    const BrandPalette palette = BrandPalette::of(m_theme);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rect(1.5, 1.5, width() - 3, height() - 3);
    QPen track(palette.withAlpha(palette.textMuted, 70), 1.8);
    track.setCapStyle(Qt::RoundCap);
    painter.setPen(track);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(rect);
    QPen arc(palette.accent, 1.8);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // Qt measures arcs in sixteenths of a degree, counter-clockwise, so the negated angle turns
    // the arc clockwise while its length stays 220 degrees.
    painter.drawArc(rect, -16 * m_angle, 16 * 220);
}

void AgentStatusSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (isVisible() && !m_timer.isActive())
        m_timer.start();
}

void AgentStatusSpinner::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}
