// A connection's life in the window: the remote status button, the remote menu, the
// masked remote log, the tunnel's drops and reconnects, closing the connection and killing
// the remote host, and the start-up and recent-entry roads that lead to a connect.

#include "SshWindowKit.h"
#include "UiTestKit.h"
#include "WindowTestKit.h"

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "ui/workbench/WindowLaunch.h"
#include "settings/AppSettings.h"
#include "ssh/SshCredentialStore.h"
#include "support/TestSupport.h"
#include "ui/workbench/BottomPanel.h"
#include "ui/workbench/MainWindow.h"
#include "workspace/WorkspaceService.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace SshWindowKit;
using namespace WindowTestKit;

namespace {

// Drives a real main window against fake SSH services and checks what a user would see: button
// text, colour, menus, log lines and message boxes. Each test builds the kit, then the fakes, then
// the window, so the window is destroyed before the services it talks to. A test pushes a state or
// event into a fake, or calls a window command, and then reads the widgets, the captured log and
// the calls recorded by the fakes. Answers to dialogs are armed before the step that opens them.
// Credentials, settings and launch options outlive a single test, so init() resets them first.
const QString kIdentity = QStringLiteral("dev@devbox:22");
// Last line of a successful connect by dialog. One test waits for it as proof that the whole
// connect has run; another proves by its absence that a closed connection never finished.
const QString kConnected = QStringLiteral("Connected. Use Open Remote Folder to pick a directory on the host.");

// An environment variable set (or, for a null value, unset) for the life of the object.
struct EnvGuard
{
    // Members are initialised in this order, so the old value is read before the constructor body
    // changes the variable.
    QByteArray name;
    QByteArray saved;
    // Needed beside saved because qgetenv() gives an empty result both for an unset variable and
    // for one set to nothing. The destructor must tell the two apart to restore exactly what was
    // there.
    bool had;
    EnvGuard(const char *key, const QByteArray &value)
        : name(key)
        , saved(qgetenv(key))
        , had(qEnvironmentVariableIsSet(key))
    {
        // The test is for null, not empty: QByteArray() unsets the variable, while an empty but
        // non-null value such as QByteArray("") would still go through qputenv().
        if (value.isNull())
            qunsetenv(key);
        else
            qputenv(key, value);
    }
    // Puts the environment back even when a failed check returns early from the test, so the next
    // row doesn't inherit a changed PATH.
    ~EnvGuard()
    {
        if (had)
            qputenv(name, saved);
        else
            qunsetenv(name);
    }
};

// Flattens a menu to its texts in display order, so one list comparison checks wording, order and
// missing or extra entries together. A separator counts as an entry of its own and reads "—". The
// menu must not be null.
QStringList entryTexts(const QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("—") : action->text());
    return texts;
}

// Finds the first entry with this exact title and returns its submenu. The result is null both
// when no entry matches and when the matching entry is a plain command.
QMenu *submenu(const QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == title)
            return action->menu();
    }
    return nullptr;
}

// Matches the whole text, including the "…" character, and returns null when there is no such
// entry. Callers trigger the result directly, so the entry has to exist.
QAction *entry(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Builds a forward with just the three values the button and the menu tests vary; other fields
// keep their defaults. A local port of 0 stands for a forward that has no usable local end.
SshPortForward forward(quint16 remote, quint16 local, bool running)
{
    SshPortForward f;
    f.remotePort = remote;
    f.localPort = local;
    f.running = running;
    return f;
}

// grab() renders the widget on the spot, so the sample shows the style in force now without
// waiting for a paint event. The point lies near the left edge at half height, where the
// background is expected rather than the text. Half of the image's own height is used, which also
// holds on a scaled display.
QRgb buttonColour(QToolButton *button)
{
    const QImage image = button->grab().toImage();
    return image.pixel(2, image.height() / 2);
}

// overrideCursor() is null while no override is set, so the pointer is checked before its shape is
// read.
bool waitCursor()
{
    return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
}

} // namespace

// Checks made directly after a call, without a QTRY macro, are deliberate: they demand that the
// window reacts within that call. QTRY checks mark results that arrive through the event loop.
class TestSshLifecycle : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and before every data row, so rows can't see
    // each other's leftovers either.
    void init()
    {
        // A password left by an earlier test would let a recent entry connect without asking.
        SshCredentialStore::removePassword(kIdentity);
        SshCredentialStore::clearSessionSecret();
        // The recent list feeds the start-up restore: a leftover entry would make the next window
        // reopen a folder, or connect to a host, on its own.
        UiTestKit::settings()->clearRecentWorkspaces();
        UiTestKit::settings()->setLastSshTarget(QString());
        UiTestKit::app()->workspaceService()->close();
        // Undoes the launch request made by startupConnectHost(); otherwise later windows would
        // open the connect dialog at start.
        UiTestKit::app()->setWindowLaunch(WindowLaunch());
    }

    // The state column is the button's sshState property, which the style sheet colours by. Five
    // different phases share "connecting" and differ in their texts. The status column holds just
    // the leading segments of the status label that the row cares about.
    void button_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QString>("status");
        QTest::newRow("connecting") << "connecting" << "connecting" << "SSH: connecting…"
                                    << "Authenticating to the SSH host…" << "Connecting to SSH host…";
        QTest::newRow("killing") << "killing" << "connecting" << "SSH: stopping host…"
                                 << "Stopping the Vorlix host process on the remote machine."
                                 << "Stopping remote Vorlix host…";
        QTest::newRow("preparing")
            << "preparing" << "connecting" << "SSH: installing host…"
            << "Installing and starting Vorlix host on the remote machine. Details are in Remote SSH."
            << "Installing Vorlix host…";
        QTest::newRow("reconnecting") << "reconnecting" << "connecting" << "SSH: reconnecting…"
                                      << "The connection to devbox dropped. Reconnecting to devbox…"
                                      << "SSH: devbox  ·  Reconnecting to devbox…";
        // Button text and status are the same as for a dropped tunnel; the tooltip alone tells the
        // user that the host process stopped rather than the connection.
        QTest::newRow("host lost") << "host lost" << "connecting" << "SSH: reconnecting…"
                                   << "The Vorlix host on devbox stopped; starting it again…"
                                   << "SSH: devbox  ·  Reconnecting to devbox…";
        QTest::newRow("connected") << "connected" << "connected" << "SSH: devbox"
                                   << "Connected to devbox. Click for remote commands." << "SSH: devbox  ·  Ports: 2";
        QTest::newRow("local") << "local" << "local" << "Local"
                               << "This window is using the local machine. Click to connect to an SSH host."
                               << "No workspace";
    }

    // Puts the fakes into one phase and checks that button text, tooltip, state property, status
    // label and painted colour all follow.
    void button()
    {
        QFETCH(QString, phase);
        QFETCH(QString, state);
        QFETCH(QString, text);
        QFETCH(QString, tip);
        QFETCH(QString, status);
        UiTestKit kit;
        SshFakes fakes(kit);
        // The local row starts connected, so every row changes the state.
        if (phase == QLatin1String("local"))
            fakes.setConnected();
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1180, 760);
        QVERIFY(settle(window));
        QToolButton *button = remoteButton(window);
        // Sampled before any state changes, as the reference for the repaint check at the end.
        const QRgb before = buttonColour(button);
        // The killing, preparing, reconnecting and host lost rows stay connected, so they also
        // show that a phase in progress takes precedence over the plain connected look.
        fakes.ssh->setConnected(phase != QLatin1String("connecting") && phase != QLatin1String("local"));
        // The host is set in the local row too, where the button must still read "Local": a known
        // host alone doesn't make the window remote.
        fakes.ssh->setHost(devbox());
        fakes.ssh->setConnecting(phase == QLatin1String("connecting"));
        fakes.ssh->setKillingHost(phase == QLatin1String("killing"));
        fakes.ssh->setPreparingHost(phase == QLatin1String("preparing"));
        fakes.tunnel->setReconnecting(phase == QLatin1String("reconnecting"));
        // Holding must be switched on before the loss is simulated. Otherwise the new preparation
        // could be answered and the button move on from "reconnecting" before it is read.
        if (phase == QLatin1String("host lost")) {
            // The window starts the host again at once; that try is held.
            fakes.ssh->setHoldAnswers(true);
            fakes.tunnel->simulateHostLost();
        }
        // Three forwards of which two run give "Ports: 2", so the stopped one on 5000 must not be
        // counted.
        if (phase == QLatin1String("connected"))
            fakes.forwards->setForwards({forward(8080, 51001, true), forward(3000, 51002, true),
                                         forward(5000, 0, false)});
        // Sent in every row as a last nudge after all the fakes are set. The comparisons below
        // don't spin the event loop, so the window must have refreshed by the time this returns.
        emit fakes.forwards->changed();
        QCOMPARE(button->text(), text);
        QCOMPARE(button->toolTip(), tip);
        QCOMPARE(button->property("sshState").toString(), state);
        const QStringList segments = statusLabel(window)->text().split(QStringLiteral("  ·  "));
        // Compares only as many leading segments as the row names. "SSH: devbox  ·  Ports: 2"
        // holds one separator, so the first two segments are joined and compared; "No workspace"
        // holds none, so just the first is. Segments after those may vary freely.
        QCOMPARE(segments.mid(0, status.count(QStringLiteral("  ·  ")) + 1).join(QStringLiteral("  ·  ")), status);
        // The style sheet's colour for the new state is painted at once.
        const QRgb after = buttonColour(button);
        // Changing a property doesn't by itself make Qt apply the style sheet again, so the texts
        // could be right while the old colour stays. This catches that, and it is the only colour
        // check for the local row.
        QVERIFY(after != before);
        if (state == QLatin1String("connected"))
            QCOMPARE(QColor(after), QColor(QStringLiteral("#16825d")));
        else if (state == QLatin1String("connecting"))
            QCOMPARE(QColor(after), QColor(QStringLiteral("#3d5a4c")));
    }

    // Without a connection the menu offers a single entry, and that entry must really lead to the
    // connect dialog.
    void menuDisconnected()
    {
        UiTestKit kit;
        SshFakes fakes(kit);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        // The caller owns the menu. Declared after the window, it is also destroyed before it.
        std::unique_ptr<QMenu> menu(window.createRemoteStatusMenu());
        QCOMPARE(entryTexts(menu.get()), QStringList{QStringLiteral("Connect to Host…")});
        auto dialog = answerConnectDialog(QString());
        entry(menu.get(), QStringLiteral("Connect to Host…"))->trigger();
        // Checked right after trigger() with no waiting, so the dialog must have opened and been
        // answered inside that call.
        QVERIFY(dialog->seen);
    }

    // Optional entries sit between a fixed head and tail. The SSHFS entries depend on the tool
    // being found, and Unmount needs a mount as well; Forwarded Ports appears when there are
    // forwards.
    void menuConnected_data()
    {
        QTest::addColumn<bool>("sshfs");
        QTest::addColumn<bool>("mounted");
        QTest::addColumn<bool>("forwards");
        QTest::addColumn<QStringList>("entries");
        const QStringList head{QStringLiteral("Open Remote Folder…"), QStringLiteral("Connect to Host…"),
                               QStringLiteral("Forward a Port…"), QStringLiteral("Detect Listen Ports…")};
        const QStringList tail{QStringLiteral("Show Remote SSH Log"), QStringLiteral("—"),
                               QStringLiteral("Close Remote Connection"), QStringLiteral("Kill Remote Host…")};
        const QString mount = QStringLiteral("Mount with SSHFS…");
        const QString unmount = QStringLiteral("Unmount SSHFS");
        const QString ports = QStringLiteral("Forwarded Ports");
        // A recorded mount without the sshfs tool yields neither Mount nor Unmount, so a mount
        // alone is not enough to bring up the entries.
        QTest::newRow("no sshfs, mounts recorded") << false << true << false << head + tail;
        QTest::newRow("sshfs") << true << false << false << head + QStringList{mount} + tail;
        QTest::newRow("sshfs with a mount") << true << true << false << head + QStringList{mount, unmount} + tail;
        QTest::newRow("forwards") << false << false << true << head + QStringList{ports} + tail;
    }

    // Builds the menu once for each row's mix of tool, mounts and forwards, and for the forwards
    // row also checks the submenu of every port.
    void menuConnected()
    {
        QFETCH(bool, sshfs);
        QFETCH(bool, mounted);
        QFETCH(bool, forwards);
        QFETCH(QStringList, entries);
        // An empty directory serves as the whole PATH in the rows without sshfs, so a copy
        // installed on the test machine can't be found and change the menu.
        QTemporaryDir empty;
        // Both guards are set before the window exists, so any lookup it makes sees the altered
        // environment. In the rows without sshfs the null value unsets the override, so neither
        // way of finding the tool is left.
        EnvGuard binary("VORLIX_SSHFS_BINARY",
                        sshfs ? qgetenv("VORLIX_SOURCE_DIR") + "/tests/ssh/fake-sshfs" : QByteArray());
        EnvGuard path("PATH", sshfs ? qgetenv("PATH") : empty.path().toLocal8Bit());
        UiTestKit kit;
        SshFakes fakes(kit);
        fakes.setConnected();
        if (mounted)
            fakes.mounts->setMounts({SshFsMount{QStringLiteral("/tmp/m"), QStringLiteral("/home"),
                                                QStringLiteral("devbox"), true}});
        // The three forwards cover three cases: running with a local port, stopped, and running
        // with local port 0.
        if (forwards)
            fakes.forwards->setForwards({forward(8080, 51001, true), forward(3000, 51002, false),
                                         forward(9000, 0, true)});
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        std::unique_ptr<QMenu> menu(window.createRemoteStatusMenu());
        QCOMPARE(entryTexts(menu.get()), entries);
        if (!forwards)
            return;
        QMenu *ports = submenu(menu.get(), QStringLiteral("Forwarded Ports"));
        QVERIFY(ports);
        QCOMPARE(entryTexts(ports), (QStringList{QStringLiteral("8080 → 127.0.0.1:51001"),
                                                 QStringLiteral("3000 (stopped)"),
                                                 QStringLiteral("9000 → 127.0.0.1:0")}));
        // Open in Browser is offered only where there is an address to open: 8080 runs on local
        // port 51001 and has it, 3000 is stopped and 9000 has local port 0, so those two offer
        // Stop alone.
        QCOMPARE(entryTexts(submenu(ports, QStringLiteral("8080 → 127.0.0.1:51001"))),
                 (QStringList{QStringLiteral("Open in Browser"), QStringLiteral("Stop")}));
        QCOMPARE(entryTexts(submenu(ports, QStringLiteral("3000 (stopped)"))), QStringList{QStringLiteral("Stop")});
        QCOMPARE(entryTexts(submenu(ports, QStringLiteral("9000 → 127.0.0.1:0"))),
                 QStringList{QStringLiteral("Stop")});
        entry(submenu(ports, QStringLiteral("3000 (stopped)")), QStringLiteral("Stop"))->trigger();
        // The forward is identified by its remote port: stopping the one made from 3000 and 51002
        // must pass 3000.
        QCOMPARE(fakes.forwards->last(QStringLiteral("stop")).args.at(0).value<quint16>(), quint16(3000));
    }

    // The menu opens above the button, left edges aligned; "Show Remote SSH Log" shows the
    // bottom panel on Remote SSH.
    void menuPlacementAndLog()
    {
        UiTestKit kit;
        SshFakes fakes(kit);
        fakes.setConnected();
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1180, 760);
        // The window is shown and active here because real screen positions of the button and the
        // popup are compared.
        QVERIFY(showActive(window));
        QVERIFY(settle(window));
        // Hidden first, so that a visible panel at the end can only be the work of the menu entry.
        UiTestKit::settings()->setBottomPanelVisible(false);
        QToolButton *button = remoteButton(window);
        QRect geometry;
        // The geometry is copied in the callback, while the menu is at hand; after the click it
        // has closed and there is nothing left to measure.
        MenuRecord *record = kit.answerNextMenu(QStringLiteral("Show Remote SSH Log"),
                                                [&](QMenu *menu) { geometry = menu->geometry(); });
        button->click();
        QTRY_VERIFY(record->seen);
        const QPoint top = button->mapToGlobal(QPoint(0, 0));
        QCOMPARE(geometry.left(), top.x());
        // QRect::bottom() is top + height − 1, so the menu's first free row is one further. A menu
        // 100 pixels high at y = 500 has bottom 599 and must sit on a button whose top is 600.
        QCOMPARE(geometry.bottom() + 1, top.y());
        auto *panel = window.findChild<BottomPanel *>();
        QTRY_VERIFY(panel->isVisible());
        // The stored setting has to follow the widget, or the two would disagree about whether the
        // panel is open.
        QVERIFY(UiTestKit::settings()->bottomPanelVisible());
        QCOMPARE(panel->findChild<QTabWidget *>(QStringLiteral("bottomTabs"))->currentIndex(),
                 int(BottomPanel::Remote));
    }

    // Tokens the road saw and the typed password never reach the log or the Remote SSH tab.
    void remoteLogMasking()
    {
        UiTestKit kit;
        SshFakes fakes(kit);
        // The preparation result is where the window learns the token that it must mask from then
        // on.
        SshHostInstallResult prepared;
        prepared.ok = true;
        prepared.localApiPort = 45001;
        prepared.connectionToken = QStringLiteral("tok-life-secret-9");
        fakes.ssh->queuePrepareResult(prepared);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        // Tapped before connecting, so that the search for secrets at the end also covers the
        // lines written during the connect.
        LogTap log;
        answerConnectDialog(QStringLiteral("devbox"), QStringLiteral("pw-life-5"), false);
        window.connectToHost();
        QTRY_VERIFY(log.contains(kConnected));
        // Index of the first line caused by the events below; the checks address the new lines
        // relative to it.
        const int before = log.lines.size();
        // The token "abc" appears in no result the window has seen, so it can't be masked by
        // value. It has to be recognised by the option in front of it, unlike the token and
        // password in the next two lines.
        emit fakes.ssh->remoteLog(QStringLiteral("serve --connection-token abc --port 45001"));
        emit fakes.ssh->remoteLog(QStringLiteral("export TOKEN=tok-life-secret-9"));
        emit fakes.ssh->remoteLog(QStringLiteral("echo pw-life-5"));
        emit fakes.ssh->remoteLog(QStringLiteral("   "));
        // The give-up that follows asks whether to retry.
        ModalRecord *lost = kit.answerNextMessageBox(QMessageBox::Close);
        fakes.tunnel->simulateReconnectFailed(QStringLiteral("reconnect_failed"),
                                              QStringLiteral("refused tok-life-secret-9"));
        QVERIFY(lost->seen);
        // The message box is a third way out for the text "refused tok-life-secret-9", next to the
        // log and the tab, and must be masked as well.
        QVERIFY(!lost->text.contains(QStringLiteral("tok-life-secret-9")));
        // Three of the four remote lines are logged, since the blank one is dropped. The give-up
        // adds two more, which makes five. The failure text at before + 3 confirms that the blank
        // line left no entry.
        QCOMPARE(log.lines.size(), before + 5);
        QVERIFY(!log.lines.at(before).contains(QStringLiteral("abc")));
        // Matching the end of the line leaves room for whatever the log writes in front of the
        // message.
        QVERIFY2(log.lines.at(before + 1).endsWith(QStringLiteral("Remote SSH: export TOKEN=[redacted]")),
                 qPrintable(log.lines.at(before + 1)));
        QVERIFY2(log.lines.at(before + 2).endsWith(QStringLiteral("Remote SSH: echo [redacted]")),
                 qPrintable(log.lines.at(before + 2)));
        QVERIFY2(log.lines.at(before + 3).endsWith(QStringLiteral("Remote SSH: SSH tunnel reconnect failed: refused [redacted]")),
                 qPrintable(log.lines.at(before + 3)));
        // The tab is polled because its text may arrive later than the log line; once the last
        // message is there, the earlier ones can be checked without waiting.
        QTRY_VERIFY(remoteText(window).contains(QStringLiteral("SSH tunnel reconnect failed")));
        const QString tab = remoteText(window);
        QVERIFY(tab.contains(QStringLiteral("export TOKEN=[redacted]")));
        QVERIFY(!tab.contains(QStringLiteral("tok-life-secret-9")));
        QVERIFY(!tab.contains(QStringLiteral("pw-life-5")));
        QVERIFY(!tab.contains(QStringLiteral("--connection-token abc")));
        // Goes over everything captured since before the connect, not just the lines provoked
        // above.
        for (const QString &line : std::as_const(log.lines)) {
            QVERIFY2(!line.contains(QStringLiteral("tok-life-secret-9")), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("pw-life-5")), qPrintable(line));
        }
        // Closing forgets the typed password; tokens stay masked.
        window.disconnectSshHost();
        emit fakes.ssh->remoteLog(QStringLiteral("TOKEN=tok-life-secret-9"));
        QVERIFY(log.lines.last().endsWith(QStringLiteral("TOKEN=[redacted]")));
    }

    // Follows one connection through a drop that heals, a drop that is given up, and a retry from
    // the menu. Only the last of these may ask for the host to be prepared again.
    void tunnelDropAndReconnect()
    {
        UiTestKit kit;
        SshFakes fakes(kit);
        fakes.setConnected();
        // With a remote folder open, the window has something to move when the tunnel returns on
        // another local port.
        fakes.folders->setRemoteOpen(true);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        LogTap log;
        fakes.tunnel->simulateDrop();
        QVERIFY(log.contains(QStringLiteral("Remote SSH: SSH tunnel dropped. Reconnecting…")));
        QCOMPARE(remoteButton(window)->text(), QStringLiteral("SSH: reconnecting…"));
        // A further attempt must not alter the button; it keeps the same text until the tunnel is
        // back or given up.
        emit fakes.tunnel->reconnecting(2);
        QCOMPARE(remoteButton(window)->text(), QStringLiteral("SSH: reconnecting…"));
        fakes.tunnel->simulateReconnected(51077, QStringLiteral("host-token"));
        // The folder's API client must be pointed at the new tunnel, here port 51077 with the
        // token "host-token", or it would keep calling the old local port. value() yields an empty
        // QVariant for a missing argument, so a wrong call fails the comparison instead of
        // asserting.
        const FakeSshCall retarget = fakes.folders->last(QStringLiteral("retargetTunneledApi"));
        QCOMPARE(retarget.args.value(0).value<quint16>(), quint16(51077));
        QCOMPARE(retarget.args.value(1).toString(), QStringLiteral("host-token"));
        QVERIFY(log.contains(QStringLiteral("Remote SSH: SSH tunnel reconnected.")));
        QCOMPARE(remoteButton(window)->text(), QStringLiteral("SSH: devbox"));
        fakes.tunnel->simulateDrop();
        // Given up: the connection is told as lost, with a retry; Close leaves it so.
        ModalRecord *lost = kit.answerNextMessageBox(QMessageBox::Close);
        fakes.tunnel->simulateReconnectFailed(QStringLiteral("reconnect_failed"),
                                              QStringLiteral("SSH tunnel could not be re-established."));
        QVERIFY(lost->seen);
        QCOMPARE(lost->title, QStringLiteral("Connection Lost"));
        QVERIFY(lost->text.startsWith(QStringLiteral("The connection to devbox is lost")));
        QVERIFY(log.contains(
            QStringLiteral("Remote SSH: SSH tunnel reconnect failed: SSH tunnel could not be re-established.")));
        QCOMPARE(remoteButton(window)->text(), QStringLiteral("SSH: devbox (lost)"));
        QCOMPARE(remoteButton(window)->property("sshState").toString(), QStringLiteral("lost"));
        // Neither the give-up itself nor the answer Close may start the host again; that is left
        // to the user.
        QCOMPARE(fakes.ssh->count(QStringLiteral("prepareHostAsync")), 0);
        // The menu's retry prepares the host again.
        std::unique_ptr<QMenu> menu(window.createRemoteStatusMenu());
        // The menu is built anew because its entries depend on the current state; in the lost
        // state the retry comes first.
        QCOMPARE(entryTexts(menu.get()).value(0), QStringLiteral("Retry Connection"));
        entry(menu.get(), QStringLiteral("Retry Connection"))->trigger();
        QCOMPARE(fakes.ssh->count(QStringLiteral("prepareHostAsync")), 1);
    }

    // The host behind the tunnel stopped: the window says so, prepares the host again (reused
    // or started) and moves the open folder onto the new tunnel and token.
    void hostLostIsBroughtBack()
    {
        // Nobody is asked anything on this road: the loss alone starts the preparation, and its
        // result carries the new port and token for the tunnel and the folder.
        UiTestKit kit;
        SshFakes fakes(kit);
        fakes.setConnected();
        fakes.folders->setRemoteOpen(true);
        SshHostInstallResult prepared;
        prepared.ok = true;
        prepared.localApiPort = 45002;
        prepared.connectionToken = QStringLiteral("tok-new-host");
        fakes.ssh->queuePrepareResult(prepared);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        LogTap log;
        // Collects the text of message boxes, so that the empty list at the end proves that the
        // recovery was silent.
        BoxWatch boxes;
        fakes.tunnel->simulateHostLost();
        QVERIFY(log.contains(QStringLiteral("Remote SSH: The Vorlix host on devbox stopped; starting it again…")));
        QCOMPARE(fakes.ssh->count(QStringLiteral("prepareHostAsync")), 1);
        QCOMPARE(fakes.ssh->last(QStringLiteral("prepareHostAsync")).args.at(0).toBool(), false);
        QTRY_VERIFY(log.contains(QStringLiteral("Remote SSH: Reconnected to devbox.")));
        // The new tunnel must be opened with what the preparation returned, port 45002 and token
        // "tok-new-host", not with values kept from the lost host.
        const FakeSshCall open = fakes.tunnel->last(QStringLiteral("openAsync"));
        QCOMPARE(open.args.at(1).value<quint16>(), quint16(45002));
        QCOMPARE(open.args.at(2).toString(), QStringLiteral("tok-new-host"));
        QCOMPARE(fakes.folders->last(QStringLiteral("retargetTunneledApi")).args.at(1).toString(),
                 QStringLiteral("tok-new-host"));
        QCOMPARE(remoteButton(window)->property("sshState").toString(), QStringLiteral("connected"));
        QVERIFY(!statusLabel(window)->text().contains(QStringLiteral("Reconnecting")));
        QVERIFY(boxes.texts.isEmpty());
        // The replacement token has to be masked from the moment it arrives, just like the first
        // one.
        for (const QString &line : std::as_const(log.lines))
            QVERIFY2(!line.contains(QStringLiteral("tok-new-host")), qPrintable(line));
    }

    // Tries that keep failing end after a bound, with a message and a Retry, and the button
    // says the connection is lost; Retry starts over.
    void hostRecoveryGivesUpWithRetry()
    {
        // Four failures use up the automatic tries and bring up the box. Its Retry makes a fifth
        // request, which gets the one good result queued last.
        UiTestKit kit;
        SshFakes fakes(kit);
        fakes.setConnected();
        fakes.folders->setRemoteOpen(true);
        SshHostInstallResult failed;
        failed.errorCode = QStringLiteral("connect_failed");
        failed.message = QStringLiteral("ssh: connect to host devbox port 22: Connection refused");
        // The count has to match the bound that the log reports as "try 4 of 4". With fewer
        // failures queued, the good result would be used too early and no box would appear.
        for (int i = 0; i < 4; ++i)
            fakes.ssh->queuePrepareResult(failed);
        SshHostInstallResult back;
        back.ok = true;
        back.localApiPort = 45001;
        back.connectionToken = QStringLiteral("tok-back");
        fakes.ssh->queuePrepareResult(back);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        LogTap log;
        // The tries take seconds: the box is answered by a watch that lives as long.
        QString title;
        QString buttonText;
        QTimer watch;
        watch.setInterval(20);
        // Polls for the modal box, answers the first with Retry and rejects any later one, so an
        // unexpected second box can't block the test.
        connect(&watch, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // The stored title doubles as the mark that the first box has been answered.
            if (!title.isEmpty()) {
                box->reject();
                return;
            }
            // Title and button text are read before Retry is clicked: the click starts a new try,
            // after which the button no longer shows the lost state.
            title = box->windowTitle();
            buttonText = remoteButton(window)->text();
            box->button(QMessageBox::Retry)->click();
        });
        watch.start();
        fakes.tunnel->simulateHostLost();
        QCOMPARE(remoteButton(window)->text(), QStringLiteral("SSH: reconnecting…"));
        // Waits up to 30 seconds because the tries are spaced out; the usual QTRY limit of 5
        // seconds could end the wait too early.
        QTRY_VERIFY_WITH_TIMEOUT(!title.isEmpty(), 30000);
        QCOMPARE(title, QStringLiteral("Connection Lost"));
        QCOMPARE(buttonText, QStringLiteral("SSH: devbox (lost)"));
        QVERIFY(log.contains(QStringLiteral("Remote SSH: Reconnecting to devbox (try 4 of 4)…")));
        // Four automatic tries plus the one from Retry make five requests.
        QTRY_COMPARE(fakes.ssh->count(QStringLiteral("prepareHostAsync")), 5);
        QVERIFY(log.contains(QStringLiteral("Remote SSH: The connection to devbox could not be brought back.")));
        // Retry's try succeeds.
        QTRY_VERIFY(log.contains(QStringLiteral("Remote SSH: Reconnected to devbox.")));
        QCOMPARE(remoteButton(window)->property("sshState").toString(), QStringLiteral("connected"));
    }

    // Connect to Host… on the connected host whose host is lost brings it back instead of
    // saying "Already connected".
    void connectToLostHostReconnects()
    {
        // Covers both answers to choosing the host that is already connected: a lost one is
        // brought back, a healthy one is merely checked.
        UiTestKit kit;
        SshFakes fakes(kit);
        fakes.setConnected();
        fakes.folders->setRemoteOpen(true);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        kit.answerNextMessageBox(QMessageBox::Close);
        fakes.tunnel->simulateReconnectFailed(QStringLiteral("reconnect_failed"),
                                              QStringLiteral("SSH tunnel could not be re-established."));
        QCOMPARE(remoteButton(window)->property("sshState").toString(), QStringLiteral("lost"));
        // Tapped after the loss, so the lines below can come only from the connect command.
        LogTap log;
        auto dialog = answerConnectDialog(QStringLiteral("devbox"));
        window.connectToHost();
        QVERIFY(dialog->seen);
        QVERIFY(!log.contains(QStringLiteral("Already connected")));
        QVERIFY(log.contains(QStringLiteral("Remote SSH: Reconnecting to devbox…")));
        QCOMPARE(fakes.ssh->count(QStringLiteral("prepareHostAsync")), 1);
        QTRY_VERIFY(log.contains(QStringLiteral("Remote SSH: Reconnected to devbox.")));
        // Connected and well: the host is asked whether it still answers.
        fakes.tunnel->clearCalls();
        auto again = answerConnectDialog(QStringLiteral("devbox"));
        window.connectToHost();
        QVERIFY(log.contains(QStringLiteral("Remote SSH: Already connected to devbox.")));
        QCOMPARE(fakes.tunnel->count(QStringLiteral("checkHostAsync")), 1);
    }

    // A stale-token reconnect failure restarts the host; the new tunnel serves the open
    // remote workspace.
    void staleTokenReconnect()
    {
        // The error code decides the road: "reconnect_failed" ends in the Connection Lost box,
        // while "token_required" means the host is reachable and a fresh token is needed, so the
        // window prepares the host without asking.
        UiTestKit kit;
        SshFakes fakes(kit);
        fakes.setConnected();
        fakes.folders->setRemoteOpen(true);
        SshHostInstallResult prepared;
        prepared.ok = true;
        prepared.reused = true;
        prepared.localApiPort = 45001;
        prepared.connectionToken = QStringLiteral("tok-fresh");
        fakes.ssh->queuePrepareResult(prepared);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        LogTap log;
        fakes.tunnel->simulateDrop();
        fakes.tunnel->simulateReconnectFailed(QStringLiteral("token_required"), QStringLiteral("stale"));
        QCOMPARE(fakes.ssh->count(QStringLiteral("prepareHostAsync")), 1);
        QCOMPARE(fakes.ssh->last(QStringLiteral("prepareHostAsync")).args.at(0).toBool(), false);
        // The failure is handled, so it must not be reported to the user as one.
        QVERIFY(!log.contains(QStringLiteral("SSH tunnel reconnect failed")));
        QTRY_VERIFY(log.contains(QStringLiteral("Remote SSH: Reconnected to the Vorlix host.")));
        QCOMPARE(fakes.tunnel->last(QStringLiteral("openAsync")).args.at(2).toString(), QStringLiteral("tok-fresh"));
        QCOMPARE(fakes.folders->last(QStringLiteral("retargetTunneledApi")).args.at(1).toString(),
                 QStringLiteral("tok-fresh"));
        // The busy overlay must be gone once the folder has been moved over, or the window would
        // stay covered.
        QVERIFY(overlay(window)->isHidden());
    }

    void closeConnection()
    {
        UiTestKit kit;
        SshFakes fakes(kit);
        fakes.setConnected();
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        LogTap log;
        // Drops the calls made while the window started, so the list holds the closing sequence
        // alone.
        fakes.calls.clear();
        std::unique_ptr<QMenu> menu(window.createRemoteStatusMenu());
        entry(menu.get(), QStringLiteral("Close Remote Connection"))->trigger();
        // The order matters: mounts, forwards and the remote folder all work through the
        // connection, so they are ended before the tunnel closes, and the SSH session goes last.
        QCOMPARE(fakes.calls, (QStringList{QStringLiteral("unmountAll"), QStringLiteral("stopAll"),
                                           QStringLiteral("closeRemote"), QStringLiteral("closeTunnel"),
                                           QStringLiteral("disconnectFromHost")}));
        QVERIFY(log.contains(QStringLiteral("Remote SSH: Disconnected. The remote Vorlix host was left running.")));
        QCOMPARE(remoteButton(window)->property("sshState").toString(), QStringLiteral("local"));
        // Closing leaves the host process running for a later connect; stopping it is a separate
        // command.
        QCOMPARE(fakes.ssh->count(QStringLiteral("killRemoteHostAsync")), 0);
    }

    // A tunnel still opening when the connection is closed belongs to the closed connection.
    void closeWhileTunnelOpens()
    {
        UiTestKit kit;
        SshFakes fakes(kit);
        // Keeps the tunnel's answer back, so the connect stops at a known point with its overlay
        // up.
        fakes.tunnel->setHoldAnswers(true);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        LogTap log;
        answerConnectDialog(QStringLiteral("devbox"));
        window.connectToHost();
        QTRY_COMPARE(fakes.tunnel->heldAnswers(), 1);
        QVERIFY(!overlay(window)->isHidden());
        BoxWatch boxes;
        window.disconnectSshHost();
        QVERIFY(overlay(window)->isHidden());
        // Delivers the answer after the connection has been closed; the window has to recognise it
        // as stale and drop it.
        fakes.tunnel->release();
        // An absence can't be polled for, so the event loop gets a short fixed time in which a
        // wrong reaction would show.
        QTest::qWait(20);
        QVERIFY(!log.contains(kConnected));
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(remoteButton(window)->property("sshState").toString(), QStringLiteral("local"));
    }

    // Closing while the host installs, or while a folder opens: the late answer opens no
    // tunnel or folder and shows no box.
    void closeDuringHostSteps_data()
    {
        QTest::addColumn<QString>("step"); // "install", "open"
        QTest::addColumn<bool>("failure");
        QTest::newRow("install succeeds late") << "install" << false;
        QTest::newRow("install fails late") << "install" << true;
        QTest::newRow("open succeeds late") << "open" << false;
        QTest::newRow("open fails late") << "open" << true;
    }

    // Brings the window to the chosen step with its answer held, closes the connection, then
    // releases the answer and checks that nothing comes of it.
    void closeDuringHostSteps()
    {
        QFETCH(QString, step);
        QFETCH(bool, failure);
        UiTestKit kit;
        SshFakes fakes(kit);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        LogTap log;
        const bool install = step == QLatin1String("install");
        if (install) {
            // Only the failing rows queue a result; the others rely on the fake's own successful
            // answer.
            if (failure) {
                SshHostInstallResult failed;
                failed.errorCode = QStringLiteral("host_missing");
                failed.message = QStringLiteral("Host binary was not found.");
                fakes.ssh->queuePrepareResult(failed);
            }
            // Holding stays on across release(), so two answers are caught in turn: first that of
            // the connect, then that of the install which the connect leads to.
            fakes.ssh->setHoldAnswers(true);
            answerConnectDialog(QStringLiteral("devbox"));
            window.connectToHost();
            QTRY_COMPARE(fakes.ssh->heldAnswers(), 1);
            fakes.ssh->release();
            // The connect's answer asked for the install, whose answer is held now.
            QTRY_COMPARE(fakes.ssh->heldAnswers(), 1);
            QCOMPARE(fakes.ssh->count(QStringLiteral("prepareHostAsync")), 1);
        } else {
            if (failure) {
                WorkspaceOpenResult failed;
                failed.errorCode = QStringLiteral("workspace_not_found");
                failed.errorMessage = QStringLiteral("Path must be an existing directory");
                fakes.folders->queueOpenResult(failed);
            }
            // A remembered folder with a stored password connects and opens it, no picker.
            SshCredentialStore::writePassword(kIdentity, QStringLiteral("pw-late-1"));
            // Only the folder service is held here, so connect, install and tunnel run through and
            // the wait ends at the folder step.
            fakes.folders->setHoldAnswers(true);
            window.openRecentFolder(QStringLiteral("ssh+devbox:///srv/app"));
            QTRY_COMPARE(fakes.folders->heldAnswers(), 1);
            QCOMPARE(overlayText(window), QStringLiteral("Opening remote folder…"));
        }
        BoxWatch boxes;
        window.disconnectSshHost();
        QVERIFY(overlay(window)->isHidden());
        if (install)
            fakes.ssh->release();
        else
            fakes.folders->release();
        // Whatever the late answer would lead to is queued behind this.
        auto reached = std::make_shared<bool>(false);
        // Posted after the release, so it runs behind work queued before it; the extra 50 ms then
        // covers steps that queue further ones. The flag is shared because a failed wait leaves
        // the test while the callback may still be pending.
        QTimer::singleShot(0, &window, [reached] { *reached = true; });
        QTRY_VERIFY(*reached);
        QTest::qWait(50);
        QCOMPARE(boxes.texts, QStringList());
        // In the install rows the tunnel must never be asked for. In the open rows it was opened
        // before the folder step, so one call is expected and a second would be wrong.
        QCOMPARE(fakes.tunnel->count(QStringLiteral("openAsync")), install ? 0 : 1);
        QVERIFY(!log.contains(QStringLiteral("Host install failed")));
        if (install)
            QVERIFY(!log.contains(QStringLiteral("Opening SSH tunnel")));
        QVERIFY(!log.contains(QStringLiteral("Workspace opened")));
        QVERIFY(!UiTestKit::app()->workspaceService()->isOpen());
        QVERIFY(overlay(window)->isHidden());
        QCOMPARE(remoteButton(window)->property("sshState").toString(), QStringLiteral("local"));
    }

    void killRefusals_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::newRow("disconnected") << "disconnected";
        QTest::newRow("preparing") << "preparing";
        QTest::newRow("killing") << "killing";
        QTest::newRow("answered No") << "no";
    }

    // Four ways in which the command must leave the host alone: two with a message box and two in
    // silence, because another host operation is already running.
    void killRefusals()
    {
        QFETCH(QString, phase);
        UiTestKit kit;
        SshFakes fakes(kit);
        if (phase != QLatin1String("disconnected"))
            fakes.setConnected();
        fakes.ssh->setPreparingHost(phase == QLatin1String("preparing"));
        fakes.ssh->setKillingHost(phase == QLatin1String("killing"));
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        const bool asks = phase == QLatin1String("disconnected") || phase == QLatin1String("no");
        // Only the silent phases use the watch, which then has to stay empty; in the other two the
        // box is expected and answered through the kit.
        std::unique_ptr<BoxWatch> boxes(asks ? nullptr : new BoxWatch);
        ModalRecord *record = asks ? kit.answerNextMessageBox(QMessageBox::No) : nullptr;
        window.killRemoteHost();
        if (phase == QLatin1String("disconnected")) {
            QVERIFY(record->seen);
            QCOMPARE(record->title, QStringLiteral("Kill Remote Host"));
            QCOMPARE(record->text, QStringLiteral("Connect to an SSH host first."));
        } else if (phase == QLatin1String("no")) {
            QVERIFY(record->seen);
            QCOMPARE(record->text, QStringLiteral("Stop the Vorlix host process on devbox?\n\nClose Remote "
                                                  "Connection leaves the host running so you can reconnect. Kill "
                                                  "Remote Host ends the leftover server on the remote machine."));
            QCOMPARE(record->buttons, QMessageBox::Yes | QMessageBox::No);
            // No is the default, so pressing Enter without reading doesn't stop the host.
            QCOMPARE(record->defaultButton, QMessageBox::No);
        } else {
            QTest::qWait(30);
            QCOMPARE(boxes->texts, QStringList());
        }
        QCOMPARE(fakes.ssh->count(QStringLiteral("killRemoteHostAsync")), 0);
        // A refused command must not leave the wait cursor behind, since an override cursor
        // applies to the whole application.
        QVERIFY(!waitCursor());
    }

    // A failure shows the remote message as it came, or a general sentence when that message is
    // empty, so the box is never blank.
    void kill_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("success") << true << "" << "";
        QTest::newRow("failure with a message") << false << "pkill: permission denied" << "pkill: permission denied";
        QTest::newRow("failure without one") << false << "" << "Unable to stop the remote Vorlix host.";
    }

    void kill()
    {
        QFETCH(bool, ok);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        UiTestKit kit;
        SshFakes fakes(kit);
        fakes.setConnected();
        // Holding the answer keeps the kill in progress long enough to look at the cursor and the
        // button.
        fakes.ssh->setHoldAnswers(true);
        SshHostKillResult result;
        result.ok = ok;
        result.message = message;
        fakes.ssh->queueKillResult(result);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        LogTap log;
        kit.answerNextMessageBox(QMessageBox::Yes);
        window.killRemoteHost();
        QCOMPARE(fakes.ssh->count(QStringLiteral("killRemoteHostAsync")), 1);
        QVERIFY(waitCursor());
        QCOMPARE(remoteButton(window)->text(), QStringLiteral("SSH: stopping host…"));
        QTest::qWait(20);
        // Checked again after the event loop has run, so a cursor set just for the length of the
        // call would be caught.
        QVERIFY(waitCursor());
        // Leaves out the kill request itself, so the list shows only what the answer sets off.
        fakes.calls.clear();
        // Starts as true so that a callback that never runs fails the check below. The wait cursor
        // has to be gone before the box asks for a click.
        bool cursorWhileBox = true;
        // Armed in the success row too, where it must remain unseen.
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Ok, [&] { cursorWhileBox = waitCursor(); });
        fakes.ssh->release();
        QVERIFY(!waitCursor());
        if (ok) {
            QVERIFY(!box->seen);
            // Much the same teardown as for closing the connection, but without the unmountAll
            // call that closing starts with.
            QCOMPARE(fakes.calls, (QStringList{QStringLiteral("stopAll"), QStringLiteral("closeRemote"),
                                               QStringLiteral("closeTunnel"), QStringLiteral("disconnectFromHost")}));
            QVERIFY(log.contains(
                QStringLiteral("Remote SSH: Remote Vorlix host was killed. Leftover versions were removed.")));
            QCOMPARE(remoteButton(window)->property("sshState").toString(), QStringLiteral("local"));
        } else {
            QVERIFY(box->seen);
            QVERIFY(!cursorWhileBox);
            QCOMPARE(box->title, QStringLiteral("Kill Remote Host"));
            QCOMPARE(box->text, shown);
            // A failed kill tears nothing down: the host is still there, so the connection stays
            // and the button returns to its connected text.
            QCOMPARE(fakes.calls, QStringList());
            QCOMPARE(remoteButton(window)->text(), QStringLiteral("SSH: devbox"));
        }
    }

    // A recent SSH entry with a stored password connects at once and opens its folder.
    void recentEntryWithStoredPassword()
    {
        UiTestKit kit;
        SshFakes fakes(kit);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        QVERIFY(SshCredentialStore::writePassword(kIdentity, QStringLiteral("pw-stored")));
        BoxWatch boxes;
        window.openRecentFolder(QStringLiteral("ssh+devbox:///srv/app"));
        // The connect is requested within the call itself; the folder is opened later, once host
        // and tunnel are ready, and is therefore polled for.
        QCOMPARE(fakes.ssh->count(QStringLiteral("connectToAsync")), 1);
        QCOMPARE(UiTestKit::settings()->lastSshTarget(), QStringLiteral("devbox"));
        QTRY_COMPARE(fakes.folders->count(QStringLiteral("openAsync")), 1);
        QCOMPARE(fakes.folders->openRequests().first().remotePath, QStringLiteral("/srv/app"));
        QCOMPARE(boxes.texts, QStringList());
    }

    void remoteRestore_data()
    {
        QTest::addColumn<bool>("unknown");
        QTest::newRow("known host") << false;
        QTest::newRow("unknown host") << true;
    }

    // The start-up restore of a remote workspace asks only for an unknown host key.
    void remoteRestore()
    {
        QFETCH(bool, unknown);
        UiTestKit kit;
        SshFakes fakes(kit);
        if (unknown)
            fakes.ssh->setUnknownHostNames({QStringLiteral("devbox")});
        // Password and recent entry must both be in place before the window is built, because the
        // restore begins with its start-up.
        QVERIFY(SshCredentialStore::writePassword(kIdentity, QStringLiteral("pw-stored")));
        UiTestKit::settings()->addRecentWorkspace(QStringLiteral("ssh+devbox:///srv/app"));
        // Armed in both rows: the unknown host must bring up the question, and the known host must
        // leave it unseen.
        ModalRecord *question = kit.answerNextMessageBox(QMessageBox::No);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        if (unknown) {
            // The keys are read off the window's thread before the question.
            QTRY_VERIFY(question->seen);
            QCOMPARE(question->title, QStringLiteral("Unknown SSH host"));
            // The question comes before any connection attempt, and answering No ends the restore
            // there.
            QCOMPARE(fakes.ssh->count(QStringLiteral("connectToAsync")), 0);
            return;
        }
        QTRY_VERIFY(remoteText(window).contains(QStringLiteral("Reopening last remote folder on devbox…")));
        QVERIFY(!question->seen);
        QCOMPARE(fakes.ssh->count(QStringLiteral("connectToAsync")), 1);
        QTRY_COMPARE(fakes.folders->count(QStringLiteral("openAsync")), 1);
        QCOMPARE(fakes.folders->openRequests().first().remotePath, QStringLiteral("/srv/app"));
    }

    void missingLastLocalFolder()
    {
        UiTestKit kit;
        SshFakes fakes(kit);
        QString gone;
        {
            // The inner scope deletes the directory at its closing brace, so the recent entry
            // points to a folder that existed when it was recorded and is gone when the window
            // starts.
            QTemporaryDir dir;
            // Resolved while the directory still exists, as canonicalPath() returns an empty
            // string for a missing one. Resolving links also keeps the expected text the same if
            // the temporary path runs through a symbolic link.
            gone = QDir(dir.path()).canonicalPath();
            UiTestKit::settings()->addRecentWorkspace(gone);
        }
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(settle(window));
        QTRY_VERIFY(remoteText(window).contains(QStringLiteral("Last folder is no longer on this computer: ") + gone));
    }

    // A launch request with a target opens the dialog with that target filled in, but leaves the
    // decision to the user: dismissing it connects to nothing.
    void startupConnectHost()
    {
        UiTestKit kit;
        SshFakes fakes(kit);
        WindowLaunch launch;
        launch.connectHost = true;
        launch.connectHostTarget = QStringLiteral("devbox");
        // Launch options and the dialog's answer are both set before the window is built, since
        // its start-up uses them.
        UiTestKit::app()->setWindowLaunch(launch);
        auto dialog = answerConnectDialog(QString());
        MainWindow window(VorlixApp::instance()->windowServices());
        // Waits for the dialog before settling the window, because the dialog belongs to the
        // start-up; the result is kept in a shared record that the answering code fills in.
        QVERIFY(TestSupport::waitFor([&] { return dialog->seen; }, 10000));
        QCOMPARE(dialog->initialTarget, QStringLiteral("devbox"));
        QVERIFY(settle(window));
        QCOMPARE(fakes.ssh->count(QStringLiteral("connectToAsync")), 0);
    }
};

// The test class lives in a source file, so its moc output is included below; without it the
// meta-object code that Q_OBJECT declares would be missing at link time.
VORLIX_UI_TEST_MAIN(TestSshLifecycle)

#include "tst_ssh_lifecycle.moc"
