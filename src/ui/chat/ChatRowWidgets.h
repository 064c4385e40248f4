#pragma once

// Widgets the transcript's rows are built from: answer bodies, code bodies and the frame of
// a row with a header line.

#include <QString>

class QFrame;
class QHBoxLayout;
class QPlainTextEdit;
class QTextBrowser;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace ChatRowWidgets {

// The markdown of a browser built for later; set as its HTML when the row is laid out.
inline constexpr char kPendingMarkdown[] = "chatPendingMarkdown";
// The text a part of a streaming answer shows (its markdown, or a code card's code).
inline constexpr char kStreamedText[] = "chatStreamedText";

// A read-only body for an assistant's text: no frame, no scroll bars, links not followed.
QTextBrowser *newAssistantBody(QWidget *parent);
// A code card's body as tall as its code, up to 14 lines; longer code scrolls inside.
void fitCodeBody(QPlainTextEdit *body, const QString &code);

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

} // namespace ChatRowWidgets
