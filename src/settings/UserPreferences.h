#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

// One user preference of the catalog: where the settings page shows it, its type and
// default, and where its value is kept.
struct PreferenceDef
{
    enum Type : qint32 { Bool = 0, Int = 1, Double = 2, String = 3, Enum = 4, List = 5 };
    // Local: this machine only ("prefs/<id>"); Account: synchronised with the cloud
    // account ("account/<id>").
    enum Scope : qint32 { Local = 0, Account = 1 };

    QString id;
    QString tab;
    // English; the settings page shows them translated in the context "PreferenceCatalog".
    QString section;
    QString label;
    QString description;
    Type type = Bool;
    Scope scope = Local;
    QVariant defaultValue; // held in the row's type
    QStringList options;   // Enum rows only, in display order
    // Enum rows only: what the settings page shows for each option, in English (translated
    // in the context "PreferenceCatalog"), one per option.
    QStringList optionLabels;
    QString storageKey;    // set only where the value lives under another settings key
};

// The catalog of user preferences (built once, read-only, shared by every thread) and the
// matchers for the list preferences.
class UserPreferences
{
public:
    UserPreferences() = delete;

    static const QList<PreferenceDef> &catalog();
    // Exact, case-sensitive id; null when there is no such row.
    static const PreferenceDef *find(const QString &id);
    static QStringList idsForTab(const QString &tab);
    static QStringList accountIds();

    // Tests only: `rows` take the built-in table's place for catalog(), find(), idsForTab()
    // and accountIds() until restoreBuiltInCatalog(). Call while no other thread reads.
    static void overrideCatalogForTests(const QList<PreferenceDef> &rows);
    static void restoreBuiltInCatalog();
    static bool catalogOverridden();
    static QString resolvedStorageKey(const PreferenceDef &row);

    // Whether the text matches one of the wildcard patterns ("*" any run, "?" one
    // character; case ignored), as a whole or by its file name. True for an empty list.
    static bool matchesGlobList(const QString &text, const QStringList &patterns);
    // Whether the whole text matches one wildcard pattern ("*" any run, "?" one character;
    // case ignored). No file-name fallback.
    static bool wildcardMatches(const QString &text, const QString &pattern);
    // Path allowlists: a pattern matches the whole path or a leading run of its segments
    // (a folder admits what lies below it), or, without "/", the last segment. "*" and
    // "?" stay inside a segment, "**" spans segments. True for an empty list.
    static bool pathMatchesAllowlist(const QString &path, const QStringList &patterns);
    // Host allowlists: "example.com" and "*.example.com" admit the domain and its
    // subdomains, "*" every host, a URL entry its host. True for an empty list.
    static bool hostMatchesAllowlist(const QString &host, const QStringList &allowlist);
};
