#pragma once

#include <QObject>

class ApiClient;
class AppSettings;
class SessionManager;

// Keeps the account-scoped preferences in step with the cloud account.
class PreferencesSync : public QObject
{
    Q_OBJECT
public:
    PreferencesSync(AppSettings *settings, ApiClient *api, SessionManager *session,
                    QObject *parent = nullptr);

    // Nobody can be signed in yet, so there is nothing to pull.
    void pullNow();

private:
    AppSettings *m_settings = nullptr;
    ApiClient *m_api = nullptr;
    SessionManager *m_session = nullptr;
};
