#pragma once

#include "account/AuthResult.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class ApiClient;
class AppSettings;
class QTimer;

// The cloud account session: browser sign-in with a polled hand-off, the start-up check of
// the stored session, shared token refreshes, sign-out, and the judgement of every failed
// account reply (the session ends, or the locally saved one stays in use). A session is
// used only with the server that issued it. GUI thread only. The access token is read from
// the secure store off this thread, once at start (unless told to wait until it is asked
// for) and again when the session is changed elsewhere; what the manager stores itself it
// keeps in memory without reading it back.
class SessionManager : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;
    using SecretReader = std::function<QString()>;

    // OnDemand: no read at start; the first question reads the token itself. For a process
    // that answers one command and ends, where a read ahead would only start a thread.
    enum class StartRead { Ahead, OnDemand };

    SessionManager(AppSettings *settings, ApiClient *api, QObject *parent = nullptr,
                   StartRead startRead = StartRead::Ahead);
    ~SessionManager() override;

    // A stored access token and a user id above 0.
    bool isLoggedIn() const;
    QString displayName() const;
    void restoreSession();
    // "signup" in any case asks the website for a new account; anything else signs in.
    void startBrowserLogin(const QString &mode);
    void cancelBrowserLogin();
    void logout();
    // Calls `done` with true once a usable access token is stored, false when none can be
    // had: inside this call when the answer is known, else from the refresh reply, which any
    // number of waiting callers share.
    void ensureFreshAccess(const std::function<void(bool)> &done, bool force = false);

    static qint64 jwtExpiryMs(const QString &token);
    static bool isConnectivityFailure(const AuthResult &result);
    static bool isDefinitiveAuthFailure(const AuthResult &result);

    // Test hooks: the clock (ms since the epoch) behind expiries and the sign-in deadline;
    // the wait before the next poll; the poll step at once.
    void setClock(Clock clock);
    int pollIntervalMs() const { return m_pollIntervalMs; }
    void pollNow();
    // Test hook: what reads the stored access token (the settings' secure store by
    // default; called on a pool thread). Replacing it reads again.
    void setAccessTokenReader(SecretReader reader);

signals:
    void authStateChanged(bool loggedIn);
    void authBusyChanged(bool busy);
    void authError(const QString &message);
    void authSucceeded();
    void sessionExpired();
    // The session ended (signed out or revoked): what was kept for that account is to go,
    // such as the blobs the cloud provider stores (the application connects it).
    void sessionEnded();
    void browserLoginUrlReady(const QUrl &url);
    void connectivityIssue(const QString &message);

public slots:
    void onMeFinished(const AuthResult &result);
    void onRefreshFinished(const AuthResult &result);
    void onDesktopAuthPollFinished(const AuthResult &result);

private:
    enum class State { Idle, Restoring, BrowserSignIn };

    qint64 now() const;
    void setBusy(bool busy);
    bool ensureTrustedUrl();
    QUrl buildBrowserLoginUrl(const QString &mode) const;
    void pollStep();
    void stopBrowserPoll();
    // Stores a sign-in (`refresh` false) or refresh reply as the session. False when the
    // tokens could not be kept: the session is then cleared and the user told.
    bool applyAuthResult(const AuthResult &result, bool refresh);
    void wipePendingSecrets();
    void beginRefresh();
    void notifyEnsureFreshWaiters(bool value);
    void revokeLocalSession(const QString &reason);
    void handleConnectivityFailure(const QString &context, const AuthResult &result);
    bool hasPersistedSession() const;
    bool accessTokenLooksValid() const;
    bool hasAccessToken() const;
    // The session's server against the configured one; another server ends it locally.
    QString currentOrigin() const;
    void checkIssuer();
    void endSessionLocally();
    // Clears the stored session here, without a request: replies still due are voided and
    // waiters hear false.
    void dropSession();
    void announce();
    // The in-memory access token. Read from the store here only when a change made
    // elsewhere left it unknown and its read off this thread has not landed yet.
    QString storedAccessToken() const;
    void rememberAccessToken(const QString &token);
    // The settings' session written or cleared, the in-memory token first. False when the
    // secure store kept a token nowhere.
    bool storeSession(const QString &accessToken, const QString &refreshToken, int userId,
                      const QString &email, const QString &fullName);
    void clearStoredSession();
    void readAccessTokenInBackground();
    void onSettingsSessionChanged();

    AppSettings *m_settings = nullptr;
    ApiClient *m_client = nullptr;
    bool m_busy = false;
    bool m_refreshInFlight = false;
    // Set while a refresh that failed is announced.
    bool m_announcingFailedRefresh = false;
    State m_state = State::Idle;
    QList<std::function<void(bool)>> m_waiters;
    QTimer *m_pollTimer = nullptr;
    QString m_requestId;
    QString m_verifier;
    QUrl m_signInUrl;
    int m_pollIntervalMs = 1000;
    qint64 m_pollDeadlineMs = 0;
    Clock m_clock;
    // Requests sent and not yet answered, and how many of those answers a sign-out voided.
    int m_meSent = 0;
    int m_refreshSent = 0;
    int m_meVoided = 0;
    int m_refreshVoided = 0;
    // Shared with the read jobs; the reader is dropped under its mutex at destruction.
    struct TokenReads;
    std::shared_ptr<TokenReads> m_tokenReads;
    mutable QString m_accessToken;
    mutable bool m_accessTokenKnown = false;
    // Orders reads and writes of the in-memory token; a read that lands late is dropped.
    mutable quint64 m_accessTokenVersion = 0;
    bool m_writingSession = false;
};
