/*
 * Lets the combo box paint itself, then strokes a three-point chevron over the result, near the
 * left edge in right-to-left layouts.
 */
#include "ui/settings/ChoiceBox.h"

#include <QPainter>
#include <QPen>

void ChoiceBox::paintEvent(QPaintEvent *event)
{
    QComboBox::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QColor colour = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text);
    colour.setAlphaF(0.7);
    p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const int cx = layoutDirection() == Qt::RightToLeft ? 14 : width() - 14;
    const int cy = height() / 2;
    // At height 30 the middle is 15, so the tip sits at 17.
    const QPointF chevron[3] = {{cx - 4.0, cy - 2.0}, {double(cx), cy + 2.0}, {cx + 4.0, cy - 2.0}};
    p.drawPolyline(chevron, 3);
}
