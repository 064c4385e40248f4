#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <memory>

struct PreferenceDef;

// The typed gateway to the user's settings file. Lives on the GUI thread, where its setters
// run and its signals are emitted; getters may run on any thread.
class AppSettings : public QObject
{
    Q_OBJECT
public:
    enum ThemeMode { System = 0, Light = 1, Dark = 2, ClassicLight = 3, ClassicDark = 4 };
    Q_ENUM(ThemeMode)

    // Fixed underlying type: stored and outside values may be any int and are checked where read.
    enum Activity : int { Explorer = 0, Search = 1, Terminal = 2, SourceControl = 3, Agents = 4 };
    Q_ENUM(Activity)

    // Opens the file named by VORLIX_SETTINGS_INI, or the per-user store, records the
    // first-run language and runs the one-time migrations. Emits nothing.
    explicit AppSettings(QObject *parent = nullptr);
    ~AppSettings() override;

    // Writes what changed to the file now, as the destructor does.
    void flush();

    // The live instance, or null before one exists and after it is gone. Any thread.
    static AppSettings *live();

    static QString defaultApiBaseUrl();
    static QString defaultWebsiteBaseUrl();

    // The language a fresh settings file starts with, from a system locale name such as
    // "fa_IR" or "en_US".
    static QString firstRunLanguage(const QString &localeName);

    // Stored spellings of the two enumerations. Reading is exact and case-sensitive; an
    // unknown spelling reads as System or Explorer.
    static QString themeModeToString(ThemeMode mode);
    static ThemeMode themeModeFromString(const QString &text);
    static QString activityToString(Activity activity);
    static Activity activityFromString(const QString &text);
    static bool isSidebarActivity(Activity activity);

    // Interface language, theme and workbench layout.
    QString language() const;
    void setLanguage(const QString &language);
    ThemeMode themeMode() const;
    void setThemeMode(ThemeMode mode);
    Activity activeActivity() const;
    void setActiveActivity(Activity activity);
    bool primarySideVisible() const;
    void setPrimarySideVisible(bool visible);
    bool auxiliarySideVisible() const;
    void setAuxiliarySideVisible(bool visible);
    bool statusBarVisible() const;
    void setStatusBarVisible(bool visible);
    bool bottomPanelVisible() const;
    void setBottomPanelVisible(bool visible);
    // Sizes in pixels, each with a minimum (180, 200, 120).
    int primarySideWidth() const;
    void setPrimarySideWidth(int width);
    int auxiliarySideWidth() const;
    void setAuxiliarySideWidth(int width);
    int bottomPanelHeight() const;
    void setBottomPanelHeight(int height);
    QByteArray windowGeometry() const;
    void setWindowGeometry(const QByteArray &geometry);
    QStringList pinnedEditorTabs() const;
    void setPinnedEditorTabs(const QStringList &tabs);
    QString lastSshTarget() const;
    void setLastSshTarget(const QString &target);

    // Recent workspaces as canonical URIs, newest first. Reading rewrites older entries
    // (plain paths) in place, without a signal.
    QStringList recentWorkspaces() const;
    void addRecentWorkspace(const QString &workspace);
    void clearRecentWorkspaces();
    // Extra folders attached to a workspace, keyed by its cleaned path.
    QStringList extraFoldersForWorkspace(const QString &workspace) const;
    void setExtraFoldersForWorkspace(const QString &workspace, const QStringList &folders);

    // Cloud server. With the custom-server switch off the built-in URL is used whatever
    // the file holds.
    bool customApiBaseUrlEnabled() const;
    void setCustomApiBaseUrlEnabled(bool enabled);
    // A hand-edited URL with user information reads without it.
    QString apiBaseUrl() const;
    // Trimmed, trailing slashes removed, empty becomes the built-in URL; ignored while the
    // switch is off. A URL carrying user information is refused: nothing is written.
    void setApiBaseUrl(const QString &url);
    QString websiteBaseUrl() const;
    // Whether credentials may be sent to a URL: https to any host, or http to a loopback
    // address.
    static bool isTrustedApiUrl(const QString &url);
    bool isApiUrlTrusted() const;

    // Local API: the switch, bind host and port the server starts with.
    static constexpr int kDefaultLocalApiPort = 17300;
    bool localApiEnabled() const;
    void setLocalApiEnabled(bool enabled);
    // The stored text as it is, not trimmed.
    QString localApiHost() const;
    // Trimmed; blank becomes "127.0.0.1".
    void setLocalApiHost(const QString &host);
    // 0 (or text that is no number) reads as 1; a stored value outside 0..65535 reads as
    // the default, since the server takes the port as a 16-bit value.
    int localApiPort() const;
    // Outside 0..65535 the call changes nothing; 0 becomes 1.
    void setLocalApiPort(int port);

    // Agent execution: model time-out, prompt dumps, shell confinement, web search.
    int aiTimeoutMs() const;
    void setAiTimeoutMs(int ms);
    bool debugPromptAssembly() const;
    void setDebugPromptAssembly(bool enabled);
    bool shellConfineToWorkspace() const;
    void setShellConfineToWorkspace(bool confine);
    bool shellDenyNetworkByDefault() const;
    void setShellDenyNetworkByDefault(bool deny);
    // "off", "soft" or "restricted". A stored value that is none of them reads as
    // "restricted", so a damaged file never loosens the sandbox.
    QString shellSandboxLevel() const;
    void setShellSandboxLevel(const QString &level);
    QStringList shellAllowPrefixes() const;
    void setShellAllowPrefixes(const QStringList &prefixes);
    QStringList shellExtraDenyPatterns() const;
    void setShellExtraDenyPatterns(const QStringList &patterns);
    // "ddg", "brave" or "serpapi".
    QString webSearchProvider() const;
    void setWebSearchProvider(const QString &provider);
    // Kept in the secure store; an empty key deletes it.
    QString webSearchApiKey() const;
    void setWebSearchApiKey(const QString &key);

    // Signed-in session. The tokens live in the secure store, never in the file.
    int userId() const;
    QString userEmail() const;
    QString userFullName() const;
    QString accessToken() const;
    QString refreshToken() const;
    // After a sign-in or refresh: always writes and signals. An empty refresh token deletes
    // the stored one. False when the secure store kept a token nowhere.
    bool setSession(const QString &accessToken, const QString &refreshToken, int userId,
                    const QString &email, const QString &fullName);
    // Sign-out: the tokens and the user's keys go; the sign-in prompt flag stays.
    void clearSession();
    // The server that issued the stored session, as "scheme://host[:port]"; empty removes it.
    QString sessionIssuer() const;
    void setSessionIssuer(const QString &origin);
    void setUserId(int id);
    void setUserEmail(const QString &email);
    void setUserFullName(const QString &fullName);
    void setAccessToken(const QString &token);
    void setRefreshToken(const QString &token);
    void clearAccessToken();
    // Milliseconds since the epoch; 0 means unknown.
    qint64 accessTokenExpiresAtMs() const;
    void setAccessTokenExpiresAtMs(qint64 ms);
    void setAccessTokenExpiresInSeconds(int seconds);
    bool authPromptSkipped() const;
    void setAuthPromptSkipped(bool skipped);
    QByteArray cachedProductInboxJson() const;
    void setCachedProductInboxJson(const QByteArray &json);
    void clearCachedProductInbox();

    // AI configuration: provider, model, per-model parameters, own provider keys (kept in
    // the secure store), permission mode, protocol and automatic apply.
    QString aiProvider() const;
    void setAiProvider(const QString &provider);
    QString aiModel() const;
    void setAiModel(const QString &model);
    QString autoOptimizeFor() const;
    void setAutoOptimizeFor(const QString &goal);
    bool modelFast(const QString &model) const;
    QString modelEffort(const QString &model) const;
    void setModelFast(const QString &model, bool fast);
    void setModelEffort(const QString &model, const QString &effort);
    bool byokOpenAiEnabled() const;
    void setByokOpenAiEnabled(bool enabled);
    bool byokAnthropicEnabled() const;
    void setByokAnthropicEnabled(bool enabled);
    bool byokGoogleEnabled() const;
    void setByokGoogleEnabled(bool enabled);
    // A hand-edited URL with user information reads without it.
    QString byokOpenAiBaseUrl() const;
    // The user's key travels to this URL: anything but https, or http to a loopback
    // address, or a URL carrying user information, is refused (false, nothing written).
    bool setByokOpenAiBaseUrl(const QString &url);
    QString byokOpenAiApiKey() const;
    void setByokOpenAiApiKey(const QString &key);
    QString byokAnthropicApiKey() const;
    void setByokAnthropicApiKey(const QString &key);
    QString byokGoogleApiKey() const;
    void setByokGoogleApiKey(const QString &key);
    QString byokApiKeyForProvider(const QString &provider) const;
    // Empty for providers without one, and for a stored URL a key may not be sent to.
    QString byokBaseUrlForProvider(const QString &provider) const;
    // "openai", "anthropic", "google", or empty when the model runs without an own key.
    QString byokProviderForModel(const QString &model) const;
    // "ask", "allow_safe" or "allow_all". A stored value that is none of them reads "ask".
    QString agentPermissionMode() const;
    void setAgentPermissionMode(const QString &mode);
    QString agentProtocol() const;
    void setAgentProtocol(const QString &protocol);
    // Whether agent writes go to disk at once rather than wait for review. Any thread.
    bool agentAutoApplyWrites() const;
    void setAgentAutoApplyWrites(bool apply);
    // The JSON view served to Local API clients. Key texts never appear in it, whatever
    // the flag says; only whether a key is stored.
    QJsonObject aiConfigJson(bool includeKeys = false) const;
    // Its compact JSON text, kept until the store or a secret it shows may have changed
    // (another process's changes to the secrets included). Any thread.
    QByteArray aiConfigJsonText() const;
    // Applies a JSON patch. A rejected patch writes nothing and fills the error outputs.
    bool applyAiConfig(const QJsonObject &patch, QString *errorCode, QString *errorMessage);

    // Catalog preferences by id; any thread may read. Unknown ids read as an invalid
    // variant (false, 0, empty) and are never written.
    static QVariant decodeStored(const PreferenceDef &row, const QVariant &value);
    QVariant preference(const QString &id) const;
    bool boolPref(const QString &id) const;
    int intPref(const QString &id) const;
    double doublePref(const QString &id) const;
    QString stringPref(const QString &id) const;
    QStringList listPref(const QString &id) const;
    void setPreference(const QString &id, const QVariant &value);
    // Applies the account-scoped members of the server's object; other members are skipped.
    void mergeAccountPrefs(const QJsonObject &prefs);
    // Every account-scoped preference by id, in its JSON type.
    QJsonObject accountPrefsPayload() const;

    // Fingerprints of project files the user trusts, one list per kind ("trust/<list>").
    QStringList trustList(const QString &list) const;
    void setTrustList(const QString &list, const QStringList &entries);

signals:
    void languageChanged(const QString &language);
    void themeModeChanged(AppSettings::ThemeMode mode);
    void apiBaseUrlChanged(const QString &url);
    void customApiBaseUrlEnabledChanged(bool enabled);
    void localApiSettingsChanged();
    void aiSettingsChanged();
    void sessionChanged();
    void primarySideVisibleChanged(bool visible);
    void auxiliarySideVisibleChanged(bool visible);
    void statusBarVisibleChanged(bool visible);
    void bottomPanelVisibleChanged(bool visible);
    void layoutGeometryChanged();
    void activeActivityChanged(AppSettings::Activity activity);
    void recentWorkspacesChanged();
    void preferenceChanged(const QString &id);

protected:
    // Every access to the file goes through these: they take the one lock (released before
    // they return, so callers may emit or call the secure store afterwards) and address keys
    // by their full path.
    QVariant readValue(const QString &key, const QVariant &defaultValue = QVariant()) const;
    void writeValue(const QString &key, const QVariant &value);
    bool containsKey(const QString &key) const;
    void removeKey(const QString &key);

private:
    class Store;

    QStringList lineListValue(const QString &key) const;
    void setLineListValue(const QString &key, const QStringList &entries);

    QJsonObject modelParameters() const;
    void setModelParameter(const QString &model, const QString &field, const QJsonValue &value);

    void setSize(const QString &key, int value, int minimum, int defaultValue);

    // Writes a secure-store entry and reports whether the value differs from before.
    bool storeSecret(const QString &entry, const QString &value);

    void writeIfAbsent(const QString &key, const QVariant &value);
    void moveLegacySecret(const QString &key, const QString &entry);

    void openStore(const QString &iniPath);
    void writeRestrictiveChoices();

    void migrateInterfaceKeys();
    void migrateLegacySecrets();
    void migrateAgentApplyNowDefault();
    void migrateOfficialApiDefault();
    void migrateAgentDrivenAllowAllDefault();

    // Every change of what the store holds (a write here or through another instance on the
    // same file, a reload) moves one process-wide generation on; snapshot entries of an older
    // generation are read again. Called with the lock held, after the change.
    static void noteStoreChanged();
    static quint64 storeGeneration();

    Store *m_store = nullptr; // child of this object
    mutable QRecursiveMutex m_lock;
    // boolPref answers by catalog row: generation << 2 | known (2) | value (1). Read without
    // the lock, so readers on many threads never wait on each other or on a writer.
    std::unique_ptr<std::atomic<quint64>[]> m_boolSnapshot;
    // aiConfigJsonText() as written for a store generation and the secure store's stamp of
    // the secrets it shows; never kept without a stamp.
    struct AiConfigText
    {
        quint64 generation = 0;
        QByteArray secrets;
        QByteArray text;
    };
    mutable AiConfigText m_aiConfigText; // guarded by m_lock
};
