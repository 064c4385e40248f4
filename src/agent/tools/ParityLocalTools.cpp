// Tools whose state lives only in this process: goals, the screen-recording record, and
// the cloud-agent defaults read from the preferences.

#include "agent/tools/ParityToolTexts.h"
#include "agent/tools/ParityToolsInternal.h"
#include "settings/PrefRuntime.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QUuid>

namespace ParityTools {

namespace {

// Keeps goals and one screen-recording record in memory, and answers cloud-agent requests from the
// preferences. The goal tools share one singleton and the recording tool has another; each has a
// public mutex that the tools themselves must hold while they touch its fields. CreateGoal fills
// the goal table and sets the conversation's current goal, which UpdateGoal falls back on when it
// gets no id. RecordScreen moves a record through start, save and discard without capturing
// anything. The tool objects hold no state of their own, so separate instances see the same goals
// and recording.
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QString trimmedString(const QJsonValue &value)
{
    // A missing key or a value of another type, such as the number 5, reads as empty, so callers
    // need one isEmpty test for absent, mistyped and blank input.
    return value.isString() ? value.toString().trimmed() : QString();
}

// Goals of every conversation share one table by id; each conversation has its own current
// goal, so an update without an id never reaches another conversation's goal. Calls without
// a conversation share one slot.
class GoalStore
{
public:
    static GoalStore &instance()
    {
        // A static local is built on first use, and C++ makes sure that concurrent first calls
        // build it only once. The fields still need the mutex after that.
        static GoalStore store;
        return store;
    }

    // Guards both maps. It is not recursive, so a thread that holds it must release it before
    // locking again.
    QMutex mutex;
    // Entries are added or replaced but never removed, so a goal can be updated by id for as long
    // as the process runs.
    QHash<QString, QJsonObject> goals;
    // Maps a conversation id to a goal id. An id is put here only when `goals` holds it, so a
    // current goal can always be found there.
    QHash<QString, QString> currentByConversation;
};

class RecordScreenStore
{
public:
    static RecordScreenStore &instance()
    {
        static RecordScreenStore store;
        return store;
    }

    QMutex mutex;
    // True from START until SAVE or DISCARD. A saved session stays in `session` while this is
    // false, which is why DISCARD looks at both.
    bool active = false;
    QJsonObject session;
};

ToolResult goalAnswer(const QJsonObject &goal)
{
    return ToolResult::success({{QStringLiteral("goal"), goal}});
}

class CreateGoalTool : public ITool
{
public:
    ToolDefinition definition() const override
    {
        ToolDefinition def = simpleDef(QStringLiteral("CreateGoal"),
                                       ParityToolTexts::createGoalDescription(),
                                       QStringLiteral("agent"), {}, {}, 30000, false);
        def.inputSchema = ParityToolTexts::createGoalSchema();
        return def;
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &) override
    {
        // The goal starts as a copy of all the arguments, so extra keys are stored and returned
        // with it.
        QJsonObject goal = arguments;
        // Without a `title`, one is derived: an objective of " Ship it " gives title and goal
        // "Ship it", while `objective` itself keeps its spaces. `name` serves only when the
        // objective is blank or missing. A `title` key that is present, even a blank one, turns
        // this step off.
        if (!goal.contains(QLatin1String("title"))) {
            const QString objective = trimmedString(arguments.value(QLatin1String("objective")));
            if (!objective.isEmpty()) {
                goal.insert(QStringLiteral("title"), objective);
                goal.insert(QStringLiteral("goal"), objective);
            } else if (goal.contains(QLatin1String("name"))) {
                goal.insert(QStringLiteral("title"), goal.value(QLatin1String("name")));
            }
        }
        // One non-blank text among the three is enough, so a blank title still passes when the
        // objective has text.
        if (trimmedString(goal.value(QLatin1String("title"))).isEmpty()
            && trimmedString(goal.value(QLatin1String("goal"))).isEmpty()
            && trimmedString(goal.value(QLatin1String("objective"))).isEmpty())
            return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                    QStringLiteral("objective is required"));

        GoalStore &store = GoalStore::instance();
        const QMutexLocker lock(&store.mutex);
        // A caller may choose the id. Reusing a stored one replaces that whole goal, whereas
        // UpdateGoal merges into it. An id that is not a string counts as missing and is
        // overwritten with a new UUID.
        QString id = trimmedString(arguments.value(QLatin1String("id")));
        if (id.isEmpty())
            id = newId();
        goal.insert(QStringLiteral("id"), id);
        if (!goal.contains(QLatin1String("status")))
            goal.insert(QStringLiteral("status"), QStringLiteral("active"));
        // Set after the arguments were copied, so a time sent by the caller does not survive.
        goal.insert(QStringLiteral("updated_at_ms"), nowMs());
        store.goals.insert(id, goal);
        // The newest goal becomes the conversation's current one; earlier goals stay in the table
        // and are reached by id.
        store.currentByConversation.insert(parityConversationIdOf(arguments), id);
        return goalAnswer(goal);
    }
};

class UpdateGoalTool : public ITool
{
public:
    ToolDefinition definition() const override
    {
        ToolDefinition def = simpleDef(QStringLiteral("UpdateGoal"),
                                       ParityToolTexts::updateGoalDescription(),
                                       QStringLiteral("agent"), {}, {}, 30000, false);
        def.inputSchema = ParityToolTexts::updateGoalSchema();
        return def;
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &) override
    {
        const QString conversation = parityConversationIdOf(arguments);
        const QJsonValue idValue = arguments.value(QLatin1String("id"));
        // A string `id` decides even when it is blank: with "id" empty and "goal_id" set to "g1",
        // g1 is not used and the conversation's current goal is taken.
        QString id = idValue.isString()
            ? idValue.toString().trimmed()
            : trimmedString(arguments.value(QLatin1String("goal_id")));
        GoalStore &store = GoalStore::instance();
        if (id.isEmpty()) {
            // The lock is confined to this block because the mutex is taken again below; still
            // holding it there would deadlock.
            const QMutexLocker lock(&store.mutex);
            id = store.currentByConversation.value(conversation);
        }
        if (id.isEmpty())
            return ToolResult::fail(404, QStringLiteral("not_found"),
                                    QStringLiteral("No active goal to update"));

        const QMutexLocker lock(&store.mutex);
        // An explicit id is looked up among the goals of all conversations, so a goal made in one
        // can be updated from another.
        const auto found = store.goals.constFind(id);
        if (found == store.goals.constEnd())
            return ToolResult::fail(404, QStringLiteral("not_found"),
                                    QStringLiteral("Goal not found"));
        // A copy is edited and then stored back, so the table changes in one step once the merge
        // is done.
        QJsonObject goal = found.value();
        // The merge is shallow: sending {"status": "done"} changes the status and keeps the title,
        // but a nested object replaces the old one whole. `id` is skipped so that the stored goal
        // keeps matching its key in the table.
        for (auto it = arguments.constBegin(); it != arguments.constEnd(); ++it) {
            if (it.key() != QLatin1String("id"))
                goal.insert(it.key(), it.value());
        }
        goal.insert(QStringLiteral("updated_at_ms"), nowMs());
        store.goals.insert(id, goal);
        // Updating a goal by id also makes it current for this conversation, so the next update
        // without an id goes to the same goal.
        store.currentByConversation.insert(conversation, id);
        return goalAnswer(goal);
    }
};

class RecordScreenTool : public ITool
{
public:
    ToolDefinition definition() const override
    {
        return simpleDef(QStringLiteral("RecordScreen"),
                         QStringLiteral("Start, save, or discard a screen recording session "
                                        "(metadata only)."),
                         QStringLiteral("media"), {}, {}, 30000, false);
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &) override
    {
        // Case does not matter, so "save" works like "SAVE". Without a usable action the flags
        // decide: `save` wins over `discard` when both are true, and with neither the action is
        // START. The text "true" is not a JSON boolean and counts as false.
        QString action = trimmedString(arguments.value(QLatin1String("action"))).toUpper();
        if (action.isEmpty()) {
            if (arguments.value(QLatin1String("save")).toBool(false))
                action = QStringLiteral("SAVE");
            else if (arguments.value(QLatin1String("discard")).toBool(false))
                action = QStringLiteral("DISCARD");
            else
                action = QStringLiteral("START");
        }

        RecordScreenStore &store = RecordScreenStore::instance();
        // Filled with a copy under the lock and returned after it is released, so the answer does
        // not read the shared session unguarded.
        QJsonObject recording;
        if (action == QLatin1String("START")) {
            const QMutexLocker lock(&store.mutex);
            // START does not ask whether a recording is active; it replaces the earlier session
            // and its start time.
            store.active = true;
            store.session = arguments;
            store.session.insert(QStringLiteral("started_at_ms"), nowMs());
            store.session.insert(QStringLiteral("status"), QStringLiteral("recording"));
            recording = store.session;
        } else if (action == QLatin1String("SAVE")) {
            const QMutexLocker lock(&store.mutex);
            // Only an active recording can be saved, so a second SAVE in a row is refused.
            if (!store.active)
                return ToolResult::fail(400, QStringLiteral("not_recording"),
                                        QStringLiteral("No active recording to save"));
            store.active = false;
            store.session.insert(QStringLiteral("status"), QStringLiteral("saved"));
            store.session.insert(QStringLiteral("saved_at_ms"), nowMs());
            recording = store.session;
        } else if (action == QLatin1String("DISCARD")) {
            const QMutexLocker lock(&store.mutex);
            // This also drops a session that was already saved. With nothing to drop, the call
            // still succeeds and `recording` is an empty object.
            if (store.active || !store.session.isEmpty()) {
                store.active = false;
                // The discard marks go on the copy for the answer, while the stored session is
                // emptied.
                recording = store.session;
                recording.insert(QStringLiteral("status"), QStringLiteral("discarded"));
                recording.insert(QStringLiteral("discarded_at_ms"), nowMs());
                store.session = QJsonObject();
            }
        } else {
            return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                    QStringLiteral("action must be START, SAVE, or DISCARD"));
        }
        return ToolResult::success(
            {{QStringLiteral("action"), action}, {QStringLiteral("recording"), recording}});
    }
};

// Nothing is fetched: the answer is the user's cloud-agent defaults as stored.
class FetchCloudAgentDataTool : public ITool
{
public:
    ToolDefinition definition() const override
    {
        return simpleDef(QStringLiteral("FetchCloudAgentData"),
                         QStringLiteral("Fetch cloud agent data (unavailable locally)."),
                         QStringLiteral("cloud"), {}, {}, 30000, false);
    }

    ToolResult execute(const QJsonObject &, const ToolExecutionContext &) override
    {
        // The preferences are read afresh on each call, so a changed default shows in the next
        // answer.
        QJsonObject data;
        data.insert(QStringLiteral("environment"), PrefRuntime::defaultAgentEnvironment());
        data.insert(QStringLiteral("model"), PrefRuntime::cloudDefaultModel());
        data.insert(QStringLiteral("repo"), PrefRuntime::cloudDefaultRepo());
        data.insert(QStringLiteral("base_branch"), PrefRuntime::cloudBaseBranch());
        data.insert(QStringLiteral("network_mode"), PrefRuntime::cloudNetworkMode());
        data.insert(QStringLiteral("local"), true);
        return ToolResult::success(data);
    }
};

} // namespace

std::unique_ptr<ITool> makeCreateGoalTool(const AgentToolDeps &)
{
    // The dependencies are ignored here and in the factories below, since these tools use only
    // process-wide state and preferences.
    return std::make_unique<CreateGoalTool>();
}

std::unique_ptr<ITool> makeUpdateGoalTool(const AgentToolDeps &)
{
    return std::make_unique<UpdateGoalTool>();
}

std::unique_ptr<ITool> makeRecordScreenTool(const AgentToolDeps &)
{
    return std::make_unique<RecordScreenTool>();
}

std::unique_ptr<ITool> makeFetchCloudAgentDataTool(const AgentToolDeps &)
{
    return std::make_unique<FetchCloudAgentDataTool>();
}

} // namespace ParityTools
