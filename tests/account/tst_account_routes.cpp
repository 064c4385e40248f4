/*
 * Runs a real ApiClient against a local fake cloud server and checks both ends of an exchange:
 * what the request carried when it reached the fake, and what the client's result signal then
 * reported. A test scripts the fake's reply, attaches a spy, starts a request, waits for the
 * signal and compares the result. Server, settings and client are shared through the fixture; the
 * last two are rebuilt for each test row, and again whenever a test moves to another address.
 * Scripts and spies have to be in place before the request starts.
 */
#include "account/ApiClient.h"
#include "settings/AppSettings.h"

#include "AccountTestSupport.h"
#include "support/FakeCloudServer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The bearer token passed by most tests. rpcLog() searches the log lines for this exact text, so
// it must stay distinctive enough not to turn up there by chance.
const QString kToken = QStringLiteral("access-TOKEN-1234");
// The longer wording is expected from the session call fetchMe(), which reports through
// AuthResult; preferences, inbox, ack and the model list give the shorter one below. The two are
// compared exactly, so a change of either text in the client shows up here.
const QString kLongUnreachable =
    QStringLiteral("Unable to reach the server. Check the API address and your connection.");
const QString kShortUnreachable = QStringLiteral("Unable to reach the server.");

// One value stands for one client call with fixed arguments, so that a data row can name a request
// and call() can start it. LogoutBare and MeEmptyToken reach the same paths as Logout and Me but
// with empty tokens, where the headers differ.
enum class Route { Poll, Refresh, Logout, LogoutBare, Me, MeEmptyToken, PrefsGet, PrefsPatch, Ping, Inbox, Ack, Models };

// The fake logs a body as a string. Parsing it lets tests compare bodies as JSON objects, whatever
// the order of keys or the spacing; text that is not a JSON object comes out as an empty object.
QJsonObject bodyOf(const QJsonObject &entry)
{
    return QJsonDocument::fromJson(entry.value(QStringLiteral("body")).toString().toUtf8()).object();
}

// Reads the RPC log of the current local date, for instance 20250309.log for 9 March 2025. A file
// that cannot be opened gives an empty string, so callers check for content before they conclude
// that something is absent from it.
QString todaysLog(const QString &folder)
{
    QFile file(folder + QLatin1Char('/') + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))
               + QStringLiteral(".log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Qt Test runs the private slots as tests, feeding a test from the slot of the same name with
// "_data" once per row, with init() and cleanup() around each row. The helpers call() and
// useBase() stand outside the slots section, or they would be taken for tests too.
class TestAccountRoutes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void headersAtTheFake();
    void modelsCarryOnlyBearer();
    void routes_data();
    void routes();
    void logoutOutcome_data();
    void logoutOutcome();
    void ackAnswersItsRequest();
    void preferences();
    void models_data();
    void models();
    void diagnostics();
    void authReplies_data();
    void authReplies();
    void unreachable();
    void stalledRoutesEnd_data();
    void stalledRoutesEnd();
    void tls();
    void redirectsNotFollowed_data();
    void redirectsNotFollowed();
    void noCredentialsFromTheAddress();
    void rpcLog();

private:
    void call(Route route);
    void useBase(const QString &base);

    // Holds settings.ini, the certificate files and the RPC log folders. As the first member it is
    // destroyed last, after the objects that use files in it.
    QTemporaryDir m_dir;
    // Started once in initTestCase() and kept for the whole run; init() resets it, so its address
    // stays the same from test to test.
    std::unique_ptr<FakeCloudServer> m_server;
    // Declared before m_client, which is built on a raw pointer to it, so that the default
    // destruction order also takes the client first.
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<ApiClient> m_client;
};

// A failure here makes Qt Test skip the test functions, so they can rely on a running fake. The
// error text filled in by startAccounts() becomes the failure message.
void TestAccountRoutes::initTestCase()
{
    m_server = std::make_unique<FakeCloudServer>();
    QString error;
    QVERIFY2(m_server->startAccounts(&error), qPrintable(error));
    // Sends QStandardPaths to its test locations for this process, which keeps the run away from
    // the user's own configuration and data folders.
    QStandardPaths::setTestModeEnabled(true);
}

// Resetting first clears what the previous row left on the fake. Several rows of routes() use the
// same path, and its check for exactly one request there depends on a fresh log.
void TestAccountRoutes::init()
{
    m_server->reset();
    useBase(m_server->baseUrl());
}

// The client goes before the settings it points to. The application version belongs to the
// process, so it is emptied here and no value carries over into the next test.
void TestAccountRoutes::cleanup()
{
    m_client.reset();
    m_settings.reset();
    QCoreApplication::setApplicationVersion(QString());
}

// Replaces settings and client with a pair that talks to `base`. A spy attached to the former
// client hears nothing from the new one, so tests create their spies after this call; preferences
// set on the former settings object have to be set again as well.
void TestAccountRoutes::useBase(const QString &base)
{
    // Both old objects are gone before accountSettings() removes and rewrites the one settings.ini
    // they share, the client first because it points to the settings.
    m_client.reset();
    m_settings.reset();
    m_settings = accountSettings(m_dir, base);
    m_client = std::make_unique<ApiClient>(m_settings.get());
}

// Starts the request and returns at once; the outcome arrives later as a signal. The arguments are
// repeated in the expected paths and bodies of the data slots: the 42 given to Ack, for example,
// is the 42 in "/api/v1/notifications/42/ack". A change here needs the same change there.
void TestAccountRoutes::call(Route route)
{
    ApiClient &c = *m_client;
    switch (route) {
    case Route::Poll: c.pollDesktopAuth(QStringLiteral("req-1"), QStringLiteral("verifier-1")); break;
    case Route::Refresh: c.refreshSession(QStringLiteral("refresh-1")); break;
    case Route::Logout: c.logoutRemote(kToken, QStringLiteral("refresh-1")); break;
    case Route::LogoutBare: c.logoutRemote(QString(), QString()); break;
    case Route::Me: c.fetchMe(kToken); break;
    case Route::MeEmptyToken: c.fetchMe(QString()); break;
    case Route::PrefsGet: c.fetchPreferences(kToken); break;
    case Route::PrefsPatch: c.patchPreferences(kToken, {{QStringLiteral("theme"), QStringLiteral("dark")}}); break;
    case Route::Ping: c.pingDiagnostics(); break;
    case Route::Inbox: c.fetchProductInbox(kToken); break;
    case Route::Ack: c.ackProductNotification(kToken, 42, QStringLiteral("clicked")); break;
    case Route::Models: c.fetchModels(kToken); break;
    }
}

void TestAccountRoutes::headersAtTheFake()
{
    // With no application version set, the client is expected to present itself as 3.1.2, in the
    // User-Agent as well as in its own version header.
    QCoreApplication::setApplicationVersion(QString());
    // Mixed case and a region are given on purpose: "FA_ir" has to arrive as "fa", the lower-case
    // language alone.
    m_settings->setLanguage(QStringLiteral("FA_ir"));
    m_client->fetchMe(kToken);
    // Waits for the request to be logged at the fake, not for the reply, since nothing but the
    // sent headers is checked here.
    QVERIFY(m_server->waitForRequests(QStringLiteral("/api/v1/auth/me"), 1));
    const QJsonObject entry = m_server->requests(QStringLiteral("/api/v1/auth/me")).first();
    QCOMPARE(loggedHeader(entry, QStringLiteral("User-Agent")), QStringLiteral("Vorlix/3.1.2"));
    QCOMPARE(loggedHeader(entry, QStringLiteral("X-Vorlix-App-Version")), QStringLiteral("3.1.2"));
    QCOMPARE(loggedHeader(entry, QStringLiteral("X-Vorlix-Locale")), QStringLiteral("fa"));
    QCOMPARE(loggedHeader(entry, QStringLiteral("X-Vorlix-OS")), QStringLiteral("linux"));
    QCOMPARE(loggedHeader(entry, QStringLiteral("Authorization")), "Bearer " + kToken);
}

// The model list request differs from the other routes: it carries the bearer token but none of
// the client's own X-Vorlix headers.
void TestAccountRoutes::modelsCarryOnlyBearer()
{
    m_client->fetchModels(kToken);
    QVERIFY(m_server->waitForRequests(QStringLiteral("/api/v1/models"), 1));
    const QJsonObject entry = m_server->requests(QStringLiteral("/api/v1/models")).first();
    QCOMPARE(loggedHeader(entry, QStringLiteral("Authorization")), "Bearer " + kToken);
    for (const QString &name : {QStringLiteral("X-Vorlix-App-Version"), QStringLiteral("X-Vorlix-Locale"),
                               QStringLiteral("X-Vorlix-OS")}) {
        // Starts as true so that the check passes just when loggedHeader() has found no such
        // header and set it to false. An empty returned value alone could not tell an absent
        // header from an empty one.
        bool present = true;
        loggedHeader(entry, name, &present);
        QVERIFY2(!present, qPrintable(name));
    }
    // A User-Agent may still be sent, but not the one the other requests use.
    QVERIFY(!loggedHeader(entry, QStringLiteral("User-Agent")).startsWith(QLatin1String("Vorlix/")));
}

// A row gives a call and the request it must produce. "-" for the authorization and "" for the
// body mean that the header or the body must be absent, not merely empty or unchecked.
void TestAccountRoutes::routes_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("authorization"); // "-" when the header must be absent
    QTest::addColumn<QString>("body");          // compact JSON; "" for no body

    const QString bearer = "Bearer " + kToken;
    QTest::newRow("desktop poll") << Route::Poll << "POST" << "/api/v1/auth/desktop/poll" << "-"
                                  << R"({"uuid":"req-1","verifier":"verifier-1"})";
    QTest::newRow("refresh") << Route::Refresh << "POST" << "/api/v1/auth/refresh" << "-"
                             << R"({"refresh_token":"refresh-1"})";
    QTest::newRow("logout") << Route::Logout << "POST" << "/api/v1/auth/logout" << bearer
                            << R"({"refresh_token":"refresh-1"})";
    // Without tokens the logout is still posted, with no Authorization header and an empty JSON
    // object. "{}" is a body that must be sent, unlike the "" of the GET rows.
    QTest::newRow("logout without tokens") << Route::LogoutBare << "POST" << "/api/v1/auth/logout" << "-"
                                           << "{}";
    QTest::newRow("me") << Route::Me << "GET" << "/api/v1/auth/me" << bearer << "";
    // Here an empty token does not drop the header, in contrast to the logout row above: the
    // scheme word is sent with nothing after it.
    QTest::newRow("me with empty token") << Route::MeEmptyToken << "GET" << "/api/v1/auth/me" << "Bearer"
                                         << "";
    QTest::newRow("preferences pull") << Route::PrefsGet << "GET" << "/api/v1/account/preferences"
                                      << bearer << "";
    // call() passes just the theme pair; the client has to wrap it under "preferences" itself.
    QTest::newRow("preferences push") << Route::PrefsPatch << "PATCH" << "/api/v1/account/preferences"
                                      << bearer << R"({"preferences":{"theme":"dark"}})";
    QTest::newRow("health") << Route::Ping << "GET" << "/health" << "-" << "";
    QTest::newRow("inbox") << Route::Inbox << "GET" << "/api/v1/notifications/inbox" << bearer << "";
    QTest::newRow("ack") << Route::Ack << "POST" << "/api/v1/notifications/42/ack" << bearer
                         << R"({"event":"clicked"})";
    QTest::newRow("models") << Route::Models << "GET" << "/api/v1/models" << bearer << "";
}

// Sends one request and checks it from both sides: the client emits a single signal in total, and
// the fake has logged a single request with the row's method, path, authorization and body.
void TestAccountRoutes::routes()
{
    QFETCH(Route, route);
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, authorization);
    QFETCH(QString, body);

    // Every signal of the client, so that exactly one emission in all is checked.
    QList<std::shared_ptr<QSignalSpy>> spies;
    // methodOffset() is where ApiClient's own methods begin, so the signals inherited from QObject
    // stay out of the count. Going through the meta-object also means that a signal added to the
    // client later is counted without a change here.
    const QMetaObject &meta = ApiClient::staticMetaObject;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Signal)
            spies.append(std::make_shared<QSignalSpy>(m_client.get(), meta.method(i)));
    }
    // Sums over the spies, so two different signals for one request fail the test just as one
    // signal emitted twice does.
    auto emitted = [&] {
        int n = 0;
        for (const auto &spy : spies)
            n += spy->count();
        return n;
    };

    call(route);
    QVERIFY(m_server->waitForRequests(path, 1));
    QVERIFY(TestSupport::waitFor([&] { return emitted() >= 1; }));
    // The wait above ends at the first emission. These 50 ms give a second one time to arrive;
    // without them the exact count would be taken too early to notice it.
    QTest::qWait(50);
    QCOMPARE(emitted(), 1);

    const QList<QJsonObject> requests = m_server->requests(path);
    QCOMPARE(requests.size(), 1);
    const QJsonObject entry = requests.first();
    QCOMPARE(entry.value(QStringLiteral("method")).toString(), method);
    QCOMPARE(entry.value(QStringLiteral("route")).toString(), path);
    bool present = false;
    const QString auth = loggedHeader(entry, QStringLiteral("Authorization"), &present);
    // Presence is tested apart from the value, because loggedHeader() returns an empty string both
    // for a missing header and for an empty one.
    if (authorization == u"-") {
        QVERIFY2(!present, qPrintable(auth));
    } else {
        QVERIFY(present);
        // The fake's header reader drops trailing white space: "Bearer " arrives as "Bearer".
        QCOMPARE(auth.trimmed(), authorization);
    }
    const QString sent = entry.value(QStringLiteral("body")).toString();
    // A row without a body requires that nothing at all was sent. With a body, the JSON content is
    // compared and the content type must be exactly "application/json", with no charset after it.
    if (body.isEmpty()) {
        QCOMPARE(sent, QString());
    } else {
        QCOMPARE(bodyOf(entry), QJsonDocument::fromJson(body.toUtf8()).object());
        QCOMPARE(loggedHeader(entry, QStringLiteral("Content-Type")), QStringLiteral("application/json"));
    }
}

// Success depends on the status alone: 200, 201 and 204 count as logged out, while 401 and 500 do
// not.
void TestAccountRoutes::logoutOutcome_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("ok");
    QTest::newRow("204") << 204 << true;
    QTest::newRow("201") << 201 << true;
    QTest::newRow("200") << 200 << true;
    QTest::newRow("401") << 401 << false;
    QTest::newRow("500") << 500 << false;
}

void TestAccountRoutes::logoutOutcome()
{
    QFETCH(int, status);
    QFETCH(bool, ok);
    m_server->scriptRoute(QStringLiteral("/api/v1/auth/logout"), {{QStringLiteral("status"), status}});
    QSignalSpy spy(m_client.get(), &ApiClient::logoutFinished);
    m_client->logoutRemote(kToken, QStringLiteral("r"));
    QVERIFY(TestSupport::waitForSignals(spy));
    QCOMPARE(spy.first().first().toBool(), ok);
}

// The signal hands back the id and the event of the request beside the outcome, so a receiver can
// tell which acknowledgement was answered. Its arguments are, in order: success, id, event, error
// text.
void TestAccountRoutes::ackAnswersItsRequest()
{
    QSignalSpy spy(m_client.get(), &ApiClient::productAckFinished);
    m_client->ackProductNotification(kToken, 42, QStringLiteral("clicked"));
    QVERIFY(TestSupport::waitForSignals(spy));
    QCOMPARE(spy.first(), (QList<QVariant>{true, qint64(42), QStringLiteral("clicked"), QString()}));

    // A negative id goes into the path as it is, giving "/notifications/-7/ack". The text under
    // "detail" in the 404 reply must come back as the error.
    m_server->scriptRoute(QStringLiteral("/api/v1/notifications/-7/ack"),
                          {{QStringLiteral("status"), 404},
                           {QStringLiteral("json"), QJsonObject{{QStringLiteral("detail"), QStringLiteral("No such notice")}}}});
    m_client->ackProductNotification(kToken, -7, QStringLiteral("dismissed"));
    // The spy still holds the first answer, so this waits for a total of two, and the new one is
    // at index 1.
    QVERIFY(TestSupport::waitForSignals(spy, 2));
    QCOMPARE(spy.at(1), (QList<QVariant>{false, qint64(-7), QStringLiteral("dismissed"),
                                         QStringLiteral("No such notice")}));
}

// Takes pull and push through a scripted reply, the fake's own store and an error in turn.
// takeFirst() empties the spy after each answer, so the next waitForSignals() waits for a new
// signal instead of finding the old one.
void TestAccountRoutes::preferences()
{
    QSignalSpy spy(m_client.get(), &ApiClient::preferencesFinished);
    // An empty JSON object is a valid answer: the pull succeeds and simply has no preferences.
    m_server->scriptRoute(QStringLiteral("/api/v1/account/preferences"), {{QStringLiteral("json"), QJsonObject()}});
    m_client->fetchPreferences(kToken);
    QVERIFY(TestSupport::waitForSignals(spy));
    PreferencesResult r = spy.takeFirst().first().value<PreferencesResult>();
    QVERIFY(r.ok);
    QVERIFY(r.preferences.isEmpty());
    QCOMPARE(r.statusCode, 200);

    // A push answered with an empty 200 is no success, and has no text to show.
    m_server->scriptRoute(QStringLiteral("/api/v1/account/preferences"), {{QStringLiteral("status"), 200}});
    m_client->patchPreferences(kToken, {{QStringLiteral("a"), 1}});
    QVERIFY(TestSupport::waitForSignals(spy));
    r = spy.takeFirst().first().value<PreferencesResult>();
    QVERIFY(!r.ok);
    QCOMPARE(r.error, QString());

    // The store merges a push and echoes the whole set; a pull reads it back.
    m_server->send({{QStringLiteral("cmd"), QStringLiteral("account")},
                    {QStringLiteral("preferences"), QJsonObject{{QStringLiteral("kept"), true}}}});
    // The store holds {"kept":true}; pushing {"theme":"dark"} must return both keys. The pull that
    // follows finds 2 entries, which shows that the merged set was stored and not just echoed.
    m_client->patchPreferences(kToken, {{QStringLiteral("theme"), QStringLiteral("dark")}});
    QVERIFY(TestSupport::waitForSignals(spy));
    r = spy.takeFirst().first().value<PreferencesResult>();
    QVERIFY(r.ok);
    QCOMPARE(r.preferences, (QJsonObject{{QStringLiteral("kept"), true}, {QStringLiteral("theme"), QStringLiteral("dark")}}));
    m_client->fetchPreferences(kToken);
    QVERIFY(TestSupport::waitForSignals(spy));
    QCOMPARE(spy.takeFirst().first().value<PreferencesResult>().preferences.size(), 2);

    // The error reply has no "detail" to show, so the client's own text for a 401 is expected,
    // along with the status code.
    m_server->scriptRoute(QStringLiteral("/api/v1/account/preferences"),
                          {{QStringLiteral("status"), 401}, {QStringLiteral("json"), QJsonObject()}});
    m_client->fetchPreferences(kToken);
    QVERIFY(TestSupport::waitForSignals(spy));
    r = spy.takeFirst().first().value<PreferencesResult>();
    QVERIFY(!r.ok);
    QCOMPARE(r.error, QStringLiteral("Invalid email or password."));
    QCOMPARE(r.statusCode, 401);
}

// The reply has to be a JSON array at the top level. A list wrapped in an object, or an empty
// body, is refused even with status 200, while a failed status shows the reply's "detail".
void TestAccountRoutes::models_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("error");

    // An array element that is not an object still takes a place in the list: the 3 becomes a
    // model with empty fields at index 0, and "m" follows at index 1, so the count is 2.
    QTest::newRow("number and object") << 200 << R"([3, {"id":"m"}])" << true << 2 << "";
    QTest::newRow("full entry") << 200
                                << R"([{"id":"a","display_name":"A","description":"d","byok_provider":"p"}])"
                                << true << 1 << "";
    QTest::newRow("object") << 200 << R"({"models":[]})" << false << 0 << "Invalid models response.";
    QTest::newRow("empty body") << 200 << "" << false << 0 << "Invalid models response.";
    QTest::newRow("403 detail") << 403 << R"({"detail":"No plan"})" << false << 0 << "No plan";
}

void TestAccountRoutes::models()
{
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(bool, ok);
    QFETCH(int, count);
    QFETCH(QString, error);

    m_server->scriptRoute(QStringLiteral("/api/v1/models"),
                          {{QStringLiteral("status"), status}, {QStringLiteral("body"), body}});
    QSignalSpy spy(m_client.get(), &ApiClient::modelsFinished);
    m_client->fetchModels(kToken);
    QVERIFY(TestSupport::waitForSignals(spy));
    const ModelsResult r = spy.first().first().value<ModelsResult>();
    QCOMPARE(r.ok, ok);
    QCOMPARE(r.models.size(), count);
    QCOMPARE(r.error, error);
    // The HTTP status is kept even when the body was refused, so a result can have status 200 and
    // still not be ok.
    QCOMPARE(r.statusCode, status);
    // The QByteArray on the right makes this a comparison of text; two plain char pointers would
    // be compared by address. The field checks below apply to the two successful rows.
    if (QTest::currentDataTag() == QByteArray("number and object")) {
        QCOMPARE(r.models.at(0).id, QString());
        QCOMPARE(r.models.at(0).displayName, QString());
        QCOMPARE(r.models.at(1).id, QStringLiteral("m"));
        QCOMPARE(r.models.at(1).byokProvider, QString());
    } else if (QTest::currentDataTag() == QByteArray("full entry")) {
        QCOMPARE(r.models.at(0).displayName, QStringLiteral("A"));
        QCOMPARE(r.models.at(0).description, QStringLiteral("d"));
        QCOMPARE(r.models.at(0).byokProvider, QStringLiteral("p"));
    }
}

void TestAccountRoutes::diagnostics()
{
    QSignalSpy spy(m_client.get(), &ApiClient::diagnosticsFinished);
    m_client->pingDiagnostics();
    QVERIFY(TestSupport::waitForSignals(spy));
    DiagnosticsResult r = spy.takeFirst().first().value<DiagnosticsResult>();
    QVERIFY(r.ok);
    QCOMPARE(r.statusCode, 200);
    // The expected text is built from the elapsed time in the result itself, so the check holds
    // however long the request took.
    QCOMPARE(r.message, QStringLiteral("Reached %1/health in %2 ms (HTTP 200)").arg(m_server->baseUrl()).arg(r.elapsedMs));

    // An answer with status 503 shows that the server was reached, yet the diagnosis must count as
    // failed and still report the code. Just the start of the message is fixed here.
    m_server->scriptRoute(QStringLiteral("/health"), {{QStringLiteral("status"), 503}});
    m_client->pingDiagnostics();
    QVERIFY(TestSupport::waitForSignals(spy));
    r = spy.takeFirst().first().value<DiagnosticsResult>();
    QVERIFY(!r.ok);
    QCOMPARE(r.statusCode, 503);
    QVERIFY2(r.message.startsWith(QLatin1String("Diagnostics failed: ")), qPrintable(r.message));
}

// The rows vary the Retry-After header and the shape of the body. "30" and " 30 " both give 30
// seconds; "0", "-1" and the date form give 0. An empty 429 has a text of its own, whereas an
// empty 503 gets the general one with its number.
void TestAccountRoutes::authReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("retryAfter"); // "" for no header
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("expectRetry");

    QTest::newRow("retry 30") << 429 << "" << "30" << false << "Too many attempts. Try again later." << "" << 30;
    QTest::newRow("retry spaced") << 429 << "" << " 30 " << false << "Too many attempts. Try again later." << "" << 30;
    QTest::newRow("retry 0") << 429 << "" << "0" << false << "Too many attempts. Try again later." << "" << 0;
    QTest::newRow("retry negative") << 429 << "" << "-1" << false << "Too many attempts. Try again later." << "" << 0;
    QTest::newRow("retry date") << 503 << "" << "Wed, 21 Oct 2026 07:28:00 GMT" << false
                                << "Request failed (HTTP 503)." << "" << 0;
    // "detail" may be an object as well as a string: its message becomes the error text and its
    // code the errorCode, while the header's 5 is read independently of the body.
    QTest::newRow("pending code") << 400 << R"({"detail":{"code":"pending","message":"Waiting"}})" << "5"
                                  << false << "Waiting" << "pending" << 5;
    QTest::newRow("200 empty body") << 200 << "" << "" << false << "Request failed (HTTP 200)." << "" << 0;
    // "expires_in" is the string "60", not a number. The sign-in still succeeds, but expiresIn
    // stays 0.
    QTest::newRow("200 tokens") << 200 << R"({"access_token":"a","expires_in":"60"})" << "" << true << ""
                                << "" << 0;
}

void TestAccountRoutes::authReplies()
{
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, retryAfter);

    QJsonObject script{{QStringLiteral("status"), status}, {QStringLiteral("body"), body}};
    // An empty column means no header, so the key is left out instead of being sent with an empty
    // value.
    if (!retryAfter.isEmpty())
        script.insert(QStringLiteral("retry_after"), retryAfter);
    m_server->scriptRoute(QStringLiteral("/api/v1/auth/desktop/poll"), script);
    QSignalSpy spy(m_client.get(), &ApiClient::desktopAuthPollFinished);
    m_client->pollDesktopAuth(QStringLiteral("u"), QStringLiteral("v"));
    QVERIFY(TestSupport::waitForSignals(spy));
    const AuthResult r = spy.first().first().value<AuthResult>();
    QTEST(r.ok, "ok");
    QTEST(r.error, "error");
    QTEST(r.errorCode, "code");
    QTEST(r.retryAfter, "expectRetry");
    QCOMPARE(r.statusCode, status);
    // Holds for each row, failed ones included: a failed poll must not make the account look
    // inactive.
    QVERIFY(r.isActive);
    if (r.ok) {
        QCOMPARE(r.accessToken, QStringLiteral("a"));
        QCOMPARE(r.expiresIn, 0);
    }
}

// Sends six kinds of request to a port where nothing listens and checks how each result type
// reports that there was no HTTP answer.
void TestAccountRoutes::unreachable()
{
    // Listening with no port given makes the system pick a free one. Once the probe is closed,
    // connections to that port are refused at once, so the test need not sit through a time-out.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    useBase(QStringLiteral("http://127.0.0.1:%1").arg(port));

    QSignalSpy me(m_client.get(), &ApiClient::meFinished);
    QSignalSpy prefs(m_client.get(), &ApiClient::preferencesFinished);
    QSignalSpy inbox(m_client.get(), &ApiClient::productInboxFinished);
    QSignalSpy ack(m_client.get(), &ApiClient::productAckFinished);
    QSignalSpy models(m_client.get(), &ApiClient::modelsFinished);
    QSignalSpy logout(m_client.get(), &ApiClient::logoutFinished);
    m_client->fetchMe(kToken);
    m_client->fetchPreferences(kToken);
    m_client->fetchProductInbox(kToken);
    m_client->ackProductNotification(kToken, 1, QStringLiteral("opened"));
    m_client->fetchModels(kToken);
    m_client->logoutRemote(kToken, QString());
    QVERIFY(TestSupport::waitForSignals(me));
    QVERIFY(TestSupport::waitForSignals(prefs));
    QVERIFY(TestSupport::waitForSignals(inbox));
    QVERIFY(TestSupport::waitForSignals(ack));
    QVERIFY(TestSupport::waitForSignals(models));
    QVERIFY(TestSupport::waitForSignals(logout));

    // With no reply there is nothing to read a status from: the code is 0, and the error code and
    // retry time keep their empty values.
    const AuthResult a = me.first().first().value<AuthResult>();
    QCOMPARE(a.error, kLongUnreachable);
    QCOMPARE(a.statusCode, 0);
    QCOMPARE(a.errorCode, QString());
    QCOMPARE(a.retryAfter, 0);
    QCOMPARE(prefs.first().first().value<PreferencesResult>().error, kShortUnreachable);
    QCOMPARE(inbox.first().first().value<ProductInboxResult>().error, kShortUnreachable);
    // The error text is the fourth argument of the ack signal. logoutFinished, checked below, has
    // no text and reports the failure through its bool alone.
    QCOMPARE(ack.first().at(3).toString(), kShortUnreachable);
    QCOMPARE(models.first().first().value<ModelsResult>().error, kShortUnreachable);
    QCOMPARE(logout.first().first().toBool(), false);
}

void TestAccountRoutes::stalledRoutesEnd_data()
{
    QTest::addColumn<bool>("models");
    QTest::newRow("frame route") << false;
    QTest::newRow("model list") << true;
}

// A server that accepts and never answers ends in the frame's time-out, the model list too.
void TestAccountRoutes::stalledRoutesEnd()
{
    QFETCH(bool, models);
    // Applies to this client, which cleanup() discards, so the short time-out does not reach the
    // other tests.
    m_client->setDefaultTransferTimeoutMs(500);
    const QString route = models ? QStringLiteral("/api/v1/models") : QStringLiteral("/api/v1/auth/me");
    m_server->scriptRoute(route, {{QStringLiteral("stall"), true}});
    QElapsedTimer timer;
    timer.start();
    if (models) {
        QSignalSpy spy(m_client.get(), &ApiClient::modelsFinished);
        m_client->fetchModels(kToken);
        // The limit of 10 seconds lies far above the 500 ms time-out, so a slow machine still
        // passes, while a request that ignored the time-out would fail here.
        QVERIFY(TestSupport::waitForSignals(spy, 1, 10000));
        const ModelsResult r = spy.first().first().value<ModelsResult>();
        QVERIFY(!r.ok);
        QCOMPARE(r.error, kShortUnreachable);
        QCOMPARE(r.statusCode, 0);
    } else {
        QSignalSpy spy(m_client.get(), &ApiClient::meFinished);
        m_client->fetchMe(kToken);
        QVERIFY(TestSupport::waitForSignals(spy, 1, 10000));
        QCOMPARE(spy.first().first().value<AuthResult>().error, kLongUnreachable);
    }
    // Shows that the request really waited for the time-out instead of failing at once. 400 leaves
    // 100 ms below the configured 500 for timers that fire a little early.
    QVERIFY(timer.elapsed() >= 400);
    m_server->reset(); // lets the stalled request go
}

// Uses a second fake that speaks TLS, first with a certificate the client does not know and then
// with its authority added. `ca` names the file where the fake leaves that certificate for
// fromPath() to load.
void TestAccountRoutes::tls()
{
    const QString ca = m_dir.filePath(QStringLiteral("fake-ca.pem"));
    FakeCloudServer secure;
    QString error;
    QVERIFY2(secure.startAccounts(&error, ca), qPrintable(error));
    QVERIFY(secure.baseUrl().startsWith(QLatin1String("https://")));
    useBase(secure.baseUrl());

    // Not trusted: the reply is aborted and reads as unreachable.
    QSignalSpy spy(m_client.get(), &ApiClient::meFinished);
    m_client->fetchMe(kToken);
    QVERIFY(TestSupport::waitForSignals(spy));
    AuthResult r = spy.takeFirst().first().value<AuthResult>();
    QCOMPARE(r.error, kLongUnreachable);
    QCOMPARE(r.statusCode, 0);
    // The connection ended in the handshake, so the request, and the token in it, did not reach
    // the server.
    QVERIFY(secure.requests(QStringLiteral("/api/v1/auth/me")).isEmpty());

    // The default TLS configuration belongs to the whole process. A copy is kept so that the added
    // certificate can be taken out again after the second request.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusted = before;
    trusted.addCaCertificates(QSslCertificate::fromPath(ca));
    QSslConfiguration::setDefaultConfiguration(trusted);
    // The client is rebuilt after the default configuration has changed, so that it starts out
    // under the new one.
    useBase(secure.baseUrl());
    QSignalSpy again(m_client.get(), &ApiClient::meFinished);
    m_client->fetchMe(kToken);
    QVERIFY(TestSupport::waitForSignals(again));
    r = again.first().first().value<AuthResult>();
    QSslConfiguration::setDefaultConfiguration(before);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.statusCode, 200);
    QCOMPARE(r.email, QStringLiteral("user@example.com"));
}

// The rows are calls that carry a token, in the Authorization header, in the body or in both. The
// paths have to match what call() requests, or the scripted redirect would not be met.
void TestAccountRoutes::redirectsNotFollowed_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<QString>("path");
    QTest::newRow("refresh") << Route::Refresh << "/api/v1/auth/refresh";
    QTest::newRow("logout") << Route::Logout << "/api/v1/auth/logout";
    QTest::newRow("me") << Route::Me << "/api/v1/auth/me";
    QTest::newRow("preferences pull") << Route::PrefsGet << "/api/v1/account/preferences";
    QTest::newRow("preferences push") << Route::PrefsPatch << "/api/v1/account/preferences";
    QTest::newRow("inbox") << Route::Inbox << "/api/v1/notifications/inbox";
    QTest::newRow("ack") << Route::Ack << "/api/v1/notifications/42/ack";
    QTest::newRow("models") << Route::Models << "/api/v1/models";
}

// Answers the request with a redirect to the fake's recorder port and checks that nothing arrives
// there. A 307 asks for the same method and body to be sent again, so following one would pass on
// a pushed body as well as the token.
void TestAccountRoutes::redirectsNotFollowed()
{
    QFETCH(Route, route);
    QFETCH(QString, path);
    const int recorder = m_server->recorderPort();
    QVERIFY(recorder > 0);
    m_server->scriptRoute(path, {{QStringLiteral("redirect"),
                                  QStringLiteral("http://127.0.0.1:%1/stolen").arg(recorder)}});

    bool failed = false;
    QString text;
    // Besides holding the error, a non-empty `text` is the sign that an answer has come. Logout
    // has no text, so its lambda sets "-" to end the wait.
    auto auth = [&](const AuthResult &r) { failed = !r.ok; text = r.error; };
    QMetaObject::Connection c[6];
    c[0] = connect(m_client.get(), &ApiClient::meFinished, this, auth);
    c[1] = connect(m_client.get(), &ApiClient::refreshFinished, this, auth);
    c[2] = connect(m_client.get(), &ApiClient::logoutFinished, this, [&](bool ok) { failed = !ok; text = QStringLiteral("-"); });
    c[3] = connect(m_client.get(), &ApiClient::preferencesFinished, this,
                   [&](const PreferencesResult &r) { failed = !r.ok; text = r.error; });
    c[4] = connect(m_client.get(), &ApiClient::productInboxFinished, this,
                   [&](const ProductInboxResult &r) { failed = !r.ok; text = r.error; });
    c[5] = connect(m_client.get(), &ApiClient::modelsFinished, this,
                   [&](const ModelsResult &r) { failed = !r.ok; text = r.error; });
    QSignalSpy ack(m_client.get(), &ApiClient::productAckFinished);
    call(route);
    QVERIFY(TestSupport::waitFor([&] { return !text.isEmpty() || ack.count() > 0; }));
    // The ack signal has four arguments and is caught by a spy; its outcome is copied into the
    // same two variables so that the checks below serve all routes.
    if (route == Route::Ack) {
        failed = !ack.first().at(0).toBool();
        text = ack.first().at(3).toString();
    }
    // The lambdas refer to local variables of this function, while the client lives on until
    // cleanup(). Cutting the connections here means no later signal can reach those variables.
    for (const auto &connection : c)
        disconnect(connection);
    QVERIFY(failed);
    if (route != Route::Logout)
        QCOMPARE(text, QStringLiteral("Request failed (HTTP 307)."));
    // The failure may be reported before a followed redirect would have reached the recorder. The
    // 200 ms give such a request time to show up, without which an empty record would prove
    // little.
    QTest::qWait(200);
    QVERIFY(m_server->recorded().isEmpty());
}

// Credentials written into the address never reach the server or the log.
void TestAccountRoutes::noCredentialsFromTheAddress()
{
    const QString ca = m_dir.filePath(QStringLiteral("fake-ca-2.pem"));
    FakeCloudServer secure;
    QString error;
    QVERIFY2(secure.startAccounts(&error, ca), qPrintable(error));
    // As in tls(), the certificate has to be in the default configuration before useBase() builds
    // the client, and the former configuration is put back once the replies are in.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusted = before;
    trusted.addCaCertificates(QSslCertificate::fromPath(ca));
    QSslConfiguration::setDefaultConfiguration(trusted);

    useBase(QStringLiteral("https://user:pw@127.0.0.1:%1").arg(secure.port()));
    // Set after useBase(), which makes a new settings object; preferences set before it would be
    // lost with the old one.
    m_settings->setPreference(QStringLiteral("rpc_file_logger_enabled"), true);
    const QString folder = m_dir.filePath(QStringLiteral("rpc-credentials"));
    m_settings->setPreference(QStringLiteral("rpc_file_logger_folder"), folder);

    QSignalSpy me(m_client.get(), &ApiClient::meFinished);
    QSignalSpy prefs(m_client.get(), &ApiClient::preferencesFinished);
    m_client->fetchMe(kToken);
    m_client->fetchPreferences(kToken);
    QVERIFY(TestSupport::waitForSignals(me));
    QVERIFY(TestSupport::waitForSignals(prefs));
    QSslConfiguration::setDefaultConfiguration(before);
    QVERIFY2(me.first().first().value<AuthResult>().ok, qPrintable(me.first().first().value<AuthResult>().error));

    const QList<QJsonObject> log = secure.log();
    int requests = 0;
    for (const QJsonObject &entry : log) {
        // The fake's log also holds entries that are not requests. Those with a "route" are
        // requests, and they alone are counted and checked.
        if (!entry.contains(QStringLiteral("route")))
            continue;
        ++requests;
        // Searching the entry's whole JSON text covers the headers, the route and the body in one
        // go.
        const QByteArray text = QJsonDocument(entry).toJson();
        QVERIFY2(!text.contains("user:pw") && !text.contains("dXNlcjpwdw"), text.constData());
        // Basic is the scheme an HTTP client would normally build from a name and password in the
        // address; the bearer token must be sent in its place.
        QVERIFY(!loggedHeader(entry, QStringLiteral("Authorization")).startsWith(QLatin1String("Basic")));
    }
    // One fetchMe() and one fetchPreferences() make 2. The count guards the loop above, whose
    // checks would pass without looking at anything if the log were empty.
    QCOMPARE(requests, 2);
    const QString lines = todaysLog(folder);
    QVERIFY(!lines.isEmpty());
    QVERIFY2(!lines.contains(QLatin1String("user:pw")), qPrintable(lines));
}

// Makes eight calls with the RPC file log turned on and checks which of them are written and in
// what form. The five on preferences, health, inbox and ack must appear; the session calls and the
// model list must not.
void TestAccountRoutes::rpcLog()
{
    m_settings->setPreference(QStringLiteral("rpc_file_logger_enabled"), true);
    // The current time in milliseconds gives the folder a name of its own, so the line count is
    // not raised by an earlier log.
    const QString folder = m_dir.filePath(QStringLiteral("rpc-%1").arg(QDateTime::currentMSecsSinceEpoch()));
    m_settings->setPreference(QStringLiteral("rpc_file_logger_folder"), folder);

    int answered = 0;
    connect(m_client.get(), &ApiClient::preferencesFinished, this, [&] { ++answered; });
    connect(m_client.get(), &ApiClient::diagnosticsFinished, this, [&] { ++answered; });
    connect(m_client.get(), &ApiClient::productInboxFinished, this, [&] { ++answered; });
    connect(m_client.get(), &ApiClient::productAckFinished, this, [&] { ++answered; });
    connect(m_client.get(), &ApiClient::meFinished, this, [&] { ++answered; });
    connect(m_client.get(), &ApiClient::modelsFinished, this, [&] { ++answered; });
    connect(m_client.get(), &ApiClient::refreshFinished, this, [&] { ++answered; });
    for (Route r : {Route::PrefsGet, Route::PrefsPatch, Route::Ping, Route::Inbox, Route::Ack, Route::Me,
                    Route::Models, Route::Refresh})
        call(r);
    // The file is read after all eight answers are in. Waiting for just the five expected lines
    // could miss an unwanted sixth written later.
    QVERIFY(TestSupport::waitFor([&] { return answered == 8; }));

    const QStringList lines = todaysLog(folder).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    QStringList methods;
    for (const QString &line : lines) {
        QVERIFY2(!line.contains(kToken) && !line.contains(QLatin1String("Authorization")), qPrintable(line));
        // Fields are separated by single spaces. Field 1 is the method, field 2 the full address
        // and field 3 the status; field 0 is not checked. Method and path are joined for the
        // comparison, for example "GET /health".
        const QStringList fields = line.split(QLatin1Char(' '));
        QVERIFY(fields.size() >= 4);
        methods.append(fields.at(1) + QLatin1Char(' ') + QUrl(fields.at(2)).path());
        QVERIFY(fields.at(2).startsWith(m_server->baseUrl()));
        QVERIFY(fields.at(3).toInt() >= 200);
    }
    // The eight requests run side by side and may be answered in any order, so the lines are
    // sorted before they are compared with a list that is itself in sorted order.
    methods.sort();
    QCOMPARE(methods, (QStringList{"GET /api/v1/account/preferences", "GET /api/v1/notifications/inbox",
                                   "GET /health", "PATCH /api/v1/account/preferences",
                                   "POST /api/v1/notifications/42/ack"}));
}

// Runs the tests on a QCoreApplication, so no display is needed. The .moc file included below is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAccountRoutes)
#include "tst_account_routes.moc"
