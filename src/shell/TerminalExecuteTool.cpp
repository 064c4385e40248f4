/*
 * Turns a tool call into a background command and reports that it was accepted, without waiting
 * for the command to end. The schema from definition tells callers which arguments exist. On a
 * call, execute fills in a missing timeout, passes the arguments on as one JSON object and maps
 * the three possible answers (none, refused, started) to a result. No state is kept between calls
 * apart from the task manager pointer, which may be null.
 */
#include "shell/TerminalExecuteTool.h"

#include "shell/IBackgroundCommandTasks.h"
#include "tools/ToolJsonSchema.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace {

// Used twice: as the upper bound the schema announces and as the cap on a timeout that execute
// fills in itself.
constexpr qint64 kMaxCommandTimeoutMs = 300000;
constexpr qint64 kMaxHopMs = 5000;

} // namespace

TerminalExecuteTool::TerminalExecuteTool(IBackgroundCommandTasks *taskManager)
    : m_taskManager(taskManager)
{
}

// Only the command is required. The five-second default below bounds the tool call, not the
// command, whose own limit is the timeout_ms argument.
ToolDefinition TerminalExecuteTool::definition() const
{
    using namespace ToolJsonSchema;
    QJsonObject properties;
    properties.insert(QStringLiteral("command"), stringProp(QStringLiteral("Shell command to run")));
    properties.insert(QStringLiteral("cwd"),
                      stringProp(QStringLiteral("Working directory inside the workspace. Default: .")));
    properties.insert(QStringLiteral("timeout_ms"),
                      integerProp(QStringLiteral("Child process timeout in milliseconds"), 100,
                                  static_cast<int>(kMaxCommandTimeoutMs), true));
    properties.insert(QStringLiteral("stdin"),
                      stringProp(QStringLiteral("Bytes written to the child stdin before close")));
    properties.insert(
        QStringLiteral("env"),
        QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                    {QStringLiteral("description"),
                     QStringLiteral("Environment variable overrides merged with the process environment")},
                    {QStringLiteral("additionalProperties"),
                     QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}}}});
    properties.insert(QStringLiteral("allow_prefixes"),
                      arrayProp(stringProp(QString()),
                                QStringLiteral("Optional allowlist: command must start with one prefix")));

    ToolDefinition def;
    def.name = QStringLiteral("terminal.execute");
    def.description = QStringLiteral("Run a shell command asynchronously inside the workspace (returns task_id)");
    def.version = 1;
    def.category = QStringLiteral("terminal");
    def.inputSchema = objectSchema(properties, {QStringLiteral("command")}, true);
    def.outputSchema = QJsonObject();
    def.requiredPermissions = {QStringLiteral("terminal.execute")};
    def.capabilities = {QStringLiteral("execute")};
    def.defaultTimeoutMs = 5000;
    def.supportsCancellation = false;
    def.commandArgumentRuns = true;
    return def;
}

ToolResult TerminalExecuteTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    if (!m_taskManager)
        return ToolResult::fail(500, QStringLiteral("terminal_unavailable"),
                                QStringLiteral("Task manager unavailable"));

    QJsonObject input = arguments;
    // -1 stands for a call without a deadline; the code below uses the remainder only when it is
    // positive.
    const qint64 remaining = context.deadlineMs > 0 ? context.remainingMs() : -1;
    // A timeout given by the caller is passed on untouched. Otherwise the command gets what the
    // call has left: 20000 ms left gives 20000, 600000 ms left gives 300000.
    if (!input.contains(QLatin1String("timeout_ms")) && remaining > 0)
        input.insert(QStringLiteral("timeout_ms"), std::min(remaining, kMaxCommandTimeoutMs));

    // The task manager has no lock: the call runs on its thread, bounded by what the call has left.
    const int bound = static_cast<int>(remaining > 0 ? std::min(remaining, kMaxHopMs) : kMaxHopMs);
    // With 1200 ms left the bound is 1200, with 60000 ms left it is 5000.
    const std::optional<BackgroundCommandStart> created =
        m_taskManager->startBackgroundCommand(input, bound);
    if (!created)
        return ToolResult::fail(500, QStringLiteral("terminal_unavailable"),
                                QStringLiteral("Task manager did not respond"));
    // The task manager answered but refused. Codes that begin with "permission_" become 403, the
    // others 400.
    if (!created->ok) {
        const int status = created->errorCode.startsWith(QLatin1String("permission_")) ? 403 : 400;
        return ToolResult::fail(status, created->errorCode, created->message);
    }
    // The two inserts come after the copy, so they replace fields of the same name in the task.
    // Status 202 says accepted, not finished.
    QJsonObject data = created->task;
    data.insert(QStringLiteral("accepted"), true);
    data.insert(QStringLiteral("task_id"), created->taskId);
    return ToolResult::success(data, 202);
}
