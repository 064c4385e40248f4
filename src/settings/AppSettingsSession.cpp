// The signed-in session: the user, the access and refresh tokens and their expiry, the
// session's issuer, the skipped sign-in prompt and the cached product inbox.

#include "settings/AppSettings.h"
#include "settings/AppSettingsStore.h"

#include "settings/SecureStore.h"

#include <QDateTime>

using namespace AppSettingsKeys;

namespace {

const QString kRefreshTokenEntry = QStringLiteral("refreshToken");
const QString kUserIdKey = QStringLiteral("session/userId");
const QString kUserEmailKey = QStringLiteral("session/userEmail");
const QString kUserFullNameKey = QStringLiteral("session/userFullName");
const QString kExpiresAtKey = QStringLiteral("session/accessTokenExpiresAtMs");
// The nullptr stands for "no signal": writeBool() then stores a change without telling anyone.
const QuietBoolKey kAuthPromptSkippedKey{QStringLiteral("session/authPromptSkipped"), false,
    nullptr};
const QString kInboxKey = QStringLiteral("session/cachedProductInboxJson");
const QString kIssuerKey = QStringLiteral("session/issuer");

} // namespace

// ---- Session ----

int AppSettings::userId() const
{
    return readValue(kUserIdKey, 0).toInt();
}

QString AppSettings::userEmail() const
{
    return readValue(kUserEmailKey).toString();
}

QString AppSettings::userFullName() const
{
    return readValue(kUserFullNameKey).toString();
}

QString AppSettings::accessToken() const
{
    // Both tokens live in SecureStore as UTF-8 bytes, apart from the settings file that holds the
    // user fields.
    return QString::fromUtf8(SecureStore::read(kAccessTokenEntry));
}

QString AppSettings::refreshToken() const
{
    return QString::fromUtf8(SecureStore::read(kRefreshTokenEntry));
}

// Stores tokens and user together and announces them with one sessionChanged, sent even when
// nothing differs. A false result means a token write failed; the user fields are stored and the
// signal is sent all the same. The expiry and the issuer are not touched here and have their own
// setters.
bool AppSettings::setSession(const QString &accessToken, const QString &refreshToken, int userId,
                             const QString &email, const QString &fullName)
{
    // An empty token deletes the entry, by the store's own rule.
    bool kept = SecureStore::write(kAccessTokenEntry, accessToken.toUtf8());
    // Having no refresh token is a valid session, so removing the entry does not affect the
    // result. In the other branch the write stands before `&& kept`, so it is attempted even after
    // the access token failed.
    if (refreshToken.isEmpty())
        SecureStore::remove(kRefreshTokenEntry);
    else
        kept = SecureStore::write(kRefreshTokenEntry, refreshToken.toUtf8()) && kept;
    // This copy sits in the settings file, where the SecureStore calls above do not reach it.
    removeKey(kLegacyAccessTokenKey);
    writeValue(kUserIdKey, userId);
    writeValue(kUserEmailKey, email);
    writeValue(kUserFullNameKey, fullName);
    emit sessionChanged();
    return kept;
}

void AppSettings::clearSession()
{
    SecureStore::remove(kAccessTokenEntry);
    SecureStore::remove(kRefreshTokenEntry);
    // The skipped sign-in prompt is not in this list, so that choice outlives signing out.
    for (const QString &key : {kLegacyAccessTokenKey, kExpiresAtKey, kInboxKey, kUserIdKey,
                               kUserEmailKey, kUserFullNameKey, kIssuerKey})
        removeKey(key);
    emit sessionChanged();
}

QString AppSettings::sessionIssuer() const
{
    return readValue(kIssuerKey).toString();
}

void AppSettings::setSessionIssuer(const QString &origin)
{
    // An absent key and an empty origin read the same, so empty removes the key. No signal is sent
    // here.
    if (origin.isEmpty())
        removeKey(kIssuerKey);
    else
        writeValue(kIssuerKey, origin);
}

void AppSettings::setUserId(int id)
{
    // Unlike setSession(), the single-field setters write and announce a value only when it
    // differs from what the getter returns.
    if (Store::storeChoice(*this, kUserIdKey, id, userId()))
        emit sessionChanged();
}

void AppSettings::setUserEmail(const QString &email)
{
    if (Store::storeChoice(*this, kUserEmailKey, email, userEmail()))
        emit sessionChanged();
}

void AppSettings::setUserFullName(const QString &fullName)
{
    if (Store::storeChoice(*this, kUserFullNameKey, fullName, userFullName()))
        emit sessionChanged();
}

void AppSettings::setAccessToken(const QString &token)
{
    if (storeSecret(kAccessTokenEntry, token))
        emit sessionChanged();
}

void AppSettings::setRefreshToken(const QString &token)
{
    if (storeSecret(kRefreshTokenEntry, token))
        emit sessionChanged();
}

void AppSettings::clearAccessToken()
{
    // Goes through the setter so that sessionChanged follows the same rule; the refresh token and
    // the expiry stay.
    setAccessToken(QString());
}

qint64 AppSettings::accessTokenExpiresAtMs() const
{
    // Zero means that no expiry is recorded, which matches the setter below removing the key for
    // zero or less.
    return readValue(kExpiresAtKey, 0).toLongLong();
}

void AppSettings::setAccessTokenExpiresAtMs(qint64 ms)
{
    if (ms <= 0)
        removeKey(kExpiresAtKey);
    else
        writeValue(kExpiresAtKey, ms);
}

void AppSettings::setAccessTokenExpiresInSeconds(int seconds)
{
    if (seconds <= 0) {
        setAccessTokenExpiresAtMs(0);
        return;
    }
    // The seconds are widened before the multiplication, since 3000000 s is 3000000000 ms, more
    // than a 32-bit int holds. With the clock at 1700000000000, 3600 s gives 1700003600000.
    setAccessTokenExpiresAtMs(QDateTime::currentMSecsSinceEpoch() + qint64(seconds) * 1000);
}

bool AppSettings::authPromptSkipped() const
{
    return Store::readBool(*this, kAuthPromptSkippedKey);
}

void AppSettings::setAuthPromptSkipped(bool skipped)
{
    Store::writeBool(*this, kAuthPromptSkippedKey, skipped);
}

QByteArray AppSettings::cachedProductInboxJson() const
{
    return readValue(kInboxKey).toByteArray();
}

void AppSettings::setCachedProductInboxJson(const QByteArray &json)
{
    if (json.isEmpty())
        removeKey(kInboxKey);
    else
        writeValue(kInboxKey, json);
}

void AppSettings::clearCachedProductInbox()
{
    removeKey(kInboxKey);
}
