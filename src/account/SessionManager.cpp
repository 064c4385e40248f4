/*
 * Signs an account in through the browser, restores and refreshes its stored session, and ends it
 * when the server rejects it or the server address changes. Requests go out through the API client
 * and come back as signals, so one operation spans several methods, tied together by m_state, the
 * in-flight flag and the waiter list. A sign-in runs from the link through polls to
 * applyAuthResult(); a restore asks for the user record first and falls back to a refresh. The
 * access token is served from memory, and a version number settles races between background reads
 * and newer writes. Sent and voided counters keep replies meant for an ended session away from the
 * next one.
 */
#include "account/SessionManager.h"

#include "account/ApiClient.h"
#include "core/AppLog.h"
#include "core/BrowserLauncher.h"
#include "core/AsyncWork.h"
#include "settings/AppSettings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QScopedValueRollback>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

namespace {

constexpr int kFirstPollMs = 1000;
constexpr int kMaxPollMs = 3000;
constexpr qint64 kSignInWindowMs = 20 * 60 * 1000;
// A token with a minute or less left already counts as expired, so it does not run out on the way
// to the server.
constexpr qint64 kExpiryMarginMs = 60000;

// Usable only inside QObject members, since thread() is the object's own thread. Q_ASSERT compiles
// to nothing in builds with QT_NO_DEBUG.
#define VORLIX_ASSERT_GUI_THREAD() Q_ASSERT(QThread::currentThread() == thread())

QString httpsRequiredText()
{
    return SessionManager::tr("HTTPS is required for remote vorlix-server addresses. Loopback HTTP is allowed.");
}

// Reduces an address to scheme, host and explicit port, so a changed path does not end a session.
// Scheme and host are lowercased because both are case-insensitive. An invalid address or one
// without a host gives an empty string.
QString originOf(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return {};
    QString origin = url.scheme().toLower() + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower();
    if (url.port() >= 0)
        origin += QLatin1Char(':') + QString::number(url.port());
    return origin;
}

// Fills a secret's characters with zeros before the string lets go of them.
void wipe(QString &secret)
{
    secret.fill(QChar(0));
    secret.clear();
}

} // namespace

// Held by shared_ptr, so a job still queued on a pool thread has a valid mutex to lock even after
// the manager is gone.
struct SessionManager::TokenReads
{
    QMutex mutex;
    SecretReader reader; // guarded by mutex

    QString read()
    {
        // Held for the whole read, not just while the reader is fetched: that is what makes the
        // destructor and setAccessTokenReader() wait for a read under way.
        QMutexLocker lock(&mutex);
        return reader ? reader() : QString();
    }
};

SessionManager::SessionManager(AppSettings *settings, ApiClient *api, QObject *parent,
                               StartRead startRead)
    : QObject(parent)
    , m_settings(settings)
    , m_client(api)
    , m_pollTimer(new QTimer(this))
    , m_tokenReads(std::make_shared<TokenReads>())
{
    // Captures the settings and not the manager, because this runs on a pool thread.
    if (m_settings)
        m_tokenReads->reader = [settings] { return settings->accessToken(); };
    // Single shot: the reply handler starts it again, so a slow answer does not let timed polls
    // pile up behind it.
    m_pollTimer->setSingleShot(true);
    connect(m_pollTimer, &QTimer::timeout, this, &SessionManager::pollStep);
    if (m_client) {
        connect(m_client, &ApiClient::meFinished, this, &SessionManager::onMeFinished);
        connect(m_client, &ApiClient::refreshFinished, this, &SessionManager::onRefreshFinished);
        connect(m_client, &ApiClient::desktopAuthPollFinished, this,
                &SessionManager::onDesktopAuthPollFinished);
    }
    if (m_settings) {
        connect(m_settings, &AppSettings::apiBaseUrlChanged, this, &SessionManager::checkIssuer);
        connect(m_settings, &AppSettings::customApiBaseUrlEnabledChanged, this, &SessionManager::checkIssuer);
        connect(m_settings, &AppSettings::sessionChanged, this, &SessionManager::onSettingsSessionChanged);
    }
    if (startRead == StartRead::Ahead)
        readAccessTokenInBackground();
}

SessionManager::~SessionManager()
{
    // A read under way ends before the settings it reads through may go.
    QMutexLocker lock(&m_tokenReads->mutex);
    // A job that gets the mutex after this finds no reader and returns an empty string.
    m_tokenReads->reader = nullptr;
}

void SessionManager::setAccessTokenReader(SecretReader reader)
{
    {
        QMutexLocker lock(&m_tokenReads->mutex);
        m_tokenReads->reader = std::move(reader);
    }
    // Until the new read lands, a question for the token goes through storedAccessToken() and the
    // new reader, not the old value.
    m_accessTokenKnown = false;
    readAccessTokenInBackground();
}

void SessionManager::readAccessTokenInBackground()
{
    if (!m_settings)
        return;
    // The job carries the version it started with. If it starts at 5 and a sign-in stores a token
    // meanwhile, the version is 6 when the job lands, and its older result is dropped instead of
    // replacing the new token.
    const quint64 version = ++m_accessTokenVersion;
    std::shared_ptr<TokenReads> reads = m_tokenReads;
    AsyncWork::run(
        this, [reads] { return reads->read(); },
        [this, version](const QString &token) {
            if (version != m_accessTokenVersion)
                return;
            m_accessToken = token;
            m_accessTokenKnown = true;
        });
}

void SessionManager::onSettingsSessionChanged()
{
    // The manager's own writes have already put the token in memory; treating them as foreign
    // changes would mark it unknown and read the store again.
    if (m_writingSession)
        return;
    m_accessTokenKnown = false;
    readAccessTokenInBackground();
}

// Can block the calling thread: with the token unknown it waits for the mutex, and so for any
// background read, then reads the store itself.
QString SessionManager::storedAccessToken() const
{
    if (!m_settings)
        return {};
    if (!m_accessTokenKnown) {
        m_accessToken = m_tokenReads->read();
        m_accessTokenKnown = true;
        // Outdates a background read still on its way, since this answer already stands.
        ++m_accessTokenVersion;
    }
    return m_accessToken;
}

void SessionManager::rememberAccessToken(const QString &token)
{
    m_accessToken = token;
    m_accessTokenKnown = true;
    ++m_accessTokenVersion;
}

void SessionManager::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

qint64 SessionManager::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

bool SessionManager::isLoggedIn() const
{
    return hasPersistedSession();
}

bool SessionManager::hasPersistedSession() const
{
    return m_settings && !storedAccessToken().trimmed().isEmpty() && m_settings->userId() > 0;
}

// Weaker than hasPersistedSession(): the user id may still be missing, as it can be until the user
// record arrives.
bool SessionManager::hasAccessToken() const
{
    return m_settings && !storedAccessToken().trimmed().isEmpty();
}

QString SessionManager::displayName() const
{
    if (!m_settings)
        return {};
    const QString name = m_settings->userFullName().trimmed();
    return name.isEmpty() ? m_settings->userEmail() : name;
}

void SessionManager::announce()
{
    emit authStateChanged(isLoggedIn());
}

// Signals only real changes, so paths that overlap may each call it without listeners seeing
// repeats.
void SessionManager::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit authBusyChanged(busy);
}

// ---- Which server a session belongs to ----

QString SessionManager::currentOrigin() const
{
    return m_settings ? originOf(QUrl(m_settings->apiBaseUrl(), QUrl::TolerantMode)) : QString();
}

void SessionManager::checkIssuer()
{
    // A refresh token alone is enough to tie the session to its server, so both must be missing
    // before the check is skipped.
    if (!m_settings || (!hasAccessToken() && m_settings->refreshToken().trimmed().isEmpty()))
        return;
    const QString issuer = m_settings->sessionIssuer();
    if (issuer.isEmpty()) {
        // A session stored before its server was recorded belongs to the one in use now.
        m_settings->setSessionIssuer(currentOrigin());
        return;
    }
    if (issuer != currentOrigin())
        endSessionLocally();
}

// Both tokens would otherwise go to a server that never issued them.
void SessionManager::endSessionLocally()
{
    AppLog::warn(QStringLiteral("Session ended: server address changed"));
    dropSession();
}

// The stored session is already cleared when sessionEnded goes out, so a listener that asks finds
// nobody signed in. A browser sign-in in progress is left alone; logout() cancels that separately.
void SessionManager::dropSession()
{
    // A restore under way ends here; answers to what it asked belong to the old session.
    if (m_state == State::Restoring) {
        m_state = State::Idle;
        setBusy(false);
    }
    // The next replies, as many as are still due, will be counted out. With one refresh
    // unanswered, voided becomes 1; if a new session then sends its own, the first reply lowers
    // voided to 0 and is dropped, and the second is handled.
    m_meVoided = m_meSent;
    m_refreshVoided = m_refreshSent;
    // Lets the next session start its own refresh while the old reply is still due.
    m_refreshInFlight = false;
    clearStoredSession();
    emit sessionEnded();
    notifyEnsureFreshWaiters(false);
    announce();
}

// ---- Browser sign-in ----

bool SessionManager::ensureTrustedUrl()
{
    if (m_settings && m_settings->isApiUrlTrusted())
        return true;
    emit authError(httpsRequiredText());
    return false;
}

// Uses m_settings unchecked: startBrowserLogin() has passed ensureTrustedUrl(), which fails
// without settings.
QUrl SessionManager::buildBrowserLoginUrl(const QString &mode) const
{
    const QString language = m_settings && m_settings->language().startsWith(QLatin1String("fa"))
                                 ? QStringLiteral("fa")
                                 : QStringLiteral("en");
    QUrl url(m_settings->websiteBaseUrl() + QLatin1Char('/') + language + QStringLiteral("/account/desktop"));
    // The link carries just the SHA-256 of the verifier, in unpadded base64url. The verifier
    // itself goes out with the polls, which ties the poller to whoever opened the link.
    const QByteArray challenge = QCryptographicHash::hash(m_verifier.toLatin1(), QCryptographicHash::Sha256)
                                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("uuid"), m_requestId);
    query.addQueryItem(QStringLiteral("challenge"), QString::fromLatin1(challenge));
    query.addQueryItem(QStringLiteral("mode"), mode);
    url.setQuery(query);
    return url;
}

void SessionManager::startBrowserLogin(const QString &mode)
{
    VORLIX_ASSERT_GUI_THREAD();
    if (!ensureTrustedUrl())
        return;
    // Clears an earlier attempt first, so its timer, request id and verifier cannot mix with the
    // new ones.
    cancelBrowserLogin();
    // Id128 gives 32 hex digits without braces or dashes, which fit a query value as they are.
    m_requestId = QUuid::createUuid().toString(QUuid::Id128);
    QByteArray bytes(32, Qt::Uninitialized);
    // Takes the top 8 of each 32 bits from the system's generator. The 32 bytes become 43
    // base64url characters once padding is left off.
    for (char &b : bytes)
        b = static_cast<char>(QRandomGenerator::system()->generate() >> 24);
    m_verifier = QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    bytes.fill(0);
    const QString sent = mode.compare(QLatin1String("signup"), Qt::CaseInsensitive) == 0
                             ? QStringLiteral("signup")
                             : QStringLiteral("login");
    m_signInUrl = buildBrowserLoginUrl(sent);
    m_state = State::BrowserSignIn;
    m_pollIntervalMs = kFirstPollMs;
    m_pollDeadlineMs = now() + kSignInWindowMs;
    setBusy(true);
    emit browserLoginUrlReady(m_signInUrl);
    // The opener may start and still find no browser: its answer decides, not its start.
    BrowserLauncher::open(m_signInUrl, this, [this, link = m_signInUrl] {
        // The answer may come after a cancel or during a later attempt; comparing the link keeps
        // it from reporting an error there. The sign-in itself goes on, since the user can open
        // the link by hand.
        if (m_state == State::BrowserSignIn && m_signInUrl == link)
            emit authError(tr("Could not open a browser: copy the link"));
    });
    m_pollTimer->start(m_pollIntervalMs);
}

void SessionManager::pollNow()
{
    // Otherwise the pending timer would fire a second poll right after this one.
    m_pollTimer->stop();
    pollStep();
}

void SessionManager::pollStep()
{
    if (m_state != State::BrowserSignIn || m_requestId.isEmpty() || !m_client)
        return;
    m_client->pollDesktopAuth(m_requestId, m_verifier);
}

void SessionManager::stopBrowserPoll()
{
    m_pollTimer->stop();
}

void SessionManager::cancelBrowserLogin()
{
    VORLIX_ASSERT_GUI_THREAD();
    stopBrowserPoll();
    m_requestId.clear();
    wipe(m_verifier);
    m_signInUrl = QUrl();
    // Touches the state only for a sign-in, so calling this during a restore leaves the restore
    // and its busy flag running.
    if (m_state == State::BrowserSignIn) {
        m_state = State::Idle;
        setBusy(false);
    }
}

void SessionManager::onDesktopAuthPollFinished(const AuthResult &result)
{
    // A reply that arrives after a cancel finds another state and is dropped.
    if (m_state != State::BrowserSignIn)
        return;
    if (result.ok) {
        // A reply without a token or a user is no sign-in, whatever the status said.
        if (result.accessToken.trimmed().isEmpty() || result.userId <= 0) {
            cancelBrowserLogin();
            emit authError(tr("Desktop sign-in failed. Try again."));
            return;
        }
        stopBrowserPoll();
        setBusy(false);
        // applyAuthResult() moves the state to Idle and reports its own failure, so success is
        // announced only when the session was really stored.
        if (applyAuthResult(result, false))
            emit authSucceeded();
        return;
    }
    // The deadline holds on every path, offline too.
    const bool pastDeadline = now() >= m_pollDeadlineMs;
    // A 404 counts as waiting: the server may not know the request id until the user opens the
    // link.
    const bool waiting = result.errorCode == u"pending" || result.statusCode == 404
                         || result.errorCode == u"rate_limited";
    if ((waiting || isConnectivityFailure(result)) && pastDeadline) {
        cancelBrowserLogin();
        emit authError(tr("Sign-in timed out. Try again from the app."));
        return;
    }
    if (waiting) {
        int current = m_pollIntervalMs;
        if (result.errorCode == u"rate_limited" && result.retryAfter > 0)
            current = qMax(current, result.retryAfter * 1000);
        // Each wait grows by a fifth up to the cap: 1000, 1201, 1442, 1731, 2078, 2494, 2993, then
        // 3000 ms. The added 1 makes up for the fraction the cast cuts off.
        m_pollIntervalMs = qMin(kMaxPollMs, static_cast<int>(current * 1.2) + 1);
        m_pollTimer->start(m_pollIntervalMs);
        return;
    }
    if (isConnectivityFailure(result)) {
        // Started before the signal goes out, so a listener that cancels the sign-in stops this
        // timer too. The interval stays as it was.
        m_pollTimer->start(m_pollIntervalMs);
        handleConnectivityFailure(QStringLiteral("desktop login"), result);
        return;
    }
    // Any other reply is a refusal that polling again would not change, so the sign-in ends with
    // the server's own text when there is one.
    stopBrowserPoll();
    setBusy(false);
    m_state = State::Idle;
    emit authError(result.error.isEmpty() ? tr("Desktop sign-in failed. Try again.") : result.error);
}

// ---- Storing a session ----

bool SessionManager::applyAuthResult(const AuthResult &result, bool refresh)
{
    // A refresh reply without a refresh token or a user keeps the stored ones.
    const bool keepUser = refresh && result.userId <= 0;
    const QString refreshToken = refresh && result.refreshToken.isEmpty() ? m_settings->refreshToken()
                                                                           : result.refreshToken;
    // The user fields are kept or replaced together, so an id is not paired with another account's
    // name or email.
    const bool kept = storeSession(result.accessToken, refreshToken,
                                   keepUser ? m_settings->userId() : result.userId,
                                   keepUser ? m_settings->userEmail() : result.email,
                                   keepUser ? m_settings->userFullName() : result.fullName);
    // The browser sign-in is over either way.
    if (!refresh) {
        wipePendingSecrets();
        m_requestId.clear();
        m_signInUrl = QUrl();
        m_state = State::Idle;
    }
    if (!kept) {
        // Signed in for nobody: every request would go without its token. Nothing half-kept
        // stays, and the user hears why rather than "Signed in".
        clearStoredSession();
        AppLog::warn(QStringLiteral("Session not kept: the secure store refused its tokens"));
        emit authError(tr("Vorlix could not keep your sign-in: neither the system keyring nor a "
                          "file of your own would store it. Check that the data folder can be "
                          "written, then sign in again."));
        announce();
        return false;
    }
    // Recorded with each stored session, as checkIssuer() and restoreSession() compare against it
    // later.
    m_settings->setSessionIssuer(currentOrigin());
    // A new token never keeps an older token's expiry.
    qint64 expiry = 0;
    // The server's lifetime wins over the token's own claim. With expiresIn 3600 at 1,000,000 ms
    // the expiry is 4,600,000 ms, worked out in 64 bits. With neither source, 0 is stored and
    // means unknown.
    if (result.expiresIn > 0)
        expiry = now() + qint64(result.expiresIn) * 1000;
    else
        expiry = jwtExpiryMs(result.accessToken);
    m_settings->setAccessTokenExpiresAtMs(qMax<qint64>(0, expiry));
    announce();
    return true;
}

bool SessionManager::storeSession(const QString &accessToken, const QString &refreshToken,
                                  int userId, const QString &email, const QString &fullName)
{
    // Known before the settings tell anyone of the change.
    rememberAccessToken(accessToken);
    // Makes onSettingsSessionChanged() ignore the change this write causes. The rollback resets
    // the flag on every way out.
    const QScopedValueRollback<bool> writing(m_writingSession, true);
    return m_settings->setSession(accessToken, refreshToken, userId, email, fullName);
}

void SessionManager::clearStoredSession()
{
    // An empty token is a known answer here, so later questions do not go to the store for it.
    rememberAccessToken(QString());
    const QScopedValueRollback<bool> writing(m_writingSession, true);
    m_settings->clearSession();
}

void SessionManager::wipePendingSecrets()
{
    wipe(m_verifier);
}

// ---- Restore and the user record ----

void SessionManager::restoreSession()
{
    VORLIX_ASSERT_GUI_THREAD();
    if (!m_settings)
        return;
    // Waits for the start-up read if that has not landed, so a restore does not mistake an unread
    // token for a missing one.
    const QString token = storedAccessToken().trimmed();
    if (token.isEmpty()) {
        announce();
        return;
    }
    const QString issuer = m_settings->sessionIssuer();
    if (issuer.isEmpty()) {
        m_settings->setSessionIssuer(currentOrigin());
    } else if (issuer != currentOrigin()) {
        endSessionLocally();
        return;
    }
    // Shows the saved account at once, before the server confirms it. Without a user id the
    // announcement waits for the user record.
    if (m_settings->userId() > 0)
        announce();
    setBusy(true);
    m_state = State::Restoring;
    if (m_client) {
        // Counted before the call, so the count is right however soon the reply comes.
        ++m_meSent;
        m_client->fetchMe(token);
    }
}

void SessionManager::onMeFinished(const AuthResult &result)
{
    if (m_meSent > 0)
        --m_meSent;
    // dropSession() already ended the restore this answered, so neither state nor waiters are
    // touched.
    if (m_meVoided > 0) {
        // Sent before a sign-out: that session is gone.
        --m_meVoided;
        return;
    }
    if (!m_settings)
        return;
    // Takes every success, and failures that come when no restore is running. Failures during a
    // restore go on below, where a refresh may still save the session.
    if (result.ok || m_state != State::Restoring) {
        if (m_state == State::Restoring) {
            setBusy(false);
            m_state = State::Idle;
        }
        if (result.ok) {
            // Same tokens, new user data: this is where a session stored without a user id gets
            // one.
            storeSession(storedAccessToken(), m_settings->refreshToken(), result.userId,
                         result.email, result.fullName);
            // Fills in a missing expiry only; one set from a sign-in or refresh reply stays.
            if (m_settings->accessTokenExpiresAtMs() < 1) {
                const qint64 exp = jwtExpiryMs(storedAccessToken());
                if (exp > 0)
                    m_settings->setAccessTokenExpiresAtMs(exp);
            }
            announce();
            notifyEnsureFreshWaiters(hasAccessToken());
        } else if (isConnectivityFailure(result) || !isDefinitiveAuthFailure(result)) {
            handleConnectivityFailure(QStringLiteral("/auth/me"), result);
            notifyEnsureFreshWaiters(hasPersistedSession());
            announce();
        } else {
            revokeLocalSession(QStringLiteral("/auth/me rejected"));
        }
        return;
    }
    if (isConnectivityFailure(result)) {
        handleConnectivityFailure(QStringLiteral("session restore"), result);
        setBusy(false);
        m_state = State::Idle;
        notifyEnsureFreshWaiters(hasAccessToken());
        announce();
        return;
    }
    // A forced ensureFreshAccess() may have started a refresh during the restore. Its reply will
    // end the restore and answer the waiters.
    if (m_refreshInFlight)
        return;
    // An expired access token is an ordinary reason for rejection, so the refresh token gets a try
    // before the session is judged. The state stays Restoring until onRefreshFinished().
    if (!m_settings->refreshToken().trimmed().isEmpty()) {
        beginRefresh();
        return;
    }
    setBusy(false);
    m_state = State::Idle;
    if (isDefinitiveAuthFailure(result)) {
        revokeLocalSession(QStringLiteral("restore:/me rejected and no refresh token"));
        return;
    }
    handleConnectivityFailure(QStringLiteral("session restore"), result);
    announce();
    notifyEnsureFreshWaiters(hasPersistedSession());
}

// ---- Fresh tokens ----

void SessionManager::ensureFreshAccess(const std::function<void(bool)> &done, bool force)
{
    VORLIX_ASSERT_GUI_THREAD();
    if (!done)
        return;
    if (!m_settings) {
        done(false);
        return;
    }
    if (!force && accessTokenLooksValid()) {
        done(true);
        return;
    }
    if (m_announcingFailedRefresh) {
        // The refresh that failed a moment ago is the answer.
        done(false);
        return;
    }
    if (!m_settings->refreshToken().trimmed().isEmpty()) {
        m_waiters.append(done);
        // An unforced caller during a restore just waits: the user-record reply either answers it
        // or starts the refresh that does. A forced one cannot settle for that, as the reply may
        // bring no new token.
        const bool restoreAnswers = m_state == State::Restoring && m_busy && !force;
        if (!m_refreshInFlight && !restoreAnswers)
            beginRefresh();
        return;
    }
    // Without a refresh token, an expired access token still counts as usable and the server
    // decides. A forced caller gets false, since no new token can be had.
    done(!force && hasAccessToken());
}

void SessionManager::beginRefresh()
{
    const QString token = m_settings ? m_settings->refreshToken().trimmed() : QString();
    if (token.isEmpty()) {
        notifyEnsureFreshWaiters(false);
        return;
    }
    // One refresh at a time: a reply may replace the refresh token, and a second request would
    // still carry the old one.
    if (m_refreshInFlight || !m_client)
        return;
    m_refreshInFlight = true;
    ++m_refreshSent;
    m_client->refreshSession(token);
}

void SessionManager::onRefreshFinished(const AuthResult &result)
{
    if (m_refreshSent > 0)
        --m_refreshSent;
    // Returns before m_refreshInFlight is cleared, because that flag may by now belong to the next
    // session's refresh.
    if (m_refreshVoided > 0) {
        --m_refreshVoided;
        return;
    }
    // Cleared before the waiters are called, so one that asks again can start a new refresh.
    m_refreshInFlight = false;
    if (!m_settings)
        return;
    // A browser sign-in in progress goes on: only its own replies end it.
    auto endRestore = [this] {
        if (m_state == State::Restoring) {
            m_state = State::Idle;
            setBusy(false);
        }
    };
    if (result.ok && !result.accessToken.trimmed().isEmpty()) {
        // Stored before the waiters hear of it, so they find the new token. If storing failed,
        // applyAuthResult() has already cleared the session and announced that.
        const bool kept = applyAuthResult(result, true);
        endRestore();
        if (kept)
            announce();
        notifyEnsureFreshWaiters(kept);
        return;
    }
    endRestore();
    // An ok reply without a token is no refresh, but no verdict on the session either.
    if (result.ok || isConnectivityFailure(result) || !isDefinitiveAuthFailure(result)) {
        handleConnectivityFailure(QStringLiteral("token refresh"), result);
        notifyEnsureFreshWaiters(false);
        // Those told now would ask for the refresh again at once; a server that keeps
        // failing would be asked without end.
        const QScopedValueRollback<bool> failing(m_announcingFailedRefresh, true);
        announce();
        return;
    }
    // Only a clear verdict gets here; a 500 without a known error code leaves the tokens in place
    // for a later try.
    revokeLocalSession(QStringLiteral("refresh rejected"));
}

void SessionManager::notifyEnsureFreshWaiters(bool value)
{
    // The list is emptied before the first call. A waiter that calls ensureFreshAccess() again
    // then joins a new list rather than changing the one being walked, and none is called twice.
    const QList<std::function<void(bool)>> waiters = std::exchange(m_waiters, {});
    for (const auto &waiter : waiters) {
        if (waiter)
            waiter(value);
    }
}

bool SessionManager::accessTokenLooksValid() const
{
    const QString token = m_settings ? storedAccessToken().trimmed() : QString();
    if (token.isEmpty())
        return false;
    const qint64 stored = m_settings->accessTokenExpiresAtMs();
    const qint64 expiry = stored >= 1 ? stored : jwtExpiryMs(token);
    // With no expiry known from either source the token is tried, and the server has the last
    // word.
    if (expiry <= 0)
        return true;
    // With an expiry of 1,000,000 ms the token is good up to 939,999 and due for a refresh from
    // 940,000.
    return now() < expiry - kExpiryMarginMs;
}

// Reads the `exp` claim from the token's second part and turns its seconds into milliseconds:
// 1700000000 gives 1700000000000. Anything unreadable, missing or not above zero gives 0, which
// callers take as unknown.
qint64 SessionManager::jwtExpiryMs(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return 0;
    const auto decoded = QByteArray::fromBase64Encoding(parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding);
    if (!decoded)
        return 0;
    const QJsonObject claims = QJsonDocument::fromJson(*decoded).object();
    const QJsonValue exp = claims.value(QLatin1String("exp"));
    qint64 seconds = 0;
    if (exp.isDouble()) {
        const double d = exp.toDouble();
        // The limit keeps the later multiplication by 1000 inside qint64: 9.0e15 seconds become
        // 9.0e18, just under its maximum of about 9.22e18.
        if (d > 0 && d < 9.0e15)
            seconds = static_cast<qint64>(d);
    } else if (exp.isString()) {
        bool ok = false;
        seconds = exp.toString().toLongLong(&ok, 10);
        if (!ok || seconds > 9000000000000000LL)
            seconds = 0;
    }
    return seconds > 0 ? seconds * 1000 : 0;
}

// Status 0 stands for a request that got no HTTP answer; any real status means the server was
// reached.
bool SessionManager::isConnectivityFailure(const AuthResult &result)
{
    return !result.ok && result.statusCode == 0;
}

// Decides whether a session may be thrown away. A listed code is enough under any status, so a 400
// with "invalid_refresh" ends the session, while a 503 without such a code does not.
bool SessionManager::isDefinitiveAuthFailure(const AuthResult &result)
{
    if (result.ok || result.statusCode == 0)
        return false;
    static const QStringList codes{QStringLiteral("invalid_refresh"), QStringLiteral("inactive"),
                                   QStringLiteral("invalid_credentials"), QStringLiteral("auth_required")};
    return codes.contains(result.errorCode.trimmed().toLower()) || result.statusCode == 401
           || result.statusCode == 403;
}

// ---- Failures and sign-out ----

void SessionManager::handleConnectivityFailure(const QString &context, const AuthResult &result)
{
    QString message = context.isEmpty()
                          ? QObject::tr("No internet connection. Using the locally saved session.")
                          : QObject::tr("No internet connection (%1). Using the locally saved session.").arg(context);
    const QString error = result.error.trimmed();
    // The reply's own text is preferred, except the generic "Unable to reach" wording, which says
    // less than the message built above.
    if (!error.isEmpty() && !error.contains(QLatin1String("Unable to reach"), Qt::CaseInsensitive))
        message = error;
    AppLog::warn(message);
    emit connectivityIssue(message);
}

// For a session the server refused: unlike dropSession() it also emits sessionExpired, and it
// voids no replies. It leaves m_state and the busy flag alone, so callers end a restore before
// calling it.
void SessionManager::revokeLocalSession(const QString &reason)
{
    AppLog::warn(QStringLiteral("Session ended: %1").arg(reason.isEmpty() ? QStringLiteral("auth rejected") : reason));
    clearStoredSession();
    emit sessionEnded();
    notifyEnsureFreshWaiters(false);
    emit sessionExpired();
    announce();
}

void SessionManager::logout()
{
    VORLIX_ASSERT_GUI_THREAD();
    cancelBrowserLogin();
    if (!m_settings)
        return;
    // Both tokens are copied first because dropSession() clears them. The local sign-out is
    // complete before the server is told, so it holds offline too.
    const QString access = storedAccessToken();
    const QString refresh = m_settings->refreshToken();
    dropSession();
    if ((!access.isEmpty() || !refresh.isEmpty()) && m_client)
        m_client->logoutRemote(access, refresh);
}
