/*
 * Runs ProductNotificationStore against a local fake server and checks fetching, throttling,
 * caching, banner and toast choice, acknowledgements and sign-out. For each test row, init()
 * builds fresh settings, client, session and hub; the test then sets up the server's answers and
 * calls makeStore(), in that order, because a signed-in store fetches while it is being built.
 * Throttle time comes from m_now and is moved by hand, while network waits take real time.
 * Outcomes are read from the store and its signals, the hub's list of offers, the settings' cache
 * and the requests the server recorded.
 */
#include "account/ApiClient.h"
#include "account/ProductNotificationStore.h"
#include "account/SessionManager.h"
#include "account/NotificationHub.h"
#include "settings/AppSettings.h"

#include "AccountTestSupport.h"
#include "support/FakeCloudServer.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString kInbox = QStringLiteral("/api/v1/notifications/inbox");

// Stands in for the tray: records what it was offered, shows it when `accept`.
class RecordingHub : public NotificationHub
{
public:
    // Passes null for both arguments of the base class. The override below does not call the base,
    // so no real tray is needed.
    RecordingHub()
        : NotificationHub(nullptr, nullptr)
    {
    }
    // The return value tells the store whether the message was shown. After false the toast stays
    // due and is offered again later; after true it is settled. The id is recorded before
    // answering, so refused offers show up in the list too.
    bool notifyProduct(qint64 id, const QString &title, const QString &body) override
    {
        Q_UNUSED(title);
        Q_UNUSED(body);
        offered.append(id);
        return accept;
    }
    QList<qint64> offered;
    bool accept = true;
};

// Without extra the item is unread and asks for neither banner nor toast. Keys in extra replace
// the basic ones of the same name.
QJsonObject item(qint64 id, const QJsonObject &extra = {})
{
    QJsonObject o{{QStringLiteral("id"), id}, {QStringLiteral("title"), QStringLiteral("News %1").arg(id)},
                  {QStringLiteral("body"), QStringLiteral("Body")}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

} // namespace

class TestProductStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void throttles_data();
    void throttles();
    void forcedRefreshWhileInFlight();
    void signOut_data();
    void signOut();
    void failedReply_data();
    void failedReply();
    void activate_data();
    void activate();
    void dismissClearsFlagsAndReads();
    void banner_data();
    void banner();
    void bannerShownOnce();
    void toastOncePerId();
    void restoredCacheRaisesNoNotice();
    void serverUnreadCountStandsUntilLocalEvent();
    void lateReplyAfterSignOut_data();
    void lateReplyAfterSignOut();
    void userActionsOutliveReplies_data();
    void userActionsOutliveReplies();
    void startUpSendsNoTokenToAnotherServer();

private:
    void signIn();
    void setInbox(const QJsonArray &items, int unread = 0);
    // Builds the store (which fetches at once when signed in) and waits for that reply.
    void makeStore(bool waitForReply = true);
    // The count is the total since init(), not the number still to come: after makeStore() has
    // used up reply 1, the next refresh waits for 2.
    bool waitForReplies(int count);
    QList<QJsonObject> acks(qint64 id);

    QTemporaryDir m_dir;
    // Started once for the whole run and reset before each row; the objects after it are rebuilt
    // every time.
    std::unique_ptr<FakeCloudServer> m_server;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<ApiClient> m_client;
    std::unique_ptr<SessionManager> m_session;
    std::unique_ptr<RecordingHub> m_hub;
    std::unique_ptr<ProductNotificationStore> m_store;
    std::unique_ptr<QSignalSpy> m_replies;
    // Milliseconds since the epoch, as handed to the store's clock.
    qint64 m_now = 0;
};

// If this fails, Qt Test runs none of the tests, so they can rely on a listening server.
void TestProductStore::initTestCase()
{
    m_server = std::make_unique<FakeCloudServer>();
    QString error;
    QVERIFY2(m_server->startAccounts(&error), qPrintable(error));
}

// Qt Test calls this before every data row as well as every plain test. The session is stored
// before the client, session manager and store are built on the settings, and the spy is attached
// before any store exists, so the very first reply is counted.
void TestProductStore::init()
{
    m_server->reset();
    m_now = QDateTime::currentMSecsSinceEpoch();
    m_settings = accountSettings(m_dir, m_server->baseUrl());
    m_settings->clearSession();
    signIn();
    m_client = std::make_unique<ApiClient>(m_settings.get());
    m_session = std::make_unique<SessionManager>(m_settings.get(), m_client.get());
    m_hub = std::make_unique<RecordingHub>();
    m_replies = std::make_unique<QSignalSpy>(m_client.get(), &ApiClient::productInboxFinished);
}

// Tears down in reverse order of construction. The store holds raw pointers to the hub, session,
// client and settings, so it has to go first. Leaving this to the assignments in init() would
// destroy the settings while the objects using them were still alive.
void TestProductStore::cleanup()
{
    m_store.reset();
    m_replies.reset();
    m_hub.reset();
    m_session.reset();
    m_client.reset();
    m_settings.reset();
}

// Writes straight into the settings and does not tell m_session. A test that signs in after a
// logout has to call restoreSession() as well.
void TestProductStore::signIn()
{
    m_settings->setSession(QStringLiteral("access-1"), QStringLiteral("refresh-1"), 7,
                           QStringLiteral("user@example.com"), QStringLiteral("User"));
}

// The default of 0 for unread does not mean that nothing is unread: a zero count makes the reader
// count the unread items itself. The inbox stays in force for later fetches until it is set again.
void TestProductStore::setInbox(const QJsonArray &items, int unread)
{
    m_server->send({{QStringLiteral("cmd"), QStringLiteral("account")},
                    {QStringLiteral("inbox"), QJsonObject{{QStringLiteral("items"), items},
                                                          {QStringLiteral("unread_count"), unread}}}});
}

void TestProductStore::makeStore(bool waitForReply)
{
    m_store = std::make_unique<ProductNotificationStore>(m_settings.get(), m_client.get(), m_session.get(),
                                                         m_hub.get());
    // The lambda reads m_now at each call, so adding to m_now is enough to move the store's time.
    m_store->setClock([this] { return m_now; });
    // A failing QVERIFY returns from this helper only. The failure is recorded, but the calling
    // test carries on.
    if (waitForReply)
        QVERIFY(waitForReplies(1));
}

bool TestProductStore::waitForReplies(int count)
{
    return TestSupport::waitForSignals(*m_replies, count);
}

// Requests come in order of arrival, so first() is the earliest acknowledgement and at(1) the
// repeat.
QList<QJsonObject> TestProductStore::acks(qint64 id)
{
    return m_server->requests(QStringLiteral("/api/v1/notifications/%1/ack").arg(id));
}

// There are two limits, both inclusive: 8000 ms for an unforced refresh and 30000 ms for coming to
// the foreground. The row at 20 s shows they are separate, since it is well past the first limit
// and still sends nothing.
void TestProductStore::throttles_data()
{
    QTest::addColumn<bool>("foreground");
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<bool>("sends");
    QTest::newRow("refresh at 7999 ms") << false << 7999 << false;
    QTest::newRow("refresh at 8000 ms") << false << 8000 << true;
    QTest::newRow("foreground at 20 s") << true << 20000 << false;
    QTest::newRow("foreground at 29999 ms") << true << 29999 << false;
    QTest::newRow("foreground at 30 s") << true << 30000 << true;
}

void TestProductStore::throttles()
{
    QFETCH(bool, foreground);
    QFETCH(int, afterMs);
    QFETCH(bool, sends);
    makeStore();
    m_now += afterMs;
    for (int i = 0; i < 2; ++i) {
        if (foreground)
            m_store->handleApplicationState(Qt::ApplicationActive);
        else
            m_store->refresh(false);
    }
    // That nothing was sent cannot be awaited as a signal, so this gives an unwanted request real
    // time to arrive. One request is makeStore()'s own; a row that sends makes it 2, and 3 would
    // mean both passes of the loop got through.
    QTest::qWait(300);
    // A second unforced refresh while one is under way sends nothing.
    QCOMPARE(m_server->requests(kInbox).size(), sends ? 2 : 1);
}

void TestProductStore::forcedRefreshWhileInFlight()
{
    m_server->scriptRoute(kInbox, {{QStringLiteral("hold"), QStringLiteral("first")}, {QStringLiteral("store"), true}});
    makeStore(false);
    // The first request must have reached the server, and be held there, before the calls below,
    // or they would not meet a fetch under way.
    QVERIFY(m_server->waitForRequests(kInbox, 1));
    // The unforced call is dropped, while the forced one sends a second request at once: it is
    // awaited before the first reply is released. The total stays at 2, so no further fetch was
    // queued behind them.
    m_store->refresh(false);
    m_store->refresh(true);
    QVERIFY(m_server->waitForRequests(kInbox, 2));
    m_server->release(QStringLiteral("first"));
    QVERIFY(waitForReplies(2));
    QCOMPARE(m_server->requests(kInbox).size(), 2);
}

void TestProductStore::signOut_data()
{
    QTest::addColumn<QJsonArray>("items");
    QTest::addColumn<int>("changes");
    // Sign-out emits changed() only if there was something to remove; an inbox that was already
    // empty is cleared silently.
    QTest::newRow("with items") << QJsonArray{item(1), item(2)} << 1;
    QTest::newRow("with none") << QJsonArray{} << 0;
}

void TestProductStore::signOut()
{
    QFETCH(QJsonArray, items);
    QFETCH(int, changes);
    setInbox(items);
    makeStore();
    QCOMPARE(m_store->items().size(), items.size());
    // An empty inbox is cached too, so the check after logout means something in both rows.
    QCOMPARE(m_settings->cachedProductInboxJson().isEmpty(), false);
    // Attached after the first fetch so that the signal from loading the items is not counted.
    QSignalSpy changed(m_store.get(), &ProductNotificationStore::changed);
    m_session->logout();
    QCOMPARE(changed.count(), changes);
    QVERIFY(m_store->items().isEmpty());
    QCOMPARE(m_store->unreadCount(), 0);
    QVERIFY(m_settings->cachedProductInboxJson().isEmpty());
}

void TestProductStore::failedReply_data()
{
    QTest::addColumn<QJsonArray>("items");
    QTest::addColumn<int>("changes");
    QTest::newRow("cached items stay, silently") << QJsonArray{item(1)} << 0;
    QTest::newRow("an empty list reports") << QJsonArray{} << 1;
}

void TestProductStore::failedReply()
{
    QFETCH(QJsonArray, items);
    QFETCH(int, changes);
    setInbox(items);
    makeStore();
    const QByteArray cache = m_settings->cachedProductInboxJson();
    // Set only now, so the fetch in makeStore() succeeds and there is a cache to protect.
    m_server->scriptRoute(kInbox, {{QStringLiteral("status"), 500}, {QStringLiteral("json"), QJsonObject()}});
    QSignalSpy changed(m_store.get(), &ProductNotificationStore::changed);
    // Has to be forced: m_now has not moved since the first fetch, and the throttle would swallow
    // an unforced call.
    m_store->refresh(true);
    QVERIFY(waitForReplies(2));
    // A failure emits changed() only when there are no items to show; with items the list just
    // stays as it was.
    QCOMPARE(changed.count(), changes);
    QCOMPARE(m_store->items().size(), items.size());
    QCOMPARE(m_settings->cachedProductInboxJson(), cache);
    // The failure starts the throttle too.
    m_now += 7999;
    m_store->refresh(false);
    QTest::qWait(200);
    QCOMPARE(m_server->requests(kInbox).size(), 2);
}

void TestProductStore::activate_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<bool>("byTray");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("unknown id") << qint64(99) << false << QStringList{};
    QTest::newRow("with an action") << qint64(5) << false << QStringList{"changed", "open_url https://example.com/new"};
    // An action of "none" is still passed on, with an empty payload, so the receiver has to ignore
    // it. The expected text ends in the space that joins type and payload.
    QTest::newRow("action none") << qint64(6) << false << QStringList{"changed", "none "};
    QTest::newRow("tray click") << qint64(5) << true << QStringList{"changed", "open_url https://example.com/new"};
}

void TestProductStore::activate()
{
    QFETCH(qint64, id);
    QFETCH(bool, byTray);
    QFETCH(QStringList, expected);
    setInbox({item(5, {{"action_type", "open_url"}, {"action_payload", "https://example.com/new"}}), item(6)});
    makeStore();
    // Both signals write into one list, which checks their order: the item is already updated when
    // the action is requested. Two separate spies would not show that.
    QStringList seen;
    connect(m_store.get(), &ProductNotificationStore::changed, this, [&] { seen << QStringLiteral("changed"); });
    connect(m_store.get(), &ProductNotificationStore::actionRequested, this,
            [&](const QString &type, const QString &payload) { seen << type + QLatin1Char(' ') + payload; });
    // The tray path relies on the store having connected to the hub's signal, and must end in the
    // same result as a direct call.
    if (byTray)
        emit m_hub->productMessageClicked(id);
    else
        m_store->activate(id);
    // Compared without running the event loop, so the signals have to be emitted inside the call
    // and cannot wait for the server's answer.
    QCOMPARE(seen, expected);
    if (expected.isEmpty()) {
        QTest::qWait(200);
        QVERIFY(acks(id).isEmpty());
        return;
    }
    QVERIFY(m_store->item(id).clickedAt.isValid());
    QVERIFY(!m_store->item(id).unread());
    QVERIFY(m_server->waitForRequests(QStringLiteral("/%1/ack").arg(id), 1));
    QCOMPARE(acks(id).first().value(QStringLiteral("body")).toString(), QStringLiteral("{\"event\":\"clicked\"}"));
}

void TestProductStore::dismissClearsFlagsAndReads()
{
    // The hub refuses, which leaves the toast due. Had it been shown, the later check for no
    // second offer would pass even if dismiss() left the toast flag alone.
    m_hub->accept = false;
    setInbox({item(5, {{"show_banner", true}, {"show_toast", true}})});
    makeStore();
    QCOMPARE(m_store->bannerItem().id, qint64(5));
    QCOMPARE(m_store->unreadCount(), 1);
    QCOMPARE(m_hub->offered.size(), 1);
    QSignalSpy changed(m_store.get(), &ProductNotificationStore::changed);
    m_store->dismiss(5);
    QCOMPARE(changed.count(), 1);
    const ProductInboxItem after = m_store->item(5);
    QVERIFY(!after.showBanner);
    QVERIFY(!after.showToast);
    QVERIFY(after.dismissedAt.isValid());
    QCOMPARE(m_store->unreadCount(), 0);
    // Id 0 is how bannerItem() says there is no banner.
    QCOMPARE(m_store->bannerItem().id, qint64(0));
    m_hub->accept = true;
    // Going to the background offers due toasts again, and the hub would accept now. The list
    // stays at one entry because the dismissal ended the toast.
    m_store->handleApplicationState(Qt::ApplicationHidden);
    QCOMPARE(m_hub->offered.size(), 1);
    QVERIFY(m_server->waitForRequests(QStringLiteral("/5/ack"), 1));
    QCOMPARE(acks(5).first().value(QStringLiteral("body")).toString(), QStringLiteral("{\"event\":\"dismissed\"}"));
    m_store->dismiss(99);
    QCOMPARE(changed.count(), 1);
}

// The order being tested: higher priority rank first, then the later created_at, with any time
// beating none, and on a full tie the item that comes first in the list.
void TestProductStore::banner_data()
{
    QTest::addColumn<QJsonArray>("items");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<qint64>("expected");
    const QString early = QStringLiteral("2026-01-01T10:00:00Z");
    const QString late = QStringLiteral("2026-06-01T10:00:00Z");
    auto banner = [](qint64 id, const QString &priority, const QString &created) {
        QJsonObject extra{{"show_banner", true}, {"priority", priority}};
        if (!created.isEmpty())
            extra.insert(QStringLiteral("created_at"), created);
        return item(id, extra);
    };
    QTest::newRow("urgent beats a newer product") << QJsonArray{banner(1, "urgent", early), banner(2, "product", late)} << true << qint64(1);
    QTest::newRow("the later product wins") << QJsonArray{banner(1, "product", early), banner(2, "product", late)} << true << qint64(2);
    QTest::newRow("equal times: the first") << QJsonArray{banner(1, "product", late), banner(2, "product", late)} << true << qint64(1);
    QTest::newRow("a time beats none") << QJsonArray{banner(1, "product", ""), banner(2, "product", early)} << true << qint64(2);
    QTest::newRow("none loses to a time") << QJsonArray{banner(1, "product", early), banner(2, "product", "")} << true << qint64(1);
    // Rank is settled before time: "news" ranks 0 and loses to "product" with 1, although only the
    // former has a date.
    QTest::newRow("another word loses") << QJsonArray{banner(1, "news", late), banner(2, "product", "")} << true << qint64(2);
    // The first item is urgent but asks for no banner, and the second is urgent but dismissed.
    // That leaves the third, despite its lower rank and missing date.
    QTest::newRow("only banners not dismissed")
        << QJsonArray{item(1, {{"priority", "urgent"}}), item(2, {{"show_banner", true}, {"priority", "urgent"}, {"dismissed_at", early}}),
                      banner(3, "product", "")}
        << true << qint64(3);
    QTest::newRow("no banner") << QJsonArray{item(1)} << true << qint64(0);
    QTest::newRow("announcements off") << QJsonArray{banner(1, "urgent", early)} << false << qint64(0);
}

void TestProductStore::banner()
{
    QFETCH(QJsonArray, items);
    QFETCH(bool, enabled);
    QFETCH(qint64, expected);
    setInbox(items);
    makeStore();
    QSignalSpy changed(m_store.get(), &ProductNotificationStore::changed);
    // Set after the items have loaded, so bannerItem() has to follow the current preference and
    // not a choice made when the reply came in.
    m_settings->setPreference(QStringLiteral("product_announcements"), enabled);
    QCOMPARE(changed.count(), enabled ? 0 : 1);
    QCOMPARE(m_store->bannerItem().id, expected);
}

void TestProductStore::bannerShownOnce()
{
    setInbox({item(5, {{"show_banner", true}})});
    makeStore();
    m_store->markBannerShown(5);
    m_store->markBannerShown(5);
    // The id of an empty bannerItem() may be passed in as it is; it produces no request.
    m_store->markBannerShown(0);
    QVERIFY(m_server->waitForRequests(QStringLiteral("/5/ack"), 1));
    QTest::qWait(300);
    QCOMPARE(acks(5).size(), 1);
    QCOMPARE(acks(5).first().value(QStringLiteral("body")).toString(), QStringLiteral("{\"event\":\"banner_shown\"}"));
    QVERIFY(m_server->requests(QStringLiteral("/0/ack")).isEmpty());
}

void TestProductStore::toastOncePerId()
{
    m_hub->accept = false;
    // Item 6 does not ask for a toast and so must not appear among the offers.
    setInbox({item(5, {{"show_toast", true}}), item(6)});
    makeStore();
    QCOMPARE(m_hub->offered, QList<qint64>{5});
    // Declined: offered again when the window goes to the background.
    m_hub->accept = true;
    m_store->handleApplicationState(Qt::ApplicationInactive);
    QCOMPARE(m_hub->offered, (QList<qint64>{5, 5}));
    QVERIFY(m_server->waitForRequests(QStringLiteral("/5/ack"), 1));
    QCOMPARE(acks(5).first().value(QStringLiteral("body")).toString(), QStringLiteral("{\"event\":\"toast_shown\"}"));
    // The server still sends show_toast for item 5, so the store has to remember for itself that
    // the toast was shown, across replies.
    m_store->refresh(true);
    QVERIFY(waitForReplies(2));
    m_store->handleApplicationState(Qt::ApplicationHidden);
    QCOMPARE(m_hub->offered, (QList<qint64>{5, 5}));
}

void TestProductStore::restoredCacheRaisesNoNotice()
{
    ProductInboxResult cached;
    cached.ok = true;
    cached.items = {ProductInboxItem::fromJson(item(5, {{"show_toast", true}}))};
    m_settings->setCachedProductInboxJson(QJsonDocument(cached.toJson()).toJson(QJsonDocument::Compact));
    setInbox({item(5, {{"show_toast", true}})});
    // Holds the reply so that the state restored from the cache can be checked on its own. With
    // "store" the server answers from the inbox set above once released.
    m_server->scriptRoute(kInbox, {{QStringLiteral("hold"), QStringLiteral("h")}, {QStringLiteral("store"), true}});
    makeStore(false);
    QCOMPARE(m_store->items().size(), 1);
    // The cached result was given no unread count, so this 1 comes from the one unread item.
    QCOMPARE(m_store->unreadCount(), 1);
    QVERIFY(m_hub->offered.isEmpty());
    m_server->release(QStringLiteral("h"));
    QVERIFY(waitForReplies(1));
    // The same item now arrives from the server and is offered, so restoring it from the cache
    // must not mark its toast as done.
    QCOMPARE(m_hub->offered, QList<qint64>{5});
}

void TestProductStore::serverUnreadCountStandsUntilLocalEvent()
{
    setInbox({item(1), item(2), item(3), item(4), item(5)}, 3);
    makeStore();
    QCOMPARE(m_store->unreadCount(), 3);
    m_store->activate(1);
    // After a local event the count is taken from the items: five unread less the activated one is
    // 4. Subtracting from the server's 3 would have given 2.
    QCOMPARE(m_store->unreadCount(), 4);
}

void TestProductStore::lateReplyAfterSignOut_data()
{
    QTest::addColumn<bool>("signInAgain");
    QTest::newRow("still signed out") << false;
    QTest::newRow("signed in again meanwhile") << true;
}

void TestProductStore::lateReplyAfterSignOut()
{
    QFETCH(bool, signInAgain);
    const QJsonObject old{{QStringLiteral("items"), QJsonArray{item(1), item(2)}}, {QStringLiteral("unread_count"), 2}};
    // The reply has a fixed body, so the inbox set later for the new sign-in cannot alter what the
    // old request brings back.
    m_server->scriptRoute(kInbox, {{QStringLiteral("hold"), QStringLiteral("old")}, {QStringLiteral("json"), old}});
    makeStore(false);
    QVERIFY(m_server->waitForRequests(kInbox, 1));
    m_session->logout();
    // Collects the ids at every change, which catches old items that appear only briefly before a
    // newer list replaces them.
    QList<qint64> seen;
    connect(m_store.get(), &ProductNotificationStore::changed, this, [&] {
        for (const ProductInboxItem &i : m_store->items())
            seen << i.id;
    });
    if (signInAgain) {
        setInbox({item(9)});
        signIn();
        m_session->restoreSession();
        QTest::qWait(300);
        // Nothing more goes while the old account's reply is out.
        QCOMPARE(m_server->requests(kInbox).size(), 1);
    }
    m_server->release(QStringLiteral("old"));
    QVERIFY(waitForReplies(1));
    if (signInAgain) {
        // The one reply counted so far is the old one. The test asks for no refresh, so the store
        // has to fetch again by itself once that reply is in, and item 9 arrives with the second
        // answer.
        QVERIFY(TestSupport::waitFor([&] { return m_store->items().size() == 1; }));
        QCOMPARE(m_store->items().first().id, qint64(9));
        QVERIFY(!seen.contains(1));
        // The comma in the searched text keeps longer ids that begin with 1 from matching.
        QVERIFY(!m_settings->cachedProductInboxJson().contains("\"id\":1,"));
        return;
    }
    QTest::qWait(100);
    QVERIFY(m_store->items().isEmpty());
    QCOMPARE(m_store->unreadCount(), 0);
    QVERIFY(seen.isEmpty());
    QVERIFY(m_settings->cachedProductInboxJson().isEmpty());
}

// The row's word doubles as the event name expected in the acknowledgement's body.
void TestProductStore::userActionsOutliveReplies_data()
{
    QTest::addColumn<QString>("event");
    QTest::newRow("dismissed") << "dismissed";
    QTest::newRow("clicked") << "clicked";
}

void TestProductStore::userActionsOutliveReplies()
{
    QFETCH(QString, event);
    const bool dismissal = event == u"dismissed";
    const QJsonObject shown{{"show_banner", true}};
    setInbox({item(5, shown)});
    makeStore();
    const QString ackRoute = QStringLiteral("/api/v1/notifications/5/ack");
    // Acknowledgements fail with status 500, so the action is known only to the store.
    m_server->scriptRoute(ackRoute, {{QStringLiteral("status"), 500}, {QStringLiteral("json"), QJsonObject()}});
    QSignalSpy ackReplies(m_client.get(), &ApiClient::productAckFinished);
    if (dismissal)
        m_store->dismiss(5);
    else
        m_store->activate(5);
    QVERIFY(TestSupport::waitForSignals(ackReplies));
    // The signal's first argument tells whether the request succeeded.
    QVERIFY(!ackReplies.first().first().toBool());

    // The server still shows the announcement untouched: the user's action stands, and
    // its acknowledgement goes out again.
    m_store->refresh(true);
    QVERIFY(waitForReplies(2));
    const ProductInboxItem kept = m_store->item(5);
    if (dismissal) {
        QVERIFY(kept.dismissedAt.isValid());
        QCOMPARE(m_store->bannerItem().id, qint64(0));
    } else {
        QVERIFY(kept.clickedAt.isValid());
    }
    QCOMPARE(m_store->unreadCount(), 0);
    // The second acknowledgement is prompted by the reply that still lacked the action; the test
    // itself does not repeat the click or dismissal.
    QVERIFY(m_server->waitForRequests(ackRoute, 2));
    const QString body = QStringLiteral("{\"event\":\"%1\"}").arg(event);
    QCOMPARE(acks(5).at(1).value(QStringLiteral("body")).toString(), body);

    // A reply showing the action ends it: what the server says later holds.
    QJsonObject known = shown;
    known.insert(dismissal ? QStringLiteral("dismissed_at") : QStringLiteral("clicked_at"),
                 QStringLiteral("2026-01-01T10:00:00Z"));
    setInbox({item(5, known)});
    m_store->refresh(true);
    QVERIFY(waitForReplies(3));
    // The action is no longer pending after the previous reply, so this untouched item is taken as
    // sent: the banner returns, or the clicked time is gone.
    setInbox({item(5, shown)});
    m_store->refresh(true);
    QVERIFY(waitForReplies(4));
    if (dismissal)
        QCOMPARE(m_store->bannerItem().id, qint64(5));
    else
        QVERIFY(!m_store->item(5).clickedAt.isValid());
    QTest::qWait(200);
    // One acknowledgement came from the action and one from the reply that lacked it. The last two
    // replies must add none.
    QCOMPARE(acks(5).size(), 2);
}

void TestProductStore::startUpSendsNoTokenToAnotherServer()
{
    // The stored session came from another server; start-up restores right after building.
    m_settings->setSessionIssuer(QStringLiteral("https://other.example.com"));
    // The issuer is changed before this line because the constructor may fetch at once. There is
    // no waiting here, as no reply is due.
    makeStore(false);
    m_session->restoreSession();
    QVERIFY(!m_session->isLoggedIn());
    // Leaves time for a request from either the constructor or restoreSession() to show up.
    QTest::qWait(300);
    QVERIFY(m_server->requests(kInbox).isEmpty());
    QVERIFY(m_store->items().isEmpty());
}

QTEST_MAIN(TestProductStore)
#include "tst_product_store.moc"
