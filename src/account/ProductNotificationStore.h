#pragma once

#include <QObject>

class ApiClient;
class AppSettings;
class NotificationHub;
class SessionManager;

// The product inbox of the cloud account. Holds nothing yet.
class ProductNotificationStore : public QObject
{
    Q_OBJECT
public:
    ProductNotificationStore(AppSettings *settings, ApiClient *api, SessionManager *session,
                             NotificationHub *notifications, QObject *parent = nullptr);

private:
    AppSettings *m_settings = nullptr;
    ApiClient *m_api = nullptr;
    SessionManager *m_session = nullptr;
    NotificationHub *m_notifications = nullptr;
};
