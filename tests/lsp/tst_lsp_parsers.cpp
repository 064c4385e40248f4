#include "lsp/LspClient.h"
#include "lsp/LspManager.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Malformed text raises no error here: the document is then empty and at(0) yields an undefined
// value. A typo in a row that expects an empty result could therefore go unnoticed.
QJsonValue json(const QByteArray &text)
{
    // Wrapped so that scalars and null parse too.
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

// Prints the numbers as the parser left them, with no adjustment, so expected strings must use
// one-based positions.
QString range(int line, int column, int endLine, int endColumn)
{
    return QStringLiteral("%1:%2-%3:%4").arg(line).arg(column).arg(endLine).arg(endColumn);
}

// The URI is not part of the string; locations() checks it separately.
QStringList render(const QList<LspLocation> &locations)
{
    QStringList out;
    for (const LspLocation &l : locations)
        out.append(l.absolutePath + QLatin1Char('@') + range(l.line, l.column, l.endLine, l.endColumn));
    return out;
}

// Gives name|detail|kind|range, followed by the children in braces, rendered by the same function.
// A symbol without children gets no braces, so S with child m becomes
// "S|struct|23|1:8-1:9{m||8|2:5-2:11}".
QString render(const LspDocumentSymbol &s)
{
    QString text = QStringLiteral("%1|%2|%3|%4").arg(s.name, s.detail).arg(s.kind).arg(range(s.line, s.column, s.endLine, s.endColumn));
    if (!s.children.isEmpty()) {
        QStringList children;
        for (const LspDocumentSymbol &c : s.children)
            children.append(render(c));
        text += QStringLiteral("{") + children.join(QLatin1Char(',')) + QStringLiteral("}");
    }
    return text;
}

QStringList render(const QList<LspDocumentSymbol> &symbols)
{
    QStringList out;
    for (const LspDocumentSymbol &s : symbols)
        out.append(render(s));
    return out;
}

// The flag hasEdit prints as 0 or 1. A dash stands for "no command", which keeps that case apart
// from a command with an empty name, and arguments print as compact JSON, [] when there are none.
QStringList render(const QList<LspCodeAction> &actions)
{
    QStringList out;
    for (const LspCodeAction &a : actions)
        out.append(QStringLiteral("%1|%2|edit=%3|cmd=%4|args=%5")
                       .arg(a.title, a.kind)
                       .arg(a.hasEdit)
                       .arg(a.hasCommand ? a.command : QStringLiteral("-"))
                       .arg(QString::fromUtf8(QJsonDocument(a.arguments).toJson(QJsonDocument::Compact))));
    return out;
}

// Passes the index to make, so that elements differ and the tests of size limits can tell which
// ones were kept, not just how many.
QJsonArray repeated(int count, const std::function<QJsonValue(int)> &make)
{
    QJsonArray out;
    for (int i = 0; i < count; ++i)
        out.append(make(i));
    return out;
}

// Takes a zero-based line and makes a range one character wide: locationAt(0) is rendered as
// 1:1-1:2.
QJsonObject locationAt(int line)
{
    return QJsonObject{{"uri", "file:///src/a.cpp"},
                       {"range", QJsonObject{{"start", QJsonObject{{"line", line}, {"character", 0}}},
                                             {"end", QJsonObject{{"line", line}, {"character", 1}}}}}};
}

} // namespace

// QTest pairs a slot with its rows through the _data suffix, so both must be renamed together or
// QFETCH finds no data.
class TestLspParsers : public QObject
{
    Q_OBJECT

private slots:
    void pathFromUri_data();
    void pathFromUri();
    void hover_data();
    void hover();
    void signatureHelp_data();
    void signatureHelp();
    void completionInsertText_data();
    void completionInsertText();
    void completionItems();
    void locations_data();
    void locations();
    void documentSymbols_data();
    void documentSymbols();
    void workspaceSymbols();
    void codeActions_data();
    void codeActions();
};

void TestLspParsers::pathFromUri_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("manager");
    // The two functions agree on file URIs, including the decoding of %20 to a space, but differ
    // on the rest: the client returns an empty string when the URI names no local file, while the
    // manager hands the input back.
    QTest::newRow("file URI") << "file:///tmp/a%20b.cpp" << "/tmp/a b.cpp" << "/tmp/a b.cpp";
    QTest::newRow("other scheme") << "https://example.com/x.cpp" << "" << "https://example.com/x.cpp";
    QTest::newRow("bare path") << "/tmp/bare.cpp" << "" << "/tmp/bare.cpp";
    // The unclosed bracket makes the URL invalid, and in that case the client returns its input
    // too.
    QTest::newRow("not a URL") << "http://[::1" << "http://[::1" << "http://[::1";
    QTest::newRow("empty") << "" << "" << "";
}

void TestLspParsers::pathFromUri()
{
    QFETCH(QString, uri);
    QFETCH(QString, client);
    QFETCH(QString, manager);
    QCOMPARE(LspClient::pathFromUri(uri), client);
    QCOMPARE(LspManager::pathFromUri(uri), manager);
}

void TestLspParsers::hover_data()
{
    QTest::addColumn<QJsonValue>("result");
    QTest::addColumn<QString>("contents");
    QTest::addColumn<bool>("valid");
    // Parts are joined by a blank line. An object part contributes its value, and its language is
    // dropped.
    QTest::newRow("marked string and string")
        << json(R"J({"contents":[{"language":"cpp","value":"int x"},"Declared here"]})J") << "int x\n\nDeclared here" << true;
    QTest::newRow("markup content kept as markdown")
        << json(R"J({"contents":{"kind":"markdown","value":"**x**"},"range":{}})J") << "**x**" << true;
    // Skipped parts leave no separators behind: two empty ones and a number around "b" still give
    // just "b".
    QTest::newRow("empty parts left out") << json(R"J({"contents":["", {"value":""}, "b", 3]})J") << "b" << true;
    QTest::newRow("null") << json("null") << "" << false;
    QTest::newRow("not an object") << json(R"J("text")J") << "" << false;
    QTest::newRow("white space only") << json(R"J({"contents":"  \n\t "})J") << "" << false;
    // The text is 2 spaces and 4100 letters, 4102 characters in all. The result keeps the 2 spaces
    // and 3998 letters, which shows that leading white space counts towards the limit and is not
    // trimmed, although text made up wholly of white space is invalid.
    const QString longText = QStringLiteral("  ") + QString(4100, QLatin1Char('y'));
    QTest::newRow("cut to 4000 untrimmed") << QJsonValue(QJsonObject{{"contents", longText}}) << longText.left(4000) << true;
}

void TestLspParsers::hover()
{
    QFETCH(QJsonValue, result);
    QFETCH(QString, contents);
    QFETCH(bool, valid);
    const LspHoverInfo info = LspManager::parseHoverResult(result);
    QCOMPARE(info.contents, contents);
    QCOMPARE(info.valid, valid);
}

void TestLspParsers::signatureHelp_data()
{
    QTest::addColumn<QJsonValue>("result");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("activeParameter");
    QTest::addColumn<QString>("documentation");

    // The object is left open on purpose, so that a row can append its own activeParameter before
    // closing it. Offsets are zero-based with an exclusive end: [7,12] selects "int a" and [14,19]
    // selects "int b".
    const QByteArray twoParams = R"J({"label":"void f(int a, int b)","parameters":[{"label":[7,12]},{"label":[14,19]}])J";
    // Index 5 does not exist among two signatures, so the first is used instead of giving up on
    // the reply.
    QTest::newRow("active signature out of range uses the first")
        << json(R"J({"activeSignature":5,"signatures":[{"label":"one()"},{"label":"two()"}]})J") << "one()" << "" << "";
    QTest::newRow("offsets select a slice")
        << json(R"J({"activeParameter":0,"signatures":[{"label":"void f(int a)","parameters":[{"label":[7,12]}]}]})J")
        << "void f(int a)" << "int a" << "";
    // Unusable offsets cost just the active parameter; the signature label is still reported.
    QTest::newRow("reversed offsets select nothing")
        << json(R"J({"activeParameter":0,"signatures":[{"label":"void f(int a)","parameters":[{"label":[12,7]}]}]})J")
        << "void f(int a)" << "" << "";
    // The label has 13 characters, and an end of 40 is not clamped to it: the whole slice is
    // rejected.
    QTest::newRow("offsets past the label select nothing")
        << json(R"J({"activeParameter":0,"signatures":[{"label":"void f(int a)","parameters":[{"label":[7,40]}]}]})J")
        << "void f(int a)" << "" << "";
    QTest::newRow("string label used unchanged")
        << json(R"J({"activeParameter":0,"signatures":[{"label":"void f(int a)","parameters":[{"label":"int a"}]}]})J")
        << "void f(int a)" << "int a" << "";
    QTest::newRow("only the signature's own value")
        << json(R"J({"signatures":[)J" + twoParams + R"J(,"activeParameter":1}]})J") << "void f(int a, int b)" << "int b" << "";
    // The order of preference is the signature's own index, then the top-level one. Here 0 beats
    // 1, so "int a" is chosen.
    QTest::newRow("signature's own value wins over top-level")
        << json(R"J({"activeParameter":1,"signatures":[)J" + twoParams + R"J(,"activeParameter":0}]})J")
        << "void f(int a, int b)" << "int a" << "";
    QTest::newRow("top-level value alone")
        << json(R"J({"activeParameter":1,"signatures":[)J" + twoParams + R"J(}]})J") << "void f(int a, int b)" << "int b" << "";
    // Index 7 does not fit two parameters, so it is treated as absent and the top-level 0 applies.
    QTest::newRow("own value out of range falls back to top-level")
        << json(R"J({"activeParameter":0,"signatures":[)J" + twoParams + R"J(,"activeParameter":7}]})J")
        << "void f(int a, int b)" << "int a" << "";
    // A missing index is not read as 0, so no parameter is marked. Compare activeSignature, where
    // a bad index does fall back to the first entry.
    QTest::newRow("no value at all: no active parameter")
        << json(R"J({"signatures":[)J" + twoParams + R"J(}]})J") << "void f(int a, int b)" << "" << "";
    // Documentation of the signature comes first, then that of the active parameter, on a new
    // line. It may be a markup object or a plain string, and this row uses one of each.
    QTest::newRow("signature and parameter documentation")
        << json(R"J({"activeParameter":0,"signatures":[{"label":"f(x)","documentation":{"kind":"markdown","value":"Adds."},
                   "parameters":[{"label":"x","documentation":"The x."}]}]})J")
        << "f(x)" << "x" << "Adds.\nThe x.";
    QTest::newRow("no signatures") << json(R"J({"signatures":[]})J") << "" << "" << "";
    QTest::newRow("null") << json("null") << "" << "" << "";
}

void TestLspParsers::signatureHelp()
{
    QFETCH(QJsonValue, result);
    QFETCH(QString, label);
    QFETCH(QString, activeParameter);
    QFETCH(QString, documentation);
    const LspSignatureHelp help = LspManager::parseSignatureHelpResult(result);
    QCOMPARE(help.label, label);
    QCOMPARE(help.activeParameter, activeParameter);
    QCOMPARE(help.documentation, documentation);
    // A result is valid exactly when it has a label, which covers the rows with no signatures and
    // with null.
    QCOMPARE(help.valid, !label.isEmpty());
}

void TestLspParsers::completionInsertText_data()
{
    QTest::addColumn<QJsonValue>("item");
    QTest::addColumn<QString>("insertText");
    // Builds an item in insertTextFormat 2, the snippet format, where tab stops and placeholders
    // are to be stripped.
    const auto snippet = [](const QString &text) {
        return QJsonValue(QJsonObject{{"label", "x"}, {"insertText", text}, {"insertTextFormat", 2}});
    };
    QTest::newRow("snippet placeholder") << snippet("printf(${1:fmt})") << "printf()";
    // A placeholder runs up to the first closing brace, so "${1:a${2:b}" is removed and the last
    // brace stays.
    QTest::newRow("snippet nested placeholder") << snippet("${1:a${2:b}}") << "}";
    // All digits after the dollar belong to the tab stop: "$10" goes and "x" stays, not "0x".
    QTest::newRow("snippet tab stop digits") << snippet("$10x") << "x";
    QTest::newRow("snippet variable") << snippet("${TM_FILENAME}") << "";
    // A dollar followed by neither a digit nor a brace is ordinary text and is kept.
    QTest::newRow("snippet lone dollar") << snippet("a$b") << "a$b";
    QTest::newRow("snippet mixed") << snippet("foo(${1:x}, $2)$0") << "foo(, )";
    // Without format 2 nothing is stripped. Shell or PHP completions may contain $1 or ${...}
    // literally, and removing them would damage the inserted text.
    QTest::newRow("plain text format 1 unchanged")
        << json(R"J({"label":"x","insertText":"printf(${1:fmt})","insertTextFormat":1})J") << "printf(${1:fmt})";
    QTest::newRow("no format unchanged") << json(R"J({"label":"x","insertText":"printf(${1:fmt})"})J") << "printf(${1:fmt})";
    QTest::newRow("shell text keeps its $1") << json(R"J({"label":"echo","insertText":"echo $1"})J") << "echo $1";
    // The new text of the edit is used when there is no insertText, and it goes through the same
    // stripping.
    QTest::newRow("text edit") << json(R"J({"label":"x","textEdit":{"newText":"fromEdit($1)","range":{}},"insertTextFormat":2})J")
                               << "fromEdit()";
    QTest::newRow("label fallback") << json(R"J({"label":"justLabel"})J") << "justLabel";
}

void TestLspParsers::completionInsertText()
{
    QFETCH(QJsonValue, item);
    QFETCH(QString, insertText);
    const QList<LspCompletionItem> items = LspManager::parseCompletionResult(QJsonArray{item});
    // Must come before at(0), which requires an element to be there.
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.at(0).insertText, insertText);
}

void TestLspParsers::completionItems()
{
    // 200 items go in and the first 80 come out, item0 to item79, in the order the server sent
    // them. The limit holds for a bare array as well as for an object with an items array.
    const QJsonArray many = repeated(200, [](int i) { return QJsonObject{{"label", QStringLiteral("item%1").arg(i)}}; });
    const QList<LspCompletionItem> fromArray = LspManager::parseCompletionResult(many);
    QCOMPARE(fromArray.size(), 80);
    QCOMPARE(fromArray.first().label, QStringLiteral("item0"));
    QCOMPARE(fromArray.last().label, QStringLiteral("item79"));
    const QList<LspCompletionItem> fromList =
        LspManager::parseCompletionResult(QJsonObject{{"isIncomplete", true}, {"items", many}});
    QCOMPARE(fromList.size(), 80);
    QCOMPARE(fromList.last().label, QStringLiteral("item79"));

    // The item with the empty label is dropped, leaving one. The \n inside the raw string is a
    // JSON escape and becomes a line break when parsed.
    const QList<LspCompletionItem> items = LspManager::parseCompletionResult(json(R"J([
        {"label":""},
        {"label":"push_back","detail":"void push_back(T)","kind":2,
         "documentation":{"kind":"markdown","value":"Appends."},
         "additionalTextEdits":[{"newText":"#include <vector>\n"},{"newText":"  "},{"newText":"x"}]}])J"));
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.at(0).label, QStringLiteral("push_back"));
    QCOMPARE(items.at(0).detail, QStringLiteral("void push_back(T)"));
    QCOMPARE(items.at(0).documentation, QStringLiteral("Appends."));
    // The texts of the additional edits are joined with nothing between them, and the one made up
    // of two spaces is left out.
    QCOMPARE(items.at(0).additionalText, QStringLiteral("#include <vector>\nx"));
    QCOMPARE(items.at(0).kind, 2);
    QVERIFY(LspManager::parseCompletionResult(json("null")).isEmpty());
}

void TestLspParsers::locations_data()
{
    QTest::addColumn<QJsonValue>("result");
    QTest::addColumn<QStringList>("locations");
    QTest::newRow("single location object")
        << json(R"J({"uri":"file:///src/a.cpp","range":{"start":{"line":2,"character":4},"end":{"line":2,"character":9}}})J")
        << QStringList{"/src/a.cpp@3:5-3:10"};
    // The selection range marks the name itself, so it wins over the target range of the whole
    // body: 4:6 becomes 5:7, where the target range would have given 1:1.
    QTest::newRow("location link takes the selection range")
        << json(R"J([{"targetUri":"file:///src/b.cpp",
                     "targetRange":{"start":{"line":0,"character":0},"end":{"line":9,"character":1}},
                     "targetSelectionRange":{"start":{"line":4,"character":6},"end":{"line":4,"character":10}}}])J")
        << QStringList{"/src/b.cpp@5:7-5:11"};
    QTest::newRow("location link without selection range")
        << json(R"J([{"targetUri":"file:///src/b.cpp","targetRange":{"start":{"line":1},"end":{"line":3}}}])J")
        << QStringList{"/src/b.cpp@2:1-4:1"};
    // Both the URI and the range are needed: the first element lacks a range, the second a URI.
    QTest::newRow("location without range dropped")
        << json(R"J([{"uri":"file:///src/a.cpp"},{"range":{"start":{}}}])J") << QStringList{};
    QTest::newRow("null") << json("null") << QStringList{};
    QStringList first200;
    for (int i = 0; i < 200; ++i)
        first200.append(QStringLiteral("/src/a.cpp@%1:1-%1:2").arg(i + 1));
    QTest::newRow("300 kept to 200") << QJsonValue(repeated(300, locationAt)) << first200;
}

void TestLspParsers::locations()
{
    QFETCH(QJsonValue, result);
    QFETCH(QStringList, locations);
    const QList<LspLocation> parsed = LspManager::parseLocationsResult(result);
    QCOMPARE(render(parsed), locations);
    // The original URI is kept next to the decoded path. For rows with no locations this loop
    // checks nothing.
    for (const LspLocation &l : parsed)
        QVERIFY(l.uri.startsWith(QLatin1String("file:///src/")));
}

void TestLspParsers::documentSymbols_data()
{
    QTest::addColumn<QJsonValue>("result");
    QTest::addColumn<QStringList>("symbols");
    // The parent is placed at its name, 0:7 to 0:8, hence 1:8-1:9, and not at its whole body. The
    // child has no selectionRange, so its plain range is used.
    QTest::newRow("tree uses the selection range")
        << json(R"J([{"name":"S","detail":"struct","kind":23,
                     "range":{"start":{"line":0,"character":0},"end":{"line":5,"character":1}},
                     "selectionRange":{"start":{"line":0,"character":7},"end":{"line":0,"character":8}},
                     "children":[{"name":"m","kind":8,"range":{"start":{"line":1,"character":4},"end":{"line":1,"character":10}}}]}])J")
        << QStringList{"S|struct|23|1:8-1:9{m||8|2:5-2:11}"};
    // The flat form nests its range under location, so the parser has to look there when the
    // symbol has no range itself.
    QTest::newRow("flat shape reads the location")
        << json(R"J([{"name":"main","kind":12,"containerName":"ns",
                     "location":{"uri":"file:///src/a.cpp","range":{"start":{"line":3,"character":4},"end":{"line":6,"character":1}}}}])J")
        << QStringList{"main||12|4:5-7:2"};
    // Elements are not filtered here: the number 3 becomes a symbol with no name, kind 0 and a
    // position of 1:1. Completion items without a label are dropped instead.
    QTest::newRow("non-object element kept with an empty name") << json("[3]") << QStringList{"||0|1:1-1:1"};
    QTest::newRow("not an array") << json(R"J({"name":"x"})J") << QStringList{};

    // These symbols have no kind and no range, so each renders as its name followed by the
    // defaults.
    const auto named = [](int i) { return QJsonObject{{"name", QStringLiteral("c%1").arg(i)}}; };
    QStringList first64;
    // Two separate limits apply, 64 children under a symbol and 500 symbols at the top level. Both
    // keep the leading entries in order.
    for (int i = 0; i < 64; ++i)
        first64.append(QStringLiteral("c%1||0|1:1-1:1").arg(i));
    QTest::newRow("70 children kept to 64")
        << QJsonValue(QJsonArray{QJsonObject{{"name", "p"}, {"children", repeated(70, named)}}})
        << QStringList{QStringLiteral("p||0|1:1-1:1{") + first64.join(QLatin1Char(',')) + QStringLiteral("}")};
    QStringList first500;
    for (int i = 0; i < 500; ++i)
        first500.append(QStringLiteral("c%1||0|1:1-1:1").arg(i));
    QTest::newRow("600 top-level kept to 500") << QJsonValue(repeated(600, named)) << first500;
}

void TestLspParsers::documentSymbols()
{
    QFETCH(QJsonValue, result);
    QFETCH(QStringList, symbols);
    QCOMPARE(render(LspManager::parseDocumentSymbolsResult(result)), symbols);
}

void TestLspParsers::workspaceSymbols()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Where the temporary directory is reached through a symbolic link, the raw path could differ
    // from the resolved root, and the path comparisons below would fail.
    const QString root = QDir(tmp.path()).canonicalPath();
    WorkspaceService workspace(nullptr);
    QVERIFY(workspace.open(root).ok);
    const QString rootUri = QStringLiteral("file://") + root;
    // One arg() call puts the root URI in all three places marked %1. The outside symbol has a
    // fixed path, so it lies beyond the workspace.
    const QJsonValue result = json(QStringLiteral(R"J([
        {"name":"add","kind":12,"containerName":"math",
         "location":{"uri":"%1/src/main.cpp","range":{"start":{"line":9,"character":4},"end":{"line":9,"character":7}}}},
        {"name":"outside","kind":5,"location":{"uri":"file:///usr/include/x.h","range":{"start":{"line":1,"character":2}}}},
        {"name":"bare","kind":13,"uri":"%1/b.py"},
        {"name":"","location":{"uri":"%1/c.cpp"}}])J").arg(rootUri).toUtf8());

    LspManager manager(&workspace);
    const QList<LspWorkspaceSymbol> symbols = manager.parseWorkspaceSymbolsResult(result);
    // Four symbols go in, and the one with the empty name is dropped.
    QCOMPARE(symbols.size(), 3);
    QCOMPARE(symbols.at(0).name, QStringLiteral("add"));
    QCOMPARE(symbols.at(0).containerName, QStringLiteral("math"));
    QCOMPARE(symbols.at(0).absolutePath, root + QStringLiteral("/src/main.cpp"));
    QCOMPARE(symbols.at(0).relativePath, QStringLiteral("src/main.cpp"));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE((QList<int>{symbols.at(0).kind, symbols.at(0).line, symbols.at(0).column}), (QList<int>{12, 10, 5}));
    QCOMPARE(symbols.at(1).absolutePath, QStringLiteral("/usr/include/x.h"));
    // A file outside the root is still reported with its absolute path; an empty relative path is
    // the sign that it is not in the workspace.
    QCOMPARE(symbols.at(1).relativePath, QString());
    QCOMPARE((QList<int>{symbols.at(1).line, symbols.at(1).column}), (QList<int>{2, 3}));
    // This symbol carries its URI directly and has no range, so its position falls back to 1:1.
    QCOMPARE(symbols.at(2).relativePath, QStringLiteral("b.py"));
    QCOMPARE((QList<int>{symbols.at(2).line, symbols.at(2).column}), (QList<int>{1, 1}));

    // With no workspace there is no root to be relative to, so even the first symbol gets an empty
    // relative path.
    LspManager noWorkspace(nullptr);
    QCOMPARE(noWorkspace.parseWorkspaceSymbolsResult(result).at(0).relativePath, QString());
    QVERIFY(manager.parseWorkspaceSymbolsResult(json("null")).isEmpty());
}

void TestLspParsers::codeActions_data()
{
    QTest::addColumn<QJsonValue>("result");
    QTest::addColumn<QStringList>("actions");
    // An entry with a command name but neither kind nor edit is a bare command. Its empty title is
    // replaced by the command name.
    QTest::newRow("bare command with an empty title")
        << json(R"J([{"title":"","command":"fix.all","arguments":[1]}])J") << QStringList{"fix.all||edit=0|cmd=fix.all|args=[1]"};
    QTest::newRow("bare command without a command dropped") << json(R"J([{"title":"t","command":""}])J") << QStringList{};
    // An action must have an edit or a command, since otherwise there would be nothing to apply.
    QTest::newRow("title and kind only dropped") << json(R"J([{"title":"Nothing","kind":"quickfix"}])J") << QStringList{};
    // An empty title falls back to the kind, and the next row shows the last resort, the fixed
    // text "Code Action".
    QTest::newRow("edit, empty title, kind")
        << json(R"J([{"title":"","kind":"quickfix","edit":{"changes":{}}}])J") << QStringList{"quickfix|quickfix|edit=1|cmd=-|args=[]"};
    QTest::newRow("edit, empty title, empty kind")
        << json(R"J([{"title":"","edit":{"changes":{}}}])J") << QStringList{"Code Action||edit=1|cmd=-|args=[]"};
    // An edit counts when its object has any key, so {"changes":{}} passes and {} does not. With
    // no command either, the action is dropped.
    QTest::newRow("empty edit object is no edit") << json(R"J([{"title":"e","edit":{}}])J") << QStringList{};
    // The command name and arguments come from the nested object, while the title shown is the
    // outer "Apply" and not the inner "x".
    QTest::newRow("command object")
        << json(R"J([{"title":"Apply","kind":"refactor.extract","command":{"title":"x","command":"do.it","arguments":["a"]}}])J")
        << QStringList{"Apply|refactor.extract|edit=0|cmd=do.it|args=[\"a\"]"};
    // The kind makes this a code action, yet a command given as a plain string is still accepted.
    QTest::newRow("string command with a kind is a code action")
        << json(R"J([{"title":"K","kind":"source","command":"run"}])J") << QStringList{"K|source|edit=0|cmd=run|args=[]"};
    // An absent title and an empty one differ: the empty one gets a substitute, the absent one
    // removes the entry.
    QTest::newRow("without a title key skipped") << json(R"J([{"kind":"quickfix","edit":{"changes":{}}}])J") << QStringList{};
    // Unusable elements are passed over one by one, so the valid command after them survives.
    QTest::newRow("non-objects skipped") << json(R"J([1,"x",null,{"title":"","command":"c"}])J") << QStringList{"c||edit=0|cmd=c|args=[]"};
    QTest::newRow("not an array") << json(R"J({"title":"x","command":"c"})J") << QStringList{};
}

void TestLspParsers::codeActions()
{
    QFETCH(QJsonValue, result);
    QFETCH(QStringList, actions);
    QCOMPARE(render(LspManager::parseCodeActionsResult(result)), actions);
}

QTEST_GUILESS_MAIN(TestLspParsers)
#include "tst_lsp_parsers.moc"
