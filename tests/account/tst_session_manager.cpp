/*
 * Drives a real SessionManager, with its settings and API client, against a fake cloud server, and
 * checks browser sign-in, session restore, token refresh and logout. init() gives each test new
 * settings and a new manager, while the server, the temporary folder and the URL recorder last for
 * the whole run. A test stores a session or begins a sign-in, scripts the server's reply, then
 * looks at signals, callbacks, stored settings and the server's request log. The manager's clock
 * reads m_now, so deadlines and expiries are reached by changing a number. Replies still travel
 * over HTTP, so checks on them wait.
 */
#include "account/ApiClient.h"
#include "account/SessionManager.h"
#include "core/AppLog.h"
#include "settings/AppSettings.h"
#include "settings/SecureStore.h"

#include "AccountTestSupport.h"
#include "support/FakeCloudServer.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QUrlQuery>
#include <QtTest>

#include <QThreadPool>

#include <atomic>
#include <memory>

namespace {

const QString kPoll = QStringLiteral("/api/v1/auth/desktop/poll");
const QString kRefresh = QStringLiteral("/api/v1/auth/refresh");
const QString kMe = QStringLiteral("/api/v1/auth/me");

// Builds a token of the JWT shape: a base64url header, a base64url payload holding "exp" in
// seconds, and a fixed text where the signature goes. That is enough for newTokenDropsOldExpiry,
// which needs the expiry read from the payload and no signature checked.
QString jwtWithExp(qint64 expSeconds)
{
    // JWT parts use the URL-safe alphabet and carry no "=" padding, so both options are needed to
    // match what a token reader expects between the dots.
    auto part = [](const QJsonObject &o) {
        return QString::fromLatin1(QJsonDocument(o).toJson(QJsonDocument::Compact).toBase64(
            QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return part({{QStringLiteral("alg"), QStringLiteral("HS256")}}) + QLatin1Char('.')
           + part({{QStringLiteral("exp"), expSeconds}}) + QStringLiteral(".sig");
}

// Makes a failed reply by hand, so the poll tests can pass it straight to
// onDesktopAuthPollFinished without the server. The default text "x" is for tests that don't look
// at the message.
AuthResult failure(int status, const QString &code = QString(), const QString &error = QStringLiteral("x"))
{
    AuthResult r;
    r.statusCode = status;
    r.errorCode = code;
    r.error = error;
    return r;
}

// Returns a loopback port on which nothing listens, so that a connection is refused quickly
// instead of timing out. With no port given, listen() lets the system pick a free one, and the
// probe closes it when it goes out of scope at the return.
int closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, calls init() and cleanup()
// around each test and each data row, and pairs a test with the slot of the same name ending in
// _data.
class TestSessionManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void browserSignIn_data();
    void browserSignIn();
    void signInWithoutBrowser();
    void pollIntervals_data();
    void pollIntervals();
    void pollEndings();
    void untrustedBaseRefusesSignIn();
    void restoreAnnounces();
    void restoreRewritesUserOnly();
    void restoreFailures_data();
    void restoreFailures();
    void freshAccess_data();
    void freshAccess();
    void waitersShareOneRefresh();
    void restoreAnswersWaiters();
    void callbackMayReenter();
    void refreshFailures_data();
    void refreshFailures();
    void failedRefreshIsNotAskedAgain_data();
    void failedRefreshIsNotAskedAgain();
    void sessionStaysWithItsServer();
    void deadlineHoldsOffline();
    void emptyTokenReplies();
    void newTokenDropsOldExpiry();
    void logoutDuringRestore();
    void refreshDuringSignIn();
    void logout();
    void displayName();
    void secretReadOnlyAtStartAndOnChange();
    void signInThatCannotBeKept();

private:
    void makeManager();
    // Writes a session straight into the settings, past the manager. An expiresAtMs of 0 means
    // that no expiry is stored, which the manager must not take for a token that has run out.
    void storeSession(const QString &access, const QString &refresh, int userId, qint64 expiresAtMs = 0);
    // Starts a sign-in and returns its request id and challenge, from the address opened.
    QUrlQuery beginSignIn(const QString &mode = QStringLiteral("login"));

    // Shared by the whole run, so whatever one test stores is still on disk for the next one. That
    // is why init() clears the session after opening the settings.
    QTemporaryDir m_dir;
    std::unique_ptr<FakeCloudServer> m_server;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<ApiClient> m_client;
    // Built from raw pointers to the settings and the client. It is declared after them so that it
    // is destroyed before them, the same order that cleanup() follows.
    std::unique_ptr<SessionManager> m_session;
    UrlRecorder m_browser;
    // The manager's idea of the present, in milliseconds since the epoch. It stands still during a
    // test unless the test moves it, which makes expected expiries exact.
    qint64 m_now = 0;
};

void TestSessionManager::initTestCase()
{
    m_server = std::make_unique<FakeCloudServer>();
    QString error;
    QVERIFY2(m_server->startAccounts(&error), qPrintable(error));
    // Sends QDesktopServices::openUrl() to the recorder instead of a real browser. Both schemes
    // are taken over, so an address of either kind ends up in m_browser.urls.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_browser, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
}

void TestSessionManager::cleanupTestCase()
{
    // The handler is a member of this object, so it is taken out before the object goes away and
    // Qt is left without a pointer to it.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void TestSessionManager::init()
{
    m_server->reset();
    m_browser.urls.clear();
    // Starts from the real time, so that stored expiries and token "exp" values look like ones a
    // server would send; from here on the clock moves by hand.
    m_now = QDateTime::currentMSecsSinceEpoch();
    m_settings = accountSettings(m_dir, m_server->baseUrl());
    m_settings->clearSession();
    makeManager();
}

void TestSessionManager::cleanup()
{
    // The manager goes first because it was given pointers to the other two, and the client goes
    // before the settings it was built on.
    m_session.reset();
    m_client.reset();
    m_settings.reset();
}

void TestSessionManager::makeManager()
{
    // Drops the old manager before its client is replaced, since it still holds a pointer to that
    // client. Tests call this again after storing a session, to see a manager that starts with the
    // session already there.
    m_session.reset();
    m_client = std::make_unique<ApiClient>(m_settings.get());
    m_session = std::make_unique<SessionManager>(m_settings.get(), m_client.get());
    // The lambda reads m_now at each call and keeps no copy, so a test can move time after the
    // manager is built.
    m_session->setClock([this] { return m_now; });
}

void TestSessionManager::storeSession(const QString &access, const QString &refresh, int userId,
                                      qint64 expiresAtMs)
{
    m_settings->setSession(access, refresh, userId, QStringLiteral("stored@example.com"),
                           QStringLiteral("Stored Name"));
    m_settings->setAccessTokenExpiresAtMs(expiresAtMs);
}

QUrlQuery TestSessionManager::beginSignIn(const QString &mode)
{
    m_session->startBrowserLogin(mode);
    // The recorder is filled during startBrowserLogin(), so the address can be read back at once.
    // When the sign-in was refused and no address was opened, the result is an empty query.
    return m_browser.urls.isEmpty() ? QUrlQuery() : QUrlQuery(m_browser.urls.last());
}

void TestSessionManager::browserSignIn_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("sentMode");
    QTest::addColumn<QString>("path");
    // The mode is matched without regard to case and sent in lower case: "SignUp" becomes
    // "signup". An empty or unknown mode becomes "login".
    QTest::newRow("SignUp") << "SignUp" << "en" << "signup" << "/en/account/desktop";
    QTest::newRow("login, fa") << "login" << "fa" << "login" << "/fa/account/desktop";
    QTest::newRow("empty mode, de") << "" << "de" << "login" << "/en/account/desktop";
    // The language is compared exactly, unlike the mode: "fa" gives the /fa/ page, while "Fa" and
    // "de" fall back to /en/.
    QTest::newRow("Fa is not fa") << "x" << "Fa" << "login" << "/en/account/desktop";
}

void TestSessionManager::browserSignIn()
{
    QFETCH(QString, mode);
    QFETCH(QString, language);
    QFETCH(QString, sentMode);
    QFETCH(QString, path);

    m_settings->setLanguage(language);
    QSignalSpy ready(m_session.get(), &SessionManager::browserLoginUrlReady);
    QSignalSpy succeeded(m_session.get(), &SessionManager::authSucceeded);
    QSignalSpy busy(m_session.get(), &SessionManager::authBusyChanged);
    const QUrlQuery query = beginSignIn(mode);
    QCOMPARE(m_browser.urls.size(), 1);
    const QUrl opened = m_browser.urls.first();
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.first().first().toUrl(), opened);
    QCOMPARE(opened.toString(QUrl::RemoveQuery), m_settings->websiteBaseUrl() + path);
    // Exactly uuid, challenge and mode. A further parameter in the address fails here, which
    // guards against putting something private into a link that browsers keep in their history.
    QCOMPARE(QUrlQuery(opened).queryItems().size(), 3);
    const QString uuid = query.queryItemValue(QStringLiteral("uuid"));
    const QString challenge = query.queryItemValue(QStringLiteral("challenge"));
    // The request id is 32 lower-case hex digits, a UUID written without dashes or braces.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(uuid).hasMatch());
    // 43 characters is the length of 32 bytes in unpadded base64url: 256 bits at 6 bits a
    // character make 42.67, rounded up.
    QCOMPARE(challenge.size(), 43);
    QCOMPARE(query.queryItemValue(QStringLiteral("mode")), sentMode);
    // One change so far: busy went on when the sign-in began. It must stay on until the poll
    // brings an end to it.
    QCOMPARE(busy.count(), 1);

    // Plays the user's part on the website: the server now holds an approval for this uuid and
    // challenge, and the next poll can collect the tokens.
    m_server->send({{QStringLiteral("cmd"), QStringLiteral("approve")},
                    {QStringLiteral("uuid"), uuid},
                    {QStringLiteral("challenge"), challenge}});
    // Polls at once, so the test need not wait for the first interval of 1000 ms.
    m_session->pollNow();
    QVERIFY(TestSupport::waitForSignals(succeeded));
    QVERIFY(m_session->isLoggedIn());
    QCOMPARE(m_settings->userEmail(), QStringLiteral("user@example.com"));
    QVERIFY(!m_settings->refreshToken().isEmpty());
    QCOMPARE(busy.last().first().toBool(), false);

    // The verifier went only to the poll, never into the address.
    const QJsonObject poll = QJsonDocument::fromJson(
        m_server->requests(kPoll).last().value(QStringLiteral("body")).toString().toUtf8()).object();
    const QString verifier = poll.value(QStringLiteral("verifier")).toString();
    // The verifier has the same form as the challenge, 32 bytes in unpadded base64url. The server
    // can tie the poll to the address opened because it was given the challenge there.
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(verifier).hasMatch());
    QVERIFY(!opened.toString().contains(verifier));
    QCOMPARE(poll.value(QStringLiteral("uuid")).toString(), uuid);

    // A second sign-in draws a new request id and verifier.
    beginSignIn(mode);
    m_session->pollNow();
    QVERIFY(m_server->waitForRequests(kPoll, 2));
    const QJsonObject second = QJsonDocument::fromJson(
        m_server->requests(kPoll).last().value(QStringLiteral("body")).toString().toUtf8()).object();
    // Reusing either value would let a poll of the new sign-in match the approval given to the
    // finished one.
    QVERIFY(second.value(QStringLiteral("uuid")).toString() != uuid);
    QVERIFY(second.value(QStringLiteral("verifier")).toString() != verifier);
    m_session->cancelBrowserLogin();
}

// No browser starts: the sign-in says so and keeps its link to be copied.
void TestSessionManager::signInWithoutBrowser()
{
    // Without a handler openUrl() falls back to the desktop, which is expected to fail where the
    // tests run. The handlers belong to the whole run, so they are put back at the end for the
    // tests that follow.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QSignalSpy ready(m_session.get(), &SessionManager::browserLoginUrlReady);
    QSignalSpy errors(m_session.get(), &SessionManager::authError);
    m_session->startBrowserLogin(QStringLiteral("login"));
    // The link is announced before the failure is known, and within the call itself. The error
    // comes later through the event loop, so that one has to be waited for.
    QCOMPARE(ready.count(), 1);
    QVERIFY(ready.first().first().toUrl().isValid());
    QVERIFY(TestSupport::waitForSignals(errors));
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Could not open a browser: copy the link"));
    m_session->cancelBrowserLogin();
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_browser, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
}

void TestSessionManager::pollIntervals_data()
{
    QTest::addColumn<QList<AuthResult>>("replies");
    QTest::addColumn<QList<int>>("intervals");

    AuthResult pending = failure(400, QStringLiteral("pending"));
    AuthResult notFound = failure(404);
    AuthResult limited2 = failure(429, QStringLiteral("rate_limited"));
    limited2.retryAfter = 2;
    AuthResult limited10 = limited2;
    limited10.retryAfter = 10;
    QTest::newRow("pending grows to 3000")
        << QList<AuthResult>(8, pending) << QList<int>{1201, 1442, 1731, 2078, 2494, 2993, 3000, 3000};
    // An id the server does not know yet counts as still pending and slows the polling by the same
    // steps, without an error.
    QTest::newRow("404 keeps polling") << QList<AuthResult>{notFound, notFound} << QList<int>{1201, 1442};
    // The wait the server asks for, in seconds, replaces the current interval before the growth: 2
    // s is 2000 ms, which gives 2401. With 10 s the cap still wins, so the result is 3000.
    QTest::newRow("rate limited 2 s") << QList<AuthResult>{limited2} << QList<int>{2401};
    QTest::newRow("rate limited 10 s") << QList<AuthResult>{limited10} << QList<int>{3000};
}

void TestSessionManager::pollIntervals()
{
    QFETCH(QList<AuthResult>, replies);
    QFETCH(QList<int>, intervals);
    QSignalSpy errors(m_session.get(), &SessionManager::authError);
    beginSignIn();
    QCOMPARE(m_session->pollIntervalMs(), 1000);
    for (int i = 0; i < replies.size(); ++i) {
        // Replies are handed in directly, one after the other. The loop never goes back to the
        // event loop, so the manager's own timer cannot slip in a real poll and change the
        // interval between two steps.
        m_session->onDesktopAuthPollFinished(replies.at(i));
        QCOMPARE(m_session->pollIntervalMs(), intervals.at(i));
    }
    // Pending, unknown and rate-limited replies are part of a normal sign-in, so none of them may
    // reach the user as an error.
    QCOMPARE(errors.count(), 0);
    m_session->cancelBrowserLogin();
}

void TestSessionManager::pollEndings()
{
    QSignalSpy errors(m_session.get(), &SessionManager::authError);
    QSignalSpy busy(m_session.get(), &SessionManager::authBusyChanged);

    // "Pending" is not "pending": the sign-in ends with the reply's text.
    beginSignIn();
    // The code of a poll reply is compared exactly, unlike the codes that end a session, where
    // case and outer blanks don't matter.
    m_session->onDesktopAuthPollFinished(failure(400, QStringLiteral("Pending"), QStringLiteral("Nope")));
    QCOMPARE(errors.count(), 1);
    // takeFirst() also empties the spy, so each part below starts again from a count of zero.
    QCOMPARE(errors.takeFirst().first().toString(), QStringLiteral("Nope"));
    QCOMPARE(busy.last().first().toBool(), false);

    // An empty text falls back to the built-in one.
    beginSignIn();
    m_session->onDesktopAuthPollFinished(failure(400, QString(), QString()));
    QCOMPARE(errors.takeFirst().first().toString(), QStringLiteral("Desktop sign-in failed. Try again."));

    // A reply after cancelling is ignored.
    beginSignIn();
    m_session->cancelBrowserLogin();
    AuthResult ok;
    ok.ok = true;
    ok.accessToken = QStringLiteral("a");
    ok.userId = 3;
    // This reply would be a complete sign-in, with a token and a user id. The manager has to drop
    // it because no sign-in is running any more, or cancelling would still sign the user in.
    m_session->onDesktopAuthPollFinished(ok);
    QVERIFY(!m_session->isLoggedIn());
    QCOMPARE(errors.count(), 0);

    // Pending past the deadline.
    beginSignIn();
    // The clock stood still since beginSignIn(), so this is exactly 20 minutes after the start. A
    // pending reply at that moment already ends the sign-in and does not lead to another poll.
    m_now += 20 * 60 * 1000;
    m_session->onDesktopAuthPollFinished(failure(400, QStringLiteral("pending")));
    QCOMPARE(errors.takeFirst().first().toString(), QStringLiteral("Sign-in timed out. Try again from the app."));
}

void TestSessionManager::untrustedBaseRefusesSignIn()
{
    // Plain HTTP to a host that is not loopback. The tokens would cross the network unencrypted,
    // so the manager has to refuse before it opens a page.
    m_settings = accountSettings(m_dir, QStringLiteral("http://cloud.example.org"));
    makeManager();
    QSignalSpy errors(m_session.get(), &SessionManager::authError);
    m_session->startBrowserLogin(QStringLiteral("login"));
    // The refusal is given inside startBrowserLogin(), with no request made first, so there is
    // nothing to wait for.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(),
             QStringLiteral("HTTPS is required for remote vorlix-server addresses. Loopback HTTP is allowed."));
    QVERIFY(m_browser.urls.isEmpty());
}

void TestSessionManager::restoreAnnounces()
{
    storeSession(QStringLiteral("access-1"), QString(), 7);
    QSignalSpy state(m_session.get(), &SessionManager::authStateChanged);
    m_session->restoreSession();
    // With a known user id the stored session is announced at once, before the server has
    // answered, so the app can start as signed in. The request that follows only confirms it.
    QCOMPARE(state.count(), 1);
    QCOMPARE(state.first().first().toBool(), true);
    QVERIFY(m_server->waitForRequests(kMe, 1));
    QCOMPARE(loggedHeader(m_server->requests(kMe).first(), QStringLiteral("Authorization")),
             QStringLiteral("Bearer access-1"));

    // A user id of 0 announces nothing before the user record.
    m_server->reset();
    storeSession(QStringLiteral("access-1"), QString(), 0);
    makeManager();
    QSignalSpy later(m_session.get(), &SessionManager::authStateChanged);
    m_session->restoreSession();
    // The id is still missing, so the announcement waits until /me has named the user. The count
    // is 0 right after the call and becomes 1 when the reply comes, which also fills in the id.
    QCOMPARE(later.count(), 0);
    QVERIFY(TestSupport::waitForSignals(later));
    QCOMPARE(later.first().first().toBool(), true);
    QCOMPARE(m_settings->userId(), 7);

    // No token: signed out, nothing sent.
    m_server->reset();
    m_settings->clearSession();
    makeManager();
    QSignalSpy none(m_session.get(), &SessionManager::authStateChanged);
    m_session->restoreSession();
    QCOMPARE(none.count(), 1);
    QCOMPARE(none.first().first().toBool(), false);
    // Nothing can signal that a request was not made, so the test gives a wrong one 100 ms to
    // arrive before it looks at the log.
    QTest::qWait(100);
    QVERIFY(m_server->requests(kMe).isEmpty());
}

void TestSessionManager::restoreRewritesUserOnly()
{
    storeSession(QStringLiteral("access-1"), QStringLiteral("refresh-1"), 1);
    // Changes the user the fake server reports, so that id, email and name all differ from the
    // stored ones and an update can be told from old data.
    m_server->send({{QStringLiteral("cmd"), QStringLiteral("account")},
                    {QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), 9},
                                                          {QStringLiteral("email"), QStringLiteral("new@example.com")},
                                                          {QStringLiteral("full_name"), QStringLiteral("New")}}}});
    QSignalSpy busy(m_session.get(), &SessionManager::authBusyChanged);
    m_session->restoreSession();
    // Two changes, busy on and busy off, mean that the restore has ended and its result is stored.
    // The other restore tests wait in the same way.
    QVERIFY(TestSupport::waitFor([&] { return busy.count() == 2; }));
    QCOMPARE(m_settings->userId(), 9);
    QCOMPARE(m_settings->userEmail(), QStringLiteral("new@example.com"));
    // A /me reply carries no tokens. Storing the user must leave both tokens alone, or each
    // restore would sign the user out at the next start.
    QCOMPARE(m_settings->accessToken(), QStringLiteral("access-1"));
    QCOMPARE(m_settings->refreshToken(), QStringLiteral("refresh-1"));
}

void TestSessionManager::restoreFailures_data()
{
    QTest::addColumn<int>("status"); // 0: a closed port
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("definitive");
    // A definitive failure says that the server rejects the session itself, so it is ended. The
    // others say nothing about the session, and it is kept for use offline.
    QTest::newRow("401") << 401 << "" << true;
    QTest::newRow("403") << 403 << "" << true;
    // The code is trimmed and compared without case: " Invalid_Refresh " counts as
    // invalid_refresh. Status 400 is definitive here because of its code.
    QTest::newRow("400 Invalid_Refresh") << 400 << " Invalid_Refresh " << true;
    QTest::newRow("400 inactive") << 400 << "inactive" << true;
    QTest::newRow("500") << 500 << "" << false;
    QTest::newRow("429") << 429 << "" << false;
    QTest::newRow("status 0") << 0 << "" << false;
}

void TestSessionManager::restoreFailures()
{
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(bool, definitive);

    if (status == 0) {
        // The new settings point at a port nobody listens on, so the request fails before any HTTP
        // status exists. They replace those from init(), so the manager has to be rebuilt on them.
        m_settings = accountSettings(m_dir, QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        makeManager();
    } else {
        QJsonObject detail{{QStringLiteral("message"), QStringLiteral("Server says no")}};
        if (!code.isEmpty())
            detail.insert(QStringLiteral("code"), code);
        m_server->scriptRoute(kMe, {{QStringLiteral("status"), status},
                                    {QStringLiteral("json"), QJsonObject{{QStringLiteral("detail"), detail}}}});
    }
    // No refresh token is stored, so the reply to /me decides the outcome alone and no refresh can
    // rescue the session.
    storeSession(QStringLiteral("access-1"), QString(), 7);
    QSignalSpy expired(m_session.get(), &SessionManager::sessionExpired);
    QSignalSpy issues(m_session.get(), &SessionManager::connectivityIssue);
    QSignalSpy state(m_session.get(), &SessionManager::authStateChanged);
    QSignalSpy busy(m_session.get(), &SessionManager::authBusyChanged);
    m_session->restoreSession();
    QVERIFY(TestSupport::waitFor([&] { return busy.count() == 2; }));
    // Each failure is reported in one way: either the session has expired or there is a connection
    // problem, never both.
    QCOMPARE(expired.count(), definitive ? 1 : 0);
    QCOMPARE(issues.count(), definitive ? 0 : 1);
    QCOMPARE(m_session->isLoggedIn(), !definitive);
    // The last state counts, not the first. User id 7 makes the restore announce true at once, and
    // a definitive failure then follows it with false.
    QCOMPARE(state.last().first().toBool(), !definitive);
    if (!definitive) {
        const QString message = issues.first().first().toString();
        // Without a reply there is no server text, so the manager uses its own; otherwise the
        // message in the reply's "detail" is passed on unchanged.
        if (status == 0)
            QCOMPARE(message, QStringLiteral("No internet connection (session restore). Using the locally saved session."));
        else
            QCOMPARE(message, QStringLiteral("Server says no"));
    }
}

void TestSessionManager::freshAccess_data()
{
    QTest::addColumn<qint64>("leftMs");   // stored expiry minus now; 0 for none stored
    QTest::addColumn<bool>("refresh");    // a refresh token is stored
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("immediate");   // -1: waits for a refresh; else the answer at once
    QTest::addColumn<bool>("afterRefresh");

    // These two rows enclose the margin: 61 s left is still fresh, 59 s left starts a refresh. A
    // token is renewed shortly before it ends, so that it does not run out on the way to the
    // server.
    QTest::newRow("61 s left") << qint64(61000) << true << false << 1 << false;
    QTest::newRow("59 s left") << qint64(59000) << true << false << -1 << true;
    // "plain-token" is not a JWT and no expiry is stored, so there is no sign that it is old and
    // it is used as it is.
    QTest::newRow("no expiry, no exp") << qint64(0) << true << false << 1 << false;
    QTest::newRow("forced with refresh token") << qint64(600000) << true << true << -1 << true;
    // Force asks for a new token, which cannot be had without a refresh token, so the answer is
    // false. Without force the next row gets true: the old token is still worth trying.
    QTest::newRow("forced without refresh token") << qint64(600000) << false << true << 0 << false;
    QTest::newRow("stale without refresh token") << qint64(1000) << false << false << 1 << false;
}

void TestSessionManager::freshAccess()
{
    QFETCH(qint64, leftMs);
    QFETCH(bool, refresh);
    QFETCH(bool, force);
    QFETCH(int, immediate);
    QFETCH(bool, afterRefresh);

    storeSession(QStringLiteral("plain-token"), refresh ? QStringLiteral("refresh-1") : QString(), 7,
                 leftMs > 0 ? m_now + leftMs : 0);
    QList<bool> answers;
    m_session->ensureFreshAccess([&](bool ok) { answers.append(ok); }, force);
    if (immediate >= 0) {
        // The callback has run before ensureFreshAccess() returned. The list is compared whole, so
        // a second call of it would fail as well.
        QCOMPARE(answers, QList<bool>{immediate == 1});
        QTest::qWait(50);
        QVERIFY(m_server->requests(kRefresh).isEmpty());
        return;
    }
    // When a refresh is needed the caller must not be answered early, since the token in the
    // settings is still the old one.
    QVERIFY(answers.isEmpty());
    QVERIFY(TestSupport::waitFor([&] { return !answers.isEmpty(); }));
    QCOMPARE(answers, QList<bool>{afterRefresh});
    QCOMPARE(m_server->requests(kRefresh).size(), 1);
    QVERIFY(m_settings->accessToken() != QStringLiteral("plain-token"));
}

void TestSessionManager::waitersShareOneRefresh()
{
    // An expiry 1 ms in the past makes the token stale, so each of the three calls needs a
    // refresh.
    storeSession(QStringLiteral("stale"), QStringLiteral("refresh-1"), 7, m_now - 1);
    QStringList order;
    for (const QString &name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
        m_session->ensureFreshAccess([&order, name](bool ok) { order.append(name + (ok ? "+" : "-")); });
    QVERIFY(TestSupport::waitFor([&] { return order.size() == 3; }));
    // Callbacks are answered in the order they were added, and all with the result of the one
    // refresh. Separate refreshes would be risky where a server accepts a refresh token once.
    QCOMPARE(order, (QStringList{"a+", "b+", "c+"}));
    QCOMPARE(m_server->requests(kRefresh).size(), 1);
}

void TestSessionManager::restoreAnswersWaiters()
{
    storeSession(QStringLiteral("stale"), QStringLiteral("refresh-1"), 7, m_now - 1);
    m_session->restoreSession();
    QList<bool> answers;
    // Asked while the restore is still under way. The caller joins it and hears its result: /me
    // accepted the token, so the answer is true and no refresh is sent, although the stored expiry
    // has passed.
    m_session->ensureFreshAccess([&](bool ok) { answers.append(ok); });
    QVERIFY(TestSupport::waitFor([&] { return !answers.isEmpty(); }));
    QCOMPARE(answers, QList<bool>{true});
    QVERIFY(m_server->requests(kRefresh).isEmpty());
}

void TestSessionManager::callbackMayReenter()
{
    storeSession(QStringLiteral("stale"), QStringLiteral("refresh-1"), 7, m_now - 1);
    QList<bool> answers;
    m_session->ensureFreshAccess([&](bool ok) {
        answers.append(ok);
        // Forced again from inside: joins a new list and waits for the next refresh.
        m_session->ensureFreshAccess([&](bool again) { answers.append(again); }, true);
    });
    QVERIFY(TestSupport::waitFor([&] { return answers.size() == 2; }));
    QCOMPARE(answers, (QList<bool>{true, true}));
    // One refresh for the stale token and one for the forced call inside the callback.
    QCOMPARE(m_server->requests(kRefresh).size(), 2);
}

void TestSessionManager::refreshFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("definitive");
    QTest::newRow("401") << 401 << "" << true;
    // The same loose comparison as in a restore: "  INVALID_refresh " ends the session.
    QTest::newRow("400 invalid_refresh") << 400 << "  INVALID_refresh " << true;
    QTest::newRow("500") << 500 << "" << false;
    QTest::newRow("429") << 429 << "" << false;
}

void TestSessionManager::refreshFailures()
{
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(bool, definitive);
    QJsonObject detail{{QStringLiteral("message"), QStringLiteral("Refresh said no")}};
    if (!code.isEmpty())
        detail.insert(QStringLiteral("code"), code);
    m_server->scriptRoute(kRefresh, {{QStringLiteral("status"), status},
                                     {QStringLiteral("json"), QJsonObject{{QStringLiteral("detail"), detail}}}});
    storeSession(QStringLiteral("stale"), QStringLiteral("refresh-1"), 7, m_now - 1);
    QSignalSpy expired(m_session.get(), &SessionManager::sessionExpired);
    QSignalSpy issues(m_session.get(), &SessionManager::connectivityIssue);
    QSignalSpy state(m_session.get(), &SessionManager::authStateChanged);
    QList<bool> answers;
    m_session->ensureFreshAccess([&](bool ok) { answers.append(ok); });
    QVERIFY(TestSupport::waitFor([&] { return !answers.isEmpty(); }));
    QCOMPARE(answers, QList<bool>{false});
    QCOMPARE(expired.count(), definitive ? 1 : 0);
    // A waiter hears false in either case. Whether the user is still signed in depends on the
    // reply: a 500 keeps the session so that a later refresh may succeed.
    QCOMPARE(m_session->isLoggedIn(), !definitive);
    QCOMPARE(state.last().first().toBool(), !definitive);
    if (!definitive)
        QCOMPARE(issues.first().first().toString(), QStringLiteral("Refresh said no"));
}

void TestSessionManager::failedRefreshIsNotAskedAgain_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("force");
    QTest::newRow("503") << 503 << false;
    QTest::newRow("500, forced") << 500 << true;
    QTest::newRow("429") << 429 << false;
}

// Whoever hears a failed refresh announced and asks for fresh access again, as the chat page,
// the preference sync and the inbox do, gets that failure at once: a server that keeps
// failing is not asked again and again.
void TestSessionManager::failedRefreshIsNotAskedAgain()
{
    QFETCH(int, status);
    QFETCH(bool, force);
    // More failures than the two refreshes this test expects, so a manager that kept asking would
    // keep failing and show itself in the request count.
    for (int i = 0; i < 3; ++i)
        m_server->scriptRoute(kRefresh, {{QStringLiteral("status"), status}});
    storeSession(QStringLiteral("stale"), QStringLiteral("refresh-1"), 7, m_now - 1);
    QList<bool> answers;
    QList<bool> heard;
    bool answeredAtOnce = true;
    // Stands for a page that reacts to the announcement by asking again, from inside the signal.
    // If that started a new refresh, its failure would be announced too, and the two would chase
    // each other without end.
    connect(m_session.get(), &SessionManager::authStateChanged, this, [&](bool) {
        bool answered = false;
        m_session->ensureFreshAccess(
            [&](bool fresh) {
                answered = true;
                heard.append(fresh);
            },
            force);
        // The callback must have run before ensureFreshAccess() returned. The flag gathers this
        // over all announcements, so a single late answer turns it false.
        answeredAtOnce = answeredAtOnce && answered;
    });
    m_session->ensureFreshAccess([&](bool ok) { answers.append(ok); });
    QVERIFY(TestSupport::waitFor([&] { return !answers.isEmpty(); }));
    QCOMPARE(answers, QList<bool>{false});
    QVERIFY(answeredAtOnce);
    // One entry means one announcement and one answer for it, and the answer is the failure, also
    // when the listener forces.
    QCOMPARE(heard, QList<bool>{false});
    QVERIFY(m_session->isLoggedIn());
    // Here a timeout is the wanted result: within 300 ms no second refresh may arrive.
    QVERIFY(!m_server->waitForRequests(kRefresh, 2, 300));
    // Asked later, outside the announcement, a refresh is begun again.
    m_session->disconnect(this);
    m_session->ensureFreshAccess([&](bool ok) { answers.append(ok); });
    QVERIFY(m_server->waitForRequests(kRefresh, 2));
}

void TestSessionManager::sessionStaysWithItsServer()
{
    // Bound at its first restore when stored before servers were recorded.
    storeSession(QStringLiteral("access-1"), QStringLiteral("refresh-1"), 7);
    QVERIFY(m_settings->sessionIssuer().isEmpty());
    QSignalSpy busy(m_session.get(), &SessionManager::authBusyChanged);
    m_session->restoreSession();
    QCOMPARE(m_settings->sessionIssuer(), m_server->baseUrl());
    QVERIFY(TestSupport::waitFor([&] { return busy.count() == 2; }));
    QVERIFY(m_session->isLoggedIn());

    // Another address: the session ends here, and nothing is sent to either server.
    m_server->reset();
    const int other = closedPort();
    QSignalSpy state(m_session.get(), &SessionManager::authStateChanged);
    QSignalSpy lines(AppLog::instance(), &AppLog::lineAppended);
    // The change of address takes effect within this call, so the checks below need no wait. The
    // tokens were issued by the first server and must not be shown to another one.
    m_settings->setApiBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(other));
    QVERIFY(!m_session->isLoggedIn());
    QVERIFY(m_settings->refreshToken().isEmpty());
    QCOMPARE(state.count(), 1);
    QCOMPARE(state.first().first().toBool(), false);
    bool logged = false;
    for (const auto &line : lines)
        logged = logged || line.at(1).toString().contains(QLatin1String("Session ended: server address changed"));
    QVERIFY(logged);
    QTest::qWait(100);
    // The log must be empty of every kind of request, so not even a logout is sent to the old
    // server.
    QVERIFY(m_server->log().isEmpty());

    // A restore under another issuer clears it too.
    m_settings->setApiBaseUrl(m_server->baseUrl());
    storeSession(QStringLiteral("access-2"), QString(), 7);
    m_settings->setSessionIssuer(QStringLiteral("https://other.example.org"));
    makeManager();
    m_session->restoreSession();
    QVERIFY(!m_session->isLoggedIn());
    QTest::qWait(100);
    QVERIFY(m_server->requests(kMe).isEmpty());
}

void TestSessionManager::deadlineHoldsOffline()
{
    beginSignIn();
    // Moves the server out of reach while a sign-in is running. No session is stored yet, so there
    // is nothing to end and the sign-in goes on.
    m_settings->setApiBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    QSignalSpy errors(m_session.get(), &SessionManager::authError);
    QSignalSpy issues(m_session.get(), &SessionManager::connectivityIssue);
    m_session->pollNow();
    QVERIFY(TestSupport::waitForSignals(issues));
    // Losing the connection is reported as a connection issue and leaves the sign-in running, so
    // the user can still finish it when the network is back.
    QCOMPARE(errors.count(), 0);
    // Now past the 20 minutes. The deadline has to hold without any reply from the server, or a
    // sign-in begun offline would poll for good.
    m_now += 20 * 60 * 1000 + 1;
    m_session->pollNow();
    QVERIFY(TestSupport::waitForSignals(errors));
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Sign-in timed out. Try again from the app."));
    // The interval is back at its starting value, so the next sign-in does not begin with the slow
    // pace of this one.
    QCOMPARE(m_session->pollIntervalMs(), 1000);
}

void TestSessionManager::emptyTokenReplies()
{
    // A poll answered 200 {} is no sign-in.
    const QUrlQuery query = beginSignIn();
    m_server->scriptRoute(kPoll, {{QStringLiteral("json"), QJsonObject()}});
    QSignalSpy errors(m_session.get(), &SessionManager::authError);
    QSignalSpy succeeded(m_session.get(), &SessionManager::authSucceeded);
    m_session->pollNow();
    QVERIFY(TestSupport::waitForSignals(errors));
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Desktop sign-in failed. Try again."));
    QCOMPARE(succeeded.count(), 0);
    // A success status alone proves nothing: without an access token the reply counts as a failed
    // sign-in and no part of a session is stored.
    QVERIFY(m_settings->accessToken().isEmpty());

    // A refresh without "refresh_token" keeps the stored one; one without a user keeps the user.
    storeSession(QStringLiteral("stale"), QStringLiteral("refresh-kept"), 7, m_now - 1);
    m_server->scriptRoute(kRefresh, {{QStringLiteral("json"), QJsonObject{{QStringLiteral("access_token"), QStringLiteral("fresh")}}}});
    QList<bool> answers;
    m_session->ensureFreshAccess([&](bool ok) { answers.append(ok); });
    QVERIFY(TestSupport::waitFor([&] { return !answers.isEmpty(); }));
    QCOMPARE(answers, QList<bool>{true});
    QCOMPARE(m_settings->accessToken(), QStringLiteral("fresh"));
    // Dropping the old refresh token because the reply has none would leave the session without a
    // way to renew itself.
    QCOMPARE(m_settings->refreshToken(), QStringLiteral("refresh-kept"));
    QCOMPARE(m_settings->userId(), 7);
    QCOMPARE(m_settings->userEmail(), QStringLiteral("stored@example.com"));

    // A refresh reply without an access token keeps the session and reports the trouble.
    m_server->scriptRoute(kRefresh, {{QStringLiteral("json"), QJsonObject()}});
    QSignalSpy issues(m_session.get(), &SessionManager::connectivityIssue);
    answers.clear();
    // Forced, because the token "fresh" came without an expiry and a plain call would take it as
    // good and send nothing.
    m_session->ensureFreshAccess([&](bool ok) { answers.append(ok); }, true);
    QVERIFY(TestSupport::waitFor([&] { return !answers.isEmpty(); }));
    QCOMPARE(answers, QList<bool>{false});
    QCOMPARE(issues.count(), 1);
    QCOMPARE(m_settings->accessToken(), QStringLiteral("fresh"));
    QVERIFY(m_session->isLoggedIn());
}

void TestSessionManager::newTokenDropsOldExpiry()
{
    storeSession(QStringLiteral("stale"), QStringLiteral("refresh-1"), 7, m_now - 1);
    m_server->scriptRoute(kRefresh, {{QStringLiteral("json"), QJsonObject{{QStringLiteral("access_token"), QStringLiteral("opaque")}}}});
    QList<bool> answers;
    m_session->ensureFreshAccess([&](bool ok) { answers.append(ok); });
    QVERIFY(TestSupport::waitFor([&] { return !answers.isEmpty(); }));
    // Neither "expires_in" nor "exp" is known for this token, so the expiry becomes 0. If the past
    // expiry of the old token stayed, the new one would look stale and each call would refresh
    // again.
    QCOMPARE(m_settings->accessTokenExpiresAtMs(), qint64(0));

    // "expires_in" from the clock; else the token's "exp".
    m_server->scriptRoute(kRefresh, {{QStringLiteral("json"), QJsonObject{{QStringLiteral("access_token"), QStringLiteral("t")},
                                                                          {QStringLiteral("expires_in"), 120}}}});
    answers.clear();
    m_session->ensureFreshAccess([&](bool ok) { answers.append(ok); }, true);
    QVERIFY(TestSupport::waitFor([&] { return !answers.isEmpty(); }));
    // 120 s counted from the test clock: m_now + 120 * 1000. The clock stands still, so the value
    // can be compared exactly.
    QCOMPARE(m_settings->accessTokenExpiresAtMs(), m_now + 120000);
    // The division drops the milliseconds, as "exp" is in whole seconds. With m_now at
    // 1700000000123, exp is 1700000900 and the stored expiry 1700000900000.
    const qint64 exp = m_now / 1000 + 900;
    m_server->scriptRoute(kRefresh, {{QStringLiteral("json"), QJsonObject{{QStringLiteral("access_token"), jwtWithExp(exp)}}}});
    answers.clear();
    m_session->ensureFreshAccess([&](bool ok) { answers.append(ok); }, true);
    QVERIFY(TestSupport::waitFor([&] { return !answers.isEmpty(); }));
    QCOMPARE(m_settings->accessTokenExpiresAtMs(), exp * 1000);
}

void TestSessionManager::logoutDuringRestore()
{
    storeSession(QStringLiteral("access-1"), QStringLiteral("refresh-1"), 7);
    // Holds the reply back for 400 ms, so that logout() surely comes while the restore is waiting
    // for it.
    m_server->scriptRoute(kMe, {{QStringLiteral("delay_ms"), 400},
                                {QStringLiteral("json"), QJsonObject{{QStringLiteral("id"), 7}, {QStringLiteral("email"), QStringLiteral("back@example.com")}}}});
    QSignalSpy busy(m_session.get(), &SessionManager::authBusyChanged);
    m_session->restoreSession();
    QVERIFY(m_server->waitForRequests(kMe, 1));
    QSignalSpy state(m_session.get(), &SessionManager::authStateChanged);
    m_session->logout();
    // Logging out also ends the restore, so busy goes off at once and not when the late reply
    // arrives.
    QCOMPARE(busy.last().first().toBool(), false);
    QCOMPARE(state.count(), 1);
    QCOMPARE(state.first().first().toBool(), false);
    QTest::qWait(700);
    QCOMPARE(state.count(), 1);
    QVERIFY(!m_session->isLoggedIn());
    QVERIFY(m_settings->userEmail().isEmpty());
}

void TestSessionManager::refreshDuringSignIn()
{
    storeSession(QStringLiteral("stale"), QStringLiteral("refresh-1"), 7, m_now - 1);
    // From here on two things run side by side: a sign-in waiting for approval, and a refresh of
    // the old session. Neither may cancel the other or take the other's reply.
    const QUrlQuery query = beginSignIn();
    QList<bool> answers;
    m_session->ensureFreshAccess([&](bool ok) { answers.append(ok); });
    QVERIFY(TestSupport::waitFor([&] { return !answers.isEmpty(); }));
    QCOMPARE(answers, QList<bool>{true});

    QSignalSpy succeeded(m_session.get(), &SessionManager::authSucceeded);
    m_server->send({{QStringLiteral("cmd"), QStringLiteral("approve")},
                    {QStringLiteral("uuid"), query.queryItemValue(QStringLiteral("uuid"))},
                    {QStringLiteral("challenge"), query.queryItemValue(QStringLiteral("challenge"))}});
    m_session->pollNow();
    QVERIFY(TestSupport::waitForSignals(succeeded));
    // The refresh had left the old user in place; the sign-in that finished later replaces it with
    // the approved one.
    QCOMPARE(m_settings->userEmail(), QStringLiteral("user@example.com"));
}

void TestSessionManager::logout()
{
    // Without tokens nothing goes to the server, and it still clears and announces.
    QSignalSpy state(m_session.get(), &SessionManager::authStateChanged);
    m_session->logout();
    QCOMPARE(state.count(), 1);
    QTest::qWait(100);
    QVERIFY(m_server->requests(QStringLiteral("/api/v1/auth/logout")).isEmpty());

    storeSession(QStringLiteral("access-1"), QStringLiteral("refresh-1"), 7);
    QList<bool> answers;
    m_session->logout();
    // The local sign-out is complete when logout() returns and does not depend on the server, so
    // it works offline too.
    QVERIFY(!m_session->isLoggedIn());
    QVERIFY(m_settings->refreshToken().isEmpty());
    QVERIFY(m_server->waitForRequests(QStringLiteral("/api/v1/auth/logout"), 1));
    const QJsonObject entry = m_server->requests(QStringLiteral("/api/v1/auth/logout")).first();
    // The settings are already empty when this request is logged, so the token it carries must
    // have been taken before they were cleared.
    QCOMPARE(loggedHeader(entry, QStringLiteral("Authorization")), QStringLiteral("Bearer access-1"));
}

void TestSessionManager::displayName()
{
    // A name made of blanks counts as no name, so the email is shown; a real name is shown without
    // its outer blanks, " Ann " as "Ann".
    m_settings->setSession(QStringLiteral("a"), QString(), 1, QStringLiteral("e@x"), QStringLiteral("   "));
    QCOMPARE(m_session->displayName(), QStringLiteral("e@x"));
    m_settings->setSession(QStringLiteral("a"), QString(), 1, QStringLiteral("e@x"), QStringLiteral(" Ann "));
    QCOMPARE(m_session->displayName(), QStringLiteral("Ann"));
}

// Counts every read of the stored access token; the reads run on a pool thread.
void TestSessionManager::secretReadOnlyAtStartAndOnChange()
{
    storeSession(QStringLiteral("access-1"), QStringLiteral("refresh-1"), 7);
    makeManager();
    // Waits for reads on the pool to end, then runs the event loop once, since their results reach
    // the manager through events on this thread. Without the second step the manager might not
    // have seen the value yet.
    const auto settle = [] {
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        QCoreApplication::processEvents();
    };
    // The read the manager began at its start ends with the real reader.
    settle();
    // Atomic because the reader counts on a pool thread while the test reads here. It is shared
    // with the lambda, so the counter lives as long as the manager keeps the reader.
    auto reads = std::make_shared<std::atomic<int>>(0);
    AppSettings *settings = m_settings.get();
    m_session->setAccessTokenReader([reads, settings] {
        ++*reads;
        return settings->accessToken();
    });
    settle();
    // Setting a reader starts one read. Everything up to the next check is measured against this
    // count of 1.
    QCOMPARE(reads->load(), 1);

    // isLoggedIn() has to answer from what the manager remembers. A read of the secret store can
    // be slow, and this is called often.
    for (int i = 0; i < 50; ++i)
        QVERIFY(m_session->isLoggedIn());
    QList<bool> answers;
    m_session->ensureFreshAccess([&](bool ok) { answers.append(ok); });
    // No expiry is stored and the token is not a JWT, so it counts as fresh. The answer comes at
    // once from memory, without a read.
    QCOMPARE(answers, QList<bool>{true});
    m_session->logout();
    QVERIFY(!m_session->isLoggedIn());

    // A browser sign-in stores its token without reading it back.
    QSignalSpy succeeded(m_session.get(), &SessionManager::authSucceeded);
    const QUrlQuery query = beginSignIn();
    m_server->send({{QStringLiteral("cmd"), QStringLiteral("approve")},
                    {QStringLiteral("uuid"), query.queryItemValue(QStringLiteral("uuid"))},
                    {QStringLiteral("challenge"), query.queryItemValue(QStringLiteral("challenge"))}});
    m_session->pollNow();
    QVERIFY(TestSupport::waitForSignals(succeeded));
    QVERIFY(m_session->isLoggedIn());
    settle();
    // Logout and sign-in both changed the stored token, yet the count is unchanged: the manager
    // knows its own writes and does not read them back.
    QCOMPARE(reads->load(), 1);

    // A change made behind the manager's back is read again, once, off this thread.
    m_settings->clearSession();
    settle();
    QCOMPARE(reads->load(), 2);
    for (int i = 0; i < 50; ++i)
        QVERIFY(!m_session->isLoggedIn());
    QCOMPARE(reads->load(), 2);
}

// Tokens the secure store keeps nowhere (no keyring, and no folder for its files) are no
// sign-in: the user hears why, and nothing says "Signed in" for them.
void TestSessionManager::signInThatCannotBeKept()
{
    // An ordinary file in the place of a folder. A data folder cannot be made beneath it, which
    // blocks the store's files without touching permissions.
    const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
    QVERIFY(!TestSupport::writeFile(blocker, "a file where the data folder would be").isEmpty());
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker + QStringLiteral("/data")));
    // A shared_ptr made from nullptr with a deleter still runs that deleter when it goes out of
    // scope. A failing QVERIFY returns early, and the environment is put back on that way as well.
    const std::shared_ptr<void> restore(nullptr, [saved](void *) { qputenv("XDG_DATA_HOME", saved); });
    QVERIFY(SecureStore::fallbackPath(QStringLiteral("accessToken")).isEmpty());

    QSignalSpy succeeded(m_session.get(), &SessionManager::authSucceeded);
    QSignalSpy errors(m_session.get(), &SessionManager::authError);
    QSignalSpy states(m_session.get(), &SessionManager::authStateChanged);
    QSignalSpy busy(m_session.get(), &SessionManager::authBusyChanged);
    const QUrlQuery query = beginSignIn();
    m_server->send({{QStringLiteral("cmd"), QStringLiteral("approve")},
                    {QStringLiteral("uuid"), query.queryItemValue(QStringLiteral("uuid"))},
                    {QStringLiteral("challenge"), query.queryItemValue(QStringLiteral("challenge"))}});
    m_session->pollNow();
    QVERIFY(TestSupport::waitForSignals(errors));
    QVERIFY2(errors.first().first().toString().startsWith(QStringLiteral("Vorlix could not keep your sign-in")),
             qPrintable(errors.first().first().toString()));
    QCOMPARE(succeeded.count(), 0);
    QVERIFY(!m_session->isLoggedIn());
    QVERIFY(!states.isEmpty());
    // The sign-in may not leave the app believing in a session that would be gone at the next
    // start, so the last announced state is false and the user id is cleared.
    QCOMPARE(states.last().first().toBool(), false);
    QCOMPARE(busy.last().first().toBool(), false);
    QCOMPARE(m_settings->userId(), 0);

    // A refresh whose new access token cannot be kept ends the same way: the waiters hear
    // false. (A folder in the place of its file makes the write fail.)
    qputenv("XDG_DATA_HOME", saved);
    storeSession(QStringLiteral("stale"), QStringLiteral("refresh-1"), 7, m_now - 1);
    QVERIFY(m_session->isLoggedIn());
    const QString tokenFile = SecureStore::fallbackPath(QStringLiteral("accessToken"));
    QVERIFY(QFile::remove(tokenFile));
    // A folder cannot be opened for writing as a file, so saving the new access token fails while
    // the rest of the data folder still works.
    QVERIFY(QDir().mkdir(tokenFile));
    // Removes the folder on every way out. The data folder outlives this test, and the blocked
    // name would stop later writes of the token.
    const std::shared_ptr<void> unblock(nullptr, [tokenFile](void *) { QDir().rmdir(tokenFile); });
    errors.clear();
    QList<bool> answers;
    m_session->ensureFreshAccess([&](bool ok) { answers.append(ok); });
    QVERIFY(TestSupport::waitFor([&] { return !answers.isEmpty(); }));
    QCOMPARE(answers, QList<bool>{false});
    QCOMPARE(errors.count(), 1);
    // The old token is not kept as a fallback: the refresh has already replaced it on the server's
    // side, so the session ends with one error.
    QVERIFY(!m_session->isLoggedIn());
}

// Creates the application object that the timers, sockets and QDesktopServices need. The moc file
// is included below because a Q_OBJECT class declared in a .cpp file needs its generated code in
// the same unit.
QTEST_MAIN(TestSessionManager)
#include "tst_session_manager.moc"
