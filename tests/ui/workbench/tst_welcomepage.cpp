// The welcome page: texts by sign-in state and SSH connection, the recent list, the
// activation of an entry and the narrow and wide layouts.

#include "UiTestKit.h"

#include "../../fakes/FakeSshServices.h"
#include "settings/AppSettings.h"
#include "ssh/SshExecResult.h"
#include "ui/workbench/WelcomePage.h"
#include "workspace/WorkspaceService.h"

#include <QBoxLayout>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The four subtitles expected while no workspace is open: a local and an SSH pair, each with a
// text for signed out (Out) and signed in (In). They are compared in full, so a change of wording
// on the page has to be repeated here.
const QString kLocalSubtitleOut = QStringLiteral(
    "Open a folder to start coding. Sign in to use cloud Agents through vorlix-server \u2014 "
    "local files never need a cloud key.");
const QString kLocalSubtitleIn = QStringLiteral(
    "Open a project folder to browse and edit files. Agents use cloud models via vorlix-server "
    "after sign-in.");
const QString kRemoteSubtitleOut =
    QStringLiteral("You are connected over SSH. Open a remote folder to start coding.");
const QString kRemoteSubtitleIn = QStringLiteral(
    "You are connected over SSH. Open a folder on the remote host to browse and edit files.");

// Pointers into a page's widgets, without ownership: they are valid only as long as the page
// lives. The tests take them once and keep reading through them after the page has updated itself.
struct Parts
{
    QLabel *title = nullptr;
    QLabel *subtitle = nullptr;
    QPushButton *account = nullptr;
    QPushButton *quiet = nullptr;
    QPushButton *folder = nullptr;
    QPushButton *agent = nullptr;
    QLabel *recentTitle = nullptr;
    QListWidget *list = nullptr;
    QList<QPushButton *> actions;
};

Parts parts(WelcomePage &page)
{
    Parts p;
    // Labels and list are found by object name. A renamed or missing widget gives a null pointer
    // here, which a test would then dereference.
    p.title = page.findChild<QLabel *>(QStringLiteral("welcomeTitle"));
    p.subtitle = page.findChild<QLabel *>(QStringLiteral("welcomeSubtitle"));
    p.recentTitle = page.findChild<QLabel *>(QStringLiteral("sidePanelTitle"));
    p.list = page.findChild<QListWidget *>(QStringLiteral("recentList"));
    // In the order of the action row.
    p.actions = page.findChildren<QPushButton *>();
    // The buttons are told apart only by their position among the page's children, so a button
    // created in front of these shifts all the roles. value() returns null instead of failing when
    // there are too few.
    p.account = p.actions.value(0);
    p.quiet = p.actions.value(1);
    p.folder = p.actions.value(2);
    p.agent = p.actions.value(3);
    return p;
}

// Returns the texts from the top row down, so that a comparison covers the order and the number of
// entries as well.
QStringList listTexts(QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

} // namespace

class TestWelcomePage : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test function and data row. The settings object is shared by the tests, so
    // recent entries or a privacy preference left by an earlier one would otherwise change what a
    // new page shows.
    void init()
    {
        UiTestKit::settings()->clearRecentWorkspaces();
        UiTestKit::settings()->setPreference(QStringLiteral("email_privacy_enabled"), false);
    }

    void texts_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("quiet");
        QTest::addColumn<QString>("accountSignal");
        QTest::addColumn<QString>("quietSignal");
        // The last two columns name the signals that the first and second button must emit; they
        // have to match the keys of the map in texts().
        QTest::newRow("signed out") << false << QString() << "Build with Vorlix" << kLocalSubtitleOut
                                    << "Sign in" << "Create account" << "signIn" << "register";
        QTest::newRow("signed in as dev") << true << "dev" << "Welcome back, dev" << kLocalSubtitleIn
                                          << "Open settings" << "Sign out" << "settings" << "signOut";
        // With an empty name the greeting falls back to "there", so the title does not end in a
        // bare comma.
        QTest::newRow("signed in, no name") << true << QString() << "Welcome back, there"
                                            << kLocalSubtitleIn << "Open settings" << "Sign out"
                                            << "settings" << "signOut";
    }

    void texts()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, account);
        QFETCH(QString, quiet);
        QFETCH(QString, accountSignal);
        QFETCH(QString, quietSignal);

        UiTestKit kit;
        WelcomePage page(WelcomeServices::from(UiTestKit::app()->windowServices()));
        page.setLoggedIn(signedIn, name);
        const Parts p = parts(page);
        // Guards the lookup by position in parts(): with any other number of buttons, the roles
        // assigned there could be wrong.
        QCOMPARE(p.actions.size(), 4);
        QCOMPARE(p.title->text(), title);
        QCOMPARE(p.subtitle->text(), subtitle);
        QCOMPARE(p.account->text(), account);
        QCOMPARE(p.quiet->text(), quiet);
        QCOMPARE(p.folder->text(), QStringLiteral("Open folder"));
        QCOMPARE(p.agent->text(), QStringLiteral("New agent"));

        QSignalSpy signIn(&page, &WelcomePage::signInRequested);
        QSignalSpy reg(&page, &WelcomePage::registerRequested);
        QSignalSpy settings(&page, &WelcomePage::openSettingsRequested);
        QSignalSpy signOut(&page, &WelcomePage::signOutRequested);
        QSignalSpy folder(&page, &WelcomePage::openFolderRequested);
        QSignalSpy chat(&page, &WelcomePage::openChatRequested);
        const QMap<QString, QSignalSpy *> spies{
            {QStringLiteral("signIn"), &signIn}, {QStringLiteral("register"), &reg},
            {QStringLiteral("settings"), &settings}, {QStringLiteral("signOut"), &signOut}};
        p.account->click();
        p.quiet->click();
        p.folder->click();
        p.agent->click();
        // Checks the silent signals along with the expected ones. In the signed-out row, signIn
        // and register must each have fired once and settings and signOut not at all, which
        // catches a button still wired for the other state.
        for (auto it = spies.cbegin(); it != spies.cend(); ++it) {
            const int expected = (it.key() == accountSignal || it.key() == quietSignal) ? 1 : 0;
            QVERIFY2(it.value()->count() == expected, qPrintable(it.key()));
        }
        QCOMPARE(folder.count(), 1);
        QCOMPARE(chat.count(), 1);
    }

    void followsWorkspace_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("closedSubtitle");
        QTest::newRow("signed out") << false << kLocalSubtitleOut;
        QTest::newRow("signed in") << true << kLocalSubtitleIn;
    }
    void followsWorkspace()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, closedSubtitle);
        UiTestKit kit;
        QTemporaryDir temp;
        // A fixed folder name inside the random temporary directory, because the subtitle is
        // expected to start with it.
        const QString folder = QDir(temp.path()).filePath(QStringLiteral("lexer-project"));
        QVERIFY(QDir().mkpath(folder));
        WorkspaceService *workspace = UiTestKit::app()->workspaceService();
        // The first subtitle check needs a state with no open workspace, whatever ran before.
        workspace->close();
        WelcomePage page(WelcomeServices::from(UiTestKit::app()->windowServices()));
        page.setLoggedIn(signedIn, QStringLiteral("dev"));
        const Parts p = parts(page);
        QCOMPARE(p.subtitle->text(), closedSubtitle);
        // The page exists already and is not called again after this, so the new texts can only
        // come from its following the workspace service.
        QVERIFY(workspace->open(folder).ok);
        // Only the beginning is compared, since the signed-out text goes on with a hint about
        // signing in; the next check tells the two states apart by it.
        QVERIFY(p.subtitle->text().startsWith(
            QStringLiteral("lexer-project is open. Pick a file in the Explorer, or start a new agent.")));
        QCOMPARE(p.subtitle->text().contains(QLatin1String("Sign in")), !signedIn);
        // Both closed subtitles begin with "Open a", so this shows that the old invitation was
        // replaced and not merely extended.
        QVERIFY(!p.subtitle->text().contains(QLatin1String("Open a")));
        QCOMPARE(p.folder->text(), QStringLiteral("Open another folder"));
        // Closing must bring back exactly the earlier texts, for the same sign-in state and
        // without a new setLoggedIn call.
        workspace->close();
        QCOMPARE(p.subtitle->text(), closedSubtitle);
        QCOMPARE(p.folder->text(), QStringLiteral("Open folder"));
    }

    // The address as the name is masked while the privacy preference is on.
    void titleFollowsPrivacy()
    {
        UiTestKit kit;
        AppSettings *settings = UiTestKit::settings();
        settings->setSession(QStringLiteral("a"), QStringLiteral("r"), 1, QStringLiteral("dev@example.com"),
                             QString());
        settings->setPreference(QStringLiteral("email_privacy_enabled"), true);
        WelcomePage page(WelcomeServices::from(UiTestKit::app()->windowServices()));
        page.setLoggedIn(true, QStringLiteral("dev@example.com"));
        // The mask keeps the first letter and the domain and puts three asterisks for the rest of
        // the local part: dev becomes d***.
        QCOMPARE(parts(page).title->text(), QStringLiteral("Welcome back, d***@example.com"));
        settings->setPreference(QStringLiteral("email_privacy_enabled"), false);
        // init() resets the preference before each test but not the session, so the session is
        // removed here.
        settings->clearSession();
    }

    void remote_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("signed out") << false << kRemoteSubtitleOut;
        QTest::newRow("signed in") << true << kRemoteSubtitleIn;
    }

    void remote()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, subtitle);
        UiTestKit kit;
        // The fake must be in place before the page is built, because the page receives its
        // services through windowServices() at construction. The kit takes the ownership; the raw
        // pointer serves to steer the fake.
        auto *ssh = static_cast<FakeSshSessionService *>(
            kit.replace<SshSessionService>(std::make_unique<FakeSshSessionService>()));
        QTemporaryDir local;
        AppSettings *settings = UiTestKit::settings();
        settings->addRecentWorkspace(QStringLiteral("ssh+devbox:///srv/proj"));
        settings->addRecentWorkspace(local.path());

        WelcomePage page(WelcomeServices::from(UiTestKit::app()->windowServices()));
        page.setLoggedIn(signedIn, QStringLiteral("dev"));
        const Parts p = parts(page);
        // Without a connection, SSH and local entries are listed together.
        QCOMPARE(listTexts(p.list).size(), 2);

        SshHostConfig host;
        host.alias = QStringLiteral("devbox");
        // Host and connected flag are set before the signal is emitted, so a handler that queries
        // the service finds the new connection complete.
        ssh->setHost(host);
        ssh->setConnected(true);
        emit ssh->connectFinished(SshExecResult());
        QCOMPARE(p.subtitle->text(), subtitle);
        QCOMPARE(p.folder->text(), QStringLiteral("Open remote folder"));
        // While connected, only the SSH entry remains. Its text is the last part of the path
        // followed by the host alias: /srv/proj on devbox becomes proj with devbox behind it.
        QCOMPARE(listTexts(p.list), QStringList{QStringLiteral("proj  \u2014  SSH \u00b7 devbox")});
        QVERIFY(!p.list->isHidden());

        // With no SSH entry, the title and the list go.
        settings->clearRecentWorkspaces();
        settings->addRecentWorkspace(local.path());
        // One recent entry exists, but it is local and therefore filtered out during the
        // connection. The list has to notice the settings change by itself.
        QCOMPARE(p.list->count(), 0);
        QVERIFY(p.list->isHidden());
        QVERIFY(p.recentTitle->isHidden());

        // Again the state comes first and the signal second. The subtitle then depends on the
        // sign-in state once more, which the connection must not have altered.
        ssh->setConnected(false);
        emit ssh->disconnected();
        QCOMPARE(p.subtitle->text(), signedIn ? kLocalSubtitleIn : kLocalSubtitleOut);
        QCOMPARE(p.folder->text(), QStringLiteral("Open folder"));
        // The local entry returns without being added again, so it was only hidden. The SSH entry
        // was cleared above and stays away.
        QCOMPARE(listTexts(p.list), QStringList{QDir(local.path()).dirName()});
        QVERIFY(!p.list->isHidden());
        QVERIFY(!p.recentTitle->isHidden());
    }

    void recentList()
    {
        UiTestKit kit;
        QTemporaryDir local;
        AppSettings *settings = UiTestKit::settings();
        WelcomePage page(WelcomeServices::from(UiTestKit::app()->windowServices()));
        const Parts p = parts(page);
        QCOMPARE(p.list->count(), 0);
        QVERIFY(p.list->isHidden());
        QVERIFY(p.recentTitle->isHidden());

        // Added after the page was built, so the entry, its visibility and the heading must all
        // update live.
        settings->addRecentWorkspace(QStringLiteral("ssh+devbox:///srv/proj"));
        QCOMPARE(listTexts(p.list), QStringList{QStringLiteral("proj  \u2014  SSH \u00b7 devbox")});
        QCOMPARE(p.list->item(0)->toolTip(), QStringLiteral("ssh+devbox:///srv/proj"));
        // The text is shortened for display, so the full stored address travels in the user role.
        // The activation is expected to deliver this same string.
        QCOMPARE(p.list->item(0)->data(Qt::UserRole).toString(), QStringLiteral("ssh+devbox:///srv/proj"));
        QVERIFY(!p.list->isHidden());
        QCOMPARE(p.recentTitle->text(), QStringLiteral("Recent"));
        QVERIFY(!p.recentTitle->isHidden());

        // Newest first; a local entry by its folder name with its native path as tooltip.
        settings->addRecentWorkspace(local.path());
        QCOMPARE(p.list->count(), 2);
        QCOMPARE(p.list->item(0)->text(), QDir(local.path()).dirName());
        QCOMPARE(p.list->item(0)->toolTip(), QDir::toNativeSeparators(local.path()));
        // Compared with what the settings hand back instead of local.path(), so the check does not
        // depend on the form in which the path is stored.
        QCOMPARE(p.list->item(0)->data(Qt::UserRole).toString(),
                 UiTestKit::settings()->recentWorkspaces().first());
    }

    // Only the activation opens an entry: a double click is one open, Enter one more.
    void activationOpensOnce()
    {
        UiTestKit kit;
        UiTestKit::settings()->addRecentWorkspace(QStringLiteral("ssh+devbox:///srv/proj"));
        WelcomePage page(WelcomeServices::from(UiTestKit::app()->windowServices()));
        page.resize(800, 600);
        page.show();
        // The item's rectangle and the clicks need a page that is really on screen and laid out.
        QVERIFY(UiTestKit::waitExposed(&page));
        QListWidget *list = parts(page).list;
        QSignalSpy open(&page, &WelcomePage::openRecentFolderRequested);
        const QPoint at = list->visualItemRect(list->item(0)).center();
        // The single click must not open anything, and the press, release and repeated press of
        // the double click must not either: after both calls the count is exactly 1.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(open.count(), 1);
        QCOMPARE(open.first().first().toString(), QStringLiteral("ssh+devbox:///srv/proj"));
        list->setFocus();
        // Return acts on the current item of the focused list, so focus and row are set explicitly
        // and not left to the clicks before.
        list->setCurrentRow(0);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(open.count(), 2);
    }

    void layout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("narrow");
        // The two widths sit on either side of the switch: 639 is the last narrow width and 640
        // the first wide one.
        QTest::newRow("639") << 639 << true;
        QTest::newRow("640") << 640 << false;
    }

    void layout()
    {
        QFETCH(int, width);
        QFETCH(bool, narrow);
        UiTestKit kit;
        WelcomePage page(WelcomeServices::from(UiTestKit::app()->windowServices()));
        // From the other side first, so the switch itself is seen.
        page.resize(narrow ? 900 : 400, 700);
        page.show();
        QVERIFY(UiTestKit::waitExposed(&page));
        page.resize(width, 700);
        // A shown window may get its new size only after a round trip to the window system, so the
        // width is awaited before the layout is examined.
        QTRY_COMPARE(page.width(), width);

        auto *layout = qobject_cast<QBoxLayout *>(page.layout());
        QVERIFY(layout);
        QCOMPARE(layout->contentsMargins(), narrow ? QMargins(18, 20, 18, 20) : QMargins(64, 48, 64, 48));
        const Parts p = parts(page);
        QBoxLayout *row = nullptr;
        // Items holding a widget or a spacer have no layout and are passed over. If several nested
        // box layouts exist, the last one wins, so the button row has to remain the last of them.
        for (int i = 0; i < layout->count(); ++i) {
            if (auto *box = qobject_cast<QBoxLayout *>(layout->itemAt(i)->layout()))
                row = box;
        }
        QVERIFY(row);
        QCOMPARE(row->direction(), narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        // In the narrow column the buttons may stretch sideways and are 46 high at least; in the
        // wide row they keep their own width and need 42.
        for (QPushButton *button : p.actions) {
            QCOMPARE(button->sizePolicy().horizontalPolicy(),
                     narrow ? QSizePolicy::Expanding : QSizePolicy::Fixed);
            QCOMPARE(button->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
            QCOMPARE(button->minimumHeight(), narrow ? 46 : 42);
        }
        // QWIDGETSIZE_MAX is Qt's value for no limit, so the cap of 420 must be lifted again when
        // the page turns narrow.
        QCOMPARE(p.list->maximumWidth(), narrow ? QWIDGETSIZE_MAX : 420);
        if (narrow) {
            // The column's buttons fill it.
            QTRY_COMPARE(p.account->width(), p.agent->width());
            // Equal widths alone would also hold for equally small buttons, so they must exceed
            // half the page as well: more than 319 at a width of 639.
            QVERIFY(p.account->width() > width / 2);
        }
    }
};

VORLIX_UI_TEST_MAIN(TestWelcomePage)
#include "tst_welcomepage.moc"
