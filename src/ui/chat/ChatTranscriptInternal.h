#pragma once

// Helpers behind ChatTranscriptView's markdown, code cards and tool headlines. Only the
// transcript's own files and its tests include this header.

#include <QColor>
#include <QIcon>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>

class QFrame;
class QHBoxLayout;
class QLayout;
class QPainter;
class QPlainTextEdit;
class QTextBrowser;
class QRectF;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace ChatTranscriptInternal {

// The markdown of a browser built for later; set as its HTML when the row is laid out.
inline constexpr char kPendingMarkdown[] = "chatPendingMarkdown";
// The text a part of a streaming answer shows (its markdown, or a code card's code).
inline constexpr char kStreamedText[] = "chatStreamedText";

// A read-only body for an assistant's text: no frame, no scroll bars, links not followed.
QTextBrowser *newAssistantBody(QWidget *parent);
// A code card's body as tall as its code, up to 14 lines; longer code scrolls inside.
void fitCodeBody(QPlainTextEdit *body, const QString &code);

// Holds the column's and its row's layouts off while rows are shown one by one. Showing a
// widget lays out each visible ancestor at once, the whole column every time; the request
// posted at the end lays it out once. Only the outermost pause acts.
class ColumnLayoutPause
{
public:
    explicit ColumnLayoutPause(std::initializer_list<QLayout *> layouts);
    ~ColumnLayoutPause();
    ColumnLayoutPause(const ColumnLayoutPause &) = delete;
    ColumnLayoutPause &operator=(const ColumnLayoutPause &) = delete;

private:
    QList<QLayout *> paused;
};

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

// Painted action glyphs: each draws with the painter's current pen; filled parts take the
// pen's colour.
using IconPainter = std::function<void(QPainter &, const QRectF &)>;
QIcon tintedActionIcon(const QColor &color, const IconPainter &painter);
// Sets the pen of the action icons on `painter` and draws `glyph` into its 16 x 16 cell.
void paintActionGlyph(QPainter &painter, const QColor &color, const IconPainter &glyph);
IconPainter iconEdit(const QColor &color);
IconPainter iconRestore(const QColor &color);
IconPainter iconFork(const QColor &color);
IconPainter iconStop(const QColor &color);

// The frame of a row with a header line and a chevron that fades in on hover (tool and
// reasoning rows): the row, its vertical layout, the header and its layout, the chevron.
struct GlassRow
{
    QFrame *row = nullptr;
    QVBoxLayout *layout = nullptr;
    QWidget *header = nullptr;
    QHBoxLayout *headerLayout = nullptr;
    QToolButton *chevron = nullptr;
};
GlassRow makeGlassRow(QWidget *parent, const QString &rowName, const QString &headerName,
                      const QString &chevronName);
void setFontPixelSize(QWidget *widget, int px);

} // namespace ChatTranscriptInternal
