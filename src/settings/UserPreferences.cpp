/*
 * Holds the table of the program's settings, each row giving an id, tab, section, texts, type,
 * scope, default and storage key, and answers questions about it; a second part matches names,
 * paths and hosts against pattern lists. The table is built on first use, indexed by id and then
 * read without locks; tests may swap in another through an atomic pointer. Patterns become
 * case-insensitive regular expressions, while paths first try a bit-parallel matcher for plain
 * ASCII. Compiled patterns live in thread-local caches, so references into them last only until a
 * later cache call on the same thread.
 */
#include "settings/UserPreferences.h"

#include <QByteArray>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include <atomic>
#include <bit>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

// Fills in the fields every row shares; the lists of options stay empty here and are added by
// enumRow(). The texts are decoded as UTF-8 because some hold characters outside ASCII, such as
// the dash in "0.8–1.6", which a Latin-1 reading would garble. The label and description arrive as
// source text, since QT_TRANSLATE_NOOP only marks a string for the translation tools and hands it
// back unchanged.
PreferenceDef makeRow(const char *id, const char *tab, const char *section, const char *label,
                      const char *description, PreferenceDef::Type type, const QVariant &value,
                      PreferenceDef::Scope scope, const char *storageKey)
{
    PreferenceDef row;
    row.id = QString::fromUtf8(id);
    row.tab = QString::fromUtf8(tab);
    row.section = QString::fromUtf8(section);
    row.label = QString::fromUtf8(label);
    row.description = QString::fromUtf8(description);
    row.type = type;
    row.scope = scope;
    row.defaultValue = value;
    row.storageKey = QString::fromUtf8(storageKey);
    return row;
}

// Like the helpers below, fixes the row's Type and wraps a default of the matching C++ type, so
// the QVariant in defaultValue agrees with the declared Type. Building rows through these helpers
// rather than makeRow() keeps the two from drifting apart.
PreferenceDef boolRow(const char *id, const char *tab, const char *section, const char *label,
                      const char *description, bool value, PreferenceDef::Scope scope,
                      const char *storageKey = "")
{
    return makeRow(id, tab, section, label, description, PreferenceDef::Bool, QVariant(value),
                   scope, storageKey);
}

// Takes no range: makeRow() sets no limits, so bounds on an integer setting have to be applied
// where the value is used. Several rows give 0 a special meaning, such as "no limit" or
// "disabled", which such bounds must let through.
PreferenceDef intRow(const char *id, const char *tab, const char *section, const char *label,
                     const char *description, int value, PreferenceDef::Scope scope,
                     const char *storageKey = "")
{
    return makeRow(id, tab, section, label, description, PreferenceDef::Int, QVariant(value),
                   scope, storageKey);
}

// The parameter is a double, so even a whole default such as 1 would be stored as a floating-point
// QVariant and not as an int, in step with the Double type of the row.
PreferenceDef doubleRow(const char *id, const char *tab, const char *section, const char *label,
                        const char *description, double value, PreferenceDef::Scope scope,
                        const char *storageKey = "")
{
    return makeRow(id, tab, section, label, description, PreferenceDef::Double, QVariant(value),
                   scope, storageKey);
}

// Decodes the text before wrapping it, so that defaultValue holds a QString, the same kind of
// value enumRow() stores for its default.
PreferenceDef stringRow(const char *id, const char *tab, const char *section, const char *label,
                        const char *description, const char *value, PreferenceDef::Scope scope,
                        const char *storageKey = "")
{
    return makeRow(id, tab, section, label, description, PreferenceDef::String,
                   QVariant(QString::fromUtf8(value)), scope, storageKey);
}

// What a person reads for a stored option; a row's own entry wins over the shared one.
struct OptionLabel
{
    const char *row; // null: every row with this option
    // Compared byte for byte with the option as it is stored, so case matters:
    // "silentlyApplyOnQuit" is found only in exactly this spelling.
    const char *option;
    // Source text, not a translation. A lookup for display has to use the same context the macro
    // names here, "PreferenceCatalog".
    const char *label;
};

// Entries bound to one row and shared entries may stand in any order, because optionLabelFor()
// scans on for a row's own entry after it has seen a shared one. Among several shared entries for
// one option the first counts. The table is scanned only while rows are built, so its linear
// search costs nothing later.
constexpr OptionLabel kOptionLabels[] = {
    {"window_layout", "default", QT_TRANSLATE_NOOP("PreferenceCatalog", "Default layout")},
    {"window_layout", "remember", QT_TRANSLATE_NOOP("PreferenceCatalog", "Remember the last layout")},
    {"window_restoration", "remember", QT_TRANSLATE_NOOP("PreferenceCatalog", "Reopen the last windows")},
    {"window_restoration", "empty", QT_TRANSLATE_NOOP("PreferenceCatalog", "Start with an empty window")},
    {"review_control_location", "editor", QT_TRANSLATE_NOOP("PreferenceCatalog", "In the editor")},
    {"pr_link_destination", "editor", QT_TRANSLATE_NOOP("PreferenceCatalog", "In the editor")},
    {"auto_optimize_for", "balanced", QT_TRANSLATE_NOOP("PreferenceCatalog", "Balance")},
    {nullptr, "off", QT_TRANSLATE_NOOP("PreferenceCatalog", "Off")},
    {nullptr, "no_training", QT_TRANSLATE_NOOP("PreferenceCatalog", "No training")},
    {nullptr, "no_storage", QT_TRANSLATE_NOOP("PreferenceCatalog", "No storage")},
    {nullptr, "sidebar", QT_TRANSLATE_NOOP("PreferenceCatalog", "In the side bar")},
    {nullptr, "default", QT_TRANSLATE_NOOP("PreferenceCatalog", "Default")},
    {nullptr, "manual", QT_TRANSLATE_NOOP("PreferenceCatalog", "Manual")},
    {nullptr, "start", QT_TRANSLATE_NOOP("PreferenceCatalog", "Check at start")},
    {nullptr, "silentlyApplyOnQuit", QT_TRANSLATE_NOOP("PreferenceCatalog", "Apply quietly on quit")},
    {nullptr, "none", QT_TRANSLATE_NOOP("PreferenceCatalog", "None")},
    {nullptr, "stable", QT_TRANSLATE_NOOP("PreferenceCatalog", "Stable")},
    {nullptr, "prerelease", QT_TRANSLATE_NOOP("PreferenceCatalog", "Pre-release")},
    {nullptr, "local", QT_TRANSLATE_NOOP("PreferenceCatalog", "Local")},
    {nullptr, "last_used", QT_TRANSLATE_NOOP("PreferenceCatalog", "Last used")},
    {nullptr, "cloud", QT_TRANSLATE_NOOP("PreferenceCatalog", "Cloud")},
    {nullptr, "compact", QT_TRANSLATE_NOOP("PreferenceCatalog", "Compact")},
    {nullptr, "cost", QT_TRANSLATE_NOOP("PreferenceCatalog", "Cost")},
    {nullptr, "intelligence", QT_TRANSLATE_NOOP("PreferenceCatalog", "Intelligence")},
    {nullptr, "queue", QT_TRANSLATE_NOOP("PreferenceCatalog", "Queue")},
    {nullptr, "interrupt", QT_TRANSLATE_NOOP("PreferenceCatalog", "Interrupt")},
    {nullptr, "send_now", QT_TRANSLATE_NOOP("PreferenceCatalog", "Send now")},
    {nullptr, "allow", QT_TRANSLATE_NOOP("PreferenceCatalog", "Allow")},
    {nullptr, "deny", QT_TRANSLATE_NOOP("PreferenceCatalog", "Deny")},
    {nullptr, "quick", QT_TRANSLATE_NOOP("PreferenceCatalog", "Quick")},
    {nullptr, "thorough", QT_TRANSLATE_NOOP("PreferenceCatalog", "Thorough")},
    {nullptr, "vorlix", QT_TRANSLATE_NOOP("PreferenceCatalog", "Vorlix")},
    {nullptr, "coauthor", QT_TRANSLATE_NOOP("PreferenceCatalog", "Co-author")},
    {nullptr, "browser", QT_TRANSLATE_NOOP("PreferenceCatalog", "Browser")},
    {nullptr, "enabled", QT_TRANSLATE_NOOP("PreferenceCatalog", "Enabled")},
    {nullptr, "disabled", QT_TRANSLATE_NOOP("PreferenceCatalog", "Disabled")},
    {nullptr, "allow_all", QT_TRANSLATE_NOOP("PreferenceCatalog", "Allow all")},
    {nullptr, "default_allowlist", QT_TRANSLATE_NOOP("PreferenceCatalog", "Default allowlist")},
    {nullptr, "allowlist_only", QT_TRANSLATE_NOOP("PreferenceCatalog", "Allowlist only")},
    {nullptr, "hashed", QT_TRANSLATE_NOOP("PreferenceCatalog", "Hashed")},
    {nullptr, "hashed_wide", QT_TRANSLATE_NOOP("PreferenceCatalog", "Hashed, wide")},
};

// Looks for the row's own label first and falls back on the shared one. For "window_layout" and
// "default" the first entry fits both names and gives "Default layout". For "update_mode" and
// "default" that entry is passed over because its row differs, the later shared entry is
// remembered, and the result after the full scan is "Default".
QString optionLabelFor(const char *id, const char *option)
{
    // Remembered rather than returned at once: a row's own entry may still follow further down the
    // table and has to win.
    const char *shared = nullptr;
    for (const OptionLabel &entry : kOptionLabels) {
        // The option is tested before the row, so a row's own entry for a different option never
        // decides anything.
        if (qstrcmp(entry.option, option) != 0)
            continue;
        if (entry.row && qstrcmp(entry.row, id) == 0)
            return QString::fromUtf8(entry.label);
        // The test for an empty "shared" keeps the first shared label; a later duplicate changes
        // nothing.
        if (!entry.row && !shared)
            shared = entry.label;
    }
    // An option without a label of its own shows as stored.
    return QString::fromUtf8(shared ? shared : option);
}

// Builds a choice among fixed strings. The default is stored as text and is not checked against
// the options, so a new row must itself name a default that occurs in its list. The order of the
// initializer list is the order of the options in the row.
PreferenceDef enumRow(const char *id, const char *tab, const char *section, const char *label,
                      const char *description, const char *value,
                      std::initializer_list<const char *> options, PreferenceDef::Scope scope,
                      const char *storageKey = "")
{
    PreferenceDef row = makeRow(id, tab, section, label, description, PreferenceDef::Enum,
                                QVariant(QString::fromUtf8(value)), scope, storageKey);
    // Options and labels are appended in pairs, so optionLabels at index i belongs to options at
    // index i. Anything that sorts or filters one list must do the same to the other, or a person
    // would pick one label and store another option.
    for (const char *option : options) {
        row.options << QString::fromUtf8(option);
        row.optionLabels << optionLabelFor(id, option);
    }
    return row;
}

// Has no parameter for a default: a list setting starts as an empty QStringList. What empty means
// differs by setting. For the allowlist functions at the end it means "no restriction", while for
// a list of things to skip it means that nothing is skipped.
PreferenceDef listRow(const char *id, const char *tab, const char *section, const char *label,
                      const char *description, PreferenceDef::Scope scope,
                      const char *storageKey = "")
{
    return makeRow(id, tab, section, label, description, PreferenceDef::List,
                   QVariant(QStringList()), scope, storageKey);
}

// The tabs interleave: the settings page and the account payload follow this order.
QList<PreferenceDef> buildCatalog()
{
    // The position of a row in this sequence is its position in catalog(), idsForTab() and
    // accountIds(). A new row needs an id no other row has, and a new enum option needs an entry
    // in kOptionLabels unless it may be shown as stored.
    QList<PreferenceDef> rows;
    // Only a capacity that spares the list from growing step by step. It is not a limit or a
    // check, so adding rows beyond it works and merely costs a reallocation.
    rows.reserve(118);
    // Tab "general", up to the completion sound.
    rows << enumRow("privacy_mode", "general", QT_TRANSLATE_NOOP("PreferenceCatalog", "Account"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Privacy Mode"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "How Vorlix-server retains request metadata. No storage keeps only token "
                    "counts."),
                    "no_training", {"off", "no_training", "no_storage"}, PreferenceDef::Account);
    // Names no storage key, as most rows do, so resolvedStorageKey() derives it from scope and id:
    // here "account/email_privacy_enabled".
    rows << boolRow("email_privacy_enabled", "general", QT_TRANSLATE_NOOP("PreferenceCatalog", "Account"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Hide email"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Mask the signed-in email in Settings and the account chip."),
                    false, PreferenceDef::Account);
    rows << boolRow("tips_enabled", "general", QT_TRANSLATE_NOOP("PreferenceCatalog", "Preferences"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Tips"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Show empty-state tips and getting-started chips in Agents."),
                    true, PreferenceDef::Account);
    rows << boolRow("show_empty_state_tips", "general", QT_TRANSLATE_NOOP("PreferenceCatalog", "Preferences"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Empty-state tips"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Show suggested prompts when a conversation is empty."),
                    true, PreferenceDef::Account);
    rows << boolRow("completion_sound", "general", QT_TRANSLATE_NOOP("PreferenceCatalog", "Preferences"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Completion Sound"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Play a sound when an agent turn finishes."),
                    false, PreferenceDef::Account);
    // Scope Local keeps the path out of accountIds(), although completion_sound just above has
    // scope Account. The two settings therefore get keys under different prefixes:
    // "prefs/completion_sound_path" and "account/completion_sound".
    rows << stringRow("completion_sound_path", "general", QT_TRANSLATE_NOOP("PreferenceCatalog", "Preferences"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "Custom chime path"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "Optional local audio file for the completion sound. Empty uses the default "
                      "beep."),
                      "", PreferenceDef::Local);
    // Tab "appearance".
    rows << enumRow("window_layout", "appearance", QT_TRANSLATE_NOOP("PreferenceCatalog", "Layout"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Window Layout"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Remember the last sidebar/panel layout or always start with the default."),
                    "remember", {"remember", "default"}, PreferenceDef::Local);
    rows << boolRow("title_bar_visible", "appearance", QT_TRANSLATE_NOOP("PreferenceCatalog", "Layout"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Title Bar"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Show the top command bar."),
                    true, PreferenceDef::Local);
    // The explicit key replaces the derived one, so this value lives under
    // "workbench/statusBarVisible" and not under "prefs/status_bar_visible". Dropping the last
    // argument would move the setting to the derived key and leave the stored value behind.
    rows << boolRow("status_bar_visible", "appearance", QT_TRANSLATE_NOOP("PreferenceCatalog", "Layout"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Status Bar"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Show the bottom status bar."),
                    true, PreferenceDef::Local, "workbench/statusBarVisible");
    // The label of "sidebar" comes from a shared entry, that of "editor" from an entry for this
    // row. There is no shared label for "editor", so another row offering it would show the bare
    // word until it gets an entry too.
    rows << enumRow("review_control_location", "appearance", QT_TRANSLATE_NOOP("PreferenceCatalog", "Layout"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Review Control Location"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Where agent file review (Accept/Reject) is shown."),
                    "sidebar", {"sidebar", "editor"}, PreferenceDef::Local);
    rows << boolRow("auto_hide_editor_when_empty", "appearance", QT_TRANSLATE_NOOP("PreferenceCatalog", "Layout"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto-Hide Editor When Empty"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Collapse the editor area when no files or agent tabs are open."),
                    false, PreferenceDef::Local);
    rows << boolRow("open_chat_as_editor_tabs", "appearance", QT_TRANSLATE_NOOP("PreferenceCatalog", "Layout"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Open Chat as Editor Tabs"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Open agent conversations as editor tabs. Off keeps them in the Agents side "
                    "panel only."),
                    true, PreferenceDef::Local);
    rows << boolRow("pinned_title_actions", "appearance", QT_TRANSLATE_NOOP("PreferenceCatalog", "Layout"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Pinned title actions"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Keep New Agent / Settings visible in the title bar."),
                    true, PreferenceDef::Local);
    rows << boolRow("reduce_transparency", "appearance", QT_TRANSLATE_NOOP("PreferenceCatalog", "Chrome"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Reduce transparency"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Use opaque panels instead of translucent chrome."),
                    false, PreferenceDef::Local);
    rows << boolRow("font_smoothing", "appearance", QT_TRANSLATE_NOOP("PreferenceCatalog", "Chrome"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Font smoothing"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Prefer antialiased UI fonts."),
                    true, PreferenceDef::Local);
    rows << enumRow("window_restoration", "appearance", QT_TRANSLATE_NOOP("PreferenceCatalog", "Layout"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Window Restoration"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Restore the last folder and window size on launch, or start empty."),
                    "remember", {"remember", "empty"}, PreferenceDef::Local);
    // The rest of tab "general".
    rows << boolRow("continue_interrupted_agents", "general", QT_TRANSLATE_NOOP("PreferenceCatalog", "Notifications"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Continue Interrupted Agents"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Offer to resume an agent that was interrupted when the app last quit."),
                    true, PreferenceDef::Account);
    rows << boolRow("system_notifications", "general", QT_TRANSLATE_NOOP("PreferenceCatalog", "Notifications"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "System Notifications"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Show desktop notifications when an agent finishes."),
                    true, PreferenceDef::Account);
    rows << boolRow("warning_notifications", "general", QT_TRANSLATE_NOOP("PreferenceCatalog", "Notifications"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Warning Notifications"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Show desktop notifications for tool failures and permission denials."),
                    false, PreferenceDef::Account);
    rows << boolRow("prefer_notifications_same_as_chat", "general", QT_TRANSLATE_NOOP("PreferenceCatalog", "Notifications"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Prefer notifications same as chat"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Skip desktop toasts when the conversation tab is already focused."),
                    false, PreferenceDef::Account);
    rows << boolRow("product_announcements", "general", QT_TRANSLATE_NOOP("PreferenceCatalog", "Notifications"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Product announcements"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Show inbox, toasts, and banners for Vorlix product news such as new models."),
                    true, PreferenceDef::Account);
    rows << boolRow("keep_computer_awake", "general", QT_TRANSLATE_NOOP("PreferenceCatalog", "System"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Keep This Computer Awake"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Prevent sleep while an agent is running."),
                    false, PreferenceDef::Account);
    rows << boolRow("remote_control_enabled", "general", QT_TRANSLATE_NOOP("PreferenceCatalog", "System"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Remote Control"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Enable the local HTTP/WebSocket control API."),
                    false, PreferenceDef::Account);
    // The option strings are the stored values as well as the lookup keys for labels. Renaming
    // one, even just its case, would leave values saved earlier outside the list of options.
    rows << enumRow("update_mode", "general", QT_TRANSLATE_NOOP("PreferenceCatalog", "Updates"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Update Mode"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "How the program checks for new desktop builds: Default downloads them in "
                    "the background, Manual only checks when you ask, None turns the checks off; Check "
                    "at start and Apply quietly on quit are further choices."),
                    "default",
                    {"default", "manual", "start", "silentlyApplyOnQuit", "none"},
                    PreferenceDef::Local);
    rows << enumRow("update_release_track", "general", QT_TRANSLATE_NOOP("PreferenceCatalog", "Updates"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Release Track"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Stable skips the pre-release builds of the setup feed."),
                    "stable", {"stable", "prerelease"}, PreferenceDef::Local);
    rows << boolRow("import_third_party_configs", "general", QT_TRANSLATE_NOOP("PreferenceCatalog", "Preferences"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Include third-party plugins, skills, and other configs"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Also load .claude, CLAUDE.md, and Copilot instruction files as rules."),
                    false, PreferenceDef::Account);
    // Tab "agents", up to the chat width.
    rows << enumRow("default_agent_environment", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Conversation"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Default Environment"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Where new agents run: this machine, last SSH host, or a cloud-style remote."),
                    "local", {"local", "last_used", "cloud"}, PreferenceDef::Account);
    // Stored under "ai/model" instead of "account/default_model". The scope still counts: with
    // scope Account the id is part of accountIds(), whatever key the value is kept under.
    rows << stringRow("default_model", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Conversation"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "Default Model"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "Preferred cloud model for new conversations."),
                      "", PreferenceDef::Account, "ai/model");
    // The range 0.8 to 1.6 appears only in the description. The row carries no limits, so a stored
    // 5.0 would come through the catalogue unchecked and has to be bounded by the code that uses
    // it.
    rows << doubleRow("text_size_scale", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Conversation"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "Text Size"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "Scale agent transcript text (0.8–1.6)."),
                      1.0, PreferenceDef::Local);
    rows << doubleRow("plan_text_size_scale", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Conversation"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "Plan editor text size"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "Scale plan markdown in the transcript."),
                      1.0, PreferenceDef::Local);
    rows << enumRow("conversation_density", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Conversation"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Conversation Density"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Compact tool cards and spacing in the agent transcript."),
                    "default", {"default", "compact"}, PreferenceDef::Local);
    rows << enumRow("editor_conversation_density", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Conversation"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Editor conversation density"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Density when the agent is an editor tab."),
                    "default", {"default", "compact"}, PreferenceDef::Local);
    // The default 0 is a special value and not a width: it stands for the full width of the pane.
    // Code that applies a minimum width has to test for 0 before it does so.
    rows << intRow("chat_max_width", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Conversation"),
                   QT_TRANSLATE_NOOP("PreferenceCatalog", "Chat max width"),
                   QT_TRANSLATE_NOOP("PreferenceCatalog", "Maximum transcript and composer width in pixels. 0 fills the open pane "
                   "(responsive split views)."),
                   0, PreferenceDef::Local);
    // Tab "models", first row.
    rows << enumRow("auto_optimize_for", "models", QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto: Optimize For"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "When Auto is selected, prefer cheaper, balanced, or more capable models."),
                    "balanced",
                    {"cost", "balanced", "intelligence"},
                    PreferenceDef::Account,
                    "ai/autoOptimizeFor");
    // The rest of tab "agents".
    rows << enumRow("queue_message_default_behavior", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Conversation"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "New Messages"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "When the agent is already running: queue, interrupt, or send immediately."),
                    "queue", {"queue", "interrupt", "send_now"}, PreferenceDef::Account);
    // Offers the same three options as queue_message_default_behavior but starts at "send_now"
    // instead of "queue". The two rows share their option labels and are otherwise independent of
    // each other.
    rows << enumRow("queue_manual_send_behavior", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Conversation"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Manually Sent Messages from Queue"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "What happens when you click Send on a queued composer."),
                    "send_now", {"queue", "interrupt", "send_now"}, PreferenceDef::Account);
    rows << boolRow("agent_autocomplete", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Conversation"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Agent Autocomplete"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Offer @file mentions and composer completions."),
                    true, PreferenceDef::Account);
    rows << boolRow("follow_up_suggestions", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Conversation"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Follow-Up Prompt Suggestions"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Suggest a next prompt after the agent finishes."),
                    false, PreferenceDef::Account);
    rows << boolRow("auto_approve_mode_transitions", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Conversation"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto-Approve Mode Transitions"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Let SwitchMode change Plan/Debug/Agent without asking."),
                    false, PreferenceDef::Account);
    rows << listRow("voice_submit_keywords", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Conversation"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Voice Submit Keywords"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Words that submit the composer when spoken."),
                    PreferenceDef::Account);
    rows << boolRow("code_block_word_wrap", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Conversation"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Wrap code blocks"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Wrap fenced code in the transcript instead of horizontal scroll."),
                    true, PreferenceDef::Local);
    rows << boolRow("cmd_p_file_picker", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Conversation"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "File picker in composer"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Ctrl+P in the composer opens the workspace file picker for attachments."),
                    true, PreferenceDef::Local);
    rows << boolRow("auto_save_non_agent", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Conversation"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto-save non-agent composers"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Persist draft composer text for Plan/Ask modes."),
                    true, PreferenceDef::Local);
    rows << stringRow("subagent_model", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Conversation"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "Subagent model"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "Model id for Task/subagent runs. Empty uses the parent conversation model."),
                      "", PreferenceDef::Local);
    rows << boolRow("file_deletion_protection", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto-run"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "File-Deletion Protection"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Require approval before the agent deletes files."),
                    true, PreferenceDef::Account);
    rows << boolRow("external_file_protection", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto-run"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "External-File Protection"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Block writes and deletes outside the workspace unless allowed."),
                    true, PreferenceDef::Account);
    rows << enumRow("auto_run_network_access", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto-run"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto-Run Network Access"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Whether network tools auto-run, always ask, or follow the permission mode."),
                    "allow", {"allow", "deny", "default"}, PreferenceDef::Account);
    rows << listRow("smart_allowlist", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto-run"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Smart Allowlist"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Command prefixes that auto-run without asking."),
                    PreferenceDef::Local);
    // Kept under "shell/allowPrefixes" rather than the derived "prefs/command_allowlist". The
    // entries are described as prefixes, so they are not the globs that the matching functions at
    // the end of these definitions take.
    rows << listRow("command_allowlist", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto-run"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Command Allowlist"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "If non-empty, Shell commands must start with one of these prefixes."),
                    PreferenceDef::Local, "shell/allowPrefixes");
    rows << listRow("mcp_allowlist", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto-run"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "MCP Allowlist"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "MCP namespaces that may auto-run. Empty + protection on means ask first."),
                    PreferenceDef::Local);
    // The description agrees with hostMatchesAllowlist(): an empty list admits any host, and an
    // entry "*.b.c" covers "b.c" as well as "a.b.c". That function also lets the plain entry "b.c"
    // cover "a.b.c". A change to either rule there has to be carried into this text.
    rows << listRow("fetch_domain_allowlist", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto-run"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Fetch Domain Allowlist"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Hosts that Web Fetch may contact; an empty list allows any host; an entry "
                    "that starts with an asterisk and a dot covers a domain and its subdomains."),
                    PreferenceDef::Local);
    // "If non-empty" is the rule pathMatchesAllowlist() follows as well: with no patterns every
    // path passes. A list holding only blank entries is not empty in that sense and admits no
    // path.
    rows << listRow("read_allowlist", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto-run"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Read Allowlist"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "If non-empty, Read is limited to matching paths."),
                    PreferenceDef::Local);
    rows << boolRow("mcp_tools_protection", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto-run"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "MCP Tools Protection"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Require approval for MCP tools unless the namespace is allowlisted."),
                    true, PreferenceDef::Account);
    rows << boolRow("web_search_tool_enabled", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto-run"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Web Search Tool"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Allow the agent to call Web Search."),
                    true, PreferenceDef::Account);
    rows << boolRow("auto_accept_web_search", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto-run"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto-Accept Web Search"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Run Web Search without asking when the tool is enabled."),
                    true, PreferenceDef::Account);
    rows << boolRow("web_fetch_tool_enabled", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto-run"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Web Fetch Tool"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Allow the agent to fetch http(s) URLs."),
                    true, PreferenceDef::Account);
    rows << boolRow("wait_for_mcp_auth", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto-run"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Wait for MCP Authentication"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Block MCP calls until the server reports ready/authenticated."),
                    true, PreferenceDef::Account);
    rows << boolRow("inline_diffs", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Applying Changes"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Review before apply"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "When on, agent writes are staged in memory and written only after Accept; "
                    "off (the default) applies Write and Edit at once, with Keep/Revert review "
                    "afterwards."),
                    false, PreferenceDef::Local);
    rows << boolRow("auto_format_on_agent_finish", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Applying Changes"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto Format on Agent Finish"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Run LSP format on files the agent changed when the turn ends."),
                    false, PreferenceDef::Account);
    rows << boolRow("themed_diff_background", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Applying Changes"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Themed inline diff background"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Tint Accept/Reject diffs with the current theme colors."),
                    true, PreferenceDef::Local);
    rows << boolRow("inline_diff_perf_protection", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Applying Changes"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Inline-diff performance protection"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Skip heavy diff highlighting for very large agent edits."),
                    true, PreferenceDef::Local);
    rows << boolRow("legacy_terminal_tool", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Applying Changes"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Legacy Terminal Tool"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Prefer the older one-shot terminal tool instead of the session Shell tool."),
                    false, PreferenceDef::Local);
    rows << boolRow("toolbar_on_selection", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Applying Changes"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Toolbar on Selection"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Show the inline Ask/Edit toolbar when text is selected in the editor."),
                    true, PreferenceDef::Local);
    rows << boolRow("terminal_use_preview_box", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Applying Changes"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Terminal preview box"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Show a confirmation preview before inserting AI text into the terminal."),
                    true, PreferenceDef::Local);
    rows << boolRow("terminal_ai_checks", "agents", QT_TRANSLATE_NOOP("PreferenceCatalog", "Applying Changes"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Terminal AI checks"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Warn before running agent-generated terminal commands that look destructive."),
                    false, PreferenceDef::Local);
    // Tab "git".
    rows << boolRow("start_agent_review_on_commit", "git", QT_TRANSLATE_NOOP("PreferenceCatalog", "Agent Review"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Start Agent Review on Commit"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Open an agent review of the staged diff after you commit."),
                    false, PreferenceDef::Account);
    rows << boolRow("auto_run_review_on_agent_finish", "git", QT_TRANSLATE_NOOP("PreferenceCatalog", "Agent Review"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto-Run on Agent Finish"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Start a review of files the agent changed when the turn ends."),
                    false, PreferenceDef::Account);
    rows << boolRow("include_submodules_in_review", "git", QT_TRANSLATE_NOOP("PreferenceCatalog", "Agent Review"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Include Submodules in Agent Review"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Include submodule diffs in review prompts."),
                    false, PreferenceDef::Account);
    rows << boolRow("include_untracked_in_review", "git", QT_TRANSLATE_NOOP("PreferenceCatalog", "Agent Review"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Include Untracked Files in Agent Review"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Include untracked files in review prompts."),
                    true, PreferenceDef::Account);
    rows << enumRow("review_approach", "git", QT_TRANSLATE_NOOP("PreferenceCatalog", "Agent Review"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Default Approach"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "How thorough the generated review prompt is."),
                    "quick", {"quick", "thorough"}, PreferenceDef::Account);
    rows << enumRow("commit_attribution", "git", QT_TRANSLATE_NOOP("PreferenceCatalog", "Attribution"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Commit Attribution"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Trailer written on commits created from Vorlix."),
                    "coauthor", {"none", "vorlix", "coauthor"}, PreferenceDef::Account);
    rows << enumRow("pr_attribution", "git", QT_TRANSLATE_NOOP("PreferenceCatalog", "Attribution"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "PR Attribution"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Attribution appended when opening a pull-request URL."),
                    "coauthor", {"none", "vorlix", "coauthor"}, PreferenceDef::Account);
    rows << stringRow("branch_prefix", "git", QT_TRANSLATE_NOOP("PreferenceCatalog", "Attribution"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "Branch Prefix"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "Prefix applied when creating branches from Source Control."),
                      "vorlix/", PreferenceDef::Account);
    rows << enumRow("pr_link_destination", "git", QT_TRANSLATE_NOOP("PreferenceCatalog", "Attribution"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "PR Link Destination"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Open GitHub/GitLab PR links in the browser or try the in-app editor."),
                    "browser", {"browser", "editor"}, PreferenceDef::Account);
    // Three states rather than a switch: "default" keeps "nothing chosen" apart from an explicit
    // "enabled" or "disabled". Code reading it must therefore handle three strings and cannot
    // treat the value as a bool.
    rows << enumRow("git_graph_indexing", "git", QT_TRANSLATE_NOOP("PreferenceCatalog", "Indexing"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Index git history"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Include recent commit messages in codebase retrieval."),
                    "default", {"enabled", "disabled", "default"}, PreferenceDef::Account);
    // Tab "tab".
    rows << boolRow("tab_enabled", "tab", QT_TRANSLATE_NOOP("PreferenceCatalog", "Vorlix Tab"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Editor Tab completions"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Request language-server completions as you type."),
                    true, PreferenceDef::Local);
    rows << boolRow("tab_suggestions_while_commenting", "tab", QT_TRANSLATE_NOOP("PreferenceCatalog", "Vorlix Tab"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Suggestions While Commenting"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Offer completions inside comments."),
                    true, PreferenceDef::Local);
    rows << boolRow("tab_whitespace_only", "tab", QT_TRANSLATE_NOOP("PreferenceCatalog", "Vorlix Tab"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Whitespace-Only Suggestions"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Allow completions that only change whitespace."),
                    false, PreferenceDef::Local);
    rows << boolRow("tab_partial_accepts", "tab", QT_TRANSLATE_NOOP("PreferenceCatalog", "Vorlix Tab"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Partial Accepts"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Ctrl+Right accepts the next word of a completion."),
                    true, PreferenceDef::Local);
    rows << listRow("tab_disabled_languages", "tab", QT_TRANSLATE_NOOP("PreferenceCatalog", "Vorlix Tab"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Disabled languages"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "File extensions (without dot) that should not request completions."),
                    PreferenceDef::Local);
    // These patterns exclude files, whereas matchesGlobList() and pathMatchesAllowlist() answer
    // true for an empty list. A caller that uses either of them for this setting has to test for
    // an empty list first, or each file would count as ignored.
    rows << listRow("tab_ignored_files", "tab", QT_TRANSLATE_NOOP("PreferenceCatalog", "Vorlix Tab"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Ignored Files"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Glob patterns that skip Tab completions."),
                    PreferenceDef::Local);
    rows << boolRow("tab_auto_import_python", "tab", QT_TRANSLATE_NOOP("PreferenceCatalog", "Vorlix Tab"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Auto Import for Python"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Prefer LSP additionalTextEdits (imports) when accepting Python completions."),
                    true, PreferenceDef::Local);
    // Tab "models", second row.
    rows << listRow("enabled_models", "models", QT_TRANSLATE_NOOP("PreferenceCatalog", "Models"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Enabled models list"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "When non-empty, only these model ids are offered."),
                    PreferenceDef::Account);
    // Tab "indexing".
    rows << boolRow("indexing_enabled", "indexing", QT_TRANSLATE_NOOP("PreferenceCatalog", "Codebase"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Codebase Indexing"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Build the local semantic/grep index for this machine."),
                    true, PreferenceDef::Local);
    rows << boolRow("grep_index_enabled", "indexing", QT_TRANSLATE_NOOP("PreferenceCatalog", "Codebase"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Index Repositories for Instant Grep"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Keep a file-content index for fast workspace search."),
                    true, PreferenceDef::Local);
    rows << listRow("team_repo_block_patterns", "indexing", QT_TRANSLATE_NOOP("PreferenceCatalog", "Codebase"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Team-Level Repository Control"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Repository name/path globs that should not be indexed."),
                    PreferenceDef::Account);
    rows << boolRow("include_commits_with_files", "indexing", QT_TRANSLATE_NOOP("PreferenceCatalog", "Codebase"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Include commits with files"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Attach recent git history when indexing files."),
                    true, PreferenceDef::Local);
    rows << boolRow("hierarchical_ignore", "indexing", QT_TRANSLATE_NOOP("PreferenceCatalog", "Ignore"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Hierarchical ignore"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Walk parent folders for extra .vorlixignore / .agentignore files."),
                    false, PreferenceDef::Local);
    rows << boolRow("ignore_symlinks_in_ignore_search", "indexing", QT_TRANSLATE_NOOP("PreferenceCatalog", "Ignore"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Ignore Symlinks in Ignore Search"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Skip symlink ignore files when discovering ignore rules."),
                    true, PreferenceDef::Local);
    rows << listRow("global_ignore_list", "indexing", QT_TRANSLATE_NOOP("PreferenceCatalog", "Ignore"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Global ignore list"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Extra gitignore-style patterns applied on this machine."),
                    PreferenceDef::Local);
    rows << listRow("docs_urls", "indexing", QT_TRANSLATE_NOOP("PreferenceCatalog", "Docs"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Docs"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Documentation URLs injected into agent context."),
                    PreferenceDef::Account);
    rows << boolRow("enable_lsps", "indexing", QT_TRANSLATE_NOOP("PreferenceCatalog", "LSP"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Enable LSPs"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Start language servers for the current workspace."),
                    true, PreferenceDef::Local);
    rows << boolRow("enable_lsps_worktrees", "indexing", QT_TRANSLATE_NOOP("PreferenceCatalog", "LSP"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Enable LSPs for Worktrees"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Start language servers when the workspace is a git worktree."),
                    true, PreferenceDef::Local);
    rows << intRow("max_local_lsp_workspaces", "indexing", QT_TRANSLATE_NOOP("PreferenceCatalog", "LSP"),
                   QT_TRANSLATE_NOOP("PreferenceCatalog", "Maximum Local LSP Workspaces"),
                   QT_TRANSLATE_NOOP("PreferenceCatalog", "Cap concurrent local language-server workspaces in this process."),
                   8, PreferenceDef::Local);
    rows << intRow("max_remote_lsp_workspaces", "indexing", QT_TRANSLATE_NOOP("PreferenceCatalog", "LSP"),
                   QT_TRANSLATE_NOOP("PreferenceCatalog", "Maximum Remote LSP Workspaces"),
                   QT_TRANSLATE_NOOP("PreferenceCatalog", "Cap concurrent remote language-server sessions."),
                   4, PreferenceDef::Local);
    rows << intRow("worktree_max_count", "indexing", QT_TRANSLATE_NOOP("PreferenceCatalog", "Worktrees"),
                   QT_TRANSLATE_NOOP("PreferenceCatalog", "Worktree max count"),
                   QT_TRANSLATE_NOOP("PreferenceCatalog", "Maximum git worktrees Vorlix will create for this repo."),
                   4, PreferenceDef::Local);
    // The default is one day, counted in hours as the id says. The value 0 means that no cleanup
    // runs, so it must be tested before it is used as a timer interval, where 0 would mean "at
    // once, again and again".
    rows << intRow("worktree_cleanup_interval_hours", "indexing", QT_TRANSLATE_NOOP("PreferenceCatalog", "Worktrees"),
                   QT_TRANSLATE_NOOP("PreferenceCatalog", "Worktree cleanup interval"),
                   QT_TRANSLATE_NOOP("PreferenceCatalog", "Hours between automatic git worktree prune. 0 disables."),
                   24, PreferenceDef::Local);
    rows << intRow("worktrees_global_max_size_gb", "indexing", QT_TRANSLATE_NOOP("PreferenceCatalog", "Worktrees"),
                   QT_TRANSLATE_NOOP("PreferenceCatalog", "Worktrees max size"),
                   QT_TRANSLATE_NOOP("PreferenceCatalog", "Skip creating a worktree if the repo is larger than this many GB. 0 is "
                   "unlimited."),
                   20, PreferenceDef::Local);
    // Tab "network".
    rows << boolRow("http_disable_http2", "network", QT_TRANSLATE_NOOP("PreferenceCatalog", "HTTP"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "HTTP Compatibility Mode"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Disable HTTP/2 on requests to vorlix-server."),
                    false, PreferenceDef::Local);
    rows << boolRow("http_disable_http1_sse", "network", QT_TRANSLATE_NOOP("PreferenceCatalog", "HTTP"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Disable HTTP/1.1 SSE"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Fail agent streams that would fall back to HTTP/1.1 Server-Sent Events."),
                    false, PreferenceDef::Local);
    rows << boolRow("debug_timeout_prevention", "network", QT_TRANSLATE_NOOP("PreferenceCatalog", "HTTP"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Debug timeout prevention"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Use longer network timeouts while debugging slow models."),
                    false, PreferenceDef::Local);
    // Follows the same convention as the allowlists: an empty list sets no requirement.
    // hostMatchesAllowlist() also answers true for an empty list, so the two readings agree.
    rows << listRow("required_domains", "network", QT_TRANSLATE_NOOP("PreferenceCatalog", "HTTP"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Required Domains"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "If non-empty, vorlix-server must be one of these hosts."),
                    PreferenceDef::Local);
    rows << stringRow("cloud_default_model", "network", QT_TRANSLATE_NOOP("PreferenceCatalog", "Cloud Agents"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "Default cloud model"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "Model to prefer when Default Environment is cloud."),
                      "", PreferenceDef::Account);
    rows << stringRow("cloud_default_repo", "network", QT_TRANSLATE_NOOP("PreferenceCatalog", "Cloud Agents"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "Default cloud repo"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "Repository hint used when starting a remote/cloud-style agent."),
                      "", PreferenceDef::Account);
    rows << stringRow("cloud_base_branch", "network", QT_TRANSLATE_NOOP("PreferenceCatalog", "Cloud Agents"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "Default cloud branch"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "Base branch hint for remote/cloud-style agents."),
                      "", PreferenceDef::Account);
    rows << enumRow("cloud_network_mode", "network", QT_TRANSLATE_NOOP("PreferenceCatalog", "Cloud Agents"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Network access mode"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Network policy for remote/cloud-style agents."),
                    "default_allowlist",
                    {"allow_all", "default_allowlist", "allowlist_only"},
                    PreferenceDef::Account);
    // Tab "beta".
    rows << boolRow("local_trace_mode", "beta", QT_TRANSLATE_NOOP("PreferenceCatalog", "Diagnostics"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Local Trace Mode"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Write agent request/response traces under the app data traces folder."),
                    false, PreferenceDef::Local);
    rows << boolRow("crash_reporting_enabled", "beta", QT_TRANSLATE_NOOP("PreferenceCatalog", "Diagnostics"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Crash and hang reporting"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Send anonymized crash and UI hang reports to vorlix-server so issues can be "
                    "fixed."),
                    true, PreferenceDef::Local);
    // The unit is part of the id: 15000 milliseconds are 15 seconds. Anyone changing the unit
    // needs a new id as well, because a stored number carries no unit of its own and would be read
    // on the new scale.
    rows << intRow("crash_hang_threshold_ms", "beta", QT_TRANSLATE_NOOP("PreferenceCatalog", "Diagnostics"),
                   QT_TRANSLATE_NOOP("PreferenceCatalog", "UI hang threshold (ms)"),
                   QT_TRANSLATE_NOOP("PreferenceCatalog", "Report a hang if the UI thread does not respond for this many milliseconds."),
                   15000, PreferenceDef::Local);
    rows << boolRow("rpc_file_logger_enabled", "beta", QT_TRANSLATE_NOOP("PreferenceCatalog", "Diagnostics"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Continuous RPC File Recording"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Log vorlix-server HTTP calls to a local folder."),
                    false, PreferenceDef::Local);
    rows << stringRow("rpc_file_logger_folder", "beta", QT_TRANSLATE_NOOP("PreferenceCatalog", "Diagnostics"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "RPC Log Folder"),
                      QT_TRANSLATE_NOOP("PreferenceCatalog", "Folder for RPC logs. Empty uses the app data rpc-logs directory."),
                      "", PreferenceDef::Local);
    rows << boolRow("leak_detection", "beta", QT_TRANSLATE_NOOP("PreferenceCatalog", "Diagnostics"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Leak Detection"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Redact likely secrets in tool output and log a warning."),
                    true, PreferenceDef::Local);
    rows << boolRow("force_view_zones", "beta", QT_TRANSLATE_NOOP("PreferenceCatalog", "Editor"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Force View Zones"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Always show agent diff overlays in the editor."),
                    false, PreferenceDef::Local);
    rows << boolRow("show_view_zone_when_clipped", "beta", QT_TRANSLATE_NOOP("PreferenceCatalog", "Editor"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Show View Zone When Preview Box Is Clipped"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Keep a stub overlay when the inline diff is scrolled out of view."),
                    true, PreferenceDef::Local);
    rows << boolRow("cmd_k_escape_focuses_editor", "beta", QT_TRANSLATE_NOOP("PreferenceCatalog", "Editor"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Escape focuses the editor when you have a diff"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Escape from the composer returns focus to the editor if a pending diff is "
                    "open."),
                    true, PreferenceDef::Local);
    rows << enumRow("embedding_model", "beta", QT_TRANSLATE_NOOP("PreferenceCatalog", "Indexing"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Embedding Model"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Local embedding backend for semantic search."),
                    "hashed", {"hashed", "hashed_wide"}, PreferenceDef::Local);
    rows << boolRow("enable_shadow_workspace", "beta", QT_TRANSLATE_NOOP("PreferenceCatalog", "Applying Changes"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Enable shadow workspace"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Forces agent writes through pending Accept/Reject instead of applying them "
                    "at once."),
                    false, PreferenceDef::Local);
    rows << boolRow("jump_on_diff_accept", "beta", QT_TRANSLATE_NOOP("PreferenceCatalog", "Editor"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Jump on diff accept"),
                    QT_TRANSLATE_NOOP("PreferenceCatalog", "Reveal the file in the editor when an agent write is accepted."),
                    true, PreferenceDef::Local);
    // The list is handed on to the constructor of Catalog, which indexes it. From then on the
    // built-in table is reached only through const references.
    return rows;
}

// A table with its two indexes, filled in the constructor and handed out only as const afterwards.
// That is why threads can read it without a lock, and why pointers to its rows stay good as long
// as the table exists.
struct Catalog
{
    QList<PreferenceDef> rows;
    // Maps an id to its position in "rows". Positions stay right only while "rows" keeps its order
    // and size, so nothing may insert or remove rows after construction.
    QHash<QString, qsizetype> byId;
    // Ids of the rows with scope Account in table order, gathered once so that accountIds() need
    // not walk the table on each call.
    QStringList accountIds;

    // The body reads "rows" and not "table", which has been moved from by then. If two rows share
    // an id, the hash keeps the later position, so find() gives the later row while the earlier
    // one remains visible in catalog(); with scope Account such an id would also be listed twice.
    explicit Catalog(QList<PreferenceDef> table) : rows(std::move(table))
    {
        byId.reserve(rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            byId.insert(rows.at(i).id, i);
            if (rows.at(i).scope == PreferenceDef::Account)
                accountIds << rows.at(i).id;
        }
    }
};

// A table tests put in place of the built-in one; null in the product.
std::atomic<const Catalog *> g_testCatalog{nullptr};

// Picks the table in force at this moment. The acquire load pairs with the release store in
// overrideCatalogForTests(), so a thread that sees the pointer also sees the finished table behind
// it. Two calls in a row may return different tables if a test switches between them, so code that
// needs both indexes and rows should call this once and keep the reference.
const Catalog &theCatalog()
{
    if (const Catalog *test = g_testCatalog.load(std::memory_order_acquire))
        return *test;
    // Built by the first call that finds no test table. C++ runs the initializer of a local static
    // once even when several threads arrive together; the others wait until it is done.
    static const Catalog catalog(buildCatalog());
    return catalog;
}

// Decides what a wildcard may cross. With Text, "*.h" matches "a/b.h" because the star runs over
// the slash. With Path it does not, and a folder pattern also admits what lies below that folder.
enum class GlobKind { Text, Path };

// Wildcards to a regular expression; every other character is taken literally. Text globs
// let "*" run over "/"; path globs keep "*" and "?" inside one segment, and "**" spans
// segments. Path globs also admit anything below a matching folder.
QString globToExpression(const QString &pattern, GlobKind kind)
{
    QString re = QStringLiteral("^");
    QString literal;
    // Ordinary characters are collected and escaped as one run. Each wildcard must flush before it
    // adds its own piece, otherwise the text in front of it would end up behind it in the
    // expression.
    auto flush = [&] {
        re += QRegularExpression::escape(literal);
        literal.clear();
    };
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('*')) {
            flush();
            if (kind == GlobKind::Text) {
                re += QStringLiteral(".*");
            } else if (i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('*')) {
                // Steps over the second star of the pair. Without this the loop would read it as a
                // separate single star.
                ++i;
                if (i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('/')) {
                    ++i;
                    re += QStringLiteral("(?:.*/)?");
                } else {
                    re += QStringLiteral(".*");
                }
            } else {
                re += QStringLiteral("[^/]*");
            }
        } else if (c == QLatin1Char('?')) {
            flush();
            // Needs exactly one character. In a path glob that cannot be a slash, so "a?b" matches
            // "axb" and not "a/b".
            re += kind == GlobKind::Text ? QStringLiteral(".") : QStringLiteral("[^/]");
        } else {
            literal += c;
        }
    }
    // Adds the characters after the last wildcard. Without it the glob "*.cpp" would lose ".cpp"
    // and match nearly everything.
    flush();
    // Lets a folder stand for its contents: "src" matches "src/a/b.cpp" but not "srcs", because
    // the extra part has to begin with a slash. A pattern ending in a slash would demand two in a
    // row, which is why compiledAllowlist() strips trailing slashes first.
    if (kind == GlobKind::Path)
        re += QStringLiteral("(?:/.*)?");
    // With the default options a dot does not match a newline, and the closing "$" also accepts a
    // position just before a final newline. AsciiGlob does not copy these details; texts with
    // control characters are left to this expression instead.
    return re + QStringLiteral("$");
}

// Allowlist matching runs per file in walks: compiled expressions are kept per thread, so
// no lock is needed and no expression object is shared between threads.
const QRegularExpression &cachedGlob(const QString &pattern, GlobKind kind)
{
    // The limit holds for each of the two caches in each thread. It bounds memory when patterns
    // keep changing.
    constexpr int kMaxCached = 1024;
    // Two caches are needed because the same pattern compiles differently for each kind: "*"
    // becomes ".*" as text and "[^/]*" as a path. With one cache, whichever kind came first would
    // answer for both.
    thread_local QHash<QString, QRegularExpression> textCache;
    thread_local QHash<QString, QRegularExpression> pathCache;
    QHash<QString, QRegularExpression> &cache = kind == GlobKind::Text ? textCache : pathCache;
    auto it = cache.find(pattern);
    if (it == cache.end()) {
        // Drops the whole cache instead of single entries, so no order of use has to be tracked;
        // patterns still in use are compiled again when next asked for. Clearing comes before the
        // insertion, so the new entry survives.
        if (cache.size() >= kMaxCached)
            cache.clear();
        // The key is the pattern exactly as passed, so callers that trim or strip it must do so
        // before the call to hit the same entry. All globs ignore case.
        it = cache.insert(pattern, QRegularExpression(globToExpression(pattern, kind),
                                                      QRegularExpression::CaseInsensitiveOption));
    }
    // A reference into the hash. Another call on this thread may insert or clear and so invalidate
    // it; use it at once and do not store it.
    return it.value();
}

// Without a slash lastIndexOf() gives -1, so mid(0) returns the whole text. For "src/a.cpp" the
// slash is at 3 and mid(4) gives "a.cpp"; for "src/" the result is empty. The result is a view, so
// the text behind it has to outlive it.
QStringView afterLastSlash(QStringView text)
{
    return text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);
}

// Makes "src/" and "src" the same folder for matching. The length test keeps one character, so "/"
// and "///" both end as "/" and the root does not turn into an empty text.
QStringView withoutTrailingSlashes(QStringView text)
{
    while (text.size() > 1 && text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// Accepts 0x20 to 0x7e, so tabs, newlines and the delete character are refused along with
// everything beyond ASCII; surrogate halves are larger than 0x7e and fail too. An empty text
// passes. This test is the gate to AsciiGlob, which relies on it for both glob and text.
bool printableAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

// Turns "A" (65) into "a" (97) by adding 32 and leaves other characters as they are, which gives
// AsciiGlob the case-insensitive reading of the expressions. The narrowing to char loses nothing
// only because callers let printable ASCII through.
char foldedAscii(char16_t c)
{
    return char(c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c);
}

// The same glob as globToExpression, for printable ASCII globs and texts: no expression run
// per call. Its states (one per token, plus "past the end, below a matching folder") are
// stepped over the text once, so no input makes it backtrack. Other globs and texts keep
// the expression, whose reading of newlines and case outside ASCII this does not repeat.
class AsciiGlob
{
public:
    // Translates the glob into tokens and works out which states are reachable without reading a
    // character. False means this glob cannot be handled here: the tokens may then be half built,
    // so matches() must not be called and the caller has to use the expression. CompiledAllowlist
    // records the outcome in asciiPath and asciiText for that reason.
    bool compile(QStringView glob, GlobKind kind)
    {
        m_kind = kind;
        m_tokens.clear();
        if (!printableAscii(glob))
            return false;
        for (qsizetype i = 0; i < glob.size(); ++i) {
            const char16_t c = glob.at(i).unicode();
            if (c == u'*') {
                if (kind == GlobKind::Text) {
                    // A text star may take anything, slashes included, which is the same behaviour
                    // as a path "**" with no slash after it; both use this token.
                    m_tokens.push_back({Op::AnyText, 0});
                } else if (i + 1 < glob.size() && glob.at(i + 1) == QLatin1Char('*')) {
                    ++i;
                    if (i + 1 < glob.size() && glob.at(i + 1) == QLatin1Char('/')) {
                        ++i;
                        m_tokens.push_back({Op::DirsEnter, 0});
                        m_tokens.push_back({Op::DirsLoop, 0});
                    } else {
                        m_tokens.push_back({Op::AnyText, 0});
                    }
                } else {
                    m_tokens.push_back({Op::Star, 0});
                }
            } else if (c == u'?') {
                m_tokens.push_back({Op::One, 0});
            } else {
                // Folded here once, so matches() has only the text left to fold.
                m_tokens.push_back({Op::Literal, foldedAscii(c)});
            }
        }
        // State i means "token i is next", and one more state means "all tokens done". With 62
        // tokens the states take bits 0 to 62, leaving bit 63 for kBelow. One more token would
        // make the end state collide with it.
        if (m_tokens.size() > kMaxTokens)
            return false;
        // Wildcards that may match nothing let a state pass on to the next token.
        m_passOn.assign(m_tokens.size() + 1, 0);
        // Runs from the last state back to the first, because each entry uses the finished entries
        // after it. For the path glob "a*b" the masks are 8 for state 3 (the end), 4 for "b", 2|4
        // = 6 for the star, which may match nothing, and 1 for "a".
        for (size_t i = m_tokens.size() + 1; i-- > 0;) {
            m_passOn[i] = quint64(1) << i;
            // The end state has no token and passes on to nothing but itself; reading m_tokens at
            // this index would run past the end.
            if (i == m_tokens.size())
                continue;
            switch (m_tokens[i].op) {
            case Op::Star:
            case Op::AnyText:
                m_passOn[i] |= m_passOn[i + 1];
                break;
            case Op::DirsEnter:
                // "(?:.*/)?": nothing at all, or the loop that must end in a "/".
                m_passOn[i] |= m_passOn[i + 1] | m_passOn[i + 2];
                break;
            case Op::Literal:
            case Op::One:
            case Op::DirsLoop:
                break;
            }
        }
        m_start = m_passOn[0];
        return true;
    }

    // `text` is printable ASCII.
    bool matches(QStringView text) const
    {
        const int end = int(m_tokens.size());
        quint64 states = m_start;
        for (const QChar ch : text) {
            const char c = foldedAscii(ch.unicode());
            const bool slash = c == '/';
            quint64 next = 0;
            // Visits the set bits from lowest to highest; "rest & (rest - 1)" clears the lowest
            // one. kBelow is left out because it has no token and needs no decision.
            for (quint64 rest = states & ~kBelow; rest; rest &= rest - 1) {
                const int i = std::countr_zero(rest);
                // The glob is used up but text remains. That is allowed only for a path that goes
                // on with a slash: "src" against "src/a" moves to kBelow at the slash, while
                // against "srcs" this state dies at the last "s".
                if (i == end) {
                    if (m_kind == GlobKind::Path && slash)
                        next |= kBelow;
                    continue;
                }
                const Token &token = m_tokens[size_t(i)];
                switch (token.op) {
                case Op::Literal:
                    if (c == token.byte)
                        next |= quint64(1) << (i + 1);
                    break;
                case Op::One:
                    // A text "?" accepts a slash and a path "?" does not, as in
                    // globToExpression().
                    if (m_kind == GlobKind::Text || !slash)
                        next |= quint64(1) << (i + 1);
                    break;
                // Stays on its own bit while it reads. Moving on to the next token is added by
                // closure(), so it is not repeated here.
                case Op::Star:
                    if (!slash)
                        next |= quint64(1) << i;
                    break;
                case Op::AnyText:
                    next |= quint64(1) << i;
                    break;
                // Reads nothing itself. The states behind it were opened together with it through
                // m_passOn, so it can simply drop out once a character is read.
                case Op::DirsEnter:
                    break;
                case Op::DirsLoop:
                    next |= quint64(1) << i;
                    if (slash)
                        next |= quint64(1) << (i + 1);
                    break;
                }
            }
            // Once below a matching folder, any further text is accepted, so the bit is carried
            // along unchanged.
            next |= states & kBelow;
            // No reading of the glob is left, and later characters cannot bring one back.
            if (!next)
                return false;
            states = closure(next);
        }
        // The text is finished: it matches if the tokens are all used up or the position is below
        // a matching folder. States still waiting for a character do not count, so "src/a" does
        // not match plain "src". kBelow can be set only for path globs.
        return states & ((quint64(1) << end) | kBelow);
    }

private:
    // Star stops at a slash, AnyText does not; One depends on m_kind. DirsEnter is always followed
    // directly by DirsLoop.
    enum class Op : quint8 { Literal, One, Star, AnyText, DirsEnter, DirsLoop };
    struct Token
    {
        Op op;
        // Meaningful only for Literal, where it holds the lower-case character; the wildcards put
        // 0 here and never look at it.
        char byte;
    };
    // Chosen by the width of the mask: 62 tokens and the end state use bits 0 to 62. Raising it
    // needs a wider state type, not just another number.
    static constexpr size_t kMaxTokens = 62;
    static constexpr quint64 kBelow = quint64(1) << 63;

    // Adds to each state the ones reachable without reading a character. kBelow has to be masked
    // out of the loop, since its bit number 63 lies beyond the end of m_passOn, and is put back
    // unchanged through "out".
    quint64 closure(quint64 states) const
    {
        quint64 out = states & kBelow;
        for (quint64 rest = states & ~kBelow; rest; rest &= rest - 1)
            out |= m_passOn[size_t(std::countr_zero(rest))];
        return out;
    }

    // The index of a token is also the number of the state waiting for it, so tokens cannot be
    // added or removed without working out m_passOn and m_start again.
    std::vector<Token> m_tokens;
    std::vector<quint64> m_passOn; // by state: itself and the states it passes on to
    // Equal to m_passOn[0] after a successful compile(); kept apart so that matches() can begin
    // with it directly.
    quint64 m_start = 1;
    GlobKind m_kind = GlobKind::Text;
};

// One allowlist, compiled once per thread and kept while callers pass the same list.
struct CompiledAllowlist
{
    struct Entry
    {
        // The trimmed glob without trailing slashes. It is kept as text because the expression is
        // still needed when the glob or the path at hand is not printable ASCII.
        QString glob;
        bool nameToo = false; // no folder part: also tried on the last segment
        // Records whether "path" was compiled. When false, "path" is unusable and the entry is
        // matched by expression.
        bool asciiPath = false;
        // The same for "text"; it also stays false when nameToo is false, as the glob is then
        // never tried on the last segment.
        bool asciiText = false;
        AsciiGlob path;
        AsciiGlob text;
    };
    // Holding a copy does more than allow comparison: it shares the caller's list data and keeps
    // it alive. The address therefore cannot be reused by a different list while this entry is
    // cached, and a caller who changes a shared list gets a fresh copy at another address.
    QStringList source;
    bool admitsAll = false;
    std::vector<Entry> entries;
};

// Finds or builds the compiled form of a list. The search compares addresses first, so repeated
// calls with the same list cost almost nothing, and falls back on comparing contents. The
// reference is good until a later call on this thread evicts the entry, so it should be used
// within one match and not stored.
const CompiledAllowlist &compiledAllowlist(const QStringList &patterns)
{
    // Few enough for a linear search. Each thread has its own eight, so walks on several threads
    // do not disturb one another.
    constexpr size_t kMaxLists = 8;
    // The lists are held by pointer, so growing or shrinking the vector moves only the pointers
    // and leaves the compiled lists where they are.
    thread_local std::vector<std::unique_ptr<CompiledAllowlist>> cache;
    for (const auto &known : cache) {
        // A shared copy is the same list; an equal one is too.
        if ((known->source.constData() == patterns.constData()
             && known->source.size() == patterns.size())
            || known->source == patterns)
            return *known;
    }
    auto made = std::make_unique<CompiledAllowlist>();
    made->source = patterns;
    for (const QString &pattern : patterns) {
        const QStringView p = QStringView(pattern).trimmed();
        // Blank patterns are dropped, and a list of nothing but blanks ends with no entries and
        // admits no path. That differs from an empty list, which pathMatchesAllowlist() lets
        // through before coming here.
        if (p.isEmpty())
            continue;
        if (p == QLatin1String("*")) {
            // A lone star admits each path by itself, so no entry is compiled for it and
            // pathMatchesAllowlist() returns before it looks at the path.
            made->admitsAll = true;
            continue;
        }
        CompiledAllowlist::Entry entry;
        // Stripping comes before the two steps below, which depend on it: "build/" becomes
        // "build", so it has no slash left, counts as a bare name and gets the tail for things
        // below it.
        entry.glob = withoutTrailingSlashes(p).toString();
        entry.nameToo = !entry.glob.contains(QLatin1Char('/'));
        entry.asciiPath = entry.path.compile(entry.glob, GlobKind::Path);
        // The text form is compiled only for bare names. A glob with a folder part could never
        // match a single segment, which contains no slash of its own.
        entry.asciiText = entry.nameToo && entry.text.compile(entry.glob, GlobKind::Text);
        made->entries.push_back(std::move(entry));
    }
    // Removes the list that was added first, whether or not it was used lately, because a hit does
    // not move an entry. A list still in use is simply compiled again. Making room before adding
    // keeps the new list from being evicted.
    if (cache.size() >= kMaxLists)
        cache.erase(cache.begin());
    cache.push_back(std::move(made));
    return *cache.back();
}

} // namespace

// Gives the table now in force, in display order. The reference stays usable even if a test
// switches tables meanwhile, since replaced tables are kept; it then simply shows the earlier
// rows.
const QList<PreferenceDef> &UserPreferences::catalog()
{
    return theCatalog().rows;
}

// Returns null for an unknown id, so callers must test the result before using it. Ids are
// compared exactly, case included. The pointer leads into the table itself and not to a copy, so
// it stays good while the process runs.
const PreferenceDef *UserPreferences::find(const QString &id)
{
    // One reference serves both the lookup and the row. Asking for the table twice could pair a
    // position from one table with the rows of another if a test switched in between.
    const Catalog &c = theCatalog();
    const auto it = c.byId.constFind(id);
    return it == c.byId.constEnd() ? nullptr : &c.rows.at(it.value());
}

// Walks the table and keeps its order, so the two separate stretches of tab "general" come out as
// one list with the earlier rows first. An unknown tab gives an empty list.
QStringList UserPreferences::idsForTab(const QString &tab)
{
    QStringList ids;
    for (const PreferenceDef &row : catalog()) {
        if (row.tab == tab)
            ids << row.id;
    }
    return ids;
}

void UserPreferences::overrideCatalogForTests(const QList<PreferenceDef> &rows)
{
    // Kept to the end of the process: a reader may still hold a row of an earlier table.
    static std::vector<std::unique_ptr<Catalog>> tables;
    // The table is complete, with its indexes built, before its address is published below.
    // Growing the vector moves the pointers, not the tables, so an address published earlier stays
    // valid. The vector has no lock: call this from one thread at a time, though other threads may
    // read the catalogue meanwhile.
    tables.push_back(std::make_unique<Catalog>(rows));
    g_testCatalog.store(tables.back().get(), std::memory_order_release);
}

// Only takes the test table out of use without deleting it, so readers that still hold its rows
// are not cut off. The built-in table is built at the next lookup if it was not needed before.
void UserPreferences::restoreBuiltInCatalog()
{
    g_testCatalog.store(nullptr, std::memory_order_release);
}

// Tells whether a test table is in force at this moment; the answer can be out of date as soon as
// another thread switches tables.
bool UserPreferences::catalogOverridden()
{
    return g_testCatalog.load(std::memory_order_acquire) != nullptr;
}

// Returned by value, so the result stays the same when tables are switched. The order is that of
// the catalogue, which the account payload follows.
QStringList UserPreferences::accountIds()
{
    return theCatalog().accountIds;
}

// An explicit key wins; otherwise the scope picks the prefix and the id follows, as in
// "account/tips_enabled" and "prefs/title_bar_visible". For rows without an explicit key, renaming
// the id or changing the scope therefore changes where the value is looked up, and a value stored
// earlier is no longer found. Giving the row its former key as an explicit one avoids that.
QString UserPreferences::resolvedStorageKey(const PreferenceDef &row)
{
    if (!row.storageKey.isEmpty())
        return row.storageKey;
    return (row.scope == PreferenceDef::Account ? QStringLiteral("account/")
                                                : QStringLiteral("prefs/"))
           + row.id;
}

bool UserPreferences::matchesGlobList(const QString &text, const QStringList &patterns)
{
    if (patterns.isEmpty())
        return true;
    const QString t = text.trimmed();
    const QString fileName = afterLastSlash(t).toString();
    for (const QString &pattern : patterns) {
        const QString p = pattern.trimmed();
        if (p.isEmpty())
            continue;
        // Settles a lone star and an exact match without an expression. The comparison is
        // case-sensitive, but a text differing only in case still gets its chance through the
        // expression below.
        if (p == QLatin1String("*") || p == t)
            return true;
        // Both matches are made while the reference is fresh; the next round calls cachedGlob()
        // again and may invalidate it.
        const QRegularExpression &re = cachedGlob(p, GlobKind::Text);
        if (re.match(t).hasMatch() || re.match(fileName).hasMatch())
            return true;
    }
    return false;
}

// Matches one pattern against the whole text: "foo" does not match "foobar", while "foo*" does.
// Unlike matchesGlobList() it neither trims nor tries the last segment, so spaces in either
// argument count.
bool UserPreferences::wildcardMatches(const QString &text, const QString &pattern)
{
    return cachedGlob(pattern, GlobKind::Text).match(text).hasMatch();
}

// True when the path, or a folder above it, matches a pattern. The path is compared as written,
// with only outer spaces and trailing slashes removed; it is not made absolute, and ".." is not
// resolved. Callers must therefore pass it cleaned and in the form the patterns use, absolute or
// relative.
bool UserPreferences::pathMatchesAllowlist(const QString &path, const QStringList &patterns)
{
    if (patterns.isEmpty())
        return true;
    const CompiledAllowlist &list = compiledAllowlist(patterns);
    if (list.admitsAll)
        return true;
    // A view into "path", which has to stay alive through the loop. Trailing slashes go as they
    // did for the patterns, so "src/" and "src" give the same answer.
    const QStringView t = withoutTrailingSlashes(QStringView(path).trimmed());
    const QStringView lastSegment = afterLastSlash(t);
    // Tested once for the whole path; the last segment is part of it and needs no test of its own.
    const bool ascii = printableAscii(t);
    // The slow way, for globs AsciiGlob refused or paths outside printable ASCII. It copies the
    // subject into a QString for each match.
    const auto viaExpression = [](const QString &glob, GlobKind kind, QStringView subject) {
        return cachedGlob(glob, kind).match(subject.toString()).hasMatch();
    };
    for (const CompiledAllowlist::Entry &entry : list.entries) {
        // The fast matcher is used only if both the path and the glob qualify; the two ways are
        // meant to give the same answer, so a change to one has to be made in the other. "build"
        // matches "build/x/y.o" here, through the folder rule. "*.cpp" fails here on "src/a.cpp",
        // since its star stops at the slash, and is found by the name test that follows.
        if (ascii && entry.asciiPath ? entry.path.matches(t)
                                     : viaExpression(entry.glob, GlobKind::Path, t))
            return true;
        // A name without a folder part also matches the last segment ("*.cpp", "Makefile").
        if (entry.nameToo && !lastSegment.isEmpty()
            && (ascii && entry.asciiText ? entry.text.matches(lastSegment)
                                         : viaExpression(entry.glob, GlobKind::Text, lastSegment)))
            return true;
    }
    return false;
}

// Compares a bare host name, without scheme or port, with the entries. Only the entries are
// reduced from a URL to their host, so the caller has to extract the host first. An empty host
// passes only with an empty list or a lone "*".
bool UserPreferences::hostMatchesAllowlist(const QString &host, const QStringList &allowlist)
{
    if (allowlist.isEmpty())
        return true;
    const QString h = host.trimmed().toLower();
    for (const QString &entry : allowlist) {
        QString e = entry.trimmed().toLower();
        // An entry pasted as a URL is cut down to its host, dropping port and path. If the URL
        // does not parse to a host, the entry becomes empty and is skipped below, so it admits
        // nothing.
        if (e.startsWith(QLatin1String("http://")) || e.startsWith(QLatin1String("https://")))
            e = QUrl(e).host(QUrl::FullyDecoded).toLower();
        if (e.isEmpty())
            continue;
        if (e == QLatin1String("*"))
            return true;
        // "*.b.c" covers "b.c" itself and "a.b.c". The dot placed before the domain keeps "xb.c"
        // out, which merely ends in the same letters. For a bare "*." the domain is empty and the
        // entry admits no host.
        if (e.startsWith(QLatin1String("*."))) {
            const QString domain = e.mid(2);
            if (!domain.isEmpty() && (h == domain || h.endsWith(QLatin1Char('.') + domain)))
                return true;
            continue;
        }
        // Any other wildcard entry ("*foo") would admit look-alike hosts: it admits none.
        if (e.startsWith(QLatin1Char('*')))
            continue;
        // A plain name covers itself and its subdomains: "b.c" admits "b.c" and "a.b.c", again not
        // "xb.c". Here the entry is compared as plain text, so a star further inside it is no
        // wildcard.
        if (h == e || h.endsWith(QLatin1Char('.') + e))
            return true;
    }
    // Also the answer for a list whose entries were all blank or skipped: once a list has entries,
    // a host needs one that admits it.
    return false;
}
