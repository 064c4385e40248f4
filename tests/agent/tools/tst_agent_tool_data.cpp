// The model-facing tool catalogue: names, schemas and description texts.
#include "agent/tools/AgentToolData.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

namespace {

// The order matters: rawTextKeepsMemberOrder compares this list unsorted with the member order of
// the schema text, so a new id goes at the same position in both. Several slots loop over this
// list to cover the catalogue, so an id left out here would escape those loops and fail
// tablesHoldTheSameIds.
const QStringList kIds = {"SHELL",         "READ",          "WRITE",      "STR_REPLACE",
                          "APPLY_PATCH",   "DELETE",        "GREP",       "GLOB",
                          "TASK",          "TODO_WRITE",    "SWITCH_MODE", "WEB_SEARCH",
                          "WEB_FETCH",     "GET_MCP_TOOLS", "MCP",        "ASK_QUESTION",
                          "READ_LINTS",    "SEMANTIC_SEARCH", "AWAIT",    "EDIT_NOTEBOOK",
                          "LS",            "CREATE_PLAN",   "READ_TODOS"};

// An unknown id or a missing property gives an empty object instead of an error, because
// toObject() on an undefined value is empty. Callers therefore check "type" first, which then
// fails on an empty string.
QJsonObject schemaProperty(const QString &id, const QString &name)
{
    return AgentToolData::inputSchema(id)
        .value(QStringLiteral("properties")).toObject().value(name).toObject();
}

// A value that is no array, an absent key included, gives an empty list. Absent and empty
// "required" members thus look the same through this helper, and objectLevelKeys has to tell them
// apart on its own.
QStringList stringList(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &entry : value.toArray())
        out << entry.toString();
    return out;
}

// Every key path under `value` that names one of `keys`.
void findKeys(const QJsonValue &value, const QString &path, const QSet<QString> &keys,
              QStringList *found)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString here = path + QLatin1Char('/') + it.key();
            // Inside "properties" the keys are argument names, not schema keywords.
            if (keys.contains(it.key()) && !path.endsWith(QLatin1String("/properties")))
                *found << here;
            // The descent goes on whether or not the key matched, so an argument that happens to
            // be named like a keyword is not reported itself but its own schema is still searched.
            findKeys(it.value(), here, keys, found);
        }
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        // The index becomes a path segment, so hits in different elements of one array stay
        // distinguishable.
        for (qsizetype i = 0; i < array.size(); ++i)
            findKeys(array.at(i), path + QLatin1Char('/') + QString::number(i), keys, found);
    }
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data fills
// the rows for the slot of the same name without that ending. The test slots keep no members; what
// they share is the id list above and the process-wide state behind AgentToolData, whose parse
// counter is the reason for the order rule below. Most checks compare a hand-written table here
// with what the catalogue returns, so a change to a tool's schema or text usually needs a matching
// change in a row.
class TestAgentToolData : public QObject
{
    Q_OBJECT

private slots:
    // Must stay first: it needs the schema table untouched.
    void firstUseFromThreadsParsesOnce();
    void namesOfEveryId_data();
    void namesOfEveryId();
    void tablesHoldTheSameIds();
    void idsMatchExactly_data();
    void idsMatchExactly();
    void requiredAndTypes_data();
    void requiredAndTypes();
    void enums_data();
    void enums();
    void minItems_data();
    void minItems();
    void objectLevelKeys();
    void noDefaultsOrBounds();
    void propertiesWithoutText();
    void rawTextKeepsMemberOrder();
    void returnedSchemaIsACopy();
    void descriptionPhrases_data();
    void descriptionPhrases();
    void descriptionSizes_data();
    void descriptionSizes();
    void readTodosTextIsExact();
    void textsPromiseOnlyWhatToolsDo_data();
    void textsPromiseOnlyWhatToolsDo();
};

void TestAgentToolData::firstUseFromThreadsParsesOnce()
{
    // The counter has to be read before anything asks for a schema. A slot placed earlier that
    // calls inputSchema() would already have raised it to 1.
    QCOMPARE(AgentToolData::schemaParseCount(), 0);
    constexpr int kThreads = 8;
    // The vector gets its full size before any thread exists, so it never reallocates and each
    // thread writes its own element without a lock.
    std::vector<QJsonObject> seen(kThreads);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
        // QThread::create() returns a thread that is not yet running. The index is captured by
        // value because the loop variable changes and dies before the threads run; the vector is
        // captured by reference because it outlives them.
        threads.emplace_back(QThread::create(
            [&seen, i] { seen[size_t(i)] = AgentToolData::inputSchema(QStringLiteral("GREP")); }));
    }
    // Starting in a second loop, once all eight threads exist, brings their first calls closer
    // together and makes a race for the first parse more likely.
    for (auto &thread : threads)
        thread->start();
    // The results may be read only after wait() has returned true for each thread: that is what
    // orders the writes to the vector before the reads below.
    for (auto &thread : threads)
        QVERIFY(thread->wait(30000));
    // Eight concurrent first calls must add up to one parse, not eight.
    QCOMPARE(AgentToolData::schemaParseCount(), 1);
    // Without this check, eight empty objects would compare equal and the loop below would pass on
    // a failed lookup.
    QVERIFY(!seen.front().isEmpty());
    for (const QJsonObject &schema : seen)
        QCOMPARE(schema, seen.front());
    // A different id must not raise the counter either: one parse serves the whole table, not a
    // single tool.
    AgentToolData::inputSchema(QStringLiteral("READ"));
    QCOMPARE(AgentToolData::schemaParseCount(), 1);
}

void TestAgentToolData::namesOfEveryId_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    // The name cannot be derived from the id by changing its case: MCP maps to CallDynamicTool.
    // That is why each pair is spelled out.
    const QList<QPair<const char *, const char *>> rows = {
        {"READ", "Read"},
        {"WRITE", "Write"},
        {"STR_REPLACE", "StrReplace"},
        {"APPLY_PATCH", "ApplyPatch"},
        {"GREP", "Grep"},
        {"GLOB", "Glob"},
        {"LS", "Ls"},
        {"DELETE", "Delete"},
        {"READ_LINTS", "ReadLints"},
        {"SEMANTIC_SEARCH", "SemanticSearch"},
        {"EDIT_NOTEBOOK", "EditNotebook"},
        {"SHELL", "Shell"},
        {"AWAIT", "Await"},
        {"TODO_WRITE", "TodoWrite"},
        {"SWITCH_MODE", "SwitchMode"},
        {"ASK_QUESTION", "AskQuestion"},
        {"TASK", "Task"},
        {"WEB_SEARCH", "WebSearch"},
        {"WEB_FETCH", "WebFetch"},
        {"CREATE_PLAN", "CreatePlan"},
        {"GET_MCP_TOOLS", "GetMcpTools"},
        {"MCP", "CallDynamicTool"},
        {"READ_TODOS", "ReadTodos"},
    };
    // Guards the hand-written table itself: a dropped row would otherwise just mean one test less.
    // The number equals the length of kIds and changes with it.
    QCOMPARE(rows.size(), 23);
    for (const auto &row : rows)
        QTest::newRow(row.first) << QString::fromLatin1(row.first) << QString::fromLatin1(row.second);
}

void TestAgentToolData::namesOfEveryId()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QCOMPARE(AgentToolData::modelName(id), name);
    QVERIFY(!AgentToolData::description(id).isEmpty());
    // The top level of each schema describes the arguments object, so its type is the same for all
    // tools, including those that take no arguments.
    QCOMPARE(AgentToolData::inputSchema(id).value(QStringLiteral("type")).toString(),
             QStringLiteral("object"));
}

void TestAgentToolData::tablesHoldTheSameIds()
{
    // The raw text is parsed here because inputSchema() answers for one id at a time and cannot
    // list the ids it knows. Text that does not parse gives an empty object, and the comparison of
    // the ids fails.
    const QJsonObject all = QJsonDocument::fromJson(AgentToolData::schemaText()).object();
    // QJsonObject hands out its keys sorted, not in document order, so this slot can compare only
    // the set of ids. Both lists are sorted for that; the order itself is checked in
    // rawTextKeepsMemberOrder.
    QStringList schemaIds = all.keys();
    QStringList expected = kIds;
    schemaIds.sort();
    expected.sort();
    QCOMPARE(schemaIds, expected);
    // Names and texts answer for exactly these ids: sibling spellings stay empty.
    for (const QString &id : kIds) {
        QVERIFY(!AgentToolData::modelName(id).isEmpty());
        QVERIFY(!AgentToolData::description(id).isEmpty());
        // READ becomes READS, for example, which is no id. A lookup that matched by prefix would
        // answer here with the text of READ.
        QVERIFY(AgentToolData::modelName(id + QLatin1Char('S')).isEmpty());
        QVERIFY(AgentToolData::description(id + QLatin1Char('S')).isEmpty());
    }
}

// Each row is a near miss that a forgiving lookup would accept after trimming or folding case.
// "Read" is the name the model sees for READ, so it also shows that names are not taken as ids.
void TestAgentToolData::idsMatchExactly_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("lower case") << "read";
    QTest::newRow("leading space") << " READ";
    QTest::newRow("trailing space") << "READ ";
    QTest::newRow("the name, not the id") << "Read";
    QTest::newRow("empty") << "";
    QTest::newRow("unknown") << "NOT_A_TOOL";
}

void TestAgentToolData::idsMatchExactly()
{
    QFETCH(QString, id);
    // An id that does not match is no error: all three lookups answer with an empty value, and a
    // caller has to test for that.
    QVERIFY(AgentToolData::modelName(id).isEmpty());
    QVERIFY(AgentToolData::description(id).isEmpty());
    QVERIFY(AgentToolData::inputSchema(id).isEmpty());
}

void TestAgentToolData::requiredAndTypes_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("required");
    // The order within a row is free because requiredAndTypes sorts both sides, but the list must
    // be complete: a property present on one side only makes the comparison fail.
    QTest::addColumn<QStringList>("types"); // "name:type" for every property

    QTest::newRow("SHELL") << "SHELL" << QStringList{"command"}
        << QStringList{"command:string", "description:string", "working_directory:string",
                       "block_until_ms:number", "required_permissions:array",
                       "notify_on_output:object", "request_smart_mode_approval:boolean",
                       "smart_mode_block_reason:string", "timeout:number", "is_background:boolean"};
    QTest::newRow("READ") << "READ" << QStringList{"path"}
        << QStringList{"path:string", "offset:integer", "limit:integer"};
    QTest::newRow("WRITE") << "WRITE" << QStringList{"path", "contents"}
        << QStringList{"path:string", "contents:string"};
    QTest::newRow("STR_REPLACE") << "STR_REPLACE" << QStringList{"path", "old_string", "new_string"}
        << QStringList{"path:string", "old_string:string", "new_string:string", "replace_all:boolean"};
    QTest::newRow("APPLY_PATCH") << "APPLY_PATCH" << QStringList{"patch"} << QStringList{"patch:string"};
    QTest::newRow("DELETE") << "DELETE" << QStringList{"path"} << QStringList{"path:string"};
    QTest::newRow("GREP") << "GREP" << QStringList{"pattern"}
        << QStringList{"pattern:string", "path:string", "glob:string", "type:string",
                       "output_mode:string", "-B:number", "-A:number", "-C:number", "-i:boolean",
                       "multiline:boolean", "head_limit:number", "offset:number"};
    QTest::newRow("GLOB") << "GLOB" << QStringList{"glob_pattern"}
        << QStringList{"glob_pattern:string", "target_directory:string"};
    QTest::newRow("TASK") << "TASK" << QStringList{"description", "prompt", "subagent_type"}
        << QStringList{"description:string", "prompt:string", "subagent_type:string", "model:string",
                       "resume:string", "interrupt:boolean", "run_in_background:boolean",
                       "environment:string", "cloud_base_branch:string",
                       "cloud_requested_environment_build_id:string", "machine:string",
                       "file_attachments:array"};
    QTest::newRow("TODO_WRITE") << "TODO_WRITE" << QStringList{"todos"}
        << QStringList{"merge:boolean", "todos:array"};
    QTest::newRow("SWITCH_MODE") << "SWITCH_MODE" << QStringList{"target_mode_id"}
        << QStringList{"target_mode_id:string", "explanation:string"};
    QTest::newRow("WEB_SEARCH") << "WEB_SEARCH" << QStringList{"search_term"}
        << QStringList{"search_term:string", "explanation:string"};
    QTest::newRow("WEB_FETCH") << "WEB_FETCH" << QStringList{"url"}
        << QStringList{"url:string", "requestSmartModeApproval:boolean", "smartModeBlockReason:string"};
    // An empty list here stands for no required arguments, whether the schema omits the key or
    // holds an empty array.
    QTest::newRow("GET_MCP_TOOLS") << "GET_MCP_TOOLS" << QStringList()
        << QStringList{"namespace:string", "toolName:string", "pattern:string"};
    QTest::newRow("MCP") << "MCP" << QStringList{"namespace", "toolName", "arguments"}
        << QStringList{"namespace:string", "toolName:string", "arguments:object", "mcpDetails:object"};
    QTest::newRow("ASK_QUESTION") << "ASK_QUESTION" << QStringList{"questions"}
        << QStringList{"title:string", "questions:array"};
    QTest::newRow("READ_LINTS") << "READ_LINTS" << QStringList() << QStringList{"paths:array"};
    QTest::newRow("SEMANTIC_SEARCH") << "SEMANTIC_SEARCH" << QStringList{"query"}
        << QStringList{"query:string", "target_directories:array", "explanation:string",
                       "search_only_prs:boolean"};
    QTest::newRow("AWAIT") << "AWAIT" << QStringList()
        << QStringList{"task_id:string", "shell_id:string", "pattern:string", "block_until_ms:number"};
    QTest::newRow("EDIT_NOTEBOOK") << "EDIT_NOTEBOOK"
        << QStringList{"target_notebook", "cell_idx", "is_new_cell", "cell_language", "old_string",
                       "new_string"}
        << QStringList{"target_notebook:string", "cell_idx:number", "is_new_cell:boolean",
                       "cell_language:string", "old_string:string", "new_string:string"};
    QTest::newRow("LS") << "LS" << QStringList{"target_directory"}
        << QStringList{"target_directory:string", "ignore_globs:array"};
    QTest::newRow("CREATE_PLAN") << "CREATE_PLAN" << QStringList{"plan"}
        << QStringList{"name:string", "overview:string", "plan:string", "todos:array",
                       "phases:array", "is_project:boolean"};
    QTest::newRow("READ_TODOS") << "READ_TODOS" << QStringList() << QStringList();
}

void TestAgentToolData::requiredAndTypes()
{
    QFETCH(QString, id);
    QFETCH(QStringList, required);
    QFETCH(QStringList, types);
    const QJsonObject schema = AgentToolData::inputSchema(id);
    // Sorted on both sides, since the order of names in "required" carries no meaning in JSON
    // Schema.
    QStringList gotRequired = stringList(schema.value(QStringLiteral("required")));
    gotRequired.sort();
    required.sort();
    QCOMPARE(gotRequired, required);

    const QJsonObject properties = schema.value(QStringLiteral("properties")).toObject();
    QStringList gotTypes;
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        const QJsonObject prop = it.value().toObject();
        const QString type = prop.value(QStringLiteral("type")).toString();
        // A property without a type yields "name:" with nothing after the colon, which equals no
        // row entry, so a forgotten type fails the comparison below.
        gotTypes << it.key() + QLatin1Char(':') + type;
        // The row entry says only "array", so the presence of an element schema is checked
        // separately, with the property name as the failure message.
        if (type == QLatin1String("array"))
            QVERIFY2(prop.contains(QStringLiteral("items")), qPrintable(it.key()));
    }
    gotTypes.sort();
    types.sort();
    QCOMPARE(gotTypes, types);
}

void TestAgentToolData::enums_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("pathToEnum"); // property, then keys down to the schema
    QTest::addColumn<QStringList>("values");
    QTest::newRow("output_mode") << "GREP" << QStringList{"output_mode"}
                                 << QStringList{"content", "files_with_matches", "count"};
    QTest::newRow("cell_language") << "EDIT_NOTEBOOK" << QStringList{"cell_language"}
        << QStringList{"python", "markdown", "javascript", "typescript", "r", "sql", "shell", "raw",
                       "other"};
    QTest::newRow("target_mode_id") << "SWITCH_MODE" << QStringList{"target_mode_id"}
                                    << QStringList{"agent", "plan", "debug", "chat", "background"};
    QTest::newRow("environment") << "TASK" << QStringList{"environment"}
                                 << QStringList{"local", "cloud"};
    QTest::newRow("required_permissions items") << "SHELL"
        << QStringList{"required_permissions", "items"} << QStringList{"full_network", "all"};
    QTest::newRow("todo status") << "TODO_WRITE"
        << QStringList{"todos", "items", "properties", "status"}
        << QStringList{"pending", "in_progress", "completed", "cancelled"};
}

void TestAgentToolData::enums()
{
    QFETCH(QString, id);
    QFETCH(QStringList, pathToEnum);
    QFETCH(QStringList, values);
    // takeFirst() removes the property name from the list, so the loop follows just the remaining
    // keys. For a path of one entry, such as output_mode, the loop body does not run.
    QJsonObject node = schemaProperty(id, pathToEnum.takeFirst());
    for (const QString &key : pathToEnum)
        node = node.value(key).toObject();
    // A wrong step in the path leaves an empty object, whose type is an empty string, so the walk
    // fails here and not with a confusing enum difference.
    QCOMPARE(node.value(QStringLiteral("type")).toString(), QStringLiteral("string"));
    // Unlike "required", the values are compared in order, so reordering an enum in the schema
    // needs the same change in the row.
    QCOMPARE(stringList(node.value(QStringLiteral("enum"))), values);
}

void TestAgentToolData::minItems_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("pathToArray");
    QTest::addColumn<int>("minItems");
    QTest::newRow("todos") << "TODO_WRITE" << QStringList{"todos"} << 2;
    QTest::newRow("questions") << "ASK_QUESTION" << QStringList{"questions"} << 1;
    QTest::newRow("options") << "ASK_QUESTION"
                             << QStringList{"questions", "items", "properties", "options"} << 2;
}

void TestAgentToolData::minItems()
{
    QFETCH(QString, id);
    QFETCH(QStringList, pathToArray);
    QFETCH(int, minItems);
    QJsonObject node = schemaProperty(id, pathToArray.takeFirst());
    for (const QString &key : pathToArray)
        node = node.value(key).toObject();
    QCOMPARE(node.value(QStringLiteral("type")).toString(), QStringLiteral("array"));
    // The fallback of -1 marks an absent or non-numeric minItems, which could not be told from a
    // real 0 otherwise.
    QCOMPARE(node.value(QStringLiteral("minItems")).toInt(-1), minItems);

    // minItems appears nowhere else.
    QStringList found;
    for (const QString &each : kIds)
        findKeys(AgentToolData::inputSchema(each), each, {QStringLiteral("minItems")}, &found);
    // One hit for each of the three rows above. A further minItems in a schema needs its own row
    // and a higher number here.
    QCOMPARE(found.size(), 3);
}

void TestAgentToolData::objectLevelKeys()
{
    QStringList additional;
    for (const QString &id : kIds)
        findKeys(AgentToolData::inputSchema(id), id, {QStringLiteral("additionalProperties")},
                 &additional);
    // The path has no segment between the id and the keyword, so the hit is on the top level of
    // APPLY_PATCH. A nested one would show a longer path, and one in another tool a different id.
    QCOMPARE(additional, QStringList{"APPLY_PATCH/additionalProperties"});
    QCOMPARE(AgentToolData::inputSchema(QStringLiteral("APPLY_PATCH"))
                 .value(QStringLiteral("additionalProperties")),
             QJsonValue(true));

    // requiredAndTypes sees an absent key and an empty array as the same, so this is where the
    // difference is held: these three schemas omit "required" altogether, while READ_TODOS below
    // carries it as an empty array.
    for (const char *id : {"GET_MCP_TOOLS", "READ_LINTS", "AWAIT"})
        QVERIFY2(!AgentToolData::inputSchema(QString::fromLatin1(id)).contains(QStringLiteral("required")), id);

    const QJsonObject todos = AgentToolData::inputSchema(QStringLiteral("READ_TODOS"));
    // Comparing the whole object also rules out additional members, such as a description at the
    // top level.
    QCOMPARE(todos, QJsonObject({{"type", "object"},
                                 {"properties", QJsonObject()},
                                 {"required", QJsonArray()}}));
}

void TestAgentToolData::noDefaultsOrBounds()
{
    QStringList found;
    for (const QString &id : kIds)
        findKeys(AgentToolData::inputSchema(id), id,
                 {QStringLiteral("default"), QStringLiteral("minimum"), QStringLiteral("maximum")},
                 &found);
    // An argument that is itself called "default" would not count, as findKeys skips names
    // directly under "properties"; the keyword inside that argument's schema would.
    QCOMPARE(found, QStringList());
}

void TestAgentToolData::propertiesWithoutText()
{
    // Entries have the form id.property and cover top-level properties only. The rule works both
    // ways: a property listed here must have no description, and one not listed must have one that
    // is more than blanks.
    const QSet<QString> silent = {"ASK_QUESTION.title", "ASK_QUESTION.questions",
                                  "WEB_FETCH.requestSmartModeApproval",
                                  "WEB_FETCH.smartModeBlockReason", "MCP.namespace",
                                  "MCP.toolName", "CREATE_PLAN.todos"};
    for (const QString &id : kIds) {
        const QJsonObject properties
            = AgentToolData::inputSchema(id).value(QStringLiteral("properties")).toObject();
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            const QString key = id + QLatin1Char('.') + it.key();
            const QString text = it.value().toObject().value(QStringLiteral("description")).toString();
            // For a listed property the key itself must be absent; an empty description string
            // would fail as well, since contains() looks at the key and not at the text.
            if (silent.contains(key))
                QVERIFY2(!it.value().toObject().contains(QStringLiteral("description")), qPrintable(key));
            else
                QVERIFY2(!text.trimmed().isEmpty(), qPrintable(key));
        }
    }
}

void TestAgentToolData::rawTextKeepsMemberOrder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("schemas.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The raw bytes go to disk unchanged. Going through QJsonDocument first would sort the members
    // and destroy what is tested.
    file.write(AgentToolData::schemaText());
    // Closing flushes the buffered bytes, so Python finds the complete file when it opens it.
    file.close();

    QProcess python;
    // Python does the reading because its json module builds a dict that keeps the members in
    // document order, which QJsonObject does not. The script prints the top-level keys one per
    // line. The single \n in the C++ text ends a Python statement, while the doubled backslash
    // leaves \n for Python to interpret inside its own string. With -c, sys.argv[1] is the first
    // argument after the script, here the file name.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json,sys\n"
                                 "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                                 "print('\\n'.join(d))"),
                  file.fileName()});
    // Also false when the interpreter could not be started, so this slot needs /usr/bin/python3 on
    // the machine that runs it.
    QVERIFY(python.waitForFinished(30000));
    QCOMPARE(python.exitCode(), 0);
    // print() ends its output with a newline, which would leave an empty last entry;
    // SkipEmptyParts drops it.
    const QStringList order = QString::fromUtf8(python.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(order, kIds);
}

void TestAgentToolData::returnedSchemaIsACopy()
{
    QJsonObject schema = AgentToolData::inputSchema(QStringLiteral("READ"));
    // QJsonObject is implicitly shared, so this copy is detached from the edits below and keeps
    // the value as first returned.
    const QJsonObject before = schema;
    schema.insert(QStringLiteral("type"), QStringLiteral("array"));
    schema.remove(QStringLiteral("properties"));
    // A fresh lookup must still match. If the edits reached the stored table, later callers would
    // get a READ schema of type array without properties.
    QCOMPARE(AgentToolData::inputSchema(QStringLiteral("READ")), before);
}

void TestAgentToolData::descriptionPhrases_data()
{
    QTest::addColumn<QString>("id");
    // Phrases are matched with their case and punctuation as written, so they pin wording that a
    // rewrite of a text has to keep. READ_TODOS has no row because readTodosTextIsExact pins its
    // full text.
    QTest::addColumn<QStringList>("phrases");
    QTest::newRow("READ") << "READ" << QStringList{"File is empty.", "jpeg/jpg, png, gif, webp",
                                                   "offset", "limit", "batch"};
    QTest::newRow("WRITE") << "WRITE" << QStringList{"overwrite", "*.md", "README"};
    QTest::newRow("STR_REPLACE") << "STR_REPLACE"
        << QStringList{"indentation", "emojis", "old_string", "unique", "replace_all", "Write tool"};
    QTest::newRow("APPLY_PATCH") << "APPLY_PATCH"
        << QStringList{"*** Begin Patch", "*** End Patch", "*** Add File: ", "*** Update File: ",
                       "*** End of File", "@@", "3 lines", "HunkLine", "absolute",
                       "Read the file before"};
    QTest::newRow("DELETE") << "DELETE" << QStringList{"does not exist", "security", "cannot be deleted"};
    // The doubled backslashes are C++ escapes: the description itself must contain interface\{\},
    // with one backslash before each brace.
    QTest::newRow("GREP") << "GREP"
        << QStringList{"ripgrep", "\"content\"", "\"files_with_matches\"", "\"count\"",
                       "interface\\{\\}", "glob", "\"truncated\"", "200", "'-'", "':'"};
    QTest::newRow("GLOB") << "GLOB" << QStringList{"glob pattern", "any size", "speculatively"};
    QTest::newRow("LS") << "LS" << QStringList{"The result does not display dot-files and dot-directories.",
                                               "ignore_globs", "absolute"};
    QTest::newRow("READ_LINTS") << "READ_LINTS" << QStringList{"before your edits", "NEVER"};
    QTest::newRow("SEMANTIC_SEARCH") << "SEMANTIC_SEARCH" << QStringList{"meaning", "Grep", "Glob"};
    QTest::newRow("EDIT_NOTEBOOK") << "EDIT_NOTEBOOK"
        << QStringList{"is_new_cell", "0-based", "3-5 lines", "\"raw\"",
                       "target_notebook, cell_idx, is_new_cell, cell_language, old_string, new_string"};
    QTest::newRow("SHELL") << "SHELL"
        << QStringList{"block_until_ms", "notify_on_output", "five words", "debounce_ms",
                       "set -x", "&&", "UTF-8", "\"Shell:\"", "<user_info>", "30000", "stateful"};
    QTest::newRow("AWAIT") << "AWAIT"
        << QStringList{"(Vorlix schema)", "\"manually backgrounded by the user\"", "block_until_ms 0",
                       "\"pid\"", "\"running_for_ms\"", "5000ms", "\"exit_code\"", "\"elapsed_ms\"",
                       "60s", "59m"};
    QTest::newRow("TODO_WRITE") << "TODO_WRITE"
        << QStringList{"merge=false", "merge=true", "pending", "in_progress", "completed", "cancelled",
                       "3 or more"};
    QTest::newRow("SWITCH_MODE") << "SWITCH_MODE"
        << QStringList{"[switchable]", "User approval required", "Agent", "Cloud", "Plan", "Debug",
                       "Ask", "agent, plan, debug, chat"};
    QTest::newRow("ASK_QUESTION") << "ASK_QUESTION"
        << QStringList{"\"Other\"", "(Recommended)", "allow_multiple", "at least 2 options"};
    // The minus in "[Review +A −D]" is not the ASCII hyphen. The phrase matches only if the
    // description uses the same character and this source stays UTF-8, which is how QString reads
    // the literal.
    QTest::newRow("TASK") << "TASK"
        << QStringList{"subagent_type", "\"explore\"", "[Review](bc-id#changes)",
                       "[Review +A −D](bc-id#changes)", "[Try Live](bc-id#desktop)", "<available_subagent_types>",
                       "<available_subagent_models>", "resume", "\"self\"", "interrupt", "3-5 word"};
    QTest::newRow("WEB_SEARCH") << "WEB_SEARCH" << QStringList{"<user_info>", "year", "URLs"};
    QTest::newRow("WEB_FETCH") << "WEB_FETCH" << QStringList{"markdown", "URL"};
    QTest::newRow("GET_MCP_TOOLS") << "GET_MCP_TOOLS" << QStringList{"namespace", "no arguments", "before invoking"};
    QTest::newRow("MCP") << "MCP" << QStringList{"GetMcpTools"};
    QTest::newRow("CREATE_PLAN") << "CREATE_PLAN" << QStringList{"Plan mode", "markdown", "todos", "phases"};
}

void TestAgentToolData::descriptionPhrases()
{
    QFETCH(QString, id);
    QFETCH(QStringList, phrases);
    const QString text = AgentToolData::description(id);
    // QVERIFY2 leaves the slot at the first missing phrase, so one run names one phrase per tool
    // even if several are gone.
    for (const QString &phrase : phrases)
        QVERIFY2(text.contains(phrase), qPrintable(id + QStringLiteral(": ") + phrase));
}

void TestAgentToolData::descriptionSizes_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("size");
    // These are target lengths in characters, not exact ones: descriptionSizes allows a quarter
    // more or less. A text that grows past that needs a new number here.
    const QList<QPair<const char *, int>> rows = {
        {"READ", 810},           {"WRITE", 375},          {"STR_REPLACE", 775},
        {"APPLY_PATCH", 2869},   {"DELETE", 192},         {"GREP", 1207},
        {"GLOB", 382},           {"LS", 279},             {"READ_LINTS", 623},
        {"SEMANTIC_SEARCH", 356}, {"EDIT_NOTEBOOK", 1883}, {"SHELL", 2170},
        {"AWAIT", 3814},         {"TODO_WRITE", 3985},    {"SWITCH_MODE", 4711},
        {"ASK_QUESTION", 705},   {"TASK", 4942},          {"WEB_SEARCH", 992},
        {"WEB_FETCH", 154},      {"GET_MCP_TOOLS", 215},  {"MCP", 136},
        {"CREATE_PLAN", 248},    {"READ_TODOS", 138},
    };
    for (const auto &row : rows)
        QTest::newRow(row.first) << QString::fromLatin1(row.first) << row.second;
}

void TestAgentToolData::descriptionSizes()
{
    QFETCH(QString, id);
    QFETCH(int, size);
    // size() counts UTF-16 code units, not UTF-8 bytes, so a non-ASCII character such as the minus
    // in the TASK text does not weigh more than its code unit.
    const qsizetype length = AgentToolData::description(id).size();
    // Both ends are included. For DELETE with 192 the range is 144 to 240; for READ with 810 it is
    // 607.5 to 1012.5, so lengths from 608 to 1012 pass.
    QVERIFY2(length >= size * 0.75 && length <= size * 1.25,
             qPrintable(QStringLiteral("%1 has %2 characters").arg(id).arg(length)));
}

void TestAgentToolData::readTodosTextIsExact()
{
    // Compared as a whole, blank line included, so any edit to this text has to be repeated here.
    QCOMPARE(AgentToolData::description(QStringLiteral("READ_TODOS")),
             QStringLiteral("Read the current structured todo list for this coding session.\n\n"
                            "Use to inspect pending/in_progress/completed todos without modifying them."));
}

void TestAgentToolData::textsPromiseOnlyWhatToolsDo_data()
{
    // These rows work in the opposite direction from descriptionPhrases: each one is wording that
    // must not occur, so a match is the failure.
    QTest::addColumn<QString>("phrase");
    QTest::newRow("offset from the end") << "-1 is the last line";
    QTest::newRow("counted back") << "from the end";
    QTest::newRow("glob order") << "modification time";
    QTest::newRow("multiline dotall") << "multiline-dotall";
    QTest::newRow("multiline true") << "multiline: true";
    QTest::newRow("capped counts") << "at least\" counts";
    QTest::newRow("filter by type") << "by file type";
}

void TestAgentToolData::textsPromiseOnlyWhatToolsDo()
{
    QFETCH(QString, phrase);
    for (const QString &id : kIds) {
        // Case is ignored so that a phrase at the start of a sentence is caught too. The id in the
        // message tells which description holds it.
        QVERIFY2(!AgentToolData::description(id).contains(phrase, Qt::CaseInsensitive),
                 qPrintable(id));
    }
    // The descriptions of single arguments live in the schema text and not in description(), so
    // they are searched separately. Using the raw text reaches nested ones without walking the
    // schemas.
    QVERIFY(!QString::fromUtf8(AgentToolData::schemaText()).contains(phrase, Qt::CaseInsensitive));
}

// Provides a main() with a QCoreApplication, so the test needs no display. The class is declared
// in a .cpp file, so its generated meta-object code has to be included below.
QTEST_GUILESS_MAIN(TestAgentToolData)

#include "tst_agent_tool_data.moc"
