#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace AsyncWork {

// Carries one finished job to its context. The connection to the context is made while the
// context is known to be alive (in run()); Qt drops it, and any call it has queued, when the
// context is destroyed, so the pool thread never has to look at the context itself.
class Relay : public QObject
{
    Q_OBJECT
signals:
    void finished();
};

// Runs blocking work on `pool` and hands its result to `done` on the thread of `context`.
// Once `context` is destroyed, nothing is delivered.
template<typename Work, typename Done>
void runOn(QThreadPool *pool, QObject *context, Work &&work, Done &&done)
{
    using Result = std::invoke_result_t<std::decay_t<Work>>;
    using Slot = std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>>;
    auto result = std::make_shared<Slot>();
    auto *relay = new Relay;
    QObject::connect(
        relay, &Relay::finished, context,
        [result, done = std::forward<Done>(done)]() mutable {
            if constexpr (std::is_void_v<Result>)
                done();
            else
                done(std::move(**result));
        },
        Qt::QueuedConnection);
    // The relay belongs to no thread, so the job may emit from it and delete it.
    relay->moveToThread(nullptr);
    pool->start(
        [relay, result, work = std::forward<Work>(work)]() mutable {
            if constexpr (std::is_void_v<Result>) {
                work();
                *result = true;
            } else {
                result->emplace(work());
            }
            emit relay->finished();
            delete relay;
        });
}

// The same on the global thread pool.
template<typename Work, typename Done>
void run(QObject *context, Work &&work, Done &&done)
{
    runOn(QThreadPool::globalInstance(), context, std::forward<Work>(work), std::forward<Done>(done));
}

} // namespace AsyncWork
