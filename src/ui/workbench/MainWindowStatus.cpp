#include "ui/workbench/MainWindow.h"

#include "app/VorlixApp.h"
#include "ui/workbench/ChromeCount.h"

#include <QToolButton>

#include <algorithm>

void MainWindow::updateStatusMessage() {}

void MainWindow::updateBottomToggleBadge(int unread)
{
    bottomUnread = std::max(unread, 0);
    if (!bottomToggle)
        return;
    VorlixApp *app = VorlixApp::instance();
    const bool panelHidden = app && app->settings() && !app->settings()->bottomPanelVisible();
    const QString glyph = QStringLiteral("◫");
    if (bottomUnread > 0 && panelHidden) {
        bottomToggle->setText(glyph + QLatin1Char(' ') + chromeCountText(bottomUnread));
        bottomToggle->setToolTip(tr("Toggle Output Panel (%n unread)", nullptr, bottomUnread));
    } else {
        bottomToggle->setText(glyph);
        bottomToggle->setToolTip(tr("Toggle Output Panel"));
    }
}

void MainWindow::checkForUpdates() {}
void MainWindow::restartToUpdate() {}
void MainWindow::syncUpdateUi() {}
