/*
 * Exercises the pair of tools through which an agent lists or describes namespaced tools and then
 * calls one of them. Calls to the "vorlix" namespace go to tools held by the ToolRegistry, while
 * other namespaces go to servers behind an McpManager. Two managers over fake servers are started
 * once and shared, whereas tests build their own registries on the shared permission engine.
 * init() resets the preferences and the network grant, and registryWith() grants it again by
 * default. A registry must be destroyed before a manager that its tools point to.
 */
#include "../../mcp/McpFakeServer.h"
#include "support/PipelineTestTools.h"
#include "support/TestSupport.h"

#include "agent/PermissionEngine.h"
#include "agent/tools/AgentGetMcpToolsTool.h"
#include "agent/tools/AgentMcpTool.h"
#include "agent/tools/AgentTools.h"
#include "agent/tools/NativeDynamicTools.h"
#include "core/EventBus.h"
#include "mcp/McpManager.h"
#include "settings/AppSettings.h"
#include "tools/ToolRegistry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace TestSupport;

namespace {

// Compared as a whole with the text in the native entry, so a change of wording there has to be
// repeated here.
const QString kInstructions = QStringLiteral(
    "Native Vorlix tools for this session. These are highly recommended and useful tools that you "
    "should use when the right situation arises. Don't be afraid to look at one if it seems "
    "relevant, even if you don't end up using it. You MUST read the tool schemas before calling "
    "them.");

// Builds the smallest usable tool record. The schema asks for an object and nothing more, so a
// call may carry whatever arguments a test needs. tool("fail"), for instance, is described as
// "Tool fail".
QJsonObject tool(const QString &name)
{
    return {{QStringLiteral("name"), name},
            {QStringLiteral("description"), QStringLiteral("Tool %1").arg(name)},
            {QStringLiteral("inputSchema"), QJsonObject{{QStringLiteral("type"), QStringLiteral("object")}}}};
}

// A server shaped like the ones users run, with the fake's three tools.
QJsonObject serverScript(const QString &rawLog = QString())
{
    // The three tools serve different tests: "echo" answers with its message, "echo_args" shows
    // which arguments arrived, and "fail" turns its message into an error. Their number is the
    // toolCount of 3 that listing() expects for a server.
    QJsonObject script{{QStringLiteral("lines_only"), true},
                       {QStringLiteral("tools"),
                        QJsonArray{McpFakeServer::echoTool(), tool(QStringLiteral("echo_args")),
                                   tool(QStringLiteral("fail"))}}};
    // Logging is on only when a path is given. The "docs" server of m_calls is the one that gets
    // it, so listing traffic does not mix into the log.
    if (!rawLog.isEmpty())
        script.insert(QStringLiteral("raw_log"), rawLog);
    return script;
}

// Keeps the order of the listing, which matters because the native entry has to come first. Data
// without a "namespaces" array gives an empty list.
QStringList namespacesOf(const QJsonObject &listing)
{
    QStringList names;
    for (const QJsonValue &entry : listing.value(QLatin1String("namespaces")).toArray())
        names.append(entry.toObject().value(QLatin1String("namespace")).toString());
    return names;
}

} // namespace

class TestDynamicTools : public QObject
{
    Q_OBJECT

private:
    // Declared first and so destroyed last: the settings file, the files of the fake servers and
    // the raw log live in this directory while the members below are still in use.
    QTemporaryDir m_dir;
    std::unique_ptr<AppSettings> m_settings;
    // The permission engine and the registries hold the address of this bus, so it is declared
    // ahead of the engine.
    EventBus m_bus;
    std::unique_ptr<PermissionEngine> m_permissions;
    // "docs", "tools-x" and a user server named "vorlix".
    std::unique_ptr<McpManager> m_listing;
    // "docs" and "locked", which needs authentication.
    std::unique_ptr<McpManager> m_calls;

    QString rawLog() const { return m_dir.filePath(QStringLiteral("docs-raw.log")); }

    McpServerConfig fake(const QString &name, const QJsonObject &script) const
    {
        return McpFakeServer::config(m_dir.path(), name, script);
    }

    // Writes the configs with one manager and loads them with a second, so the servers take the
    // path through the saved configuration. Returns null when the reload does not finish in time;
    // callers must check for that.
    std::unique_ptr<McpManager> startManager(const QList<McpServerConfig> &configs, int timeoutMs = 20000)
    {
        QString error;
        if (!McpManager().saveUserConfigs(configs, &error))
            qWarning("cannot save mcp.json: %s", qPrintable(error));
        auto manager = std::make_unique<McpManager>();
        // The spy is connected before reload(), so a signal sent early is not missed.
        QSignalSpy finished(manager.get(), &McpManager::reloadFinished);
        manager->reload();
        if (!waitForSignals(finished, 1, timeoutMs))
            return {};
        return manager;
    }

    // A registry with the dynamic tools over `manager` and "network.access" granted.
    std::unique_ptr<ToolRegistry> registryWith(McpManager *manager, bool grantNetwork = true)
    {
        // The tools receive a raw pointer to the registry that owns them. That works because the
        // registry lives on the heap: returning the unique_ptr moves the ownership and leaves the
        // address as it was.
        auto registry = std::make_unique<ToolRegistry>(m_permissions.get(), &m_bus, nullptr);
        registry->registerTool(std::make_unique<AgentGetMcpToolsTool>(manager, registry.get()));
        registry->registerTool(std::make_unique<AgentMcpTool>(manager, registry.get()));
        // The listing tool is registered as "GetMcpTools"; the alias makes it reachable under the
        // second name too.
        registry->registerAlias(QStringLiteral("GetDynamicTools"), QStringLiteral("GetMcpTools"));
        // The grant goes to the shared engine and outlasts this registry. init() revokes it, so
        // one test's grant does not carry over into the next.
        if (grantNetwork)
            m_permissions->grant(QStringLiteral("network.access"), QStringLiteral("session"));
        return registry;
    }

    // Goes through the registry, so permissions, the timeout and the host's ids in `options` apply
    // as they do for an agent's call.
    ToolResult call(ToolRegistry &registry, const QJsonObject &arguments,
                    const ToolInvokeOptions &options = ToolInvokeOptions())
    {
        return registry.invoke(QStringLiteral("CallDynamicTool"), arguments, options);
    }

    // Runs the listing tool without a registry around it, so a null manager and a null registry
    // can be tried independently. A failure is merely logged and the data returned all the same;
    // the comparison in the test then decides.
    static QJsonObject listWith(McpManager *manager, ToolRegistry *registry, const QJsonObject &arguments)
    {
        AgentGetMcpToolsTool getTools(manager, registry);
        const ToolResult result = getTools.execute(arguments, ToolExecutionContext());
        if (!result.ok || result.status != 200)
            qWarning("GetMcpTools failed: %s", qPrintable(result.errorMessage));
        return result.data;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Set before the settings, the permission engine and the managers are created, so that
        // they start from the temporary directory.
        qputenv("VORLIX_SETTINGS_INI", m_dir.filePath(QStringLiteral("settings.ini")).toUtf8());
        m_settings = std::make_unique<AppSettings>();
        m_permissions = std::make_unique<PermissionEngine>(&m_bus);
        m_listing = startManager({fake(QStringLiteral("docs"), serverScript()),
                                  fake(QStringLiteral("tools-x"), serverScript()),
                                  fake(QStringLiteral("vorlix"), serverScript())});
        QVERIFY(m_listing);
        // The message text matters later: needsAuthServerAsks() expects exactly "401 Unauthorized"
        // back as the error of the call.
        const QJsonObject unauthorized{{QStringLiteral("code"), -32001},
                                       {QStringLiteral("message"), QStringLiteral("401 Unauthorized")}};
        QJsonObject locked = serverScript();
        locked.insert(QStringLiteral("initialize_error"), unauthorized);
        // This "docs" server writes its raw log, which targetArguments() searches for keys that
        // must not leave the host.
        m_calls = startManager({fake(QStringLiteral("docs"), serverScript(rawLog())),
                                fake(QStringLiteral("locked"), locked)});
        QVERIFY(m_calls);
        // Checks the start state here, because a server that failed to start would otherwise show
        // up as puzzling errors in many later tests. "locked" must be waiting for authentication
        // and the rest must be ready.
        for (const McpServerSnapshot &s : m_calls->snapshots())
            QVERIFY2(s.name == u"locked" ? s.status == u"needsAuth" : s.status == u"ready",
                     qPrintable(s.name + QLatin1Char(' ') + s.status + QLatin1Char(' ') + s.error));
    }

    void cleanupTestCase()
    {
        // The managers go before the settings, and the variable is unset last, when no object of
        // this test remains that was created under it.
        m_calls.reset();
        m_listing.reset();
        m_settings.reset();
        qunsetenv("VORLIX_SETTINGS_INI");
    }

    void init()
    {
        // Qt Test calls init() before each data row as well, so a row can't inherit the allowlist
        // of the row before. The empty list restricts nothing: calls to "docs" succeed with it.
        m_settings->setPreference(QStringLiteral("mcp_allowlist"), QStringList());
        m_settings->setPreference(QStringLiteral("wait_for_mcp_auth"), true);
        m_permissions->revoke(QStringLiteral("network.access"));
    }

    void registration()
    {
        // A registry filled by registerAgentTools(), to show that the family registers both tools
        // itself. The helper registryWith() registers them by hand and could not prove that.
        ToolRegistry family(nullptr, &m_bus, nullptr);
        AgentToolDeps deps;
        deps.mcpManager = m_listing.get();
        registerAgentTools(&family, deps);
        // The cast checks the class behind the name, so another tool registered under the same
        // name would fail here.
        QVERIFY(dynamic_cast<AgentGetMcpToolsTool *>(family.find(QStringLiteral("GetDynamicTools")).get()));
        QVERIFY(dynamic_cast<AgentMcpTool *>(family.find(QStringLiteral("CallDynamicTool")).get()));
        // The native entry describes through the registry the tool was registered in.
        const ToolResult listed = family.invoke(QStringLiteral("GetDynamicTools"), {{"pattern", "vorlix"}});
        QCOMPARE(namespacesOf(listed.data), QStringList{"vorlix"});

        // The definitions do not depend on a server, so a null manager will do, and the grant is
        // left out because nothing is called.
        auto registry = registryWith(nullptr, false);
        const ToolDefinition get = registry->definition(QStringLiteral("GetDynamicTools"));
        // Looking up the alias yields the definition of the tool behind it, under the tool's own
        // name.
        QCOMPARE(get.name, QStringLiteral("GetMcpTools"));
        QCOMPARE(get.category, QStringLiteral("mcp"));
        // Listing needs no permission. The call below needs "network.access", which is why
        // registryWith() grants it for the call tests.
        QVERIFY(get.requiredPermissions.isEmpty());
        QCOMPARE(get.defaultTimeoutMs, 5000);
        QVERIFY(!get.supportsCancellation);
        const ToolDefinition callDef = registry->definition(QStringLiteral("CallDynamicTool"));
        QCOMPARE(callDef.name, QStringLiteral("CallDynamicTool"));
        QCOMPARE(callDef.category, QStringLiteral("mcp"));
        QCOMPARE(callDef.requiredPermissions, QStringList{QStringLiteral("network.access")});
        QCOMPARE(callDef.defaultTimeoutMs, 60000);
        QVERIFY(callDef.supportsCancellation);
    }

    void listing_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<bool>("withManager");
        QTest::addColumn<QStringList>("expected");

        // After the first name the list must be in sorted order, since listing() sorts what
        // follows the native entry before it compares.
        const QStringList all{"vorlix", "docs", "tools-x"};
        QTest::newRow("no arguments") << QJsonObject() << true << all;
        // The pattern ignores case: "VORLIX" finds "vorlix", while "docs" and "tools-x" drop out.
        QTest::newRow("pattern VORLIX") << QJsonObject{{"pattern", "VORLIX"}} << true << QStringList{"vorlix"};
        QTest::newRow("pattern docs, namespace x")
            << QJsonObject{{"pattern", "docs"}, {"namespace", "x"}} << true << QStringList{"docs"};
        QTest::newRow("pattern docs") << QJsonObject{{"pattern", "docs"}} << true << QStringList{"vorlix", "docs"};
        QTest::newRow("namespace tools") << QJsonObject{{"namespace", "tools"}} << true
                                         << QStringList{"vorlix", "tools-x"};
        QTest::newRow("namespace vorlix") << QJsonObject{{"namespace", "vorlix"}} << true << QStringList{"vorlix"};
        // "[" is no valid expression: a plain substring, which no server name holds.
        QTest::newRow("invalid pattern") << QJsonObject{{"pattern", "["}, {"namespace", "x"}} << true
                                         << QStringList();
        QTest::newRow("pattern only a tool name") << QJsonObject{{"pattern", "echo_args"}} << true
                                                  << QStringList{"vorlix"};
        QTest::newRow("no manager") << QJsonObject() << false << QStringList{"vorlix"};
        // A tool name alone does not ask for a description; the full listing is returned.
        QTest::newRow("toolName without namespace") << QJsonObject{{"toolName", "echo"}} << true << all;
        // A pattern that is no string counts as absent and is not converted to "5".
        QTest::newRow("non-string pattern") << QJsonObject{{"pattern", 5}} << true << all;
    }

    void listing()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(bool, withManager);
        QFETCH(QStringList, expected);
        McpManager *manager = withManager ? m_listing.get() : nullptr;
        // No registry is passed, so the native entry has to be complete from its built-in
        // descriptions.
        const QJsonObject data = listWith(manager, nullptr, arguments);
        QStringList names = namespacesOf(data);
        // The manager's order is its own; the native entry always leads.
        if (names.size() > 1) {
            // Sorts everything but the first name, so a native entry in the wrong place still
            // fails the comparison.
            QStringList rest = names.mid(1);
            rest.sort();
            names = names.mid(0, 1) + rest;
        }
        if (expected.size() > 1 && expected.first() != u"vorlix")
            expected.sort();
        QCOMPARE(names, expected);

        const QJsonObject status = data.value(QLatin1String("namespaceStatus")).toObject();
        // There must be one status for each listed namespace. An entry filtered out of the listing
        // may not leave its status behind.
        QCOMPARE(status.keys().size(), expected.size());
        if (expected.contains(QStringLiteral("vorlix"))) {
            QCOMPARE(status.value(QLatin1String("vorlix")).toString(), QStringLiteral("ready"));
            const QJsonObject native = data.value(QLatin1String("namespaces")).toArray().at(0).toObject();
            QCOMPARE(native.value(QLatin1String("serverName")).toString(), QStringLiteral("vorlix"));
            QCOMPARE(native.value(QLatin1String("status")).toString(), QStringLiteral("ready"));
            QCOMPARE(native.value(QLatin1String("needsAuth")), QJsonValue(false));
            // The error is an empty string, not a missing key, which is why the value is compared
            // and not just read as text.
            QCOMPARE(native.value(QLatin1String("error")), QJsonValue(QString()));
            QCOMPARE(native.value(QLatin1String("toolCount")).toInt(), 3);
            QCOMPARE(native.value(QLatin1String("namespaceUseInstructions")).toString(), kInstructions);
            QStringList tools;
            for (const QJsonValue &t : native.value(QLatin1String("tools")).toArray())
                tools.append(t.toObject().value(QLatin1String("name")).toString());
            // The order is fixed as well as the names; nativeDescriptionsTrackTheRegistry() reads
            // these tools by index.
            QCOMPARE(tools, (QStringList{"CreateGoal", "UpdateGoal", "GenerateImage"}));
            // The user's own "vorlix" server is hidden, not merged.
            QVERIFY(!native.contains(QLatin1String("instructions")));
        }
        for (const QJsonValue &entry : data.value(QLatin1String("namespaces")).toArray()) {
            const QJsonObject o = entry.toObject();
            if (o.value(QLatin1String("namespace")).toString() == u"vorlix")
                continue;
            // Without the native entry, what remains are fake servers, each with the three tools
            // of serverScript().
            QCOMPARE(o.value(QLatin1String("status")).toString(), QStringLiteral("ready"));
            QCOMPARE(o.value(QLatin1String("toolCount")).toInt(), 3);
        }
    }

    void describe_data()
    {
        QTest::addColumn<QString>("ns");
        QTest::addColumn<QString>("toolName");
        QTest::addColumn<bool>("withManager");
        QTest::addColumn<bool>("withFakeGoal");
        QTest::addColumn<QJsonObject>("expected");

        // Taken from the fake itself, so the expected description and schema follow any change
        // made to it.
        const QJsonObject echo = McpFakeServer::echoTool();
        // A server's tool is described without a "name" key, while the native rows below carry
        // both "toolName" and "name".
        QTest::newRow("mcp tool") << "docs" << "echo" << true << false
                                  << QJsonObject{{"namespace", "docs"},
                                                 {"toolName", "echo"},
                                                 {"description", echo.value("description")},
                                                 {"inputSchema", echo.value("inputSchema")}};
        QTest::newRow("unknown mcp tool") << "docs" << "nope" << true << false
                                          << QJsonObject{{"error", "tool_not_found"}};
        // The native namespace is matched by exact case. "Vorlix" is therefore looked up among the
        // servers, where it does not exist.
        QTest::newRow("other case is mcp") << "Vorlix" << "x" << true << false
                                           << QJsonObject{{"error", "namespace_not_found"}};
        QTest::newRow("no manager") << "docs" << "echo" << false << false
                                    << QJsonObject{{"error", "MCP manager unavailable."}};
        // The native tool is found regardless of case, and both name keys repeat the caller's
        // spelling. The description and the empty schema come from the registered fake, not from
        // the built-in text.
        QTest::newRow("registered native tool") << "vorlix" << "creategoal" << true << true
                                                << QJsonObject{{"namespace", "vorlix"},
                                                               {"toolName", "creategoal"},
                                                               {"name", "creategoal"},
                                                               {"description", "Test tool CreateGoal"},
                                                               {"inputSchema", QJsonObject()}};
        // Nothing is registered under this name here, so the built-in description and schema are
        // returned.
        QTest::newRow("built-in native tool")
            << "vorlix" << "CreateGoal" << true << false
            << QJsonObject{{"namespace", "vorlix"},
                           {"toolName", "CreateGoal"},
                           {"name", "CreateGoal"},
                           {"description", "Create a long-running goal. Only use this tool when explicitly "
                                           "requested by the user; NEVER use this tool for ordinary tasks."},
                           {"inputSchema",
                            QJsonObject{{"type", "object"},
                                        {"required", QJsonArray{"objective"}},
                                        {"properties",
                                         QJsonObject{{"objective", QJsonObject{{"type", "string"},
                                                                               {"minLength", 1}}}}}}}};
        // Neither a manager nor a registry is present in this row, so describing a native tool can
        // depend on neither.
        QTest::newRow("built-in image tool")
            << "vorlix" << "GenerateImage" << false << false
            << QJsonObject{{"namespace", "vorlix"},
                           {"toolName", "GenerateImage"},
                           {"name", "GenerateImage"},
                           {"description", "Generate an image file from a text description. Only when the "
                                           "user explicitly asks for an image."},
                           {"inputSchema",
                            QJsonObject{{"type", "object"},
                                        {"required", QJsonArray{"description"}},
                                        {"properties",
                                         QJsonObject{{"description", QJsonObject{{"type", "string"}}},
                                                     {"filename", QJsonObject{{"type", "string"}}},
                                                     {"aspect_ratio",
                                                      QJsonObject{{"type", "string"},
                                                                  {"enum", QJsonArray{"1:1", "4:3", "3:4",
                                                                                      "16:9", "9:16"}}}}}}}}};
        // Registered, but outside the native namespace.
        QTest::newRow("registered Shell") << "vorlix" << "Shell" << true << true
                                          << QJsonObject{{"error", "tool_not_found"}};
        QTest::newRow("unknown native") << "vorlix" << "Nope" << false << false
                                        << QJsonObject{{"error", "tool_not_found"}};
    }

    void describe()
    {
        QFETCH(QString, ns);
        QFETCH(QString, toolName);
        QFETCH(bool, withManager);
        QFETCH(bool, withFakeGoal);
        QFETCH(QJsonObject, expected);
        ToolRegistry registry(nullptr, &m_bus, nullptr);
        if (withFakeGoal) {
            // Both tools are registered whenever the flag is set. The "Shell" row thus fails for
            // its name being outside the namespace, not for the tool being absent.
            QVERIFY(registry.registerTool(makeEchoTool(testToolDefinition(QStringLiteral("CreateGoal")))));
            QVERIFY(registry.registerTool(FakeTool::named(QStringLiteral("Shell"))));
        }
        // Without the fake, "built-in" rows run with and without a registry alike.
        ToolRegistry *reg = withFakeGoal || withManager ? &registry : nullptr;
        const QJsonObject data = listWith(withManager ? m_listing.get() : nullptr, reg,
                                          {{"namespace", ns}, {"toolName", toolName}});
        // Compares whole objects, so a key that is added by mistake fails just as a missing one
        // does.
        QCOMPARE(data, expected);
    }

    void nativeDescriptionsTrackTheRegistry()
    {
        ToolRegistry registry(nullptr, &m_bus, nullptr);
        // Only one of the three native tools is registered, which lets the checks below see both
        // sources in a single snapshot.
        QVERIFY(registry.registerTool(makeEchoTool(testToolDefinition(QStringLiteral("UpdateGoal")))));
        const QJsonObject native = toolNamespaceSnapshot(&registry);
        const QJsonArray tools = native.value(QLatin1String("tools")).toArray();
        // Index 1 is "UpdateGoal" in the fixed order. Its text comes from the registry, while
        // "CreateGoal" at index 0 keeps the built-in one: the source is chosen tool by tool.
        QCOMPARE(tools.at(1).toObject().value(QLatin1String("description")).toString(),
                 QStringLiteral("Test tool UpdateGoal"));
        QVERIFY(tools.at(0).toObject().value(QLatin1String("description")).toString()
                    .startsWith(QStringLiteral("Create a long-running goal.")));
    }

    void callRefusals_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<bool>("withManager");
        QTest::addColumn<QStringList>("allowlist");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        const QJsonObject args{{"message", "hi"}};
        QTest::newRow("empty namespace") << QJsonObject{{"namespace", ""}, {"toolName", "echo"}, {"arguments", args}}
                                         << true << QStringList() << 400 << "invalid_input"
                                         << "namespace and toolName are required";
        // An empty string does not give way to "name", although a missing or non-string "toolName"
        // does, as nameAloneNamesTheTool() shows.
        QTest::newRow("empty toolName, name set")
            << QJsonObject{{"namespace", "docs"}, {"toolName", ""}, {"name", "echo"}, {"arguments", args}}
            << true << QStringList() << 400 << "invalid_input" << "namespace and toolName are required";
        // The arguments are complete, so the refusal can only be due to the absent manager.
        QTest::newRow("no manager") << QJsonObject{{"namespace", "docs"}, {"toolName", "echo"}, {"arguments", args}}
                                    << false << QStringList() << 501 << "mcp_unavailable"
                                    << "MCP manager unavailable";
        // The network permission is granted and the server is ready, which leaves the allowlist as
        // the cause: "docs" does not match "other-*".
        QTest::newRow("outside allowlist")
            << QJsonObject{{"namespace", "docs"}, {"toolName", "echo"}, {"arguments", args}} << true
            << QStringList{"other-*"} << 403 << "mcp_not_allowlisted" << "MCP namespace is outside the allowlist.";
        // "CreateGoal" is a native name, but the capital letter sends the call to the servers.
        // None is called "Vorlix", and as wait_for_mcp_auth is on, the answer is a request to wait
        // and not a plain failure.
        QTest::newRow("other case is mcp")
            << QJsonObject{{"namespace", "Vorlix"}, {"toolName", "CreateGoal"}, {"arguments", args}} << true
            << QStringList() << 403 << "permission_requires_ask" << "Waiting for MCP authentication/ready state.";
    }

    void callRefusals()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(bool, withManager);
        QFETCH(QStringList, allowlist);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        // Set after init() has cleared the list, and cleared again by init() before the next row.
        m_settings->setPreference(QStringLiteral("mcp_allowlist"), allowlist);
        auto registry = registryWith(withManager ? m_calls.get() : nullptr);
        const ToolResult result = call(*registry, arguments);
        QVERIFY(!result.ok);
        QCOMPARE(result.status, status);
        QCOMPARE(result.errorCode, code);
        QCOMPARE(result.errorMessage, message);
    }

    void needsAuthServerAsks()
    {
        // The grant of "network.access" is in place, so this 403 stems from the state of the
        // server and not from the permission check of the registry.
        auto registry = registryWith(m_calls.get());
        const ToolResult result = call(*registry, {{"namespace", "locked"}, {"toolName", "echo"},
                                                   {"arguments", QJsonObject{{"message", "hi"}}}});
        QCOMPARE(result.status, 403);
        QCOMPARE(result.errorCode, QStringLiteral("permission_requires_ask"));
        // The error of the server's failed initialisation is passed on, while the "message" in the
        // data holds a fixed hint for the user.
        QCOMPARE(result.errorMessage, QStringLiteral("401 Unauthorized"));
        QCOMPARE(result.data, (QJsonObject{{"permission", "network.access"},
                                           {"interaction", "mcp_auth"},
                                           {"title", "MCP authentication required"},
                                           {"namespace", "locked"},
                                           {"server", "locked"},
                                           {"mcp_tool", "echo"},
                                           {"status", "needsAuth"},
                                           {"message", "Authenticate this MCP namespace in Settings, then retry the tool."},
                                           {"error", "401 Unauthorized"}}));
    }

    void startingServer()
    {
        auto slow = std::make_unique<McpManager>();
        QString error;
        QVERIFY2(McpManager().saveUserConfigs({fake(QStringLiteral("slow"),
                                                    [&] {
                                                        QJsonObject s = serverScript();
                                                        // The server would answer after 30 seconds, far
                                                        // longer than the calls below are expected to take,
                                                        // so it is still starting for both of them.
                                                        s.insert(QStringLiteral("init_delay_ms"), 30000);
                                                        return s;
                                                    }())},
                                              &error),
                 qPrintable(error));
        // Waits for the start of the reload and not for its end, because the test needs the state
        // in between.
        QSignalSpy started(slow.get(), &McpManager::reloadStarted);
        slow->reload();
        QVERIFY(waitForSignals(started));
        QVERIFY(slow->isReloading());
        auto registry = registryWith(slow.get());
        const QJsonObject arguments{{"namespace", "slow"}, {"toolName", "echo"},
                                    {"arguments", QJsonObject{{"message", "hi"}}}};

        // init() has set wait_for_mcp_auth to true, so a server that is not ready yet leads to a
        // question instead of an error.
        const ToolResult waiting = call(*registry, arguments);
        QCOMPARE(waiting.status, 403);
        QCOMPARE(waiting.errorCode, QStringLiteral("permission_requires_ask"));
        QCOMPARE(waiting.errorMessage, QStringLiteral("Waiting for MCP authentication/ready state."));
        QCOMPARE(waiting.data.value("interaction").toString(), QStringLiteral("mcp_auth"));
        QCOMPARE(waiting.data.value("message").toString(),
                 QStringLiteral("MCP namespace is not ready \u2014 open Settings \u2192 MCP to authenticate."));
        QVERIFY(!waiting.data.contains(QLatin1String("error")));
        // needsAuthServerAsks() gets nine keys. A server that is merely starting has reported no
        // error, so "error" is left out and eight remain.
        QCOMPARE(waiting.data.size(), 8);

        // With waiting turned off the same call is no longer held back for a question. It reaches
        // the manager, whose refusal comes back as a 502.
        m_settings->setPreference(QStringLiteral("wait_for_mcp_auth"), false);
        const ToolResult failed = call(*registry, arguments);
        QCOMPARE(failed.status, 502);
        QCOMPARE(failed.errorCode, QStringLiteral("mcp_call_failed"));
        QCOMPARE(failed.errorMessage, QStringLiteral("MCP servers are still starting"));
        // The tools in the registry point to the manager, so the registry is destroyed first.
        registry.reset();
        slow.reset();
    }

    void echoPassesThrough()
    {
        auto registry = registryWith(m_calls.get());
        const ToolResult result = call(*registry, {{"namespace", "docs"}, {"toolName", "echo"},
                                                   {"arguments", QJsonObject{{"message", "hi"}}}});
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        QCOMPARE(result.status, 200);
        // The server's own result is nested under "result" beside an "ok" flag, and its content is
        // not unpacked.
        QCOMPARE(result.data.value("ok"), QJsonValue(true));
        QCOMPARE(result.data.value("result").toObject(),
                 (QJsonObject{{"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "Echo: hi"}}}}}));
    }

    // The registry's schema wants "toolName"; a direct caller may name the tool "name".
    void nameAloneNamesTheTool()
    {
        // No registry is needed, since "docs" is a server's namespace. Calling execute() directly
        // also avoids the schema check that would refuse a call without "toolName".
        AgentMcpTool tool(m_calls.get(), nullptr);
        const ToolResult result = tool.execute({{"namespace", "docs"}, {"name", "echo"},
                                                {"arguments", QJsonObject{{"message", "hi"}}}},
                                               ToolExecutionContext());
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        QCOMPARE(McpFakeServer::echoText(result.data), QStringLiteral("Echo: hi"));
        // A "toolName" that is no string gives way to "name" too.
        const ToolResult numeric = tool.execute({{"namespace", "docs"}, {"toolName", 7}, {"name", "echo"},
                                                 {"message", "fallback"}},
                                                ToolExecutionContext());
        // There is no "arguments" object in this call, so the remaining top-level "message" is
        // delivered as the argument.
        QCOMPARE(McpFakeServer::echoText(numeric.data), QStringLiteral("Echo: fallback"));
    }

    void targetArguments_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QJsonObject>("delivered");

        // Keys that belong to the host are removed even inside "arguments": of "a",
        // "_conversation_id" and "_task_id" just "a" arrives.
        QTest::newRow("arguments object")
            << QJsonObject{{"namespace", "docs"}, {"toolName", "echo_args"},
                           {"arguments", QJsonObject{{"a", 1}, {"_conversation_id", "forged"}, {"_task_id", "t"}}}}
            << QJsonObject{{"a", 1}};
        // An empty "arguments" object falls back to the top-level keys, minus those that route or
        // describe the call. Of everything given here, "extra" alone is left.
        QTest::newRow("empty arguments: fallback copy")
            << QJsonObject{{"namespace", "docs"}, {"toolName", "echo_args"}, {"arguments", QJsonObject()},
                           {"extra", "kept"}, {"tool_name", "x"}, {"name", "y"}, {"server_identifier", "s"},
                           {"tool_call_id", "c"}, {"mcpDetails", QJsonObject{{"description", "d"}}},
                           {"_host_user_approved", true}, {"_tool_call_id", "forged"}}
            << QJsonObject{{"extra", "kept"}};
    }

    void targetArguments()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(QJsonObject, delivered);
        // The fake holds its log open: read only what this call adds.
        const qsizetype before = McpFakeServer::readFile(rawLog()).size();
        auto registry = registryWith(m_calls.get());
        ToolInvokeOptions options;
        // These are genuine values from the host, unlike the forged ones in the rows. The search
        // of the log for "conv-1" shows that they are not sent to the server either.
        options.conversationId = QStringLiteral("conv-1");
        options.taskId = QStringLiteral("task-1");
        options.toolCallId = QStringLiteral("call-1");
        options.hostUserApproved = true;
        const ToolResult result = call(*registry, arguments, options);
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        const QString text = McpFakeServer::echoText(result.data);
        // "echo_args" answers with the arguments it received as JSON text, so this compares what
        // arrived at the server and not what the tool meant to send.
        QCOMPARE(QJsonDocument::fromJson(text.toUtf8()).object(), delivered);
        const QByteArray raw = McpFakeServer::readFile(rawLog()).mid(before);
        // Makes sure that the slice of the log holds this call. On an empty slice the searches
        // below would succeed without proving anything.
        QVERIFY(raw.contains("echo_args"));
        for (const char *key : {"_conversation_id", "_task_id", "_tool_call_id", "_host_user_approved",
                                "conv-1", "server_identifier", "mcpDetails"})
            QVERIFY2(!raw.contains(key), key);
    }

    void callErrors_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("asks");

        QTest::newRow("Unauthorized") << "Unauthorized" << true;
        // The text decides, as the server reports no status of its own through "fail": a
        // standalone 401 is enough to ask for authentication.
        QTest::newRow("SSE 401") << "MCP SSE HTTP 401: nope" << true;
        QTest::newRow("Authorization") << "Authorization required" << true;
        // Near misses: "author" is the beginning of "Authorization", and "14013" contains the
        // digits 401. Neither may be taken for an authentication error, so a simple substring
        // search would not do.
        QTest::newRow("author") << "author not found" << false;
        QTest::newRow("connection refused") << "connection refused" << false;
        QTest::newRow("14013") << "row 14013" << false;
    }

    void callErrors()
    {
        QFETCH(QString, error);
        QFETCH(bool, asks);
        auto registry = registryWith(m_calls.get());
        // "fail" reports the given message as its error, which lets each row choose the text that
        // is classified.
        const ToolResult result = call(*registry, {{"namespace", "docs"}, {"toolName", "fail"},
                                                   {"arguments", QJsonObject{{"message", error}}}});
        QVERIFY(!result.ok);
        QCOMPARE(result.errorMessage, error);
        if (asks) {
            QCOMPARE(result.status, 403);
            QCOMPARE(result.errorCode, QStringLiteral("permission_requires_ask"));
            QCOMPARE(result.data.value("interaction").toString(), QStringLiteral("mcp_auth"));
            QCOMPARE(result.data.value("mcp_tool").toString(), QStringLiteral("fail"));
            // Here the server's text fills both "message" and "error". A server that never got
            // ready has a fixed hint in "message" instead.
            QCOMPARE(result.data.value("message").toString(), error);
            QCOMPARE(result.data.value("error").toString(), error);
        } else {
            QCOMPARE(result.status, 502);
            QCOMPARE(result.errorCode, QStringLiteral("mcp_call_failed"));
        }
    }

    void nativeOutsideTheNamespace()
    {
        // Native calls do not go through a manager, so none is given.
        auto registry = registryWith(nullptr);
        // Counts runs of the tool, atomically so that it holds on whichever thread the registry
        // runs it.
        std::atomic<int> ran{0};
        QVERIFY(registry->registerTool(std::make_unique<FakeTool>(
            testToolDefinition(QStringLiteral("Shell")),
            [&ran](const QJsonObject &, const ToolExecutionContext &) {
                ++ran;
                return ToolResult::success({});
            })));
        const ToolResult result = call(*registry, {{"namespace", "vorlix"}, {"toolName", "Shell"},
                                                   {"arguments", QJsonObject{{"command", "ls"}}}});
        // The tool is registered and would run if called directly. The namespace offers just its
        // advertised names, so the answer is 404 and the counter must stay at zero.
        QCOMPARE(result.status, 404);
        QCOMPARE(result.errorCode, QStringLiteral("tool_not_found"));
        QCOMPARE(result.errorMessage, QStringLiteral("Unknown vorlix tool: Shell"));
        QCOMPARE(ran.load(), 0);
        // An advertised name the registry does not hold.
        const ToolResult missing = call(*registry, {{"namespace", "vorlix"}, {"toolName", "UpdateGoal"},
                                                    {"arguments", QJsonObject{{"status", "active"}}}});
        QCOMPARE(missing.status, 404);
        QCOMPARE(missing.errorMessage, QStringLiteral("Unknown vorlix tool: UpdateGoal"));
    }

    void nativeCallCarriesTheOuterCall()
    {
        auto registry = registryWith(nullptr);
        std::shared_ptr<CancellationToken> seen;
        qint64 seenDeadline = 0;
        auto echo = makeEchoTool(testToolDefinition(QStringLiteral("CreateGoal")));
        // Ownership moves into the registry further down. The plain pointer is there to replace
        // the body of the tool before that.
        FakeTool *raw = echo.get();
        // A second echo tool produces the reply, so the replacement below can record the context
        // and still return the usual echo of arguments and context.
        std::shared_ptr<FakeTool> base = makeEchoTool(testToolDefinition(QStringLiteral("x")));
        auto inner = [&seen, &seenDeadline, base](
                         const QJsonObject &arguments, const ToolExecutionContext &context) {
            seen = context.cancelToken;
            seenDeadline = context.deadlineMs;
            return base->execute(arguments, context);
        };
        raw->setExecute(inner);
        QVERIFY(registry->registerTool(std::move(echo)));

        ToolInvokeOptions options;
        options.cancelToken = std::make_shared<CancellationToken>();
        options.conversationId = QStringLiteral("conv-7");
        options.taskId = QStringLiteral("task-7");
        options.toolCallId = QStringLiteral("call-7");
        options.timeoutMs = 30000;
        // Taken before the call as the lower reference for the deadline check.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const ToolResult result = call(*registry, {{"namespace", "vorlix"}, {"toolName", "CreateGoal"},
                                                   {"arguments", QJsonObject{{"objective", "ship it"},
                                                                             {"_conversation_id", "forged"}}}},
                                       options);
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        const QJsonObject args = result.data.value("arguments").toObject();
        QCOMPARE(args.value("objective").toString(), QStringLiteral("ship it"));
        // In a native call the forged id is replaced by the real one from the options. A server's
        // tool, in contrast, receives no such key at all.
        QCOMPARE(args.value("_conversation_id").toString(), QStringLiteral("conv-7"));
        const QJsonObject ctx = result.data.value("context").toObject();
        QCOMPARE(ctx.value("conversation_id").toString(), QStringLiteral("conv-7"));
        QCOMPARE(ctx.value("task_id").toString(), QStringLiteral("task-7"));
        QCOMPARE(ctx.value("tool_call_id").toString(), QStringLiteral("call-7"));
        // Nobody approved the outer call, and the inner call must not claim otherwise.
        QCOMPARE(ctx.value("host_user_approved"), QJsonValue(false));
        // Compares the pointers: the inner call has to share the caller's token, since cancelling
        // the outer call would not reach a copy.
        QCOMPARE(seen, options.cancelToken);
        // No later than the outer call's own deadline.
        QVERIFY(seenDeadline > 0);
        // The upper bound counts from now and the lower from before the call, with 5 seconds of
        // slack. If the call takes 100 ms, a deadline between 25000 and 30100 ms after `before`
        // passes.
        QVERIFY2(seenDeadline <= QDateTime::currentMSecsSinceEpoch() + 30000
                     && seenDeadline >= before + 25000,
                 qPrintable(QString::number(seenDeadline - before)));
    }

    void nativeCallStopsWithTheOuterCall()
    {
        auto registry = registryWith(nullptr);
        auto started = std::make_shared<std::atomic<int>>(0);
        ToolDefinition slowDef = testToolDefinition(QStringLiteral("CreateGoal"));
        // Declared explicitly, because this test depends on the inner tool taking part in
        // cancellation.
        slowDef.supportsCancellation = true;
        SlowToolOptions slowOptions;
        // Longer than the 10 seconds allowed for the thread to end, so a tool that ignored the
        // token would fail the test and not just finish in time.
        slowOptions.maxMs = 20000;
        QVERIFY(registry->registerTool(makeSlowTool(slowDef, slowOptions, started)));
        ToolInvokeOptions options;
        options.cancelToken = std::make_shared<CancellationToken>();
        ToolResult result;
        // invoke() blocks until the tool ends, so it runs on a thread of its own while this one
        // cancels.
        std::unique_ptr<QThread> thread(QThread::create([&] {
            result = call(*registry, {{"namespace", "vorlix"}, {"toolName", "CreateGoal"},
                                      {"arguments", QJsonObject{{"objective", "x"}}}},
                          options);
        }));
        thread->start();
        // Cancelling before the inner tool has started could stop the call at an earlier point.
        // Waiting for the counter makes sure that a running tool is interrupted.
        QVERIFY(waitFor([&] { return started->load() > 0; }, 10000));
        options.cancelToken->requestCancel();
        // `result` is written by the other thread and may be read only after that thread has
        // ended.
        QVERIFY(thread->wait(10000));
        QCOMPARE(result.status, 499);
        QCOMPARE(result.errorCode, QStringLiteral("cancelled"));
    }

    void nativeCallKeepsItsOwnPermissions()
    {
        auto registry = registryWith(nullptr);
        // The inner tool needs "fs.write", which is not granted. The outer tool's "network.access"
        // must not stand in for it.
        QVERIFY(registry->registerTool(
            makeEchoTool(testToolDefinition(QStringLiteral("CreateGoal"), {}, {QStringLiteral("fs.write")}))));
        // The approval inside the arguments is a claim by the caller of the tool, so the first
        // call must still ask.
        const QJsonObject arguments{{"namespace", "vorlix"}, {"toolName", "CreateGoal"},
                                    {"arguments", QJsonObject{{"objective", "x"}, {"_host_user_approved", true}}}};
        const ToolResult asked = call(*registry, arguments);
        QCOMPARE(asked.status, 403);
        QCOMPARE(asked.errorCode, QStringLiteral("permission_requires_ask"));
        QCOMPARE(asked.data.value("permission").toString(), QStringLiteral("fs.write"));

        ToolInvokeOptions approved;
        // The same arguments now run, because the approval comes from the host through the options
        // and is passed on to the inner call.
        approved.hostUserApproved = true;
        const ToolResult ran = call(*registry, arguments, approved);
        QVERIFY2(ran.ok, qPrintable(ran.errorMessage));
        QCOMPARE(ran.data.value("context").toObject().value("host_user_approved"), QJsonValue(true));
    }

    // The published reference server, through the registry.
    void referenceServer()
    {
        const McpServerConfig config = McpFakeServer::referenceServerConfig();
        // An empty command means that there is no server to start, and the test is skipped rather
        // than failed.
        if (config.command.isEmpty())
            QSKIP("the test peers of tests/node are not installed (./dev.sh deps installs them)");
        // Allows 30 seconds instead of the default 20, as this starts a real server and not the
        // fake.
        std::unique_ptr<McpManager> manager = startManager({config}, 30000);
        QVERIFY(manager);
        auto registry = registryWith(manager.get());

        const ToolResult listed = registry->invoke(QStringLiteral("GetDynamicTools"), {{"pattern", "everything"}});
        QVERIFY(listed.ok);
        const QJsonArray namespaces = listed.data.value("namespaces").toArray();
        // The pattern does not match "vorlix", but as the only filter it leaves the native entry
        // in front, as in listing().
        QCOMPARE(namespacesOf(listed.data), (QStringList{"vorlix", "everything"}));
        const QJsonObject server = namespaces.at(1).toObject();
        QCOMPARE(server.value("status").toString(), QStringLiteral("ready"));
        // The number of tools is up to the reference server, so the test asks for some tools and
        // for "echo" among them, not for an exact count.
        QVERIFY(server.value("toolCount").toInt() > 0);
        bool hasEcho = false;
        for (const QJsonValue &t : server.value("tools").toArray())
            hasEcho = hasEcho || t.toObject().value("name").toString() == u"echo";
        QVERIFY(hasEcho);

        const ToolResult echoed = call(*registry, {{"namespace", "everything"}, {"toolName", "echo"},
                                                   {"arguments", QJsonObject{{"message", "hi"}}}});
        QVERIFY2(echoed.ok, qPrintable(echoed.errorMessage));
        QCOMPARE(echoed.status, 200);
        // Looks for the message within the reply, since the exact wording around it belongs to the
        // reference server.
        QVERIFY(McpFakeServer::echoText(echoed.data).contains(QStringLiteral("hi")));
        // The registry goes first, while the manager that its tools point to still exists.
        registry.reset();
        manager.reset();
    }
};

QTEST_GUILESS_MAIN(TestDynamicTools)

#include "tst_dynamic_tools.moc"
