/*
 * Paints its own text in place of QLabel's, shortening it at each paint so that it follows the
 * current width.
 */
#include "ui/scm/ElidedLabel.h"

#include <QPainter>

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
}

ElidedLabel::~ElidedLabel() = default;

void ElidedLabel::setFullText(const QString &text)
{
    m_fullText = text;
    // A repaint is enough, since neither size hint depends on the text.
    update();
}

QSize ElidedLabel::sizeHint() const
{
    return QSize(80, fontMetrics().height());
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(24, fontMetrics().height());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(palette().currentColorGroup(), QPalette::WindowText));
    painter.setFont(font());
    // The floor of 8 pixels keeps the width given to elidedText() positive.
    const QString shown = fontMetrics().elidedText(m_fullText, Qt::ElideRight, qMax(width(), 8));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}
