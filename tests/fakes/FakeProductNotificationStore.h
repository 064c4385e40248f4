#pragma once

#include "account/ProductNotificationStore.h"

// A product store with contents a test sets; talks to no server. Setters emit changed().
class FakeProductNotificationStore : public ProductNotificationStore
{
    Q_OBJECT
public:
    explicit FakeProductNotificationStore(QObject *parent = nullptr);

    void setUnreadCount(int count);
    void setItems(const QList<ProductInboxItem> &items);

    QList<ProductInboxItem> items() const override { return m_fakeItems; }
    int unreadCount() const override { return m_fakeUnread; }

private:
    QList<ProductInboxItem> m_fakeItems;
    int m_fakeUnread = 0;
};
