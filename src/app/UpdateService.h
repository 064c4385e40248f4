#pragma once

#include <QObject>

class AppSettings;
class NotificationHub;

// Looks for new releases and installs them.
class UpdateService : public QObject
{
    Q_OBJECT
public:
    UpdateService(AppSettings *settings, NotificationHub *notifications, QObject *parent = nullptr);

    // There is no release feed yet: nothing is checked.
    void startAutomaticChecks();

private:
    AppSettings *m_settings = nullptr;
    NotificationHub *m_notifications = nullptr;
};
