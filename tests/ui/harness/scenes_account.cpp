// Scenes of the welcome page and of signing in from the window.

#include "UiScene.h"

#include "VorlixAppTestAccess.h"

#include "account/ProductInbox.h"
#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "fakes/FakeProductNotificationStore.h"
#include "settings/AppSettings.h"
#include "ui/account/AuthDialog.h"
#include "ui/account/NotificationInboxPopover.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/WelcomePage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// Two local folders and one SSH folder, the SSH one newest.
void fillRecent()
{
    static QTemporaryDir dir;
    AppSettings *settings = VorlixApp::instance()->settings();
    settings->clearRecentWorkspaces();
    for (const char *name : {"notes", "vorlix"}) {
        const QString path = QDir(dir.path()).filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        settings->addRecentWorkspace(path);
    }
    settings->addRecentWorkspace(QStringLiteral("ssh+devbox:///srv/proj"));
}

QWidget *welcomeScene(bool signedIn)
{
    fillRecent();
    auto *page = new WelcomePage(WelcomeServices::from(VorlixApp::instance()->windowServices()));
    page->setLoggedIn(signedIn, signedIn ? QStringLiteral("dev") : QString());
    page->resize(1000, 700);
    return page;
}

// The window signed out on a first start: the card over all of it.
QWidget *signInCardScene()
{
    VorlixApp::instance()->settings()->setAuthPromptSkipped(false);
    auto *window = new MainWindow(VorlixApp::instance()->windowServices());
    window->resize(1180, 760);
    window->show();
    if (QTest::qWaitForWindowExposed(window)) {
        auto *card = window->findChild<QWidget *>(QStringLiteral("signInPromptOverlay"));
        for (QDeadlineTimer deadline(2000); !card->isVisible() && !deadline.hasExpired();)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The card takes the full rectangle when shown; fit it to the final size too.
        window->maybeShowSignInPrompt();
    }
    return window;
}

// Waiting for the browser, with the link it was sent to and the session's last error.
QWidget *authDialogScene()
{
    auto *dialog = new AuthDialog(VorlixApp::instance()->settings(), AuthDialog::Login);
    dialog->startBrowserAuth();
    dialog->setBusy(true);
    dialog->setError(QStringLiteral("The sign-in link expired. Start again from this window."));
    // On the site the description names, as the session builds it.
    dialog->setLoginUrl(QUrl(VorlixApp::instance()->settings()->websiteBaseUrl()
                             + QStringLiteral("/en/account/desktop?uuid=3f2a9c1e5b7d4e08a6c2f1b9d0e4a7c3"
                                              "&challenge=Yq3vH8kP2mZrT6wN0cLxA4sJ9dFgE1uB7oKiR5tWnQe"
                                              "&mode=login")));
    dialog->resize(460, 220);
    return dialog;
}

// The store behind the accessor for the rest of the run: the popover reads it at every
// refresh. An earlier scene's fake is reused; the original store is let go, not deleted, as
// the application still owns objects it shares.
FakeProductNotificationStore *fakeStore()
{
    VorlixApp *app = VorlixApp::instance();
    if (auto *fake = qobject_cast<FakeProductNotificationStore *>(app->productNotifications()))
        return fake;
    auto fake = std::make_unique<FakeProductNotificationStore>();
    FakeProductNotificationStore *raw = fake.get();
    VorlixAppTestAccess::swap<ProductNotificationStore>(*app, std::move(fake)).release();
    return raw;
}

ProductInboxItem announcement(qint64 id, const char *title, const char *body, bool read, bool isTest)
{
    return FakeProductNotificationStore::item(id, QString::fromUtf8(title), QString::fromUtf8(body), read, isTest);
}

// Signed in, the popover filled from the store as an opening fills it.
QWidget *inboxScene(bool empty)
{
    AppSettings *settings = VorlixApp::instance()->settings();
    settings->setAccessToken(QStringLiteral("scene-token"));
    settings->setUserId(7);
    QList<ProductInboxItem> items;
    if (!empty) {
        items << announcement(21, "Agents can now run in worktrees",
                              "Start an agent in its own git worktree from the New Agent menu.", false, false)
              << announcement(20, "Faster workspace search", "Search now streams results as rg finds them.",
                              true, false)
              << announcement(19, "Staging check for the new banner", "Only testers see this one.", true, true)
              << announcement(18, "Persian interface", "", true, false);
    }
    fakeStore()->setItems(items);
    auto *popover = new NotificationInboxPopover(VorlixApp::instance()->productNotifications(),
                                                 VorlixApp::instance()->sessionManager(), VorlixApp::instance()->themeManager());
    popover->refreshFromStore();
    popover->adjustSize();
    return popover;
}

// The once-per-run notice of a keyring that would not store the sign-in.
QWidget *keyringNoticeScene()
{
    QMessageBox *box = MainWindow::createKeyringNotice(nullptr);
    box->adjustSize();
    return box;
}

} // namespace

VORLIX_UI_SCENE("welcome", [] { return welcomeScene(false); });
VORLIX_UI_SCENE("welcome-signed-in", [] { return welcomeScene(true); });
VORLIX_UI_SCENE("sign-in-card", [] { return signInCardScene(); });
VORLIX_UI_SCENE("auth-dialog", [] { return authDialogScene(); });
VORLIX_UI_SCENE("keyring-notice", [] { return keyringNoticeScene(); });
VORLIX_UI_SCENE("account-inbox", [] { return inboxScene(false); });
VORLIX_UI_SCENE("account-inbox-empty", [] { return inboxScene(true); });
