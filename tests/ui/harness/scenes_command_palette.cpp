#include "UiScene.h"

#include "account/ProductInbox.h"
#include "account/ProductNotificationStore.h"
#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "fakes/FakeProductNotificationStore.h"
#include "settings/AppSettings.h"
#include "VorlixAppTestAccess.h"

#include "ui/workbench/CommandPalette.h"
#include "ui/workbench/MainWindow.h"

#include <QLineEdit>

namespace {

// The window with its palette open, kept inside the window so one grab shows both.
QWidget *paletteScene(const QString &filter)
{
    auto *window = new MainWindow(VorlixApp::instance()->windowServices());
    window->resize(1180, 760);
    window->openCommandPalette();
    auto *palette = window->findChild<CommandPalette *>();
    palette->hide();
    palette->setParent(window, Qt::Widget);
    palette->resize(520, 360);
    palette->move(window->width() / 2 - palette->width() / 2,
                  window->height() / 2 - palette->height() / 2 - 40);
    if (!filter.isEmpty())
        palette->findChild<QLineEdit *>(QStringLiteral("commandPaletteFilter"))->setText(filter);
    palette->show();
    palette->raise();
    return window;
}

} // namespace

VORLIX_UI_SCENE("command-palette", [] { return paletteScene(QString()); });
VORLIX_UI_SCENE("command-palette-filtered", [] { return paletteScene(QStringLiteral("term")); });

// Signed in, with an announcement that offers an action in the banner above the editor.
namespace {

QWidget *bannerScene()
{
    VorlixApp *app = VorlixApp::instance();
    AppSettings *settings = app->settings();
    settings->setAccessToken(QStringLiteral("scene-token"));
    settings->setUserId(7);
    settings->setUserFullName(QStringLiteral("Dana Developer"));
    settings->setUserEmail(QStringLiteral("dana@example.com"));
    // The fake stays behind the accessor for the rest of the run: the window asks it on
    // every refresh. The original is let go, not deleted, as the application still owns
    // objects it shares.
    static bool swapped = false;
    if (!swapped) {
        swapped = true;
        auto fake = std::make_unique<FakeProductNotificationStore>();
        ProductInboxItem item;
        item.id = 12;
        item.title = QStringLiteral("Agents can now run in worktrees");
        item.body = QStringLiteral("Start an agent in its own git worktree from the New Agent menu.");
        item.actionType = QStringLiteral("url");
        item.actionPayload = QStringLiteral("https://example.com/news/worktrees");
        fake->setBannerItem(item);
        VorlixAppTestAccess::swap<ProductNotificationStore>(*app, std::move(fake)).release();
    }
    auto *window = new MainWindow(VorlixApp::instance()->windowServices());
    window->resize(1180, 760);
    return window;
}

} // namespace

VORLIX_UI_SCENE("banner", [] { return bannerScene(); });
