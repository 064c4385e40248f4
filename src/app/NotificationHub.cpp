/*
 * Stores the settings and bus pointers it is given and answers every product announcement with
 * false, showing nothing.
 */
#include "app/NotificationHub.h"

NotificationHub::NotificationHub(AppSettings *settings, EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_bus(bus)
{
}

bool NotificationHub::notifyProduct(qint64 id, const QString &title, const QString &body)
{
    Q_UNUSED(id);
    Q_UNUSED(title);
    Q_UNUSED(body);
    return false;
}
