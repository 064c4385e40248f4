/*
 * Carries the shared steps of the git tools, from the definition to the final answer. A write goes
 * through awaitOperation, which starts the operation on the service's thread and blocks the caller
 * in a local event loop until a report or the deadline, and then through writeAnswer, which maps
 * the outcome to a result. A read runs git directly through readAnswer. The waiting thread and the
 * reporter meet in a small reference-counted state guarded by a mutex.
 */
#include "git/GitToolSupport.h"

#include "core/ThreadHop.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMutex>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace GitToolSupport {

namespace {

constexpr int kFreshSnapshotMs = 5000;
constexpr int kReadRunMs = 30000;

// The 20 seconds are fixed words: a change of kOutcomeWaitMs, or a tool with another wait, does
// not alter them.
const QString kPendingNote = QStringLiteral(
    "The git command is still running after 20 seconds (it may be waiting for credentials). "
    "Check git.status before retrying.");

// Shared with the reporter, which may outlive the call.
struct WaitState
{
    QMutex mutex;
    // True until the waiting call is about to return; afterwards a report is dropped. Read and
    // written under the mutex once the reporter is shared.
    bool waiting = true;
    bool reported = false;
    bool ok = false;
    QString message;
};

} // namespace

ToolDefinition definition(const QString &name, const QString &description,
                          const QString &permission, const QString &capability, int timeoutMs,
                          const QJsonObject &inputSchema)
{
    ToolDefinition def;
    def.name = name;
    def.description = description;
    def.version = 1;
    def.category = QStringLiteral("git");
    def.inputSchema = inputSchema;
    def.requiredPermissions = QStringList {permission};
    def.capabilities = QStringList {capability};
    def.requiredWorkspaceCapabilities = QStringList {QStringLiteral("git")};
    def.defaultTimeoutMs = timeoutMs;
    def.supportsCancellation = false;
    return def;
}

bool endsOnEntry(const GitService *service, const ToolExecutionContext &context, ToolResult *out)
{
    // Checked first, so a cancelled call reports the cancellation even when there is no service.
    if (toolShouldAbort(context, out))
        return true;
    if (service)
        return false;
    *out = ToolResult::fail(500, QStringLiteral("git_unavailable"),
                            QStringLiteral("Git service missing"));
    return true;
}

ToolResult readAnswer(GitService *service, const QStringList &args, const QString &key)
{
    const GitRunResult run = service->runSync(args, kReadRunMs);
    if (!run.ok)
        return ToolResult::fail(400, QStringLiteral("git_failed"),
                                run.err.isEmpty() ? run.out : run.err);
    return ToolResult::success({{QStringLiteral("ok"), true}, {key, run.out}});
}

Outcome awaitOperation(GitService *service, int waitMs,
                       const std::function<void(GitService *, const GitService::Reported &)> &start)
{
    // One deadline covers the hop and the wait: if the hop uses 3000 of 20000 ms, 17000 ms remain
    // for the loop. A negative wait counts as zero.
    const QDeadlineTimer deadline(qMax(waitMs, 0));
    auto state = std::make_shared<WaitState>();
    QEventLoop loop;
    const QPointer<QEventLoop> loopRef(&loop);
    // Holds nothing of this frame: only the shared state and a guarded loop, touched while
    // `waiting` says the loop still exists.
    const GitService::Reported reporter = [state, loopRef](bool ok, const QString &message) {
        // Held until the quit is posted. The waiting side needs the same mutex to end its wait, so
        // the loop cannot be destroyed between the check and the post.
        QMutexLocker lock(&state->mutex);
        if (!state->waiting || state->reported)
            return;
        state->reported = true;
        state->ok = ok;
        state->message = message;
        // Queued because the report may come from another thread, and before exec() has begun: a
        // posted quit is then delivered once the loop runs, while a direct one would have no
        // effect.
        if (loopRef)
            QMetaObject::invokeMethod(loopRef.data(), &QEventLoop::quit, Qt::QueuedConnection);
    };

    Outcome outcome;
    const bool started = ThreadHop::call(
        service, qMax(waitMs, 0), [service, &start, &reporter] { start(service, reporter); });
    if (started) {
        bool already = false;
        {
            QMutexLocker lock(&state->mutex);
            already = state->reported;
        }
        const qint64 left = deadline.remainingTime();
        // Skips the loop when the report arrived during the hop. One that arrives after this check
        // still ends the loop through its queued quit.
        if (!already && left > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            timer.start(int(left));
            loop.exec();
        }
        // Provisional: replaced below if a report is there.
        outcome.kind = Outcome::Kind::Pending;
    }
    QMutexLocker lock(&state->mutex);
    // Ending the wait and reading the result happen under one lock, so a report that lands just as
    // the timer fires is either used in full or ignored.
    state->waiting = false;
    if (started && state->reported) {
        outcome.kind = Outcome::Kind::Reported;
        outcome.ok = state->ok;
        outcome.message = state->message;
    }
    return outcome;
}

ToolResult writeAnswer(GitService *service, const Outcome &outcome, const QString &doneKey,
                       const std::function<QJsonObject()> &success)
{
    switch (outcome.kind) {
    case Outcome::Kind::NotStarted:
        return ToolResult::fail(500, QStringLiteral("git_unavailable"),
                                QStringLiteral("Git service did not respond"));
    case Outcome::Kind::Pending: {
        // A pending operation is a success with "pending" set, since it may still complete; the
        // caller gets the snapshot as it stands.
        QJsonObject data {{QStringLiteral("ok"), true},
                          {QStringLiteral("pending"), true},
                          {QStringLiteral("snapshot"), service->snapshotJson()},
                          {QStringLiteral("note"), kPendingNote}};
        if (!doneKey.isEmpty())
            data.insert(doneKey, false);
        return ToolResult::success(data);
    }
    case Outcome::Kind::Reported:
        break;
    }
    if (!outcome.ok)
        return ToolResult::fail(400, QStringLiteral("git_failed"), outcome.message);
    // Done before success() runs, so a callback that reads the snapshot can see the state after
    // the write.
    service->refreshBlocking(kFreshSnapshotMs);
    return ToolResult::success(success());
}

} // namespace GitToolSupport
