// Scenes of the SSH dialogs: connecting to a host, browsing its folders, and choosing port
// forwards; and the window's remote status button and remote menu.

#include "UiScene.h"
#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "fakes/FakeSshServices.h"
#include "ui/workbench/MainWindow.h"
#include "ssh/SshConfig.h"
#include "ssh/SshCredentialStore.h"
#include "ui/ssh/ConnectHostDialog.h"
#include "ui/ssh/DetectPortsDialog.h"
#include "ui/ssh/PortForwardDialog.h"
#include "ui/ssh/RemoteFolderPickerDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

void fitToWidth(QWidget *dialog, int width)
{
    const int height = dialog->heightForWidth(width);
    dialog->resize(width, height > 0 ? height : dialog->sizeHint().height());
}

// Lets queued answers of the thread pool arrive until `done` holds (bounded).
void settle(const std::function<bool()> &done)
{
    for (QDeadlineTimer deadline(3000); !done() && !deadline.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

const char kSshConfig[] = "Host devbox\n"
                          "    HostName devbox.internal\n"
                          "    User dev\n"
                          "    ProxyJump jump1\n"
                          "Host staging\n"
                          "    HostName 10.0.4.17\n"
                          "    User deploy\n";

// Two aliases, the jump target chosen, with a saved password. The configuration lives in
// a home of its own and the password only while the hint is worked out, so a person's own
// files and keyring keep nothing of the scene.
QWidget *connectHostScene()
{
    static QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral(".ssh"));
    QFile config(home.filePath(QStringLiteral(".ssh/config")));
    if (config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        config.write(kSshConfig);
    config.close();

    const QByteArray realHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString identity =
        SshCredentialStore::identityFor(SshConfig::parseText(QString::fromLatin1(kSshConfig), home.path())
                                            .resolve(QStringLiteral("devbox")));
    SshCredentialStore::writePassword(identity, QStringLiteral("scene-password"));

    auto *dialog = new ConnectHostDialog({QStringLiteral("devbox"), QStringLiteral("staging")},
                                         QStringLiteral("devbox"), VorlixApp::instance()->themeManager());
    auto *hint = dialog->findChild<QLabel *>(QStringLiteral("mutedLabel"));
    settle([hint] { return !hint->text().isEmpty(); });

    SshCredentialStore::removePassword(identity);
    qputenv("HOME", realHome);
    fitToWidth(dialog, 460);
    return dialog;
}

SshRemoteDirList folders(const QString &directory, const QStringList &names)
{
    SshRemoteDirList list;
    list.ok = true;
    list.directory = directory;
    for (const QString &name : names)
        list.entries.append(SshRemoteDirEntry{name});
    return list;
}

RemoteFolderPickerDialog *picker(RemoteFolderPickerDialog::Lister lister)
{
    auto *dialog = new RemoteFolderPickerDialog(QStringLiteral("dev@devbox.internal"), QString(), std::move(lister));
    dialog->resize(560, 460);
    return dialog;
}

void settleListing(RemoteFolderPickerDialog *dialog)
{
    auto *status = dialog->findChild<QLabel *>(QStringLiteral("mutedLabel"));
    settle([status] { return status->text() != RemoteFolderPickerDialog::tr("Listing…"); });
}

const QStringList kHomeFolders{QStringLiteral("api"), QStringLiteral("docs"), QStringLiteral("infra"),
                               QStringLiteral("vorlix"), QStringLiteral("web")};

// The home folder listed, one folder highlighted.
QWidget *remoteFolderPickerScene()
{
    RemoteFolderPickerDialog *dialog = picker([](const QString &) {
        return folders(QStringLiteral("/home/dev"), kHomeFolders);
    });
    settleListing(dialog);
    dialog->findChild<QListWidget *>()->setCurrentRow(3);
    return dialog;
}

// A folder the host refused to list: its message under the home folder's listing.
QWidget *remoteFolderPickerErrorScene()
{
    RemoteFolderPickerDialog *dialog = picker([](const QString &path) {
        if (path.isEmpty())
            return folders(QStringLiteral("/home/dev"), kHomeFolders);
        SshRemoteDirList refused;
        refused.errorCode = QStringLiteral("list_failed");
        refused.errorMessage = QStringLiteral("ls: cannot open directory '%1': Permission denied").arg(path);
        return refused;
    });
    settleListing(dialog);
    // Typed into the path field, as a person would.
    dialog->findChild<QLineEdit *>()->setText(QStringLiteral("/root"));
    dialog->loadPath(QStringLiteral("/root"));
    settleListing(dialog);
    return dialog;
}

QWidget *forwardScene()
{
    auto *dialog = new PortForwardDialog;
    dialog->findChild<QComboBox *>()->setCurrentIndex(1);
    fitToWidth(dialog, 460);
    return dialog;
}

QWidget *detectPortsScene()
{
    auto *dialog = new DetectPortsDialog({3000, 5173, 8080});
    dialog->resize(440, 340);
    return dialog;
}

// The window's SSH services replaced by scripted ones for the rest of the harness run.
struct SceneSsh
{
    QStringList calls;
    FakeSshSessionService *ssh = nullptr;
    FakeSshPortForwardService *forwards = nullptr;
    FakeSshTunnelService *tunnel = nullptr;
};

SceneSsh &sceneSsh()
{
    static SceneSsh fakes = [] {
        SceneSsh made;
        VorlixApp *app = VorlixApp::instance();
        auto ssh = std::make_unique<FakeSshSessionService>();
        made.ssh = ssh.get();
        VorlixAppTestAccess::swap<SshSessionService>(*app, std::move(ssh)).release();
        auto forwards = std::make_unique<FakeSshPortForwardService>(&made.calls);
        made.forwards = forwards.get();
        VorlixAppTestAccess::swap<SshPortForwardService>(*app, std::move(forwards)).release();
        auto tunnel = std::make_unique<FakeSshTunnelService>(&made.calls);
        made.tunnel = tunnel.get();
        VorlixAppTestAccess::swap<SshTunnelService>(*app, std::move(tunnel)).release();
        VorlixAppTestAccess::swap<SshFsMountService>(*app, std::make_unique<FakeSshFsMountService>(&made.calls))
            .release();
        VorlixAppTestAccess::swap<SshRemoteFolderService>(*app,
                                                          std::make_unique<FakeSshRemoteFolderService>(&made.calls))
            .release();
        return made;
    }();
    return fakes;
}

SshHostConfig sceneHost()
{
    SshHostConfig host;
    host.alias = QStringLiteral("devbox");
    host.hostName = QStringLiteral("devbox.internal");
    host.user = QStringLiteral("dev");
    return host;
}

// The status bar of a window shown in the session phase the fakes hold.
QPixmap statusBarShot()
{
    MainWindow window(VorlixApp::instance()->windowServices());
    window.resize(760, 480);
    window.show();
    UiTestKit::waitExposed(&window);
    QCoreApplication::processEvents();
    return window.statusBar()->grab();
}

// The remote status button local, connecting and connected, one status bar each.
QWidget *remoteButtonScene()
{
    SceneSsh &fakes = sceneSsh();
    auto *scene = new QWidget;
    scene->setObjectName(QStringLiteral("centralRoot"));
    auto *layout = new QVBoxLayout(scene);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    const auto add = [&] {
        auto *shot = new QLabel(scene);
        shot->setPixmap(statusBarShot());
        layout->addWidget(shot);
    };
    fakes.ssh->setConnected(false);
    fakes.ssh->setConnecting(false);
    add();
    fakes.ssh->setConnecting(true);
    add();
    fakes.ssh->setConnecting(false);
    fakes.ssh->setConnected(true);
    fakes.ssh->setHost(sceneHost());
    add();
    layout->addStretch(1);
    return scene;
}

// The scene's SSH fakes, connected to the scene's host with its tunnel open.
SceneSsh &connectedFakes()
{
    SceneSsh &fakes = sceneSsh();
    fakes.ssh->setConnecting(false);
    fakes.ssh->setConnected(true);
    fakes.ssh->setHost(sceneHost());
    fakes.tunnel->setOpen(true);
    fakes.tunnel->setHost(sceneHost());
    return fakes;
}

// A column of shots on the window's background.
QVBoxLayout *columnOf(QWidget *scene)
{
    scene->setObjectName(QStringLiteral("centralRoot"));
    auto *layout = new QVBoxLayout(scene);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    return layout;
}

// A connection whose host stopped: the status bar while the host is started again, and once
// the tries were given up (the question that then offers Retry closed).
QWidget *remoteButtonLostScene()
{
    SceneSsh &fakes = connectedFakes();
    auto *scene = new QWidget;
    auto *layout = columnOf(scene);
    for (const bool givenUp : {false, true}) {
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(760, 480);
        window.show();
        UiTestKit::waitExposed(&window);
        fakes.ssh->setHoldAnswers(true);
        if (givenUp) {
            QTimer::singleShot(50, &window, [] {
                if (QWidget *box = QApplication::activeModalWidget())
                    box->close();
            });
            fakes.tunnel->simulateReconnectFailed(QStringLiteral("reconnect_failed"),
                                                  QStringLiteral("SSH tunnel could not be re-established."));
        } else {
            fakes.tunnel->simulateHostLost();
        }
        QCoreApplication::processEvents();
        auto *shot = new QLabel(scene);
        shot->setPixmap(window.statusBar()->grab());
        layout->addWidget(shot);
        fakes.ssh->setHoldAnswers(false);
    }
    layout->addStretch(1);
    return scene;
}

// The boxes of a remote connection that ends: given up, saying why in the tunnel's own
// words; and a Kill Remote Host that left another desktop's host running.
QWidget *remoteEndBoxesScene()
{
    SceneSsh &fakes = connectedFakes();
    auto *scene = new QWidget;
    auto *layout = columnOf(scene);
    QList<QPixmap> shots;
    MainWindow window(VorlixApp::instance()->windowServices());
    window.resize(760, 480);
    window.show();
    UiTestKit::waitExposed(&window);
    // Each box that shows is kept as a picture; a question is answered Yes.
    QTimer answers;
    answers.setInterval(20);
    QObject::connect(&answers, &QTimer::timeout, [&shots] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (QAbstractButton *yes = box->button(QMessageBox::Yes)) {
            yes->click();
            return;
        }
        shots << box->grab();
        box->close();
    });
    answers.start();
    fakes.tunnel->simulateReconnectFailed(QStringLiteral("reconnect_failed"),
                                          QStringLiteral("ssh: connect to host devbox.internal port 22: Connection refused"));
    settle([&] { return shots.size() == 1; });
    SshHostKillResult killed;
    killed.ok = true;
    killed.keptHosts = {QStringLiteral("3.1.1")};
    fakes.ssh->queueKillResult(killed);
    window.killRemoteHost();
    settle([&] { return shots.size() == 2; });
    answers.stop();
    for (const QPixmap &pixmap : std::as_const(shots)) {
        auto *label = new QLabel(scene);
        label->setPixmap(pixmap);
        layout->addWidget(label, 0, Qt::AlignLeft);
    }
    layout->addStretch(1);
    return scene;
}

// The remote menu of a connected window with a running and a stopped forward, the forward
// list and the running forward's entries opened beside it.
QWidget *remoteMenuScene()
{
    qputenv("VORLIX_SSHFS_BINARY", VORLIX_HARNESS_SOURCE_DIR "/tests/ssh/fake-sshfs");
    SceneSsh &fakes = sceneSsh();
    fakes.ssh->setConnected(true);
    fakes.ssh->setHost(sceneHost());
    SshPortForward running;
    running.remotePort = 8080;
    running.localPort = 51001;
    running.running = true;
    SshPortForward stopped;
    stopped.remotePort = 3000;
    stopped.localPort = 51002;
    fakes.forwards->setForwards({running, stopped});

    auto *window = new MainWindow(VorlixApp::instance()->windowServices());
    QMenu *menu = window->createRemoteStatusMenu();
    const auto shot = [](QMenu *shown) {
        shown->ensurePolished();
        shown->adjustSize();
        return shown->grab();
    };
    QMenu *ports = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->menu())
            ports = action->menu();
    }
    QList<QPixmap> shots{shot(menu)};
    if (ports) {
        shots << shot(ports);
        if (!ports->actions().isEmpty() && ports->actions().first()->menu())
            shots << shot(ports->actions().first()->menu());
    }
    auto *scene = new QWidget;
    scene->setObjectName(QStringLiteral("centralRoot"));
    auto *row = new QHBoxLayout(scene);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(4);
    for (const QPixmap &pixmap : std::as_const(shots)) {
        auto *label = new QLabel(scene);
        label->setPixmap(pixmap);
        row->addWidget(label, 0, Qt::AlignTop);
    }
    row->addStretch(1);
    delete window;
    return scene;
}

} // namespace

VORLIX_UI_SCENE("remote-button", [] { return remoteButtonScene(); });
VORLIX_UI_SCENE("remote-button-lost", [] { return remoteButtonLostScene(); });
VORLIX_UI_SCENE("remote-menu", [] { return remoteMenuScene(); });
VORLIX_UI_SCENE("remote-end-boxes", [] { return remoteEndBoxesScene(); });
VORLIX_UI_SCENE("connect-host-dialog", [] { return connectHostScene(); });
VORLIX_UI_SCENE("remote-folder-picker", [] { return remoteFolderPickerScene(); });
VORLIX_UI_SCENE("remote-folder-picker-error", [] { return remoteFolderPickerErrorScene(); });
VORLIX_UI_SCENE("forward-dialog", [] { return forwardScene(); });
VORLIX_UI_SCENE("detect-ports-dialog", [] { return detectPortsScene(); });
