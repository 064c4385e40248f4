/*
 * Keeps the announcement inbox current and records what the user does with it. A refresh gets a
 * token from the session, sends the request and ends in settle(); applyInbox() then replaces the
 * list, writes the cache and offers tray notices. Clicks and dismissals change the list at once,
 * go out through ack() and are laid over later replies until the server's copy has them. clear()
 * separates accounts: it raises m_generation to void pending token callbacks and marks requests
 * still out as stale.
 */
#include "account/ProductNotificationStore.h"

#include "account/ApiClient.h"
#include "account/IProductNoticeSink.h"
#include "account/SessionManager.h"
#include "settings/AppSettings.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kRefreshIntervalMs = 15 * 60 * 1000;
// Both limits sit one below the round figure because of how they are compared: a reply 7999 ms old
// still blocks a refresh, one 8000 ms old does not, and a return to the foreground refetches from
// 30000 ms on.
constexpr qint64 kThrottleMs = 7999;
constexpr qint64 kForegroundMs = 29999;

const QString kClicked = QStringLiteral("clicked");
const QString kDismissed = QStringLiteral("dismissed");

} // namespace

ProductNotificationStore::ProductNotificationStore(AppSettings *settings, ApiClient *api,
                                                   SessionManager *session, IProductNoticeSink *hub,
                                                   QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_api(api)
    , m_session(session)
    , m_hub(hub)
    , m_refreshTimer(new QTimer(this))
{
    m_refreshTimer->setInterval(kRefreshIntervalMs);
    connect(m_refreshTimer, &QTimer::timeout, this, [this] { refresh(false); });
    if (m_session)
        connect(m_session, &SessionManager::authStateChanged, this, &ProductNotificationStore::onAuthStateChanged);
    if (m_api) {
        connect(m_api, &ApiClient::productInboxFinished, this, &ProductNotificationStore::onInboxFinished);
        connect(m_api, &ApiClient::productAckFinished, this, &ProductNotificationStore::onAckFinished);
    }
    if (m_hub)
        m_hub->connectProductMessageClicked(this, [this](qint64 id) { activate(id); });
    if (m_settings) {
        connect(m_settings, &AppSettings::preferenceChanged, this, [this](const QString &id) {
            if (id == u"product_announcements" || id == u"prefer_notifications_same_as_chat")
                emit changed();
        });
    }
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this,
                &ProductNotificationStore::handleApplicationState);
    if (signedIn()) {
        hydrateCache();
        m_refreshTimer->start();
        // Asked for once the start-up has checked that the stored session belongs to the
        // configured server, so no token goes to another one.
        QMetaObject::invokeMethod(this, [this] { refresh(true); }, Qt::QueuedConnection);
    }
}

void ProductNotificationStore::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

qint64 ProductNotificationStore::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

bool ProductNotificationStore::signedIn() const
{
    return m_session && m_session->isLoggedIn();
}

// ---- Fetching ----

void ProductNotificationStore::refresh(bool force)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!signedIn()) {
        clear();
        return;
    }
    // A forced refresh passes both checks, so a sign-in is fetched even just after a reply or
    // while a request is out.
    if (m_inFlight && !force)
        return;
    if (!m_inFlight && !force && m_lastReplyMs >= 0 && now() - m_lastReplyMs <= kThrottleMs)
        return;
    if (!m_settings || m_settings->accessToken().isEmpty() || !m_api) {
        clear();
        return;
    }
    m_inFlight = true;
    m_retried = false;
    sendInbox(false);
}

void ProductNotificationStore::sendInbox(bool forced)
{
    if (m_staleOut > 0) {
        // A reply to the previous account is still out; ask once it is in.
        m_sendAfterStale = true;
        return;
    }
    // clear() raises the generation, so a callback that comes after a sign-out finds a different
    // number and does nothing.
    const quint64 generation = m_generation;
    const QPointer<ProductNotificationStore> self(this);
    m_session->ensureFreshAccess(
        [self, generation](bool fresh) {
            if (!self || self->m_generation != generation)
                return;
            // Read here rather than before the call, because the token may have been renewed in
            // between.
            const QString token = self->m_settings->accessToken();
            if (!fresh || !self->signedIn() || token.isEmpty()) {
                // No token to be had: ends like a failed reply.
                self->settle(ProductInboxResult());
                return;
            }
            if (self->m_staleOut > 0) {
                self->m_sendAfterStale = true;
                return;
            }
            ++self->m_requestsOut;
            self->m_api->fetchProductInbox(token);
        },
        forced);
}

void ProductNotificationStore::onInboxFinished(const ProductInboxResult &result)
{
    if (m_requestsOut > 0)
        --m_requestsOut;
    // Replies are told apart by counting: with two requests out at clear(), m_staleOut is 2, the
    // next two replies are dropped here, and the second one releases the request held back by
    // sendInbox().
    if (m_staleOut > 0) {
        // Asked for before the last clear(): another account's inbox, or none at all.
        --m_staleOut;
        if (m_staleOut == 0 && m_sendAfterStale) {
            m_sendAfterStale = false;
            if (signedIn())
                sendInbox(false);
            else
                m_inFlight = false;
        }
        return;
    }
    if (!signedIn())
        return;
    // The first 401 leads to a forced token refresh and the same request again, with m_inFlight
    // still set. A second 401 goes to settle() as a failure.
    if (!result.ok && result.statusCode == 401 && !m_retried) {
        m_retried = true;
        sendInbox(true);
        return;
    }
    settle(result);
}

// A failure counts for the throttle too and leaves the present items and count as they were. With
// an empty list changed() is still sent, so listeners learn that the attempt ended.
void ProductNotificationStore::settle(const ProductInboxResult &result)
{
    m_inFlight = false;
    m_lastReplyMs = now();
    if (result.ok)
        applyInbox(result, true);
    else if (m_items.isEmpty())
        emit changed();
}

// A cached inbox (fromNetwork false) just sets the list and count and sends changed(). For a reply
// the order matters: local events are laid over the items first, so that the count, the cache and
// the tray notices see them.
void ProductNotificationStore::applyInbox(const ProductInboxResult &result, bool fromNetwork)
{
    m_items = result.items;
    bool reapplied = false;
    if (fromNetwork) {
        // What the user did stays done until the server's copy shows it.
        for (ProductInboxItem &item : m_items) {
            for (const QString &event : {kClicked, kDismissed}) {
                QHash<qint64, LocalEvent> *events = eventsFor(event);
                const auto it = events->find(item.id);
                if (it == events->end())
                    continue;
                // False means the server's copy already has the event, so the kept one has served
                // its purpose. An event whose item is missing from this reply is left in place.
                if (reapply(item, event, it->at))
                    reapplied = true;
                else
                    events->erase(it);
            }
        }
    }
    // The server's count may still include items whose local event it has not seen, so the listed
    // items are counted instead: three unread items with one just dismissed give 2.
    if (reapplied)
        recountUnread();
    else
        m_unreadCount = result.unreadCount >= 1 ? result.unreadCount
                                                : int(std::count_if(m_items.cbegin(), m_items.cend(),
                                                                    [](const ProductInboxItem &i) { return i.unread(); }));
    if (fromNetwork) {
        persistCache();
        // A copy is walked because a call into the hub or the session that led back here could
        // replace m_items during the loop.
        const QList<ProductInboxItem> current = m_items;
        for (const ProductInboxItem &item : current)
            maybeToast(item);
        // Acknowledgements that failed go out again now that the server answers.
        for (const ProductInboxItem &item : current) {
            for (const QString &event : {kClicked, kDismissed}) {
                QHash<qint64, LocalEvent> *events = eventsFor(event);
                const auto it = events->find(item.id);
                if (it != events->end() && it->ackFailed) {
                    // Cleared before ack(), which may fail at once and set it again; the reverse
                    // order would lose that failure.
                    it->ackFailed = false;
                    ack(item.id, event);
                }
            }
        }
    }
    emit changed();
}

// Uses the time of the user's act, not of the reply. A missing openedAt is filled with it too,
// while one already set is kept.
bool ProductNotificationStore::reapply(ProductInboxItem &item, const QString &event, const QDateTime &at)
{
    if (event == kClicked) {
        if (item.clickedAt.isValid())
            return false;
        item.clickedAt = at;
    } else {
        if (item.dismissedAt.isValid())
            return false;
        item.dismissedAt = at;
        item.showToast = false;
        item.showBanner = false;
    }
    if (!item.openedAt.isValid())
        item.openedAt = at;
    return true;
}

void ProductNotificationStore::hydrateCache()
{
    if (!m_settings)
        return;
    const QByteArray text = m_settings->cachedProductInboxJson();
    if (text.isEmpty())
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    if (!doc.isObject())
        return;
    applyInbox(ProductInboxResult::fromJson(doc.object()), false);
}

void ProductNotificationStore::persistCache()
{
    if (!m_settings)
        return;
    ProductInboxResult result;
    result.ok = true;
    result.items = m_items;
    result.unreadCount = m_unreadCount;
    m_settings->setCachedProductInboxJson(QJsonDocument(result.toJson()).toJson(QJsonDocument::Compact));
}

void ProductNotificationStore::onAuthStateChanged(bool signedIn)
{
    if (!signedIn) {
        clear();
        return;
    }
    // The cached inbox fills the list until the reply arrives, and the timer needs starting again
    // because clear() stopped it.
    hydrateCache();
    m_refreshTimer->start();
    refresh(true);
}

void ProductNotificationStore::handleApplicationState(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        onApplicationStateChanged();
        break;
    case Qt::ApplicationHidden:
    case Qt::ApplicationInactive: {
        // A notice the hub held back while the window had focus may show now.
        const QList<ProductInboxItem> current = m_items;
        // maybeToast() skips ids already shown, so switching away repeatedly gives one notice per
        // item.
        for (const ProductInboxItem &item : current)
            maybeToast(item);
        break;
    }
    default:
        break;
    }
}

void ProductNotificationStore::onApplicationStateChanged()
{
    if (signedIn() && (m_lastReplyMs < 0 || now() - m_lastReplyMs > kForegroundMs))
        refresh(false);
}

// ---- What the user does ----

QHash<qint64, ProductNotificationStore::LocalEvent> *ProductNotificationStore::eventsFor(const QString &event)
{
    if (event == kClicked)
        return &m_clicks;
    if (event == kDismissed)
        return &m_dismissals;
    // Shown events ("toast_shown", "banner_shown") have no table, so their failed acknowledgements
    // are not remembered or repeated.
    return nullptr;
}

// Records a click or a dismissal without waiting for the server. It must run before ack(), because
// a failing ack() marks the entry inserted here. An id not in the list changes nothing.
void ProductNotificationStore::applyLocalEvent(qint64 id, const QString &event, bool emitChanged)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(now(), Qt::UTC);
    const auto it = std::find_if(m_items.begin(), m_items.end(),
                                 [id](const ProductInboxItem &i) { return i.id == id; });
    if (it == m_items.end())
        return;
    if (event == kClicked) {
        it->clickedAt = at;
    } else {
        it->dismissedAt = at;
        it->showToast = false;
        it->showBanner = false;
    }
    if (!it->openedAt.isValid())
        it->openedAt = at;
    if (QHash<qint64, LocalEvent> *events = eventsFor(event))
        events->insert(id, LocalEvent{at, false});
    recountUnread();
    persistCache();
    if (emitChanged)
        emit changed();
}

void ProductNotificationStore::activate(qint64 id)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Copied first: listeners to changed() may alter the list before the action is sent out. An
    // unknown id comes back as a default item with id 0 and stops here.
    const ProductInboxItem copy = item(id);
    if (copy.id < 1)
        return;
    applyLocalEvent(id, kClicked, true);
    ack(id, kClicked);
    emit actionRequested(copy.actionType, copy.actionPayload);
}

void ProductNotificationStore::dismiss(qint64 id)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (item(id).id < 1)
        return;
    applyLocalEvent(id, kDismissed, true);
    ack(id, kDismissed);
}

void ProductNotificationStore::markBannerShown(qint64 id)
{
    if (id <= 0 || m_bannerShown.contains(id))
        return;
    m_bannerShown.insert(id);
    ack(id, QStringLiteral("banner_shown"));
}

void ProductNotificationStore::maybeToast(const ProductInboxItem &item)
{
    if (!item.showToast || item.id <= 0 || m_toastShown.contains(item.id) || !announcementsEnabled() || !m_hub)
        return;
    // A refusal leaves the id unrecorded, so the item is offered again after the next inbox reply
    // or when the application loses focus.
    if (!m_hub->notifyProduct(item.id, item.title, item.body))
        return;
    m_toastShown.insert(item.id);
    ack(item.id, QStringLiteral("toast_shown"));
}

void ProductNotificationStore::ack(qint64 id, const QString &event)
{
    // Captures a plain this, so the token callback may run it only after checking self. For events
    // without a table it does nothing.
    auto failed = [this, id, event] {
        if (QHash<qint64, LocalEvent> *events = eventsFor(event)) {
            const auto it = events->find(id);
            if (it != events->end())
                it->ackFailed = true;
        }
    };
    if (!m_settings || !m_api || !signedIn() || m_settings->accessToken().isEmpty() || id <= 0
        || event.isEmpty()) {
        failed();
        return;
    }
    const quint64 generation = m_generation;
    const QPointer<ProductNotificationStore> self(this);
    m_session->ensureFreshAccess([self, generation, id, event, failed](bool fresh) {
        if (!self || self->m_generation != generation)
            return;
        const QString token = self->m_settings->accessToken();
        if (!fresh || !self->signedIn() || token.isEmpty()) {
            failed();
            return;
        }
        self->m_api->ackProductNotification(token, id, event);
    });
}

void ProductNotificationStore::onAckFinished(bool ok, qint64 id, const QString &event, const QString &error)
{
    Q_UNUSED(error);
    // Success leaves the kept event alone: it goes once an inbox reply shows it, and a reply
    // fetched earlier can still lack it.
    if (ok)
        return;
    QHash<qint64, LocalEvent> *events = eventsFor(event);
    if (!events)
        return;
    const auto it = events->find(id);
    if (it != events->end())
        it->ackFailed = true;
}

void ProductNotificationStore::recountUnread()
{
    m_unreadCount = int(std::count_if(m_items.cbegin(), m_items.cend(),
                                      [](const ProductInboxItem &i) { return i.unread(); }));
}

// ---- Reading ----

ProductInboxItem ProductNotificationStore::item(qint64 id) const
{
    for (const ProductInboxItem &i : m_items) {
        if (i.id == id)
            return i;
    }
    return {};
}

bool ProductNotificationStore::announcementsEnabled() const
{
    return m_settings && m_settings->boolPref(QStringLiteral("product_announcements"));
}

ProductInboxItem ProductNotificationStore::bannerItem() const
{
    if (!announcementsEnabled())
        return {};
    // Highest rank first, then latest creation time; on a full tie the earlier one in the list
    // stays. With product at 12:00, urgent at 09:00 and urgent at 11:00, the urgent one of 11:00
    // is taken.
    const ProductInboxItem *taken = nullptr;
    for (const ProductInboxItem &i : m_items) {
        if (!i.showBanner || i.dismissedAt.isValid())
            continue;
        if (!taken || i.priorityRank() > taken->priorityRank()) {
            taken = &i;
            continue;
        }
        // An absent time is earlier than any present one.
        if (i.priorityRank() == taken->priorityRank() && i.createdAt.isValid()
            && (!taken->createdAt.isValid() || taken->createdAt < i.createdAt))
            taken = &i;
    }
    return taken ? *taken : ProductInboxItem();
}

void ProductNotificationStore::clear()
{
    const bool hadSomething = !m_items.isEmpty() || m_unreadCount > 0;
    m_items.clear();
    m_unreadCount = 0;
    m_inFlight = false;
    m_lastReplyMs = -1;
    m_toastShown.clear();
    m_bannerShown.clear();
    m_refreshTimer->stop();
    m_clicks.clear();
    m_dismissals.clear();
    ++m_generation;
    // Requests on the wire cannot be called back, so all that are out now become stale.
    // m_requestsOut keeps counting them: with one stale reply still due, a second clear() sets
    // m_staleOut to 1 again.
    m_staleOut = m_requestsOut;
    m_sendAfterStale = false;
    m_retried = false;
    if (m_settings)
        m_settings->clearCachedProductInbox();
    if (hadSomething)
        emit changed();
}
