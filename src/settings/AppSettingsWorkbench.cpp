// The workbench settings: language, theme mode, the active activity, panel visibility and
// sizes, window geometry, pinned tabs, the last host and the recent and extra folders.

#include "settings/AppSettings.h"
#include "settings/AppSettingsStore.h"

#include "workspace/WorkspaceHandle.h"

#include <QCryptographicHash>
#include <QDir>

using namespace AppSettingsKeys;

namespace {

const QString kActivityKey = QStringLiteral("workbench/activeActivity");
// These visibility keys are not in kSecuritySwitches, so a hand-edited value goes through Qt's own
// bool conversion. Their signals carry the new value, which writeBool() detects from the signal's
// type.
const VisibilityKey kPrimaryVisibleKey{QStringLiteral("workbench/primarySideVisible"), true,
    &AppSettings::primarySideVisibleChanged};
const VisibilityKey kAuxiliaryVisibleKey{QStringLiteral("workbench/auxiliarySideVisible"), false,
    &AppSettings::auxiliarySideVisibleChanged};
const VisibilityKey kStatusBarVisibleKey{QStringLiteral("workbench/statusBarVisible"), true,
    &AppSettings::statusBarVisibleChanged};
const VisibilityKey kBottomVisibleKey{QStringLiteral("workbench/bottomPanelVisible"), false,
    &AppSettings::bottomPanelVisibleChanged};
const QString kPrimaryWidthKey = QStringLiteral("workbench/primarySideWidth");
const QString kAuxiliaryWidthKey = QStringLiteral("workbench/auxiliarySideWidth");
const QString kBottomHeightKey = QStringLiteral("workbench/bottomPanelHeight");
const QString kGeometryKey = QStringLiteral("workbench/windowGeometry");
const QString kPinnedTabsKey = QStringLiteral("workbench/pinnedEditorTabs");
const QString kLastSshTargetKey = QStringLiteral("workbench/lastSshTarget");
const QString kRecentKey = QStringLiteral("workbench/recentWorkspaces");
const QString kExtraFoldersGroup = QStringLiteral("workspace/extraFolders");
constexpr int kMaxRecentWorkspaces = 8;

// One flat key per workspace. A digest keeps it lossless and case-sensitive (folders that
// differ only in case or in "/" against "_" stay apart) and free of "/".
QString workspaceExtrasKey(const QString &workspace)
{
    // The path is cleaned first so that "/a/b/" and "/a//b" reach the same key as "/a/b". Changing
    // the cleaning or the hash would orphan the lists already stored.
    const QByteArray digest = QCryptographicHash::hash(QDir::cleanPath(workspace).toUtf8(),
                                                       QCryptographicHash::Sha256);
    return kExtraFoldersGroup + QStringLiteral("/p") + QString::fromLatin1(digest.toHex());
}

// Trimmed, empty entries and later repeats dropped, order kept.
QStringList uniqueEntries(const QStringList &entries, bool cleanPaths)
{
    // With cleanPaths, {" /a/ ", "/a", ""} becomes {"/a"}: trimming and cleaning come before the
    // comparison, so spellings of one path count as repeats. The comparison is case-sensitive.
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

} // namespace

// ---- Enumerations ----

QString AppSettings::themeModeToString(ThemeMode mode)
{
    // There is no default label, so a compiler can warn about an enumerator left out. System and
    // out-of-range values both fall through to "system".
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
    // The hyphenated and joined spellings are accepted on reading, while themeModeToString()
    // writes the one with the underscore. Matching is case-sensitive, and unknown text reads as
    // System.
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
    // These spellings are what the settings file holds, so each must stay readable by
    // activityFromString(). SourceControl is written as "scm", and an out-of-range value as
    // "explorer".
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
    // "git" and "sourceControl" are read as well but not written back: activityToString() gives
    // "scm". The same holds for "ai" and "chat" below, which give "agents".
    if (text == QLatin1String("scm") || text == QLatin1String("git")
        || text == QLatin1String("sourceControl"))
        return SourceControl;
    if (text == QLatin1String("agents") || text == QLatin1String("ai") || text == QLatin1String("chat"))
        return Agents;
    return Explorer;
}

bool AppSettings::isSidebarActivity(Activity activity)
{
    // Relies on the order of the enum: an activity declared before Explorer or after Agents does
    // not count as a sidebar activity.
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
    // The code is stored as given, without a check that it is supported. LocaleManager corrects it
    // from the signal by calling this setter again, and this comparison ends that recursion.
    if (language == this->language())
        return;
    // Written before the signal, because LocaleManager's slot reads language() back while handling
    // it.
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
    // The modes are compared as enum values but stored as text. A file holding "classic-dark"
    // already reads as ClassicDark, so choosing that mode leaves the old spelling in place.
    if (Store::storeChoice(*this, kThemeModeKey, value, themeMode(), themeModeToString(value)))
        emit themeModeChanged(value);
}

AppSettings::Activity AppSettings::activeActivity() const
{
    return activityFromString(readValue(kActivityKey, QStringLiteral("explorer")).toString());
}

void AppSettings::setActiveActivity(Activity activity)
{
    // The round trip through text turns an out-of-range value into Explorer, so what is stored,
    // announced and later read agree.
    const Activity value = activityFromString(activityToString(activity));
    if (Store::storeChoice(*this, kActivityKey, value, activeActivity(), activityToString(value)))
        emit activeActivityChanged(value);
}

bool AppSettings::primarySideVisible() const
{
    return Store::readBool(*this, kPrimaryVisibleKey);
}

void AppSettings::setPrimarySideVisible(bool visible)
{
    Store::writeBool(*this, kPrimaryVisibleKey, visible);
}

bool AppSettings::auxiliarySideVisible() const
{
    return Store::readBool(*this, kAuxiliaryVisibleKey);
}

void AppSettings::setAuxiliarySideVisible(bool visible)
{
    Store::writeBool(*this, kAuxiliaryVisibleKey, visible);
}

bool AppSettings::statusBarVisible() const
{
    return Store::readBool(*this, kStatusBarVisibleKey);
}

void AppSettings::setStatusBarVisible(bool visible)
{
    Store::writeBool(*this, kStatusBarVisibleKey, visible);
}

bool AppSettings::bottomPanelVisible() const
{
    return Store::readBool(*this, kBottomVisibleKey);
}

void AppSettings::setBottomPanelVisible(bool visible)
{
    Store::writeBool(*this, kBottomVisibleKey, visible);
}

// Shared by the three panel sizes, which all announce through layoutGeometryChanged. The minimum
// and default passed in must equal those in the matching getter, or the comparison here would
// judge a different size than the one in effect.
void AppSettings::setSize(const QString &key, int value, int minimum, int defaultValue)
{
    const int size = qMax(minimum, value);
    // Both sides are raised to the minimum before comparing. With a minimum of 180, a stored 150
    // already reads as 180, so a request for 100 changes nothing and is not written.
    if (size == qMax(minimum, readValue(key, defaultValue).toInt()))
        return;
    writeValue(key, size);
    emit layoutGeometryChanged();
}

int AppSettings::primarySideWidth() const
{
    // The default of 260 applies when the key is absent. Text that is not a number converts to 0
    // and so reads as the minimum, 180.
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
    // An empty geometry is ignored rather than stored, so the last usable one is kept. No signal
    // is sent for a change.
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
    // Tabs are trimmed and freed of repeats but not cleaned as paths, so their text is otherwise
    // kept as given.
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
    // An empty target removes the key, which then reads back as an empty string.
    if (value.isEmpty())
        removeKey(kLastSshTargetKey);
    else
        writeValue(kLastSshTargetKey, value);
}

// Although const, this getter may write to the settings. Its callers below thus compare against
// the migrated list, not the raw stored one.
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
    // The list holds URIs, so different inputs that parse to the same URI share one entry.
    const QString uri = handle.uri();
    const QStringList current = recentWorkspaces();
    QStringList list = current;
    list.removeAll(uri);
    list.prepend(uri);
    while (list.size() > kMaxRecentWorkspaces)
        list.removeLast();
    // Reopening the workspace that is already first changes nothing, so listeners are not woken.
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
    // A blank workspace has no list of its own: it reads as empty here and the setter ignores it.
    if (workspace.trimmed().isEmpty())
        return {};
    return readValue(workspaceExtrasKey(workspace)).toStringList();
}

void AppSettings::setExtraFoldersForWorkspace(const QString &workspace, const QStringList &folders)
{
    if (workspace.trimmed().isEmpty())
        return;
    const QStringList value = uniqueEntries(folders, true);
    // The order of folders counts in this comparison, so reordering them is stored as a change.
    if (value == extraFoldersForWorkspace(workspace))
        return;
    // An empty list removes the key, so workspaces without extra folders leave no digest entries
    // behind in the settings.
    if (value.isEmpty())
        removeKey(workspaceExtrasKey(workspace));
    else
        writeValue(workspaceExtrasKey(workspace), value);
}
