// Saving the conversation store and following the open workspace.
#include "sessions/AgentSessionService.h"

#include "core/AsyncWork.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <utility>

using PersistBlob = ConversationStore::PersistBlob;

struct AgentSessionService::LoadOutcome
{
    ConversationStore store;
    // The previous workspace's snapshot when writing it failed.
    PersistBlob failedFlush;
    bool flushFailed = false;
};

AgentSessionService::~AgentSessionService()
{
    if (m_persistTimer)
        m_persistTimer->stop();
    writeKeptBlobsNow();
    writeStoreNow();
}

bool AgentSessionService::writesHeld() const
{
    return m_loading || m_store.isSwitchPending();
}

// Only unsaved changes are written: another process may have the same workspace's file
// open, and an unchanged copy written over it could only undo its newer work. A store that
// was never loaded has no file of its own.
void AgentSessionService::writeStoreNow()
{
    if (writesHeld() || m_store.storageId().isEmpty())
        return;
    m_store.flushIfDirty();
}

QTimer *AgentSessionService::persistTimer()
{
    if (!m_persistTimer) {
        m_persistTimer = new QTimer(this);
        m_persistTimer->setObjectName(QStringLiteral("agentSessionsPersistTimer"));
        m_persistTimer->setSingleShot(true);
        connect(m_persistTimer, &QTimer::timeout, this, &AgentSessionService::onPersistTimer);
    }
    return m_persistTimer;
}

void AgentSessionService::bindWorkspace(WorkspaceService *workspace)
{
    if (workspace != m_workspace) {
        if (m_workspace)
            disconnect(m_workspace, &WorkspaceService::workspaceChanged, this, nullptr);
        m_workspace = workspace;
        if (workspace) {
            connect(workspace, &WorkspaceService::workspaceChanged, this, [this] {
                QTimer::singleShot(kReloadDelayMs, this,
                                   &AgentSessionService::reloadForCurrentWorkspace);
            });
        }
        QTimer::singleShot(0, this, &AgentSessionService::reloadForCurrentWorkspace);
        return;
    }
    if (workspace) {
        reloadForCurrentWorkspace();
        return;
    }
    QTimer::singleShot(0, this, &AgentSessionService::reloadForCurrentWorkspace);
}

void AgentSessionService::reloadForCurrentWorkspace()
{
    const QString uri =
        m_workspace && m_workspace->isOpen() ? m_workspace->handle().uri() : QString();
    const QString storageId = ConversationStore::storageIdForUri(uri);
    if (!storageId.isEmpty() && storageId == m_store.storageId())
        return;

    cancelAllRunning();
    m_unread.clear();
    m_viewingId.clear();

    // A load replaced before it ended: what was made meanwhile still belongs to its file.
    if (m_store.isSwitchPending() && !m_store.conversations().isEmpty())
        saveMadeDuringLoad();

    PersistBlob flush;
    if (!m_store.storageId().isEmpty()) {
        if (m_persistTimer)
            m_persistTimer->stop();
        if (m_store.isDirty()) {
            PersistBlob blob = m_store.takePersistBlob();
            if (blob.hasContent() && !blob.filePath.isEmpty())
                flush = std::move(blob);
            else
                ConversationStore::writePersistBlob(blob); // settles its place in the order
        }
    }

    m_loading = true;
    const int generation = ++m_loadGeneration;

    emit sessionsLoadStarted();
    m_store.beginAsyncSwitch(uri);

    emit viewingSessionChanged(QString());
    emit sessionsReloaded();
    emit activeSessionChanged(m_store.activeId());
    emit runningCountChanged(0);

    // One job: the previous workspace's snapshot first, then (once no write of the files
    // about to be read is under way) the load, so the new workspace never reads a file
    // that is still being written, nor adopts a half-written "_none" file.
    const QString newFile = m_store.filePath();
    const QString noneFile = ConversationStore::noneFilePath();
    AsyncWork::run(
        this,
        [uri, flush, newFile, noneFile]() {
            LoadOutcome outcome;
            if (!flush.filePath.isEmpty() && !ConversationStore::writePersistBlob(flush)) {
                outcome.flushFailed = true;
                outcome.failedFlush = flush;
            }
            const QDeadlineTimer deadline(kLoadWaitForWritesMs);
            while ((ConversationStore::pendingWrites(newFile) > 0
                    || ConversationStore::pendingWrites(noneFile) > 0)
                   && !deadline.hasExpired())
                QThread::msleep(2);
            ConversationStore::loadWorkspaceInto(&outcome.store, uri);
            return outcome;
        },
        [this, generation](LoadOutcome outcome) { onLoaded(generation, outcome); });
}

void AgentSessionService::saveMadeDuringLoad()
{
    m_store.captureSidecars();
    // Copied record by record: records are changed in place on this thread while the
    // worker reads the copy.
    const QList<ConversationRecord> made(m_store.conversations().cbegin(), m_store.conversations().cend());
    const QStringList openIds = m_store.openIds();
    const QString activeId = m_store.activeId();
    const QString uri = m_store.workspaceUri();
    const QString path = m_store.filePath();
    // Taken now, so a load of that file that starts meanwhile waits for this write.
    const quint64 sequence = ConversationStore::reserveSnapshot(path);
    AsyncWork::run(
        this,
        [uri, made, openIds, activeId, path, sequence]() {
            // Only this snapshot may still be pending: earlier writes of the file end first.
            const QDeadlineTimer deadline(kLoadWaitForWritesMs);
            while (ConversationStore::pendingWrites(path) > 1 && !deadline.hasExpired())
                QThread::msleep(2);
            const PersistBlob blob =
                ConversationStore::mergedIntoFile(uri, made, openIds, activeId, sequence);
            const bool written = ConversationStore::writePersistBlob(blob);
            return std::make_pair(blob, written);
        },
        [this](const std::pair<PersistBlob, bool> &result) {
            if (!result.second && result.first.hasContent())
                handleFailedBlob(result.first);
        });
}

void AgentSessionService::onLoaded(int generation, LoadOutcome &outcome)
{
    if (outcome.flushFailed)
        handleFailedBlob(outcome.failedFlush);
    if (generation != m_loadGeneration)
        return;
    m_store.adoptLoadedStore(outcome.store);
    m_loading = false;
    emit sessionsReloaded();
    emit activeSessionChanged(m_store.activeId());
    emit sessionsLoadFinished();
    emit runningCountChanged(runningCount());
    schedulePersist();
}

void AgentSessionService::schedulePersist()
{
    if (writesHeld())
        return;
    persistTimer()->start(kPersistDelayMs);
}

void AgentSessionService::onPersistTimer()
{
    retryKeptBlobs();
    if (writesHeld() || !m_store.isDirty())
        return;
    if (m_writeInFlight) {
        persistTimer()->start(kWriteBusyRetryMs);
        return;
    }
    PersistBlob blob = m_store.takePersistBlob();
    if (blob.filePath.isEmpty() || !blob.hasContent()) {
        ConversationStore::writePersistBlob(blob); // settles its place in the order
        return;
    }
    m_writeInFlight = true;
    AsyncWork::run(
        this, [blob]() { return ConversationStore::writePersistBlob(blob); },
        [this, blob](bool ok) {
            m_writeInFlight = false;
            if (!ok) {
                handleFailedBlob(blob);
                return;
            }
            if (m_store.isDirty())
                schedulePersist();
        });
}

void AgentSessionService::persist()
{
    if (m_persistTimer)
        m_persistTimer->stop();
    if (writesHeld())
        return;
    m_store.save();
}

void AgentSessionService::handleFailedBlob(const PersistBlob &blob)
{
    if (!writesHeld() && blob.filePath == m_store.filePath()) {
        m_store.markDirty();
        schedulePersist();
        return;
    }
    // The workspace changed since the snapshot was taken: it still belongs to its own file.
    keepBlob(blob);
}

void AgentSessionService::keepBlob(const PersistBlob &blob)
{
    const auto it = m_keptBlobs.constFind(blob.filePath);
    if (it == m_keptBlobs.constEnd() || it->sequence < blob.sequence)
        m_keptBlobs.insert(blob.filePath, blob);
    armKeptRetry();
}

void AgentSessionService::armKeptRetry()
{
    // Never shortens a countdown already running for the store's own save.
    if (!m_keptBlobs.isEmpty() && !persistTimer()->isActive())
        persistTimer()->start(kPersistDelayMs);
}

void AgentSessionService::retryKeptBlobs()
{
    if (m_keptBlobs.isEmpty() || m_keptRetryInFlight)
        return;
    QList<PersistBlob> blobs = m_keptBlobs.values();
    m_keptBlobs.clear();
    for (const PersistBlob &blob : std::as_const(blobs))
        ConversationStore::holdForRetry(blob);
    m_keptRetryInFlight = true;
    AsyncWork::run(
        this,
        [blobs]() {
            QList<PersistBlob> failed;
            for (const PersistBlob &blob : blobs) {
                if (!ConversationStore::writePersistBlob(blob))
                    failed.append(blob);
            }
            return failed;
        },
        [this](QList<PersistBlob> failed) {
            m_keptRetryInFlight = false;
            for (const PersistBlob &blob : std::as_const(failed))
                keepBlob(blob);
            armKeptRetry();
        });
}

void AgentSessionService::writeKeptBlobsNow()
{
    const QList<PersistBlob> blobs = std::exchange(m_keptBlobs, {}).values();
    for (const PersistBlob &blob : blobs) {
        ConversationStore::holdForRetry(blob);
        ConversationStore::writePersistBlob(blob);
    }
}
