#pragma once

#include <QObject>

#include <functional>

class ApiClient;
class AppSettings;

// The browser sign-in session of the cloud account.
class SessionManager : public QObject
{
    Q_OBJECT
public:
    SessionManager(AppSettings *settings, ApiClient *api, QObject *parent = nullptr);

    // Sign-in is not built yet: nothing to restore or verify.
    void restoreSession();
    // A stored access token and a user id above 0.
    bool isLoggedIn() const;
    // No token can be refreshed yet, so `done` always hears false, from the event loop
    // and never inside this call.
    void ensureFreshAccess(const std::function<void(bool)> &done, bool force = false);

private:
    AppSettings *m_settings = nullptr;
    ApiClient *m_api = nullptr;
};
