#pragma once

#include "model/AgentV1PendingExec.h"
#include "model/AgentV1ServerEvent.h"
#include "model/IModelProvider.h"
#include "model/ModelToolCall.h"
#include "tools/IToolPermissions.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstddef>
#include <functional>
#include <memory>

class AppSettings;

// The "vorlix" provider: model steps against the cloud agent server. One turn is
// one RunSSE stream; every client message goes out through a strictly ordered
// BidiAppend queue. GUI thread only.
class AgentV1ModelProvider : public QObject, public IModelProvider
{
    Q_OBJECT

public:
    using EnsureFreshAccess = std::function<void(std::function<void(bool)> done, bool force)>;

    explicit AgentV1ModelProvider(AppSettings *settings, QObject *parent = nullptr);
    ~AgentV1ModelProvider() override;

    QString name() const override;
    void requestNext(const ModelRequest &request, Done done) override;
    void cancel() override;
    void cancelRun(const QString &runId) override;

    int inflightCount() const;
    void setEnsureFreshAccess(EnsureFreshAccess callback);
    void endAgentSession(const QString &runId);
    // Forgets every stored blob; the sign-in session calls it on sign-out.
    void clearKvStore();
    // Without an engine every allowlist pre-check is declined. The engine is the agent's
    // (agent/PermissionEngine), or any QObject that is an IToolPermissions; it is held
    // weakly, as it may go first. A template so that the caller, which knows the engine's
    // type, hands over both views of it.
    template <typename Engine>
    void setPermissionEngine(Engine *permissions)
    {
        setPermissionCheck(permissions, permissions);
    }
    void setPermissionEngine(std::nullptr_t) { setPermissionCheck(nullptr, nullptr); }

    // Whether a server's allowlist pre-check of `kind` ("ShellAllowlistPrecheck",
    // "McpAllowlistPrecheck", "WebFetchAllowlistPrecheck") for a call with `args` may be
    // answered as allowed: only when that call would run here without asking anyone.
    static bool precheckAllowed(const QString &kind, const QJsonObject &args,
                                const IToolPermissions *permissions);

    // Test hooks.
    void setHeartbeatIntervalMs(int ms);
    void setKvStoreCapBytes(qint64 bytes);

    // "darwin", "win32" or "linux" for a kernel type.
    static QString clientOsForKernelType(const QString &kernelType);
    // The names exec requests may reach: the model-facing tool family and its alias.
    static const QStringList &modelFacingToolNames();
    static void applyVorlixConnectHeaders(QNetworkRequest *request, const QString &accessToken,
                                          const QString &runId, const QString &model,
                                          const AppSettings *settings);

signals:
    void tokenDelta(const QString &runId, const QString &text);
    void thinkingDelta(const QString &runId, const QString &text);
    void toolPartial(const QString &runId, const QString &toolCallId, const QString &toolName,
                     const QString &argumentsJson);
    void heartbeat(const QString &runId);

private:
    void setPermissionCheck(QObject *owner, const IToolPermissions *permissions);
    struct LiveTurn
    {
        ~LiveTurn()
        {
            if (network)
                network->deleteLater();
        }

        QString runId;
        QString conversationId;
        QString requestId;
        QString model;
        qint32 appendSeq = 0;
        bool done = false;
        bool awaitingTools = false;
        bool toolRoundSeen = false;
        bool authRetried = false;
        bool authPending = false;
        QString brokenCode;
        QString brokenMessage;
        QPointer<QNetworkReply> runReply;
        QPointer<QNetworkReply> appendReply;
        std::unique_ptr<QTimer> idleTimer;
        std::unique_ptr<QTimer> heartbeatTimer;
        QByteArray buffer;
        QString roundText;
        QString roundThinking;
        qint32 roundThinkingChars = 0;
        QElapsedTimer progressClock;
        QList<ModelToolCall> roundToolCalls;
        QHash<QString, AgentV1PendingExec> pendingExecs;
        QList<QByteArray> appendQueue;
        QByteArray pendingRunRequest;
        bool runRequestSent = false;
        Done callback;
        ModelRequest request;
        QJsonObject agentEnv;
        quint64 generation = 0;
        // Created with the first stream, a child of the provider, released with the turn.
        QPointer<QNetworkAccessManager> network;
    };
    using TurnPtr = std::shared_ptr<LiveTurn>;

    QString resolveRunId(const ModelRequest &request) const;
    QString resolveModel(const ModelRequest &request) const;
    TurnPtr liveTurn(const QString &runId, quint64 generation) const;
    void dropTurn(const TurnPtr &turn);
    using AccessDone = void (AgentV1ModelProvider::*)(const TurnPtr &turn, bool ok);

    void startAuthenticated(const TurnPtr &turn);
    // Runs the injected token check; `then` runs only while the same turn is live.
    void requestAccess(const TurnPtr &turn, bool force, AccessDone then);
    void onAccessChecked(const TurnPtr &turn, bool ok);
    void onAccessRefreshed(const TurnPtr &turn, bool ok);
    void openRunSse(const TurnPtr &turn);
    void onRunMetaData();
    void onRunReadyRead();
    void onRunFinished();
    void consumeBuffer(const TurnPtr &turn, bool atEnd);
    void handleEvent(const TurnPtr &turn, const AgentV1ServerEvent &event);
    bool tryAuthRefreshAndRetry(const TurnPtr &turn, const QString &code);
    void finishTurn(const TurnPtr &turn, const ModelResponse &response);
    void failTurn(const TurnPtr &turn, const QString &code, const QString &message);
    ModelResponse stallResponse(const TurnPtr &turn) const;
    void armIdleTimeout(const TurnPtr &turn);
    void armHeartbeat(const TurnPtr &turn);
    void stopTimers(const TurnPtr &turn);
    void closeRunSse(const TurnPtr &turn);
    TurnPtr turnForReply(QNetworkReply *reply) const;
    void appendClientMessage(const TurnPtr &turn, const QByteArray &message);
    void pumpAppendQueue(const TurnPtr &turn);
    void onAppendFinished();
    void autoHandleOrQueue(const TurnPtr &turn, const AgentV1ServerEvent &event);
    void flushRoundTools(const TurnPtr &turn);
    // Queues the round's flush behind the stream data being read now.
    void postFlushRoundTools(const TurnPtr &turn);
    // The engine's next step ended with tool results for this open turn.
    void continueWithToolResults(const TurnPtr &turn);
    void answerToolResults(const TurnPtr &turn);
    bool allowlistPrecheckAllowed(const TurnPtr &turn, const AgentV1ServerEvent &event) const;
    bool toolAllowedInRun(const TurnPtr &turn, const QString &toolName) const;
    int idleBudgetMs() const;
    int stallBudgetMs() const;
    QString baseUrl() const;
    void kvSet(const QByteArray &key, const QByteArray &value);

    AppSettings *m_settings = nullptr;
    QPointer<QObject> m_permissionsOwner;
    const IToolPermissions *m_permissions = nullptr; // valid while m_permissionsOwner is
    EnsureFreshAccess m_ensureFreshAccess;
    QHash<QString, TurnPtr> m_turns;
    QHash<QByteArray, QByteArray> m_kvStore;
    QList<QByteArray> m_kvOrder; // oldest first
    qint64 m_kvBytes = 0;
    qint64 m_kvCapBytes = 67108864;
    int m_kvUserId = 0;
    quint64 m_nextGeneration = 0;
    int m_heartbeatIntervalMs = 4000;
};
