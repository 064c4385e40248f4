#pragma once

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

class ApiClient;
class AppSettings;
class QThread;
class QTimer;
class SessionManager;

// Crash and hang reports: the crash-safe record of what the program was doing (context
// pairs and breadcrumbs, read by the crash handlers), a watchdog thread that writes a hang
// report when the GUI thread stops answering, and the upload of pending reports to the
// cloud server. Lives on the GUI thread; noteContext may be called from any thread.
class CrashReporter : public QObject
{
    Q_OBJECT
public:
    CrashReporter(AppSettings *settings, ApiClient *api, SessionManager *session,
                  QObject *parent = nullptr);
    ~CrashReporter() override;

    static void installEarlyHandlers();
    // Any thread, any time, also before a reporter exists.
    static void noteContext(const QString &key, const QString &value);
    // The folder of reports waiting for upload, created when missing.
    static QString pendingDir();
    static QString installId();
    static QString currentSessionId();

    void start(bool withHangWatchdog);
    void stop();
    bool reportingEnabled() const;
    int hangThresholdMs() const { return m_thresholdMs.load(); }
    bool watchdogArmed() const { return m_heartbeatTimer != nullptr; }

    void noteBreadcrumb(const QString &level, const QString &message);
    QJsonArray breadcrumbs() const;

    void uploadPendingReports();
    void uploadOne(const QString &path);
    QJsonObject enrichPayload(const QJsonObject &payload) const;

    // The level a line of the application log carries ("[hh:mm:ss] LEVEL  message"), lower
    // case; empty when it has none.
    static QString levelOfLogLine(const QString &line);

signals:
    void uploadFinished(bool ok, const QString &message);

private:
    void armHangWatchdog();
    void disarmHangWatchdog();
    void onMainThreadHeartbeat();
    void checkHangFromWorker();
    void refreshPreferences();
    void finishUpload(const QString &path, int status, bool networkOk, const QString &error);
    void moveToRejected(const QString &path);

    AppSettings *m_settings = nullptr;
    ApiClient *m_api = nullptr;
    SessionManager *m_session = nullptr;
    QTimer *m_heartbeatTimer = nullptr;
    QThread *m_watchdogThread = nullptr;
    QTimer *m_watchdogTimer = nullptr;     // lives on m_watchdogThread
    QObject *m_watchdogContext = nullptr;  // lives on m_watchdogThread
    QElapsedTimer m_uptime;
    std::atomic<qint32> m_lastHeartbeat{0};
    std::atomic<int> m_hangReported{0};
    std::atomic<int> m_uploading{0};
    unsigned long long m_guiThreadId = 0;
    // Read by the watchdog thread, which touches no settings object.
    std::atomic<int> m_thresholdMs{15000};
    std::atomic<bool> m_enabled{true};
    mutable QMutex m_mutex;
    QJsonArray m_breadcrumbs; // guarded by m_mutex
    bool m_started = false;
};
