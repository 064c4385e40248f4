// The window working on a folder of an SSH host: the remote workspace in the explorer, the
// status line and the remote button connected, a forward running and the Remote SSH log.

#include "UiScene.h"

#include "VorlixAppTestAccess.h"
#include "fakes/FakeFileBackend.h"
#include "fakes/FakeSshServices.h"

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "settings/AppSettings.h"
#include "ui/editor/FileExplorerWidget.h"
#include "ui/workbench/BottomPanel.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/RemoteConnection.h"
#include "ui/workbench/SidePanel.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QThreadPool>
#include <QTreeView>

#include <functional>
#include <memory>

namespace {

// Both the scripted listings and the handle in openFolder() are built from this path, so the tree
// and the opened folder agree.
const QString kRoot = QStringLiteral("/srv/app");

// Gives the global thread pool up to 20 ms, then the event loop up to 10 ms, in turn, since work
// done in the pool may report back through events. A condition that already holds costs no wait.
// The caller isn't told whether the time ran out.
void pumpUntil(const std::function<bool()> &done, int ms)
{
    for (QDeadlineTimer deadline(ms); !done() && !deadline.hasExpired();) {
        QThreadPool::globalInstance()->waitForDone(20);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// `name` has to be a direct child of kRoot: entry("README.md", false, 812) gets the path
// /srv/app/README.md. The canonical path is the same, so no entry looks like a link.
FileListEntry entry(const QString &name, bool dir, qint64 size = 0)
{
    FileListEntry e;
    e.name = name;
    e.path = kRoot + QLatin1Char('/') + name;
    e.canonicalPath = e.path;
    e.isDir = dir;
    e.isFile = !dir;
    e.size = size;
    return e;
}

// The scripted SSH services and the remote folder behind the application's accessors for
// the rest of the run: every theme's window is built over the same state. It is never torn
// down (closing the folder while a window goes would call into the dying window); the
// services it replaced stay aside until the process ends.
class RemoteState
{
public:
    // The fakes are set up completely before they are swapped in, so the application doesn't hand
    // out a half-configured service.
    RemoteState()
    {
        VorlixApp *app = VorlixApp::instance();
        SshHostConfig host;
        host.alias = QStringLiteral("devbox");
        host.hostName = QStringLiteral("devbox.internal");
        host.user = QStringLiteral("dev");

        auto session = std::make_unique<FakeSshSessionService>();
        session->setHost(host);
        session->setConnected(true);
        SshHostInstallResult runtime;
        runtime.ok = true;
        // The same port as the tunnel's remote end below; change the two together.
        runtime.localApiPort = 48211;
        runtime.connectionToken = QStringLiteral("scene-token");
        session->setHostRuntime(runtime);
        auto tunnel = std::make_unique<FakeSshTunnelService>(&m_calls);
        tunnel->setHost(host);
        tunnel->setOpen(true);
        tunnel->setLocalPort(51000);
        tunnel->setRemotePort(48211);
        auto forwards = std::make_unique<FakeSshPortForwardService>(&m_calls);
        SshPortForward web;
        // 8080 and 51001 come back in the forwarding line the scene writes to the log.
        web.remotePort = 8080;
        web.localPort = 51001;
        web.running = true;
        forwards->setForwards({web});
        auto folders = std::make_unique<FakeSshRemoteFolderService>(&m_calls);
        folders->setRemoteOpen(true);

        // swap() returns the service that was in place. Keeping it in a member keeps the object
        // alive for anything that still points to it.
        m_session = VorlixAppTestAccess::swap<SshSessionService>(*app, std::move(session));
        m_tunnel = VorlixAppTestAccess::swap<SshTunnelService>(*app, std::move(tunnel));
        m_forwards = VorlixAppTestAccess::swap<SshPortForwardService>(*app, std::move(forwards));
        m_folders = VorlixAppTestAccess::swap<SshRemoteFolderService>(*app, std::move(folders));

        // Set before openFolder() can run, so the preference is in place when the workspace opens.
        app->settings()->setPreference(QStringLiteral("indexing_enabled"), false);
        m_backend->setRemote(true);
        m_backend->addEntry(kRoot, true);
        // Five entries, the number of rows the scene waits for. With fewer, that wait would run to
        // its 5 second limit.
        m_backend->setListing(kRoot, {entry(QStringLiteral("src"), true), entry(QStringLiteral("tests"), true),
                                     entry(QStringLiteral("README.md"), false, 812),
                                     entry(QStringLiteral("package.json"), false, 1204),
                                     entry(QStringLiteral("server.js"), false, 2310)});
        m_backend->setListing(kRoot + QStringLiteral("/src"), {});
        m_backend->setListing(kRoot + QStringLiteral("/tests"), {});
    }

    bool openFolder()
    {
        const WorkspaceHandle handle = WorkspaceHandle::parse(QStringLiteral("ssh+devbox://") + kRoot);
        return VorlixApp::instance()->workspaceService()->openSsh(handle, m_backend).ok;
    }

private:
    QStringList m_calls;
    // Parented, so the workspace does not take it over; both live as long as the process.
    QObject m_keeper;
    // Has to stay below m_keeper: members are initialised in the order they are declared, and this
    // one takes its address.
    FakeFileBackend *m_backend = new FakeFileBackend(&m_keeper);
    std::unique_ptr<SshSessionService> m_session;
    std::unique_ptr<SshTunnelService> m_tunnel;
    std::unique_ptr<SshPortForwardService> m_forwards;
    std::unique_ptr<SshRemoteFolderService> m_folders;
};

QWidget *windowRemoteFolderScene()
{
    // Created before the window, which is thus built over the fakes; later calls reuse it.
    static RemoteState *state = new RemoteState;
    auto *window = new MainWindow(VorlixApp::instance()->windowServices());
    window->resize(1180, 760);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return window;
    auto *overlay = window->findChild<QWidget *>(QStringLiteral("restoreOverlay"));
    pumpUntil([overlay] { return overlay->isHidden(); }, 2000);

    // The log lines are fed in by hand, as no real connection is made. They go through the
    // translation contexts of the two classes, so they follow the loaded language.
    window->onRemoteSshLog(RemoteConnection::tr("Authenticated to %1").arg(QStringLiteral("devbox")));
    window->onRemoteSshLog(RemoteConnection::tr("Reusing the Vorlix host already running on the server…"));
    window->onRemoteSshLog(MainWindow::tr("Opening remote folder…"));
    window->onRemoteSshLog(MainWindow::tr("Forwarded remote :%1 → http://127.0.0.1:%2").arg(8080).arg(51001));
    // The folder stays open after the first build, so a later theme's window finds it there.
    if (!VorlixApp::instance()->workspaceService()->isOpen())
        state->openFolder();
    window->setBottomPanelVisible(true);
    window->findChild<BottomPanel *>()->showRemote();
    auto *tree = window->findChild<SidePanel *>()->explorer()->findChild<QTreeView *>();
    // Without a tree or a model the condition stays false, and the window is returned after the
    // limit.
    pumpUntil([&] { return tree && tree->model() && tree->model()->rowCount(tree->rootIndex()) >= 5; }, 5000);
    // A condition that never holds makes this a plain 150 ms of event handling, for updates that
    // follow the rows.
    pumpUntil([] { return false; }, 150);
    return window;
}

} // namespace

VORLIX_UI_SCENE("window-remote-folder", [] { return windowRemoteFolderScene(); });
