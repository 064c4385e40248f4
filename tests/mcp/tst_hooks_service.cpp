#include "support/TestSupport.h"

#include "core/EventBus.h"
#include "mcp/HooksService.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using TestSupport::TempWorkspace;

namespace {

// Writes an executable script and returns the command that runs it.
QString script(TempWorkspace &dir, const QString &name, const QByteArray &body)
{
    const QString path = dir.write(QStringLiteral("hooks/") + name, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return QStringLiteral("'%1'").arg(path);
}

QString hooksFile(TempWorkspace &dir, const QString &name, const QJsonObject &hooks)
{
    return dir.write(name, QJsonDocument(QJsonObject{{QStringLiteral("hooks"), hooks}}).toJson());
}

QJsonArray commands(const QStringList &texts)
{
    QJsonArray list;
    for (const QString &text : texts)
        list.append(QJsonObject{{QStringLiteral("command"), text}});
    return list;
}

constexpr int kTimeoutMs = 8000;

} // namespace

class TstHooksService : public QObject
{
    Q_OBJECT

private slots:
    void eventNames_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("Shell") << "Shell" << "beforeShellExecution" << "afterShellExecution";
        QTest::newRow("Read") << "Read" << "beforeReadFile" << "afterToolCall";
        for (const char *edit : {"Write", "StrReplace", "ApplyPatch", "ApplyAgentDiff", "EditNotebook"})
            QTest::newRow(edit) << edit << "beforeFileEdit" << "afterFileEdit";
        for (const char *mcp : {"GetMcpTools", "CallDynamicTool", "GetDynamicTools"})
            QTest::newRow(mcp) << mcp << "beforeMCPExecution" << "afterMCPExecution";
        QTest::newRow("read in lower case") << "read" << "beforeToolCall" << "afterToolCall";
        QTest::newRow("other tool") << "Grep" << "beforeToolCall" << "afterToolCall";
    }

    void eventNames()
    {
        QFETCH(QString, tool);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QCOMPARE(HooksService::beforeEventForTool(tool), before);
        QCOMPARE(HooksService::afterEventForTool(tool), after);
    }

    void runOne_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QJsonObject>("data");
        const QJsonObject none;
        const QString before = QStringLiteral("beforeShellExecution");
        const QString after = QStringLiteral("afterShellExecution");
        QTest::newRow("deny alone") << before << QByteArray(R"(echo '{"permission":"deny"}')")
                                    << false << "" << none;
        QTest::newRow("continue true overrides deny")
            << before << QByteArray(R"(echo '{"permission":"deny","continue":true}')") << true << ""
            << none;
        QTest::newRow("continue false")
            << before << QByteArray(R"(echo '{"continue":false,"message":"x"}')") << false << ""
            << none;
        QTest::newRow("non-bool continue counts as true")
            << before << QByteArray(R"(echo '{"permission":"deny","continue":"no"}')") << true
            << "" << none;
        QTest::newRow("deny with non-string user_message uses message")
            << before << QByteArray(R"(echo '{"permission":"deny","user_message":3,"message":"No rm"}')")
            << false << "No rm" << none;
        QTest::newRow("ask carries its message")
            << before << QByteArray(R"(echo '{"permission":"ask","user_message":"Careful"}')")
            << true << "Careful" << none;
        QTest::newRow("other permission value")
            << before << QByteArray(R"(echo '{"permission":"Deny","user_message":"x"}')") << true
            << "" << none;
        QTest::newRow("additional_context of any type")
            << after << QByteArray(R"(echo '  {"additional_context":{"n":[1]}}  ')") << true << ""
            << QJsonObject{{"additional_context", QJsonObject{{"n", QJsonArray{1}}}}};
        QTest::newRow("output that is no object is ignored")
            << before << QByteArray(R"(echo '["deny"]')") << true << "" << none;
        QTest::newRow("before exit code blocks with stderr")
            << before << QByteArray("echo '  not allowed here  ' >&2\nexit 2") << false
            << "not allowed here" << none;
        QTest::newRow("before exit code without stderr")
            << before << QByteArray("exit 2") << false << "Hook exited with code 2" << none;
        QTest::newRow("reply message wins over exit code")
            << before << QByteArray(R"(echo '{"permission":"ask","message":"Hm"}'; echo err >&2; exit 3)")
            << true << "Hm" << none;
        QTest::newRow("after exit code does not block")
            << after << QByteArray("echo oops >&2\nexit 1") << true << "" << none;
    }

    void runOne()
    {
        QFETCH(QString, event);
        QFETCH(QByteArray, body);
        QFETCH(bool, allowed);
        QFETCH(QString, message);
        QFETCH(QJsonObject, data);
        TempWorkspace dir;
        HooksService hooks(nullptr);
        const HookRunResult r = hooks.runOne(script(dir, QStringLiteral("h.sh"), body), event,
                                             QJsonObject{{"tool_name", "Shell"}}, kTimeoutMs);
        QCOMPARE(r.allowed, allowed);
        QCOMPARE(r.message, message);
        QCOMPARE(r.data, data);
    }

    void inputIsCompactJsonWithEventName()
    {
        TempWorkspace dir;
        const QString seen = dir.path(QStringLiteral("seen.json"));
        HooksService hooks(nullptr);
        const QString cmd = script(dir, QStringLiteral("h.sh"),
                                   QStringLiteral("cat > '%1'").arg(seen).toUtf8());
        const QJsonObject payload{{"tool_name", "Read"}, {"hook_event_name", "spoofed"},
                                  {"tool_input", QJsonObject{{"path", "a b.txt"}}}};
        QVERIFY(hooks.runOne(cmd, QStringLiteral("beforeReadFile"), payload, kTimeoutMs).allowed);
        QJsonObject expected = payload;
        expected.insert("hook_event_name", "beforeReadFile");
        QCOMPARE(dir.read(QStringLiteral("seen.json")),
                 QJsonDocument(expected).toJson(QJsonDocument::Compact));
    }

    void workingDirectory()
    {
        TempWorkspace dir;
        TempWorkspace project;
        const QString seen = dir.path(QStringLiteral("pwd.txt"));
        const QString cmd = QStringLiteral("pwd -P > '%1'").arg(seen);

        HooksService homeHooks(nullptr);
        homeHooks.runOne(cmd, QStringLiteral("afterToolCall"), {}, kTimeoutMs);
        QCOMPARE(QString::fromUtf8(dir.read(QStringLiteral("pwd.txt"))).trimmed(),
                 QDir(QDir::homePath()).canonicalPath());

        EventBus bus;
        WorkspaceService workspace(&bus);
        QVERIFY(workspace.open(project.root()).ok);
        HooksService hooks(&workspace);
        hooks.runOne(cmd, QStringLiteral("afterToolCall"), {}, kTimeoutMs);
        QCOMPARE(QString::fromUtf8(dir.read(QStringLiteral("pwd.txt"))).trimmed(),
                 QDir(project.root()).canonicalPath());
    }

    void timedOutHookIsKilledAndDoesNotBlock()
    {
        HooksService hooks(nullptr);
        // exec, so the kill reaches the sleeping program itself.
        const QString cmd = QStringLiteral("exec sleep 5");
        const HookRunResult r = hooks.runOne(cmd, QStringLiteral("beforeToolCall"), {}, 200);
        QVERIFY(r.allowed);
        QCOMPARE(r.message, QStringLiteral("Hook timed out: ") + cmd);
    }

    void hookThatCannotStartDoesNotBlock()
    {
        // A working folder that vanished keeps the shell from starting.
        EventBus bus;
        WorkspaceService workspace(&bus);
        auto project = std::make_unique<TempWorkspace>();
        QVERIFY(workspace.open(project->root()).ok);
        project.reset();
        HooksService hooks(&workspace);
        const HookRunResult r =
            hooks.runOne(QStringLiteral("exit 1"), QStringLiteral("beforeToolCall"), {}, 500);
        QVERIFY(r.allowed);
        QCOMPARE(r.message, QStringLiteral("Hook failed to start: exit 1"));
    }

    void loadFileSkipsWhatIsNoCommand()
    {
        TempWorkspace dir;
        HooksService hooks(nullptr);
        hooks.loadFile(dir.path(QStringLiteral("missing.json")));
        hooks.loadFile(dir.write(QStringLiteral("broken.json"), "{\"hooks\":"));
        hooks.loadFile(dir.write(QStringLiteral("array.json"), "[1]"));
        QCOMPARE(hooks.commandCount(), 0);

        const QJsonObject table{
            {"beforeShellExecution",
             QJsonArray{QJsonObject{{"command", "  "}}, QJsonObject{{"command", " true "}},
                        QJsonObject{{"command", 5}}, QJsonObject{}, QString("true")}},
            {"afterToolCall", QJsonObject{{"command", "true"}}},
        };
        hooks.loadFile(hooksFile(dir, QStringLiteral("hooks.json"), table));
        QCOMPARE(hooks.commandCount(), 1);
        hooks.loadFile(dir.path(QStringLiteral("hooks.json")));
        QCOMPARE(hooks.commandCount(), 2);
    }

    void runMergesInOrder()
    {
        TempWorkspace dir;
        const QString first = script(dir, QStringLiteral("1.sh"),
                                     R"(echo '{"permission":"ask","message":"one","additional_context":"a"}')");
        const QString second = script(dir, QStringLiteral("2.sh"), R"(echo '{"additional_context":"b"}')");
        const QString third = script(dir, QStringLiteral("3.sh"), "echo plain text");
        HooksService hooks(nullptr);
        hooks.loadFile(hooksFile(dir, QStringLiteral("a.json"),
                                 {{"afterFileEdit", commands({first, second})}}));
        hooks.loadFile(hooksFile(dir, QStringLiteral("b.json"),
                                 {{"afterFileEdit", commands({third})}}));
        const HookRunResult r = hooks.run(QStringLiteral("afterFileEdit"), {}, kTimeoutMs);
        QVERIFY(r.allowed);
        QCOMPARE(r.message, QStringLiteral("one"));
        QCOMPARE(r.data, (QJsonObject{{"additional_context", "b"}}));
    }

    void firstDenialEndsTheRun()
    {
        TempWorkspace dir;
        const QString marker = dir.path(QStringLiteral("third-ran"));
        const QString first = script(dir, QStringLiteral("1.sh"),
                                     R"(echo '{"message":"one","additional_context":"a"}')");
        const QString second = script(dir, QStringLiteral("2.sh"), "echo 'blocked' >&2; exit 1");
        const QString third = script(dir, QStringLiteral("3.sh"),
                                     QStringLiteral("touch '%1'").arg(marker).toUtf8());
        HooksService hooks(nullptr);
        hooks.loadFile(hooksFile(dir, QStringLiteral("hooks.json"),
                                 {{"beforeToolCall", commands({first, second, third})}}));
        const HookRunResult r = hooks.run(QStringLiteral("beforeToolCall"), {}, kTimeoutMs);
        QVERIFY(!r.allowed);
        QCOMPARE(r.message, QStringLiteral("blocked"));
        QVERIFY(r.data.isEmpty());
        QVERIFY(!QFile::exists(marker));
    }

    void eventsMatchExactly()
    {
        TempWorkspace dir;
        HooksService hooks(nullptr);
        hooks.loadFile(hooksFile(dir, QStringLiteral("hooks.json"),
                                 {{"BeforeShellExecution", commands({"exit 1"})}}));
        QCOMPARE(hooks.commandCount(), 1);
        const HookRunResult r = hooks.run(QStringLiteral("beforeShellExecution"), {}, kTimeoutMs);
        QVERIFY(r.allowed);
        QVERIFY(r.message.isEmpty());
        QVERIFY(r.data.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstHooksService)
#include "tst_hooks_service.moc"
