#pragma once

#include "settings/AppSettings.h"

#include <QObject>
#include <QString>

class BrandPalette;

// Turns the stored theme mode into the application's style sheet, palette and font.
class ThemeManager : public QObject
{
    Q_OBJECT
public:
    enum ResolvedTheme { Light = 0, Dark = 1, ClassicLight = 2, ClassicDark = 3 };
    Q_ENUM(ResolvedTheme)

    // Records the theme of the stored mode; applies nothing.
    explicit ThemeManager(AppSettings *settings, QObject *parent = nullptr);

    // "system" and anything unknown resolve to Light; the desktop's scheme is not read.
    ResolvedTheme resolveTheme() const;
    bool isDarkTheme(ResolvedTheme theme) const;
    bool isDark() const;
    ResolvedTheme resolvedTheme() const;

    void applyCurrentTheme();
    void applyResolvedTheme(ResolvedTheme theme);
    // Off in a process without a window: a theme is then only recorded, and no font,
    // sheet or palette work is done (loading the fonts costs the most of such a start).
    void setAppliesToWidgets(bool on) { m_appliesToWidgets = on; }

    // `sheet` with every colour of `from` replaced by the same role's colour of `to`.
    static QString remapStylesheet(const QString &sheet, const BrandPalette &from,
                                   const BrandPalette &to);

public slots:
    void onThemeModeChanged(AppSettings::ThemeMode mode);

signals:
    void effectiveThemeChanged(bool dark);

private:
    void applyToWidgets(ResolvedTheme theme);

    AppSettings *m_settings = nullptr;
    bool m_dark = false;
    ResolvedTheme m_resolvedTheme = Light;
    bool m_appliesToWidgets = true;
};
