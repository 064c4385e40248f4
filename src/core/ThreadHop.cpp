#include "core/ThreadHop.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

enum State : int { Pending, Running, Dropped, Done };

// One lock and one condition for every hop: waiters are few and short-lived, and
// beginShutdown() must reach all of them.
struct Waiters
{
    std::mutex mutex;
    std::condition_variable changed;
};

Waiters &waiters()
{
    static Waiters w;
    return w;
}

std::atomic<bool> g_shuttingDown{false};

constexpr auto kPoll = std::chrono::milliseconds(50);

} // namespace

bool ThreadHop::call(QObject *owner, int timeoutMs, std::function<void()> fn,
                     std::function<bool()> stop)
{
    if (!owner || !fn || g_shuttingDown.load())
        return false;
    if (QThread::currentThread() == owner->thread()) {
        fn();
        return true;
    }

    // Taken before posting: the owner may go at any moment after that.
    const QPointer<QObject> guard(owner);
    auto state = std::make_shared<std::atomic<int>>(Pending);
    const bool posted = QMetaObject::invokeMethod(
        owner,
        [state, fn = std::move(fn)] {
            int expected = Pending;
            if (!state->compare_exchange_strong(expected, Running))
                return; // the caller gave up before this began
            fn();
            {
                std::lock_guard<std::mutex> lock(waiters().mutex);
                state->store(Done);
            }
            waiters().changed.notify_all();
        },
        Qt::QueuedConnection);
    if (!posted)
        return false;

    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(waiters().mutex);
            if (state->load() == Done)
                return true;
            if (!g_shuttingDown.load()) {
                waiters().changed.wait_until(
                    lock, std::min(deadline, std::chrono::steady_clock::now() + kPoll));
                if (state->load() == Done)
                    return true;
            }
        }
        // Outside the lock: `stop` is the caller's code.
        const bool giveUp = g_shuttingDown.load() || guard.isNull()
            || std::chrono::steady_clock::now() >= deadline || (stop && stop());
        if (!giveUp)
            continue;
        int expected = Pending;
        if (state->compare_exchange_strong(expected, Dropped))
            return false;
        // Begun: wait for its end, however long it takes.
        std::unique_lock<std::mutex> lock(waiters().mutex);
        waiters().changed.wait(lock, [&] { return state->load() == Done; });
        return true;
    }
}

void ThreadHop::beginShutdown()
{
    {
        std::lock_guard<std::mutex> lock(waiters().mutex);
        g_shuttingDown.store(true);
    }
    waiters().changed.notify_all();
}

bool ThreadHop::isShuttingDown()
{
    return g_shuttingDown.load();
}
