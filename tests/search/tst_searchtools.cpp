// "search.grep" and "search.files" through the registry and called directly: definitions,
// argument defaults, the stop test, and how an outcome becomes a result.
#include "search/SearchFilesTool.h"
#include "search/SearchGrepTool.h"
#include "search/SearchTools.h"
#include "search/WorkspaceSearch.h"
#include "support/WorkspaceFixture.h"
#include "tools/ToolRegistry.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

using TestSupport::WorkspaceFixture;

namespace {

// The registry as the application builds it for these tools: no permission engine, the
// fixture's bus and open workspace.
struct RegistryWorkspace
{
    // Declared before the registry because members initialise in declaration order and the
    // registry's initialiser calls fixture.bus() and fixture.workspace(). Destruction runs in
    // reverse, so the registry goes before the workspace it was given.
    WorkspaceFixture fixture;
    ToolRegistry registry{nullptr, fixture.bus(), fixture.workspace()};

    RegistryWorkspace()
    {
        registry.registerTool(std::make_unique<SearchGrepTool>(fixture.workspace()));
        registry.registerTool(std::make_unique<SearchFilesTool>(fixture.workspace()));
        // Each file holds "needle" once, in lower case, and only one file ends in .md. The counts
        // of 3 and the single "*.md" hit asserted below depend on this, so adding a file or a
        // second match here means updating them.
        fixture.write("a.txt", "needle one\n");
        fixture.write("b.txt", "needle two\n");
        fixture.write("docs/c.md", "needle three\n");
    }
};

// Reads an expected definition from the test data. A file that can't be opened, or that doesn't
// parse, gives an empty object, so the comparison in definitions() fails instead of the helper
// stopping the run.
QJsonObject golden(const QString &name)
{
    QFile file(QFINDTESTDATA("data/" + name));
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The token is already cancelled when the context is handed over, so a tool meets the stop on its
// first check. The deadline keeps its default.
ToolExecutionContext cancelledContext()
{
    ToolExecutionContext context;
    context.cancelToken = std::make_shared<CancellationToken>();
    context.cancelToken->requestCancel();
    return context;
}

// The message is built from the code, for example "message of not_found", so fromOutcome() can
// check that both pass through unchanged.
WorkspaceSearchOutcome failed(const QString &code)
{
    return WorkspaceSearchOutcome::failure(code, QStringLiteral("message of ") + code);
}

} // namespace

// Qt Test runs each private slot as a test, except those ending in _data, which supply the rows
// for the slot of the same name. Tests that need files build their own RegistryWorkspace, so no
// state carries over between them.
class SearchToolsTest : public QObject
{
    Q_OBJECT

private slots:
    void definitions()
    {
        // Built with a null workspace, so definition() must not depend on one.
        const QJsonObject grep = SearchGrepTool(nullptr).definition().toJson();
        const QJsonObject files = SearchFilesTool(nullptr).definition().toJson();
        QCOMPARE(grep, golden("search_grep_definition.json"));
        QCOMPARE(files, golden("search_files_definition.json"));
    }

    void grepDefaults()
    {
        const WorkspaceGrepQuery q = SearchGrepTool::queryFrom({{"query", "x"}});
        QCOMPARE(q.query, QStringLiteral("x"));
        QCOMPARE(q.path, QStringLiteral("."));
        QCOMPARE(q.regex, false);
        QCOMPARE(q.case_sensitive, false);
        QCOMPARE(q.max_results, 200);
        // QCOMPARE needs the same type on both sides, hence the qint64 around the literal.
        QCOMPARE(q.max_file_bytes, qint64(524288));
        QVERIFY(q.include_glob.isEmpty());
    }

    void grepArguments()
    {
        // Gives both spellings of the glob and a file size limit. "include" wins over
        // "include_glob", and the max_file_bytes argument of 3 is ignored: the query keeps 524288.
        const WorkspaceGrepQuery q = SearchGrepTool::queryFrom(
            {{"query", "x"}, {"path", "src"}, {"regex", true}, {"case_sensitive", true},
             {"max_results", 7}, {"include", "*.h"}, {"include_glob", "*.cpp"},
             {"max_file_bytes", 3}});
        QCOMPARE(q.path, QStringLiteral("src"));
        QCOMPARE(q.regex, true);
        QCOMPARE(q.case_sensitive, true);
        QCOMPARE(q.max_results, 7);
        QCOMPARE(q.include_glob, QStringLiteral("*.h"));
        QCOMPARE(q.max_file_bytes, qint64(524288));
    }

    void filesDefaults()
    {
        const WorkspaceFileQuery q = SearchFilesTool::queryFrom({{"pattern", "*.h"}});
        QCOMPARE(q.pattern, QStringLiteral("*.h"));
        QCOMPARE(q.path, QStringLiteral("."));
        QCOMPARE(q.max_results, 2000);
    }

    // Values of the wrong JSON type fall back to the defaults and are not converted: 5 does not
    // become "5", "true" does not become true, and 3.5 is not rounded to 3 but gives 200 for grep
    // and 2000 for files.
    void laxArguments()
    {
        const QJsonObject grepArgs{{"query", 5}, {"path", 1}, {"regex", "true"},
                                   {"case_sensitive", "true"}, {"max_results", 3.5}};
        const WorkspaceGrepQuery g = SearchGrepTool::queryFrom(grepArgs);
        // The query has no default to fall back on, so a number leaves it empty.
        QVERIFY(g.query.isEmpty());
        QCOMPARE(g.path, QStringLiteral("."));
        QCOMPARE(g.regex, false);
        QCOMPARE(g.case_sensitive, false);
        QCOMPARE(g.max_results, 200);
        QCOMPARE(SearchFilesTool::queryFrom({{"pattern", "*"}, {"max_results", 3.5}}).max_results,
                 2000);

        // Called directly, no schema check runs: "true" as a string reads as false.
        RegistryWorkspace ws;
        SearchGrepTool tool(ws.fixture.workspace());
        const ToolResult result =
            tool.execute({{"query", "NEEDLE"}, {"case_sensitive", "true"}}, ToolExecutionContext());
        QVERIFY(result.ok);
        // The upper-case query finds the three lower-case lines only if case_sensitive was read as
        // false.
        QCOMPARE(result.data.value("count").toInt(), 3);
    }

    void registryRefusesOutOfRange_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<int>("maxResults");
        QTest::newRow("grep 0") << "search.grep" << 0;
        QTest::newRow("grep 2001") << "search.grep" << 2001;
        QTest::newRow("files 0") << "search.files" << 0;
        QTest::newRow("files 10001") << "search.files" << 10001;
    }
    void registryRefusesOutOfRange()
    {
        QFETCH(QString, tool);
        QFETCH(int, maxResults);
        RegistryWorkspace ws;
        // Each tool gets its own required argument, so max_results is the only reason left for a
        // refusal.
        const QString key = tool == "search.grep" ? "query" : "pattern";
        const ToolResult result =
            ws.registry.invoke(tool, {{key, "needle"}, {"max_results", maxResults}});
        QVERIFY(!result.ok);
        QCOMPARE(result.status, 400);
        // fromOutcome() also answers 400 for codes such as invalid_regex, so the category is
        // checked as well as the status.
        QCOMPARE(result.error.category, QStringLiteral("validation"));
    }

    void throughTheRegistry()
    {
        RegistryWorkspace ws;
        const ToolResult grep = ws.registry.invoke("search.grep", {{"query", "needle"}});
        QVERIFY2(grep.ok, qPrintable(grep.errorCode + ": " + grep.errorMessage));
        QCOMPARE(grep.status, 200);
        QCOMPARE(grep.data.value("count").toInt(), 3);
        QCOMPARE(grep.data.value("files_scanned").toInt(), 3);
        // The fallback is true, so a result without the key fails here instead of passing as
        // false.
        QCOMPARE(grep.data.value("truncated").toBool(true), false);
        const QJsonObject first = grep.data.value("matches").toArray().first().toObject();
        // QJsonObject returns its keys sorted, so the expected list has to be alphabetical.
        QCOMPARE(first.keys(), (QStringList{"line", "name", "path", "snippet", "type"}));

        const ToolResult files = ws.registry.invoke("search.files", {{"pattern", "*.md"}});
        QVERIFY2(files.ok, qPrintable(files.errorCode + ": " + files.errorMessage));
        const QJsonArray matches = files.data.value("matches").toArray();
        QCOMPARE(matches.size(), 1);
        // Comparing the whole object also proves that a file hit carries no line or snippet.
        QCOMPARE(matches.first().toObject(),
                 (QJsonObject{{"path", "docs/c.md"}, {"name", "c.md"}, {"type", "file"}}));

        // Finding nothing is a success with an empty list, unlike a missing path, which is an
        // error.
        const ToolResult none = ws.registry.invoke("search.grep", {{"query", "absent"}});
        QVERIFY(none.ok);
        QCOMPARE(none.status, 200);
        // toArray() gives an empty array for an absent key too, so the type is checked first. The
        // -1 fallback for count serves the same purpose.
        QVERIFY(none.data.value("matches").isArray());
        QVERIFY(none.data.value("matches").toArray().isEmpty());
        QCOMPARE(none.data.value("count").toInt(-1), 0);

        const ToolResult missing =
            ws.registry.invoke("search.grep", {{"query", "needle"}, {"path", "nope.txt"}});
        QCOMPARE(missing.status, 404);
        QCOMPARE(missing.errorCode, QStringLiteral("not_found"));
    }

    void stoppedBeforeTheCall_data()
    {
        QTest::addColumn<bool>("cancelled"); // else past its deadline
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("cancelled") << true << 499 << "cancelled" << "Tool execution was cancelled";
        QTest::newRow("deadline") << false << 408 << "timed_out" << "Tool execution timed out";
    }
    void stoppedBeforeTheCall()
    {
        QFETCH(bool, cancelled);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        RegistryWorkspace ws;
        ToolExecutionContext context;
        if (cancelled)
            context = cancelledContext();
        else
            context.deadlineMs = QDateTime::currentMSecsSinceEpoch() - 1000;
        // A search that ran would end as "Cancelled" from its outcome instead.
        const ToolResult grep = SearchGrepTool(ws.fixture.workspace()).execute({{"query", "needle"}}, context);
        const ToolResult files = SearchFilesTool(ws.fixture.workspace()).execute({{"pattern", "*"}}, context);
        for (const ToolResult &result : {grep, files}) {
            QCOMPARE(result.status, status);
            QCOMPARE(result.errorCode, code);
            QCOMPARE(result.errorMessage, message);
        }
    }

    void cancelFnFollowsTheToken()
    {
        // The context lives on the heap so that it can be destroyed before the predicate is first
        // called. The separate token pointer lets the test cancel afterwards.
        auto context = std::make_unique<ToolExecutionContext>();
        context->cancelToken = std::make_shared<CancellationToken>();
        const std::shared_ptr<CancellationToken> token = context->cancelToken;
        const std::function<bool()> stop = SearchTools::cancelFn(*context);
        context.reset(); // the predicate keeps its own copy
        QVERIFY(!stop());
        token->requestCancel();
        QVERIFY(stop());

        // No token is set here, so a passed deadline must be enough to stop. A default context,
        // with neither, must not stop.
        ToolExecutionContext late;
        late.deadlineMs = QDateTime::currentMSecsSinceEpoch() - 1;
        QVERIFY(SearchTools::cancelFn(late)());
        QVERIFY(!SearchTools::cancelFn(ToolExecutionContext())());
    }

    void fromOutcome_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");
        QTest::newRow("not_found") << "not_found" << 404;
        QTest::newRow("path_not_found") << "path_not_found" << 404;
        QTest::newRow("not_a_directory") << "not_a_directory" << 404;
        // Codes are matched exactly, case included, so this one misses the 404 group and gets 400
        // like the other codes.
        QTest::newRow("Not_Found is another code") << "Not_Found" << 400;
        QTest::newRow("invalid_regex") << "invalid_regex" << 400;
        QTest::newRow("workspace_required") << "workspace_required" << 400;
        QTest::newRow("path_outside_workspace") << "path_outside_workspace" << 400;
    }
    void fromOutcome()
    {
        QFETCH(QString, code);
        QFETCH(int, status);
        const ToolResult result = SearchTools::fromOutcome(failed(code), true);
        QVERIFY(!result.ok);
        QCOMPARE(result.status, status);
        QCOMPARE(result.errorCode, code);
        QCOMPARE(result.errorMessage, QStringLiteral("message of ") + code);
    }

    // The outcome carries a not_found failure, a hit and the cancelled mark together. Cancellation
    // decides the result: 499, where not_found alone gives 404.
    void cancelledOutcomeComesFirst()
    {
        WorkspaceSearchOutcome outcome = failed("not_found");
        outcome.setCancelled();
        outcome.hits.append(WorkspaceSearchHit{"a.txt", "a.txt", "file", 1, "x"});
        const ToolResult result = SearchTools::fromOutcome(outcome, true);
        QCOMPARE(result.status, 499);
        QCOMPARE(result.errorCode, QStringLiteral("cancelled"));
        QCOMPARE(result.errorMessage, QStringLiteral("Cancelled"));
    }

    void truncatedOutcome()
    {
        WorkspaceSearchOutcome outcome;
        outcome.ok = true;
        outcome.truncated = true;
        // The count and files_scanned differ, 1 against 4, so mixing them up would show in the
        // result.
        outcome.count = 1;
        outcome.files_scanned = 4;
        outcome.hits.append(WorkspaceSearchHit{"a.txt", "a.txt", "file", 3, "x"});
        const ToolResult grep = SearchTools::fromOutcome(outcome, true);
        QVERIFY(grep.ok);
        // Truncation is reported twice, in the metadata and in the data, and both must agree.
        QVERIFY(grep.metadata.truncated);
        QCOMPARE(grep.data.value("truncated").toBool(), true);
        QCOMPARE(grep.data.value("files_scanned").toInt(), 4);
        QCOMPARE(grep.data.value("matches").toArray().first().toObject(),
                 (QJsonObject{{"path", "a.txt"}, {"name", "a.txt"}, {"type", "file"},
                              {"line", 3}, {"snippet", "x"}}));
        // The same outcome with false as the second argument gives the file form: line and snippet
        // are dropped although the hit has them.
        const ToolResult files = SearchTools::fromOutcome(outcome, false);
        QCOMPARE(files.data.value("matches").toArray().first().toObject().keys(),
                 (QStringList{"name", "path", "type"}));
    }

    void cancelledMidSearch()
    {
        RegistryWorkspace ws;
        for (int i = 0; i < 5; ++i)
            ws.fixture.write(QStringLiteral("many/f%1.txt").arg(i), "needle\n");
        // The token is set once the search has begun: the walk's first stop test trips it.
        ToolExecutionContext context;
        context.cancelToken = std::make_shared<CancellationToken>();
        WorkspaceFileQuery query;
        query.pattern = "*";
        int calls = 0;
        const WorkspaceSearchOutcome outcome =
            WorkspaceSearch(ws.fixture.workspace()).findFiles(query, [&] {
                // The first two polls return false. The third sets the token and then asks
                // cancelFn() in the same call, so it returns true. The search must therefore poll
                // at least three times for this test to reach 499.
                if (++calls == 3)
                    context.cancelToken->requestCancel();
                return SearchTools::cancelFn(context)();
            });
        const ToolResult result = SearchTools::fromOutcome(outcome, false);
        QCOMPARE(result.status, 499);
        // This wording comes from the outcome. A tool stopped before its search says "Tool
        // execution was cancelled" instead.
        QCOMPARE(result.errorMessage, QStringLiteral("Cancelled"));
    }
};

// Provides a main() with a QCoreApplication and no GUI. The .moc include after it is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(SearchToolsTest)
#include "tst_searchtools.moc"
