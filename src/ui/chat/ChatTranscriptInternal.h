#pragma once

// Helpers behind ChatTranscriptView's markdown, code cards and tool headlines. Only the
// transcript's own files and its tests include this header.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace ChatTranscriptInternal {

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

// A line span of a read; startLine 0 or less is no span.
struct ReadSpan
{
    int startLine = 0;
    int endLine = 0;
    QString label() const;
};

QJsonObject argsOf(const QJsonObject &payload);
QJsonObject publicArgs(const QJsonObject &args);
QString firstString(const QJsonObject &object, const QStringList &keys);
QString payloadPath(const QJsonObject &payload);
ReadSpan readSpanOf(const QJsonObject &payload);
QJsonArray patchArrayOf(const QJsonObject &object);
QString displayFileName(const QString &path);
QString fileLinkHtml(const QString &path, const ReadSpan &span);
QString analysisBadgeHtml(const QString &label, const QString &background,
                          const QString &foreground);

} // namespace ChatTranscriptInternal
