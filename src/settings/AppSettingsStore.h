#pragma once

// Shared by the AppSettings sources only: the file behind the settings, the keys more than
// one topic uses, and the helpers the near-identical accessors are built from.

#include "core/AppLog.h"
#include "settings/AppSettings.h"

#include <QEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QUrl>

#include <cstddef>
#include <optional>
#include <type_traits>

namespace AppSettingsKeys {

// Not "general/": QSettings keeps that group apart from its own "[General]" section only
// by a spelling some readers fold into the top level.
inline const QString kLanguageKey = QStringLiteral("interface/language");
inline const QString kThemeModeKey = QStringLiteral("interface/themeMode");
inline const QString kApiBaseUrlKey = QStringLiteral("network/apiBaseUrl");
inline const QString kCustomApiKey = QStringLiteral("network/customApiBaseUrlEnabled");
inline const QString kAccessTokenEntry = QStringLiteral("accessToken");
inline const QString kLegacyAccessTokenKey = QStringLiteral("session/accessToken");
inline const QString kWebSearchKeyEntry = QStringLiteral("webSearchApiKey");
inline const QString kAutoApplyKey = QStringLiteral("ai/agentAutoApplyWrites");
inline const QString kInlineDiffsPref = QStringLiteral("inline_diffs");
inline const QString kShadowWorkspacePref = QStringLiteral("enable_shadow_workspace");
inline const QString kRemoteControlPref = QStringLiteral("remote_control_enabled");

inline QString withoutTrailingSlashes(QString url)
{
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    return url.remove(trailingSlashes);
}

// A URL as it may be shown, logged or sent: without user information. The text is rebuilt
// only when it held some.
inline QString urlWithoutUserInfo(const QString &url, bool *hadUserInfo = nullptr)
{
    QUrl parsed(url, QUrl::TolerantMode);
    const bool had = !parsed.userInfo().isEmpty();
    if (hadUserInfo)
        *hadUserInfo = had;
    if (!had)
        return url;
    parsed.setUserInfo(QString());
    return parsed.toString();
}

// A hand-edited URL key with credentials reads without them; the log says so once per key.
inline QString storedUrlWithoutUserInfo(const QString &key, const QString &url)
{
    bool had = false;
    const QString clean = urlWithoutUserInfo(url, &had);
    if (had) {
        static QMutex mutex;
        static QSet<QString> warned;
        QMutexLocker locker(&mutex);
        if (!warned.contains(key)) {
            warned.insert(key);
            AppLog::warn(QStringLiteral("The settings key %1 holds a URL with user information; "
                                        "it is used without it").arg(key));
        }
    }
    return clean;
}

// A stored boolean as Qt writes it: a bool, or the text "true" or "false". Anything else
// ("yes", "1 ", "TRUE!", "") is unknown and reads as `unknown`: for a security switch, the
// side that allows less.
inline bool strictBool(const QVariant &stored, bool unknown)
{
    if (stored.metaType().id() == QMetaType::Bool)
        return stored.toBool();
    const QString text = stored.toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return unknown;
}

// The security switches, by settings key or catalog id, and what an unknown stored value of
// each reads as. Every other boolean keeps Qt's own conversion.
struct SecuritySwitch
{
    const char *name;
    bool unknownReadsAs;
};

inline constexpr SecuritySwitch kSecuritySwitches[] = {
    {"localApi/enabled", false},
    {"ai/agentAutoApplyWrites", false},
    {"remote_control_enabled", false},
    {"auto_accept_web_search", false},
    {"auto_approve_mode_transitions", false},
    // Either of these holds agent writes for review.
    {"inline_diffs", true},
    {"enable_shadow_workspace", true},
    {"file_deletion_protection", true},
    {"external_file_protection", true},
    {"mcp_tools_protection", true},
    {"leak_detection", true},
};

inline std::optional<bool> securitySwitchFallback(QStringView name)
{
    for (const SecuritySwitch &entry : kSecuritySwitches) {
        if (name == QLatin1String(entry.name))
            return entry.unknownReadsAs;
    }
    return std::nullopt;
}

// A stored boolean read by the table above.
inline bool readBoolValue(QStringView name, const QVariant &stored)
{
    const std::optional<bool> unknown = securitySwitchFallback(name);
    return unknown ? strictBool(stored, *unknown) : stored.toBool();
}

// One boolean key: where it is stored, what an absent key reads as, and the signal a change
// emits (a signal with the new value, one without, or nullptr for none).
template <typename Changed>
struct BoolKey
{
    QString key;
    bool defaultValue;
    Changed changed;
};

using VisibilityKey = BoolKey<void (AppSettings::*)(bool)>;
using SwitchKey = BoolKey<void (AppSettings::*)()>;
using QuietBoolKey = BoolKey<std::nullptr_t>;

} // namespace AppSettingsKeys

// QSettings writes its pending changes later, from an event on its own thread; taking the
// same lock there keeps that write from racing a worker's read. As a member of AppSettings it
// also hosts the accessor helpers the per-topic sources share.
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

    // Over a file that must not be written: starts from `values` and keeps every change in
    // memory; the file is never replaced.
    Store(const QString &path, const QSettings::SettingsMap &values, QRecursiveMutex &lock,
          QObject *parent);
    ~Store() override;

    bool inMemory() const { return m_inMemory; }

    // Narrows the file to its owner after a save; the save itself takes the umask's mode.
    void restrictFileMode() const;

    template <typename Changed>
    static bool readBool(const AppSettings &settings, const AppSettingsKeys::BoolKey<Changed> &row)
    {
        return AppSettingsKeys::readBoolValue(row.key, settings.readValue(row.key, row.defaultValue));
    }

    template <typename Changed>
    static void writeBool(AppSettings &settings, const AppSettingsKeys::BoolKey<Changed> &row,
                          bool value)
    {
        if (value == readBool(settings, row))
            return;
        settings.writeValue(row.key, value);
        if constexpr (std::is_invocable_v<Changed, AppSettings &, bool>)
            emit(settings.*row.changed)(value);
        else if constexpr (!std::is_same_v<Changed, std::nullptr_t>)
            emit(settings.*row.changed)();
    }

    // Stores an already normalised choice unless the key reads as it now; true when written,
    // so the caller announces the change.
    template <typename T>
    static bool storeChoice(AppSettings &settings, const QString &key, const T &value,
                            const T &current, const QVariant &stored)
    {
        if (value == current)
            return false;
        settings.writeValue(key, stored);
        return true;
    }

    template <typename T>
    static bool storeChoice(AppSettings &settings, const QString &key, const T &value,
                            const T &current)
    {
        return storeChoice(settings, key, value, current, QVariant::fromValue(value));
    }

protected:
    bool event(QEvent *event) override
    {
        QMutexLocker locker(&m_lock);
        const bool handled = QSettings::event(event);
        if (event->type() == QEvent::UpdateRequest) {
            restrictFileMode();
            // Saving merges in what other programs wrote to the file meanwhile.
            noteStoreChanged();
        }
        return handled;
    }

private:
    QRecursiveMutex &m_lock;
    bool m_inMemory = false;
};
