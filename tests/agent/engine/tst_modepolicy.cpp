// Which tool calls a conversation's mode refuses, and the fixed tool lists.
#include "agent/AgentEditSurface.h"
#include "agent/AgentEngine.h"
#include "agent/AgentEngineDispatch.h"

#include <QJsonObject>
#include <QTest>

namespace {
// Checks the tool policy without building an engine: which calls toolBlockedByMode refuses, which
// names modeAllowedTools offers, how names are classed for parallel use, which paths are drawn
// from a call's arguments, and how the model name changes the edit tools. A slot ending in _data
// fills a table, and Qt Test then runs its partner once for each row. The remaining slots hold
// their lists inline. Refusal texts and lists are compared whole, so a changed word, name or
// position in the engine has to be repeated here.
const QString kAsk = QStringLiteral(
    "Ask mode blocks mutating tools. Call SwitchMode with target_mode_id=agent first.");
// Also expected for EditNotebook in plan mode, which the wording does not mention.
const QString kHard = QStringLiteral(
    "Plan mode blocks Shell/Task. Stay in markdown planning or SwitchMode to agent.");
// Expected too when a plan mode edit names no path at all, not just when it names a source file.
const QString kMarkdown = QStringLiteral(
    "Plan mode may only edit markdown files. Switch to agent mode to edit code.");
} // namespace

class ModePolicyTest : public QObject
{
    Q_OBJECT
private slots:
    // The reason column carries both expectations: its text is the message wanted, and whether it
    // is empty gives the verdict.
    void blocked_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("reason"); // empty: not refused
        // One markdown file and one source file in the same patch: a single path that is not
        // markdown has to be enough to refuse the whole call.
        const QString patchMixed = "*** Begin Patch\n*** Update File: docs/plan.md\n@@\n-a\n+b\n"
                                   "*** Add File: src/new.cpp\n+int x;\n*** End Patch";
        QTest::newRow("ask Shell") << "ask" << "Shell" << QJsonObject{{"command", "ls"}} << kAsk;
        QTest::newRow("ask str_replace") << "ask" << "str_replace" << QJsonObject{} << kAsk;
        // Chat mode is held to the ask rules and gets the same text. The tool name matches
        // StrReplace whatever its capitals and underscores.
        QTest::newRow("chat STR_REPLACE") << "chat" << "STR_REPLACE" << QJsonObject{} << kAsk;
        // This check lets fs.write through in ask mode even though toolClasses() counts it as a
        // write, so the refusal list and the write class are separate sets of names.
        QTest::newRow("ask fs.write passes here") << "ask" << "fs.write" << QJsonObject{} << "";
        QTest::newRow("ask Read") << "ask" << "Read" << QJsonObject{} << "";
        // The file extension is compared without regard to case.
        QTest::newRow("plan .MD") << "plan" << "Write" << QJsonObject{{"path", "notes/PLAN.MD"}} << "";
        QTest::newRow("plan .mdc") << "plan" << "StrReplace" << QJsonObject{{"path", "r.mdc"}} << "";
        QTest::newRow("plan source") << "plan" << "Write" << QJsonObject{{"path", "src/main.cpp"}}
                                     << kMarkdown;
        QTest::newRow("plan patch md + source")
            << "plan" << "ApplyPatch" << QJsonObject{{"patch", patchMixed}} << kMarkdown;
        QTest::newRow("plan patches array")
            << "plan" << "ApplyPatch"
            << QJsonObject{{"patches", QJsonArray{QJsonObject{{"path", "a.md"}},
                                                   QJsonObject{{"path", "b.cpp"}}}}}
            << kMarkdown;
        // The markdown path does not help here: for this tool the name alone decides, before any
        // path counts.
        QTest::newRow("plan EditNotebook") << "plan" << "EditNotebook"
                                           << QJsonObject{{"target_notebook", "n.md"}} << kHard;
        QTest::newRow("plan Shell") << "plan" << "Shell" << QJsonObject{} << kHard;
        QTest::newRow("plan task") << "plan" << "task" << QJsonObject{} << kHard;
        // A source path is no obstacle to a tool that only reads; the markdown rule binds edit
        // tools.
        QTest::newRow("plan Read") << "plan" << "Read" << QJsonObject{{"path", "a.cpp"}} << "";
        // The registry moves "file_path" into "path": plan mode reads it the same way.
        QTest::newRow("plan file_path source")
            << "plan" << "Write" << QJsonObject{{"file_path", "src/main.cpp"}} << kMarkdown;
        QTest::newRow("plan file_path markdown")
            << "plan" << "Write" << QJsonObject{{"file_path", "notes/plan.md"}} << "";
        // With no path to judge, the edit is refused. A check that merely looked for a bad path
        // would find none and let it pass.
        QTest::newRow("plan edit without a path") << "plan" << "Write"
                                                  << QJsonObject{{"contents", "x"}} << kMarkdown;
        // Both modes must let through names that ask mode refuses, even with a source path. The
        // loop makes ten rows, five tools for each of the two modes.
        for (const char *tool : {"Shell", "Write", "Task", "EditNotebook", "Delete"}) {
            QTest::newRow(qPrintable(QStringLiteral("debug %1").arg(tool)))
                << "debug" << tool << QJsonObject{{"path", "src/a.cpp"}} << "";
            QTest::newRow(qPrintable(QStringLiteral("agent %1").arg(tool)))
                << "agent" << tool << QJsonObject{{"path", "src/a.cpp"}} << "";
        }
        // Mode names, unlike tool names, are case sensitive. "Plan" is therefore an unknown mode,
        // and an unknown mode refuses nothing here.
        QTest::newRow("unknown mode") << "Plan" << "Shell" << QJsonObject{} << "";
    }
    void blocked()
    {
        QFETCH(QString, mode);
        QFETCH(QString, tool);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, reason);
        // The marker shows whether the function wrote to the reason: it must leave the string
        // alone when it does not refuse, so an empty string would not be accepted either.
        QString got = QStringLiteral("untouched");
        const bool refused = AgentEngine::toolBlockedByMode(mode, tool, arguments, &got);
        QCOMPARE(refused, !reason.isEmpty());
        QCOMPARE(got, reason.isEmpty() ? QStringLiteral("untouched") : reason);
        // Callers may pass null when they do not want the text, and the verdict must not depend on
        // it.
        QCOMPARE(AgentEngine::toolBlockedByMode(mode, tool, arguments, nullptr), refused);
    }

    // QStringList equality includes order, so moving a name within a list fails as surely as
    // dropping it.
    void allowedLists()
    {
        const QStringList agent{"Shell", "Read", "Write", "StrReplace", "ApplyPatch", "Delete",
                                "Grep", "Glob", "Ls", "TodoWrite", "ReadTodos", "ReadLints",
                                "SwitchMode", "AskQuestion", "Task", "Await", "WriteShellStdin",
                                "WebSearch", "WebFetch", "SemanticSearch", "EditNotebook",
                                "CreatePlan", "GetDynamicTools", "CallDynamicTool", "ComputerUse",
                                "ApplyAgentDiff"};
        const QStringList ask{"Read", "Grep", "Glob", "SemanticSearch", "WebSearch", "WebFetch",
                              "ReadLints", "Ls", "AskQuestion", "SwitchMode", "GetDynamicTools"};
        // Being listed does not mean that a call goes through: EditNotebook is offered here, yet
        // blocked() expects it refused in plan mode, and Write is held to markdown files.
        const QStringList plan{"Read", "Grep", "Glob", "SemanticSearch", "WebSearch", "WebFetch",
                               "ReadLints", "Ls", "Write", "StrReplace", "ApplyPatch", "Delete",
                               "AskQuestion", "SwitchMode", "TodoWrite", "CreatePlan",
                               "EditNotebook"};
        QCOMPARE(agent.size(), 26);
        QCOMPARE(ask.size(), 11);
        QCOMPARE(plan.size(), 17);
        QCOMPARE(AgentEngine::modeAllowedTools("agent"), agent);
        QCOMPARE(AgentEngine::modeAllowedTools("debug"), agent);
        // An empty mode counts as agent.
        QCOMPARE(AgentEngine::modeAllowedTools(""), agent);
        QCOMPARE(AgentEngine::modeAllowedTools("ask"), ask);
        QCOMPARE(AgentEngine::modeAllowedTools("chat"), ask);
        QCOMPARE(AgentEngine::modeAllowedTools("plan"), plan);
        // An unknown mode is offered no tools, whereas toolBlockedByMode refuses it nothing. The
        // two functions treat the same unknown name in opposite ways.
        QVERIFY(AgentEngine::modeAllowedTools("Agent").isEmpty());
    }

    // Every name of the refusal lists, as the lists give them.
    void refusalLists()
    {
        const QStringList mutating{"Write", "StrReplace", "ApplyPatch", "ApplyAgentDiff",
                                   "Delete", "EditNotebook", "Shell", "Task"};
        for (const QString &tool : mutating) {
            // The markdown path is deliberate: ask mode refuses these names whatever file they
            // touch.
            QVERIFY2(AgentEngine::toolBlockedByMode("ask", tool, {{"path", "a.md"}}, nullptr),
                     qPrintable(tool));
        }
        // Not refused, although the ask list in allowedLists() does not offer it.
        QVERIFY(!AgentEngine::toolBlockedByMode("ask", "TodoWrite", {}, nullptr));
        // Together with the five names of the next loop, these three make up the eight that ask
        // mode refuses. Plan mode splits them into a hard refusal and a refusal that depends on
        // the path.
        for (const QString &tool : {QStringLiteral("Shell"), QStringLiteral("Task"),
                                    QStringLiteral("EditNotebook")}) {
            QString reason;
            QVERIFY(AgentEngine::toolBlockedByMode("plan", tool, {{"path", "a.md"}}, &reason));
            QCOMPARE(reason, kHard);
        }
        for (const QString &tool : {QStringLiteral("Write"), QStringLiteral("StrReplace"),
                                    QStringLiteral("ApplyPatch"), QStringLiteral("ApplyAgentDiff"),
                                    QStringLiteral("Delete")}) {
            QString reason;
            QVERIFY(AgentEngine::toolBlockedByMode("plan", tool, {{"path", "a.cpp"}}, &reason));
            QCOMPARE(reason, kMarkdown);
            // The same tool passes once the path is markdown, which shows that the path caused the
            // refusal above. It also pins .markdown as an accepted extension.
            QVERIFY(!AgentEngine::toolBlockedByMode("plan", tool, {{"path", "a.markdown"}}, nullptr));
        }
        QVERIFY(!AgentEngine::toolBlockedByMode("plan", "TodoWrite", {}, nullptr));
    }

    // Each name is tried against both predicates, so the two classes must not overlap.
    void toolClasses()
    {
        const QStringList reads{"Read", "Grep", "Glob", "Ls", "SemanticSearch", "WebSearch",
                                "WebFetch", "ReadLints", "GetMcpTools", "GetDynamicTools",
                                "FetchMcpResource", "fs.read", "fs.read_range", "fs.glob",
                                "search.grep"};
        const QStringList writes{"StrReplace", "Write", "Delete", "ApplyPatch", "ApplyAgentDiff",
                                 "EditNotebook", "fs.replace_text", "fs.write", "fs.write_atomic",
                                 "fs.delete", "fs.apply_patch", "PiEdit", "PiWrite", "WriteFile",
                                 "DeleteFile"};
        QCOMPARE(reads.size(), 15);
        QCOMPARE(writes.size(), 15);
        for (const QString &n : reads) {
            QVERIFY2(toolIsReadParallelSafe(n), qPrintable(n));
            QVERIFY2(!toolIsPathIsolatedWrite(n), qPrintable(n));
        }
        for (const QString &n : writes) {
            QVERIFY2(toolIsPathIsolatedWrite(n), qPrintable(n));
            QVERIFY2(!toolIsReadParallelSafe(n), qPrintable(n));
        }
        // Capitals and the dot, underscore or hyphen between words do not count, so these three
        // spellings all match fs.read.
        QVERIFY(toolIsReadParallelSafe("FS_READ"));
        QVERIFY(toolIsReadParallelSafe("Fs-Read"));
        QVERIFY(toolIsReadParallelSafe("fsread"));
        QVERIFY(!toolIsReadParallelSafe("Shell"));
        // Shell belongs to neither class, so a false from one predicate does not imply a true from
        // the other.
        QVERIFY(!toolIsPathIsolatedWrite("Shell"));
        QVERIFY(!toolIsReadParallelSafe("Task"));
    }

    void paths_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("./a") << QJsonObject{{"path", "./a"}} << QStringList{"a"};
        QTest::newRow("a//b") << QJsonObject{{"path", " a//b "}} << QStringList{"a/b"};
        QTest::newRow("a/./b") << QJsonObject{{"path", "a/./b/"}} << QStringList{"a/b"};
        // Neither value names a file, so neither leaves an entry, not even an empty one.
        QTest::newRow("dot and empty") << QJsonObject{{"path", "."}, {"target_notebook", ""}}
                                       << QStringList{};
        // A number is skipped, not turned into the text "3".
        QTest::newRow("not a string") << QJsonObject{{"path", 3}} << QStringList{};
        // The expected order is path, target_notebook, patches, files, patch, input. It cannot
        // come from walking the object, since QJsonObject keeps its keys sorted. "./a" cleans to
        // "a", which is already there, and is dropped; "x/../add.txt" becomes "add.txt". An
        // indented patch header counts, but the lower-case "delete file" line does not, so "no" is
        // absent.
        QTest::newRow("every source, in order, once")
            << QJsonObject{{"path", "a"},
                           {"target_notebook", "n.ipynb"},
                           {"patches", QJsonArray{QJsonObject{{"path", "p"}}, QJsonObject{{"path", "./a"}}}},
                           {"files", QJsonArray{"f1", QJsonObject{{"path", "f2"}}}},
                           {"patch", "*** Update File: u.txt\n  *** Add File:  x/../add.txt "},
                           {"input", "*** Delete File: del.txt\n*** delete file: no"}}
            << QStringList{"a", "n.ipynb", "p", "f1", "f2", "u.txt", "add.txt", "del.txt"};
        // "/r/a" and "a" stay two entries: relative paths are not joined to a root before
        // duplicates are dropped.
        QTest::newRow("absolute stays absolute")
            << QJsonObject{{"path", "/r/a"}, {"files", QJsonArray{"a"}}} << QStringList{"/r/a", "a"};
    }
    void paths()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(QStringList, paths);
        QCOMPARE(collectToolPaths(ModelToolCall{"c", "Write", arguments}), paths);
        // Nothing is compared afterwards; the call passes by returning from a null list.
        addToolPath(nullptr, "a");
    }

    void modelFamily_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("gpt5");
        QTest::newRow("prefix, capitals, underscore") << "openai/GPT_5-mini" << true;
        QTest::newRow("gpt5") << "Gpt5" << true;
        // A 4 and a dot stand between "gpt" and "5", so finding both parts somewhere in the name
        // is not enough.
        QTest::newRow("other characters between") << "gpt-4.5" << false;
        QTest::newRow("gpt x5") << "gpt-x5" << false;
    }
    void modelFamily()
    {
        QFETCH(QString, model);
        QFETCH(bool, gpt5);
        // The agent list holds ApplyPatch, Write and StrReplace, so whichever is missing
        // afterwards was removed by applyToAllowlist. The gpt5 rows keep the first, the others
        // keep the last two.
        const QStringList out = AgentEditSurface::applyToAllowlist(AgentEngine::modeAllowedTools("agent"), model);
        QCOMPARE(out.contains("ApplyPatch"), gpt5);
        QCOMPARE(out.contains("Write"), !gpt5);
        QCOMPARE(out.contains("StrReplace"), !gpt5);
    }
};

// Runs under a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ModePolicyTest)
#include "tst_modepolicy.moc"
