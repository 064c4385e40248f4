#pragma once

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <optional>

class BrandPalette;
class QFont;
class TerminalSession;
class ThemeManager;
class VtScreen;

// The floating card the terminal list shows beside a hovered row: the session's state dot,
// title and state word over a scaled-down picture of its screen. It never takes focus or
// mouse input, and repaints on every change of the session it shows. The card holds only a
// guarded pointer, so a session that goes away leaves it unbound and hidden.
class TerminalPreviewPopup : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 268;

    // Painted in the palette of `theme` (dark without one).
    explicit TerminalPreviewPopup(const ThemeManager *theme, QWidget *parent = nullptr);
    ~TerminalPreviewPopup() override;

    void showFor(TerminalSession *session, const QPoint &globalPos);
    void hidePreview();
    void bindSession(TerminalSession *session);
    QString stateLabel(TerminalSession *session) const;

    TerminalSession *session() const { return m_session; }
    // What the body shows for the bound session: a live page's grab when one exists in the
    // list's window, else the rendered screen; null without a session.
    QImage previewPicture() const;

    // Where the card's top-left corner goes for `pos`, kept 8 pixels inside `available`
    // (the screen's available area) when there is one.
    static QPoint placement(const QPoint &pos, const QSize &card, const std::optional<QRect> &available);
    // The current screen (never the scrollback) at 8 x 16 pixels a cell.
    static QImage renderScreen(const VtScreen &screen, const BrandPalette &palette);
    // The rectangle inside `rect` a picture of `picture` size is drawn into: scaled to fit,
    // keeping its aspect ratio, centred.
    static QRect scaledTarget(const QRect &rect, const QSize &picture);
    // The header line for `width` pixels: the title and, after it, the state word, elided
    // at the right as a whole.
    static QString headerText(const QString &title, const QString &state, const QFont &font, int width);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const ThemeManager *m_theme = nullptr;
    QPointer<TerminalSession> m_session;
};
