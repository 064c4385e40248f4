#pragma once

// Shared by the remote-folder and port-forward tests of the window: the scripted SSH
// services behind the application's accessors, a host that is connected and ready, the
// modal dialogs answered while they show, and the window's remote log.

#include "UiTestKit.h"

#include "fakes/FakeSshServices.h"
#include "support/TestSupport.h"
#include "ui/workbench/BottomPanel.h"
#include "ui/workbench/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>

#include <functional>
#include <memory>

namespace RemoteWindowKit {

inline SshHostConfig host(const QString &alias, const QString &hostName, const QString &user = QString())
{
    SshHostConfig config;
    config.alias = alias;
    config.hostName = hostName;
    config.user = user;
    return config;
}

inline SshHostConfig devbox() { return host(QStringLiteral("devbox"), QStringLiteral("devbox.internal")); }

constexpr quint16 kHostApiPort = 48211;
constexpr quint16 kTunnelPort = 51000;
inline QString hostToken() { return QStringLiteral("host-token-1"); }

// The five SSH services as scripted stand-ins, one call list shared by them. Build before
// the window: it reads the accessors when it is built.
struct RemoteFakes
{
    QStringList calls;
    FakeSshSessionService *session = nullptr;
    FakeSshTunnelService *tunnel = nullptr;
    FakeSshPortForwardService *forwards = nullptr;
    FakeSshFsMountService *mounts = nullptr;
    FakeSshRemoteFolderService *folders = nullptr;

    using ForwardsFactory = std::function<std::unique_ptr<FakeSshPortForwardService>(QStringList *)>;

    explicit RemoteFakes(UiTestKit &kit, const ForwardsFactory &makeForwards = {})
    {
        session = static_cast<FakeSshSessionService *>(
            kit.replace<SshSessionService>(std::make_unique<FakeSshSessionService>()));
        tunnel = static_cast<FakeSshTunnelService *>(
            kit.replace<SshTunnelService>(std::make_unique<FakeSshTunnelService>(&calls)));
        std::unique_ptr<FakeSshPortForwardService> forwardService =
            makeForwards ? makeForwards(&calls) : std::make_unique<FakeSshPortForwardService>(&calls);
        forwards = static_cast<FakeSshPortForwardService *>(
            kit.replace<SshPortForwardService>(std::move(forwardService)));
        mounts = static_cast<FakeSshFsMountService *>(
            kit.replace<SshFsMountService>(std::make_unique<FakeSshFsMountService>(&calls)));
        folders = static_cast<FakeSshRemoteFolderService *>(
            kit.replace<SshRemoteFolderService>(std::make_unique<FakeSshRemoteFolderService>(&calls)));
    }

    // Connected to devbox, its host running (port and token known) and the tunnel open.
    void connectReady(const SshHostConfig &target = devbox())
    {
        session->setHost(target);
        session->setConnected(true);
        session->setAcceptNewHostKey(true);
        SshHostInstallResult runtime;
        runtime.ok = true;
        runtime.localApiPort = kHostApiPort;
        runtime.connectionToken = hostToken();
        session->setHostRuntime(runtime);
        tunnel->setHost(target);
        tunnel->setOpen(true);
        tunnel->setLocalPort(kTunnelPort);
        tunnel->setRemotePort(kHostApiPort);
        tunnel->setConnectionToken(hostToken());
    }
};

// Runs `answer` on the next modal dialog of class T while it shows (polling like the kit's
// answers do, for at most `timeoutMs`). `answer` must close the dialog. The flag turns true
// once the dialog was seen.
template <class T>
std::shared_ptr<bool> answerNextDialog(std::function<void(T *)> answer, int timeoutMs = 10000)
{
    auto seen = std::make_shared<bool>(false);
    auto *timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("remoteWindowKitAnswer"));
    timer->setInterval(10);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, seen, clock, answer, timeoutMs] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog) {
            if (clock->elapsed() > timeoutMs) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        *seen = true;
        answer(dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    timer->start();
    return seen;
}

// Drops the answers still waiting for a dialog, so none takes a later case's dialog.
inline void cancelDialogAnswers()
{
    for (QTimer *timer : qApp->findChildren<QTimer *>(QStringLiteral("remoteWindowKitAnswer"), Qt::FindDirectChildrenOnly)) {
        timer->stop();
        timer->deleteLater();
    }
}

inline QString statusLine(MainWindow &window)
{
    auto *label = window.findChild<QLabel *>(QStringLiteral("statusMessageLabel"));
    return label ? label->text() : QString();
}

inline QString remoteTabText(MainWindow &window)
{
    // The tabs build on first show; built here when the panel never showed.
    auto *panel = window.findChild<BottomPanel *>();
    panel->ensureBuilt();
    auto *tabs = panel->findChild<QTabWidget *>(QStringLiteral("bottomTabs"));
    auto *edit = qobject_cast<QPlainTextEdit *>(tabs->widget(BottomPanel::Remote));
    return edit ? edit->toPlainText() : QString();
}

inline QWidget *overlay(MainWindow &window) { return window.findChild<QWidget *>(QStringLiteral("restoreOverlay")); }

inline QString overlayText(MainWindow &window)
{
    QWidget *o = overlay(window);
    QLabel *label = o ? o->findChild<QLabel *>() : nullptr;
    return label ? label->text() : QString();
}

} // namespace RemoteWindowKit
