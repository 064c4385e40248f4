#pragma once

#include <QObject>
#include <QString>

class ApiClient;
class AppSettings;
class SessionManager;

// Crash and hang reports. Nothing is captured or written yet.
class CrashReporter : public QObject
{
    Q_OBJECT
public:
    CrashReporter(AppSettings *settings, ApiClient *api, SessionManager *session,
                  QObject *parent = nullptr);

    static void installEarlyHandlers();
    // Any thread, any time, also before a reporter exists.
    static void noteContext(const QString &key, const QString &value);

    void start(bool withHangWatchdog);

private:
    AppSettings *m_settings = nullptr;
    ApiClient *m_api = nullptr;
    SessionManager *m_session = nullptr;
};
