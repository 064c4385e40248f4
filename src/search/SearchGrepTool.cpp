/*
 * Runs one content search per call: queryFrom reads the JSON arguments into a WorkspaceGrepQuery,
 * execute adds this instance's hit cap, WorkspaceSearch does the search and SearchTools builds the
 * result. The cap has to be in the query before grep runs, and queryFrom, being static, cannot
 * supply it.
 */
#include "search/SearchGrepTool.h"

#include "search/SearchTools.h"
#include "search/WorkspaceSearch.h"
#include "tools/ToolJsonSchema.h"

SearchGrepTool::SearchGrepTool(WorkspaceService *workspace, int resultCap)
    : m_workspace(workspace)
    , m_resultCap(resultCap)
{
}

ToolDefinition SearchGrepTool::definition() const
{
    using namespace ToolJsonSchema;
    ToolDefinition def;
    def.name = QStringLiteral("search.grep");
    def.description = QStringLiteral("Search workspace file contents for a string or regex. "
                                     "Skips .git/node_modules/build and binary files.");
    def.version = 1;
    def.category = QStringLiteral("search");
    // The upper bound of 2000 is a literal that equals the constructor's default cap; it does not
    // follow m_resultCap when an instance is built with another one.
    def.inputSchema = objectSchema(
        QJsonObject{
            {QStringLiteral("query"), stringProp(QStringLiteral("Text or regex to find"))},
            {QStringLiteral("path"),
             stringProp(QStringLiteral("File or directory to search. Default: ."))},
            {QStringLiteral("regex"),
             booleanProp(QStringLiteral("Treat query as a regular expression"))},
            {QStringLiteral("case_sensitive"), booleanProp(QString())},
            {QStringLiteral("max_results"),
             integerProp(QStringLiteral("Maximum hits"), 1, 2000, true)},
            {QStringLiteral("include"),
             stringProp(QStringLiteral("Optional glob such as **/*.cpp"))},
        },
        {QStringLiteral("query")}, false);
    def.outputSchema = SearchTools::outputSchema();
    def.requiredPermissions = {QStringLiteral("fs.read")};
    def.capabilities = {QStringLiteral("read")};
    def.requiredWorkspaceCapabilities = {QStringLiteral("search")};
    def.defaultTimeoutMs = 30000;
    def.supportsCancellation = true;
    return def;
}

ToolResult SearchGrepTool::execute(const QJsonObject &arguments,
                                   const ToolExecutionContext &context)
{
    ToolResult refused;
    if (toolShouldAbort(context, &refused))
        return refused;
    const WorkspaceSearch search(m_workspace);
    WorkspaceGrepQuery query = queryFrom(arguments);
    // The search takes the smaller of the two limits: with max_results 500 and a cap of 100, the
    // rg route keeps 100 hits.
    query.result_cap = m_resultCap;
    return SearchTools::fromOutcome(search.grep(query, SearchTools::cancelFn(context)), true);
}

WorkspaceGrepQuery SearchGrepTool::queryFrom(const QJsonObject &arguments)
{
    WorkspaceGrepQuery query;
    query.query = arguments.value(QStringLiteral("query")).toString();
    // The default stands in only for a missing or non-string path; an empty string stays empty.
    query.path = arguments.value(QStringLiteral("path")).toString(QStringLiteral("."));
    // Without regex the query is literal text, so "a.b" does not find "axb".
    query.regex = arguments.value(QStringLiteral("regex")).toBool(false);
    query.case_sensitive = arguments.value(QStringLiteral("case_sensitive")).toBool(false);
    query.max_results = arguments.value(QStringLiteral("max_results")).toInt(200);
    // Not an argument, so a call cannot raise it. The rg route passes its own fixed 512K, the same
    // 524288 bytes, and does not read this field; a new value here needs the same change there.
    query.max_file_bytes = 524288;
    query.include_glob = arguments.value(QStringLiteral("include")).toString();
    return query;
}
