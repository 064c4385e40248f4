/*
 * Keeps a cached snapshot of each configured MCP server and a live client for those that started.
 * A reload goes from reload() to runReloadStep on this object's thread, on to startUpOnWorker on
 * the I/O thread, and back to completeReload, which publishes the result. Queries read the
 * snapshots under m_mutex, while tool calls and resource reads hop to the I/O thread, where the
 * clients live. A generation number makes an outdated start-up drop its results, and request
 * tickets tell authenticate() when a reload that began after its request has ended.
 */
#include "mcp/McpManager.h"

#include "core/ThreadHop.h"
#include "mcp/McpClient.h"
#include "mcp/McpSseClient.h"
#include "mcp/McpTexts.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QMetaObject>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

// The start limits hold for one server, not for a reload: servers start one after another, so
// three stdio servers that never answer can take 3 x 12000 = 36000 ms.
constexpr int kStdioStartMs = 12000;
constexpr int kHttpStartMs = 15000;
constexpr int kCallMs = 60000;
constexpr int kReadMs = 30000;
// Time a hop may wait on top of the operation's own limit.
constexpr int kHopSlackMs = 5000;
constexpr int kAuthWaitMs = 60000;

QJsonObject failure(const QString &error)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

QString statusText(const char *status)
{
    return QString::fromLatin1(status);
}

} // namespace

McpManager::McpManager(WorkspaceService *workspace, QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
    , m_ioThread(std::make_unique<QThread>())
    , m_worker(std::make_unique<QObject>())
{
    m_ioThread->setObjectName(QStringLiteral("McpIoThread"));
    // The worker has no parent because Qt does not move an object with a parent to another thread.
    // Calls queued to it before the thread starts stay pending until its event loop runs.
    m_worker->moveToThread(m_ioThread.get());
    // The thread starts with the first work sent to it: a one-shot command never needs it.
}

void McpManager::startIoThread()
{
    std::call_once(m_ioThreadStarted, [this] { m_ioThread->start(); });
}

McpManager::~McpManager()
{
    // A start-up in flight sees this within one wait slice and stops the server it is
    // starting; the wait below has no limit because the work on the thread reaches *this.
    m_aborting.store(true);
    ++m_generation;
    // A thread that never started has created no clients and would not run the queued clean-up.
    if (m_ioThread->isRunning()) {
        QThread *io = m_ioThread.get();
        // Queued behind the work already sent, so the clients are destroyed on the thread that
        // created them, as McpClient requires, before the loop quits.
        QMetaObject::invokeMethod(
            m_worker.get(),
            [this, io] {
                m_stdioClients.clear();
                m_httpClients.clear();
                io->quit();
            },
            Qt::QueuedConnection);
        m_ioThread->wait();
    }
    m_stdioClients.clear();
    m_httpClients.clear();
    m_worker.reset();
}

// ---- Reloads ---------------------------------------------------------------------------

bool McpManager::reload()
{
    // Read before locking: loadConfigs() reaches workspaceService(), which locks m_mutex itself,
    // and the mutex is not recursive.
    const QString fingerprint = fingerprintConfigs(loadConfigs());
    {
        QMutexLocker lock(&m_mutex);
        // While a reload runs, m_appliedFingerprint still describes the one before it, so a match
        // proves nothing and a new step is scheduled.
        if (!m_forceReload && m_loaded && fingerprint == m_appliedFingerprint && !m_reloading)
            return false;
        // The force request is handed to the step, which may already be scheduled. Later unforced
        // calls leave m_forceStep set, so it lasts until the step reads it.
        if (m_forceReload)
            m_forceStep = true;
        m_forceReload = false;
        // A scheduled step has not read the files yet and serves this request too: five calls
        // before it runs lead to one step.
        if (m_reloadScheduled)
            return true;
        m_reloadScheduled = true;
    }
    // Either way the step runs later, from the event loop of this object's thread, so two steps
    // cannot run at once on different threads.
    if (QThread::currentThread() == thread())
        QTimer::singleShot(0, this, &McpManager::runReloadStep);
    else
        QMetaObject::invokeMethod(this, &McpManager::runReloadStep, Qt::QueuedConnection);
    return true;
}

void McpManager::ensureLoaded()
{
    {
        QMutexLocker lock(&m_mutex);
        // Two threads may both get past this test; reload() folds their requests into one step as
        // long as that step has not begun.
        if (m_loaded || m_reloading || m_reloadScheduled)
            return;
    }
    reload();
}

// True from the moment runReloadStep starts a new generation until completeReload stores its
// result; a step that is only scheduled does not count.
bool McpManager::isReloading() const
{
    QMutexLocker lock(&m_mutex);
    return m_reloading;
}

void McpManager::runReloadStep()
{
    bool forced = false;
    quint64 ticket = 0;
    {
        QMutexLocker lock(&m_mutex);
        // Cleared before the files are read, so a reload() that arrives during the read schedules
        // another step and its change is not missed.
        m_reloadScheduled = false;
        forced = m_forceStep;
        m_forceStep = false;
        // Also taken before the read, so the files are seen at least as new as each request up to
        // this number.
        ticket = m_requestTicket;
    }
    const QList<McpServerConfig> configs = loadConfigs();
    const QString fingerprint = fingerprintConfigs(configs);
    QList<McpServerSnapshot> starting;
    for (const McpServerConfig &config : configs) {
        McpServerSnapshot snapshot;
        snapshot.name = config.name;
        snapshot.serverName = config.name;
        snapshot.status = statusText("starting");
        starting.append(snapshot);
    }
    int generation = 0;
    bool upToDate = false;
    {
        QMutexLocker lock(&m_mutex);
        // Tested again because a completion may have arrived since reload() made the same test.
        upToDate = !forced && m_loaded && fingerprint == m_appliedFingerprint && !m_reloading;
        if (upToDate) {
            // Nothing restarts, but the requests up to this ticket are answered; without this,
            // covered() in authenticate() would stay false until its time limit.
            m_coveredTicket = std::max(m_coveredTicket, ticket);
        } else {
            // The new number outdates a start-up still under way, which notices at its next
            // startUpSuperseded() test.
            generation = ++m_generation;
            m_reloading = true;
            m_snapshotsByName.clear();
            for (const McpServerSnapshot &snapshot : std::as_const(starting))
                m_snapshotsByName.insert(snapshot.name, snapshot);
        }
    }
    if (upToDate) {
        // reload() promised an end to whoever asked; the servers already match the files.
        emit reloadFinished();
        return;
    }
    emit reloadStarted();
    emit snapshotsChanged();
    runReloadOnWorker(generation, configs, fingerprint, ticket);
}

void McpManager::runReloadOnWorker(int generation, const QList<McpServerConfig> &configs,
                                   const QString &fingerprint, quint64 ticket)
{
    if (!m_worker)
        return;
    startIoThread();
    QMetaObject::invokeMethod(
        m_worker.get(),
        [this, generation, configs, fingerprint, ticket] {
            startUpOnWorker(generation, configs, fingerprint, ticket);
        },
        Qt::QueuedConnection);
}

// Needs no lock, as both values are atomic; the I/O thread tests them between the slow steps of a
// start-up.
bool McpManager::startUpSuperseded(int generation) const
{
    return m_aborting.load() || m_generation.load() != generation;
}

void McpManager::startUpOnWorker(int generation, const QList<McpServerConfig> &configs,
                                 const QString &fingerprint, quint64 ticket)
{
    // A newer start-up is queued behind this one and restarts everything itself.
    if (startUpSuperseded(generation))
        return;
    // The previous generation's clients go first, on the thread that created them, so the old and
    // new client of one server are not registered together.
    m_stdioClients.clear();
    m_httpClients.clear();

    QList<McpServerSnapshot> snapshots;
    for (const McpServerConfig &config : configs) {
        if (startUpSuperseded(generation))
            return;
        McpServerSnapshot snapshot;
        snapshot.name = config.name;
        snapshot.serverName = config.name;
        // An entry without approval gets a visible error but no client, so its command is not run.
        if (!config.approved) {
            snapshot.status = statusText("error");
            snapshot.error = McpTexts::projectNotApproved();
            snapshots.append(snapshot);
            continue;
        }
        // False when a newer start-up began meanwhile: this one then registers nothing more.
        const auto startClient = [&](auto client, int timeoutMs, auto &registry) {
            // Blocks the I/O thread while the server starts. A newer reload is noticed once this
            // returns, and the client is then dropped unregistered.
            const bool ok = client->start(timeoutMs);
            if (startUpSuperseded(generation))
                return false;
            if (ok) {
                snapshot.status = statusText("ready");
                snapshot.instructions = client->instructions;
                snapshot.tools = client->tools;
                registry.insert(config.name, client);
            } else {
                snapshot.status = statusText("error");
                snapshot.error = client->lastError;
            }
            return true;
        };
        if (config.usesHttp()) {
            // A failed HTTP start is an error whatever its text.
            auto client = std::make_shared<McpSseClient>(config);
            client->setAbortFlag(&m_aborting);
            if (!startClient(client, kHttpStartMs, m_httpClients))
                return;
        } else {
            auto client = std::make_shared<McpClient>(config);
            // Set before start(), so that a shutdown can interrupt the start-up itself. The flag
            // is a member of this manager and outlives the clients, which the destructor clears.
            client->setAbortFlag(&m_aborting);
            if (!startClient(client, kStdioStartMs, m_stdioClients))
                return;
            if (snapshot.status == QLatin1String("ready")) {
                snapshot.resources = client->resources;
            } else {
                // The failure is known only by its text: an error with "401" as a word changes the
                // status from "error" to "needsAuth", and the text is kept for display.
                snapshot.needsAuth = isAuthFailureText(snapshot.error);
                if (snapshot.needsAuth)
                    snapshot.status = statusText("needsAuth");
            }
        }
        snapshots.append(snapshot);
    }
    // Returns to this object's thread, where runReloadStep also runs, so a completion and a new
    // step cannot overlap. The lambda holds copies because the locals are gone when it runs.
    QMetaObject::invokeMethod(
        this,
        [this, generation, snapshots, fingerprint, ticket] {
            completeReload(generation, snapshots, fingerprint, ticket);
        },
        Qt::QueuedConnection);
}

void McpManager::completeReload(int generation, const QList<McpServerSnapshot> &snapshots,
                                const QString &fingerprint, quint64 ticket)
{
    // A completion queued before a newer step ran carries an old number, say 3 when m_generation
    // is 4, and must not replace the newer step's "starting" snapshots.
    if (generation != m_generation.load())
        return;
    // Stored while m_reloading is still true, so whoever sees isReloading() turn false finds the
    // new snapshots. It takes m_mutex itself and must stay outside the locked block below.
    applySnapshotCache(snapshots);
    {
        QMutexLocker lock(&m_mutex);
        m_appliedFingerprint = fingerprint;
        m_loaded = true;
        m_reloading = false;
        m_coveredTicket = std::max(m_coveredTicket, ticket);
    }
    // Emitted with the lock released: the slot in authenticate() locks m_mutex through covered()
    // and would deadlock otherwise.
    emit reloadFinished();
    emit snapshotsChanged();
}

void McpManager::applySnapshotCache(const QList<McpServerSnapshot> &snapshots)
{
    QMutexLocker lock(&m_mutex);
    m_snapshotsByName.clear();
    for (const McpServerSnapshot &snapshot : snapshots)
        m_snapshotsByName.insert(snapshot.name, snapshot);
}

void McpManager::waitForReloadFinished(int timeoutMs)
{
    if (!isReloading())
        return;
    QEventLoop loop;
    connect(this, &McpManager::reloadFinished, &loop, &QEventLoop::quit);
    // Waits at least a second: 200 becomes 1000, while 5000 stays. Completion and timeout end the
    // loop alike, so a caller has to query the state to tell them apart.
    QTimer::singleShot(std::max(timeoutMs, 1000), &loop, &QEventLoop::quit);
    // The completion may have landed between the test above and the connection.
    if (isReloading())
        loop.exec();
}

QList<McpServerSnapshot> McpManager::snapshots() const
{
    QMutexLocker lock(&m_mutex);
    return m_snapshotsByName.values();
}

// Forces a restart of every server, waits for a reload that covers this request, and reports how
// the named server came out of it.
QJsonObject McpManager::authenticate(const QString &server)
{
    if (server.trimmed().isEmpty())
        return {{QStringLiteral("ok"), false},
                {QStringLiteral("error"), McpTexts::serverRequired()},
                {QStringLiteral("rejected"), false}};

    quint64 ticket = 0;
    {
        QMutexLocker lock(&m_mutex);
        // Clearing the fingerprint alone would not do: a start-up completing in between stores it
        // again, and the files would then look unchanged.
        m_forceReload = true;
        m_appliedFingerprint.clear();
        ticket = ++m_requestTicket;
    }
    // A reload that began earlier does not count. If it took ticket 4 and this request is number
    // 5, its completion sets m_coveredTicket to 4 and the wait goes on until a step that read 5 is
    // done.
    const auto covered = [this, ticket] {
        QMutexLocker lock(&m_mutex);
        return m_coveredTicket >= ticket;
    };
    reload();
    if (!covered()) {
        QEventLoop loop;
        connect(this, &McpManager::reloadFinished, &loop, [&] {
            if (covered())
                loop.quit();
        });
        // On timeout the code below reports the snapshot as it stands, which may still be
        // "starting".
        QTimer::singleShot(kAuthWaitMs, &loop, &QEventLoop::quit);
        // On another thread the completion may land between the first test and the connection;
        // this second test avoids waiting for a signal already sent.
        if (!covered())
            loop.exec();
    }

    McpServerSnapshot snapshot;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_snapshotsByName.constFind(server);
        if (it == m_snapshotsByName.constEnd())
            return {{QStringLiteral("ok"), false},
                    {QStringLiteral("error"), QStringLiteral("server_not_found")},
                    {QStringLiteral("status"), QStringLiteral("error")}};
        snapshot = it.value();
    }
    if (snapshot.status == QLatin1String("ready"))
        return {{QStringLiteral("ok"), true},
                {QStringLiteral("server"), snapshot.name},
                {QStringLiteral("status"), snapshot.status},
                {QStringLiteral("message"), McpTexts::readyAfterAuth()}};
    if (snapshot.needsAuth || snapshot.status == QLatin1String("needsAuth"))
        return {{QStringLiteral("ok"), false},
                {QStringLiteral("server"), snapshot.name},
                {QStringLiteral("status"), QStringLiteral("needsAuth")},
                {QStringLiteral("error"), snapshot.error},
                {QStringLiteral("message"), McpTexts::authHint()}};
    return {{QStringLiteral("ok"), false},
            {QStringLiteral("server"), snapshot.name},
            {QStringLiteral("status"), snapshot.status},
            {QStringLiteral("error"), snapshot.error}};
}

bool McpManager::isAuthFailureText(const QString &text)
{
    // The word boundaries keep longer words out: "HTTP 401" and "Forbidden" match, "author" and
    // "4010" do not.
    static const QRegularExpression words(
        QStringLiteral("\\b(auth|unauthorized|unauthenticated|authentication|authorization|"
                       "forbidden|401|403)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return words.match(text).hasMatch();
}

// ---- Queries and calls -----------------------------------------------------------------

bool McpManager::patternMatches(const QString &pattern, const QString &text)
{
    if (pattern.isEmpty())
        return true;
    const QRegularExpression expression(pattern, QRegularExpression::CaseInsensitiveOption);
    // An invalid expression is not an error: "git(" does not compile and is searched for as plain
    // text, while "g.t" is a pattern that matches "git".
    if (expression.isValid())
        return expression.match(text).hasMatch();
    return text.contains(pattern, Qt::CaseInsensitive);
}

// Answers from the cache without the I/O thread, so during a reload servers appear as "starting"
// with no tools.
QJsonObject McpManager::listNamespaces(const QString &pattern) const
{
    QMutexLocker lock(&m_mutex);
    QJsonArray namespaces;
    QJsonObject status;
    for (const McpServerSnapshot &snapshot : m_snapshotsByName) {
        if (!patternMatches(pattern, snapshot.name) && !patternMatches(pattern, snapshot.serverName))
            continue;
        QJsonArray tools;
        for (const McpToolInfo &tool : snapshot.tools)
            tools.append(QJsonObject{{QStringLiteral("name"), tool.name},
                                     {QStringLiteral("description"), tool.description},
                                     {QStringLiteral("inputSchema"), tool.inputSchema}});
        namespaces.append(QJsonObject{
            {QStringLiteral("namespace"), snapshot.name},
            {QStringLiteral("serverName"), snapshot.serverName},
            {QStringLiteral("status"), snapshot.status},
            {QStringLiteral("needsAuth"),
             snapshot.needsAuth || snapshot.status == QLatin1String("needsAuth")},
            {QStringLiteral("error"), snapshot.error},
            {QStringLiteral("toolCount"), int(snapshot.tools.size())},
            {QStringLiteral("tools"), tools},
        });
        status.insert(snapshot.name, snapshot.status);
    }
    return {{QStringLiteral("namespaces"), namespaces}, {QStringLiteral("namespaceStatus"), status}};
}

QJsonObject McpManager::describeTool(const QString &ns, const QString &toolName) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_snapshotsByName.constFind(ns);
    if (it == m_snapshotsByName.constEnd())
        return {{QStringLiteral("error"), QStringLiteral("namespace_not_found")}};
    for (const McpToolInfo &tool : it->tools) {
        if (tool.name == toolName)
            return {{QStringLiteral("namespace"), ns},
                    {QStringLiteral("toolName"), tool.name},
                    {QStringLiteral("description"), tool.description},
                    {QStringLiteral("inputSchema"), tool.inputSchema}};
    }
    return {{QStringLiteral("error"), QStringLiteral("tool_not_found")}};
}

QJsonObject McpManager::hopToWorker(int timeoutMs, std::function<QJsonObject()> work)
{
    // The I/O thread cannot wait for itself.
    if (!m_worker || QThread::currentThread() == m_ioThread.get())
        return failure(McpTexts::runtimeUnavailable());
    startIoThread();
    const std::optional<QJsonObject> reply = ThreadHop::callValue<QJsonObject>(
        m_worker.get(), timeoutMs, std::move(work), [this] { return m_aborting.load(); });
    return reply ? *reply : failure(McpTexts::runtimeUnavailable());
}

QJsonObject McpManager::callTool(const QString &ns, const QString &toolName,
                                 const QJsonObject &arguments)
{
    // Refused early, because the I/O thread is busy starting servers and the call would queue
    // behind them.
    if (isReloading())
        return failure(McpTexts::stillStarting());
    // The hop allows 60000 + 5000 = 65000 ms, leaving the client's own 60000 ms limit time to end
    // the call and return its result.
    return hopToWorker(kCallMs + kHopSlackMs, [this, ns, toolName, arguments] {
        return callToolOnWorker(ns, toolName, arguments);
    });
}

QJsonObject McpManager::callToolOnWorker(const QString &ns, const QString &toolName,
                                         const QJsonObject &arguments)
{
    // value() gives a null pointer for an unknown name, and the local copy keeps the client alive
    // during the call. Each start-up clears both maps and registers a server in one of them.
    if (const auto stdio = m_stdioClients.value(ns)) {
        if (stdio->running)
            return stdio->callTool(toolName, arguments, kCallMs);
        return failure(McpTexts::namespaceNotReady(ns));
    }
    if (const auto http = m_httpClients.value(ns)) {
        if (http->running)
            return http->callTool(toolName, arguments, kCallMs);
        return failure(McpTexts::sseNamespaceNotReady(ns));
    }
    return failure(McpTexts::namespaceNotReady(ns));
}

QJsonObject McpManager::readResource(const QString &server, const QString &uri)
{
    if (server.isEmpty() || uri.isEmpty())
        return failure(McpTexts::serverAndUriRequired());
    if (isReloading())
        return failure(McpTexts::stillStarting());
    return hopToWorker(kReadMs + kHopSlackMs,
                       [this, server, uri] { return readResourceOnWorker(server, uri); });
}

QJsonObject McpManager::readResourceOnWorker(const QString &server, const QString &uri)
{
    // Looks among the stdio clients alone, so an HTTP server's name gives server_not_found;
    // snapshots likewise get resources from stdio clients only.
    if (const auto stdio = m_stdioClients.value(server)) {
        if (stdio->running)
            return stdio->readResource(uri, kReadMs);
        return failure(QStringLiteral("server_not_ready"));
    }
    return failure(QStringLiteral("server_not_found"));
}

QJsonObject McpManager::listResources(const QString &server) const
{
    const auto resourceJson = [](const QString &name, const McpResourceInfo &resource) {
        return QJsonObject{{QStringLiteral("server"), name},
                           {QStringLiteral("uri"), resource.uri},
                           {QStringLiteral("name"), resource.name},
                           {QStringLiteral("description"), resource.description},
                           {QStringLiteral("mimeType"), resource.mimeType}};
    };
    QMutexLocker lock(&m_mutex);
    QJsonArray resources;
    // A named server must be known, but one without resources still gives "ok" with an empty
    // array. An empty name lists the resources of all servers.
    if (!server.isEmpty()) {
        const auto it = m_snapshotsByName.constFind(server);
        if (it == m_snapshotsByName.constEnd())
            return failure(QStringLiteral("server_not_found"));
        for (const McpResourceInfo &resource : it->resources)
            resources.append(resourceJson(server, resource));
        return {{QStringLiteral("ok"), true},
                {QStringLiteral("server"), server},
                {QStringLiteral("resources"), resources}};
    }
    for (const McpServerSnapshot &snapshot : m_snapshotsByName)
        for (const McpResourceInfo &resource : snapshot.resources)
            resources.append(resourceJson(snapshot.name, resource));
    return {{QStringLiteral("ok"), true}, {QStringLiteral("resources"), resources}};
}

QString McpManager::mcpInstructionsXml() const
{
    QStringList blocks;
    {
        QMutexLocker lock(&m_mutex);
        for (const McpServerSnapshot &snapshot : m_snapshotsByName) {
            const QString text = snapshot.instructions.trimmed();
            if (!text.isEmpty())
                blocks.append(McpTexts::instructionsBlock(snapshot.name, text));
        }
    }
    // Servers with blank instructions add no block; with no blocks at all the result is an empty
    // string, not an empty wrapper.
    if (blocks.isEmpty())
        return {};
    return McpTexts::instructionsWrapper(blocks.join(QLatin1Char('\n')));
}
