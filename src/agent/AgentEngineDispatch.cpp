// Cutting one answer's tool calls into batches and running each batch on the tool pool.
#include "agent/AgentEngineDispatch.h"

#include "agent/AgentCheckpointStore.h"
#include "agent/AgentEngine.h"
#include "agent/AgentEngineTexts.h"
#include "agent/AgentModeStore.h"
#include "core/EventTypes.h"
#include "tools/ToolExecutionContext.h"
#include "tools/ToolRegistry.h"
#include "tools/ToolResult.h"
#include "tools/ToolUtils.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QJsonArray>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <atomic>

using namespace AgentEngineTexts;

namespace {

// A name listed here lets its calls share a batch with any number of neighbouring reads, with no
// look at their paths. The list is built once, on first use.
const QStringList &readParallelSafeTools()
{
    static const QStringList names{
        QStringLiteral("Read"),           QStringLiteral("Grep"),
        QStringLiteral("Glob"),           QStringLiteral("Ls"),
        QStringLiteral("SemanticSearch"), QStringLiteral("WebSearch"),
        QStringLiteral("WebFetch"),       QStringLiteral("ReadLints"),
        QStringLiteral("GetMcpTools"),    QStringLiteral("GetDynamicTools"),
        QStringLiteral("FetchMcpResource"), QStringLiteral("fs.read"),
        QStringLiteral("fs.read_range"),  QStringLiteral("fs.glob"),
        QStringLiteral("search.grep")};
    return names;
}

// Being listed is not enough to share a batch: the call must also name at least one path, and its
// files must differ from those already in the batch.
const QStringList &pathIsolatedWriteTools()
{
    static const QStringList names{
        QStringLiteral("StrReplace"),      QStringLiteral("Write"),
        QStringLiteral("Delete"),          QStringLiteral("ApplyPatch"),
        QStringLiteral("ApplyAgentDiff"),  QStringLiteral("EditNotebook"),
        QStringLiteral("fs.replace_text"), QStringLiteral("fs.write"),
        QStringLiteral("fs.write_atomic"), QStringLiteral("fs.delete"),
        QStringLiteral("fs.apply_patch"),  QStringLiteral("PiEdit"),
        QStringLiteral("PiWrite"),         QStringLiteral("WriteFile"),
        QStringLiteral("DeleteFile")};
    return names;
}

bool inClass(const QStringList &names, const QString &name)
{
    return names.contains(name) || toolNameInList(names, name);
}

// Ignores case, so "task" and "Task" form the same kind of batch.
bool isTaskCall(const QString &name)
{
    return name.compare(QLatin1String("Task"), Qt::CaseInsensitive) == 0;
}

// A missing key and a value that is not a string both give an empty string, which addToolPath
// drops, so callers need no check of their own.
QString stringArg(const QJsonObject &object, const char *key)
{
    const QJsonValue v = object.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

} // namespace

bool toolIsReadParallelSafe(const QString &name)
{
    return inClass(readParallelSafeTools(), name);
}

bool toolIsPathIsolatedWrite(const QString &name)
{
    return inClass(pathIsolatedWriteTools(), name);
}

// Purely textual, with no look at the disk or workspace. " ./src//a/../b.cpp " is trimmed, loses
// "./" and is cleaned to "src/b.cpp"; "./" alone ends up empty.
QString normalizeToolPath(QString path)
{
    path = QDir::fromNativeSeparators(path.trimmed());
    if (path.startsWith(QLatin1String("./")))
        path.remove(0, 2);
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(path);
}

// Keeps the first spelling of a path and drops later ones that filePathsEqual calls the same.
// Empty paths and "." name no file and are skipped.
void addToolPath(QList<QString> *list, const QString &raw)
{
    if (!list)
        return;
    const QString path = normalizeToolPath(raw);
    if (path.isEmpty() || path == QLatin1String("."))
        return;
    for (const QString &known : std::as_const(*list)) {
        if (filePathsEqual(known, path))
            return;
    }
    list->append(path);
}

// Gathers paths from every argument shape it knows: single fields, a "patches" array, a "files"
// array of strings or objects, and patch headers. Absent keys read as empty. An empty result
// matters to continueToolCalls, which then runs a write on its own.
QList<QString> collectToolPaths(const ModelToolCall &call)
{
    const QJsonObject &a = call.arguments;
    QList<QString> paths;
    addToolPath(&paths, stringArg(a, "path"));
    addToolPath(&paths, stringArg(a, "target_notebook"));
    for (const QJsonValue &patch : a.value(QLatin1String("patches")).toArray())
        addToolPath(&paths, stringArg(patch.toObject(), "path"));
    for (const QJsonValue &file : a.value(QLatin1String("files")).toArray())
        addToolPath(&paths, file.isString() ? file.toString() : stringArg(file.toObject(), "path"));
    // The line break keeps the last line of "patch" and the first line of "input" apart; joined
    // directly, a header opening "input" would no longer start its line and be missed.
    for (const QString &path :
         patchHeaderPaths(stringArg(a, "patch") + QLatin1Char('\n') + stringArg(a, "input")))
        addToolPath(&paths, path);
    return paths;
}

// "*** Add File: src/a.cpp" gives "src/a.cpp". Lines are trimmed before the match, so indented
// headers and lines ending in a carriage return count too. Duplicates and empty names stay in the
// result; addToolPath filters them for collectToolPaths.
QList<QString> patchHeaderPaths(const QString &text)
{
    static const QLatin1String kHeaders[] = {QLatin1String("*** Update File:"),
                                             QLatin1String("*** Add File:"),
                                             QLatin1String("*** Delete File:")};
    QList<QString> paths;
    for (const QString &rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        for (const QLatin1String header : kHeaders) {
            if (line.startsWith(header)) {
                paths.append(line.mid(header.size()).trimmed());
                break;
            }
        }
    }
    return paths;
}

// Shared by the engine's thread, the batch's workers and the completion hand-off.
struct ParallelBatchState
{
    // Filled before the first worker starts and not written afterwards, which is why workers read
    // it without the mutex.
    QList<ModelToolCall> calls;
    // Same indexes as calls. Calls refused up front already have their result here. Workers write
    // under the mutex even though each has its own index, because a non-const access to a QList
    // may detach the whole list.
    QList<ToolResult> results;
    QMutex mutex;
    // Starts at the number of calls handed to the pool, not at the batch size. The worker that
    // takes it from 1 to 0 hands the batch back to the engine.
    int remaining = 0; // guarded by mutex
    QString taskId;
};

// Resolving makes two spellings of one file give the same key. An empty key means the path could
// not be resolved, and continueToolCalls treats that as a conflict.
QString AgentEngine::toolPathConflictKey(const QString &path) const
{
    // Without a workspace there is nothing to resolve against: paths compare as written.
    if (!m_workspace)
        return path;
    const PathResolveResult resolved = m_workspace->resolvePath(path);
    return resolved.ok ? resolved.absolutePath : QString();
}

// Entry point for one answer's calls. An answer without calls ends the run with its text;
// otherwise the calls are stored in the run and continueToolCalls works through them batch by
// batch.
void AgentEngine::executeToolCalls(RunState &run, const QList<ModelToolCall> &calls)
{
    if (calls.isEmpty()) {
        completeOk(run, resolveFinalAssistantText(run, run.lastAssistantText));
        return;
    }
    // Approval and identity never come from the model: the engine writes its own below.
    QList<ModelToolCall> copy = calls;
    for (ModelToolCall &call : copy)
        call.arguments = stripReservedToolArguments(call.arguments);
    run.batchCalls = copy;
    run.batchIndex = 0;
    run.changedPathsThisTurn.clear();
    // Begun once per answer, before its first batch. Later batches come in through
    // continueToolCalls and do not begin another turn.
    if (!run.conversationId.isEmpty())
        AgentCheckpointStore::instance()->beginTurn(run.conversationId, run.taskId);
    continueToolCalls(run);
}

// Takes one batch from batchIndex onwards and starts it; finishToolBatch leads back here through
// resumeToolCalls for the next. Read, Grep, Write a, Write b, Read becomes three batches: calls 0
// and 1, calls 2 and 3, call 4.
void AgentEngine::continueToolCalls(RunState &run)
{
    if (run.cancelRequested) {
        completeError(run, kCancelled, kCancelledMessage);
        return;
    }
    // Every call of the answer has been taken, so the run goes back to the model on its next tick.
    if (run.batchIndex >= run.batchCalls.size()) {
        run.batchCalls.clear();
        run.batchIndex = 0;
        injectBackgroundJobNotifications(run);
        run.phase = ReadyForModel;
        scheduleTick(run.taskId);
        return;
    }

    const int start = run.batchIndex;
    QList<ModelToolCall> batch{injectConversationId(run, run.batchCalls.at(start))};
    // Moves past a call as soon as it is taken, so coming back here after the batch does not run
    // it again.
    ++run.batchIndex;
    const QString firstName = batch.first().name;
    const bool read = toolIsReadParallelSafe(firstName);
    const bool task = isTaskCall(firstName);
    QList<QString> paths = collectToolPaths(batch.first());
    // A write that names no path cannot be compared with others, so it runs alone, as does a tool
    // in none of the classes.
    const bool parallel = read || (toolIsPathIsolatedWrite(firstName) && !paths.isEmpty());
    QString kind;
    if (task || parallel) {
        kind = task ? QStringLiteral("task") : read ? QStringLiteral("read") : QStringLiteral("write");
        // Writes conflict when they reach one file, however each names it.
        QSet<QString> written;
        bool growable = true;
        if (kind == QLatin1String("write")) {
            for (const QString &p : std::as_const(paths)) {
                const QString key = toolPathConflictKey(p);
                // An unresolvable path in the first write could be any file, so nothing may join
                // it.
                if (key.isEmpty())
                    growable = false;
                written.insert(key);
            }
        }
        // Stops at the first call that does not fit and never looks past it, so calls are not
        // reordered: a Read after a Write waits even if an earlier Read could have shared its
        // batch.
        while (growable && run.batchIndex < run.batchCalls.size()) {
            const ModelToolCall next = injectConversationId(run, run.batchCalls.at(run.batchIndex));
            bool accepted = false;
            if (kind == QLatin1String("task")) {
                accepted = isTaskCall(next.name);
            } else if (kind == QLatin1String("read")) {
                accepted = toolIsReadParallelSafe(next.name);
            } else if (toolIsPathIsolatedWrite(next.name)) {
                const QList<QString> own = collectToolPaths(next);
                // Collected apart from written for two reasons: two names for one file inside the
                // same call do not clash with each other, and a rejected call leaves written
                // unchanged.
                QSet<QString> keys;
                accepted = !own.isEmpty();
                for (const QString &p : own) {
                    const QString key = toolPathConflictKey(p);
                    if (key.isEmpty() || written.contains(key)) {
                        accepted = false;
                        break;
                    }
                    keys.insert(key);
                }
                if (accepted) {
                    written.unite(keys);
                    paths.append(own);
                }
            }
            if (!accepted)
                break;
            batch.append(next);
            ++run.batchIndex;
        }
    }

    const QString mode = run.conversationId.isEmpty()
        ? QStringLiteral("agent")
        : AgentModeStore::instance()->mode(run.conversationId);
    const int total = int(run.batchCalls.size());
    const bool parallelBatch = batch.size() > 1;
    if (parallelBatch) {
        publish(QString::fromLatin1(EventTypes::AgentToolsParallel), run,
                QJsonObject{{QStringLiteral("batch_size"), int(batch.size())},
                            {QStringLiteral("mode"), kind},
                            {QStringLiteral("pending_total"), total},
                            {QStringLiteral("batch_start"), start}});
    }
    // The whole batch is announced before any of its calls is refused or started. The index counts
    // within the answer, not the batch: the second call of a batch starting at 2 has index 3.
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const ModelToolCall &call = batch.at(i);
        publish(QString::fromLatin1(EventTypes::AgentToolPlanned), run,
                QJsonObject{{QStringLiteral("tool"), call.name},
                            {QStringLiteral("arguments"), call.arguments},
                            {QStringLiteral("tool_call_id"), call.id},
                            {QStringLiteral("index"), int(start + i)},
                            {QStringLiteral("total"), total},
                            {QStringLiteral("parallel_batch"), parallelBatch},
                            {QStringLiteral("batch_size"), int(batch.size())}});
    }

    QList<ToolResult> results(batch.size(), ToolResult());
    // Marks calls refused below. Their result is ready, so they never reach the pool, yet they
    // keep their place in the batch.
    QList<bool> decided(batch.size(), false);
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const ModelToolCall &call = batch.at(i);
        QString reason;
        if (run.isSubagent && call.name == QLatin1String("Task")) {
            results[i] = ToolResult::fail(403, QStringLiteral("subagent_nested_blocked"),
                                          QStringLiteral("Subagents must not spawn additional "
                                                         "subagents unless requested."));
            decided[i] = true;
        } else if (toolBlockedByMode(mode, call.name, call.arguments, &reason)) {
            results[i] = ToolResult::fail(403, QStringLiteral("mode_blocked"), reason);
            // The first refusal that applies decides. An empty allowedTools list restricts
            // nothing.
            decided[i] = true;
        } else if (!run.allowedTools.isEmpty() && !toolNameInList(run.allowedTools, call.name)) {
            const QString message = QStringLiteral("Tool '%1' is not available").arg(call.name);
            results[i] = ToolResult::fail(404, QStringLiteral("unknown_tool"), message);
            results[i].data.insert(QStringLiteral("result_for_model"), message);
            decided[i] = true;
        }
    }

    run.phase = RunningTools;
    // Each batch gets its own token. The workers hold it through a shared pointer, so resetting
    // the run's pointer later does not take it from them.
    run.cancelToken = std::make_shared<CancellationToken>();
    run.runningToolCallIds.clear();
    QStringList requestIds;
    for (const ModelToolCall &call : std::as_const(batch)) {
        // A call without an id gets a generated one. The same string serves as request id and in
        // runningToolCallIds, so cancel() can name the call to the registry.
        QString id = call.id.trimmed();
        if (id.isEmpty())
            id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        requestIds.append(id);
        run.runningToolCallIds.append(id);
    }

    const int undecided = int(decided.count(false));
    // With every call refused, no worker would be there to count down to the hand-off, so the
    // batch is finished directly.
    if (undecided == 0) {
        finishToolBatch(run.taskId, batch, results);
        return;
    }

    // This method returns while the workers still run, so what they need lives in shared state and
    // copies. The job captures neither the run nor the engine.
    auto state = std::make_shared<ParallelBatchState>();
    state->calls = batch;
    state->results = results;
    state->remaining = undecided;
    state->taskId = run.taskId;
    const std::shared_ptr<PostGate> gate = m_postGate;
    ToolRegistry *tools = m_tools;
    const std::shared_ptr<CancellationToken> token = run.cancelToken;
    const QString conversationId = run.conversationId;
    const QString taskId = run.taskId;
    for (qsizetype k = 0; k < batch.size(); ++k) {
        if (decided.at(k))
            continue;
        m_toolPool->start(
            [gate, tools, state, k, token, requestIds, conversationId, taskId]() {
                const ModelToolCall &call = state->calls.at(k);
                ToolResult result;
                // A missing registry or an early cancel still produces a result. Leaving the job
                // here instead would keep remaining above zero, and the batch would never finish.
                if (!tools) {
                    result = ToolResult::fail(500, kUnavailable, QStringLiteral("Tool registry missing"));
                } else if (token->isCancelled()) {
                    result = ToolResult::fail(499, kCancelled, QStringLiteral("Tool cancelled"));
                } else {
                    ToolInvokeOptions options;
                    options.requestId = requestIds.at(k);
                    options.timeoutMs = -1;
                    options.cancelToken = token;
                    options.conversationId = conversationId;
                    options.taskId = taskId;
                    options.toolCallId = call.id;
                    result = tools->invoke(call.name, call.arguments, options);
                }
                int before = 0;
                {
                    // Storing the result and counting down share one lock, so the worker that sees
                    // 1 knows all results are in. With three calls the values seen are 3, 2 and 1.
                    QMutexLocker lock(&state->mutex);
                    state->results[k] = result;
                    before = state->remaining--;
                }
                // Such results are announced as soon as each tool ends, in finishing order.
                // Permission asks, hidden blocks and results flagged hide_from_client are held
                // back from this early event.
                const bool early = !isPermissionAskError(result.errorCode)
                    && !isSmartModeHiddenBlock(result.errorCode)
                    && !result.data.value(QStringLiteral("hide_from_client")).toBool();
                // Workers reach the engine only through the gate. Holding its mutex until the
                // posting is done keeps the pointer from changing in between; a null pointer means
                // there is no engine left to tell.
                QMutexLocker lock(&gate->mutex);
                AgentEngine *engine = gate->engine;
                if (!engine)
                    return;
                const QPointer<AgentEngine> guard(engine);
                if (early) {
                    const QJsonObject payload = toolFinishedPayload(call, result, true);
                    QMetaObject::invokeMethod(
                        engine,
                        [guard, taskId, payload]() {
                            if (!guard)
                                return;
                            // The posted function runs later on the engine's thread, so the run is
                            // looked up again by id: it may have ended or left the table.
                            const RunPtr run = guard->findRun(taskId);
                            if (run && run->phase != Finished)
                                guard->publish(QString::fromLatin1(EventTypes::AgentToolFinished),
                                               *run, payload);
                        },
                        Qt::QueuedConnection);
                }
                // Only one worker sees 1, so the batch is handed over once.
                if (before == 1) {
                    QMetaObject::invokeMethod(
                        engine,
                        [guard, state]() {
                            if (!guard)
                                return;
                            // Cleared before finishToolBatch, which may start the next batch and
                            // store a new token and new ids in the same run.
                            if (const RunPtr run = guard->findRun(state->taskId)) {
                                run->runningToolCallIds.clear();
                                run->cancelToken.reset();
                            }
                            QList<ToolResult> results;
                            {
                                QMutexLocker lock(&state->mutex);
                                results = state->results;
                            }
                            guard->finishToolBatch(state->taskId, state->calls, results);
                        },
                        Qt::QueuedConnection);
                }
            },
            0);
    }
}

// Applies a batch's results in the order of the calls, whichever tool ended first. A result that
// asks for permission is set aside until the others have been handled.
void AgentEngine::finishToolBatch(const QString &taskId, const QList<ModelToolCall> &calls,
                                  const QList<ToolResult> &results)
{
    const RunPtr run = findRun(taskId);
    if (!run || run->phase == Finished)
        return;
    // cancel() only sets the flag and signals the tools; a run cancelled during a batch ends here,
    // and the batch's results are dropped.
    if (run->cancelRequested) {
        completeError(*run, kCancelled, kCancelledMessage);
        return;
    }
    const qsizetype n = std::min(calls.size(), results.size());
    qsizetype asked = -1;
    QList<ModelToolCall> deferred;
    for (qsizetype i = 0; i < n; ++i) {
        const ToolResult &result = results.at(i);
        // Only the first ask is put forward now. Further ones are deferred and run again later, so
        // that one question is open at a time.
        if (!result.ok && result.errorCode == QLatin1String("permission_requires_ask")) {
            if (asked < 0)
                asked = i;
            else
                deferred.append(calls.at(i));
            continue;
        }
        // False means the run must not go on from here, so the method leaves without resuming.
        if (!handleSingleToolResult(*run, calls.at(i), result))
            return;
    }
    if (asked >= 0) {
        // Deferred calls go ahead of those not yet taken. With six calls, batch 0 to 3 and asks at
        // 1 and 3, the list becomes calls 3, 4, 5 with batchIndex 0. This precedes handling the
        // ask, because a false return leaves at once and the run later continues from this list.
        if (!deferred.isEmpty()) {
            QList<ModelToolCall> rest = deferred;
            rest.append(run->batchCalls.mid(run->batchIndex));
            run->batchCalls = rest;
            run->batchIndex = 0;
        }
        if (!handleSingleToolResult(*run, calls.at(asked), results.at(asked)))
            return;
    }
    resumeToolCalls(*run);
}

// The next batch does not start while children are outstanding; the run waits for them and is
// ticked instead.
void AgentEngine::resumeToolCalls(RunState &run)
{
    if (!run.waitingChildren.isEmpty()) {
        run.phase = WaitingForChildren;
        // Recorded once and then kept. cancel() falls back on this id when the waiting list yields
        // none.
        if (run.firstChildTaskId.isEmpty()) {
            const WaitingChild &first = run.waitingChildren.first();
            run.firstChildTaskId = first.childTaskId;
            run.firstChildToolCallId = first.toolCallId;
            run.firstChildToolName = first.toolName;
        }
        scheduleTick(run.taskId, 100);
        return;
    }
    continueToolCalls(run);
}
