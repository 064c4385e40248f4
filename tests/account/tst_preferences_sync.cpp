/*
 * Drives PreferencesSync against a fake account server and checks both directions: which local
 * changes leave as a PATCH, and which pulled values reach the settings. A test changes a setting
 * or asks for a pull, then polls the server's request log, since requests go out and answers come
 * back through the event loop. One server serves the whole run, while the settings, client,
 * session and sync objects are rebuilt for each test. Replies can be scripted to fail, stall or be
 * held, which fixes the order of events. Tests that expect silence wait about a second before
 * counting, so that a delayed push would show up.
 */
#include "account/ApiClient.h"
#include "account/PreferencesSync.h"
#include "account/SessionManager.h"
#include "settings/AppSettings.h"

#include "AccountTestSupport.h"
#include "support/FakeCloudServer.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Used both to script replies and to pick entries out of the server log.
const QString kPrefs = QStringLiteral("/api/v1/account/preferences");
const QString kRefresh = QStringLiteral("/api/v1/auth/refresh");

} // namespace

class TestPreferencesSync : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pushes_data();
    void pushes();
    void aiSettingPushesDefaultModel();
    void nothingSent_data();
    void nothingSent();
    void pullIsMergedWithoutEcho();
    void emptyOrFailedReplyChangesNothing_data();
    void emptyOrFailedReplyChangesNothing();
    void refreshesFirst_data();
    void refreshesFirst();
    void changeDuringHeldPushSurvivesTheEcho();
    void failedPushIsResent_data();
    void failedPushIsResent();
    void oneRequestAtATime_data();
    void oneRequestAtATime();
    void signOutKeepsChangesFromTheNextAccount_data();
    void signOutKeepsChangesFromTheNextAccount();

private:
    void makeSync();
    void signIn(qint64 expiresAtMs = 0);
    QList<QJsonObject> sent(const QString &method);
    // The "preferences" object of the n-th PATCH.
    QJsonObject pushed(int n);
    bool pushTimerActive() const;

    QTemporaryDir m_dir;
    // Started once in initTestCase and kept for all tests; only reset() separates one test from
    // the next.
    std::unique_ptr<FakeCloudServer> m_server;
    // The four objects below are linked by raw pointers, each to ones declared above it. Members
    // are destroyed in reverse order, so the declaration order matches the teardown in cleanup().
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<ApiClient> m_client;
    std::unique_ptr<SessionManager> m_session;
    std::unique_ptr<PreferencesSync> m_sync;
};

void TestPreferencesSync::initTestCase()
{
    m_server = std::make_unique<FakeCloudServer>();
    QString error;
    QVERIFY2(m_server->startAccounts(&error), qPrintable(error));
}

void TestPreferencesSync::init()
{
    // Tests count requests from zero and script their own replies, so nothing may carry over from
    // the test before.
    m_server->reset();
    m_settings = accountSettings(m_dir, m_server->baseUrl());
    // m_dir is shared by all tests, so the session is cleared before signIn() writes the one this
    // test starts with.
    m_settings->clearSession();
    signIn();
    makeSync();
}

void TestPreferencesSync::cleanup()
{
    // Users go before what they use: the sync was given pointers to the other three, the session
    // to the client and settings, the client to the settings.
    m_sync.reset();
    m_session.reset();
    m_client.reset();
    m_settings.reset();
}

void TestPreferencesSync::makeSync()
{
    // Assigning m_client destroys the old client, so a sync and session that still point to it
    // have to go first.
    m_sync.reset();
    m_session.reset();
    m_client = std::make_unique<ApiClient>(m_settings.get());
    m_session = std::make_unique<SessionManager>(m_settings.get(), m_client.get());
    m_sync = std::make_unique<PreferencesSync>(m_settings.get(), m_client.get(), m_session.get());
}

// The default expiry of 0 does not count as expired: the 401 rows of refreshesFirst() use it and
// expect their GET or PATCH to go out before a refresh. A time in the past makes the refresh come
// first.
void TestPreferencesSync::signIn(qint64 expiresAtMs)
{
    // The token text matters: tests compare the Authorization header with "Bearer access-1", and
    // refreshesFirst() expects it to have been replaced.
    m_settings->setSession(QStringLiteral("access-1"), QStringLiteral("refresh-1"), 7,
                           QStringLiteral("user@example.com"), QStringLiteral("User"));
    m_settings->setAccessTokenExpiresAtMs(expiresAtMs);
}

// Keeps the order of the log, which pushed() relies on for its index.
QList<QJsonObject> TestPreferencesSync::sent(const QString &method)
{
    QList<QJsonObject> out;
    for (const QJsonObject &e : m_server->requests(kPrefs)) {
        if (e.value(QStringLiteral("method")).toString() == method)
            out.append(e);
    }
    return out;
}

QJsonObject TestPreferencesSync::pushed(int n)
{
    // The log holds the body as text, so it is parsed again here. An index past the end, a body
    // that is not JSON or a missing key each give an empty object, so a comparison with the
    // expected values fails instead of crashing.
    const QList<QJsonObject> patches = sent(QStringLiteral("PATCH"));
    if (n >= patches.size())
        return {};
    return QJsonDocument::fromJson(patches.at(n).value(QStringLiteral("body")).toString().toUtf8())
        .object()
        .value(QStringLiteral("preferences"))
        .toObject();
}

// Finds timers by QObject parentage, at any depth below the sync, and reports true if one is
// running, whatever its purpose. This shows at once that no push is queued, without waiting for
// one.
bool TestPreferencesSync::pushTimerActive() const
{
    const auto timers = m_sync->findChildren<QTimer *>();
    return std::any_of(timers.cbegin(), timers.cend(), [](const QTimer *t) { return t->isActive(); });
}

void TestPreferencesSync::pushes_data()
{
    // Each change: [id, value, wait in ms before it].
    QTest::addColumn<QJsonArray>("changes");
    QTest::addColumn<QJsonObject>("expected");
    // The changes fall at about 0, 300 and 600 ms and still have to share one PATCH that holds all
    // three ids.
    QTest::newRow("three changes 300 ms apart")
        << QJsonArray{QJsonArray{"tips_enabled", false, 0}, QJsonArray{"completion_sound", true, 300},
                      QJsonArray{"email_privacy_enabled", true, 300}}
        << QJsonObject{{"tips_enabled", false}, {"completion_sound", true}, {"email_privacy_enabled", true}};
    // Only the last value counts: true, false, true, false, true gives a single key with true.
    QTest::newRow("one id five times")
        << QJsonArray{QJsonArray{"completion_sound", true, 0}, QJsonArray{"completion_sound", false, 100},
                      QJsonArray{"completion_sound", true, 100}, QJsonArray{"completion_sound", false, 100},
                      QJsonArray{"completion_sound", true, 100}}
        << QJsonObject{{"completion_sound", true}};
    // One change wrapped as a value: clang reads QJsonArray{QJsonArray{...}} as a copy.
    QTest::newRow("a choice")
        << QJsonArray{QJsonValue(QJsonArray{"privacy_mode", "no_storage", 0})}
        << QJsonObject{{"privacy_mode", "no_storage"}};
}

void TestPreferencesSync::pushes()
{
    QFETCH(QJsonArray, changes);
    QFETCH(QJsonObject, expected);
    for (const QJsonValue &change : changes) {
        const QJsonArray c = change.toArray();
        QTest::qWait(c.at(2).toInt());
        m_settings->setPreference(c.at(0).toString(), c.at(1).toVariant());
    }
    // Shows that nothing was sent in the gaps between the changes; a push per change would already
    // be in the log here.
    QVERIFY(sent(QStringLiteral("PATCH")).isEmpty());
    QVERIFY(TestSupport::waitFor([&] { return sent(QStringLiteral("PATCH")).size() == 1; }));
    QCOMPARE(pushed(0), expected);
    QCOMPARE(loggedHeader(sent(QStringLiteral("PATCH")).first(), QStringLiteral("Authorization")),
             QStringLiteral("Bearer access-1"));
    // Leaves time for a second PATCH, which would mean the changes were split or sent twice.
    QTest::qWait(1000);
    QCOMPARE(sent(QStringLiteral("PATCH")).size(), 1);
}

void TestPreferencesSync::aiSettingPushesDefaultModel()
{
    // The timeout itself is not among the pushed values: changing it sends default_model with the
    // model currently set, and no other key.
    m_settings->setAiTimeoutMs(5000);
    QVERIFY(TestSupport::waitFor([&] { return sent(QStringLiteral("PATCH")).size() == 1; }));
    QCOMPARE(pushed(0), (QJsonObject{{QStringLiteral("default_model"), m_settings->aiModel()}}));
}

void TestPreferencesSync::nothingSent_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("local scope") << "local";
    QTest::newRow("unknown id") << "unknown";
    QTest::newRow("signed out, then signed in") << "signedOut";
}

void TestPreferencesSync::nothingSent()
{
    QFETCH(QString, how);
    if (how == u"local") {
        m_settings->setPreference(QStringLiteral("title_bar_visible"), false);
    } else if (how == u"unknown") {
        // Goes straight to the sync's handler, so the id is judged there and not by the settings.
        m_sync->onLocalPreferenceChanged(QStringLiteral("no_such_preference"));
    } else {
        // The change is made while no session exists. The later sign-in brings a request on the
        // route, and that must be a pull, not a late push of the signed-out change.
        m_settings->clearSession();
        m_settings->setPreference(QStringLiteral("tips_enabled"), false);
        signIn();
        m_session->restoreSession();
        QVERIFY(m_server->waitForRequests(kPrefs, 1));
    }
    if (how != u"signedOut")
        QVERIFY(!pushTimerActive());
    QTest::qWait(1100);
    QVERIFY(sent(QStringLiteral("PATCH")).isEmpty());
}

void TestPreferencesSync::pullIsMergedWithoutEcho()
{
    // Mixes two ids that are to be applied with title_bar_visible, which is kept local, and an id
    // the settings do not know. The last two must be ignored without spoiling the first two.
    m_server->send({{QStringLiteral("cmd"), QStringLiteral("account")},
                    {QStringLiteral("preferences"),
                     QJsonObject{{"tips_enabled", false}, {"privacy_mode", "no_storage"},
                                 {"title_bar_visible", false}, {"no_such_preference", 1}}}});
    m_sync->pullNow();
    // Relies on tips_enabled starting as true; had it been false already, the wait would end
    // before the reply arrived.
    QVERIFY(TestSupport::waitFor([&] { return !m_settings->boolPref(QStringLiteral("tips_enabled")); }));
    QCOMPARE(m_settings->preference(QStringLiteral("privacy_mode")).toString(), QStringLiteral("no_storage"));
    QCOMPARE(m_settings->boolPref(QStringLiteral("title_bar_visible")), true);
    QCOMPARE(sent(QStringLiteral("GET")).size(), 1);
    // Writing pulled values changes the settings too. If the sync took that for a local change, it
    // would queue a push of the server's own data.
    QVERIFY(!pushTimerActive());
    QTest::qWait(1000);
    QVERIFY(sent(QStringLiteral("PATCH")).isEmpty());
}

void TestPreferencesSync::emptyOrFailedReplyChangesNothing_data()
{
    QTest::addColumn<QJsonObject>("script");
    QTest::newRow("500") << QJsonObject{{"status", 500}, {"json", QJsonObject{{"detail", "boom"}}}};
    QTest::newRow("empty object") << QJsonObject{{"json", QJsonObject{{"preferences", QJsonObject()}}}};
    QTest::newRow("not JSON") << QJsonObject{{"body", "<html>"}};
    QTest::newRow("unreachable") << QJsonObject{{"stall", true}};
}

void TestPreferencesSync::emptyOrFailedReplyChangesNothing()
{
    QFETCH(QJsonObject, script);
    // Bounds the stalled row: its reply never comes, so the transfer timeout has to end the
    // request and produce the signal waited for below.
    m_client->setDefaultTransferTimeoutMs(300);
    m_server->scriptRoute(kPrefs, script);
    QSignalSpy replies(m_client.get(), &ApiClient::preferencesFinished);
    // The change is queued before the pull, so a bad reply that overwrote the setting or dropped
    // the queue would be caught by the checks below.
    m_settings->setPreference(QStringLiteral("tips_enabled"), false);
    m_sync->pullNow();
    QVERIFY(TestSupport::waitForSignals(replies));
    QCOMPARE(m_settings->boolPref(QStringLiteral("tips_enabled")), false);
    // The queued change still goes out.
    QVERIFY(TestSupport::waitFor([&] { return sent(QStringLiteral("PATCH")).size() == 1; }));
    QCOMPARE(pushed(0), (QJsonObject{{QStringLiteral("tips_enabled"), false}}));
}

void TestPreferencesSync::refreshesFirst_data()
{
    QTest::addColumn<bool>("expired");
    QTest::addColumn<bool>("push");
    QTest::addColumn<int>("refusals");
    QTest::addColumn<QStringList>("sequence");
    // A refresh reports the session signed in, which pulls once more at the end.
    QTest::newRow("expired token, pull") << true << false << 0 << QStringList{"refresh", "GET", "GET"};
    QTest::newRow("expired token, push") << true << true << 0 << QStringList{"refresh", "PATCH", "GET"};
    // Traced: the GET gets the 401, the refresh brings a new token, the GET is repeated, and the
    // last GET is the pull that follows the sign-in report.
    QTest::newRow("401, pull") << false << false << 1 << QStringList{"GET", "refresh", "GET", "GET"};
    QTest::newRow("401, push") << false << true << 1 << QStringList{"PATCH", "refresh", "PATCH", "GET"};
    // The repeated GET is refused as well and must not start a second refresh. The third GET is
    // again the pull after the sign-in report, so the sequence equals that of a single 401.
    QTest::newRow("401 twice: one retry") << false << false << 2 << QStringList{"GET", "refresh", "GET", "GET"};
}

void TestPreferencesSync::refreshesFirst()
{
    QFETCH(bool, expired);
    QFETCH(bool, push);
    QFETCH(int, refusals);
    QFETCH(QStringList, sequence);
    if (expired)
        signIn(QDateTime::currentMSecsSinceEpoch() - 1000);
    // One scripted reply is queued for each refusal; later requests get the server's normal
    // answer.
    for (int i = 0; i < refusals; ++i)
        m_server->scriptRoute(kPrefs, {{QStringLiteral("status"), 401},
                                       {QStringLiteral("json"), QJsonObject{{QStringLiteral("detail"), QStringLiteral("expired")}}}});
    if (push)
        m_settings->setPreference(QStringLiteral("tips_enabled"), false);
    else
        m_sync->pullNow();
    QStringList seen;
    QList<QJsonObject> calls;
    // Rebuilds both lists from the whole log on each call, so it can serve as the polled condition
    // and be run again after the extra wait. Only preference requests go into calls, as the last
    // of them is checked for its token.
    auto read = [&] {
        seen.clear();
        calls.clear();
        for (const QJsonObject &e : m_server->log()) {
            const QString route = e.value(QStringLiteral("route")).toString();
            if (route == kRefresh) {
                seen << QStringLiteral("refresh");
            } else if (route == kPrefs) {
                seen << e.value(QStringLiteral("method")).toString();
                calls << e;
            }
        }
        // At least, not exactly: a log that is already too long ends the wait, and the comparison
        // below then shows the surplus entries.
        return seen.size() >= sequence.size();
    };
    QVERIFY(TestSupport::waitFor(read));
    QTest::qWait(300);
    read();
    QCOMPARE(seen, sequence);
    // The last call carries the token the refresh brought.
    QVERIFY(m_settings->accessToken() != u"access-1");
    QCOMPARE(loggedHeader(calls.last(), QStringLiteral("Authorization")),
             QStringLiteral("Bearer ") + m_settings->accessToken());
    // Takes the last PATCH because the 401 row has two; the retry must carry the same change as
    // the refused one.
    if (push)
        QCOMPARE(pushed(sent(QStringLiteral("PATCH")).size() - 1), (QJsonObject{{QStringLiteral("tips_enabled"), false}}));
}

void TestPreferencesSync::changeDuringHeldPushSurvivesTheEcho()
{
    m_server->scriptRoute(kPrefs, {{QStringLiteral("hold"), QStringLiteral("push")},
                                   {QStringLiteral("store"), true}});
    QSignalSpy replies(m_client.get(), &ApiClient::preferencesFinished);
    m_settings->setPreference(QStringLiteral("tips_enabled"), false);
    QVERIFY(TestSupport::waitFor([&] { return sent(QStringLiteral("PATCH")).size() == 1; }));
    // Changed back while the push is at the server; its echo says false.
    m_settings->setPreference(QStringLiteral("tips_enabled"), true);
    m_server->release(QStringLiteral("push"));
    QVERIFY(TestSupport::waitForSignals(replies));
    // Confirms that the answer really carried the outdated false, without which the next check
    // would prove nothing.
    QCOMPARE(replies.first().first().value<PreferencesResult>().preferences.value(QStringLiteral("tips_enabled")),
             QJsonValue(false));
    // The newer local value wins over the echo, and it still has to be pushed in a second PATCH.
    QCOMPARE(m_settings->boolPref(QStringLiteral("tips_enabled")), true);
    QVERIFY(TestSupport::waitFor([&] { return sent(QStringLiteral("PATCH")).size() == 2; }));
    QCOMPARE(pushed(1), (QJsonObject{{QStringLiteral("tips_enabled"), true}}));
}

void TestPreferencesSync::failedPushIsResent_data()
{
    QTest::addColumn<bool>("byPull");
    QTest::newRow("with the next change") << false;
    QTest::newRow("after the next pull") << true;
}

void TestPreferencesSync::failedPushIsResent()
{
    QFETCH(bool, byPull);
    m_server->scriptRoute(kPrefs, {{QStringLiteral("status"), 500}, {QStringLiteral("json"), QJsonObject()}});
    QSignalSpy replies(m_client.get(), &ApiClient::preferencesFinished);
    m_settings->setPreference(QStringLiteral("tips_enabled"), false);
    QVERIFY(TestSupport::waitForSignals(replies));
    QVERIFY(!replies.first().first().value<PreferencesResult>().ok);
    // The failed change stays pending. With a further change, both ids travel in one PATCH; after
    // a pull, the first goes out alone although nothing new was changed.
    QJsonObject expected{{QStringLiteral("tips_enabled"), false}};
    if (byPull) {
        m_sync->pullNow();
    } else {
        m_settings->setPreference(QStringLiteral("completion_sound"), true);
        expected.insert(QStringLiteral("completion_sound"), true);
    }
    QVERIFY(TestSupport::waitFor([&] { return sent(QStringLiteral("PATCH")).size() == 2; }));
    QCOMPARE(pushed(1), expected);
}

void TestPreferencesSync::oneRequestAtATime_data()
{
    QTest::addColumn<bool>("holdPush");
    QTest::newRow("a pull waits for the push") << true;
    QTest::newRow("a push waits for the pull") << false;
}

void TestPreferencesSync::oneRequestAtATime()
{
    QFETCH(bool, holdPush);
    // The hold falls on whichever request goes out first and keeps it unanswered until release().
    m_server->scriptRoute(kPrefs, {{QStringLiteral("hold"), QStringLiteral("first")},
                                   {QStringLiteral("store"), true}});
    const QString first = holdPush ? QStringLiteral("PATCH") : QStringLiteral("GET");
    const QString second = holdPush ? QStringLiteral("GET") : QStringLiteral("PATCH");
    if (holdPush)
        m_settings->setPreference(QStringLiteral("tips_enabled"), false);
    else
        m_sync->pullNow();
    QVERIFY(TestSupport::waitFor([&] { return sent(first).size() == 1; }));
    if (holdPush) {
        // Repeated pulls merge into one.
        m_sync->pullNow();
        m_sync->pullNow();
    } else {
        // Both a change and another pull arrive while the first GET is open. Both have to wait,
        // and neither may be lost.
        m_settings->setPreference(QStringLiteral("tips_enabled"), false);
        m_sync->pullNow();
    }
    // Gives a delayed push time to come due, so a missing PATCH is down to the open GET and not
    // just to the delay.
    QTest::qWait(1100);
    QVERIFY(sent(second).isEmpty());
    m_server->release(QStringLiteral("first"));
    QVERIFY(TestSupport::waitFor([&] { return sent(second).size() == 1; }));
    QTest::qWait(holdPush ? 300 : 1100);
    // With the push held, the two pulls merge into one GET. With the pull held, there are two: the
    // held one and the one asked for meanwhile.
    QCOMPARE(sent(QStringLiteral("GET")).size(), holdPush ? 1 : 2);
    QCOMPARE(sent(QStringLiteral("PATCH")).size(), 1);
}

// Runs the tests under a QCoreApplication, which gives timers and network replies an event loop
// without a GUI. The moc include is needed because the Q_OBJECT class is declared in a .cpp.
QTEST_GUILESS_MAIN(TestPreferencesSync)
#include "tst_preferences_sync.moc"

void TestPreferencesSync::signOutKeepsChangesFromTheNextAccount_data()
{
    QTest::addColumn<QString>("state"); // what account A's change is doing at its sign-out
    QTest::newRow("queued") << "queued";
    QTest::newRow("push at the server") << "held";
    // A failed change is normally kept for a resend, as failedPushIsResent() shows, so here the
    // sign-out has to discard it.
    QTest::newRow("push failed") << "failed";
}

// Account A changes a preference and signs out; account B signs in on the same machine. No
// request under B's token carries A's change, and A's late answer does not land on B.
void TestPreferencesSync::signOutKeepsChangesFromTheNextAccount()
{
    QFETCH(QString, state);
    QSignalSpy replies(m_client.get(), &ApiClient::preferencesFinished);
    if (state == u"held")
        m_server->scriptRoute(kPrefs, {{QStringLiteral("hold"), QStringLiteral("push")},
                                       {QStringLiteral("json"),
                                        QJsonObject{{QStringLiteral("preferences"),
                                                     QJsonObject{{QStringLiteral("completion_sound"), true}}}}}});
    else if (state == u"failed")
        m_server->scriptRoute(kPrefs, {{QStringLiteral("status"), 500}, {QStringLiteral("json"), QJsonObject()}});
    // In the queued row, nothing is waited for after this, so the sign-out comes while the push is
    // still pending.
    m_settings->setPreference(QStringLiteral("tips_enabled"), false);
    if (state == u"held")
        QVERIFY(TestSupport::waitFor([&] { return sent(QStringLiteral("PATCH")).size() == 1; }));
    else if (state == u"failed")
        QVERIFY(TestSupport::waitForSignals(replies));

    m_session->logout();
    QVERIFY(!m_session->isLoggedIn());
    m_settings->setSession(QStringLiteral("access-2"), QStringLiteral("refresh-2"), 8,
                           QStringLiteral("other@example.com"), QStringLiteral("Other"));
    m_session->restoreSession();
    // Released only once B is signed in, so that A's answer arrives during B's session.
    if (state == u"held")
        m_server->release(QStringLiteral("push"));
    // B's own pull goes out and is answered.
    QVERIFY(TestSupport::waitFor([&] {
        // Matches on B's token, since a GET from A's session would not prove that B's pull went
        // out.
        for (const QJsonObject &e : sent(QStringLiteral("GET"))) {
            if (loggedHeader(e, QStringLiteral("Authorization")) == QLatin1String("Bearer access-2"))
                return true;
        }
        return false;
    }));
    QTest::qWait(1100);
    // A PATCH from A's own session is allowed, so the token is checked and not the count; in the
    // queued row there may be none at all.
    for (const QJsonObject &patch : sent(QStringLiteral("PATCH")))
        QCOMPARE(loggedHeader(patch, QStringLiteral("Authorization")), QStringLiteral("Bearer access-1"));
    // A's held answer named a preference A's server copy had; it is not applied to B.
    QCOMPARE(m_settings->boolPref(QStringLiteral("completion_sound")), false);
}
