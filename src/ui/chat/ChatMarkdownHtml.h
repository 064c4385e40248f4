#pragma once

// The HTML pieces the transcript's markdown renderer builds its answers from.

#include <QString>
#include <QStringList>

namespace ChatMarkdownHtml {

// Colour names of the current brand palette used by the markdown renderer.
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
};

MdTheme currentMdTheme();

// "```", "~~~" or empty.
QString fenceMarker(const QString &line);
QString formatInline(const QString &text, const MdTheme &theme);
QStringList splitTableCells(const QString &row);
QString makeFileHref(const QString &path, int line);
QString htmlEsc(const QString &text);
QString analysisBadgeHtml(const QString &label, const QString &background,
                          const QString &foreground);

} // namespace ChatMarkdownHtml
