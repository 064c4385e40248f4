#include "app/CrashReporter.h"

CrashReporter::CrashReporter(AppSettings *settings, ApiClient *api, SessionManager *session,
                             QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_api(api)
    , m_session(session)
{
}

void CrashReporter::installEarlyHandlers()
{
}

void CrashReporter::noteContext(const QString &key, const QString &value)
{
    Q_UNUSED(key);
    Q_UNUSED(value);
}

void CrashReporter::start(bool withHangWatchdog)
{
    Q_UNUSED(withHangWatchdog);
}
