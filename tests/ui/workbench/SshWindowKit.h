#pragma once

// Shared by the window's SSH tests: the five SSH services replaced by their scripted fakes,
// the connect dialog answered as a user would, and the Remote SSH tab's text.

#include "UiTestKit.h"

#include "fakes/FakeSshServices.h"
#include "ssh/SshHostConfig.h"
#include "support/TestSupport.h"
#include "ui/workbench/PasswordLineEdit.h"
#include "ui/ssh/ConnectHostDialog.h"
#include "ui/workbench/BottomPanel.h"
#include "ui/workbench/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

namespace SshWindowKit {

inline SshHostConfig host(const QString &alias, const QString &hostName, const QString &user = QString(),
                          int port = 22)
{
    SshHostConfig config;
    config.alias = alias;
    config.hostName = hostName;
    config.user = user;
    config.port = port;
    return config;
}

// "devbox" as the user's configuration names it: user dev on devbox, port 22.
inline SshHostConfig devbox()
{
    return host(QStringLiteral("devbox"), QStringLiteral("devbox"), QStringLiteral("dev"));
}

// The five services behind the application's accessors until the kit dies. Build it before
// the window: the window connects to the services it finds when it is built.
struct SshFakes
{
    QStringList calls;
    FakeSshSessionService *ssh = nullptr;
    FakeSshTunnelService *tunnel = nullptr;
    FakeSshRemoteFolderService *folders = nullptr;
    FakeSshPortForwardService *forwards = nullptr;
    FakeSshFsMountService *mounts = nullptr;

    explicit SshFakes(UiTestKit &kit)
    {
        ssh = static_cast<FakeSshSessionService *>(
            kit.replace<SshSessionService>(std::make_unique<FakeSshSessionService>()));
        ssh->setCallNames(&calls);
        ssh->setResolvedTarget(QStringLiteral("devbox"), devbox());
        tunnel = static_cast<FakeSshTunnelService *>(
            kit.replace<SshTunnelService>(std::make_unique<FakeSshTunnelService>(&calls)));
        folders = static_cast<FakeSshRemoteFolderService *>(
            kit.replace<SshRemoteFolderService>(std::make_unique<FakeSshRemoteFolderService>(&calls)));
        forwards = static_cast<FakeSshPortForwardService *>(
            kit.replace<SshPortForwardService>(std::make_unique<FakeSshPortForwardService>(&calls)));
        mounts = static_cast<FakeSshFsMountService *>(
            kit.replace<SshFsMountService>(std::make_unique<FakeSshFsMountService>(&calls)));
    }

    // A window that went the whole road to `target`: connected, host running, tunnel open.
    void setConnected(const SshHostConfig &target = devbox(), const QString &token = QStringLiteral("host-token"))
    {
        ssh->setConnected(true);
        ssh->setHost(target);
        SshHostInstallResult runtime;
        runtime.ok = true;
        runtime.localApiPort = 45001;
        runtime.connectionToken = token;
        ssh->setHostRuntime(runtime);
        tunnel->setOpen(true);
        tunnel->setHost(target);
        tunnel->setLocalPort(51000);
        tunnel->setRemotePort(45001);
        tunnel->setConnectionToken(token);
    }
};

// What the connect dialog showed and whether it was answered.
struct ConnectRecord
{
    bool seen = false;
    QString title;
    QString initialTarget;
};

// Answers the next connect dialog: types the target and password and sets "Remember
// password", then connects; a null target cancels. `then` runs once the dialog is answered
// (to arm the answer of a box that follows it). Polls for at most ten seconds.
inline std::shared_ptr<ConnectRecord> answerConnectDialog(const QString &target, const QString &password = QString(),
                                                          bool remember = true, std::function<void()> then = {})
{
    auto record = std::make_shared<ConnectRecord>();
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    auto rounds = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, record, rounds, target, password, remember, then] {
        auto *dialog = qobject_cast<ConnectHostDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            if (++*rounds > 1000)
                timer->deleteLater();
            return;
        }
        timer->stop();
        timer->deleteLater();
        record->seen = true;
        record->title = dialog->windowTitle();
        record->initialTarget = dialog->target();
        if (then)
            then();
        if (target.isNull()) {
            dialog->reject();
            return;
        }
        dialog->findChild<QComboBox *>()->setEditText(target);
        dialog->findChild<PasswordLineEdit *>()->edit()->setText(password);
        dialog->findChild<QCheckBox *>()->setChecked(remember);
        dialog->findChild<QPushButton *>(QStringLiteral("authPrimaryButton"))->click();
        if (dialog->isVisible())
            dialog->reject();
    });
    timer->start();
    return record;
}

// Notes every message box that shows while it lives, and closes it with its escape answer.
struct BoxWatch
{
    QStringList texts;
    QTimer timer;
    BoxWatch()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts.append(box->text());
                box->reject();
            }
        });
        timer.start();
    }
};

inline QString remoteText(MainWindow &window)
{
    // The tabs build on first show; built here when the panel never showed.
    auto *panel = window.findChild<BottomPanel *>();
    panel->ensureBuilt();
    auto *tabs = panel->findChild<QTabWidget *>(QStringLiteral("bottomTabs"));
    auto *edit = qobject_cast<QPlainTextEdit *>(tabs->widget(BottomPanel::Remote));
    return edit ? edit->toPlainText() : QString();
}

inline QToolButton *remoteButton(MainWindow &window)
{
    return window.findChild<QToolButton *>(QStringLiteral("remoteStatusButton"));
}

inline QLabel *statusLabel(MainWindow &window)
{
    return window.findChild<QLabel *>(QStringLiteral("statusMessageLabel"));
}

inline QWidget *overlay(MainWindow &window)
{
    return window.findChild<QWidget *>(QStringLiteral("restoreOverlay"));
}

inline QString overlayText(MainWindow &window)
{
    return overlay(window)->findChild<QLabel *>()->text();
}

// The start-up step and the zero-delay shots it queued have run.
inline bool settle(MainWindow &window)
{
    for (int round = 0; round < 3; ++round) {
        auto reached = std::make_shared<bool>(false);
        QTimer::singleShot(0, &window, [reached] { *reached = true; });
        if (!TestSupport::waitFor([reached] { return *reached; }, 10000))
            return false;
    }
    return TestSupport::waitFor([&] { return overlay(window)->isHidden(); }, 10000);
}

} // namespace SshWindowKit
