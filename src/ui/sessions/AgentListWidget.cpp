/*
 * Shows the conversations of the session service as rows under date headers, with a filter, an
 * archived section and a line of counts. Most service signals only start a short timer, and
 * syncList then brings rows, visibility, order and counts in line with the records; new output
 * refreshes just its own row. Rows live in m_rows by conversation id, and a pass settles which of
 * them are shown before reorderRows places them. Open tabs, the active and the viewed conversation
 * are kept as ids beside the rows. Without a service the list stays empty and offers the start
 * button.
 */
#include "ui/sessions/AgentListWidget.h"

#include "sessions/AgentSessionService.h"
#include "ui/sessions/AgentDateGroup.h"
#include "ui/sessions/AgentPreviewPopup.h"
#include "ui/workbench/SessionListRows.h"
#include "ui/workbench/TouchScroll.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Without a service there are no records, so callers need no null check of their own.
QList<ConversationRecord> allSessions(const AgentSessionService *sessions)
{
    return sessions ? sessions->sessions() : QList<ConversationRecord>();
}

// A conversation's sort key; `nowMs` stands in for a date that does not parse, taken once
// per pass so such conversations keep their places among themselves.
qint64 updatedAtMs(const ConversationRecord &record, qint64 nowMs)
{
    // The invalid fallback is what tells a failed parse from a real date here.
    const QDateTime parsed = AgentDateGroup::parseUpdatedAt(record.updatedAt, QDateTime());
    return parsed.isValid() ? parsed.toMSecsSinceEpoch() : nowMs;
}

} // namespace

AgentListWidget::AgentListWidget(AgentSessionService *sessions, const ThemeManager *theme,
                                 QWidget *parent)
    : QWidget(parent)
    , m_sessions(sessions)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("agentList"));
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("agentListHeader"));
    auto *headerLayout = new QHBoxLayout(m_header);
    headerLayout->setContentsMargins(12, 8, 8, 4);
    headerLayout->setSpacing(6);
    m_title = new QLabel(m_header);
    m_title->setObjectName(QStringLiteral("sidePanelTitle"));
    headerLayout->addWidget(m_title, 1);
    m_newButton = new QToolButton(m_header);
    m_newButton->setObjectName(QStringLiteral("sidePanelIconButton"));
    m_newButton->setText(QStringLiteral("+"));
    m_newButton->setAutoRaise(true);
    m_newButton->setCursor(Qt::PointingHandCursor);
    m_newButton->setFixedSize(22, 22);
    headerLayout->addWidget(m_newButton, 0, Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_header);

    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("agentListFilter"));
    m_filter->setClearButtonEnabled(true);
    // Stays hidden until syncList counts at least two conversations.
    m_filter->hide();
    layout->addWidget(m_filter);

    m_meta = new QWidget(this);
    m_meta->setObjectName(QStringLiteral("agentListMeta"));
    auto *metaLayout = new QHBoxLayout(m_meta);
    metaLayout->setContentsMargins(12, 0, 8, 6);
    metaLayout->setSpacing(6);
    m_metaLabel = new QLabel(m_meta);
    m_metaLabel->setObjectName(QStringLiteral("agentListMetaLabel"));
    metaLayout->addWidget(m_metaLabel, 1);
    layout->addWidget(m_meta);

    m_empty = new QWidget(this);
    auto *emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setContentsMargins(14, 8, 14, 14);
    emptyLayout->setSpacing(10);
    m_hint = new QLabel(m_empty);
    m_hint->setObjectName(QStringLiteral("mutedLabel"));
    m_hint->setWordWrap(true);
    emptyLayout->addWidget(m_hint);
    m_startButton = new QPushButton(m_empty);
    m_startButton->setObjectName(QStringLiteral("primaryButton"));
    m_startButton->setCursor(Qt::PointingHandCursor);
    emptyLayout->addWidget(m_startButton, 0, Qt::AlignLeft);
    emptyLayout->addStretch(1);
    layout->addWidget(m_empty);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("agentListScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TouchScroll::install(m_scroll);
    // Created without a parent: setWidget below hands it to the scroll area, which then owns it.
    m_host = new QWidget;
    m_host->setObjectName(QStringLiteral("agentListHost"));
    m_hostLayout = new QVBoxLayout(m_host);
    m_hostLayout->setContentsMargins(8, 0, 8, 8);
    m_hostLayout->setSpacing(4);
    // Lives in the same layout as the rows, so reorderRows can place it between the dated groups
    // and the archived rows it governs.
    m_archivedToggle = new QToolButton(m_host);
    m_archivedToggle->setObjectName(QStringLiteral("agentArchivedToggle"));
    m_archivedToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_archivedToggle->setAutoRaise(true);
    m_archivedToggle->setCursor(Qt::PointingHandCursor);
    m_archivedToggle->setCheckable(true);
    m_archivedToggle->hide();
    m_hostLayout->addWidget(m_archivedToggle);
    // Takes up the spare height, so a short list stays at the top; reorderRows inserts by index
    // from 0, which pushes the stretch down behind the placed rows.
    m_hostLayout->addStretch(1);
    m_scroll->setWidget(m_host);
    layout->addWidget(m_scroll, 1);

    m_previewPopup = new AgentPreviewPopup(m_sessions, m_theme, this);

    m_listRows = new SessionListRows(
        this, kPreviewDelayMs, [this] { showPreviewNow(); },
        [this] { m_previewPopup->hidePreview(); });
    // Gathers a burst of service signals into one syncList pass.
    m_syncTimer = new QTimer(this);
    m_syncTimer->setSingleShot(true);
    m_syncTimer->setInterval(kSyncDelayMs);
    connect(m_syncTimer, &QTimer::timeout, this, &AgentListWidget::syncList);

    connect(m_newButton, &QToolButton::clicked, this, &AgentListWidget::newAgentRequested);
    connect(m_startButton, &QPushButton::clicked, this, &AgentListWidget::newAgentRequested);
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_filterText = text.trimmed();
        // A filter also searches the archive, so typing one opens the archived section; clearing
        // the text leaves it open. setChecked does not emit clicked, so the handler below does not
        // run and the list is synced once.
        if (!m_filterText.isEmpty()) {
            m_showArchived = true;
            m_archivedToggle->setChecked(true);
        }
        syncList();
    });
    connect(m_archivedToggle, &QToolButton::clicked, this, [this] {
        m_showArchived = m_archivedToggle->isChecked();
        syncList();
    });
    // The preview belongs to a row, and scrolling moves the rows away from under it.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &AgentListWidget::hidePreview);

    if (AgentSessionService *sessions = m_sessions) {
        connect(sessions, &AgentSessionService::sessionCreated, this, &AgentListWidget::scheduleSyncList);
        connect(sessions, &AgentSessionService::sessionChanged, this, &AgentListWidget::scheduleSyncList);
        connect(sessions, &AgentSessionService::runningCountChanged, this, &AgentListWidget::scheduleSyncList);
        // Output can arrive often, so it bypasses the full pass and updates one row in place.
        connect(sessions, &AgentSessionService::sessionOutput, this, &AgentListWidget::refreshRow);
        connect(sessions, &AgentSessionService::activeSessionChanged, this, &AgentListWidget::setActiveSession);
        // The row and the ids that refer to it go at once; the counts and the group headers follow
        // with the scheduled pass.
        connect(sessions, &AgentSessionService::sessionRemoved, this, [this](const QString &id) {
            m_openTabs.remove(id);
            if (m_listRows->previewId() == id)
                hidePreview();
            if (m_highlightId == id)
                m_highlightId.clear();
            removeRow(id);
            scheduleSyncList();
        });
        // A reload may bring a different set of conversations, so no remembered id is carried over
        // and the rows are rebuilt from the new records.
        connect(sessions, &AgentSessionService::sessionsReloaded, this, [this] {
            m_openTabs.clear();
            m_activeId.clear();
            m_viewingId.clear();
            m_highlightId.clear();
            hidePreview();
            // A copy of the keys, so the loop does not depend on m_rows staying unchanged while
            // rows are removed.
            const QStringList ids = m_rows.keys();
            for (const QString &id : ids)
                removeRow(id);
            scheduleSyncList();
        });
        connect(sessions, &AgentSessionService::sessionsLoadStarted, this, [this] { setSessionsLoading(true); });
        connect(sessions, &AgentSessionService::sessionsLoadFinished, this, [this] {
            const AgentSessionService *current = m_sessions;
            const QStringList open = current ? current->openIds() : QStringList();
            // Set before the syncs below, because updateMeta counts a conversation without an open
            // tab as hidden.
            m_openTabs = QSet<QString>(open.begin(), open.end());
            setSessionsLoading(false);
            // Needed even though setSessionsLoading syncs through retranslateUi: it returns early
            // when the loading flag was already false.
            syncList();
        });
        // A load that began before the connections above sent its start signal unheard. The flag
        // is set directly, as retranslateUi below reads it anyway.
        if (sessions->isLoading())
            m_sessionsLoading = true;
    }
    // Fills in the texts and also runs the first syncList.
    retranslateUi();
}

void AgentListWidget::focusList()
{
    // isVisibleTo ignores whether the list itself is on screen yet; it is false only while the
    // filter is hidden within the list. The list then takes the focus itself.
    if (m_filter->isVisibleTo(this))
        m_filter->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

void AgentListWidget::setTabOpen(const QString &id, bool open)
{
    // An empty id, or a state that is already recorded, changes nothing.
    if (id.isEmpty() || m_openTabs.contains(id) == open)
        return;
    if (open)
        m_openTabs.insert(id);
    else
        m_openTabs.remove(id);
    applyRowChrome(id);
    refreshRow(id);
    // The hidden count depends on m_openTabs.
    updateMeta();
}

// An empty id means no conversation is being viewed. The previous one stays in m_openTabs, since
// switching away from a tab does not close it; setTabOpen records the closing.
void AgentListWidget::setViewingSession(const QString &id)
{
    if (id == m_viewingId)
        return;
    const QString previous = m_viewingId;
    m_viewingId = id;
    applyRowChrome(previous);
    if (!id.isEmpty()) {
        m_openTabs.insert(id);
        applyRowChrome(id);
        refreshRow(id);
    }
    if (!previous.isEmpty())
        refreshRow(previous);
}

void AgentListWidget::retranslateUi()
{
    m_title->setText(tr("Agents"));
    m_newButton->setToolTip(tr("New Agent"));
    m_filter->setPlaceholderText(tr("Filter agents"));
    // The hint and the start button depend on the loading state, which is why setSessionsLoading
    // comes through here. No agent can be started from the empty panel during a load.
    if (m_sessionsLoading) {
        m_hint->setText(tr("Loading conversations…"));
        m_startButton->hide();
    } else {
        m_hint->setText(tr("Start an agent in a tab. Closing the tab hides it — a running agent keeps "
                           "working. Archive conversations from this list, then restore them anytime."));
        m_startButton->show();
    }
    m_startButton->setText(tr("New Agent"));
    refreshGroupHeaders();
    // The archived toggle and the counts get their translated texts in this pass.
    syncList();
}

void AgentListWidget::setActiveSession(const QString &id)
{
    // Both the row that loses the mark and the one that gains it are restyled; neither content nor
    // order changes.
    if (id == m_activeId)
        return;
    const QString previous = m_activeId;
    m_activeId = id;
    applyRowChrome(previous);
    applyRowChrome(id);
}

void AgentListWidget::setSessionsLoading(bool loading)
{
    if (loading == m_sessionsLoading)
        return;
    m_sessionsLoading = loading;
    retranslateUi();
}

void AgentListWidget::scheduleSyncList()
{
    // Without a timer the pass runs at once instead of being lost.
    if (!m_syncTimer) {
        syncList();
        return;
    }
    // A running timer is not restarted, so a steady stream of signals cannot keep putting the pass
    // off: ten signals within one interval give one pass, at most one interval after the first.
    if (!m_syncTimer->isActive())
        m_syncTimer->start();
}

// Full pass: drops rows without a record, builds the missing ones, decides what is shown, then
// orders the rows and updates the counts.
void AgentListWidget::syncList()
{
    ++m_syncCount;
    const AgentSessionService *sessions = m_sessions;
    const QList<ConversationRecord> records = allSessions(m_sessions);
    QSet<QString> known;
    int listed = 0;
    int archived = 0;
    for (const ConversationRecord &record : records) {
        // Subagents count as known but not as listed: an existing row of theirs is hidden further
        // down, not removed here.
        known.insert(record.id);
        if (record.isSubagent)
            continue;
        ++listed;
        if (record.archived)
            ++archived;
    }
    const QStringList rowIds = m_rows.keys();
    for (const QString &id : rowIds) {
        if (!known.contains(id))
            removeRow(id);
    }

    // Depends on the number of conversations, not on the filter: a filter without matches leaves
    // an empty list, not the start panel.
    m_empty->setVisible(listed == 0);
    m_scroll->setVisible(listed != 0);
    m_meta->setVisible(listed != 0);
    m_filter->setVisible(listed > 1);

    // The service is asked only while no active id is known; later changes come through
    // setActiveSession.
    if (m_activeId.isEmpty() && sessions)
        m_activeId = sessions->activeId();

    for (const ConversationRecord &record : records) {
        if (record.isSubagent) {
            // A row may exist from before the record was marked as a subagent.
            const auto it = m_rows.constFind(record.id);
            if (it != m_rows.constEnd())
                it->row->hide();
            continue;
        }
        if (!m_rows.contains(record.id))
            m_rows.insert(record.id, buildRow(record.id));
        const bool running = sessions && sessions->isRunning(record.id);
        // A running conversation stays in view even when archived and the archive is folded, but
        // the filter still applies to it.
        const bool shown = matchesFilter(&record) && (!record.archived || m_showArchived || running);
        QWidget *row = m_rows.value(record.id).row;
        row->setVisible(shown);
        // Hidden rows are not filled in here; the pass that shows them does it.
        if (shown) {
            updateRowContent(record.id, record);
            applyRowChrome(record.id);
        }
    }

    m_archivedToggle->setVisible(archived > 0);
    // Follows m_showArchived and emits no clicked, so this cannot start another pass.
    m_archivedToggle->setChecked(m_showArchived);
    m_archivedToggle->setText(tr("Archived (%n)", nullptr, archived));

    // Must come after the visibility above, because reorderRows skips hidden rows.
    reorderRows();
    updateMeta();
}

// Despite the archive being folded, its matching conversations are in the result too; reorderRows
// leaves them out by looking at the rows.
QStringList AgentListWidget::orderedVisibleIds() const
{
    const QList<ConversationRecord> records = allSessions(m_sessions);
    const qint64 nowMs = AgentDateGroup::now().toMSecsSinceEpoch();
    // Points into `records`, which has to stay alive and unchanged until the ids are collected.
    std::vector<std::pair<qint64, const ConversationRecord *>> keyed;
    keyed.reserve(size_t(records.size()));
    for (const ConversationRecord &record : records)
        keyed.emplace_back(updatedAtMs(record, nowMs), &record);
    // Newest first; equal moments by id, so rows never swap without a change.
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        // Keys 200 for "b", 200 for "a" and 300 for "c" give the order c, a, b.
        if (a.first != b.first)
            return a.first > b.first;
        return a.second->id < b.second->id;
    });
    QStringList ids;
    for (const auto &[key, record] : keyed) {
        if (matchesFilter(record))
            ids << record->id;
    }
    return ids;
}

bool AgentListWidget::matchesFilter(const ConversationRecord *record) const
{
    if (!record || record->isSubagent)
        return false;
    // The conversation id can be searched for as well as the visible texts.
    return SessionListRows::matchesFilter(m_filterText,
                                          {record->title, record->previewLine(), record->id});
}

void AgentListWidget::moveToPosition(QWidget *widget, int position)
{
    // A widget already in place is left alone, which spares the layout needless work. Callers fill
    // positions in ascending order, so a widget that moves comes from further down and its removal
    // does not shift those already placed.
    if (m_hostLayout->indexOf(widget) == position)
        return;
    m_hostLayout->removeWidget(widget);
    m_hostLayout->insertWidget(position, widget);
}

void AgentListWidget::reorderRows()
{
    const AgentSessionService *sessions = m_sessions;
    const QDateTime now = AgentDateGroup::now();
    // One list per AgentDateGroup::Group, indexed by its value from 0 to 6.
    QList<QStringList> groups(7);
    for (const QString &id : orderedVisibleIds()) {
        const auto it = m_rows.constFind(id);
        // isHidden rather than !isVisible: a row that is meant to be shown is also not visible
        // while the whole list is off screen.
        if (it == m_rows.constEnd() || it->row->isHidden())
            continue;
        const ConversationRecord *record = sessions ? sessions->session(id) : nullptr;
        if (!record)
            continue;
        // Ids arrive newest first and are appended, so each group keeps that order. One `now` for
        // the whole pass keeps the groups consistent around midnight.
        groups[AgentDateGroup::groupOf(record->archived, record->pinned, record->updatedAt, now)] << id;
    }

    m_layoutOrder.clear();
    int position = 0;
    // Archived is left out, since the toggle serves as its header. With two pinned rows and one
    // from today, the Pinned header takes 0, its rows 1 and 2, the Today header 3, its row 4, and
    // the toggle 5.
    for (int group = AgentDateGroup::Pinned; group <= AgentDateGroup::Older; ++group) {
        QLabel *header = ensureGroupHeader(group);
        header->setText(groupHeaderText(group));
        const QStringList &members = groups.at(group);
        header->setVisible(!members.isEmpty());
        // An empty group's header is hidden and takes no position.
        if (members.isEmpty())
            continue;
        moveToPosition(header, position++);
        for (const QString &id : members) {
            moveToPosition(m_rows.value(id).row, position++);
            m_layoutOrder << id;
        }
    }
    moveToPosition(m_archivedToggle, position);
    const QStringList &archived = groups.at(AgentDateGroup::Archived);
    if (!archived.isEmpty()) {
        // Steps past the toggle, so the archived rows follow it.
        ++position;
        for (const QString &id : archived) {
            const auto it = m_rows.constFind(id);
            if (it == m_rows.constEnd() || it->row->isHidden())
                continue;
            moveToPosition(it->row, position++);
            m_layoutOrder << id;
        }
    }
}

// Counts over all conversations, whatever the filter hides. The counts can overlap: a running
// conversation without an open tab is both running and hidden, and a running archived one is both
// running and archived.
void AgentListWidget::updateMeta()
{
    const AgentSessionService *sessions = m_sessions;
    int running = 0;
    int hidden = 0;
    int archived = 0;
    for (const ConversationRecord &record : allSessions(m_sessions)) {
        if (record.isSubagent)
            continue;
        if (sessions && sessions->isRunning(record.id))
            ++running;
        if (record.archived)
            ++archived;
        else if (!m_openTabs.contains(record.id))
            ++hidden;
    }
    QStringList parts;
    if (running > 0)
        parts << tr("%n running", nullptr, running);
    if (hidden > 0)
        parts << tr("%n hidden", nullptr, hidden);
    if (archived > 0)
        parts << tr("%n archived", nullptr, archived);
    m_metaLabel->setText(parts.join(QStringLiteral("  ·  ")));
}

QString AgentListWidget::groupHeaderText(int group) const
{
    switch (group) {
    case AgentDateGroup::Pinned:
        return tr("Pinned");
    case AgentDateGroup::Today:
        return tr("Today");
    case AgentDateGroup::Yesterday:
        return tr("Yesterday");
    case AgentDateGroup::Last7Days:
        return tr("Last 7 Days");
    case AgentDateGroup::Last30Days:
        return tr("Last 30 Days");
    case AgentDateGroup::Older:
        return tr("Older");
    case AgentDateGroup::Archived:
        return tr("Archived");
    default:
        return QString();
    }
}

QLabel *AgentListWidget::ensureGroupHeader(int group)
{
    // Each header is built once and then reused; value() gives null for a group that has none yet.
    if (QLabel *existing = m_groupHeaders.value(group))
        return existing;
    auto *header = new QLabel(m_host);
    header->setObjectName(QStringLiteral("agentDateGroupHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    m_groupHeaders.insert(group, header);
    // Appended at the end for now; reorderRows moves it to its place once its group has members.
    m_hostLayout->addWidget(header);
    return header;
}

void AgentListWidget::refreshGroupHeaders()
{
    for (auto it = m_groupHeaders.cbegin(); it != m_groupHeaders.cend(); ++it)
        it.value()->setText(groupHeaderText(it.key()));
}

// Updates one row without moving, showing or hiding it; a new position or group waits for the next
// syncList. Unknown ids and conversations without a row are ignored.
void AgentListWidget::refreshRow(const QString &id)
{
    const AgentSessionService *sessions = m_sessions;
    const ConversationRecord *record = sessions && !id.isEmpty() ? sessions->session(id) : nullptr;
    if (!record || !m_rows.contains(id))
        return;
    // A copy, so the update does not rely on the service's record staying where it is.
    const ConversationRecord copy = *record;
    updateRowContent(id, copy);
    applyRowChrome(id);
}
