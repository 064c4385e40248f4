/*
 * Turns the theme mode from the settings into one of four resolved themes and applies it to the
 * whole application. applyCurrentTheme() resolves the mode, applyToWidgets() sets the style sheet,
 * palette and font, and effectiveThemeChanged() follows when the theme differs from the stored
 * one. There is one light and one dark sheet; the classic themes reuse them with the colours
 * exchanged by remapStylesheet(). A mode change in the settings takes the same path, while the
 * constructor only records the theme and styles nothing.
 */
#include "ui/workbench/ThemeManager.h"

#include "ui/workbench/BrandPalette.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>

#include <utility>

namespace {

const QString kFallbackFamily = QStringLiteral("Vazirmatn");
const QString kReduceTransparencyRule = QStringLiteral("\nQWidget { background-clip: border; }\n");

void registerChatFonts()
{
    // The static is initialised on the first call only, so later theme changes do not register the
    // files again.
    static const bool registered = [] {
        for (const char *file : {":/fonts/Vazirmatn-Regular.ttf", ":/fonts/Vazirmatn-SemiBold.ttf",
                                 ":/fonts/Vazirmatn-Bold.ttf"})
            QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        return true;
    }();
    Q_UNUSED(registered);
}

QString readSheet(bool dark)
{
    QFile file(dark ? QStringLiteral(":/themes/dark.qss") : QStringLiteral(":/themes/light.qss"));
    // With an empty sheet the theme change still goes on and sets the palette and font.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QPalette toQPalette(const BrandPalette &p)
{
    QPalette pal;
    const std::pair<QPalette::ColorRole, QColor> all[] = {
        {QPalette::Window, p.background},       {QPalette::WindowText, p.textStrong},
        {QPalette::Base, p.surface},            {QPalette::AlternateBase, p.panel},
        {QPalette::Text, p.textStrong},         {QPalette::Button, p.surface},
        {QPalette::ButtonText, p.textStrong},   {QPalette::BrightText, p.accent},
        {QPalette::Highlight, p.accentSoft},    {QPalette::HighlightedText, p.textStrong},
        {QPalette::PlaceholderText, p.textMuted}, {QPalette::ToolTipBase, p.surface},
        {QPalette::ToolTipText, p.textStrong},  {QPalette::Link, p.accent},
        {QPalette::Light, p.border},            {QPalette::Mid, p.textSecondary},
        {QPalette::Dark, p.textMuted},
    };
    // Fills the active, inactive and disabled groups alike. The disabled text roles are
    // overwritten afterwards, so this loop has to come first.
    for (const auto &[role, color] : all)
        pal.setBrush(QPalette::All, role, QBrush(color));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setBrush(QPalette::Disabled, role, QBrush(p.textMuted));
    return pal;
}

QFont applicationFont(bool classic, bool smoothing)
{
    const QString primary = classic ? QStringLiteral("Segoe UI") : QStringLiteral("Outfit");
    QFont font(primary);
    // Only a family listed under exactly this name can match exactly; for any other
    // exactMatch() would load a fallback font just to compare it.
    if (!QFontDatabase::families().contains(primary) || !font.exactMatch())
        font = QFont(kFallbackFamily);
    QStringList families = font.families();
    // Gives the list a second family for characters the first one lacks, as in Outfit, then
    // Vazirmatn. When the font above already became the fallback, the name is not added twice.
    if (!families.contains(kFallbackFamily, Qt::CaseInsensitive))
        families << kFallbackFamily;
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif, QFont::PreferDefault);
    font.setPointSize(9);
    font.setStyleStrategy(smoothing ? QFont::PreferAntialias : QFont::NoAntialias);
    return font;
}

} // namespace

ThemeManager::ThemeManager(AppSettings *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    if (m_settings)
        connect(m_settings, &AppSettings::themeModeChanged, this, &ThemeManager::onThemeModeChanged);
    // Recorded here so that isDark() and resolvedTheme() answer correctly before the first apply.
    m_resolvedTheme = resolveTheme();
    m_dark = isDarkTheme(m_resolvedTheme);
}

ThemeManager::ResolvedTheme ThemeManager::resolveTheme() const
{
    // Without settings the mode counts as System, and System shares the default with the plain
    // light mode: the platform's colour scheme is not asked.
    switch (m_settings ? m_settings->themeMode() : AppSettings::System) {
    case AppSettings::Dark:
        return Dark;
    case AppSettings::ClassicLight:
        return ClassicLight;
    case AppSettings::ClassicDark:
        return ClassicDark;
    default:
        return Light;
    }
}

bool ThemeManager::isDarkTheme(ResolvedTheme theme) const
{
    return theme == Dark || theme == ClassicDark;
}

bool ThemeManager::isDark() const
{
    return m_dark;
}

ThemeManager::ResolvedTheme ThemeManager::resolvedTheme() const
{
    return m_resolvedTheme;
}

void ThemeManager::applyCurrentTheme()
{
    applyResolvedTheme(resolveTheme());
}

void ThemeManager::applyResolvedTheme(ResolvedTheme theme)
{
    const bool dark = isDarkTheme(theme);
    // Runs even when the theme is unchanged, so another applyCurrentTheme() picks up changed
    // smoothing or transparency preferences.
    if (m_appliesToWidgets)
        applyToWidgets(theme);
    if (dark != m_dark || theme != m_resolvedTheme) {
        // Both fields are set before the signal, so a slot that calls isDark() or resolvedTheme()
        // gets the new values. Going from Dark to ClassicDark emits too, although the bool stays
        // true.
        m_dark = dark;
        m_resolvedTheme = theme;
        emit effectiveThemeChanged(dark);
    }
}

void ThemeManager::applyToWidgets(ResolvedTheme theme)
{
    // Has to come before applicationFont(), which looks families up by name.
    registerChatFonts();
    const bool dark = isDarkTheme(theme);
    QString sheet = readSheet(dark);

    BrandPalette palette;
    switch (theme) {
    case ClassicLight:
        // The source palette must be the one whose colours the sheet is written in: light() for
        // the light sheet, dark() for the dark one.
        sheet = remapStylesheet(sheet, BrandPalette::light(), BrandPalette::classicLight());
        palette = BrandPalette::classicLight();
        break;
    case ClassicDark:
        sheet = remapStylesheet(sheet, BrandPalette::dark(), BrandPalette::classicDark());
        palette = BrandPalette::classicDark();
        break;
    case Dark:
        palette = BrandPalette::dark();
        break;
    default:
        palette = BrandPalette::light();
        break;
    }

    qApp->setStyleSheet(sheet);
    QApplication::setPalette(toQPalette(palette));

    // Smoothing is on when there are no settings to ask.
    const bool smoothing = !m_settings || m_settings->boolPref(QStringLiteral("font_smoothing"));
    QApplication::setFont(applicationFont(theme == ClassicLight || theme == ClassicDark, smoothing));

    // The rule goes at the end because, among style sheet rules of equal specificity, the last one
    // wins.
    if (m_settings && m_settings->boolPref(QStringLiteral("reduce_transparency")))
        qApp->setStyleSheet(sheet + kReduceTransparencyRule);
}

QString ThemeManager::remapStylesheet(const QString &sheet, const BrandPalette &from,
                                      const BrandPalette &to)
{
    // Every name has seven characters, so the order among equal lengths decides: the first
    // role of a shared source colour takes it, and no target is ever a later source.
    const QColor BrandPalette::*order[] = {
        &BrandPalette::onAccent,   &BrandPalette::text,        &BrandPalette::accentSoft,
        &BrandPalette::panelAlt,   &BrandPalette::onPrimary,   &BrandPalette::primary,
        &BrandPalette::inset,      &BrandPalette::danger,      &BrandPalette::success,
        &BrandPalette::background, &BrandPalette::accent,      &BrandPalette::accentHover,
        &BrandPalette::textMuted,  &BrandPalette::textSecondary, &BrandPalette::textStrong,
        &BrandPalette::border,     &BrandPalette::surface,     &BrandPalette::panel,
    };
    QString out = sheet;
    for (const QColor BrandPalette::*role : order) {
        // HexRgb gives #rrggbb without alpha, so only colours spelled that way in the sheet are
        // found; an rgba() or #abc form stays as it is.
        const QString source = (from.*role).name(QColor::HexRgb);
        const QString target = (to.*role).name(QColor::HexRgb);
        if (source.compare(target, Qt::CaseInsensitive) == 0)
            continue;
        // Each pass works on the result of the one before, so a target equal to a later role's
        // source would be replaced a second time. Check this and the order above whenever a
        // palette colour changes.
        out.replace(source, target, Qt::CaseInsensitive);
    }
    return out;
}

void ThemeManager::onThemeModeChanged(AppSettings::ThemeMode mode)
{
    // The mode is read again from the settings, which already hold it.
    Q_UNUSED(mode);
    applyCurrentTheme();
}
