/*
 * Spreads indexed work over the calling thread and a small process-wide pool. In forEach the
 * threads claim indexes from one atomic counter, so a slow item does not hold up the others, and
 * the caller then waits until the finished calls add up to the total.
 */
#include "workspace/DiskReadPool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

QThreadPool &pool()
{
    static QThreadPool *const threads = []() {
        auto *made = new QThreadPool; // lives as long as the process: helpers may outlast main
        // helperCount can be 0, but start still needs one thread to run its tasks.
        made->setMaxThreadCount(std::max(1, DiskReadPool::helperCount()));
        return made;
    }();
    return *threads;
}

} // namespace

int DiskReadPool::helperCount()
{
    // More than a few readers only contend on the same folders' locks.
    static const int count = std::clamp(QThread::idealThreadCount() - 1, 0, 3);
    return count;
}

void DiskReadPool::start(std::function<void()> task)
{
    pool().start(std::move(task));
}

void DiskReadPool::forEach(int count, int helpers, const std::function<void(int)> &work)
{
    struct Shared
    {
        std::atomic<int> next {0};
        int count = 0;
        const std::function<void(int)> *work = nullptr; // read only while a call is claimed
        std::mutex lock;
        std::condition_variable finished;
        int done = 0;
    };
    // Shared ownership, because a queued helper may first run after forEach has returned. It then
    // claims an index past the end and never touches work, which is gone by then.
    auto shared = std::make_shared<Shared>();
    shared->count = count;
    shared->work = &work;
    const auto drain = [](Shared &s) {
        int ran = 0;
        for (int i = s.next.fetch_add(1); i < s.count; i = s.next.fetch_add(1)) {
            (*s.work)(i);
            ++ran;
        }
        if (ran == 0)
            return;
        std::lock_guard<std::mutex> locked(s.lock);
        s.done += ran;
        if (s.done == s.count)
            s.finished.notify_all();
    };
    // Two items need one helper besides the caller. With a count of 0 this is negative, no helper
    // starts and the wait ends at once.
    helpers = std::min({helpers, helperCount(), count - 1});
    for (int h = 0; h < helpers; ++h)
        start([shared, drain]() { drain(*shared); });
    drain(*shared);
    std::unique_lock<std::mutex> locked(shared->lock);
    shared->finished.wait(locked, [&]() { return shared->done == shared->count; });
}
