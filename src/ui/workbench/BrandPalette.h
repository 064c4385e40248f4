#pragma once

#include <QColor>

// The named colours every widget paints with, in four fixed palettes. current() is the
// palette of the applied theme; painters call it on every paint.
class BrandPalette
{
public:
    QColor background;
    QColor panel;
    QColor surface;
    QColor border;
    QColor textStrong;
    QColor textSecondary;
    QColor textMuted;
    QColor accent;
    QColor accentHover;
    QColor onAccent;
    QColor success;
    QColor danger;
    QColor inset;
    QColor primary;
    QColor onPrimary;
    QColor panelAlt;
    QColor accentSoft;
    QColor text;

    static BrandPalette light();
    static BrandPalette dark();
    static BrandPalette classicLight();
    static BrandPalette classicDark();
    // The palette of the application's applied theme; dark without an application.
    static BrandPalette current();
    // True without an application.
    static bool isDark();

    // `color` with the given alpha (0 to 255); does not read this palette.
    QColor withAlpha(const QColor &color, int alpha) const;
};
