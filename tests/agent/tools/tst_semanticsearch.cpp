// The model-facing SemanticSearch tool over the real retrieval engine, BM25 chunk index and
// workspace search: which engine answers in each index state, the arguments, and giving up
// at the call's cancellation or deadline while an index builds.
#include "../../index/RetrievalTestKit.h"
#include "support/FailingFileBackend.h"
#include "support/WorkspaceFixture.h"
#include "tools/fs/FsTestSettings.h"

#include "agent/tools/AgentSemanticSearchTool.h"
#include "agent/tools/AgentTools.h"
#include "index/CodebaseIndex.h"
#include "index/RetrievalEngine.h"
#include "tools/ToolRegistry.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSemaphore>
#include <QSet>
#include <QTest>
#include <QtConcurrent>

#include <algorithm>
#include <memory>
#include <optional>

using RetrievalTestKit::Latch;
using TestSupport::WorkspaceFixture;

namespace {

// A small project: checksum code in src/core and src/net, notes in docs.
void writeProject(const WorkspaceFixture &fx)
{
    fx.write("src/core/checksum.cpp",
             "// Adds up the bytes of a buffer for the transfer header.\n"
             "int computeChecksum(const char *data, int size)\n{\n    int sum = 0;\n"
             "    for (int i = 0; i < size; ++i)\n        sum += data[i];\n    return sum;\n}\n");
    fx.write("src/net/packet.cpp",
             "int computeChecksum(const char *data, int size);\n\n"
             "// Seals a packet: its checksum goes last.\n"
             "int sealPacket(char *packet, int size)\n{\n"
             "    return computeChecksum(packet, size);\n}\n");
    // paintFrame is spelled on just one line of the project, as sealPacket is. The count of 1 in
    // queryKeys rests on that, so a second mention of either name would break it.
    fx.write("src/ui/window.cpp", "// Paints the main window frame.\nvoid paintFrame()\n{\n}\n");
    // The one file outside src. It mentions the checksum so that a search limited to docs has
    // something to find.
    fx.write("docs/notes.txt", "The checksum covers the whole packet.\n");
}

// A workspace with its BM25 index and, when asked, its retrieval engine wired as the
// application wires them.
struct Rig
{
    // Declaration order matters: the index is built from this fixture's workspace and the engine
    // is given pointers into both, so members are destroyed engine first, fixture last.
    WorkspaceFixture fx;
    CodebaseIndex index{fx.workspace()};
    std::unique_ptr<RetrievalEngine> engine;

    // Wires the parts but builds nothing. Tests that need a filled index call rebuild()
    // themselves, and others rely on starting from zero indexed files.
    explicit Rig(bool withEngine)
    {
        writeProject(fx);
        if (withEngine) {
            engine = std::make_unique<RetrievalEngine>(*fx.workspace()->workspaceWatch());
            engine->setCodebaseIndex(&index);
            // The workspace gets a plain pointer while the rig keeps ownership, which is why the
            // destructor has to take it back.
            fx.workspace()->setRetrievalEngine(engine.get());
            engine->setWorkspace(fx.workspace());
        }
    }
    ~Rig()
    {
        // Unhook the engine before deleting it, or the workspace would be left with a pointer to a
        // dead object while the fixture is torn down.
        if (engine) {
            fx.workspace()->setRetrievalEngine(nullptr);
            engine.reset();
        }
    }
};

// Runs the call on a worker, as the agent's tool pool does, while this thread serves the
// engine's queued work.
std::optional<ToolResult> runOnWorker(ITool &tool, const QJsonObject &args,
                                      const ToolExecutionContext &context = {})
{
    // The arguments and context are copied into the task, but the tool is held by reference and
    // must outlive the call. A copied context still shares its cancel token with the caller.
    QFuture<ToolResult> future = QtConcurrent::run([&tool, args, context] { return tool.execute(args, context); });
    // qWaitFor keeps processing events, so work queued to this thread can run. Blocking on
    // future.result() straight away would starve a rebuild the tool is waiting for. After 60
    // seconds the result is empty, and the callers' QVERIFY on it fails.
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 60000))
        return std::nullopt;
    return future.result();
}

// Gives one path per chunk, in answer order and with repeats kept, so a file with two matching
// lines appears twice. An answer without chunks gives an empty list.
QStringList paths(const ToolResult &result)
{
    QStringList out;
    for (const QJsonValue &chunk : result.data.value("chunks").toArray())
        out << chunk["path"].toString();
    return out;
}

} // namespace

class TestSemanticSearch : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init and cleanup around each test function and each data row, so every run
    // gets its own settings object and a changed preference is not left in a shared one.
    void init() { m_settings = std::make_unique<FsTestSettings>(); }
    void cleanup() { m_settings.reset(); }

    void definition();
    void readyEngine();
    void engineCapsAtTwentyFive();
    void emptyEngineIsBuiltFirst();
    void emptyHybridAnswerSkipsBm25();
    void bm25WithoutEngine();
    void indexThatStaysEmpty();
    void noHitsAnywhere();
    void queryKeys_data();
    void queryKeys();
    void targetDirectories_data();
    void targetDirectories();
    void fallbackOutsideTheWorkspace();
    void withoutWorkspace();
    void throughTheRegistry();
    void cancelledWhileWaitingForTheIndex();
    void noWaitOnTheEnginesThread();
    void deadlinePassesDuringARebuild();
    void cancelledFallback();

private:
    std::unique_ptr<FsTestSettings> m_settings;
};

// The tool is built with neither workspace nor index, so reading the definition must not depend on
// either of them.
void TestSemanticSearch::definition()
{
    AgentSemanticSearchTool tool(nullptr, nullptr);
    const ToolDefinition d = tool.definition();
    QCOMPARE(d.name, QStringLiteral("SemanticSearch"));
    QCOMPARE(d.category, QStringLiteral("search"));
    QCOMPARE(d.requiredPermissions, QStringList{"fs.read"});
    QCOMPARE(d.requiredWorkspaceCapabilities, QStringList{"search"});
    QCOMPARE(d.defaultTimeoutMs, 30000);
    QVERIFY(d.supportsCancellation);
    QVERIFY(d.capabilities.isEmpty());
    QVERIFY(d.outputSchema.isEmpty());
}

// Checks the whole shape of a ranked answer from an engine that was built beforehand, and that
// asking costs no further rebuild.
void TestSemanticSearch::readyEngine()
{
    Rig rig(true);
    rig.engine->rebuild();
    QVERIFY(rig.engine->ngramReady());
    // Remember the count now; the comparison at the end shows that the query itself did not start
    // another rebuild.
    const int runs = rig.engine->rebuildRuns();
    AgentSemanticSearchTool tool(rig.fx.workspace(), &rig.index);
    const auto result = runOnWorker(tool, {{"query", "where is the packet checksum computed"},
                                           {"explanation", "How is a packet sealed?"}});
    QVERIFY(result);
    QVERIFY2(result->ok, qPrintable(result->errorMessage));
    const QJsonObject data = result->data;
    QCOMPARE(data.value("engine").toString(), QStringLiteral("hybrid_bm25_embed"));
    QCOMPARE(data.value("query").toString(), QStringLiteral("where is the packet checksum computed"));
    QCOMPARE(data.value("explanation").toString(), QStringLiteral("How is a packet sealed?"));
    QCOMPARE(data.value("documents_indexed").toInt(), rig.engine->indexedFileCount());
    // At least the four files of writeProject. The exact figure is compared with the engine's own
    // count just above.
    QVERIFY(data.value("documents_indexed").toInt() >= 4);
    QCOMPARE(data.value("index_ready").toBool(), true);
    // The note belongs to the text search answers, as the fallback tests below show, so a ranked
    // answer must not carry one.
    QVERIFY(!data.contains("note"));
    QVERIFY(!data.contains("result_for_model"));
    const QJsonArray chunks = data.value("chunks").toArray();
    QCOMPARE(data.value("count").toInt(), chunks.size());
    QVERIFY(!chunks.isEmpty());
    for (const QJsonValue &v : chunks) {
        const QJsonObject chunk = v.toObject();
        const QStringList keys = chunk.keys();
        // Compared as sets, so key order is free but a missing or an additional key fails. The
        // text search returns smaller chunks, without score, symbol and kind.
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()),
                 (QSet<QString>{"path", "start_line", "end_line", "snippet", "score", "symbol", "kind"}));
        QVERIFY(chunk.value("score").isDouble());
        QVERIFY(chunk.value("start_line").toInt() <= chunk.value("end_line").toInt());
    }
    // Either file is a fair answer to this question, so the test does not fix how the two rank
    // against each other.
    QVERIFY2(paths(*result).contains("src/net/packet.cpp") || paths(*result).contains("src/core/checksum.cpp"),
             qPrintable(paths(*result).join(',')));
    QCOMPARE(rig.engine->rebuildRuns(), runs);
}

// With 40 matching files on top of the project's four, a count of exactly 25 comes from the cap
// and not from a shortage of hits.
void TestSemanticSearch::engineCapsAtTwentyFive()
{
    Rig rig(true);
    // One arg() call replaces every %1 in the text. For i = 3 the file is gen/parser3.cpp, its
    // function is parseTokens3, and it returns n + 3.
    for (int i = 0; i < 40; ++i)
        rig.fx.write(QStringLiteral("gen/parser%1.cpp").arg(i),
                     QStringLiteral("// Parses token stream %1.\nint parseTokens%1(int n)\n{\n    return n + %1;\n}\n")
                         .arg(i)
                         .toUtf8());
    rig.engine->rebuild();
    AgentSemanticSearchTool tool(rig.fx.workspace(), &rig.index);
    const auto result = runOnWorker(tool, {{"query", "parses token stream"}});
    QVERIFY(result && result->ok);
    QCOMPARE(result->data.value("engine").toString(), QStringLiteral("hybrid_bm25_embed"));
    QCOMPARE(result->data.value("count").toInt(), 25);
}

// The test never calls rebuild(). The run count going from 0 to 1 therefore shows that the call
// built the empty engine itself, once, before answering.
void TestSemanticSearch::emptyEngineIsBuiltFirst()
{
    Rig rig(true);
    QCOMPARE(rig.engine->indexedFileCount(), 0);
    QCOMPARE(rig.engine->rebuildRuns(), 0);
    AgentSemanticSearchTool tool(rig.fx.workspace(), &rig.index);
    const auto result = runOnWorker(tool, {{"query", "paint the main window frame"}});
    QVERIFY(result && result->ok);
    QCOMPARE(rig.engine->rebuildRuns(), 1);
    QCOMPARE(result->data.value("engine").toString(), QStringLiteral("hybrid_bm25_embed"));
    QCOMPARE(result->data.value("index_ready").toBool(), true);
    QVERIFY(paths(*result).contains("src/ui/window.cpp"));
}

// The engine here knows only another folder, so its ranking finds nothing, while the
// workspace's own BM25 index would.
void TestSemanticSearch::emptyHybridAnswerSkipsBm25()
{
    // No engine of its own, so the workspace can be handed the foreign one below. The rig's
    // destructor will not clear that pointer, because its own engine is null.
    Rig rig(false);
    WorkspaceFixture other;
    other.write("unrelated.py", "print('hello')\n");
    CodebaseIndex otherIndex(other.workspace());
    // Declared after the fixture and index it points to, so it is destroyed before them.
    RetrievalEngine engine(*other.workspace()->workspaceWatch());
    engine.setCodebaseIndex(&otherIndex);
    engine.setWorkspace(other.workspace());
    engine.rebuild();
    rig.fx.workspace()->setRetrievalEngine(&engine);
    rig.index.rebuild(8000, 262144);
    // Proves that the workspace's own BM25 index does have an answer. Without this, the
    // grep_fallback result below could just mean that the index was empty.
    QVERIFY(!rig.index.searchJson("sealPacket", 25).isEmpty());

    AgentSemanticSearchTool tool(rig.fx.workspace(), &rig.index);
    const auto result = runOnWorker(tool, {{"query", "sealPacket"}});
    // Done before the checks, since a failing QVERIFY or QCOMPARE returns at once. The local
    // engine is destroyed before the rig, whose workspace would otherwise still point to it.
    rig.fx.workspace()->setRetrievalEngine(nullptr);
    QVERIFY(result && result->ok);
    QCOMPARE(result->data.value("engine").toString(), QStringLiteral("grep_fallback"));
    QCOMPARE(result->data.value("note").toString(),
             QStringLiteral("Returned keyword matches; hybrid index had no ranked hits."));
    // The figure comes from the engine that was asked, even though the chunks were found by the
    // text search in another folder.
    QCOMPARE(result->data.value("documents_indexed").toInt(), engine.indexedFileCount());
    QCOMPARE(result->data.value("index_ready").toBool(), true);
    // A text match covers a single line, so start and end are both 4. Comparing the whole object
    // also shows that it has no further keys.
    const QJsonObject first = result->data.value("chunks").toArray().first().toObject();
    QCOMPARE(first, (QJsonObject{{"path", "src/net/packet.cpp"}, {"start_line", 4}, {"end_line", 4},
                                 {"snippet", "int sealPacket(char *packet, int size)"}}));
}

// The index is not ready before the call and is ready after it, so the tool builds it on demand
// when there is no engine to ask.
void TestSemanticSearch::bm25WithoutEngine()
{
    Rig rig(false);
    QVERIFY(!rig.index.isReady());
    AgentSemanticSearchTool tool(rig.fx.workspace(), &rig.index);
    const auto result = runOnWorker(tool, {{"query", "computeChecksum"}});
    QVERIFY(result && result->ok);
    QVERIFY(rig.index.isReady());
    QCOMPARE(result->data.value("engine").toString(), QStringLiteral("bm25_local_index"));
    QCOMPARE(result->data.value("index_ready").toBool(), true);
    QCOMPARE(result->data.value("documents_indexed").toInt(), rig.index.documentCount());
    // The index's own chunk objects, unchanged.
    QCOMPARE(result->data.value("chunks").toArray(), rig.index.searchJson("computeChecksum", 25));
}

void TestSemanticSearch::indexThatStaysEmpty()
{
    (*m_settings)->setPreference(QStringLiteral("indexing_enabled"), false);
    // The preference is switched off before the index is created, and the index is still not ready
    // once the call has returned. That sends the query to the text search.
    Rig rig(false);
    AgentSemanticSearchTool tool(rig.fx.workspace(), &rig.index);
    const auto result = runOnWorker(tool, {{"query", "computeChecksum"}});
    QVERIFY(result && result->ok);
    QVERIFY(!rig.index.isReady());
    QCOMPARE(result->data.value("engine").toString(), QStringLiteral("grep_fallback"));
    QCOMPARE(result->data.value("documents_indexed").toInt(), 0);
    QCOMPARE(result->data.value("index_ready").toBool(), false);
    QStringList found = paths(*result);
    found.sort();
    QCOMPARE(found, (QStringList{"src/core/checksum.cpp", "src/net/packet.cpp", "src/net/packet.cpp"}));
}

// Through the BM25 index, which finds nothing, to a text search that finds nothing either.
// (The engine's hashed embeddings rank some chunk for almost any words.)
void TestSemanticSearch::noHitsAnywhere()
{
    Rig rig(false);
    AgentSemanticSearchTool tool(rig.fx.workspace(), &rig.index);
    const auto result = runOnWorker(tool, {{"query", "zzqxv"}});
    QVERIFY(result && result->ok);
    QCOMPARE(result->data.value("engine").toString(), QStringLiteral("grep_fallback"));
    QCOMPARE(result->data.value("count").toInt(), 0);
    QCOMPARE(result->data.value("chunks").toArray(), QJsonArray());
    // Tells this case apart from indexThatStaysEmpty: here the index was built and had no hit,
    // rather than being unavailable.
    QVERIFY(rig.index.isReady());
    QCOMPARE(result->data.value("note").toString(),
             QStringLiteral("No semantic or keyword hits; try a more specific query or path."));
}

void TestSemanticSearch::queryKeys_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("query"); // empty: the call is refused
    // The answer reports the query as it was used, so the surrounding blanks must be gone.
    QTest::newRow("query") << QJsonObject{{"query", "  sealPacket "}} << "sealPacket";
    // A key holding only blanks counts as absent, and the next accepted key is used.
    QTest::newRow("blank query, pattern") << QJsonObject{{"query", " "}, {"pattern", "sealPacket"}}
                                          << "sealPacket";
    QTest::newRow("search_term") << QJsonObject{{"search_term", " paintFrame "}} << "paintFrame";
    // The word none is taken as a filler value and not searched for, so the call goes on to q.
    QTest::newRow("q after a placeholder") << QJsonObject{{"search", "none"}, {"q", "paintFrame"}}
                                           << "paintFrame";
    // An explanation does not stand in for a query; with nothing else to search for, the call is
    // refused.
    QTest::newRow("none of them") << QJsonObject{{"query", "  "}, {"explanation", "x"}} << "";
}

void TestSemanticSearch::queryKeys()
{
    QFETCH(QJsonObject, args);
    QFETCH(QString, query);
    Rig rig(false);
    // With no engine and a null index the text search answers, which makes the number of hits
    // predictable.
    AgentSemanticSearchTool tool(rig.fx.workspace(), nullptr);
    const auto result = runOnWorker(tool, args);
    QVERIFY(result);
    if (query.isEmpty()) {
        QVERIFY(!result->ok);
        QCOMPARE(result->status, 400);
        QCOMPARE(result->errorCode, QStringLiteral("invalid_input"));
        QCOMPARE(result->errorMessage,
                 QStringLiteral("query is required for SemanticSearch (also accepts pattern). Do not "
                                "confuse with Grep, which requires pattern."));
        // A refused call has no answer to inspect, so the checks below apply only to the accepted
        // rows.
        return;
    }
    QVERIFY2(result->ok, qPrintable(result->errorMessage));
    QCOMPARE(result->data.value("query").toString(), query);
    // Both names used in the accepted rows stand on a single line of the project.
    QCOMPARE(result->data.value("count").toInt(), 1);
}

// The rows contrast two behaviours: the ranked engines take every listed directory, while the text
// search takes just the first one that is not blank.
void TestSemanticSearch::targetDirectories_data()
{
    QTest::addColumn<QString>("engine"); // "hybrid", "bm25", or "none" for the text search alone
    QTest::addColumn<QJsonArray>("directories");
    QTest::addColumn<QStringList>("allowed"); // prefixes every chunk's path starts with
    QTest::newRow("hybrid, two prefixes") << "hybrid" << QJsonArray{"src/net", "src/core"}
                                          << QStringList{"src/net", "src/core"};
    // Every path starts with an empty prefix, so a blank element that was kept could let src/net
    // through. The element with blanks around it must be trimmed to match at all.
    QTest::newRow("hybrid, blank elements dropped") << "hybrid" << QJsonArray{" ", "", " src/core "}
                                                    << QStringList{"src/core"};
    QTest::newRow("bm25, two prefixes") << "bm25" << QJsonArray{"src/net", "src/core"}
                                        << QStringList{"src/net", "src/core"};
    // docs holds a checksum line too, so its absence from the answer shows that the second
    // directory was ignored.
    QTest::newRow("fallback, only the first") << "none" << QJsonArray{"src/net", "docs"}
                                              << QStringList{"src/net"};
    // The blank element is skipped rather than taken as the whole workspace, and src after docs
    // plays no part.
    QTest::newRow("fallback, first non-blank") << "none" << QJsonArray{"  ", "docs", "src"}
                                               << QStringList{"docs"};
}

void TestSemanticSearch::targetDirectories()
{
    QFETCH(QString, engine);
    QFETCH(QJsonArray, directories);
    QFETCH(QStringList, allowed);
    // The engine column picks the setup: hybrid gets a built engine, bm25 gets the index alone,
    // and none gets neither, because the tool is then handed a null index.
    Rig rig(engine == QLatin1String("hybrid"));
    if (rig.engine)
        rig.engine->rebuild();
    AgentSemanticSearchTool tool(rig.fx.workspace(), engine == QLatin1String("none") ? nullptr : &rig.index);
    const auto result = runOnWorker(tool, {{"query", "checksum"}, {"target_directories", directories}});
    QVERIFY(result && result->ok);
    const QString answered = engine == QLatin1String("hybrid") ? QStringLiteral("hybrid_bm25_embed")
                             : engine == QLatin1String("bm25") ? QStringLiteral("bm25_local_index")
                                                               : QStringLiteral("grep_fallback");
    QCOMPARE(result->data.value("engine").toString(), answered);
    const QStringList found = paths(*result);
    // Needed because the loop below would pass without checking anything if the list were empty.
    QVERIFY(!found.isEmpty());
    for (const QString &path : found) {
        const bool under = std::any_of(allowed.begin(), allowed.end(),
                                       [&](const QString &prefix) { return path.startsWith(prefix); });
        QVERIFY2(under, qPrintable(path));
    }
    // Each allowed folder holds a checksum line, so each shows up.
    for (const QString &prefix : allowed)
        QVERIFY2(std::any_of(found.begin(), found.end(), [&](const QString &p) { return p.startsWith(prefix); }),
                 qPrintable(prefix));
}

// The text search rejects a directory that leaves the workspace with an error, instead of
// returning an empty answer that would look like no matches.
void TestSemanticSearch::fallbackOutsideTheWorkspace()
{
    Rig rig(false);
    AgentSemanticSearchTool tool(rig.fx.workspace(), nullptr);
    const auto result = runOnWorker(tool, {{"query", "checksum"}, {"target_directories", QJsonArray{"../outside"}}});
    QVERIFY(result);
    QVERIFY(!result->ok);
    QCOMPARE(result->status, 400);
    QCOMPARE(result->errorCode, QStringLiteral("path_outside_workspace"));
    QCOMPARE(result->errorMessage, QStringLiteral("Path escapes the workspace root"));
}

void TestSemanticSearch::withoutWorkspace()
{
    AgentSemanticSearchTool tool(nullptr, nullptr);
    // A query is supplied so that the refusal can only be about the workspace. Nothing needs this
    // thread's event loop here, so the call is made directly.
    const ToolResult result = tool.execute({{"query", "x"}}, {});
    QCOMPARE(result.status, 500);
    QCOMPARE(result.errorCode, QStringLiteral("unavailable"));
    QCOMPARE(result.errorMessage, QStringLiteral("Workspace missing"));
}

// The same hybrid answer must come back when the tool is registered and called by name, with
// search_only_prs sent as an additional argument.
void TestSemanticSearch::throughTheRegistry()
{
    Rig rig(true);
    rig.engine->rebuild();
    ToolRegistry registry(nullptr, rig.fx.bus(), rig.fx.workspace());
    AgentToolDeps deps;
    deps.workspace = rig.fx.workspace();
    deps.codebaseIndex = &rig.index;
    registerAgentTools(&registry, deps);
    // runOnWorker takes a tool, not a registry, so the worker is started by hand. The wait below
    // again keeps this thread free for the engine.
    QFuture<ToolResult> future = QtConcurrent::run([&] {
        return registry.invoke(QStringLiteral("SemanticSearch"),
                               {{"query", "seal a packet"}, {"search_only_prs", false}});
    });
    QVERIFY(QTest::qWaitFor([&] { return future.isFinished(); }, 60000));
    const ToolResult result = future.result();
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.data.value("engine").toString(), QStringLiteral("hybrid_bm25_embed"));
}

// An index the flush filled but no rebuild loaded: the tool schedules a rebuild and waits
// for it in short checks, each of which looks at the call's cancellation.
void TestSemanticSearch::cancelledWhileWaitingForTheIndex()
{
    Rig rig(true);
    // Noting one file and flushing gives the state between empty and built: one file is indexed,
    // but the n-gram part is not ready. A fully empty engine would be rebuilt inside the call
    // instead.
    rig.engine->noteFileChanged(rig.fx.path("src/ui/window.cpp"));
    rig.engine->flush();
    QVERIFY(!rig.engine->ngramReady());
    QCOMPARE(rig.engine->indexedFileCount(), 1);
    // Holds the rebuild part way: entered is signalled when it gets there, and it goes on when
    // release is released. Created after the flush, so it catches the rebuild the call asks for.
    Latch latch;
    ToolExecutionContext context;
    context.cancelToken = std::make_shared<CancellationToken>();
    AgentSemanticSearchTool tool(rig.fx.workspace(), &rig.index);
    QFuture<ToolResult> future = QtConcurrent::run([&] { return tool.execute({{"query", "paintFrame"}}, context); });
    // Once the rebuild has reached the latch, the call has already scheduled it. The cancellation
    // therefore lands during the wait and not before the call began.
    QVERIFY(QTest::qWaitFor([&] { return latch.entered.available() > 0; }, 10000));
    QElapsedTimer sinceCancel;
    sinceCancel.start();
    context.cancelToken->requestCancel();
    QVERIFY(QTest::qWaitFor([&] { return future.isFinished(); }, 10000));
    // At the next 25 ms check, not after the rest of the 40 (most of a second).
    QVERIFY2(sinceCancel.elapsed() < 500, qPrintable(QString::number(sinceCancel.elapsed())));
    const ToolResult result = future.result();
    QCOMPARE(result.status, 499);
    QCOMPARE(result.errorCode, QStringLiteral("cancelled"));
    // The scheduled rebuild is still held: the call did not wait for it to end.
    QVERIFY(!rig.engine->ngramReady());
    // Lets the held rebuild finish while the rig still exists, and shows that cancelling the call
    // did not cancel the rebuild.
    latch.release.release();
    QVERIFY(QTest::qWaitFor([&] { return rig.engine->ngramReady(); }, 10000));
}

// Called on the engine's own thread (the window's, as the Local API calls tools), the tool
// does not sleep through the checks: the rebuild it scheduled could not start meanwhile.
void TestSemanticSearch::noWaitOnTheEnginesThread()
{
    Rig rig(true);
    rig.engine->noteFileChanged(rig.fx.path("src/ui/window.cpp"));
    rig.engine->flush();
    QVERIFY(!rig.engine->ngramReady());
    AgentSemanticSearchTool tool(rig.fx.workspace(), &rig.index);
    QElapsedTimer took;
    took.start();
    // Called directly, not through runOnWorker, because sharing the engine's thread is the point
    // of this test.
    const ToolResult result = tool.execute({{"query", "paintFrame"}}, {});
    // 40 checks of 25 ms would take a second at least.
    QVERIFY2(took.elapsed() < 700, qPrintable(QString::number(took.elapsed())));
    // Not waiting is no failure: the call still gives an answer while the engine is only partly
    // filled.
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    // The scheduled rebuild runs once the thread is free again.
    QVERIFY(QTest::qWaitFor([&] { return rig.engine->ngramReady(); }, 10000));
}

void TestSemanticSearch::deadlinePassesDuringARebuild()
{
    // Nothing is noted or rebuilt here, so the engine is empty and the call builds it itself
    // before searching.
    Rig rig(true);
    Latch latch;
    ToolExecutionContext context;
    // The deadline is a point in time, not a duration: now plus 400 ms. That leaves the worker
    // some time to reach the rebuild before it passes.
    context.deadlineMs = QDateTime::currentMSecsSinceEpoch() + 400;
    AgentSemanticSearchTool tool(rig.fx.workspace(), &rig.index);
    QFuture<ToolResult> future = QtConcurrent::run([&] { return tool.execute({{"query", "paintFrame"}}, context); });
    // The synchronous rebuild on the call's own thread is held until the deadline is past.
    QVERIFY(QTest::qWaitFor([&] { return latch.entered.available() > 0; }, 10000));
    // The latch is released only after the deadline, so the rebuild cannot end in time however
    // fast the machine is.
    QVERIFY(QTest::qWaitFor([&] { return context.isTimedOut(); }, 10000));
    latch.release.release();
    QVERIFY(QTest::qWaitFor([&] { return future.isFinished(); }, 10000));
    // The call returns once its own rebuild is over, then reports the missed deadline instead of
    // searching. The run count of 1 shows that it did not start a second build.
    const ToolResult result = future.result();
    QCOMPARE(result.status, 408);
    QCOMPARE(result.errorCode, QStringLiteral("timed_out"));
    QCOMPARE(rig.engine->rebuildRuns(), 1);
}

// The search is cancelled once it has begun: its first look at the disk sets the token.
void TestSemanticSearch::cancelledFallback()
{
    // With no engine and a null index, the call goes to the text search, the path that reads the
    // disk through the backend installed here.
    Rig rig(false);
    FailingFileBackend *backend = rig.fx.installFailingBackend();
    auto token = std::make_shared<CancellationToken>();
    // The first Stat call sets the token, so the cancellation arrives at a fixed point in the
    // search without a second thread or any timing.
    backend->cancelOn(FailingFileBackend::Op::Stat, 1, token);
    ToolExecutionContext context;
    context.cancelToken = token;
    AgentSemanticSearchTool tool(rig.fx.workspace(), nullptr);
    const ToolResult result =
        tool.execute({{"query", "checksum"}, {"target_directories", QJsonArray{"src"}}}, context);
    // Shows that the search did reach the disk. The 499 below then comes from a running search and
    // not from a token set beforehand.
    QVERIFY(token->isCancelled());
    QCOMPARE(result.status, 499);
    QCOMPARE(result.errorCode, QStringLiteral("cancelled"));
    QCOMPARE(result.errorMessage, QStringLiteral("Tool execution was cancelled"));
}

// Runs the tests under a QCoreApplication, which gives qWaitFor an event loop without needing a
// display. The moc include follows because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestSemanticSearch)
#include "tst_semanticsearch.moc"
