#pragma once

// The HTML pieces the transcript's markdown renderer builds its answers from.

#include <QString>
#include <QStringList>

class ThemeManager;

namespace ChatMarkdownHtml {

// Colour names of a theme's brand palette used by the markdown renderer.
struct MdTheme
{
    QString textColor;
    QString mutedColor;
    QString codeBackground;
    QString cellBackground;
    QString headerBackground;
    QString ruleColor;
    QString linkColor;
    QString factColor;
    QString inferenceColor;
    QString gapColor;
    QString recommendationColor;
    // The text on an analysis badge.
    QString badgeTextColor;
};

// The colours of `theme`'s palette; the dark palette's without a theme.
MdTheme mdThemeOf(const ThemeManager *theme);

// "```", "~~~" or empty.
QString fenceMarker(const QString &line);
QString formatInline(const QString &text, const MdTheme &theme);
QStringList splitTableCells(const QString &row);
QString makeFileHref(const QString &path, int line);
QString htmlEsc(const QString &text);
QString analysisBadgeHtml(const QString &label, const QString &background,
                          const QString &foreground);

} // namespace ChatMarkdownHtml
