#pragma once

#include "account/ProductNotificationStore.h"

// A product store with contents a test sets; talks to no server. Setters emit changed().
class FakeProductNotificationStore : public ProductNotificationStore
{
    Q_OBJECT
public:
    explicit FakeProductNotificationStore(QObject *parent = nullptr);

    // An announcement for tests and scenes; a read one has been opened.
    static ProductInboxItem item(qint64 id, const QString &title, const QString &body = QString(),
                                 bool read = false, bool isTest = false);

    void setUnreadCount(int count);
    void setItems(const QList<ProductInboxItem> &items);
    void setBannerItem(const ProductInboxItem &item);

    QList<ProductInboxItem> items() const override { return m_fakeItems; }
    int unreadCount() const override { return m_fakeUnread; }

    // Recorded, not sent anywhere.
    void activate(qint64 id) override { m_activated.append(id); }
    void dismiss(qint64 id) override { m_dismissed.append(id); }
    ProductInboxItem bannerItem() const override { return m_fakeBanner; }
    void markBannerShown(qint64 id) override { m_bannerShown.append(id); }
    QList<qint64> bannersShown() const { return m_bannerShown; }
    QList<qint64> activated() const { return m_activated; }
    QList<qint64> dismissed() const { return m_dismissed; }

private:
    QList<ProductInboxItem> m_fakeItems;
    int m_fakeUnread = 0;
    ProductInboxItem m_fakeBanner;
    QList<qint64> m_bannerShown;
    QList<qint64> m_activated;
    QList<qint64> m_dismissed;
};
