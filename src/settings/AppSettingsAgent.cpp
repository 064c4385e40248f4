// The agent's execution settings: time-outs, prompt debugging, the shell's sandbox, confinement
// and allow and deny lists, trust lists and web search.

#include "settings/AppSettings.h"
#include "settings/AppSettingsStore.h"

#include "settings/SecureStore.h"

using namespace AppSettingsKeys;

namespace {

// Getters turn whatever is stored into a usable value, and setters bring their argument into the
// same form before weighing it against what the getter returns. Single choices go through
// Store::storeChoice, switches through a SwitchKey that bundles key, default and signal, and lists
// through one text value with an entry per line. Stored changes raise aiSettingsChanged, except
// for the trust lists, which are written without it. The web search key is kept in the secure
// store instead.
const QString kAiTimeoutKey = QStringLiteral("ai/timeoutMs");
const SwitchKey kDebugPromptKey{QStringLiteral("ai/debugPromptAssembly"), false,
    &AppSettings::aiSettingsChanged};
const SwitchKey kConfineKey{QStringLiteral("shell/confineToWorkspace"), true,
    &AppSettings::aiSettingsChanged};
const SwitchKey kDenyNetworkKey{QStringLiteral("shell/denyNetworkByDefault"), false,
    &AppSettings::aiSettingsChanged};
const QString kSandboxKey = QStringLiteral("shell/sandboxLevel");
const QString kAllowPrefixesKey = QStringLiteral("shell/allowPrefixes");
const QString kDenyPatternsKey = QStringLiteral("shell/extraDenyPatterns");
const QString kWebSearchProviderKey = QStringLiteral("network/webSearchProvider");
constexpr int kDefaultAiTimeoutMs = 180000;
// The floor holds on reading as well as on writing: a stored 0, a negative number or text that is
// no number (toInt gives 0) comes out as 1000 ms. A key that was never stored gives the 180000 ms
// default.
constexpr int kMinAiTimeoutMs = 1000;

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

// Reading and writing both pass through here, so " Brave " becomes "brave", and an empty or
// unknown name becomes "ddg".
QString normalizedProvider(const QString &provider)
{
    const QString p = provider.trimmed().toLower();
    return p == QLatin1String("brave") || p == QLatin1String("serpapi") ? p : QStringLiteral("ddg");
}

} // namespace

// ---- Agent execution ----

int AppSettings::aiTimeoutMs() const
{
    return qMax(kMinAiTimeoutMs, readValue(kAiTimeoutKey, kDefaultAiTimeoutMs).toInt());
}

void AppSettings::setAiTimeoutMs(int ms)
{
    const int value = qMax(kMinAiTimeoutMs, ms);
    if (Store::storeChoice(*this, kAiTimeoutKey, value, aiTimeoutMs()))
        emit aiSettingsChanged();
}

bool AppSettings::debugPromptAssembly() const
{
    return Store::readBool(*this, kDebugPromptKey);
}

void AppSettings::setDebugPromptAssembly(bool enabled)
{
    Store::writeBool(*this, kDebugPromptKey, enabled);
}

bool AppSettings::shellConfineToWorkspace() const
{
    return Store::readBool(*this, kConfineKey);
}

void AppSettings::setShellConfineToWorkspace(bool confine)
{
    Store::writeBool(*this, kConfineKey, confine);
}

bool AppSettings::shellDenyNetworkByDefault() const
{
    return Store::readBool(*this, kDenyNetworkKey);
}

void AppSettings::setShellDenyNetworkByDefault(bool deny)
{
    Store::writeBool(*this, kDenyNetworkKey, deny);
}

// A value never stored and a value not recognized are different cases: the first gives "soft", the
// second "restricted", so a damaged file does not loosen the sandbox. The comparison is exact,
// without trimming or lower-casing, so a hand-edited "Off" also reads as "restricted".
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
    if (Store::storeChoice(*this, kSandboxKey, value, shellSandboxLevel()))
        emit aiSettingsChanged();
}

// Shared reader for the shell lists and trust lists. "git\n\n ls " gives "git" and "ls"; a missing
// key gives an empty list, because splitting the empty text yields one blank entry that is then
// dropped.
QStringList AppSettings::lineListValue(const QString &key) const
{
    const QVariant stored = readValue(key);
    // A hand-edited file may hold a comma list, which the store reads as a string list.
    const QString text = stored.metaType().id() == QMetaType::QStringList
                             ? stored.toStringList().join(QLatin1Char('\n'))
                             : stored.toString();
    return trimmedNonEmpty(text.split(QLatin1Char('\n')));
}

// Compares cleaned lists, so input that differs only in blank entries or outer spaces writes
// nothing and raises no signal. Order and duplicates do count as a change. An entry with an inner
// line break comes back as two entries.
void AppSettings::setLineListValue(const QString &key, const QStringList &entries)
{
    const QStringList value = trimmedNonEmpty(entries);
    if (value == lineListValue(key))
        return;
    // The empty list is stored as the empty string, not removed.
    writeValue(key, value.join(QLatin1Char('\n')));
    emit aiSettingsChanged();
}

QStringList AppSettings::trustList(const QString &list) const
{
    return lineListValue(QStringLiteral("trust/") + list);
}

// Cleans and compares like setLineListValue but emits no aiSettingsChanged. The list name is
// appended to "trust/" unchanged, so reader and writer must use the same spelling.
void AppSettings::setTrustList(const QString &list, const QStringList &entries)
{
    const QString key = QStringLiteral("trust/") + list;
    const QStringList value = trimmedNonEmpty(entries);
    if (value != lineListValue(key))
        writeValue(key, value.join(QLatin1Char('\n')));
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
    if (Store::storeChoice(*this, kWebSearchProviderKey, value, webSearchProvider()))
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
