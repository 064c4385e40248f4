// Signing in from the window inside a private session bus whose Secret Service is started on
// demand and cannot store anything (run-session-bus.sh): the window says "Signed in" only for
// tokens that were kept, tells once where they were kept instead, and the next request
// carries them.

#include "UiTestKit.h"
#include "WindowTestKit.h"

#include "account/ApiClient.h"
#include "account/SessionManager.h"
#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "settings/AppSettings.h"
#include "settings/SecureStore.h"
#include "support/FakeCloudServer.h"
#include "support/TestSupport.h"
#include "ui/workbench/MainWindow.h"

#include "../../account/AccountTestSupport.h"

#include <QDesktopServices>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace WindowTestKit;

namespace {

QString statusLine(MainWindow &window)
{
    return window.findChild<QLabel *>(QStringLiteral("statusMessageLabel"))->text();
}

// Returns all notices and not just the first, so a test can tell one from two. A closed box that
// is still a child of the window is in the list too, so visibility needs its own check.
QList<QMessageBox *> keyringNotices(MainWindow &window)
{
    return window.findChildren<QMessageBox *>(QStringLiteral("keyringNotice"));
}

} // namespace

// Needs a session bus whose keyring cannot store, so the tokens have to go to the fallback folder.
// The single case signs in once and then checks the status line, the notice and the request header
// against that same sign-in.
class TestSignInKeyringWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Failing here keeps the test functions from running, so the case never goes ahead without
        // the session bus it is written for.
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
                 "run under tests/support/run-session-bus.sh");
        m_server = std::make_unique<FakeCloudServer>();
        QString error;
        QVERIFY2(m_server->startAccounts(&error), qPrintable(error));
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_browser, "open");
        AppSettings *settings = UiTestKit::settings();
        settings->setCustomApiBaseUrlEnabled(true);
        settings->setApiBaseUrl(m_server->baseUrl());
        settings->setPreference(QStringLiteral("email_privacy_enabled"), false);
        // An old session would make the window start signed in, and the later status check would
        // then prove nothing.
        settings->clearSession();
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        UiTestKit::settings()->clearSession();
        m_server.reset();
    }

    void signInKeptAndSaidOnce()
    {
        UiTestKit kit;
        SessionManager *session = UiTestKit::app()->sessionManager();
        m_server->send({{QStringLiteral("cmd"), QStringLiteral("account")},
                        {QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), 7},
                                                             {QStringLiteral("email"), QStringLiteral("dev@example.com")},
                                                             {QStringLiteral("full_name"), QStringLiteral("dev")},
                                                             {QStringLiteral("is_active"), true}}}});
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1000, 700);
        QVERIFY(showActive(window));
        QVERIFY(keyringNotices(window).isEmpty());

        window.openLogin();
        // Guards last() below, which must not run on an empty list.
        QVERIFY(!m_browser.urls.isEmpty());
        QSignalSpy succeeded(session, &SessionManager::authSucceeded);
        const QUrlQuery query(m_browser.urls.last());
        m_server->send({{QStringLiteral("cmd"), QStringLiteral("approve")},
                        {QStringLiteral("uuid"), query.queryItemValue(QStringLiteral("uuid"))},
                        {QStringLiteral("challenge"), query.queryItemValue(QStringLiteral("challenge"))}});
        session->pollNow();
        // A full minute is allowed, far more than in the plain sign-in test, since the keyring
        // service is started on demand during the sign-in.
        QVERIFY(TestSupport::waitForSignals(succeeded, 1, 60000));
        QVERIFY(statusLine(window).endsWith(QStringLiteral("Signed in as dev")));

        // Said once, in the window, with the folder the tokens are kept in.
        QTRY_COMPARE_WITH_TIMEOUT(keyringNotices(window).size(), 1, 10000);
        QMessageBox *notice = keyringNotices(window).first();
        // A box can be a child of the window before it is on screen, so being shown is waited for
        // separately.
        QTRY_VERIFY(notice->isVisible());
        QVERIFY(notice->informativeText().contains(SecureStore::fallbackFolder()));

        // The token the status line stands for is the one requests carry.
        const QString token = UiTestKit::settings()->accessToken();
        // An empty token would make the header comparison below meaningless, since it would expect
        // a bare "Bearer " prefix.
        QVERIFY(!token.isEmpty());
        const QString route = QStringLiteral("/api/v1/auth/me");
        // Signing in may already have used this route, so the test waits for one request more than
        // the count so far and then reads the last one.
        const int before = m_server->requests(route).size();
        UiTestKit::app()->apiClient()->fetchMe(UiTestKit::settings()->accessToken());
        QVERIFY(m_server->waitForRequests(route, before + 1, 30000));
        QCOMPARE(loggedHeader(m_server->requests(route).last(), QStringLiteral("Authorization")),
                 QStringLiteral("Bearer ") + token);

        // Another secret kept the same way says nothing more.
        notice->close();
        UiTestKit::settings()->setWebSearchApiKey(QStringLiteral("search-key-1"));
        // Reading the key back shows that it really was kept, so the silence checked next is not
        // the silence of a failed save.
        QCOMPARE(UiTestKit::settings()->webSearchApiKey(), QStringLiteral("search-key-1"));
        // Gives a notice that was queued, rather than shown at once, the chance to appear before
        // the check.
        QCoreApplication::processEvents();
        // Both outcomes of close() are accepted: the old box may be gone, or still be a child of
        // the window but hidden.
        QVERIFY(keyringNotices(window).isEmpty() || !keyringNotices(window).first()->isVisible());
    }

private:
    std::unique_ptr<FakeCloudServer> m_server;
    UrlRecorder m_browser;
};

VORLIX_UI_TEST_MAIN(TestSignInKeyringWindow)
#include "tst_signin_keyring_window.moc"
