/*
 * Holds what a session list's rows have in common: matching a filter text, turning pointer events
 * into a Click, and delaying the preview card. rowEvent() passes an enter to schedulePreview(),
 * which stores the id and starts the timer; the timeout calls the owner's show callback, and a
 * leave runs hidePreview(). The Click is only returned, so the caller has to carry it out.
 */
#include "ui/workbench/SessionListRows.h"

#include "ui/workbench/WorkbenchLayout.h"

#include <QEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

SessionListRows::SessionListRows(QWidget *list, int delayMs,
                                 std::function<void()> showCard,
                                 std::function<void()> hideCard)
    : QObject(list)
    , m_list(list)
    , m_showCard(std::move(showCard))
    , m_hideCard(std::move(hideCard))
{
    m_timer = new QTimer(this);
    // One timer serves all rows: starting it again resets the wait, so a new row replaces the one
    // still pending.
    m_timer->setSingleShot(true);
    m_timer->setInterval(delayMs);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (m_showCard)
            m_showCard();
    });
}

bool SessionListRows::matchesFilter(const QString &filterText, const QStringList &fields)
{
    if (filterText.isEmpty())
        return true;
    const QString needle = filterText.toLower();
    for (const QString &field : fields) {
        if (field.toLower().contains(needle))
            return true;
    }
    return false;
}

void SessionListRows::schedulePreview(const QString &id)
{
    if (WorkbenchLayout::touchFriendly(m_list)) {
        // Clears a preview begun before the layout became touch friendly.
        hidePreview();
        return;
    }
    m_previewId = id;
    m_timer->start();
}

void SessionListRows::hidePreview()
{
    m_timer->stop();
    m_previewId.clear();
    if (m_hideCard)
        m_hideCard();
}

QPoint SessionListRows::cardPosition(const QWidget *row, int cardWidth) const
{
    // The gap is 12 on either side: a row 200 wide puts the card at x 212, while right to left a
    // card 300 wide starts at -312 and ends 12 before the row.
    const int x = m_list->layoutDirection() == Qt::RightToLeft ? -(cardWidth + 12) : row->width() + 12;
    return row->mapToGlobal(QPoint(x, -8));
}

QString SessionListRows::rowIdOf(const QWidget *widget) const
{
    // Stops at the list, so a widget outside the rows gives an empty id.
    for (const QWidget *w = widget; w && w != m_list; w = w->parentWidget()) {
        const QString id = w->property("sessionId").toString();
        if (!id.isEmpty())
            return id;
    }
    return QString();
}

SessionListRows::Click SessionListRows::rowEvent(QEvent *event, const QString &id, bool onRow,
                                                 bool tabOpen)
{
    switch (event->type()) {
    case QEvent::Enter:
        if (onRow)
            schedulePreview(id);
        break;
    case QEvent::Leave:
        if (onRow)
            hidePreview();
        break;
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            return Click::HighlightAndActivate;
        if (mouse->button() == Qt::MiddleButton)
            return tabOpen ? Click::HideTab : Click::Activate;
        break;
    }
    default:
        break;
    }
    return Click::None;
}
