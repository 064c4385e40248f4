// Scenes of the settings page: a section of each kind, the search narrowed to git, the
// navigation stacked above a narrow page, a custom cloud server with its warnings and a
// diagnostics result, the account card signed in and out, the agent card with own keys and
// the model list with a model left out of the chat picker.

#include "UiScene.h"

#include "../settings/SettingsTestServices.h"

#include "account/AccountResults.h"
#include "account/ApiClient.h"
#include "app/VorlixApp.h"
#include "settings/AppSettings.h"
#include "ui/settings/SettingsPage.h"

#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

QWidget *settingsScene(const QString &section, const QString &search, const QSize &size)
{
    auto *page = new SettingsPage(appSettingsServices());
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
    auto *page = new SettingsPage(appSettingsServices());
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
// The same in Persian: every card right to left, its texts translated.
VORLIX_UI_SCENE("settings-general-persian", [] {
    VorlixApp::instance()->settings()->setLanguage(QStringLiteral("fa_IR"));
    return settingsScene(QString(), QString(), QSize(1100, 760));
});
// Every section at the workbench's usual width, to be shot in each language (--lang fa_IR):
// each card fits its pane, nothing is cut at either edge.
#define VORLIX_SETTINGS_SECTION_SCENE(id)                                                     \
    VORLIX_UI_SCENE("settings-section-" id,                                                   \
                    [] { return settingsScene(QStringLiteral(id), QString(), QSize(1180, 760)); })
VORLIX_SETTINGS_SECTION_SCENE("general");
VORLIX_SETTINGS_SECTION_SCENE("appearance");
VORLIX_SETTINGS_SECTION_SCENE("agents");
VORLIX_SETTINGS_SECTION_SCENE("tab");
VORLIX_SETTINGS_SECTION_SCENE("models");
VORLIX_SETTINGS_SECTION_SCENE("indexing");
VORLIX_SETTINGS_SECTION_SCENE("git");
VORLIX_SETTINGS_SECTION_SCENE("network");
VORLIX_SETTINGS_SECTION_SCENE("mcp");
VORLIX_SETTINGS_SECTION_SCENE("skills");
VORLIX_SETTINGS_SECTION_SCENE("account");
VORLIX_SETTINGS_SECTION_SCENE("beta");
// A search that finds nothing says so.
VORLIX_UI_SCENE("settings-search-nothing",
                [] { return settingsScene(QString(), QStringLiteral("zzqx"), QSize(1100, 760)); });
VORLIX_UI_SCENE("settings-beta",
                [] { return settingsScene(QStringLiteral("beta"), QString(), QSize(1100, 760)); });
VORLIX_UI_SCENE("settings-search-git",
                [] { return settingsScene(QString(), QStringLiteral("git"), QSize(1100, 760)); });
VORLIX_UI_SCENE("settings-narrow", [] { return settingsScene(QString(), QString(), QSize(700, 760)); });
VORLIX_UI_SCENE("settings-network-custom", [] { return customServerScene(false); });
VORLIX_UI_SCENE("settings-network-custom-diagnostics", [] { return customServerScene(true); });
VORLIX_UI_SCENE("settings-account-signed-in", [] { return accountScene(true); });
VORLIX_UI_SCENE("settings-account-signed-out", [] { return accountScene(false); });

namespace {

// The agent card and the model list over a cloud that takes every request and never answers;
// the page's model reply is the one broadcast here, so the shot does not wait on a server.
void prepareSilentCloud()
{
    static QTcpServer silentCloud;
    if (!silentCloud.isListening()) {
        silentCloud.listen(QHostAddress::LocalHost);
        QObject::connect(&silentCloud, &QTcpServer::newConnection, &silentCloud, [] {
            while (QTcpSocket *socket = silentCloud.nextPendingConnection())
                socket->setParent(&silentCloud);
        });
    }
    AppSettings *settings = VorlixApp::instance()->settings();
    settings->setCustomApiBaseUrlEnabled(true);
    settings->setApiBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(silentCloud.serverPort()));
    settings->setSession(QStringLiteral("scene-token"), QStringLiteral("scene-refresh"), 7,
                         QStringLiteral("ada.lovelace@example.com"), QStringLiteral("Ada Lovelace"));
    settings->setPreference(QStringLiteral("enabled_models"),
                            QStringList{QStringLiteral("vx-large"), QStringLiteral("vx-code")});
}

void broadcastThreeModels()
{
    ModelsResult result;
    result.ok = true;
    result.models = {
        {QStringLiteral("vx-large"), QStringLiteral("Vorlix Large"), QStringLiteral("Deep reasoning for long tasks"), {}},
        {QStringLiteral("vx-small"), QStringLiteral("Vorlix Small"), QStringLiteral("Quick answers at low cost"), {}},
        {QStringLiteral("vx-code"), QStringLiteral("Vorlix Code"), QString(), QStringLiteral("openai")},
    };
    emit VorlixApp::instance()->apiClient()->modelsFinished(result);
}

// Scrolls the current section to its end, once the column has its height: the agent card
// is taller than the shot, and its lower half holds the own keys.
void scrollToEnd(SettingsPage *page)
{
    QTimer::singleShot(0, page, [page] {
        auto *stack = page->findChild<QStackedWidget *>(QStringLiteral("settingsStack"));
        if (auto *scroll = stack->currentWidget()->findChild<QScrollArea *>(QStringLiteral("settingsScroll")))
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    });
}

QWidget *agentsScene()
{
    prepareSilentCloud();
    AppSettings *settings = VorlixApp::instance()->settings();
    settings->setAiModel(QStringLiteral("vx-large"));
    settings->setShellExtraDenyPatterns({QStringLiteral("rm -rf /"), QStringLiteral("curl .*\\| sh")});
    settings->setByokOpenAiEnabled(true);
    settings->setByokOpenAiApiKey(QStringLiteral("sk-scene-key"));
    settings->setByokOpenAiBaseUrl(QStringLiteral("https://openai-proxy.example.test/v1"));
    settings->setByokAnthropicEnabled(false);
    settings->setByokGoogleEnabled(true);
    settings->setByokGoogleApiKey(QStringLiteral("scene-google-key"));
    auto *page = new SettingsPage(appSettingsServices());
    broadcastThreeModels();
    page->showSection(QStringLiteral("agents"));
    page->resize(1100, 900);
    scrollToEnd(page);
    return page;
}

QWidget *modelsScene()
{
    prepareSilentCloud();
    auto *page = new SettingsPage(appSettingsServices());
    broadcastThreeModels();
    page->showSection(QStringLiteral("models"));
    page->resize(1100, 900);
    return page;
}

} // namespace

VORLIX_UI_SCENE("settings-agents", [] { return agentsScene(); });
VORLIX_UI_SCENE("settings-models", [] { return modelsScene(); });

// The about page: wide with its rows side by side, and narrow with them stacked.
#include "ui/settings/AboutPage.h"

VORLIX_UI_SCENE("about", [] {
    auto *page = new AboutPage(appSettingsServices());
    page->resize(1100, 800);
    return static_cast<QWidget *>(page);
});
VORLIX_UI_SCENE("about-narrow", [] {
    auto *page = new AboutPage(appSettingsServices());
    page->resize(520, 900);
    return static_cast<QWidget *>(page);
});
