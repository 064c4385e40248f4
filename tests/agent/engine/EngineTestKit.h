#pragma once

#include "agent/AgentEngine.h"
#include "agent/AgentModeStore.h"
#include "agent/PermissionEngine.h"
#include "core/EventBus.h"
#include "sessions/TaskManager.h"
#include "settings/AppSettings.h"
#include "shell/TerminalExecutor.h"

#include "support/WorkspaceFixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

// A real task manager, permission engine and settings file around one engine; every bus
// event is recorded.
struct EngineKit
{
    QTemporaryDir dir;
    std::unique_ptr<AppSettings> settings;
    TestSupport::WorkspaceFixture ws;
    std::unique_ptr<PermissionEngine> permissions;
    TerminalExecutor executor{nullptr};
    std::unique_ptr<TaskManager> tasks;
    std::unique_ptr<AgentEngine> engine;
    QList<BusEvent> events;

    EngineKit()
    {
        qputenv("VORLIX_SETTINGS_INI", dir.filePath(QStringLiteral("settings.ini")).toUtf8());
        settings = std::make_unique<AppSettings>();
        settings->setSession(QStringLiteral("dummy-token"), QStringLiteral("refresh"), 7,
                             QStringLiteral("a@b.c"), QStringLiteral("A B"));
        settings->setCustomApiBaseUrlEnabled(true);
        settings->setApiBaseUrl(QStringLiteral("http://127.0.0.1:9"));
        permissions = std::make_unique<PermissionEngine>(ws.bus());
        tasks = std::make_unique<TaskManager>(ws.bus(), permissions.get(), ws.workspace(), &executor);
        engine = std::make_unique<AgentEngine>(ws.bus(), nullptr, tasks.get(), settings.get(),
                                               permissions.get());
        tasks->setAgentEngine(engine.get());
        engine->setWorkspace(ws.workspace());
        QObject::connect(ws.bus(), &EventBus::eventPublished, ws.bus(),
                         [this](const BusEvent &e) { events.append(e); }, Qt::DirectConnection);
    }
    ~EngineKit()
    {
        tasks->setAgentEngine(nullptr);
        engine.reset();
        tasks.reset();
    }

    QStringList types(const QString &taskId = QString()) const
    {
        QStringList out;
        for (const BusEvent &e : events) {
            if (taskId.isEmpty() || e.taskId == taskId)
                out.append(e.type);
        }
        return out;
    }
    QList<BusEvent> ofType(const QString &type) const
    {
        QList<BusEvent> out;
        for (const BusEvent &e : events) {
            if (e.type == type)
                out.append(e);
        }
        return out;
    }

    static QJsonObject scriptedInput(const QJsonArray &plan = {QJsonObject{{"tool", "Read"}}})
    {
        return QJsonObject{{"provider", "scripted"}, {"plan", plan}, {"prompt", "hello"}};
    }
};
