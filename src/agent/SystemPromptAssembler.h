#pragma once

#include "agent/EnvInfoProvider.h"
#include "agent/GitStatusProvider.h"
#include "agent/RulesProvider.h"
#include "agent/SkillsProvider.h"
#include "agent/WorkspaceIdentityProvider.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>

class HooksService;
class McpManager;
class WorkspaceService;

enum class PromptContextDensity { Full = 0, Compact = 1 };

struct AssembledPrompt
{
    QString systemMessage;
    QString context; // the sections joined by a blank line
    PromptContextDensity density = PromptContextDensity::Full;
};

// Builds what an agent run sends the model: the system message, the context block of
// workspace sections, and the user turn that wraps the user's text with runtime reminders.
// assemble runs on pool workers while the setters, invalidation and the density flags are
// used from the GUI thread: the shared members sit behind one mutex, held only to copy or
// store them, never while a provider reads the disk.
class SystemPromptAssembler
{
public:
    SystemPromptAssembler();
    SystemPromptAssembler(const SystemPromptAssembler &) = delete;
    SystemPromptAssembler &operator=(const SystemPromptAssembler &) = delete;

    void setWorkspace(WorkspaceService *workspace);
    void setGitService(GitService *git);
    void setMcpManager(McpManager *mcp);
    void setHooksService(HooksService *hooks);
    void setTerminalsFolder(const QString &folder);

    QString workspaceRoot() const;

    AssembledPrompt assemble(const QString &systemOverride, const QString &conversationId,
                             PromptContextDensity density) const;

    // Rules and skills are read once per cache lifetime; a load that an invalidation
    // overtook is used by its own assembly but leaves the cache unloaded.
    void ensureContextLoaded() const;
    void invalidateContextCache();
    bool isContextLoaded() const;

    // For runs without a conversation: the process-wide flag, taken and cleared.
    bool takeForceFullContext();
    // True when the conversation has not taken full context since the last invalidation
    // (or in this process); records that it now has.
    bool takeForceFullContext(const QString &conversationId);
    // The conversation's next run takes full context again (after a summary).
    void requireFullContext(const QString &conversationId);

    QString buildCompactContextNote() const;
    QString buildOpenFileLintsXml() const;
    QString buildConversationStateXml(const QString &conversationId) const;
    QString buildProjectLayoutXml() const;
    // The environment object of every model step; reads no disk once the cache is loaded.
    QJsonObject agentEnvJson() const;

    // ".vorlix/debug/last-assembled-prompt.md" (mode 0600) inside the local workspace root;
    // false when nothing was written.
    bool writeDebugDump(const AssembledPrompt &assembled, const QString &userTurn) const;

    // Trimmed, lower-cased, after the last "/", "_" as "-": contains "gpt-5" or "gpt5".
    static bool isGpt5FamilyModel(const QString &model);
    // AppSettings::aiModel, or the cloud default model when that is empty.
    static QString configuredModel();

    // Called at the start of every rules-and-skills load, outside the lock.
    void setContextLoadHookForTests(std::function<void()> hook);

    // The harness system message, or the override unchanged when it is not blank.
    QString buildSystemMessage(const QString &systemOverride) const;
    QStringList buildComposer2CustomRules() const;

    // The final user message of a run: language lock, mode reminder, task reminder,
    // context, timestamp and the wrapped user text, joined by blank lines.
    static QString buildUserTurnContent(const QString &userText, const QString &context,
                                        const QString &modeReminder);
    // Wraps the text in "user_query" tags unless it already holds the opening tag.
    static QString wrapUserQuery(const QString &text);
    static QString formatTurnTimestamp();
    // "Monday, Dec 14, 2026, 4:05 PM (UTC+3:30)", in the offset that `when` carries.
    static QString formatTurnTimestamp(const QDateTime &when);
    static QString userLanguageStyleReminder(const QString &userText);
    // At most one reminder chosen by keywords of the user's text; empty when none match.
    static QString softTaskReminders(const QString &userText);
    static QString incrementalThinkingReminder(const QString &userText, int step);
    // Tags incremental-thinking reminders so they can be found and removed again.
    static QString incrementalThinkingMarker();
    static QString taskSettledSummaryReminder();

private:
    struct ContextSnapshots
    {
        RulesSnapshot rules;
        SkillsSnapshot skills;
    };
    struct Services
    {
        WorkspaceService *workspace = nullptr;
        McpManager *mcp = nullptr;
        HooksService *hooks = nullptr;
        int tokenLimit = 0;
    };

    Services services() const;
    // Reads rules and skills for the workspace; a remote root reads none of its own.
    ContextSnapshots loadContext(WorkspaceService *workspace) const;
    // The cached snapshots, loaded first when the cache is not loaded.
    ContextSnapshots contextForAssembly() const;

    EnvInfoProvider m_envInfo;
    GitStatusProvider m_gitStatus;
    RulesProvider m_rulesProvider;
    SkillsProvider m_skillsProvider;
    WorkspaceIdentityProvider m_identity;
    WorkspaceService *m_workspace = nullptr;
    McpManager *m_mcp = nullptr;
    HooksService *m_hooks = nullptr;
    int m_agentTokenLimit = 200000;

    mutable QMutex m_cacheMutex;
    mutable bool m_loaded = false;
    bool m_forceFullContext = true;
    // Bumped by every invalidation; a load that began in an older one never marks loaded.
    int m_generation = 1;
    // The generation in which each conversation last took full context.
    QHash<QString, int> m_fullContextGeneration;
    mutable RulesSnapshot m_rules;
    mutable SkillsSnapshot m_skills;
    std::function<void()> m_loadHook;
};
