#include "settings/AppSettings.h"

#include "model/ModelSelection.h"
#include "settings/SecureStore.h"
#include "settings/UserPreferences.h"
#include "workspace/WorkspaceHandle.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

#include <atomic>
#include <climits>
#include <cmath>

namespace {

std::atomic<AppSettings *> s_live{nullptr};

const QString kLanguageKey = QStringLiteral("general/language");
const QString kApiBaseUrlKey = QStringLiteral("network/apiBaseUrl");
const QString kCustomApiKey = QStringLiteral("network/customApiBaseUrlEnabled");
const QString kAccessTokenEntry = QStringLiteral("accessToken");
const QString kRefreshTokenEntry = QStringLiteral("refreshToken");
const QString kLegacyAccessTokenKey = QStringLiteral("session/accessToken");
const QString kUserIdKey = QStringLiteral("session/userId");
const QString kUserEmailKey = QStringLiteral("session/userEmail");
const QString kUserFullNameKey = QStringLiteral("session/userFullName");
const QString kExpiresAtKey = QStringLiteral("session/accessTokenExpiresAtMs");
const QString kAuthPromptSkippedKey = QStringLiteral("session/authPromptSkipped");
const QString kInboxKey = QStringLiteral("session/cachedProductInboxJson");
const QString kThemeModeKey = QStringLiteral("general/themeMode");
const QString kActivityKey = QStringLiteral("workbench/activeActivity");
const QString kPrimaryVisibleKey = QStringLiteral("workbench/primarySideVisible");
const QString kAuxiliaryVisibleKey = QStringLiteral("workbench/auxiliarySideVisible");
const QString kStatusBarVisibleKey = QStringLiteral("workbench/statusBarVisible");
const QString kBottomVisibleKey = QStringLiteral("workbench/bottomPanelVisible");
const QString kPrimaryWidthKey = QStringLiteral("workbench/primarySideWidth");
const QString kAuxiliaryWidthKey = QStringLiteral("workbench/auxiliarySideWidth");
const QString kBottomHeightKey = QStringLiteral("workbench/bottomPanelHeight");
const QString kGeometryKey = QStringLiteral("workbench/windowGeometry");
const QString kPinnedTabsKey = QStringLiteral("workbench/pinnedEditorTabs");
const QString kLastSshTargetKey = QStringLiteral("workbench/lastSshTarget");
const QString kRecentKey = QStringLiteral("workbench/recentWorkspaces");
const QString kExtraFoldersGroup = QStringLiteral("workspace/extraFolders");
constexpr int kMaxRecentWorkspaces = 8;
const QString kAiTimeoutKey = QStringLiteral("ai/timeoutMs");
const QString kDebugPromptKey = QStringLiteral("ai/debugPromptAssembly");
const QString kConfineKey = QStringLiteral("shell/confineToWorkspace");
const QString kDenyNetworkKey = QStringLiteral("shell/denyNetworkByDefault");
const QString kSandboxKey = QStringLiteral("shell/sandboxLevel");
const QString kAllowPrefixesKey = QStringLiteral("shell/allowPrefixes");
const QString kDenyPatternsKey = QStringLiteral("shell/extraDenyPatterns");
const QString kWebSearchProviderKey = QStringLiteral("network/webSearchProvider");
const QString kWebSearchKeyEntry = QStringLiteral("webSearchApiKey");
constexpr int kDefaultAiTimeoutMs = 180000;
constexpr int kMinAiTimeoutMs = 1000;
const QString kAiProviderKey = QStringLiteral("ai/provider");
const QString kAiModelKey = QStringLiteral("ai/model");
const QString kAutoOptimizeKey = QStringLiteral("ai/autoOptimizeFor");
const QString kModelParametersKey = QStringLiteral("ai/modelParameters");
const QString kByokOpenAiEnabledKey = QStringLiteral("ai/byokOpenAiEnabled");
const QString kByokAnthropicEnabledKey = QStringLiteral("ai/byokAnthropicEnabled");
const QString kByokGoogleEnabledKey = QStringLiteral("ai/byokGoogleEnabled");
const QString kByokOpenAiBaseUrlKey = QStringLiteral("ai/byokOpenAiBaseUrl");
const QString kPermissionModeKey = QStringLiteral("ai/agentPermissionMode");
const QString kAgentProtocolKey = QStringLiteral("ai/agentProtocol");
const QString kAutoApplyKey = QStringLiteral("ai/agentAutoApplyWrites");
const QString kByokOpenAiKeyEntry = QStringLiteral("byokOpenAiKey");
const QString kByokAnthropicKeyEntry = QStringLiteral("byokAnthropicKey");
const QString kByokGoogleKeyEntry = QStringLiteral("byokGoogleKey");
const QString kInlineDiffsPref = QStringLiteral("inline_diffs");
const QString kShadowWorkspacePref = QStringLiteral("enable_shadow_workspace");
const QString kRemoteControlPref = QStringLiteral("remote_control_enabled");
const QString kLocalApiEnabledKey = QStringLiteral("localApi/enabled");
const QString kLocalApiHostKey = QStringLiteral("localApi/host");
const QString kLocalApiPortKey = QStringLiteral("localApi/port");
const QString kLoopbackHost = QStringLiteral("127.0.0.1");

QString withoutTrailingSlashes(QString url)
{
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    return url.remove(trailingSlashes);
}

QStringList trimmedNonEmpty(const QStringList &entries)
{
    QStringList out;
    for (const QString &entry : entries) {
        const QString t = entry.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

QString normalizedProvider(const QString &provider)
{
    const QString p = provider.trimmed().toLower();
    return p == QLatin1String("brave") || p == QLatin1String("serpapi") ? p : QStringLiteral("ddg");
}

// One flat key per workspace. A digest keeps it lossless and case-sensitive (folders that
// differ only in case or in "/" against "_" stay apart) and free of "/".
QString workspaceExtrasKey(const QString &workspace)
{
    const QByteArray digest = QCryptographicHash::hash(QDir::cleanPath(workspace).toUtf8(),
                                                       QCryptographicHash::Sha256);
    return kExtraFoldersGroup + QStringLiteral("/p") + QString::fromLatin1(digest.toHex());
}

// Trimmed, empty entries and later repeats dropped, order kept.
QStringList uniqueEntries(const QStringList &entries, bool cleanPaths)
{
    QStringList out;
    for (const QString &entry : entries) {
        QString t = entry.trimmed();
        if (cleanPaths)
            t = QDir::cleanPath(t);
        if (!t.isEmpty() && !out.contains(t))
            out << t;
    }
    return out;
}

QString normalizedAiProvider(const QString &provider)
{
    return provider.trimmed().toLower() == QLatin1String("scripted") ? QStringLiteral("scripted")
                                                                     : QStringLiteral("vorlix");
}

QString normalizedProtocol(const QString &protocol)
{
    const QString p = protocol.trimmed().toLower();
    if (p == QLatin1String("dudi_r") || p == QLatin1String("b") || p == QLatin1String("agent_v1"))
        return QStringLiteral("dudi_r");
    return QStringLiteral("path_a");
}

QString parameterKey(const QString &model)
{
    const QString key = model.trimmed();
    return key.isEmpty() ? QStringLiteral("auto") : key;
}

QJsonObject jsonObjectFrom(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// An own provider key is sent along to this URL, so it must be one credentials may reach.
bool acceptableByokBaseUrl(const QString &url)
{
    return url.isEmpty()
           || (AppSettings::isTrustedApiUrl(url) && QUrl(url, QUrl::TolerantMode).userInfo().isEmpty());
}

const QString kInvalidBaseUrlMessage =
    QStringLiteral("byok.openai.base_url must use https, or http to a loopback address");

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

// QSettings writes its pending changes later, from an event on its own thread; taking the
// same lock there keeps that write from racing a worker's read.
class AppSettings::Store : public QSettings
{
public:
    Store(const QString &iniPath, QRecursiveMutex &lock, QObject *parent)
        : QSettings(iniPath, QSettings::IniFormat, parent), m_lock(lock)
    {
    }

    Store(QRecursiveMutex &lock, QObject *parent)
        : QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vorlix"),
                    QStringLiteral("Vorlix"), parent),
          m_lock(lock)
    {
    }

protected:
    bool event(QEvent *event) override
    {
        QMutexLocker locker(&m_lock);
        return QSettings::event(event);
    }

private:
    QRecursiveMutex &m_lock;
};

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

// Reserved names: the maker's server does not exist here, so nothing built in may ever
// reach a stranger's host. The website is the API host without "api.".
QString AppSettings::defaultApiBaseUrl()
{
    return QStringLiteral("https://api.vorlix.example");
}

QString AppSettings::defaultWebsiteBaseUrl()
{
    return QStringLiteral("https://vorlix.example");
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

// ---- Enumerations ----

QString AppSettings::themeModeToString(ThemeMode mode)
{
    switch (mode) {
    case Light:
        return QStringLiteral("light");
    case Dark:
        return QStringLiteral("dark");
    case ClassicLight:
        return QStringLiteral("classic_light");
    case ClassicDark:
        return QStringLiteral("classic_dark");
    case System:
        break;
    }
    return QStringLiteral("system");
}

AppSettings::ThemeMode AppSettings::themeModeFromString(const QString &text)
{
    if (text == QLatin1String("light"))
        return Light;
    if (text == QLatin1String("dark"))
        return Dark;
    if (text == QLatin1String("classic_light") || text == QLatin1String("classic-light")
        || text == QLatin1String("classiclight"))
        return ClassicLight;
    if (text == QLatin1String("classic_dark") || text == QLatin1String("classic-dark")
        || text == QLatin1String("classicdark"))
        return ClassicDark;
    return System;
}

QString AppSettings::activityToString(Activity activity)
{
    switch (activity) {
    case Search:
        return QStringLiteral("search");
    case Terminal:
        return QStringLiteral("terminal");
    case SourceControl:
        return QStringLiteral("scm");
    case Agents:
        return QStringLiteral("agents");
    case Explorer:
        break;
    }
    return QStringLiteral("explorer");
}

AppSettings::Activity AppSettings::activityFromString(const QString &text)
{
    if (text == QLatin1String("search"))
        return Search;
    if (text == QLatin1String("terminal"))
        return Terminal;
    if (text == QLatin1String("scm") || text == QLatin1String("git")
        || text == QLatin1String("sourceControl"))
        return SourceControl;
    if (text == QLatin1String("agents") || text == QLatin1String("ai") || text == QLatin1String("chat"))
        return Agents;
    return Explorer;
}

bool AppSettings::isSidebarActivity(Activity activity)
{
    const int value = int(activity);
    return value >= Explorer && value <= Agents;
}

// ---- Language, theme and workbench ----

QString AppSettings::language() const
{
    return readValue(kLanguageKey, QStringLiteral("en")).toString();
}

void AppSettings::setLanguage(const QString &language)
{
    if (language == this->language())
        return;
    writeValue(kLanguageKey, language);
    emit languageChanged(language);
}

AppSettings::ThemeMode AppSettings::themeMode() const
{
    return themeModeFromString(readValue(kThemeModeKey, QStringLiteral("system")).toString());
}

void AppSettings::setThemeMode(ThemeMode mode)
{
    // Out-of-range values are stored and announced as the spelling they map to.
    const ThemeMode value = themeModeFromString(themeModeToString(mode));
    if (value == themeMode())
        return;
    writeValue(kThemeModeKey, themeModeToString(value));
    emit themeModeChanged(value);
}

AppSettings::Activity AppSettings::activeActivity() const
{
    return activityFromString(readValue(kActivityKey, QStringLiteral("explorer")).toString());
}

void AppSettings::setActiveActivity(Activity activity)
{
    const Activity value = activityFromString(activityToString(activity));
    if (value == activeActivity())
        return;
    writeValue(kActivityKey, activityToString(value));
    emit activeActivityChanged(value);
}

void AppSettings::setVisibility(const QString &key, bool visible, bool defaultValue,
                                void (AppSettings::*changed)(bool))
{
    if (visible == readValue(key, defaultValue).toBool())
        return;
    writeValue(key, visible);
    emit(this->*changed)(visible);
}

bool AppSettings::primarySideVisible() const
{
    return readValue(kPrimaryVisibleKey, true).toBool();
}

void AppSettings::setPrimarySideVisible(bool visible)
{
    setVisibility(kPrimaryVisibleKey, visible, true, &AppSettings::primarySideVisibleChanged);
}

bool AppSettings::auxiliarySideVisible() const
{
    return readValue(kAuxiliaryVisibleKey, false).toBool();
}

void AppSettings::setAuxiliarySideVisible(bool visible)
{
    setVisibility(kAuxiliaryVisibleKey, visible, false, &AppSettings::auxiliarySideVisibleChanged);
}

bool AppSettings::statusBarVisible() const
{
    return readValue(kStatusBarVisibleKey, true).toBool();
}

void AppSettings::setStatusBarVisible(bool visible)
{
    setVisibility(kStatusBarVisibleKey, visible, true, &AppSettings::statusBarVisibleChanged);
}

bool AppSettings::bottomPanelVisible() const
{
    return readValue(kBottomVisibleKey, false).toBool();
}

void AppSettings::setBottomPanelVisible(bool visible)
{
    setVisibility(kBottomVisibleKey, visible, false, &AppSettings::bottomPanelVisibleChanged);
}

void AppSettings::setSize(const QString &key, int value, int minimum, int defaultValue)
{
    const int size = qMax(minimum, value);
    if (size == qMax(minimum, readValue(key, defaultValue).toInt()))
        return;
    writeValue(key, size);
    emit layoutGeometryChanged();
}

int AppSettings::primarySideWidth() const
{
    return qMax(180, readValue(kPrimaryWidthKey, 260).toInt());
}

void AppSettings::setPrimarySideWidth(int width)
{
    setSize(kPrimaryWidthKey, width, 180, 260);
}

int AppSettings::auxiliarySideWidth() const
{
    return qMax(200, readValue(kAuxiliaryWidthKey, 280).toInt());
}

void AppSettings::setAuxiliarySideWidth(int width)
{
    setSize(kAuxiliaryWidthKey, width, 200, 280);
}

int AppSettings::bottomPanelHeight() const
{
    return qMax(120, readValue(kBottomHeightKey, 180).toInt());
}

void AppSettings::setBottomPanelHeight(int height)
{
    setSize(kBottomHeightKey, height, 120, 180);
}

QByteArray AppSettings::windowGeometry() const
{
    return readValue(kGeometryKey).toByteArray();
}

void AppSettings::setWindowGeometry(const QByteArray &geometry)
{
    if (geometry.isEmpty() || geometry == windowGeometry())
        return;
    writeValue(kGeometryKey, geometry);
}

QStringList AppSettings::pinnedEditorTabs() const
{
    return readValue(kPinnedTabsKey).toStringList();
}

void AppSettings::setPinnedEditorTabs(const QStringList &tabs)
{
    const QStringList value = uniqueEntries(tabs, false);
    if (value == pinnedEditorTabs())
        return;
    writeValue(kPinnedTabsKey, value);
}

QString AppSettings::lastSshTarget() const
{
    return readValue(kLastSshTargetKey).toString().trimmed();
}

void AppSettings::setLastSshTarget(const QString &target)
{
    const QString value = target.trimmed();
    if (value == lastSshTarget())
        return;
    if (value.isEmpty())
        removeKey(kLastSshTargetKey);
    else
        writeValue(kLastSshTargetKey, value);
}

QStringList AppSettings::recentWorkspaces() const
{
    const QStringList stored = readValue(kRecentKey).toStringList();
    const QStringList canonical = WorkspaceHandle::migrateRecentList(stored);
    // Older files hold plain paths; they are rewritten once, quietly.
    if (canonical != stored)
        const_cast<AppSettings *>(this)->writeValue(kRecentKey, canonical);
    return canonical;
}

void AppSettings::addRecentWorkspace(const QString &workspace)
{
    const WorkspaceHandle handle = WorkspaceHandle::parse(workspace);
    if (!handle.isValid())
        return;
    const QString uri = handle.uri();
    const QStringList current = recentWorkspaces();
    QStringList list = current;
    list.removeAll(uri);
    list.prepend(uri);
    while (list.size() > kMaxRecentWorkspaces)
        list.removeLast();
    if (list == current)
        return;
    writeValue(kRecentKey, list);
    emit recentWorkspacesChanged();
}

void AppSettings::clearRecentWorkspaces()
{
    if (recentWorkspaces().isEmpty())
        return;
    removeKey(kRecentKey);
    emit recentWorkspacesChanged();
}

QStringList AppSettings::extraFoldersForWorkspace(const QString &workspace) const
{
    if (workspace.trimmed().isEmpty())
        return {};
    return readValue(workspaceExtrasKey(workspace)).toStringList();
}

void AppSettings::setExtraFoldersForWorkspace(const QString &workspace, const QStringList &folders)
{
    if (workspace.trimmed().isEmpty())
        return;
    const QStringList value = uniqueEntries(folders, true);
    if (value == extraFoldersForWorkspace(workspace))
        return;
    if (value.isEmpty())
        removeKey(workspaceExtrasKey(workspace));
    else
        writeValue(workspaceExtrasKey(workspace), value);
}

// ---- Cloud server ----

bool AppSettings::customApiBaseUrlEnabled() const
{
    return readValue(kCustomApiKey, false).toBool();
}

void AppSettings::setCustomApiBaseUrlEnabled(bool enabled)
{
    if (enabled == customApiBaseUrlEnabled())
        return;
    writeValue(kCustomApiKey, enabled);
    if (!enabled) {
        writeValue(kApiBaseUrlKey, defaultApiBaseUrl());
        emit apiBaseUrlChanged(defaultApiBaseUrl());
    }
    emit customApiBaseUrlEnabledChanged(enabled);
}

QString AppSettings::apiBaseUrl() const
{
    if (!customApiBaseUrlEnabled())
        return defaultApiBaseUrl();
    const QString url = readValue(kApiBaseUrlKey, defaultApiBaseUrl()).toString().trimmed();
    return url.isEmpty() ? defaultApiBaseUrl() : url;
}

void AppSettings::setApiBaseUrl(const QString &url)
{
    if (!customApiBaseUrlEnabled())
        return;
    QString value = url.trimmed();
    value = value.isEmpty() ? defaultApiBaseUrl() : withoutTrailingSlashes(value);
    if (value == apiBaseUrl())
        return;
    writeValue(kApiBaseUrlKey, value);
    emit apiBaseUrlChanged(value);
}

QString AppSettings::websiteBaseUrl() const
{
    if (!customApiBaseUrlEnabled())
        return defaultWebsiteBaseUrl();
    const QUrl api(apiBaseUrl(), QUrl::TolerantMode);
    const QString host = api.host();
    if (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost"))
        return QStringLiteral("http://%1:8000").arg(host);
    if (host.startsWith(QLatin1String("api."))) {
        QUrl site = api;
        site.setHost(host.mid(4));
        site.setPath(QString());
        const QString text = withoutTrailingSlashes(site.toString());
        if (!text.isEmpty())
            return text;
    }
    return defaultWebsiteBaseUrl();
}

bool AppSettings::isTrustedApiUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid())
        return false;
    const QString host = parsed.host(QUrl::FullyDecoded).toLower();
    if (host.isEmpty())
        return false;
    const QString scheme = parsed.scheme().toLower();
    const bool loopback = host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost")
                          || host == QLatin1String("::1");
    if (loopback && scheme == QLatin1String("http"))
        return true;
    return scheme == QLatin1String("https");
}

bool AppSettings::isApiUrlTrusted() const
{
    return isTrustedApiUrl(apiBaseUrl());
}

// ---- Agent execution ----

void AppSettings::setBoolValue(const QString &key, bool value, bool defaultValue,
                               void (AppSettings::*changed)())
{
    if (value == readValue(key, defaultValue).toBool())
        return;
    writeValue(key, value);
    emit(this->*changed)();
}

int AppSettings::aiTimeoutMs() const
{
    return qMax(kMinAiTimeoutMs, readValue(kAiTimeoutKey, kDefaultAiTimeoutMs).toInt());
}

void AppSettings::setAiTimeoutMs(int ms)
{
    const int value = qMax(kMinAiTimeoutMs, ms);
    if (value == aiTimeoutMs())
        return;
    writeValue(kAiTimeoutKey, value);
    emit aiSettingsChanged();
}

bool AppSettings::debugPromptAssembly() const
{
    return readValue(kDebugPromptKey, false).toBool();
}

void AppSettings::setDebugPromptAssembly(bool enabled)
{
    setBoolValue(kDebugPromptKey, enabled, false, &AppSettings::aiSettingsChanged);
}

bool AppSettings::shellConfineToWorkspace() const
{
    return readValue(kConfineKey, true).toBool();
}

void AppSettings::setShellConfineToWorkspace(bool confine)
{
    setBoolValue(kConfineKey, confine, true, &AppSettings::aiSettingsChanged);
}

bool AppSettings::shellDenyNetworkByDefault() const
{
    return readValue(kDenyNetworkKey, false).toBool();
}

void AppSettings::setShellDenyNetworkByDefault(bool deny)
{
    setBoolValue(kDenyNetworkKey, deny, false, &AppSettings::aiSettingsChanged);
}

QString AppSettings::shellSandboxLevel() const
{
    const QVariant stored = readValue(kSandboxKey);
    if (!stored.isValid())
        return QStringLiteral("soft");
    const QString level = stored.toString();
    if (level == QLatin1String("off") || level == QLatin1String("soft")
        || level == QLatin1String("restricted"))
        return level;
    return QStringLiteral("restricted");
}

void AppSettings::setShellSandboxLevel(const QString &level)
{
    QString value = level.trimmed().toLower();
    if (value != QLatin1String("off") && value != QLatin1String("restricted"))
        value = QStringLiteral("soft");
    if (value == shellSandboxLevel())
        return;
    writeValue(kSandboxKey, value);
    emit aiSettingsChanged();
}

QStringList AppSettings::lineListValue(const QString &key) const
{
    const QVariant stored = readValue(key);
    // A hand-edited file may hold a comma list, which the store reads as a string list.
    const QString text = stored.metaType().id() == QMetaType::QStringList
                             ? stored.toStringList().join(QLatin1Char('\n'))
                             : stored.toString();
    return trimmedNonEmpty(text.split(QLatin1Char('\n')));
}

void AppSettings::setLineListValue(const QString &key, const QStringList &entries)
{
    const QStringList value = trimmedNonEmpty(entries);
    if (value == lineListValue(key))
        return;
    // The empty list is stored as the empty string, not removed.
    writeValue(key, value.join(QLatin1Char('\n')));
    emit aiSettingsChanged();
}

QStringList AppSettings::shellAllowPrefixes() const
{
    return lineListValue(kAllowPrefixesKey);
}

void AppSettings::setShellAllowPrefixes(const QStringList &prefixes)
{
    setLineListValue(kAllowPrefixesKey, prefixes);
}

QStringList AppSettings::shellExtraDenyPatterns() const
{
    return lineListValue(kDenyPatternsKey);
}

void AppSettings::setShellExtraDenyPatterns(const QStringList &patterns)
{
    setLineListValue(kDenyPatternsKey, patterns);
}

QString AppSettings::webSearchProvider() const
{
    return normalizedProvider(readValue(kWebSearchProviderKey, QStringLiteral("ddg")).toString());
}

void AppSettings::setWebSearchProvider(const QString &provider)
{
    const QString value = normalizedProvider(provider);
    if (value == webSearchProvider())
        return;
    writeValue(kWebSearchProviderKey, value);
    emit aiSettingsChanged();
}

QString AppSettings::webSearchApiKey() const
{
    return QString::fromUtf8(SecureStore::read(kWebSearchKeyEntry));
}

void AppSettings::setWebSearchApiKey(const QString &key)
{
    if (storeSecret(kWebSearchKeyEntry, key))
        emit aiSettingsChanged();
}

// ---- Local API ----

bool AppSettings::localApiEnabled() const
{
    return readValue(kLocalApiEnabledKey, true).toBool();
}

void AppSettings::setLocalApiEnabled(bool enabled)
{
    setBoolValue(kLocalApiEnabledKey, enabled, true, &AppSettings::localApiSettingsChanged);
}

QString AppSettings::localApiHost() const
{
    return readValue(kLocalApiHostKey, kLoopbackHost).toString();
}

void AppSettings::setLocalApiHost(const QString &host)
{
    QString value = host.trimmed();
    if (value.isEmpty())
        value = kLoopbackHost;
    if (value == localApiHost())
        return;
    writeValue(kLocalApiHostKey, value);
    emit localApiSettingsChanged();
}

int AppSettings::localApiPort() const
{
    bool ok = false;
    const qlonglong stored = readValue(kLocalApiPortKey, kDefaultLocalApiPort).toLongLong(&ok);
    if (!ok)
        return 1;
    if (stored < 0 || stored > 65535)
        return kDefaultLocalApiPort;
    return stored == 0 ? 1 : int(stored);
}

void AppSettings::setLocalApiPort(int port)
{
    if (port < 0 || port > 65535)
        return;
    const int value = port == 0 ? 1 : port;
    if (value == localApiPort())
        return;
    writeValue(kLocalApiPortKey, value);
    emit localApiSettingsChanged();
}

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
    return QString::fromUtf8(SecureStore::read(kAccessTokenEntry));
}

QString AppSettings::refreshToken() const
{
    return QString::fromUtf8(SecureStore::read(kRefreshTokenEntry));
}

void AppSettings::setSession(const QString &accessToken, const QString &refreshToken, int userId,
                             const QString &email, const QString &fullName)
{
    // An empty token deletes the entry, by the store's own rule.
    SecureStore::write(kAccessTokenEntry, accessToken.toUtf8());
    if (refreshToken.isEmpty())
        SecureStore::remove(kRefreshTokenEntry);
    else
        SecureStore::write(kRefreshTokenEntry, refreshToken.toUtf8());
    removeKey(kLegacyAccessTokenKey);
    writeValue(kUserIdKey, userId);
    writeValue(kUserEmailKey, email);
    writeValue(kUserFullNameKey, fullName);
    emit sessionChanged();
}

void AppSettings::clearSession()
{
    SecureStore::remove(kAccessTokenEntry);
    SecureStore::remove(kRefreshTokenEntry);
    for (const QString &key : {kLegacyAccessTokenKey, kExpiresAtKey, kInboxKey, kUserIdKey,
                               kUserEmailKey, kUserFullNameKey})
        removeKey(key);
    emit sessionChanged();
}

void AppSettings::setUserId(int id)
{
    if (id == userId())
        return;
    writeValue(kUserIdKey, id);
    emit sessionChanged();
}

void AppSettings::setUserEmail(const QString &email)
{
    if (email == userEmail())
        return;
    writeValue(kUserEmailKey, email);
    emit sessionChanged();
}

void AppSettings::setUserFullName(const QString &fullName)
{
    if (fullName == userFullName())
        return;
    writeValue(kUserFullNameKey, fullName);
    emit sessionChanged();
}

bool AppSettings::storeSecret(const QString &entry, const QString &value)
{
    if (value == QString::fromUtf8(SecureStore::read(entry)))
        return false;
    SecureStore::write(entry, value.toUtf8());
    return true;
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
    setAccessToken(QString());
}

qint64 AppSettings::accessTokenExpiresAtMs() const
{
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
    setAccessTokenExpiresAtMs(QDateTime::currentMSecsSinceEpoch() + qint64(seconds) * 1000);
}

bool AppSettings::authPromptSkipped() const
{
    return readValue(kAuthPromptSkippedKey, false).toBool();
}

void AppSettings::setAuthPromptSkipped(bool skipped)
{
    if (skipped != authPromptSkipped())
        writeValue(kAuthPromptSkippedKey, skipped);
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

// ---- AI configuration ----

QString AppSettings::aiProvider() const
{
    return normalizedAiProvider(readValue(kAiProviderKey, QStringLiteral("vorlix")).toString());
}

void AppSettings::setAiProvider(const QString &provider)
{
    const QString value = normalizedAiProvider(provider);
    if (value == aiProvider())
        return;
    writeValue(kAiProviderKey, value);
    emit aiSettingsChanged();
}

QString AppSettings::aiModel() const
{
    return readValue(kAiModelKey, QStringLiteral("auto")).toString();
}

void AppSettings::setAiModel(const QString &model)
{
    const QString value = model.trimmed();
    if (value.isEmpty() || value == aiModel())
        return;
    writeValue(kAiModelKey, value);
    emit aiSettingsChanged();
    emit preferenceChanged(QStringLiteral("default_model"));
}

QString AppSettings::autoOptimizeFor() const
{
    return ModelSelection::normalizeOptimizeFor(
        readValue(kAutoOptimizeKey, QStringLiteral("balanced")).toString());
}

void AppSettings::setAutoOptimizeFor(const QString &goal)
{
    const QString value = ModelSelection::normalizeOptimizeFor(goal);
    if (value == autoOptimizeFor())
        return;
    writeValue(kAutoOptimizeKey, value);
    emit aiSettingsChanged();
    emit preferenceChanged(QStringLiteral("auto_optimize_for"));
}

QJsonObject AppSettings::modelParameters() const
{
    const QVariant stored = readValue(kModelParametersKey);
    const QByteArray bytes = stored.toByteArray();
    if (!bytes.isEmpty())
        return jsonObjectFrom(bytes);
    // A file edited by hand holds the object as plain text.
    const QString text = stored.toString();
    return text.isEmpty() ? QJsonObject() : jsonObjectFrom(text.toUtf8());
}

bool AppSettings::modelFast(const QString &model) const
{
    const QJsonValue fast = modelParameters().value(parameterKey(model)).toObject().value(QLatin1String("fast"));
    return fast.isBool() ? fast.toBool() : true;
}

QString AppSettings::modelEffort(const QString &model) const
{
    return ModelSelection::normalizeEffort(
        modelParameters().value(parameterKey(model)).toObject().value(QLatin1String("effort")).toString());
}

void AppSettings::setModelParameter(const QString &model, const QString &field, const QJsonValue &value)
{
    QJsonObject all = modelParameters();
    const QString key = parameterKey(model);
    QJsonObject member = all.value(key).toObject();
    member.insert(field, value);
    all.insert(key, member);
    writeValue(kModelParametersKey, QJsonDocument(all).toJson(QJsonDocument::Compact));
    emit aiSettingsChanged();
}

void AppSettings::setModelFast(const QString &model, bool fast)
{
    if (fast != modelFast(model))
        setModelParameter(model, QStringLiteral("fast"), fast);
}

void AppSettings::setModelEffort(const QString &model, const QString &effort)
{
    const QString value = ModelSelection::normalizeEffort(effort);
    if (value != modelEffort(model))
        setModelParameter(model, QStringLiteral("effort"), value);
}

bool AppSettings::byokOpenAiEnabled() const
{
    return readValue(kByokOpenAiEnabledKey, false).toBool();
}

void AppSettings::setByokOpenAiEnabled(bool enabled)
{
    setBoolValue(kByokOpenAiEnabledKey, enabled, false, &AppSettings::aiSettingsChanged);
}

bool AppSettings::byokAnthropicEnabled() const
{
    return readValue(kByokAnthropicEnabledKey, false).toBool();
}

void AppSettings::setByokAnthropicEnabled(bool enabled)
{
    setBoolValue(kByokAnthropicEnabledKey, enabled, false, &AppSettings::aiSettingsChanged);
}

bool AppSettings::byokGoogleEnabled() const
{
    return readValue(kByokGoogleEnabledKey, false).toBool();
}

void AppSettings::setByokGoogleEnabled(bool enabled)
{
    setBoolValue(kByokGoogleEnabledKey, enabled, false, &AppSettings::aiSettingsChanged);
}

QString AppSettings::byokOpenAiBaseUrl() const
{
    return readValue(kByokOpenAiBaseUrlKey).toString().trimmed();
}

bool AppSettings::setByokOpenAiBaseUrl(const QString &url)
{
    const QString value = url.trimmed();
    if (!acceptableByokBaseUrl(value))
        return false;
    if (value == byokOpenAiBaseUrl())
        return true;
    writeValue(kByokOpenAiBaseUrlKey, value);
    emit aiSettingsChanged();
    return true;
}

QString AppSettings::byokOpenAiApiKey() const
{
    return QString::fromUtf8(SecureStore::read(kByokOpenAiKeyEntry));
}

void AppSettings::setByokOpenAiApiKey(const QString &key)
{
    if (storeSecret(kByokOpenAiKeyEntry, key.trimmed()))
        emit aiSettingsChanged();
}

QString AppSettings::byokAnthropicApiKey() const
{
    return QString::fromUtf8(SecureStore::read(kByokAnthropicKeyEntry));
}

void AppSettings::setByokAnthropicApiKey(const QString &key)
{
    if (storeSecret(kByokAnthropicKeyEntry, key.trimmed()))
        emit aiSettingsChanged();
}

QString AppSettings::byokGoogleApiKey() const
{
    return QString::fromUtf8(SecureStore::read(kByokGoogleKeyEntry));
}

void AppSettings::setByokGoogleApiKey(const QString &key)
{
    if (storeSecret(kByokGoogleKeyEntry, key.trimmed()))
        emit aiSettingsChanged();
}

QString AppSettings::byokApiKeyForProvider(const QString &provider) const
{
    const QString p = provider.trimmed().toLower();
    if (p == QLatin1String("openai"))
        return byokOpenAiApiKey();
    if (p == QLatin1String("anthropic"))
        return byokAnthropicApiKey();
    if (p == QLatin1String("google"))
        return byokGoogleApiKey();
    return QString();
}

QString AppSettings::byokBaseUrlForProvider(const QString &provider) const
{
    if (provider.trimmed().toLower() != QLatin1String("openai"))
        return QString();
    const QString url = byokOpenAiBaseUrl();
    // A hand-edited file could still name a plain-http host.
    return acceptableByokBaseUrl(url) ? url : QString();
}

QString AppSettings::byokProviderForModel(const QString &model) const
{
    const QString m = model.trimmed().toLower();
    if (m.isEmpty() || m.contains(QLatin1String("vorlix-agent")) || m.startsWith(QLatin1String("vorlix")))
        return QString();
    if (m.contains(QLatin1String("claude")) || m.contains(QLatin1String("anthropic")))
        return byokAnthropicEnabled() && !byokAnthropicApiKey().isEmpty() ? QStringLiteral("anthropic")
                                                                          : QString();
    if (m.contains(QLatin1String("gemini")) || m.contains(QLatin1String("google")))
        return byokGoogleEnabled() && !byokGoogleApiKey().isEmpty() ? QStringLiteral("google")
                                                                    : QString();
    return byokOpenAiEnabled() && !byokOpenAiApiKey().isEmpty() ? QStringLiteral("openai") : QString();
}

QString AppSettings::agentPermissionMode() const
{
    const QVariant stored = readValue(kPermissionModeKey);
    if (!stored.isValid())
        return QStringLiteral("allow_all");
    const QString mode = stored.toString().trimmed().toLower();
    if (mode == QLatin1String("ask") || mode == QLatin1String("allow_safe")
        || mode == QLatin1String("allow_all"))
        return mode;
    // A damaged value never widens what the agent may do unasked.
    return QStringLiteral("ask");
}

void AppSettings::setAgentPermissionMode(const QString &mode)
{
    QString value = mode.trimmed().toLower();
    if (value != QLatin1String("allow_safe") && value != QLatin1String("allow_all"))
        value = QStringLiteral("ask");
    if (value == agentPermissionMode())
        return;
    writeValue(kPermissionModeKey, value);
    emit aiSettingsChanged();
}

QString AppSettings::agentProtocol() const
{
    return normalizedProtocol(readValue(kAgentProtocolKey, QStringLiteral("path_a")).toString());
}

void AppSettings::setAgentProtocol(const QString &protocol)
{
    const QString value = normalizedProtocol(protocol);
    if (value == agentProtocol())
        return;
    writeValue(kAgentProtocolKey, value);
    emit aiSettingsChanged();
}

bool AppSettings::agentAutoApplyWrites() const
{
    if (boolPref(kInlineDiffsPref) || boolPref(kShadowWorkspacePref))
        return false;
    QMutexLocker locker(&m_lock);
    if (containsKey(QStringLiteral("prefs/inline_diffs"))
        || containsKey(QStringLiteral("prefs/enable_shadow_workspace")))
        return true;
    return readValue(kAutoApplyKey, true).toBool();
}

void AppSettings::setAgentAutoApplyWrites(bool apply)
{
    setPreference(kInlineDiffsPref, !apply);
    if (apply)
        setPreference(kShadowWorkspacePref, false);
    writeValue(kAutoApplyKey, apply);
    emit aiSettingsChanged();
}

QJsonObject AppSettings::aiConfigJson(bool includeKeys) const
{
    Q_UNUSED(includeKeys); // key texts are never part of the view
    QJsonObject byok;
    byok.insert(QStringLiteral("openai"),
                QJsonObject{{QStringLiteral("enabled"), byokOpenAiEnabled()},
                            {QStringLiteral("has_key"), !byokOpenAiApiKey().isEmpty()},
                            {QStringLiteral("base_url"), byokOpenAiBaseUrl()}});
    byok.insert(QStringLiteral("anthropic"),
                QJsonObject{{QStringLiteral("enabled"), byokAnthropicEnabled()},
                            {QStringLiteral("has_key"), !byokAnthropicApiKey().isEmpty()}});
    byok.insert(QStringLiteral("google"),
                QJsonObject{{QStringLiteral("enabled"), byokGoogleEnabled()},
                            {QStringLiteral("has_key"), !byokGoogleApiKey().isEmpty()}});

    QJsonObject o;
    o.insert(QStringLiteral("mode"), QStringLiteral("cloud"));
    o.insert(QStringLiteral("provider"), aiProvider());
    o.insert(QStringLiteral("selected_model"), aiModel());
    o.insert(QStringLiteral("timeout_ms"), aiTimeoutMs());
    o.insert(QStringLiteral("agent_auto_apply_writes"), agentAutoApplyWrites());
    o.insert(QStringLiteral("agent_permission_mode"), agentPermissionMode());
    o.insert(QStringLiteral("debug_prompt_assembly"), debugPromptAssembly());
    o.insert(QStringLiteral("signed_in"), !accessToken().trimmed().isEmpty());
    o.insert(QStringLiteral("cloud_api_base_url"), apiBaseUrl());
    o.insert(QStringLiteral("byok_allowed"), true);
    o.insert(QStringLiteral("byok"), byok);
    return o;
}

bool AppSettings::applyAiConfig(const QJsonObject &patch, QString *errorCode, QString *errorMessage)
{
    auto reject = [&](const QString &code, const QString &message) {
        if (errorCode)
            *errorCode = code;
        if (errorMessage)
            *errorMessage = message;
        return false;
    };
    if (patch.contains(QLatin1String("api_key")) || patch.contains(QLatin1String("base_url")))
        return reject(QStringLiteral("byok_removed"),
                      QStringLiteral("Direct provider keys/base_url are removed. Use byok.openai / "
                                     "byok.anthropic / byok.google"));
    const bool hasProvider = patch.contains(QLatin1String("provider"));
    const QString provider = patch.value(QLatin1String("provider")).toString().trimmed().toLower();
    if (hasProvider && provider == QLatin1String("openai"))
        return reject(QStringLiteral("byok_removed"),
                      QStringLiteral("provider=openai is removed; use vorlix or scripted"));

    const QJsonObject byok = patch.value(QLatin1String("byok")).toObject();
    const QJsonObject openai = byok.value(QLatin1String("openai")).toObject();
    const QJsonObject anthropic = byok.value(QLatin1String("anthropic")).toObject();
    const QJsonObject google = byok.value(QLatin1String("google")).toObject();
    // Everything that can reject the patch is checked before the first write.
    const bool hasBaseUrl = openai.contains(QLatin1String("base_url"));
    const QString baseUrl = openai.value(QLatin1String("base_url")).toString().trimmed();
    if (hasBaseUrl && !acceptableByokBaseUrl(baseUrl))
        return reject(QStringLiteral("invalid_base_url"), kInvalidBaseUrlMessage);

    if (hasProvider)
        setAiProvider(provider);
    const QString modelField = patch.contains(QLatin1String("selected_model")) ? QStringLiteral("selected_model")
                                                                                : QStringLiteral("model");
    const QJsonValue model = patch.value(modelField);
    if (model.isString())
        setAiModel(model.toString());
    if (patch.contains(QLatin1String("timeout_ms"))) {
        const QJsonValue v = patch.value(QLatin1String("timeout_ms"));
        const double d = v.toDouble();
        const bool whole = v.isDouble() && std::floor(d) == d && d >= double(INT_MIN) && d <= double(INT_MAX);
        setAiTimeoutMs(whole ? int(d) : aiTimeoutMs());
    }

    auto applyProvider = [](const QJsonObject &o, auto setEnabled, auto setKey) {
        if (o.isEmpty())
            return;
        if (o.contains(QLatin1String("enabled")))
            setEnabled(o.value(QLatin1String("enabled")).toBool(false));
        if (o.contains(QLatin1String("api_key")))
            setKey(o.value(QLatin1String("api_key")).toString());
    };
    applyProvider(openai, [this](bool on) { setByokOpenAiEnabled(on); },
                  [this](const QString &key) { setByokOpenAiApiKey(key); });
    if (hasBaseUrl)
        setByokOpenAiBaseUrl(baseUrl);
    applyProvider(anthropic, [this](bool on) { setByokAnthropicEnabled(on); },
                  [this](const QString &key) { setByokAnthropicApiKey(key); });
    applyProvider(google, [this](bool on) { setByokGoogleEnabled(on); },
                  [this](const QString &key) { setByokGoogleApiKey(key); });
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
