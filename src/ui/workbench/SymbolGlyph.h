#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QStringView>

class QFont;
class QPaintDevice;
class QPainter;
class QStyle;

// The symbols of small chrome buttons (✕ □ ❐ – ↻ ⊟ ⋯ ◧ ◨ ◫) drawn as shapes. The UI font
// lacks most of them, so drawn as text each would make the font machinery search the
// machine's fonts for one that has it and load that font at every size the buttons use.
class SymbolGlyph
{
public:
    // True when `text` is exactly one symbol this class draws.
    static bool isSymbol(QStringView text);
    // The box the symbol takes at a font of `em` pixels, as its glyph would.
    static QSizeF size(QStringView text, qreal em);
    // Draws the symbol centred in `rect` with `color`; nothing for other text.
    static void paint(QPainter *painter, const QRectF &rect, QStringView text, const QColor &color, qreal em);
    // The pixel size of `font` on `device` (the screen's when null), read without loading it.
    static qreal emPixels(const QFont &font, const QPaintDevice *device);
    // The style a symbol button draws with: the application's, except that a label that is
    // one symbol is painted as its shape, in the colour the style chose for the text.
    static QStyle *buttonStyle();
};
