#include "account/PreferencesSync.h"

#include "account/ApiClient.h"
#include "account/SessionManager.h"
#include "settings/AppSettings.h"
#include "settings/UserPreferences.h"

#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {

constexpr int kQuietPeriodMs = 800;

} // namespace

PreferencesSync::PreferencesSync(AppSettings *settings, ApiClient *api, SessionManager *session,
                                 QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_api(api)
    , m_session(session)
    , m_pushTimer(new QTimer(this))
{
    m_pushTimer->setSingleShot(true);
    m_pushTimer->setInterval(kQuietPeriodMs);
    connect(m_pushTimer, &QTimer::timeout, this, &PreferencesSync::pushDue);
    if (m_session)
        connect(m_session, &SessionManager::authStateChanged, this, &PreferencesSync::onAuthStateChanged);
    if (m_settings) {
        connect(m_settings, &AppSettings::preferenceChanged, this, &PreferencesSync::onLocalPreferenceChanged);
        // The default model lives in the AI settings: any of them may have moved it.
        connect(m_settings, &AppSettings::aiSettingsChanged, this,
                [this] { onLocalPreferenceChanged(QStringLiteral("default_model")); });
    }
    if (m_api)
        connect(m_api, &ApiClient::preferencesFinished, this, &PreferencesSync::onPreferencesFinished);
}

bool PreferencesSync::signedIn() const
{
    return m_settings && m_api && m_session && m_session->isLoggedIn();
}

void PreferencesSync::pullNow()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!signedIn())
        return;
    m_pullWanted = true;
    startNext();
}

void PreferencesSync::onAuthStateChanged(bool signedIn)
{
    if (signedIn) {
        pullNow();
        return;
    }
    // What was queued, sent or asked belongs to the account that signed out: none of it may
    // reach the next one, and a reply still on its way is dropped.
    m_pushTimer->stop();
    m_pending.clear();
    m_inFlightIds.clear();
    m_pullWanted = false;
    m_pushWanted = false;
    if (m_current != Kind::None && m_sent && m_wireId != 0)
        m_staleIds.insert(m_wireId);
    m_wireId = 0;
    m_current = Kind::None;
    m_sent = false;
    m_retried = false;
}

void PreferencesSync::onLocalPreferenceChanged(const QString &id)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_applyingRemote)
        return;
    const PreferenceDef *row = UserPreferences::find(id);
    if (!row || row->scope != PreferenceDef::Account)
        return;
    if (!signedIn())
        return;
    m_pending.insert(id);
    m_pushTimer->start();
}

void PreferencesSync::pushDue()
{
    if (m_pending.isEmpty() || !signedIn())
        return;
    m_pushWanted = true;
    startNext();
}

void PreferencesSync::startNext()
{
    if (m_current != Kind::None)
        return;
    if (!signedIn()) {
        // Signed out: the asks lapse (the queue went with the account).
        m_pullWanted = false;
        m_pushWanted = false;
        return;
    }
    if (m_pushWanted && !m_pending.isEmpty()) {
        m_pushWanted = false;
        begin(Kind::Push, false);
        return;
    }
    m_pushWanted = false;
    if (m_pullWanted) {
        m_pullWanted = false;
        begin(Kind::Pull, false);
    }
}

void PreferencesSync::begin(Kind kind, bool forced)
{
    m_current = kind;
    m_sent = false;
    if (!forced)
        m_retried = false;
    // The answer may come inside this call; a stale one (this object gone, or another
    // request begun since) is dropped.
    const QPointer<PreferencesSync> self(this);
    m_session->ensureFreshAccess(
        [self, kind](bool fresh) {
            if (!self || self->m_current != kind || self->m_sent)
                return;
            if (fresh && self->signedIn())
                self->send();
            else
                self->finish();
        },
        forced);
}

void PreferencesSync::send()
{
    const QString token = m_settings->accessToken();
    if (m_current == Kind::Pull) {
        m_sent = true;
        m_wireId = m_api->fetchPreferences(token);
        return;
    }
    const QJsonObject payload = m_settings->accountPrefsPayload();
    QJsonObject changed;
    for (const QString &id : std::as_const(m_pending)) {
        const auto it = payload.constFind(id);
        if (it != payload.constEnd()) {
            changed.insert(id, it.value());
            m_inFlightIds.insert(id);
        }
    }
    m_pending.clear();
    if (changed.isEmpty()) {
        finish();
        return;
    }
    m_sent = true;
    m_wireId = m_api->patchPreferences(token, changed);
}

void PreferencesSync::finish()
{
    m_current = Kind::None;
    m_sent = false;
    startNext();
}

void PreferencesSync::onPreferencesFinished(const PreferencesResult &result)
{
    // The answer to a request of an account that has signed out since.
    if (result.requestId != 0 && m_staleIds.remove(result.requestId))
        return;
    if (!signedIn())
        return;
    if (m_current == Kind::None || !m_sent) {
        // Nothing of ours is on the wire: someone else's reply, applied like a pull.
        if (result.ok && !result.preferences.isEmpty())
            applyRemote(result.preferences);
        return;
    }
    const Kind kind = m_current;
    if (!result.ok && result.statusCode == 401 && !m_retried && signedIn()) {
        // The token was refused: one forced refresh, then the same request once more.
        m_retried = true;
        m_pending.unite(m_inFlightIds);
        m_inFlightIds.clear();
        begin(kind, true);
        return;
    }
    // A failed push goes out again with the next one.
    if (!result.ok)
        m_pending.unite(m_inFlightIds);
    m_inFlightIds.clear();
    m_current = Kind::None;
    m_sent = false;
    if (result.ok && !result.preferences.isEmpty())
        applyRemote(result.preferences);
    if (result.ok && kind == Kind::Pull && !m_pending.isEmpty() && !m_pushTimer->isActive())
        m_pushTimer->start();
    startNext();
}

void PreferencesSync::applyRemote(QJsonObject preferences)
{
    // A change still waiting to go out is newer than the server's copy.
    for (const QString &id : std::as_const(m_pending))
        preferences.remove(id);
    if (preferences.isEmpty())
        return;
    m_applyingRemote = true;
    m_settings->mergeAccountPrefs(preferences);
    m_applyingRemote = false;
}
