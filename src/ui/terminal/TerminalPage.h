#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class TerminalSessionService;
class ThemeManager;
class TerminalView;

// The editor-area page of one terminal session, named by id: a one-line status bar over a
// view of the session's screen, and an overlay over the view once the shell has ended. It
// owns no session; every operation reaches the terminal service at the moment of use.
class TerminalPage : public QWidget
{
    Q_OBJECT
public:
    // The view is painted in the palette of `theme` (may be null).
    TerminalPage(TerminalSessionService *terminals, const ThemeManager *theme,
                 const QString &sessionId, QWidget *parent = nullptr);

    QString sessionId() const { return m_sessionId; }
    void focusTerminal();
    // Whether the view's size is forwarded to the session; also kept in the dynamic
    // property "resizeSyncEnabled".
    void setResizeSyncEnabled(bool enabled);
    // A snapshot of the view for the preview popup; null below 16 x 16 pixels.
    QPixmap captureView() const;
    void updateChrome();
    void retranslateUi();

    TerminalView *view() const { return m_view; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void bindSession();
    void showClosed();
    void onRestart();

    TerminalSessionService *m_terminals = nullptr;
    const QString m_sessionId;
    TerminalView *m_view = nullptr;
    QWidget *m_statusBar = nullptr;
    QLabel *m_statusLabel = nullptr;
    QWidget *m_exitOverlay = nullptr;
    QLabel *m_exitLabel = nullptr;
    QPushButton *m_restartButton = nullptr;
};
