#include "support/PipelineTestTools.h"

#include "tools/ToolRegistry.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QThread>

#include <stdexcept>

namespace TestSupport {

namespace {

struct NotAStdException
{
    int value = 0;
};

} // namespace

ToolDefinition testToolDefinition(const QString &name, const QString &category,
                                  const QStringList &requiredPermissions)
{
    ToolDefinition def;
    def.name = name;
    def.description = QStringLiteral("Test tool %1").arg(name);
    def.category = category;
    def.requiredPermissions = requiredPermissions;
    return def;
}

std::unique_ptr<FakeTool> makeEchoTool(const ToolDefinition &definition)
{
    return std::make_unique<FakeTool>(
        definition, [](const QJsonObject &arguments, const ToolExecutionContext &context) {
            const QJsonObject ctx{
                {QStringLiteral("request_id"), context.requestId},
                {QStringLiteral("tool_name"), context.toolName},
                {QStringLiteral("tool_version"), context.toolVersion},
                {QStringLiteral("workspace_root"), context.workspaceRoot},
                {QStringLiteral("conversation_id"), context.conversationId},
                {QStringLiteral("task_id"), context.taskId},
                {QStringLiteral("tool_call_id"), context.toolCallId},
                {QStringLiteral("host_user_approved"), context.hostUserApproved},
                {QStringLiteral("deadline_ms"), context.deadlineMs},
                {QStringLiteral("cancelled"), context.isCancelled()},
            };
            return ToolResult::success(QJsonObject{{QStringLiteral("arguments"), arguments},
                                                   {QStringLiteral("context"), ctx}});
        });
}

std::unique_ptr<FakeTool> makeSlowTool(const ToolDefinition &definition,
                                       const SlowToolOptions &options,
                                       std::shared_ptr<std::atomic<int>> started)
{
    return std::make_unique<FakeTool>(
        definition, [options, started](const QJsonObject &, const ToolExecutionContext &context) {
            if (started)
                started->fetch_add(1);
            QElapsedTimer timer;
            timer.start();
            ToolResult aborted;
            while (!toolShouldAbort(context, &aborted)) {
                if (timer.elapsed() >= options.maxMs)
                    return ToolResult::success(QJsonObject{{QStringLiteral("aborted"), false}});
                if (options.serveEvents) {
                    QEventLoop loop;
                    QTimer::singleShot(10, &loop, &QEventLoop::quit);
                    loop.exec();
                } else {
                    QThread::msleep(10);
                }
            }
            switch (options.onAbort) {
            case SlowToolOptions::OnAbort::AbortResult:
                break;
            case SlowToolOptions::OnAbort::Success:
                return ToolResult::success(QJsonObject{{QStringLiteral("aborted"), true}});
            case SlowToolOptions::OnAbort::Failure:
                return ToolResult::fail(500, options.failureCode, QStringLiteral("Slow tool failed"));
            }
            return aborted;
        });
}

std::unique_ptr<FakeTool> makeThrowingTool(const ToolDefinition &definition, const QByteArray &what)
{
    return std::make_unique<FakeTool>(
        definition, [what](const QJsonObject &, const ToolExecutionContext &) -> ToolResult {
            if (what.isEmpty())
                throw NotAStdException{1};
            throw std::runtime_error(what.toStdString());
        });
}

std::unique_ptr<FakeTool> makeFailingTool(const ToolDefinition &definition, int status,
                                          const QString &code, const QString &message)
{
    return std::make_unique<FakeTool>(
        definition, [status, code, message](const QJsonObject &, const ToolExecutionContext &) {
            return ToolResult::fail(status, code, message);
        });
}

std::unique_ptr<FakeTool> makeForwardingTool(const ToolDefinition &definition,
                                             ToolRegistry *registry, const QString &target)
{
    return std::make_unique<FakeTool>(
        definition, [registry, target](const QJsonObject &arguments, const ToolExecutionContext &) {
            return registry->invoke(target, arguments);
        });
}

} // namespace TestSupport
