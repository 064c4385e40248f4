#include "settings/AppSettings.h"
#include "core/PrivateFolder.h"
#include "settings/AppSettingsStore.h"

#include "core/AppLog.h"
#include "settings/SecureStore.h"
#include "settings/UserPreferences.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QLocale>
#include <QMutex>

#include <atomic>
#include <climits>
#include <cmath>

using namespace AppSettingsKeys;

namespace {

std::atomic<AppSettings *> s_live{nullptr};
// Starts above 0, so a zeroed snapshot entry is never current.
std::atomic<quint64> s_storeGeneration{1};

// Enum values outside the options fall back to the row's default, except for security
// choices whose default is not their strictest: there an unknown value means the strictest.
QString enumFallback(const PreferenceDef &row)
{
    if (row.id == QLatin1String("auto_run_network_access"))
        return QStringLiteral("deny");
    if (row.id == QLatin1String("cloud_network_mode"))
        return QStringLiteral("allowlist_only");
    if (row.id == QLatin1String("privacy_mode"))
        return QStringLiteral("no_storage");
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

// ---- The file ----

namespace {

// Seeds of in-memory stores, by the file they stand for; read back by the memory format.
struct MemorySeeds
{
    QMutex mutex;
    QHash<QString, QSettings::SettingsMap> byPath;
};

MemorySeeds &memorySeeds()
{
    static MemorySeeds seeds;
    return seeds;
}

QString seedKey(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool readMemory(QIODevice &device, QSettings::SettingsMap &map)
{
    const auto *file = qobject_cast<QFileDevice *>(&device);
    if (!file)
        return false;
    MemorySeeds &seeds = memorySeeds();
    QMutexLocker locker(&seeds.mutex);
    map = seeds.byPath.value(seedKey(file->fileName()));
    return true;
}

// Refusing the write keeps the file as it is and the changes in memory.
bool writeNothing(QIODevice &, const QSettings::SettingsMap &)
{
    return false;
}

QSettings::Format memoryFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("vorlixmemory"), readMemory, writeNothing);
    return format;
}

// Bytes no settings file of ours holds: a UTF-16 or UTF-32 byte-order mark, or a zero byte.
bool holdsForeignBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    return bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")
           || bytes.startsWith(QByteArray("\x00\x00\xFE\xFF", 4)) || bytes.contains('\0');
}

// Whether the store holds anything this program writes: a key of one of its groups. A file
// with text in it and none of these (a note, a file of another program) is not its
// settings file, however the INI reader took it.
bool holdsKnownKey(const QSettings &store, const QString &path)
{
    static const QStringList groups{
        QStringLiteral("general"),   QStringLiteral("network"),    QStringLiteral("localApi"),
        QStringLiteral("ai"),        QStringLiteral("shell"),      QStringLiteral("session"),
        QStringLiteral("workbench"), QStringLiteral("prefs"),      QStringLiteral("account"),
        QStringLiteral("interface"), QStringLiteral("migrations"), QStringLiteral("trust"),
        QStringLiteral("update"),    QStringLiteral("workspace"),
    };
    // Older files hold the language and the theme at the top or under "General".
    static const QStringList topLevel{QStringLiteral("language"), QStringLiteral("themeMode")};
    for (const QString &key : store.allKeys()) {
        const qsizetype slash = key.indexOf(QLatin1Char('/'));
        if (slash < 0 ? topLevel.contains(key) : groups.contains(key.left(slash), Qt::CaseInsensitive))
            return true;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true; // nothing to judge by
    return file.readAll().trimmed().isEmpty();
}

// The permission bits decide, so the answer is the same for every user, root included.
bool writable(const QString &path)
{
    const QFileInfo info(path);
    const QFileInfo folder(info.path());
    return (!info.exists() || (info.permissions() & QFile::WriteOwner))
           && folder.exists() && (folder.permissions() & QFile::WriteOwner);
}

} // namespace

AppSettings::Store::Store(const QString &path, const QSettings::SettingsMap &values,
                          QRecursiveMutex &lock, QObject *parent)
    : QSettings(path, memoryFormat(), parent), m_lock(lock), m_inMemory(true)
{
    {
        MemorySeeds &seeds = memorySeeds();
        QMutexLocker locker(&seeds.mutex);
        seeds.byPath.insert(seedKey(path), values);
    }
    // Loads the seed now, while it is known to be there.
    allKeys();
}

AppSettings::Store::~Store()
{
    if (!m_inMemory)
        return;
    MemorySeeds &seeds = memorySeeds();
    QMutexLocker locker(&seeds.mutex);
    seeds.byPath.remove(seedKey(fileName()));
}

void AppSettings::Store::restrictFileMode() const
{
    if (m_inMemory)
        return;
    const QString path = fileName();
    const QFile::Permissions modeBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                        | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                        | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    if (QFileInfo::exists(path) && (QFile::permissions(path) & modeBits) != owner)
        QFile::setPermissions(path, owner);
}

AppSettings::AppSettings(QObject *parent)
    : QObject(parent)
    , m_boolSnapshot(std::make_unique<std::atomic<quint64>[]>(
          size_t(UserPreferences::catalog().size())))
{
    openStore(QString::fromUtf8(qgetenv("VORLIX_SETTINGS_INI")));
    {
        // Opening a file another instance holds re-reads it for both.
        QMutexLocker locker(&m_lock);
        noteStoreChanged();
    }

    // The first object (the application's) stays the live one: a settings object made later
    // for a dialog or a check neither takes it over nor clears it when it goes.
    AppSettings *none = nullptr;
    s_live.compare_exchange_strong(none, this);

    migrateInterfaceKeys();
    if (!containsKey(kLanguageKey))
        writeValue(kLanguageKey, firstRunLanguage(QLocale::system().name()));

    migrateLegacySecrets();
    migrateAgentApplyNowDefault();
    migrateOfficialApiDefault();
    migrateAgentDrivenAllowAllDefault();
}

// A file that cannot be parsed is set aside, never replaced; a file that cannot be written
// is read and then kept as it is, with changes living in memory.
void AppSettings::openStore(const QString &iniPath)
{
    if (!iniPath.isEmpty()) {
        PrivateFolder::make(QFileInfo(iniPath).path());
        m_store = new Store(iniPath, m_lock, this);
    } else {
        m_store = new Store(m_lock, this);
        PrivateFolder::make(QFileInfo(m_store->fileName()).path());
    }
    const QString path = m_store->fileName();
    const QFileInfo info(path);
    const bool unreadable = info.exists() && info.size() > 0
                            && (m_store->status() != QSettings::NoError || holdsForeignBytes(path)
                                || !holdsKnownKey(*m_store, path));
    if (unreadable) {
        delete m_store; // it holds no change, so it writes nothing
        m_store = nullptr;
        const QString aside = path + QStringLiteral(".unreadable-")
                              + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        if (writable(path) && QFile::rename(path, aside)) {
            AppLog::warn(QStringLiteral("Settings file %1 could not be read; kept it as %2 and "
                                        "started from defaults").arg(path, aside));
            m_store = iniPath.isEmpty() ? new Store(m_lock, this) : new Store(iniPath, m_lock, this);
        } else {
            AppLog::warn(QStringLiteral("Settings file %1 could not be read or set aside; settings "
                                        "start from defaults and are kept in memory only").arg(path));
            m_store = new Store(path, QSettings::SettingsMap(), m_lock, this);
        }
        writeRestrictiveChoices();
        return;
    }
    if (!writable(path)) {
        QSettings::SettingsMap values;
        for (const QString &key : m_store->allKeys())
            values.insert(key, m_store->value(key));
        delete m_store;
        m_store = new Store(path, values, m_lock, this);
        AppLog::warn(QStringLiteral("Settings file %1 cannot be written; changes are kept in memory "
                                    "until the program ends").arg(path));
    }
}

AppSettings::~AppSettings()
{
    AppSettings *self = this;
    s_live.compare_exchange_strong(self, nullptr);
    // Flush and delete the store while the lock it uses still exists.
    flush();
    QMutexLocker locker(&m_lock);
    delete m_store;
    m_store = nullptr;
}

void AppSettings::flush()
{
    QMutexLocker locker(&m_lock);
    if (m_store) {
        m_store->sync();
        m_store->restrictFileMode();
        noteStoreChanged();
    }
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

void AppSettings::noteStoreChanged()
{
    s_storeGeneration.fetch_add(1, std::memory_order_acq_rel);
}

quint64 AppSettings::storeGeneration()
{
    return s_storeGeneration.load(std::memory_order_acquire);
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
    noteStoreChanged();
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
    noteStoreChanged();
}

// Migrations only fill gaps: a value the user stored is never overwritten.
void AppSettings::writeIfAbsent(const QString &key, const QVariant &value)
{
    QMutexLocker locker(&m_lock);
    if (!m_store->contains(key)) {
        m_store->setValue(key, value);
        noteStoreChanged();
    }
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
    // A file that already turned automatic apply off keeps review on.
    const QVariant apply = readValue(kAutoApplyKey);
    const bool applyNow = !apply.isValid() || readBoolValue(kAutoApplyKey, apply);
    writeIfAbsent(QStringLiteral("prefs/inline_diffs"), !applyNow);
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

// Older files keep the language and the theme under "general"; Qt reads that group back as
// "general", "General" or, from a "[General]" section, as top-level keys.
void AppSettings::migrateInterfaceKeys()
{
    for (const QString &key : {kLanguageKey, kThemeModeKey}) {
        const QString name = key.section(QLatin1Char('/'), 1);
        const QStringList legacy{QStringLiteral("general/") + name, QStringLiteral("General/") + name,
                                 QStringLiteral("%General/") + name, name};
        for (const QString &old : legacy) {
            if (!containsKey(old))
                continue;
            writeIfAbsent(key, readValue(old));
            removeKey(old);
        }
    }
}

// After the file was set aside nothing is known of the user's choices, so every security
// setting starts from the side that allows least.
void AppSettings::writeRestrictiveChoices()
{
    for (const SecuritySwitch &entry : kSecuritySwitches) {
        const QString name = QString::fromLatin1(entry.name);
        const PreferenceDef *row = UserPreferences::find(name);
        writeValue(row ? UserPreferences::resolvedStorageKey(*row) : name, entry.unknownReadsAs);
    }
    writeValue(QStringLiteral("ai/agentPermissionMode"), QStringLiteral("ask"));
    if (const PreferenceDef *row = UserPreferences::find(QStringLiteral("privacy_mode")))
        writeValue(UserPreferences::resolvedStorageKey(*row), QStringLiteral("no_storage"));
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
        return readBoolValue(row.id, value);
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

namespace {

// Hot readers pass the same id text again and again: the row found last for that text is
// kept per thread, and the text is still compared, so a reused buffer cannot mislead it.
const PreferenceDef *findRow(const QString &id)
{
    struct Recent
    {
        const QChar *text = nullptr;
        QString id;
        const PreferenceDef *row = nullptr;
    };
    // A table a test put in place is never remembered: its rows are not the built-in ones.
    if (UserPreferences::catalogOverridden())
        return UserPreferences::find(id);
    thread_local Recent recent[8];
    Recent &slot = recent[(quintptr(id.constData()) >> 4) % 8];
    if (slot.row && slot.text == id.constData() && slot.id == id)
        return slot.row;
    const PreferenceDef *row = UserPreferences::find(id);
    if (row) {
        slot.text = id.constData();
        slot.id = id;
        slot.row = row;
    }
    return row;
}

} // namespace

bool AppSettings::boolPref(const QString &id) const
{
    const PreferenceDef *row = findRow(id);
    if (!row)
        return false;
    if (UserPreferences::catalogOverridden())
        return preference(id).toBool();
    std::atomic<quint64> &slot
        = m_boolSnapshot[size_t(row - UserPreferences::catalog().constData())];
    // Loaded before the store is read: a change meanwhile leaves the entry stale, not wrong.
    const quint64 generation = s_storeGeneration.load(std::memory_order_acquire);
    const quint64 seen = slot.load(std::memory_order_acquire);
    if ((seen >> 2) == generation && (seen & 2))
        return seen & 1;
    const bool value = preference(id).toBool();
    slot.store(generation << 2 | 2 | quint64(value), std::memory_order_release);
    return value;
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
