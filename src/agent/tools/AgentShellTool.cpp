/*
 * Runs one shell command for the agent after a series of gates: escalation approval, folder
 * confinement, command policy and the review of agent changes. A gate that objects returns at
 * once, so nothing is started until they have been passed. The block time then decides between
 * starting a background session and waiting in the foreground, and a foreground command that
 * outlasts its wait is reported as still running. The conversation's folder is read at the start
 * and recorded after the run, which is how a plain cd carries over to the next call. The helpers
 * in AgentShellSteps decide from their arguments and the file system, without touching the tool's
 * members.
 */
#include "agent/tools/AgentShellTool.h"

#include "agent/IdeContextStore.h"
#include "agent/tools/AgentToolSupport.h"
#include "agent/tools/ShellOutputCompaction.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "core/ShellCommandLine.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"
#include "shell/CommandPolicy.h"
#include "shell/ShellSessionService.h"
#include "tools/SmartModeResults.h"
#include "tools/ToolSecrets.h"
#include "tools/ToolUtils.h"
#include "workspace/IFileBackend.h"
#include "workspace/PathGuard.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr int kDefaultBlockMs = 30000;
// Replaces a zero or background wait when the legacy terminal is in use.
constexpr int kLegacyBlockMs = 120000;
constexpr int kInteractiveCapMs = 8000;
// Serves as the default and as the lower bound of debounce_ms.
constexpr int kNotifyDebounceMs = 5000;
constexpr int kNotifyMaxFires = 20;
// 119 minutes, one minute short of two hours.
constexpr int kTimeoutMs = 7140000;

// Named in the tool's definition and again in the approval requests, so both refer to the same
// permission.
const QString kTerminalExecute = QStringLiteral("terminal.execute");

// A value of another type reads as empty, so a number sent as "command" is rejected as missing
// instead of being turned into text.
QString stringArg(const QJsonObject &arguments, const char *key)
{
    const QJsonValue value = arguments.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// Without a non-empty notify_on_output object the config keeps its initial values, apart from the
// limit on fires.
ShellOutputNotifyConfig notifyConfigOf(const QJsonObject &arguments)
{
    ShellOutputNotifyConfig config;
    config.maxFires = kNotifyMaxFires;
    const QJsonValue value = arguments.value(QLatin1String("notify_on_output"));
    if (!value.isObject() || value.toObject().isEmpty())
        return config;
    const QJsonObject notify = value.toObject();
    config.pattern = stringArg(notify, "pattern");
    config.reason = stringArg(notify, "reason");
    const int debounce = AgentToolSupport::clampedIntOr(notify.value(QLatin1String("debounce_ms")),
                                                        kNotifyDebounceMs);
    // Callers can slow notifications down but not speed them up: 1000 is raised to 5000.
    config.debounceMs = std::max(debounce, kNotifyDebounceMs);
    return config;
}

// Used before a foreground wait; a background start does not announce one. Without a bus it does
// nothing.
void publishWaiting(EventBus *bus, const QJsonObject &arguments,
                    const ToolExecutionContext &context, int blockMs, const QString &command)
{
    if (!bus)
        return;
    // The run's task, which the chat page follows; the call itself goes in the payload,
    // its command redacted as tool output is.
    bus->publish(
        QString::fromLatin1(EventTypes::AgentAwaitWaiting), AgentToolSupport::taskIdOf(arguments),
        redactToolData(QJsonObject {{QStringLiteral("block_until_ms"), blockMs},
                                    {QStringLiteral("tool"), QStringLiteral("Shell")},
                                    {QStringLiteral("command"), command},
                                    {QStringLiteral("started_at_ms"), QDateTime::currentMSecsSinceEpoch()},
                                    {QStringLiteral("tool_call_id"), context.requestId}}));
}

void setTerminalMeta(const QString &shellId, const QString &cwd, const QString &command)
{
    IdeContextStore::instance()->setTerminalMeta(
        shellId.isEmpty() ? QStringLiteral("agent-shell") : shellId, cwd, command);
}

// Describes the command for the escalation, policy and review gates, so their requests have the
// same shape; the escalation gate adds its kind.
QJsonObject interactionFor(const QString &command, const QString &description)
{
    return QJsonObject {{QStringLiteral("permission"), kTerminalExecute},
                        {QStringLiteral("command"), command},
                        {QStringLiteral("description"), description},
                        {QStringLiteral("title"), QStringLiteral("Shell needs approval")}};
}

} // namespace

namespace AgentShellSteps {

// Accepts a list or a single string, ignoring case and outer spaces, so " Full_Network " counts.
// Unknown entries are ignored, and elements that are not strings become empty text that matches
// nothing.
Escalation parsePermissions(const QJsonValue &value)
{
    QStringList entries;
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array)
            entries << element.toString().trimmed().toLower();
    } else if (value.isString()) {
        const QString entry = value.toString().trimmed().toLower();
        if (!entry.isEmpty())
            entries << entry;
    }
    Escalation escalation;
    escalation.all = entries.contains(QLatin1String("all"));
    // "all" already covers the network, so the two flags are not set together.
    escalation.fullNetwork = !escalation.all && entries.contains(QLatin1String("full_network"));
    return escalation;
}

// Depends on its arguments alone, which lets execute call it a second time to see what would apply
// without an escalation.
RunLimits runLimits(bool haveSettings, const Escalation &escalation, const QString &levelText,
                    bool denyNetworkSetting, bool confineSetting)
{
    RunLimits limits;
    if (haveSettings) {
        limits.level = ShellSandbox::levelFromString(levelText);
        // "all" leaves the network and confinement flags at their initial values, while the
        // sandbox level stays as configured.
        if (!escalation.all) {
            // Three conditions must hold: the sandbox is on, full_network was not asked for, and
            // the setting denies network. With the level Off the setting has no effect;
            // confinement does not depend on the level.
            limits.denyNetwork = limits.level != ShellSandboxLevel::Off && !escalation.fullNetwork
                && denyNetworkSetting;
            limits.confine = confineSetting;
        }
        return limits;
    }
    // With no settings to consult, the stricter choice is the default: a soft sandbox, no network
    // and confinement, unless the call asks otherwise.
    limits.level = ShellSandboxLevel::Soft;
    if (!escalation.all) {
        limits.denyNetwork = !escalation.fullNetwork;
        limits.confine = true;
    }
    return limits;
}

// Returns how long execute waits for the command, where 0 means start it in the background and
// return. The steps run in order: requested time, background flag, legacy terminal, then the cap
// for interactive commands.
int blockTimeMs(const QJsonObject &arguments, const QString &command, bool legacyTerminal)
{
    int block = kDefaultBlockMs;
    // The first key present wins even if its value is unusable, in which case the default of 30000
    // applies and "timeout" is not consulted.
    for (const QLatin1String key : {QLatin1String("block_until_ms"), QLatin1String("timeout")}) {
        if (arguments.contains(key)) {
            block = AgentToolSupport::clampedIntOr(arguments.value(key), kDefaultBlockMs);
            break;
        }
    }

    // Only a real boolean true counts; the string "true" is ignored. It overrides a requested
    // time: 60000 with is_background becomes 0, or 120000 on the legacy terminal.
    const QJsonValue background = arguments.value(QLatin1String("is_background"));
    if (background.isBool() && background.toBool())
        block = legacyTerminal ? kLegacyBlockMs : 0;
    else if (block == 0 && legacyTerminal)
        block = kLegacyBlockMs;

    // The word boundaries keep "paused" from matching. Such commands sit waiting for a key or a
    // line of input, so a long wait would gain nothing.
    static const QRegularExpression pause(QStringLiteral("\\bpause\\b"));
    const QString lower = command.toLower();
    const bool interactive = pause.match(lower).hasMatch()
        || lower.contains(QLatin1String("read-host")) || lower.contains(QLatin1String("set /p "));
    // Lowers the wait but does not raise it: 30000 becomes 8000, while 5000 and a background 0
    // stay.
    if (interactive && block > kInteractiveCapMs)
        block = kInteractiveCapMs;
    return block;
}

// An empty list of roots confines nothing and accepts any path. Otherwise a path that cannot be
// resolved is refused, so a folder must exist to pass.
bool pathInsideRoots(const QStringList &roots, const QString &path)
{
    if (roots.isEmpty())
        return true;
    const QString resolved = PathGuard::resolveExistingCanonical(path);
    if (resolved.isEmpty())
        return false;
    return std::any_of(roots.begin(), roots.end(), [&resolved](const QString &root) {
        // Roots go through the same resolution as the path, so the two are compared in the same
        // form. A root that cannot be resolved is skipped and admits nothing.
        const QString resolvedRoot = PathGuard::resolveExistingCanonical(root);
        return !resolvedRoot.isEmpty() && filePathInsideRoot(resolved, resolvedRoot);
    });
}

// Returns the folder a lone "cd <folder>" leads to, or an empty string when that cannot be told
// from the text. From "/work", "cd src" gives "/work/src" if that folder exists; "cd src && make"
// is more than one command and gives nothing.
QString plainCdTarget(const QString &command, const QString &base)
{
    const ShellCommandLine line = ShellCommandLine::parse(command);
    if (line.isDisqualified() || line.commands().size() != 1)
        return QString();
    const QStringList &words = line.commands().constFirst();
    if (words.size() != 2 || words.at(0) != QLatin1String("cd"))
        return QString();
    const QString &target = words.at(1);
    // These forms need the shell to work them out: a home folder, the previous folder or an
    // option, a variable. Taken literally they would name the wrong folder.
    if (target.isEmpty() || target.startsWith(QLatin1Char('~'))
        || target.startsWith(QLatin1Char('-')) || target.contains(QLatin1Char('$')))
        return QString();
    // Dots are removed by text: "../lib" from "/work/src" gives "/work/lib".
    const QString absolute = QDir::cleanPath(
        QDir::isAbsolutePath(target) ? target : QDir(base).absoluteFilePath(target));
    return QFileInfo(absolute).isDir() ? absolute : QString();
}

} // namespace AgentShellSteps

AgentShellTool::AgentShellTool(ShellSessionService *shellSessions, WorkspaceService *workspace,
                               AppSettings *settings, EventBus *eventBus)
    : m_shellSessions(shellSessions)
    , m_workspace(workspace)
    , m_settings(settings)
    , m_eventBus(eventBus)
{
}

ToolDefinition AgentShellTool::definition() const
{
    ToolDefinition def = AgentToolSupport::baseDef(QStringLiteral("SHELL"), {kTerminalExecute}, {},
                                                   QStringLiteral("terminal"), kTimeoutMs, true);
    def.commandArgumentRuns = true;
    return def;
}

// Describes a session that has not finished, for a background start and for a foreground wait that
// ran out. It needs m_shellSessions, which execute has checked by then.
QJsonObject AgentShellTool::sessionResultJson(const ShellSessionRecord &record, const QString &cwd,
                                              const QString &description) const
{
    QJsonObject data {{QStringLiteral("shell_id"), record.shellId},
                      {QStringLiteral("task_id"), record.shellId},
                      {QStringLiteral("background"), true},
                      {QStringLiteral("still_running"), true},
                      {QStringLiteral("cwd"), cwd},
                      {QStringLiteral("description"), description},
                      {QStringLiteral("output_file_path"), record.outputFilePath},
                      {QStringLiteral("pid"), record.pid},
                      {QStringLiteral("stdout"), record.stdoutText},
                      {QStringLiteral("stderr"), record.stderrText},
                      {QStringLiteral("terminals_folder"), m_shellSessions->terminalsFolder()}};
    // Comes last because it works on the output fields already placed in the object.
    compactShellOutputForModel(&data);
    return data;
}

// The gates depend on their order: escalation is settled before the policy is skipped for it, and
// the folder is checked before anything runs in it.
ToolResult AgentShellTool::execute(const QJsonObject &arguments,
                                   const ToolExecutionContext &context)
{
    using namespace AgentShellSteps;
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    if (!m_shellSessions)
        return ToolResult::fail(500, QStringLiteral("shell_unavailable"),
                                QStringLiteral("Shell session service missing"));

    const QString command = stringArg(arguments, "command");
    if (command.trimmed().isEmpty())
        return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                QStringLiteral("command is required"));

    // The folder comes from the first of these that is not empty: working_directory, cwd, then the
    // one remembered for the conversation. A remembered folder passes the same confinement check
    // as one given in the call.
    QString cwd = stringArg(arguments, "working_directory");
    if (cwd.isEmpty())
        cwd = stringArg(arguments, "cwd");
    const QString conversationId = AgentToolSupport::conversationIdOf(arguments, context);
    if (cwd.isEmpty() && !conversationId.isEmpty())
        cwd = m_shellSessions->conversationCwd(conversationId);

    const Escalation escalation
        = parsePermissions(arguments.value(QLatin1String("required_permissions")));
    const bool haveSettings = m_settings != nullptr;
    // These fallbacks are placeholders: runLimits does not look at them when there are no
    // settings.
    const QString levelText = haveSettings ? m_settings->shellSandboxLevel() : QString();
    const bool denyNetworkSetting = haveSettings && m_settings->shellDenyNetworkByDefault();
    const bool confineSetting = haveSettings && m_settings->shellConfineToWorkspace();
    const RunLimits limits
        = runLimits(haveSettings, escalation, levelText, denyNetworkSetting, confineSetting);
    const QString description = stringArg(arguments, "description");
    // Answers the approval questions below. It does not bypass the confinement check, which
    // depends on the limits alone.
    const bool approved = isHostUserApproved(arguments);

    // Lifting the sandbox's limits is the user's call, whatever the permission mode says.
    if (!approved && (escalation.all || escalation.fullNetwork)) {
        // The limits as they would be had the call asked for nothing. If the network would be open
        // anyway, full_network changes nothing and the user is not asked about it.
        const bool wouldDenyNetwork
            = runLimits(haveSettings, Escalation(), levelText, denyNetworkSetting, confineSetting)
                  .denyNetwork;
        if (escalation.all || wouldDenyNetwork) {
            QJsonObject interaction = interactionFor(command, description);
            const QString kind
                = escalation.all ? QStringLiteral("all") : QStringLiteral("full_network");
            interaction.insert(QStringLiteral("escalation"), kind);
            const QString reason = escalation.all
                ? QStringLiteral("Shell asks to run without the sandbox, command policy and "
                                 "workspace confinement (required_permissions: all).")
                : QStringLiteral("Shell asks for network access (required_permissions: "
                                 "full_network).");
            return smartModeApprovalAskResult(kTerminalExecute, reason, interaction);
        }
    }

    // Both stay empty without an open workspace, and the confinement below then has nothing to
    // compare with.
    QString root;
    QStringList roots;
    if (m_workspace && m_workspace->isOpen()) {
        root = m_workspace->root();
        roots = m_workspace->allRoots();
    }
    if (limits.confine) {
        if (cwd.isEmpty() && !root.isEmpty())
            cwd = root;
        if (!cwd.isEmpty() && !roots.isEmpty()) {
            // A relative folder is taken from the first root, not from the process's own current
            // folder: "src" means "<root>/src".
            const QString absolute = QDir::cleanPath(
                QDir::isAbsolutePath(cwd) ? cwd : QDir(root).absoluteFilePath(cwd));
            if (!pathInsideRoots(roots, absolute))
                return ToolResult::fail(
                    403, QStringLiteral("cwd_outside_workspace"),
                    QStringLiteral("working_directory must stay inside a workspace root"));
            // The shell gets the absolute path that was checked, so it cannot resolve the relative
            // one differently.
            cwd = absolute;
        }
    }

    const bool checks = haveSettings ? m_settings->boolPref(QStringLiteral("terminal_ai_checks"))
                                     : PrefRuntime::terminalAiChecks();
    const QStringList denyPatterns
        = haveSettings ? m_settings->shellExtraDenyPatterns() : QStringList();
    const QStringList allowPrefixes
        = haveSettings ? m_settings->shellAllowPrefixes() : QStringList();

    // An unapproved "all" has already returned above, so the policy is skipped only for a call the
    // user approved.
    if (!escalation.all) {
        CommandPolicyOptions options;
        options.extraDenyPatterns = denyPatterns;
        options.allowPrefixes = allowPrefixes;
        options.denyNetwork = limits.denyNetwork;
        options.useDefaultDenyPatterns = checks;
        const CommandPolicyDecision decision = CommandPolicy::evaluate(command, options);
        const bool smart = PrefRuntime::smartCommandAllowed(command);
        QString reason;
        if (decision.allowed) {
            // A command the policy allows can still need approval: in allow_all mode with the
            // checks on, one that is neither read-only nor accepted by smartCommandAllowed gets a
            // reason.
            if (!smart && haveSettings
                && m_settings->agentPermissionMode() == QLatin1String("allow_all") && checks
                && !CommandPolicy::isReadOnlyCommand(command))
                reason = QStringLiteral(
                    "Auto-review: shell command requires approval before running.");
        } else {
            // The fallback text matters because an empty reason means no objection below; a
            // refusal without a message would otherwise let the command run.
            reason = decision.message.isEmpty()
                ? QStringLiteral("Auto-review blocked this command.")
                : decision.message;
        }
        // An approval lets this one call run; it grants nothing for later ones.
        if (!reason.isEmpty() && !smart && !approved) {
            const QJsonObject interaction = interactionFor(command, description);
            // The same objection has two forms: a card the user can answer, or a block reported
            // without one.
            if (wantsSmartModeNativeCard(arguments, reason))
                return smartModeApprovalAskResult(kTerminalExecute, reason, interaction);
            return autoReviewHiddenBlockResult(QStringLiteral("Shell"), reason, interaction);
        }
    }

    // A command's writes cannot be staged: while the user reviews the agent's changes, every
    // command that may write waits for the user, whatever the permission mode.
    const bool reviewing = haveSettings && !m_settings->agentAutoApplyWrites() && !context.userStarted;
    // Shares its approval with the gates above, so a call approved there is not stopped a second
    // time. Commands the user started and read-only ones are exempt.
    if (reviewing && !approved && !PrefRuntime::smartCommandAllowed(command)
        && !CommandPolicy::isReadOnlyCommand(command)) {
        return smartModeApprovalAskResult(
            kTerminalExecute,
            QStringLiteral("Review of agent changes is on: this command may change files, which "
                           "cannot be staged for review, so it needs your approval."),
            interactionFor(command, description));
    }

    const ShellOutputNotifyConfig notify = notifyConfigOf(arguments);
    const int blockMs = blockTimeMs(arguments, command, PrefRuntime::legacyTerminalTool());
    const QString taskId = AgentToolSupport::taskIdOf(arguments);

    // Zero means no waiting: the session is started, marked as background and reported at once
    // with whatever output it has so far.
    if (blockMs < 1) {
        QString error;
        const QString shellId = m_shellSessions->startBackground(
            command, cwd, 0, &error, denyPatterns, allowPrefixes, limits.denyNetwork, limits.level,
            conversationId, description, notify, taskId);
        // An empty id is how a failed start shows; the cause is in the error text.
        if (shellId.isEmpty())
            return ToolResult::fail(400, QStringLiteral("spawn_error"), error);
        m_shellSessions->markBackgrounded(shellId);
        // Recorded right after the start, since this call will not be there when the command ends.
        if (!conversationId.isEmpty() && !cwd.isEmpty())
            m_shellSessions->setConversationCwd(conversationId, cwd);
        setTerminalMeta(shellId, cwd, command);
        return ToolResult::success(
            sessionResultJson(m_shellSessions->snapshot(shellId), cwd, description));
    }

    // Must precede the wait, which blocks this thread; afterwards the notice would be of no use.
    publishWaiting(m_eventBus, arguments, context, blockMs, command);
    ShellSessionRecord record;
    QString error;
    // The cancel callback refers to this call's context, so it must not be used after the call
    // returns.
    const bool started = m_shellSessions->waitForeground(
        command, cwd, blockMs, &record, &error, denyPatterns, allowPrefixes, limits.denyNetwork,
        limits.level, conversationId, description, notify, taskId,
        [&context] { return context.isCancelled(); });
    // False means the command did not start. One that ran and failed, or is still running, is
    // described by the record instead.
    if (!started)
        return ToolResult::fail(400, QStringLiteral("spawn_error"), error);
    // A call cancelled during the wait ends here, before the conversation's folder is changed and
    // without returning the output.
    if (toolShouldAbort(context, &aborted))
        return aborted;

    // Decides the folder the conversation's next call starts in. Commands beginning with cd take
    // the first branch, so "cd src && make" is not recorded as having stayed in the old folder.
    if (!conversationId.isEmpty()) {
        const QString trimmed = command.trimmed();
        if (trimmed.startsWith(QLatin1String("cd ")) || trimmed.startsWith(QLatin1String("cd\t"))) {
            // Only a plain `cd <folder>` is the tool's to record; for anything longer the
            // folder the service captured from the shell stands.
            if (record.exitCode == 0) {
                // A relative target is resolved from the folder the command ran in, or from the
                // workspace root if none was set.
                const QString target = plainCdTarget(command, cwd.isEmpty() ? root : cwd);
                if (!target.isEmpty()
                    && !(limits.confine && !roots.isEmpty() && !pathInsideRoots(roots, target))) {
                    // Reached after the target passed the confinement check, so a cd out of the
                    // roots is not carried into the next call. The result's cwd then shows the new
                    // folder too.
                    m_shellSessions->setConversationCwd(conversationId, target);
                    cwd = target;
                }
            }
        } else if (!cwd.isEmpty()) {
            m_shellSessions->setConversationCwd(conversationId, cwd);
        }
    }

    // The wait ran out before the command did. The session goes on, and its shell_id lets a later
    // call refer to it.
    if (!record.completed) {
        setTerminalMeta(record.shellId, cwd, command);
        return ToolResult::success(sessionResultJson(record, cwd, description));
    }

    QJsonObject data {{QStringLiteral("shell_id"), record.shellId},
                      {QStringLiteral("task_id"), record.shellId},
                      {QStringLiteral("exit_code"), record.exitCode},
                      {QStringLiteral("stdout"), record.stdoutText},
                      {QStringLiteral("stderr"), record.stderrText},
                      {QStringLiteral("timed_out"), record.timedOut},
                      {QStringLiteral("canceled"), record.canceled},
                      {QStringLiteral("cwd"), cwd},
                      {QStringLiteral("description"), description},
                      {QStringLiteral("output_file_path"), record.outputFilePath},
                      {QStringLiteral("pid"), record.pid}};
    compactShellOutputForModel(&data);
    setTerminalMeta(record.shellId, cwd, command);
    // Exit code 0 alone is not enough; a cancelled or timed-out run goes to the failure path
    // whatever its code.
    if (!record.canceled && !record.timedOut && record.exitCode == 0)
        return ToolResult::success(data);

    // A failed command is still a completed call: the model gets its output.
    const QString message = record.error.isEmpty()
        ? QStringLiteral("Command exited with code %1").arg(record.exitCode)
        : record.error;
    // Built as a failure to fill in the error code and message, then turned into a completed call.
    // Exit code 2 gives ok true, status 200, code "command_failed" and the message "Command exited
    // with code 2", unless the record has its own error text.
    ToolResult result = ToolResult::fail(200, QStringLiteral("command_failed"), message);
    result.ok = true;
    result.status = 200;
    result.data = data;
    return result;
}
