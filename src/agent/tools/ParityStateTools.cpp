// ReadTodos, Adopt and SearchConversations: the agent's read access to its own todo list and
// past conversations, and the undo of its turns from their checkpoints.
#include "agent/tools/ParityToolsInternal.h"

#include "agent/AgentCheckpointStore.h"
#include "agent/TodoStore.h"
#include "agent/tools/AgentToolData.h"
#include "agent/tools/AgentToolSupport.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ConversationStore.h"
#include "settings/PrefRuntime.h"
#include "tools/fs/FsDeleteTool.h"
#include "tools/fs/FsWriteTool.h"
#include "workspace/FileOperationLock.h"
#include "workspace/IFileBackend.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <cmath>
#include <limits>

namespace ParityTools {
namespace {

// Looks up the list by the conversation id found in the arguments and returns either all of it or
// the entries with one id.
class ReadTodosTool : public ITool
{
public:
    ToolDefinition definition() const override
    {
        // The name and description from the shared base definition win; the texts below fill in
        // only when those are empty.
        ToolDefinition def = AgentToolSupport::baseDef(QStringLiteral("READ_TODOS"), {}, {},
                                                       QStringLiteral("agent"), 5000, false);
        if (def.name.isEmpty())
            def.name = QStringLiteral("ReadTodos");
        if (def.description.isEmpty())
            def.description
                = QStringLiteral("Read the current structured todo list for this conversation.");
        return def;
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &) override
    {
        const QString conversationId = parityConversationIdOf(arguments);
        const QJsonArray todos = TodoStore::instance()->todos(conversationId);
        // A missing or blank filter keeps the whole list.
        const QString filter = stringArg(arguments, "id_filter").trimmed();
        QJsonArray kept;
        if (filter.isEmpty()) {
            kept = todos;
        } else {
            for (const QJsonValue &todo : todos) {
                const QJsonValue id = todo.toObject().value(QLatin1String("id"));
                if (id.isString() && id.toString() == filter)
                    kept.append(todo);
            }
        }
        // A filter that matches nothing gives a success with an empty list, not an error. The
        // conversation id is returned so the caller can see which list was read.
        return ToolResult::success(
            {{QStringLiteral("todos"), kept}, {QStringLiteral("conversation_id"), conversationId}});
    }
};

// ---------------------------------------------------------------------------------------

bool isPlainText(const QByteArray &bytes)
{
    // The write path takes text and drops a leading byte order mark; anything that would not
    // come back byte for byte is no text for it.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return false;
    // Decoding replaces invalid UTF-8 with U+FFFD, so a lone byte FF would come back as EF BF BD
    // and the comparison fails. Empty content compares equal and counts as text.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// Puts back the files of an agent turn and of every later turn of the same conversation,
// through the same roads as the agent's own edits: a file's earlier content goes through
// the Write tool's path (staged for review while automatic apply is off) and a file the
// turn created is removed as the Delete tool removes files. Any thread but the GUI thread.
class AdoptTool : public ITool
{
public:
    // The write and delete tools are held as members so that a restore uses their paths. Whether
    // file operations were supplied is noted separately, since removeCreated must know it before
    // calling the delete tool.
    AdoptTool(WorkspaceService *workspace, EventBus *bus, PendingWritesStore *pendingWrites,
              FileOperationsService *fileOperations, AgentChangeLedger *changes)
        : m_workspace(workspace)
        , m_pendingWrites(pendingWrites)
        , m_write(workspace, bus, pendingWrites, changes)
        , m_delete(fileOperations, changes)
        , m_haveFileOperations(fileOperations != nullptr)
    {
    }

    ToolDefinition definition() const override
    {
        return simpleDef(QStringLiteral("Adopt"),
                         QStringLiteral("Restore files from an agent checkpoint (undo turn)."),
                         QStringLiteral("agent"), {QStringLiteral("fs.write")},
                         {QStringLiteral("fs")}, 30000, false);
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override
    {
        if (!m_workspace)
            return ToolResult::fail(500, QStringLiteral("unavailable"),
                                    QStringLiteral("Workspace missing"));
        AgentCheckpointStore *store = AgentCheckpointStore::instance();
        // May stay empty, in which case the latest checkpoint of the chosen conversation is used
        // further down.
        QString checkpointId = stringArg(arguments, "checkpoint_id").trimmed();

        // A model's call restores only its own conversation's turns; the user's own call
        // (no identity) may name any conversation.
        const QString caller = parityConversationIdOf(arguments);
        // A task id alone is enough to make a call limited, even when no conversation id came with
        // it.
        const bool limited = !caller.isEmpty() || !stringArg(arguments, "_task_id").isEmpty();
        const QJsonValue named = arguments.value(QLatin1String("conversation_id"));
        QString conversationId = caller;
        // A value that is not a string is ignored and the caller's own conversation stands. A
        // limited caller may name its own conversation but no other.
        if (named.isString()) {
            if (limited && named.toString() != caller)
                return otherConversation();
            conversationId = named.toString();
        }

        // A checkpoint found this way comes from a lookup by conversation, so the ownership test
        // in the other branch is not needed for it.
        if (checkpointId.isEmpty()) {
            checkpointId = store->latestCheckpointId(conversationId);
            if (checkpointId.isEmpty())
                return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                        QStringLiteral("checkpoint_id is required"));
        } else if (limited && !belongsTo(store, checkpointId, conversationId)) {
            // Separates two answers: a checkpoint that can be restored but lies outside this
            // conversation gives 403, and one that cannot be restored at all gives 400.
            if (store->canRestore(checkpointId))
                return otherConversation();
            return ToolResult::fail(400, QStringLiteral("restore_failed"),
                                    QStringLiteral("Checkpoint not found"));
        }

        QString error;
        // The store chooses the snapshots and this callback puts a file back, returning false with
        // a reason when it fails. It captures the context by reference, so it must not be kept
        // beyond this call.
        const QStringList restored = store->restore(
            checkpointId, m_workspace, &error,
            [this, &context](const AgentFileSnapshot &snapshot, QString *failure) {
                return putBack(snapshot, context, failure);
            });
        // Fails only if there was an error and no file came back. A partial restore goes on to the
        // success result below.
        if (!error.isEmpty() && restored.isEmpty())
            return ToolResult::fail(400, QStringLiteral("restore_failed"), error);
        QJsonObject data {
            {QStringLiteral("checkpoint_id"), checkpointId},
            {QStringLiteral("restored"), QJsonArray::fromStringList(restored)},
        };
        // Some files came back and some did not: the call succeeds, but says so.
        if (!error.isEmpty())
            data.insert(QStringLiteral("error"), error);
        return ToolResult::success(data);
    }

private:
    static ToolResult otherConversation()
    {
        return ToolResult::fail(403, QStringLiteral("permission_denied"),
                                QStringLiteral("Checkpoints of another conversation cannot be "
                                               "restored"));
    }

    // Walks the conversation's checkpoints and compares ids. A conversation with no checkpoints
    // owns none, so the answer is then false.
    static bool belongsTo(AgentCheckpointStore *store, const QString &checkpointId,
                          const QString &conversationId)
    {
        for (const AgentCheckpoint &checkpoint : store->checkpointsForConversation(conversationId)) {
            if (checkpoint.id == checkpointId)
                return true;
        }
        return false;
    }

    bool putBack(const AgentFileSnapshot &snapshot, const ToolExecutionContext &context,
                 QString *error)
    {
        const QString &path = snapshot.absolutePath;
        // The agent's edit tools hold this lock over their read and write.
        const FileOperationLock::Guard guard(path);
        // The guard above lives until these return, so the file check, the change on disk and the
        // clearing of a staged edit all happen under one lock on the path.
        return snapshot.existed ? writeBack(snapshot, context, error)
                                : removeCreated(path, context, error);
    }

    bool writeBack(const AgentFileSnapshot &snapshot, const ToolExecutionContext &context,
                   QString *error)
    {
        const QString &path = snapshot.absolutePath;
        // Read once and used for the folder, the non-text case and the Write tool's `apply`
        // argument. Separate reads could disagree if the preference changed midway.
        const bool applyNow = PrefRuntime::autoApplyWrites();
        // The shared pointer keeps the backend alive for the whole method, and the raw pointer
        // below is valid only as long as it is held.
        const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
        IFileBackend *backend = backendRef.get();
        if (!backend) {
            *error = QStringLiteral("Workspace unavailable");
            return false;
        }
        // The turn may have removed the folder too, so it is created again before writing. While
        // edits are staged this is skipped and the workspace stays untouched until review.
        if (applyNow) {
            const QString parent = QFileInfo(path).path();
            if (!parent.isEmpty() && !backend->stat(parent).isDir)
                backend->mkdir(parent, true);
        }
        // Content that would change on its way through a QString must not reach the Write tool. It
        // is written as raw bytes through the backend instead.
        if (!isPlainText(snapshot.before)) {
            // Review holds text only, so such a file can come back only while edits apply
            // at once; it is then written as the checkpoint holds it.
            if (!applyNow) {
                *error = QStringLiteral("Cannot stage a non-text file for review: %1")
                             .arg(displayPath(snapshot));
                return false;
            }
            // Truncating replaces the file's whole content; without it, a tail of a longer current
            // version could remain after the restored bytes.
            const FileIoResult written
                = backend->write(path, snapshot.before, IFileBackend::WriteMode::Truncate);
            if (!written.ok) {
                *error = written.errorMessage.isEmpty() ? QStringLiteral("Could not write file")
                                                        : written.errorMessage;
                return false;
            }
            // This branch bypasses the Write tool, so it drops a staged edit for the path itself.
            // Otherwise that edit could still be applied later over the restored content. It
            // happens only after the write succeeded.
            if (m_pendingWrites)
                m_pendingWrites->clear(path);
            return true;
        }
        // The conversion to QString loses nothing here, because isPlainText has already shown that
        // the bytes survive the round trip.
        const QJsonObject arguments {
            {QStringLiteral("path"), path},
            {QStringLiteral("content"), QString::fromUtf8(snapshot.before)},
            {QStringLiteral("apply"), applyNow},
        };
        const ToolResult result = m_write.execute(arguments, context);
        if (!result.ok) {
            *error = result.errorMessage.isEmpty() ? QStringLiteral("Could not write file")
                                                   : result.errorMessage;
            return false;
        }
        return true;
    }

    bool removeCreated(const QString &path, const ToolExecutionContext &context, QString *error)
    {
        const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
        IFileBackend *backend = backendRef.get();
        if (!backend) {
            *error = QStringLiteral("Workspace unavailable");
            return false;
        }
        // There are three outcomes. An existing file is deleted, a missing one is already in the
        // wanted state, and any other stat error fails because it does not prove that the file is
        // gone.
        const FileStat stat = backend->stat(path);
        if (stat.exists) {
            // Only the file the turn made: never a folder or a link now in its place.
            if (!stat.isFile || stat.isSymlink) {
                *error = QStringLiteral("Not a regular file: %1").arg(path);
                return false;
            }
            // Tested only when there is something to delete, so a creation that exists only as a
            // staged edit can be undone without file operations.
            if (!m_haveFileOperations) {
                *error = QStringLiteral("File operations unavailable");
                return false;
            }
            // The removal is permanent; the file did not exist before the turn, so its absence is
            // the state being restored.
            const ToolResult removed = m_delete.execute(
                {{QStringLiteral("path"), path}, {QStringLiteral("permanent"), true}}, context);
            if (!removed.ok) {
                *error = removed.errorMessage.isEmpty() ? QStringLiteral("Could not remove file")
                                                        : removed.errorMessage;
                return false;
            }
        } else if (!stat.errorCode.isEmpty() && stat.errorCode != QLatin1String("not_found")) {
            *error = stat.errorMessage.isEmpty() ? QStringLiteral("Could not remove file")
                                                 : stat.errorMessage;
            return false;
        }
        // A creation still waiting for review goes too.
        if (m_pendingWrites)
            m_pendingWrites->clear(path);
        // Reached both after a deletion and when the file was already gone, so undoing the same
        // creation twice succeeds both times.
        return true;
    }

    // For messages: the workspace-relative path when the snapshot has one, otherwise the absolute
    // path.
    static QString displayPath(const AgentFileSnapshot &snapshot)
    {
        return snapshot.relativePath.isEmpty() ? snapshot.absolutePath : snapshot.relativePath;
    }

    WorkspaceService *m_workspace = nullptr;
    PendingWritesStore *m_pendingWrites = nullptr;
    FsWriteTool m_write;
    FsDeleteTool m_delete;
    bool m_haveFileOperations = false;
};

// ---------------------------------------------------------------------------------------

// "limit" as an integer: 20 unless it is a whole number in the 32-bit range, then 1..100.
int searchLimit(const QJsonValue &value)
{
    constexpr int kDefault = 20;
    int limit = kDefault;
    // A string such as `"50"` or a fraction such as 2.5 keeps the default of 20.
    if (value.isDouble()) {
        // The range is checked before the cast because converting a double that does not fit an
        // int is undefined behaviour. 3000000000 is a whole number but falls back to 20.
        const double number = value.toDouble();
        if (std::isfinite(number) && std::floor(number) == number
            && number >= double(std::numeric_limits<int>::min())
            && number <= double(std::numeric_limits<int>::max()))
            limit = int(number);
    }
    // Values that passed the checks are clamped, not rejected: 250 becomes 100, while 0 and -5
    // become 1.
    return std::clamp(limit, 1, 100);
}

// Takes one copy of the conversation store from the service's thread, then matches titles and
// transcripts against it on the calling thread. Neither a long transcript nor a rare query
// therefore holds up the service.
class SearchConversationsTool : public ITool
{
public:
    explicit SearchConversationsTool(AgentSessionService *sessions)
        : m_sessions(sessions)
    {
    }

    ToolDefinition definition() const override
    {
        return simpleDef(QStringLiteral("SearchConversations"),
                         QStringLiteral("Search past agent conversations by text."),
                         QStringLiteral("agent"), {}, {}, 30000, false);
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override
    {
        if (!m_sessions)
            return ToolResult::fail(500, QStringLiteral("unavailable"),
                                    QStringLiteral("Agent session service missing"));
        // Query, titles and transcripts are all lowered, which makes the match ignore case. The
        // result returns the query in this trimmed, lowered form.
        const QString query = stringArg(arguments, "query").trimmed().toLower();
        if (query.isEmpty())
            return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                    QStringLiteral("query is required"));
        const int limit = searchLimit(arguments.value(QLatin1String("limit")));

        // One short step on the service's thread: a copy of the store, which shares its
        // lists with the service's until either changes. The transcripts are built and
        // matched here, off that thread; nothing else of the copy is used.
        AgentSessionService *sessions = m_sessions;
        // The lambda returns the store by value, so no reference into the service leaves its
        // thread. An empty optional means that the hop brought no answer.
        const std::optional<ConversationStore> store = hop<ConversationStore>(
            sessions, context, [sessions] { return *sessions->conversationStore(); });
        if (!store)
            return ToolResult::fail(500, QStringLiteral("unavailable"),
                                    QStringLiteral("Agent session service did not respond"));

        // Hits keep the store's order and the loop stops at the limit. The result is the first
        // matches found, with no ranking by how well they match.
        QJsonArray hits;
        for (const ConversationRecord &record : store->conversations()) {
            if (hits.size() >= limit)
                break;
            // The title is tested first because it is cheap; a match there avoids building the
            // transcript at all.
            if (!record.title.toLower().contains(query)
                && !store->transcriptText(record.id).toLower().contains(query))
                continue;
            hits.append(QJsonObject {
                {QStringLiteral("id"), record.id},
                {QStringLiteral("title"), record.title},
                {QStringLiteral("updated_at"), record.updatedAt},
                {QStringLiteral("preview"), record.previewLine()},
            });
        }
        return ToolResult::success({{QStringLiteral("query"), query}, {QStringLiteral("hits"), hits}});
    }

private:
    // Not owned. The tool may test the pointer on its own thread, but calls into the service go
    // through hop.
    AgentSessionService *m_sessions = nullptr;
};

} // namespace

std::unique_ptr<ITool> makeReadTodosTool(const AgentToolDeps &)
{
    return std::make_unique<ReadTodosTool>();
}

std::unique_ptr<ITool> makeAdoptTool(const AgentToolDeps &deps)
{
    // The pending-write store and change ledger come from the same dependencies as the other
    // tools, so restored files show up in the same review and change records.
    return std::make_unique<AdoptTool>(deps.workspace, deps.eventBus, deps.pendingWrites,
                                       deps.fileOperations, deps.changeLedger);
}

std::unique_ptr<ITool> makeSearchConversationsTool(const AgentToolDeps &deps)
{
    return std::make_unique<SearchConversationsTool>(deps.agentSessions);
}

} // namespace ParityTools
