// Links into the window: vorlix: addresses and the in-app destinations they name, bringing
// the window forward, and the product banner and its actions.

#include "ui/workbench/MainWindow.h"

#include "account/ProductNotificationStore.h"
#include "account/SessionManager.h"
#include "ui/account/ProductBanner.h"
#include "ui/editor/EditorArea.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/AuxPanel.h"

#include "ui/workbench/WindowLaunch.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHash>
#include <QUrl>

namespace {

const QString kAppScheme = QStringLiteral("vorlix:");

using Command = void (MainWindow::*)();

// The in-app destinations a link or an announcement may name. Each only opens or focuses a
// view: links come from any process of the user.
const QHash<QString, Command> &destinations()
{
    static const QHash<QString, Command> table = {
        {QStringLiteral("chat"), &MainWindow::openChat},
        {QStringLiteral("agents"), &MainWindow::openChat},
        {QStringLiteral("search"), &MainWindow::focusSearch},
        {QStringLiteral("scm"), &MainWindow::focusScm},
        {QStringLiteral("terminal"), &MainWindow::focusTerminal},
        {QStringLiteral("settings"), &MainWindow::openSettings},
        {QStringLiteral("about"), &MainWindow::openAbout},
        {QStringLiteral("welcome"), &MainWindow::openWelcome},
    };
    return table;
}

} // namespace

void MainWindow::showForLaunch()
{
    show();
    bringWindowForward();
}

void MainWindow::bringWindowForward()
{
    if (isMinimized()) {
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        show();
    }
    raise();
    activateWindow();
}

void MainWindow::handleOpenUrl(const QString &url)
{
    if (url.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QString path = QUrl(url).toLocalFile();
        if (!path.isEmpty())
            openHandedOverPath(path);
        return;
    }
    // Links may carry sign-in codes: never logged.
    if (!url.startsWith(kAppScheme, Qt::CaseInsensitive))
        return;
    bringWindowForward();
    QString rest = url.mid(kAppScheme.size());
    if (rest.startsWith(QLatin1String("//")))
        rest = rest.mid(2);
    rest = rest.trimmed();
    if (rest.isEmpty())
        return;
    // A link from outside that leads nowhere says so, instead of only raising the window.
    QString destination;
    if (!openAppDestination(rest, &destination))
        showStatusNotice(tr("Vorlix has no view called \"%1\" to open from a link.").arg(destination), true);
}

void MainWindow::openHandedOverPath(const QString &path)
{
    const QFileInfo info(path);
    const QString target = info.canonicalFilePath();
    WorkspaceService *workspace = m_services.workspaceService;
    // The roots of a local workspace only: a remote one's paths name another machine.
    const QStringList roots = workspace && workspace->isOpen() && workspace->handle().isLocal()
                                  ? workspace->allRoots()
                                  : QStringList();
    if (!target.isEmpty()) {
        for (const QString &root : roots) {
            const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
            if (canonicalRoot.isEmpty())
                continue;
            if (info.isDir() && target == canonicalRoot) {
                bringWindowForward();
                return;
            }
            if (info.isFile() && target.startsWith(canonicalRoot + QLatin1Char('/'))) {
                bringWindowForward();
                editorArea->openFile(info.absoluteFilePath());
                revealEditorOnMobile();
                updateStatusMessage();
                return;
            }
        }
    }
    // Started as a plain `vorlix PATH` would have been, but as a secondary window: off the
    // Local API this window serves. A path that names nothing is handed on all the same, so
    // that window says what is wrong with it.
    WindowLaunch launch;
    if (info.isFile()) {
        launch.openFolder = info.absolutePath();
        launch.openFile = info.absoluteFilePath();
    } else {
        launch.openFolder = info.absoluteFilePath();
    }
    spawnSecondaryWindow(launch);
}

void MainWindow::refreshProductBanner()
{
    if (!productBanner)
        return;
    SessionManager *session = m_services.sessionManager;
    ProductNotificationStore *store = m_services.productNotifications;
    if (!session || !session->isLoggedIn() || !store) {
        productBanner->hide();
        return;
    }
    const ProductInboxItem item = store->bannerItem();
    if (item.id <= 0) {
        productBanner->hide();
        return;
    }
    const bool offersAction = item.actionType != QLatin1String("none")
        && !item.actionPayload.trimmed().isEmpty();
    productBanner->setContent(item.id, item.title, item.body, offersAction);
    productBanner->show();
    store->markBannerShown(item.id);
}

void MainWindow::openProductAction(const QString &actionType, const QString &payload)
{
    bringWindowForward();
    const QString type = actionType.trimmed().toLower();
    if (type == QLatin1String("url")) {
        const QUrl url(payload.trimmed(), QUrl::TolerantMode);
        if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
            && !url.host(QUrl::FullyDecoded).isEmpty())
            QDesktopServices::openUrl(url);
        return;
    }
    if (type == QLatin1String("app"))
        openAppDestination(payload);
}

bool MainWindow::openAppDestination(const QString &payload, QString *read)
{
    QString destination = payload.trimmed();
    if (destination.startsWith(QLatin1String("vorlix://"), Qt::CaseInsensitive))
        destination = destination.mid(9);
    else if (destination.startsWith(kAppScheme, Qt::CaseInsensitive))
        destination = destination.mid(kAppScheme.size());
    if (destination.startsWith(QLatin1String("//")))
        destination = destination.mid(2);
    const qsizetype query = destination.indexOf(QLatin1Char('?'));
    if (query >= 0)
        destination.truncate(query);
    while (destination.size() >= 2 && destination.endsWith(QLatin1Char('/')))
        destination.chop(1);
    destination = destination.toLower();
    if (read)
        *read = destination;
    if (destination == QLatin1String("explorer")) {
        activityBar->setCurrentActivity(AppSettings::Explorer);
        onActivityChosen(AppSettings::Explorer);
        return true;
    }
    static const QString settingsPrefix = QStringLiteral("settings/");
    if (destination.startsWith(settingsPrefix)) {
        editorArea->openSettings(destination.mid(settingsPrefix.size()));
        auxPanel->setContext(QStringLiteral("settings"));
        revealEditorOnMobile();
        return true;
    }
    if (const auto it = destinations().constFind(destination); it != destinations().constEnd()) {
        (this->*it.value())();
        return true;
    }
    return false;
}
