#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <utility>

// A bounded blocking call into an object that lives on another thread.
//
// On the owner's thread the function runs at once. From any other thread it is queued to
// the owner and the caller waits at most `timeoutMs`. A call that has not begun when the
// wait ends (time-out, `stop` turning true, shut-down, owner destroyed) is dropped and never
// runs; one that has begun is waited for to its end. After beginShutdown() every hop fails
// at once, so nothing can wait on a thread that is itself waiting to quit.
namespace ThreadHop {

bool call(QObject *owner, int timeoutMs, std::function<void()> fn,
          std::function<bool()> stop = {});

template<typename R>
std::optional<R> callValue(QObject *owner, int timeoutMs, std::function<R()> fn,
                           std::function<bool()> stop = {})
{
    // A dropped call never runs, so `out` is written only while this frame waits.
    std::optional<R> out;
    const bool ran = call(
        owner, timeoutMs, [&out, f = std::move(fn)] { out.emplace(f()); }, std::move(stop));
    if (!ran)
        return std::nullopt;
    return out;
}

// Process-wide and idempotent; cannot be undone.
void beginShutdown();
bool isShuttingDown();

} // namespace ThreadHop
