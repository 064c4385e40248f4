#pragma once

#include "agent/AgentCheckpoint.h"
#include "ui/chat/ChatServices.h"
#include "ui/scm/DiffDocument.h"

#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

class AgentCheckpointStore;
class ChatReviewStrip;
class ChatTranscriptView;
class QWidget;

// A conversation's checkpoints: restoring the files of the latest turn or of a chain of
// turns, reverting every change of the conversation, and forking it at a message. A restore
// runs on the pool; one at a time, and none while the page's turn runs. Each file goes back
// through the change ledger's check: one changed since the agent's change (the user saved
// over it) is asked about first, whether or not it is still listed.
class ChatCheckpoints : public QObject
{
    Q_OBJECT
public:
    using RestoreResult = QPair<QStringList, QString>;

    // `page` asks the user's confirmation; `turnRunning` tells whether its turn runs.
    ChatCheckpoints(const ChatServices &services, const QString &conversationId,
                    ChatTranscriptView *transcript, ChatReviewStrip *reviewStrip,
                    std::function<bool()> turnRunning, QWidget *page);

    bool isRestoring() const { return restoreRunning; }

    void undoLastAgentTurn();
    void revertAllConversationChanges();
    void restoreCheckpointForTask(const QString &taskId);
    void forkFromUserMessage(const QString &taskId);
    // Restores the files of a checkpoint on the pool with the restore marked running, then
    // hands the result to `done`.
    void restoreForEdit(const QString &checkpointId, std::function<void(const RestoreResult &)> done);
    // The restored files told to the editors and settled in the ledger.
    void reportRestoredFiles(const QStringList &paths);
    static QStringList restoreReportLines(const QString &action, const QStringList &paths,
                                          const QString &error, int turns);

signals:
    // A line for the transcript.
    void lineAppended(const QString &text);
    void fileApplied(const QString &path);
    void diffRequested(const DiffDocument &document);
    void conversationForked(const QString &conversationId);

private:
    friend class ChatPageTestAccess;

    using StoreRestore = std::function<QStringList(AgentCheckpointStore *, QString *,
                                                   const AgentCheckpointApply &)>;
    // Runs one store restore on the pool with restoreRunning set, and reports its result.
    void runRestore(const QString &action, int turns, StoreRestore restore);
    // Runs one store restore on the pool through the ledger's check, asks about the files
    // changed since the agent's change, and hands `done` what came back and the names of the
    // files left as they are. restoreRunning is set until then.
    void checkedRestore(StoreRestore restore,
                        std::function<void(const RestoreResult &, const QStringList &kept)> done);

    ChatServices services;
    QString conversationId;
    ChatTranscriptView *transcript = nullptr;
    ChatReviewStrip *reviewStrip = nullptr;
    std::function<bool()> turnRunning;
    QWidget *page = nullptr;
    bool restoreRunning = false;
};
