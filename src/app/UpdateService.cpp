/*
 * Fixed answers of an updater that stays idle: no check, download or restart is carried out, and
 * the menu label alone is worked out from other methods.
 */
#include "app/UpdateService.h"

UpdateService::UpdateService(AppSettings *settings, NotificationHub *notifications,
                             QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_notifications(notifications)
{
}

void UpdateService::startAutomaticChecks()
{
}

UpdateService::State UpdateService::state() const
{
    return Idle;
}

bool UpdateService::canRestartToUpdate() const
{
    return false;
}

QString UpdateService::menuLabel() const
{
    // Asks the virtual state() and availableVersion(), so a subclass that overrides them changes
    // the label too. Idle drops through to the last line.
    switch (state()) {
    case Checking: return tr("Checking for Updates...");
    case Available: return tr("Download Update (%1)").arg(availableVersion());
    case Downloading: return tr("Downloading Update...");
    case Ready: return tr("Restart to Update");
    case Idle:
    case UpToDate:
    case Error: break;
    }
    return tr("Check for Updates...");
}

QString UpdateService::availableVersion() const
{
    return QString();
}

void UpdateService::checkForUpdates(bool)
{
}

void UpdateService::downloadUpdate()
{
}

void UpdateService::restartToUpdate()
{
}
