#include "FakeProductNotificationStore.h"

FakeProductNotificationStore::FakeProductNotificationStore(QObject *parent)
    : ProductNotificationStore(nullptr, nullptr, nullptr, nullptr, parent)
{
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
