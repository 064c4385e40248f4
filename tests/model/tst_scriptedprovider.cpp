/*
 * Feeds small JSON plans to ScriptedModelProvider and checks the ModelResponse that comes back.
 * For the table tests, planFrom parses a row's JSON, request pairs it with a step index, and
 * nextSync's answer is compared with the flags, text, tool names and error fields the row expects.
 * Two further tests cover what a table row can't express: that call ids differ within one
 * response, and that the callback form, requestNext, answers once before it returns. The tests
 * share no state, so they can run alone or in any order.
 */
#include "model/ScriptedModelProvider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

// JSON that doesn't parse, or whose top level isn't an array, comes out as an empty array. A typo
// in a row's plan therefore shows up as a plan_required error, not as a parse failure.
QJsonArray planFrom(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).array();
}

// The step index counts from 0, while the provider's progress text counts from 1: index 0 of a
// two-step plan reads "step 1/2". Fields not set here keep their defaults.
ModelRequest request(const QJsonArray &plan, int step)
{
    ModelRequest r;
    r.plan = plan;
    r.stepIndex = step;
    return r;
}

// Accepts lowercase hex in groups of 8-4-4-4-12 without braces, so the braced form that
// QUuid::toString() gives by default would fail. Version and variant digits are not looked at.
bool isPlainUuid(const QString &id)
{
    static const QRegularExpression re(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return re.match(id).hasMatch();
}

} // namespace

class TestScriptedProvider : public QObject
{
    Q_OBJECT

private slots:
    void steps_data();
    void steps();
    void callIdsAreDistinctUuids();
    void requestNextCallsDoneOnce();
};

void TestScriptedProvider::steps_data()
{
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QStringList>("tools"); // call names in order
    QTest::addColumn<QString>("errorCode");
    QTest::addColumn<QString>("errorMessage");
    // An empty value means the arguments aren't checked, while "{}" demands a first call whose
    // arguments are an empty object.
    QTest::addColumn<QByteArray>("firstArguments");

    // The second step has no input, which the provider has to turn into empty arguments.
    const QByteArray two = R"([{"tool":"fs.read","input":{"path":"a"}},{"tool":"fs.list"}])";
    QTest::newRow("two steps, first") << two << 0 << true << false
                                      << "Executing scripted step 1/2" << QStringList{"fs.read"}
                                      << "" << "" << QByteArray(R"({"path":"a"})");
    QTest::newRow("two steps, second") << two << 1 << true << false
                                       << "Executing scripted step 2/2" << QStringList{"fs.list"}
                                       << "" << "" << QByteArray("{}");
    // An index equal to the number of steps means the plan is done, which is a success with no
    // tool calls.
    QTest::newRow("two steps, done") << two << 2 << true << true
                                     << "Scripted plan completed (2 steps)." << QStringList{}
                                     << "" << "" << QByteArray();
    QTest::newRow("two steps, later index") << two << 9 << true << true
                                            << "Scripted plan completed (2 steps)."
                                            << QStringList{} << "" << "" << QByteArray();
    QTest::newRow("three tool_calls")
        << QByteArray(R"([{"tool_calls":[{"tool":"a","input":{"x":1}},{"tool":"b"},{"tool":"c"}]}])")
        << 0 << true << false << "Executing scripted step 1/1 (3 tools)"
        << QStringList{"a", "b", "c"} << "" << "" << QByteArray(R"({"x":1})");
    // The "(1 tools)" suffix shows that the call came from tool_calls. It depends on which form
    // was used, not on the count, and so is absent when a step falls back to tool.
    QTest::newRow("tool_calls win over tool")
        << QByteArray(R"([{"tool":"single","tool_calls":[{"tool":"multi"}]}])") << 0 << true
        << false << "Executing scripted step 1/1 (1 tools)" << QStringList{"multi"} << "" << ""
        << QByteArray("{}");
    QTest::newRow("empty tool_calls fall back to tool")
        << QByteArray(R"([{"tool":"single","tool_calls":[]}])") << 0 << true << false
        << "Executing scripted step 1/1" << QStringList{"single"} << "" << "" << QByteArray("{}");
    QTest::newRow("tool_calls not an array")
        << QByteArray(R"([{"tool":"single","tool_calls":{"tool":"x"}}])") << 0 << true << false
        << "Executing scripted step 1/1" << QStringList{"single"} << "" << "" << QByteArray("{}");
    // A name of blanks only counts as missing, yet a name with blanks around it is passed on
    // untrimmed, as the "blanks kept in the name" row shows.
    QTest::newRow("blank tool") << QByteArray(R"([{"tool":"   "}])") << 0 << false << false << ""
                                << QStringList{} << "invalid_plan_step"
                                << "plan[0].tool is required" << QByteArray();
    // Calls read before the bad entry stay in the response although ok is false, so a caller has
    // to look at ok before it acts on toolCalls.
    QTest::newRow("second entry lacks tool")
        << QByteArray(R"([{"tool_calls":[{"tool":"first"},{"input":{}}]}])") << 0 << false << false
        << "" << QStringList{"first"} << "invalid_plan_step"
        << "plan[0].tool_calls entry is missing tool" << QByteArray("{}");
    QTest::newRow("entry not an object")
        << QByteArray(R"([{"tool_calls":[7]}])") << 0 << false << false << "" << QStringList{}
        << "invalid_plan_step" << "plan[0].tool_calls entry is missing tool" << QByteArray();
    QTest::newRow("blanks kept in the name") << QByteArray(R"([{"tool":"  fs.read "}])") << 0 << true
                                             << false << "Executing scripted step 1/1"
                                             << QStringList{"  fs.read "} << "" << ""
                                             << QByteArray("{}");
    // Input that isn't an object gives empty arguments and no error.
    QTest::newRow("string input") << QByteArray(R"([{"tool":"t","input":"path"}])") << 0 << true
                                  << false << "Executing scripted step 1/1" << QStringList{"t"}
                                  << "" << "" << QByteArray("{}");
    QTest::newRow("number input") << QByteArray(R"([{"tool":"t","input":5}])") << 0 << true << false
                                  << "Executing scripted step 1/1" << QStringList{"t"} << "" << ""
                                  << QByteArray("{}");
    // Error messages use the index from 0, so the second step is plan[1] here but would be "step
    // 2/2" in the progress text.
    QTest::newRow("string step element")
        << QByteArray(R"([{"tool":"t"},"oops"])") << 1 << false << false << "" << QStringList{}
        << "invalid_plan_step" << "plan[1].tool is required" << QByteArray();
    const QString planRequired = QStringLiteral(
        "Scripted provider requires input.plan array until a live model is configured");
    QTest::newRow("empty plan, step 0") << QByteArray("[]") << 0 << false << false << ""
                                        << QStringList{} << "plan_required" << planRequired
                                        << QByteArray();
    // With no steps, index 3 is also past the end, but the empty plan takes precedence: the answer
    // is plan_required, not "completed (0 steps)".
    QTest::newRow("empty plan, step 3") << QByteArray("[]") << 3 << false << false << ""
                                        << QStringList{} << "plan_required" << planRequired
                                        << QByteArray();
}

void TestScriptedProvider::steps()
{
    QFETCH(QByteArray, plan);
    QFETCH(int, step);
    QFETCH(bool, ok);
    QFETCH(bool, finished);
    QFETCH(QString, content);
    QFETCH(QStringList, tools);
    QFETCH(QString, errorCode);
    QFETCH(QString, errorMessage);
    QFETCH(QByteArray, firstArguments);

    const ModelResponse r = ScriptedModelProvider::nextSync(request(planFrom(plan), step));
    QCOMPARE(r.ok, ok);
    QCOMPARE(r.finished, finished);
    QCOMPARE(r.content, content);
    QCOMPARE(r.errorCode, errorCode);
    QCOMPARE(r.errorMessage, errorMessage);
    QStringList names;
    for (const ModelToolCall &call : r.toolCalls) {
        names << call.name;
        QVERIFY2(isPlainUuid(call.id), qPrintable(call.id));
    }
    QCOMPARE(names, tools);
    // Error rows without calls leave firstArguments empty, which keeps first() off an empty list.
    // In the other rows the comparison of names has already returned from the test if the calls
    // were missing.
    if (!firstArguments.isEmpty())
        QCOMPARE(r.toolCalls.first().arguments, QJsonDocument::fromJson(firstArguments).object());
    // Never set by this provider.
    QVERIFY(r.finishReason.isEmpty());
    QVERIFY(r.reasoning.isEmpty());
    QVERIFY(r.usage.isEmpty());
    QCOMPARE(r.thinkingChars, 0);
}

void TestScriptedProvider::callIdsAreDistinctUuids()
{
    // The same tool three times, so ids derived from the name alone would collide.
    const QJsonArray plan =
        planFrom(R"([{"tool_calls":[{"tool":"a"},{"tool":"a"},{"tool":"a"}]}])");
    const ModelResponse r = ScriptedModelProvider::nextSync(request(plan, 0));
    QSet<QString> ids;
    for (const ModelToolCall &call : r.toolCalls)
        ids.insert(call.id);
    // The set drops duplicates: two equal ids among the three calls would leave a size of 2.
    QCOMPARE(ids.size(), 3);
}

void TestScriptedProvider::requestNextCallsDoneOnce()
{
    ScriptedModelProvider provider;
    QCOMPARE(provider.name(), QStringLiteral("scripted"));
    // An empty callback has to be accepted; getting past this line is the check.
    provider.requestNext(request(planFrom(R"([{"tool":"t"}])"), 0), {}); // nothing happens

    int calls = 0;
    ModelResponse seen;
    // The count is compared right after the call with no event loop run in between, so an answer
    // delivered later would leave calls at 0 and fail.
    provider.requestNext(request(planFrom(R"([{"tool":"t"}])"), 0),
                         [&](const ModelResponse &r) {
                             ++calls;
                             seen = r;
                         });
    QCOMPARE(calls, 1);
    QVERIFY(seen.ok);
    QCOMPARE(seen.toolCalls.size(), 1);
}

QTEST_GUILESS_MAIN(TestScriptedProvider)
#include "tst_scriptedprovider.moc"
