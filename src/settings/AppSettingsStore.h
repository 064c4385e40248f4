#pragma once

// Shared by the AppSettings sources only: the file behind the settings, the keys more than
// one topic uses, and the helpers the near-identical accessors are built from.

#include "settings/AppSettings.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QSettings>

#include <cstddef>
#include <type_traits>

namespace AppSettingsKeys {

inline const QString kLanguageKey = QStringLiteral("general/language");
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

// One boolean key: where it is stored, what an absent key reads as, and the signal a change
// emits (a signal with the new value, one without, or nullptr for none).
template <typename Changed> struct BoolKey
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

    template <typename Changed>
    static bool readBool(const AppSettings &settings, const AppSettingsKeys::BoolKey<Changed> &row)
    {
        return settings.readValue(row.key, row.defaultValue).toBool();
    }

    template <typename Changed>
    static void writeBool(AppSettings &settings, const AppSettingsKeys::BoolKey<Changed> &row,
                          bool value)
    {
        if constexpr (std::is_same_v<Changed, std::nullptr_t>) {
            if (value != readBool(settings, row))
                settings.writeValue(row.key, value);
        } else if constexpr (std::is_invocable_v<Changed, AppSettings &, bool>) {
            settings.setVisibility(row.key, value, row.defaultValue, row.changed);
        } else {
            settings.setBoolValue(row.key, value, row.defaultValue, row.changed);
        }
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
        return QSettings::event(event);
    }

private:
    QRecursiveMutex &m_lock;
};
