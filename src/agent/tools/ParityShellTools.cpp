// The parity tools that touch shell sessions and the workspace: typing into a background
// session and applying a subagent's patches.

#include "agent/tools/ParityToolsInternal.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"
#include "shell/CommandPolicy.h"
#include "shell/ShellSandbox.h"
#include "shell/ShellSessionService.h"
#include "tools/SmartModeResults.h"
#include "tools/ToolResult.h"
#include "tools/ToolUtils.h"
#include "tools/fs/FsApplyPatchTool.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>

namespace ParityTools {

namespace {

// The tool definition and the approval ask both use this one constant, so the permission a caller
// is granted and the permission the card asks for are the same string.
const QString kTerminalExecute = QStringLiteral("terminal.execute");

// Whether a session's command is a shell or interpreter reading its commands from stdin:
// then every line typed into it is a command of its own.
bool readsCommandsFromStdin(const QString &command)
{
    // Matched against the bare file name of a segment's program with quotes removed, so
    // `/bin/bash` is found here as `bash`.
    static const QStringList kInterpreters{QStringLiteral("bash"), QStringLiteral("sh"),
                                           QStringLiteral("dash"), QStringLiteral("zsh"),
                                           QStringLiteral("python3"), QStringLiteral("node")};
    // An option from this list brings the program on the command line. It ends the argument scan
    // below with "not reading commands", unless `-i`, `-` or `-s` came before it.
    static const QStringList kScriptOptions{QStringLiteral("-c"), QStringLiteral("-e"),
                                            QStringLiteral("-m"), QStringLiteral("-p"),
                                            QStringLiteral("--eval"), QStringLiteral("--print")};
    static const QStringList kWrappers{QStringLiteral("exec"), QStringLiteral("env"),
                                       QStringLiteral("nohup"), QStringLiteral("command"),
                                       QStringLiteral("sudo"), QStringLiteral("setsid"),
                                       QStringLiteral("time"), QStringLiteral("stdbuf")};
    // Accepts names with a version suffix made of digits and dots, such as `python3.11` or
    // `node18`. A name with other trailing characters, such as `python3-config`, does not match.
    static const QRegularExpression kVersioned(QStringLiteral("^(python3|node)[.0-9]*$"));
    // Splitting here lets an interpreter be found anywhere in a compound command. `cd /srv &&
    // bash` gives `cd /srv` and `bash`, and the empty part between the two ampersands is skipped.
    static const QRegularExpression kSeparators(QStringLiteral("[;&|()\\n]"));
    static const QRegularExpression kBlanks(QStringLiteral("\\s+"));
    static const QRegularExpression kAssignment(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*="));
    for (const QString &segment : command.split(kSeparators, Qt::SkipEmptyParts)) {
        // Wrappers, options and assignments are peeled off until a program name is first. `sudo -E
        // LANG=C bash -i` loses `sudo`, `-E` and `LANG=C`, which leaves `bash` and `-i`. A leading
        // option is dropped only while another word follows it.
        QStringList words = segment.split(kBlanks, Qt::SkipEmptyParts);
        // Wrappers, their options and leading assignments come before the program.
        while (!words.isEmpty()
               && (kWrappers.contains(QFileInfo(words.first()).fileName())
                   || kAssignment.match(words.first()).hasMatch()
                   || (words.first().startsWith(QLatin1Char('-')) && words.size() > 1)))
            words.removeFirst();
        // A segment made up only of wrappers or assignments, such as `env` or `A=1`, has no
        // program to judge.
        if (words.isEmpty())
            continue;
        // Taking the program out of the list leaves only its arguments for the scan below.
        QString program = QFileInfo(words.takeFirst()).fileName();
        // The split on blanks keeps quote characters, so a quoted program name would not equal any
        // listed name without this.
        program.remove(QLatin1Char('"'));
        program.remove(QLatin1Char('\''));
        if (!kInterpreters.contains(program) && !kVersioned.match(program).hasMatch())
            continue;
        // An interpreter without arguments reads stdin, so the answer is yes until an argument
        // says otherwise.
        bool interactive = true;
        // Arguments are read from the left and the first deciding one wins. `bash -l` stays
        // interactive, `bash run.sh` does not, `python3 -i tool.py` does because `-i` comes before
        // the script, and `python3 tool.py -i` does not.
        for (const QString &word : words) {
            if (word == QLatin1String("-i") || word == QLatin1String("-") || word == QLatin1String("-s"))
                break;
            // A word without a dash is taken as a script file, which the interpreter then reads
            // instead of stdin.
            if (!word.startsWith(QLatin1Char('-')) || kScriptOptions.contains(word)) {
                interactive = false;
                break;
            }
        }
        // One segment that reads stdin is enough for the whole session to count.
        if (interactive)
            return true;
    }
    return false;
}

// The text as the approval card shows it: control characters spelled out.
QString visibleText(const QString &text)
{
    // Named escapes cover newline, carriage return and tab. Other control characters become two
    // hex digits, so Escape shows as `\x1b` and Ctrl-C as `\x03`; all remaining characters are
    // copied unchanged.
    QString out;
    for (const QChar c : text) {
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

// Text for a session that reads commands is joined with the unfinished line from earlier calls,
// judged line by line, and written only if no line is refused or needs an ask. Text for other
// sessions is written without that judging. The unfinished part is remembered between calls, so
// its record must keep step with what was really written.
class WriteShellStdinTool : public ITool
{
public:
    WriteShellStdinTool(ShellSessionService *sessions, AppSettings *settings)
        : m_sessions(sessions)
        , m_settings(settings)
    {
    }

    ToolDefinition definition() const override
    {
        return simpleDef(QStringLiteral("WriteShellStdin"),
                         QStringLiteral("Write bytes to a background shell session stdin."),
                         QStringLiteral("shell"), {kTerminalExecute}, {}, 10000, false);
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override
    {
        if (!m_sessions)
            return ToolResult::fail(500, QStringLiteral("unavailable"),
                                    QStringLiteral("Shell session service missing"));
        // The id is trimmed but the text below is not, because a trailing newline in the text is
        // what ends a command line.
        const QString shellId = stringArg(arguments, "shell_id").trimmed();
        if (shellId.isEmpty())
            return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                    QStringLiteral("shell_id is required"));
        // `input` is consulted when `chars` gives an empty string, so a non-empty `chars` wins if
        // both are sent.
        QString text = stringArg(arguments, "chars");
        if (text.isEmpty())
            text = stringArg(arguments, "input");

        // A record with an empty id counts as no session to judge. The call still goes on to
        // writeStdin, whose failure is reported as `write_failed`.
        const ShellSessionRecord record = m_sessions->snapshot(shellId);
        const bool commands = !record.shellId.isEmpty() && readsCommandsFromStdin(record.command);
        // A line may be typed in pieces over several calls: the shell runs the whole line,
        // so the piece left unfinished before is judged with what follows it.
        QMutexLocker lock(commands ? &m_mutex : nullptr);
        // Stays empty for sessions that do not read commands; the code after the write uses it
        // only for those that do.
        QString line;
        if (commands) {
            // Done before the lookup below, so text left over from a session that has ended is
            // never put in front of new input.
            forgetEndedSessions();
            // If an earlier call left `rm -r` and this one sends `f build` with a newline, the
            // line judged is `rm -rf build`. Judging the new piece alone would miss that command.
            line = m_unfinished.value(shellId) + text;
            ToolResult refusal;
            // A refusal returns before the write and before the map is changed, so the remembered
            // piece still matches what the session has received.
            if (!judgeLines(record.command, line, text, arguments, context, &refusal))
                return refusal;
        }

        // Only the new text is sent, since the remembered piece was written by an earlier call.
        // The reported count is in UTF-8 bytes, so one `é` counts as two.
        const QByteArray bytes = text.toUtf8();
        QString error;
        // For a command session the lock is still held here. Judging, writing and updating the
        // unfinished line therefore form one step, and two calls cannot each judge a half and then
        // write a joined line.
        if (!m_sessions->writeStdin(shellId, bytes, &error))
            return ToolResult::fail(400, QStringLiteral("write_failed"),
                                    error.isEmpty() ? QStringLiteral("Failed to write stdin") : error);
        if (commands) {
            // Either line ending closes a line. With `ls`, a newline and `cd sr`, the end is at
            // index 2 and `cd sr` is kept. With no ending both searches give -1, so the whole text
            // is kept.
            const qsizetype end = std::max(line.lastIndexOf(QLatin1Char('\n')),
                                           line.lastIndexOf(QLatin1Char('\r')));
            const QString rest = line.mid(end + 1);
            // Removing the entry instead of storing an empty string keeps only sessions with an
            // open line in the map.
            if (rest.isEmpty())
                m_unfinished.remove(shellId);
            else
                m_unfinished.insert(shellId, rest);
        }
        return ToolResult::success({{QStringLiteral("shell_id"), shellId},
                                    {QStringLiteral("bytes_written"), qint64(bytes.size())}});
    }

private:
    // Each line typed into a shell is a command: it meets the policy and the asks Shell
    // applies, and the card shows what will really run. False with `out` filled to refuse.
    bool judgeLines(const QString &sessionCommand, const QString &text, const QString &written,
                    const QJsonObject &arguments, const ToolExecutionContext &context,
                    ToolResult *out) const
    {
        // Without an AppSettings object the check preference comes from PrefRuntime, network use
        // is denied, and neither kind of ask below is raised.
        const bool haveSettings = m_settings != nullptr;
        const bool checks = haveSettings ? m_settings->boolPref(QStringLiteral("terminal_ai_checks"))
                                         : PrefRuntime::terminalAiChecks();
        CommandPolicyOptions options;
        // The extra deny patterns and allowed prefixes are handed to the policy whatever the check
        // preference says; that preference switches just the default deny patterns.
        if (haveSettings) {
            options.extraDenyPatterns = m_settings->shellExtraDenyPatterns();
            options.allowPrefixes = m_settings->shellAllowPrefixes();
            // With settings present, network use is denied only if the sandbox level is not Off
            // and the deny-by-default preference is on as well.
            options.denyNetwork
                = ShellSandbox::levelFromString(m_settings->shellSandboxLevel())
                    != ShellSandboxLevel::Off
                && m_settings->shellDenyNetworkByDefault();
        } else {
            options.denyNetwork = true;
        }
        options.useDefaultDenyPatterns = checks;
        // Approval skips the asks but not the policy: a denied line is refused below before this
        // flag is looked at.
        const bool approved = isHostUserApproved(arguments) || context.hostUserApproved;
        // A call started by the user is not held for review, even while automatic apply is off.
        const bool reviewing
            = haveSettings && !m_settings->agentAutoApplyWrites() && !context.userStarted;
        // Needs both the `allow_all` permission mode and the check preference; in other modes this
        // function raises no auto-review ask.
        const bool autoReview = haveSettings
            && m_settings->agentPermissionMode() == QLatin1String("allow_all") && checks;

        // Holds the first reason found. The loop goes on after it is set, so a later line that the
        // policy denies still turns the call into a refusal instead of an approval card.
        QString askReason;
        // The unfinished last part is judged too: a later write may end its line.
        for (const QString &raw : text.split(QRegularExpression(QStringLiteral("[\\r\\n]")))) {
            // A carriage return followed by a newline splits into an extra empty part, which is
            // skipped here like any blank line.
            const QString line = raw.trimmed();
            if (line.isEmpty())
                continue;
            // A smart-allowed line overrides a policy denial and also needs no ask.
            const bool smart = PrefRuntime::smartCommandAllowed(line);
            const CommandPolicyDecision decision = CommandPolicy::evaluate(line, options);
            if (!decision.allowed && !smart) {
                *out = ToolResult::fail(403, decision.code, decision.message);
                return false;
            }
            // Lines that need no ask are passed over, and so is any line once a reason is held,
            // because one card covers the whole write.
            if (smart || approved || CommandPolicy::isReadOnlyCommand(line) || !askReason.isEmpty())
                continue;
            // Review takes precedence when both modes are on. When neither is on, the line passes
            // without a reason.
            if (reviewing)
                askReason = QStringLiteral(
                    "Review of agent changes is on: this command may change files, which "
                    "cannot be staged for review, so it needs your approval.");
            else if (autoReview)
                askReason = QStringLiteral(
                    "Auto-review: shell command requires approval before running.");
        }
        if (askReason.isEmpty())
            return true;
        // What is typed is what runs; the card names the session it goes to.
        const QString typed = visibleText(written);
        // The typed text is given under two keys in its visible form, so a newline appears as `\n`
        // instead of breaking the card's command line.
        const QJsonObject interaction{
            {QStringLiteral("permission"), kTerminalExecute},
            {QStringLiteral("command"), typed},
            {QStringLiteral("stdin"), typed},
            {QStringLiteral("session_command"), sessionCommand},
            {QStringLiteral("description"),
             QStringLiteral("Typed into the shell session running `%1`").arg(sessionCommand)},
            {QStringLiteral("title"), QStringLiteral("Shell needs approval")}};
        // As Shell asks: the review always shows the card; auto-review turns the call back
        // quietly unless the model asked for the card.
        if (reviewing || wantsSmartModeNativeCard(arguments, askReason))
            *out = smartModeApprovalAskResult(kTerminalExecute, askReason, interaction);
        else
            *out = autoReviewHiddenBlockResult(QStringLiteral("WriteShellStdin"), askReason,
                                               interaction);
        // Both kinds of ask count as a refusal for the caller, so nothing is typed by this call.
        return false;
    }

    // Under m_mutex.
    void forgetEndedSessions()
    {
        // The iterator moves forward by itself only when an entry is kept. After an erase it must
        // continue from the iterator that erase returns, because the old one is no longer valid.
        for (auto it = m_unfinished.begin(); it != m_unfinished.end();) {
            if (m_sessions->snapshot(it.key()).running)
                ++it;
            else
                it = m_unfinished.erase(it);
        }
    }

    // Neither pointer is owned here. The service is required by execute, while missing settings
    // select the fallbacks in judgeLines.
    ShellSessionService *m_sessions = nullptr;
    AppSettings *m_settings = nullptr;
    // Guards the map and also keeps the order of judging and writing. It is one lock for all
    // command sessions, so a slow write to one holds up the others.
    QMutex m_mutex;
    QHash<QString, QString> m_unfinished; // shell id -> the line typed so far
};

// Brings several argument shapes into the one that the patch tool takes, then lets that tool do
// the work. The agent id plays no part in applying; it selects which error is returned when there
// are no patches.
class ApplyAgentDiffTool : public ITool
{
public:
    explicit ApplyAgentDiffTool(const AgentToolDeps &deps)
        // With the staged-write store, the patches wait for review while automatic apply
        // is off, like every other agent write.
        : m_patch(deps.workspace, deps.eventBus, deps.pendingWrites, deps.changeLedger)
    {
    }

    ToolDefinition definition() const override
    {
        // Starting from the patch tool's definition keeps its remaining fields in step with the
        // tool that does the writing; only the name, description and input schema are replaced.
        ToolDefinition def = m_patch.definition();
        def.name = QStringLiteral("ApplyAgentDiff");
        def.description
            = QStringLiteral("Apply a completed subagent's file changes into the parent workspace.");
        // Additional properties stay allowed because execute reads `patches` and `diff`, which
        // this schema does not list.
        def.inputSchema = QJsonObject{
            {QStringLiteral("type"), QStringLiteral("object")},
            {QStringLiteral("properties"),
             QJsonObject{{QStringLiteral("agent_id"),
                          QJsonObject{{QStringLiteral("type"), QStringLiteral("string")},
                                      {QStringLiteral("description"),
                                       QStringLiteral("The subagent id whose diff should be applied")}}}}},
            {QStringLiteral("required"), QJsonArray{QStringLiteral("agent_id")}},
            {QStringLiteral("additionalProperties"), true}};
        return def;
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override
    {
        QJsonObject copy = arguments;
        // An existing `patches` key is left alone, even if its value is unusable. Otherwise `diff`
        // may be the array itself or an object that holds one under `patches`.
        if (!copy.contains(QLatin1String("patches"))) {
            const QJsonValue diff = copy.value(QLatin1String("diff"));
            if (diff.isArray())
                copy.insert(QStringLiteral("patches"), diff);
            else if (diff.isObject() && diff.toObject().contains(QLatin1String("patches")))
                copy.insert(QStringLiteral("patches"), diff.toObject().value(QLatin1String("patches")));
        }
        const QJsonValue patches = copy.value(QLatin1String("patches"));
        // An empty array is treated like a missing one, so the caller gets an error instead of a
        // success that changed nothing. The patch tool receives the adjusted copy with all other
        // arguments intact.
        if (patches.isArray() && !patches.toArray().isEmpty())
            return m_patch.execute(copy, context);
        const QString agentId = stringArg(arguments, "agent_id").trimmed();
        if (!agentId.isEmpty())
            return ToolResult::fail(
                404, QStringLiteral("agent_diff_not_found"),
                QStringLiteral("No pending file diff found for agent_id '%1'.").arg(agentId));
        return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                QStringLiteral("agent_id is required"));
    }

private:
    FsApplyPatchTool m_patch;
};

} // namespace

std::unique_ptr<ITool> makeWriteShellStdinTool(const AgentToolDeps &deps)
{
    // The tool keeps these raw pointers, so the service and the settings must outlive it.
    return std::make_unique<WriteShellStdinTool>(deps.shellSessions, deps.settings);
}

std::unique_ptr<ITool> makeApplyAgentDiffTool(const AgentToolDeps &deps)
{
    return std::make_unique<ApplyAgentDiffTool>(deps);
}

} // namespace ParityTools
