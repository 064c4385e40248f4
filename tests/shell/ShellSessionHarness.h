#pragma once

// Shared by the shell session tests: a real executor running real bash, the session service
// over it, the bus events it published, a replaceable clock, and a way to run a call on a
// pool thread while the main thread (the executor's) keeps serving events.
#include "core/BusEvent.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "shell/ShellSessionService.h"
#include "shell/TerminalExecutor.h"

#include "support/BashShell.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFuture>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <memory>
#include <optional>

namespace ShellTest {

// SHELL picks the wrapper's shell; these tests speak bash.
inline bool useBash()
{
    return TestSupport::useBashAsShell();
}

struct Harness
{
    EventBus bus;
    TerminalExecutor exec{&bus};
    ShellSessionService svc{&exec, nullptr, &bus};
    QList<BusEvent> events;
    std::shared_ptr<std::atomic<qint64>> clock;

    Harness()
    {
        QObject::connect(&bus, &EventBus::eventPublished, &bus,
                         [this](const BusEvent &e) { events << e; }, Qt::DirectConnection);
    }

    // From here on the service reads `ms` as the time; `advance` moves it.
    void freezeClock(qint64 ms)
    {
        clock = std::make_shared<std::atomic<qint64>>(ms);
        auto c = clock;
        svc.setClock([c] { return c->load(); });
    }
    void advance(qint64 ms) { clock->fetch_add(ms); }

    QList<BusEvent> eventsOf(const char *type) const
    {
        QList<BusEvent> out;
        for (const BusEvent &e : events)
            if (e.type == QLatin1String(type))
                out << e;
        return out;
    }

    QString start(const QString &command, const QString &conversationId = QString(),
                  const ShellOutputNotifyConfig &notify = ShellOutputNotifyConfig(),
                  const QString &agentTaskId = QString(), QString *error = nullptr)
    {
        return svc.startBackground(command, QString(), 0, error, {}, {}, false,
                                   ShellSandboxLevel::Soft, conversationId, QString(), notify,
                                   agentTaskId);
    }

    bool waitCompleted(const QString &id, int timeoutMs = 15000)
    {
        return TestSupport::waitFor([&] { return svc.snapshot(id).completed; }, timeoutMs);
    }
    // Cancels a session and waits for its end.
    bool stop(const QString &id)
    {
        exec.cancel(id);
        return waitCompleted(id);
    }
};

// Runs `fn` on a pool thread and serves this thread's events until it returns (bounded).
template<typename F>
auto onPool(F fn, int timeoutMs = 20000) -> std::optional<decltype(fn())>
{
    QFuture<decltype(fn())> future = QtConcurrent::run(std::move(fn));
    if (!TestSupport::waitFor([&] { return future.isFinished(); }, timeoutMs))
        return std::nullopt;
    return future.result();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace ShellTest
