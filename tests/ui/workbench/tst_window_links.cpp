// "vorlix:" app links, announcement actions and the announcement banner: each destination
// opens its view, only https links with a host reach the desktop, and the banner follows
// the store and the sign-in state.

#include "LayoutTestKit.h"
#include "UiTestKit.h"
#include "WindowTestKit.h"

#include "../../fakes/FakeProductNotificationStore.h"

#include "account/ProductInbox.h"
#include "account/ProductNotificationStore.h"
#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "sessions/AgentSessionService.h"
#include "settings/AppSettings.h"
#include "ui/account/ProductBanner.h"
#include "ui/editor/EditorArea.h"
#include "ui/settings/SettingsPage.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/AuxPanel.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/SidePanel.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

using namespace WindowTestKit;
using namespace LayoutTestKit;

// Feeds links to a real MainWindow, either straight through handleOpenUrl or by emitting
// actionRequested on the notification store, and reads the outcome back from the editor area, the
// settings, the status label or the desktop handlers. The settings object is shared by the tests,
// so init() puts the layout, the activity and the sign-in back before each one. Tests that expect
// a view to open first show a different one, so a link that did nothing cannot pass. The banner
// test swaps in a fake store before it builds its window, and this recorder takes the place of the
// browser for outgoing URLs.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by the name given as a string in urlActions(), so it has to stay
    // a slot called open that takes one QUrl; a rename would still compile, but no URL would be
    // recorded.
    void open(const QUrl &url) { opened.append(url); }
};

namespace {

// Token and user id change as a pair: signing out clears the first and sets the second to 0, so no
// test runs with only half of a sign-in.
void signIn(bool in)
{
    settings()->setAccessToken(in ? QStringLiteral("token-for-tests") : QString());
    settings()->setUserId(in ? 7 : 0);
}

// Only the id and the action differ between items. The title is fixed because banner() compares
// the label with this exact text.
ProductInboxItem bannerItem(qint64 id, const QString &type, const QString &payload)
{
    ProductInboxItem item;
    item.id = id;
    item.title = QStringLiteral("Release notes");
    item.body = QStringLiteral("What is new this week");
    item.actionType = type;
    item.actionPayload = payload;
    return item;
}

// Picks a button by its place among the banner's children: 0 is the open button, 1 the dismiss
// button. Another button created ahead of them would shift both. value() gives a null pointer when
// the index is out of range, which the caller checks.
QPushButton *bannerButton(ProductBanner *banner, int index)
{
    const QList<QPushButton *> buttons = banner->findChildren<QPushButton *>();
    return buttons.value(index);
}

} // namespace

class TestWindowLinks : public QObject
{
    Q_OBJECT
private slots:
    // Also undoes what a failed test left behind: a failed QVERIFY returns at once, so banner()
    // can end while still signed in.
    void init()
    {
        resetLayoutSettings();
        settings()->setActiveActivity(AppSettings::Explorer);
        signIn(false);
    }

    // An empty page means the editor page is not checked, and activity -1 means the activity is
    // not. "agent" is no page id but a marker that tells appLinks() to look for a conversation
    // instead.
    void appLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("section");
        QTest::addColumn<int>("activity");
        QTest::newRow("settings section") << "vorlix://settings/models" << "settings" << "models" << -1;
        // One row for several tolerances: upper case in scheme and path, no slashes after the
        // scheme, a trailing slash and a query. All of that must still come down to the section
        // "models".
        QTest::newRow("settings section, any case")
            << "VORLIX:Settings/Models/?from=mail" << "settings" << "models" << -1;
        // Without a section in the link, the settings page is expected to stand at "general".
        QTest::newRow("settings") << "vorlix:settings" << "settings" << "general" << -1;
        QTest::newRow("chat with slash") << "vorlix://chat/" << "agent" << "" << int(AppSettings::Agents);
        QTest::newRow("chat") << "vorlix:chat" << "agent" << "" << int(AppSettings::Agents);
        QTest::newRow("agents") << "vorlix:agents" << "agent" << "" << int(AppSettings::Agents);
        QTest::newRow("search") << "vorlix:search" << "" << "" << int(AppSettings::Search);
        QTest::newRow("scm") << "vorlix:scm" << "" << "" << int(AppSettings::SourceControl);
        QTest::newRow("about") << "vorlix:about" << "about" << "" << -1;
        QTest::newRow("welcome") << "vorlix:welcome" << "welcome" << "" << -1;
    }
    // Opens one link in a fresh window and checks only what the row names: the page, the settings
    // section, the side panel's context and the activity.
    void appLinks()
    {
        QFETCH(QString, link);
        QFETCH(QString, page);
        QFETCH(QString, section);
        QFETCH(int, activity);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *editors = window.findChild<EditorArea *>();
        editors->openWelcome();
        // The welcome row has to start from another page, or it would pass without the link doing
        // anything.
        if (page == QLatin1String("welcome"))
            editors->openSettings();
        window.handleOpenUrl(link);
        // Conversation pages have no fixed page id to compare with, so a current agent id that is
        // not empty is the proof.
        if (page == QLatin1String("agent"))
            QVERIFY(!editors->currentAgentId().isEmpty());
        else if (!page.isEmpty())
            QCOMPARE(editors->currentPageId(), page);
        if (page == QLatin1String("settings")) {
            auto *settingsPage = editors->findChild<SettingsPage *>();
            QVERIFY(settingsPage);
            QCOMPARE(settingsPage->currentSection(), section);
        }
        // The auxiliary panel has to follow the editor to the same page; its context uses the same
        // word as the page id.
        if (!page.isEmpty() && page != QLatin1String("agent"))
            QCOMPARE(window.findChild<AuxPanel *>()->context(), page);
        if (activity >= 0)
            QCOMPARE(int(settings()->activeActivity()), activity);
        // The session service belongs to the application and not to this window, so conversations
        // opened by the chat and agents rows are removed here, before the next row runs.
        AgentSessionService *agents = UiTestKit::app()->agentSessions();
        for (const ConversationRecord &record : agents->sessions())
            agents->remove(record.id);
    }

    void terminalLink()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        // init() left the activity at Explorer, so the value Terminal can only come from this
        // link.
        window.handleOpenUrl(QStringLiteral("vorlix:terminal"));
        // No workspace: the terminal cannot start, but the view is the terminal list.
        QCOMPARE(settings()->activeActivity(), AppSettings::Terminal);
    }

    // Starts from Search with the primary side hidden, because init() has already chosen Explorer
    // and the link would otherwise have nothing to change.
    void explorerLink()
    {
        UiTestKit kit;
        settings()->setActiveActivity(AppSettings::Search);
        settings()->setPrimarySideVisible(false);
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *bar = window.findChild<ActivityBar *>();
        // The bar is set as well as the stored setting, since the checks below read both and both
        // must be seen to move.
        bar->setCurrentActivity(AppSettings::Search);
        window.handleOpenUrl(QStringLiteral("vorlix:explorer"));
        QCOMPARE(bar->currentActivity(), AppSettings::Explorer);
        QCOMPARE(settings()->activeActivity(), AppSettings::Explorer);
        QVERIFY(settings()->primarySideVisible());
    }

    // Links that open no view. The window still comes forward when the scheme is its own, and a
    // notice appears only when the link names something unknown; the name is told in lower case,
    // "Bogus" becoming "bogus".
    void forwardOnly_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QString>("notice"); // what the status line says; empty: nothing
        QTest::newRow("scheme alone") << "vorlix:" << true << QString();
        QTest::newRow("scheme and slashes") << "vorlix://" << true << QString();
        QTest::newRow("unknown /chat") << "vorlix:///chat" << true
                                       << QStringLiteral("Vorlix has no view called \"/chat\" to open from a link.");
        // The query (where a sign-in code would travel) is not repeated.
        QTest::newRow("unknown view") << "vorlix:Bogus?code=secret" << true
                                      << QStringLiteral("Vorlix has no view called \"bogus\" to open from a link.");
        // A foreign scheme is ignored entirely: the window stays minimized and the status line
        // keeps its text.
        QTest::newRow("other scheme") << "https://example.com" << false << QString();
    }
    void forwardOnly()
    {
        QFETCH(QString, link);
        QFETCH(bool, forward);
        QFETCH(QString, notice);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(showAt(window, 1000));
        auto *editors = window.findChild<EditorArea *>();
        editors->openWelcome();
        auto *status = window.findChild<QLabel *>(QStringLiteral("statusMessageLabel"));
        // Kept for the rows without a notice, where the line must read exactly as before the link.
        const QString before = status->text();
        // Minimizing makes coming forward observable: isMinimized() turns false only if the link
        // restored the window.
        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());
        window.handleOpenUrl(link);
        QCOMPARE(window.isMinimized(), !forward);
        QCOMPARE(editors->currentPageId(), QStringLiteral("welcome"));
        QVERIFY(editors->currentAgentId().isEmpty());
        QCOMPARE(status->text(), notice.isEmpty() ? before : notice);
        // The label's "failed" property has to go with the notice: true when there is one, false
        // when the text was left alone.
        QCOMPARE(status->property("failed").toBool(), !notice.isEmpty());
    }

    void urlActions_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<bool>("opened");
        // The spaces around the payload are part of the case; the recorder must receive the
        // trimmed URL.
        QTest::newRow("https with host") << "url" << " https://example.com/x " << true;
        QTest::newRow("type in any case") << " URL " << "https://example.com/x" << true;
        QTest::newRow("http") << "url" << "http://example.com/x" << false;
        // This parses as a URL with the path "/x" and an empty host, so the right scheme alone is
        // not enough.
        QTest::newRow("https without host") << "url" << "https:///x" << false;
        QTest::newRow("ftp") << "url" << "ftp://example.com/x" << false;
        // The payload alone would qualify, so this row shows that the type decides.
        QTest::newRow("none") << "none" << "https://example.com/x" << false;
    }
    void urlActions()
    {
        QFETCH(QString, type);
        QFETCH(QString, payload);
        QFETCH(bool, opened);
        UiTestKit kit;
        UrlRecorder recorder;
        // http and ftp are caught too, so a link let through by mistake is counted by the recorder
        // instead of starting a program on the desktop.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("ftp"), &recorder, "open");
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *store = UiTestKit::app()->productNotifications();
        QVERIFY(store);
        emit store->actionRequested(type, payload);
        // The handlers are global to the process and point at a local object. They are removed
        // before the comparisons, because a failed one returns at once and would leave them set.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("ftp"));
        QCOMPARE(recorder.opened.size(), opened ? 1 : 0);
        if (opened)
            QCOMPARE(recorder.opened.constFirst(), QUrl(QStringLiteral("https://example.com/x")));
    }

    // An action of type "app" takes the same road as a link: its payload opens a view. Settings is
    // opened first so that reaching welcome is a change.
    void appAction()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *editors = window.findChild<EditorArea *>();
        editors->openSettings();
        emit UiTestKit::app()->productNotifications()->actionRequested(QStringLiteral("app"),
                                                                    QStringLiteral("vorlix://welcome"));
        QCOMPARE(editors->currentPageId(), QStringLiteral("welcome"));
    }

    // The payload names a real view on purpose: with type "none" it must be ignored, so the page
    // stays at welcome while the window is restored.
    void noneOnlyBringsForward()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(showAt(window, 1000));
        auto *editors = window.findChild<EditorArea *>();
        editors->openWelcome();
        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());
        emit UiTestKit::app()->productNotifications()->actionRequested(QStringLiteral("none"),
                                                                    QStringLiteral("vorlix:settings"));
        QVERIFY(!window.isMinimized());
        QCOMPARE(editors->currentPageId(), QStringLiteral("welcome"));
    }

    // A window a launch opens (a folder from a file manager, a link) comes in front of the
    // one in use and takes the focus, rather than starting behind it.
    void launchedWindowComesToTheFront()
    {
        UiTestKit kit;
        MainWindow inUse(VorlixApp::instance()->windowServices());
        QVERIFY(showAt(inUse, 1000));
        // The first window has to be the active one beforehand; only then does the later loss of
        // its focus show that the launched window took it.
        inUse.activateWindow();
        QTRY_VERIFY(inUse.isActiveWindow());
        MainWindow launched(VorlixApp::instance()->windowServices());
        launched.resize(1000, 700);
        launched.showForLaunch();
        QVERIFY(UiTestKit::waitExposed(&launched));
        QTRY_VERIFY(launched.isActiveWindow());
        QVERIFY(!inUse.isActiveWindow());
    }

    void banner_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<bool>("openShown");
        QTest::newRow("url") << "url" << "https://example.com" << true;
        // The open button is hidden for the exact word "none" only, so "None" keeps it, although
        // urlActions() accepts "URL" in any case.
        QTest::newRow("None is not none") << "None" << "x" << true;
        QTest::newRow("none") << "none" << "https://example.com" << false;
        // A payload of nothing but spaces counts as empty, so there is nothing to open and no
        // button for it.
        QTest::newRow("blank payload") << "url" << "   " << false;
    }
    void banner()
    {
        QFETCH(QString, type);
        QFETCH(QString, payload);
        QFETCH(bool, openShown);
        UiTestKit kit;
        // The fake must be in place before the window is built, since the window's banner takes
        // its store from the application's services. The cast gives back the fake's own recording
        // methods.
        auto *fake = static_cast<FakeProductNotificationStore *>(
            kit.replace<ProductNotificationStore>(std::make_unique<FakeProductNotificationStore>()));
        fake->setBannerItem(bannerItem(42, type, payload));
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(showAt(window, 1000));
        auto *banner = window.findChild<ProductBanner *>();
        QVERIFY(banner);
        // Signed out, an available item must neither appear nor be reported to the store as shown.
        emit fake->changed();
        // isHidden() reads the banner's own state, apart from whether its parents are on screen.
        QVERIFY(banner->isHidden());
        QVERIFY(fake->bannersShown().isEmpty());

        signIn(true);
        emit fake->changed();
        QVERIFY(!banner->isHidden());
        QCOMPARE(banner->findChild<QLabel *>(QStringLiteral("productBannerTitle"))->text(),
                 QStringLiteral("Release notes"));
        // Showing the banner reports the item's id to the store, and exactly once, although
        // changed was emitted twice.
        QCOMPARE(fake->bannersShown(), QList<qint64>{42});
        QPushButton *open = bannerButton(banner, 0);
        QPushButton *dismiss = bannerButton(banner, 1);
        QVERIFY(open && dismiss);
        QCOMPARE(!open->isHidden(), openShown);
        if (openShown) {
            open->click();
            QCOMPARE(fake->activated(), QList<qint64>{42});
        }
        dismiss->click();
        QCOMPARE(fake->dismissed(), QList<qint64>{42});

        // A default item means there is nothing to announce. No changed is emitted by hand from
        // here on; setting the item must be enough to move the banner.
        fake->setBannerItem(ProductInboxItem());
        QVERIFY(banner->isHidden());
        fake->setBannerItem(bannerItem(43, type, payload));
        QVERIFY(!banner->isHidden());
        signIn(false);
        // The sign-in changes just before the preference, and the banner is checked after both:
        // hidden with the two off, back with the two on.
        settings()->setPreference(QStringLiteral("product_announcements"), false);
        QVERIFY(banner->isHidden());
        signIn(true);
        settings()->setPreference(QStringLiteral("product_announcements"), true);
        QVERIFY(!banner->isHidden());
        // Ends signed out with the preference on, so later tests do not start with a banner.
        signIn(false);
    }
};

VORLIX_UI_TEST_MAIN(TestWindowLinks)

#include "tst_window_links.moc"
