/*
 * Checks how tool calls that a model wrote as plain text are recognised, cut out of the answer and
 * turned into an id, a name and JSON arguments. The table-driven tests feed one input per row
 * through extract, closeTagEnd, mergeSpans and isThinkingEcho and compare the whole outcome, so a
 * row pins what is left in the text as well as what was found. Two tests go beyond tables: one
 * compares the regular expressions with Python's over shared fixtures, the other feeds random
 * mixtures of fragments and checks only bounds, not meaning.
 */
#include "agent/CloudDeltaParser.h"
#include "agent/TextToolCalls.h"

#include <QJsonArray>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

namespace {

// Puts the calls into one JSON array, so a single comparison covers their number, order and
// argument types; the string "10" and the number 10 stay different.
QJsonArray callsJson(const QList<TextToolCalls::Call> &calls)
{
    QJsonArray out;
    for (const TextToolCalls::Call &c : calls)
        out.append(QJsonObject{{"id", c.id}, {"name", c.name}, {"arguments", c.arguments}});
    return out;
}

// A malformed literal gives a null document and so an empty array, which means a typo in a row
// reads as an expectation of no calls.
QJsonArray parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).array();
}

// The tag namespace prefix, written out of pieces so that it is plainly visible here.
QString ns(const QString &tag)
{
    // The prefix goes directly before the tag name: a closing tag keeps its bracket and slash in
    // front of it (2 characters), an opening tag only its bracket (1).
    const int at = tag.startsWith(QLatin1String("</")) ? 2 : 1;
    return tag.left(at) + QStringLiteral("antml") + QLatin1Char(':') + tag.mid(at);
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the rows for
// the slot whose name it extends. The column names there must match the QFETCH names, and the
// types must agree.
class TextToolCallsTest : public QObject
{
    Q_OBJECT
private slots:
    // The rows hold the input and the three results of extract. Where the JSON has no id, the
    // expected id is an empty string, not a made-up one.
    void extract_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QJsonArray>("calls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("thinking");
        const QString fence = QStringLiteral("```");
        QTest::newRow("empty") << "" << QJsonArray() << "" << "";
        // Even with no call in it, the text comes back without its outer white space.
        QTest::newRow("prose") << "  just words \n" << QJsonArray() << "just words" << "";
        // Cutting the fence out leaves its neighbouring line feed behind, and trimming removes
        // that, so the text is just "Done".
        QTest::newRow("fenced Read, then Done")
            << fence + "tool_call\n{\"name\": \"Read\", \"arguments\": {\"path\": \"a.txt\"}}\n" + fence
                   + "\nDone"
            << parse("[{\"id\":\"\",\"name\":\"Read\",\"arguments\":{\"path\":\"a.txt\"}}]") << "Done" << "";
        // Here the arguments are a string that itself holds JSON. It must be decoded into an
        // object, and the ids c1 and c2 must survive.
        QTest::newRow("fenced function-calling array")
            << fence
                   + "tool_calls\n[{\"id\": \"c1\", \"function\": {\"name\": \"Read\", \"arguments\": "
                     "\"{\\\"path\\\": \\\"a\\\"}\"}}, {\"id\": \"c2\", \"function\": {\"name\": "
                     "\"Grep\", \"arguments\": \"{\\\"pattern\\\": \\\"x\\\"}\"}}]\n"
                   + fence
            << parse("[{\"id\":\"c1\",\"name\":\"Read\",\"arguments\":{\"path\":\"a\"}}, {\"id\":\"c2\",\"name\":\"Grep\",\"arguments\":{\"pattern\":\"x\"}}]")
            << "" << "";
        // The keys tool and input are accepted in place of name and arguments. Arguments that are
        // not an object are wrapped under the key value, so [1] becomes an object whose value is
        // [1].
        QTest::newRow("object with tool_calls")
            << fence + "tool_call\n{\"tool_calls\": [{\"tool\": \"Ls\", \"input\": [1]}]}\n" + fence
            << parse("[{\"id\":\"\",\"name\":\"Ls\",\"arguments\":{\"value\":[1]}}]") << "" << "";
        // The JSON is valid but names no tool, so nothing is reported and the fence stays in the
        // text, where the reader can still see it.
        QTest::newRow("fence without a usable name")
            << "a\n" + fence + "tool_call\n{\"arguments\": {}}\n" + fence + "\nb" << QJsonArray()
            << "a\n" + fence + "tool_call\n{\"arguments\": {}}\n" + fence + "\nb" << "";
        // The first object lacks its closing brace and is not reported; the complete one on the
        // next line is. With no closing fence, everything from the opening fence on leaves the
        // text.
        QTest::newRow("fence without JSON or closing fence")
            << "x " + fence + "tool_call {\"name\": \"Read\"\n{\"name\": \"Ls\"}"
            << parse("[{\"id\":\"\",\"name\":\"Ls\",\"arguments\":{}}]") << "x" << "";
        // The array never closes, so the complete object inside it must not be picked out as a
        // call, and the text stays whole.
        QTest::newRow("fence without a value or a closing fence")
            << "a " + fence + "tool_call\n[1, {\"name\": \"Ls\"}" << QJsonArray()
            << "a " + fence + "tool_call\n[1, {\"name\": \"Ls\"}" << "";
        // Only the tagged part is cut. The space on each side of it stays, which gives the two
        // spaces in the expected text.
        QTest::newRow("tool_call tag")
            << "before <tool_call>{\"name\": \"Read\", \"arguments\": {\"path\": \"p\"}}</tool_call> after"
            << parse("[{\"id\":\"\",\"name\":\"Read\",\"arguments\":{\"path\":\"p\"}}]") << "before  after"
            << "";
        // The prefixed tags work like the bare ones. A parameter value loses its outer white
        // space, so "foo" comes back without the line feeds around it, and the wrapper leaves the
        // text together with its invokes.
        QTest::newRow("function_calls block with two invokes")
            << "Let me look.\n" + ns("<function_calls>") + "\n" + ns("<invoke name=\"Read\">")
                   + ns("<parameter name=\"path\">") + "a.txt" + ns("</parameter>")
                   + ns("</invoke>") + "\n" + ns("<invoke name=\"Grep\">")
                   + ns("<parameter name=\"pattern\">") + "\nfoo\n" + ns("</parameter>")
                   + ns("</invoke>") + "\n" + ns("</function_calls>")
            << parse("[{\"id\":\"\",\"name\":\"Read\",\"arguments\":{\"path\":\"a.txt\"}}, {\"id\":\"\",\"name\":\"Grep\",\"arguments\":{\"pattern\":\"foo\"}}]")
            << "Let me look." << "";
        // The escaped ampersand followed by lt; must end as a less-than sign. That works only if
        // the ampersand is decoded before the lt entity, so the order of the replacements matters.
        QTest::newRow("entities and the escaped ampersand")
            << "<invoke name=\"Write\"><parameter name=\"contents\">&lt;a&gt; &amp;lt; &quot;q&quot; "
               "&apos;</parameter></invoke>"
            << parse("[{\"id\":\"\",\"name\":\"Write\",\"arguments\":{\"contents\":\"<a> < \\\"q\\\" '\"}}]")
            << "" << "";
        // Only a value that is a JSON object is parsed. The array, the number and the boolean
        // reach the tool as the strings "[1, 2]", "10" and "true".
        QTest::newRow("object against array and number values")
            << "<invoke name=\"X\"><parameter name=\"o\">{\"k\": 1}</parameter><parameter "
               "name=\"a\">[1, 2]</parameter><parameter name=\"n\">10</parameter><parameter "
               "name=\"b\">true</parameter></invoke>"
            << parse("[{\"id\":\"\",\"name\":\"X\",\"arguments\":{\"o\":{\"k\":1},\"a\":\"[1, 2]\",\"n\":\"10\",\"b\":\"true\"}}]")
            << "" << "";
        // This form yields a call but is not cut from the text, which even keeps its entity
        // undecoded. The argument itself is trimmed and decoded to "ls & pwd".
        QTest::newRow("function= form stays in the text")
            << "<function=Shell><parameter=command> ls &amp; pwd </parameter></function>"
            << parse("[{\"id\":\"\",\"name\":\"Shell\",\"arguments\":{\"command\":\"ls & pwd\"}}]")
            << "<function=Shell><parameter=command> ls &amp; pwd </parameter></function>" << "";
        // Once a fence has produced a call, a bare invoke is neither reported nor removed, so one
        // answer does not mix the two forms.
        QTest::newRow("bare invokes ignored after a fence")
            << fence + "tool_call\n{\"name\": \"Read\"}\n" + fence
                   + "\n<invoke name=\"Grep\"></invoke>"
            << parse("[{\"id\":\"\",\"name\":\"Read\",\"arguments\":{}}]")
            << "<invoke name=\"Grep\"></invoke>" << "";
        // With no fence around, the same bare form counts as a call and is cut out.
        QTest::newRow("bare invoke")
            << "ok <invoke name=\"Ls\"><parameter name=\"path\">.</parameter></invoke> done"
            << parse("[{\"id\":\"\",\"name\":\"Ls\",\"arguments\":{\"path\":\".\"}}]") << "ok  done" << "";
        // Thinking is set apart before calls are looked for, so a call the model only considered
        // is not run. The thinking keeps its content as written, including the last line feed.
        QTest::newRow("fence inside thinking")
            << "<thinking>plan\n" + fence + "tool_call\n{\"name\": \"Read\"}\n" + fence
                   + "\n</thinking>Answer"
            << QJsonArray() << "Answer"
            << "plan\n" + fence + "tool_call\n{\"name\": \"Read\"}\n" + fence + "\n";
        QTest::newRow("prefixed thinking")
            << ns("<thinking>") + "hm" + ns("</thinking>") + "Yes" << QJsonArray() << "Yes" << "hm";
        // Without a closing tag the thinking runs to the end of the text.
        QTest::newRow("unclosed thinking")
            << "A sentence. <thinking>more words" << QJsonArray() << "A sentence."
            << "more words";
        // A tool marker after the open tag, even one without its closing bracket, stops the rest
        // from being taken as thinking; nothing is cut and nothing is reported.
        QTest::newRow("unclosed thinking before a marker")
            << "A sentence. <thinking>more <tool_call" << QJsonArray()
            << "A sentence. <thinking>more <tool_call" << "";
        // The input holds four line feeds in a row, and they end as two, which is one blank line.
        QTest::newRow("three line feeds become two")
            << "a\n\n\n\nb" << QJsonArray() << "a\n\nb" << "";
    }
    // Each comparison returns from the slot when it fails, so wrong calls are reported before a
    // wrong text, and the thinking is checked last.
    void extract()
    {
        QFETCH(QString, input);
        QFETCH(QJsonArray, calls);
        QFETCH(QString, text);
        QFETCH(QString, thinking);
        const TextToolCalls::Extracted got = TextToolCalls::extract(input);
        QCOMPARE(callsJson(got.calls), calls);
        QCOMPARE(got.text, text);
        QCOMPARE(got.thinking, thinking);
    }

    // The closings are lower-case tag beginnings without the final bracket. The result is the
    // index just past that bracket, or -1.
    void closeTagEnd_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("from");
        QTest::addColumn<QStringList>("closings");
        QTest::addColumn<int>("end");
        QTest::newRow("empty list") << "a</x>" << 0 << QStringList() << -1;
        // The closing b tag starts at 2 and its bracket is at 5, so the end is 6. The nearest tag
        // in the text wins, not the first in the list, and letter case is ignored.
        QTest::newRow("earliest of two") << "..</B>..</a>" << 0 << QStringList{"</a", "</b"} << 6;
        // The search starts at index 1, past the opening bracket at 0, so the tag no longer
        // counts.
        QTest::newRow("from past it") << "</a>" << 1 << QStringList{"</a"} << -1;
        // The tag begins but never ends; the answer is -1 rather than the length of the text.
        QTest::newRow("no '>'") << "xx</a" << 0 << QStringList{"</a"} << -1;
    }
    void closeTagEnd()
    {
        QFETCH(QString, text);
        QFETCH(int, from);
        QFETCH(QStringList, closings);
        QFETCH(int, end);
        QCOMPARE(TextToolCalls::closeTagEnd(text, from, closings), end);
    }

    // Spans are written flat as start, end, start, end: 4, 8, 0, 4 means one span from 4 to 8 and
    // one from 0 to 4.
    void mergeSpans_data()
    {
        QTest::addColumn<QList<int>>("spans");
        QTest::addColumn<QList<int>>("merged");
        QTest::newRow("none") << QList<int>{} << QList<int>{};
        // A lone span comes back as it went in, even with its end before its start.
        QTest::newRow("one") << QList<int>{5, 3} << QList<int>{5, 3};
        // The spans arrive out of order and meet at 4. Touching is enough to join them into 0 to
        // 8.
        QTest::newRow("touching") << QList<int>{4, 8, 0, 4} << QList<int>{0, 8};
        // The inner span ends at 5, but the merged one must keep the larger end, 10.
        QTest::newRow("nested") << QList<int>{0, 10, 2, 5} << QList<int>{0, 10};
        // The gap from 2 to 6 keeps them separate, and they come back ordered by start.
        QTest::newRow("apart") << QList<int>{6, 9, 0, 2} << QList<int>{0, 2, 6, 9};
    }
    void mergeSpans()
    {
        QFETCH(QList<int>, spans);
        QFETCH(QList<int>, merged);
        QList<TextToolCalls::Span> in;
        // Testing i + 1 keeps the second index inside the list, so an odd last number would be
        // dropped.
        for (int i = 0; i + 1 < spans.size(); i += 2)
            in.append({spans[i], spans[i + 1]});
        QList<int> out;
        for (const TextToolCalls::Span &s : TextToolCalls::mergeSpans(in))
            out << s.start << s.end;
        QCOMPARE(out, merged);
    }

    void isThinkingEcho_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("reasoning");
        QTest::addColumn<bool>("echo");
        // The two are equal, yet blank content is not an echo.
        QTest::newRow("blank content") << " " << " " << false;
        QTest::newRow("blank reasoning") << "a" << "" << false;
        // Both sides are trimmed before they are compared.
        QTest::newRow("padded equal") << " same\n" << "same " << true;
        QTest::newRow("different") << "a" << "b" << false;
    }
    void isThinkingEcho()
    {
        QFETCH(QString, content);
        QFETCH(QString, reasoning);
        QFETCH(bool, echo);
        QCOMPARE(CloudDeltaParser::isThinkingEcho(content, reasoning), echo);
    }

    // Python's re engine, given its own copy of the six expressions, finds the same matches
    // and captures in ASCII text.
    void patternsAgreeWithPython()
    {
        const QString fence = QStringLiteral("```");
        // Every fixture runs through every expression. Pieces joined with + form one fixture, so
        // neighbouring matches and near misses, such as an empty name or a missing quote, are
        // tried together.
        const QStringList fixtures{
            "",
            "plain text without tags",
            "<thinking>a</thinking> b <THINKING>c\n\nd</Thinking>",
            ns("<thinking>") + "x" + ns("</thinking>") + "<thinking>open",
            "<thinking><thinking>inner</thinking></thinking>",
            fence + "tool_call\n{}" + fence + "TOOL_CALLS json\n" + fence + "tool_callx\n" + fence
                + "tool_calls",
            "<invoke name=\"Read\">" + ns("<invoke name='Grep' extra=1>") + "<INVOKE  NAME = \"a b\" >"
                + "<invoke name=\"\">" + "<invoke name=\"x>",
            "<parameter name=\"path\">v</parameter>" + ns("<parameter name='n' x>")
                + "<parameter name=\"\n\">",
            "<function=Shell>" + ns("<function = 'Read' >") + "<function=\"a\"b>" + "<function=>"
                + "<function_calls>",
            "<parameter=command>ls</parameter><parameter = 'x' ><parameter=\"y\"z><parameter=>",
            "mixed\t<Invoke\nname=\"N\"\n>\r\n<Parameter name=\"p\">1</Parameter></Invoke>",
        };
        // VORLIX_SOURCE_DIR must name the source root. When it is unset the path starts at /tests,
        // and the next check fails with that path as its message.
        const QString script = qEnvironmentVariable("VORLIX_SOURCE_DIR")
            + QStringLiteral("/tests/agent/engine/text_tool_patterns.py");
        QVERIFY2(QFile::exists(script), qPrintable(script));
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), {script});
        QVERIFY(python.waitForStarted(10000));
        python.write(QJsonDocument(QJsonArray::fromStringList(fixtures)).toJson());
        // Closing the channel sends end of input; a script that reads its input to the end would
        // otherwise wait until the time limit below.
        python.closeWriteChannel();
        QVERIFY(python.waitForFinished(30000));
        QCOMPARE(python.exitCode(), 0);
        // The reply is an object with one key per expression. Each value is a list with one entry
        // per fixture, and each entry lists the matches as start, end and first capture.
        const QJsonObject theirs = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
        // The strings are the keys in the script's reply. A key missing there reads as an empty
        // array and fails the comparison, since our side has one entry per fixture.
        const QList<QPair<QString, TextToolCalls::Pattern>> patterns{
            {"think", TextToolCalls::Pattern::Think},   {"fence", TextToolCalls::Pattern::Fence},
            {"invoke", TextToolCalls::Pattern::Invoke}, {"param", TextToolCalls::Pattern::Param},
            {"fn", TextToolCalls::Pattern::Fn},         {"p2", TextToolCalls::Pattern::P2}};
        for (const auto &[name, which] : patterns) {
            const QRegularExpression &re = TextToolCalls::pattern(which);
            QVERIFY(re.isValid());
            QJsonArray ours;
            for (const QString &text : fixtures) {
                QJsonArray matches;
                QRegularExpressionMatchIterator it = re.globalMatch(text);
                while (it.hasNext()) {
                    const QRegularExpressionMatch m = it.next();
                    // QString offsets count UTF-16 units and Python's count code points. The two
                    // agree for the ASCII fixtures but would drift apart after an emoji. An
                    // expression without a group gets null, which is how Python writes None in
                    // JSON.
                    matches.append(QJsonArray{int(m.capturedStart()), int(m.capturedEnd()),
                                              re.captureCount() > 0 ? QJsonValue(m.captured(1))
                                                                    : QJsonValue()});
                }
                ours.append(matches);
            }
            QCOMPARE(ours, theirs.value(name).toArray());
        }
        // The fixtures exercise every expression.
        for (const auto &[name, which] : patterns) {
            // Adds up the matches over all fixtures. Without at least two, an expression that
            // matches nothing on either side would pass as agreement.
            int total = 0;
            for (const QJsonValue &row : theirs.value(name).toArray())
                total += int(row.toArray().size());
            QVERIFY2(total >= 2, qPrintable(name));
        }
    }

    // Fragments of every form mixed at random: whatever comes in, the spans stay inside
    // the text and the remaining text never grows.
    void randomMixtures()
    {
        const QStringList fragments{
            "```tool_call\n", "```", "{\"name\": \"Read\", \"arguments\": {\"path\": \"a\"}}",
            "[{\"tool\": \"Ls\"}]", "<tool_call>", "</tool_call>", "<tool_calls>",
            "</tool_calls>", "<function_calls>", "</function_calls>", ns("<function_calls>"),
            "<invoke name=\"Grep\">", "</invoke>", ns("<invoke name='X'>"),
            "<parameter name=\"p\">", "</parameter>", "<function=Shell>", "<parameter=command>",
            "</function>", "<thinking>", "</thinking>", ns("<thinking>"), ns("</thinking>"),
            "&amp;lt;", "&quot;", "{", "}", "[", "]", "\"", "\\", "<", ">", "\n\n\n", " words ",
            "\xF0\x9F\x98\x80"};
        // The fixed seed repeats the same 400 texts on each run, so a failing round can be
        // reproduced.
        QRandomGenerator rng(4242);
        for (int round = 0; round < 400; ++round) {
            QString text;
            // The upper bound is exclusive, so a text has 1 to 29 fragments.
            const int count = rng.bounded(1, 30);
            for (int i = 0; i < count; ++i)
                text += fragments.at(rng.bounded(int(fragments.size())));
            QList<TextToolCalls::Span> spans;
            // The null pointer stands where the thinking text would be collected; only the spans
            // are wanted here.
            TextToolCalls::collectThinking(text, nullptr, &spans);
            // Offsets count UTF-16 units, as text.size() does, so the emoji fragment takes up two.
            // An empty span is allowed.
            for (const TextToolCalls::Span &s : spans)
                QVERIFY(s.start >= 0 && s.start <= s.end && s.end <= text.size());
            const TextToolCalls::Extracted got = TextToolCalls::extract(text);
            // Extraction may cut and trim but not add. On failure the whole input is printed.
            QVERIFY2(got.text.size() <= text.size(), qPrintable(text));
        }
    }
};

// The macro builds a main with a QCoreApplication, so no display is needed. The moc file is
// included below it because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TextToolCallsTest)
#include "tst_texttoolcalls.moc"
