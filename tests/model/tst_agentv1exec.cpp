// The exec-result encoder: each kind's result message, chosen from the tool
// message's text (and the outcome it carries), checked field by field here and
// decoded by Debian's Python protobuf library as well.
#include "ProtoPeer.h"
#include "model/AgentV1Codec.h"
#include "model/ProtoWire.h"
#include "tools/ToolResult.h"
#include "tools/ToolResultText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

namespace {

// Builds pending execs of many kinds, encodes each with a tool message's text through
// AgentV1Codec, and checks the bytes in two independent ways. The C++ path parses the message back
// into fields and renders them as a short string to compare with a hand-written one. The other
// path hands the bytes to a Python peer, which returns JSON to compare by field name. The table
// from encoderRows feeds both: encodes() compares its rendered strings, and
// everyRowFitsTheSchema() sends the same rows to Python. The peer has to be set up in
// initTestCase() before a test decodes with it.
constexpr qint64 kSeq = 5;
// This id and kSeq also stand as literals in the expected prefix 1:5 15:"e1" and in the decoded
// exec_seq "5", so changing either constant means changing those strings too.
const QString kId = QStringLiteral("e1");

// Length-delimited fields below a variant that hold messages, by their path from
// the exec client message.
const QSet<QString> kDeepMessages = {
    QStringLiteral("5.1.4"),         QStringLiteral("5.1.4.2"),
    QStringLiteral("5.1.4.2.1"),     QStringLiteral("5.1.4.2.1.1"),
    QStringLiteral("5.1.4.2.2"),     QStringLiteral("5.1.4.2.3"),
    QStringLiteral("5.1.4.2.3.1"),   QStringLiteral("5.1.4.2.3.1.2"),
    QStringLiteral("8.1.1"),         QStringLiteral("11.1.1"),
};

// The wire gives strings and nested messages the same length-delimited type, so the bytes alone
// cannot tell which one a field is. Position decides instead: at depth 1 all but field 15, the
// exec id, are messages, at depth 2 all are, and deeper ones must be listed in kDeepMessages. For
// example 11.1.1 is listed and is opened, while 7.1.1, the path of a Read, is not and is printed
// as text.
bool holdsMessage(const QString &path, int depth)
{
    // The result field and its variant are always messages.
    if (depth == 1)
        return path != QLatin1String("15");
    // A new nested message below depth 2 needs its path added to the set. Without that, render()
    // prints its raw bytes as quoted text and the row's expected string cannot match.
    return depth == 2 || kDeepMessages.contains(path);
}

// "n:varint", n:"text", n{...}, fields in wire order.
QString render(const QByteArray &message, const QString &path = {}, int depth = 1)
{
    // Quotes inside a text are left as they are, so the result is fit for comparing but cannot be
    // parsed back. Fields written with an empty or zero value show up as 4:"" or 7:0, which lets a
    // row tell a field that is present but empty from one that is absent.
    QStringList parts;
    for (const ProtoField &f : ProtoWire::parseFields(message)) {
        const QString key = QString::number(f.fieldNumber);
        // The dotted path grows by one number per level together with depth, as holdsMessage()
        // relies on both: the count text "a" of a Grep sits at 5.1.4.2.1.1.1, reached through six
        // nested messages.
        const QString sub = path.isEmpty() ? key : path + QLatin1Char('.') + key;
        if (f.wireType == ProtoWire::Varint) {
            parts << key + QLatin1Char(':') + QString::number(f.varint);
        } else if (holdsMessage(sub, depth)) {
            parts << key + QLatin1Char('{') + render(f.bytes, sub, depth + 1) + QLatin1Char('}');
        } else {
            // What is neither a varint nor a known message lands here, other wire types included.
            // Line feeds become the two characters \n, so that expected strings can be raw
            // literals on one line.
            QString text = QString::fromUtf8(f.bytes);
            text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
            parts << key + QStringLiteral(":\"") + text + QLatin1Char('"');
        }
    }
    return parts.join(QLatin1Char(' '));
}

QJsonObject object(const QByteArray &json)
{
    // Empty input stands for "no arguments", which lets a test pass {} as args instead of spelling
    // out an empty JSON object.
    if (json.isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // A typing slip in a fixture stops the whole run instead of failing one row, so it cannot pass
    // for an encoder fault. The JSON that comes back from Python goes through here as well, so a
    // reply that is not an object also ends the run.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("bad fixture %s: %s", json.constData(), qPrintable(error.errorString()));
    return doc.object();
}

// Gives the exec the fixed seq and id and leaves the kind exactly as written, so rows can try odd
// case such as "read" or "getMcpTools" on the encoder itself.
AgentV1PendingExec pendingExec(const QString &kind, const QByteArray &args)
{
    AgentV1PendingExec p;
    p.execSeq = kSeq;
    p.execId = kId;
    p.execKind = kind;
    p.args = object(args);
    return p;
}

// What the tool framework writes for ToolResult::fail(404, "file_not_found", message)
// of a Read whose "path" argument the engine copied into the data.
QString readNotFoundText()
{
    // Going through the real ToolResult and its text writer, rather than a JSON literal, ties the
    // encoder to what the framework produces: if that format changes, the rows using this text
    // fail.
    ToolResult result = ToolResult::fail(404, QStringLiteral("file_not_found"),
                                         QStringLiteral("File not found: a.txt"));
    // One row passes this text with empty args and still expects 1:"a.txt", so there the path has
    // to come out of the text.
    result.data.insert(QStringLiteral("path"), QStringLiteral("a.txt"));
    return toolResultContentForModel(result);
}

// One encoder case: the pending exec, the tool message and the field string it must give. The
// character pointers are not owned, so they must point to string literals, which outlive the list
// that encoderRows() returns by value.
struct Row
{
    const char *name;
    const char *kind;
    QByteArray args;
    QString text;
    // This flag and toolErrorCode are the outcome carried beside the text. False with an empty
    // code means that no outcome is carried, not that the tool succeeded: many such rows hold a
    // failure inside the text.
    bool toolFailed;
    const char *toolErrorCode;
    QString expected; // rendered, without the exec seq and id
};

// Declared here because the test class calls it, while the long table stands at the end. Both
// places are in the unnamed namespace of one translation unit, so they name the same function.
QList<Row> encoderRows();

// QJsonObject keeps its keys sorted, so two objects with equal members give the same text whatever
// order they were written in. Array order still counts, which is why the order of Grep files and
// counts is checked too.
QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

class TestAgentV1Exec : public QObject
{
    Q_OBJECT

    ProtoPeer m_peer{QStringLiteral("agent_wire.proto")};

private slots:
    // QtTest runs this once before the tests and runs none of them if it fails, so without a
    // working Python peer the tests that need only C++ do not run either.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_peer.setUp(&error), qPrintable(error));
    }

    void encodes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("args");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("toolFailed");
        QTest::addColumn<QString>("toolErrorCode");
        QTest::addColumn<QString>("expected");
        for (const Row &r : encoderRows())
            QTest::newRow(r.name) << QString::fromUtf8(r.kind) << r.args << r.text << r.toolFailed
                                  << QString::fromUtf8(r.toolErrorCode) << r.expected;
    }

    // Runs one table row through the four-argument encoder call and compares the whole message, so
    // a surplus field fails a row just as a missing one does.
    void encodes()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, args);
        QFETCH(QString, text);
        QFETCH(bool, toolFailed);
        QFETCH(QString, toolErrorCode);
        QFETCH(QString, expected);
        const AgentV1PendingExec pending = pendingExec(kind, args);
        const QByteArray bytes
            = AgentV1Codec::encodeExecClientMessage(pending, text, toolFailed, toolErrorCode);
        // The prefix also fixes the order of writing: seq first, then the id in field 15, then the
        // result, although most result fields have a lower or higher number than 15. Rendering
        // follows the wire and does not sort.
        QCOMPARE(render(bytes), QStringLiteral("1:5 15:\"e1\" ") + expected);
        // The two-argument call must give the same bytes as an explicit "not failed, no code".
        // Rows that carry an outcome are left out because there it matters: the StrReplace text
        // about a string not found is a failure, 48{2...}, with the outcome and a success,
        // 48{1...}, without it.
        if (!toolFailed && toolErrorCode.isEmpty())
            QCOMPARE(AgentV1Codec::encodeExecClientMessage(pending, text), bytes);
    }

    // Pins two edge values: a negative seq must read back as -4, and an empty id is still written
    // as an empty field 15 instead of being dropped.
    void negativeSeqAndEmptyId()
    {
        AgentV1PendingExec pending = pendingExec(QStringLiteral("Glob"), {});
        pending.execSeq = -4;
        pending.execId.clear();
        QCOMPARE(render(AgentV1Codec::encodeExecClientMessage(pending, QStringLiteral("a.c"))),
                 QStringLiteral("1:-4 15:\"\" 51{1{1:\"a.c\"}}"));
    }

    // The environment answers a RequestContext exec, whatever the tool message says.
    void requestContextFromPendingEnvironment()
    {
        const QByteArray env = R"({"project_folder":"/w","shell":"bash","os_version":"Linux"})";
        const AgentV1PendingExec pending = pendingExec(QStringLiteral("RequestContext"), env);
        // For this kind the pending args are the environment itself. The expected bytes are put
        // together here from the context encoder and the wire helpers, so the test checks how the
        // result is wrapped in field 10, not what the context contains.
        const QByteArray context = AgentV1Codec::encodeRequestContextResult(object(env));
        // Without this check an empty context on both sides would compare equal and prove nothing.
        QVERIFY(!context.isEmpty());
        // The text is a rejection, which for a kind such as Read would choose the rejected
        // variant. Here it must leave no trace in the bytes.
        QCOMPARE(AgentV1Codec::encodeExecClientMessage(
                     pending, QStringLiteral(R"({"ok":false,"error_code":"rejected"})")),
                 ProtoWire::encodeInt64(1, kSeq) + ProtoWire::encodeString(15, kId)
                     + ProtoWire::encodeMessage(10, context));
    }

    // The rows show that tool kinds match in any case and with spaces around them: " Delete "
    // gives 4 and "GREP" gives 5. The pre-check kinds match by exact case, as
    // "shellallowlistprecheck" falls through to 7. Field 7, that of Read, is also the answer for
    // unknown, local and empty kinds.
    void resultFieldForKind_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("field");
        const struct
        {
            const char *kind;
            int field;
        } rows[] = {
            {"Shell", 2},
            {"write", 3},
            {" Delete ", 4},
            {"GREP", 5},
            {"Read", 7},
            {"Ls", 8},
            {"ReadLints", 9},
            {"RequestContext", 10},
            {"WebFetch", 20},
            {"MCP", 11},
            {"CallDynamicTool", 11},
            {"getmcptools", 11},
            {"GetDynamicTools", 11},
            {"Task", 28},
            {"StrReplace", 48},
            {"Glob", 51},
            {"ShellAllowlistPrecheck", 41},
            {"McpAllowlistPrecheck", 42},
            {"WebFetchAllowlistPrecheck", 43},
            {"shellallowlistprecheck", 7},
            {"TodoWrite", 7},
            {"Unknown", 7},
            {"", 7},
        };
        // The row with the empty kind gets the name "empty", so that it can be recognised in the
        // test output and chosen by name.
        for (const auto &r : rows)
            QTest::newRow(r.kind[0] ? r.kind : "empty") << QString::fromUtf8(r.kind) << r.field;
    }

    void resultFieldForKind()
    {
        QFETCH(QString, kind);
        QFETCH(int, field);
        QCOMPARE(AgentV1Codec::resultFieldForKind(kind), field);
    }

    // Every encoder row decodes in Python without a field the schema does not know
    // (a pre-check kind is answered with a result the allowlist answer cannot hold).
    void everyRowFitsTheSchema()
    {
        const QList<Row> rows = encoderRows();
        QList<QByteArray> messages;
        QStringList names;
        for (const Row &r : rows) {
            // The name is appended after this skip, together with its message, so that both lists
            // keep the same index for the same row.
            if (QByteArray(r.kind).endsWith("AllowlistPrecheck"))
                continue;
            messages << AgentV1Codec::encodeExecClientMessage(
                pendingExec(QString::fromUtf8(r.kind), r.args), r.text, r.toolFailed,
                QString::fromUtf8(r.toolErrorCode));
            names << QString::fromUtf8(r.name);
        }
        const QList<QByteArray> decoded
            = m_peer.decode(QStringLiteral("ExecClientMessage"), messages);
        // Must come before the loop: with a short reply the loop would end early and the rows
        // without an answer would count as passed.
        QCOMPARE(decoded.size(), messages.size());
        for (int i = 0; i < decoded.size(); ++i) {
            const QJsonObject o = object(decoded.at(i));
            // All rows share one test function here, so QtTest cannot say which one failed. The
            // message therefore carries the row's name and the decoded JSON.
            QVERIFY2(!o.contains(QLatin1String("_error")) && !o.contains(QLatin1String("_unknown")),
                     qPrintable(names.at(i) + QStringLiteral(": ") + QString::fromUtf8(decoded.at(i))));
            // Protobuf's JSON form writes 64-bit integers as strings, hence "5" and not the number
            // 5.
            QCOMPARE(o.value(QLatin1String("exec_seq")).toString(), QStringLiteral("5"));
        }
    }

    // These rows check the meaning of the field numbers by name. They carry no outcome beside the
    // text, so a failure has to be read out of the text itself, and their expected JSON omits
    // exec_seq and exec_id, which decodesInPython() adds.
    void decodesInPython_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("args");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        // The input holds real line feeds and the expected raw string holds JSON escapes, which
        // become the same characters once parsed. The final feed ends the second line and starts
        // no third, so total_lines is 2.
        QTest::newRow("read success") << "Read" << QByteArray(R"({"path":"a.txt"})")
                                      << QStringLiteral("x\ny\n")
                                      << QByteArray(R"({"read_result":{"success":{"path":"a.txt",)"
                                                    R"("content":"x\ny\n","total_lines":"2","flag_6":false}}})");
        QTest::newRow("read not found")
            << "Read" << QByteArray(R"({"path":"a.txt"})") << readNotFoundText()
            << QByteArray(R"({"read_result":{"file_not_found":{"path":"a.txt"}}})");
        // One character but two bytes in UTF-8, so bytes_written must be 2: the count is of bytes,
        // not of characters.
        QTest::newRow("write success")
            << "Write" << QByteArray(R"({"path":"w.txt"})") << QStringLiteral("é")
            << QByteArray(R"({"write_result":{"success":{"path":"w.txt","always_one":"1",)"
                          R"("bytes_written":"2"}}})");
        // A bytes_written in the result data takes the place of the text's own length, which here
        // would be that of the whole JSON string.
        QTest::newRow("write success counts the bytes written")
            << "Write" << QByteArray(R"({"path":"w.txt"})")
            << QStringLiteral(R"({"ok":true,"data":{"path":"w.txt","bytes_written":18}})")
            << QByteArray(R"({"write_result":{"success":{"path":"w.txt","always_one":"1",)"
                          R"("bytes_written":"18"}}})");
        QTest::newRow("write rejected")
            << "Write" << QByteArray(R"({"path":"w.txt"})")
            << QStringLiteral(R"({"ok":false,"error_code":"rejected","result_for_model":"Rejected: no"})")
            << QByteArray(R"({"write_result":{"rejected":{"path":"w.txt","message":"Rejected: no"}}})");
        // The message begins with "Rejected", yet the error code decides: smart_mode_blocked goes
        // to permission_denied, not to rejected.
        QTest::newRow("shell hidden block")
            << "Shell" << QByteArray(R"({"command":"make","working_directory":"/w"})")
            << QStringLiteral(R"({"ok":false,"error_code":"smart_mode_blocked","result_for_model":"Rejected: r"})")
            << QByteArray(R"({"shell_result":{"permission_denied":{"command":"make","working_directory":"/w",)"
                          R"("message":"Rejected: r"}}})");
        QTest::newRow("delete not a file")
            << "Delete" << QByteArray(R"({"path":"d"})")
            << QStringLiteral(R"({"ok":false,"error_code":"not_file","error_message":"m"})")
            << QByteArray(R"({"delete_result":{"not_file":{"path":"d","actual_type":"other"}}})");
        // The tool reports ok, as the command did run, but a non-zero exit code still turns the
        // result into a failure.
        QTest::newRow("shell exit 3")
            << "Shell" << QByteArray(R"({"command":"make","working_directory":"/w"})")
            << QStringLiteral(R"({"ok":true,"data":{"exit_code":3,"stdout":"o","stderr":"e"}})")
            << QByteArray(R"({"shell_result":{"failure":{"command":"make","working_directory":"/w",)"
                          R"("exit_code":"3","empty_4":"","standard_output":"o","standard_error":"e","zero_7":"0"}}})");
        QTest::newRow("shell exit -1")
            << "Shell" << QByteArray(R"({"command":"make","working_directory":"/w"})")
            << QStringLiteral(R"({"ok":true,"data":{"exit_code":-1,"stdout":"","stderr":"killed"}})")
            << QByteArray(R"({"shell_result":{"failure":{"command":"make","working_directory":"/w",)"
                          R"("exit_code":"-1","empty_4":"","standard_output":"","standard_error":"killed","zero_7":"0"}}})");
        // The arguments name no block_until_ms, so the timeout reported is the default of 30000.
        QTest::newRow("shell timeout")
            << "Shell" << QByteArray(R"({"command":"make","working_directory":"/w"})")
            << QStringLiteral(R"({"ok":false,"error_code":"timeout"})")
            << QByteArray(R"({"shell_result":{"timeout":{"command":"make","working_directory":"/w",)"
                          R"("timeout_ms":"30000"}}})");
        // The context line on q counts in total_lines, which is 2, but not in total_matched_lines,
        // which is 1.
        QTest::newRow("grep content")
            << "Grep" << QByteArray(R"({"pattern":"f","path":"src"})")
            << QStringLiteral(R"({"output_mode":"content","matches":[{"path":"p","line":1,"snippet":"a"},)"
                              R"({"path":"q","line":2,"snippet":"b","is_context":true}]})")
            << QByteArray(R"({"grep_result":{"success":{"pattern":"f","path":"src","output_mode":"content",)"
                          R"("result":{"key":"src","result":{"content":{"matches":[)"
                          R"({"file":"p","lines":[{"line_number":"1","content":"a","flag_3":false,"is_context":false}]},)"
                          R"({"file":"q","lines":[{"line_number":"2","content":"b","flag_3":false,"is_context":true}]}],)"
                          R"("total_lines":"2","total_matched_lines":"1","truncated":false,"flag_5":false}}}}}})");
        // Counts come out sorted by file and the total is their sum, 1 + 2 = 3. The empty path
        // stays empty in the success message, while the key of the result falls back to ".".
        QTest::newRow("grep count")
            << "Grep" << QByteArray(R"({"pattern":"f","path":""})")
            << QStringLiteral(R"({"output_mode":"count","counts":{"b":2,"a":1}})")
            << QByteArray(R"({"grep_result":{"success":{"pattern":"f","path":"","output_mode":"count",)"
                          R"("result":{"key":".","result":{"count":{"counts":[{"file":"a","count":"1"},)"
                          R"({"file":"b","count":"2"}],"total_files":"2","total_matches":"3",)"
                          R"("flag_4":false,"flag_5":false}}}}}})");
        // The listing text does not reach the result: a success carries the directory path, "."
        // when the arguments give none, and two fixed fields.
        QTest::newRow("ls success")
            << "LS" << QByteArray("{}") << QStringLiteral("listing")
            << QByteArray(R"({"ls_result":{"success":{"directory":{"path":".","flag_4":true,"zero_6":"0"}}}})");
        QTest::newRow("mcp success")
            << "MCP" << QByteArray("{}") << QStringLiteral("r")
            << QByteArray(R"({"mcp_result":{"success":{"content":{"message":"r"},"flag_2":false}}})");
        // An empty result_for_model leaves no message to show, so the kind's name takes its place.
        QTest::newRow("task failure without message")
            << "Task" << QByteArray("{}") << QStringLiteral(R"({"ok":false,"result_for_model":""})")
            << QByteArray(R"({"task_result":{"failure":{"message":"Task"}}})");
    }

    void decodesInPython()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, args);
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        const QByteArray bytes
            = AgentV1Codec::encodeExecClientMessage(pendingExec(kind, args), text);
        const QList<QByteArray> decoded = m_peer.decode(QStringLiteral("ExecClientMessage"), {bytes});
        // Checked first because first() must not be called on an empty list.
        QCOMPARE(decoded.size(), 1);
        QJsonObject want = object(expected);
        // Added here once, so the rows above need to state only the result. Comparing the whole
        // object also catches a second result field set by mistake.
        want.insert(QLatin1String("exec_seq"), QStringLiteral("5"));
        want.insert(QLatin1String("exec_id"), kId);
        QCOMPARE(compact(object(decoded.first())), compact(want));
    }
};

// Makes a main() with QCoreApplication, so the test needs no display. The class has Q_OBJECT
// inside a .cpp file, so the moc output must be included after it.
QTEST_GUILESS_MAIN(TestAgentV1Exec)
#include "tst_agentv1exec.moc"

namespace {

// In an expected string the outer number is the kind's result field and the next one the variant.
// Variant numbers are per kind: not found is 4 for Read but 2 for Delete, and rejected is 3 for
// Read, 4 for Shell and 6 for Write and Delete. So 7{4{1:"a.txt"}} is a Read that found no file.
QList<Row> encoderRows()
{
    // Read rows use field 3 for the line count: "x\ny\n" and "x\ny" both give 2, and an empty text
    // gives 1. The path is taken from the result data first, then from agent_exec, then from these
    // arguments, so "b.txt" beats "c", which beats "a.txt".
    const QByteArray readArgs = R"({"path":"a.txt"})";
    // Field 3 of a write success counts the bytes of the tool's text, not of these contents. The
    // first row cannot show it, since "done" and "abcd" are both four long, but "permission
    // denied" gives 17 with the same arguments.
    const QByteArray writeArgs = R"({"path":"w.txt","contents":"abcd"})";
    // A delete success writes the path twice, in fields 1 and 2. Of the failures, rejected and the
    // general variant 7 keep the message, while not found, not a file and permission denied drop
    // it.
    const QByteArray deleteArgs = R"({"path":"d.txt"})";
    // Exit code 0 selects variant 1 and other codes, -1 included, select variant 2. A
    // command_failed with exit code 0 is reported as 1, so that the failure does not carry a
    // success code. Command and directory in the result data replace these arguments, exitCode and
    // output are accepted as other spellings, and plain text becomes standard output with exit
    // code 0.
    const QByteArray shellArgs = R"({"command":"make","working_directory":"/w"})";
    // Totals can exceed what is listed. In the content row four matches give total 4, but the one
    // without a path joins no file, and the matched count is 2 as it leaves out that one and the
    // context line. In the files row two names are listed while the total is 4, as the empty
    // entries count. An explicit total of 10 replaces the sum of 3.
    const QByteArray grepArgs = R"({"pattern":"foo","path":"src"})";
    // Used twice with opposite results, to show that this wording does not make a failure by
    // itself: the carried outcome does.
    const QString notReplaced = QStringLiteral("The string to replace was not found in the file.");
    // Puts code and message into the JSON without escaping, so neither may hold a quote or a
    // backslash. Both go in with one arg() call, which replaces in a single pass, so a percent
    // sign in the code is not expanded again.
    auto fail = [](const char *code, const char *message) {
        return QStringLiteral(R"({"ok":false,"error_code":"%1","error_message":"%2"})")
            .arg(QLatin1String(code), QLatin1String(message));
    };
    // The later rows fix what decides a failure. An error code inside the text beats the carried
    // one, so "rejected" wins over "not_found", and a carried " NOT_FILE " is trimmed and matched
    // in any case. Phrases such as "does not exist" are looked at once the result is known to have
    // failed and has no code. An ok that is not a boolean, like "yes", counts as failed when an
    // error message stands beside it.
    return {
        // Read
        {"read plain text", "Read", readArgs, "x\ny\n", false, "",
         R"(7{1{1:"a.txt" 2:"x\ny\n" 3:2 6:0}})"},
        {"read two lines without final feed", "Read", readArgs, "x\ny", false, "",
         R"(7{1{1:"a.txt" 2:"x\ny" 3:2 6:0}})"},
        {"read empty text counts one line", "Read", readArgs, "", false, "",
         R"(7{1{1:"a.txt" 2:"" 3:1 6:0}})"},
        {"read upper-case NOT_FOUND", "Read", readArgs, fail("NOT_FOUND", "gone"), false, "",
         R"(7{4{1:"a.txt"}})"},
        {"read ok false without a code gives raw text", "Read", readArgs,
         R"( {"ok":false,"data":{}})", false, "",
         R"(7{2{1:"a.txt" 2:" {"ok":false,"data":{}}"}})"},
        {"read case rejected", "Read", readArgs,
         R"({"ok":false,"error_code":"","error_message":"no","agent_exec":{"case":"rejected"}})", false,
         "", R"(7{3{1:"a.txt" 2:"no"}})"},
        {"read case success with data content", "Read", readArgs,
         R"({"ok":true,"error_code":"","agent_exec":{"case":"success"},"data":{"content":"hi"}})",
         false, "", R"(7{1{1:"a.txt" 2:"hi" 3:1 6:0}})"},
        {"read not allowlisted", "Read", readArgs, fail("read_not_allowlisted", "m"), false, "",
         R"(7{5{1:"a.txt"}})"},
        {"read invalid path", "Read", readArgs, fail("invalid_path", "m"), false, "",
         R"(7{6{1:"a.txt" 2:"m"}})"},
        {"read path of the result data first", "Read", readArgs,
         R"({"ok":false,"error_code":"not_found","data":{"path":"b.txt"},"agent_exec":{"path":"c"}})",
         false, "", R"(7{4{1:"b.txt"}})"},
        {"read path of agent_exec before the argument", "Read", readArgs,
         R"({"ok":false,"error_code":"not_found","agent_exec":{"path":"c"}})", false, "",
         R"(7{4{1:"c"}})"},
        {"read lower-case kind", "read", readArgs, "t", false, "",
         R"(7{1{1:"a.txt" 2:"t" 3:1 6:0}})"},
        {"read text not an object is plain", "Read", readArgs, "{not json", false, "",
         R"(7{1{1:"a.txt" 2:"{not json" 3:1 6:0}})"},
        // Write
        {"write four ascii characters", "Write", writeArgs, "done", false, "",
         R"(3{1{1:"w.txt" 2:1 3:4}})"},
        {"write one two-byte character", "Write", writeArgs, "\u00e9", false, "",
         R"(3{1{1:"w.txt" 2:1 3:2}})"},
        {"write no space", "Write", writeArgs, fail("no_space", "disk full"), false, "",
         R"(3{4{1:"w.txt"}})"},
        {"write permission denied", "Write", writeArgs, fail("permission_denied", "denied"), false,
         "", R"(3{3{1:"w.txt" 4:"denied"}})"},
        {"write rejected", "Write", writeArgs, fail("rejected", "no"), false, "",
         R"(3{6{1:"w.txt" 2:"no"}})"},
        {"write other failure", "Write", writeArgs, fail("file_busy", "busy"), false, "",
         R"(3{5{1:"w.txt" 2:"busy"}})"},
        // Delete
        {"delete success", "Delete", deleteArgs, "Deleted", false, "",
         R"(4{1{1:"d.txt" 2:"d.txt"}})"},
        {"delete not found", "Delete", deleteArgs, fail("not_found", "m"), false, "",
         R"(4{2{1:"d.txt"}})"},
        {"delete not a file", "Delete", deleteArgs, fail("not_file", "m"), false, "",
         R"(4{3{1:"d.txt" 2:"other"}})"},
        {"delete permission denied", "Delete", deleteArgs, fail("permission_denied", "m"), false,
         "", R"(4{4{1:"d.txt"}})"},
        {"delete rejected", "Delete", deleteArgs, fail("rejected", "m"), false, "",
         R"(4{6{1:"d.txt" 2:"m"}})"},
        {"delete other failure", "Delete", deleteArgs, fail("io_error", "m"), false, "",
         R"(4{7{1:"d.txt" 2:"m"}})"},
        // Shell
        {"shell exit 0", "Shell", shellArgs,
         R"({"ok":true,"data":{"exit_code":0,"stdout":"o","stderr":""}})", false, "",
         R"(2{1{1:"make" 2:"/w" 3:0 4:"" 5:"o" 6:"" 7:0}})"},
        {"shell success with exit 3", "Shell", shellArgs,
         R"({"ok":true,"error_code":"","data":{"exit_code":3,"stdout":"out","stderr":"err"}})",
         false, "", R"(2{2{1:"make" 2:"/w" 3:3 4:"" 5:"out" 6:"err" 7:0}})"},
        {"shell command_failed with exit 0 becomes 1", "Shell", shellArgs,
         R"({"ok":false,"error_code":"command_failed","error_message":"x","data":{"exit_code":0,"stdout":"o","stderr":"e"}})",
         false, "", R"(2{2{1:"make" 2:"/w" 3:1 4:"" 5:"o" 6:"e" 7:0}})"},
        {"shell timeout without timeout argument", "Shell", shellArgs, fail("timeout", "t"), false,
         "", R"(2{3{1:"make" 2:"/w" 3:30000}})"},
        {"shell timeout with block_until_ms", "Shell",
         R"({"command":"make","working_directory":"/w","block_until_ms":5000})",
         fail("timeout", "t"), false, "", R"(2{3{1:"make" 2:"/w" 3:5000}})"},
        {"shell spawn error", "Shell", shellArgs, fail("spawn_error", "no shell"), false, "",
         R"(2{5{1:"make" 2:"/w" 3:"no shell"}})"},
        {"shell rejected", "Shell", shellArgs, fail("rejected", "no"), false, "",
         R"(2{4{1:"make" 2:"/w" 3:"no"}})"},
        {"shell permission denied", "Shell", shellArgs, fail("permission_denied", "p"), false, "",
         R"(2{7{1:"make" 2:"/w" 3:"p"}})"},
        {"shell data names command, directory and output", "Shell", shellArgs,
         R"({"ok":true,"data":{"exitCode":0,"output":"o2","command":"make all","working_directory":"/x"}})",
         false, "", R"(2{1{1:"make all" 2:"/x" 3:0 4:"" 5:"o2" 6:"" 7:0}})"},
        {"shell stdout at the top level", "Shell", shellArgs,
         R"({"stdout":"top","stderr":"e","exit_code":2})", false, "",
         R"(2{2{1:"make" 2:"/w" 3:2 4:"" 5:"top" 6:"e" 7:0}})"},
        {"shell plain text", "Shell", shellArgs, "hello", false, "",
         R"(2{1{1:"make" 2:"/w" 3:0 4:"" 5:"hello" 6:"" 7:0}})"},
        {"shell negative exit code kept", "Shell", shellArgs,
         R"({"ok":true,"data":{"exit_code":-1,"stdout":"","stderr":""}})", false, "",
         R"(2{2{1:"make" 2:"/w" 3:-1 4:"" 5:"" 6:"" 7:0}})"},
        // Grep
        {"grep count sorted by key", "Grep", grepArgs,
         R"({"output_mode":"count","counts":{"b":2,"a":1}})", false, "",
         R"(5{1{1:"foo" 2:"src" 3:"count" 4{1:"src" 2{1{1{1:"a" 2:1} 1{1:"b" 2:2} 2:2 3:3 4:0 5:0}}}}})"},
        {"grep count with total", "Grep", grepArgs,
         R"({"output_mode":"count","counts":{"b":2,"a":1},"total":10})", false, "",
         R"(5{1{1:"foo" 2:"src" 3:"count" 4{1:"src" 2{1{1{1:"a" 2:1} 1{1:"b" 2:2} 2:2 3:10 4:0 5:0}}}}})"},
        {"grep content grouped by path", "Grep", grepArgs,
         R"({"output_mode":"content","matches":[{"path":"p","line":1,"snippet":"a"},{"path":"q","line":2,"snippet":"b"},)"
         R"({"path":"p","line":3,"content":"c","is_context":true},{"line":4,"snippet":"d"}],"truncated":true})",
         false, "",
         R"(5{1{1:"foo" 2:"src" 3:"content" 4{1:"src" 2{3{1{1:"p" 2{1:1 2:"a" 3:0 4:0} 2{1:3 2:"c" 3:0 4:1}} )"
         R"(1{1:"q" 2{1:2 2:"b" 3:0 4:0}} 2:4 3:2 4:1 5:0}}}}})"},
        {"grep empty path argument", "Grep", R"({"pattern":"foo","path":""})", "plain matches",
         false, "", R"(5{1{1:"foo" 2:"" 3:"content" 4{1:"." 2{3{2:0 3:0 4:0 5:0}}}}})"},
        {"grep files", "Grep", grepArgs,
         R"({"output_mode":"files_with_matches","files":["a.c",{"path":"b.c"},"",{}]})", false, "",
         R"(5{1{1:"foo" 2:"src" 3:"files_with_matches" 4{1:"src" 2{2{1:"a.c" 1:"b.c" 2:4 3:0 4:0}}}}})"},
        {"grep plain text takes the mode of the arguments", "Grep",
         R"({"pattern":"foo","path":"src","output_mode":"count"})", "3 matches", false, "",
         R"(5{1{1:"foo" 2:"src" 3:"count" 4{1:"src" 2{1{2:0 3:0 4:0 5:0}}}}})"},
        {"grep failure", "Grep", grepArgs, fail("invalid_input", "bad regex"), false, "",
         R"(5{2{1:"bad regex"}})"},
        // LS
        {"ls without a path", "LS", "{}", "listing", false, "", R"(8{1{1{1:"." 4:1 6:0}}})"},
        {"ls rebuilt from a tool call", "Ls", R"({"target_directory":"d"})", "listing", false, "",
         R"(8{1{1{1:"d" 4:1 6:0}}})"},
        {"ls failure", "LS", R"({"path":"d"})", fail("not_a_directory", "m"), false, "",
         R"(8{2{1:"d" 2:"m"}})"},
        // ReadLints
        {"read lints success", "ReadLints", R"({"path":"f.c"})", "no lints", false, "",
         R"(9{1{1:"no lints"}})"},
        {"read lints failure", "ReadLints", R"({"path":"f.c"})", fail("error", "m"), false, "",
         R"(9{2{1:"f.c" 2:"m"}})"},
        // MCP
        {"mcp success", "MCP", "{}", "r", false, "", R"(11{1{1{1:"r"} 2:0}})"},
        {"mcp failure without a message", "MCP", "{}", R"({"ok":false,"result_for_model":""})",
         false, "", R"(11{2{1:"MCP"}})"},
        {"call dynamic tool failure", "CallDynamicTool", "{}", fail("invalid_input", "m"), false,
         "", R"(11{2{1:"m"}})"},
        {"get mcp tools in any case", "getMcpTools", "{}", "tools", false, "",
         R"(11{1{1{1:"tools"} 2:0}})"},
        {"get dynamic tools is another kind", "GetDynamicTools", "{}", "tools", false, "",
         R"(11{2{1:"tools"}})"},
        // Task
        {"task success with resume", "Task", R"({"resume":"r1"})", "done", false, "",
         R"(28{1{1:"r1" 2:"done"}})"},
        {"task success without resume", "Task", "{}", "done", false, "", R"(28{1{1:"" 2:"done"}})"},
        {"task failure without a message", "Task", "{}", R"({"ok":false,"result_for_model":""})",
         false, "", R"(28{2{2:"Task"}})"},
        // WebFetch, StrReplace, Glob
        {"web fetch success", "WebFetch", R"({"url":"https://a"})", "page", false, "",
         R"(20{1{1:"page"}})"},
        {"web fetch failure", "WebFetch", "{}", fail("network", "m"), false, "",
         R"(20{2{1:"m"}})"},
        {"str replace success", "StrReplace", R"({"path":"s"})", "ok", false, "",
         R"(48{1{1:"ok"}})"},
        {"str replace failure", "StrReplace", R"({"path":"s"})", fail("conflict", "m"), false, "",
         R"(48{2{1:"m"}})"},
        {"glob success", "Glob", "{}", "a.c", false, "", R"(51{1{1:"a.c"}})"},
        {"glob failure", "Glob", "{}", fail("error", "m"), false, "", R"(51{2{1:"m"}})"},
        // Kinds the encoder does not know
        {"unknown kind", "Unknown", "{}", "x", false, "", R"(7{2{1:"x"}})"},
        {"unknown kind without a message", "Unknown", "{}", "", false, "",
         R"(7{2{1:"Unknown"}})"},
        {"local tool name", "TodoWrite", "{}", "saved", false, "", R"(7{2{1:"saved"}})"},
        {"pre-check kind", "ShellAllowlistPrecheck", "{}", "x", false, "", R"(41{2{1:"x"}})"},
        // Wording decides nothing for a result known to be a success.
        {"successful read mentioning does not exist", "Read", readArgs,
         "The key Does Not Exist yet\n", false, "",
         R"(7{1{1:"a.txt" 2:"The key Does Not Exist yet\n" 3:1 6:0}})"},
        {"successful write mentioning permission denied", "Write", writeArgs,
         "permission denied", false, "", R"(3{1{1:"w.txt" 2:1 3:17}})"},
        {"successful delete mentioning does not exist", "Delete", deleteArgs,
         "Does Not Exist", false, "", R"(4{1{1:"d.txt" 2:"d.txt"}})"},
        {"failed read whose text says does not exist", "Read", readArgs,
         R"({"ok":false,"error_message":"File Does Not Exist: a.txt"})", false, "",
         R"(7{4{1:"a.txt"}})"},
        {"failed write whose text says permission denied", "Write", writeArgs,
         R"({"ok":false,"error_message":"Permission Denied"})", false, "",
         R"(3{3{1:"w.txt" 4:"Permission Denied"}})"},
        {"failed plain text says file not found", "Delete", deleteArgs, "file not found: d.txt",
         true, "", R"(4{2{1:"d.txt"}})"},
        {"failed plain text without a known phrase", "Delete", deleteArgs, "disk on fire", true,
         "", R"(4{7{1:"d.txt" 2:"disk on fire"}})"},
        {"ok of another type is not a success", "Read", readArgs,
         R"({"ok":"yes","error_message":"does not exist"})", false, "", R"(7{4{1:"a.txt"}})"},
        // The outcome the tool message carries beside a plain error text.
        {"failed str replace as plain text", "StrReplace", R"({"path":"s"})", notReplaced, true,
         "not_found", R"(48{2{1:"The string to replace was not found in the file."}})"},
        {"str replace plain text alone reads as success", "StrReplace", R"({"path":"s"})",
         notReplaced, false, "", R"(48{1{1:"The string to replace was not found in the file."}})"},
        {"failed delete as plain text", "Delete", deleteArgs, "Nothing at d.txt", true,
         "not_found", R"(4{2{1:"d.txt"}})"},
        {"failed ls as plain text", "LS", R"({"path":"d"})", "No folder d", true, "not_found",
         R"(8{2{1:"d" 2:"No folder d"}})"},
        {"carried code upper case", "Delete", deleteArgs, "x", true, " NOT_FILE ",
         R"(4{3{1:"d.txt" 2:"other"}})"},
        {"code of the result wins over the carried one", "Read", readArgs,
         fail("rejected", "no"), true, "not_found", R"(7{3{1:"a.txt" 2:"no"}})"},
        {"read failure from the tool framework", "Read", readArgs, readNotFoundText(), true,
         "file_not_found", R"(7{4{1:"a.txt"}})"},
        {"read failure from the tool framework, text alone", "Read", "{}", readNotFoundText(),
         false, "", R"(7{4{1:"a.txt"}})"},
    };
}

} // namespace
