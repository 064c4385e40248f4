#pragma once

#include "workspace/IgnoreMatcher.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

class AppSettings;
class QNetworkRequest;
class QUrl;
class WorkspaceService;

// Preference reads for code far from the application object. Every accessor goes through
// the live settings object and returns a built-in value when there is none (before start-up,
// after shut-down, in code run without an application object). Any thread.
class PrefRuntime
{
public:
    PrefRuntime() = delete;

    static AppSettings *settings();

    static bool fileDeletionProtection();
    static bool externalFileProtection();
    static bool mcpToolsProtection();
    static bool webSearchEnabled();
    static bool autoAcceptWebSearch();
    static bool webFetchEnabled();
    static bool waitForMcpAuth();
    static bool leakDetection();
    static bool indexingEnabled();
    static bool grepIndexEnabled();
    static bool hierarchicalIgnore();
    static bool ignoreSymlinkIgnoreFiles();
    static bool enableLsps();
    static bool enableLspsWorktrees();
    static bool includeCommitsWithFiles();
    static bool localTraceMode();
    static bool themedDiffBackground();
    static bool inlineDiffPerfProtection();
    static bool jumpOnDiffAccept();
    static bool toolbarOnSelection();
    static bool tabAutoImportPython();
    static bool terminalUsePreviewBox();
    static bool terminalAiChecks();
    static bool legacyTerminalTool();
    static bool agentAutocomplete();
    static bool cmdPFilePicker();
    static bool autoSaveNonAgent();
    static bool continueInterruptedAgents();
    static bool forceViewZones();
    static bool showViewZoneWhenClipped();
    static bool cmdKEscapeFocusesEditor();

    static int maxLocalLspWorkspaces();
    static int maxRemoteLspWorkspaces();
    static int worktreeMaxCount();
    static int worktreeCleanupIntervalHours();
    static int worktreesMaxSizeGb();

    static QString defaultAgentEnvironment();
    static QString cloudDefaultModel();
    static QString cloudDefaultRepo();
    static QString cloudBaseBranch();
    static QString cloudNetworkMode();

    static QStringList globalIgnorePatterns();
    static QStringList fetchDomainAllowlist();
    static QStringList readAllowlist();
    static QStringList mcpAllowlist();
    static QStringList smartAllowlist();
    static QStringList teamRepoBlockPatterns();

    static bool autoApplyWrites();
    // True under the permission mode "ask": every ask goes to the user, none is turned
    // back to the model.
    static bool userDecidesAsks();
    // Whether an agent write goes to disk now rather than being staged for review: always
    // while automatic apply is on; otherwise only a call the user started may ask for it
    // with "apply": true.
    static bool shouldApplyWriteNow(const QJsonObject &arguments, bool userStarted);
    static bool gitHistoryIndexingEnabled();
    // Empty: a subagent runs on its parent conversation's model.
    static QString subagentModel();

    // Network preferences of an outgoing cloud request; `streaming` only for the long-lived
    // event stream of an agent run.
    static void applyHttp(QNetworkRequest *request, bool streaming);

    // One line per account API reply in the day's RPC log, while "rpc_file_logger_enabled"
    // is on: time, method, URL (without user information), status and at most 400 body
    // bytes on one line. Never reports a failure.
    static void logRpc(const QString &method, const QUrl &url, int status, const QByteArray &body);
    // One file per trace under the application data folder's "traces" while local tracing
    // is on; the file is private to the user from its creation.
    static void writeAgentTrace(const QString &name, const QString &kind, const QByteArray &bytes);

    // Files the agent runtime owns, exempt from external-file protection: the application
    // data folder's "terminals" folder, and the tool-output folder of `workspaceRoot` when
    // one is given. Judged on canonical paths, so a link cannot borrow the exemption.
    static bool isAgentRuntimePath(const QString &path, const QString &workspaceRoot = QString());

    // Replaces secret-looking values in a text by "[redacted]" (labels kept), while
    // "leak_detection" is on: for what the model and the user see (tool results, prompts).
    // Works on text: callers holding JSON walk it and apply this to each string.
    static QString redactSecrets(const QString &text, bool *redacted = nullptr);
    // Text for a log or a crash report, whatever "leak_detection" says: JSON walked value by
    // value as redactJsonValue does when the text is a JSON object or array, the text pattern
    // otherwise.
    static QString redactForDiagnostics(const QString &text, bool *redacted = nullptr);
    // Whether a key (of a JSON member or a URL query item) names a secret: its lower-cased
    // form holds "token", "key", "secret", "password", "passphrase", "auth", "code",
    // "signature", "session" or "credential".
    static bool isSecretKeyName(const QString &key);
    // JSON redacted value by value, whatever "leak_detection" says: a non-empty string under
    // a secret-named key becomes "[redacted]" (numbers too), every other string goes through
    // the text pattern.
    static QJsonValue redactJsonValue(const QJsonValue &value);
    // Bytes for a diagnostic file, as redactForDiagnostics.
    static QByteArray redactedDiagnosticBytes(const QByteArray &bytes);
    // redactSecrets for a piece of a longer text: `before` is what stands right before `text`
    // there (the lines above a range read from a file), so a secret that begins in it is
    // found too; only `text` is answered. With `keepLines` every line of a replaced stretch
    // becomes "[redacted]" on its own, so the text keeps its line count.
    static QString redactSecretsInContext(const QString &text, const QString &before,
                                          bool keepLines, bool *redacted = nullptr);
    // redactSecrets for the next piece of a stream: `before` is the end of what left already,
    // decided, so no match begins in it; it is looked back on for a word's edge alone.
    static QString redactSecretsAfter(const QString &text, const QString &before);
    // Where the first match of the secret pattern could begin in `text`: the first place where
    // a word that begins one stands whole, or begins at the end (what follows may complete
    // it); text.size() when nowhere. `wordWhole` tells whether any such word stands whole (or
    // a unit that case folding makes one of its letters), that is, whether the pattern must be asked at
    // all. Cheap: no pattern is run.
    static qsizetype secretStartIn(QStringView text, bool *wordWhole);
    // Where the undecided end of `text` begins: the start of the first stretch that the
    // secret pattern matches up to the end of the text and that more text could still make
    // (or lengthen) a secret; text.size() when none. `before` is what stood right before.
    static qsizetype undecidedSecretStart(const QString &text, const QString &before);
    // The kind of value of a secret that the text pattern matches up to the very end of a
    // text, by which later text still belongs to it.
    enum class SecretRun { None, Value, KeyBody, ProviderKey, GithubToken, GithubPat, TokenWord, Fixed };
    // What secret `text` ends inside (with `before`, decided, right before it: no match begins
    // there): None when the last match of the pattern ends earlier. A key body counts as running on when only a final line
    // break follows it. `runStart` and `runEnd` (optional): where the secret's value begins
    // (0 when before `text`) and ends in `text`.
    static SecretRun secretRunningToEnd(const QString &text, const QString &before,
                                        qsizetype *runStart = nullptr, qsizetype *runEnd = nullptr);
    // How many characters at the start of `text` still belong to the value of a secret of
    // `kind` that ran on past the text before it. KeyBody: where its END line begins in `text`,
    // -1 when none does yet.
    static qsizetype secretRunLength(SecretRun kind, const QString &text);

    // A linked git worktree has a ".git" file rather than a folder.
    static bool workspaceLooksLikeGitWorktree(const QString &root);

    // Auto-allow answers for the agent's tools. None fails; a negative answer means "ask"
    // (or refuse, or skip), as the caller decides.
    static bool shouldAutoAllowNetwork();
    static bool hostAllowedForFetch(const QUrl &url);
    // Allowlist patterns are written against workspace paths; `workspace` may be null.
    static bool pathAllowedForRead(const QString &path, WorkspaceService *workspace);
    static bool mcpNamespaceAllowed(const QString &ns);
    static bool shouldAutoAllowMcp(const QString &ns);
    // Remembers an exact command the user allowed for the rest of the process. Never stored.
    static void grantSmartCommandSession(const QString &command);
    // Remembers a command prefix the user allowed for the rest of the process: whole words
    // from the start of each simple command, like an allowlist entry without wildcards.
    static void grantSmartCommandPrefixSession(const QString &prefix);
    static QStringList sessionSmartGrants();
    // A granted command, or one whose every simple command passes an entry of the smart
    // allowlist. Texts with substitutions, redirections or groups are never auto-allowed.
    static bool smartCommandAllowed(const QString &command);
    // Whether a repository folder is kept out of the code index.
    static bool repoBlockedByTeamPatterns(const QString &path);

    // The ignore rules every walker of a workspace uses, read from the preferences afresh.
    static IgnoreMatcher::LoadOptions ignoreLoadOptions();
    static IgnoreMatcher loadWorkspaceIgnore(const QString &root);
    // Local or remote alike; without an open workspace only the built-in and global patterns.
    static IgnoreMatcher loadWorkspaceIgnore(WorkspaceService *workspace);

private:
    // The text pattern itself, whatever "leak_detection" says.
    // With `matchInBefore` false a match may begin only in `text`: `before` is looked back on
    // for a word's edge alone.
    static QString redactTextPass(const QString &text, const QString &before, bool keepLines,
                                  bool *redacted = nullptr, bool matchInBefore = true);
};
