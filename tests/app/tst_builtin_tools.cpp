// The built-in tool family after start-up, and the services handed to the model-facing tools.
#include "agent/PermissionEngine.h"
#include "agent/tools/AgentToolDeps.h"
#include "app/VorlixApp.h"
#include "core/AppLog.h"
#include "core/EventBus.h"
#include "git/GitService.h"
#include "index/CodebaseIndex.h"
#include "lsp/LspManager.h"
#include "mcp/McpManager.h"
#include "sessions/AgentSessionService.h"
#include "sessions/TaskManager.h"
#include "settings/AppSettings.h"
#include "shell/ShellSessionService.h"
#include "support/FakeTool.h"
#include "tools/ToolRegistry.h"
#include "tools/UnavailableTool.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/FileOperationsService.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QJsonArray>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <cstddef>
#include <memory>

namespace {

// The list drives both the catalog check and the per-tool data rows, so a name added here is
// tested in both, and the expected size of 32 has to change with it.
const QStringList kBuiltinNames = {
    "fs.list",         "fs.read",          "fs.write",          "fs.create",
    "fs.mkdir",        "fs.rename",        "fs.copy",           "fs.move",
    "fs.delete",       "fs.stat",          "fs.tree",           "fs.glob",
    "fs.read_range",   "fs.write_atomic",  "fs.apply_patch",    "fs.replace_text",
    "search.grep",     "search.files",     "lsp.diagnostics",   "lsp.hover",
    "lsp.definition",  "lsp.references",   "lsp.document_symbols", "lsp.workspace_symbols",
    "terminal.execute", "git.status",      "git.log",           "git.diff",
    "git.stage",       "git.commit",       "git.push",          "ComputerUse",
};

// The registry is reached through the application singleton, so main must have built the VorlixApp
// before a test calls this.
ToolRegistry *registry()
{
    return VorlixApp::instance()->toolRegistry();
}

// Reads the names afresh from the catalog JSON at each call and keeps duplicates, so callers can
// count how often a name occurs as well as compare totals before and after a registration.
QStringList catalogNames()
{
    QStringList names;
    for (const QJsonValue &entry : registry()->catalogJson())
        names << entry.toObject().value(QStringLiteral("name")).toString();
    return names;
}

} // namespace

class TestBuiltinTools : public QObject
{
    Q_OBJECT

private slots:
    void catalogListsTheBuiltinFamily()
    {
        // The model-facing family registers beside these; its names are its own tests'.
        QCOMPARE(kBuiltinNames.size(), 32);
        const QStringList names = catalogNames();
        // Counting to exactly 1 catches a name that is registered twice as well as one that is
        // absent. Extra names in the catalog do not fail the test.
        for (const QString &name : kBuiltinNames)
            QVERIFY2(names.count(name) == 1, qPrintable(name));
    }

    // Tries to register a fake under a name that is already in use, then checks the refusal from
    // four sides: the return value, the log line, the tool still found under the name, and the
    // size of the catalog.
    void laterToolOfATakenNameIsRejected()
    {
        // Holding the shared pointer keeps the original tool alive, so the comparison at the end
        // cannot match a new object that reuses its address.
        const std::shared_ptr<ITool> first = registry()->find(QStringLiteral("fs.read"));
        QVERIFY(first);
        const qsizetype registered = catalogNames().size();
        // The spy has to exist before the registration attempt, because it records nothing emitted
        // earlier.
        QSignalSpy spy(AppLog::instance(), &AppLog::lineAppended);
        auto impostor = TestSupport::FakeTool::named(QStringLiteral("fs.read"));
        QVERIFY(!registry()->registerTool(std::move(impostor)));
        bool logged = false;
        for (const QList<QVariant> &args : spy)
            logged = logged
                     || args.value(1).toString().endsWith(
                         QStringLiteral("Rejected duplicate tool registration: fs.read"));
        QVERIFY(logged);
        // Shared pointers compare by address, so this asks for the same object and not merely for
        // a tool of the same name.
        QCOMPARE(registry()->find(QStringLiteral("fs.read")), first);
        QCOMPARE(catalogNames().size(), registered);
    }

    // One row per name, so a failure or a skip is reported for that tool and the remaining rows
    // still run.
    void standInsAnswerUnavailable_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString &name : kBuiltinNames)
            QTest::newRow(qPrintable(name)) << name;
    }

    void standInsAnswerUnavailable()
    {
        QFETCH(QString, name);
        const std::shared_ptr<ITool> tool = registry()->find(name);
        QVERIFY(tool);
        const ToolDefinition def = tool->definition();
        QCOMPARE(def.name, name);
        // A real implementation is recognised by its type. For such a tool the row ends here as
        // skipped, after the lookup and the definition's name have been checked; the placeholder's
        // texts and error are compared for the others.
        if (!dynamic_cast<UnavailableTool *>(tool.get()))
            QSKIP("this tool has landed");
        QCOMPARE(def.description, QStringLiteral("Not available yet."));
        QCOMPARE(def.inputSchema.value(QStringLiteral("type")).toString(), QStringLiteral("object"));
        QVERIFY(def.inputSchema.value(QStringLiteral("properties")).toObject().isEmpty());

        // Empty arguments and a default context are enough, since the placeholder is expected to
        // refuse whatever it is asked.
        const ToolResult result = tool->execute(QJsonObject(), ToolExecutionContext());
        QVERIFY(!result.ok);
        QCOMPARE(result.errorCode, QStringLiteral("unavailable"));
        QCOMPARE(result.errorMessage, QStringLiteral("Tool '%1' is not available yet").arg(name));
        QCOMPARE(result.error.category, QStringLiteral("unavailable"));
    }

    // Checks the layout of the record at compile time, then its contents in the running
    // application.
    void agentToolDepsCarryEveryService()
    {
        // Member order is part of the record's contract.
        static_assert(offsetof(AgentToolDeps, workspace) < offsetof(AgentToolDeps, eventBus));
        static_assert(offsetof(AgentToolDeps, eventBus) < offsetof(AgentToolDeps, pendingWrites));
        static_assert(offsetof(AgentToolDeps, pendingWrites) < offsetof(AgentToolDeps, changeLedger));
        static_assert(offsetof(AgentToolDeps, changeLedger) < offsetof(AgentToolDeps, fileOperations));
        static_assert(offsetof(AgentToolDeps, fileOperations) < offsetof(AgentToolDeps, lspManager));
        static_assert(offsetof(AgentToolDeps, lspManager) < offsetof(AgentToolDeps, shellSessions));
        static_assert(offsetof(AgentToolDeps, shellSessions) < offsetof(AgentToolDeps, taskManager));
        static_assert(offsetof(AgentToolDeps, taskManager) < offsetof(AgentToolDeps, permissionEngine));
        static_assert(offsetof(AgentToolDeps, permissionEngine) < offsetof(AgentToolDeps, settings));
        static_assert(offsetof(AgentToolDeps, settings) < offsetof(AgentToolDeps, mcpManager));
        static_assert(offsetof(AgentToolDeps, mcpManager) < offsetof(AgentToolDeps, codebaseIndex));
        static_assert(offsetof(AgentToolDeps, codebaseIndex) < offsetof(AgentToolDeps, registry));
        static_assert(offsetof(AgentToolDeps, registry) < offsetof(AgentToolDeps, gitService));
        static_assert(offsetof(AgentToolDeps, gitService) < offsetof(AgentToolDeps, agentSessions));
        // Room for exactly 15 pointers, which is 120 bytes where a pointer takes 8. A further
        // pointer member breaks the build here until this test is extended.
        static_assert(sizeof(AgentToolDeps) == 15 * sizeof(void *));

        const AgentToolDeps deps = VorlixApp::instance()->agentToolDeps();
        // Listed in the order of the record's members, because the class names further down are
        // compared by position. The casts compile only with the full service types, hence the many
        // includes.
        const QList<const QObject *> members = {
            static_cast<const QObject *>(deps.workspace),
            static_cast<const QObject *>(deps.eventBus),
            static_cast<const QObject *>(deps.pendingWrites),
            static_cast<const QObject *>(deps.changeLedger),
            static_cast<const QObject *>(deps.fileOperations),
            static_cast<const QObject *>(deps.lspManager),
            static_cast<const QObject *>(deps.shellSessions),
            static_cast<const QObject *>(deps.taskManager),
            static_cast<const QObject *>(deps.permissionEngine),
            static_cast<const QObject *>(deps.settings),
            static_cast<const QObject *>(deps.mcpManager),
            static_cast<const QObject *>(deps.codebaseIndex),
            static_cast<const QObject *>(deps.registry),
            static_cast<const QObject *>(deps.gitService),
            static_cast<const QObject *>(deps.agentSessions),
        };
        QCOMPARE(members.size(), 15);
        // Every member is one of the application's own services.
        QSet<const QObject *> children;
        // children() gives direct children only, so a service parented to another service would
        // fail the check below.
        for (const QObject *child : VorlixApp::instance()->children())
            children.insert(child);
        QStringList classes;
        for (const QObject *member : members) {
            // The null check comes first because metaObject() is called on the pointer afterwards.
            QVERIFY(member);
            QVERIFY(children.contains(member));
            classes << QString::fromLatin1(member->metaObject()->className());
        }
        // metaObject() is virtual and reports the object's run-time class, so this also shows
        // which concrete class stands behind each pointer.
        QCOMPARE(classes, (QStringList{"WorkspaceService", "EventBus", "PendingWritesStore",
                                       "AgentChangeLedger", "FileOperationsService", "LspManager", "ShellSessionService",
                                       "TaskManager", "PermissionEngine", "AppSettings",
                                       "McpManager", "CodebaseIndex", "ToolRegistry",
                                       "GitService", "AgentSessionService"}));
    }
};

// Written out instead of using a QTest main macro, because the tests need a VorlixApp as their
// application object.
int main(int argc, char **argv)
{
    // Must be set before the application is built, as Qt picks its platform plugin then; with
    // offscreen the test needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto application = std::make_unique<VorlixApp>(argc, argv);
    TestBuiltinTools test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_builtin_tools.moc"
