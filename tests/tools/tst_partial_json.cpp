/*
 * Checks how PartialJson::extractToolArgs turns tool-argument text, complete or cut off in
 * mid-stream, into a JSON object. A complete object must come back as it is; other text is
 * searched for known keys with string values, with _partial_field naming a value that was cut and
 * _partial holding raw text when nothing could be read. The rows of extract_data cover the parsing
 * rules, cutInsideEachKey covers the list of known keys, and partialTail covers the length limit.
 * The tests share no state, so their order does not matter.
 */
#include "tools/PartialJson.h"

#include "JsonTestText.h"

#include <QTest>

class TestPartialJson : public QObject
{
    Q_OBJECT
private slots:
    void extract_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QJsonObject>("expected");

        QTest::newRow("complete object unchanged")
            << j("{'path':'a.txt','other':3,'nested':{'x':[1]}}")
            << obj("{'path':'a.txt','other':3,'nested':{'x':[1]}}");
        // A complete object may itself hold the marker names, so their presence in a result does
        // not prove that the text was cut.
        QTest::newRow("complete object keeps marker-like keys")
            << j("{'_partial':'x','_partial_field':'path'}")
            << obj("{'_partial':'x','_partial_field':'path'}");
        QTest::newRow("empty text") << "" << QJsonObject();

        QTest::newRow("closed path then cut content")
            << j("{'path': 'a.txt', 'content': 'hel")
            << obj("{'path':'a.txt','content':'hel','_partial_field':'content'}");
        // The value stops at src/ma, which would still read as a path but name another file. The
        // marker alone tells the caller that a path is on its way.
        QTest::newRow("cut path dropped but marked")
            << j("{'path': 'src/ma") << obj("{'_partial_field':'path'}");

        // The first "path" is a value with no colon after it, so the search has to go on to the
        // later one.
        QTest::newRow("key first seen as a value")
            << j("{'glob_pattern': 'path', 'path' : 'b.txt', 'x': ")
            << obj("{'glob_pattern':'path','path':'b.txt'}");
        // The number 5 does not end the search either: the next "path" counts even though it sits
        // in a nested object, and it lands at the top level of the result.
        QTest::newRow("key with a non-string value skipped")
            << j("{'path': 5, 'x': {'path': 'd', 'y': ") << obj("{'path':'d'}");
        QTest::newRow("key that begins a longer key")
            << j("{'contents': 'x', 'content': 'y', 'path': 'p")
            << obj("{'contents':'x','content':'y','_partial_field':'path'}");
        // Inside the description the closing quote of "path" has a backslash before it, so the
        // quoted key does not match there and "no" is never taken as the path.
        QTest::newRow("a key's quote inside another key's value")
            << j("{'description': 'see \\'path\\': \\'no\\'', 'path': 'yes', 'x': ")
            << obj("{'description':'see \\'path\\': \\'no\\'','path':'yes'}");
        QTest::newRow("text ends inside a key")
            << j("{'query': 'q', 'pat") << obj("{'query':'q'}");
        QTest::newRow("non-string value left out")
            << j("{'command': ['ls', '-l'], 'description': 'list")
            << obj("{'description':'list','_partial_field':'description'}");
        // Only known keys with string values survive in cut text: limit and recursive are not
        // strings, and name is not a known key.
        QTest::newRow("other keys of incomplete text lost")
            << j("{'path': 'a', 'limit': 3, 'recursive': true, 'name': 'n")
            << obj("{'path':'a'}");
        // U+00A0 and U+2003 are not whitespace in standard JSON, yet both are skipped around the
        // colon here.
        QTest::newRow("unicode spaces around colon")
            << QStringLiteral("{\"query\"\u00a0:\u2003\"needle\", ") << obj("{'query':'needle'}");
        // The key is known but no value has begun, so nothing is read and the whole text is handed
        // back.
        QTest::newRow("text ends while skipping space")
            << j("{'command' :   ") << obj("{'_partial':'{\\'command\\' :   '}");

        QTest::newRow("escapes in cut value")
            << j("{'content': 'a\\nb\\u0041")
            << obj("{'content':'a\\nbA','_partial_field':'content'}");
        // Fewer than four hex digits follow, so only the backslash goes: x, u, 0, 0 remain.
        QTest::newRow("short unicode escape gives u")
            << j("{'content': 'x\\u00")
            << obj("{'content':'xu00','_partial_field':'content'}");
        QTest::newRow("non-hex unicode escape gives u")
            << j("{'content': '\\u12g4\\t', 'x")
            << obj("{'content':'u12g4\\t'}");
        // Of the letter escapes here only \r and \t become control characters. \b, \f and the
        // unknown \z just lose their backslash, which gives the doubled letters in bbffzz.
        QTest::newRow("plain escapes")
            << j("{'content': 'q\\'s\\/b\\\\r\\rt\\tb\\bf\\fz\\z'  ")
            << QJsonObject{{"content", QStringLiteral("q\"s/b\\r\rt\tbbffzz")}};
        // Each escape is decoded by itself into one UTF-16 unit; D83D and DE00 side by side in the
        // QString then form the single character U+1F600.
        QTest::newRow("surrogate pair as two units")
            << j("{'content': '\\ud83d\\ude00'  ")
            << QJsonObject{{"content", QStringLiteral("\U0001F600")}};
        // The text ends before the escaped character arrives, so the backslash stays as a literal
        // and the value counts as cut.
        QTest::newRow("trailing backslash kept")
            << j("{'patch': 'line\\")
            << obj("{'patch':'line\\\\','_partial_field':'patch'}");
        QTest::newRow("escaped quote does not close")
            << j("{'command': 'echo \\'hi\\'', 'x': ") << obj("{'command':'echo \\'hi\\''}");

        // Valid JSON that is not an object takes the same route as cut text; the path inside is
        // closed, so no marker is added.
        QTest::newRow("array is incomplete text")
            << j("[{'path':'a'}]") << obj("{'path':'a'}");
        QTest::newRow("scalar is incomplete text") << "42" << obj("{'_partial':'42'}");
        QTest::newRow("unknown keys: whole text in _partial")
            << j("{'foo': 12") << obj("{'_partial':'{\\'foo\\': 12'}");
    }

    void extract()
    {
        QFETCH(QString, text);
        QFETCH(QJsonObject, expected);
        QCOMPARE(PartialJson::extractToolArgs(text), expected);
    }

    // Every known key is read when its value is cut off; the three path keys are dropped.
    void cutInsideEachKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("kept");
        const char *keys[] = {"path",     "file_path",   "target_notebook", "old_string",
                              "new_string", "old_text",  "new_text",        "contents",
                              "content",  "patch",       "command",         "description",
                              "glob_pattern", "pattern", "query",           "search_term",
                              "target_directory"};
        for (const char *key : keys) {
            const QString k = QString::fromLatin1(key);
            // These three must match the keys whose cut value extractToolArgs drops; a new path
            // key has to be added here as well as to the list above.
            const bool kept = k != "path" && k != "file_path" && k != "target_notebook";
            QTest::newRow(key) << k << kept;
        }
    }

    void cutInsideEachKey()
    {
        QFETCH(QString, key);
        QFETCH(bool, kept);
        // The unknown key in front shows that the wanted key need not come first, and that
        // unrelated members do not leak into the result.
        const QJsonObject result =
            PartialJson::extractToolArgs("{\"unrelated\": 1, \"" + key + "\": \"va");
        QJsonObject expected{{"_partial_field", key}};
        if (kept)
            expected.insert(key, "va");
        QCOMPARE(result, expected);

        // Closed, the same key is read without a marker.
        QCOMPARE(PartialJson::extractToolArgs("{\"" + key + "\": \"va\", \"n\": "),
                 (QJsonObject{{key, "va"}}));
    }

    void partialTail()
    {
        // "data" is not a known key, so the raw text is returned, but only its end: 10 + 300 + 2 =
        // 312 characters go in and the last 240 come out, 238 times x and then yz.
        const QString head = QStringLiteral("{\"data\": \"");
        const QString body(300, u'x');
        const QString text = head + body + QStringLiteral("yz");
        const QJsonObject result = PartialJson::extractToolArgs(text);
        QCOMPARE(result.keys(), QStringList{"_partial"});
        const QString tail = result.value("_partial").toString();
        QCOMPARE(tail.size(), 240);
        QCOMPARE(tail, text.right(240));
        QVERIFY(tail.endsWith("xyz"));
    }
};

QTEST_APPLESS_MAIN(TestPartialJson)
#include "tst_partial_json.moc"
