/*
 * Supplies the colours of four fixed themes and picks one of them by the theme a ThemeManager
 * reports. Each palette is built on first use from a row of hex strings and returned as a copy.
 * current() and the isDark() without arguments ask the manager last given to followTheme(); with
 * none set, or once it is destroyed, the answer is the dark palette.
 */
#include "ui/workbench/BrandPalette.h"

#include "ui/workbench/ThemeManager.h"

#include <QPointer>

#include <array>

namespace {

// One palette's roles, in field order.
using HexNames = std::array<const char *, 18>;

// Strings are matched to fields by position alone: index 7 is accent, index 17 is text. A new role
// needs its place here, in the array size and in all four tables.
BrandPalette fromHex(const HexNames &hex)
{
    BrandPalette p;
    QColor *fields[] = {&p.background, &p.panel,     &p.surface,    &p.border,
                        &p.textStrong, &p.textSecondary, &p.textMuted, &p.accent,
                        &p.accentHover, &p.onAccent, &p.success,    &p.danger,
                        &p.inset,      &p.primary,   &p.onPrimary,  &p.panelAlt,
                        &p.accentSoft, &p.text};
    for (size_t i = 0; i < hex.size(); ++i)
        *fields[i] = QColor(QLatin1String(hex[i]));
    return p;
}

// The theme manager whose applied theme current() reports; set by the code that builds it.
QPointer<ThemeManager> &followedTheme()
{
    // QPointer turns null when the manager is deleted, so no dangling pointer remains.
    static QPointer<ThemeManager> manager;
    return manager;
}

const ThemeManager *appThemeManager()
{
    return followedTheme().data();
}

} // namespace

BrandPalette BrandPalette::light()
{
    static const BrandPalette p = fromHex({
        "#f7f7f4", "#f2f1ed", "#ffffff", "#e6e5e0", "#26251e", "#4a4840",
        "#6b6a63", "#f54e00", "#d44300", "#f7f7f4", "#1f8a65", "#cf2d56",
        "#f0efea", "#26251e", "#f7f7f4", "#f2f1ed", "#fde4d4", "#26251e",
    });
    return p;
}

BrandPalette BrandPalette::dark()
{
    static const BrandPalette p = fromHex({
        "#141413", "#1c1b18", "#23221e", "#2e2d28", "#f7f7f4", "#b5b4ae",
        "#8a8983", "#ff6a2b", "#ff8250", "#141413", "#5dba96", "#f0718d",
        "#0c0c0b", "#f7f7f4", "#26251e", "#1c1b18", "#3a2418", "#eceae4",
    });
    return p;
}

BrandPalette BrandPalette::classicLight()
{
    static const BrandPalette p = fromHex({
        "#f3f3f3", "#f3f3f3", "#fcfcfc", "#e4e4e4", "#141414", "#4a4a4a",
        "#6b6b6b", "#2778c1", "#246aab", "#fcfcfc", "#007041", "#be1744",
        "#f3f3f3", "#2778c1", "#fcfcfc", "#f3f3f3", "#eaeaea", "#141414",
    });
    return p;
}

BrandPalette BrandPalette::classicDark()
{
    static const BrandPalette p = fromHex({
        "#141414", "#141414", "#181818", "#2a2a2a", "#f0f0f0", "#b0b0b0",
        "#8a8a8a", "#88c0d0", "#87a6c4", "#141414", "#3fa266", "#e34671",
        "#141414", "#81a1c1", "#191c22", "#141414", "#343434", "#f0f0f0",
    });
    return p;
}

// Takes no ownership; passing null returns current() to the dark palette.
void BrandPalette::followTheme(ThemeManager *manager)
{
    followedTheme() = manager;
}

BrandPalette BrandPalette::current()
{
    return of(appThemeManager());
}

// Null and any theme without a case of its own give the dark palette.
BrandPalette BrandPalette::of(const ThemeManager *manager)
{
    if (!manager)
        return dark();
    switch (manager->resolvedTheme()) {
    case ThemeManager::ClassicLight:
        return classicLight();
    case ThemeManager::ClassicDark:
        return classicDark();
    case ThemeManager::Light:
        return light();
    default:
        return dark();
    }
}

bool BrandPalette::isDark()
{
    return isDark(appThemeManager());
}

// True for null, to agree with the dark palette that of() returns then.
bool BrandPalette::isDark(const ThemeManager *manager)
{
    return manager ? manager->isDark() : true;
}

// Replaces the alpha of a copy, from 0 for transparent to 255 for opaque; the palette's own
// colours play no part.
QColor BrandPalette::withAlpha(const QColor &color, int alpha) const
{
    QColor c = color;
    c.setAlpha(alpha);
    return c;
}
