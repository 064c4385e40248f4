/*
 * Runs agent turns over the Connect protocol: a long-lived RunSSE reply brings server messages
 * down, and separate BidiAppend posts carry client messages up, one at a time. requestNext creates
 * a turn, startAuthenticated checks the account, and openRunSse opens the stream; the run request
 * goes out once the stream is accepted. Incoming bytes pass through consumeBuffer and handleEvent
 * until finishTurn or failTurn ends the turn. Turns are kept by run id, and late callbacks find
 * theirs by run id and generation. A turn may stay open without a callback while tools run.
 */
#include "model/AgentV1ModelProvider.h"

#include "core/AppLog.h"
#include "model/AgentV1Codec.h"
#include "model/ConnectFraming.h"
#include "model/ModelSelection.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"

#include <QSysInfo>
#include <QUrl>
#include <QUuid>

namespace {

const char kRunIdProperty[] = "agentRunId";
const char kKindProperty[] = "connectKind";
const char kGenerationProperty[] = "turnGeneration";
const QString kRunSsePath = QStringLiteral("/api/v1/agent.v1.AgentService/RunSSE");
const QString kBidiAppendPath = QStringLiteral("/api/v1/assist.v1.BidiService/BidiAppend");
const QString kSignInMessage = QStringLiteral("Sign in to Vorlix to use cloud AI");

QString freshId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Kinds that show the model is getting on with the turn. The ones listed here can keep arriving
// while nothing is produced, so consumeBuffer does not let them postpone the idle time-out.
bool isProgressKind(const QString &kind)
{
    return kind != u"exec_control" && kind != u"checkpoint" && kind != u"heartbeat"
        && kind != u"interaction_other" && kind != u"ignored";
}

// Gives 0 for a null reply and for one that has no HTTP status, such as a failed connection.
int httpStatus(const QNetworkReply *reply)
{
    return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

} // namespace

AgentV1ModelProvider::AgentV1ModelProvider(AppSettings *settings, QObject *parent)
    : QObject(parent), m_settings(settings)
{
}

// cancel() comes first, so waiting callers get their cancelled response while the members still
// exist. The clear then releases turns that failTurn kept as broken because no callback was there
// to tell.
AgentV1ModelProvider::~AgentV1ModelProvider()
{
    cancel();
    m_turns.clear();
}

QString AgentV1ModelProvider::name() const
{
    return QStringLiteral("vorlix");
}

// Counts what is in the map, including broken turns still waiting for the next request.
int AgentV1ModelProvider::inflightCount() const
{
    return int(m_turns.size());
}

void AgentV1ModelProvider::setEnsureFreshAccess(EnsureFreshAccess callback)
{
    m_ensureFreshAccess = std::move(callback);
}

// At least 1 ms, because a repeating timer of 0 would fire on each pass of the event loop. A timer
// already running keeps its old interval until armHeartbeat starts it again.
void AgentV1ModelProvider::setHeartbeatIntervalMs(int ms)
{
    m_heartbeatIntervalMs = qMax(1, ms);
}

// The new cap takes effect at the next kvSet; lowering it does not evict anything at once.
void AgentV1ModelProvider::setKvStoreCapBytes(qint64 bytes)
{
    m_kvCapBytes = qMax<qint64>(0, bytes);
}

// The map, the write order and the byte count describe the same entries and must be reset
// together, or eviction would go by stale numbers.
void AgentV1ModelProvider::clearKvStore()
{
    m_kvStore.clear();
    m_kvOrder.clear();
    m_kvBytes = 0;
}

// Stores a blob within the byte cap, which counts keys as well as values, and evicts the entries
// written longest ago. With a cap of 100 and A (40) and B (50) held, adding C (30) would make 120,
// so A goes and 80 remain. Reads do not change the order.
void AgentV1ModelProvider::kvSet(const QByteArray &key, const QByteArray &value)
{
    // The old entry is taken out first, so its bytes are not counted twice and a rewritten key
    // moves to the newest place. If the new value is too large, the key ends up absent, not
    // holding its outdated value.
    if (m_kvStore.contains(key)) {
        m_kvBytes -= key.size() + m_kvStore.value(key).size();
        m_kvStore.remove(key);
        m_kvOrder.removeOne(key);
    }
    const qint64 size = key.size() + value.size();
    if (size > m_kvCapBytes)
        return;
    // The loop is sure to make room: the new entry fits the cap by itself, and the count falls to
    // 0 by the time the order list is empty.
    while (!m_kvOrder.isEmpty() && m_kvBytes + size > m_kvCapBytes) {
        const QByteArray oldest = m_kvOrder.takeFirst();
        m_kvBytes -= oldest.size() + m_kvStore.take(oldest).size();
    }
    m_kvStore.insert(key, value);
    m_kvOrder.append(key);
    m_kvBytes += size;
}

// Darwin has to be tested before Windows, because "darwin" contains "win". Kernels that match
// neither are reported as linux.
QString AgentV1ModelProvider::clientOsForKernelType(const QString &kernelType)
{
    const QString kernel = kernelType.toLower();
    if (kernel.contains(u"darwin") || kernel.contains(u"mac"))
        return QStringLiteral("darwin");
    if (kernel.contains(u"win"))
        return QStringLiteral("win32");
    return QStringLiteral("linux");
}

// Sets the headers shared by the stream and the appends. The provider key headers are added only
// when the settings name both a provider for this model and a key for it; the provider's base URL
// is optional on top of that. Without settings just the common headers are sent.
void AgentV1ModelProvider::applyVorlixConnectHeaders(QNetworkRequest *request,
                                                     const QString &accessToken,
                                                     const QString &runId, const QString &model,
                                                     const AppSettings *settings)
{
    const auto set = [request](const char *name, const QString &value) {
        request->setRawHeader(name, value.toUtf8());
    };
    set("Connect-Protocol-Version", QStringLiteral("1"));
    set("Authorization", QStringLiteral("Bearer ") + accessToken);
    set("X-Vorlix-Agent-Run-Id", runId);
    set("X-Vorlix-Model", model);
    set("X-Vorlix-Client-Os", clientOsForKernelType(QSysInfo::kernelType()));
    set("X-Vorlix-Client-Os-Version", QSysInfo::kernelVersion());
    set("X-Vorlix-Client-Arch", QSysInfo::currentCpuArchitecture());
    if (!settings)
        return;
    const QString provider = settings->byokProviderForModel(model);
    if (provider.isEmpty())
        return;
    const QString key = settings->byokApiKeyForProvider(provider);
    if (key.isEmpty())
        return;
    set("X-Vorlix-Byok-Provider", provider);
    set("X-Vorlix-Byok-Api-Key", key);
    const QString byokBase = settings->byokBaseUrlForProvider(provider);
    if (!byokBase.isEmpty())
        set("X-Vorlix-Byok-Base-Url", byokBase);
}

// How long a turn may go without progress: the configured time-out but no less than one second, or
// three minutes when there are no settings.
int AgentV1ModelProvider::idleBudgetMs() const
{
    return m_settings ? qMax(1000, m_settings->aiTimeoutMs()) : 180000;
}

int AgentV1ModelProvider::stallBudgetMs() const
{
    return idleBudgetMs();
}

// An empty result means that no usable address is configured, and startAuthenticated turns it into
// an error before any request is built. The text is returned as configured, trimmed, unless it
// held user info and had to be rebuilt.
QString AgentV1ModelProvider::baseUrl() const
{
    if (!m_settings)
        return {};
    const QString raw = m_settings->apiBaseUrl().trimmed();
    if (raw.isEmpty())
        return {};
    // Credentials embedded in the URL never travel with our own headers.
    QUrl url(raw);
    if (!url.userInfo().isEmpty()) {
        url.setUserInfo(QString());
        return url.toString();
    }
    return raw;
}

// A request without a run id gets a fresh one, so it starts a new turn and cannot continue an open
// one.
QString AgentV1ModelProvider::resolveRunId(const ModelRequest &request) const
{
    const QString runId = request.runId.trimmed();
    return runId.isEmpty() ? freshId() : runId;
}

// The request's own choices go before the settings, for the model and for the optimisation target
// alike. The fixed name at the end makes sure that the model is never empty.
QString AgentV1ModelProvider::resolveModel(const ModelRequest &request) const
{
    QString selected = request.selectedModel.trimmed();
    if (selected.isEmpty() && m_settings)
        selected = m_settings->aiModel().trimmed();
    QString optimizeFor = request.optimizeFor.trimmed();
    if (optimizeFor.isEmpty() && m_settings)
        optimizeFor = m_settings->autoOptimizeFor();
    const QString model = ModelSelection::effectiveWireModel(request.wireModel, selected, optimizeFor);
    return model.isEmpty() ? QStringLiteral("vorlix-fast") : model;
}

// Finds a turn for a late callback, or returns null if it has ended or been replaced. If run r was
// at generation 4 and a new turn took the id with generation 5, a timer made for 4 gets nothing
// here and cannot touch the new turn.
AgentV1ModelProvider::TurnPtr AgentV1ModelProvider::liveTurn(const QString &runId,
                                                            quint64 generation) const
{
    TurnPtr turn = m_turns.value(runId);
    if (!turn || turn->done || turn->generation != generation)
        return {};
    return turn;
}

// Ends a turn silently: its callback is discarded without being called. Use finishTurn or failTurn
// where a caller is waiting for an answer.
void AgentV1ModelProvider::dropTurn(const TurnPtr &turn)
{
    turn->done = true;
    stopTimers(turn);
    closeRunSse(turn);
    turn->callback = {};
    // The run id may already belong to a newer turn, so the entry is removed only if it is this
    // one.
    if (m_turns.value(turn->runId) == turn)
        m_turns.remove(turn->runId);
}

void AgentV1ModelProvider::requestNext(const ModelRequest &request, Done done)
{
    const QString runId = resolveRunId(request);
    TurnPtr existing = m_turns.value(runId);
    // A turn that broke while tools were running, or that has no stream at the moment, cannot take
    // tool results. It is dropped together with its recorded error, and a new turn is opened that
    // carries the history from this request.
    if (existing && !existing->done && (!existing->brokenCode.isEmpty() || !existing->runReply)) {
        dropTurn(existing);
        existing.reset();
    }
    if (existing && !existing->done) {
        existing->callback = std::move(done);
        existing->request = request;
        existing->agentEnv = request.agentEnv;
        existing->awaitingTools = false;
        // Only a request that ends in tool results goes on with the open stream. Any other request
        // drops the open turn and starts a new stream further down.
        if (AgentV1Codec::lastMessageIsTool(request)) {
            continueWithToolResults(existing);
            return;
        }
        existing->roundToolCalls.clear();
        dropTurn(existing);
    }

    // A new account, or none, must not read blobs stored during another one's turns.
    if (m_settings) {
        // Either token counts as being signed in. This check is reached only when a new turn is
        // started; a continued turn has returned above and keeps the blobs it stored.
        const bool signedOut = m_settings->accessToken().trimmed().isEmpty()
            && m_settings->refreshToken().trimmed().isEmpty();
        if (signedOut || m_settings->userId() != m_kvUserId) {
            clearKvStore();
            m_kvUserId = m_settings->userId();
        }
    }

    auto turn = std::make_shared<LiveTurn>();
    turn->runId = runId;
    const QString conversationId = request.conversationId.trimmed();
    turn->conversationId = conversationId.isEmpty() ? runId : conversationId;
    turn->callback = std::move(done);
    turn->request = request;
    turn->agentEnv = request.agentEnv;
    turn->model = resolveModel(request);
    turn->requestId = freshId();
    // Must be set before the turn is published, since timers, replies and token callbacks copy
    // this number to recognise their turn.
    turn->generation = ++m_nextGeneration;
    // The turn has to be in the map before authentication starts: the token callback may run
    // inside the call and look it up, and an early failure removes it again.
    m_turns.insert(runId, turn);
    startAuthenticated(turn);
}

// Checks what a stream needs, cheapest first, and ends the turn at the first thing missing. These
// failures reach the callback before requestNext returns, so callers must be ready for an
// immediate answer.
void AgentV1ModelProvider::startAuthenticated(const TurnPtr &turn)
{
    if (!m_settings) {
        failTurn(turn, QStringLiteral("ai_settings_missing"), QStringLiteral("AI settings unavailable"));
        return;
    }
    // A refresh token alone is enough to go on, because an access token may still be obtained with
    // it.
    if (m_settings->accessToken().trimmed().isEmpty()
        && m_settings->refreshToken().trimmed().isEmpty()) {
        failTurn(turn, QStringLiteral("auth_required"), kSignInMessage);
        return;
    }
    const QString base = baseUrl();
    if (base.isEmpty()) {
        failTurn(turn, QStringLiteral("cloud_api_required"), QStringLiteral("Cloud API base URL is empty"));
        return;
    }
    // Has to come before any request is built, since the access token travels in the headers to
    // this address.
    if (!AppSettings::isTrustedApiUrl(base)) {
        failTurn(turn, QStringLiteral("cloud_api_required"),
                 QStringLiteral("Cloud API base URL must use https:// or a loopback http:// address"));
        return;
    }
    // With no way to refresh, the stored access token is the only one there is, so an empty one
    // means signing in again.
    if (!m_ensureFreshAccess) {
        if (m_settings->accessToken().trimmed().isEmpty())
            failTurn(turn, QStringLiteral("auth_required"), kSignInMessage);
        else
            openRunSse(turn);
        return;
    }
    turn->authPending = true;
    requestAccess(turn, false, &AgentV1ModelProvider::onAccessChecked);
}

// Asks for a valid token and hands the outcome to the given member function. The lambda holds the
// run id and generation rather than the turn, and a guarded pointer to the provider, so a late
// answer after either is gone does nothing.
void AgentV1ModelProvider::requestAccess(const TurnPtr &turn, bool force, AccessDone then)
{
    const QString runId = turn->runId;
    const quint64 generation = turn->generation;
    QPointer<AgentV1ModelProvider> self(this);
    // A copy: the completion may run inside the call and replace the callback.
    const EnsureFreshAccess ensure = m_ensureFreshAccess;
    ensure(
        [self, runId, generation, then](bool ok) {
            if (!self)
                return;
            // The turn may have ended or been replaced meanwhile.
            if (TurnPtr current = self->liveTurn(runId, generation))
                (self.data()->*then)(current, ok);
        },
        force);
}

// Success also requires a token to be there, whatever the callback reported. On failure, a known
// user or a refresh token means that the account exists and only the refresh did not work, so a
// network error is reported; otherwise the user is asked to sign in.
void AgentV1ModelProvider::onAccessChecked(const TurnPtr &turn, bool ok)
{
    turn->authPending = false;
    if (ok && !m_settings->accessToken().trimmed().isEmpty()) {
        openRunSse(turn);
        return;
    }
    if (m_settings->userId() > 0 || !m_settings->refreshToken().trimmed().isEmpty())
        failTurn(turn, QStringLiteral("model_network_error"),
                 QStringLiteral("No internet connection. Reconnect and retry."));
    else
        failTurn(turn, QStringLiteral("auth_required"), kSignInMessage);
}

// Opens the stream, starts the timers and prepares the run request, which is not sent yet. It runs
// again on the same turn after a token refresh, so the manager and the timers are created only if
// missing.
void AgentV1ModelProvider::openRunSse(const TurnPtr &turn)
{
    if (!turn || turn->done || !m_settings)
        return;
    QNetworkRequest http(QUrl(baseUrl() + kRunSsePath));
    http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/connect+proto"));
    http.setRawHeader("Accept", "application/connect+proto");
    applyVorlixConnectHeaders(&http, m_settings->accessToken().trimmed(), turn->runId, turn->model,
                              m_settings);
    // Zero switches off Qt's own transfer time-out, which would cut a stream that is merely quiet.
    // The idle timer below limits the silence instead.
    http.setTransferTimeout(0);
    PrefRuntime::applyHttp(&http, true);

    // A manager of its own per turn: an open stream holds one of the few HTTP/1.1
    // connections a manager keeps per host, and the turn's appends need others.
    if (!turn->network)
        turn->network = new QNetworkAccessManager(this);
    QNetworkReply *reply = turn->network->post(http, AgentV1Codec::encodeRunSseBody(turn->requestId));
    reply->setProperty(kRunIdProperty, turn->runId);
    reply->setProperty(kKindProperty, QStringLiteral("runsse"));
    reply->setProperty(kGenerationProperty, turn->generation);
    turn->runReply = reply;
    // A partial frame left from an earlier stream would otherwise be glued to the front of the new
    // one and spoil the framing.
    turn->buffer.clear();
    turn->progressClock.start();

    if (!turn->idleTimer) {
        turn->idleTimer = std::make_unique<QTimer>();
        turn->idleTimer->setSingleShot(true);
        // The turn owns this timer, so capturing the turn itself would form a cycle that keeps it
        // alive. The ids are captured and looked up again on each time-out.
        const QString runId = turn->runId;
        const quint64 generation = turn->generation;
        connect(turn->idleTimer.get(), &QTimer::timeout, this, [this, runId, generation] {
            TurnPtr current = liveTurn(runId, generation);
            if (!current)
                return;
            // While tools run on this side the server has nothing to say, so the silence is no
            // stall and the wait starts afresh.
            if (current->awaitingTools) {
                armIdleTimeout(current);
                return;
            }
            finishTurn(current, stallResponse(current));
        });
    }
    armIdleTimeout(turn);
    armHeartbeat(turn);

    connect(reply, &QNetworkReply::readyRead, this, &AgentV1ModelProvider::onRunReadyRead);
    connect(reply, &QNetworkReply::finished, this, &AgentV1ModelProvider::onRunFinished);
    connect(reply, &QNetworkReply::metaDataChanged, this, &AgentV1ModelProvider::onRunMetaData);

    // Encoded now but held back until onRunMetaData or onRunReadyRead sees that the stream was
    // accepted. It takes the whole request, history included, so that a new stream does not depend
    // on an earlier one.
    turn->pendingRunRequest = AgentV1Codec::encodeAgentClientRunRequest(AgentV1Codec::encodeAgentRunRequest(
        AgentV1Codec::latestUserText(turn->request), turn->model, turn->conversationId, turn->runId,
        AgentV1Codec::encodeConversationHistory(turn->request)));
}

// Releases the run request as soon as the response headers show that the stream is accepted.
// runRequestSent keeps this handler and onRunReadyRead from both sending it.
void AgentV1ModelProvider::onRunMetaData()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    TurnPtr turn = turnForReply(reply);
    if (!turn || turn->runReply != reply || turn->runRequestSent)
        return;
    const int status = httpStatus(reply);
    if (status == 401) {
        // A retry detaches this reply; without one its end reports the failure.
        tryAuthRefreshAndRetry(turn, QStringLiteral("auth_required"));
        return;
    }
    // A refused stream gets no run request; the turn is settled when the reply finishes.
    if (status > 0 && (status < 200 || status > 299))
        return;
    turn->runRequestSent = true;
    if (!turn->pendingRunRequest.isEmpty()) {
        // The slot is emptied before the message is handed on, so it cannot be sent a second time.
        const QByteArray message = std::exchange(turn->pendingRunRequest, QByteArray());
        appendClientMessage(turn, message);
    }
}

void AgentV1ModelProvider::onRunReadyRead()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    TurnPtr turn = turnForReply(reply);
    if (!turn || turn->runReply != reply)
        return;
    const int status = httpStatus(reply);
    const bool accepted = status >= 200 && status <= 299;
    // Covers the case in which data is handled before the header signal has released the run
    // request.
    if (accepted && !turn->runRequestSent && !turn->pendingRunRequest.isEmpty()) {
        turn->runRequestSent = true;
        const QByteArray message = std::exchange(turn->pendingRunRequest, QByteArray());
        appendClientMessage(turn, message);
        if (turn->done)
            return;
    }
    turn->buffer.append(reply->readAll());
    // Error bodies are judged when the reply ends.
    if (accepted)
        consumeBuffer(turn, false);
}

// Takes complete frames off the front of the buffer and handles them one by one until the turn
// ends or more bytes are needed. A result of 0 from tryPop means that the frame is still
// incomplete, which is normal while the stream runs but an error at its end; a negative result
// means that the frame is invalid.
void AgentV1ModelProvider::consumeBuffer(const TurnPtr &turn, bool atEnd)
{
    while (turn && !turn->done) {
        QByteArray payload;
        bool endStream = false;
        QString error;
        const qint64 popped = ConnectFraming::tryPop(turn->buffer, &payload, &endStream, &error);
        if (popped == 0) {
            if (atEnd && !turn->buffer.isEmpty()) {
                const QString text = ConnectFraming::incompleteError(turn->buffer);
                AppLog::warn(QStringLiteral("connect envelope: %1 header=%2")
                                 .arg(text, ConnectFraming::headerPreview(turn->buffer)));
                failTurn(turn, QStringLiteral("cloud_bad_frame"), text);
            }
            return;
        }
        if (popped < 0) {
            const QString text = error.isEmpty() ? QStringLiteral("Invalid Connect frame") : error;
            AppLog::warn(QStringLiteral("connect envelope: %1 header=%2")
                             .arg(text, ConnectFraming::headerPreview(turn->buffer)));
            failTurn(turn, QStringLiteral("cloud_bad_frame"), text);
            return;
        }
        // The frame itself was read, but it carries an error reported by the server, so this gets
        // a code of its own, apart from bad framing.
        if (!error.isEmpty()) {
            failTurn(turn, QStringLiteral("cloud_connect_trailer"), error);
            return;
        }
        // The end frame alone does not finish the turn. onRunFinished decides, from what the round
        // has gathered, how it ends.
        if (endStream)
            return;
        if (payload.isEmpty())
            continue;
        const AgentV1ServerEvent event = AgentV1Codec::parseServerMessage(payload);
        if (event.kind == u"malformed") {
            const QString text = QStringLiteral("Malformed server message");
            AppLog::warn(QStringLiteral("connect envelope: %1 (%2 bytes)").arg(text).arg(payload.size()));
            failTurn(turn, QStringLiteral("cloud_bad_frame"), text);
            return;
        }
        // Progress restarts both the clock and the idle timer. Other events only check the clock:
        // with a budget of 180000 ms and the last text 181 seconds ago, a heartbeat ends the turn
        // as stalled. That needs some text, thinking or tool round to exist already, and does not
        // apply while tools are awaited.
        if (isProgressKind(event.kind)) {
            turn->progressClock.restart();
            armIdleTimeout(turn);
        } else if (!turn->awaitingTools && turn->progressClock.isValid()
                   && turn->progressClock.elapsed() > stallBudgetMs()
                   && (!turn->roundText.isEmpty() || turn->roundThinkingChars > 0
                       || turn->toolRoundSeen)) {
            finishTurn(turn, stallResponse(turn));
            return;
        }
        handleEvent(turn, event);
        if (event.kind == u"turn_ended")
            return;
    }
}

// Acts on one decoded event: text and thinking are collected and passed on live, requests from the
// server are answered through the append queue, and turn_ended closes the turn. Kinds without a
// branch, such as checkpoint, have no effect here.
void AgentV1ModelProvider::handleEvent(const TurnPtr &turn, const AgentV1ServerEvent &event)
{
    const QString &kind = event.kind;
    if (kind == u"text_delta") {
        if (!event.text.isEmpty()) {
            // Collected as well as emitted, because the final response, or a stalled one, carries
            // the whole text of the round.
            turn->roundText += event.text;
            emit tokenDelta(turn->runId, event.text);
        }
    } else if (kind == u"thinking_delta") {
        if (!event.text.isEmpty()) {
            turn->roundThinking += event.text;
            turn->roundThinkingChars += int(event.text.size());
            emit thinkingDelta(turn->runId, event.text);
        }
    } else if (kind == u"heartbeat") {
        emit heartbeat(turn->runId);
    } else if (kind == u"turn_ended") {
        ModelResponse response;
        response.ok = true;
        response.finished = true;
        response.content = turn->roundText;
        response.reasoning = turn->roundThinking;
        response.thinkingChars = turn->roundThinkingChars;
        response.finishReason = QStringLiteral("stop");
        response.usage = QJsonObject{{QStringLiteral("prompt_tokens"), event.promptTokens},
                                     {QStringLiteral("completion_tokens"), event.completionTokens}};
        finishTurn(turn, response);
    } else if (kind == u"exec") {
        autoHandleOrQueue(turn, event);
    } else if (kind == u"kv_set") {
        // The confirmation below is sent whether or not the blob was kept: an empty key is not
        // stored, and kvSet may refuse one that is too large.
        if (!event.kvKey.isEmpty())
            kvSet(event.kvKey, event.kvValue);
        appendClientMessage(turn, AgentV1Codec::encodeAgentClientKv(event.kvId, QStringLiteral("set"), {}));
    } else if (kind == u"kv_get") {
        // A key that was never stored or has been evicted is answered with empty bytes, the same
        // as a blob that is empty.
        appendClientMessage(turn, AgentV1Codec::encodeAgentClientKv(event.kvId, QStringLiteral("get"),
                                                                    m_kvStore.value(event.kvKey)));
    } else if (kind == u"interaction_query") {
        appendClientMessage(turn,
                            AgentV1Codec::encodeAgentClientInteractionResponse(event.queryId, event.queryType));
    }
}

// Settles a turn whose stream has closed. The last bytes are handled first, since they may hold
// turn_ended. After that the order of the checks matters: a retry comes before any failure, tools
// under way before collected calls, and collected calls before plain text.
void AgentV1ModelProvider::onRunFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    TurnPtr turn = turnForReply(reply);
    if (!turn || turn->runReply != reply)
        return;
    // Cleared first, so that the rest of the code sees the turn as having no stream: the append
    // queue stands still and no heartbeat goes out.
    turn->runReply = nullptr;
    turn->buffer.append(reply->readAll());
    const int status = httpStatus(reply);
    consumeBuffer(turn, true);
    if (turn->done)
        return;
    if (status == 401 && tryAuthRefreshAndRetry(turn, QStringLiteral("auth_required")))
        return;
    if (status == 501) {
        failTurn(turn, QStringLiteral("agent_runtime_pending"),
                 QStringLiteral("AgentRuntime is not available for this model yet"));
        return;
    }
    // If no caller is waiting, failTurn only records this, and the next requestNext starts over
    // with a new turn.
    if (turn->awaitingTools) {
        failTurn(turn, QStringLiteral("model_network_error"),
                 QStringLiteral("RunSSE closed while tools were running"));
        return;
    }
    // Tool calls gathered before the close are flushed rather than lost, even though the stream
    // has gone.
    if (!turn->roundToolCalls.isEmpty()) {
        flushRoundTools(turn);
        return;
    }
    // Text that arrived before a close without turn_ended is returned as a finished answer. It has
    // no finish reason and no token usage, as both come with turn_ended.
    if (!turn->roundText.isEmpty()) {
        ModelResponse response;
        response.ok = true;
        response.finished = true;
        response.content = turn->roundText;
        response.reasoning = turn->roundThinking;
        response.thinkingChars = turn->roundThinkingChars;
        finishTurn(turn, response);
        return;
    }
    const QString rest = QString::fromUtf8(turn->buffer);
    if (!rest.isEmpty())
        failTurn(turn, QStringLiteral("model_network_error"), rest.left(400));
    else
        failTurn(turn, QStringLiteral("model_network_error"),
                 QStringLiteral("RunSSE closed without turn_ended"));
}

// Starts the single token refresh a turn is allowed. True means that the refresh now decides what
// becomes of the turn and the caller must leave it alone; false means that the caller has to
// report the failure itself.
bool AgentV1ModelProvider::tryAuthRefreshAndRetry(const TurnPtr &turn, const QString &code)
{
    Q_UNUSED(code);
    if (!turn || turn->done || turn->authRetried || !m_ensureFreshAccess)
        return false;
    // Set before the refresh starts and not reset afterwards, so a second 401 on the new stream
    // fails the turn instead of looping.
    turn->authRetried = true;
    // The old stream goes at once: its reply must not end the turn and nothing may be
    // sent with the stale token while the refresh runs. Queued messages carry the old
    // request id and seqnos; the new stream starts over with a fresh run request.
    closeRunSse(turn);
    turn->appendQueue.clear();
    // The idle timer is still running, so a refresh that gets no answer ends the turn as stalled,
    // unless tools are awaited.
    requestAccess(turn, true, &AgentV1ModelProvider::onAccessRefreshed);
    return true;
}

// Reopens the stream with the new token. The request id and the sequence numbers belong together:
// a fresh id starts again at 0, and runRequestSent is reset so that the new stream's headers
// release the newly encoded run request.
void AgentV1ModelProvider::onAccessRefreshed(const TurnPtr &turn, bool ok)
{
    if (!ok) {
        failTurn(turn, QStringLiteral("auth_required"), kSignInMessage);
        return;
    }
    closeRunSse(turn);
    turn->appendQueue.clear();
    turn->appendSeq = 0;
    turn->requestId = freshId();
    turn->runRequestSent = false;
    openRunSse(turn);
}

// A stall is reported as a success with whatever was collected, possibly nothing. Callers
// recognise it only by the finish reason.
ModelResponse AgentV1ModelProvider::stallResponse(const TurnPtr &turn) const
{
    ModelResponse response;
    response.ok = true;
    response.finished = true;
    response.content = turn->roundText;
    response.reasoning = turn->roundThinking;
    response.thinkingChars = turn->roundThinkingChars;
    response.finishReason = QStringLiteral("stall");
    return response;
}

// Ends a turn and delivers its one response. Later calls for the same turn return at once, because
// done is set before anything else happens.
void AgentV1ModelProvider::finishTurn(const TurnPtr &turn, const ModelResponse &response)
{
    if (!turn || turn->done)
        return;
    // The caller's reference may be to a pointer that goes away when the map entry is removed, so
    // a copy keeps the turn alive to the end.
    const TurnPtr hold = turn;
    hold->done = true;
    stopTimers(hold);
    closeRunSse(hold);
    // Moved out and called last: the callback may call requestNext for the same run id straight
    // away, and by then the old turn must be closed and out of the map.
    Done callback = std::exchange(hold->callback, Done());
    if (m_turns.value(hold->runId) == hold)
        m_turns.remove(hold->runId);
    if (callback)
        callback(response);
}

// Reports an error through finishTurn if someone is waiting. While tools run there may be no
// callback, and then the error is recorded, the stream is closed and the turn stays in the map,
// not done, until the next requestNext or endAgentSession drops it.
void AgentV1ModelProvider::failTurn(const TurnPtr &turn, const QString &code, const QString &message)
{
    if (!turn || turn->done)
        return;
    if (turn->awaitingTools && !turn->callback) {
        // Must not be empty, because requestNext recognises a broken turn by this code.
        turn->brokenCode = code.isEmpty() ? QStringLiteral("model_error") : code;
        turn->brokenMessage = message;
        stopTimers(turn);
        closeRunSse(turn);
        return;
    }
    ModelResponse response;
    response.ok = false;
    response.errorCode = code;
    response.errorMessage = message;
    finishTurn(turn, response);
}

// Starting a running single-shot timer restarts it, so each call grants a full budget from now on.
void AgentV1ModelProvider::armIdleTimeout(const TurnPtr &turn)
{
    if (!turn || turn->done || !turn->idleTimer || !m_settings)
        return;
    turn->idleTimer->start(idleBudgetMs());
}

void AgentV1ModelProvider::armHeartbeat(const TurnPtr &turn)
{
    if (!turn || turn->done)
        return;
    if (!turn->heartbeatTimer) {
        turn->heartbeatTimer = std::make_unique<QTimer>();
        const QString runId = turn->runId;
        const quint64 generation = turn->generation;
        connect(turn->heartbeatTimer.get(), &QTimer::timeout, this, [this, runId, generation] {
            // A beat is sent only when no other message is in flight or queued, as such a message
            // already reaches the server. This also keeps beats from piling up behind a slow
            // append.
            TurnPtr current = liveTurn(runId, generation);
            // No stream (a token refresh under way): a heartbeat would meet a stale token.
            if (!current || current->appendReply || !current->appendQueue.isEmpty()
                || !current->runReply)
                return;
            appendClientMessage(current, AgentV1Codec::encodeAgentClientHeartbeat());
        });
    }
    turn->heartbeatTimer->start(m_heartbeatIntervalMs);
}

void AgentV1ModelProvider::stopTimers(const TurnPtr &turn)
{
    if (turn->idleTimer)
        turn->idleTimer->stop();
    if (turn->heartbeatTimer)
        turn->heartbeatTimer->stop();
}

// Closes the stream and also the append in flight, despite the name. Both pointers are cleared
// before anything is aborted, so a handler that compares its reply with the turn's finds no match.
void AgentV1ModelProvider::closeRunSse(const TurnPtr &turn)
{
    const QList<QPointer<QNetworkReply>> replies{std::exchange(turn->runReply, nullptr),
                                                 std::exchange(turn->appendReply, nullptr)};
    for (const QPointer<QNetworkReply> &reply : replies) {
        if (!reply)
            continue;
        // Nothing of ours may hear the reply again (abort() emits finished at once).
        // The abort itself waits for the event loop: this may run inside one of the
        // reply's own signals, and Qt still finishes its work on the reply after that.
        disconnect(reply, nullptr, this, nullptr);
        // Queued before the deletion, and events posted to one object are handled in order, so the
        // abort runs while the reply still exists.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        reply->deleteLater();
    }
}

// Null when the turn has ended or been replaced. Handlers must still compare the reply with the
// turn's current one: a token retry keeps the generation but swaps the reply.
AgentV1ModelProvider::TurnPtr AgentV1ModelProvider::turnForReply(QNetworkReply *reply) const
{
    if (!reply)
        return {};
    return liveTurn(reply->property(kRunIdProperty).toString(),
                    reply->property(kGenerationProperty).toULongLong());
}

// The sequence number is fixed when a message is queued, so the order of the calls is the order on
// the wire: the first gets 0, the next 1. The request id is encoded too, which is why the queue
// has to be cleared whenever that id changes.
void AgentV1ModelProvider::appendClientMessage(const TurnPtr &turn, const QByteArray &message)
{
    if (!turn || turn->done)
        return;
    const int seqno = turn->appendSeq++;
    turn->appendQueue.append(AgentV1Codec::encodeBidiAppend(turn->requestId, seqno, message));
    pumpAppendQueue(turn);
}

// Sends at most one append at a time; the next leaves when onAppendFinished has seen the last one
// succeed. Parallel posts could overtake each other and arrive out of sequence. The headers are
// built at sending time, so they hold the current token.
void AgentV1ModelProvider::pumpAppendQueue(const TurnPtr &turn)
{
    if (!turn || turn->done || turn->appendQueue.isEmpty() || turn->appendReply || !m_settings
        || !turn->network)
        return;
    // While a token refresh runs there is no stream and nothing may go out.
    if (!turn->runReply)
        return;
    QNetworkRequest http(QUrl(baseUrl() + kBidiAppendPath));
    http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/proto"));
    http.setRawHeader("Accept", "application/proto");
    applyVorlixConnectHeaders(&http, m_settings->accessToken().trimmed(), turn->runId, turn->model,
                              m_settings);
    PrefRuntime::applyHttp(&http, false);
    // Taken off the queue for good: a failed append is not sent again, since it either ends the
    // turn or leads to a new stream with a new sequence.
    QNetworkReply *reply = turn->network->post(http, turn->appendQueue.takeFirst());
    reply->setProperty(kRunIdProperty, turn->runId);
    reply->setProperty(kKindProperty, QStringLiteral("bidi"));
    reply->setProperty(kGenerationProperty, turn->generation);
    turn->appendReply = reply;
    connect(reply, &QNetworkReply::finished, this, &AgentV1ModelProvider::onAppendFinished);
}

void AgentV1ModelProvider::onAppendFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    TurnPtr turn = turnForReply(reply);
    if (!turn || turn->appendReply != reply)
        return;
    turn->appendReply = nullptr;
    const int status = httpStatus(reply);
    // A 2xx status counts as delivered even if Qt reports an error on the reply.
    if (reply->error() == QNetworkReply::NoError || (status >= 200 && status <= 299)) {
        pumpAppendQueue(turn);
        return;
    }
    if (status == 401 && tryAuthRefreshAndRetry(turn, QStringLiteral("auth_required")))
        return;
    // The status shown is 0 when the server gave no HTTP answer at all.
    failTurn(turn, QStringLiteral("cloud_bidi_append_failed"),
             QStringLiteral("BidiAppend failed (%1)").arg(status));
}

// A waiting caller receives the cancelled error through its callback. If tools are running and
// nobody waits, failTurn marks the turn as broken and it remains in the map.
void AgentV1ModelProvider::cancelRun(const QString &runId)
{
    TurnPtr turn = m_turns.value(runId);
    if (turn && !turn->done)
        failTurn(turn, QStringLiteral("cancelled"), QStringLiteral("Agent cancelled"));
}

void AgentV1ModelProvider::cancel()
{
    // The ids are copied first, because each cancellation can remove entries, and its callback may
    // add new ones, while the loop runs.
    const QStringList runIds = m_turns.keys();
    for (const QString &runId : runIds)
        cancelRun(runId);
}

// Drops the turn without calling its callback, in contrast to cancelRun. It also removes a turn
// that failTurn has left behind as broken.
void AgentV1ModelProvider::endAgentSession(const QString &runId)
{
    TurnPtr turn = m_turns.value(runId);
    if (turn && !turn->done)
        dropTurn(turn);
}
