/*
 * Starts and stops the workspace's language servers, mirrors the editor's documents to them and
 * collects the diagnostics they publish. Document calls work from m_docs and send to a ready
 * client, or through remoteSync() when a remote endpoint is set; text for a local server that is
 * not ready waits in m_docs until onClientReady() sends it. Diagnostics come back into
 * m_diagnostics, and diagnosticsChanged follows after a short quiet period. Document and
 * diagnostics calls must run on the manager's thread, while applyWorkspaceEdit() without versions
 * hops there itself.
 */
#include "lsp/LspManager.h"

#include "core/ThreadHop.h"
#include "lsp/LspClient.h"
#include "settings/PrefRuntime.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

constexpr int ChangeDebounceMs = 400;
constexpr int DiagnosticsDebounceMs = 120;
constexpr int WorkspaceRestartDelayMs = 150;
constexpr int FailureRestartDelayMs = 1500;
constexpr int SnapshotPollMs = 1500;
constexpr int PublicEditHopMs = 20000;
constexpr int RemoteEnsureTimeoutMs = 15000;

} // namespace

LspManager::LspManager(WorkspaceService *workspace, QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
    , m_status(tr("LSP idle"))
{
    m_snapshotPollTimer = new QTimer(this);
    m_snapshotPollTimer->setInterval(SnapshotPollMs);
    connect(m_snapshotPollTimer, &QTimer::timeout, this, [this] { pollRemoteSnapshot(); });
    m_diagnosticsTimer = new QTimer(this);
    m_diagnosticsTimer->setSingleShot(true);
    m_diagnosticsTimer->setInterval(DiagnosticsDebounceMs);
    connect(m_diagnosticsTimer, &QTimer::timeout, this, [this] { emit diagnosticsChanged(); });
    if (m_workspace) {
        connect(m_workspace, &WorkspaceService::workspaceChanged, this, [this] {
            if (!m_restartOnWorkspaceChange)
                return;
            // The flag is read again when the delay ends, so switching it off meanwhile cancels
            // the restart. The generation is captured by value: a signal seen at generation 4,
            // followed by restartForWorkspace() raising it to 5, fires with 4 and does nothing.
            QTimer::singleShot(WorkspaceRestartDelayMs, this, [this, generation = m_restartGeneration] {
                if (m_restartOnWorkspaceChange && generation == m_restartGeneration)
                    restartServers();
            });
        });
    }
}

LspManager::~LspManager()
{
    // The timers are children of this object and are deleted later, in the QObject destructor, so
    // shutdown() can still use them.
    shutdown();
}

bool LspManager::onManagerThread() const
{
    return QThread::currentThread() == thread();
}

void LspManager::setStatus(const QString &text)
{
    m_status = text;
    emit statusChanged();
}

QString LspManager::statusText() const
{
    return m_status;
}

bool LspManager::hasRemoteEndpoint() const
{
    return m_remotePort != 0 && !m_remoteToken.isEmpty();
}

void LspManager::setRestartOnWorkspaceChange(bool on)
{
    m_restartOnWorkspaceChange = on;
}

void LspManager::restartForWorkspace()
{
    ++m_restartGeneration;
    restartServers();
}

void LspManager::restartServers()
{
    // Copied before shutdown() clears the table. documentChanged() stores text at once, so the
    // copy includes edits still waiting for their debounce. Reopened documents start again at
    // version 1.
    const QMap<QString, OpenDoc> previous = m_docs;
    shutdown();
    if (!m_workspace || !m_workspace->isOpen()) {
        setStatus(tr("Open a workspace to enable language diagnostics."));
        return;
    }
    ensureServers();
    for (auto it = previous.cbegin(); it != previous.cend(); ++it)
        documentOpened(it.key(), it.value().text);
}

// Also the first half of a restart, so state tied to the old clients must go. m_restartCounts
// stays: clearing it here would let a server that keeps failing restart without end.
void LspManager::shutdown()
{
    m_snapshotPollTimer->stop();
    m_remoteReadyServers.clear();
    for (QTimer *timer : std::as_const(m_changeTimers)) {
        timer->stop();
        timer->deleteLater();
    }
    m_changeTimers.clear();
    m_docs.clear();
    m_diagnostics.clear();
    // Taken out of the table first: stop() reports readiness, which reads the table.
    const QMap<QString, LspClient *> clients = std::exchange(m_clients, {});
    for (LspClient *client : clients) {
        // Disconnected before stop(), so signals raised by stopping do not reach the handlers and
        // schedule another restart. deleteLater() keeps the client valid when shutdown runs from
        // inside one of its own signals.
        client->disconnect(this);
        client->stop();
        client->deleteLater();
    }
    // Both tables are keyed by client address; a new client placed at an old address would
    // otherwise inherit its entries.
    m_commandsInFlight.clear();
    m_commandVersions.clear();
    setStatus(tr("LSP stopped"));
    emit diagnosticsChanged();
}

// Expects an empty client table, as shutdown() leaves it: inserting under an id already present
// would replace the pointer without stopping the earlier client. The general and worktree settings
// are checked before the remote branch, so they hold in remote mode too.
void LspManager::ensureServers()
{
    if (!m_workspace || !m_workspace->isOpen())
        return;
    if (!PrefRuntime::enableLsps()) {
        setStatus(tr("Language servers are disabled in Settings."));
        return;
    }
    const QString root = m_workspace->root();
    if (PrefRuntime::workspaceLooksLikeGitWorktree(root) && !PrefRuntime::enableLspsWorktrees()) {
        setStatus(tr("Language servers are disabled for git worktrees."));
        return;
    }
    if (hasRemoteEndpoint()) {
        if (PrefRuntime::maxRemoteLspWorkspaces() < 1) {
            setStatus(tr("Remote language servers are disabled (workspace cap is 0)."));
            return;
        }
        setStatus(tr("Connecting to host language servers…"));
        // The host starts its own servers; its snapshot tells how that went.
        remotePostAsync(QStringLiteral("/v1/lsp/ensure"), QJsonObject(), RemoteEnsureTimeoutMs,
                        [](const QJsonObject &) {});
        pollRemoteSnapshot();
        m_snapshotPollTimer->start();
        return;
    }
    m_snapshotPollTimer->stop();
    const QString rootUri = fileUri(root);

    // Either program runs under the id "pyright", the one serverIdForLanguage() gives for Python,
    // so lookups work whichever was found.
    QString pyright = findProgram(QStringLiteral("pyright-langserver"));
    if (pyright.isEmpty())
        pyright = findProgram(QStringLiteral("basedpyright-langserver"));
    const QList<Spec> table = {
        {QStringLiteral("clangd"), findProgram(QStringLiteral("clangd")), {}},
        {QStringLiteral("pyright"), pyright, {QStringLiteral("--stdio")}},
    };
    QStringList started;
    QStringList missing;
    for (const Spec &spec : table) {
        const int cap = PrefRuntime::maxLocalLspWorkspaces();
        // The cap counts clients started so far, in table order. With a cap of 1 and both programs
        // installed, a started clangd takes the slot and pyright is listed as missing; without
        // clangd the count is still 0 and pyright may start.
        if (spec.program.isEmpty() || cap < 1 || m_clients.size() >= cap) {
            missing.append(spec.id);
            continue;
        }
        auto *client = new LspClient(spec.id, this);
        const QString id = spec.id;
        // Connected before start(), so signals raised while starting are handled too. The id is
        // captured by value because the table is gone once this method returns.
        connect(client, &LspClient::readyChanged, this, [this, id](bool ready) { onClientReady(id, ready); });
        connect(client, &LspClient::diagnosticsPublished, this,
                [this, id](const QString &uri, const QList<LspDiagnostic> &list) { onClientDiagnostics(id, uri, list); });
        connect(client, &LspClient::failed, this, [this, id](const QString &message) { onClientFailed(id, message); });
        connect(client, &LspClient::applyEditRequested, this,
                [this, client](const QJsonObject &params, const QJsonValue &requestId) {
                    onApplyEditRequested(client, params, requestId);
                });
        if (client->start(spec.program, spec.args, root, rootUri)) {
            m_clients.insert(spec.id, client);
            started.append(spec.id);
        } else {
            client->disconnect(this);
            client->deleteLater();
            missing.append(spec.id);
        }
    }
    if (started.isEmpty())
        m_status = tr("No language servers found on PATH (tried clangd, pyright-langserver). Install them to "
                      "enable Problems diagnostics.");
    else if (missing.isEmpty())
        m_status = tr("Starting %1…").arg(started.join(QStringLiteral(", ")));
    else
        m_status = tr("Starting %1 (missing: %2)…")
                       .arg(started.join(QStringLiteral(", ")), missing.join(QStringLiteral(", ")));
    emit statusChanged();
}

QString LspManager::languageIdForPath(const QString &path)
{
    // The folder part is dropped first, so "/src.d/Makefile" has no suffix and gives an empty id,
    // which keeps the file untracked. "Tool.HPP" gives "cpp", since the suffix is lower-cased.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    const QString suffix = name.mid(dot + 1).toLower();
    if (suffix == QLatin1String("c"))
        return QStringLiteral("c");
    static const QStringList cpp = {QStringLiteral("h"),   QStringLiteral("hh"),  QStringLiteral("hpp"),
                                    QStringLiteral("hxx"), QStringLiteral("cc"),  QStringLiteral("cpp"),
                                    QStringLiteral("cxx"), QStringLiteral("ipp")};
    if (cpp.contains(suffix))
        return QStringLiteral("cpp");
    if (suffix == QLatin1String("py") || suffix == QLatin1String("pyw"))
        return QStringLiteral("python");
    return {};
}

QString LspManager::serverIdForLanguage(const QString &languageId)
{
    // C and C++ share one client. The ids returned here must match those in the table of
    // ensureServers(), or lookups find nothing.
    if (languageId == QLatin1String("c") || languageId == QLatin1String("cpp"))
        return QStringLiteral("clangd");
    if (languageId == QLatin1String("python"))
        return QStringLiteral("pyright");
    return {};
}

QString LspManager::findProgram(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

LspClient *LspManager::clientForLanguage(const QString &languageId) const
{
    const QString id = serverIdForLanguage(languageId);
    return id.isEmpty() ? nullptr : m_clients.value(id, nullptr);
}

bool LspManager::hasReadyClientForPath(const QString &path) const
{
    if (hasRemoteEndpoint()) {
        const QString id = serverIdForLanguage(languageIdForPath(path));
        return !id.isEmpty() && m_remoteReadyServers.contains(id);
    }
    LspClient *client = clientForLanguage(languageIdForPath(path));
    return client && client->isReady();
}

bool LspManager::hasAnyReadyClient() const
{
    if (hasRemoteEndpoint())
        return !m_remoteReadyServers.isEmpty();
    return std::any_of(m_clients.cbegin(), m_clients.cend(), [](LspClient *c) { return c && c->isReady(); });
}

void LspManager::reOpenDocumentsFor(const QString &serverId)
{
    LspClient *client = m_clients.value(serverId, nullptr);
    if (!client || !client->isReady())
        return;
    // Sends the stored text at its current version, so edits made while the server was starting
    // arrive with the open.
    for (const OpenDoc &doc : std::as_const(m_docs))
        if (doc.serverId == serverId)
            client->didOpen(doc.uri, doc.languageId, doc.text, doc.version);
}

void LspManager::onClientReady(const QString &serverId, bool ready)
{
    if (ready)
        reOpenDocumentsFor(serverId);
    QStringList readyIds;
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it)
        if (it.value() && it.value()->isReady())
            readyIds.append(it.key());
    setStatus(readyIds.isEmpty() ? tr("Starting language servers…")
                                 : tr("LSP ready: %1").arg(readyIds.join(QStringLiteral(", "))));
}

void LspManager::onClientFailed(const QString &serverId, const QString &message)
{
    setStatus(tr("%1 failed: %2").arg(serverId, message));
    // Each server id gets one delayed restart: the first failure finds 0, raises it to 1 and
    // restarts every server; the second finds 1 and just leaves its message in the status.
    if (m_restartCounts.value(serverId) > 0)
        return;
    m_restartCounts[serverId] += 1;
    QTimer::singleShot(FailureRestartDelayMs, this, [this] { restartForWorkspace(); });
}

void LspManager::onApplyEditRequested(LspClient *client, const QJsonObject &params, const QJsonValue &requestId)
{
    bool applied = false;
    QString error;
    // A server edits files only while carrying out a command the user asked for.
    if (m_commandsInFlight.value(client) > 0)
        applied = applyWorkspaceEdit(params.value(QLatin1String("edit")).toObject(), m_commandVersions.value(client),
                                     nullptr, &error);
    else
        error = QStringLiteral("Edit not requested");
    // Sent in both cases, since the server's request expects an answer; a refused or failed edit
    // reports applied as false with the reason.
    client->reply(requestId, QJsonObject{{QStringLiteral("applied"), applied},
                                         {QStringLiteral("failureReason"), applied ? QString() : error}});
}

// ---- Documents and diagnostics ----

QString LspManager::canonicalDocPath(const QString &path) const
{
    const QString p = QDir::fromNativeSeparators(path.trimmed());
    // A path on another machine must not be resolved here: on Windows, absoluteFilePath() would
    // put "/srv/a.cpp" on a local drive and the key would no longer match.
    if (hasRemoteEndpoint() || (m_workspace && m_workspace->isOpen() && m_workspace->handle().isSsh()))
        return p;
    return QFileInfo(p).absoluteFilePath();
}

QString LspManager::fileUri(const QString &path)
{
    // Fully encoded, so a "#" or "?" in a path cannot split the URI.
    const QString p = QDir::fromNativeSeparators(path);
    return QUrl::fromLocalFile(QFileInfo(p).absoluteFilePath()).toString(QUrl::FullyEncoded);
}

bool LspManager::isDocumentOpen(const QString &path) const
{
    return m_docs.contains(canonicalDocPath(path));
}

void LspManager::documentOpened(const QString &path, const QString &text)
{
    Q_ASSERT(onManagerThread());
    const QString c = canonicalDocPath(path);
    const QString languageId = languageIdForPath(c);
    if (languageId.isEmpty())
        return;
    OpenDoc doc{fileUri(c), languageId, serverIdForLanguage(languageId), 1, text};
    // Stored even when no client is ready, since onClientReady() sends from this table. Opening a
    // path again replaces its entry and resets its version to 1.
    m_docs.insert(c, doc);
    if (hasRemoteEndpoint()) {
        remoteSync(QStringLiteral("open"), c, text);
        return;
    }
    if (LspClient *client = clientForLanguage(languageId); client && client->isReady())
        client->didOpen(doc.uri, doc.languageId, doc.text, doc.version);
}

void LspManager::documentChanged(const QString &path, const QString &text)
{
    Q_ASSERT(onManagerThread());
    const QString c = canonicalDocPath(path);
    auto it = m_docs.find(c);
    if (it == m_docs.end()) {
        documentOpened(c, text);
        return;
    }
    // Text and version move at once while sending waits. Edits at 0, 100 and 200 ms take version 1
    // to 4, and one didChange with version 4 goes out at about 600 ms.
    it->text = text;
    it->version += 1;
    QTimer *timer = m_changeTimers.value(c, nullptr);
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(ChangeDebounceMs);
        connect(timer, &QTimer::timeout, this, [this, c] { flushPendingChange(c); });
        m_changeTimers.insert(c, timer);
    }
    timer->start();
}

void LspManager::flushPendingChange(const QString &canonicalPath)
{
    Q_ASSERT(onManagerThread());
    // Stopped, so a flush never sends the same version twice.
    if (QTimer *timer = m_changeTimers.value(canonicalPath, nullptr))
        timer->stop();
    const auto it = m_docs.constFind(canonicalPath);
    if (it == m_docs.cend())
        return;
    if (hasRemoteEndpoint()) {
        remoteSync(QStringLiteral("change"), canonicalPath, it->text);
        return;
    }
    // Without a ready client the change is not lost: m_docs holds the text, and the client's next
    // ready signal sends it whole.
    if (LspClient *client = clientForLanguage(it->languageId); client && client->isReady())
        client->didChange(it->uri, it->text, it->version);
}

void LspManager::documentSaved(const QString &path, const QString &text)
{
    Q_ASSERT(onManagerThread());
    // Raises the version even when the text is unchanged; the flush below then spares the server
    // the 400 ms wait.
    documentChanged(path, text);
    const QString c = canonicalDocPath(path);
    flushPendingChange(c);
    if (hasRemoteEndpoint()) {
        const auto it = m_docs.constFind(c);
        remoteSync(QStringLiteral("save"), c, it != m_docs.cend() ? it->text : text);
    }
}

void LspManager::documentClosed(const QString &path)
{
    Q_ASSERT(onManagerThread());
    const QString c = canonicalDocPath(path);
    const auto it = m_docs.find(c);
    if (it == m_docs.end())
        return;
    // A pending change is dropped, not sent, and taking the timer out of the table lets a later
    // reopening create its own.
    if (QTimer *timer = m_changeTimers.take(c)) {
        timer->stop();
        timer->deleteLater();
    }
    if (hasRemoteEndpoint())
        remoteSync(QStringLiteral("close"), c, QString());
    else if (LspClient *client = clientForLanguage(it->languageId); client && client->isReady())
        client->didClose(it->uri);
    m_docs.erase(it);
    m_diagnostics.remove(c);
    emitDiagnosticsDebounced();
}

void LspManager::onClientDiagnostics(const QString &, const QString &uri, const QList<LspDiagnostic> &diagnostics)
{
    Q_ASSERT(onManagerThread());
    QString path;
    // An empty list means the file's problems are gone and has no record to take a path from, so
    // the URI supplies it. A URI that is not a local file is ignored.
    if (!diagnostics.isEmpty()) {
        path = diagnostics.first().absolutePath;
    } else {
        const QString local = QUrl(uri, QUrl::TolerantMode).toLocalFile();
        if (!local.isEmpty())
            path = QFileInfo(local).absoluteFilePath();
    }
    if (path.isEmpty())
        return;
    const QString root = m_workspace && m_workspace->isOpen() ? m_workspace->root() : QString();
    bool inside = false;
    if (!root.isEmpty()) {
        for (const QString &folder : m_workspace->allRoots()) {
            const QString clean = QDir::cleanPath(folder);
            // The added slash keeps siblings apart: with root "/w/app", "/w/app/a.cpp" is inside
            // and "/w/app2/a.cpp" is not.
            if (path == clean || path.startsWith(clean + QLatin1Char('/')))
                inside = true;
        }
    }
    // A file outside the folder (a library header reached by Go to Definition) is listed under
    // its own path, and only while it is open: the server's view of it, built without the
    // project's flags, is no problem of the project's.
    if (!root.isEmpty() && !inside && !m_docs.contains(canonicalDocPath(path))) {
        if (m_diagnostics.remove(path) > 0)
            emitDiagnosticsDebounced();
        return;
    }
    // Relative to the main root even for a file in another one: root "/w/a" and file "/w/b/x.cpp"
    // give "../b/x.cpp".
    const QString relative = root.isEmpty() ? QFileInfo(path).fileName()
                             : inside      ? QDir(root).relativeFilePath(path)
                                           : path;
    QList<LspDiagnostic> list = diagnostics;
    for (LspDiagnostic &d : list) {
        d.absolutePath = path;
        d.relativePath = relative;
    }
    // Replaces the file's former list. An empty list is stored too, so diagnosticPaths() can name
    // a file with no problems left.
    m_diagnostics.insert(path, list);
    emitDiagnosticsDebounced();
}

void LspManager::emitDiagnosticsDebounced()
{
    // Starting a running timer begins the 120 ms anew, so a burst of publishes ends in one
    // diagnosticsChanged.
    m_diagnosticsTimer->start();
}

QList<LspDiagnostic> LspManager::diagnosticsFor(const QString &path) const
{
    Q_ASSERT(onManagerThread());
    return m_diagnostics.value(canonicalDocPath(path));
}

QStringList LspManager::diagnosticPaths() const
{
    Q_ASSERT(onManagerThread());
    return m_diagnostics.keys();
}

QList<LspDiagnostic> LspManager::allDiagnostics() const
{
    Q_ASSERT(onManagerThread());
    QList<LspDiagnostic> all;
    for (const QList<LspDiagnostic> &list : m_diagnostics)
        all.append(list);
    // Lower severity values come first: severity 1 at b.cpp:9 precedes severity 2 at a.cpp:1.
    // Records equal in severity, path and line have no fixed order, since std::sort is not stable.
    std::sort(all.begin(), all.end(), [](const LspDiagnostic &a, const LspDiagnostic &b) {
        if (a.severity != b.severity)
            return a.severity < b.severity;
        if (a.relativePath != b.relativePath)
            return a.relativePath < b.relativePath;
        return a.line < b.line;
    });
    return all;
}

// ---- Public edit entry ----

bool LspManager::applyWorkspaceEdit(const QJsonObject &edit, int *filesChanged, QString *error)
{
    if (onManagerThread())
        return applyWorkspaceEditHere(edit, nullptr, filesChanged, error);
    struct Outcome
    {
        bool ok = false;
        int files = 0;
        QString error;
    };
    // The edit is captured by value and the outcome is returned by value, so the work on the other
    // thread never touches this caller's pointers. The count is passed on only after success, the
    // error only after failure.
    const std::optional<Outcome> outcome = ThreadHop::callValue<Outcome>(this, PublicEditHopMs, [this, edit] {
        Outcome o;
        o.ok = applyWorkspaceEditHere(edit, nullptr, &o.files, &o.error);
        return o;
    });
    if (!outcome) {
        if (error)
            *error = tr("Language server manager did not answer");
        return false;
    }
    if (outcome->ok && filesChanged)
        *filesChanged = outcome->files;
    if (!outcome->ok && error)
        *error = outcome->error;
    return outcome->ok;
}

bool LspManager::applyWorkspaceEdit(const QJsonObject &edit, const DocumentVersions &syncedAt, int *filesChanged,
                                    QString *error)
{
    // Versions are taken and compared on the manager's thread, where the callers are.
    Q_ASSERT(onManagerThread());
    return applyWorkspaceEditHere(edit, &syncedAt, filesChanged, error);
}

bool LspManager::applyWorkspaceEditPublic(const QJsonObject &edit, int *filesChanged, QString *error)
{
    return applyWorkspaceEdit(edit, filesChanged, error);
}
