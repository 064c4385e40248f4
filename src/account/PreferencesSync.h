#pragma once

#include "account/AccountResults.h"

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

class ApiClient;
class AppSettings;
class QTimer;
class SessionManager;

// Keeps the account-scoped preferences in step with the cloud account: pulls the server's
// copy on sign-in, pushes local changes after a quiet period of 800 ms. One request is on
// its way at a time, so every reply is known to answer a pull or a push; a reply never
// overwrites a local change that is still waiting to go out. GUI thread only.
class PreferencesSync : public QObject
{
    Q_OBJECT
public:
    PreferencesSync(AppSettings *settings, ApiClient *api, SessionManager *session,
                    QObject *parent = nullptr);

    // Asks the server for its copy; nothing while nobody is signed in. Pulls asked for
    // while a request is under way merge into one that follows it.
    void pullNow();
    void onAuthStateChanged(bool signedIn);
    // Queues an account-scope catalog id for the next push.
    void onLocalPreferenceChanged(const QString &id);
    // Sends the queued ids; run by the push timer.
    void pushDue();

private:
    enum class Kind { None, Pull, Push };

    bool signedIn() const;
    // Starts the waiting push or pull when no request is under way.
    void startNext();
    // Gets a usable token first, then sends; `forced` after the server refused the token.
    void begin(Kind kind, bool forced);
    void send();
    void finish();
    void onPreferencesFinished(const PreferencesResult &result);
    void applyRemote(QJsonObject preferences);

    AppSettings *m_settings = nullptr;
    ApiClient *m_api = nullptr;
    SessionManager *m_session = nullptr;
    QTimer *m_pushTimer = nullptr;
    QSet<QString> m_pending;
    bool m_applyingRemote = false;

    Kind m_current = Kind::None;
    // The request is on the wire (not waiting for a token), so a reply is its answer.
    bool m_sent = false;
    bool m_retried = false;
    bool m_pullWanted = false;
    bool m_pushWanted = false;
    // The ids the push under way carries; back into the queue when it fails.
    QSet<QString> m_inFlightIds;
    // The request on the wire, and those made before a sign-out whose answers are dropped.
    quint64 m_wireId = 0;
    QSet<quint64> m_staleIds;
};
