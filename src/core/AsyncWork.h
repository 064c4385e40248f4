#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include "core/HostRequestPool.h"

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// The pool rule. The global pool (run) is for work bounded by this machine: the disk, the CPU,
// a local child program. A request that may block on a host or the network (anything through
// a remote backend or the Local API client to a host, an SSH probe, a call to a web service)
// runs on a pool of its own: runHostRequest (HostRequestPool), or the document layer's remote
// lane. The global pool never waits on the network. What the user waits for on this machine
// runs on its owner's own threads and so keeps running while the global pool is full too: the
// change ledger's verdicts and the checkpoint restores (AgentChangeLedger), the workspace
// watch's walks (WorkspaceWatch), the documents' loads and saves (their lanes).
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

// The same on the global thread pool: never for work that may wait on a host or the network.
template<typename Work, typename Done>
void run(QObject *context, Work &&work, Done &&done)
{
    runOn(QThreadPool::globalInstance(), context, std::forward<Work>(work), std::forward<Done>(done));
}

// The same on the host pool: for a request that may wait on a host or the network.
template<typename Work, typename Done>
void runHostRequest(QObject *context, Work &&work, Done &&done)
{
    runOn(HostRequestPool::pool(), context, std::forward<Work>(work), std::forward<Done>(done));
}

} // namespace AsyncWork
