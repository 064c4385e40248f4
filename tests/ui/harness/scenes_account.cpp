// Scenes of the welcome page and of signing in from the window.

#include "UiScene.h"

#include "app/VorlixApp.h"
#include "settings/AppSettings.h"
#include "ui/account/AuthDialog.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/WelcomePage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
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
    auto *page = new WelcomePage;
    page->setLoggedIn(signedIn, signedIn ? QStringLiteral("dev") : QString());
    page->resize(1000, 700);
    return page;
}

// The window signed out on a first start: the card over all of it.
QWidget *signInCardScene()
{
    VorlixApp::instance()->settings()->setAuthPromptSkipped(false);
    auto *window = new MainWindow;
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

// Waiting for the browser, with the link it was sent to.
QWidget *authDialogScene()
{
    auto *dialog = new AuthDialog(AuthDialog::Login);
    dialog->setBusy(true);
    dialog->setLoginUrl(QUrl(QStringLiteral(
        "https://vorlix.dev/en/account/desktop?uuid=3f2a9c1e5b7d4e08a6c2f1b9d0e4a7c3"
        "&challenge=Yq3vH8kP2mZrT6wN0cLxA4sJ9dFgE1uB7oKiR5tWnQe&mode=login")));
    dialog->resize(460, 220);
    return dialog;
}

} // namespace

VORLIX_UI_SCENE("welcome", [] { return welcomeScene(false); });
VORLIX_UI_SCENE("welcome-signed-in", [] { return welcomeScene(true); });
VORLIX_UI_SCENE("sign-in-card", [] { return signInCardScene(); });
VORLIX_UI_SCENE("auth-dialog", [] { return authDialogScene(); });
