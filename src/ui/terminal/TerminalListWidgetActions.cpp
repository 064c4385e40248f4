// The interactive side of the terminal list: kill, rename, copy, pin, the row menu, the
// keys, the mouse on rows and the hover preview.
#include "ui/terminal/TerminalListWidget.h"

#include "settings/PrefRuntime.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/terminal/TerminalPreviewPopup.h"
#include "ui/workbench/PlainMessageBox.h"
#include "ui/workbench/SessionListRows.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHideEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTimer>

namespace {

// Looks the session up afresh on each call. A missing service, an empty id and an id the service
// answers with null all give nullptr, so callers need a single test.
TerminalSession *sessionOf(TerminalSessionService *terminals, const QString &id)
{
    return terminals && !id.isEmpty() ? terminals->session(id) : nullptr;
}

} // namespace

// Only a starting or running session is asked about; an exited one goes straight to the signal.
// After the question only the id is used, because the dialog runs its own event loop and the
// session may be gone by then.
void TerminalListWidget::requestKill(const QString &id)
{
    TerminalSession *session = sessionOf(m_terminals, id);
    if (!session)
        return;
    if (session->state() == TerminalSession::Starting || session->state() == TerminalSession::Running) {
        // The title comes from the shell, so the question is shown as plain text.
        const QString text =
            tr("\u201c%1\u201d is still running. Kill the process and discard this session?").arg(session->title());
        // No is the default button, so pressing Enter at once keeps the process.
        const QMessageBox::StandardButton answer = PlainMessageBox::question(
            this, tr("Kill terminal"), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    emit sessionCloseRequested(id);
}

void TerminalListWidget::startRename(const QString &id)
{
    TerminalSession *session = sessionOf(m_terminals, id);
    if (!session)
        return;
    // The flag tells a cancelled dialog from an emptied field: an empty name confirmed with OK is
    // still sent on.
    bool ok = false;
    const QString text = QInputDialog::getText(this, tr("Rename terminal"), tr("Name"), QLineEdit::Normal,
                                               session->title(), &ok);
    if (ok)
        emit sessionRenameRequested(id, text);
}

void TerminalListWidget::copyOutput(const QString &id)
{
    TerminalSessionService *terminals = m_terminals;
    if (!terminals || id.isEmpty())
        return;
    const QString text = terminals->snapshot(id);
    // An empty snapshot leaves the clipboard as it was.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

// Asks no question, unlike requestKill, because the sessions it picks have already ended.
void TerminalListWidget::clearExited()
{
    TerminalSessionService *terminals = m_terminals;
    if (!terminals)
        return;
    QStringList exited;
    for (TerminalSession *session : terminals->sessions()) {
        if (session && session->state() == TerminalSession::Exited)
            exited << session->id();
    }
    // Collected first: a close handled at once changes the service's list.
    for (const QString &id : exited)
        emit sessionCloseRequested(id);
}

void TerminalListWidget::togglePin(const QString &id)
{
    // A session closed while its menu was open leaves no pin behind.
    if (!sessionOf(m_terminals, id) && !m_pinnedIds.contains(id))
        return;
    // A pinned id gets here even when its session is gone, so a leftover pin can still be taken
    // off; a new pin needs a session the service knows.
    if (m_pinnedIds.contains(id))
        m_pinnedIds.remove(id);
    else
        m_pinnedIds.insert(id);
    syncList();
}

// Builds the menu from the state at this moment and acts once it has closed. exec() runs an event
// loop, so the session may go meanwhile; that is why only the id is kept across it, and rename and
// kill look the session up again.
void TerminalListWidget::showRowMenu(const QString &id, const QPoint &globalPos)
{
    hidePreview();
    if (!sessionOf(m_terminals, id))
        return;
    const bool tabOpen = m_tabOpenIds.contains(id);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("terminalSessionMenu"));
    QAction *focus = menu.addAction(tabOpen ? tr("Focus tab") : tr("Show tab"));
    QAction *hide = menu.addAction(tr("Hide tab"));
    hide->setEnabled(tabOpen);
    menu.addSeparator();
    QAction *rename = menu.addAction(tr("Rename\u2026"));
    QAction *pin = menu.addAction(m_pinnedIds.contains(id) ? tr("Unpin") : tr("Pin to top"));
    QAction *duplicate = menu.addAction(tr("Duplicate"));
    menu.addSeparator();
    QAction *copy = menu.addAction(tr("Copy output"));
    QAction *restart = menu.addAction(tr("Restart"));
    menu.addSeparator();
    QAction *kill = menu.addAction(tr("Kill terminal"));

    // Null when the menu is dismissed without a choice.
    QAction *chosen = menu.exec(globalPos);
    if (!chosen)
        return;
    if (chosen == focus)
        emit sessionActivated(id);
    else if (chosen == hide)
        emit sessionHideRequested(id);
    else if (chosen == rename)
        startRename(id);
    else if (chosen == pin)
        togglePin(id);
    else if (chosen == duplicate)
        emit sessionDuplicateRequested(id);
    else if (chosen == copy)
        copyOutput(id);
    else if (chosen == restart)
        emit sessionRestartRequested(id);
    else if (chosen == kill)
        requestKill(id);
}

void TerminalListWidget::activateHighlighted()
{
    // The highlight goes before the active session; with neither set, nothing is activated.
    const QString id = m_highlightedId.isEmpty() ? m_activeId : m_highlightedId;
    if (!id.isEmpty())
        emit sessionActivated(id);
}

// Moves within the visible order and stops at the ends instead of wrapping: with three rows and
// the highlight on index 2, +1 gives clamp(3, 0, 2) = 2. Without a highlight it starts from the
// active session. When the starting id is unset or not in the visible list, the first row is
// taken, whatever the delta.
void TerminalListWidget::moveHighlight(int delta)
{
    const QStringList ids = orderedVisibleIds();
    if (ids.isEmpty())
        return;
    const QString from = m_highlightedId.isEmpty() ? m_activeId : m_highlightedId;
    const int at = from.isEmpty() ? -1 : int(ids.indexOf(from));
    const int position = at < 0 ? 0 : std::clamp(at + delta, 0, int(ids.size()) - 1);
    m_highlightedId = ids.at(position);
    setActiveSession(m_highlightedId);
    auto it = m_rows.constFind(m_highlightedId);
    if (it != m_rows.constEnd())
        m_scroll->ensureWidgetVisible(it->row, 50, 50);
}

void TerminalListWidget::keyPressEvent(QKeyEvent *event)
{
    // May be empty; requestKill and startRename then find no session and return.
    const QString target = m_highlightedId.isEmpty() ? m_activeId : m_highlightedId;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        activateHighlighted();
        break;
    case Qt::Key_Up:
        moveHighlight(-1);
        break;
    case Qt::Key_Down:
        moveHighlight(+1);
        break;
    case Qt::Key_Delete:
        requestKill(target);
        break;
    case Qt::Key_F2:
        startRename(target);
        break;
    default:
        QWidget::keyPressEvent(event);
        // Must not reach the accept() below, which stops handled keys from going on to the parent
        // widget; for other keys the base class decides.
        return;
    }
    event->accept();
}

bool TerminalListWidget::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget)
        return QWidget::eventFilter(watched, event);
    const QString id = rowIdFromWidget(widget);
    if (id.isEmpty())
        return QWidget::eventFilter(watched, event);
    auto it = m_rows.constFind(id);
    // True only for the row widget itself, not for another widget that resolves to the same id.
    const bool onRow = it != m_rows.constEnd() && it->row == widget;
    // Both activating results emit sessionActivated; the first also moves the highlight
    // beforehand. Returning true keeps the event from the widget, while None lets it through to
    // normal handling.
    switch (m_listRows->rowEvent(event, id, onRow, m_tabOpenIds.contains(id))) {
    case SessionListRows::Click::HighlightAndActivate:
        m_highlightedId = id;
        [[fallthrough]];
    case SessionListRows::Click::Activate:
        emit sessionActivated(id);
        return true;
    case SessionListRows::Click::HideTab:
        emit sessionHideRequested(id);
        return true;
    case SessionListRows::Click::None:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TerminalListWidget::hideEvent(QHideEvent *event)
{
    // The card is a window of its own, so hiding the list does not by itself take it away.
    hidePreview();
    QWidget::hideEvent(event);
}

QString TerminalListWidget::previewId() const
{
    return m_listRows->previewId();
}

// The card's place is the row's when the wait ends, not the anchor's now.
void TerminalListWidget::schedulePreview(const QString &id, QWidget *)
{
    m_listRows->schedulePreview(id);
}

// Tests the preference, the row and the session at the moment of showing, since each may have
// changed while the preview was waiting. A failed test ends in hidePreview, so no card for an
// earlier session is left standing.
void TerminalListWidget::showPreviewNow()
{
    const QString id = m_listRows->previewId();
    auto it = m_rows.constFind(id);
    if (!PrefRuntime::terminalUsePreviewBox() || id.isEmpty() || it == m_rows.constEnd()) {
        hidePreview();
        return;
    }
    TerminalSession *session = sessionOf(m_terminals, id);
    QWidget *row = it->row;
    if (!session || !row) {
        hidePreview();
        return;
    }
    m_preview->showFor(session, m_listRows->cardPosition(row, m_preview->width()));
}

void TerminalListWidget::hidePreview()
{
    if (m_listRows)
        m_listRows->hidePreview();
}
