/*
 * Builds one agent engine with its real collaborators in a temporary folder, so a test can drive
 * it and then read what happened. The constructor creates settings, permissions, tasks and engine
 * in dependency order, then links the task manager back to the engine and starts recording bus
 * events. Tests may then add tools, install bash hooks or swap in a fake model, and look at the
 * recorded events or at the input files the hooks left behind. The destructor takes the objects
 * down in a fixed order, because they hold plain pointers to each other. The free functions at the
 * end build small inputs and answers.
 */
#pragma once

#include "agent/AgentEngine.h"
#include "agent/AgentModeStore.h"
#include "agent/PermissionEngine.h"
#include "core/EventBus.h"
#include "mcp/HooksService.h"
#include "sessions/TaskManager.h"
#include "settings/AppSettings.h"
#include "shell/TerminalExecutor.h"
#include "tools/ToolRegistry.h"

#include "fakes/FakeModelProvider.h"
#include "support/AgentEngineTestAccess.h"
#include "support/PipelineTestTools.h"
#include "support/WorkspaceFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

// A real task manager, permission engine and settings file around one engine; every bus
// event is recorded.
struct EngineKit
{
    // Declared first, so the folder is removed last, after the objects whose settings, scripts and
    // hook files live in it.
    QTemporaryDir dir;
    std::unique_ptr<AppSettings> settings;
    TestSupport::WorkspaceFixture ws;
    std::unique_ptr<PermissionEngine> permissions;
    TerminalExecutor executor{nullptr};
    std::unique_ptr<TaskManager> tasks;
    // With tools: a real registry whose hooks service is set, as the application sets it.
    std::unique_ptr<HooksService> registryHooks;
    std::unique_ptr<ToolRegistry> registry;
    std::unique_ptr<AgentEngine> engine;
    // In publishing order, from the end of the constructor on. Events published while the kit is
    // still being built are not in it.
    QList<BusEvent> events;

    // Without tools the registry stays null and the engine is given that null pointer, so
    // addTool() may be called only on a kit built with true.
    explicit EngineKit(bool withTools = false)
    {
        // Set before the settings object is created, so it is already in place for anything the
        // constructor reads. The variable belongs to the whole process: a second kit points it at
        // its own folder.
        qputenv("VORLIX_SETTINGS_INI", dir.filePath(QStringLiteral("settings.ini")).toUtf8());
        settings = std::make_unique<AppSettings>();
        settings->setSession(QStringLiteral("dummy-token"), QStringLiteral("refresh"), 7,
                             QStringLiteral("a@b.c"), QStringLiteral("A B"));
        settings->setCustomApiBaseUrlEnabled(true);
        // A loopback address, so a request built on this base URL does not leave the machine.
        settings->setApiBaseUrl(QStringLiteral("http://127.0.0.1:9"));
        permissions = std::make_unique<PermissionEngine>(ws.bus());
        tasks = std::make_unique<TaskManager>(ws.bus(), permissions.get(), ws.workspace(), &executor);
        if (withTools) {
            registryHooks = std::make_unique<HooksService>(ws.workspace());
            registry = std::make_unique<ToolRegistry>(permissions.get(), ws.bus(), ws.workspace());
            registry->setHooksService(registryHooks.get());
        }
        engine = std::make_unique<AgentEngine>(ws.bus(), registry.get(), tasks.get(),
                                               settings.get(), permissions.get());
        // The engine takes the task manager in its constructor, so the link in the other direction
        // can only be made afterwards.
        tasks->setAgentEngine(engine.get());
        engine->setWorkspace(ws.workspace());
        // A direct connection runs the lambda inside the emit, on the emitting thread. A test can
        // therefore read the events right after the call that published them, without spinning an
        // event loop.
        QObject::connect(ws.bus(), &EventBus::eventPublished, ws.bus(),
                         [this](const BusEvent &e) { events.append(e); }, Qt::DirectConnection);
    }
    ~EngineKit()
    {
        // The task manager outlives the engine by a few lines, so its pointer is cleared before
        // the engine goes.
        tasks->setAgentEngine(nullptr);
        // Waits for the hooks still running on the pool, which use the hooks service.
        engine.reset();
        // The registry holds a plain pointer to its hooks service and so goes before it.
        registry.reset();
        registryHooks.reset();
        hooks.reset();
        tasks.reset();
    }

    // An empty task id selects the events of all tasks. Repeated types stay in the list, so a test
    // can compare the exact sequence.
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

    // A tool of the registry that runs `execute`; the registry owns it.
    TestSupport::FakeTool *addTool(const QString &name, TestSupport::FakeTool::ExecuteFn execute = {})
    {
        // The plain pointer is taken before the move, since the unique_ptr is empty afterwards. It
        // stays usable for the test as long as the registry keeps the tool.
        auto tool = std::make_unique<TestSupport::FakeTool>(TestSupport::testToolDefinition(name),
                                                            std::move(execute));
        TestSupport::FakeTool *raw = tool.get();
        if (!registry->registerTool(std::move(tool)))
            qFatal("cannot register a test tool");
        return raw;
    }

    static QJsonObject cloudInput(const QString &conversationId = QString())
    {
        // The conversation key is left out when the id is empty, so the engine sees a missing key
        // and not an empty string.
        QJsonObject input{{"provider", "vorlix"}, {"prompt", "hello"}};
        if (!conversationId.isEmpty())
            input.insert("conversation_id", conversationId);
        return input;
    }

    // A hooks service with one bash hook per event: each copies its stdin (through jq) to
    // "<event>.json" in the kit's folder and prints its reply.
    std::unique_ptr<HooksService> hooks;
    // The keys of the table are event names and also the base names of the files: a key E gives
    // E.sh for the script and E.json for the input it received.
    void installHooks(const QHash<QString, QJsonObject> &replies)
    {
        QJsonObject table;
        for (auto it = replies.begin(); it != replies.end(); ++it) {
            const QString script = dir.filePath(it.key() + QStringLiteral(".sh"));
            const QString out = hookInputPath(it.key());
            QFile file(script);
            if (!file.open(QIODevice::WriteOnly))
                qFatal("cannot write a hook script");
            const QByteArray reply = QJsonDocument(it.value()).toJson(QJsonDocument::Compact);
            // The input goes to a .part file that is renamed only if jq succeeded, so a reader
            // finds either no file or a complete one. The reply is printed in either case. It sits
            // between single quotes in the script, so a reply must not contain that character.
            file.write("#!/bin/bash\njq -c . > '" + out.toUtf8() + ".part' && mv '"
                       + out.toUtf8() + ".part' '" + out.toUtf8() + "'\njq -n -c --argjson r '"
                       + reply + "' '$r'\n");
            file.close();
            // For a key E the entry is {"E": [{"command": "bash '<folder>/E.sh'"}]}. The quotes
            // keep a folder name with spaces in one argument.
            table.insert(it.key(),
                         QJsonArray{QJsonObject{{"command", QStringLiteral("bash '%1'").arg(script)}}});
        }
        const QString path = dir.filePath(QStringLiteral("hooks.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write hooks.json");
        file.write(QJsonDocument(QJsonObject{{"hooks", table}}).toJson());
        file.close();
        hooks = std::make_unique<HooksService>(ws.workspace());
        hooks->loadFile(path);
        // Only the engine gets this service; the registry keeps the one from the constructor. The
        // engine holds a plain pointer, which is why the destructor resets the engine first.
        engine->setHooksService(hooks.get());
    }
    QString hookInputPath(const QString &event) const
    {
        return dir.filePath(event + QStringLiteral(".json"));
    }
    // What the hook of this event was given, or an empty object before it ran.
    QJsonObject hookInput(const QString &event) const
    {
        QFile file(hookInputPath(event));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Text that is not a JSON object also ends up as an empty object, so an empty result alone
        // does not prove that the hook never ran.
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    static QJsonObject scriptedInput(const QJsonArray &plan = {QJsonObject{{"tool", "Read"}}})
    {
        return QJsonObject{{"provider", "scripted"}, {"plan", plan}, {"prompt", "hello"}};
    }
};

inline QStringList sortedKeys(const QJsonObject &o)
{
    QStringList keys = o.keys();
    keys.sort();
    return keys;
}

// A model answer asking for these tool calls.
inline ModelResponse toolCallsAnswer(const QList<ModelToolCall> &calls)
{
    ModelResponse r;
    r.ok = true;
    r.toolCalls = calls;
    return r;
}

// A fake in place of the scripted provider; the engine owns it.
inline FakeModelProvider *installFake(EngineKit &kit)
{
    auto *fake = new FakeModelProvider;
    // The unique_ptr takes over the object, and the returned plain pointer is for scripting the
    // fake while the engine still holds it.
    AgentEngineTestAccess::setScriptedProvider(*kit.engine, std::unique_ptr<IModelProvider>(fake));
    return fake;
}
