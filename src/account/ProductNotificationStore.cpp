#include "account/ProductNotificationStore.h"

ProductNotificationStore::ProductNotificationStore(AppSettings *settings, ApiClient *api,
                                                   SessionManager *session,
                                                   NotificationHub *notifications, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_api(api)
    , m_session(session)
    , m_notifications(notifications)
{
}
