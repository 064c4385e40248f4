/*
 * Shows the terminal sessions of a service as a filterable list of rows and keeps it in step
 * through the service's signals. syncList() is the full pass: it compares the service's sessions
 * with m_rows, adds and removes rows, then applies filter, order and summary. Single changes take
 * the shorter path through refreshRow(), and output is collected in m_dirtyIds and flushed by a
 * timer. The sets of open tabs, unread and pinned ids decide each row's chips and look; they are
 * keyed by session id, so they do not depend on row widgets.
 */
#include "ui/terminal/TerminalListWidget.h"

#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/terminal/TerminalPreviewPopup.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/SessionListRows.h"

#include <QColor>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kSeparator = QStringLiteral("  \u00b7  ");

// Style sheet rules chosen by object name are not looked up again when the name changes;
// unpolishing and polishing makes the style do so.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

TerminalListWidget::TerminalListWidget(TerminalSessionService *terminals,
                                       const ThemeManager *theme, QWidget *parent)
    : QWidget(parent)
    , m_terminals(terminals)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("terminalList"));
    setFocusPolicy(Qt::StrongFocus);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("terminalListHeader"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(12, 8, 8, 4);
    headerLayout->setSpacing(6);
    m_titleLabel = new QLabel(header);
    m_titleLabel->setObjectName(QStringLiteral("sidePanelTitle"));
    m_newButton = new QToolButton(header);
    m_newButton->setObjectName(QStringLiteral("sidePanelIconButton"));
    m_newButton->setText(QStringLiteral("+"));
    m_newButton->setAutoRaise(true);
    m_newButton->setCursor(Qt::PointingHandCursor);
    m_newButton->setFixedSize(22, 22);
    headerLayout->addWidget(m_titleLabel, 1);
    headerLayout->addWidget(m_newButton, 0, Qt::AlignRight | Qt::AlignVCenter);

    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("terminalListFilter"));
    m_filter->setClearButtonEnabled(true);
    // Hidden until syncList() finds more than one session.
    m_filter->hide();

    m_meta = new QWidget(this);
    m_meta->setObjectName(QStringLiteral("terminalListMeta"));
    auto *metaLayout = new QHBoxLayout(m_meta);
    metaLayout->setContentsMargins(12, 0, 8, 6);
    metaLayout->setSpacing(6);
    m_metaLabel = new QLabel(m_meta);
    m_metaLabel->setObjectName(QStringLiteral("terminalListMetaLabel"));
    m_clearExitedButton = new QPushButton(m_meta);
    m_clearExitedButton->setObjectName(QStringLiteral("ghostButton"));
    m_clearExitedButton->setFlat(true);
    m_clearExitedButton->setCursor(Qt::PointingHandCursor);
    m_clearExitedButton->hide();
    metaLayout->addWidget(m_metaLabel, 1);
    metaLayout->addWidget(m_clearExitedButton, 0, Qt::AlignRight);

    m_emptyState = new QWidget(this);
    auto *emptyLayout = new QVBoxLayout(m_emptyState);
    emptyLayout->setContentsMargins(14, 8, 14, 14);
    emptyLayout->setSpacing(10);
    m_emptyText = new QLabel(m_emptyState);
    m_emptyText->setObjectName(QStringLiteral("mutedLabel"));
    m_emptyText->setWordWrap(true);
    m_emptyNewButton = new QPushButton(m_emptyState);
    m_emptyNewButton->setObjectName(QStringLiteral("primaryButton"));
    m_emptyNewButton->setCursor(Qt::PointingHandCursor);
    emptyLayout->addWidget(m_emptyText);
    emptyLayout->addWidget(m_emptyNewButton, 0, Qt::AlignLeft);
    emptyLayout->addStretch();

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("terminalListScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rowHost = new QWidget(m_scroll);
    m_rowHost->setObjectName(QStringLiteral("terminalListHost"));
    m_rowsLayout = new QVBoxLayout(m_rowHost);
    m_rowsLayout->setContentsMargins(8, 0, 8, 8);
    m_rowsLayout->setSpacing(4);
    // Takes up the spare height below the rows. reorderRows() inserts from position 0, which keeps
    // this stretch last and the rows at the top.
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(m_rowHost);

    layout->addWidget(header, 0);
    layout->addWidget(m_filter, 0);
    layout->addWidget(m_meta, 0);
    layout->addWidget(m_emptyState, 0);
    layout->addWidget(m_scroll, 1);

    m_preview = new TerminalPreviewPopup(m_theme, this);
    m_listRows = new SessionListRows(
        this, 380, [this] { showPreviewNow(); },
        [this] { m_preview->hidePreview(); });
    m_dirtyTimer = new QTimer(this);
    m_dirtyTimer->setSingleShot(true);
    m_dirtyTimer->setInterval(100);

    connect(m_dirtyTimer, &QTimer::timeout, this, &TerminalListWidget::flushDirtyRows);
    connect(m_newButton, &QToolButton::clicked, this, &TerminalListWidget::newTerminalRequested);
    connect(m_emptyNewButton, &QPushButton::clicked, this, &TerminalListWidget::newTerminalRequested);
    connect(m_clearExitedButton, &QPushButton::clicked, this, &TerminalListWidget::clearExited);
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_filterText = text.trimmed();
        syncList();
    });
    // Scrolling moves the rows away from under an open preview, so it is closed.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { hidePreview(); });

    if (TerminalSessionService *terminals = m_terminals) {
        connect(terminals, &TerminalSessionService::sessionCreated, this, [this] { syncList(); });
        // Every trace of the id goes before the list is rebuilt. The service must no longer return
        // the session from sessions() at this point, or syncList() would build its row again.
        connect(terminals, &TerminalSessionService::sessionClosed, this, [this](const QString &id) {
            m_tabOpenIds.remove(id);
            m_unreadIds.remove(id);
            m_pinnedIds.remove(id);
            m_dirtyIds.remove(id);
            if (id == m_listRows->previewId())
                hidePreview();
            if (id == m_highlightedId)
                m_highlightedId.clear();
            removeRow(id);
            syncList();
        });
        // Updates the row and the summary only; filter and order are applied again by the next
        // syncList().
        connect(terminals, &TerminalSessionService::sessionChanged, this, [this](const QString &id) {
            refreshRow(id);
            updateMeta();
        });
        connect(terminals, &TerminalSessionService::sessionOutput, this, &TerminalListWidget::onSessionOutput);
        connect(terminals, &TerminalSessionService::activeSessionChanged, this,
                &TerminalListWidget::setActiveSession);
    }

    // Also the first fill: it ends in syncList(), which builds rows for sessions that existed
    // before this widget.
    retranslateUi();
}

void TerminalListWidget::setTabQueries(HasTabQuery hasTab, ViewingQuery viewing)
{
    // This query is kept, because syncList() asks it again for each row it builds later; the
    // viewing query is asked once and dropped. Rows that already exist are brought up to date
    // here.
    m_hasTab = std::move(hasTab);
    if (m_hasTab) {
        const QStringList known = m_rows.keys();
        for (const QString &id : known)
            setTabOpen(id, m_hasTab(id));
    }
    if (viewing)
        setViewingSession(viewing());
}

void TerminalListWidget::retranslateUi()
{
    m_titleLabel->setText(tr("Terminal"));
    m_newButton->setToolTip(tr("New Terminal"));
    m_filter->setPlaceholderText(tr("Filter terminals"));
    m_emptyText->setText(tr("Run commands in an integrated terminal. Closing a tab hides it \u2014 the process "
                            "keeps running. Kill a session from this list."));
    m_emptyNewButton->setText(tr("New Terminal"));
    m_clearExitedButton->setText(tr("Clear exited"));
    m_clearExitedButton->setToolTip(tr("Remove terminals that have already exited"));
    // The texts inside the rows are translated as well, so the rows have to be refreshed too.
    syncList();
}

void TerminalListWidget::focusList()
{
    // The filter is shown for two or more sessions; otherwise the widget itself takes the focus,
    // which its StrongFocus policy allows.
    if (m_filter->isVisible())
        m_filter->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

// Brings rows, visibility, order and summary in line with the service. It may be called at any
// time and repeatedly: existing rows are reused, and without a service the list is treated as
// empty.
void TerminalListWidget::syncList()
{
    TerminalSessionService *terminals = m_terminals;
    const QList<TerminalSession *> sessions = terminals ? terminals->sessions() : QList<TerminalSession *>();
    QSet<QString> ids;
    int count = 0;
    for (TerminalSession *session : sessions) {
        if (session) {
            ids.insert(session->id());
            ++count;
        }
    }
    // A copy of the keys, because removeRow() erases from m_rows during the loop.
    const QStringList known = m_rows.keys();
    for (const QString &id : known) {
        if (!ids.contains(id))
            removeRow(id);
    }

    // These depend on the number of sessions, not of matches: a filter that matches nothing leaves
    // an empty scroll area rather than the introductory text. One session shows the list without a
    // filter box, two or more show both.
    m_emptyState->setVisible(count == 0);
    m_scroll->setVisible(count != 0);
    m_filter->setVisible(count > 1);
    m_meta->setVisible(count != 0);

    if (m_activeId.isEmpty() && terminals)
        m_activeId = terminals->activeId();

    for (TerminalSession *session : sessions) {
        if (!session)
            continue;
        const QString id = session->id();
        if (!m_rows.contains(id)) {
            m_rows.insert(id, buildRow(id));
            if (m_hasTab && m_hasTab(id))
                m_tabOpenIds.insert(id);
        }
        const bool shown = matchesFilter(session);
        // Rows the filter rejects are hidden and kept, so clearing the filter needs no rebuilding.
        m_rows[id].row->setVisible(shown);
        if (shown) {
            updateRowContent(id, session);
            applyRowChrome(id);
        }
    }
    reorderRows();
    updateMeta();
}

// Creates the widgets of one row and wires its events, but fills in no session data and does not
// put the row in the layout; updateRowContent() and reorderRows() do that. The row is a child of
// m_rowHost, and RowBits just points at the parts that change later.
TerminalListWidget::RowBits TerminalListWidget::buildRow(const QString &id)
{
    RowBits bits;
    // A frame without a frame: the theme's row rules are written for frames.
    auto *row = new QFrame(m_rowHost);
    row->setFrameShape(QFrame::NoFrame);
    bits.row = row;
    row->setAttribute(Qt::WA_StyledBackground);
    row->setAttribute(Qt::WA_Hover);
    row->setCursor(Qt::PointingHandCursor);
    row->setMinimumHeight(52);
    // Ties the widget to its session for the context menu handler, which reads the property when
    // the menu is asked for. removeRow() clears it.
    row->setProperty("sessionId", id);
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    // Matches the name applyRowChrome() gives a read session without a tab, so such a row needs no
    // second styling.
    row->setObjectName(QStringLiteral("terminalSessionRowHidden"));
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(8, 7, 6, 7);
    rowLayout->setSpacing(8);

    bits.accent = new QWidget(row);
    bits.accent->setObjectName(QStringLiteral("terminalSessionAccent"));
    bits.accent->setAttribute(Qt::WA_StyledBackground);
    bits.accent->setFixedWidth(3);
    bits.accent->setMinimumHeight(28);
    rowLayout->addWidget(bits.accent, 0, Qt::AlignVCenter);

    bits.statusDot = new QLabel(row);
    bits.statusDot->setFixedSize(8, 8);
    bits.statusDot->setAttribute(Qt::WA_StyledBackground);
    rowLayout->addWidget(bits.statusDot, 0, Qt::AlignVCenter);

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *topLine = new QHBoxLayout;
    topLine->setContentsMargins(0, 0, 0, 0);
    topLine->setSpacing(6);
    bits.title = new QLabel(row);
    bits.title->setObjectName(QStringLiteral("terminalSessionTitle"));
    // With an ignored width hint a long title is cut off instead of widening the row; the subtitle
    // does the same.
    bits.title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bits.chip = new QLabel(row);
    bits.chip->setObjectName(QStringLiteral("terminalSessionChip"));
    bits.chip->setAttribute(Qt::WA_StyledBackground);
    bits.chip->hide();
    bits.unreadBadge = new QLabel(row);
    bits.unreadBadge->setObjectName(QStringLiteral("terminalSessionUnread"));
    bits.unreadBadge->setAttribute(Qt::WA_StyledBackground);
    bits.unreadBadge->hide();
    topLine->addWidget(bits.title, 1);
    topLine->addWidget(bits.chip);
    topLine->addWidget(bits.unreadBadge);
    bits.subtitle = new QLabel(row);
    bits.subtitle->setObjectName(QStringLiteral("terminalSessionSubtitle"));
    bits.subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addLayout(topLine);
    column->addWidget(bits.subtitle);
    rowLayout->addLayout(column, 1);

    bits.closeButton = new QToolButton(row);
    bits.closeButton->setObjectName(QStringLiteral("terminalSessionClose"));
    bits.closeButton->setAutoRaise(true);
    bits.closeButton->setCursor(Qt::PointingHandCursor);
    bits.closeButton->setText(QStringLiteral("\u2715"));
    bits.closeButton->setFixedSize(18, 18);
    bits.closeButton->setToolTip(tr("Kill terminal"));
    rowLayout->addWidget(bits.closeButton, 0, Qt::AlignTop);

    row->installEventFilter(this);
    // Has to run after all children exist. Qt delivers mouse events to the child under the pointer
    // first, so the labels need the filter as well; the close button is left out and handles its
    // own clicks.
    for (QWidget *child : row->findChildren<QWidget *>()) {
        if (child != bits.closeButton)
            child->installEventFilter(this);
    }
    connect(bits.closeButton, &QToolButton::clicked, this, [this, id] {
        hidePreview();
        requestKill(id);
    });
    connect(row, &QWidget::customContextMenuRequested, this, [this, row](const QPoint &pos) {
        showRowMenu(row->property("sessionId").toString(), row->mapToGlobal(pos));
    });
    return bits;
}

void TerminalListWidget::updateRowContent(const QString &id, TerminalSession *session)
{
    if (!session || !m_rows.contains(id))
        return;
    const RowBits &bits = m_rows[id];
    ++m_rowRefreshes;
    const QString state = TerminalSession::stateToString(session->state());
    bits.title->setText(session->title());
    // Line breaks and runs of spaces are folded by elideLine(), so the preview fits the one-line
    // subtitle.
    const QString preview = elideLine(session->previewLine(), 42);
    // The last path part is shown: "/srv/app" gives "app". For "/" or a path ending in a slash
    // fileName() is empty, and the whole path is used instead.
    QString folder = QFileInfo(session->workingDirectory()).fileName();
    if (folder.isEmpty())
        folder = session->workingDirectory();
    bits.subtitle->setText(preview.isEmpty() ? folder : folder + kSeparator + preview);

    // Any state other than running or starting, exited included, gets the "off" dot.
    const QString dotName = state == QLatin1String("running") ? QStringLiteral("terminalStatusDotLive")
        : state == QLatin1String("starting")                  ? QStringLiteral("terminalStatusDotWait")
                                                              : QStringLiteral("terminalStatusDotOff");
    // Output floods refresh rows thousands of times a second; the look changes only with
    // the name.
    if (bits.statusDot->objectName() != dotName) {
        bits.statusDot->setObjectName(dotName);
        repolish(bits.statusDot);
    }

    QStringList chips;
    // A pinned session without a tab reads "Pinned · Hidden", even if it has exited, since
    // "Exited" is added for open tabs only. An unpinned running session with a tab has no chips,
    // and the label is hidden.
    if (m_pinnedIds.contains(id))
        chips << tr("Pinned");
    if (m_tabOpenIds.contains(id)) {
        if (session->state() == TerminalSession::Exited)
            chips << tr("Exited");
    } else {
        chips << tr("Hidden");
    }
    bits.chip->setText(chips.join(QStringLiteral(" \u00b7 ")));
    bits.chip->setVisible(!chips.isEmpty());

    bits.unreadBadge->setText(tr("New"));
    bits.unreadBadge->setVisible(m_unreadIds.contains(id));

    // The colour is worked out at each refresh so that it follows a theme change, but the style
    // sheet is set only when it differs, because setting it restyles the widget.
    const QString accent = QStringLiteral("background: %1; border-radius: 2px;").arg(accentForId(id).name());
    if (bits.accent->styleSheet() != accent)
        bits.accent->setStyleSheet(accent);
    bits.closeButton->setToolTip(tr("Kill terminal"));
}

// Picks the row's look through its object name. The order of the tests is the priority: a viewed
// session with an open tab wins over unread, unread over an open tab, and hidden is what remains.
// An unknown or empty id is ignored, so callers can pass a previous id without checking it.
void TerminalListWidget::applyRowChrome(const QString &id)
{
    auto it = m_rows.constFind(id);
    if (it == m_rows.constEnd())
        return;
    QString name;
    if (id == m_viewingId && m_tabOpenIds.contains(id))
        name = QStringLiteral("terminalSessionRowActive");
    else if (m_unreadIds.contains(id))
        name = QStringLiteral("terminalSessionRowUnread");
    else if (m_tabOpenIds.contains(id))
        name = QStringLiteral("terminalSessionRow");
    else
        name = QStringLiteral("terminalSessionRowHidden");
    QWidget *row = it->row;
    // Repeated calls with the same outcome end here and skip the costly restyling.
    if (row->objectName() == name)
        return;
    row->setObjectName(name);
    repolish(row);
    // The title's rules depend on the row's name.
    repolish(it->title);
}

// Refreshes one existing row, and does nothing if the session or its row is gone. It changes
// neither the order nor the summary, so callers that affect those must update them.
void TerminalListWidget::refreshRow(const QString &id)
{
    TerminalSessionService *terminals = m_terminals;
    TerminalSession *session = terminals ? terminals->session(id) : nullptr;
    if (!session || !m_rows.contains(id))
        return;
    // This refresh covers any output waiting for the timer, so the row need not be redrawn for it
    // again.
    m_dirtyIds.remove(id);
    updateRowContent(id, session);
    applyRowChrome(id);
}

void TerminalListWidget::onSessionOutput(const QString &id)
{
    // A session's first screen comes before its creation is announced; a new session
    // starts without an unread mark.
    if (!m_rows.contains(id))
        return;
    if (id != m_viewingId && !m_unreadIds.contains(id)) {
        // The first output the user has not seen shows its mark at once.
        m_unreadIds.insert(id);
        applyRowChrome(id);
        refreshRow(id);
        return;
    }
    // Reached for the viewed session and for those already marked unread, where a short delay does
    // no harm.
    m_dirtyIds.insert(id);
    // A running timer is not restarted. Under steady output it therefore still fires 100 ms after
    // the first change, instead of being pushed back by each new chunk.
    if (!m_dirtyTimer->isActive())
        m_dirtyTimer->start();
}

void TerminalListWidget::flushDirtyRows()
{
    // The set is emptied before the loop because refreshRow() removes ids from m_dirtyIds, which
    // must not be the set being walked.
    const QSet<QString> dirty = std::exchange(m_dirtyIds, {});
    for (const QString &id : dirty)
        refreshRow(id);
}

void TerminalListWidget::setActiveSession(const QString &id)
{
    if (id == m_activeId)
        return;
    const QString previous = std::exchange(m_activeId, id);
    applyRowChrome(previous);
    applyRowChrome(id);
}

// Records whether a session has a tab. The id need not have a row yet: the set keeps it, and the
// row functions ignore ids they do not know. Opening a tab also counts as having seen the output.
void TerminalListWidget::setTabOpen(const QString &id, bool open)
{
    if (id.isEmpty())
        return;
    const bool was = m_tabOpenIds.contains(id);
    if (open) {
        m_tabOpenIds.insert(id);
        m_unreadIds.remove(id);
    } else {
        m_tabOpenIds.remove(id);
    }
    // Repeated reports of the same state stop here, before any redrawing.
    if (was == open)
        return;
    applyRowChrome(id);
    refreshRow(id);
    updateMeta();
}

// Sets the session the user is looking at; an empty id means none. The viewed session loses its
// unread mark and counts as having a tab, even if setTabOpen() was not called for it.
void TerminalListWidget::setViewingSession(const QString &id)
{
    if (id == m_viewingId)
        return;
    // m_viewingId must change first, since applyRowChrome() compares against it: the previous row
    // loses its active look only once the new id is in place.
    const QString previous = std::exchange(m_viewingId, id);
    applyRowChrome(previous);
    if (!id.isEmpty()) {
        m_unreadIds.remove(id);
        m_tabOpenIds.insert(id);
        applyRowChrome(id);
        refreshRow(id);
        if (!previous.isEmpty())
            refreshRow(previous);
    } else if (!previous.isEmpty()) {
        refreshRow(previous);
    }
    // Viewing opens the tab, which the summary counts.
    updateMeta();
}

QColor TerminalListWidget::accentForId(const QString &id) const
{
    static const QList<QColor> kDark{QColor(255, 106, 43),  QColor(93, 186, 150), QColor(110, 168, 254),
                                     QColor(245, 193, 74),  QColor(196, 181, 253), QColor(240, 113, 141)};
    static const QList<QColor> kLight{QColor(245, 78, 0),  QColor(31, 138, 101), QColor(37, 99, 235),
                                      QColor(217, 119, 6), QColor(124, 58, 237), QColor(207, 45, 86)};
    // The explicit seed 0 avoids Qt's per-process hash seed, so an id keeps its colour between
    // starts. A hash of 20 gives 20 % 6 = 2, the blue in both lists. Both must hold as many
    // colours as the divisor, and with more than six sessions some share a colour.
    const quint64 index = quint64(qHash(id, 0)) % 6;
    return (BrandPalette::isDark(m_theme) ? kDark : kLight).at(int(index));
}

bool TerminalListWidget::matchesFilter(TerminalSession *session) const
{
    // orderedVisibleIds() relies on this to skip null sessions before it reads their id.
    if (!session)
        return false;
    return SessionListRows::matchesFilter(
        m_filterText, {session->title(), session->workingDirectory(), session->previewLine(), session->id()});
}

// Gives the display order: pinned sessions first, then the rest, each group in the service's
// order. With sessions a, b, c and c pinned the result is c, a, b. Sessions the filter rejects are
// left out.
QStringList TerminalListWidget::orderedVisibleIds() const
{
    TerminalSessionService *terminals = m_terminals;
    if (!terminals)
        return {};
    QStringList pinned;
    QStringList rest;
    for (TerminalSession *session : terminals->sessions()) {
        if (!matchesFilter(session))
            continue;
        (m_pinnedIds.contains(session->id()) ? pinned : rest).append(session->id());
    }
    return pinned + rest;
}

void TerminalListWidget::reorderRows()
{
    const QStringList ids = orderedVisibleIds();
    int position = 0;
    for (const QString &id : ids) {
        auto it = m_rows.constFind(id);
        if (it == m_rows.constEnd())
            continue;
        // Taking the row out first prevents a second layout entry for it. New rows enter the
        // layout here as well, and rows the filter rejects end up behind the visible ones.
        m_rowsLayout->removeWidget(it->row);
        m_rowsLayout->insertWidget(position++, it->row);
    }
}

// Summarises all sessions, whatever the filter hides. Running and exited exclude each other, with
// a starting session counted as running, while hidden overlaps both: two running sessions, one
// without a tab, plus an exited one without a tab give 2 running, 2 hidden and 1 exited.
void TerminalListWidget::updateMeta()
{
    TerminalSessionService *terminals = m_terminals;
    if (!terminals)
        return;
    int running = 0;
    int hidden = 0;
    int exited = 0;
    for (TerminalSession *session : terminals->sessions()) {
        if (!session)
            continue;
        if (session->state() == TerminalSession::Exited)
            ++exited;
        else
            ++running;
        if (!m_tabOpenIds.contains(session->id()))
            ++hidden;
    }
    QStringList parts;
    if (running > 0)
        parts << tr("%n running", nullptr, running);
    if (hidden > 0)
        parts << tr("%n hidden", nullptr, hidden);
    if (exited > 0)
        parts << tr("%n exited", nullptr, exited);
    m_metaLabel->setText(parts.join(kSeparator));
    m_clearExitedButton->setVisible(exited > 0);
}

void TerminalListWidget::removeRow(const QString &id)
{
    auto it = m_rows.find(id);
    if (it == m_rows.end())
        return;
    // The pointer is saved because erasing makes the iterator invalid.
    QWidget *row = it->row;
    m_rows.erase(it);
    m_dirtyIds.remove(id);
    m_rowsLayout->removeWidget(row);
    // Events reaching the row before it is deleted no longer name the session.
    row->setProperty("sessionId", QVariant());
    row->hide();
    // Deletion waits for the event loop, so a handler of the row or its button can finish if the
    // removal began there. The child widgets go with the row.
    row->deleteLater();
}

// Folds white space and limits the text to maxChars, the ellipsis included: at 42, a text of 42
// characters stays whole, and one of 50 becomes 41 plus the ellipsis. A limit of 0 still gives the
// ellipsis for text that is not blank.
QString TerminalListWidget::elideLine(const QString &text, int maxChars)
{
    const QString simple = text.simplified();
    if (simple.size() <= maxChars)
        return simple;
    return simple.left(std::max(maxChars - 1, 0)) + QStringLiteral("\u2026");
}

QString TerminalListWidget::rowIdFromWidget(QWidget *widget) const
{
    return m_listRows->rowIdOf(widget);
}
