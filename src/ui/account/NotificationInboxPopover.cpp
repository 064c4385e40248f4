#include "ui/account/NotificationInboxPopover.h"

#include "account/ProductNotificationStore.h"
#include "app/VorlixApp.h"
#include "ui/chat/PopupPlacement.h"

#include <QHBoxLayout>
#include <QLayoutItem>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kWidth = 336;
constexpr int kAboveGap = 6;

ProductNotificationStore *store()
{
    VorlixApp *app = VorlixApp::instance();
    return app ? app->productNotifications() : nullptr;
}

} // namespace

NotificationInboxPopover::NotificationInboxPopover(QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("notificationInbox"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedWidth(kWidth);
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(6, 6, 6, 6);
    m_rows->setSpacing(2);
    if (ProductNotificationStore *notifications = store())
        connect(notifications, &ProductNotificationStore::changed, this, &NotificationInboxPopover::refill);
    refill();
}

void NotificationInboxPopover::refill()
{
    // A row may be refilled away from inside its own click, so it dies later.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *row = item->widget()) {
            row->hide();
            row->setParent(nullptr);
            row->deleteLater();
        }
        delete item;
    }
    ProductNotificationStore *notifications = store();
    const QList<ProductInboxItem> items = notifications ? notifications->items() : QList<ProductInboxItem>();
    for (const ProductInboxItem &item : items) {
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("notificationInboxRow"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        auto *title = new QPushButton(item.title, row);
        title->setObjectName(QStringLiteral("notificationInboxTitle"));
        title->setFlat(true);
        title->setCursor(Qt::PointingHandCursor);
        title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto *dismiss = new QToolButton(row);
        dismiss->setObjectName(QStringLiteral("notificationInboxDismiss"));
        dismiss->setAutoRaise(true);
        dismiss->setText(QString(QChar(0x2715)));
        dismiss->setToolTip(tr("Dismiss"));
        layout->addWidget(title, 1);
        layout->addWidget(dismiss);
        const qint64 id = item.id;
        connect(title, &QPushButton::clicked, this, [this, id] { emit itemActivated(id); });
        connect(dismiss, &QToolButton::clicked, this, [this, id] { emit itemDismissed(id); });
        m_rows->addWidget(row);
    }
    if (isVisible())
        adjustSize();
}

void NotificationInboxPopover::popupAt(const QPoint &globalPos, bool above)
{
    refill();
    setFixedWidth(kWidth);
    adjustSize();
    QPoint topLeft = globalPos;
    if (above)
        topLeft.setY(globalPos.y() - height() - kAboveGap);
    const QRect bounds = PopupPlacement::boundsFor(this, QRect(globalPos, QSize(1, 1)));
    topLeft.setX(std::max(bounds.left(), std::min(topLeft.x(), bounds.right() + 1 - width())));
    topLeft.setY(std::max(bounds.top(), std::min(topLeft.y(), bounds.bottom() + 1 - height())));
    move(topLeft);
    show();
    raise();
}
