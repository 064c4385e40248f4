#pragma once

// Shared by the Shell and Await tests: a workspace fixture, a real executor running real
// bash, the session service and a task manager over it, a permission engine that already
// allows "terminal.execute", the settings in the private HOME, and the registry with the
// agent family registered. Calls run on a pool thread while this thread serves events.
#include "shell/ShellSessionHarness.h"
#include "support/WorkspaceFixture.h"
#include "tools/fs/FsTestSettings.h"

#include "agent/PermissionEngine.h"
#include "agent/tools/AgentTools.h"
#include "core/BusEvent.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "sessions/TaskManager.h"
#include "shell/ShellSessionService.h"
#include "shell/TerminalExecutor.h"
#include "tools/ToolRegistry.h"

#include <QFuture>
#include <QJsonObject>
#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

namespace AgentShellTest {

struct Rig
{
    FsTestSettings settings;
    TestSupport::WorkspaceFixture fixture;
    TerminalExecutor exec {fixture.bus()};
    ShellSessionService svc {&exec, nullptr, fixture.bus()};
    TaskManager tasks {fixture.bus(), nullptr, fixture.workspace(), &exec};
    PermissionEngine engine {fixture.bus()};
    ToolRegistry registry {&engine, fixture.bus(), fixture.workspace()};
    AgentToolDeps deps;
    QList<BusEvent> events;

    Rig()
    {
        // What the engine does under "allow_all"; the tool's own checks then decide.
        engine.grant(QStringLiteral("terminal.execute"), QStringLiteral("session"));
        deps.workspace = fixture.workspace();
        deps.eventBus = fixture.bus();
        deps.pendingWrites = fixture.pendingWrites();
        deps.shellSessions = &svc;
        deps.taskManager = &tasks;
        deps.permissionEngine = &engine;
        deps.settings = appSettings();
        deps.registry = &registry;
        registerAgentTools(&registry, deps);
        QObject::connect(
            fixture.bus(), &EventBus::eventPublished, fixture.bus(),
            [this](const BusEvent &e) { events << e; }, Qt::DirectConnection);
    }

    AppSettings *appSettings() const { return settings.operator->(); }
    QString root() const { return fixture.root(); }

    std::optional<ToolResult> invoke(const QString &name, const QJsonObject &arguments,
                                     const ToolInvokeOptions &options = ToolInvokeOptions(),
                                     int timeoutMs = 30000)
    {
        return ShellTest::onPool(
            [this, name, arguments, options] { return registry.invoke(name, arguments, options); },
            timeoutMs);
    }

    // The tool's own answer, before the registry finishes it.
    std::optional<ToolResult> execute(const QString &name, const QJsonObject &arguments,
                                      const ToolExecutionContext &context = ToolExecutionContext())
    {
        std::shared_ptr<ITool> tool = registry.find(name);
        if (!tool)
            return std::nullopt;
        return ShellTest::onPool(
            [tool, arguments, context] { return tool->execute(arguments, context); });
    }

    QList<BusEvent> eventsOf(const char *type) const
    {
        QList<BusEvent> out;
        for (const BusEvent &e : events)
            if (e.type == QLatin1String(type))
                out << e;
        return out;
    }

    bool sawWaitingFor(const QString &requestId) const
    {
        for (const BusEvent &e : eventsOf(EventTypes::AgentAwaitWaiting))
            if (e.payload.value(QStringLiteral("tool_call_id")).toString() == requestId)
                return true;
        return false;
    }
};

// Keeps the rig alive until a call started on the pool has returned, also when a check
// failed on the way (bounded: the longest command of these tests sleeps 60 s).
template<typename T> struct FutureGuard
{
    QFuture<T> &future;
    ~FutureGuard()
    {
        TestSupport::waitFor([this] { return future.isFinished(); }, 70000);
    }
};

inline bool processAlive(qint64 pid)
{
    QProcess kill;
    kill.start(QStringLiteral("kill"), {QStringLiteral("-0"), QString::number(pid)});
    return kill.waitForFinished(5000) && kill.exitStatus() == QProcess::NormalExit
        && kill.exitCode() == 0;
}

} // namespace AgentShellTest
