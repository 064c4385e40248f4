// The model settings: the provider, the model and its per-model effort and fast mode, the
// automatic choice's goal, the user's own provider keys and addresses, the agent's permission
// mode and protocol, and the AI configuration as JSON.

#include "settings/AppSettings.h"
#include "settings/AppSettingsStore.h"
#include "settings/ModelChoiceValues.h"
#include "settings/SecureStore.h"
#include "settings/UserPreferences.h"

#include <QJsonDocument>
#include <QUrl>

#include <climits>
#include <optional>
#include <cmath>

using namespace AppSettingsKeys;

namespace {

// Values from the settings store are normalized when read and again when written, so hand-edited
// text and caller input end up in the same form. Provider keys live in the secure store, while
// their switches and the OpenAI address are ordinary settings. aiConfigJson gathers the getters
// into one view that reports whether a key exists but not its text, and aiConfigJsonText keeps its
// serialized form until a setting or secret changes. applyAiConfig goes the other way: it checks a
// patch in full, then applies it through the public setters.
const QString kAiProviderKey = QStringLiteral("ai/provider");
const QString kAiModelKey = QStringLiteral("ai/model");
const QString kAutoOptimizeKey = QStringLiteral("ai/autoOptimizeFor");
const QString kModelParametersKey = QStringLiteral("ai/modelParameters");
// The three own-key switches are off by default, so storing a key is not enough to have
// byokProviderForModel pick that provider.
const SwitchKey kByokOpenAiEnabledKey{QStringLiteral("ai/byokOpenAiEnabled"), false,
    &AppSettings::aiSettingsChanged};
const SwitchKey kByokAnthropicEnabledKey{QStringLiteral("ai/byokAnthropicEnabled"), false,
    &AppSettings::aiSettingsChanged};
const SwitchKey kByokGoogleEnabledKey{QStringLiteral("ai/byokGoogleEnabled"), false,
    &AppSettings::aiSettingsChanged};
const QString kByokOpenAiBaseUrlKey = QStringLiteral("ai/byokOpenAiBaseUrl");
const QString kPermissionModeKey = QStringLiteral("ai/agentPermissionMode");
const QString kAgentProtocolKey = QStringLiteral("ai/agentProtocol");
// Entry names in the secure store, not settings keys. aiConfigJsonText lists them as well, so that
// a changed key makes its kept text out of date.
const QString kByokOpenAiKeyEntry = QStringLiteral("byokOpenAiKey");
const QString kByokAnthropicKeyEntry = QStringLiteral("byokAnthropicKey");
const QString kByokGoogleKeyEntry = QStringLiteral("byokGoogleKey");

// Anything other than "scripted", including an empty string, becomes "vorlix"; the getter
// therefore returns one of these two names whatever the file holds.
QString normalizedAiProvider(const QString &provider)
{
    return provider.trimmed().toLower() == QLatin1String("scripted") ? QStringLiteral("scripted")
                                                                     : QStringLiteral("vorlix");
}

// Three accepted spellings collapse into the one stored name: " B " and "agent_v1" both give
// "dudi_r". Empty or unknown input gives "path_a".
QString normalizedProtocol(const QString &protocol)
{
    const QString p = protocol.trimmed().toLower();
    if (p == QLatin1String("dudi_r") || p == QLatin1String("b") || p == QLatin1String("agent_v1"))
        return QStringLiteral("dudi_r");
    return QStringLiteral("path_a");
}

// An empty model name shares the "auto" entry, which is also the default of aiModel. Case is kept,
// so two spellings of a model that differ in case have separate parameters.
QString parameterKey(const QString &model)
{
    const QString key = model.trimmed();
    return key.isEmpty() ? QStringLiteral("auto") : key;
}

// Bytes that do not parse, or that hold an array at the top, give an empty object rather than an
// error, so callers fall back to their defaults.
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

} // namespace

// ---- AI configuration ----

QString AppSettings::aiProvider() const
{
    return normalizedAiProvider(readValue(kAiProviderKey, QStringLiteral("vorlix")).toString());
}

void AppSettings::setAiProvider(const QString &provider)
{
    const QString value = normalizedAiProvider(provider);
    if (Store::storeChoice(*this, kAiProviderKey, value, aiProvider()))
        emit aiSettingsChanged();
}

// "auto" stands in only for a missing key; stored text is returned as it is, without trimming.
QString AppSettings::aiModel() const
{
    return readValue(kAiModelKey, QStringLiteral("auto")).toString();
}

void AppSettings::setAiModel(const QString &model)
{
    const QString value = model.trimmed();
    // A blank name is ignored instead of stored, so the current model stays selected and no signal
    // goes out.
    if (value.isEmpty())
        return;
    if (Store::storeChoice(*this, kAiModelKey, value, aiModel())) {
        emit aiSettingsChanged();
        // The model is also a user preference, so listeners of preferenceChanged are told under
        // its preference name as well. setAutoOptimizeFor does the same for its goal.
        emit preferenceChanged(QStringLiteral("default_model"));
    }
}

QString AppSettings::autoOptimizeFor() const
{
    return ModelChoiceValues::normalizeOptimizeFor(
        readValue(kAutoOptimizeKey, QStringLiteral("balanced")).toString());
}

void AppSettings::setAutoOptimizeFor(const QString &goal)
{
    const QString value = ModelChoiceValues::normalizeOptimizeFor(goal);
    if (Store::storeChoice(*this, kAutoOptimizeKey, value, autoOptimizeFor())) {
        emit aiSettingsChanged();
        emit preferenceChanged(QStringLiteral("auto_optimize_for"));
    }
}

// Returns one object keyed by model, with an object of fields for each, such as
// {"auto":{"fast":false}}. Nothing stored, or text that does not parse, gives an empty object, and
// every model then reads its defaults.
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
    // Fast mode is on unless a real JSON boolean says otherwise; a missing model, a missing field
    // or a value such as "false" in quotes gives true.
    return fast.isBool() ? fast.toBool() : true;
}

// A missing model or field reaches normalizeEffort as an empty string, so that function alone
// decides the default effort.
QString AppSettings::modelEffort(const QString &model) const
{
    return ModelChoiceValues::normalizeEffort(
        modelParameters().value(parameterKey(model)).toObject().value(QLatin1String("effort")).toString());
}

// Rewrites the whole parameter object with one field changed. Adding an effort to
// {"auto":{"fast":false}} keeps "fast", and entries of other models are carried over. It writes
// and signals without comparing, so callers check for a change first.
void AppSettings::setModelParameter(const QString &model, const QString &field, const QJsonValue &value)
{
    QJsonObject all = modelParameters();
    const QString key = parameterKey(model);
    QJsonObject member = all.value(key).toObject();
    member.insert(field, value);
    // member is a copy of the nested object, so it has to be put back into all; without this the
    // new field would not reach the stored text.
    all.insert(key, member);
    writeValue(kModelParametersKey, QJsonDocument(all).toJson(QJsonDocument::Compact));
    emit aiSettingsChanged();
}

void AppSettings::setModelFast(const QString &model, bool fast)
{
    // Compares with the effective value, so turning fast on for a model that has no entry writes
    // nothing: the default already says true.
    if (fast != modelFast(model))
        setModelParameter(model, QStringLiteral("fast"), fast);
}

void AppSettings::setModelEffort(const QString &model, const QString &effort)
{
    const QString value = ModelChoiceValues::normalizeEffort(effort);
    if (value != modelEffort(model))
        setModelParameter(model, QStringLiteral("effort"), value);
}

bool AppSettings::byokOpenAiEnabled() const
{
    return Store::readBool(*this, kByokOpenAiEnabledKey);
}

void AppSettings::setByokOpenAiEnabled(bool enabled)
{
    Store::writeBool(*this, kByokOpenAiEnabledKey, enabled);
}

bool AppSettings::byokAnthropicEnabled() const
{
    return Store::readBool(*this, kByokAnthropicEnabledKey);
}

void AppSettings::setByokAnthropicEnabled(bool enabled)
{
    Store::writeBool(*this, kByokAnthropicEnabledKey, enabled);
}

bool AppSettings::byokGoogleEnabled() const
{
    return Store::readBool(*this, kByokGoogleEnabledKey);
}

void AppSettings::setByokGoogleEnabled(bool enabled)
{
    Store::writeBool(*this, kByokGoogleEnabledKey, enabled);
}

QString AppSettings::byokOpenAiBaseUrl() const
{
    return storedUrlWithoutUserInfo(kByokOpenAiBaseUrlKey,
                                    readValue(kByokOpenAiBaseUrlKey).toString().trimmed());
}

// The result tells whether the address is acceptable, not whether something was written: an
// unchanged address gives true without a signal. A refused one gives false and leaves the stored
// address alone. An empty string clears it.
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

// The key is trimmed first, so a line break picked up while pasting does not become part of it.
// The signal follows only when storeSecret returns true. The Anthropic and Google setters work
// alike.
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

// Looks only at the provider name, not at its enabled switch, so a key is returned even while the
// provider is off. An unknown name gives an empty string.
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

// Only "openai" can have its own address. An empty result covers three cases: another provider, no
// address set, or a stored address that fails the check made on writing.
QString AppSettings::byokBaseUrlForProvider(const QString &provider) const
{
    if (provider.trimmed().toLower() != QLatin1String("openai"))
        return QString();
    const QString url = byokOpenAiBaseUrl();
    // A hand-edited file could still name a plain-http host.
    return acceptableByokBaseUrl(url) ? url : QString();
}

// Decides whose own key serves a model, or returns empty when none does. The order of the tests
// matters: names starting with "vorlix" leave first, even if they also contain "claude", and the
// last line takes every name that no earlier test claimed.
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

// A mode never stored means "allow_all", while a stored but unknown one means "ask". Case and
// outer spaces are forgiven: " Allow_Safe " gives "allow_safe", but "allow" gives "ask".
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
    // Empty or unknown input is stored as "ask", the same fallback the getter uses for a damaged
    // value.
    QString value = mode.trimmed().toLower();
    if (value != QLatin1String("allow_safe") && value != QLatin1String("allow_all"))
        value = QStringLiteral("ask");
    if (Store::storeChoice(*this, kPermissionModeKey, value, agentPermissionMode()))
        emit aiSettingsChanged();
}

QString AppSettings::agentProtocol() const
{
    return normalizedProtocol(readValue(kAgentProtocolKey, QStringLiteral("path_a")).toString());
}

void AppSettings::setAgentProtocol(const QString &protocol)
{
    const QString value = normalizedProtocol(protocol);
    if (Store::storeChoice(*this, kAgentProtocolKey, value, agentProtocol()))
        emit aiSettingsChanged();
}

// Combines two preferences with one separate setting. Either preference being on means that writes
// are not applied automatically. If both are off but at least one was stored explicitly, the
// answer is true. Only when neither was ever stored does the separate setting count, with true as
// its default.
bool AppSettings::agentAutoApplyWrites() const
{
    if (boolPref(kInlineDiffsPref) || boolPref(kShadowWorkspacePref))
        return false;
    // Held across the presence checks and the final read, so that no write made under the same
    // lock can come between them.
    QMutexLocker locker(&m_lock);
    if (containsKey(QStringLiteral("prefs/inline_diffs"))
        || containsKey(QStringLiteral("prefs/enable_shadow_workspace")))
        return true;
    return readBoolValue(kAutoApplyKey, readValue(kAutoApplyKey, true));
}

// Keeps the preferences in step with the getter, which tests them first. Turning automatic writes
// on must clear both, since either one would still make the getter return false; turning them off
// needs only inline diffs. The signal goes out even when nothing changed.
void AppSettings::setAgentAutoApplyWrites(bool apply)
{
    setPreference(kInlineDiffsPref, !apply);
    if (apply)
        setPreference(kShadowWorkspacePref, false);
    writeValue(kAutoApplyKey, apply);
    emit aiSettingsChanged();
}

// Builds the view from the getters on each call, which includes several reads of the secure store;
// aiConfigJsonText avoids repeating them. The OpenAI address shown is the stored one, even where
// byokBaseUrlForProvider would withhold it.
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

QByteArray AppSettings::aiConfigJsonText() const
{
    // These are the secrets whose presence the view reports, as has_key or signed_in. A new field
    // that depends on another secret needs its entry here, or the kept text would outlive a change
    // to it.
    static const QStringList secrets {kByokOpenAiKeyEntry, kByokAnthropicKeyEntry,
                                      kByokGoogleKeyEntry, kAccessTokenEntry};
    // Both marks are taken before anything is read: a change meanwhile leaves the kept text
    // under marks older than the next call's, so that call writes it again.
    const QByteArray stamp = SecureStore::changeStamp(secrets);
    const quint64 generation = storeGeneration();
    // A test's preference table changes answers without a new generation.
    const bool keep = !stamp.isEmpty() && !UserPreferences::catalogOverridden();
    if (keep) {
        QMutexLocker locker(&m_lock);
        // Both marks have to match. Changing a setting moves the generation and changing a secret
        // moves the stamp, and either alone makes the kept text stale.
        if (m_aiConfigText.generation == generation && m_aiConfigText.secrets == stamp)
            return m_aiConfigText.text;
    }
    // Outside the lock: the secure store may wait on the keyring.
    const QByteArray text = QJsonDocument(aiConfigJson(false)).toJson(QJsonDocument::Compact);
    // The lock was released while building, so two threads may both get here and the later one
    // wins. That does no lasting harm: each text is stored with its own marks, and the next call
    // compares those again.
    if (keep) {
        QMutexLocker locker(&m_lock);
        m_aiConfigText = AiConfigText {generation, stamp, text};
    }
    return text;
}

namespace {

// Keys of a patch that would change nothing: unknown ones, and keys of the view that are
// only reported (accepted when they hold what the view shows, so a view sent back applies).
QStringList refusedAiConfigKeys(const AppSettings &settings, const QJsonObject &patch)
{
    // "model" is accepted as another name for "selected_model", although the view shows only the
    // latter. A new setting needs its key here as well as a branch in applyAiConfig, or patches
    // naming it are refused.
    static const QStringList settable {
        QStringLiteral("provider"), QStringLiteral("selected_model"), QStringLiteral("model"),
        QStringLiteral("timeout_ms"), QStringLiteral("byok"), QStringLiteral("agent_auto_apply_writes"),
        QStringLiteral("agent_permission_mode"), QStringLiteral("debug_prompt_assembly")};
    static const QStringList reported {QStringLiteral("mode"), QStringLiteral("signed_in"),
                                       QStringLiteral("cloud_api_base_url"),
                                       QStringLiteral("byok_allowed")};
    QStringList refused;
    // Built on first use and then reused, because making the view reads the secure store. A patch
    // holding only settable keys does not need it.
    std::optional<QJsonObject> view;
    const auto shown = [&]() -> const QJsonObject & {
        if (!view)
            view = settings.aiConfigJson(false);
        return *view;
    };
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (settable.contains(it.key()))
            continue;
        // With a view whose mode is "cloud", {"mode":"cloud"} passes and {"mode":"local"} is
        // refused.
        if (reported.contains(it.key()) && shown().value(it.key()) == it.value())
            continue;
        refused.append(it.key());
    }
    const QJsonObject byok = patch.value(QLatin1String("byok")).toObject();
    for (auto it = byok.begin(); it != byok.end(); ++it) {
        const QString provider = it.key();
        if (provider != QLatin1String("openai") && provider != QLatin1String("anthropic")
            && provider != QLatin1String("google")) {
            // Reported with its path, for example "byok.other", and its fields are skipped so that
            // one unknown provider gives one entry.
            refused.append(QStringLiteral("byok.") + provider);
            continue;
        }
        const QJsonObject fields = it.value().toObject();
        for (auto f = fields.begin(); f != fields.end(); ++f) {
            const QString &field = f.key();
            // The address is settable for OpenAI alone, so a "base_url" under Google is listed as
            // "byok.google.base_url".
            if (field == QLatin1String("enabled") || field == QLatin1String("api_key")
                || (field == QLatin1String("base_url") && provider == QLatin1String("openai")))
                continue;
            const QJsonValue current = shown()
                                           .value(QLatin1String("byok"))
                                           .toObject()
                                           .value(provider)
                                           .toObject()
                                           .value(field);
            // has_key may be sent back only with the value it has now; it cannot be used to add or
            // remove a key.
            if (field == QLatin1String("has_key") && current == f.value())
                continue;
            refused.append(QStringLiteral("byok.%1.%2").arg(provider, field));
        }
    }
    return refused;
}

} // namespace

// Applies all of a patch or none of it as far as the checks go: every rejection comes before the
// first setter call. Keys left out of the patch keep their settings. True means accepted, not that
// anything changed.
bool AppSettings::applyAiConfig(const QJsonObject &patch, QString *errorCode, QString *errorMessage)
{
    // Both output pointers may be null. It returns false so that each check can reject and leave
    // in one statement.
    auto reject = [&](const QString &code, const QString &message) {
        if (errorCode)
            *errorCode = code;
        if (errorMessage)
            *errorMessage = message;
        return false;
    };
    // Tested before the general key check, which would also refuse these two but with the less
    // specific "unsupported_config_keys".
    if (patch.contains(QLatin1String("api_key")) || patch.contains(QLatin1String("base_url")))
        return reject(QStringLiteral("byok_removed"),
                      QStringLiteral("Direct provider keys/base_url are removed. Use byok.openai / "
                                     "byok.anthropic / byok.google"));
    const bool hasProvider = patch.contains(QLatin1String("provider"));
    const QString provider = patch.value(QLatin1String("provider")).toString().trimmed().toLower();
    // Needs its own test, because setAiProvider would otherwise turn "openai" quietly into
    // "vorlix", as it does with other unknown names.
    if (hasProvider && provider == QLatin1String("openai"))
        return reject(QStringLiteral("byok_removed"),
                      QStringLiteral("provider=openai is removed; use vorlix or scripted"));

    const QStringList refused = refusedAiConfigKeys(*this, patch);
    if (!refused.isEmpty())
        return reject(QStringLiteral("unsupported_config_keys"),
                      QStringLiteral("These keys cannot be set: %1").arg(refused.join(QStringLiteral(", "))));

    const QJsonObject byok = patch.value(QLatin1String("byok")).toObject();
    const QJsonObject openai = byok.value(QLatin1String("openai")).toObject();
    const QJsonObject anthropic = byok.value(QLatin1String("anthropic")).toObject();
    const QJsonObject google = byok.value(QLatin1String("google")).toObject();
    // Everything that can reject the patch is checked before the first write.
    const bool hasBaseUrl = openai.contains(QLatin1String("base_url"));
    // A null or a number reads as an empty string, which passes the check and clears the address
    // further down.
    const QString baseUrl = openai.value(QLatin1String("base_url")).toString().trimmed();
    if (hasBaseUrl && !acceptableByokBaseUrl(baseUrl))
        return reject(QStringLiteral("invalid_base_url"), kInvalidBaseUrlMessage);

    // From here on each setter stores and signals for itself, so one patch can raise
    // aiSettingsChanged several times, and listeners may see it partly applied.
    if (hasProvider)
        setAiProvider(provider);
    // With both names present, "selected_model" wins and "model" is not looked at, even if the
    // former is no string and so changes nothing.
    const QString modelField = patch.contains(QLatin1String("selected_model")) ? QStringLiteral("selected_model")
                                                                                : QStringLiteral("model");
    const QJsonValue model = patch.value(modelField);
    if (model.isString())
        setAiModel(model.toString());
    if (patch.contains(QLatin1String("timeout_ms"))) {
        const QJsonValue v = patch.value(QLatin1String("timeout_ms"));
        const double d = v.toDouble();
        // The range is tested before the cast, since converting a double outside the range of int
        // is undefined. 2500.5, 1e12 and "5000" in quotes all keep the current time-out; 500 is
        // whole and goes on to the setter, which raises it to 1000.
        const bool whole = v.isDouble() && std::floor(d) == d && d >= double(INT_MIN) && d <= double(INT_MAX);
        setAiTimeoutMs(whole ? int(d) : aiTimeoutMs());
    }

    // Handles the two fields the providers share and touches only those present. An "enabled" that
    // is no boolean switches the provider off, and an "api_key" that is no string arrives as empty
    // text.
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
    // The result can be ignored because the same address passed the same check above.
    if (hasBaseUrl)
        setByokOpenAiBaseUrl(baseUrl);
    applyProvider(anthropic, [this](bool on) { setByokAnthropicEnabled(on); },
                  [this](const QString &key) { setByokAnthropicApiKey(key); });
    applyProvider(google, [this](bool on) { setByokGoogleEnabled(on); },
                  [this](const QString &key) { setByokGoogleApiKey(key); });

    // The agent's settings the view shows; a value of another type reads as false (writes
    // staged for review) or, for the mode, as "ask".
    if (patch.contains(QLatin1String("agent_auto_apply_writes")))
        setAgentAutoApplyWrites(patch.value(QLatin1String("agent_auto_apply_writes")).toBool(false));
    if (patch.contains(QLatin1String("agent_permission_mode")))
        setAgentPermissionMode(patch.value(QLatin1String("agent_permission_mode")).toString());
    if (patch.contains(QLatin1String("debug_prompt_assembly")))
        setDebugPromptAssembly(patch.value(QLatin1String("debug_prompt_assembly")).toBool(false));
    return true;
}
