/*
 * Turns one tool call into a file-name search: the JSON arguments become a WorkspaceFileQuery,
 * WorkspaceSearch runs it, and SearchTools shapes the outcome into the tool's result. The argument
 * names in the schema and those queryFrom reads are separate literals, so a renamed argument has
 * to change in both.
 */
#include "search/SearchFilesTool.h"

#include "search/SearchTools.h"
#include "search/WorkspaceSearch.h"
#include "tools/ToolJsonSchema.h"

SearchFilesTool::SearchFilesTool(WorkspaceService *workspace)
    : m_workspace(workspace)
{
}

ToolDefinition SearchFilesTool::definition() const
{
    using namespace ToolJsonSchema;
    ToolDefinition def;
    def.name = QStringLiteral("search.files");
    def.description = QStringLiteral("Find workspace files by glob or name pattern. Skips "
                                     ".git/node_modules/build. Does not search file contents.");
    def.version = 1;
    def.category = QStringLiteral("search");
    def.inputSchema = objectSchema(
        QJsonObject{
            {QStringLiteral("pattern"), stringProp(QStringLiteral("Glob such as *.cpp or **/*.h"))},
            {QStringLiteral("path"), stringProp(QStringLiteral("Search root. Default: ."))},
            {QStringLiteral("max_results"),
             integerProp(QStringLiteral("Maximum matches"), 1, 10000, true)},
        },
        {QStringLiteral("pattern")}, false);
    def.outputSchema = SearchTools::outputSchema();
    def.requiredPermissions = {QStringLiteral("fs.read")};
    def.capabilities = {QStringLiteral("read")};
    def.requiredWorkspaceCapabilities = {QStringLiteral("search")};
    def.defaultTimeoutMs = 20000;
    // Holds because execute hands the context's cancel function on to the search.
    def.supportsCancellation = true;
    return def;
}

ToolResult SearchFilesTool::execute(const QJsonObject &arguments,
                                    const ToolExecutionContext &context)
{
    ToolResult refused;
    // An aborted call ends here with the result toolShouldAbort was given to fill, before a search
    // is set up.
    if (toolShouldAbort(context, &refused))
        return refused;
    const WorkspaceSearch search(m_workspace);
    const WorkspaceFileQuery query = queryFrom(arguments);
    return SearchTools::fromOutcome(search.findFiles(query, SearchTools::cancelFn(context)), false);
}

WorkspaceFileQuery SearchFilesTool::queryFrom(const QJsonObject &arguments)
{
    WorkspaceFileQuery query;
    query.pattern = arguments.value(QStringLiteral("pattern")).toString();
    query.path = arguments.value(QStringLiteral("path")).toString(QStringLiteral("."));
    // The schema's range of 1 to 10000 is not applied here: 20000 enters the query as 20000, while
    // a missing value or the string "50" becomes 2000.
    query.max_results = arguments.value(QStringLiteral("max_results")).toInt(2000);
    return query;
}
