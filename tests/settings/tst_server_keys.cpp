// Cloud server, Local API and session keys.
#include "SettingsProbe.h"

#include "settings/SecureStore.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

namespace {

// The tests write these keys directly to plant values that the setters would clean up or ignore.
const QString kCustomKey = QStringLiteral("network/customApiBaseUrlEnabled");
const QString kUrlKey = QStringLiteral("network/apiBaseUrl");

} // namespace

// init() and cleanup() run around each data row, not just each test. The rows of setPort() depend
// on that: "in range" stores 8080, and the next row expects the key to be absent again.
class TestServerKeys : public QObject
{
    Q_OBJECT
private:
    SettingsFixture m_fx;
    // Asks the fixture on each call rather than holding a reference, since the fixture is closed
    // and opened again between rows.
    ProbeSettings &s() { return m_fx.settings(); }

private slots:
    void initTestCase() { SettingsFixture::setIdentity(); }
    void init() { m_fx.open(); }
    void cleanup() { m_fx.close(); }

    void trustedUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("https, any host") << "https://models.example.org/v1" << true;
        QTest::newRow("https in capitals") << "HTTPS://MODELS.EXAMPLE.ORG" << true;
        QTest::newRow("http to localhost with a port") << "http://localhost:8080/x" << true;
        QTest::newRow("http to localhost in capitals") << "HTTP://LOCALHOST" << true;
        QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1" << true;
        QTest::newRow("http to [::1]") << "http://[::1]:9000/" << true;
        QTest::newRow("http to 127.0.0.2") << "http://127.0.0.2" << false;
        QTest::newRow("http to another host") << "http://example.org" << false;
        // Fails if the host is matched by its beginning instead of as a whole.
        QTest::newRow("http to a look-alike of localhost") << "http://localhost.example.org" << false;
        QTest::newRow("ftp to localhost") << "ftp://localhost" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("https without a host") << "https:///path" << false;
        // To a URL parser "localhost" is the scheme here and "8080" the path, so there is no host
        // to accept.
        QTest::newRow("no scheme") << "localhost:8080" << false;
    }

    void trustedUrls()
    {
        QFETCH(QString, url);
        QFETCH(bool, trusted);
        QCOMPARE(AppSettings::isTrustedApiUrl(url), trusted);
    }

    void switchOffKeepsTheBuiltInUrl()
    {
        // Planted past the setter, which ignores URLs while the switch is off. The getter has to
        // return the built-in URL although another one is stored.
        s().writeValue(kUrlKey, QStringLiteral("https://models.example.org"));
        QVERIFY(!s().customApiBaseUrlEnabled());
        QCOMPARE(s().apiBaseUrl(), AppSettings::defaultApiBaseUrl());
        QSignalSpy spy(&s(), &AppSettings::apiBaseUrlChanged);
        s().setApiBaseUrl(QStringLiteral("https://other.example.org"));
        // With the switch off the setter neither signals nor stores, so the planted URL is still
        // there afterwards.
        QCOMPARE(spy.count(), 0);
        QCOMPARE(s().readValue(kUrlKey).toString(), QStringLiteral("https://models.example.org"));
        QVERIFY(s().isApiUrlTrusted());
    }

    void customUrl_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("emits"); // over both calls
        // Blanks are trimmed and both slashes go, not just the last one. The null second value
        // means that no second call is made.
        QTest::newRow("blanks and two trailing slashes")
            << "  https://models.example.org/v1//  " << QString() << "https://models.example.org/v1" << 1;
        // The second URL loses its slash before it is compared, so it equals the first and the
        // count stays at 1.
        QTest::newRow("the same URL again emits nothing")
            << "https://models.example.org" << "https://models.example.org/"
            << "https://models.example.org" << 1;
        // The first call moves away from the built-in URL and the blank one moves back to it,
        // which makes two signals.
        QTest::newRow("empty stores the built-in URL")
            << "https://models.example.org" << "   " << AppSettings::defaultApiBaseUrl() << 2;
    }

    void customUrl()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, stored);
        QFETCH(int, emits);
        // Without this the setter would ignore both URLs and the count would stay at 0.
        s().setCustomApiBaseUrlEnabled(true);
        QSignalSpy spy(&s(), &AppSettings::apiBaseUrlChanged);
        s().setApiBaseUrl(first);
        // Tests for null rather than empty, so that a row can still pass blank text as a real
        // second call.
        if (!second.isNull())
            s().setApiBaseUrl(second);
        QCOMPARE(spy.count(), emits);
        // last() needs at least one recorded signal. The count compared just before ensures that,
        // as no row expects 0.
        QCOMPARE(spy.last().at(0).toString(), stored);
        QCOMPARE(s().readValue(kUrlKey).toString(), stored);
        QCOMPARE(s().apiBaseUrl(), stored);
    }

    void switchSignalsInOrder()
    {
        QStringList seen;
        connect(&s(), &AppSettings::apiBaseUrlChanged, this,
                [&](const QString &url) { seen << QStringLiteral("url ") + url; });
        connect(&s(), &AppSettings::customApiBaseUrlEnabledChanged, this,
                [&](bool on) { seen << (on ? QStringLiteral("on") : QStringLiteral("off")); });

        s().setCustomApiBaseUrlEnabled(true);
        // Turning the switch on with no custom URL stored leaves the effective URL as it was, so
        // no URL signal comes with it.
        QCOMPARE(seen, QStringList{QStringLiteral("on")});
        // A custom URL has to be in force here, or switching off would change no URL and the order
        // below could not be seen.
        s().setApiBaseUrl(QStringLiteral("https://models.example.org"));
        seen.clear();
        s().setCustomApiBaseUrlEnabled(true);
        QVERIFY(seen.isEmpty());

        s().setCustomApiBaseUrlEnabled(false);
        // The URL signal comes first, so a listener that reacts to "off" has already been told the
        // new URL.
        QCOMPARE(seen, (QStringList{QStringLiteral("url ") + AppSettings::defaultApiBaseUrl(),
                                    QStringLiteral("off")}));
        // Switching off overwrites the custom URL with the built-in one, so switching on again
        // does not bring it back.
        QCOMPARE(s().readValue(kUrlKey).toString(), AppSettings::defaultApiBaseUrl());
        QCOMPARE(s().readValue(kCustomKey).toBool(), false);
        // The lambdas hold a reference to the local list, while the settings object lives until
        // cleanup(). A signal sent after this function returned would write to a list that is
        // gone.
        disconnect(&s(), nullptr, this, nullptr);
    }

    void websiteUrl_data()
    {
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("website");
        // The stored host begins with "api." and would be turned into a website address if the
        // switch were on.
        QTest::newRow("switch off") << false << "https://api.elsewhere.org"
                                    << AppSettings::defaultWebsiteBaseUrl();
        // The "api." prefix and the path are dropped and the port is kept, so 8443 appears in the
        // result.
        QTest::newRow("api. host with a port and a path")
            << true << "https://api.models.example.org:8443/v1/x" << "https://models.example.org:8443";
        QTest::newRow("localhost port 3000") << true << "http://localhost:3000/api"
                                             << "http://localhost:8000";
        QTest::newRow("127.0.0.1") << true << "http://127.0.0.1:9" << "http://127.0.0.1:8000";
        QTest::newRow("another host") << true << "https://models.example.org"
                                      << AppSettings::defaultWebsiteBaseUrl();
        // The IPv6 loopback address passes isTrustedApiUrl() but has no website of its own, so it
        // gets the default like any other host.
        QTest::newRow("IPv6 loopback") << true << "http://[::1]:3000"
                                       << AppSettings::defaultWebsiteBaseUrl();
    }

    void websiteUrl()
    {
        QFETCH(bool, custom);
        QFETCH(QString, api);
        QFETCH(QString, website);
        // Both keys are written directly, because the setter would not store the URL of the row
        // that has the switch off.
        s().writeValue(kCustomKey, custom);
        s().writeValue(kUrlKey, api);
        QCOMPARE(s().websiteBaseUrl(), website);
    }

    void builtInUrlsAreTrusted()
    {
        // The defaults go through the same check as custom URLs, so changing one to plain http on
        // a public host fails here.
        QVERIFY(AppSettings::isTrustedApiUrl(AppSettings::defaultApiBaseUrl()));
        QVERIFY(AppSettings::isTrustedApiUrl(AppSettings::defaultWebsiteBaseUrl()));
    }

    void localApiDefaults()
    {
        QCOMPARE(s().localApiEnabled(), true);
        QCOMPARE(s().localApiHost(), QStringLiteral("127.0.0.1"));
        // The port rows further down spell out 17300 as well, so a new default has to be changed
        // in those too.
        QCOMPARE(s().localApiPort(), 17300);
    }

    void localApiHost_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("emits");
        QTest::newRow("blank becomes loopback, same as default") << "   " << "127.0.0.1" << 0;
        QTest::newRow("trimmed") << " 0.0.0.0 " << "0.0.0.0" << 1;
        QTest::newRow("default again") << "127.0.0.1" << "127.0.0.1" << 0;
    }

    void localApiHost()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        QFETCH(int, emits);
        QSignalSpy spy(&s(), &AppSettings::localApiSettingsChanged);
        s().setLocalApiHost(given);
        QCOMPARE(s().localApiHost(), stored);
        QCOMPARE(spy.count(), emits);
    }

    void storedHostIsReadUntrimmed()
    {
        s().writeValue(QStringLiteral("localApi/host"), QStringLiteral(" ::1 "));
        QCOMPARE(s().localApiHost(), QStringLiteral(" ::1 "));
        QSignalSpy spy(&s(), &AppSettings::localApiSettingsChanged);
        // The setter trims before it compares: "::1" differs from the stored " ::1 ", so passing
        // the very text the getter returned still counts as a change and cleans up the file.
        s().setLocalApiHost(QStringLiteral(" ::1 "));
        QCOMPARE(s().readValue(QStringLiteral("localApi/host")).toString(), QStringLiteral("::1"));
        QCOMPARE(spy.count(), 1);
    }

    // Each row plants a value, reads it, then sets a port over it.
    void storedPort_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("given");
        QTest::addColumn<int>("emits");
        QTest::newRow("in range, set again") << QVariant(8080) << 8080 << 8080 << 0;
        QTest::newRow("highest port, then another") << QVariant(65535) << 65535 << 80 << 1;
        // The comparison is between effective values: the stored 0 reads as 1 and the given 0
        // becomes 1, so there is no change to signal.
        QTest::newRow("zero reads as 1, setting 0 is the same") << QVariant(0) << 1 << 0 << 0;
        QTest::newRow("text reads as 1") << QVariant(QStringLiteral("abc")) << 1 << 1 << 0;
        // Too large a port falls back to 17300 and is not cut down to 65535.
        QTest::newRow("above 65535 reads as the default") << QVariant(70000) << 17300 << 17300 << 0;
        QTest::newRow("negative reads as the default") << QVariant(-5) << 17300 << 8080 << 1;
        QTest::newRow("number as text") << QVariant(QStringLiteral("4000")) << 4000 << 4000 << 0;
        // A port out of range leaves the stored one in force instead of resetting it to the
        // default.
        QTest::newRow("refused port over a stored one") << QVariant(4000) << 4000 << 70000 << 0;
    }

    void storedPort()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, port);
        QFETCH(int, given);
        QFETCH(int, emits);
        s().writeValue(QStringLiteral("localApi/port"), stored);
        QCOMPARE(s().localApiPort(), port);
        QSignalSpy spy(&s(), &AppSettings::localApiSettingsChanged);
        s().setLocalApiPort(given);
        QCOMPARE(spy.count(), emits);
        // The rows that expect a signal give ports within range, so the given number is what comes
        // back. In the others the port read at the start has to stand.
        if (emits)
            QCOMPARE(s().localApiPort(), given);
        else
            QCOMPARE(s().localApiPort(), port);
    }

    void setPort_data()
    {
        QTest::addColumn<int>("given");
        QTest::addColumn<QVariant>("stored"); // invalid: the key stays absent
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("emits");
        QTest::newRow("in range") << 8080 << QVariant(8080) << 8080 << 1;
        // Setting the value already in force writes nothing, so the key stays absent.
        QTest::newRow("the default changes nothing") << 17300 << QVariant() << 17300 << 0;
        // Zero is raised to 1, whereas a negative port is refused outright.
        QTest::newRow("zero stores 1") << 0 << QVariant(1) << 1 << 1;
        QTest::newRow("70000 is refused") << 70000 << QVariant() << 17300 << 0;
        QTest::newRow("-5 is refused") << -5 << QVariant() << 17300 << 0;
        QTest::newRow("65535 is kept") << 65535 << QVariant(65535) << 65535 << 1;
    }

    void setPort()
    {
        QFETCH(int, given);
        QFETCH(QVariant, stored);
        QFETCH(int, port);
        QFETCH(int, emits);
        QSignalSpy spy(&s(), &AppSettings::localApiSettingsChanged);
        s().setLocalApiPort(given);
        const QString key = QStringLiteral("localApi/port");
        // An absent key and a stored 17300 read the same through localApiPort(), so the key itself
        // has to be looked up.
        QCOMPARE(s().containsKey(key), stored.isValid());
        if (stored.isValid())
            QCOMPARE(s().readValue(key).toInt(), stored.toInt());
        QCOMPARE(s().localApiPort(), port);
        QCOMPARE(spy.count(), emits);
    }

    void enabledSwitch()
    {
        QSignalSpy spy(&s(), &AppSettings::localApiSettingsChanged);
        // The switch is on by default, so this is no change.
        s().setLocalApiEnabled(true);
        QCOMPARE(spy.count(), 0);
        s().setLocalApiEnabled(false);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(s().localApiEnabled(), false);
        QCOMPARE(s().readValue(QStringLiteral("localApi/enabled")).toBool(), false);
        s().setLocalApiEnabled(false);
        QCOMPARE(spy.count(), 1);
    }

    void sessionTokensStayOutOfTheFile()
    {
        const QString access = QStringLiteral("acc-7c1e-secret");
        const QString refresh = QStringLiteral("ref-93ab-secret");
        // A token stored in the settings file under the old key. setSession() has to delete it,
        // not just stop using it.
        s().writeValue(QStringLiteral("session/accessToken"), QStringLiteral("legacy"));
        QSignalSpy spy(&s(), &AppSettings::sessionChanged);
        s().setSession(access, refresh, 42, QStringLiteral("ana@example.org"), QStringLiteral("Ana"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(s().userId(), 42);
        QCOMPARE(s().userEmail(), QStringLiteral("ana@example.org"));
        QCOMPARE(s().userFullName(), QStringLiteral("Ana"));
        // Tokens are compared inside QVERIFY, which prints the expression when it fails. QCOMPARE
        // would print both values.
        QVERIFY(s().accessToken() == access);
        QVERIFY(s().refreshToken() == refresh);
        QVERIFY(SecureStore::read(QStringLiteral("accessToken")) == access.toUtf8());
        QVERIFY(SecureStore::read(QStringLiteral("refreshToken")) == refresh.toUtf8());
        QVERIFY(!s().containsKey(QStringLiteral("session/accessToken")));

        const QByteArray file = m_fx.fileBytes();
        // Without this, a file that was empty or not yet written would pass the three checks that
        // follow.
        QVERIFY(file.contains("ana@example.org")); // the file was written
        QVERIFY(!file.contains("acc-7c1e"));
        QVERIFY(!file.contains("ref-93ab"));
        QVERIFY(!file.contains("legacy"));

        // The same session again still signals: nothing is compared.
        s().setSession(access, refresh, 42, QStringLiteral("ana@example.org"), QStringLiteral("Ana"));
        // The single setters differ: they compare first and stay silent when the value is the
        // same.
        QCOMPARE(spy.count(), 2);
    }

    void emptyRefreshTokenDeletesTheStoredOne()
    {
        s().setSession(QStringLiteral("a1"), QStringLiteral("r1"), 1, QString(), QString());
        // An empty refresh token means delete, not leave alone. A caller that renews just the
        // access token has to pass the old refresh token along again.
        s().setSession(QStringLiteral("a2"), QString(), 1, QString(), QString());
        QVERIFY(s().refreshToken().isEmpty());
        QVERIFY(SecureStore::read(QStringLiteral("refreshToken")).isEmpty());
        QVERIFY(s().accessToken() == QStringLiteral("a2"));
    }

    void clearSessionKeepsThePromptFlag()
    {
        s().setSession(QStringLiteral("a1"), QStringLiteral("r1"), 5, QStringLiteral("e"),
                       QStringLiteral("n"));
        s().setAccessTokenExpiresAtMs(1234);
        s().setCachedProductInboxJson("{\"items\":[]}");
        s().writeValue(QStringLiteral("session/accessToken"), QStringLiteral("legacy"));
        s().setAuthPromptSkipped(true);
        // A key in the same group that the program does not know. It has to survive, so
        // clearSession() must remove its keys by name and not the whole group.
        s().writeValue(QStringLiteral("session/unrelated"), 1);
        s().setLocalApiPort(9000);
        s().setCustomApiBaseUrlEnabled(true);

        QSignalSpy spy(&s(), &AppSettings::sessionChanged);
        s().clearSession();
        QCOMPARE(spy.count(), 1);
        // The key doubles as the failure message, which tells which one was left behind.
        for (const char *key : {"session/accessToken", "session/accessTokenExpiresAtMs",
                                "session/cachedProductInboxJson", "session/userId",
                                "session/userEmail", "session/userFullName"})
            QVERIFY2(!s().containsKey(QLatin1String(key)), key);
        QVERIFY(s().accessToken().isEmpty());
        QVERIFY(s().refreshToken().isEmpty());
        QCOMPARE(s().authPromptSkipped(), true);
        QVERIFY(s().containsKey(QStringLiteral("session/unrelated")));
        QCOMPARE(s().localApiPort(), 9000);
        QCOMPARE(s().customApiBaseUrlEnabled(), true);
    }

    void singleSessionSetters()
    {
        QSignalSpy spy(&s(), &AppSettings::sessionChanged);
        // These calls pass what is already in force, zero or empty, so none of them may signal.
        s().setUserId(0);
        s().setUserEmail(QString());
        s().setUserFullName(QString());
        s().setAccessToken(QString());
        s().setRefreshToken(QString());
        s().clearAccessToken();
        QCOMPARE(spy.count(), 0);

        s().setUserId(3);
        s().setUserEmail(QStringLiteral(" a@b "));
        s().setUserFullName(QStringLiteral("Bo"));
        s().setAccessToken(QStringLiteral("t1"));
        s().setRefreshToken(QStringLiteral("r1"));
        // One signal for each of the five setters above. The e-mail address is stored as given,
        // with its blanks.
        QCOMPARE(spy.count(), 5);
        QCOMPARE(s().userEmail(), QStringLiteral(" a@b "));
        s().setAccessToken(QStringLiteral("t1"));
        QCOMPARE(spy.count(), 5);
        s().clearAccessToken();
        QCOMPARE(spy.count(), 6);
        QVERIFY(SecureStore::read(QStringLiteral("accessToken")).isEmpty());
        s().clearAccessToken();
        QCOMPARE(spy.count(), 6);
    }

    void tokenExpiry()
    {
        // The exact time inside the setter is unknown, so it is bracketed: the expiry has to lie
        // between the clock before and the clock after, each plus 3600 s, or 3600000 ms.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        s().setAccessTokenExpiresInSeconds(3600);
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        const qint64 stored = s().readValue(QStringLiteral("session/accessTokenExpiresAtMs")).toLongLong();
        QVERIFY(stored >= before + 3600000);
        QVERIFY(stored <= after + 3600000);
        QCOMPARE(s().accessTokenExpiresAtMs(), stored);

        // A lifetime whose milliseconds leave the 32-bit range.
        s().setAccessTokenExpiresInSeconds(3000000);
        // 3000000 s are 3000000000 ms, more than the 2147483647 an int can hold. The earlier clock
        // reading still serves as the lower bound, since time has only moved on.
        QVERIFY(s().accessTokenExpiresAtMs() >= before + qint64(3000000) * 1000);

        s().setAccessTokenExpiresInSeconds(0);
        // A lifetime of zero removes the key, and an absent key reads as 0.
        QVERIFY(!s().containsKey(QStringLiteral("session/accessTokenExpiresAtMs")));
        QCOMPARE(s().accessTokenExpiresAtMs(), 0);
        // Gives the negative value something to replace, so the 0 read afterwards is its doing.
        s().setAccessTokenExpiresAtMs(77);
        s().setAccessTokenExpiresAtMs(-1);
        QCOMPARE(s().accessTokenExpiresAtMs(), 0);
    }

    void productInboxCache()
    {
        s().setCachedProductInboxJson("{\"a\":1}");
        QCOMPARE(s().cachedProductInboxJson(), QByteArray("{\"a\":1}"));
        s().setCachedProductInboxJson(QByteArray());
        // An empty array removes the key rather than storing an empty value.
        QVERIFY(!s().containsKey(QStringLiteral("session/cachedProductInboxJson")));
        s().setCachedProductInboxJson("[]");
        s().clearCachedProductInbox();
        QVERIFY(s().cachedProductInboxJson().isEmpty());
    }
};

QTEST_MAIN(TestServerKeys)
#include "tst_server_keys.moc"
