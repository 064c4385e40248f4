// Signing in from the window: the sign-in dialog, sign-out, the keyring notice, the chrome that
// follows the sign-in state and the first-run prompt.

#include "ui/workbench/MainWindow.h"

#include "account/SessionManager.h"
#include "core/AppLog.h"
#include "settings/AppSettings.h"
#include "settings/SecureStore.h"
#include "ui/account/AuthDialog.h"
#include "ui/account/SignInPromptOverlay.h"
#include "ui/editor/EditorArea.h"
#include "ui/workbench/AccountLabel.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/PlainMessageBox.h"
#include "ui/workbench/TopBar.h"

#include <QDir>
#include <QMessageBox>

// Creates the sign-in dialog on first use and hands back the same one afterwards, so its
// connections are made once. A browser request from the dialog goes to the SessionManager, the
// login URL comes back to the dialog, and rejecting the dialog cancels the pending login. The
// busy, error and success handlers further down then drive that same dialog; they test authDialog
// first because it stays null until somebody asks to sign in or register. Without a SessionManager
// the dialog still opens, but nothing is connected to it.
AuthDialog *MainWindow::ensureAuthDialog(AuthDialog::Mode mode)
{
    if (!authDialog) {
        authDialog = new AuthDialog(m_services.settings, mode, this);
        if (SessionManager *session = m_services.sessionManager) {
            connect(authDialog, &AuthDialog::browserAuthRequested, session,
                    [session](const QString &requested) { session->startBrowserLogin(requested); });
            // accept() does not emit rejected, so closing the dialog after a successful sign-in
            // does not cancel anything.
            connect(authDialog, &QDialog::rejected, session, [session] { session->cancelBrowserLogin(); });
            AuthDialog *dialog = authDialog;
            connect(session, &SessionManager::browserLoginUrlReady, dialog,
                    [dialog](const QUrl &url) { dialog->setLoginUrl(url); });
        }
    }
    // A reused dialog may still be in the other mode, or carry texts from before a language
    // change.
    authDialog->setMode(mode);
    authDialog->retranslateUi();
    return authDialog;
}

namespace {

// The browser hand-off starts at once; the open dialog shows its waiting state.
void openAuth(AuthDialog *dialog, AuthDialog::Mode mode)
{
    // The dialog is kept between attempts, so an old error and old secrets are cleared before it
    // becomes visible.
    dialog->clearError();
    dialog->clearSecrets();
    // open() returns at once, unlike exec(), so the browser request below goes out while the
    // dialog is on screen.
    dialog->open();
    dialog->setMode(mode);
    dialog->startBrowserAuth();
}

} // namespace

void MainWindow::openLogin()
{
    openAuth(ensureAuthDialog(AuthDialog::Login), AuthDialog::Login);
}

void MainWindow::openRegister()
{
    openAuth(ensureAuthDialog(AuthDialog::Signup), AuthDialog::Signup);
}

void MainWindow::logout()
{
    if (SessionManager *session = m_services.sessionManager)
        session->logout();
}

void MainWindow::onAuthBusyChanged(bool busy)
{
    if (authDialog)
        authDialog->setBusy(busy);
}

QMessageBox *MainWindow::createKeyringNotice(QWidget *parent)
{
    QMessageBox *box = PlainMessageBox::create(
        QMessageBox::Information, parent, tr("Secure storage"),
        tr("The system keyring would not store your sign-in and keys."),
        QMessageBox::Ok,
        tr("Vorlix keeps them in files that only your user can read, in %1. Unlock or set up "
           "the keyring and they move there the next time they are saved.")
            .arg(QDir::toNativeSeparators(SecureStore::fallbackFolder())));
    box->setObjectName(QStringLiteral("keyringNotice"));
    return box;
}

// Shows the notice at most once per window. The flag is set before the box opens, so a second
// report arriving meanwhile does not stack another one.
void MainWindow::showKeyringNotice()
{
    if (keyringNoticeShown)
        return;
    keyringNoticeShown = true;
    QMessageBox *box = createKeyringNotice(this);
    // open() returns while the box is still up, so the box has to delete itself when it closes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MainWindow::onAuthError(const QString &message)
{
    AppLog::error(message);
    // A visible dialog shows the error in place. With no dialog, or a closed one, a separate
    // message box is needed for the user to see it.
    if (authDialog && authDialog->isVisible()) {
        authDialog->setError(message);
        return;
    }
    PlainMessageBox::warning(this, tr("Authentication"), message, QMessageBox::Ok);
}

void MainWindow::onAuthSucceeded()
{
    AppLog::info(tr("Authentication succeeded"));
    if (authDialog) {
        // accept() hides the dialog but does not delete it, so the secrets must be wiped here
        // rather than left until the next opening.
        authDialog->clearSecrets();
        authDialog->accept();
    }
}

// Passes the new state on to the top bar, activity bar and editor area, each of which may not
// exist. The name comes from the session and the email from the settings; a missing source gives
// an empty string.
void MainWindow::onAuthStateChanged(bool loggedIn)
{
    SessionManager *session = m_services.sessionManager;
    AppSettings *settings = m_services.settings;
    const QString name = session ? session->displayName() : QString();
    const QString email = settings ? settings->userEmail() : QString();

    if (topBar)
        topBar->setLoggedIn(loggedIn, name);
    if (activityBar)
        activityBar->setLoggedIn(loggedIn, name, email);
    if (editorArea)
        editorArea->setLoggedIn(loggedIn, name, email);
    updateStatusMessage();

    if (loggedIn) {
        AppLog::info(tr("Signed in as %1").arg(AccountLabel::display(name, email, settings)));
        refreshProductBanner();
        hideSignInPrompt();
        // Signing in counts as having answered the prompt, so maybeShowSignInPrompt keeps it
        // hidden after a later sign-out too.
        if (settings)
            settings->setAuthPromptSkipped(true);
    } else {
        AppLog::info(tr("Signed out"));
        refreshProductBanner();
    }
}

void MainWindow::maybeShowSignInPrompt()
{
    if (!signInPrompt || !centralRoot)
        return;
    SessionManager *session = m_services.sessionManager;
    AppSettings *settings = m_services.settings;
    // A missing session counts as signed out and missing settings as not skipped, so the prompt
    // appears when neither service is there.
    if ((session && session->isLoggedIn()) || (settings && settings->authPromptSkipped())) {
        signInPrompt->hide();
        return;
    }
    // resizeEvent adjusts the overlay just while it is visible, so its size must be brought up to
    // date before it is shown.
    signInPrompt->setGeometry(centralRoot->rect());
    signInPrompt->show();
    // The overlay covers its siblings in the central area: it has to be on top, and takes the
    // focus so that keys do not go to the widgets beneath.
    signInPrompt->raise();
    signInPrompt->setFocus(Qt::OtherFocusReason);
}

void MainWindow::skipSignInPrompt()
{
    if (AppSettings *settings = m_services.settings)
        settings->setAuthPromptSkipped(true);
    hideSignInPrompt();
}

void MainWindow::hideSignInPrompt()
{
    if (signInPrompt)
        signInPrompt->hide();
}
