/*
 * Puts one terminal session on screen and keeps its status line and exit overlay in step with it.
 * Bytes to send and size changes go from the view to the service under the page's session id. The
 * session's signals come back to repaint the view or to run updateChrome, which reads title,
 * folder and state afresh. A session that cannot be found, or is destroyed, leads to showClosed.
 */
#include "ui/terminal/TerminalPage.h"

#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/terminal/TerminalView.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

TerminalPage::TerminalPage(TerminalSessionService *terminals, const ThemeManager *theme,
                           const QString &sessionId, QWidget *parent)
    : QWidget(parent)
    , m_terminals(terminals)
    , m_sessionId(sessionId)
{
    setObjectName(QStringLiteral("terminalPage"));
    setProperty("resizeSyncEnabled", true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_statusBar = new QWidget(this);
    m_statusBar->setObjectName(QStringLiteral("terminalStatusBar"));
    m_statusBar->setAttribute(Qt::WA_StyledBackground);
    m_statusBar->setFixedHeight(26);
    auto *statusLayout = new QHBoxLayout(m_statusBar);
    statusLayout->setContentsMargins(12, 0, 12, 0);
    statusLayout->setSpacing(8);
    m_statusLabel = new QLabel(m_statusBar);
    m_statusLabel->setObjectName(QStringLiteral("mutedLabel"));
    statusLayout->addWidget(m_statusLabel, 1);

    m_view = new TerminalView(theme, this);
    m_view->setLocalEcho(false);
    layout->addWidget(m_statusBar, 0);
    layout->addWidget(m_view, 1);

    // A child of the view but in no layout: it lies over the screen, and its geometry is set by
    // hand wherever it may have changed.
    m_exitOverlay = new QWidget(m_view);
    m_exitOverlay->setObjectName(QStringLiteral("terminalExitOverlay"));
    m_exitOverlay->setAttribute(Qt::WA_StyledBackground);
    auto *overlayLayout = new QVBoxLayout(m_exitOverlay);
    overlayLayout->setContentsMargins(24, 24, 24, 24);
    overlayLayout->setAlignment(Qt::AlignCenter);
    m_exitLabel = new QLabel(m_exitOverlay);
    m_exitLabel->setObjectName(QStringLiteral("mutedLabel"));
    m_exitLabel->setAlignment(Qt::AlignCenter);
    overlayLayout->addWidget(m_exitLabel);
    m_restartButton = new QPushButton(m_exitOverlay);
    m_restartButton->setObjectName(QStringLiteral("primaryButton"));
    m_restartButton->setCursor(Qt::PointingHandCursor);
    m_restartButton->setFixedWidth(140);
    overlayLayout->addWidget(m_restartButton, 0, Qt::AlignCenter);
    m_exitOverlay->hide();

    connect(m_restartButton, &QPushButton::clicked, this, &TerminalPage::onRestart);
    connect(m_view, &TerminalView::bytesToSend, this, [this](const QByteArray &bytes) {
        if (TerminalSessionService *terminals = m_terminals)
            terminals->write(m_sessionId, bytes);
    });
    connect(m_view, &TerminalView::sizeChanged, this, [this](int cols, int rows) {
        if (TerminalSessionService *terminals = m_terminals)
            terminals->resize(m_sessionId, cols, rows);
    });

    // Binding comes after the widgets are built, since it ends in updateChrome, which fills them.
    // With no session under the id it returns early, and the updateChrome inside retranslateUi
    // then shows the closed state.
    bindSession();
    retranslateUi();
}

void TerminalPage::bindSession()
{
    TerminalSessionService *terminals = m_terminals;
    TerminalSession *session = terminals ? terminals->session(m_sessionId) : nullptr;
    if (!session)
        return;
    m_view->attachScreen(&session->screen());
    // Output repaints only the view; the status line follows the state and title signals.
    connect(session, &TerminalSession::screenUpdated, m_view, qOverload<>(&QWidget::update));
    connect(session, &TerminalSession::stateChanged, this, &TerminalPage::updateChrome);
    connect(session, &TerminalSession::titleChanged, this, &TerminalPage::updateChrome);
    // The view must not keep painting a screen that died with its session; the service may
    // be half destroyed by then, so it is not asked.
    connect(session, &QObject::destroyed, this, [this] {
        m_view->attachScreen(nullptr);
        showClosed();
    });
    updateChrome();
}

// Touches only the page's own widgets, so it can run while the session is being destroyed. Unlike
// the exited state it offers no restart.
void TerminalPage::showClosed()
{
    m_statusLabel->setText(tr("Terminal closed"));
    m_exitLabel->setText(tr("This terminal was closed."));
    m_restartButton->hide();
    m_exitOverlay->setGeometry(m_view->rect());
    m_exitOverlay->show();
    m_exitOverlay->raise();
}

void TerminalPage::focusTerminal()
{
    m_view->setFocus(Qt::OtherFocusReason);
}

void TerminalPage::setResizeSyncEnabled(bool enabled)
{
    setProperty("resizeSyncEnabled", enabled);
    m_view->setResizeSyncEnabled(enabled);
}

QPixmap TerminalPage::captureView() const
{
    // The null pixmap makes the preview popup draw the session's grid itself.
    if (!m_view || m_view->width() < 16 || m_view->height() < 16)
        return QPixmap();
    return m_view->grab(QRect(QPoint(0, 0), m_view->size()));
}

void TerminalPage::updateChrome()
{
    TerminalSessionService *terminals = m_terminals;
    TerminalSession *session = terminals ? terminals->session(m_sessionId) : nullptr;
    if (!session) {
        showClosed();
        return;
    }
    const QString cwd = session->workingDirectory();
    // Shows the last part of the path: "/home/me/src" gives "src". A root such as "C:/" has no
    // last part, so the whole path is used.
    QString folder = QFileInfo(cwd).fileName();
    if (folder.isEmpty())
        folder = cwd;
    QString state;
    switch (session->state()) {
    case TerminalSession::Starting:
        state = tr("starting");
        break;
    case TerminalSession::Running:
        state = tr("running");
        break;
    case TerminalSession::Exited:
        state = tr("exited");
        break;
    }
    // The three-argument arg() fills all places in one pass, so a "%2" inside the title is shown
    // as it is and not replaced by the folder.
    m_statusLabel->setText(tr("%1  \u00b7  %2  \u00b7  %3").arg(session->title(), folder, state));
    // The view echoes only while the shell runs and conpty() is false; a starting or exited
    // session gets no echo.
    m_view->setLocalEcho(session->state() == TerminalSession::Running && !session->conpty());

    const bool exited = session->state() == TerminalSession::Exited;
    m_exitOverlay->setVisible(exited);
    m_restartButton->setVisible(exited);
    if (exited) {
        // An error text goes before the code: with a text and code 1 only the text is shown. Code
        // 3 without a text gives "Exited with code 3", and code 0 the plain sentence.
        if (!session->errorText().isEmpty())
            m_exitLabel->setText(tr("Exited \u00b7 %1").arg(session->errorText()));
        else if (session->exitCode() != 0)
            m_exitLabel->setText(tr("Exited with code %1").arg(session->exitCode()));
        else
            m_exitLabel->setText(tr("The shell has exited."));
    }
    m_exitOverlay->setGeometry(m_view->rect());
    if (exited)
        m_exitOverlay->raise();
}

void TerminalPage::onRestart()
{
    TerminalSessionService *terminals = m_terminals;
    if (!terminals)
        return;
    // The overlay is not hidden here; updateChrome does that once the state is no longer Exited.
    // Focus then leaves the button for the view, ready for typing.
    terminals->restart(m_sessionId);
    m_view->setFocus(Qt::OtherFocusReason);
}

void TerminalPage::retranslateUi()
{
    m_restartButton->setText(tr("Restart"));
    updateChrome();
}

void TerminalPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Raising does not show the overlay, so it stays hidden while the session runs.
    if (m_exitOverlay && m_view) {
        m_exitOverlay->setGeometry(m_view->rect());
        m_exitOverlay->raise();
    }
}
