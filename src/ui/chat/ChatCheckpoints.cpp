// Checkpoint restores and forks: the ways of rewinding the workspace, the conversation, or
// both.

#include "ui/chat/ChatCheckpoints.h"

#include "agent/AgentCheckpointStore.h"
#include "core/AsyncWork.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ChatHistoryMessage.h"
#include "sessions/ConversationStore.h"
#include "ui/chat/ChatReviewStrip.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/scm/AgentReviewFlow.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/WorkspaceService.h"

#include <QMessageBox>
#include <QPointer>

#include <utility>

namespace {

using RestoreResult = ChatCheckpoints::RestoreResult;

// What a restore through the ledger's check came to: the files put back, and those left as
// they are because they changed since the agent's change, with their snapshots.
struct CheckedResult
{
    // The first part lists the files put back, the second holds the error text and is empty when
    // there was none.
    RestoreResult restored;
    // Grows in step with `held`, one entry in each per file: the conflicts feed the question to
    // the user, the snapshots a second, forced pass.
    QList<AgentChangeLedger::Conflict> conflicts;
    QList<AgentFileSnapshot> held;
};

// How a restore names a file it put back.
QString restoredEntry(const AgentFileSnapshot &snapshot)
{
    const QString entry
        = snapshot.relativePath.isEmpty() ? snapshot.absolutePath : snapshot.relativePath;
    // A snapshot with existed false stands for a file that was absent before the agent's change,
    // so putting it back removes the file: "a.txt" is then listed as "a.txt (deleted)".
    // reportRestoredFiles strips exactly this suffix, so the two literals must match and stay
    // untranslated.
    return snapshot.existed ? entry : entry + QStringLiteral(" (deleted)");
}

QString shownPath(const FileChangeRecord &record)
{
    return record.path.isEmpty() ? record.absolutePath : record.path;
}

// Only an explicit Yes counts as consent; closing the box is a refusal.
bool askYes(QWidget *parent, const QString &title, const QString &text,
            QMessageBox::StandardButton defaultButton)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 defaultButton)
        == QMessageBox::Yes;
}

} // namespace

// The page is also the QObject parent, so this object is destroyed with it. The transcript and the
// review strip are borrowed and used without null checks, and turnRunning is called without a test
// for an empty function, so all three must be set.
ChatCheckpoints::ChatCheckpoints(const ChatServices &services, const QString &conversationId,
                                 ChatTranscriptView *transcript, ChatReviewStrip *reviewStrip,
                                 std::function<bool()> turnRunning, QWidget *page)
    : QObject(page)
    , services(services)
    , conversationId(conversationId)
    , transcript(transcript)
    , reviewStrip(reviewStrip)
    , turnRunning(std::move(turnRunning))
    , page(page)
{
}

// The action picks the wording: "all", "chain", or for any other value a single checkpoint;
// `turns` is read only for "chain". A chain with two paths, three turns and no error gives three
// lines, the heading and one for each path. Without paths and error the list is empty.
QStringList ChatCheckpoints::restoreReportLines(const QString &action, const QStringList &paths,
                                         const QString &error, int turns)
{
    const bool revert = action == QLatin1String("all");
    QStringList lines;
    if (!paths.isEmpty()) {
        const QString files = tr("%n file(s)", nullptr, int(paths.size()));
        if (revert)
            lines << tr("• reverted all agent changes (%1)").arg(files);
        else if (action == QLatin1String("chain"))
            lines << tr("• restored checkpoint chain (%1, %2)")
                         .arg(files, tr("%n turn(s)", nullptr, turns));
        else
            lines << tr("• restored checkpoint (%1)").arg(files);
        for (const QString &path : paths)
            lines << QStringLiteral("  ↩ %1").arg(path);
    }
    // A partial restore still names its error: the files not listed are not back.
    if (!error.isEmpty())
        lines << (revert ? tr("• revert failed: %1") : tr("• restore failed: %1")).arg(error);
    return lines;
}

void ChatCheckpoints::reportRestoredFiles(const QStringList &paths)
{
    WorkspaceService *workspace = services.workspaceService;
    QStringList restored;
    // Without a workspace no path can be resolved: the ledger then receives an empty list and no
    // fileApplied goes out, yet the transcript is still refreshed.
    if (workspace) {
        for (QString path : paths) {
            // The loop works on a copy, since the mark for a deleted file is no part of its path
            // and would keep it from resolving.
            path.remove(QStringLiteral(" (deleted)"));
            const PathResolveResult resolved = workspace->resolvePath(path);
            // A path that does not resolve is neither announced to the editors nor settled in the
            // ledger.
            if (resolved.ok) {
                restored << resolved.absolutePath;
                emit fileApplied(resolved.absolutePath);
            }
        }
    }
    // What a restore put back no longer waits for a verdict on the agent's change.
    if (AgentChangeLedger *ledger = services.changeLedger)
        ledger->settleRestored(conversationId, restored);
    transcript->refreshCheckpointAffordances(conversationId);
}

void ChatCheckpoints::runRestore(const QString &action, int turns, StoreRestore restore)
{
    checkedRestore(std::move(restore),
                   [this, action, turns](const RestoreResult &result, const QStringList &kept) {
                       for (const QString &line :
                            restoreReportLines(action, result.first, result.second, turns))
                           emit lineAppended(line);
                       for (const QString &path : kept)
                           emit lineAppended(
                               tr("• left as it is, changed since the agent's change: %1").arg(path));
                       // Skipped only when there is an error and no file came back. A partial
                       // restore still has files to announce, and one with neither files nor error
                       // still refreshes the transcript.
                       if (!result.first.isEmpty() || result.second.isEmpty())
                           reportRestoredFiles(result.first);
                   });
}

// Works in up to two passes. The first runs the store's restore on a pool thread and collects the
// files in conflict instead of forcing them. The callback then asks about all of them in one
// question, and Yes starts a second pass that forces the held snapshots. restoreRunning is cleared
// just before each call of `done`, so `done` may start another restore.
void ChatCheckpoints::checkedRestore(
    StoreRestore restore, std::function<void(const RestoreResult &, const QStringList &)> done)
{
    restoreRunning = true;
    AgentChangeLedger *ledger = services.changeLedger;
    const QString id = conversationId;
    // Every file goes back through the ledger, which first asks whether it still holds what
    // the agent left there.
    AgentCheckpointStore *store = services.checkpoints;
    // The job runs off this object's thread and captures no `this`, only a copy of the id and
    // plain pointers; the ledger and the store must therefore outlive it.
    const auto job = [restore, ledger, id, store]() {
        CheckedResult out;
        // Stays an empty function when there is no ledger; the store receives it like that, and no
        // conflicts can be collected.
        AgentCheckpointApply apply;
        if (ledger) {
            // Writes into the job's local `out` by reference, so the store may call it only during
            // the restore and must not keep it.
            apply = [&out, ledger, id](const AgentFileSnapshot &snapshot, QString *failure) {
                const AgentChangeLedger::PutBack put = ledger->putBack(
                    id, snapshot.absolutePath, snapshot.relativePath, snapshot.before,
                    snapshot.existed, false);
                // A conflict returns false and leaves `failure` untouched, while a real failure
                // fills it in; that is how the store can tell a file left alone from one that went
                // wrong.
                if (put.result == AgentChangeLedger::PutBack::Result::Conflict) {
                    out.conflicts.append(put.conflict);
                    out.held.append(snapshot);
                } else if (put.result == AgentChangeLedger::PutBack::Result::Failed) {
                    *failure = put.error;
                }
                return put.result == AgentChangeLedger::PutBack::Result::Done;
            };
        }
        QString error;
        out.restored.first = store ? restore(store, &error, apply) : QStringList();
        out.restored.second = error;
        return out;
    };
    const QPointer<ChatCheckpoints> self(this);
    // On the ledger's threads: a restore runs while the global pool is full.
    QThreadPool *pool = ledger ? ledger->workPool() : QThreadPool::globalInstance();
    AsyncWork::runOn(pool, this, job, [this, self, ledger, id, done](const CheckedResult &result) {
        if (result.conflicts.isEmpty()) {
            restoreRunning = false;
            done(result.restored, {});
            return;
        }
        std::unique_ptr<QMessageBox> box = AgentReviewFlow::conflictQuestion(
            page, AgentReviewFlow::Verdict::Undo, result.conflicts, true);
        // The question's own event loop runs: the page (and the box with it) may go.
        const QPointer<QMessageBox> shown(box.get());
        // If the page is destroyed during this call, it deletes its child box as well. `shown` is
        // then null, and the unique_ptr gives up its pointer so that the box is not deleted twice.
        const int answer = box->exec();
        if (!shown)
            (void)box.release();
        // Everything below uses members, so it must not run once this object is gone; `done` is
        // not called in that case.
        if (!self)
            return;
        QStringList kept;
        for (const AgentChangeLedger::Conflict &conflict : result.conflicts)
            kept << shownPath(conflict.record);
        // Yes is the only answer that writes over the files. Any other ends the restore here, with
        // the names of the conflicting files handed on in `kept`.
        if (answer != QMessageBox::Yes || !ledger) {
            // Shown or kept, the files stay as they are, and so do their places in the lists.
            if (answer == QMessageBox::Open) {
                for (const AgentChangeLedger::Conflict &conflict : result.conflicts)
                    emit diffRequested(
                        AgentReviewFlow::difference(conflict, AgentReviewFlow::Verdict::Undo));
            }
            restoreRunning = false;
            done(result.restored, kept);
            return;
        }
        // Copied because the second job runs after this callback has returned.
        const QList<AgentFileSnapshot> held = result.held;
        const RestoreResult first = result.restored;
        AsyncWork::runOn(
            ledger->workPool(), this,
            [ledger, id, held, first]() {
                // Starts from the first pass, so one result covers both: three files restored
                // earlier and two forced now make five entries.
                RestoreResult out = first;
                for (const AgentFileSnapshot &snapshot : held) {
                    const AgentChangeLedger::PutBack put
                        = ledger->putBack(id, snapshot.absolutePath, snapshot.relativePath,
                                          snapshot.before, snapshot.existed, true);
                    // Only one error is kept, the earliest: an error from the first pass hides any
                    // failure of the forced one.
                    if (put.result == AgentChangeLedger::PutBack::Result::Done)
                        out.first.append(restoredEntry(snapshot));
                    else if (out.second.isEmpty())
                        out.second = put.error;
                }
                return out;
            },
            [this, done](const RestoreResult &forced) {
                // Nothing is passed as kept here, so a file that could not be forced shows up only
                // through the error text.
                restoreRunning = false;
                done(forced, {});
            });
    });
}

// Returns without a word while a turn or another restore runs, but says so in the transcript when
// there is nothing to restore. The question comes last, so the user is not asked about a restore
// that cannot happen.
void ChatCheckpoints::undoLastAgentTurn()
{
    AgentCheckpointStore *store = services.checkpoints;
    if (!services.agentSessions || !store || turnRunning() || restoreRunning)
        return;
    if (!store->conversationHasRestorableChanges(conversationId)) {
        emit lineAppended(tr("• no checkpoint to restore"));
        return;
    }
    if (!askYes(page, tr("Restore Checkpoint"),
                tr("Restore files to the state before the latest agent changes?\n\n"
                   "Conversation history will be kept. This does not use Git."),
                QMessageBox::Yes))
        return;
    emit lineAppended(tr("• restoring files…"));
    WorkspaceService *workspace = services.workspaceService;
    const QString id = conversationId;
    // The lambda runs on a pool thread, hence the copied id instead of `this`. The 1 has no effect
    // on the report, as "latest" does not show turns.
    runRestore(QStringLiteral("latest"), 1,
               [id, workspace](AgentCheckpointStore *s, QString *error,
                               const AgentCheckpointApply &apply) {
                   return s->restoreLatest(id, workspace, error, apply);
               });
}

void ChatCheckpoints::revertAllConversationChanges()
{
    // No store is demanded here, unlike in the other restores: changes listed in the strip can be
    // undone without checkpoints. bulkActive keeps this from overlapping another bulk run.
    if (!services.agentSessions || turnRunning() || restoreRunning || reviewStrip->bulkActive())
        return;
    AgentCheckpointStore *store = services.checkpoints;
    const QList<FileChangeRecord> listed = reviewStrip->changes();
    const bool checkpointed = store && store->conversationHasRestorableChanges(conversationId);
    if (!checkpointed && listed.isEmpty()) {
        emit lineAppended(tr("• no agent file changes to revert"));
        return;
    }
    // No is the default button here, where the restores preselect Yes, so a stray Enter reverts
    // nothing.
    if (!askYes(page, tr("Revert All Agent Changes"),
                tr("Revert all file changes made by the agent in this conversation?\n\n"
                   "Conversation history will be kept. This does not use Git."),
                QMessageBox::No))
        return;
    WorkspaceService *workspace = services.workspaceService;
    const QString id = conversationId;
    // The changes still waiting for a verdict are undone first, the way Undo All does (a
    // file changed since is asked about); the checkpoints then bring back what was kept
    // before, leaving alone the files the user chose to keep as they are.
    const auto restoreKept = [this, id, workspace, checkpointed](const QSet<QString> &leaveAlone) {
        if (!checkpointed)
            return;
        emit lineAppended(tr("• reverting files…"));
        runRestore(QStringLiteral("all"), 1,
                   [id, workspace, leaveAlone](AgentCheckpointStore *s, QString *error,
                                               const AgentCheckpointApply &apply) {
                       return s->restoreAll(id, workspace, error, leaveAlone, apply);
                   });
    };
    if (listed.isEmpty()) {
        restoreKept({});
        return;
    }
    // Set before the run starts, so that the reset in the finishing callback cannot come first and
    // leave the strip marked as busy. A run that does not start is reset below.
    reviewStrip->setBulkActive(true);
    const bool started = AgentReviewFlow::run(
        page, services.changeLedger, AgentReviewFlow::Verdict::Undo, listed,
        tr("Revert All Agent Changes"),
        [this](const DiffDocument &document) { emit diffRequested(document); },
        [this, restoreKept](const AgentChangeLedger::Outcome &outcome) {
            reviewStrip->setBulkActive(false);
            // Has to come before the second loop, which reads the strip's list to find what the
            // undo left over.
            reviewStrip->refresh();
            QSet<QString> leaveAlone;
            for (const FileChangeRecord &record : outcome.dismissed)
                leaveAlone << record.absolutePath << record.originAbsolutePath;
            // What the undo could not do stays listed and is not written over either.
            for (const FileChangeRecord &record : reviewStrip->changes())
                leaveAlone << record.absolutePath << record.originAbsolutePath;
            // A record with an empty path or origin puts an empty string into the set; dropping it
            // leaves only entries that name a file.
            leaveAlone.remove(QString());
            restoreKept(leaveAlone);
        });
    if (!started)
        reviewStrip->setBulkActive(false);
}

// Rewinds the files to the state before one message, which also undoes the turns after it.
void ChatCheckpoints::restoreCheckpointForTask(const QString &taskId)
{
    AgentCheckpointStore *store = services.checkpoints;
    if (!services.agentSessions || !store || turnRunning() || restoreRunning || taskId.isEmpty())
        return;
    // The transcript's own id for the task is preferred; the store looks up the start of the chain
    // only when the transcript has none.
    QString checkpointId = transcript->restoreCheckpointIdForTask(taskId);
    if (checkpointId.isEmpty())
        checkpointId = store->resolveChainStartId(conversationId, taskId);
    if (checkpointId.isEmpty() || !store->canRestore(checkpointId)) {
        emit lineAppended(tr("• no checkpoint to restore for this message"));
        return;
    }
    const QList<AgentCheckpoint> chain = store->checkpointsForConversation(conversationId);
    // Counts from the chosen checkpoint to the end of the list: at index 2 of 5 that is 5 - 2 = 3
    // turns. This relies on the list running from oldest to newest. An id that is not in the list
    // leaves the count at 1.
    int turns = 1;
    for (int i = 0; i < chain.size(); ++i) {
        if (chain.at(i).id == checkpointId) {
            turns = int(chain.size()) - i;
            break;
        }
    }
    if (!askYes(page, tr("Restore Checkpoint"),
                tr("Restore files to their state before this message?\n\nThis undoes this turn "
                   "and all later agent file changes (%n turn(s) in the chain). Conversation "
                   "history will be kept.",
                   nullptr, turns),
                QMessageBox::Yes))
        return;
    emit lineAppended(tr("• restoring files…"));
    WorkspaceService *workspace = services.workspaceService;
    runRestore(QStringLiteral("chain"), turns,
               [checkpointId, workspace](AgentCheckpointStore *s, QString *error,
                                         const AgentCheckpointApply &apply) {
                   return s->restore(checkpointId, workspace, error, apply);
               });
}

// Makes no check of turnRunning or restoreRunning itself, so the caller has to do that first;
// isRestoring gives the second.
void ChatCheckpoints::restoreForEdit(const QString &checkpointId,
                                     std::function<void(const RestoreResult &)> done)
{
    WorkspaceService *workspace = services.workspaceService;
    emit lineAppended(tr("• restoring files…"));
    checkedRestore(
        [checkpointId, workspace](AgentCheckpointStore *s, QString *error,
                                  const AgentCheckpointApply &apply) {
            return s->restore(checkpointId, workspace, error, apply);
        },
        [this, done = std::move(done)](const RestoreResult &result, const QStringList &kept) {
            for (const QString &path : kept)
                emit lineAppended(
                    tr("• left as it is, changed since the agent's change: %1").arg(path));
            // Only the files left alone are reported here. Unlike runRestore, this prints no
            // restore report and does not call reportRestoredFiles; both are up to `done`.
            done(result);
        });
}

void ChatCheckpoints::forkFromUserMessage(const QString &taskId)
{
    if (!services.agentSessions || taskId.isEmpty())
        return;
    AgentSessionService *sessions = services.agentSessions;
    ConversationStore *conversations = sessions->conversationStore();
    const int index = conversations->findUserMessageIndexByTaskId(conversationId, taskId);
    if (index < 0) {
        emit lineAppended(tr("• cannot fork from this message"));
        return;
    }
    const QList<ChatHistoryMessage> messages = conversations->messages(conversationId);
    // The fork keeps the chosen message and its whole answer, up to the next user message. With
    // roles user, assistant, assistant, user, a fork at index 0 ends at 2; a fork at index 3 finds
    // no later user message and keeps everything to the end.
    int lastIndex = int(messages.size()) - 1;
    for (int i = index + 1; i < messages.size(); ++i) {
        if (messages.at(i).role == QLatin1String("user")) {
            lastIndex = i - 1;
            break;
        }
    }
    const QString newId = sessions->fork(conversationId, lastIndex);
    // An empty id is how a failed fork shows itself; conversationForked goes out only with a
    // usable one.
    if (newId.isEmpty())
        emit lineAppended(tr("• fork failed"));
    else
        emit conversationForked(newId);
}
