/*
 * Gives buttons labelled with a single symbol a size computed from SymbolGlyph's proportions
 * instead of the text's measured width. Both classes install the shared symbol style, which paints
 * the label, and override sizeHint() to match it. The style still adds its frame and padding
 * through sizeFromContents(); other labels, and buttons that show more than text, fall back to
 * Qt's own size.
 */
#include "ui/workbench/SymbolButton.h"

#include "ui/workbench/SymbolGlyph.h"

#include <QFontMetrics>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>

#include <cmath>

namespace {

// The room a symbol label takes: its glyph box and the line's height.
QSize symbolContents(const QWidget *button, const QString &text)
{
    const QFontMetrics fm = button->fontMetrics();
    const QSizeF glyph = SymbolGlyph::size(text, SymbolGlyph::emPixels(button->font(), button));
    return QSize(int(std::ceil(glyph.width())), fm.height());
}

} // namespace

SymbolToolButton::SymbolToolButton(QWidget *parent)
    : QToolButton(parent)
{
    setStyle(SymbolGlyph::buttonStyle());
}

QSize SymbolToolButton::sizeHint() const
{
    if (!SymbolGlyph::isSymbol(text()))
        return QToolButton::sizeHint();
    // The size depends on the font, which a style sheet may set only during polishing.
    ensurePolished();
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    // An icon, an arrow or a menu section needs room that the symbol's box does not count.
    if (opt.toolButtonStyle != Qt::ToolButtonTextOnly
        || (opt.features & (QStyleOptionToolButton::Arrow | QStyleOptionToolButton::MenuButtonPopup)))
        return QToolButton::sizeHint();
    // As QToolButton measures a text: the label and a space on either side.
    QSize contents = symbolContents(this, text());
    contents.rwidth() += fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 2;
    opt.rect.setSize(contents);
    return style()->sizeFromContents(QStyle::CT_ToolButton, &opt, contents, this);
}

QSize SymbolToolButton::minimumSizeHint() const
{
    return sizeHint();
}

SymbolPushButton::SymbolPushButton(QWidget *parent)
    : QPushButton(parent)
{
    setStyle(SymbolGlyph::buttonStyle());
}

QSize SymbolPushButton::sizeHint() const
{
    // symbolContents() counts neither an icon nor a menu indicator, so a button with one of them
    // is measured by Qt.
    if (!SymbolGlyph::isSymbol(text()) || !icon().isNull() || menu())
        return QPushButton::sizeHint();
    ensurePolished();
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QSize contents = symbolContents(this, text());
    opt.rect.setSize(contents);
    return style()->sizeFromContents(QStyle::CT_PushButton, &opt, contents, this);
}

QSize SymbolPushButton::minimumSizeHint() const
{
    return sizeHint();
}
