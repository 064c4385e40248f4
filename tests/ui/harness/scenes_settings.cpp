// Scenes of the settings page: a section of each kind, the search narrowed to git, the
// navigation stacked above a narrow page, a custom cloud server with its warnings and a
// diagnostics result, and the account card signed in and out.

#include "UiScene.h"

#include "app/VorlixApp.h"
#include "settings/AppSettings.h"
#include "ui/settings/SettingsPage.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>

namespace {

QWidget *settingsScene(const QString &section, const QString &search, const QSize &size)
{
    auto *page = new SettingsPage;
    if (!section.isEmpty())
        page->showSection(section);
    if (!search.isEmpty())
        page->findChild<QLineEdit *>(QStringLiteral("settingsSearch"))->setText(search);
    page->resize(size);
    return page;
}

// A plain-http remote server: the notes and the warning show, and the client refuses the
// probe at once. The result sits far below the warning, so a second scene shows it.
QWidget *customServerScene(bool scrolledToDiagnostics)
{
    AppSettings *settings = VorlixApp::instance()->settings();
    settings->setCustomApiBaseUrlEnabled(true);
    settings->setApiBaseUrl(QStringLiteral("http://cloud.example.test:8080"));
    auto *page = new SettingsPage;
    page->showSection(QStringLiteral("network"));
    QPushButton *diagnostics = nullptr;
    for (QPushButton *button : page->findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("Run network diagnostics"))
            diagnostics = button;
    }
    diagnostics->click();
    page->resize(1100, 760);
    if (scrolledToDiagnostics) {
        // Once shown, when the column has its height.
        QTimer::singleShot(0, page, [page] {
            auto *stack = page->findChild<QStackedWidget *>(QStringLiteral("settingsStack"));
            if (auto *scroll = stack->currentWidget()->findChild<QScrollArea *>(QStringLiteral("settingsScroll")))
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        });
    }
    return page;
}

// The preference is set before the session exists, so nothing is sent to a server.
QWidget *accountScene(bool signedIn)
{
    AppSettings *settings = VorlixApp::instance()->settings();
    settings->setPreference(QStringLiteral("email_privacy_enabled"), signedIn);
    if (signedIn) {
        settings->setSession(QStringLiteral("scene-token"), QStringLiteral("scene-refresh"), 7,
                             QStringLiteral("ada.lovelace@example.com"), QStringLiteral("Ada Lovelace"));
    } else {
        settings->clearSession();
    }
    return settingsScene(QStringLiteral("account"), QString(), QSize(1100, 760));
}

} // namespace

VORLIX_UI_SCENE("settings-general", [] { return settingsScene(QString(), QString(), QSize(1100, 760)); });
VORLIX_UI_SCENE("settings-beta",
                [] { return settingsScene(QStringLiteral("beta"), QString(), QSize(1100, 760)); });
VORLIX_UI_SCENE("settings-search-git",
                [] { return settingsScene(QString(), QStringLiteral("git"), QSize(1100, 760)); });
VORLIX_UI_SCENE("settings-narrow", [] { return settingsScene(QString(), QString(), QSize(700, 760)); });
VORLIX_UI_SCENE("settings-network-custom", [] { return customServerScene(false); });
VORLIX_UI_SCENE("settings-network-custom-diagnostics", [] { return customServerScene(true); });
VORLIX_UI_SCENE("settings-account-signed-in", [] { return accountScene(true); });
VORLIX_UI_SCENE("settings-account-signed-out", [] { return accountScene(false); });

// The about page: wide with its rows side by side, and narrow with them stacked.
#include "ui/settings/AboutPage.h"

VORLIX_UI_SCENE("about", [] {
    auto *page = new AboutPage;
    page->resize(1100, 800);
    return static_cast<QWidget *>(page);
});
VORLIX_UI_SCENE("about-narrow", [] {
    auto *page = new AboutPage;
    page->resize(520, 900);
    return static_cast<QWidget *>(page);
});
