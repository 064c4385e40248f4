// The rows of the agent list and what the user does with them: content, looks, mouse,
// keys, the row menu with its questions, and when the hover card shows.

#include "ui/sessions/AgentListWidget.h"

#include "sessions/AgentSessionService.h"
#include "ui/sessions/AgentPreviewPopup.h"
#include "ui/sessions/AgentStatusSpinner.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/PlainMessageBox.h"
#include "ui/workbench/SessionListRows.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

namespace {

// Gives nullptr for a missing service, an empty id or an id the service does not find, so callers
// test one pointer. Those that go on to open a menu or a dialog copy the title or flags first,
// because its nested event loop lets other code change the records before it returns.
const ConversationRecord *recordOf(const AgentSessionService *sessions, const QString &id)
{
    return sessions && !id.isEmpty() ? sessions->session(id) : nullptr;
}

// Without a service nothing counts as running, so the stop paths stay closed.
bool isRunning(const AgentSessionService *sessions, const QString &id)
{
    return sessions && sessions->isRunning(id);
}

bool isUnread(const AgentSessionService *sessions, const QString &id)
{
    return sessions && sessions->isUnread(id);
}

// Walks the widget tree depth first, since an event filter sees only events sent to the object it
// is installed on and the labels inside a row receive their own. Meeting `except` cuts off that
// widget with everything below it. Children added afterwards are not covered, so call this once
// the tree is complete.
void installOnTree(QWidget *widget, QObject *filter, const QWidget *except)
{
    if (widget == except)
        return;
    widget->installEventFilter(filter);
    for (QObject *child : widget->children()) {
        if (auto *childWidget = qobject_cast<QWidget *>(child))
            installOnTree(childWidget, filter, except);
    }
}

// A reply's first words as a person reads them: markdown's marks ("## ", "**", "`",
// "[text](link)", fences) left out.
QString plainPreview(const QString &markdown)
{
    // Takes the language word along with the fence, so "```cpp" leaves no stray "cpp" behind.
    static const QRegularExpression fence(QStringLiteral("```[\\w+-]*"));
    static const QRegularExpression heading(QStringLiteral("(^|\\s)#{1,6}\\s+"));
    // Without the multiline option ^ matches only at the very start of the text, so only a leading
    // bullet goes and a dash further on stays.
    static const QRegularExpression bullet(QStringLiteral("^[-*+]\\s+"));
    static const QRegularExpression link(QStringLiteral("!?\\[([^\\]]*)\\]\\([^)]*\\)"));
    static const QRegularExpression emphasis(QStringLiteral("\\*\\*|`+|~~"));
    QString text = markdown;
    // Fences must go before the emphasis pass, which would strip the backticks and leave the
    // language word. As an example, "## Fix `a` in [docs](u)" loses its link target, then its
    // heading marks, then its backticks, and ends as "Fix a in docs".
    text.replace(fence, QStringLiteral(" "));
    text.replace(link, QStringLiteral("\\1"));
    text.replace(heading, QStringLiteral("\\1"));
    text.remove(bullet);
    text.replace(emphasis, QString());
    return text.simplified();
}

} // namespace

QColor AgentListWidget::accentForId(const QString &id, const ThemeManager *theme)
{
    static constexpr std::array<const char *, 6> dark{"#ff6a2b", "#5dba96", "#6ea8fe",
                                                      "#f5c14a", "#c4b5fd", "#f0718d"};
    static constexpr std::array<const char *, 6> light{"#f54e00", "#1f8a65", "#2563eb",
                                                       "#d97706", "#7c3aed", "#cf2d56"};
    // The fixed seed 0 keeps the per-process random seed out of the hash, so a conversation does
    // not change colour from one start to the next. A hash of 20 gives index 2, "#6ea8fe" on dark
    // and "#2563eb" on light. Both arrays must keep as many entries as the modulus, and the same
    // index should hold matching hues.
    const size_t index = qHash(QStringView(id), 0) % 6;
    return QColor(QLatin1String(BrandPalette::isDark(theme) ? dark[index] : light[index]));
}

// Line breaks and runs of spaces become single spaces before the length is measured. The ellipsis
// counts towards the limit: at 42, a line of 42 characters comes back whole and one of 43 becomes
// its first 41 plus the ellipsis. A non-empty text with limit 0 still yields the ellipsis alone.
QString AgentListWidget::elideLine(const QString &text, int limit)
{
    const QString simple = text.simplified();
    if (simple.size() <= limit)
        return simple;
    return simple.left(std::max(0, limit - 1)) + QChar(0x2026);
}

// Only creates the widgets; the row is entered neither in m_rows nor in m_hostLayout here. Until
// m_rows holds the returned bits, updateRowContent and applyRowChrome return without doing
// anything for this id, so store them first and fill the row afterwards.
AgentListWidget::RowBits AgentListWidget::buildRow(const QString &id)
{
    RowBits bits;
    auto *row = new QFrame(m_host);
    row->setFrameShape(QFrame::NoFrame);
    // The starting name is one of the four that applyRowChrome chooses from. A row that really is
    // hidden therefore keeps it and needs no second polish.
    row->setObjectName(QStringLiteral("agentSessionRowHidden"));
    row->setAttribute(Qt::WA_StyledBackground);
    row->setAttribute(Qt::WA_Hover);
    row->setCursor(Qt::PointingHandCursor);
    row->setMinimumHeight(52);
    // Only the row frame carries this property, not its children. eventFilter uses that to tell
    // the row from a widget inside it, and the context menu reads the id back from it.
    row->setProperty("sessionId", id);
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 7, 6, 7);
    layout->setSpacing(8);
    bits.row = row;

    bits.accent = new QWidget(row);
    bits.accent->setObjectName(QStringLiteral("agentSessionAccent"));
    // A plain QWidget does not paint a style sheet background without this attribute, and the
    // accent colour is set as exactly that in updateRowContent.
    bits.accent->setAttribute(Qt::WA_StyledBackground);
    bits.accent->setFixedWidth(3);
    bits.accent->setMinimumHeight(28);
    layout->addWidget(bits.accent, 0, Qt::AlignVCenter);

    // Spinner and check mark share one fixed 14 by 14 slot and take turns in it, so the title does
    // not shift sideways when an agent starts or stops.
    auto *status = new QWidget(row);
    status->setFixedSize(14, 14);
    auto *statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(0);
    bits.spinner = new AgentStatusSpinner(m_theme, status);
    bits.spinner->setFixedSize(14, 14);
    bits.spinner->hide();
    statusLayout->addWidget(bits.spinner);
    bits.check = new QLabel(QStringLiteral("\u2713"), status);
    bits.check->setObjectName(QStringLiteral("agentStatusCheck"));
    bits.check->setFixedSize(14, 14);
    bits.check->setAlignment(Qt::AlignCenter);
    bits.check->setAttribute(Qt::WA_StyledBackground);
    statusLayout->addWidget(bits.check);
    layout->addWidget(status, 0, Qt::AlignVCenter);

    auto *column = new QWidget(row);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(2);
    auto *titleLine = new QWidget(column);
    auto *titleLayout = new QHBoxLayout(titleLine);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(6);
    bits.title = new QLabel(titleLine);
    bits.title->setObjectName(QStringLiteral("agentSessionTitle"));
    // Ignored makes the layout disregard the text's natural width, so a long title cannot force
    // the row wider than the list; the stretch factor then hands it whatever space is left.
    bits.title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleLayout->addWidget(bits.title, 1);
    bits.chip = new QLabel(titleLine);
    bits.chip->setObjectName(QStringLiteral("agentSessionChip"));
    bits.chip->setAttribute(Qt::WA_StyledBackground);
    bits.chip->hide();
    titleLayout->addWidget(bits.chip);
    bits.unread = new QLabel(titleLine);
    bits.unread->setObjectName(QStringLiteral("agentSessionUnread"));
    bits.unread->setAttribute(Qt::WA_StyledBackground);
    // The word is never squeezed by a long title: the title elides instead.
    bits.unread->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bits.unread->setAlignment(Qt::AlignCenter);
    bits.unread->hide();
    titleLayout->addWidget(bits.unread);
    columnLayout->addWidget(titleLine);
    bits.subtitle = new QLabel(column);
    bits.subtitle->setObjectName(QStringLiteral("agentSessionSubtitle"));
    bits.subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    columnLayout->addWidget(bits.subtitle);
    layout->addWidget(column, 1);

    bits.trailing = new QToolButton(row);
    bits.trailing->setObjectName(QStringLiteral("agentSessionClose"));
    bits.trailing->setText(QStringLiteral("\u2715"));
    bits.trailing->setAutoRaise(true);
    bits.trailing->setCursor(Qt::PointingHandCursor);
    bits.trailing->setFixedSize(18, 18);
    layout->addWidget(bits.trailing, 0, Qt::AlignTop);

    // Runs last so that all the labels exist. The trailing button is left out because eventFilter
    // swallows clicks it takes as row activation, and the button needs its own to emit clicked.
    installOnTree(row, this, bits.trailing);
    // The id is captured by value because the lambda outlives this call. The preview is hidden
    // first, since the action may open a question box.
    connect(bits.trailing, &QToolButton::clicked, this, [this, id] {
        hidePreview();
        onTrailingAction(id);
    });
    connect(row, &QWidget::customContextMenuRequested, this, [this, row](const QPoint &pos) {
        showRowMenu(row->property("sessionId").toString(), row->mapToGlobal(pos));
    });
    return bits;
}

// Combines three sources: the record for title, preview, pin and archive state, the service for
// running and unread, and m_openTabs for the tab. It leaves the row's frame style alone, so a
// change of tab or unread state needs applyRowChrome as well. An id without a row is ignored.
void AgentListWidget::updateRowContent(const QString &id, const ConversationRecord &record)
{
    const auto it = m_rows.constFind(id);
    if (it == m_rows.constEnd())
        return;
    const RowBits &bits = it.value();
    bits.title->setText(ConversationStore::isDefaultTitle(record.title) ? tr("New agent") : record.title);
    // Marks are stripped before cutting. The other way round they would use up part of the 42
    // characters, and a link cut in half would no longer match its pattern.
    const QString preview = elideLine(plainPreview(record.previewLine()), kSubtitleChars);
    bits.subtitle->setText(preview.isEmpty() ? tr("No messages yet") : preview);

    const bool running = isRunning(m_sessions, id);
    if (running) {
        bits.check->hide();
        bits.spinner->show();
        // Off screen the spinner's own show starts it later.
        if (bits.spinner->isVisible() && !bits.spinner->timer()->isActive())
            bits.spinner->timer()->start();
    } else {
        // The timer is stopped explicitly, so a row that is no longer running causes no further
        // ticks.
        bits.spinner->hide();
        bits.spinner->timer()->stop();
        bits.check->show();
    }

    // Archived takes the place of Hidden, so a pinned, archived conversation reads "Pinned ·
    // Archived" whether or not its tab is open. An unpinned one with an open tab has no chips, and
    // the empty label is hidden.
    QStringList chips;
    if (record.pinned)
        chips << tr("Pinned");
    if (record.archived)
        chips << tr("Archived");
    else if (!m_openTabs.contains(id))
        chips << tr("Hidden");
    bits.chip->setText(chips.join(QStringLiteral(" · ")));
    bits.chip->setVisible(!chips.isEmpty());

    bits.unread->setText(tr("New"));
    bits.unread->setVisible(isUnread(m_sessions, id));

    // Setting a style sheet makes Qt restyle the widget even when the text is the same, so it is
    // compared first. For a given id the colour changes only with the theme.
    const QString accent = QStringLiteral("background: %1; border-radius: 2px;").arg(accentForId(id, m_theme).name());
    if (bits.accent->styleSheet() != accent)
        bits.accent->setStyleSheet(accent);

    // Running is tested before archived, in the same order as in onTrailingAction. Keep the two in
    // step, or the button will show one action and perform another.
    if (running) {
        bits.trailing->setText(QStringLiteral("\u25a0"));
        bits.trailing->setToolTip(tr("Stop agent"));
    } else if (record.archived) {
        bits.trailing->setText(QStringLiteral("\u21a9"));
        bits.trailing->setToolTip(tr("Restore"));
    } else {
        bits.trailing->setText(QStringLiteral("\u2715"));
        bits.trailing->setToolTip(tr("Archive"));
    }
    bits.trailing->show();
}

// The row's object name is what style sheet rules select on, and the first match wins: viewed with
// an open tab, then unread, then open, then hidden. An unread conversation without a tab thus
// looks unread rather than hidden, and the one being viewed never takes the unread look.
void AgentListWidget::applyRowChrome(const QString &id)
{
    const auto it = m_rows.constFind(id);
    if (id.isEmpty() || it == m_rows.constEnd())
        return;
    const bool tabOpen = m_openTabs.contains(id);
    QString name;
    if (id == m_viewingId && tabOpen)
        name = QStringLiteral("agentSessionRowActive");
    else if (isUnread(m_sessions, id))
        name = QStringLiteral("agentSessionRowUnread");
    else if (tabOpen)
        name = QStringLiteral("agentSessionRow");
    else
        name = QStringLiteral("agentSessionRowHidden");
    QWidget *row = it->row;
    // Repolishing is costly and this may run often, so an unchanged name ends here.
    if (row->objectName() == name)
        return;
    row->setObjectName(name);
    // Qt does not re-evaluate style rules when an object name changes; dropping and reapplying the
    // style forces it.
    row->style()->unpolish(row);
    row->style()->polish(row);
    // The title's look depends on the row's name, so it takes the new rules too.
    it->title->style()->unpolish(it->title);
    it->title->style()->polish(it->title);
    row->update();
}

// The widget pointer is copied out first because erasing invalidates the iterator. The row is
// hidden at once but deleted later, as the removal may have been set off by an event or signal of
// that same row. m_highlightId is not cleared; moveHighlight copes with an id that has no row.
void AgentListWidget::removeRow(const QString &id)
{
    const auto it = m_rows.constFind(id);
    if (it == m_rows.constEnd())
        return;
    QWidget *row = it->row;
    m_rows.erase(it);
    m_layoutOrder.removeAll(id);
    m_hostLayout->removeWidget(row);
    row->hide();
    row->deleteLater();
}

QString AgentListWidget::rowIdFromWidget(QWidget *widget) const
{
    return m_listRows->rowIdOf(widget);
}

// Receives the events of every widget that installOnTree covered. The id is looked up from the
// widget, m_listRows judges what the event means, and this method turns the verdict into signals.
// Returning true ends the event there; None lets it continue to its widget.
bool AgentListWidget::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget)
        return QWidget::eventFilter(watched, event);
    const QString id = rowIdFromWidget(widget);
    if (id.isEmpty())
        return QWidget::eventFilter(watched, event);
    const bool isRow = widget->property("sessionId").toString() == id;
    switch (m_listRows->rowEvent(event, id, isRow, m_openTabs.contains(id))) {
    case SessionListRows::Click::HighlightAndActivate:
        // Set before the signal goes out, so a slot that asks highlightedId() already gets the
        // clicked row.
        m_highlightId = id;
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

// Keys act on the highlighted row, or on the active one while nothing is highlighted. Delete does
// not erase a conversation: it asks to stop a running agent and otherwise requests archiving.
// Unknown keys go to the base class and return before accept(), so that a parent widget can still
// handle them.
void AgentListWidget::keyPressEvent(QKeyEvent *event)
{
    const QString target = m_highlightId.isEmpty() ? m_activeId : m_highlightId;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        activateHighlighted();
        break;
    case Qt::Key_Delete:
        if (!target.isEmpty()) {
            if (isRunning(m_sessions, target))
                requestStop(target);
            else
                emit sessionArchiveRequested(target);
        }
        break;
    case Qt::Key_Up:
        moveHighlight(-1);
        break;
    case Qt::Key_Down:
        moveHighlight(+1);
        break;
    case Qt::Key_F2:
        // An empty target needs no test here, because startRename finds no record for it and
        // returns.
        startRename(target);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void AgentListWidget::activateHighlighted()
{
    if (!m_highlightId.isEmpty())
        emit sessionActivated(m_highlightId);
    else if (!m_activeId.isEmpty())
        emit sessionActivated(m_activeId);
}

void AgentListWidget::moveHighlight(int delta)
{
    // The order on screen, so the keys never jump over rows.
    QStringList candidates;
    // isHidden() is true only for rows hidden themselves, whereas isVisible() would also fail for
    // every row while the list is off screen. Ids whose row is gone are skipped.
    for (const QString &id : std::as_const(m_layoutOrder)) {
        const auto it = m_rows.constFind(id);
        if (it != m_rows.constEnd() && !it->row->isHidden())
            candidates << id;
    }
    if (candidates.isEmpty())
        return;
    const QString target = m_highlightId.isEmpty() ? m_activeId : m_highlightId;
    const qsizetype found = candidates.indexOf(target);
    // The ends stop the movement instead of wrapping: with five rows, Down on index 4 gives 5,
    // clamped back to 4. If the target is not among the shown rows, either key lands on the first
    // one.
    const qsizetype index = found < 0 ? 0 : std::clamp<qsizetype>(found + delta, 0, candidates.size() - 1);
    m_highlightId = candidates.at(index);
    // Moving only marks the row; sessionActivated is emitted when Enter reaches
    // activateHighlighted.
    setActiveSession(m_highlightId);
    // The margins of 50 pixels keep some of the neighbouring rows in view.
    m_scroll->ensureWidgetVisible(m_rows.value(m_highlightId).row, 50, 50);
}

void AgentListWidget::showRowMenu(const QString &id, const QPoint &globalPos)
{
    hidePreview();
    const ConversationRecord *record = recordOf(m_sessions, id);
    if (!record)
        return;
    // Copied now because menu.exec() below runs an event loop in which the record may change or
    // go; `record` must not be used after it.
    const bool pinned = record->pinned;
    const bool archived = record->archived;
    const bool running = isRunning(m_sessions, id);
    const bool tabOpen = m_openTabs.contains(id);

    QMenu menu(this);
    menu.setObjectName(QStringLiteral("agentSessionMenu"));
    QAction *show = menu.addAction(tabOpen ? tr("Focus tab") : tr("Show tab"));
    QAction *hide = menu.addAction(tr("Hide tab"));
    hide->setEnabled(tabOpen);
    menu.addSeparator();
    QAction *rename = menu.addAction(tr("Rename…"));
    QAction *pin = menu.addAction(pinned ? tr("Unpin") : tr("Pin to top"));
    QAction *fork = menu.addAction(tr("Fork Chat"));
    menu.addSeparator();
    QAction *archive = menu.addAction(archived ? tr("Restore") : tr("Archive"));
    QAction *stop = menu.addAction(tr("Stop agent"));
    stop->setEnabled(running);
    menu.addSeparator();
    QAction *remove = menu.addAction(tr("Delete…"));

    // Blocks until the menu closes and returns null when it is dismissed without a choice.
    QAction *chosen = menu.exec(globalPos);
    if (!chosen)
        return;
    if (chosen == show) {
        emit sessionActivated(id);
    } else if (chosen == hide) {
        emit sessionHideRequested(id);
    } else if (chosen == rename) {
        startRename(id);
    } else if (chosen == pin) {
        // Uses the state the menu was built with, so the result matches the label the user clicked
        // even if the pin changed meanwhile.
        if (AgentSessionService *sessions = m_sessions)
            sessions->setPinned(id, !pinned);
    } else if (chosen == fork) {
        emit sessionDuplicateRequested(id);
    } else if (chosen == archive) {
        if (archived)
            emit sessionUnarchiveRequested(id);
        else
            emit sessionArchiveRequested(id);
    } else if (chosen == stop) {
        requestStop(id);
    } else if (chosen == remove) {
        requestDelete(id);
    }
}

// Checks again that the agent is running, since it may have finished after the menu or button was
// drawn. The title is copied before the question blocks. No is the default button, so a stray
// Enter stops nothing.
void AgentListWidget::requestStop(const QString &id)
{
    const ConversationRecord *record = recordOf(m_sessions, id);
    if (!record || !isRunning(m_sessions, id))
        return;
    const QString title = record->title;
    // The title comes from the user or the model: never read it as markup.
    const auto answer = PlainMessageBox::question(this, tr("Stop agent"),
                                                  tr("Stop “%1”? The conversation stays in the list.").arg(title),
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        emit sessionStopRequested(id);
}

// Emits only after an explicit Yes, for idle and running conversations alike; the deletion itself
// is left to whoever handles the signal.
void AgentListWidget::requestDelete(const QString &id)
{
    const ConversationRecord *record = recordOf(m_sessions, id);
    if (!record)
        return;
    const QString title = record->title;
    const auto answer = PlainMessageBox::question(this, tr("Delete agent"),
                                                  tr("Delete “%1” permanently? This cannot be undone.").arg(title),
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        emit sessionDeleteRequested(id);
}

void AgentListWidget::startRename(const QString &id)
{
    const ConversationRecord *record = recordOf(m_sessions, id);
    if (!record)
        return;
    const QString current = record->title;
    // Tells Cancel apart from an empty name. After OK the text is passed on as typed, even if
    // empty or unchanged, so the receiver has to judge it.
    bool ok = false;
    const QString text = QInputDialog::getText(this, tr("Rename agent"), tr("Name"), QLineEdit::Normal, current, &ok);
    if (ok)
        emit sessionRenameRequested(id, text);
}

// Reads the state at the moment of the click rather than from the button's symbol. If an agent has
// finished since the row was drawn, the click archives or restores instead of stopping.
void AgentListWidget::onTrailingAction(const QString &id)
{
    const ConversationRecord *record = recordOf(m_sessions, id);
    if (!record)
        return;
    if (isRunning(m_sessions, id))
        requestStop(id);
    else if (record->archived)
        emit sessionUnarchiveRequested(id);
    else
        emit sessionArchiveRequested(id);
}

void AgentListWidget::schedulePreview(const QString &id)
{
    m_listRows->schedulePreview(id);
}

// Time passes between scheduling and showing, and the row may have been removed by then. In that
// case the pending preview is dropped instead of placing a card beside a row that no longer
// exists.
void AgentListWidget::showPreviewNow()
{
    const QString id = m_listRows->previewId();
    const auto it = m_rows.constFind(id);
    if (id.isEmpty() || it == m_rows.constEnd()) {
        hidePreview();
        return;
    }
    m_previewPopup->showFor(id, m_listRows->cardPosition(it->row, m_previewPopup->width()));
}

void AgentListWidget::hidePreview()
{
    // m_listRows starts out null, and this is also reached from hideEvent and event(), whose
    // timing Qt decides.
    if (m_listRows)
        m_listRows->hidePreview();
}

void AgentListWidget::hideEvent(QHideEvent *event)
{
    hidePreview();
    QWidget::hideEvent(event);
}

bool AgentListWidget::event(QEvent *event)
{
    // A card never stays over another window that came to the front.
    if (event->type() == QEvent::WindowDeactivate)
        hidePreview();
    // The base class must still get every event, including the deactivation, because it dispatches
    // to handlers such as keyPressEvent and hideEvent.
    return QWidget::event(event);
}
