/*
 * Runs named tools through one pipeline. invoke() looks the tool up, checks and normalises its
 * arguments, gates the call on permissions, capabilities and hooks, then executes it here or on a
 * remote host. The working values of a call travel in one Invocation; a step that ends the call
 * early returns a Verdict, and finish() turns that or the tool's own outcome into the redacted,
 * measured, recorded and published result. The tool table, its caches, the active calls and the
 * remote endpoint are shared state under m_mutex, which is released before a tool, a hook or the
 * host is called.
 */
#include "tools/ToolRegistry.h"

#include "core/AppLog.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "settings/PrefRuntime.h"
#include "tools/IToolHooks.h"
#include "tools/IToolPermissions.h"
#include "tools/SmartModeResults.h"
#include "tools/ToolArgumentNormalization.h"
#include "tools/ToolHost.h"
#include "tools/ToolJsonSchema.h"
#include "tools/ToolOutputSpill.h"
#include "tools/ToolSecrets.h"
#include "tools/ToolUtils.h"
#include "workspace/FileNameBytes.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceCapabilities.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QUuid>

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Limit handed to the separate cancel request, which both cancel() and a timed-out host call send,
// so a silent host costs the caller little extra time.
constexpr int kRemoteCancelTimeoutMs = 3000;
// Floor and margin of remoteTransportTimeoutMs(): the transport has to outlast the tool's own
// limit, or the host's timeout answer would be lost on the way.
constexpr int kRemoteMinTransportMs = 8000;
constexpr int kRemoteTransportSlackMs = 2000;
// Stands in for a tool's default limit when the call names none and the tool is not found in the
// table; with the margin it gives 32000 ms of transport.
constexpr int kUnresolvedToolTimeoutMs = 30000;
// Handed to the before-hooks and again to the after-hooks, so one call can use this budget twice
// on top of the tool's own time.
constexpr int kHookTimeoutMs = 8000;

// Every text the pipeline itself writes into a result, a log line or an approval ask.
namespace Texts {
// The numbered placeholders are filled by arg() in the order of its parameters, so a text that
// gains, loses or reorders one has to change together with its user.
const char kUnknownTool[] = "Unknown tool: %1";
const char kPermissionNotAllowed[] = "Permission '%1' is not allowed (%2)";
// The two block reasons do more than inform: permissionDenialResult() takes a non-empty reason as
// the mark of a call that auto-review may turn back.
const char kShellBlockReason[] = "Auto-review: shell command requires approval before running.";
const char kNetworkBlockReason[] = "Auto-review: network access requires approval before running.";
const char kShellTitle[] = "Shell needs approval";
const char kNetworkTitle[] = "Network access";
const char kDeleteTitle[] = "Delete file?";
const char kWriteTitle[] = "Write file?";
const char kPushTitle[] = "Git push?";
const char kBlockedByHook[] = "Blocked by hook";
const char kHookAsks[] = "A hook asks for approval before this tool runs.";
const char kHookAsksTitle[] = "Hook asks for approval";
const char kCapabilityMissing[] = "Workspace does not provide capability '%1'";
const char kStartLogLine[] = "tool start name=%1 request=%2 input_bytes=%3";
const char kUnknownException[] = "Tool execution threw an unknown exception";
const char kCancelled[] = "Tool execution was cancelled";
const char kTimedOut[] = "Tool execution timed out";
} // namespace Texts

// Reads one character per byte, so the texts above have to stay within Latin-1; a UTF-8 sequence
// would come out as several wrong characters.
QString text(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

// Runs `m_fn` once: on leaving the scope in any way, or earlier through runNow().
template <typename Fn>
class ScopeExit
{
public:
    explicit ScopeExit(Fn fn) : m_fn(std::move(fn)) {}
    ~ScopeExit() { runNow(); }
    // A copy would carry its own active flag and run the function a second time.
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;
    void runNow()
    {
        // The flag drops before the function runs, so further calls do nothing. invoke() counts on
        // this: on its normal path it calls runNow() twice and then the destructor runs.
        if (m_active) {
            m_active = false;
            m_fn();
        }
    }

private:
    Fn m_fn;
    bool m_active = true;
};

// Which calls a remote host runs while an endpoint is set: everything bound to the
// workspace. The agent's own tools, the desktop's MCP servers and computer use act on
// state that exists only in this process.
bool runsOnHost(const ToolDefinition &definition)
{
    // This is a list of exceptions: a category not named here goes to the host. A new category
    // whose state lives in this process has to be added, or its tools would run on the wrong side.
    return definition.category != QLatin1String("agent") && definition.category != QLatin1String("mcp")
        && definition.category != QLatin1String("computer");
}

QString argumentText(const QJsonObject &arguments, const char *key)
{
    // A missing key and a value that is not a string both give an empty string, so a number under
    // `path` reads as no path at all.
    return arguments.value(QLatin1String(key)).toString();
}

// Settles the lifecycle by precedence: cancellation first, then timeout, each taken from the
// verdict or from the error category, then success, then failure. A Failed verdict whose error
// category is "timeout", as a host may send, therefore ends as TimedOut.
ToolLifecycle finalLifecycle(const ToolResult &result, ToolLifecycle verdict)
{
    if (verdict == ToolLifecycle::Cancelled || result.error.category == QLatin1String("cancelled"))
        return ToolLifecycle::Cancelled;
    if (verdict == ToolLifecycle::TimedOut || result.error.category == QLatin1String("timeout"))
        return ToolLifecycle::TimedOut;
    if (result.ok)
        return ToolLifecycle::Completed;
    // Created and Running are not end states; a failed result still carrying one takes the
    // verdict, while another state set on the result is kept.
    const ToolLifecycle own = result.metadata.lifecycle;
    return own == ToolLifecycle::Created || own == ToolLifecycle::Running ? verdict : own;
}

// Reads the cancelled and timedOut flags, so finish() has to set them before asking for the event
// type.
const char *endEventType(const ToolResult &result)
{
    if (result.ok)
        return EventTypes::ToolCompleted;
    if (result.metadata.cancelled)
        return EventTypes::ToolCancelled;
    if (result.metadata.timedOut)
        return EventTypes::ToolTimedOut;
    return EventTypes::ToolFailed;
}

// A denied permission the user's settings allow all the same.
bool allowedWithoutAsking(const QString &permission, const ToolDefinition &definition,
                          const QJsonObject &arguments)
{
    const QString &toolName = definition.name;
    if (permission == QLatin1String("network.access")) {
        // Goes from the broad setting to the narrow ones: all network access, then web search,
        // then MCP by the namespace the call names.
        if (PrefRuntime::shouldAutoAllowNetwork())
            return true;
        if (toolNamesEquivalent(toolName, QStringLiteral("WebSearch"))
            && PrefRuntime::autoAcceptWebSearch())
            return true;
        // These three spellings are compared exactly, case included, unlike the WebSearch test
        // above, which goes through toolNamesEquivalent().
        const bool mcpTool = toolName == QLatin1String("CallDynamicTool")
            || toolName == QLatin1String("Mcp") || toolName == QLatin1String("MCP");
        return mcpTool && PrefRuntime::shouldAutoAllowMcp(argumentText(arguments, "namespace"));
    }
    // Only a tool that runs its `command` is judged by it; another tool could carry a
    // harmless one beside what it really does.
    if (permission == QLatin1String("terminal.execute") && definition.commandArgumentRuns) {
        const QString command = argumentText(arguments, "command");
        // Either answer is enough: the user's settings accept the command, or it is recognised as
        // one that just reads.
        return PrefRuntime::smartCommandAllowed(command) || ToolHost::isReadOnlyCommand(command);
    }
    // Other permissions, such as fs.write, fs.delete and git.push, have no exception here, so a
    // denial by the permission engine stands.
    return false;
}

// Leaves the key out altogether when there is no value, so a reader of the details can test for
// its presence.
void insertIfNotEmpty(QJsonObject &object, const char *key, const QString &value)
{
    if (!value.isEmpty())
        object.insert(QLatin1String(key), value);
}

// What the caller needs to put the question to the user.
// The text a tool will type into a session, with control characters spelled out.
QString visibleTyping(const QJsonObject &arguments)
{
    // `chars` wins; `input` is read when `chars` is missing, empty or not a string.
    QString typed = argumentText(arguments, "chars");
    if (typed.isEmpty())
        typed = argumentText(arguments, "input");
    QString out;
    // Ctrl-C followed by a newline, the units 0x03 and 0x0a, comes out as the six visible
    // characters \x03\n. The hex form is padded to two digits so that it has a fixed width.
    for (const QChar c : typed) {
        if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// Adds what an approval card needs for the denied permission. A permission that matches no branch
// leaves the details with just the permission and the reason. The shell and network branches alone
// set smart_mode_block_reason, which permissionDenialResult() reads back.
void addInteractionKeys(QJsonObject &details, const QString &permission, const QString &toolName,
                        const QJsonObject &arguments, bool commandArgumentRuns)
{
    // The tool name counts as well as the permission: the tool Shell gets the shell card even when
    // the permission denied is another one, because this branch is tested first.
    if (permission == QLatin1String("terminal.execute") || toolName == QLatin1String("Shell")) {
        details.insert(QStringLiteral("interaction"), QStringLiteral("smart_mode"));
        details.insert(QStringLiteral("smart_mode_block_reason"), text(Texts::kShellBlockReason));
        // The card shows what will run: a `command` only of a tool that runs it, never one
        // the model put beside something else.
        details.insert(QStringLiteral("command"),
                       commandArgumentRuns ? argumentText(arguments, "command") : QString());
        details.insert(QStringLiteral("description"), argumentText(arguments, "description"));
        if (!commandArgumentRuns && toolName == QLatin1String("WriteShellStdin")) {
            // What is typed is what runs; the card names the session it goes to.
            const QString shellId = argumentText(arguments, "shell_id").trimmed();
            const QString typed = visibleTyping(arguments);
            // Looked up by session id instead of being read from the arguments, so the card names
            // the command the session was found under and not a claim made by the model.
            const QString session = ToolHost::shellSessionCommand(shellId);
            // insert() replaces a value already present. The empty `command` and the description
            // put in above are overwritten here, so this block has to come after them.
            details.insert(QStringLiteral("command"), typed);
            details.insert(QStringLiteral("stdin"), typed);
            details.insert(QStringLiteral("shell_id"), shellId);
            details.insert(QStringLiteral("session_command"), session);
            details.insert(QStringLiteral("description"),
                           QStringLiteral("Typed into the shell session running `%1`").arg(session));
        }
        details.insert(QStringLiteral("title"), text(Texts::kShellTitle));
    } else if (permission == QLatin1String("network.access")) {
        details.insert(QStringLiteral("interaction"), QStringLiteral("network"));
        details.insert(QStringLiteral("smart_mode_block_reason"), text(Texts::kNetworkBlockReason));
        details.insert(QStringLiteral("title"), text(Texts::kNetworkTitle));
        insertIfNotEmpty(details, "url", argumentText(arguments, "url"));
        insertIfNotEmpty(details, "search_term", argumentText(arguments, "search_term"));
        insertIfNotEmpty(details, "namespace", argumentText(arguments, "namespace"));
        // The argument is called `toolName` but travels as `mcp_tool`, which keeps it apart from
        // the name of the registered tool making the call.
        insertIfNotEmpty(details, "mcp_tool", argumentText(arguments, "toolName"));
        details.insert(QStringLiteral("description"), argumentText(arguments, "description"));
    } else if (permission == QLatin1String("fs.write") || permission == QLatin1String("fs.delete")) {
        const bool remove = permission == QLatin1String("fs.delete");
        details.insert(QStringLiteral("interaction"),
                       remove ? QStringLiteral("fs_delete") : QStringLiteral("fs_write"));
        details.insert(QStringLiteral("title"),
                       text(remove ? Texts::kDeleteTitle : Texts::kWriteTitle));
        QString path = argumentText(arguments, "path");
        // A patch call may carry its paths inside `patches`; the first entry then supplies the
        // path shown. With neither form the key is left out.
        if (path.isEmpty()) {
            const QJsonArray patches = arguments.value(QStringLiteral("patches")).toArray();
            path = patches.isEmpty() ? QString()
                                     : patches.first().toObject().value(QStringLiteral("path")).toString();
        }
        insertIfNotEmpty(details, "path", path);
    } else if (permission == QLatin1String("git.push")) {
        details.insert(QStringLiteral("interaction"), QStringLiteral("git_push"));
        details.insert(QStringLiteral("title"), text(Texts::kPushTitle));
        insertIfNotEmpty(details, "remote", argumentText(arguments, "remote"));
        // `refspec` is used when `branch` is missing or not a string. An empty string in `branch`
        // still counts as given, so no branch key is added then.
        const QJsonValue branch = arguments.value(QStringLiteral("branch"));
        insertIfNotEmpty(details, "branch",
                         branch.isString() ? branch.toString() : argumentText(arguments, "refspec"));
    }
}

// Builds the answer to a refused permission, in one of two forms: a quiet auto-review block the
// model can react to, or a 403 error whose details let the caller ask the user.
ToolResult permissionDenialResult(const QString &permission, const QString &reason,
                                  const ToolDefinition &definition, const QJsonObject &arguments)
{
    const bool ask = reason == QLatin1String("requires_ask");
    QJsonObject details{{QStringLiteral("permission"), permission},
                        {QStringLiteral("reason"), reason}};
    const QString &toolName = definition.name;
    addInteractionKeys(details, permission, toolName, arguments, definition.commandArgumentRuns);
    // Empty for file and git permissions of tools other than Shell, which is why their message
    // falls back to the general text below.
    const QString blockReason = details.value(QStringLiteral("smart_mode_block_reason")).toString();

    // Needed beside the block reason because the tool Shell gets a shell reason for whatever
    // permission was denied. Without this test its refused fs.write would be turned back quietly
    // as well.
    const bool reviewable = permission == QLatin1String("terminal.execute")
        || permission == QLatin1String("network.access");
    // Under auto-review an autonomous call that did not ask for the approval card is turned
    // back to the model quietly; a user who chose "ask" decides every such call.
    if (ask && !blockReason.isEmpty() && reviewable && !PrefRuntime::userDecidesAsks()
        && !wantsSmartModeNativeCard(arguments, blockReason))
        return autoReviewHiddenBlockResult(toolName, blockReason, details);

    // Without a block reason a refused push reads "Permission 'git.push' is not allowed
    // (requires_ask)".
    const QString message = !blockReason.isEmpty()
        ? blockReason
        : text(Texts::kPermissionNotAllowed).arg(permission, reason);
    // The code tells the caller whether asking the user can still change the outcome; a reason
    // other than "requires_ask" is a plain denial.
    const QString code = ask ? QStringLiteral("permission_requires_ask")
                             : QStringLiteral("permission_denied");
    return ToolResult::fail(403, makeToolError(code, message, QStringLiteral("permission"), details, false));
}

} // namespace

// Each of the three services may be null. Without a permission engine the permission step is
// skipped, without an event bus nothing is published, and without a workspace service a required
// capability counts as missing.
ToolRegistry::ToolRegistry(IToolPermissions *permissionEngine, EventBus *eventBus,
                           WorkspaceService *workspaceService, QObject *parent)
    : QObject(parent)
    , m_permissionEngine(permissionEngine)
    , m_eventBus(eventBus)
    , m_workspaceService(workspaceService)
{
}

ToolRegistry::~ToolRegistry()
{
    clearRemoteEndpoint();
}

void ToolRegistry::setHooksService(IToolHooks *hooks)
{
    // Calls on other threads read the pointer through hooksService(), so it is written under the
    // same lock.
    QMutexLocker lock(&m_mutex);
    m_hooksService = hooks;
}

// Takes ownership in each case: a tool refused for a blank or taken name is destroyed before the
// caller gets false back.
bool ToolRegistry::registerTool(std::unique_ptr<ITool> tool)
{
    if (!tool)
        return false;
    // Asked before locking: a tool's definition() may itself use the registry.
    const ToolDefinition def = tool->definition();
    if (def.name.trimmed().isEmpty()) {
        AppLog::error(QStringLiteral("Rejected tool with empty name"));
        return false;
    }
    // Built outside the lock so a refused tool is also destroyed outside it.
    std::shared_ptr<ITool> shared(std::move(tool));
    bool duplicate = false;
    {
        QMutexLocker lock(&m_mutex);
        // Aliases live in the same table, so a tool cannot take the name of an alias either. The
        // comparison is exact; a name differing just in case is accepted as a second key.
        if (m_tools.contains(def.name)) {
            duplicate = true;
        } else {
            m_tools.insert(def.name, shared);
            // This copy feeds the catalog. The function schemas and the calls themselves ask the
            // tool for its definition again.
            m_definitions.insert(def.name, def);
            // All three caches depend on the whole table. Raising the counter also tells a catalog
            // being built outside the lock that it is out of date and must not be stored.
            m_schemaCache.clear();
            m_catalogCache.reset();
            m_catalogTextCache.reset();
            ++m_registrations;
        }
    }
    if (duplicate) {
        AppLog::error(QStringLiteral("Rejected duplicate tool registration: %1").arg(def.name));
        return false;
    }
    return true;
}

// An alias is a second key to the same tool object. It can be called and offered like a registered
// name, but m_aliases keeps it out of the catalog. False means a blank name, an alias equal to its
// target, a name already taken or a target that cannot be found.
bool ToolRegistry::registerAlias(const QString &alias, const QString &target)
{
    const QString name = alias.trimmed();
    const QString targetName = target.trimmed();
    if (name.isEmpty() || targetName.isEmpty() || name == targetName)
        return false;
    QMutexLocker lock(&m_mutex);
    if (m_tools.contains(name))
        return false;
    // Uses the lookup that expects the lock to be held already. Its loose matching applies, so the
    // target may be written in another case or be an alias itself.
    std::shared_ptr<ITool> tool = findLocked(targetName);
    if (!tool)
        return false;
    m_tools.insert(name, std::move(tool));
    m_aliases.insert(name);
    m_schemaCache.clear();
    m_catalogCache.reset();
    m_catalogTextCache.reset();
    ++m_registrations;
    return true;
}

// Follows the loose matching of findLocked(): with only "Shell" registered, "shell" is contained
// too.
bool ToolRegistry::contains(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    return findLocked(name) != nullptr;
}

// The shared pointer keeps the tool alive for the caller after the lock is released.
std::shared_ptr<ITool> ToolRegistry::find(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    return findLocked(name);
}

ToolDefinition ToolRegistry::definition(const QString &name) const
{
    const std::shared_ptr<ITool> tool = find(name);
    // The definition is asked for after find() has let go of the lock, since a tool may use the
    // registry while answering. An unknown name gives a default-constructed definition.
    return tool ? tool->definition() : ToolDefinition();
}

QList<QString> ToolRegistry::toolNames() const
{
    QMutexLocker lock(&m_mutex);
    // Aliases are included, unlike in the catalog.
    return m_tools.keys();
}

// Builds the function schemas for the given names, or for the whole table, aliases included, when
// the list is empty. Names that find no tool are left out of the result without an error.
QJsonArray ToolRegistry::openaiToolsSchema(const QList<QString> &names)
{
    QList<QString> list = names;
    QString key;
    qsizetype tableSize = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (list.isEmpty())
            list = m_tools.keys();
        // The control character marks where one name ends: "ab","c" and "a","bc" would share a key
        // if joined without it. Order counts too, so the same names in another order are cached
        // separately.
        key = list.join(QChar(0x1F));
        const auto cached = m_schemaCache.constFind(key);
        if (cached != m_schemaCache.cend())
            return cached.value();
        // The table only ever grows, so its size tells whether it changed meanwhile.
        tableSize = m_tools.size();
    }

    // Built without the lock, because find() takes it for itself and definition() runs the tool's
    // code.
    QJsonArray schemas;
    QSet<QString> emitted;
    for (const QString &requested : std::as_const(list)) {
        const std::shared_ptr<ITool> tool = find(requested);
        if (!tool)
            continue;
        // A copy, so the renaming below does not reach the tool.
        ToolDefinition def = tool->definition();
        // Offer the tool under the spelling the caller asked for.
        if (!requested.isEmpty() && requested != def.name)
            def.name = requested;
        // Compares the spelling offered, so "Shell" asked for twice appears once, while "Shell"
        // and "shell" both appear.
        if (emitted.contains(def.name))
            continue;
        emitted.insert(def.name);
        schemas.append(def.openaiFunction());
    }

    QMutexLocker lock(&m_mutex);
    // An array built while a tool or alias was added may already be out of date.
    if (m_tools.size() == tableSize)
        m_schemaCache.insert(key, schemas);
    return schemas;
}

// Lists the registered tools without their aliases. The array is built outside the lock from
// copied definitions and cached just when no registration happened in between.
QJsonArray ToolRegistry::catalogJson() const
{
    QList<ToolDefinition> definitions;
    quint64 registrations = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (m_catalogCache)
            return *m_catalogCache;
        // The counter and the definitions are read under one lock, so the number belongs to
        // exactly this state of the table.
        registrations = m_registrations;
        definitions = catalogDefinitionsLocked();
    }
    QJsonArray catalog;
    for (const ToolDefinition &definition : std::as_const(definitions)) {
        QJsonObject entry = definition.toJson();
        const QJsonValue output = entry.value(QStringLiteral("output_schema"));
        // A missing, non-object or empty output schema is dropped from the entry, so a reader does
        // not take {} for a real description.
        if (!output.isObject() || output.toObject().isEmpty())
            entry.remove(QStringLiteral("output_schema"));
        catalog.append(entry);
    }
    QMutexLocker lock(&m_mutex);
    // When the counters differ the caller still gets this array, but it is not kept, and the next
    // call builds a new one.
    if (registrations == m_registrations)
        m_catalogCache = catalog;
    return catalog;
}

// Keeps a cache of its own beside that of catalogJson(), with the same counter test; filling one
// does not fill the other.
QByteArray ToolRegistry::catalogJsonText() const
{
    QList<ToolDefinition> definitions;
    quint64 registrations = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (m_catalogTextCache)
            return *m_catalogTextCache;
        registrations = m_registrations;
        definitions = catalogDefinitionsLocked();
    }
    // Written straight from the definitions, in catalogJson()'s order; a one-shot status
    // never needs the array itself.
    QByteArray text;
    // An estimate that spares reallocations, not a limit: ten tools reserve 10240 bytes, and
    // longer entries simply make the buffer grow.
    text.reserve(1024 * definitions.size());
    text.append('[');
    // The comma goes before each entry but the first, so an empty table gives "[]" and no comma
    // trails at the end.
    for (qsizetype i = 0; i < definitions.size(); ++i) {
        if (i > 0)
            text.append(',');
        definitions.at(i).appendCatalogEntryText(text);
    }
    text.append(']');
    QMutexLocker lock(&m_mutex);
    if (registrations == m_registrations)
        m_catalogTextCache = text;
    return text;
}

// The caller must hold m_mutex. The definitions come out in the table's iteration order, which
// both catalog forms therefore share.
QList<ToolDefinition> ToolRegistry::catalogDefinitionsLocked() const
{
    QList<ToolDefinition> definitions;
    definitions.reserve(m_tools.size());
    for (auto it = m_tools.cbegin(); it != m_tools.cend(); ++it) {
        if (!m_aliases.contains(it.key()))
            definitions.append(m_definitions.value(it.key()));
    }
    return definitions;
}

QJsonObject ToolRegistry::metricsJson() const
{
    return m_metrics.toJson();
}

namespace {

// Strings at least this long are measured without being serialised.
constexpr qsizetype kMeasuredApart = 4096;

// Bytes of `text` between the quotes of compact JSON: UTF-8, with '"', '\\' and control
// characters escaped, and an unpaired surrogate written as "\\uXXXX".
constexpr qsizetype kBlock = 32;

// True when all kBlock units are printable ASCII other than '"' and '\\'.
bool plainAscii(const char16_t *units)
{
#if defined(__SSE2__)
    // Four rounds of eight 16-bit units cover the 32 of a block. The findings are collected and
    // tested once at the end, without leaving the loop early.
    __m128i special = _mm_setzero_si128();
    for (qsizetype k = 0; k < kBlock; k += 8) {
        // The unaligned load is required: a block starts wherever the scan stands, which need not
        // be a 16-byte boundary.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + k));
        // Signed: units from 0x8000 up are negative and count as below 0x20.
        special = _mm_or_si128(special, _mm_cmplt_epi16(v, _mm_set1_epi16(0x20)));
        special = _mm_or_si128(special, _mm_cmpgt_epi16(v, _mm_set1_epi16(0x7f)));
        special = _mm_or_si128(special, _mm_cmpeq_epi16(v, _mm_set1_epi16(0x22)));
        special = _mm_or_si128(special, _mm_cmpeq_epi16(v, _mm_set1_epi16(0x5c)));
    }
    return _mm_movemask_epi8(special) == 0;
#else
    // The same test one unit at a time for builds without SSE2. Units are unsigned here, so those
    // from 0x8000 up are caught by the upper bound instead. In both forms 0x7f counts as plain,
    // which agrees with the one byte it gets in the slow path.
    unsigned special = 0;
    for (qsizetype k = 0; k < kBlock; ++k) {
        const char16_t u = units[k];
        special |= unsigned(u < 0x20) | unsigned(u >= 0x80) | unsigned(u == u'"')
            | unsigned(u == u'\\');
    }
    return special == 0;
#endif
}

// Works unit by unit from the UTF-16 data. An a, a quote, U+00E9 and U+20AC count 1 + 2 + 2 + 3 =
// 8 bytes; the surrounding quotes are left to the caller.
qint64 escapedJsonLength(QStringView text)
{
    const char16_t *data = text.utf16();
    const qsizetype size = text.size();
    qint64 bytes = 0;
    qsizetype i = 0;
    while (i < size) {
        // The last block may be shorter than 32 units. It then goes through the slow loop, since
        // plainAscii() reads a full block.
        const qsizetype end = std::min(size, i + kBlock);
        // Blocks of printable ASCII, the common case, are counted without a branch per unit.
        if (end - i == kBlock && plainAscii(data + i)) {
            bytes += kBlock;
            i = end;
            continue;
        }
        for (; i < end; ++i) {
            const char16_t u = data[i];
            if (u < 0x80) {
                if (u == u'"' || u == u'\\' || u == u'\b' || u == u'\f' || u == u'\n'
                    || u == u'\r' || u == u'\t')
                    bytes += 2;
                else if (u < 0x20)
                    bytes += 6;
                else
                    bytes += 1;
            } else if (u < 0x800) {
                bytes += 2;
            } else if (QChar::isHighSurrogate(u) && i + 1 < size
                       && QChar::isLowSurrogate(data[i + 1])) {
                bytes += 4;
                // Steps over the low half already counted. A pair may straddle two blocks: with
                // the high half at unit 31, i ends at 33 and the next block starts there, so the
                // low half is not counted again as a lone surrogate.
                ++i;
            } else if (QChar::isSurrogate(u)) {
                bytes += 6;
            } else {
                bytes += 3;
            }
        }
    }
    return bytes;
}

} // namespace

// Computed for every call and every result: a large string result is measured in one pass
// instead of being written out as a document only to count its bytes.
int ToolRegistry::jsonByteSize(const QJsonObject &object)
{
    // Each long string becomes "" and its own length goes to `extra`; the rest is left to
    // Qt's writer, so the sum is the exact compact size.
    qint64 extra = 0;
    bool changed = false;
    const QJsonObject light = replaceJsonStrings(
        object,
        [&extra](const QString &text, const QString &) -> std::optional<QJsonValue> {
            // Short strings stay in the object and are counted by the writer, so just strings of
            // 4096 units or more take the separate path.
            if (text.size() < kMeasuredApart)
                return std::nullopt;
            // The "" left behind keeps its two quotes, which is why the length is taken without
            // them. For {"a": 5000 letters} the writer gives the 8 bytes of {"a":""} and this adds
            // 5000, in total 5008.
            extra += escapedJsonLength(text);
            return QJsonValue(QString());
        },
        &changed);
    const qint64 rest = QJsonDocument(changed ? light : object).toJson(QJsonDocument::Compact).size();
    // Summed in 64 bits and capped, so a huge object reports the largest int and does not wrap to
    // a negative size.
    return int(std::min<qint64>(rest + extra, std::numeric_limits<int>::max()));
}

// Completes the outcome of a resolved tool. The order matters: the size and the wish to spill are
// taken from the data as it came, redaction comes before the file is written, and the lifecycle is
// settled before the metrics, the event and the log line use it.
ToolResult ToolRegistry::finish(ToolResult result, const ToolDefinition &definition,
                                const ToolExecutionContext &context, qint64 startedMs,
                                int inputBytes, ToolLifecycle lifecycle)
{
    result.syncErrorFields();

    ToolMetadata &meta = result.metadata;
    meta.requestId = context.requestId;
    meta.tool = definition.name;
    meta.version = definition.version;
    // The start is wall-clock time, and that clock can be set back during a call; the duration is
    // then 0 and not negative.
    meta.durationMs = qMax<qint64>(0, QDateTime::currentMSecsSinceEpoch() - startedMs);
    meta.inputBytes = inputBytes;
    meta.outputBytes = jsonByteSize(result.data);

    // A remote workspace's root names a folder on the host, and a host's results were
    // already spilled there.
    QString spillRoot;
    // Failures are not spilled, nor is anything without an open workspace. An empty spillRoot
    // carries that decision onward.
    if (result.ok && m_workspaceService && m_workspaceService->isOpen()) {
        const IFileBackend *backend = m_workspaceService->fileBackend();
        // A missing backend counts as local.
        if (!backend || !backend->isRemote())
            spillRoot = m_workspaceService->root();
    }
    const bool wantSpill = !spillRoot.isEmpty()
        && toolOutputWantsSpill(definition.name, result.data, meta.outputBytes);

    // Redacted before spilling: the spill file is as much a copy as the result itself.
    // A failure is redacted the same way, since its hints quote the file it failed on.
    // outputBytes keeps the size measured before.
    bool redacted = false;
    // With the setting off, the data and the messages pass unchanged, into the spill file too.
    if (PrefRuntime::leakDetection()) {
        result.data = redactToolData(result.data, &redacted);
        if (!result.ok) {
            // The message exists twice, in errorMessage and in error.message, so both copies go
            // through this. The flag is collected with "or", so a later clean text does not erase
            // an earlier finding.
            const auto redactText = [&redacted](QString &text) {
                bool changed = false;
                text = PrefRuntime::redactSecrets(text, &changed);
                redacted = redacted || changed;
            };
            redactText(result.errorMessage);
            redactText(result.error.message);
            bool changed = false;
            result.error.details = redactToolData(result.error.details, &changed);
            redacted = redacted || changed;
        }
    }

    if (wantSpill) {
        // When no file could be written nothing is returned, and the data stays inline with its
        // size and truncated mark as they were.
        if (const auto reference = spillToolOutput(spillRoot, context.requestId, result.data)) {
            result.data = *reference;
            meta.truncated = true;
            // From here on the size describes the small reference that replaced the data.
            meta.outputBytes = jsonByteSize(result.data);
        }
    }
    // A tool can report its own cut with a boolean `truncated`. It can raise the mark but not
    // clear it, so a false value leaves a spilled result marked.
    const QJsonValue truncated = result.data.value(QStringLiteral("truncated"));
    if (truncated.isBool() && truncated.toBool())
        meta.truncated = true;
    // Names the tool and nothing of what was found, so the log does not become another copy of the
    // secret.
    if (redacted)
        AppLog::warn(QStringLiteral("Redacted likely secret in %1 output").arg(definition.name));

    const ToolLifecycle final = finalLifecycle(result, lifecycle);
    // The flags are raised here and not cleared, so one the tool set itself survives.
    if (final == ToolLifecycle::Cancelled)
        meta.cancelled = true;
    else if (final == ToolLifecycle::TimedOut)
        meta.timedOut = true;
    meta.lifecycle = final;

    m_metrics.record(definition.name, final, meta.durationMs);

    if (m_eventBus) {
        // Carries sizes, codes and states but none of the result's data, since subscribers need
        // not see the output. The category is emptied on success.
        const QJsonObject payload{
            {QStringLiteral("tool"), definition.name},
            {QStringLiteral("ok"), result.ok},
            {QStringLiteral("error_code"), result.errorCode},
            {QStringLiteral("error_category"), result.ok ? QString() : result.error.category},
            {QStringLiteral("duration_ms"), double(meta.durationMs)},
            {QStringLiteral("lifecycle"), toolLifecycleToString(final)},
            {QStringLiteral("input_bytes"), meta.inputBytes},
            {QStringLiteral("output_bytes"), meta.outputBytes},
        };
        // endEventType() reads the flags set above, so publishing has to come after them.
        m_eventBus->publish(QString::fromLatin1(endEventType(result)), context.requestId, payload);
    }

    // The dash stands for "no error" and keeps the last field of the line from being blank.
    AppLog::info(QStringLiteral("tool end name=%1 request=%2 status=%3 duration_ms=%4 error=%5")
                     .arg(definition.name, context.requestId, toolLifecycleToString(final),
                          QString::number(meta.durationMs),
                          result.errorCode.isEmpty() ? QStringLiteral("-") : result.errorCode));
    return result;
}

// The working values of one call.
struct ToolRegistry::Invocation
{
    QString name;              // as the caller spelled it
    QJsonObject passedArguments; // as passed; `inputBytes` is their size
    QJsonObject callerArguments; // as passed, reserved keys removed
    ToolInvokeOptions options;
    // Wall-clock milliseconds since the epoch; the deadline is derived from it and the duration is
    // measured against it.
    qint64 startedMs = 0;
    int inputBytes = 0;
    std::shared_ptr<ITool> tool;
    ToolDefinition definition;
    ToolExecutionContext context;
    QJsonObject arguments;     // normalised: what gates, hooks and the host see
    QJsonObject toolArguments; // the normalised ones plus the trusted reserved values
    // Set by the before-hooks, extended by the after-hooks and copied into the result once the
    // tool has run.
    QJsonObject hookContext;
};

namespace {

// Step 1.
void noteCrashContext(const QString &name)
{
    // Noted before the lookup, so an unknown name leaves a trace as well; the cut to 64 characters
    // bounds what a caller can put there.
    ToolHost::noteBreadcrumb(QStringLiteral("tool"), name.left(64));
    ToolHost::noteBreadcrumb(QStringLiteral("tool_phase"), QStringLiteral("invoke"));
}

// Step 6.
ToolExecutionContext buildContext(const ToolDefinition &definition, const ToolInvokeOptions &options)
{
    ToolExecutionContext context;
    // A blank id gets a fresh UUID, because the id is the key under which cancel() finds the call.
    context.requestId = options.requestId.trimmed();
    if (context.requestId.isEmpty())
        context.requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    context.toolName = definition.name;
    context.toolVersion = definition.version;
    context.conversationId = options.conversationId;
    context.hostUserApproved = options.hostUserApproved;
    context.userStarted = options.userStarted;
    context.taskId = options.taskId;
    context.toolCallId = options.toolCallId;
    // There is a token even when the caller passed none, so cancel() by request id has something
    // to signal.
    context.cancelToken = options.cancelToken ? options.cancelToken
                                              : std::make_shared<CancellationToken>();
    return context;
}

// Step 8: advisory only; nothing interrupts a tool when it passes.
qint64 deadlineFor(const ToolDefinition &definition, const ToolInvokeOptions &options,
                   qint64 startedMs)
{
    // A negative option means the tool's default and 0 means no limit. A start at 1000 with a
    // limit of 5000 gives the deadline 6000; a result of 0 stands for no deadline.
    const qint64 timeout = options.timeoutMs >= 0 ? options.timeoutMs : definition.defaultTimeoutMs;
    return timeout > 0 ? startedMs + timeout : 0;
}

// Only the trusted option values travel under the reserved keys.
QJsonObject withTrustedReservedValues(QJsonObject arguments, const ToolInvokeOptions &options)
{
    // A key is added just when its option is set. invoke() has stripped the caller's reserved keys
    // before, so a tool finding one can take it as the option's value. The parameter is a copy;
    // hooks and the host keep seeing the arguments without these keys.
    if (options.hostUserApproved)
        arguments.insert(QStringLiteral("_host_user_approved"), true);
    if (!options.conversationId.isEmpty())
        arguments.insert(QStringLiteral("_conversation_id"), options.conversationId);
    if (!options.taskId.isEmpty())
        arguments.insert(QStringLiteral("_task_id"), options.taskId);
    if (!options.toolCallId.isEmpty())
        arguments.insert(QStringLiteral("_tool_call_id"), options.toolCallId);
    return arguments;
}

// Step 19.
void applyHookContext(ToolResult &result, const QJsonObject &hookContext)
{
    if (hookContext.isEmpty())
        return;
    // The additional context appears twice on purpose of access: under a key of its own and inside
    // the full object. Both enter before finish(), so they count towards the size and are redacted
    // with the rest.
    const auto additional = hookContext.constFind(QStringLiteral("additional_context"));
    if (additional != hookContext.constEnd())
        result.data.insert(QStringLiteral("hook_additional_context"), additional.value());
    result.data.insert(QStringLiteral("hook_context"), hookContext);
}

} // namespace

ToolResult ToolRegistry::invoke(const QString &name, const QJsonObject &arguments)
{
    return invoke(name, arguments, ToolInvokeOptions());
}

ToolResult ToolRegistry::invoke(const QString &name, const QJsonObject &arguments,
                                const ToolInvokeOptions &options)
{
    noteCrashContext(name);
    Invocation call;
    call.startedMs = QDateTime::currentMSecsSinceEpoch();
    // Measured before anything is stripped or normalised, so the reported size is that of what the
    // caller passed.
    call.inputBytes = jsonByteSize(arguments);
    call.tool = find(name);
    if (!call.tool)
        return unknownToolResult(name, options, call.startedMs, call.inputBytes);

    call.name = name;
    call.passedArguments = arguments;
    call.options = options;
    // Whoever the caller is, approval and identity never come from inside the arguments.
    call.callerArguments = stripReservedToolArguments(arguments);
    call.definition = call.tool->definition();
    call.context = buildContext(call.definition, options);

    // Entered before the first check, so a cancel() by id can reach the call during the gates as
    // well as while the tool runs.
    registerActive(call);
    const QString requestId = call.context.requestId;
    ScopeExit leaveTable([this, requestId] { removeActive(requestId); });
    // The one way out once the call is listed. It leaves the active table first, so a subscriber
    // to the end event finds the call no longer running.
    const auto finishWith = [&](Verdict verdict) {
        leaveTable.runNow();
        return finish(std::move(verdict.result), call.definition, call.context, call.startedMs,
                      call.inputBytes, verdict.lifecycle);
    };

    call.context.deadlineMs = deadlineFor(call.definition, options, call.startedMs);
    if (auto aborted = abortCheck(call.context))
        return finishWith(std::move(*aborted));
    if (auto invalid = validateArguments(call))
        return finishWith(std::move(*invalid));
    // Normalised again from the caller's arguments, because validateArguments() worked on a copy
    // of its own without the underscore keys.
    call.arguments = normalizeToolArguments(call.definition.name, call.callerArguments,
                                            call.definition.inputSchema);
    call.toolArguments = withTrustedReservedValues(call.arguments, options);
    if (auto denied = checkPermissions(call))
        return finishWith(std::move(*denied));
    if (auto missing = checkCapabilities(call))
        return finishWith(std::move(*missing));
    // Asked a second time because the gates may have taken a while; a call cancelled meanwhile
    // ends here before hooks or the tool start.
    if (auto aborted = abortCheck(call.context))
        return finishWith(std::move(*aborted));
    // Comes after the gates, so a call refused by one of them publishes an end event without a
    // start event.
    announce(call);
    if (auto blocked = runBeforeHooks(call))
        return finishWith(std::move(*blocked));

    ToolResult result = execute(call);
    runAfterHooks(call, result);
    applyHookContext(result, call.hookContext);
    // Leaves the table before the outcome is judged: a later cancel() by id finds no entry and
    // cannot change the token between the tests in classifyOutcome().
    leaveTable.runNow();
    return finishWith(classifyOutcome(std::move(result), call.definition, call.context));
}

// Steps 9 and 14.
std::optional<ToolRegistry::Verdict> ToolRegistry::abortCheck(const ToolExecutionContext &context)
{
    ToolResult result;
    if (!toolShouldAbort(context, &result))
        return std::nullopt;
    // Read before the result is moved: the members of the braced Verdict are initialised from left
    // to right, so reading it there would look into a moved-from object.
    const ToolLifecycle lifecycle = result.metadata.lifecycle;
    return Verdict{std::move(result), lifecycle};
}

// Step 21.
ToolRegistry::Verdict ToolRegistry::classifyOutcome(ToolResult result, const ToolDefinition &definition,
                                                    const ToolExecutionContext &context)
{
    // Cancellation decides for failures. A tool that finished successfully although a cancel was
    // requested keeps its result and counts as Completed.
    if (context.isCancelled() && !result.ok)
        return {std::move(result), ToolLifecycle::Cancelled};
    // Reached by a result marked ok that still carries the code "cancelled"; it is replaced by a
    // real failure, so ok and the lifecycle agree.
    if (context.isCancelled() && result.errorCode == QLatin1String("cancelled"))
        return {ToolResult::fail(499, makeToolError(QStringLiteral("cancelled"), text(Texts::kCancelled),
                                                    QStringLiteral("cancelled"), QJsonObject(), false)),
                ToolLifecycle::Cancelled};
    // A late success is kept. A late failure counts as a timeout when it says so itself, or when
    // the tool supports cancellation; otherwise the tool's own error stays and the call is Failed.
    if (context.isTimedOut() && !result.ok) {
        if (result.errorCode == QLatin1String("timed_out")
            || result.error.category == QLatin1String("timeout"))
            return {std::move(result), ToolLifecycle::TimedOut};
        if (definition.supportsCancellation)
            return {ToolResult::fail(408, makeToolError(QStringLiteral("timed_out"), text(Texts::kTimedOut),
                                                        QStringLiteral("timeout"), QJsonObject(), true)),
                    ToolLifecycle::TimedOut};
    }
    // Taken before the move for the same reason as in abortCheck().
    const ToolLifecycle lifecycle = result.ok ? ToolLifecycle::Completed : ToolLifecycle::Failed;
    return {std::move(result), lifecycle};
}

// Puts the argument names into the event but not their values, and leaves out names that are
// themselves sensitive. A negative inputBytes asks for the size to be measured here.
QJsonObject ToolRegistry::redactedEventPayload(const QString &toolName, const QJsonObject &arguments,
                                               const QString &requestId, int inputBytes)
{
    QStringList keys;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (!isSensitiveToolKey(it.key()))
            keys.append(it.key());
    }
    // Gives subscribers an order that does not depend on how the arguments were stored.
    std::sort(keys.begin(), keys.end());
    return QJsonObject{
        {QStringLiteral("tool"), toolName},
        {QStringLiteral("request_id"), requestId},
        {QStringLiteral("input_bytes"), inputBytes >= 0 ? inputBytes : jsonByteSize(arguments)},
        {QStringLiteral("input_keys"), QJsonArray::fromStringList(keys)},
    };
}

ToolResult ToolRegistry::unknownToolResult(const QString &name, const ToolInvokeOptions &options,
                                           qint64 startedMs, int inputBytes)
{
    ToolResult result =
        ToolResult::fail(404, QStringLiteral("tool_not_found"), text(Texts::kUnknownTool).arg(name));
    ToolMetadata &meta = result.metadata;
    // The id is passed back as given, with no UUID made up for it, so it may be empty.
    meta.requestId = options.requestId;
    meta.tool = name;
    meta.inputBytes = inputBytes;
    meta.lifecycle = ToolLifecycle::Failed;
    meta.durationMs = qMax<qint64>(0, QDateTime::currentMSecsSinceEpoch() - startedMs);
    // There is no definition to take a name from, so the metrics use the caller's spelling.
    m_metrics.record(name, ToolLifecycle::Failed, meta.durationMs);
    return result;
}

void ToolRegistry::registerActive(Invocation &call)
{
    // Asked before locking: the registry lock is never held while calling another service.
    const QString root = m_workspaceService ? m_workspaceService->root() : QString();
    QMutexLocker lock(&m_mutex);
    call.context.workspaceRoot = root;
    // The table holds one entry for each id, and a second insert replaces the first, so ids have
    // to be unique among running calls.
    m_activeInvocations.insert(call.context.requestId,
                               ActiveInvocation{call.definition.name, call.context.cancelToken});
}

void ToolRegistry::removeActive(const QString &requestId)
{
    QMutexLocker lock(&m_mutex);
    m_activeInvocations.remove(requestId);
}

std::optional<ToolRegistry::Verdict> ToolRegistry::validateArguments(const Invocation &call) const
{
    // Underscore keys belong to the pipeline, not to the tool's schema.
    QJsonObject copy = call.callerArguments;
    // erase() already returns the next position, so the iterator is advanced by hand just for the
    // keys that stay.
    for (auto it = copy.begin(); it != copy.end();) {
        if (it.key().startsWith(QLatin1Char('_')))
            it = copy.erase(it);
        else
            ++it;
    }
    // Normalised before validation, so the schema judges the arguments in the form the tool will
    // get and not in the caller's spelling.
    copy = normalizeToolArguments(call.definition.name, copy, call.definition.inputSchema);
    ToolError error = ToolJsonSchema::validate(call.definition.inputSchema, copy);
    // An empty error code is the validator's sign that the arguments fit.
    if (error.code.isEmpty())
        return std::nullopt;
    return Verdict{ToolResult::fail(400, std::move(error)), ToolLifecycle::Failed};
}

std::optional<ToolRegistry::Verdict> ToolRegistry::checkPermissions(const Invocation &call) const
{
    // An approval given through the options covers all the permissions of the tool; a tool's
    // arguments cannot claim it, since the reserved keys were stripped.
    if (!m_permissionEngine || call.options.hostUserApproved)
        return std::nullopt;
    // The first permission refused ends the loop, so the answer names one permission even when
    // more would be refused.
    for (const QString &permission : call.definition.requiredPermissions) {
        const ToolPermissionVerdict check = m_permissionEngine->checkToolPermission(permission);
        if (check.allowed || allowedWithoutAsking(permission, call.definition, call.arguments))
            continue;
        return Verdict{permissionDenialResult(permission, check.reason, call.definition, call.arguments),
                       ToolLifecycle::Failed};
    }
    return std::nullopt;
}

std::optional<ToolRegistry::Verdict> ToolRegistry::checkCapabilities(const Invocation &call) const
{
    for (const QString &name : call.definition.requiredWorkspaceCapabilities) {
        WorkspaceCapability capability;
        // The order of the tests matters: `capability` has no value until parseName() succeeds. A
        // name it does not know, or a missing workspace service, counts as a missing capability.
        if (WorkspaceCapabilities::parseName(name, &capability) && m_workspaceService
            && m_workspaceService->hasCapability(capability))
            continue;
        return Verdict{ToolResult::fail(503, makeToolError(QStringLiteral("capability_unavailable"),
                                                           text(Texts::kCapabilityMissing).arg(name),
                                                           QStringLiteral("unavailable"),
                                                           QJsonObject{{QStringLiteral("capability"), name}},
                                                           false)),
                       ToolLifecycle::Failed};
    }
    return std::nullopt;
}

void ToolRegistry::announce(const Invocation &call) const
{
    const QString &requestId = call.context.requestId;
    if (m_eventBus) {
        // Arguments that normalising left alone were measured on the way in.
        const int bytes = call.arguments == call.passedArguments ? call.inputBytes : -1;
        m_eventBus->publish(QString::fromLatin1(EventTypes::ToolStarted), requestId,
                            redactedEventPayload(call.definition.name, call.arguments, requestId,
                                                 bytes));
    }
    // Logs the size as passed, while the event above gives that of the normalised arguments; the
    // two numbers can differ for one call.
    AppLog::info(text(Texts::kStartLogLine)
                     .arg(call.definition.name, requestId, QString::number(call.inputBytes)));
}

// Copies the pointer under the lock and lets the hooks run after it is released, so the service
// has to outlive the calls that are using it.
IToolHooks *ToolRegistry::hooksService() const
{
    QMutexLocker lock(&m_mutex);
    return m_hooksService;
}

// Lets the hooks stop a call that passed the gates. A refusal wins over a wish to ask, and an
// approval already given through the options answers the latter.
std::optional<ToolRegistry::Verdict> ToolRegistry::runBeforeHooks(Invocation &call) const
{
    IToolHooks *hooks = hooksService();
    if (!hooks)
        return std::nullopt;
    // The hooks see the normalised arguments without the trusted reserved values; the tool alone
    // gets those.
    const QJsonObject payload{
        {QStringLiteral("tool_name"), call.definition.name},
        {QStringLiteral("tool_input"), call.arguments},
        {QStringLiteral("request_id"), call.context.requestId},
    };
    // On the calling thread: a hook never holds up the window, and a window thread waiting
    // on this call cannot deadlock with it.
    const HookRunResult outcome
        = hooks->runToolHooks(true, call.definition.name, payload, kHookTimeoutMs);
    if (!outcome.allowed) {
        const QString message = outcome.message.isEmpty() ? text(Texts::kBlockedByHook) : outcome.message;
        return Verdict{ToolResult::fail(403, QStringLiteral("hook_denied"), message), ToolLifecycle::Failed};
    }
    // A hook that asks hands the decision to the user, like a permission that needs asking.
    if (outcome.ask && !call.options.hostUserApproved) {
        const QString message = outcome.message.isEmpty() ? text(Texts::kHookAsks) : outcome.message;
        // Asking needs a permission to name in the details. A tool that requires none gives the
        // user nothing to approve, so the call is denied outright.
        if (call.definition.requiredPermissions.isEmpty())
            return Verdict{ToolResult::fail(403, QStringLiteral("hook_denied"), message), ToolLifecycle::Failed};
        // Uses the same code and reason as permissionDenialResult(), so a caller can treat a
        // hook's question like a permission that needs asking.
        const QJsonObject details{
            {QStringLiteral("permission"), call.definition.requiredPermissions.first()},
            {QStringLiteral("reason"), QStringLiteral("requires_ask")},
            {QStringLiteral("interaction"), QStringLiteral("hook")},
            {QStringLiteral("title"), text(Texts::kHookAsksTitle)},
        };
        return Verdict{ToolResult::fail(403, makeToolError(QStringLiteral("permission_requires_ask"), message,
                                                           QStringLiteral("permission"), details, false)),
                       ToolLifecycle::Failed};
    }
    call.hookContext = outcome.data;
    return std::nullopt;
}

ToolResult ToolRegistry::execute(const Invocation &call)
{
    // The host gets the plain arguments with the options travelling beside them, whereas a local
    // tool finds the trusted values under reserved keys.
    if (hasRemoteEndpoint() && runsOnHost(call.definition))
        return invokeOnHost(call.name, call.arguments, call.options, call.context.requestId);
    // An exception becomes a failed result, so the after-hooks and finish() still run; letting it
    // through would skip the metrics and the end event.
    try {
        return call.tool->execute(call.toolArguments, call.context);
    } catch (const std::exception &e) {
        return ToolResult::fail(500, QStringLiteral("execution_error"), QString::fromUtf8(e.what()));
    } catch (...) {
        return ToolResult::fail(500, QStringLiteral("execution_error"), text(Texts::kUnknownException));
    }
}

void ToolRegistry::runAfterHooks(Invocation &call, const ToolResult &result) const
{
    IToolHooks *hooks = hooksService();
    if (!hooks)
        return;
    // Unlike the before-hooks, these get the arguments as the caller wrote them, less the reserved
    // keys, and of the result just its status and error code.
    const QJsonObject payload{
        {QStringLiteral("tool_name"), call.definition.name},
        {QStringLiteral("tool_input"), call.callerArguments},
        {QStringLiteral("ok"), result.ok},
        {QStringLiteral("error_code"), result.errorCode},
        {QStringLiteral("request_id"), call.context.requestId},
    };
    // Whether an after-hook "blocks" does not matter: the tool already ran.
    const HookRunResult outcome
        = hooks->runToolHooks(false, call.definition.name, payload, kHookTimeoutMs);
    // An after-hook's value replaces a before-hook's under the same key: a=1, b=2 followed by b=3
    // leaves a=1, b=3.
    for (auto it = outcome.data.begin(); it != outcome.data.end(); ++it)
        call.hookContext.insert(it.key(), it.value());
}

// The three values change under one lock, so a call copies either the old endpoint or the new one,
// not a mixture. A blank host means this machine; port 0 or an empty token leaves the endpoint
// switched off.
void ToolRegistry::setRemoteEndpoint(const QString &host, quint16 port, const QString &token)
{
    const QString trimmed = host.trimmed();
    QMutexLocker lock(&m_mutex);
    m_remoteHost = trimmed.isEmpty() ? QStringLiteral("127.0.0.1") : trimmed;
    m_remotePort = port;
    m_remoteToken = token;
}

void ToolRegistry::clearRemoteEndpoint()
{
    // Requests already under way work with their own copies and are not stopped by this.
    QMutexLocker lock(&m_mutex);
    m_remoteHost.clear();
    m_remotePort = 0;
    m_remoteToken.clear();
}

bool ToolRegistry::hasRemoteEndpoint() const
{
    QMutexLocker lock(&m_mutex);
    return m_remotePort != 0 && !m_remoteToken.isEmpty();
}

// Gives the transport more time than the tool has. A limit of 1000 ms yields the floor of 8000,
// one of 30000 yields 32000, and a negative one uses the tool's default first. 0 stays 0 and means
// no limit.
int ToolRegistry::remoteTransportTimeoutMs(int timeoutMs, int toolDefaultTimeoutMs)
{
    const qint64 effective = timeoutMs >= 0 ? timeoutMs : toolDefaultTimeoutMs;
    if (effective <= 0)
        return 0;
    const qint64 cap = qMax<qint64>(kRemoteMinTransportMs, effective + kRemoteTransportSlackMs);
    // Added up in 64 bits and then capped, since a limit close to the largest int would overflow
    // with the margin.
    return int(qMin<qint64>(cap, std::numeric_limits<int>::max()));
}

ToolResult ToolRegistry::invokeOnHost(const QString &toolName, const QJsonObject &args,
                                      const ToolInvokeOptions &options, const QString &requestId)
{
    QString host;
    quint16 port = 0;
    QString token;
    {
        QMutexLocker lock(&m_mutex);
        host = m_remoteHost;
        port = m_remotePort;
        token = m_remoteToken;
    }

    // Approval and identity never ride inside the arguments; the host trusts these body
    // fields only from its authenticated desktop peer.
    QJsonObject body{
        {QStringLiteral("name"), toolName},
        // Names that are not UTF-8 travel as their bytes, both ways (FileNameBytes).
        {QStringLiteral("input"), FileNameBytes::toTransport(stripReservedToolArguments(args))},
        {QStringLiteral("request_id"), requestId},
    };
    // Sent just for a positive limit. Neither "no limit" (0) nor "the tool's default" (negative)
    // is passed on as a value.
    if (options.timeoutMs > 0)
        body.insert(QStringLiteral("timeout_ms"), options.timeoutMs);
    if (options.hostUserApproved)
        body.insert(QStringLiteral("host_user_approved"), true);
    if (!options.conversationId.isEmpty())
        body.insert(QStringLiteral("conversation_id"), options.conversationId);
    if (!options.taskId.isEmpty())
        body.insert(QStringLiteral("task_id"), options.taskId);
    if (!options.toolCallId.isEmpty())
        body.insert(QStringLiteral("tool_call_id"), options.toolCallId);

    int toolDefault = kUnresolvedToolTimeoutMs;
    // The table is consulted only when the default is needed; an explicit limit, 0 included,
    // decides by itself.
    if (options.timeoutMs < 0) {
        if (const std::shared_ptr<ITool> tool = find(toolName))
            toolDefault = tool->definition().defaultTimeoutMs;
    }
    const int cap = remoteTransportTimeoutMs(options.timeoutMs, toolDefault);

    QElapsedTimer elapsed;
    elapsed.start();
    // No limit is expressed as the largest int, which is a little under 25 days in milliseconds.
    const ToolHostReply reply =
        ToolHost::requestHost(host, port, token, QStringLiteral("/v1/tools/invoke"), body,
                              cap > 0 ? cap : std::numeric_limits<int>::max());

    // The whole reply becomes the result's data, with names turned back from their transport form;
    // a reply without a status counts as 200.
    if (reply.ok)
        return ToolResult::success(FileNameBytes::fromTransport(reply.json),
                                   reply.httpStatus > 0 ? reply.httpStatus : 200);

    // The reply alone does not tell a timeout from a lost connection, since neither has an HTTP
    // status. The elapsed time decides: at or past the cap it is a timeout, earlier it falls
    // through to "host_unreachable".
    if (reply.httpStatus <= 0 && cap > 0 && elapsed.elapsed() >= cap) {
        // The host may still be working on it: ask it to stop, without waiting on the answer.
        ToolHost::requestHost(host, port, token, QStringLiteral("/v1/tools/cancel"),
                              QJsonObject{{QStringLiteral("request_id"), requestId}},
                              kRemoteCancelTimeoutMs);
        return ToolResult::fail(408, makeToolError(QStringLiteral("timed_out"),
                                                   QStringLiteral("Tool execution timed out"),
                                                   QStringLiteral("timeout"), QJsonObject(), true));
    }

    QString code;
    QString message;
    // Whatever kept an answer from arriving is reported under one code and text; an error the host
    // itself sent keeps its own.
    if (reply.errorCode == QLatin1String("tunnel_unreached")
        || reply.errorCode == QLatin1String("request_failed") || reply.httpStatus == 0) {
        code = QStringLiteral("host_unreachable");
        message = QStringLiteral("Disconnected from host.");
    } else {
        code = reply.errorCode.isEmpty() ? QStringLiteral("host_tool_failed") : reply.errorCode;
        message = reply.errorMessage.isEmpty() ? QStringLiteral("Host tool request failed.")
                                               : reply.errorMessage;
    }
    ToolResult result = ToolResult::fail(reply.httpStatus > 0 ? reply.httpStatus : 503, code, message);

    const QJsonObject error = reply.json.value(QStringLiteral("error")).toObject();
    if (error.contains(QStringLiteral("details"))) {
        // The host's details also become the result's data, as a caller may look in either place.
        // They are set before the error fields are synchronised.
        result.error.details = FileNameBytes::fromTransport(error.value(QStringLiteral("details")).toObject());
        result.data = result.error.details;
        result.syncErrorFields();
    }
    // Carries over the host's category. finalLifecycle() reads it, so a "timeout" or "cancelled"
    // from the host ends as that state here too.
    if (error.contains(QStringLiteral("category")))
        result.error.category = error.value(QStringLiteral("category")).toString();
    return result;
}

// Requests the stop and returns without waiting for the tool to end. True means that a running
// call was found here or that the host accepted the request.
bool ToolRegistry::cancel(const QString &requestId)
{
    bool found = false;
    QString host;
    quint16 port = 0;
    QString token;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_activeInvocations.constFind(requestId);
        if (it != m_activeInvocations.cend()) {
            found = true;
            // Signalled under the lock, while the entry is sure to exist. The entry stays until
            // invoke() removes it.
            if (it->cancelToken)
                it->cancelToken->requestCancel();
        }
        host = m_remoteHost;
        port = m_remotePort;
        token = m_remoteToken;
    }

    bool cancelledOnHost = false;
    // Sent whether or not the id was found here, as the call may be running on the host. A blank
    // id names no call and is not sent.
    if (port != 0 && !token.isEmpty() && !requestId.trimmed().isEmpty()) {
        const ToolHostReply reply =
            ToolHost::requestHost(host, port, token, QStringLiteral("/v1/tools/cancel"),
                                  QJsonObject{{QStringLiteral("request_id"), requestId}},
                                  kRemoteCancelTimeoutMs);
        cancelledOnHost = reply.ok;
    }
    return found || cancelledOnHost;
}

// The caller must hold m_mutex. Tries the exact key first, then a match that ignores case, then
// one by folded name that has to be unique; null means unknown or ambiguous.
std::shared_ptr<ITool> ToolRegistry::findLocked(const QString &name) const
{
    if (name.trimmed().isEmpty())
        return nullptr;
    // The exact, case-insensitive and folded steps all use the name as given, blanks
    // included.
    const auto exact = m_tools.constFind(name);
    if (exact != m_tools.cend())
        return exact.value();

    const QString folded = foldToolName(name);
    std::shared_ptr<ITool> foldedMatch;
    int foldedCount = 0;
    // Runs through the whole table even after a folded match, because a later key may still match
    // by case, which wins, or fold alike, which makes the name ambiguous.
    for (auto it = m_tools.cbegin(); it != m_tools.cend(); ++it) {
        // The first case-insensitive match decides, whatever folding would say.
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
        if (foldToolName(it.key()) == folded && ++foldedCount == 1)
            foldedMatch = it.value();
    }
    // Two keys that fold alike make the name ambiguous, even when both hold one tool.
    return foldedCount == 1 ? foldedMatch : nullptr;
}
