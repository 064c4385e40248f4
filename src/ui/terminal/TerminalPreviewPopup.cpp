/*
 * Draws a small floating card with a session's title, state and a scaled picture of its screen.
 * showFor binds the card to a session, places it within the screen and shows it; from then on the
 * session's signals trigger repaints, and its destruction hides the card. Each paint takes a fresh
 * picture, either grabbed from an open page of that session or painted cell by cell from its grid.
 * Placement, scaling, header text and grid painting work from their arguments alone.
 */
#include "ui/terminal/TerminalPreviewPopup.h"

#include "terminal/TerminalSession.h"
#include "terminal/VtScreen.h"
#include "ui/terminal/TerminalPage.h"
#include "ui/workbench/BrandPalette.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>

namespace {

constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;
constexpr int kHeaderHeight = 34;

// Takes the first family that is really installed, which exactMatch() tells; otherwise the font
// system would silently put another in its place. The last choice carries a monospace hint, so a
// substitute for it should still be fixed-width.
QFont pictureFont()
{
    for (const char *family : {"Cascadia Mono", "Consolas"}) {
        QFont font{QString::fromLatin1(family)};
        font.setPixelSize(13);
        if (QFontInfo(font).exactMatch())
            return font;
    }
    QFont font{QStringLiteral("Courier New")};
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(13);
    return font;
}

QFont titleFont(const QFont &base)
{
    QFont font = base;
    font.setPointSize(10);
    font.setWeight(QFont::Bold);
    return font;
}

QColor dotColour(TerminalSession *session, const BrandPalette &palette)
{
    if (!session)
        return palette.textMuted;
    switch (session->state()) {
    case TerminalSession::Starting:
        return QColor(QStringLiteral("#f5c14a"));
    case TerminalSession::Running:
        return palette.success;
    default:
        return palette.danger;
    }
}

struct RunStyle
{
    QColor fg;
    QColor bg;
    bool fgSet = false;
    bool bgSet = false;
    bool bold = false;
    bool underline = false;
    bool inverse = false;

    static RunStyle of(const VtScreen::Cell &cell)
    {
        return {cell.fg, cell.bg, cell.fgSet, cell.bgSet, cell.bold, cell.underline, cell.inverse};
    }
    // A colour counts only when it is set: two cells without a foreground are equal even if their
    // stored fg values differ, and so stay in one run.
    bool operator==(const RunStyle &other) const
    {
        return fgSet == other.fgSet && bgSet == other.bgSet && (!fgSet || fg == other.fg)
            && (!bgSet || bg == other.bg) && bold == other.bold && underline == other.underline
            && inverse == other.inverse;
    }
};

// The colour fills the whole rectangle first, so it shows in the strips the picture leaves free.
void drawScaled(QPainter &painter, const QRect &rect, const QImage &picture, const QColor &colour)
{
    if (picture.isNull() || rect.isEmpty())
        return;
    painter.fillRect(rect, colour);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(TerminalPreviewPopup::scaledTarget(rect, picture.size()), picture);
}

} // namespace

// The card must not disturb the hover that opened it: it takes neither focus nor mouse events, so
// the pointer still reaches what lies below. The translucent background leaves the corners outside
// the rounded card clear.
TerminalPreviewPopup::TerminalPreviewPopup(const ThemeManager *theme, QWidget *parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    , m_theme(theme)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kWidth, kHeight);
    setObjectName(QStringLiteral("terminalPreviewPopup"));
    hide();
}

TerminalPreviewPopup::~TerminalPreviewPopup() = default;

QString TerminalPreviewPopup::stateLabel(TerminalSession *session) const
{
    if (!session)
        return QString();
    switch (session->state()) {
    case TerminalSession::Starting:
        return tr("starting");
    case TerminalSession::Running:
        return tr("live");
    case TerminalSession::Exited:
        return tr("exited");
    }
    return QString();
}

// Binding the same session again returns at once; otherwise each showFor would add another set of
// connections. A change of session first drops all connections from the old one to this card, and
// null only unbinds.
void TerminalPreviewPopup::bindSession(TerminalSession *session)
{
    if (m_session && m_session == session)
        return;
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    m_session = session;
    if (!session)
        return;
    connect(session, &TerminalSession::screenUpdated, this, qOverload<>(&QWidget::update));
    connect(session, &TerminalSession::stateChanged, this, qOverload<>(&QWidget::update));
    connect(session, &TerminalSession::titleChanged, this, qOverload<>(&QWidget::update));
    connect(session, &QObject::destroyed, this, [this] {
        bindSession(nullptr);
        hide();
    });
}

void TerminalPreviewPopup::showFor(TerminalSession *session, const QPoint &globalPos)
{
    bindSession(session);
    if (!session) {
        hidePreview();
        return;
    }
    std::optional<QRect> available;
    // A point outside all screens gives no area, and placement then leaves the position as it is.
    if (QScreen *screen = QGuiApplication::screenAt(globalPos))
        available = screen->availableGeometry();
    move(placement(globalPos, size(), available));
    if (isHidden())
        show();
    raise();
    update();
}

void TerminalPreviewPopup::hidePreview()
{
    bindSession(nullptr);
    hide();
}

// Keeps the card 8 pixels inside the area. With an area of 1920 x 1040 at 0,0 and a card of 400 x
// 300, the point 1700,900 becomes 1511,731, as right() is 1919 and bottom() 1039. The left and top
// limits are applied last, so a card too large for the area still shows its top left corner.
QPoint TerminalPreviewPopup::placement(const QPoint &pos, const QSize &card,
                                       const std::optional<QRect> &available)
{
    if (!available)
        return pos;
    const QRect &a = *available;
    int x = std::min(pos.x(), a.right() - card.width() - 8);
    x = std::max(x, a.left() + 8);
    int y = std::min(pos.y(), a.bottom() - card.height() - 8);
    y = std::max(y, a.top() + 8);
    return QPoint(x, y);
}

// Fits the picture into the rectangle, keeping its proportions, and centres it. A 640 x 384
// picture in 400 x 200 becomes 333 x 200 and starts 33 pixels from the left edge.
QRect TerminalPreviewPopup::scaledTarget(const QRect &rect, const QSize &picture)
{
    const QSize scaled = picture.scaled(rect.size(), Qt::KeepAspectRatio);
    return QRect(rect.topLeft()
                     + QPoint((rect.width() - scaled.width()) / 2, (rect.height() - scaled.height()) / 2),
                 scaled);
}

QString TerminalPreviewPopup::headerText(const QString &title, const QString &state, const QFont &font,
                                         int width)
{
    QString text = title;
    if (!state.isEmpty())
        text += QStringLiteral("  \u00b7  ") + state;
    // Title and state are shortened as one line, so a title that is too long pushes the state out
    // first.
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, width);
}

// Paints the live screen without the scrollback, at 8 x 16 pixels a cell, so 80 x 24 cells give
// 640 x 384. An empty grid counts as one cell, because an image without size could not be painted
// on.
QImage TerminalPreviewPopup::renderScreen(const VtScreen &screen, const BrandPalette &palette)
{
    const int cols = std::max(screen.cols(), 1);
    const int rows = std::max(screen.rows(), 1);
    QImage image(cols * kCellWidth, rows * kCellHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(palette.inset);

    QPainter painter(&image);
    // The grid's text runs left to right also in a right-to-left interface.
    painter.setLayoutDirection(Qt::LeftToRight);
    const QFont regular = pictureFont();
    QFont bold = regular;
    bold.setWeight(QFont::Bold);
    const int base = screen.scrollbackSize();
    for (int i = 0; i < screen.rows(); ++i) {
        const int top = kCellHeight * i;
        int j = 0;
        while (j < screen.cols()) {
            const VtScreen::Cell first = screen.cellAt(base + i, j);
            const RunStyle style = RunStyle::of(first);
            QString text;
            int k = j;
            // Extends the run from j to the first cell of another style, so k - j cells are
            // painted together. The first cell matches its own style, hence k ends above j and the
            // outer loop always moves on.
            for (; k < screen.cols(); ++k) {
                const VtScreen::Cell cell = k == j ? first : screen.cellAt(base + i, k);
                if (!(RunStyle::of(cell) == style))
                    break;
                if (cell.width == 0)
                    continue; // the second half of a wide character draws nothing
                text += cell.ch.isNull() || cell.text.isEmpty() ? QStringLiteral(" ") : cell.text;
            }
            QColor bg = style.bgSet ? style.bg : palette.inset;
            QColor fg = style.fgSet ? style.fg : palette.textSecondary;
            // Swapped after the defaults are filled in, so inverse also works for cells without
            // colours of their own.
            if (style.inverse)
                std::swap(bg, fg);
            const QRect cellRect(kCellWidth * j, top, kCellWidth * (k - j), kCellHeight);
            painter.fillRect(cellRect, bg);
            if (!text.trimmed().isEmpty()) {
                painter.setPen(fg);
                painter.setFont(style.bold ? bold : regular);
                painter.drawText(cellRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
                if (style.underline)
                    painter.drawLine(cellRect.left(), cellRect.bottom() - 1, cellRect.right(), cellRect.bottom() - 1);
            }
            j = k;
        }
    }
    // Drawn after the text, as a bar 5 pixels wide over the 8-pixel cell. A cursor outside the
    // grid, such as column 80 of 80, is skipped.
    if (screen.cursorVisible() && screen.cursorCol() >= 0 && screen.cursorCol() < cols
        && screen.cursorRow() >= 0 && screen.cursorRow() < rows) {
        QColor cursor = palette.accent;
        cursor.setAlpha(255);
        painter.fillRect(QRect(kCellWidth * screen.cursorCol(), kCellHeight * screen.cursorRow(), 5, kCellHeight),
                         cursor);
    }
    return image;
}

// An open page is preferred, as its grab shows the view as it is painted there. The search starts
// at the parent's window, because the card is a window itself. If the matching page gives a null
// pixmap, the search ends and the grid is painted instead.
QImage TerminalPreviewPopup::previewPicture() const
{
    TerminalSession *session = m_session;
    if (!session)
        return QImage();
    if (!session->id().isEmpty() && parentWidget()) {
        const QList<TerminalPage *> pages = parentWidget()->window()->findChildren<TerminalPage *>();
        for (TerminalPage *page : pages) {
            if (page->sessionId() != session->id())
                continue;
            const QPixmap grab = page->captureView();
            if (!grab.isNull())
                return grab.toImage();
            break;
        }
    }
    return renderScreen(session->screen(), BrandPalette::of(m_theme));
}

void TerminalPreviewPopup::paintEvent(QPaintEvent *)
{
    const BrandPalette palette = BrandPalette::of(m_theme);
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    QPainterPath card;
    // The half-pixel inset centres the one-pixel outline on whole pixels.
    card.addRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 12, 12);
    painter.setClipPath(card);
    painter.fillRect(rect(), palette.surface);

    painter.fillRect(QRect(QPoint(0, 0), QPoint(w - 1, kHeaderHeight - 1)), palette.panel);
    painter.setPen(QPen(palette.border, 1));
    painter.drawLine(QPoint(0, kHeaderHeight - 1), QPoint(w, kHeaderHeight - 1));

    TerminalSession *session = m_session;
    painter.setPen(Qt::NoPen);
    painter.setBrush(dotColour(session, palette));
    painter.drawEllipse(QRect(12, 13, 8, 8));
    painter.setBrush(Qt::NoBrush);

    const QFont font = titleFont(this->font());
    const QRect titleRect(QPoint(26, 0), QPoint(w - 13, kHeaderHeight - 1));
    painter.setFont(font);
    painter.setPen(palette.textStrong);
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     headerText(session ? session->title() : tr("Terminal"), stateLabel(session), font,
                                titleRect.width()));

    // Both corner points belong to the rectangle: on a card 400 wide it runs from 10 to 389,
    // leaving 10 pixels on either side.
    const QRect body(QPoint(10, 42), QPoint(w - 11, h - 11));
    QPainterPath bodyPath;
    bodyPath.addRoundedRect(QRectF(body), 8, 8);
    painter.save();
    // setClipPath replaces the clip in force, so the card's shape is intersected in again;
    // restore() brings back the card clip alone.
    painter.setClipPath(card.intersected(bodyPath));
    painter.fillRect(body, palette.inset);
    if (!session) {
        painter.setPen(palette.textMuted);
        painter.setFont(this->font());
        painter.drawText(body, Qt::AlignCenter, tr("No preview"));
    } else {
        drawScaled(painter, body, previewPicture(), palette.inset);
    }
    painter.restore();

    // The outline last, so the fills above cannot cover it.
    painter.setClipping(false);
    painter.setPen(QPen(palette.border, 1));
    painter.drawPath(card);
}
