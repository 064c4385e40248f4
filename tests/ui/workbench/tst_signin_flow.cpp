// Signing in from the window against the loopback account server: the entry points open
// one dialog and start the browser hand-off at once; cancel, errors, success, the first-run
// card and signing out.

#include "UiTestKit.h"
#include "WindowTestKit.h"

#include "account/SessionManager.h"
#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "settings/AppSettings.h"
#include "support/FakeCloudServer.h"
#include "support/TestSupport.h"
#include "ui/account/AuthDialog.h"
#include "ui/account/SignInPromptOverlay.h"
#include "ui/editor/EditorArea.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/WelcomePage.h"

#include <QDesktopServices>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace WindowTestKit;

namespace {

// The manager belongs to the application, not to a window or a kit, so a browser login left
// pending by one case would still be pending in the next. That is why init() and cleanup() both
// cancel it.
SessionManager *session()
{
    return UiTestKit::app()->sessionManager();
}

// Reads the label without a null check, so the window must own one of that name. Callers compare
// the result with endsWith, so text in front of the account part does not matter.
QString statusLine(MainWindow &window)
{
    return window.findChild<QLabel *>(QStringLiteral("statusMessageLabel"))->text();
}

// Opens the welcome tab first, so the lookup also works in a window where no such page was open
// yet. Calling it again is how the sign-out case gets the page for rows that never touched it.
WelcomePage *welcome(MainWindow &window)
{
    window.findChild<EditorArea *>()->openWelcome();
    return window.findChild<WelcomePage *>();
}

// Picks a button by its position among the page's child buttons, so the tests depend on their
// order. Signed out, 0 is sign in and 1 is create account; signed in, 1 is sign out. A button
// added in front of these shifts the indexes. A null page or an index past the end gives nullptr.
QPushButton *welcomeAction(WelcomePage *page, int index)
{
    return page ? page->findChildren<QPushButton *>().value(index) : nullptr;
}

} // namespace

// One account server and one URL recorder serve all cases; init() puts both, and the application's
// settings, back to a signed-out start. A case opens a window, starts a login, reads the link the
// recorder caught and, where it needs an answer, plays the browser by sending the server an
// approval with the values from that link.
class TestSignInFlow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_server = std::make_unique<FakeCloudServer>();
        QString error;
        QVERIFY2(m_server->startAccounts(&error), qPrintable(error));
        // From here QDesktopServices::openUrl() calls the recorder's open slot for these schemes
        // instead of starting a real browser. The recorded URL is the only place where the cases
        // learn the values of a login attempt.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_browser, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
    }

    void cleanupTestCase()
    {
        // The handlers are registered for the whole process, so they are taken back before the
        // fixture ends.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        m_server.reset();
    }

    void init()
    {
        m_server->reset();
        // The cases check exact numbers of opened links, such as 1 after the first trigger and 2
        // after the switch to sign-up, so links from an earlier case must not remain.
        m_browser.urls.clear();
        AppSettings *settings = UiTestKit::settings();
        settings->setCustomApiBaseUrlEnabled(true);
        settings->setApiBaseUrl(m_server->baseUrl());
        settings->setPreference(QStringLiteral("email_privacy_enabled"), false);
        // The pending login is cancelled before the session is cleared. In the other order an
        // attempt that was still running could put a session back after the clear.
        session()->cancelBrowserLogin();
        settings->clearSession();
        // A successful sign-in and the Skip button both leave this flag set, and with it set the
        // card never shows. Without the reset the card rows would depend on which case ran before
        // them.
        settings->setAuthPromptSkipped(false);
    }

    // Qt Test runs this after a failed case too, so a case that returned early from a QVERIFY
    // still leaves no login running and no session stored.
    void cleanup()
    {
        session()->cancelBrowserLogin();
        UiTestKit::settings()->clearSession();
    }

    // Four entry points times two modes give eight rows. The dialog mode travels as an int and is
    // compared as an int in the test.
    void entryPoints_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("mode");
        QTest::newRow("top bar sign in") << "topbar" << int(AuthDialog::Login);
        QTest::newRow("activity bar sign in") << "activity" << int(AuthDialog::Login);
        QTest::newRow("welcome sign in") << "welcome" << int(AuthDialog::Login);
        QTest::newRow("card sign in") << "card" << int(AuthDialog::Login);
        QTest::newRow("top bar create account") << "topbar" << int(AuthDialog::Signup);
        QTest::newRow("activity bar create account") << "activity" << int(AuthDialog::Signup);
        QTest::newRow("welcome create account") << "welcome" << int(AuthDialog::Signup);
        QTest::newRow("card create account") << "card" << int(AuthDialog::Signup);
    }

    // Triggers one entry point and checks the dialog, the link and the busy state straight
    // afterwards, with no waiting. The hand-off must therefore start inside the trigger call
    // itself; moving it to a later event-loop turn would fail these checks.
    void entryPoints()
    {
        QFETCH(QString, entry);
        QFETCH(int, mode);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1000, 700);
        QVERIFY(showActive(window));
        const bool signup = mode == AuthDialog::Signup;
        // Created before the trigger, because the busy change is emitted while the trigger runs
        // and a later spy would miss it.
        QSignalSpy busy(session(), &SessionManager::authBusyChanged);

        // A QVERIFY that fails in here returns from the lambda only: the failure is recorded, but
        // entryPoints() goes on to its next statement.
        auto trigger = [&](bool wantSignup) {
            if (entry == QLatin1String("topbar")) {
                topBarAction(window, wantSignup ? QStringLiteral("Create &Account...")
                                                : QStringLiteral("Sign &In..."))->trigger();
            } else if (entry == QLatin1String("activity")) {
                // The signals are emitted on the bar's behalf, so these rows test the window's
                // connections to the bar and not the buttons inside it.
                auto *bar = window.findChild<ActivityBar *>();
                if (wantSignup)
                    emit bar->registerRequested();
                else
                    emit bar->signInRequested();
            } else if (entry == QLatin1String("welcome")) {
                welcomeAction(welcome(window), wantSignup ? 1 : 0)->click();
            } else {
                auto *card = window.findChild<SignInPromptOverlay *>();
                // The card appears only when it is asked for. init() has cleared both the session
                // and the skip flag, the two things that would hold it back.
                window.maybeShowSignInPrompt();
                QVERIFY(card->isVisible());
                const QString text = wantSignup ? QStringLiteral("Create account") : QStringLiteral("Sign in");
                // The button is found by its visible text. If no text matched, nothing would be
                // clicked, the card would stay and the check after the loop would fail.
                for (QPushButton *button : card->findChildren<QPushButton *>()) {
                    if (button->text() == text)
                        button->click();
                }
                QVERIFY(!card->isVisible());
                // The buttons leave the skip flag to a successful sign-in.
                QVERIFY(!UiTestKit::settings()->authPromptSkipped());
            }
        };

        trigger(signup);
        auto *dialog = window.findChild<AuthDialog *>(QStringLiteral("authDialog"));
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(int(dialog->mode()), mode);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Account"));
        // One link without any click in the dialog shows that opening it is what starts the
        // browser hand-off.
        QCOMPARE(m_browser.urls.size(), 1);
        QCOMPARE(QUrlQuery(m_browser.urls.last()).queryItemValue(QStringLiteral("mode")),
                 signup ? QStringLiteral("signup") : QStringLiteral("login"));
        // Guards the call to last() below, which must not run on an empty spy. More than one
        // change is accepted, since only the latest state counts.
        QVERIFY(busy.count() >= 1);
        QCOMPARE(busy.last().first().toBool(), true);
        QVERIFY(dialog->isBusy());
        // The link the browser was sent to shows in the dialog.
        auto *link = dialog->findChild<QLineEdit *>(QStringLiteral("authFieldError"));
        QCOMPARE(link->text(), m_browser.urls.last().toString());
        QVERIFY(link->isReadOnly());

        // Create account on a login dialog switches the same dialog to sign-up.
        if (!signup && entry != QLatin1String("card")) {
            // The dialog is still open from the first trigger. The second one must reuse it, so
            // the dialog count stays 1 while the link count goes from 1 to 2, because sign-up
            // needs a link with its own mode.
            trigger(true);
            QCOMPARE(window.findChildren<AuthDialog *>().size(), 1);
            QCOMPARE(int(dialog->mode()), int(AuthDialog::Signup));
            QCOMPARE(m_browser.urls.size(), 2);
            QCOMPARE(QUrlQuery(m_browser.urls.last()).queryItemValue(QStringLiteral("mode")),
                     QStringLiteral("signup"));
        }
    }

    void cancelWithEscape()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1000, 700);
        QVERIFY(showActive(window));
        QSignalSpy busy(session(), &SessionManager::authBusyChanged);
        QSignalSpy succeeded(session(), &SessionManager::authSucceeded);
        window.openLogin();
        auto *dialog = window.findChild<AuthDialog *>();
        QVERIFY(dialog->isVisible());
        // Taken before Escape, so the approval sent later names exactly the attempt that was
        // cancelled.
        const QUrlQuery query(m_browser.urls.last());
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(busy.last().first().toBool(), false);
        // Approving it now in the browser signs nobody in.
        m_server->send({{QStringLiteral("cmd"), QStringLiteral("approve")},
                        {QStringLiteral("uuid"), query.queryItemValue(QStringLiteral("uuid"))},
                        {QStringLiteral("challenge"), query.queryItemValue(QStringLiteral("challenge"))}});
        session()->pollNow();
        // That nothing happens can only be shown by giving it time: the poll and this wait leave a
        // late answer room to arrive before the spy is read.
        QTest::qWait(200);
        QCOMPARE(succeeded.count(), 0);
        QVERIFY(!session()->isLoggedIn());
    }

    // Emits authError directly on the session manager, so no server answer is needed. The messages
    // contain markup on purpose: they must appear letter for letter, both in the dialog and in the
    // message box.
    void errors()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1000, 700);
        QVERIFY(showActive(window));
        LogTap log;

        // While the dialog shows, inside it as plain text.
        window.openLogin();
        auto *dialog = window.findChild<AuthDialog *>();
        // The read-only link field has the same object name as this label; the type given to
        // findChild is what tells the two apart.
        auto *errorLabel = dialog->findChild<QLabel *>(QStringLiteral("authFieldError"));
        // isHidden() asks about the label's own state, while isVisible() would also depend on the
        // dialog around it.
        QVERIFY(errorLabel->isHidden());
        emit session()->authError(QStringLiteral("<b>Bad</b> sign-in"));
        QVERIFY(!errorLabel->isHidden());
        QCOMPARE(errorLabel->text(), QStringLiteral("<b>Bad</b> sign-in"));
        QCOMPARE(errorLabel->textFormat(), Qt::PlainText);
        QVERIFY(log.contains(QStringLiteral("<b>Bad</b> sign-in")));
        // A new attempt starts clean.
        dialog->reject();
        window.openLogin();
        // The pointer was fetched before the dialog was rejected. The check relies on the window
        // reusing its dialog for the next login; a rebuilt dialog would need a fresh lookup here.
        QVERIFY(errorLabel->isHidden());
        dialog->reject();

        // While it is hidden, a warning box.
        ModalRecord *record = kit.answerNextMessageBox(QMessageBox::Ok);
        // The answer is armed before this emit, since the modal box blocks inside it. When the
        // emit returns the box has already been seen and closed, so the record is read without a
        // wait.
        emit session()->authError(QStringLiteral("<i>Server</i> down"));
        QVERIFY(record->seen);
        QCOMPARE(record->title, QStringLiteral("Authentication"));
        QCOMPARE(record->text, QStringLiteral("<i>Server</i> down"));
        QCOMPARE(record->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(record->textFormat, Qt::PlainText);
        // Both are errors in the log.
        int errorLines = 0;
        // The lists of lines and channels run in parallel, so index i names the channel of line i.
        // Only "log" lines marked ERROR count, once each, so one line for each of the two messages
        // gives 2.
        for (int i = 0; i < log.lines.size(); ++i) {
            const QString &line = log.lines.at(i);
            if (log.channels.at(i) == QLatin1String("log") && line.contains(QStringLiteral("ERROR"))
                && (line.contains(QStringLiteral("<b>Bad</b> sign-in"))
                    || line.contains(QStringLiteral("<i>Server</i> down"))))
                ++errorLines;
        }
        QCOMPARE(errorLines, 2);
    }

    // Follows a login from the signed-out window to the approved account, then logs out and opens
    // a second window. The inner block destroys the first window before that, so the second starts
    // from the stored settings alone.
    void success()
    {
        UiTestKit kit;
        // The account is scripted before the login begins, so that it is in place when the
        // approval is collected. Its full name "dev" is what the status line, the welcome page and
        // the log must show.
        m_server->send({{QStringLiteral("cmd"), QStringLiteral("account")},
                        {QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), 7},
                                                             {QStringLiteral("email"), QStringLiteral("dev@example.com")},
                                                             {QStringLiteral("full_name"), QStringLiteral("dev")},
                                                             {QStringLiteral("is_active"), true}}}});
        LogTap log;
        {
            MainWindow window(VorlixApp::instance()->windowServices());
            window.resize(1000, 700);
            QVERIFY(showActive(window));
            QVERIFY(topBarAction(window, QStringLiteral("Sign &In..."))->isVisible());
            QVERIFY(window.findChild<QWidget *>(QStringLiteral("activityNotifyHost"))->isHidden());
            QCOMPARE(statusLine(window).endsWith(QStringLiteral("Not signed in")), true);

            window.openLogin();
            auto *dialog = window.findChild<AuthDialog *>();
            // The dialog must close as accepted. A rejected signal would mean the success took the
            // same way out as a cancel.
            QSignalSpy accepted(dialog, &QDialog::accepted);
            QSignalSpy rejected(dialog, &QDialog::rejected);
            QSignalSpy succeeded(session(), &SessionManager::authSucceeded);
            const QUrlQuery query(m_browser.urls.last());
            // Plays the user's approval in the browser: uuid and challenge are copied from the
            // link, so the server can match it to this attempt.
            m_server->send({{QStringLiteral("cmd"), QStringLiteral("approve")},
                            {QStringLiteral("uuid"), query.queryItemValue(QStringLiteral("uuid"))},
                            {QStringLiteral("challenge"), query.queryItemValue(QStringLiteral("challenge"))}});
            session()->pollNow();
            QVERIFY(TestSupport::waitForSignals(succeeded));
            // The dialog may close after authSucceeded has been delivered, so this waits where the
            // signal alone would not be enough.
            QTRY_VERIFY(!dialog->isVisible());
            QCOMPARE(accepted.count(), 1);
            QCOMPARE(rejected.count(), 0);
            QVERIFY(dialog->findChild<QLineEdit *>(QStringLiteral("authFieldError"))->text().isEmpty());

            QVERIFY(topBarAction(window, QStringLiteral("Sign &Out"))->isVisible());
            QVERIFY(!topBarAction(window, QStringLiteral("Sign &In..."))->isVisible());
            QVERIFY(!window.findChild<QWidget *>(QStringLiteral("activityNotifyHost"))->isHidden());
            WelcomePage *page = welcome(window);
            QVERIFY(page->isLoggedIn());
            QCOMPARE(page->displayName(), QStringLiteral("dev"));
            QVERIFY(statusLine(window).endsWith(QStringLiteral("Signed in as dev")));
            QVERIFY(log.contains(QStringLiteral("Authentication succeeded")));
            QVERIFY(log.contains(QStringLiteral("Signed in as dev")));
            // Here the flag is set by the success itself. entryPoints() checks the other half,
            // that pressing the card's buttons leaves it unset.
            QVERIFY(UiTestKit::settings()->authPromptSkipped());
        }
        // Signed out later, a new window still shows no card.
        session()->logout();
        MainWindow second(VorlixApp::instance()->windowServices());
        second.resize(1000, 700);
        QVERIFY(showActive(second));
        // The logout has removed the session, so only the flag kept from the earlier sign-in can
        // still hold the card back.
        second.maybeShowSignInPrompt();
        QVERIFY(!second.findChild<SignInPromptOverlay *>()->isVisible());
    }

    // Compares the two ways to dismiss the card. Escape leaves the skip flag unset, so the same
    // window shows the card again on request; Skip sets it, and even a new window stays without
    // the card.
    void card()
    {
        UiTestKit kit;
        {
            MainWindow window(VorlixApp::instance()->windowServices());
            window.resize(1000, 700);
            QVERIFY(showActive(window));
            auto *card = window.findChild<SignInPromptOverlay *>(QStringLiteral("signInPromptOverlay"));
            QVERIFY(card);
            // The start-up launch brings it once the restore overlay is gone.
            window.applyStartupLaunch();
            QTRY_VERIFY(card->isVisible());
            QCOMPARE(card->geometry(), card->parentWidget()->rect());
            QCOMPARE(card->parentWidget(), window.centralWidget());
            // The card needs the focus so that Escape reaches it rather than a widget underneath.
            QVERIFY(card->hasFocus());

            // Escape only hides it.
            QTest::keyClick(card, Qt::Key_Escape);
            QVERIFY(!card->isVisible());
            QVERIFY(!UiTestKit::settings()->authPromptSkipped());

            window.maybeShowSignInPrompt();
            QVERIFY(card->isVisible());
            for (QPushButton *button : card->findChildren<QPushButton *>()) {
                if (button->text() == QLatin1String("Skip"))
                    button->click();
            }
            QVERIFY(!card->isVisible());
            QVERIFY(UiTestKit::settings()->authPromptSkipped());
        }
        // A fresh window has no memory of the click, so the card can stay away only because the
        // choice was kept in the settings.
        MainWindow next(VorlixApp::instance()->windowServices());
        next.resize(1000, 700);
        QVERIFY(showActive(next));
        next.maybeShowSignInPrompt();
        QVERIFY(!next.findChild<SignInPromptOverlay *>()->isVisible());
    }

    // init() left the skip flag unset, so the stored session is the only reason for the card to
    // stay hidden.
    void cardNotShownSignedIn()
    {
        UiTestKit kit;
        UiTestKit::settings()->setSession(QStringLiteral("a"), QStringLiteral("r"), 7,
                                          QStringLiteral("dev@example.com"), QStringLiteral("dev"));
        // Must exist before the window, because "Signed in as dev" is logged while the window
        // comes up.
        LogTap log;
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1000, 700);
        QVERIFY(showActive(window));
        QVERIFY(log.contains(QStringLiteral("Signed in as dev")));
        window.maybeShowSignInPrompt();
        QVERIFY(!window.findChild<SignInPromptOverlay *>()->isVisible());
    }

    void signOut_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("top bar") << "topbar";
        QTest::newRow("activity bar") << "activity";
        QTest::newRow("welcome page") << "welcome";
    }

    // Starts from a stored session instead of a login. After the trigger everything is checked
    // without a wait, so signing out has to take effect in the window at once.
    void signOut()
    {
        QFETCH(QString, entry);
        UiTestKit kit;
        UiTestKit::settings()->setSession(QStringLiteral("a"), QStringLiteral("r"), 7,
                                          QStringLiteral("dev@example.com"), QStringLiteral("dev"));
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1000, 700);
        QVERIFY(showActive(window));
        QVERIFY(session()->isLoggedIn());
        LogTap log;
        if (entry == QLatin1String("topbar"))
            topBarAction(window, QStringLiteral("Sign &Out"))->trigger();
        else if (entry == QLatin1String("activity"))
            emit window.findChild<ActivityBar *>()->signOutRequested();
        else
            welcomeAction(welcome(window), 1)->click();
        QVERIFY(!session()->isLoggedIn());
        QVERIFY(topBarAction(window, QStringLiteral("Sign &In..."))->isVisible());
        QVERIFY(!topBarAction(window, QStringLiteral("Sign &Out"))->isVisible());
        QVERIFY(window.findChild<QWidget *>(QStringLiteral("activityNotifyHost"))->isHidden());
        QVERIFY(!welcome(window)->isLoggedIn());
        QVERIFY(statusLine(window).endsWith(QStringLiteral("Not signed in")));
        QVERIFY(log.contains(QStringLiteral("Signed out")));
    }

    // Signed in with no name, the address stands for the account and is masked.
    void privacyMasksAddress()
    {
        UiTestKit kit;
        // Set before the session and the window, so that the very first line logged about the
        // account is already masked.
        UiTestKit::settings()->setPreference(QStringLiteral("email_privacy_enabled"), true);
        UiTestKit::settings()->setSession(QStringLiteral("a"), QStringLiteral("r"), 7,
                                          QStringLiteral("dev@example.com"), QString());
        LogTap log;
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1000, 700);
        QVERIFY(showActive(window));
        QVERIFY(statusLine(window).endsWith(QStringLiteral("Signed in as d***@example.com")));
        QVERIFY(log.contains(QStringLiteral("Signed in as d***@example.com")));
        QVERIFY(!log.contains(QStringLiteral("dev@example.com")));
        // init() sets this to false as well, so a check that fails above cannot leave the masking
        // on for the next case.
        UiTestKit::settings()->setPreference(QStringLiteral("email_privacy_enabled"), false);
    }

private:
    // Created in initTestCase() and freed in cleanupTestCase(), so its address stays the same for
    // all cases; init() only resets its state.
    std::unique_ptr<FakeCloudServer> m_server;
    UrlRecorder m_browser;
};

VORLIX_UI_TEST_MAIN(TestSignInFlow)
#include "tst_signin_flow.moc"
