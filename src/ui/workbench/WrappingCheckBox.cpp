/*
 * Draws a check box in two parts, the style's indicator and a word-wrapped label beside it, and
 * reports a height that depends on the width. Measuring and painting share textOffset, textHeight
 * and kTextFlags, so the space asked for matches the text drawn.
 */
#include "ui/workbench/WrappingCheckBox.h"

#include <QFontMetrics>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

namespace {

constexpr int kTextFlags = Qt::TextWordWrap | Qt::AlignVCenter;
// The narrowest a wrapping text column gets before it is cut instead.
constexpr int kMinimumTextWidth = 120;

} // namespace

WrappingCheckBox::WrappingCheckBox(QWidget *parent)
    : QCheckBox(parent)
{
    // Layouts consult heightForWidth when the size policy says so; hasHeightForWidth alone does
    // not cover a widget held by a layout.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingCheckBox::textOffset() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    const QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    return indicator.width() + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
}

int WrappingCheckBox::textHeight(int textWidth) const
{
    if (text().isEmpty())
        return 0;
    // The huge height leaves the width as the one limit on wrapping. A width below the offset
    // would make textWidth negative, so it is raised to 1.
    const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, std::max(textWidth, 1), 100000),
                                                    kTextFlags, text());
    return bounds.height();
}

QSize WrappingCheckBox::sizeHint() const
{
    // One line when there is room for it; the layout asks heightForWidth otherwise.
    const QSize single = QCheckBox::sizeHint();
    return QSize(single.width(), std::max(single.height(), heightForWidth(single.width())));
}

QSize WrappingCheckBox::minimumSizeHint() const
{
    const int offset = textOffset();
    // A short label needs no more than its own width; a longer one may shrink to kMinimumTextWidth
    // and grow in height instead.
    const int width = offset + std::min(kMinimumTextWidth, fontMetrics().horizontalAdvance(text()));
    return QSize(width, heightForWidth(width));
}

bool WrappingCheckBox::hasHeightForWidth() const
{
    return true;
}

int WrappingCheckBox::heightForWidth(int width) const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    // With the text cleared the style measures the indicator alone, which is the least height even
    // for an empty label.
    option.text.clear();
    const int indicator = style()->sizeFromContents(QStyle::CT_CheckBox, &option, QSize(0, 0), this).height();
    return std::max(indicator, textHeight(width - textOffset()));
}

void WrappingCheckBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The label is kept aside and cleared from the option, so that CE_CheckBox paints the
    // indicator without a second, unwrapped copy of the text.
    const QString label = option.text;
    option.text.clear();
    // The indicator on the first line, where the text starts.
    const int lineHeight = std::max(fontMetrics().height(),
                                    style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this).height());
    QStyleOptionButton indicatorOption = option;
    indicatorOption.rect.setHeight(lineHeight);
    painter.drawControl(QStyle::CE_CheckBox, indicatorOption);

    QRect textRect = rect();
    const int offset = textOffset();
    // In a right-to-left layout the indicator stands on the right, so the offset is taken from
    // that side.
    if (isRightToLeft())
        textRect.setRight(textRect.right() - offset);
    else
        textRect.setLeft(textRect.left() + offset);
    const int align = (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft) | kTextFlags;
    const int height = std::max(textHeight(textRect.width()), lineHeight);
    // The text gets its own height, not the widget's, so it starts at the top beside the indicator
    // even when the layout gives more room.
    textRect.setHeight(height);
    if (height == lineHeight)
        textRect.moveTop(0);
    style()->drawItemText(&painter, textRect, align, option.palette, isEnabled(), label,
                          QPalette::WindowText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = textRect;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

bool WrappingCheckBox::hitButton(const QPoint &pos) const
{
    // The empty space beside or below the text toggles the box too.
    return rect().contains(pos);
}
