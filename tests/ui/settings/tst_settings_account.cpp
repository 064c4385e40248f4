// The settings page's account card: who is signed in, the e-mail hidden when the privacy
// preference asks, the sign-in or sign-out button and its style, and the card following the
// session, the preference and the language.

#include "SettingsPageTestAccess.h"
#include "UiTestKit.h"

#include "account/SessionManager.h"
#include "app/VorlixApp.h"
#include "settings/AppSettings.h"
#include "ui/settings/SettingsPage.h"

#include <QCoreApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTranslator>

namespace {

using Access = SettingsPageTestAccess;

// The preference behind the masked address. The tests set it through the shared settings object,
// the same way the preference is changed while a page is open.
const QString kPrivacy = QStringLiteral("email_privacy_enabled");

// Writes to the application-wide settings and never touches a page, so an open card has to pick
// the change up by itself.
void setPrivacy(bool on)
{
    UiTestKit::settings()->setPreference(kPrivacy, on);
}

// Prefixes every text of the page's context, as a translation would replace it.
class MarkingTranslator : public QTranslator
{
public:
    // A null string tells Qt that this translator has no entry, so the lookup goes on to the other
    // translators and ends at the source text. Texts of other contexts therefore stay as they are.
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (qstrcmp(context, "SettingsPage") != 0)
            return QString();
        return QStringLiteral("fa:") + QString::fromUtf8(sourceText);
    }
    // The base class counts as empty while no file is loaded, and installTranslator() returns
    // false for an empty translator, which would fail the QVERIFY around that call.
    bool isEmpty() const override { return false; }
};

// The button's colour a little inside its left edge, away from the text.
QColor buttonFill(QPushButton *button)
{
    // grab() renders the button at the moment of the call, so the colour comes from the style in
    // force then and no screen repaint has to be awaited.
    const QImage image = button->grab().toImage();
    // The middle row keeps clear of the corners: in an image 36 pixels high this reads the point
    // (4, 18).
    return image.pixelColor(4, image.height() / 2);
}

} // namespace

// Every test builds its own page over settings that all of them share. Private widgets are reached
// through Access, and functions ending in _data supply the rows for the test of the same name.
class TestSettingsAccount : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row, so a row that failed
    // halfway cannot pass its session or preference on to the next.
    void init()
    {
        AppSettings *settings = UiTestKit::settings();
        settings->clearSession();
        setPrivacy(false);
        // followsSessionAndPreference() leaves the custom address switched on even when it passes,
        // and this undoes it.
        settings->setCustomApiBaseUrlEnabled(false);
    }

    void signedInDetail_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("privacy");
        QTest::addColumn<QString>("detail");
        QTest::newRow("name, privacy off") << "Ada Lovelace" << "ada@example.com" << false
                                           << "Ada Lovelace (ada@example.com)";
        QTest::newRow("name, privacy on") << "Ada Lovelace" << "ada@example.com" << true
                                          << "Ada Lovelace (a***@example.com)";
        // Without a full name the session names the account by its address: hidden, it is
        // left out rather than shown beside its masked form.
        QTest::newRow("no name, privacy on") << "ada@example.com" << "ada@example.com" << true << "a***@example.com";
        // The name is dropped only when the address is hidden, so with privacy off the same text
        // appears twice.
        QTest::newRow("no name, privacy off") << "ada@example.com" << "ada@example.com" << false
                                              << "ada@example.com (ada@example.com)";
        // The name is compared with the address exactly, so one capital letter is enough to make
        // it a name of its own that stays on the card.
        QTest::newRow("name not the address") << "Ada@example.com" << "ada@example.com" << true
                                              << "Ada@example.com (a***@example.com)";
        QTest::newRow("empty name") << "" << "ada@example.com" << true << "a***@example.com";
        // With no @ there is no local part to mask, and the text is shown whole.
        QTest::newRow("address without @") << "Ada" << "ada-example" << true << "Ada (ada-example)";
        // The first character is kept even when it is the @ itself: "@" + "***" + "@example.com".
        QTest::newRow("address starting with @") << "Ada" << "@example.com" << true << "Ada (@***@example.com)";
        QTest::newRow("markup in the name") << "<b>Ada</b>" << "ada@example.com" << false
                                            << "<b>Ada</b> (ada@example.com)";
    }
    void signedInDetail()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(bool, privacy);
        QFETCH(QString, detail);
        // Set before the page exists, so these rows cover what a new page reads. Following a later
        // change is tested in followsSessionAndPreference().
        setPrivacy(privacy);
        SettingsPage page(appSettingsServices());
        page.setAccountInfo(true, name, email);
        QVERIFY(page.isLoggedIn());
        QCOMPARE(Access::accountTitle(page)->text(), QStringLiteral("Signed in"));
        // The object names are checked because style sheet rules can select by them, so a renamed
        // widget could lose its look without any text changing.
        QCOMPARE(Access::accountTitle(page)->objectName(), QStringLiteral("settingsPlanTitle"));
        QCOMPARE(Access::accountDetail(page)->text(), detail);
        QCOMPARE(Access::accountDetail(page)->objectName(), QStringLiteral("mutedLabel"));
        // text() returns the raw string in any format, so only this check proves that "<b>Ada</b>"
        // is displayed as typed and not as bold text.
        QCOMPARE(Access::accountDetail(page)->textFormat(), Qt::PlainText);
        QCOMPARE(Access::accountButton(page)->text(), QStringLiteral("Sign out"));
        QCOMPARE(Access::accountButton(page)->objectName(), QStringLiteral("ghostButton"));
    }

    void buttonAsksTheWindow_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed out") << false;
        QTest::newRow("signed in") << true;
    }
    void buttonAsksTheWindow()
    {
        QFETCH(bool, signedIn);
        SettingsPage page(appSettingsServices());
        // A name and an address are passed in the signed-out row too, and the card must ignore
        // them there.
        page.setAccountInfo(signedIn, QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        if (!signedIn) {
            QCOMPARE(Access::accountTitle(page)->text(), QStringLiteral("Not signed in"));
            QCOMPARE(Access::accountDetail(page)->text(), QStringLiteral("Sign in to unlock the cloud AI models."));
            QCOMPARE(Access::accountButton(page)->text(), QStringLiteral("Sign in"));
            QCOMPARE(Access::accountButton(page)->objectName(), QStringLiteral("primaryButton"));
        }
        QSignalSpy signIn(&page, &SettingsPage::signInRequested);
        QSignalSpy signOut(&page, &SettingsPage::signOutRequested);
        Access::accountButton(page)->click();
        // Exactly one of the two signals may fire, and only once per click.
        QCOMPARE(signIn.count(), signedIn ? 0 : 1);
        QCOMPARE(signOut.count(), signedIn ? 1 : 0);
        // The page asks; the card changes only when the session says so.
        QCOMPARE(page.isLoggedIn(), signedIn);
    }

    // The style sheet follows the button's new name at once.
    void buttonStyleFollowsTheState()
    {
        SettingsPage page(appSettingsServices());
        page.resize(1100, 760);
        page.showSection(QStringLiteral("account"));
        page.show();
        // The button is sampled only after the window is exposed, when it has its laid-out size.
        QVERIFY(UiTestKit::waitExposed(&page));
        QPushButton *button = Access::accountButton(page);
        page.setAccountInfo(false, QString(), QString());
        const QColor primary = buttonFill(button);
        page.setAccountInfo(true, QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        const QColor ghost = buttonFill(button);
        QVERIFY2(primary != ghost, qPrintable(primary.name()));
        // Going back must give exactly the first colour, which shows that nothing of the signed-in
        // style is left on the button.
        page.setAccountInfo(false, QString(), QString());
        QCOMPARE(buttonFill(button), primary);
    }

    void followsSessionAndPreference()
    {
        AppSettings *settings = UiTestKit::settings();
        // Preference pushes of the signed-in account go to a loopback port that refuses them.
        quint16 refusing = 0;
        {
            // The system picks a free port, and leaving the block closes the server, so nothing
            // listens on the noted port any more and connections to it are refused at once.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            refusing = probe.serverPort();
        }
        // The address is redirected before a session is stored, so no request carrying the test
        // token can go to the default server.
        settings->setCustomApiBaseUrlEnabled(true);
        settings->setApiBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(refusing));
        SettingsPage page(appSettingsServices());
        QCOMPARE(Access::accountTitle(page)->text(), QStringLiteral("Not signed in"));

        SessionManager *session = UiTestKit::app()->sessionManager();
        // The session is stored directly, without a sign-in. It has to come before the signal,
        // which carries only a flag: the card must find the name and address already in place.
        settings->setSession(QStringLiteral("card-token"), QStringLiteral("card-refresh"), 7,
                             QStringLiteral("ada@example.com"), QStringLiteral("Ada Lovelace"));
        emit session->authStateChanged(true);
        QVERIFY(page.isLoggedIn());
        QCOMPARE(Access::accountDetail(page)->text(), QStringLiteral("Ada Lovelace (ada@example.com)"));
        // No signal is emitted by hand here. The settings' own announcement has to reach the card.
        setPrivacy(true);
        QCOMPARE(Access::accountDetail(page)->text(), QStringLiteral("Ada Lovelace (a***@example.com)"));
        setPrivacy(false);
        QCOMPARE(Access::accountDetail(page)->text(), QStringLiteral("Ada Lovelace (ada@example.com)"));

        settings->clearSession();
        emit session->authStateChanged(false);
        QVERIFY(!page.isLoggedIn());
        QCOMPARE(Access::accountTitle(page)->text(), QStringLiteral("Not signed in"));
        QCOMPARE(Access::accountButton(page)->objectName(), QStringLiteral("primaryButton"));
    }

    void retranslationRefreshesTheCard()
    {
        SettingsPage page(appSettingsServices());
        MarkingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        page.retranslateUi();
        // The labels keep the strings they were given, so the marked texts can still be checked
        // after the translator is gone.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(Access::accountTitle(page)->text(), QStringLiteral("fa:Not signed in"));
        QCOMPARE(Access::accountButton(page)->text(), QStringLiteral("fa:Sign in"));
        // Each call starts again from the source texts, so the prefix disappears instead of
        // staying or piling up.
        page.retranslateUi();
        QCOMPARE(Access::accountTitle(page)->text(), QStringLiteral("Not signed in"));
    }
};

VORLIX_UI_TEST_MAIN(TestSettingsAccount)
#include "tst_settings_account.moc"
