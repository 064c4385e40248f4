/*
 * Ties conversations to the tasks that run them and turns store edits, task ends and bus events
 * into signals and delayed saves. Two hashes carry that state, conversation to task and task to
 * conversation; bindTaskHere fills both and forgetTask takes a pair out of both, so they must
 * change together. A bus event enters through onBusEvent, which finds the conversation by task id
 * and either settles the task or reports output. Calls that workers may make hop to the owner's
 * thread and finish in their "Here" halves, which is what lets the store and the hashes go without
 * locks.
 */
#include "sessions/AgentSessionService.h"

#include "core/AppLog.h"
#include "core/BusEvent.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "core/ThreadHop.h"
#include "sessions/TaskManager.h"
#include "settings/PrefRuntime.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <optional>
#include <utility>

namespace {

// bindTask and appendMessage return nothing, so for them this log line is the only sign that a hop
// failed.
void warnDropped(const char *operation)
{
    AppLog::warn(QStringLiteral("Agent sessions: %1 from a worker was dropped; the window did "
                                "not take it within %2 ms")
                     .arg(QLatin1String(operation))
                     .arg(AgentSessionService::kHopTimeoutMs));
}

} // namespace

AgentSessionService::AgentSessionService(EventBus *bus, TaskManager *tasks, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_tasks(tasks)
{
    // A conversation whose task is bound is never pruned to make room.
    m_store.setPruneProtection([this](const QString &id) { return isRunning(id); });
    // The default connection type queues an event published on another thread to this object's
    // thread, so onBusEvent can read the hashes without a lock.
    if (m_bus)
        connect(m_bus, &EventBus::eventPublished, this, &AgentSessionService::onBusEvent);
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &AgentSessionService::onAboutToQuit);
}

const ConversationRecord *AgentSessionService::session(const QString &id) const
{
    return m_store.conversation(id);
}

QList<ConversationRecord> AgentSessionService::sessions() const
{
    return m_store.conversations();
}

QString AgentSessionService::activeId() const
{
    return m_store.activeId();
}

QStringList AgentSessionService::openIds() const
{
    return m_store.openIds();
}

// An empty string means nothing is bound. That is unambiguous because bindTaskHere refuses empty
// task ids, and isRunning rests on it.
QString AgentSessionService::runningTaskId(const QString &conversationId) const
{
    const auto it = m_runtime.constFind(conversationId);
    return it == m_runtime.constEnd() ? QString() : it->taskId;
}

bool AgentSessionService::isRunning(const QString &conversationId) const
{
    return !runningTaskId(conversationId).isEmpty();
}

QString AgentSessionService::conversationForTask(const QString &taskId) const
{
    if (taskId.isEmpty())
        return QString();
    return m_conversationByTask.value(taskId);
}

QStringList AgentSessionService::runningConversationIds() const
{
    return m_runtime.keys();
}

int AgentSessionService::runningCount() const
{
    return int(m_runtime.size());
}

// Subagent conversations with a bound task count too. With a limit of 8, seven bound leaves room
// and eight does not. The check is the caller's to make through canStart; bindTaskHere does not
// count.
bool AgentSessionService::atCapacity() const
{
    return runningCount() >= maxConcurrentConversations();
}

// An empty id skips the running test, so only capacity decides.
bool AgentSessionService::canStart(const QString &conversationId) const
{
    if (!conversationId.isEmpty() && isRunning(conversationId))
        return false;
    return !atCapacity();
}

bool AgentSessionService::isUnread(const QString &conversationId) const
{
    return m_unread.contains(conversationId);
}

ConversationStore *AgentSessionService::conversationStore()
{
    return &m_store;
}

QString AgentSessionService::create(const QString &title)
{
    const QString id = m_store.createConversation(title);
    schedulePersist();
    emit sessionCreated(id);
    emit activeSessionChanged(id);
    return id;
}

// An empty id from the store means no fork was made: no signal goes out and no save is scheduled.
QString AgentSessionService::fork(const QString &id, int uptoIndex)
{
    const QString created = m_store.forkConversation(id, uptoIndex);
    if (created.isEmpty())
        return QString();
    emit sessionCreated(created);
    emit activeSessionChanged(created);
    schedulePersist();
    return created;
}

QString AgentSessionService::duplicate(const QString &id)
{
    return fork(id, -1);
}

// The setters from here to setModel share one shape: when the store answers false, nothing is
// signalled and the caller gets false.
bool AgentSessionService::rename(const QString &id, const QString &title)
{
    if (!m_store.rename(id, title))
        return false;
    emit sessionChanged(id);
    return true;
}

bool AgentSessionService::archive(const QString &id)
{
    if (!m_store.setArchived(id, true))
        return false;
    emit sessionChanged(id);
    return true;
}

bool AgentSessionService::unarchive(const QString &id)
{
    if (!m_store.setArchived(id, false))
        return false;
    emit sessionChanged(id);
    return true;
}

bool AgentSessionService::setPinned(const QString &id, bool pinned)
{
    if (!m_store.setPinned(id, pinned))
        return false;
    emit sessionChanged(id);
    return true;
}

bool AgentSessionService::setModel(const QString &id, const QString &modelId)
{
    if (!m_store.setModel(id, modelId))
        return false;
    emit sessionChanged(id);
    return true;
}

void AgentSessionService::setActiveId(const QString &id)
{
    if (id == m_store.activeId())
        return;
    m_store.setActiveId(id);
    schedulePersist();
    emit activeSessionChanged(id);
}

void AgentSessionService::setOpenIds(const QStringList &ids)
{
    m_store.setOpenIds(ids);
    schedulePersist();
}

bool AgentSessionService::remove(const QString &id)
{
    if (!m_store.conversation(id))
        return false;
    // Unbound before the cancel: a queued task reports its end at once, and that end must
    // not reach a conversation that is going away.
    const QString taskId = runningTaskId(id);
    // Reads of the task id must come before this line, since it erases the entry that holds it.
    forgetTask(id);
    if (!taskId.isEmpty() && m_tasks)
        m_tasks->cancelTask(taskId);
    m_unread.remove(id);
    // Read before the delete, after which the store may already name another conversation as
    // active; the signal further down sends whichever one it then names.
    const bool wasActive = id == m_store.activeId();
    if (!m_store.deleteConversation(id))
        return false;
    if (m_viewingId == id) {
        m_viewingId.clear();
        emit viewingSessionChanged(QString());
    }
    emit sessionRemoved(id);
    if (wasActive)
        emit activeSessionChanged(m_store.activeId());
    // Sent whether or not a task was bound, because forgetTask itself emits nothing.
    emit runningCountChanged(runningCount());
    return true;
}

// The binding stays in place: the conversation counts as running until the task's end event
// reaches onTaskSettled.
void AgentSessionService::cancel(const QString &conversationId)
{
    const QString taskId = runningTaskId(conversationId);
    if (!taskId.isEmpty() && m_tasks)
        m_tasks->cancelTask(taskId);
}

void AgentSessionService::cancelAllRunning()
{
    // Emptied first, so an end reported during a cancel finds nothing bound and emits nothing.
    QStringList taskIds;
    // The ids are copied out because the clear below destroys the entries that hold them.
    for (const Runtime &r : std::as_const(m_runtime))
        taskIds << r.taskId;
    m_runtime.clear();
    m_conversationByTask.clear();
    if (!m_tasks)
        return;
    for (const QString &taskId : std::as_const(taskIds))
        m_tasks->cancelTask(taskId);
}

// The owner's thread does the work directly, as it could not serve a hop it was itself waiting
// for. Another thread blocks for up to kHopTimeoutMs, and the lambda holds its own copies of both
// ids.
void AgentSessionService::bindTask(const QString &conversationId, const QString &taskId)
{
    if (QThread::currentThread() == thread()) {
        bindTaskHere(conversationId, taskId);
        return;
    }
    if (!ThreadHop::call(this, kHopTimeoutMs,
                         [this, conversationId, taskId] { bindTaskHere(conversationId, taskId); }))
        warnDropped("bindTask");
}

void AgentSessionService::bindTaskHere(const QString &conversationId, const QString &taskId)
{
    if (conversationId.isEmpty() || taskId.isEmpty() || !m_store.conversation(conversationId))
        return;
    // Rebinding replaces the old task without cancelling it. If c1 runs t1 and is bound to t2, t1
    // leaves the index, its later events find nothing, and the running count stays 1.
    forgetTask(conversationId);
    m_runtime.insert(conversationId, Runtime{taskId});
    m_conversationByTask.insert(taskId, conversationId);
    emit sessionChanged(conversationId);
    emit runningCountChanged(runningCount());
}

// Drops the conversation's runtime entry and its index line; no signal.
void AgentSessionService::forgetTask(const QString &conversationId)
{
    const auto it = m_runtime.constFind(conversationId);
    if (it == m_runtime.constEnd())
        return;
    const auto indexed = m_conversationByTask.constFind(it->taskId);
    // The index line goes only if it still points here. If t1 was bound to c1 and then to c2, the
    // index says c2, and forgetting c1 must not cut c2 off from its events.
    if (indexed != m_conversationByTask.constEnd() && *indexed == conversationId)
        m_conversationByTask.erase(indexed);
    // Erased last, because the index lookup above reads the task id through this iterator.
    m_runtime.erase(it);
}

// Signals only when something was bound, so a second call for the same conversation is silent.
void AgentSessionService::clearTask(const QString &conversationId)
{
    if (!m_runtime.contains(conversationId))
        return;
    forgetTask(conversationId);
    emit sessionChanged(conversationId);
    emit runningCountChanged(runningCount());
}

void AgentSessionService::appendMessage(const QString &conversationId,
                                        const ChatHistoryMessage &message)
{
    if (QThread::currentThread() == thread()) {
        appendMessageHere(conversationId, message);
        return;
    }
    if (!ThreadHop::call(this, kHopTimeoutMs, [this, conversationId, message] {
            appendMessageHere(conversationId, message);
        }))
        warnDropped("appendMessage");
}

void AgentSessionService::appendMessageHere(const QString &conversationId,
                                            const ChatHistoryMessage &message)
{
    // The conversation may have been removed, or the workspace switched, while a worker was still
    // producing; such a message is dropped.
    if (!m_store.conversation(conversationId))
        return;
    m_store.append(conversationId, message);
    schedulePersist();
    emit sessionChanged(conversationId);
}

QString AgentSessionService::createSubagent(const QString &parentConversationId,
                                            const QString &title)
{
    if (QThread::currentThread() == thread())
        return createSubagentHere(parentConversationId, title);
    // The optional keeps two cases apart: no value means the hop failed and is logged, an empty id
    // means the store made no conversation. The caller sees an empty string for both.
    const std::optional<QString> id = ThreadHop::callValue<QString>(
        this, kHopTimeoutMs,
        [this, parentConversationId, title] { return createSubagentHere(parentConversationId, title); });
    if (!id) {
        warnDropped("createSubagent");
        return QString();
    }
    return *id;
}

QString AgentSessionService::createSubagentHere(const QString &parentConversationId,
                                                const QString &title)
{
    // Taken before the create, which can move the active id to the new conversation.
    const QString previousActive = m_store.activeId();
    // A known parent wins over what was active. With A active and parent P in the store, P ends up
    // active; with an unknown or empty parent, A stays.
    const QString keepActive =
        !parentConversationId.isEmpty() && m_store.conversation(parentConversationId)
            ? parentConversationId
            : previousActive;
    const QString id = m_store.createConversation(title);
    if (id.isEmpty())
        return QString();
    m_store.markAsSubagent(id, parentConversationId);
    if (!keepActive.isEmpty() && keepActive != id)
        m_store.setActiveId(keepActive);
    schedulePersist();
    emit sessionCreated(id);
    emit sessionChanged(id);
    emit activeSessionChanged(m_store.activeId());
    return id;
}

// A conversation already unread is not signalled again, so a long stream of events gives one
// sessionChanged from here.
void AgentSessionService::markUnread(const QString &id)
{
    if (id.isEmpty() || id == m_viewingId || m_unread.contains(id))
        return;
    m_unread.insert(id);
    emit sessionChanged(id);
}

void AgentSessionService::setViewingId(const QString &id)
{
    if (id == m_viewingId)
        return;
    // Set before the signals, so a slot that asks viewingId or calls markUnread already sees the
    // new value.
    m_viewingId = id;
    if (!id.isEmpty()) {
        m_unread.remove(id);
        emit sessionChanged(id);
    }
    emit viewingSessionChanged(id);
}

// Answers true once: the id is taken off the stored list, so asking again gives false.
bool AgentSessionService::consumeInterrupted(const QString &id)
{
    QStringList ids = m_store.interruptedIds();
    if (!ids.contains(id))
        return false;
    ids.removeAll(id);
    m_store.setInterruptedIds(ids);
    return true;
}

void AgentSessionService::emitRunningCount()
{
    emit runningCountChanged(runningCount());
}

// Runs for every event of the process, token events included: one hash lookup decides.
void AgentSessionService::onBusEvent(const BusEvent &event)
{
    if (event.taskId.isEmpty())
        return;
    const auto bound = m_conversationByTask.constFind(event.taskId);
    if (bound == m_conversationByTask.constEnd())
        return;
    // A copy, not a reference: settling the task erases this hash entry, and the id is still
    // needed for the signals after that.
    const QString conversationId = *bound;
    const QString &type = event.type;

    if (type == QLatin1String(EventTypes::TaskCompleted)
        || type == QLatin1String(EventTypes::TaskCancelled)
        || type == QLatin1String(EventTypes::TaskFailed)) {
        // An end is not output: returning here keeps it from marking the conversation unread or
        // emitting sessionOutput.
        onTaskSettled(conversationId, event);
        return;
    }
    if (type == QLatin1String(EventTypes::AgentToolFinished)) {
        // The next save takes todos, plan path and mode from their own stores.
        const QString tool = event.payload.value(QLatin1String("tool")).toString();
        if (tool == QLatin1String("TodoWrite") || tool == QLatin1String("CreatePlan")
            || tool == QLatin1String("SwitchMode")) {
            // The change was made outside m_store, and onPersistTimer skips a store that is not
            // dirty, so without this mark nothing would be saved.
            m_store.markDirty();
            schedulePersist();
        }
    }
    // A finished tool call gets here too, as the block above does not return.
    if (type.startsWith(QLatin1String("agent.")) || type.startsWith(QLatin1String("tool."))
        || type.startsWith(QLatin1String("permission."))
        || type.startsWith(QLatin1String("terminal."))) {
        markUnread(conversationId);
        emit sessionOutput(conversationId);
    }
}

// A subagent's conversation gets the task's outcome as a closing message before it is unbound;
// other conversations are just unbound.
void AgentSessionService::onTaskSettled(const QString &conversationId, const BusEvent &event)
{
    const ConversationRecord *record = m_store.conversation(conversationId);
    if (record && record->isSubagent && m_tasks) {
        const TaskActionResult found = m_tasks->getTask(event.taskId);
        if (found.ok) {
            QString text;
            if (event.type == QLatin1String(EventTypes::TaskCompleted)) {
                // The first key with text wins: an empty "final" beside a "content" of "Done"
                // gives "Done". With no text under these keys, a completed task leaves no message.
                for (const char *key : {"final", "final_text", "content"}) {
                    text = found.task.result.value(QLatin1String(key)).toString();
                    if (!text.isEmpty())
                        break;
                }
            } else if (event.type == QLatin1String(EventTypes::TaskFailed)) {
                text = found.task.error;
                if (text.isEmpty())
                    text = QStringLiteral("Subagent failed.");
            } else {
                // Only cancelled tasks reach this branch, since onBusEvent passes on just the
                // three end types.
                text = QStringLiteral("Subagent cancelled.");
            }
            text = text.trimmed();
            if (!text.isEmpty()) {
                ChatHistoryMessage message;
                message.role = QStringLiteral("agent");
                message.content = text;
                message.ts = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
                message.taskId = event.taskId;
                message.extra = QJsonObject{{QStringLiteral("subagent_terminal"), true}};
                m_store.append(conversationId, message);
                schedulePersist();
                emit sessionChanged(conversationId);
            }
        }
    }
    // Runs even when the task lookup failed, or the conversation would go on counting towards
    // capacity. Coming last, it announces the end with the closing message already stored.
    clearTask(conversationId);
}

void AgentSessionService::onAboutToQuit()
{
    // Workers blocked on a hop to this thread must not hold up the quit. The engine's own
    // quit handler, connected earlier, has already run.
    ThreadHop::beginShutdown();
    if (m_persistTimer)
        m_persistTimer->stop();
    // Written on this thread, and ahead of the return below, because these snapshots belong to
    // other files and do not depend on the state of the current store.
    writeKeptBlobsNow();
    // During a load, or with no storage id, the store has no file of its own to record interrupted
    // conversations in. Otherwise the list is replaced either way: with the preference off, an
    // empty one clears what an earlier run left.
    if (writesHeld() || m_store.storageId().isEmpty())
        return;
    // Saves at once.
    m_store.setInterruptedIds(PrefRuntime::continueInterruptedAgents() ? runningConversationIds()
                                                                       : QStringList());
}

