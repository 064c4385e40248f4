#include "settings/AppSettings.h"
#include "settings/AppSettingsStore.h"

#include "settings/SecureStore.h"
#include "settings/UserPreferences.h"

#include <QJsonArray>
#include <QLocale>

#include <atomic>
#include <climits>
#include <cmath>

using namespace AppSettingsKeys;

namespace {

std::atomic<AppSettings *> s_live{nullptr};

// Enum values outside the options fall back to the row's default, except for two network
// policies whose default is their most permissive choice: there an unknown value means
// the strictest one.
QString enumFallback(const PreferenceDef &row)
{
    if (row.id == QLatin1String("auto_run_network_access"))
        return QStringLiteral("deny");
    if (row.id == QLatin1String("cloud_network_mode"))
        return QStringLiteral("allowlist_only");
    return row.defaultValue.toString();
}

bool isSettingsBacked(const QString &id)
{
    return id == QLatin1String("default_model") || id == QLatin1String("auto_optimize_for")
           || id == QLatin1String("command_allowlist") || id == QLatin1String("status_bar_visible");
}

QJsonValue toJsonByType(const PreferenceDef &row, const QVariant &value)
{
    switch (row.type) {
    case PreferenceDef::Bool:
        return value.toBool();
    case PreferenceDef::Int:
        return value.toInt();
    case PreferenceDef::Double:
        return value.toDouble();
    case PreferenceDef::List:
        return QJsonArray::fromStringList(value.toStringList());
    case PreferenceDef::String:
    case PreferenceDef::Enum:
        break;
    }
    return value.toString();
}

QVariant fromJsonByType(const PreferenceDef &row, const QJsonValue &value)
{
    switch (row.type) {
    case PreferenceDef::Bool:
        return value.isBool() ? QVariant(value.toBool()) : row.defaultValue;
    case PreferenceDef::Int: {
        const double d = value.toDouble();
        const bool integral = value.isDouble() && std::floor(d) == d && d >= double(INT_MIN)
                              && d <= double(INT_MAX);
        return integral ? QVariant(int(d)) : row.defaultValue;
    }
    case PreferenceDef::Double:
        return value.isDouble() ? QVariant(value.toDouble()) : row.defaultValue;
    case PreferenceDef::List: {
        QStringList list;
        if (value.isArray()) {
            for (const QJsonValue &v : value.toArray()) {
                const QString t = v.toString().trimmed();
                if (!t.isEmpty())
                    list << t;
            }
        } else if (value.isString()) {
            list = value.toString().split(QLatin1Char('\n'));
        }
        return list;
    }
    case PreferenceDef::String:
    case PreferenceDef::Enum:
        break;
    }
    return value.toString();
}

} // namespace

AppSettings::AppSettings(QObject *parent) : QObject(parent)
{
    const QString iniPath = QString::fromUtf8(qgetenv("VORLIX_SETTINGS_INI"));
    if (!iniPath.isEmpty())
        m_store = new Store(iniPath, m_lock, this);
    else
        m_store = new Store(m_lock, this);

    s_live.store(this);

    if (!containsKey(kLanguageKey))
        writeValue(kLanguageKey, firstRunLanguage(QLocale::system().name()));

    migrateLegacySecrets();
    migrateAgentApplyNowDefault();
    migrateOfficialApiDefault();
    migrateAgentDrivenAllowAllDefault();
}

AppSettings::~AppSettings()
{
    AppSettings *self = this;
    s_live.compare_exchange_strong(self, nullptr);
    // Flush and delete the store while the lock it uses still exists.
    QMutexLocker locker(&m_lock);
    delete m_store;
    m_store = nullptr;
}

AppSettings *AppSettings::live()
{
    return s_live.load();
}

QString AppSettings::firstRunLanguage(const QString &localeName)
{
    return localeName.startsWith(QLatin1String("fa")) ? QStringLiteral("fa_IR")
                                                      : QStringLiteral("en");
}

QVariant AppSettings::readValue(const QString &key, const QVariant &defaultValue) const
{
    QMutexLocker locker(&m_lock);
    return m_store->value(key, defaultValue);
}

void AppSettings::writeValue(const QString &key, const QVariant &value)
{
    QMutexLocker locker(&m_lock);
    m_store->setValue(key, value);
}

bool AppSettings::containsKey(const QString &key) const
{
    QMutexLocker locker(&m_lock);
    return m_store->contains(key);
}

void AppSettings::removeKey(const QString &key)
{
    QMutexLocker locker(&m_lock);
    m_store->remove(key);
}

// Migrations only fill gaps: a value the user stored is never overwritten.
void AppSettings::writeIfAbsent(const QString &key, const QVariant &value)
{
    QMutexLocker locker(&m_lock);
    if (!m_store->contains(key))
        m_store->setValue(key, value);
}

void AppSettings::moveLegacySecret(const QString &key, const QString &entry)
{
    const QString legacy = readValue(key).toString();
    bool safe = true;
    // A secret already in the store wins over the old copy.
    if (!legacy.isEmpty() && SecureStore::read(entry).isEmpty())
        safe = SecureStore::write(entry, legacy.toUtf8());
    // A failed move keeps the key, so the next start tries again.
    if (safe)
        removeKey(key);
}

void AppSettings::migrateLegacySecrets()
{
    moveLegacySecret(kLegacyAccessTokenKey, kAccessTokenEntry);
    moveLegacySecret(QStringLiteral("network/webSearchApiKey"), kWebSearchKeyEntry);
}

void AppSettings::migrateAgentApplyNowDefault()
{
    const QString marker = QStringLiteral("migrations/agentApplyNowDefault");
    if (containsKey(marker))
        return;
    writeIfAbsent(QStringLiteral("prefs/inline_diffs"), false);
    writeIfAbsent(QStringLiteral("prefs/enable_shadow_workspace"), false);
    writeIfAbsent(QStringLiteral("ai/agentAutoApplyWrites"), true);
    writeValue(marker, 1);
}

void AppSettings::migrateOfficialApiDefault()
{
    const QString marker = QStringLiteral("migrations/officialApiDefault");
    if (containsKey(marker))
        return;
    bool custom = false;
    if (containsKey(kApiBaseUrlKey)) {
        const QString url = withoutTrailingSlashes(readValue(kApiBaseUrlKey).toString().trimmed());
        custom = !url.isEmpty() && url.compare(defaultApiBaseUrl(), Qt::CaseInsensitive) != 0;
    }
    // The stored URL itself is left exactly as it was.
    writeIfAbsent(kCustomApiKey, custom);
    writeValue(marker, 1);
}

void AppSettings::migrateAgentDrivenAllowAllDefault()
{
    const QString marker = QStringLiteral("migrations/agentDrivenAllowAllDefault");
    if (containsKey(marker))
        return;
    writeIfAbsent(QStringLiteral("ai/agentPermissionMode"), QStringLiteral("allow_all"));
    writeIfAbsent(QStringLiteral("prefs/terminal_ai_checks"), false);
    writeIfAbsent(QStringLiteral("shell/denyNetworkByDefault"), false);
    writeValue(marker, 1);
}

bool AppSettings::storeSecret(const QString &entry, const QString &value)
{
    if (value == QString::fromUtf8(SecureStore::read(entry)))
        return false;
    SecureStore::write(entry, value.toUtf8());
    return true;
}

// ---- Catalog preferences ----

QVariant AppSettings::decodeStored(const PreferenceDef &row, const QVariant &value)
{
    if (!value.isValid())
        return row.defaultValue;
    switch (row.type) {
    case PreferenceDef::Bool:
        return value.toBool();
    case PreferenceDef::Int:
        return value.toInt();
    case PreferenceDef::Double:
        return value.toDouble();
    case PreferenceDef::List:
        return value.toStringList();
    case PreferenceDef::String:
        return value.toString();
    case PreferenceDef::Enum: {
        const QString text = value.toString();
        if (!row.options.isEmpty() && !row.options.contains(text))
            return enumFallback(row);
        return text;
    }
    }
    return row.defaultValue;
}

QVariant AppSettings::preference(const QString &id) const
{
    const PreferenceDef *row = UserPreferences::find(id);
    if (!row)
        return QVariant();
    if (id == QLatin1String("default_model"))
        return aiModel();
    if (id == QLatin1String("auto_optimize_for"))
        return autoOptimizeFor();
    if (id == QLatin1String("command_allowlist"))
        return shellAllowPrefixes();
    if (id == QLatin1String("status_bar_visible"))
        return statusBarVisible();
    const QString key = UserPreferences::resolvedStorageKey(*row);
    QVariant stored;
    {
        QMutexLocker locker(&m_lock);
        // Remote Control follows the Local API switch until it has a value of its own.
        if (id == kRemoteControlPref && !containsKey(key))
            stored = localApiEnabled();
        else
            stored = readValue(key, row->defaultValue);
    }
    return decodeStored(*row, stored);
}

bool AppSettings::boolPref(const QString &id) const
{
    return preference(id).toBool();
}

int AppSettings::intPref(const QString &id) const
{
    return preference(id).toInt();
}

double AppSettings::doublePref(const QString &id) const
{
    return preference(id).toDouble();
}

QString AppSettings::stringPref(const QString &id) const
{
    return preference(id).toString();
}

QStringList AppSettings::listPref(const QString &id) const
{
    return preference(id).toStringList();
}

void AppSettings::setPreference(const QString &id, const QVariant &value)
{
    const PreferenceDef *row = UserPreferences::find(id);
    if (!row)
        return;
    const QVariant current = preference(id);
    const QVariant next = decodeStored(*row, value);
    if (current == next)
        return;

    if (isSettingsBacked(id)) {
        if (id == QLatin1String("default_model"))
            setAiModel(next.toString());
        else if (id == QLatin1String("auto_optimize_for"))
            setAutoOptimizeFor(next.toString());
        else if (id == QLatin1String("command_allowlist"))
            setShellAllowPrefixes(next.toStringList());
        else
            setStatusBarVisible(next.toBool());
        // The accessor may normalise the value back to what it was.
        if (preference(id) != current)
            emit preferenceChanged(id);
        return;
    }

    const bool reviewSwitch = id == kInlineDiffsPref || id == kShadowWorkspacePref;
    {
        QMutexLocker locker(&m_lock);
        writeValue(UserPreferences::resolvedStorageKey(*row), next);
        if (reviewSwitch)
            writeValue(kAutoApplyKey, agentAutoApplyWrites());
    }
    // The preference is written first, so whoever restarts the Local API on this signal
    // already reads the new value.
    if (id == kRemoteControlPref)
        setLocalApiEnabled(next.toBool());
    emit preferenceChanged(id);
    if (reviewSwitch)
        emit aiSettingsChanged();
}

void AppSettings::mergeAccountPrefs(const QJsonObject &prefs)
{
    for (auto it = prefs.begin(); it != prefs.end(); ++it) {
        const PreferenceDef *row = UserPreferences::find(it.key());
        if (!row || row->scope != PreferenceDef::Account)
            continue;
        setPreference(it.key(), fromJsonByType(*row, it.value()));
    }
}

QJsonObject AppSettings::accountPrefsPayload() const
{
    QJsonObject payload;
    for (const QString &id : UserPreferences::accountIds())
        payload.insert(id, toJsonByType(*UserPreferences::find(id), preference(id)));
    return payload;
}
