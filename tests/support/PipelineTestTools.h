#pragma once

#include "support/FakeTool.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class ToolRegistry;

// Tools with fixed behaviours for invocation pipeline tests, all built on FakeTool.
namespace TestSupport {

// A definition with a name, a description and, when given, a category and permissions.
// Everything else keeps ToolDefinition's defaults (including supportsCancellation false).
ToolDefinition testToolDefinition(const QString &name, const QString &category = QString(),
                                  const QStringList &requiredPermissions = {});

// Succeeds with {"arguments": <the arguments it received>, "context": {"request_id",
// "tool_name", "tool_version", "workspace_root", "conversation_id", "task_id",
// "tool_call_id", "host_user_approved", "deadline_ms", "cancelled"}}.
std::unique_ptr<FakeTool> makeEchoTool(const ToolDefinition &definition);

struct SlowToolOptions
{
    // What the tool returns once toolShouldAbort reports true.
    enum class OnAbort {
        AbortResult, // the 499 "cancelled" or 408 "timed_out" result toolShouldAbort filled
        Success,     // success anyway: {"aborted": true}
        Failure,     // ToolResult::fail(500, failureCode, "Slow tool failed")
    };
    OnAbort onAbort = OnAbort::AbortResult;
    QString failureCode = QStringLiteral("slow_tool_failed");
    // Stops waiting after this long and succeeds with {"aborted": false}.
    int maxMs = 5000;
    // Serves the calling thread's events between polls instead of sleeping, as a tool that
    // waits on the server's thread must for a cancel to reach it.
    bool serveEvents = false;
};

// Polls toolShouldAbort every 10 ms. `started`, when given, is incremented as soon as the
// tool runs, so a test can wait for it before cancelling. Whether it supports cancellation
// is the definition's supportsCancellation.
std::unique_ptr<FakeTool> makeSlowTool(const ToolDefinition &definition,
                                       const SlowToolOptions &options = SlowToolOptions(),
                                       std::shared_ptr<std::atomic<int>> started = {});

// Throws std::runtime_error(what); with an empty `what` it throws a value of a type that
// is no std::exception.
std::unique_ptr<FakeTool> makeThrowingTool(const ToolDefinition &definition,
                                           const QByteArray &what);

// Always fails with the given status, code and message.
std::unique_ptr<FakeTool> makeFailingTool(const ToolDefinition &definition, int status,
                                          const QString &code, const QString &message);

// Passes the arguments it received, unchanged, to `registry->invoke(target, ...)` with
// default options and returns the inner call's result. The registry must outlive it.
std::unique_ptr<FakeTool> makeForwardingTool(const ToolDefinition &definition,
                                             ToolRegistry *registry, const QString &target);

} // namespace TestSupport
