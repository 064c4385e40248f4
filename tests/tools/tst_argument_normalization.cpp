/*
 * Pins down how normalizeToolArguments() turns the argument spellings a caller may send into the
 * ones each tool expects. The rows show its stages: text in raw is merged in, a wrapper object is
 * opened, aliases are renamed rule by rule, and a few tools get changes of their own. Results are
 * compared as whole objects, so a key left behind or lost fails too. The last two tests cover the
 * optional schema argument and the alias helper on its own.
 */
#include "tools/ToolArgumentNormalization.h"

#include "JsonTestText.h"

#include <QTest>

class TestArgumentNormalization : public QObject
{
    Q_OBJECT
private slots:
    // obj() takes single quotes in place of JSON's double quotes, which keeps the rows readable.
    void normalize_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QJsonObject>("expected");

        // One row per alias rule, in table order.
        QTest::newRow("1 path from target_file, any tool")
            << "lsp.hover" << obj("{'target_file':'a.cpp'}") << obj("{'path':'a.cpp'}");
        QTest::newRow("2 Write contents from file_text")
            << "Write" << obj("{'file_text':'x'}") << obj("{'contents':'x'}");
        // The direction depends on the tool: Write turns content into contents, while this tool
        // turns contents into content.
        QTest::newRow("3 fs.write_atomic content from contents")
            << "fs.write_atomic" << obj("{'contents':'x'}") << obj("{'content':'x'}");
        QTest::newRow("4 StrReplace old_string from oldString")
            << "StrReplace" << obj("{'oldString':'a'}") << obj("{'old_string':'a'}");
        QTest::newRow("5 PiEdit new_string from new_text")
            << "PiEdit" << obj("{'new_text':'b'}") << obj("{'new_string':'b'}");
        // Again the reverse of StrReplace, for which old_text is the alias and old_string the
        // target.
        QTest::newRow("6 fs.replace_text old_text from old_string")
            << "fs.replace_text" << obj("{'old_string':'a'}") << obj("{'old_text':'a'}");
        QTest::newRow("7 fs.replace_text new_text from newString")
            << "fs.replace_text" << obj("{'newString':'b'}") << obj("{'new_text':'b'}");
        QTest::newRow("8 ApplyPatch patch from diff")
            << "ApplyPatch" << obj("{'diff':'*** Begin Patch'}") << obj("{'patch':'*** Begin Patch'}");
        // Only query moves; regex stays beside the new pattern.
        QTest::newRow("9 Grep pattern from query")
            << "Grep" << obj("{'query':'foo','regex':'bar'}") << obj("{'pattern':'foo','regex':'bar'}");
        QTest::newRow("10 workspace_search path from directory")
            << "workspace_search" << obj("{'directory':'src'}") << obj("{'path':'src'}");
        QTest::newRow("11 search glob from include")
            << "search" << obj("{'include':'*.h'}") << obj("{'glob':'*.h'}");
        QTest::newRow("12 Glob glob_pattern from pattern")
            << "Glob" << obj("{'pattern':'*.cpp'}") << obj("{'glob_pattern':'*.cpp'}");
        QTest::newRow("13 PiFind target_directory from directory")
            << "PiFind" << obj("{'directory':'src'}") << obj("{'target_directory':'src'}");
        // Two rules act in turn: file_path becomes path, then path becomes target_directory. The
        // general path rule therefore has to run before the Glob one.
        QTest::newRow("Glob chain file_path -> path -> target_directory")
            << "Glob" << obj("{'file_path':'src'}") << obj("{'target_directory':'src'}");
        // The first step still runs because path is absent, but the second finds target_directory
        // set to lib, so path stays as src.
        QTest::newRow("Glob chain stops at a given target_directory")
            << "Glob" << obj("{'file_path':'src','target_directory':'lib'}")
            << obj("{'path':'src','target_directory':'lib'}");

        QTest::newRow("first alias only, the later one stays")
            << "fs.read" << obj("{'file_path':'a','filePath':'b'}") << obj("{'path':'a','filePath':'b'}");
        QTest::newRow("replace-empty: empty path replaced")
            << "fs.read" << obj("{'path':'','file_path':'a'}") << obj("{'path':'a'}");
        // For path, a value that is not a string counts as empty, so 7 gives way to the alias.
        QTest::newRow("replace-empty: number path replaced")
            << "fs.read" << obj("{'path':7,'file_path':'a'}") << obj("{'path':'a'}");
        // When the target is kept, the unused alias is not removed either.
        QTest::newRow("replace-empty: set path kept")
            << "fs.read" << obj("{'path':'p','file_path':'a'}") << obj("{'path':'p','file_path':'a'}");
        // Here an empty string is a given value: it blocks the alias, and both keys stay. Treating
        // it like an empty path would change what the call asks for.
        QTest::newRow("no replace-empty: empty old_string stays")
            << "StrReplace" << obj("{'old_string':'','old_text':'a'}")
            << obj("{'old_string':'','old_text':'a'}");
        QTest::newRow("tool in no row gets row 1 only")
            << "git.status" << obj("{'filePath':'a','query':'q','pattern':'p'}")
            << obj("{'path':'a','query':'q','pattern':'p'}");
        QTest::newRow("alias in another letter case not recognised")
            << "fs.read" << obj("{'File_Path':'a','FILEPATH':'b'}")
            << obj("{'File_Path':'a','FILEPATH':'b'}");
        QTest::newRow("aliases compare untrimmed")
            << "fs.read" << obj("{' file_path':'a'}") << obj("{' file_path':'a'}");

        // Two changes meet in one row: content is renamed to contents, and apply is dropped for
        // this tool.
        QTest::newRow("Write: apply removed")
            << "Write" << obj("{'content':'x','apply':true}") << obj("{'contents':'x'}");
        QTest::newRow("PiWrite: apply removed")
            << "PiWrite" << obj("{'contents':'x','apply':false}") << obj("{'contents':'x'}");
        QTest::newRow("fs.write: apply stays")
            << "fs.write" << obj("{'contents':'x','apply':true}") << obj("{'content':'x','apply':true}");

        // A string in input is renamed to patch, whereas an object under input is opened as a
        // wrapper, as ownWrapperKeysStay() shows.
        QTest::newRow("ApplyPatch input becomes patch")
            << "ApplyPatch" << obj("{'input':'*** Begin Patch'}") << obj("{'patch':'*** Begin Patch'}");
        // A call with edit keys but no patch gets a patch of exactly one space, and its other keys
        // are left alone.
        QTest::newRow("ApplyPatch blank patch with path and old_string")
            << "ApplyPatch" << obj("{'path':'a','old_string':'x'}")
            << obj("{'path':'a','old_string':'x','patch':' '}");
        // The two spaces become one, so a blank patch ends up in the same form whether it was sent
        // or added.
        QTest::newRow("ApplyPatch blank patch replaced when patches given")
            << "ApplyPatch" << obj("{'patch':'  ','patches':[]}") << obj("{'patch':' ','patches':[]}");
        QTest::newRow("ApplyPatch old_text triggers too")
            << "apply_patch" << obj("{'old_text':'x'}") << obj("{'old_text':'x','patch':' '}");
        QTest::newRow("ApplyPatch without trigger keys: nothing added")
            << "ApplyPatch" << obj("{'note':'x'}") << obj("{'note':'x'}");
        QTest::newRow("ApplyPatch real patch kept")
            << "ApplyPatch" << obj("{'patch':'p','path':'a'}") << obj("{'patch':'p','path':'a'}");

        // Each escaped single quote becomes an escaped double quote, so raw holds
        // {"path":"a","limit":3}. The empty limit outside counts as not given, so 3 from raw
        // replaces it.
        QTest::newRow("raw merged then removed")
            << "fs.read" << obj("{'raw':'{\\'path\\':\\'a\\',\\'limit\\':3}','limit':''}")
            << obj("{'path':'a','limit':3}");
        QTest::newRow("raw does not override given values")
            << "fs.read" << obj("{'raw':'{\\'path\\':\\'a\\'}','path':'b'}") << obj("{'path':'b'}");
        // The contents string has no closing quote, so it is dropped rather than passed on as the
        // shortened "hel"; path was complete and survives.
        QTest::newRow("cut-off raw keeps whole values only")
            << "Write" << obj("{'raw':'{\\'path\\':\\'a\\',\\'contents\\':\\'hel'}")
            << obj("{'path':'a'}");
        // The order of the stages matters here: raw yields arguments, opening that yields
        // file_path and text, and only then can the aliases become path and content.
        QTest::newRow("raw then unwrap then aliases")
            << "fs.write" << obj("{'raw':'{\\'arguments\\':{\\'file_path\\':\\'a\\',\\'text\\':\\'x\\'}}'}")
            << obj("{'path':'a','content':'x'}");
        QTest::newRow("blank raw ignored and removed")
            << "fs.read" << obj("{'raw':'  ','path':'a'}") << obj("{'path':'a'}");
        QTest::newRow("non-string raw ignored and removed")
            << "fs.read" << obj("{'raw':{'path':'b'},'path':'a'}") << obj("{'path':'a'}");
        // Only the two _partial keys go; a leading underscore is not enough, as _meta shows.
        QTest::newRow("markers removed")
            << "fs.read" << obj("{'_partial':'x','_partial_field':'path','_meta':1,'path':'a'}")
            << obj("{'_meta':1,'path':'a'}");
    }

    void normalize()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, input);
        QFETCH(QJsonObject, expected);
        QCOMPARE(normalizeToolArguments(tool, input), expected);
    }

    // A tool whose schema takes "arguments" itself gets it as sent; others still unwrap.
    void ownWrapperKeysStay()
    {
        // Only the names under properties matter for this test; the schema lists arguments but not
        // input.
        const QJsonObject schema = obj("{'type':'object','properties':{'namespace':{},'toolName':{},"
                                       "'arguments':{'type':'object'}}}");
        const QJsonObject input = obj("{'namespace':'docs','toolName':'echo','arguments':{'message':'hi'}}");
        QCOMPARE(normalizeToolArguments("CallDynamicTool", input, schema), input);
        // Without a schema the wrapper is opened: message moves up beside namespace and toolName,
        // and arguments disappears.
        QCOMPARE(normalizeToolArguments("CallDynamicTool", input),
                 obj("{'namespace':'docs','toolName':'echo','message':'hi'}"));
        // "input" is no property of that schema: it still unwraps.
        QCOMPARE(normalizeToolArguments("CallDynamicTool", obj("{'input':{'namespace':'docs'}}"), schema),
                 obj("{'namespace':'docs'}"));
    }

    void takeFirstAliasMovesAnyType()
    {
        QJsonObject args = obj("{'b':[1,2],'c':'later'}");
        // "a" is missing, so "b" is taken with its array intact, and "c" stays because the search
        // ends at the first alias found.
        takeFirstAlias(&args, "key", {"a", "b", "c"}, false);
        QCOMPARE(args, obj("{'key':[1,2],'c':'later'}"));
        // When no alias is present, the target key must not be added, not even with a null value.
        takeFirstAlias(&args, "other", {"missing"}, true);
        QCOMPARE(args, obj("{'key':[1,2],'c':'later'}"));
        takeFirstAlias(nullptr, "key", {"a"}, true); // must not crash
    }
};

QTEST_APPLESS_MAIN(TestArgumentNormalization)
#include "tst_argument_normalization.moc"
