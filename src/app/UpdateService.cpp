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
