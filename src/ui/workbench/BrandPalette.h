#pragma once

#include <QColor>

class ThemeManager;

// The named colours every widget paints with, in four fixed palettes. current() is the
// palette of the applied theme; a widget paints with of() the theme manager it was handed,
// read on every paint.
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
    // The palette of the applied theme of the manager given to followTheme(); dark without one.
    static BrandPalette current();
    // True without a followed theme manager.
    static bool isDark();
    // The palette of `manager`'s applied theme; dark without a manager.
    static BrandPalette of(const ThemeManager *manager);
    // Whether `manager`'s applied theme is dark; true without a manager.
    static bool isDark(const ThemeManager *manager);
    // Painters follow `manager` from now on (null: none). The application's own theme
    // manager is followed from its start; the pointer clears itself when the manager dies.
    static void followTheme(ThemeManager *manager);

    // `color` with the given alpha (0 to 255); does not read this palette.
    QColor withAlpha(const QColor &color, int alpha) const;
};
