/*
 * Checks the account API client and the RPC file logger by way of the settings each row builds,
 * without sending a request to a server. The client tests look at the prepared request, at the
 * signals emitted when a route is refused, and at the static parsers that turn a body and a status
 * into a message, a code or an AuthResult. The logger tests set preferences first, call
 * PrefRuntime::logRpc, then read the day's file back and compare the text after the timestamp. One
 * logger row starts this same executable again under a shifted clock; main sees an environment
 * variable and runs the two-line child instead of the suite.
 */
#include "account/ApiClient.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"

#include "AccountTestSupport.h"
#include "support/TestSupport.h"

#include <QThread>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Compared word for word with what the client reports, so a change to either refusal text has to
// be made here as well.
const QString kHttpsText = QStringLiteral(
    "HTTPS is required for remote vorlix-server addresses. Loopback HTTP is allowed.");
const QString kDomainsText = QStringLiteral("API host is not in the required domains list.");

// Returns the whole log file for today's date in the folder, for example 20260131.log. A missing
// or unreadable file gives an empty array, so the caller's comparison fails with that rather than
// with an open error.
QByteArray rpcLog(const QString &folder)
{
    QFile file(folder + QLatin1Char('/') + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))
               + QStringLiteral(".log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs the private slots in declaration order and feeds each one the rows of the slot with
// the same name plus _data. Q_OBJECT in a .cpp file is why the generated .moc is included at the
// end.
class TestApiClient : public QObject
{
    Q_OBJECT

private slots:
    void frame_data();
    void frame();
    void refusedRoutesEmitBeforeReturning();
    void headers_data();
    void headers();
    void errorMessage_data();
    void errorMessage();
    void authPayload_data();
    void authPayload();
    void rpcLogLines_data();
    void rpcLogLines();
    void rpcLogOffWritesNothing();
    void rpcLogRedactsWithLeakDetectionOff_data();
    void rpcLogRedactsWithLeakDetectionOff();

private:
    // Kept out of the slots so that Qt Test doesn't run it by itself; the "after midnight" row of
    // rpcLogLines calls it.
    void midnightStartsANewFile();
    // Shared by the tests as the directory handed to accountSettings, and removed when the test
    // object is destroyed.
    QTemporaryDir m_dir;
};

// An empty refusal column means the request must be prepared and url is what it must hold;
// otherwise url is unused and refusal is the exact reason expected.
void TestApiClient::frame_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QStringList>("domains");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("url");

    const QString me = QStringLiteral("/api/v1/auth/me");
    QTest::newRow("https any host") << "https://cloud.example.org" << QStringList() << QString()
                                    << "https://cloud.example.org" + me;
    QTest::newRow("http localhost") << "http://localhost:8000" << QStringList() << QString()
                                    << "http://localhost:8000" + me;
    // QUrl lowercases the host, so the expected address differs in case from the configured base.
    QTest::newRow("http LOCALHOST") << "http://LocalHost:8000" << QStringList() << QString()
                                    << "http://localhost:8000" + me;
    QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:9" << QStringList() << QString()
                                    << "http://127.0.0.1:9" + me;
    QTest::newRow("http [::1]") << "http://[::1]:9" << QStringList() << QString()
                                << "http://[::1]:9" + me;
    QTest::newRow("http remote host") << "http://cloud.example.org" << QStringList() << kHttpsText
                                      << QString();
    // The host only begins with the loopback address. A prefix comparison would let plain HTTP
    // through to a remote name, so this row pins a match on the whole host.
    QTest::newRow("loopback look-alike") << "http://127.0.0.1.example.org" << QStringList()
                                         << kHttpsText << QString();
    // A base that can't be parsed or that has no host gets the HTTPS text too; there is no
    // separate message for a malformed address.
    QTest::newRow("unparsable") << "http://exa mple.org:port" << QStringList() << kHttpsText
                                << QString();
    QTest::newRow("no host") << "https://" << QStringList() << kHttpsText << QString();
    // The loopback exception covers the http scheme only: the same host under ftp is refused.
    QTest::newRow("other scheme") << "ftp://127.0.0.1" << QStringList() << kHttpsText << QString();
    // HTTPS alone isn't enough once a domains list is set. The host has to match an entry, and
    // "*.vorlix.example" matches the subdomain api.vorlix.example.
    QTest::newRow("domains miss") << "https://cloud.example.org" << QStringList{"vorlix.example"}
                                  << kDomainsText << QString();
    QTest::newRow("domains match") << "https://api.vorlix.example" << QStringList{"*.vorlix.example"}
                                   << QString() << "https://api.vorlix.example" + me;
    QTest::newRow("trailing slash") << "https://cloud.example.org/" << QStringList() << QString()
                                    << "https://cloud.example.org/" + me;
}

void TestApiClient::frame()
{
    QFETCH(QString, base);
    QFETCH(QStringList, domains);
    QFETCH(QString, refusal);
    QFETCH(QString, url);

    auto settings = accountSettings(m_dir, base);
    // Rows without domains leave the preference unset, so they test the client with its default
    // rather than with an empty list stored.
    if (!domains.isEmpty())
        settings->setPreference(QStringLiteral("required_domains"), domains);
    ApiClient client(settings.get());
    QNetworkRequest request;
    // A marker that shows whether prepareRequest writes to the reason: on success it must still be
    // "untouched", on refusal it must be replaced by the refusal text.
    QString why = QStringLiteral("untouched");
    const bool ok = client.prepareRequest(&request, QStringLiteral("/api/v1/auth/me"), &why);
    QCOMPARE(ok, refusal.isEmpty());
    if (ok) {
        QCOMPARE(why, QStringLiteral("untouched"));
        QCOMPARE(request.url().toString(), url);
        // The timeout is in milliseconds. The manual policy means Qt hands a redirect back to the
        // caller instead of following it, so the host checked here is the one the request goes to.
        QCOMPARE(request.transferTimeout(), 20000);
        QCOMPARE(request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
                 int(QNetworkRequest::ManualRedirectPolicy));
    } else {
        QCOMPARE(why, refusal);
    }
}

// Every route refused by the frame reports through its signal before the call returns.
void TestApiClient::refusedRoutesEmitBeforeReturning()
{
    // Plain HTTP to a remote host is refused for each route, so no reply is needed and the signal
    // must come from inside the call itself.
    auto settings = accountSettings(m_dir, QStringLiteral("http://cloud.example.org"));
    ApiClient client(settings.get());
    QSignalSpy me(&client, &ApiClient::meFinished);
    QSignalSpy refresh(&client, &ApiClient::refreshFinished);
    QSignalSpy poll(&client, &ApiClient::desktopAuthPollFinished);
    QSignalSpy logout(&client, &ApiClient::logoutFinished);
    QSignalSpy models(&client, &ApiClient::modelsFinished);
    QSignalSpy prefs(&client, &ApiClient::preferencesFinished);
    QSignalSpy inbox(&client, &ApiClient::productInboxFinished);
    QSignalSpy ack(&client, &ApiClient::productAckFinished);
    QSignalSpy diag(&client, &ApiClient::diagnosticsFinished);

    // The count is read straight after each call, with no event loop in between. A queued or
    // delayed emission would still show 0 here.
    client.fetchMe(QStringLiteral("t"));
    QCOMPARE(me.count(), 1);
    client.refreshSession(QStringLiteral("r"));
    QCOMPARE(refresh.count(), 1);
    client.pollDesktopAuth(QStringLiteral("u"), QStringLiteral("v"));
    QCOMPARE(poll.count(), 1);
    client.logoutRemote(QStringLiteral("t"), QStringLiteral("r"));
    QCOMPARE(logout.count(), 1);
    client.fetchModels(QStringLiteral("t"));
    QCOMPARE(models.count(), 1);
    client.fetchPreferences(QStringLiteral("t"));
    // Fetching and patching preferences report through the same signal, which is why the count is
    // 2 after the pair.
    client.patchPreferences(QStringLiteral("t"), {});
    QCOMPARE(prefs.count(), 2);
    client.fetchProductInbox(QStringLiteral("t"));
    QCOMPARE(inbox.count(), 1);
    client.ackProductNotification(QStringLiteral("t"), 42, QStringLiteral("clicked"));
    QCOMPARE(ack.count(), 1);
    client.pingDiagnostics();
    QCOMPARE(diag.count(), 1);

    // A refused call still delivers a full result: isActive stays true, so a refusal isn't
    // mistaken for a deactivated account, and statusCode is 0 because no HTTP answer exists.
    const AuthResult auth = me.first().first().value<AuthResult>();
    QVERIFY(!auth.ok);
    QVERIFY(auth.isActive);
    QCOMPARE(auth.error, kHttpsText);
    QCOMPARE(auth.statusCode, 0);
    QCOMPARE(logout.first().first().toBool(), false);
    QCOMPARE(models.first().first().value<ModelsResult>().error, kHttpsText);
    QCOMPARE(prefs.first().first().value<PreferencesResult>().error, kHttpsText);
    QCOMPARE(inbox.first().first().value<ProductInboxResult>().error, kHttpsText);
    // The acknowledgement signal repeats the id and the action of the call, so a receiver can tell
    // which notification failed without keeping its own record.
    QCOMPARE(ack.first().at(0).toBool(), false);
    QCOMPARE(ack.first().at(1).toLongLong(), 42);
    QCOMPARE(ack.first().at(2).toString(), QStringLiteral("clicked"));
    QCOMPARE(ack.first().at(3).toString(), kHttpsText);
    const DiagnosticsResult d = diag.first().first().value<DiagnosticsResult>();
    QVERIFY(!d.ok);
    QCOMPARE(d.elapsedMs, 0);
    QCOMPARE(d.message, kHttpsText);

    // A receiver connected after the call misses the emission: nothing is queued.
    QCoreApplication::processEvents();
    // Still 1 after the pending events have run, so the direct emission isn't followed by a
    // second, queued one.
    QCOMPARE(me.count(), 1);
}

// The locale sent is reduced to "fa" or "en": "FA_ir" becomes "fa" whatever its case and region,
// and a language outside the two, such as "de", becomes "en". An empty application version falls
// back to 3.1.2, while a set one is sent unchanged.
void TestApiClient::headers_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("appVersion");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("version");

    QTest::newRow("FA_ir") << "FA_ir" << "3.1.2" << "fa" << "3.1.2";
    QTest::newRow("fa") << "fa" << "3.1.2" << "fa" << "3.1.2";
    QTest::newRow("en") << "en" << "3.1.2" << "en" << "3.1.2";
    QTest::newRow("de") << "de" << "3.1.2" << "en" << "3.1.2";
    QTest::newRow("empty version") << "en" << "" << "en" << "3.1.2";
    QTest::newRow("own version") << "en" << "4.0.0-dev" << "en" << "4.0.0-dev";
}

void TestApiClient::headers()
{
    QFETCH(QString, language);
    QFETCH(QString, appVersion);
    QFETCH(QString, locale);
    QFETCH(QString, version);

    // The version belongs to the whole process, not to the client, so it is set before the request
    // is prepared and cleared at the end of the row.
    QCoreApplication::setApplicationVersion(appVersion);
    auto settings = accountSettings(m_dir, QStringLiteral("https://cloud.example.org"));
    settings->setLanguage(language);
    ApiClient client(settings.get());
    QNetworkRequest request;
    // The reason pointer may be null when the caller doesn't want the text.
    QVERIFY(client.prepareRequest(&request, QStringLiteral("/health"), nullptr));
    QCOMPARE(request.header(QNetworkRequest::UserAgentHeader).toString(), "Vorlix/" + version);
    QCOMPARE(request.rawHeader("X-Vorlix-App-Version"), version.toUtf8());
    QCOMPARE(request.rawHeader("X-Vorlix-Locale"), locale.toUtf8());
    // Fixed to "linux", so this comparison holds only on that platform.
    QCOMPARE(request.rawHeader("X-Vorlix-OS"), QByteArray("linux"));
    QCoreApplication::setApplicationVersion(QString());
}

// The rows give the order of choice for the message: a usable detail from the body first, then a
// text chosen by status. The code comes only from a detail object and is empty otherwise.
void TestApiClient::errorMessage_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("code");

    QTest::newRow("detail string 401") << QByteArray(R"({"detail":"Account locked"})") << 401
                                       << "Account locked" << "";
    // An empty detail string counts as an answer: the message stays empty and the status text for
    // 500 isn't used.
    QTest::newRow("detail empty string") << QByteArray(R"({"detail":""})") << 500 << "" << "";
    QTest::newRow("detail object with message")
        << QByteArray(R"({"detail":{"code":"invalid_refresh","message":"Sign in again"}})") << 401
        << "Sign in again" << "invalid_refresh";
    // The two parts are found separately. The code is taken from the object, while the missing
    // message is filled with the text for 401.
    QTest::newRow("detail object code only") << QByteArray(R"({"detail":{"code":"pending"}})") << 401
                                             << "Invalid email or password." << "pending";
    // A validation error lists several entries; only the msg of the first is shown. With an empty
    // list the text falls back to the one that names the status.
    QTest::newRow("detail array 422") << QByteArray(R"({"detail":[{"msg":"field required"},{"msg":"x"}]})")
                                      << 422 << "field required" << "";
    QTest::newRow("detail empty array 422") << QByteArray(R"({"detail":[]})") << 422
                                            << "Request failed (HTTP 422)." << "";
    QTest::newRow("no detail 409") << QByteArray("{}") << 409 << "Unable to create this account." << "";
    QTest::newRow("no body 429") << QByteArray() << 429 << "Too many attempts. Try again later." << "";
    QTest::newRow("status 0") << QByteArray() << 0 << "Unexpected server response." << "";
    QTest::newRow("negative status") << QByteArray() << -1 << "Unexpected server response." << "";
    QTest::newRow("not json 503") << QByteArray("<html>") << 503 << "Request failed (HTTP 503)." << "";
    // Valid JSON whose top level isn't an object is treated like a body with no detail, even
    // though the word occurs in it.
    QTest::newRow("array body") << QByteArray(R"(["detail"])") << 400 << "Request failed (HTTP 400)."
                                << "";
    QTest::newRow("detail number") << QByteArray(R"({"detail":5})") << 401
                                   << "Invalid email or password." << "";
}

void TestApiClient::errorMessage()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, code);
    QCOMPARE(ApiClient::extractErrorMessage(body, status), message);
    QCOMPARE(ApiClient::extractErrorCode(body), code);
}

// userForm picks the parser: false for a token answer with a nested user object, true for an
// answer whose top level is the user. The remaining columns are the fields expected in the
// AuthResult.
void TestApiClient::authPayload_data()
{
    QTest::addColumn<bool>("userForm");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("accessToken");
    QTest::addColumn<int>("expiresIn");
    QTest::addColumn<int>("userId");
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("isActive");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("code");

    const QByteArray tokens = R"({"access_token":"a","refresh_token":"r","expires_in":3600,)"
                              R"("user":{"id":7,"email":"u@x","full_name":"U","is_active":false}})";
    QTest::newRow("token form") << false << tokens << 200 << true << "a" << 3600 << 7 << "u@x"
                                << false << "" << "";
    // A number sent as a string isn't converted: "3600" gives 0. With no user object the id is 0,
    // the email is empty and isActive is true.
    QTest::newRow("expires_in as string")
        << false << QByteArray(R"({"access_token":"a","expires_in":"3600"})") << 200 << true << "a"
        << 0 << 0 << "" << true << "" << "";
    // Success depends on the status and on having a body to parse, not on the token: "{}" with 200
    // is ok with an empty access token, while an empty body with 200 isn't ok and carries no error
    // text.
    QTest::newRow("empty object") << false << QByteArray("{}") << 200 << true << "" << 0 << 0 << ""
                                  << true << "" << "";
    QTest::newRow("empty body") << false << QByteArray() << 200 << false << "" << 0 << 0 << "" << true
                                << "" << "";
    QTest::newRow("201 counts as success") << false << QByteArray(R"({"access_token":"a"})") << 201
                                           << true << "a" << 0 << 0 << "" << true << "" << "";
    QTest::newRow("401 detail object")
        << false << QByteArray(R"({"detail":{"code":"invalid_refresh","message":"expired"}})") << 401
        << false << "" << 0 << 0 << "" << true << "expired" << "invalid_refresh";
    // The id comes from the top level, so 9 wins over the nested 1, and the access token in the
    // same body is left out of the result.
    QTest::newRow("user form ignores tokens")
        << true << QByteArray(R"({"access_token":"a","id":9,"email":"me@x","user":{"id":1}})") << 200
        << true << "" << 0 << 9 << "me@x" << true << "" << "";
    // Wrongly typed members fall back to their defaults one by one and don't make the parse fail;
    // "no" for is_active therefore leaves true.
    QTest::newRow("user form wrong types")
        << true << QByteArray(R"({"id":"9","email":5,"is_active":"no"})") << 200 << true << "" << 0
        << 0 << "" << true << "" << "";
}

void TestApiClient::authPayload()
{
    QFETCH(bool, userForm);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const AuthResult r = userForm ? ApiClient::parseMePayload(body, status)
                                  : ApiClient::parseAuthPayload(body, status);
    // QTEST compares the value with the column of that name in the current row. The status isn't a
    // column to expect but an input that must come back unchanged.
    QTEST(r.ok, "ok");
    QTEST(r.accessToken, "accessToken");
    QTEST(r.expiresIn, "expiresIn");
    QTEST(r.userId, "userId");
    QTEST(r.email, "email");
    QTEST(r.isActive, "isActive");
    QTEST(r.error, "error");
    QTEST(r.errorCode, "code");
    QCOMPARE(r.statusCode, status);
}

// tail is the text expected after the timestamp. An empty tail means that the exact text isn't
// compared, only that the secret is absent. "OWN" and "MIDNIGHT" are markers that rpcLogLines
// resolves, since a temporary path isn't known when the rows are built.
void TestApiClient::rpcLogLines_data()
{
    QTest::addColumn<QString>("folderPref");
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("tail");

    const QUrl url(QStringLiteral("https://cloud.example.org/health?x=1"));
    // With no body the line ends right after the status, without a trailing space.
    QTest::newRow("empty body") << "" << url << QByteArray()
                                << QByteArray(" GET https://cloud.example.org/health?x=1 200\n");
    // Each line feed in the body becomes a space, so "a\nb\n" is logged as "a b " and the record
    // stays on one line.
    QTest::newRow("line feeds") << "" << url << QByteArray("a\nb\n")
                                << QByteArray(" GET https://cloud.example.org/health?x=1 200 a b \n");
    // The body is cut to 400 bytes: 1000 go in, 400 come out, then the line feed.
    QTest::newRow("long body") << "" << url << QByteArray(1000, 'z')
                               << " GET https://cloud.example.org/health?x=1 200 " + QByteArray(400, 'z')
                                      + "\n";
    // A folder of blanks counts as unset and leads to the default folder.
    QTest::newRow("blank folder") << "   " << url << QByteArray("ok")
                                  << QByteArray(" GET https://cloud.example.org/health?x=1 200 ok\n");
    QTest::newRow("own folder") << "OWN" << url << QByteArray("ok")
                                << QByteArray(" GET https://cloud.example.org/health?x=1 200 ok\n");
    // The user name and password are dropped from the logged address.
    QTest::newRow("user information") << "" << QUrl(QStringLiteral("https://user:pw@cloud.example.org/health"))
                                      << QByteArray() << QByteArray(" GET https://cloud.example.org/health 200\n");
    QTest::newRow("secret in body") << "" << url << QByteArray(R"({"access_token":"sk-abcdefghijklmnopqrstuvwx"})")
                                    << QByteArray();
    // Only the value is replaced; the item's name and the other items stay, so the line still
    // shows which call was made.
    QTest::newRow("secret query item")
        << "" << QUrl(QStringLiteral("https://cloud.example.org/health?access_token=abc&x=1")) << QByteArray()
        << QByteArray(" GET https://cloud.example.org/health?access_token=[redacted]&x=1 200\n");
    QTest::newRow("api key in a JSON body")
        << "" << url << QByteArray(R"({"api_key":"k1","n":1})")
        << QByteArray(R"( GET https://cloud.example.org/health?x=1 200 {"api_key":"[redacted]","n":1})" "\n");
    // 1 + 500 two-byte characters: byte 400 is the second half of one, so the cut stops before it.
    const QByteArray persian = QByteArray("a") + QString(500, QChar(0x0634)).toUtf8();
    // One byte for the "a" and 199 whole characters of two bytes make 399; the next character
    // would end at 401, past the limit of 400.
    QTest::newRow("Persian body cut at a character")
        << "" << url << persian
        << " GET https://cloud.example.org/health?x=1 200 " + persian.left(399) + "\n";
    // The routes pass the first 200 bytes, which can end with half a character.
    const QByteArray halved = QString(150, QChar(0x0634)).toUtf8().left(199);
    // 199 bytes hold 99 whole characters, 198 bytes, and one half. The body is below the 400
    // limit, so it is the broken end itself that has to be dropped.
    QTest::newRow("body handed over cut inside a character")
        << "" << url << halved << " GET https://cloud.example.org/health?x=1 200 " + halved.left(198) + "\n";
    // Logged by a child whose clock passes midnight between two calls.
    QTest::newRow("after midnight") << "MIDNIGHT" << url << QByteArray() << QByteArray();
}

void TestApiClient::rpcLogLines()
{
    QFETCH(QString, folderPref);
    QFETCH(QUrl, url);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, tail);

    // Returns at once because a skip or a failed check inside the helper leaves only the helper;
    // the rest of this function must not run for that row.
    if (folderPref == u"MIDNIGHT") {
        midnightStartsANewFile();
        return;
    }
    QTemporaryDir data;
    // Moves the standard locations to Qt's test directories, so the default-folder rows don't
    // touch the real application data. It has to come before the location is asked for below.
    QStandardPaths::setTestModeEnabled(true);
    auto settings = accountSettings(m_dir, QStringLiteral("https://cloud.example.org"));
    settings->setPreference(QStringLiteral("rpc_file_logger_enabled"), true);
    const QString own = data.filePath(QStringLiteral("own-logs"));
    settings->setPreference(QStringLiteral("rpc_file_logger_folder"),
                            folderPref == u"OWN" ? own : folderPref);
    const QString folder = folderPref == u"OWN"
                               ? own
                               : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                     + QStringLiteral("/rpc-logs");
    // Most rows share the default folder and the logger adds to the day's file, so a line left by
    // an earlier row would break the check for exactly one line.
    QFile::remove(folder + QLatin1Char('/') + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))
                  + QStringLiteral(".log"));

    PrefRuntime::logRpc(QStringLiteral("GET"), url, 200, body);
    const QByteArray line = rpcLog(folder);
    QVERIFY2(line.endsWith('\n') && line.count('\n') == 1, line.constData());
    // "2026-01-31T14:05:09" then the fields.
    QVERIFY(QDateTime::fromString(QString::fromLatin1(line.left(19)), Qt::ISODate).isValid());
    // Failing to find the secret is enough here; how the body is rewritten is left open.
    if (tail.isEmpty()) {
        QVERIFY2(!line.contains("sk-abcdefghijklmnopqrstuvwx"), line.constData());
    } else {
        QCOMPARE(line.mid(19), tail);
    }
    // Decoding replaces invalid bytes with U+FFFD, which encodes to other bytes, so the round trip
    // is equal only when the line is valid UTF-8. This catches a cut inside a character.
    QVERIFY(QString::fromUtf8(line).toUtf8() == line);
    // QFile's permission values are hexadecimal digits for owner, user, group and other. The mask
    // drops the owner digit and keeps the rest, so any group or other right makes the comparison
    // fail. A folder the user names is not checked.
    if (folderPref != u"OWN") {
        // The default folder and its files are the user's alone.
        QCOMPARE(QFileInfo(folder).permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
        const QString day = folder + QLatin1Char('/') + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))
                            + QStringLiteral(".log");
        QCOMPARE(QFileInfo(day).permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser);
    }
}

// A child whose clock starts a second before midnight logs once, waits for the next day
// and logs again: the second line starts the next day's file.
void TestApiClient::midnightStartsANewFile()
{
    // The clock has to be shifted from outside the process, so the test depends on this tool and
    // is skipped without it.
    if (QStandardPaths::findExecutable(QStringLiteral("faketime")).isEmpty())
        QSKIP("faketime is not installed");
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    // libfaketime's clock hooks recurse into the sanitizer's own ones before either is set up.
    QSKIP("faketime cannot be preloaded into a sanitized program");
#endif
#endif
    QTemporaryDir data;
    QVERIFY(data.isValid());
    const QString folder = data.filePath(QStringLiteral("logs"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This variable makes main run rpcLogChild, and its value is the folder the child logs to. The
    // settings path lies in the same temporary directory, which must outlive the run because the
    // files are read afterwards.
    env.insert(QStringLiteral("VORLIX_RPC_LOG_CHILD"), folder);
    env.insert(QStringLiteral("VORLIX_SETTINGS_INI"), data.filePath(QStringLiteral("child.ini")));
    // The leading @ sets a starting time from which the clock runs on, rather than one frozen
    // moment, so the child does reach midnight. The limit of 30000 ms is well above the child's
    // own wait of about 5 seconds.
    const TestSupport::ProcessResult run = TestSupport::runProcess(
        QStringLiteral("faketime"),
        {QStringLiteral("-f"), QStringLiteral("@2026-01-31 23:59:59"), QCoreApplication::applicationFilePath()},
        env, QByteArray(), 30000);
    QVERIFY2(run.started && !run.timedOut && run.exitCode == 0, (run.out + run.err).constData());
    QFile before(folder + QStringLiteral("/20260131.log"));
    QFile after(folder + QStringLiteral("/20260201.log"));
    QVERIFY(before.open(QIODevice::ReadOnly));
    QVERIFY(after.open(QIODevice::ReadOnly));
    const QByteArray first = before.readAll();
    const QByteArray second = after.readAll();
    // The seconds are left out of the comparison because they depend on how fast the child starts.
    QVERIFY2(first.startsWith("2026-01-31T23:59:") && first.endsWith(" 200 one\n"), first.constData());
    QVERIFY2(second.startsWith("2026-02-01T00:00:") && second.endsWith(" 200 two\n"), second.constData());
}

namespace {

// The child of midnightStartsANewFile: two lines, one on each side of midnight.
int rpcLogChild(int argc, char **argv, const QString &folder)
{
    // The child builds its own application object, which is why main calls this before creating
    // one.
    QCoreApplication app(argc, argv);
    AppSettings settings;
    settings.setPreference(QStringLiteral("rpc_file_logger_enabled"), true);
    settings.setPreference(QStringLiteral("rpc_file_logger_folder"), folder);
    const QUrl url(QStringLiteral("https://cloud.example.org/health"));
    const QDate first = QDate::currentDate();
    PrefRuntime::logRpc(QStringLiteral("GET"), url, 200, "one");
    // Polls every 100 ms, at most 50 times, until the date changes. If it never does, the exit
    // code is 2 and the parent's check for 0 fails with the child's output.
    for (int i = 0; i < 50 && QDate::currentDate() == first; ++i)
        QThread::msleep(100);
    PrefRuntime::logRpc(QStringLiteral("GET"), url, 200, "two");
    return QDate::currentDate() == first ? 2 : 0;
}

} // namespace

void TestApiClient::rpcLogOffWritesNothing()
{
    QStandardPaths::setTestModeEnabled(true);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                           + QStringLiteral("/rpc-logs");
    // Other tests log to this default folder. It is removed first so that finding it afterwards
    // could only mean this call created it.
    QDir(folder).removeRecursively();
    // The logger preference isn't set, so this checks the default: off, with not even the folder
    // made.
    auto settings = accountSettings(m_dir, QStringLiteral("https://cloud.example.org"));
    PrefRuntime::logRpc(QStringLiteral("GET"), QUrl(QStringLiteral("https://x.org/")), 200, "b");
    QVERIFY(!QFileInfo::exists(folder));
}

// Leak detection governs tool results only: a log line never keeps a secret.
void TestApiClient::rpcLogRedactsWithLeakDetectionOff_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("logged");
    QTest::newRow("secret-named member") << QByteArray(R"({"api_key":"k1","n":1})")
                                         << QByteArray(R"({"api_key":"[redacted]","n":1})");
    // The redaction reaches inside a JSON string: only the word after "password=" goes, while the
    // rest of the sentence and the JSON around it survive. The next row expects the same for plain
    // text with a colon.
    QTest::newRow("secret in a JSON string") << QByteArray(R"({"detail":"password=hunter2 refused"})")
                                             << QByteArray(R"({"detail":"password=[redacted] refused"})");
    QTest::newRow("secret in a text body") << QByteArray("bad token: abc123")
                                           << QByteArray("bad token: [redacted]");
}

void TestApiClient::rpcLogRedactsWithLeakDetectionOff()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, logged);
    QTemporaryDir data;
    QVERIFY(data.isValid());
    auto settings = accountSettings(m_dir, QStringLiteral("https://cloud.example.org"));
    // Switched off on purpose, to show that the redaction in the log doesn't hang on this
    // preference.
    settings->setPreference(QStringLiteral("leak_detection"), false);
    settings->setPreference(QStringLiteral("rpc_file_logger_enabled"), true);
    const QString folder = data.filePath(QStringLiteral("logs"));
    settings->setPreference(QStringLiteral("rpc_file_logger_folder"), folder);
    PrefRuntime::logRpc(QStringLiteral("POST"), QUrl(QStringLiteral("https://cloud.example.org/v1/x")), 401, body);
    // The first 19 characters are the timestamp, which varies; everything after it must match
    // exactly, including the method and the status passed in.
    QCOMPARE(rpcLog(folder).mid(19), " POST https://cloud.example.org/v1/x 401 " + logged + "\n");
}

int main(int argc, char **argv)
{
    // Read before any application object exists, since a process may have only one
    // QCoreApplication and the child creates its own. Unset or empty means a normal test run.
    const QString child = qEnvironmentVariable("VORLIX_RPC_LOG_CHILD");
    if (!child.isEmpty())
        return rpcLogChild(argc, argv, child);
    QCoreApplication app(argc, argv);
    TestApiClient test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_api_client.moc"
