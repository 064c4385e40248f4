/*
 * Gathers what the model is told on a turn: a system message and a context block of sections
 * joined by blank lines. Rules and skills are read from disk and cached; a generation number,
 * raised by each invalidation, decides whether a finished load may be cached and whether a
 * conversation is due its full context again. One mutex guards the cache, the service pointers and
 * these counters, and it is not held while rules and skills are read. assemble() takes the density
 * from its caller and does not ask takeForceFullContext() itself.
 */
#include "agent/SystemPromptAssembler.h"

#include "core/PrivateFolder.h"

#include "agent/AgentModeStore.h"
#include "agent/FrontMatter.h"
#include "agent/IdeContextStore.h"
#include "agent/SubagentPrompts.h"
#include "agent/SystemPromptHarness.h"
#include "agent/TodoStore.h"
#include "mcp/HooksService.h"
#include "mcp/McpManager.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"
#include "workspace/IFileBackend.h"
#include "workspace/IgnoreMatcher.h"
#include "workspace/PathGuard.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTimeZone>

namespace {

// At most this many open files are fetched for the rules; those without a relative path are then
// dropped, so fewer may be passed on.
constexpr int kOpenFilesForRules = 16;
constexpr int kMaxTodos = 40;
constexpr int kMaxTodoChars = 500;
constexpr int kLayoutMaxEntries = 400;
constexpr int kLayoutMaxChars = 24000;
// Depth counts from 0 at the root, so three levels are listed: "a/", "a/b/" and "a/b/c/". A folder
// on the third level gets its line but isn't opened.
constexpr int kLayoutMaxDepth = 2;

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

// Tests the trimmed text but appends it untrimmed. A blank section would leave a gap, since
// sections are joined with an empty line.
void appendIfNotBlank(QStringList *sections, const QString &text)
{
    if (!isBlank(text))
        sections->append(text);
}

void appendIfNotEmpty(QStringList *sections, const QString &text)
{
    if (!text.isEmpty())
        sections->append(text);
}

// The root of an SSH workspace is a path on its host; the local disk at that path is some
// other folder or none.
bool isRemoteWorkspace(WorkspaceService *workspace)
{
    const IFileBackend *backend = workspace->fileBackend();
    return (backend && backend->isRemote()) || workspace->handle().isSsh();
}

QJsonArray stringArray(const QStringList &values)
{
    return QJsonArray::fromStringList(values);
}

void appendRules(QJsonArray *out, const QList<WorkspaceRule> &rules, const QString &kind)
{
    for (const WorkspaceRule &rule : rules) {
        out->append(QJsonObject{
            {QStringLiteral("full_path"), rule.path},
            {QStringLiteral("content"), rule.content},
            {QStringLiteral("kind"), kind},
            {QStringLiteral("description"), rule.description},
            {QStringLiteral("globs"), stringArray(rule.globs)},
        });
    }
}

QJsonArray skillsArray(const QList<SkillItem> &items)
{
    QJsonArray out;
    for (const SkillItem &item : items) {
        out.append(QJsonObject{
            {QStringLiteral("full_path"), item.path},
            {QStringLiteral("description"), item.description},
            {QStringLiteral("disable_model_invocation"), item.disableModelInvocation},
            {QStringLiteral("globs"), stringArray(item.globs)},
        });
    }
    return out;
}

QString hooksXml(const HooksService &hooks, int commandCount)
{
    QString out = QStringLiteral(
        "<hooks_context description=\"Configured hooks may observe, block, or inject context. "
        "Treat deny outcomes as authoritative.\">\n");
    out += QStringLiteral("<command_count>%1</command_count>\n").arg(commandCount);
    for (const QString &event : hooks.registeredEvents())
        out += QStringLiteral("<event>%1</event>\n").arg(event.toHtmlEscaped());
    return out + QStringLiteral("</hooks_context>");
}

QString docsXml(const AppSettings &settings)
{
    const QStringList urls = settings.listPref(QStringLiteral("docs_urls"));
    if (urls.isEmpty())
        return QString();
    QString out = QStringLiteral("<docs description=\"User-configured documentation sources.\">\n");
    for (const QString &url : urls)
        out += QStringLiteral("<doc_url>%1</doc_url>\n").arg(url.toHtmlEscaped());
    return out + QStringLiteral("</docs>");
}

// Only "last_used" and "cloud" produce a section; other values give an empty string, which the
// caller drops. Within the section the network mode and environment lines are written
// unconditionally, the rest only when set. With null settings just the last_ssh line is lost.
QString agentEnvironmentXml(const AppSettings *settings)
{
    const QString environment = PrefRuntime::defaultAgentEnvironment();
    const bool lastUsed = environment == QLatin1String("last_used");
    if (!lastUsed && environment != QLatin1String("cloud"))
        return QString();
    QStringList lines;
    const auto addIfSet = [&lines](const QString &form, const QString &value) {
        if (!value.isEmpty())
            lines << form.arg(value.toHtmlEscaped());
    };
    addIfSet(QStringLiteral("<repo>%1</repo>"), PrefRuntime::cloudDefaultRepo());
    addIfSet(QStringLiteral("<base_branch>%1</base_branch>"), PrefRuntime::cloudBaseBranch());
    addIfSet(QStringLiteral("<preferred_model>%1</preferred_model>"), PrefRuntime::cloudDefaultModel());
    lines << QStringLiteral("<network_mode>%1</network_mode>")
                 .arg(PrefRuntime::cloudNetworkMode().toHtmlEscaped());
    lines << QStringLiteral("<environment>%1</environment>").arg(environment.toHtmlEscaped());
    if (lastUsed && settings)
        addIfSet(QStringLiteral("<last_ssh>%1</last_ssh>"), settings->lastSshTarget());
    return QStringLiteral("<agent_environment>\n%1\n</agent_environment>")
        .arg(lines.join(QLatin1Char('\n')));
}

// State of one listing, shared by all levels of the recursion so that the limits hold for the
// whole tree and not for each folder. It is filled by position in buildProjectLayoutXml(), so the
// order of the fields matters.
struct LayoutWalk
{
    IgnoreMatcher matcher;
    QStringList lines;
    qsizetype chars = 0;
    int entries = 0;
    // Empty while the walk goes on, then the name of the limit that was hit. It doubles as the
    // stop signal that makes each level of the recursion return.
    QString truncated;

    // Goes depth first, so a folder's contents follow its line directly. prefix is the path below
    // the workspace root, because the ignore matcher is asked about relative paths; it is empty at
    // the root itself.
    void walk(const QString &folder, const QString &prefix, int depth)
    {
        if (!truncated.isEmpty())
            return;
        // No Hidden filter is given, so Qt leaves hidden entries out before the ignore rules are
        // asked. Sorting gives the same listing for the same tree, with folders before files.
        const QFileInfoList infos = QDir(folder).entryInfoList(
            QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::DirsFirst);
        const QString indent(depth * 2, QLatin1Char(' '));
        for (const QFileInfo &info : infos) {
            if (!truncated.isEmpty())
                return;
            const QString name = info.fileName();
            const QString relative = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
            // A link to a folder is listed as a file and never followed.
            const bool isDir = info.isDir() && !info.isSymLink();
            const QString matchPath = IgnoreMatcher::posixPath(relative);
            // An ignored folder isn't walked, so nothing beneath it is listed, whatever the
            // matcher would say of a deeper path.
            if (matcher.ignores(matchPath, isDir) || (isDir && matcher.ignoresDirectory(matchPath)))
                continue;
            // Tested before counting, so a tree of exactly 400 listed entries ends without the
            // mark; the 401st sets it and isn't listed.
            if (entries >= kLayoutMaxEntries) {
                truncated = QStringLiteral("max_entries");
                return;
            }
            ++entries;
            // A name is data: it may not open a tag of its own.
            const QString line = indent + FrontMatter::escapeXml(name) + (isDir ? QStringLiteral("/") : QString());
            lines << line;
            // The extra one is for the newline that joins the lines: "main.cpp" at depth 1 costs 2
            // + 8 + 1 = 11. The limit is tested after the line is added, so the line that crosses
            // 24000 stays in.
            chars += line.size() + 1;
            if (chars > kLayoutMaxChars) {
                truncated = QStringLiteral("max_chars");
                return;
            }
            if (isDir && depth < kLayoutMaxDepth)
                walk(info.absoluteFilePath(), relative, depth + 1);
        }
    }
};

} // namespace

SystemPromptAssembler::SystemPromptAssembler() = default;

// The invalidation must follow the pointer change: a load still running for the old workspace then
// holds an outdated generation and isn't cached. The other way round, a load could start between
// the two steps and store the old workspace's rules as current. The lock is closed first because
// invalidateContextCache() takes it again.
void SystemPromptAssembler::setWorkspace(WorkspaceService *workspace)
{
    {
        QMutexLocker lock(&m_cacheMutex);
        m_workspace = workspace;
    }
    m_envInfo.setWorkspace(workspace);
    m_gitStatus.setWorkspace(workspace);
    m_identity.setWorkspace(workspace);
    invalidateContextCache();
}

void SystemPromptAssembler::setGitService(GitService *git)
{
    m_gitStatus.setGitService(git);
}

void SystemPromptAssembler::setMcpManager(McpManager *mcp)
{
    QMutexLocker lock(&m_cacheMutex);
    m_mcp = mcp;
}

void SystemPromptAssembler::setHooksService(HooksService *hooks)
{
    QMutexLocker lock(&m_cacheMutex);
    m_hooks = hooks;
}

void SystemPromptAssembler::setTerminalsFolder(const QString &folder)
{
    m_envInfo.setTerminalsFolder(folder);
}

void SystemPromptAssembler::setContextLoadHookForTests(std::function<void()> hook)
{
    QMutexLocker lock(&m_cacheMutex);
    m_loadHook = std::move(hook);
}

// Copies the pointers and the token limit in one locked step, so a caller works with one
// consistent set. The objects are used after the lock is gone and must outlive that use.
SystemPromptAssembler::Services SystemPromptAssembler::services() const
{
    QMutexLocker lock(&m_cacheMutex);
    return Services{m_workspace, m_mcp, m_hooks, m_agentTokenLimit};
}

QString SystemPromptAssembler::workspaceRoot() const
{
    WorkspaceService *workspace = services().workspace;
    return workspace ? workspace->root() : QString();
}

// Reads the disk without storing anything in the cache; that is left to the caller. With a null or
// remote workspace the root stays empty, so the rules are empty and the skills provider is asked
// with an empty root.
SystemPromptAssembler::ContextSnapshots
SystemPromptAssembler::loadContext(WorkspaceService *workspace) const
{
    std::function<void()> hook;
    {
        // The hook is copied here and run outside the lock, so it can call
        // invalidateContextCache() in the middle of a load without blocking on the mutex.
        QMutexLocker lock(&m_cacheMutex);
        hook = m_loadHook;
    }
    if (hook)
        hook();
    // A remote workspace has no rules of its own here, and only the user's skills.
    QString root;
    if (workspace && !isRemoteWorkspace(workspace))
        root = workspace->root();
    ContextSnapshots loaded;
    if (!root.isEmpty())
        loaded.rules = m_rulesProvider.load(root);
    loaded.skills = m_skillsProvider.load(root);
    return loaded;
}

// Loads without holding the lock, so other callers don't wait for the disk. Two threads may
// therefore load at once; if the generation is unchanged both store their result, and the later
// one stands.
SystemPromptAssembler::ContextSnapshots SystemPromptAssembler::contextForAssembly() const
{
    int generation = 0;
    WorkspaceService *workspace = nullptr;
    {
        QMutexLocker lock(&m_cacheMutex);
        if (m_loaded)
            return ContextSnapshots{m_rules, m_skills};
        generation = m_generation;
        workspace = m_workspace;
    }
    ContextSnapshots loaded = loadContext(workspace);
    // Say the generation was 4 when the load began. Still 4, the snapshots are stored; raised to 5
    // meanwhile, they are returned but not stored.
    QMutexLocker lock(&m_cacheMutex);
    // A load that an invalidation overtook may have read the files before the change: its
    // own assembly uses it, but it is not cached, so the next assembly reads the disk again.
    if (m_generation == generation) {
        m_rules = loaded.rules;
        m_skills = loaded.skills;
        m_loaded = true;
    }
    return loaded;
}

// If an invalidation overtakes the load, the cache can still be unloaded on return, so a caller
// can't count on isContextLoaded() afterwards.
void SystemPromptAssembler::ensureContextLoaded() const
{
    contextForAssembly();
}

// Raising the generation does two jobs: it keeps a running load out of the cache, and it makes
// conversations recorded under an earlier number due for full context. The separate flag serves
// callers without a conversation id.
void SystemPromptAssembler::invalidateContextCache()
{
    {
        QMutexLocker lock(&m_cacheMutex);
        m_loaded = false;
        ++m_generation;
        m_forceFullContext = true;
        m_rules = RulesSnapshot();
        m_skills = SkillsSnapshot();
    }
    m_identity.invalidate();
}

bool SystemPromptAssembler::isContextLoaded() const
{
    QMutexLocker lock(&m_cacheMutex);
    return m_loaded;
}

// Reading clears the flag, so one invalidation yields true at most once here.
bool SystemPromptAssembler::takeForceFullContext()
{
    QMutexLocker lock(&m_cacheMutex);
    const bool force = m_forceFullContext;
    m_forceFullContext = false;
    return force;
}

// Keeps a record for each conversation, so one taking its answer doesn't use up another's. At
// generation 3 a new conversation reads 0, gets true and is recorded with 3; its next call
// compares 3 with 3 and gets false, until an invalidation makes the number 4. The flag for callers
// without an id is cleared on the way.
bool SystemPromptAssembler::takeForceFullContext(const QString &conversationId)
{
    if (conversationId.isEmpty())
        return takeForceFullContext();
    QMutexLocker lock(&m_cacheMutex);
    m_forceFullContext = false;
    const bool force = m_fullContextGeneration.value(conversationId, 0) != m_generation;
    m_fullContextGeneration.insert(conversationId, m_generation);
    return force;
}

// Without its record the conversation reads as 0 in takeForceFullContext(), which differs from any
// generation but 0, so full context is due again for it alone.
void SystemPromptAssembler::requireFullContext(const QString &conversationId)
{
    QMutexLocker lock(&m_cacheMutex);
    m_fullContextGeneration.remove(conversationId);
}

// The model in the settings wins; if it is blank, or there are no settings, the cloud default
// applies. The result may still be empty, which isGpt5FamilyModel() answers with false.
QString SystemPromptAssembler::configuredModel()
{
    QString model;
    if (AppSettings *settings = PrefRuntime::settings())
        model = settings->aiModel().trimmed();
    if (model.isEmpty())
        model = PrefRuntime::cloudDefaultModel();
    return model;
}

// Only the part after the last "/" counts, so a prefix can't cause a match. "vendor/GPT_5_mini"
// becomes "gpt-5-mini" and matches; "gpt5" without a hyphen is tested separately. As this is a
// substring test, suffixes don't matter.
bool SystemPromptAssembler::isGpt5FamilyModel(const QString &model)
{
    QString id = model.trimmed().toLower();
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        id = id.mid(slash + 1);
    id.replace(QLatin1Char('_'), QLatin1Char('-'));
    return id.contains(QLatin1String("gpt-5")) || id.contains(QLatin1String("gpt5"));
}

// The order of the appends is the order of the text. What stands before the density test goes out
// in both densities; what stands in the full branch is replaced by a short note in a compact turn.
AssembledPrompt SystemPromptAssembler::assemble(const QString &systemOverride,
                                                const QString &conversationId,
                                                PromptContextDensity density) const
{
    const ContextSnapshots context = contextForAssembly();
    const Services svc = services();
    const QString root = svc.workspace ? svc.workspace->root() : QString();

    AssembledPrompt out;
    out.systemMessage = buildSystemMessage(systemOverride);
    out.density = density;

    const QString gitXml = m_gitStatus.buildGitStatusXml();
    EnvInfoSnapshot env = m_envInfo.gather();
    // The git text decides the flag, whatever gather() set, so the user info and the git section
    // agree. This must happen before buildUserInfoXml() reads env.
    env.isGitRepo = !gitXml.isEmpty();

    QStringList sections;
    sections << m_envInfo.buildUserInfoXml(env);
    const bool gpt5 = isGpt5FamilyModel(configuredModel());
    sections << SystemPromptHarness::inlineLineNumbersXml(gpt5, gpt5)
             << SystemPromptHarness::makingCodeChangesXml(gpt5);
    if (gpt5)
        sections << SystemPromptHarness::editingConstraintsXml();

    IdeContextStore *ide = IdeContextStore::instance();
    appendIfNotBlank(&sections, ide->buildXml());
    appendIfNotBlank(&sections, buildOpenFileLintsXml());
    appendIfNotEmpty(&sections, gitXml);
    appendIfNotBlank(&sections, buildProjectLayoutXml());
    appendIfNotBlank(&sections, m_identity.buildXml());

    if (density == PromptContextDensity::Compact) {
        sections << buildCompactContextNote();
    } else {
        QStringList openFiles;
        for (const IdeOpenFile &file : ide->openFiles(kOpenFilesForRules)) {
            if (!file.relativePath.isEmpty())
                openFiles << file.relativePath;
        }
        appendIfNotBlank(&sections, m_rulesProvider.buildRulesXml(context.rules, openFiles));
        appendIfNotBlank(&sections, m_skillsProvider.buildCatalog(context.skills.items, svc.tokenLimit,
                                                                  QStringLiteral("Read")));
        if (svc.mcp)
            appendIfNotBlank(&sections, svc.mcp->mcpInstructionsXml());
        appendIfNotBlank(&sections, SubagentPrompts::catalogXml(root));
        if (svc.hooks) {
            const int commands = svc.hooks->commandCount();
            if (commands > 0)
                sections << hooksXml(*svc.hooks, commands);
        }
        if (AppSettings *settings = PrefRuntime::settings()) {
            appendIfNotBlank(&sections, docsXml(*settings));
            appendIfNotBlank(&sections, agentEnvironmentXml(settings));
        }
    }

    if (!conversationId.isEmpty()) {
        AgentModeStore *modes = AgentModeStore::instance();
        // The store gets the root before its mode, plan and touched files are read below.
        if (svc.workspace)
            modes->setWorkspaceRoot(root);
        appendIfNotBlank(&sections, buildConversationStateXml(conversationId));
        if (modes->mode(conversationId) == QLatin1String("plan"))
            sections << modes->planModeGuardrailsXml();
    }

    out.context = sections.join(QStringLiteral("\n\n"));
    return out;
}

// The text says that the sections it lists are current, so they must stay in the part of
// assemble() that both densities share. Moving one into the full branch would make the note
// untrue.
QString SystemPromptAssembler::buildCompactContextNote() const
{
    return QStringLiteral(
        "<context_note density=\"compact\">Full workspace rules and skill catalogs were given "
        "earlier in this conversation (or will be given again after a context change); keep "
        "using them. Read an always-applied rule, an AGENTS.md or a skill body you need with "
        "the Read tool at its absolute path. The live sections of this turn (user info, project "
        "layout, workspace identity, open files, linter errors, git status) are current."
        "</context_note>");
}

QString SystemPromptAssembler::buildOpenFileLintsXml() const
{
    return IdeContextStore::instance()->buildLintsXml();
}

QString SystemPromptAssembler::buildConversationStateXml(const QString &conversationId) const
{
    if (isBlank(conversationId))
        return QString();
    AgentModeStore *modes = AgentModeStore::instance();
    QStringList lines;
    lines << QStringLiteral("  <mode>%1</mode>").arg(modes->mode(conversationId).toHtmlEscaped());

    const QJsonArray todos = TodoStore::instance()->todos(conversationId);
    if (!todos.isEmpty()) {
        QString block = QStringLiteral("  <todos>\n");
        for (qsizetype i = 0; i < todos.size() && i < kMaxTodos; ++i) {
            const QJsonObject todo = todos.at(i).toObject();
            block += QStringLiteral("    [%1] %2")
                         .arg(todo.value(QStringLiteral("status"))
                                  .toString(QStringLiteral("pending"))
                                  .toHtmlEscaped(),
                              todo.value(QStringLiteral("content"))
                                  .toString()
                                  .left(kMaxTodoChars)
                                  .toHtmlEscaped());
            const QString id = todo.value(QStringLiteral("id")).toString();
            if (!id.isEmpty())
                block += QStringLiteral(" (id=%1)").arg(id.toHtmlEscaped());
            block += QLatin1Char('\n');
        }
        lines << block + QStringLiteral("  </todos>");
    }

    // Added without escaping, unlike the values around it, because it arrives as XML and its tags
    // must survive.
    const QString plan = modes->currentPlanSidecarXml(conversationId).trimmed();
    if (!plan.isEmpty())
        lines << plan;

    const QJsonArray touched = modes->filesTouched(conversationId);
    if (!touched.isEmpty()) {
        QString block = QStringLiteral("  <files_touched>\n");
        for (const QJsonValue &value : touched) {
            const QJsonObject entry = value.toObject();
            const QString path = entry.value(QStringLiteral("path")).toString();
            const QString op = entry.value(QStringLiteral("op")).toString();
            // A line needs both values, so a half-filled entry is skipped; if that leaves none,
            // the element is still written, without lines.
            if (path.isEmpty() || op.isEmpty())
                continue;
            block += QStringLiteral("    %1 \u2014 %2\n").arg(path.toHtmlEscaped(), op.toHtmlEscaped());
        }
        lines << block + QStringLiteral("  </files_touched>");
    }
    return QStringLiteral("<conversation_state>\n%1\n</conversation_state>")
        .arg(lines.join(QLatin1Char('\n')));
}

QString SystemPromptAssembler::buildProjectLayoutXml() const
{
    WorkspaceService *workspace = services().workspace;
    if (!workspace || !workspace->isOpen() || isRemoteWorkspace(workspace))
        return QString();
    const QString root = workspace->root();
    if (root.isEmpty())
        return QString();

    LayoutWalk layout{IgnoreMatcher::loadFromWorkspace(root), {}, 0, 0, {}};
    layout.lines << QStringLiteral("<project_layout>")
                 << QStringLiteral(
                        "Snapshot of the workspace's file structure, taken at the start of the "
                        "conversation. It may leave out ignored or oversized paths; use it to "
                        "orient yourself before deeper searches, not as a complete inventory.")
                 << FrontMatter::escapeXml(QDir::toNativeSeparators(root));
    // The heading lines count toward the 24000 characters, so the walk starts with what is left.
    // The truncation mark and the closing tag come after the walk and are not counted, so the
    // element is closed even when a limit was hit.
    for (const QString &line : std::as_const(layout.lines))
        layout.chars += line.size() + 1;
    layout.walk(root, QString(), 0);
    if (!layout.truncated.isEmpty())
        layout.lines << QStringLiteral("\u2026 (truncated: %1)").arg(layout.truncated);
    layout.lines << QStringLiteral("</project_layout>");
    return layout.lines.join(QLatin1Char('\n'));
}

// Reads the cache but doesn't fill it: a load made here is used for this result and dropped, so
// the next assembly still does its own.
QJsonObject SystemPromptAssembler::agentEnvJson() const
{
    const EnvInfoSnapshot env = m_envInfo.gather();
    const QString project = env.workspacePath.trimmed();
    QString terminals = env.terminalsFolder.trimmed();
    // A workspace at "/work/app" with no terminals folder set gives "/work/app/terminals"; without
    // a project the value stays empty.
    if (terminals.isEmpty() && !project.isEmpty())
        terminals = QDir(project).filePath(QStringLiteral("terminals"));
    const QString transcripts = project.isEmpty()
        ? QString()
        : QDir(project).filePath(QStringLiteral("agent-transcripts"));

    ContextSnapshots context;
    bool loaded = false;
    WorkspaceService *workspace = nullptr;
    {
        // Snapshots and flag are copied under one lock, so an invalidation in between can't pair
        // emptied snapshots with a flag that still says loaded.
        QMutexLocker lock(&m_cacheMutex);
        context = ContextSnapshots{m_rules, m_skills};
        loaded = m_loaded;
        workspace = m_workspace;
    }
    // Only before the first assembly (or right after an invalidation) is the disk read
    // here; a loaded cache that holds no rules stays empty.
    if (!loaded && !project.isEmpty())
        context = loadContext(workspace);

    QJsonArray rules;
    appendRules(&rules, context.rules.alwaysRules, QStringLiteral("always"));
    appendRules(&rules, context.rules.repoRules, QStringLiteral("repo"));
    appendRules(&rules, context.rules.requestableRules, QStringLiteral("requestable"));

    // Separators are made alike and letter case is ignored, so on Windows "C:\Work" equals
    // "c:/work". An empty project doesn't count as home.
    const QString home = QDir::fromNativeSeparators(QDir::homePath());
    const bool isHome = !project.isEmpty()
        && QDir::fromNativeSeparators(project).compare(home, Qt::CaseInsensitive) == 0;

    return QJsonObject{
        {QStringLiteral("os_version"), env.osVersion},
        {QStringLiteral("shell"), env.shell.isEmpty() ? QStringLiteral("bash") : env.shell},
        {QStringLiteral("project_folder"), project},
        {QStringLiteral("workspace_paths"),
         project.isEmpty() ? QJsonArray() : QJsonArray{project}},
        {QStringLiteral("sandbox_enabled"), false},
        {QStringLiteral("terminals_folder"), terminals},
        {QStringLiteral("agent_transcripts_folder"), transcripts},
        {QStringLiteral("time_zone"), QString::fromUtf8(QTimeZone::systemTimeZoneId())},
        {QStringLiteral("is_working_dir_home_dir"), isHome},
        {QStringLiteral("process_working_directory"), project},
        {QStringLiteral("rules"), rules},
        {QStringLiteral("agent_skills"), skillsArray(context.skills.items)},
        {QStringLiteral("git_repo"), m_gitStatus.gitRepoInfo()},
        {QStringLiteral("project_folder_layout"), project},
    };
}

// Returns false for a missing or remote workspace, a refused path or a failed write. The link test
// comes before the folder is made, so a refused path doesn't leave a new folder on the far side of
// a link.
bool SystemPromptAssembler::writeDebugDump(const AssembledPrompt &assembled,
                                           const QString &userTurn) const
{
    WorkspaceService *workspace = services().workspace;
    if (!workspace || isRemoteWorkspace(workspace))
        return false;
    const QString root = workspace->root();
    if (root.isEmpty())
        return false;
    // Empty when the root doesn't exist, which the test below treats as a refusal.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString folder = QDir(root).filePath(QStringLiteral(".vorlix/debug"));
    const QString path = QDir(folder).filePath(QStringLiteral("last-assembled-prompt.md"));
    // Neither a linked folder nor a link at the file's name may carry the prompt (rules,
    // terminal lines, git status) out of the workspace.
    if (canonicalRoot.isEmpty()
        || !PathGuard::pathInsideRoot(PathGuard::resolveExistingCanonical(path), canonicalRoot)
        || QFileInfo(path).isSymLink())
        return false;
    if (!PrivateFolder::make(folder))
        return false;

    // Heading and body go in by one arg() call, so prompt text that contains "%2" is written
    // unchanged.
    const auto fenced = [](const QString &heading, const QString &body) {
        return QStringLiteral("## %1\n\n```\n%2\n```\n").arg(heading, body);
    };
    QString text = QStringLiteral("# Vorlix assembled prompt dump\n\n");
    text += QStringLiteral("density: %1\n\n")
                .arg(assembled.density == PromptContextDensity::Compact ? QStringLiteral("compact")
                                                                       : QStringLiteral("full"));
    text += fenced(QStringLiteral("system"), assembled.systemMessage) + QLatin1Char('\n');
    text += fenced(QStringLiteral("context"), assembled.context) + QLatin1Char('\n');
    if (!isBlank(userTurn))
        text += fenced(QStringLiteral("user turn"), userTurn);

    const QByteArray bytes = text.toUtf8();
    QSaveFile file(path);
    // The chain stops at the first failure and its order matters: access is narrowed to the owner
    // before the prompt is written, not after. QSaveFile writes to a temporary file and replaces
    // the old dump only at commit(), so a failed or short write leaves the earlier dump whole.
    const bool ok = file.open(QIODevice::WriteOnly)
                    && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                    && file.write(bytes) == bytes.size() && file.commit();
    if (!ok)
        file.cancelWriting();
    return ok;
}
