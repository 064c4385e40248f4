/*
 * Runs the single application object through its whole life and checks what it builds, how it
 * decides to run the Local API server, what it logs and how it goes away. The test functions share
 * one VorlixApp made in main(), so settings and mode written by one are still there for the next;
 * resetMode() clears the mode and the command-line overrides, but not the settings. Qt Test runs
 * the slots in the order they are declared, and the first one needs an application that has not
 * been bootstrapped. After the tests main() destroys the application and compares the order with
 * the same list of services, reversed.
 */
#include "account/ApiClient.h"
#include "account/ProductNotificationStore.h"
#include "account/SessionManager.h"
#include "agent/AgentEngine.h"
#include "agent/PermissionEngine.h"
#include "core/AppLog.h"
#include "app/CliParser.h"
#include "app/CrashReporter.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "account/NotificationHub.h"
#include "app/ServiceCore.h"
#include "account/UpdateService.h"
#include "app/VorlixApp.h"
#include "ui/workbench/WindowLaunch.h"
#include "git/GitService.h"
#include "index/CodebaseIndex.h"
#include "index/RetrievalEngine.h"
#include "localapi/HeadlessRunner.h"
#include "localapi/LocalApiServer.h"
#include "lsp/LspManager.h"
#include "mcp/HooksService.h"
#include "mcp/McpManager.h"
#include "sessions/AgentSessionService.h"
#include "sessions/TaskManager.h"
#include "settings/AppSettings.h"
#include "settings/LocaleManager.h"
#include "shell/TerminalExecutor.h"
#include "ssh/SshFsMountService.h"
#include "ssh/SshPortForwardService.h"
#include "ssh/SshRemoteFolderService.h"
#include "ssh/SshSessionService.h"
#include "ssh/SshTunnelService.h"
#include "support/TestSupport.h"
#include "terminal/TerminalSessionService.h"
#include "tools/ToolRegistry.h"
#include "ui/workbench/ThemeManager.h"
#include "workspace/FileOperationsService.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// The services in the order the application object builds them.
const QStringList kServiceOrder = {
    "AppSettings",           "ThemeManager",           "LocaleManager",
    "ApiClient",             "SessionManager",         "EventBus",
    "PermissionEngine",      "WorkspaceService",
    "FileOperationsService",
    "PendingWritesStore",    "AgentChangeLedger",      "GitService",             "LspManager",
    "McpManager",            "HooksService",           "CodebaseIndex",
    "RetrievalEngine",       "TerminalExecutor",       "TerminalSessionService",
    "SshSessionService",     "SshTunnelService",       "SshPortForwardService",
    "SshFsMountService",     "ToolRegistry",           "SshRemoteFolderService",
    "TaskManager",           "ShellSessionService",    "AgentEngine",
    "AgentSessionService",   "LocalApiServer",         "ServiceCore",
    "PreferencesSync",       "NotificationHub",        "ProductNotificationStore",
    "UpdateService",
};

// Valid from the construction of VorlixApp in main() until the reset() near its end; nothing here
// may run outside that span.
VorlixApp *app()
{
    return VorlixApp::instance();
}

// The toolkit parents a few objects of its own (style, session manager, event
// dispatcher) to the application; these are left out.
bool isToolkitObject(const QObject *object)
{
    // Goes by the first letter of the class name alone. A service whose class name began with a
    // capital Q would drop out of both the construction and the destruction check.
    return QByteArray(object->metaObject()->className()).startsWith('Q');
}

// Qt keeps children in the order they were added, so this list is the construction order as long
// as no child is given a new parent later. Only direct children are listed, not what the services
// own themselves.
QStringList childClassNames(const QObject *parent)
{
    QStringList names;
    for (const QObject *child : parent->children()) {
        if (!isToolkitObject(child))
            names << QString::fromLatin1(child->metaObject()->className());
    }
    return names;
}

// Looks at direct children only, like childClassNames(). The count is 0 until bootstrap() has run.
int crashReporterCount()
{
    return int(app()->findChildren<CrashReporter *>(Qt::FindDirectChildrenOnly).size());
}

// Collects the messages of the log lines written while it lives.
class LogRecorder
{
public:
    // The spy collects from this moment on, so a recorder has to be created before the action
    // whose lines are wanted, and after any setup whose lines are not.
    LogRecorder()
        : m_spy(AppLog::instance(), &AppLog::lineAppended)
    {
    }

    // Messages of the "log" channel, without time and level.
    QStringList messages() const
    {
        // Matches a bracketed time, one word for the level and two spaces: "[12:34:56] info  Local
        // API disabled" becomes "Local API disabled". A line of another shape is kept whole.
        static const QRegularExpression prefix(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] \\w+  "));
        QStringList out;
        for (const QList<QVariant> &args : m_spy) {
            // Argument 0 of the signal is the channel and argument 1 the formatted line. Lines of
            // other channels are dropped, so they cannot upset a test that compares the full list.
            if (args.at(0).toString() == QLatin1String("log"))
                out << args.at(1).toString().remove(prefix);
        }
        return out;
    }

private:
    QSignalSpy m_spy;
};

using Action = VorlixApp::LocalApiPlan::Action;

// Back to a first window with no command-line overrides.
void resetMode()
{
    // Turning host mode on turns headless on as well, as hostMode() verifies, so both flags are
    // cleared here rather than trusting one to undo the other.
    app()->setHostMode(false);
    app()->setHeadless(false);
    app()->forceLocalApiEnabled(false);
    // An empty host and port -1 mean no override. Port 0 would not do: it is an override of its
    // own, asking for any free port.
    app()->applyCliBindOverrides(QString(), -1);
    app()->setConnectionToken(QString());
    app()->setWindowLaunch(WindowLaunch());
}

// Fixes the mode from a command line the way main() does.
void applyCommandLine(const QStringList &args)
{
    // Both parsers expect the program name in front, so the rows of the tables can list the bare
    // options.
    const QStringList argv = QStringList{QStringLiteral("vorlix")} + args;
    const CliOptions options = CliParser::parse(argv);
    // A failure returns from this helper only. The test is marked as failed, but its caller
    // carries on with the mode that was set before.
    QVERIFY2(options.ok, qPrintable(options.error));
    // The two branches fix the mode differently. Headless options go to the application as a
    // whole, while the window branch sets the mode, the window record and the bind overrides one
    // by one. The window record is what lets --new-window count as a secondary window in the Local
    // API plan.
    if (options.headless) {
        app()->applyHeadlessOptions(options);
    } else {
        app()->setHeadless(false);
        app()->setWindowLaunch(WindowLaunch::parse(argv));
        app()->applyCliBindOverrides(options.apiHost, options.apiPort);
    }
}

} // namespace

// Holds no state of its own: what carries over from one slot to the next lives in the application.
// A slot therefore sets the settings it depends on before it acts, and new slots must not be put
// ahead of the first one.
class TestVorlixApp : public QObject
{
    Q_OBJECT
private slots:
    // Runs first: nothing has been started yet.
    void servicesAreChildrenInConstructionOrder()
    {
        // Compares the complete list, so a new service needs its entry in kServiceOrder at the
        // place where it is built. It also covers AgentChangeLedger, ShellSessionService and
        // PreferencesSync, which accessorsAreNonNull() does not reach.
        QCOMPARE(childClassNames(app()), kServiceOrder);
        QCOMPARE(crashReporterCount(), 0);
    }

    void instanceIsTheApplication()
    {
        QVERIFY(app());
        // The cast gives both sides the same pointer type, which QCOMPARE needs here. Equality
        // means that VorlixApp is the Qt application object itself and not a wrapper beside one.
        QCOMPARE(static_cast<QObject *>(app()), QCoreApplication::instance());
    }

    void accessorsAreNonNull()
    {
        const QList<QObject *> services = {
            app()->settings(),         app()->themeManager(),     app()->localeManager(),
            app()->apiClient(),        app()->sessionManager(),   app()->eventBus(),
            app()->permissionEngine(), app()->workspaceService(), app()->fileOperations(),
            app()->pendingWrites(),    app()->gitService(),       app()->lspManager(),
            app()->mcpManager(),       app()->hooksService(),     app()->codebaseIndex(),
            app()->retrievalEngine(),  app()->terminalExecutor(), app()->terminalSessions(),
            app()->sshSessions(),      app()->sshTunnels(),       app()->sshPortForwards(),
            app()->sshFsMounts(),      app()->toolRegistry(),     app()->sshRemoteFolders(),
            app()->taskManager(),      app()->agentEngine(),      app()->agentSessions(),
            app()->localApiServer(),   app()->serviceCore(),      app()->notifications(),
            app()->productNotifications(), app()->updateService(),
        };
        for (QObject *service : services) {
            QVERIFY(service);
            // The parent is the owner in Qt. A service with another parent would be missing from
            // the application's children and so from the order checks too.
            QCOMPARE(service->parent(), app());
        }
    }

    void identity()
    {
        // main() sets the organization and application names before it builds the application. It
        // sets neither the version nor the domain, so those two show what the application object
        // fills in.
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Vorlix"));
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Vorlix"));
        QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Vorlix"));
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("3.1.2"));
        QVERIFY(!QCoreApplication::organizationDomain().isEmpty());
    }

    void bootstrapCreatesOneCrashReporter()
    {
        // The Local API is on by default; a free port keeps parallel tests apart.
        app()->applyCliBindOverrides(QString(), 0);
        // The override above has to come first, because the address is settled when the server
        // starts. The second call below must add no second reporter, and main() relies on that
        // too: it calls bootstrap() again after the tests.
        app()->bootstrap();
        QCOMPARE(crashReporterCount(), 1);
        app()->bootstrap();
        QCOMPARE(crashReporterCount(), 1);
    }

    void runtimeModes()
    {
        // The flag is set on the application but the name is read from ServiceCore, so this also
        // covers the link between them. The name follows the flag at once, in both directions.
        app()->setHeadless(true);
        QVERIFY(app()->isHeadless());
        QCOMPARE(app()->serviceCore()->runtimeMode(), QStringLiteral("headless"));
        app()->setHeadless(false);
        QCOMPARE(app()->serviceCore()->runtimeMode(), QStringLiteral("ui"));
    }

    void hostMode_data()
    {
        QTest::addColumn<QString>("presetToken");
        QTest::addColumn<QString>("expectedToken"); // empty: a generated one

        QTest::newRow("no token: one is generated") << QString() << QString();
        // Blanks are cut at both ends, the tab included: "  tok-123 \t" must come back as
        // "tok-123". Given text is never replaced by a generated token.
        QTest::newRow("given token is kept trimmed") << QStringLiteral("  tok-123 \t")
                                                     << QStringLiteral("tok-123");
    }

    void hostMode()
    {
        QFETCH(QString, presetToken);
        QFETCH(QString, expectedToken);
        app()->setHostMode(false);
        app()->setHeadless(false);
        // The token has to be in place before host mode is turned on, because that is when an
        // empty one is replaced. An empty preset also removes the token left by the row before.
        app()->setConnectionToken(presetToken);

        QList<BusEvent> grants;
        // The list is read right after setHostMode() without running the event loop, so the grants
        // have to be published during that call.
        const auto connection =
            connect(app()->eventBus(), &EventBus::eventPublished, this, [&](const BusEvent &e) {
                if (e.type == QLatin1String(EventTypes::PermissionGranted))
                    grants << e;
            });
        app()->setHostMode(true);
        // The lambda writes to a local list by reference. With this object as context the
        // connection would outlive the function, and a later grant would write to a list that is
        // gone.
        disconnect(connection);

        QVERIFY(app()->isHostMode());
        QVERIFY(app()->isHeadless());
        // Both flags are on now, and the host name wins over "headless".
        QCOMPARE(app()->serviceCore()->runtimeMode(), QStringLiteral("host"));
        if (expectedToken.isEmpty()) {
            // 64 hex digits stand for 32 bytes. The anchors make the check cover the whole token,
            // so extra characters at either end fail as well.
            static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
            QVERIFY2(hex.match(app()->connectionToken()).hasMatch(),
                     "the generated token is not 64 lower-case hex digits");
        } else {
            QCOMPARE(app()->connectionToken(), expectedToken);
        }

        QStringList permissions;
        for (const BusEvent &e : grants) {
            // Each grant has to be limited to the session, whatever the permission.
            QCOMPARE(e.payload.value(QStringLiteral("scope")).toString(), QStringLiteral("session"));
            permissions << e.payload.value(QStringLiteral("permission")).toString();
        }
        // The comparison is exact in content and order: one event for each permission, eight in
        // all. A permission added to host mode, taken away or moved has to be changed here as
        // well.
        const QStringList expected = {"fs.read",   "fs.write", "fs.delete",        "git.read",
                                      "git.write", "git.push", "terminal.session", "terminal.execute"};
        QCOMPARE(permissions, expected);

        // A row that fails earlier never gets here, which is why the function also clears both
        // flags at its start.
        app()->setHostMode(false);
        app()->setHeadless(false);
    }

    void generatedTokensDiffer()
    {
        app()->setConnectionToken(QString());
        app()->setHostMode(true);
        const QString first = app()->connectionToken();
        // Without clearing it, the first generated token would count as a given one and be kept,
        // and the two would be equal. Host mode is still on at this point, so the second call has
        // to generate a token even though the mode does not change.
        app()->setConnectionToken(QString());
        app()->setHostMode(true);
        QVERIFY(first != app()->connectionToken());
        app()->setHostMode(false);
        app()->setHeadless(false);
    }

    // Each row gives a command line and two settings, then the plan they must lead to. Rows that
    // do not start the server expect an empty host and port 0, because a plan carries an address
    // only when there is something to start.
    void localApiPlan_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("switchOn");
        QTest::addColumn<bool>("remoteControl");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("hostMode");

        const int start = int(Action::Start);
        const int disabled = int(Action::Disabled);
        const int skip = int(Action::SkipSecondaryWindow);
        // The same host and the port 4000 are written to the settings by localApiPlan(). A row
        // that expects them shows that the command line did not decide the address.
        const QString settingsHost = QStringLiteral("localhost");
        const QStringList tunnel = {"--headless", "tunnel",        "--path", "u@h",
                                    "--remote-port", "22", "--connection-token", "t"};

        QTest::newRow("first window, switch on")
            << QStringList() << true << false << start << settingsHost << 4000 << false;
        // The switch and the remote control preference are alternatives: either one is enough to
        // start the server in a first window.
        QTest::newRow("first window, only remote control on")
            << QStringList() << false << true << start << settingsHost << 4000 << false;
        // Being a secondary window comes before both settings. They are on here, and the answer is
        // still to skip rather than to start.
        QTest::newRow("secondary window, both on") << QStringList{"--new-window"} << true << true
                                                   << skip << QString() << 0 << false;
        QTest::newRow("first window, switch off") << QStringList() << false << false << disabled
                                                  << QString() << 0 << false;
        QTest::newRow("secondary window, switch on") << QStringList{"--new-window"} << true << false
                                                     << skip << QString() << 0 << false;
        // The overrides work one at a time: the port comes from the command line while the host
        // stays the one from the settings.
        QTest::newRow("window, --api-port picks the port")
            << QStringList{"--api-port", "17388"} << true << false << start << settingsHost << 17388
            << false;
        QTest::newRow("window, --api-host and --api-port")
            << QStringList{"--api-host", "127.0.0.1", "--api-port", "0"} << true << false << start
            << QStringLiteral("127.0.0.1") << 0 << false;
        // Both settings are off and the server starts all the same, unlike the window with the
        // switch off above.
        QTest::newRow("headless is forced on") << QStringList{"--headless"} << false << false << start
                                               << settingsHost << 4000 << false;
        // The host is trimmed, so " ::1 " gives "::1". Port 0 is passed on as it is and does not
        // fall back to the 4000 of the settings.
        QTest::newRow("headless overrides")
            << QStringList{"--headless", "--api-host", " ::1 ", "--api-port", "0"} << false << false << start
            << QStringLiteral("::1") << 0 << false;
        QTest::newRow("no --api-port keeps the settings' port")
            << QStringList{"--headless", "--api-host", "::1"} << false << false << start
            << QStringLiteral("::1") << 4000 << false;
        // With --install-host the server is not forced on, and --host next to it does not bring
        // host mode. The settings alone decide, so with both off the plan is disabled.
        QTest::newRow("install-host with --host, switch off")
            << QStringList{"--install-host", "--host"} << false << false << disabled << QString() << 0
            << false;
        // The overrides are ignored here too: "::1" and 9 are given, "localhost" and 4000 are
        // expected.
        QTest::newRow("install-host with --host and overrides, switch on")
            << QStringList{"--install-host", "--host", "--api-host", "::1", "--api-port", "9"}
            << true << false << start << settingsHost << 4000 << false;
        QTest::newRow("install-host, only remote control on")
            << QStringList{"--install-host"} << false << true << start << settingsHost << 4000
            << false;
        // A headless tunnel is an exception to the forced start: it follows the settings, while
        // --headless by itself starts the server.
        QTest::newRow("tunnel, switch off") << tunnel << false << false << disabled << QString() << 0
                                            << false;
        QTest::newRow("host binds loopback whatever --api-host says")
            << QStringList{"--host", "--api-host", "::1"} << false << false << start
            << QStringLiteral("127.0.0.1") << 4000 << true;
        QTest::newRow("host with --api-port 0") << QStringList{"--host", "--api-port", "0"} << false << false
                                                << start << QStringLiteral("127.0.0.1") << 0 << true;
    }

    void localApiPlan()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, switchOn);
        QFETCH(bool, remoteControl);
        QFETCH(int, action);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, hostMode);

        // Clears what the row before left, above all its overrides, since a row without --api-port
        // must find the port of the settings.
        resetMode();
        AppSettings *settings = app()->settings();
        // The preference turns the switch with it, so the switch is set after it.
        settings->setPreference(QStringLiteral("remote_control_enabled"), remoteControl);
        settings->setLocalApiEnabled(switchOn);
        settings->setLocalApiHost(QStringLiteral("localhost"));
        settings->setLocalApiPort(4000);
        // Comes after the settings, as at a real start: the command line is laid over values that
        // are already stored.
        applyCommandLine(args);

        const VorlixApp::LocalApiPlan plan = app()->localApiPlan();
        QCOMPARE(int(plan.action), action);
        QCOMPARE(plan.host, host);
        QCOMPARE(int(plan.port), port);
        QCOMPARE(app()->isHostMode(), hostMode);
        resetMode();
    }

    void startLocalApiLogs_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("switchOn");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("listening");

        const QString failure = QStringLiteral("Local API may only bind to localhost in v0.");
        // PORT is a placeholder. Port 0 lets the system choose, so the test can fill in the number
        // only once the server runs.
        QTest::newRow("starts")
            << QStringList{"--headless", "--api-port", "0"} << true
            << QStringList{QStringLiteral("Local API listening on http://127.0.0.1:PORT (token required, WS /v1/events)")}
            << true;
        QTest::newRow("start fails twice over")
            << QStringList{"--headless", "--api-host", "127.0.0.2", "--api-port", "0"} << true
            << QStringList{failure, QStringLiteral("Failed to start Local API: ") + failure} << false;
        QTest::newRow("disabled") << QStringList() << false
                                  << QStringList{QStringLiteral("Local API disabled")} << false;
        QTest::newRow("secondary window")
            << QStringList{"--new-window"} << true
            << QStringList{QStringLiteral("Local API skipped in secondary window")} << false;
    }

    void startLocalApiLogs()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, switchOn);
        QFETCH(QStringList, lines);
        QFETCH(bool, listening);

        resetMode();
        // The preference is written before the switch, because it moves the switch along with it.
        // In the other order a row that wants the switch on could lose it.
        app()->settings()->setPreference(QStringLiteral("remote_control_enabled"), false);
        app()->settings()->setLocalApiEnabled(switchOn);
        applyCommandLine(args);
        // Created after the settings and the command line are in place, since a change of settings
        // can start or stop the server and log lines of its own.
        LogRecorder log;
        app()->startLocalApiIfEnabled();
        LocalApiServer *server = app()->localApiServer();
        lines.replaceInStrings(QStringLiteral("PORT"), QString::number(server->port()));
        QCOMPARE(log.messages(), lines);
        QCOMPARE(server->isListening(), listening);
        // A server left running would make the listening check of the next row speak about the
        // wrong start.
        server->stop();
        resetMode();
    }

    // Checks that writing a setting acts on the running server by itself. The log is read straight
    // after each write without running the event loop, so the restart has to happen within the
    // setter.
    void localApiSettingsChangesRestart()
    {
        resetMode();
        AppSettings *settings = app()->settings();
        // Set after resetMode(), which would remove it. Every start in this test then takes a free
        // port and not the one in the settings.
        app()->applyCliBindOverrides(QString(), 0);
        settings->setPreference(QStringLiteral("remote_control_enabled"), false);
        settings->setLocalApiEnabled(true);
        settings->setLocalApiHost(QStringLiteral("localhost"));
        app()->startLocalApiIfEnabled();
        QVERIFY(app()->localApiServer()->isListening());
        {
            LogRecorder log;
            // The new host is refused, so the restart ends with no server at all: the one that was
            // listening before is not kept. The plan goes on naming the refused host, because it
            // follows the settings and not the outcome.
            settings->setLocalApiHost(QStringLiteral("127.0.0.2"));
            // The reason is also logged without the prefix, so filtering by the prefix counts
            // attempts. Exactly one means that a single write causes a single restart.
            QCOMPARE(log.messages().filter(QStringLiteral("Failed to start Local API: ")).size(), 1);
            QCOMPARE(app()->localApiPlan().host, QStringLiteral("127.0.0.2"));
            QVERIFY(!app()->localApiServer()->isListening());
        }
        {
            LogRecorder log;
            settings->setLocalApiEnabled(false);
            // The whole list is compared: one write gives one line, even though the server was
            // already down.
            QCOMPARE(log.messages(), QStringList{QStringLiteral("Local API disabled")});
        }
        // Turning the preference off must reach the server even when the switch stays off.
        settings->setPreference(QStringLiteral("remote_control_enabled"), true);
        // Turning the preference on has turned the switch on too. Switching it off again leaves
        // the preference as the only reason for the server to run, which is the state the next
        // step needs.
        settings->setLocalApiEnabled(false);
        {
            LogRecorder log;
            settings->setPreference(QStringLiteral("remote_control_enabled"), false);
            QCOMPARE(log.messages(), QStringList{QStringLiteral("Local API disabled")});
        }
        resetMode();
    }

    // A setting written with the value it has, or switched off and on while the command
    // line forces the server on, must not move the printed port or drop the event stream.
    void unchangedPlanKeepsTheServer()
    {
        resetMode();
        AppSettings *settings = app()->settings();
        // The host comes from the settings, since the command line below gives none. It has to
        // match the address to which the client connects.
        settings->setLocalApiHost(QStringLiteral("127.0.0.1"));
        // Headless forces the server on, so none of the settings toggled below can change the
        // plan. Port 0 makes a restart visible, as a new start would normally get another port.
        applyCommandLine({"--headless", "--api-port", "0", "serve"});
        LocalApiServer *server = app()->localApiServer();
        app()->startLocalApiIfEnabled();
        QVERIFY(server->isListening());
        const quint16 port = server->port();

        QFile tokenFile(LocalApiServer::tokenFilePath());
        // The request below needs the token of this server, so the file is read after the start.
        // The trimming removes a line ending that would otherwise break the header.
        QVERIFY(tokenFile.open(QIODevice::ReadOnly));
        const QByteArray token = tokenFile.readAll().trimmed();
        QTcpSocket client;
        client.connectToHost(QStringLiteral("127.0.0.1"), port);
        QVERIFY(TestSupport::waitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }));
        // The WebSocket handshake is written by hand over a plain socket, so the test can later
        // look at the state of the connection itself.
        client.write("GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nAuthorization: Bearer "
                     + token + "\r\n\r\n");
        QByteArray reply;
        // The answer may arrive in pieces, so it is gathered until the blank line that ends the
        // HTTP headers.
        QVERIFY(TestSupport::waitFor([&] {
            reply += client.readAll();
            return reply.contains("\r\n\r\n");
        }));
        // Status 101 means that the server has switched to the WebSocket protocol; any other
        // answer leaves no event stream to watch.
        QVERIFY2(reply.startsWith("HTTP/1.1 101"), reply.constData());
        QCOMPARE(server->websocketClientCount(), 1);

        // Attached after the start, so it counts only the changes caused by the writes below. None
        // is the expected number.
        QSignalSpy listening(server, &LocalApiServer::listeningChanged);
        const QString remote = QStringLiteral("remote_control_enabled");
        const bool remoteWas = settings->boolPref(remote);
        // Covers both cases: the first two writes switch the preference away and back, the third
        // writes the value it already has. Starting from the stored value makes this work
        // whichever way it was set.
        settings->setPreference(remote, !remoteWas);
        settings->setPreference(remote, remoteWas);
        settings->setPreference(remote, remoteWas);
        settings->setLocalApiPort(settings->localApiPort());
        settings->setLocalApiEnabled(settings->localApiEnabled());
        // Lets queued work run once, so a restart put off to the event loop would show in the
        // checks below.
        QTest::qWait(0);

        // The signal count alone could miss a dropped client, so the port, the number of clients
        // and the client's own socket are checked as well.
        QCOMPARE(listening.count(), 0);
        QVERIFY(server->isListening());
        QCOMPARE(server->port(), port);
        QCOMPARE(server->websocketClientCount(), 1);
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);

        server->stop();
        resetMode();
    }

    // Subcommands the parser never lets through still answer with one error object.
    void unknownSubcommands_data()
    {
        // The command travels through the table as an int and is cast back to the enum in the
        // test.
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("message");
        QTest::newRow("git") << int(CliCommand::Git) << QStringLiteral("Unknown git subcommand");
        QTest::newRow("fs") << int(CliCommand::Fs) << QStringLiteral("Unknown fs subcommand");
        QTest::newRow("terminal") << int(CliCommand::Terminal)
                                  << QStringLiteral("Unknown terminal subcommand");
    }

    void unknownSubcommands()
    {
        QFETCH(int, command);
        QFETCH(QString, message);
        QTemporaryDir dir;
        // Filled in by hand, without CliParser, because the parser would turn the word away before
        // the runner saw it.
        CliOptions options;
        options.headless = true;
        options.command = CliCommand(command);
        options.workspace = dir.path();
        options.outputPath = dir.filePath(QStringLiteral("result.json"));
        // The three fields get the same unknown word, so one body serves all rows whichever field
        // the command reads.
        options.gitSubcommand = options.fsSubcommand = options.terminalSubcommand
            = QStringLiteral("frob");
        QCOMPARE(HeadlessRunner::run(*app(), options), 1);
        // Closes the folder before the temporary directory is removed at the end of the function.
        app()->workspaceService()->close();
        QFile result(options.outputPath);
        QVERIFY(result.open(QIODevice::ReadOnly));
        const QJsonObject expected{
            {QStringLiteral("ok"), false},
            {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"),
                                                   QStringLiteral("unknown_subcommand")},
                                                  {QStringLiteral("message"), message}}}};
        // Compares the whole object, so an additional key in the answer fails the test just as a
        // wrong message does.
        QCOMPARE(QJsonDocument::fromJson(result.readAll()).object(), expected);
    }

    // A line written without an ending still runs: the terminal gets a carriage return.
    void terminalWriteEndsTheLine()
    {
        QTemporaryDir dir;
        const QString result = dir.filePath(QStringLiteral("result.json"));
        // Runs one terminal command and returns the JSON it wrote. The terminal outlives each run
        // because the runs share one application, so the id given by "new" works for "write" and
        // "read". The result path is shared as well, so the answer is read before the next run. A
        // file that cannot be opened gives an empty object, and the check that follows then fails
        // on the missing value.
        const auto runTerminal = [&](const QString &action, const QString &id,
                                     const QString &text) {
            CliOptions options;
            options.headless = true;
            options.command = CliCommand::Terminal;
            // Opening the folder again would end the terminals of the one already open.
            if (action == QLatin1String("new"))
                options.workspace = dir.path();
            options.outputPath = result;
            options.terminalSubcommand = action;
            options.terminalId = id;
            options.terminalText = text;
            HeadlessRunner::run(*app(), options);
            QFile file(result);
            return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                                  : QJsonObject();
        };
        const QString id = runTerminal(QStringLiteral("new"), QString(), QString())
                               .value(QStringLiteral("terminal"))
                               .toObject()
                               .value(QStringLiteral("id"))
                               .toString();
        QVERIFY(!id.isEmpty());
        // The text has no line ending. Without one added, the shell would show the command and
        // wait, and the product would never appear.
        QCOMPARE(runTerminal(QStringLiteral("write"), id, QStringLiteral("echo $((6*7))"))
                     .value(QStringLiteral("ok")),
                 QJsonValue(true));
        // Only a command that ran prints its product; the typed line holds no "42".
        const bool ran = TestSupport::waitFor(
            [&] {
                // Each attempt is a full "read" run. The shell works on its own, so the output is
                // polled for up to 20 seconds.
                return runTerminal(QStringLiteral("read"), id, QString())
                    .value(QStringLiteral("text"))
                    .toString()
                    .contains(QStringLiteral("42"));
            },
            20000);
        // The terminal and the folder are closed before the result is judged, since a failing
        // QVERIFY returns at once and would leave both open for the tests that follow.
        app()->terminalSessions()->close(id);
        app()->workspaceService()->close();
        QVERIFY(ran);
    }

    void retranslateFollowsLanguage()
    {
        QSignalSpy spy(app(), &VorlixApp::retranslateRequested);
        // Emits the signal directly and applies no language, so this covers only the link from the
        // locale manager to retranslateRequested.
        emit app()->localeManager()->languageApplied(QStringLiteral("fa_IR"));
        QCOMPARE(spy.size(), 1);
    }

    // Being signed in takes both an access token and a user id other than 0; each of the last two
    // rows lacks one of them.
    void signedIn_data()
    {
        QTest::addColumn<bool>("token");
        QTest::addColumn<int>("userId");
        QTest::addColumn<bool>("signedIn");

        QTest::newRow("token and user") << true << 7 << true;
        QTest::newRow("token, user 0") << true << 0 << false;
        QTest::newRow("user, no token") << false << 7 << false;
    }

    void signedIn()
    {
        QFETCH(bool, token);
        QFETCH(int, userId);
        QFETCH(bool, signedIn);

        AppSettings *settings = app()->settings();
        settings->setAccessToken(token ? QStringLiteral("access-value") : QString());
        settings->setUserId(userId);
        QCOMPARE(app()->sessionManager()->isLoggedIn(), signedIn);
        // The settings are shared, so a session left here would reach the next row and the tests
        // after it.
        settings->clearSession();
    }

    // Signed out there is no token to be had, and the answer is known at once.
    void freshAccessWithoutSession()
    {
        app()->settings()->clearSession();
        QList<bool> answers;
        // The callback has to run before the call returns. It writes to a local list by reference,
        // and the list is compared without running the event loop.
        app()->sessionManager()->ensureFreshAccess([&](bool ok) { answers << ok; }, false);
        QCOMPARE(answers, QList<bool>{false});
    }

    // Each row gives an event and the end of the log line it must leave. The columns for suffix
    // and line are separate because an empty suffix alone could mean a line without a task id.
    void eventLogLine_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("taskId");
        QTest::addColumn<QString>("suffix"); // empty with `logged` false: no line at all
        QTest::addColumn<bool>("logged");

        // Only the first eight characters are logged: "0123456789abcdef" becomes "01234567". A
        // shorter id such as "t1" is written whole, without padding.
        QTest::newRow("task id cut to 8") << QString::fromLatin1(EventTypes::AgentStarted)
                                          << QStringLiteral("0123456789abcdef")
                                          << QStringLiteral(" task=01234567") << true;
        QTest::newRow("no task id, no suffix") << QString::fromLatin1(EventTypes::AgentStarted)
                                               << QString() << QString() << true;
        QTest::newRow("short task id whole") << QString::fromLatin1(EventTypes::TerminalOutput)
                                             << QStringLiteral("t1") << QStringLiteral(" task=t1")
                                             << true;
        // Publishing one of these must leave no line at all, even with a task id given. A type
        // made quiet or audible in the application needs the same change here.
        const char *const quiet[] = {
            EventTypes::AgentToken,        EventTypes::AgentThinking,
            EventTypes::AgentHeartbeat,    EventTypes::AgentContextUsage,
            EventTypes::AgentToolPartial,  EventTypes::AgentShellStream,
            EventTypes::AgentSubagentProgress,
        };
        for (const char *type : quiet) {
            QTest::newRow(type) << QString::fromLatin1(type) << QStringLiteral("task-1")
                                << QString() << false;
        }
    }

    void eventLogLine()
    {
        QFETCH(QString, type);
        QFETCH(QString, taskId);
        QFETCH(QString, suffix);
        QFETCH(bool, logged);

        LogRecorder log;
        const BusEvent event = app()->eventBus()->publish(type, taskId);
        // Other parts may log while the event is delivered, so only the lines that begin with
        // "event " are compared.
        QStringList events = log.messages().filter(QRegularExpression(QStringLiteral("^event ")));
        if (!logged) {
            QCOMPARE(events, QStringList());
            return;
        }
        // The sequence number is taken from the published event, since the bus has been counting
        // through the earlier tests. For number 12 and the first row the line starts with "event
        // seq=12" and ends with " task=01234567".
        QCOMPARE(events, QStringList{QStringLiteral("event seq=%1 type=%2%3")
                                         .arg(QString::number(event.seq), type, suffix)});
    }

    void workspaceUpkeepOrder()
    {
        QStringList fired;
        QObject context;
        // The context is a plain object and the steps are lambdas, so only the scheduling is
        // tested and no service is touched.
        VorlixApp::scheduleWorkspaceUpkeep(
            &context, [&] { fired << "mcp"; }, [&] { fired << "hooks"; }, [&] { fired << "git"; },
            [&] { fired << "rebuild"; });
        QVERIFY(TestSupport::waitFor([&] { return fired.size() == 4; }, 10000));
        // The extra parentheses keep the commas of the list from being read as macro arguments.
        QCOMPARE(fired, (QStringList{"mcp", "hooks", "git", "rebuild"}));
    }

    void upkeepStopsWithItsContext()
    {
        int fired = 0;
        auto context = std::make_unique<QObject>();
        const auto count = [&] { ++fired; };
        // The same counter stands for all four steps, so any one of them that still runs is
        // noticed.
        VorlixApp::scheduleWorkspaceUpkeep(context.get(), count, count, count, count);
        // The context goes before the event loop has had a chance to run. The steps must then
        // never be called, including those that would have been scheduled by an earlier step.
        context.reset();
        // A later zero-delay timer runs after any the context could still have had.
        bool flushed = false;
        QTimer::singleShot(0, [&] { flushed = true; });
        QVERIFY(TestSupport::waitFor([&] { return flushed; }));
        QCOMPARE(fired, 0);
    }
};

// Runs the tests and then checks the teardown, which no test slot could do because the slots need
// the application alive.
int main(int argc, char **argv)
{
    // Has to be set before the application is constructed, since Qt chooses its platform plugin
    // there. With it the tests need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Both names are set before the constructor runs, so the services built in it already find
    // them.
    QApplication::setOrganizationName(QStringLiteral("Vorlix"));
    QApplication::setApplicationName(QStringLiteral("Vorlix"));
    auto application = std::make_unique<VorlixApp>(argc, argv);

    int status = 0;
    {
        // The inner scope ends the test object, and with it the connections that use it as
        // context, before the application is taken down.
        TestVorlixApp test;
        status = QTest::qExec(&test, argc, argv);
    }

    // Services go in reverse order of construction, the crash reporter after them.
    QStringList expected = kServiceOrder;
    // The reporter goes at the end of the reversed list although bootstrap() creates it after the
    // services: it is expected to outlive them all.
    std::reverse(expected.begin(), expected.end());
    expected << QStringLiteral("CrashReporter");
    // The tests reset the overrides, so the free port has to be asked for again before this
    // bootstrap().
    application->applyCliBindOverrides(QString(), 0);
    application->bootstrap(); // the reporter exists also when only some tests ran
    // Each lambda keeps its own share of the list, so it stays valid while the objects go, and
    // this function still holds one to read afterwards.
    auto destroyed = std::make_shared<QStringList>();
    for (QObject *child : application->children()) {
        if (isToolkitObject(child))
            continue;
        // The name has to be taken now. By the time destroyed() is emitted the derived part of the
        // object is gone, and its meta object would only say QObject.
        const QString name = QString::fromLatin1(child->metaObject()->className());
        QObject::connect(child, &QObject::destroyed, [destroyed, name] { *destroyed << name; });
    }
    // All the recorded signals are emitted within this call. QObject's own cleanup deletes
    // children from the first on, so the reversed order has to be the work of the application
    // object.
    application.reset();
    // Comparing the whole lists also catches an object that was never destroyed or one that was
    // not expected.
    if (*destroyed != expected) {
        std::fprintf(stderr, "FAIL: destruction order\n  got:      %s\n  expected: %s\n",
                     qPrintable(destroyed->join(u' ')), qPrintable(expected.join(u' ')));
        // A status from failed tests is kept, and 1 is used only when the tests themselves passed.
        // A wrong order therefore always makes the run fail.
        return status ? status : 1;
    }
    std::fprintf(stdout, "PASS   : destruction order (%d objects)\n", int(destroyed->size()));
    return status;
}

#include "tst_vorlixapp.moc"
