/*
 * Answers a search question by falling from the richest source to the plainest. With a chunk index
 * present, the workspace's retrieval engine is asked if there is one, otherwise the chunk index
 * itself; with no chunk index, or when the source asked has no hits, grepFallback runs a literal
 * text search. Query, explanation and index state travel in an Answer, which gives the three
 * outcomes the same JSON shape. Abort checks sit between the slow steps, so a cancelled call ends
 * at the next one.
 */
#include "agent/tools/AgentSemanticSearchTool.h"

#include "agent/tools/AgentToolSupport.h"
#include "index/CodebaseIndex.h"
#include "index/RetrievalEngine.h"
#include "search/WorkspaceSearch.h"
#include "workspace/WorkspaceService.h"

#include <QJsonObject>
#include <QThread>

namespace {

constexpr int kChunkLimit = 25;
constexpr int kGrepLimit = 40;
constexpr qint64 kGrepFileBytes = 524288;
// 40 checks of 25 ms make a wait of about one second at most for a scheduled rebuild.
constexpr int kReadyChecks = 40;
constexpr int kReadyCheckMs = 25;
// Bounds for building the chunk index within a call: 8000 files, and 262144 bytes (256 KiB) for a
// file.
constexpr int kIndexMaxFiles = 8000;
constexpr int kIndexMaxFileBytes = 262144;

} // namespace

// What every answer carries besides its chunks.
struct AgentSemanticSearchTool::Answer
{
    QString query;
    QString explanation;
    // This and indexReady keep their "nothing indexed" values until a search path fills them in.
    int documentsIndexed = 0;
    bool indexReady = false;

    // The count is taken from the chunks, so the two cannot disagree. The engine name tells the
    // reader which source answered.
    ToolResult success(const QString &engine, const QJsonArray &chunks,
                       const QString &note = QString()) const
    {
        QJsonObject data{{QStringLiteral("query"), query},
                         {QStringLiteral("explanation"), explanation},
                         {QStringLiteral("chunks"), chunks},
                         {QStringLiteral("count"), chunks.size()},
                         {QStringLiteral("engine"), engine},
                         {QStringLiteral("documents_indexed"), documentsIndexed},
                         {QStringLiteral("index_ready"), indexReady}};
        // A null string means no note and leaves the key out; an empty but non-null one would
        // still be written.
        if (!note.isNull())
            data.insert(QStringLiteral("note"), note);
        return ToolResult::success(data);
    }
};

AgentSemanticSearchTool::AgentSemanticSearchTool(WorkspaceService *workspace,
                                                 CodebaseIndex *codebaseIndex)
    : m_workspace(workspace)
    , m_index(codebaseIndex)
{
}

ToolDefinition AgentSemanticSearchTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("SEMANTIC_SEARCH"), {QStringLiteral("fs.read")},
                                     {QStringLiteral("search")}, QStringLiteral("search"), 30000,
                                     true);
}

// May build an index on the calling thread, so a first question can take much longer than later
// ones.
ToolResult AgentSemanticSearchTool::execute(const QJsonObject &arguments,
                                            const ToolExecutionContext &context)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    if (!m_workspace)
        return ToolResult::fail(500, QStringLiteral("unavailable"),
                                QStringLiteral("Workspace missing"));

    Answer answer;
    answer.query = arguments.value(QLatin1String("query")).toString().trimmed();
    // The other names are consulted when "query" is missing, not a string, or blank after
    // trimming.
    if (answer.query.isEmpty())
        answer.query = AgentToolSupport::firstNonEmpty(
            arguments, {QStringLiteral("pattern"), QStringLiteral("search"),
                        QStringLiteral("search_term"), QStringLiteral("q")});
    if (answer.query.isEmpty())
        return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                QStringLiteral("query is required for SemanticSearch (also accepts "
                                               "pattern). Do not confuse with Grep, which "
                                               "requires pattern."));
    answer.explanation = arguments.value(QLatin1String("explanation")).toString();
    const QStringList directories =
        AgentToolSupport::trimmedStrings(arguments.value(QLatin1String("target_directories")));

    // The cast gives null for a missing engine or one of another type, and both then count as
    // having no engine.
    RetrievalEngine *engine = qobject_cast<RetrievalEngine *>(m_workspace->retrievalEngine());
    // Without a chunk index the engine is not searched either; grepFallback still reads its file
    // count and readiness for the answer.
    if (!m_index)
        return grepFallback(answer.query, directories, context, answer);

    if (engine) {
        engine->flush();
        if (toolShouldAbort(context, &aborted))
            return aborted;
        if (!engine->ngramReady()) {
            // An engine with no files has nothing to search, so it is built here and the call
            // waits for it. One that already holds files can answer from them, so its rebuild is
            // scheduled and waited for briefly.
            if (engine->indexedFileCount() == 0) {
                engine->rebuild();
                if (toolShouldAbort(context, &aborted))
                    return aborted;
            } else {
                engine->scheduleRebuild();
                // The rebuild starts from the engine's own thread; sleeping there would only
                // hold it back (and the window with it), so only a tool thread waits.
                const int checks = QThread::currentThread() == engine->thread() ? 0 : kReadyChecks;
                // Ends as soon as the engine is ready, and looks for an abort after each sleep.
                // Running out of checks is no error: the search below goes ahead and index_ready
                // reports false.
                for (int check = 0; check < checks && !engine->ngramReady(); ++check) {
                    QThread::msleep(kReadyCheckMs);
                    if (toolShouldAbort(context, &aborted))
                        return aborted;
                }
            }
        }
        // Read after any build or wait, so the answer describes the index close to the moment it
        // is searched.
        answer.documentsIndexed = engine->indexedFileCount();
        answer.indexReady = engine->ngramReady();
        const QList<CodebaseHit> hits = engine->hybridSearch(answer.query, kChunkLimit, directories);
        if (hits.isEmpty())
            return grepFallback(answer.query, directories, context, answer);
        QJsonArray chunks;
        for (const CodebaseHit &hit : hits)
            chunks.append(QJsonObject{{QStringLiteral("path"), hit.path},
                                      {QStringLiteral("start_line"), hit.startLine},
                                      {QStringLiteral("end_line"), hit.endLine},
                                      {QStringLiteral("snippet"), hit.snippet},
                                      {QStringLiteral("score"), hit.score},
                                      {QStringLiteral("symbol"), hit.symbol},
                                      {QStringLiteral("kind"), hit.kind}});
        return answer.success(QStringLiteral("hybrid_bm25_embed"), chunks);
    }

    // Reached with no retrieval engine, since the branch above returns in every case.
    if (!m_index->isReady()) {
        m_index->rebuild(kIndexMaxFiles, kIndexMaxFileBytes);
        if (toolShouldAbort(context, &aborted))
            return aborted;
        // The rebuild can end without a usable index; the question then goes to the text search
        // instead of failing.
        if (!m_index->isReady())
            return grepFallback(answer.query, directories, context, answer);
    }
    const QJsonArray chunks = m_index->searchJson(answer.query, kChunkLimit, directories);
    if (chunks.isEmpty())
        return grepFallback(answer.query, directories, context, answer);
    // Filled only now that there are chunks to return. Readiness is simply true, because both ways
    // of getting here passed isReady.
    Answer bm25 = answer;
    bm25.documentsIndexed = m_index->documentCount();
    bm25.indexReady = true;
    return bm25.success(QStringLiteral("bm25_local_index"), chunks);
}

// Takes the answer by value because it overwrites the index fields. It can be reached before any
// index was asked, or after one found nothing.
ToolResult AgentSemanticSearchTool::grepFallback(const QString &query,
                                                 const QStringList &directories,
                                                 const ToolExecutionContext &context,
                                                 Answer answer) const
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    WorkspaceGrepQuery grep;
    grep.query = query;
    // The query holds a single path: for "src" and "tests", "src" is searched. With no directories
    // the path is ".".
    grep.path = directories.isEmpty() ? QStringLiteral(".") : directories.first();
    // The question is matched as plain text, so characters such as "(" or "*" in it need no
    // escaping.
    grep.regex = false;
    grep.case_sensitive = false;
    grep.max_results = kGrepLimit;
    grep.max_file_bytes = kGrepFileBytes;
    // The stop callback owns this copy of the context, so it does not depend on the caller's
    // reference.
    const ToolExecutionContext copy = context;
    const WorkspaceSearchOutcome outcome = WorkspaceSearch(m_workspace).grep(grep, [copy] {
        ToolResult ignored;
        return toolShouldAbort(copy, &ignored);
    });
    if (!outcome.ok) {
        // A search stopped by the call's own end reports that end, not a search failure.
        if (outcome.cancelled && toolShouldAbort(context, &aborted))
            return aborted;
        return ToolResult::fail(400, outcome.error_code, outcome.error_message);
    }
    // A text match is one line, so start and end are equal. There is no score, symbol or kind
    // here, and readers of the chunks must cope without them.
    QJsonArray chunks;
    for (const WorkspaceSearchHit &hit : outcome.hits)
        chunks.append(QJsonObject{{QStringLiteral("path"), hit.path},
                                  {QStringLiteral("start_line"), hit.line},
                                  {QStringLiteral("end_line"), hit.line},
                                  {QStringLiteral("snippet"), hit.snippet}});
    // Asked again because a call without a chunk index arrives before these fields were set. They
    // describe the engine, so without one they are 0 and false.
    if (auto *engine = qobject_cast<RetrievalEngine *>(m_workspace->retrievalEngine())) {
        answer.documentsIndexed = engine->indexedFileCount();
        answer.indexReady = engine->ngramReady();
    } else {
        answer.documentsIndexed = 0;
        answer.indexReady = false;
    }
    // No matches is still a success; the note tells an empty result from an unranked one.
    return answer.success(QStringLiteral("grep_fallback"), chunks,
                          chunks.isEmpty()
                              ? QStringLiteral("No semantic or keyword hits; try a more specific query or path.")
                              : QStringLiteral("Returned keyword matches; hybrid index had no ranked hits."));
}
