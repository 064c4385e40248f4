/*
 * Shows a popup list of announcements read from a store, or a short message when signed out or
 * when the list is empty. popupAt rebuilds the content first and positions the window second,
 * since the position depends on the new height. While the popup is visible, the store's changed
 * signal triggers the same rebuild. Rows report clicks through callbacks that the popover turns
 * into signals carrying the id; it does not alter the store itself, so a dismissed row goes away
 * only when a later rebuild no longer finds its item.
 */
#include "ui/account/NotificationInboxPopover.h"

#include "account/ProductNotificationStore.h"
#include "account/SessionManager.h"
#include "ui/workbench/BrandPalette.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

constexpr int kWidth = 336;
constexpr int kAboveGap = 6;
constexpr int kScreenMargin = 8;
// Total height for the signed-out and empty messages; list heights start higher, at 160.
constexpr int kEmptyHeight = 120;

// 56 for the frame and title, 92 per row up to four, within 160..440.
int listHeight(int rows)
{
    // One row gives 56 + 92 = 148, raised to 160; two give 240 and four give 424. From five rows
    // on the sum is 56 + 388 = 444, cut to 440, and the rest is reached by scrolling.
    return std::clamp(56 + std::min(92 * rows, 388), 160, 440);
}

QLabel *plainLabel(const QString &text, const QString &objectName, QWidget *parent)
{
    // Announcement texts come from the server: shown as text, never as markup.
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

// One announcement. The popover hands it callbacks that capture the id, never the row: a
// click may rebuild the list, and this row with it, before the click is over.
class InboxRow : public QFrame
{
public:
    InboxRow(qint64 id, const QString &title, const QString &body, bool unread, bool isTest, QWidget *parent)
        : QFrame(parent)
        , m_id(id)
    {
        setObjectName(QStringLiteral("notificationInboxRow"));
        setAttribute(Qt::WA_StyledBackground, true);
        setCursor(Qt::PointingHandCursor);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 8, 10, 8);
        layout->setSpacing(4);
        auto *line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        line->addWidget(plainLabel(title,
                                   unread ? QStringLiteral("notificationInboxRowTitleUnread")
                                          : QStringLiteral("notificationInboxRowTitle"),
                                   this),
                        1);
        if (isTest) {
            // InboxRow has no Q_OBJECT and so no translation context of its own; its texts are
            // looked up under the popover's.
            auto *badge = new QLabel(NotificationInboxPopover::tr("Test"), this);
            badge->setObjectName(QStringLiteral("notificationInboxTest"));
            line->addWidget(badge, 0, Qt::AlignTop);
        }
        auto *dismiss = new QPushButton(QString(QChar(0x00D7)), this);
        dismiss->setObjectName(QStringLiteral("notificationInboxDismiss"));
        dismiss->setFlat(true);
        dismiss->setCursor(Qt::PointingHandCursor);
        dismiss->setFixedSize(22, 22);
        dismiss->setToolTip(NotificationInboxPopover::tr("Dismiss"));
        line->addWidget(dismiss, 0, Qt::AlignTop);
        layout->addLayout(line);
        // A body of only whitespace gets no label, so the row does not keep an empty gap under its
        // title.
        if (!body.trimmed().isEmpty())
            layout->addWidget(plainLabel(body, QStringLiteral("notificationInboxRowBody"), this));
        connect(dismiss, &QPushButton::clicked, this, [this] {
            // Calling an empty std::function throws, so a row without callbacks must ignore the
            // click. The button consumes its own mouse press, so dismissing does not also activate
            // the row.
            if (dismissCallback)
                dismissCallback(m_id);
        });
    }

    // Both are set by addRow after construction and receive the row's id.
    std::function<void(qint64)> activateCallback;
    std::function<void(qint64)> dismissCallback;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // Plain labels let mouse presses through, so a left press on the title or body activates
        // the row too. Other buttons go to the base class, which ignores the event.
        if (event->button() != Qt::LeftButton) {
            QWidget::mousePressEvent(event);
            return;
        }
        if (activateCallback)
            activateCallback(m_id);
        // Still valid if the callback rebuilt the list: refreshFromStore only schedules the old
        // row for deletion, so this object outlives the handler.
        event->accept();
    }

private:
    qint64 m_id = 0;
};

} // namespace

NotificationInboxPopover::NotificationInboxPopover(ProductNotificationStore *store, SessionManager *sessionManager,
                                                   const ThemeManager *theme, QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
    , m_store(store)
    , m_sessionManager(sessionManager)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("notificationInbox"));
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedWidth(kWidth);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 10, 12, 10);
    outer->setSpacing(8);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("notificationInboxTitle"));
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("notificationInboxScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget(m_scroll);
    m_list->setObjectName(QStringLiteral("notificationInboxList"));
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(6);
    // The scroll area takes ownership of m_list. The widget stays for the popover's whole life; a
    // refresh replaces only the rows in its layout.
    m_scroll->setWidget(m_list);
    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("notificationInboxEmpty"));
    m_empty->setWordWrap(true);
    m_empty->setAlignment(Qt::AlignCenter);
    outer->addWidget(m_title);
    outer->addWidget(m_scroll, 1);
    outer->addWidget(m_empty);

    if (ProductNotificationStore *notifications = m_store) {
        connect(notifications, &ProductNotificationStore::changed, this, [this] {
            // A hidden popover can skip the change because popupAt refreshes before showing. Only
            // the content and size are updated here; the position is worked out in popupAt.
            if (!isVisible())
                return;
            refreshFromStore();
            adjustSize();
        });
    }
}

void NotificationInboxPopover::refreshFromStore()
{
    // The style sheet is rebuilt with each refresh, so a changed palette shows at the next one.
    applyTheme();
    m_title->setText(tr("Announcements"));
    // Rows die later: the refresh may run inside a row's own click.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        // The trailing stretch is an item without a widget. A row's widget stays a child of m_list
        // after its item is taken out, so it is hidden at once to keep it from showing over the
        // new rows until it is deleted.
        if (QWidget *row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        // takeAt hands the layout item to the caller, and deleting it does not delete the widget.
        delete item;
    }
    ProductNotificationStore *notifications = m_store;
    // Signed out, the store is not read at all, so items it may still hold are not listed.
    if (!m_sessionManager || !m_sessionManager->isLoggedIn() || !notifications) {
        m_scroll->hide();
        m_empty->setText(tr("Sign in to see product announcements."));
        m_empty->show();
        setFixedHeight(kEmptyHeight);
        return;
    }
    const QList<ProductInboxItem> items = notifications->items();
    if (items.isEmpty()) {
        m_scroll->hide();
        m_empty->setText(tr("No announcements yet."));
        m_empty->show();
        setFixedHeight(kEmptyHeight);
        return;
    }
    m_empty->hide();
    m_scroll->show();
    for (const ProductInboxItem &item : items)
        addRow(item.id, item.title, item.body, item.unread(), item.isTest);
    // Takes up the spare height, so a single row in the 160 px minimum stays at the top at its
    // natural size instead of being stretched.
    m_rows->addStretch(1);
    setFixedHeight(listHeight(int(items.size())));
}

void NotificationInboxPopover::addRow(qint64 id, const QString &title, const QString &body, bool unread,
                                      bool isTest)
{
    auto *row = new InboxRow(id, title, body, unread, isTest, m_list);
    // Captures the popover, not the row. Activating closes the popover after the signal has been
    // handled, while dismissing leaves it open for further clicks.
    row->activateCallback = [this](qint64 itemId) {
        emit itemActivated(itemId);
        hide();
    };
    row->dismissCallback = [this](qint64 itemId) { emit itemDismissed(itemId); };
    m_rows->addWidget(row);
}

void NotificationInboxPopover::applyTheme()
{
    // The dismiss button drops the application sheet's button padding and minimum height,
    // which would stretch its fixed size.
    const BrandPalette p = BrandPalette::of(m_theme);
    // The selectors match the object names set in this file, so renaming one means changing both
    // places. The colors fill %1 to %6 in argument order, and a number may recur: %2, the border
    // color, serves both the popover and its rows.
    setStyleSheet(QStringLiteral(
                      "QWidget#notificationInbox { background: %1; border: 1px solid %2; border-radius: 12px; }"
                      "QLabel#notificationInboxTitle { color: %3; font-size: 14px; font-weight: 600; }"
                      "QLabel#notificationInboxEmpty, QLabel#notificationInboxRowBody { color: %4; font-size: 12px; }"
                      "QFrame#notificationInboxRow { background: %5; border: 1px solid %2; border-radius: 8px; }"
                      "QLabel#notificationInboxRowTitle, QLabel#notificationInboxRowTitleUnread { color: %3; "
                      "font-size: 13px; }"
                      "QLabel#notificationInboxRowTitleUnread { font-weight: 600; }"
                      "QLabel#notificationInboxTest { color: %6; font-size: 10px; font-weight: 700; }"
                      "QPushButton#notificationInboxDismiss { color: %4; border: none; background: transparent; "
                      "font-size: 14px; padding: 0px; min-height: 0px; }")
                      .arg(p.surface.name(), p.border.name(), p.textStrong.name(), p.textMuted.name(),
                           p.panel.name(), p.accent.name()));
}

void NotificationInboxPopover::popupAt(const QPoint &globalAnchor, bool above)
{
    // Must precede the position: the refresh fixes the height used below. With two rows (240 high)
    // and an anchor at y = 700, opening above gives 700 - 240 - 6 = 454.
    refreshFromStore();
    setFixedWidth(kWidth);
    adjustSize();
    int x = globalAnchor.x();
    int y = above ? globalAnchor.y() - height() - kAboveGap : globalAnchor.y();
    // An anchor that lies on no screen leaves the position unclamped.
    if (QScreen *screen = QGuiApplication::screenAt(globalAnchor)) {
        // On an area from 0 to 1919 across, x is at most 1919 - 336 - 8 = 1575 and at least 8.
        const QRect area = screen->availableGeometry();
        // The left and top limits win when the popover does not fit.
        x = std::max(std::min(x, area.right() - width() - kScreenMargin), area.left() + kScreenMargin);
        y = std::max(std::min(y, area.bottom() - height() - kScreenMargin), area.top() + kScreenMargin);
    }
    move(x, y);
    show();
    raise();
}
