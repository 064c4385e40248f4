/*
 * Gives tests an inbox under their control. Each setter stores its value before emitting
 * changed(), so a slot already reads the new state. Count, items and banner are independent:
 * setItems leaves unreadCount() as it was.
 */
#include "FakeProductNotificationStore.h"

FakeProductNotificationStore::FakeProductNotificationStore(QObject *parent)
    : ProductNotificationStore(nullptr, nullptr, nullptr, nullptr, parent)
{
}

ProductInboxItem FakeProductNotificationStore::item(qint64 id, const QString &title, const QString &body,
                                                   bool read, bool isTest)
{
    ProductInboxItem made;
    made.id = id;
    made.title = title;
    made.body = body;
    made.isTest = isTest;
    // A fixed UTC time keeps read items identical between runs; unread ones keep the default
    // openedAt.
    if (read)
        made.openedAt = QDateTime(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    return made;
}

void FakeProductNotificationStore::setUnreadCount(int count)
{
    m_fakeUnread = count;
    emit changed();
}

void FakeProductNotificationStore::setItems(const QList<ProductInboxItem> &items)
{
    m_fakeItems = items;
    emit changed();
}

void FakeProductNotificationStore::setBannerItem(const ProductInboxItem &item)
{
    m_fakeBanner = item;
    emit changed();
}
