/*
 * Answers catalogue lookups by tool id from tables built on first use and kept for the life of the
 * process. Names come from a fixed hash. Schemas come from one JSON text, which the first caller
 * parses under a mutex while other callers wait; later calls find the ready flag set and only look
 * up their id. A counter beside the tables records the parse, so that it can be checked from
 * outside.
 */
#include "agent/tools/AgentToolData.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

namespace {

// Kept outside inputSchema() so that schemaParseCount() can read it without causing a parse; it
// stays 0 until the first schema is asked for.
std::atomic<int> g_schemaParses{0};

} // namespace

QString AgentToolData::modelName(const QString &id)
{
    // A table rather than a case conversion, because the name does not always follow from the id:
    // STR_REPLACE gives StrReplace, but MCP gives CallDynamicTool.
    static const QHash<QString, QString> names{
        {QStringLiteral("READ"), QStringLiteral("Read")},
        {QStringLiteral("WRITE"), QStringLiteral("Write")},
        {QStringLiteral("STR_REPLACE"), QStringLiteral("StrReplace")},
        {QStringLiteral("APPLY_PATCH"), QStringLiteral("ApplyPatch")},
        {QStringLiteral("GREP"), QStringLiteral("Grep")},
        {QStringLiteral("GLOB"), QStringLiteral("Glob")},
        {QStringLiteral("LS"), QStringLiteral("Ls")},
        {QStringLiteral("DELETE"), QStringLiteral("Delete")},
        {QStringLiteral("READ_LINTS"), QStringLiteral("ReadLints")},
        {QStringLiteral("SEMANTIC_SEARCH"), QStringLiteral("SemanticSearch")},
        {QStringLiteral("EDIT_NOTEBOOK"), QStringLiteral("EditNotebook")},
        {QStringLiteral("SHELL"), QStringLiteral("Shell")},
        {QStringLiteral("AWAIT"), QStringLiteral("Await")},
        {QStringLiteral("TODO_WRITE"), QStringLiteral("TodoWrite")},
        {QStringLiteral("SWITCH_MODE"), QStringLiteral("SwitchMode")},
        {QStringLiteral("ASK_QUESTION"), QStringLiteral("AskQuestion")},
        {QStringLiteral("TASK"), QStringLiteral("Task")},
        {QStringLiteral("WEB_SEARCH"), QStringLiteral("WebSearch")},
        {QStringLiteral("WEB_FETCH"), QStringLiteral("WebFetch")},
        {QStringLiteral("CREATE_PLAN"), QStringLiteral("CreatePlan")},
        {QStringLiteral("GET_MCP_TOOLS"), QStringLiteral("GetMcpTools")},
        {QStringLiteral("MCP"), QStringLiteral("CallDynamicTool")},
        {QStringLiteral("READ_TODOS"), QStringLiteral("ReadTodos")},
    };
    return names.value(id);
}

QJsonObject AgentToolData::inputSchema(const QString &id)
{
    static QMutex mutex;
    // Read with value(), which never inserts. The non-const operator[] would add a missing id, and
    // that write would race with readers outside the lock.
    static QJsonObject schemas;
    static bool ready = false;
    {
        // Taken on every call, not just the first: passing through the mutex is what makes the
        // finished object visible to the unlocked read below.
        QMutexLocker lock(&mutex);
        if (!ready) {
            // Relaxed is enough, since the counter guards no other data; the mutex orders the
            // schemas.
            g_schemaParses.fetch_add(1, std::memory_order_relaxed);
            // Text that does not parse yields an empty object, and ready is still set, so there is
            // no second attempt and each id then gives an empty schema.
            schemas = QJsonDocument::fromJson(schemaText()).object();
            ready = true;
        }
    }
    // Written once under the mutex above and only read from here on.
    return schemas.value(id).toObject();
}

int AgentToolData::schemaParseCount()
{
    return g_schemaParses.load(std::memory_order_relaxed);
}
