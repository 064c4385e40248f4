#pragma once

#include "account/ProductInbox.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class ApiClient;
class AppSettings;
class IProductNoticeSink;
class QTimer;
class SessionManager;

// The signed-in user's product announcements: the last inbox in memory and cached in the
// settings, fetched on sign-in, every 15 minutes and on return to the foreground; what the
// user does with them, acknowledged to the server; the banner's pick; tray notices.
// Forgets everything at sign-out. GUI thread only.
class ProductNotificationStore : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;

    ProductNotificationStore(AppSettings *settings, ApiClient *api, SessionManager *session,
                             IProductNoticeSink *hub, QObject *parent = nullptr);

    // Fetches the inbox; an unforced refresh is dropped while one is under way or within
    // 8 seconds of the last reply.
    void refresh(bool force);
    virtual void activate(qint64 id);
    virtual void dismiss(qint64 id);
    virtual void markBannerShown(qint64 id);
    // An item with id 0 when none qualifies.
    virtual ProductInboxItem bannerItem() const;
    // A default item (id 0) when the id is not in the list.
    ProductInboxItem item(qint64 id) const;
    // Virtual so tests can stand in a store with given contents.
    virtual QList<ProductInboxItem> items() const { return m_items; }
    virtual int unreadCount() const { return m_unreadCount; }
    bool announcementsEnabled() const;
    void clear();

    // The application's state changes arrive here; a test hook as well.
    void handleApplicationState(Qt::ApplicationState state);
    // Test hook: the clock (ms since the epoch) behind the 8 s and 30 s throttles.
    void setClock(Clock clock);

signals:
    void changed();
    void actionRequested(const QString &actionType, const QString &actionPayload);

private:
    // What the user did with an announcement, kept until a reply shows the server knows.
    struct LocalEvent
    {
        QDateTime at;
        // The acknowledgement failed (or could not be sent) and goes out again after the
        // next successful inbox reply.
        bool ackFailed = false;
    };

    qint64 now() const;
    bool signedIn() const;
    void hydrateCache();
    void persistCache();
    void applyInbox(const ProductInboxResult &result, bool fromNetwork);
    void onInboxFinished(const ProductInboxResult &result);
    // The end of one refresh, with its reply or a failure.
    void settle(const ProductInboxResult &result);
    void onAckFinished(bool ok, qint64 id, const QString &event, const QString &error);
    void onAuthStateChanged(bool signedIn);
    void onApplicationStateChanged();
    void applyLocalEvent(qint64 id, const QString &event, bool emitChanged);
    // Writes a kept event into an item that does not show it yet; false when it does.
    static bool reapply(ProductInboxItem &item, const QString &event, const QDateTime &at);
    void maybeToast(const ProductInboxItem &item);
    void ack(qint64 id, const QString &event);
    void recountUnread();
    // Gets a usable token, then sends the inbox request; `forced` after a refused token.
    void sendInbox(bool forced);
    QHash<qint64, LocalEvent> *eventsFor(const QString &event);

    AppSettings *m_settings = nullptr;
    ApiClient *m_api = nullptr;
    SessionManager *m_session = nullptr;
    IProductNoticeSink *m_hub = nullptr;
    QList<ProductInboxItem> m_items;
    int m_unreadCount = 0;
    // When the last inbox reply arrived; -1 before the first and after clear().
    qint64 m_lastReplyMs = -1;
    QTimer *m_refreshTimer = nullptr;
    QSet<qint64> m_toastShown;
    QSet<qint64> m_bannerShown;
    bool m_inFlight = false;
    Clock m_clock;

    QHash<qint64, LocalEvent> m_clicks;
    QHash<qint64, LocalEvent> m_dismissals;
    // Incremented by clear(): a token answer or retry of an earlier account is dropped.
    quint64 m_generation = 0;
    // Inbox requests on the wire, and how many of them clear() made stale. While stale
    // ones are out no new request goes, so every reply then is a stale one.
    int m_requestsOut = 0;
    int m_staleOut = 0;
    bool m_sendAfterStale = false;
    bool m_retried = false;
};
