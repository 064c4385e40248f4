#pragma once

#include "shell/ShellAwaitOutcome.h"
#include "shell/ShellCommand.h"
#include "shell/ShellSandbox.h"
#include "shell/ShellSessionRecord.h"
#include "tools/ToolSecrets.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class EventBus;
class QRegularExpression;
class QTimer;
class TaskManager;
class TerminalExecutor;

// The agent's foreground and background shell sessions over the terminal executor: one
// record and one output file per command, the folder and exports each conversation carries
// from one command to the next, output notifications, completion notices and awaits.
//
// Lives on the executor's thread; its slots run there. Every other operation may be called
// from any thread: calls into the executor from elsewhere hop to its thread, bounded, and
// the waits block only the caller's thread, in a local event loop.
class ShellSessionService : public QObject
{
    Q_OBJECT
public:
    ShellSessionService(TerminalExecutor *executor, TaskManager *tasks, EventBus *bus,
                        QObject *parent = nullptr);
    ~ShellSessionService() override;

    // The new shell id, or empty with the reason in `error`.
    QString startBackground(const QString &command, const QString &workingDirectory, int timeoutMs,
                            QString *error, const QStringList &extraDenyPatterns = {},
                            const QStringList &allowPrefixes = {}, bool denyNetwork = false,
                            ShellSandboxLevel sandboxLevel = ShellSandboxLevel::Soft,
                            const QString &conversationId = QString(),
                            const QString &description = QString(),
                            const ShellOutputNotifyConfig &notify = ShellOutputNotifyConfig(),
                            const QString &agentTaskId = QString());
    // False only when the command did not start. A command that outlives the wait goes on
    // as a background session. When `stop` turns true (tested every 100 ms) the command is
    // cancelled and the record returned.
    bool waitForeground(const QString &command, const QString &workingDirectory, int waitMs,
                        ShellSessionRecord *out, QString *error,
                        const QStringList &extraDenyPatterns = {},
                        const QStringList &allowPrefixes = {}, bool denyNetwork = false,
                        ShellSandboxLevel sandboxLevel = ShellSandboxLevel::Soft,
                        const QString &conversationId = QString(),
                        const QString &description = QString(),
                        const ShellOutputNotifyConfig &notify = ShellOutputNotifyConfig(),
                        const QString &agentTaskId = QString(),
                        const std::function<bool()> &stop = {});
    bool writeStdin(const QString &shellId, const QByteArray &bytes, QString *error);

    ShellSessionRecord snapshot(const QString &shellId) const;
    void markBackgrounded(const QString &shellId);
    void markObservedByAwait(const QString &shellId);
    QString conversationCwd(const QString &conversationId) const;
    QString conversationRestore(const QString &conversationId) const;
    void setConversationCwd(const QString &conversationId, const QString &cwd);
    void setConversationRestore(const QString &conversationId, const QString &snapshot);
    qint64 runtimeOf(const ShellSessionRecord &record) const;
    QString makeId() const;

    QString terminalsFolder() const;
    void ensureTerminalsFolder();
    // Rewrites the record's output file whole. The service calls it with `m_mutex` held.
    void writeOutputFile(const ShellSessionRecord &record, bool final);
    QList<QJsonObject> takeOutputNotifications(const QString &conversationId);
    QList<ShellSessionRecord> takeCompletionNotifications(const QString &conversationId);

    // A wait that `stop` ends (tested every 100 ms) concludes as it would at its time-out;
    // the session keeps running.
    ShellAwaitOutcome awaitSession(const QString &shellId, const QString &pattern, int blockMs,
                                   const std::function<bool()> &stop = {});
    QJsonObject awaitResultJson(const ShellAwaitOutcome &outcome) const;

    // Epoch milliseconds behind debounce, run times and headers. Set before use.
    void setClock(std::function<qint64()> clock);
    // Bounds of executor calls hopped from other threads (10000 ms for a start, 5000 ms for
    // the others). Set before use.
    void setExecutorHopBounds(int startMs, int otherMs);

public slots:
    void onTerminalOutput(const QString &taskId, const QString &stream, const QString &chunk);
    void publishStream(const QString &taskId, const QString &agentTaskId, const QString &stream,
                       const QString &chunk);
    void onTerminalFinished(const QString &taskId, int exitCode, bool canceled, bool timedOut,
                            const QString &error);
    void refreshRunningHeaders();

private:
    qint64 nowMs() const;
    // Called with `m_mutex` held.
    // Under m_mutex; the notification to publish once it is released (empty: none).
    QJsonObject maybeFireOutputNotify(ShellSessionRecord &record);
    void recordFinished(ShellSessionRecord &record, int exitCode, bool canceled, bool timedOut,
                        const QString &error, const TerminalCapturedState &captured);
    // Blocks the caller's thread in a local event loop until `settled` holds for the session
    // (tested at once and after each of its executor signals) or `waitMs` passes, or `stop`
    // holds (tested every 100 ms). An empty `shellId` just sleeps. True when `stop` ended it.
    bool waitOnSession(const QString &shellId, int waitMs, bool wakeOnOutput,
                       const std::function<bool(const ShellSessionRecord &)> &settled,
                       const std::function<bool()> &stop = {});
    static bool patternTest(const QRegularExpression &re, bool requested,
                            const ShellSessionRecord &record, QString *match);

    TerminalExecutor *m_executor = nullptr;
    EventBus *m_eventBus = nullptr;
    mutable QMutex m_mutex;
    QHash<QString, ShellSessionRecord> m_sessions;
    // Each session's stdout and stderr as they leave for the bus; guarded by m_mutex.
    struct StreamRedactors
    {
        StreamRedactor out;
        StreamRedactor err;
    };
    QHash<QString, StreamRedactors> m_streamRedactors;
    QHash<QString, QString> m_conversationCwds;
    QHash<QString, QString> m_conversationRestores;
    QString m_terminalsPath;
    QTimer *m_headerTimer = nullptr;
    QList<QJsonObject> m_pendingOutputNotifications;

    std::function<qint64()> m_clock;
    int m_startHopMs = 10000;
    int m_otherHopMs = 5000;
};
