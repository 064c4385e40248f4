// A browser sign-in inside a private session bus whose Secret Service is started on demand
// and cannot store anything (run-session-bus.sh): the tokens are kept in the owner-only
// file instead, said once, and the next request carries them.
#include "account/ApiClient.h"
#include "account/PreferencesSync.h"
#include "account/SessionManager.h"
#include "settings/AppSettings.h"
#include "settings/SecureStore.h"

#include "AccountTestSupport.h"
#include "support/FakeCloudServer.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

namespace {

const QString kPreferences = QStringLiteral("/api/v1/account/preferences");

// Whether the bus can start a Secret Service, as a desktop session's bus does.
bool secretServiceActivatable()
{
    const QDBusMessage names = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
    return names.type() == QDBusMessage::ReplyMessage
           && names.arguments().value(0).toStringList().contains(QStringLiteral("org.freedesktop.secrets"));
}

} // namespace

class TestSignInKeyring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Vorlix"));
        QCoreApplication::setApplicationName(QStringLiteral("Vorlix"));
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
                 "run under tests/support/run-session-bus.sh");
        QVERIFY(secretServiceActivatable());
        m_server = std::make_unique<FakeCloudServer>();
        QString error;
        QVERIFY2(m_server->startAccounts(&error), qPrintable(error));
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_browser, "open");
    }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }

    void signInIsKeptAndUsed()
    {
        auto settings = accountSettings(m_dir, m_server->baseUrl());
        ApiClient client(settings.get());
        SessionManager session(settings.get(), &client);
        PreferencesSync sync(settings.get(), &client, &session);
        QSignalSpy notices(SecureStore::notice(), &SecureStoreNotice::keptInFileInstead);
        QSignalSpy succeeded(&session, &SessionManager::authSucceeded);
        QSignalSpy errors(&session, &SessionManager::authError);

        session.startBrowserLogin(QStringLiteral("login"));
        QVERIFY(!m_browser.urls.isEmpty());
        const QUrlQuery query(m_browser.urls.last());
        m_server->send({{QStringLiteral("cmd"), QStringLiteral("approve")},
                        {QStringLiteral("uuid"), query.queryItemValue(QStringLiteral("uuid"))},
                        {QStringLiteral("challenge"), query.queryItemValue(QStringLiteral("challenge"))}});
        session.pollNow();
        QVERIFY(TestSupport::waitForSignals(succeeded, 1, 60000));
        QCOMPARE(errors.count(), 0);
        QVERIFY(session.isLoggedIn());

        // The keyring refused; the owner-only file holds the token, and the window is told once.
        QVERIFY(SecureStore::keptInFileInstead());
        QCOMPARE(notices.count(), 1);
        QFile file(SecureStore::fallbackPath(QStringLiteral("accessToken")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray token = file.readAll();
        QVERIFY(!token.isEmpty());
        QCOMPARE(file.permissions() & QFileDevice::Permissions(0x0777),
                 QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(settings->accessToken().toUtf8(), token);
        QVERIFY(!settings->refreshToken().isEmpty());

        // The next request carries it: never an empty bearer beside "Signed in".
        sync.pullNow();
        QVERIFY(m_server->waitForRequests(kPreferences, 1, 30000));
        QCOMPARE(loggedHeader(m_server->requests(kPreferences).last(), QStringLiteral("Authorization")),
                 QStringLiteral("Bearer ") + QString::fromUtf8(token));

        // A manager of the next start finds the session.
        SessionManager next(settings.get(), &client);
        QVERIFY(next.isLoggedIn());
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<FakeCloudServer> m_server;
    UrlRecorder m_browser;
};

QTEST_MAIN(TestSignInKeyring)
#include "tst_signin_keyring.moc"
