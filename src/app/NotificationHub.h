#pragma once

#include <QObject>

class AppSettings;
class EventBus;

// Desktop notifications through the system tray. Shows nothing yet.
class NotificationHub : public QObject
{
    Q_OBJECT
public:
    NotificationHub(AppSettings *settings, EventBus *bus, QObject *parent = nullptr);

private:
    AppSettings *m_settings = nullptr;
    EventBus *m_bus = nullptr;
};
