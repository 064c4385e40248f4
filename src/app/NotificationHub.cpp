#include "app/NotificationHub.h"

NotificationHub::NotificationHub(AppSettings *settings, EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_bus(bus)
{
}
