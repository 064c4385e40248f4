#pragma once

// Shared by the session service tests: a real bus, task manager and workspace service over
// two temporary folders, one recorder of every service signal in order, and a gate that
// holds Qt's global thread pool so a load or a write stays under way as long as a test needs.

#include "ConversationTestKit.h"

#include "agent/PermissionEngine.h"
#include "core/EventBus.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ConversationStore.h"
#include "sessions/TaskManager.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <memory>

namespace SessionTestKit {

using ConversationTestKit::readJson;

inline ChatHistoryMessage userMessage(const QString &text, const QString &taskId = QString())
{
    ChatHistoryMessage m;
    m.role = QStringLiteral("user");
    m.content = text;
    m.taskId = taskId;
    return m;
}

// Conversation ids in a stored file, in file order.
inline QStringList fileIds(const QString &path)
{
    QStringList out;
    for (const QJsonValue &v : readJson(path).value(QLatin1String("conversations")).toArray())
        out.append(v.toObject().value(QLatin1String("id")).toString());
    return out;
}

inline QString storeFileForUri(const QString &uri)
{
    return ConversationStore::appDataRoot() + QStringLiteral("/workspaces/")
           + ConversationStore::storageIdForUri(uri) + QStringLiteral("/conversations.json");
}

// Holds every thread of the global pool until released (or destroyed), so work handed to
// it meanwhile waits in its queue.
class PoolGate
{
public:
    PoolGate()
    {
        m_count = QThreadPool::globalInstance()->maxThreadCount();
        for (int i = 0; i < m_count; ++i) {
            QThreadPool::globalInstance()->start([this] {
                m_started.release();
                m_gate.tryAcquire(1, 30000);
                m_ended.release();
            });
        }
        m_holding = m_started.tryAcquire(m_count, 10000);
    }
    ~PoolGate() { release(); }
    bool holding() const { return m_holding; }
    void release()
    {
        if (m_released)
            return;
        m_released = true;
        m_gate.release(m_count);
        m_ended.tryAcquire(m_count, 30000);
    }

private:
    int m_count = 0;
    bool m_holding = false;
    bool m_released = false;
    QSemaphore m_started;
    QSemaphore m_gate;
    QSemaphore m_ended;
};

struct Kit
{
    QTemporaryDir folderA;
    QTemporaryDir folderB;
    EventBus bus;
    PermissionEngine permissions{&bus};
    WorkspaceService workspace{&bus};
    TaskManager tasks{&bus, &permissions, &workspace, nullptr};
    std::unique_ptr<AgentSessionService> service;
    QStringList log; // every service signal, "name(argument)", in order
    QSet<QString> cancelSeen;

    // Opens `open` ("a", "b" or nothing) and binds a fresh service to the workspace.
    explicit Kit(const QString &open = QStringLiteral("a"))
    {
        // At least two pool threads, so a held write and a load can meet as in the window.
        if (QThreadPool::globalInstance()->maxThreadCount() < 2)
            QThreadPool::globalInstance()->setMaxThreadCount(2);
        if (open == QLatin1String("a"))
            workspace.open(folderA.path());
        else if (open == QLatin1String("b"))
            workspace.open(folderB.path());
        makeService();
    }
    ~Kit()
    {
        service.reset();
        workspace.close();
    }

    void makeService()
    {
        service = std::make_unique<AgentSessionService>(&bus, &tasks);
        record();
        service->bindWorkspace(&workspace);
    }

    void record()
    {
        AgentSessionService *s = service.get();
        const auto one = [this](const char *name, const QString &arg) {
            log.append(QLatin1String(name) + QLatin1Char('(') + arg + QLatin1Char(')'));
        };
        QObject::connect(s, &AgentSessionService::sessionCreated, s,
                         [one](const QString &id) { one("sessionCreated", id); });
        QObject::connect(s, &AgentSessionService::sessionRemoved, s,
                         [one](const QString &id) { one("sessionRemoved", id); });
        QObject::connect(s, &AgentSessionService::sessionChanged, s,
                         [one](const QString &id) { one("sessionChanged", id); });
        QObject::connect(s, &AgentSessionService::sessionOutput, s,
                         [one](const QString &id) { one("sessionOutput", id); });
        QObject::connect(s, &AgentSessionService::activeSessionChanged, s,
                         [one](const QString &id) { one("activeSessionChanged", id); });
        QObject::connect(s, &AgentSessionService::viewingSessionChanged, s,
                         [one](const QString &id) { one("viewingSessionChanged", id); });
        QObject::connect(s, &AgentSessionService::runningCountChanged, s,
                         [one](int n) { one("runningCountChanged", QString::number(n)); });
        QObject::connect(s, &AgentSessionService::sessionsReloaded, s,
                         [one] { one("sessionsReloaded", QString()); });
        QObject::connect(s, &AgentSessionService::sessionsLoadStarted, s,
                         [one] { one("sessionsLoadStarted", QString()); });
        QObject::connect(s, &AgentSessionService::sessionsLoadFinished, s,
                         [one] { one("sessionsLoadFinished", QString()); });
        // Cancel requests go into the same list, so their place among the signals shows.
        QObject::connect(&tasks, &TaskManager::taskUpdated, s, [this, one](const TaskRecord &t) {
            if (t.cancelRequested && !cancelSeen.contains(t.id)) {
                cancelSeen.insert(t.id);
                one("cancelRequested", t.id);
            }
        });
    }

    int count(const QString &entry) const { return int(log.count(entry)); }

    bool waitLoaded(int finishedCount = 1)
    {
        return QTest::qWaitFor(
            [&] { return count(QStringLiteral("sessionsLoadFinished()")) >= finishedCount; },
            10000);
    }

    ConversationStore &store() { return *service->conversationStore(); }
    QString file() { return store().filePath(); }

    // The URI the workspace service gives the folder when it opens it.
    static QString uriOf(const QTemporaryDir &dir)
    {
        WorkspaceService scratch(nullptr);
        scratch.open(dir.path());
        return scratch.handle().uri();
    }

    // A task that runs until it is cancelled (or for a minute).
    QString runningTask()
    {
        const TaskCreateResult r =
            tasks.createTask({QStringLiteral("sleep"), QJsonObject{{"ms", 60000}}, {}, {}});
        if (!r.ok)
            return QString();
        const QString id = r.task.id;
        const bool running = QTest::qWaitFor(
            [&] { return tasks.getTask(id).task.status == TaskStatus::Running; }, 5000);
        return running ? id : QString();
    }

    // Every write of `path` taken so far has ended.
    static bool writesSettled(const QString &path, quint64 atLeast)
    {
        return QTest::qWaitFor(
            [&] {
                return ConversationStore::snapshotsTaken(path) >= atLeast
                       && ConversationStore::pendingWrites(path) == 0;
            },
            10000);
    }

    QTimer *persistTimer() const
    {
        return service->findChild<QTimer *>(QStringLiteral("agentSessionsPersistTimer"));
    }
};

using ConversationTestKit::run;

// Empties the application data folder between cases.
inline void clearAppData()
{
    QDir(ConversationStore::appDataRoot()).removeRecursively();
}

} // namespace SessionTestKit
