#include "account/SessionManager.h"

#include "settings/AppSettings.h"

#include <QMetaObject>

SessionManager::SessionManager(AppSettings *settings, ApiClient *api, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_api(api)
{
}

void SessionManager::restoreSession()
{
}

bool SessionManager::isLoggedIn() const
{
    return m_settings && !m_settings->accessToken().isEmpty() && m_settings->userId() > 0;
}

void SessionManager::ensureFreshAccess(const std::function<void(bool)> &done, bool force)
{
    Q_UNUSED(force);
    if (!done)
        return;
    QMetaObject::invokeMethod(this, [done] { done(false); }, Qt::QueuedConnection);
}
