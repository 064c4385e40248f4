/*
 * Caches the last few answers of heightForWidth. A cached height is used while current() equals
 * the stored Measure and no event has cleared the widths.
 */
#include "ui/workbench/WrappingLabel.h"

#include <QEvent>

#include <algorithm>
#include <iterator>

WrappingLabel::WrappingLabel(QWidget *parent)
    : QLabel(parent)
{
    setWordWrap(true);
}

bool WrappingLabel::Measure::operator==(const Measure &other) const
{
    return text == other.text && alignment == other.alignment && format == other.format
           && margins == other.margins && frame == other.frame && margin == other.margin
           && indent == other.indent && wrap == other.wrap && font == other.font;
}

WrappingLabel::Measure WrappingLabel::current() const
{
    return Measure{text(), font(), alignment(), textFormat(), contentsMargins(), frameWidth(),
                   margin(), indent(), wordWrap()};
}

int WrappingLabel::heightForWidth(int width) const
{
    Measure now = current();
    // Text, margins and the like are compared on each call, so their setters need no hook here. A
    // width of -1 marks an empty slot.
    if (!(now == m_measured)) {
        m_measured = std::move(now);
        std::fill(std::begin(m_widths), std::end(m_widths), -1);
    }
    for (int i = 0; i < kWidths; ++i) {
        if (m_widths[i] == width)
            return m_heights[i];
    }
    const int height = QLabel::heightForWidth(width);
    m_widths[m_next] = width;
    m_heights[m_next] = height;
    // The slots are reused in turn: with four of them, a fifth width overwrites the oldest.
    m_next = (m_next + 1) % kWidths;
    return height;
}

bool WrappingLabel::event(QEvent *event)
{
    switch (event->type()) {
    // A new style or screen can measure the same text and font differently.
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ScreenChangeInternal:
        // Just the widths are cleared; a height is read only after its width has matched.
        std::fill(std::begin(m_widths), std::end(m_widths), -1);
        break;
    default:
        break;
    }
    return QLabel::event(event);
}
