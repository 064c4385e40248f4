/*
 * Checks the two halves of ToolJsonSchema: the builders that assemble schema objects, and
 * validate(), which reports the first violation as a ToolError. One table of rows serves twice.
 * Every row goes through validate() with its exact code, message and path, and those on which full
 * JSON Schema agrees also go to Python's jsonschema package, so that the expectations are checked
 * by an independent implementation. A new row therefore needs a correct oracle flag as well as an
 * expected result.
 */
#include "tools/ToolJsonSchema.h"

#include "JsonTestText.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace {

// One validation case; validate_data() turns it into a test row, and
// agreesWithReferenceValidator() may send it to Python.
struct Row
{
    // Serves as the row's tag in the test output and names the row when the reference validator
    // disagrees.
    const char *name;
    QJsonObject schema;
    // Usually parsed from text by val(), but built directly where JSON text cannot express the
    // value, as with undefined, or where the C++ number type is the point, as with 3 and 3.0.
    QJsonValue value;
    QString code; // empty: accepted
    QString message;
    // Members are joined with dots and elements add a zero-based index, so a missing path in the
    // third patch gives patches[2].path. An element of a root array gives just [0], and a key such
    // as a.b is not escaped.
    QString path; // empty: no "path" in the details
    // Examples of false: a minimum of '3' counts as 0, so -1 is rejected and 2 passes; a maxItems
    // of 0 or 1.5 sets no limit; a type given as a list is not checked. Rows with an undefined
    // value need false too, since QJsonObject drops such a value on insertion and the script would
    // find no 'value' key.
    bool oracle;  // false where the subset deliberately differs from full JSON Schema
};

// The items forbid extra fields but the root does not, so 'new' inside a patch is rejected at
// patches[0].new while 'more' beside patches is accepted.
const QJsonObject kPatchesSchema = obj(
    "{'type':'object','required':['patches'],'properties':{'patches':{'type':'array',"
    "'items':{'type':'object','required':['path','old_text'],'additionalProperties':false,"
    "'properties':{'path':{'type':'string'},'old_text':{'type':'string'}}}}}}");

// The table is built on the first call and shared by both users, so they work from identical rows.
const std::vector<Row> &rows()
{
    // Several rows fix the order of the checks by breaking two rules at once: type comes before
    // enum, enum before required, required before members, and maxItems before elements. Only the
    // first violation is reported. Within required the listed order decides, so ['b','a'] reports
    // b, while members and unexpected fields go in key order, so {'b':1,'a':2} reports a. Bounds
    // and properties apply only when the schema names a matching type; enum is checked even
    // without one.
    static const std::vector<Row> table{
        // Types.
        {"array got object", obj("{'type':'array'}"), val("{}"), "invalid_type", "Expected array, got object", "", true},
        {"object got array", obj("{'type':'object'}"), val("[]"), "invalid_type", "Expected object, got array", "", true},
        {"string got number", obj("{'type':'string'}"), val("3"), "invalid_type", "Expected string, got number", "", true},
        {"string got null", obj("{'type':'string'}"), val("null"), "invalid_type", "Expected string, got null", "", true},
        {"number got string", obj("{'type':'number'}"), val("'3'"), "invalid_type", "Expected number, got string", "", true},
        {"number got boolean", obj("{'type':'number'}"), val("true"), "invalid_type", "Expected number, got boolean", "", true},
        {"number 2.5", obj("{'type':'number'}"), val("2.5"), "", "", "", true},
        {"boolean got number", obj("{'type':'boolean'}"), val("1"), "invalid_type", "Expected boolean, got number", "", true},
        {"boolean false", obj("{'type':'boolean'}"), val("false"), "", "", "", true},
        {"object got undefined", obj("{'type':'object'}"), QJsonValue(QJsonValue::Undefined), "invalid_type", "Expected object, got undefined", "", false},
        {"integer 3", obj("{'type':'integer'}"), QJsonValue(3), "", "", "", true},
        {"integer 3.0", obj("{'type':'integer'}"), QJsonValue(3.0), "", "", "", true},
        {"integer 3.5", obj("{'type':'integer'}"), QJsonValue(3.5), "invalid_type", "Expected integer, got number", "", true},
        {"integer '3'", obj("{'type':'integer'}"), val("'3'"), "invalid_type", "Expected integer, got string", "", true},
        {"type null not checked", obj("{'type':'null'}"), val("5"), "", "", "", false},
        {"type Object not checked", obj("{'type':'Object'}"), val("5"), "", "", "", false},
        {"type list not checked", obj("{'type':['string','null']}"), val("5"), "", "", "", false},
        {"unknown type still checks enum", obj("{'type':'null','enum':[null]}"), val("5"), "invalid_enum", "Value is not in the allowed enum", "", false},

        // Enum.
        {"enum case-sensitive", obj("{'type':'string','enum':['read','write']}"), val("'Read'"), "invalid_enum", "Value is not in the allowed enum", "", true},
        {"enum member", obj("{'type':'string','enum':['read','write']}"), val("'write'"), "", "", "", true},
        {"enum empty rejects", obj("{'enum':[]}"), val("'x'"), "invalid_enum", "Value is not in the allowed enum", "", true},
        {"enum string ignored", obj("{'enum':'read'}"), val("'x'"), "", "", "", false},
        {"enum number by value", obj("{'enum':[1]}"), QJsonValue(1.0), "", "", "", true},
        {"enum true is not 1", obj("{'enum':[1]}"), val("true"), "invalid_enum", "Value is not in the allowed enum", "", true},
        {"enum 1 is not true", obj("{'enum':[true]}"), val("1"), "invalid_enum", "Value is not in the allowed enum", "", true},
        {"enum deep equal", obj("{'enum':[{'a':[1,'x']}]}"), val("{'a':[1.0,'x']}"), "", "", "", true},
        {"enum deep differs", obj("{'enum':[{'a':[1,'x']}]}"), val("{'a':[1,'X']}"), "invalid_enum", "Value is not in the allowed enum", "", true},
        {"type before enum", obj("{'type':'integer','enum':[1,2]}"), val("'1'"), "invalid_type", "Expected integer, got string", "", true},
        {"enum after type", obj("{'type':'integer','enum':[1,2]}"), val("3"), "invalid_enum", "Value is not in the allowed enum", "", true},

        // Bounds.
        {"minimum inclusive", obj("{'type':'integer','minimum':1,'maximum':5}"), val("1"), "", "", "", true},
        {"maximum inclusive", obj("{'type':'integer','minimum':1,'maximum':5}"), val("5"), "", "", "", true},
        {"below minimum", obj("{'type':'integer','minimum':1,'maximum':5}"), val("0"), "invalid_input", "Value is below minimum", "", true},
        {"above maximum", obj("{'type':'integer','minimum':1,'maximum':5}"), val("6"), "invalid_input", "Value is above maximum", "", true},
        {"number below fractional minimum", obj("{'type':'number','minimum':0.5}"), val("0.4"), "invalid_input", "Value is below minimum", "", true},
        {"non-numeric minimum is 0", obj("{'type':'integer','minimum':'3'}"), val("-1"), "invalid_input", "Value is below minimum", "", false},
        {"non-numeric minimum passes 2", obj("{'type':'integer','minimum':'3'}"), val("2"), "", "", "", false},
        {"minimum ignored for strings", obj("{'type':'string','minimum':10}"), val("'a'"), "", "", "", true},
        {"minimum ignored without type", obj("{'minimum':10}"), val("3"), "", "", "", false},

        // Arrays.
        {"maxItems exceeded", obj("{'type':'array','maxItems':2}"), val("[1,2,3]"), "invalid_input", "Array exceeds maxItems", "", true},
        {"maxItems reached", obj("{'type':'array','maxItems':2}"), val("[1,2]"), "", "", "", true},
        {"maxItems 0 sets no limit", obj("{'type':'array','maxItems':0}"), val("[1]"), "", "", "", false},
        {"maxItems fraction sets no limit", obj("{'type':'array','maxItems':1.5}"), val("[1,2]"), "", "", "", false},
        {"below minItems", obj("{'type':'array','minItems':2}"), val("[1]"), "invalid_input", "Array is below minItems", "", true},
        {"minItems 0 requires nothing", obj("{'type':'array','minItems':0}"), val("[]"), "", "", "", true},
        {"root array first element", obj("{'type':'array','items':{'type':'integer'}}"), val("['x']"), "invalid_type", "Expected integer, got string", "[0]", true},
        {"root array second element", obj("{'type':'array','items':{'type':'string'}}"), val("['a',2,true]"), "invalid_type", "Expected string, got number", "[1]", true},
        {"maxItems before elements", obj("{'type':'array','maxItems':1,'items':{'type':'string'}}"), val("[1,2]"), "invalid_input", "Array exceeds maxItems", "", true},

        // Objects.
        {"missing required at root", obj("{'type':'object','required':['path']}"), val("{}"), "missing_field", "Missing required field 'path'", "path", true},
        {"missing required nested", kPatchesSchema, val("{'patches':[{'path':'a','old_text':'x'},{'path':'b','old_text':'y'},{'old_text':'z'}]}"), "missing_field", "Missing required field 'path'", "patches[2].path", true},
        {"nested wrong type", kPatchesSchema, val("{'patches':[{'path':'a','old_text':'x'},{'path':'b','old_text':'y'},{'path':'c','old_text':5}]}"), "invalid_type", "Expected string, got number", "patches[2].old_text", true},
        {"nested unexpected", kPatchesSchema, val("{'patches':[{'path':'a','old_text':'x','new':1}]}"), "unexpected_field", "Unexpected field 'new'", "patches[0].new", true},
        {"nested accepted", kPatchesSchema, val("{'patches':[{'path':'a','old_text':'x'}],'more':true}"), "", "", "", true},
        {"missing member of nested object", obj("{'type':'object','properties':{'o':{'type':'object','required':['k']}}}"), val("{'o':{}}"), "missing_field", "Missing required field 'k'", "o.k", true},
        {"present null then type", obj("{'type':'object','required':['path'],'properties':{'path':{'type':'string'}}}"), val("{'path':null}"), "invalid_type", "Expected string, got null", "path", true},
        {"required before members", obj("{'type':'object','required':['z'],'properties':{'a':{'type':'string'}}}"), val("{'a':1}"), "missing_field", "Missing required field 'z'", "z", true},
        {"required in listed order", obj("{'type':'object','required':['b','a']}"), val("{}"), "missing_field", "Missing required field 'b'", "b", true},
        {"required non-strings skipped", obj("{'type':'object','required':[3,'']}"), val("{}"), "", "", "", false},
        {"enum before required", obj("{'type':'object','enum':[{'x':1}],'required':['b']}"), val("{'a':1}"), "invalid_enum", "Value is not in the allowed enum", "", true},
        {"unexpected names a before b", obj("{'type':'object','properties':{},'additionalProperties':false}"), val("{'b':1,'a':2}"), "unexpected_field", "Unexpected field 'a'", "a", true},
        {"members in key order", obj("{'type':'object','properties':{'a':{'type':'string'},'b':{'type':'string'}}}"), val("{'b':1,'a':2}"), "invalid_type", "Expected string, got number", "a", true},
        {"additional allowed when absent", obj("{'type':'object','properties':{'a':{'type':'string'}}}"), val("{'z':[1]}"), "", "", "", true},
        {"additional schema counts as true", obj("{'type':'object','additionalProperties':{'type':'string'}}"), val("{'z':1}"), "", "", "", false},
        {"declared non-object schema accepts", obj("{'type':'object','properties':{'a':true}}"), val("{'a':5}"), "", "", "", true},
        {"properties ignored without type", obj("{'properties':{'a':{'type':'string'}}}"), val("{'a':1}"), "", "", "", false},
        {"dotted key not escaped", obj("{'type':'object','properties':{'a.b':{'type':'string'}}}"), val("{'a.b':1}"), "invalid_type", "Expected string, got number", "a.b", true},

        // Empty schema.
        {"empty schema accepts a number", QJsonObject(), val("5"), "", "", "", true},
        {"empty schema accepts undefined", QJsonObject(), QJsonValue(QJsonValue::Undefined), "", "", "", false},
    };
    return table;
}

} // namespace

class TestJsonSchema : public QObject
{
    Q_OBJECT
private slots:
    // The built column is filled by calling the builders here, so a failure in one of them shows
    // up before builders() runs.
    void builders_data()
    {
        using namespace ToolJsonSchema;
        QTest::addColumn<QJsonObject>("built");
        QTest::addColumn<QJsonObject>("expected");

        // An empty description leaves the key out instead of storing an empty string.
        QTest::newRow("boolean bare") << booleanProp("") << obj("{'type':'boolean'}");
        QTest::newRow("boolean described") << booleanProp("Recurse")
                                           << obj("{'type':'boolean','description':'Recurse'}");
        // The last argument decides whether the limits are used; the next row passes the same 1
        // and 500 with false and gets neither.
        QTest::newRow("integer bounded") << integerProp("Limit", 1, 500, true)
                                         << obj("{'type':'integer','description':'Limit','minimum':1,'maximum':500}");
        QTest::newRow("integer unbounded") << integerProp("", 1, 500, false) << obj("{'type':'integer'}");
        QTest::newRow("string bare") << stringProp("") << obj("{'type':'string'}");
        // The enum is a JSON array, so its order counts in the comparison: write stays ahead of
        // read and is not sorted.
        QTest::newRow("string enum in list order")
            << stringProp("Mode", {"write", "read"})
            << obj("{'type':'string','description':'Mode','enum':['write','read']}");
        // An empty item schema leaves items out altogether, just as the default limits add no key.
        QTest::newRow("array bare") << arrayProp(QJsonObject(), "") << obj("{'type':'array'}");
        // The maximum comes before the minimum in the argument list: 32, 1 means at most 32 and at
        // least 1 item. Swapping them would ask for at least 32.
        QTest::newRow("array max then min")
            << arrayProp(stringProp(""), "Paths", 32, 1)
            << obj("{'type':'array','description':'Paths','items':{'type':'string'},'maxItems':32,'minItems':1}");
        QTest::newRow("array max only") << arrayProp(QJsonObject(), "", 5, 0)
                                        << obj("{'type':'array','maxItems':5}");
        // A negative maximum means no limit, as a minimum of 0 does in the row above; neither
        // reaches the schema.
        QTest::newRow("array min only, negative max left out")
            << arrayProp(QJsonObject(), "", -1, 3) << obj("{'type':'array','minItems':3}");
        // An empty required list is left out, but empty properties are still written, and
        // additionalProperties appears even when false.
        QTest::newRow("object without required")
            << objectSchema(QJsonObject(), {}, false)
            << obj("{'type':'object','properties':{},'additionalProperties':false}");
        // 'a' is required without being declared in properties: the builder copies the list as
        // given, in its order, and does not check it against the properties.
        QTest::newRow("object required in list order")
            << objectSchema(QJsonObject{{"b", booleanProp("")}}, {"b", "a"}, true)
            << obj("{'type':'object','properties':{'b':{'type':'boolean'}},'additionalProperties':true,'required':['b','a']}");
    }

    void builders()
    {
        QFETCH(QJsonObject, built);
        QFETCH(QJsonObject, expected);
        QCOMPARE(built, expected);
    }

    void integerBoundsAreIntegers()
    {
        const QJsonObject prop = ToolJsonSchema::integerProp("", -3, 7, true);
        // Comparing text also fixes how the numbers are written, as 7 and -3 with no quotes or
        // fraction. QJsonObject keeps its keys sorted, which is why maximum comes before minimum
        // whatever the order of insertion.
        QCOMPARE(QJsonDocument(prop).toJson(QJsonDocument::Compact),
                 QByteArray(R"({"maximum":7,"minimum":-3,"type":"integer"})"));
    }

    void validate_data()
    {
        QTest::addColumn<QJsonObject>("schema");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("path");
        // All rows are used here, including those with oracle false, since validate() has to give
        // the listed result for each.
        for (const Row &row : rows())
            QTest::newRow(row.name) << row.schema << row.value << row.code << row.message << row.path;
    }

    void validate()
    {
        QFETCH(QJsonObject, schema);
        QFETCH(QJsonValue, value);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, path);

        // A single ToolError stands for both outcomes: an empty code means that the value was
        // accepted.
        const ToolError error = ToolJsonSchema::validate(schema, value);
        QCOMPARE(error.code, code);
        QCOMPARE(error.message, message);
        // Checked before the branch because it holds for both outcomes; sending the same value
        // again would not change the result.
        QVERIFY(!error.retryable);
        // For an accepted value the remaining fields must be empty as well, so no leftover
        // category or details can be mistaken for an error.
        if (code.isEmpty()) {
            QVERIFY(error.category.isEmpty());
            QVERIFY(error.details.isEmpty());
            return;
        }
        QCOMPARE(error.category, QStringLiteral("validation"));
        // A violation at the root must have empty details, not a "path" key holding an empty
        // string. The exact comparison below also rejects additional keys.
        const QJsonObject details =
            path.isEmpty() ? QJsonObject() : QJsonObject{{QStringLiteral("path"), path}};
        QCOMPARE(error.details, details);
    }

    // Every row that full JSON Schema judges the same way goes to an independent
    // validator, which must agree with the expected outcome.
    void agreesWithReferenceValidator()
    {
        // table and names grow together, so verdict i, table entry i and name i belong to the same
        // row. A row that is skipped must be left out of both.
        QJsonArray table;
        QStringList names;
        for (const Row &row : rows()) {
            if (!row.oracle)
                continue;
            // accept is not read by the script; it travels in the table so that the loop below can
            // compare it with the verdict at the same index.
            table.append(QJsonObject{{"schema", row.schema}, {"value", row.value},
                                     {"accept", row.code.isEmpty()}});
            names.append(QString::fromLatin1(row.name));
        }
        // The folder is deleted when dir goes out of scope, so dir has to outlive the Python
        // process that reads the table.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString tablePath = dir.filePath("table.json");
        QFile file(tablePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(table).toJson());
        // Closing flushes the buffered data; without it Python could read an incomplete file, as
        // the QFile object is still alive when the process starts.
        file.close();

        // One process judges the whole table and prints a single JSON array of booleans in row
        // order, which avoids starting Python once per row.
        const QString script = QStringLiteral(
            "import json, sys, jsonschema\n"
            "rows = json.load(open(sys.argv[1]))\n"
            "print(json.dumps([jsonschema.Draft7Validator(r['schema']).is_valid(r['value'])"
            " for r in rows]))\n");
        // With -c, Python sets sys.argv[0] to "-c", so the table's path arrives as sys.argv[1].
        const TestSupport::ProcessResult run =
            TestSupport::runProcess("/usr/bin/python3", {"-c", script, tablePath});
        // If Python cannot start or cannot import jsonschema, the test fails rather than being
        // skipped, and the message shows the process's error output.
        QVERIFY2(run.started && !run.timedOut && run.exitCode == 0, run.err.constData());
        const QJsonArray verdicts = QJsonDocument::fromJson(run.out).array();
        // Output that is not a JSON array parses to an empty one, so this stops the test before
        // the loop indexes past the end of verdicts.
        QCOMPARE(verdicts.size(), table.size());
        for (qsizetype i = 0; i < table.size(); ++i) {
            const bool expected = table.at(i).toObject().value("accept").toBool();
            // Only acceptance is compared. The codes, messages and paths are this project's own
            // and are checked in validate() alone.
            QVERIFY2(verdicts.at(i).toBool() == expected, qPrintable(names.at(i)));
        }
    }
};

QTEST_APPLESS_MAIN(TestJsonSchema)
#include "tst_json_schema.moc"
