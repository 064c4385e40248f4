#include "account/PreferencesSync.h"

PreferencesSync::PreferencesSync(AppSettings *settings, ApiClient *api, SessionManager *session,
                                 QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_api(api)
    , m_session(session)
{
}

void PreferencesSync::pullNow()
{
}
