/*
 * Checks how a protobuf-encoded server message is turned into one flat event, and pins the tables
 * of tool kinds and names. Small helpers build wire bytes by field number, so a row shows the
 * message nesting directly. Data slots pair such bytes with an expected result; the slot of the
 * same name without the suffix parses the bytes and compares. Besides plain decoding, the rows fix
 * which field wins when several are present, what a wrong wire type gives, and which damage counts
 * as malformed or ignored. MCP calls have their own tables, one for argument values and one for
 * routing to a tool.
 */
#include "model/AgentV1Codec.h"
#include "model/ProtoWire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

// Lets the event travel through a test data column and QFETCH. The macro has to stand at global
// scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(AgentV1ServerEvent)

namespace {

using P = ProtoWire;

// Length-delimited submessage. With the default empty content it still writes a key and a zero
// length, so the field is present but empty, which several rows tell apart from an absent field.
QByteArray M(int field, const QByteArray &content = {})
{
    return P::encodeMessage(field, content);
}
QByteArray S(int field, const QString &text)
{
    return P::encodeString(field, text);
}
QByteArray I(int field, qint64 value)
{
    return P::encodeInt64(field, value);
}
// A varint holding all 64 bits, negative values included.
QByteArray V(int field, quint64 value)
{
    // Wire type 0 is the varint type. Writing key and value separately lets a row choose the raw
    // bits, such as ~0ull, which a 32-bit reader sees as -1.
    return P::encodeKey(field, 0) + P::encodeVarint(value);
}
// Fixed 64-bit field, wire type 1, with the lowest byte first whatever the host's byte order. The
// value 4294967297 becomes 01 00 00 00 01 00 00 00.
QByteArray F64(int field, quint64 value)
{
    QByteArray out = P::encodeKey(field, 1);
    for (int i = 0; i < 8; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
    return out;
}

// Exec requests sit in field 2 of the server message, so the content given here is the exec
// message itself: sequence number in field 1, exec id in field 15 and one variant.
QByteArray exec(const QByteArray &content)
{
    return M(2, content);
}

// One entry of a protobuf map, which is encoded as a repeated submessage with the key in field 1
// and the value in field 2. The map itself is field 2 of the MCP call.
QByteArray mcpArg(const QString &key, const QString &value)
{
    return M(2, S(1, key) + S(2, value));
}

// Fields that a row does not set keep their defaults, so the comparison also catches a parser that
// fills in something it should leave alone.
AgentV1ServerEvent ev(const char *kind)
{
    AgentV1ServerEvent e;
    e.kind = QString::fromLatin1(kind);
    return e;
}

AgentV1ServerEvent execEv(qint64 seq, const QString &id, const QString &kind,
                          const QJsonObject &args, const QString &localTool = QString())
{
    AgentV1ServerEvent e = ev("exec");
    e.execSeq = seq;
    e.execId = id;
    e.execKind = kind;
    e.args = args;
    e.localToolName = localTool;
    return e;
}

// Flattens an event to one line of JSON, so a failed comparison prints both sides readably. The
// 64-bit ids are written as text to keep all their digits, and byte arrays as hex because they may
// hold zero bytes. A field left out here is not compared by parse(), so a new event field needs an
// entry too.
QString describe(const AgentV1ServerEvent &e)
{
    const QJsonObject o{{"kind", e.kind},
                        {"text", e.text},
                        {"promptTokens", e.promptTokens},
                        {"completionTokens", e.completionTokens},
                        {"queryId", QString::number(e.queryId)},
                        {"queryType", e.queryType},
                        {"kvId", QString::number(e.kvId)},
                        {"kvKey", QString::fromLatin1(e.kvKey.toHex())},
                        {"kvValue", QString::fromLatin1(e.kvValue.toHex())},
                        {"execSeq", QString::number(e.execSeq)},
                        {"execId", e.execId},
                        {"execKind", e.execKind},
                        {"localToolName", e.localToolName},
                        {"args", e.args}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first to supply rows to
// its namesake, so the two names must stay in step.
class TestAgentV1Server : public QObject
{
    Q_OBJECT
private slots:
    void tables()
    {
        // Written as wire field, kind and tool name, with a dash for an empty tool name. Order is
        // part of the check, because the parser picks a variant by table order. Shell appears
        // twice, for fields 2 and 14, and the kind LS differs in case from its tool name Ls.
        const QStringList expectedKinds = {
            "2 Shell Shell",         "3 Write Write",
            "4 Delete Delete",       "5 Grep Grep",
            "7 Read Read",           "8 LS Ls",
            "9 ReadLints ReadLints", "10 RequestContext -",
            "11 MCP -",              "14 Shell Shell",
            "20 WebFetch WebFetch",  "28 Task Task",
            "41 ShellAllowlistPrecheck -", "42 McpAllowlistPrecheck -",
            "43 WebFetchAllowlistPrecheck -", "47 StrReplace StrReplace",
            "50 Glob Glob"};
        QStringList kinds;
        for (const AgentV1Codec::ExecKind &k : AgentV1Codec::execKinds()) {
            kinds << QStringLiteral("%1 %2 %3").arg(k.field).arg(
                k.kind.toString(), k.toolName.isEmpty() ? QStringLiteral("-") : k.toolName.toString());
        }
        QCOMPARE(kinds, expectedKinds);

        // A list comparison, so order counts here as well. The routing rows below show the effect
        // of this list: a name on it stays a local tool even when another provider sends it.
        QCOMPARE(AgentV1Codec::localMcpToolNames(),
                 (QStringList{"TodoWrite", "ReadTodos", "Await", "AskQuestion", "SwitchMode",
                              "CreatePlan", "WebSearch", "ApplyPatch", "EditNotebook",
                              "SemanticSearch", "GetMcpTools", "GetDynamicTools", "GenerateImage",
                              "ReadLints"}));
    }

    void parse_data()
    {
        // Column names and types must match the QFETCH calls in parse(), and the values streamed
        // into a row must have exactly these types.
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<AgentV1ServerEvent>("expected");

        AgentV1ServerEvent text = ev("text_delta");
        text.text = QStringLiteral("hé");
        AgentV1ServerEvent thinking = ev("thinking_delta");
        thinking.text = QStringLiteral("t");
        AgentV1ServerEvent ended = ev("turn_ended");
        ended.promptTokens = 1;
        ended.completionTokens = 5;
        AgentV1ServerEvent endedHigh = ev("turn_ended");
        // Token counts are read as signed 32-bit numbers, so 0xffffffff comes out as -1.
        endedHigh.promptTokens = -1;
        AgentV1ServerEvent kvGet = ev("kv_get");
        kvGet.kvId = 3;
        kvGet.kvKey = "k";
        AgentV1ServerEvent kvSet = ev("kv_set");
        kvSet.kvId = 4;
        kvSet.kvKey = "k";
        // The length is given explicitly because the value starts with a zero byte, which would
        // otherwise end the string at once.
        kvSet.kvValue = QByteArray("\x00v", 2);
        AgentV1ServerEvent query = ev("interaction_query");
        query.queryId = 5;
        // The query type is the field number of the variant found in the query, here 3.
        query.queryType = 3;
        AgentV1ServerEvent queryNone = ev("interaction_query");
        queryNone.queryId = 5;
        AgentV1ServerEvent queryFirst = ev("interaction_query");
        queryFirst.queryId = 5;
        queryFirst.queryType = 12;

        QTest::newRow("empty") << QByteArray() << ev("ignored");
        // A lone 0xff is a varint that promises another byte and then stops. Such truncated input
        // is ignored, unlike the forbidden keys further down, which give malformed.
        QTest::newRow("garbage") << QByteArray("\xff", 1) << ev("ignored");
        QTest::newRow("unknown field") << M(9) << ev("ignored");
        QTest::newRow("text delta") << M(1, M(1, S(1, "hé"))) << text;
        // From here several rows put two candidates in one message. The winner follows a fixed
        // priority and not the order on the wire: text before exec, text before thinking, turn end
        // before heartbeat.
        QTest::newRow("text delta wins over exec")
            << (M(1, M(1, S(1, "hé"))) + exec(I(1, 1) + M(7, S(1, "a")))) << text;
        QTest::newRow("text before thinking") << M(1, M(4, S(1, "x")) + M(1, S(1, "hé"))) << text;
        QTest::newRow("thinking delta") << M(1, M(4, S(1, "t"))) << thinking;
        QTest::newRow("other update") << M(1, M(9, S(1, "x"))) << ev("interaction_other");
        QTest::newRow("empty update") << M(1) << ev("interaction_other");
        // Field 1 arrives as a number instead of a message. It still counts as present, with empty
        // content, and so gives the same event as an empty update.
        QTest::newRow("update sent as varint") << I(1, 5) << ev("interaction_other");
        // Only the low half of the fixed 64-bit count is kept: 4294967297 is 2^32 + 1, so the
        // prompt count is 1.
        QTest::newRow("turn ended low 32 bits")
            << M(1, M(14, F64(1, 4294967297ull) + F64(2, 5))) << ended;
        QTest::newRow("turn ended high bit") << M(1, M(14, F64(1, 0xffffffffull))) << endedHigh;
        // The counts are taken from fixed 64-bit fields. Varints under the same numbers leave both
        // at 0, yet the turn still ends.
        QTest::newRow("turn ended varints give 0") << M(1, M(14, I(1, 7) + I(2, 8)))
                                                   << ev("turn_ended");
        QTest::newRow("heartbeat") << M(1, M(13)) << ev("heartbeat");
        QTest::newRow("heartbeat any wire type") << M(1, I(13, 1)) << ev("heartbeat");
        QTest::newRow("turn ended before heartbeat") << M(1, M(13) + M(14)) << ev("turn_ended");
        QTest::newRow("checkpoint any wire type") << I(3, 1) << ev("checkpoint");
        QTest::newRow("exec control") << M(5) << ev("exec_control");
        // Together with the next row and the kv row after the malformed ones, this fixes the
        // top-level order: checkpoint, exec control, kv, interaction query.
        QTest::newRow("exec control before kv") << (M(4, I(1, 1) + M(2)) + M(5)) << ev("exec_control");
        QTest::newRow("checkpoint before exec control") << (M(5) + M(3)) << ev("checkpoint");
        QTest::newRow("kv get") << M(4, I(1, 3) + M(2, P::encodeBytes(1, "k"))) << kvGet;
        QTest::newRow("kv get wins over set")
            << M(4, I(1, 3) + M(3, P::encodeBytes(1, "x")) + M(2, P::encodeBytes(1, "k"))) << kvGet;
        QTest::newRow("kv set")
            << M(4, I(1, 4) + M(3, P::encodeBytes(1, "k") + P::encodeBytes(2, QByteArray("\x00v", 2))))
            << kvSet;
        QTest::newRow("interaction query") << M(7, I(1, 5) + M(3)) << query;
        QTest::newRow("interaction query without variant") << M(7, I(1, 5)) << queryNone;
        // Here stream order does decide, in contrast to the kv and exec rows: field 12 comes
        // before field 3, so the type is 12. The id is found even though it follows the variant.
        QTest::newRow("interaction query variant in stream order")
            << M(7, M(12) + I(1, 5) + M(3)) << queryFirst;
        QTest::newRow("interaction query skips an unknown field before its variant")
            << M(7, M(20, S(1, "x")) + I(9, 1) + I(1, 5) + M(3)) << query;
        // Fields 2, 13 and 40 are not accepted as variants, so the type keeps its default while
        // the id is still reported.
        QTest::newRow("interaction query with only unknown fields")
            << M(7, I(1, 5) + M(2) + M(13) + I(40, 1)) << queryNone;
        // A group is skipped with its contents, and what follows it is still read.
        QTest::newRow("kv get after a group")
            << M(4, I(1, 3) + P::encodeKey(5, 3) + M(3, P::encodeBytes(1, "x")) + P::encodeKey(5, 4)
                    + M(2, P::encodeBytes(1, "k")))
            << kvGet;
        QTest::newRow("group at the top level before text")
            << (P::encodeKey(9, 3) + I(1, 1) + P::encodeKey(9, 4) + M(1, M(1, S(1, "hé")))) << text;
        // A key protobuf refuses makes the whole message malformed, wherever it sits.
        QTest::newRow("field 0 at the top level") << (M(4, I(1, 3) + M(2)) + I(0, 1))
                                                  << ev("malformed");
        // The key decodes to field 2^32 + 2. Cut to 32 bits it would pass for field 2, the kv get,
        // so the number has to be checked before it is narrowed.
        QTest::newRow("key of field 2^32 + 2 inside kv")
            << M(4, I(1, 3) + P::encodeVarint((quint64(1) << 35) | (2 << 3)) + "\x07" + M(3))
            << ev("malformed");
        // An end-group key with no matching start. The fault lies two messages deep, and still the
        // whole result is malformed rather than a partial text.
        QTest::newRow("unmatched end group inside a text delta")
            << M(1, M(1, S(1, "a") + P::encodeKey(1, 4))) << ev("malformed");
        // The six key bytes decode to 16, an ordinary field 2 varint, but are padded beyond the
        // five bytes a protobuf key may take. The length alone makes it malformed.
        QTest::newRow("six-byte key inside exec arguments")
            << exec(M(7, S(1, "a") + QByteArray::fromHex("90 80 80 80 80 00 01")))
            << ev("malformed");
        QTest::newRow("kv before interaction query") << (M(7, I(1, 5)) + M(4, I(1, 3) + M(2, P::encodeBytes(1, "k"))))
                                                     << kvGet;

        // Exec requests.
        QTest::newRow("read without exec id uses its tool call id")
            << exec(I(1, 4) + M(7, S(1, "a.txt") + S(2, "call-1")))
            << execEv(4, "call-1", "Read", {{"path", "a.txt"}, {"tool_call_id", "call-1"}});
        // Field 15 takes precedence over the tool call id. The limit has all 64 bits set and reads
        // as -1, so negative limits are passed on unchanged.
        QTest::newRow("read with exec id, offset and limit")
            << exec(I(1, 4) + S(15, "e1") + M(7, S(1, "a") + S(2, "c") + I(4, 10) + V(5, ~0ull)))
            << execEv(4, "e1", "Read",
                      {{"path", "a"}, {"tool_call_id", "c"}, {"offset", 10}, {"limit", -1}});
        // Read comes first on the wire, but Shell stands earlier in the table of exec kinds and is
        // chosen.
        QTest::newRow("shell wins over read by table order")
            << exec(M(7, S(1, "a")) + M(2, S(1, "ls")))
            << execEv(0, "", "Shell", {{"command", "ls"}, {"working_directory", ""}, {"description", ""}});
        QTest::newRow("shell field 14")
            << exec(M(14, S(1, "ls")))
            << execEv(0, "", "Shell", {{"command", "ls"}, {"working_directory", ""}, {"description", ""}});
        // A positive timeout yields two arguments, the number as sent and the same time multiplied
        // by 1000: 30 gives a block_until_ms of 30000.
        QTest::newRow("shell timeout 30")
            << exec(I(1, 2) + S(15, "s") + M(2, S(1, "make") + S(2, "/w") + I(3, 30) + S(15, "build")))
            << execEv(2, "s", "Shell",
                      {{"command", "make"}, {"working_directory", "/w"}, {"timeout", 30},
                       {"block_until_ms", 30000}, {"description", "build"}});
        // A timeout of zero or below leaves out both timeout keys, while the missing strings still
        // appear as empty text.
        QTest::newRow("shell timeout 0") << exec(M(2, I(3, 0)))
                                         << execEv(0, "", "Shell",
                                                   {{"command", ""}, {"working_directory", ""},
                                                    {"description", ""}});
        QTest::newRow("shell timeout negative") << exec(M(2, V(3, quint64(-5))))
                                                << execEv(0, "", "Shell",
                                                          {{"command", ""}, {"working_directory", ""},
                                                           {"description", ""}});
        // 2147483647 * 1000 is 2147483647000, which does not fit in 32 bits, so the product must
        // be formed in 64 bits, both in the parser and in this expected value.
        QTest::newRow("shell timeout large does not wrap")
            << exec(M(2, I(3, 2147483647)))
            << execEv(0, "", "Shell",
                      {{"command", ""}, {"working_directory", ""}, {"description", ""},
                       {"timeout", 2147483647}, {"block_until_ms", qint64(2147483647) * 1000}});
        // The timeout is narrowed to 32 bits before the multiplication: 2^32 + 7 becomes 7, and
        // then 7000.
        QTest::newRow("shell timeout low 32 bits")
            << exec(M(2, V(3, (quint64(1) << 32) + 7)))
            << execEv(0, "", "Shell",
                      {{"command", ""}, {"working_directory", ""}, {"description", ""},
                       {"timeout", 7}, {"block_until_ms", 7000}});
        QTest::newRow("write") << exec(M(3, S(1, "f") + S(2, "body")))
                               << execEv(0, "", "Write",
                                         {{"path", "f"}, {"contents", "body"}, {"file_text", "body"}});
        QTest::newRow("delete") << exec(M(4, S(1, "f"))) << execEv(0, "", "Delete", {{"path", "f"}});
        // Several fields are reported under two names, such as -B and context_before. Multiline is
        // sent as 0 and appears as false, because presence decides whether the key exists, not the
        // value. The tool call id in field 14 also serves as exec id.
        QTest::newRow("grep every field")
            << exec(M(5, S(1, "p") + S(2, "src") + S(3, "*.h") + S(4, "content") + I(5, 1) + I(6, 2)
                             + I(7, 3) + I(8, 2) + S(9, "cpp") + I(10, 50) + I(11, 0)
                             + S(14, "g1") + I(16, 4)))
            << execEv(0, "g1", "Grep",
                      {{"pattern", "p"}, {"path", "src"}, {"glob", "*.h"}, {"output_mode", "content"},
                       {"-B", 1}, {"context_before", 1}, {"-A", 2}, {"context_after", 2},
                       {"-C", 3}, {"context", 3}, {"-i", true}, {"case_insensitive", true},
                       {"type", "cpp"}, {"head_limit", 50}, {"multiline", false},
                       {"tool_call_id", "g1"}, {"offset", 4}});
        // Missing strings become empty text, whereas missing numbers and flags have no key at all.
        QTest::newRow("grep without optional fields")
            << exec(M(5, S(1, "p")))
            << execEv(0, "", "Grep",
                      {{"pattern", "p"}, {"path", ""}, {"glob", ""}, {"output_mode", ""},
                       {"type", ""}, {"tool_call_id", ""}});
        // Field 10 holds a string instead of a number. It counts as present, so head_limit
        // appears, but its value reads as 0.
        QTest::newRow("grep number present with another wire type")
            << exec(M(5, S(10, "x")))
            << execEv(0, "", "Grep",
                      {{"pattern", ""}, {"path", ""}, {"glob", ""}, {"output_mode", ""},
                       {"type", ""}, {"tool_call_id", ""}, {"head_limit", 0}});
        QTest::newRow("ls") << exec(M(8, S(1, "d")))
                            << execEv(0, "", "LS", {{"path", "d"}, {"target_directory", "d"}});
        QTest::newRow("read lints") << exec(M(9, S(1, "f")))
                                    << execEv(0, "", "ReadLints", {{"path", "f"}});
        QTest::newRow("request context") << exec(I(1, 8) + M(10, S(1, "x")))
                                         << execEv(8, "", "RequestContext", {});
        QTest::newRow("web fetch") << exec(M(20, S(1, "https://x")))
                                   << execEv(0, "", "WebFetch", {{"url", "https://x"}});
        // An empty resume is dropped, unlike the other strings of this tool, which are kept even
        // when empty. The tool call id is field 1 here and fills in for the missing exec id.
        QTest::newRow("task without resume")
            << exec(M(28, S(1, "t1") + S(2, "explore") + S(3, "m") + S(4, "look") + S(6, "")))
            << execEv(0, "t1", "Task",
                      {{"tool_call_id", "t1"}, {"subagent_type", "explore"}, {"model", "m"},
                       {"prompt", "look"}});
        QTest::newRow("task with flags and resume")
            << exec(M(28, I(5, 1) + S(6, "r9") + I(7, 0)))
            << execEv(0, "", "Task",
                      {{"tool_call_id", ""}, {"subagent_type", ""}, {"model", ""}, {"prompt", ""},
                       {"readonly", true}, {"resume", "r9"}, {"run_in_background", false}});
        QTest::newRow("shell precheck") << exec(I(1, 3) + S(15, "p") + M(41, S(1, "ls")))
                                        << execEv(3, "p", "ShellAllowlistPrecheck", {{"command", "ls"}});
        // Without a command the key is left out, whereas a real Shell request reports an empty
        // one.
        QTest::newRow("shell precheck without a command") << exec(I(1, 3) + S(15, "p") + M(41))
                                                          << execEv(3, "p", "ShellAllowlistPrecheck", {});
        QTest::newRow("mcp precheck") << exec(M(42)) << execEv(0, "", "McpAllowlistPrecheck", {});
        QTest::newRow("web fetch precheck") << exec(M(43))
                                            << execEv(0, "", "WebFetchAllowlistPrecheck", {});
        QTest::newRow("str replace") << exec(M(47, S(1, "f") + M(2, S(1, "a") + S(2, "b"))))
                                     << execEv(0, "", "StrReplace",
                                               {{"path", "f"}, {"old_string", "a"}, {"new_string", "b"}});
        QTest::newRow("str replace without edit") << exec(M(47, S(1, "f")))
                                                  << execEv(0, "", "StrReplace", {{"path", "f"}});
        // An edit that is present but empty gives the same result as no edit: neither old_string
        // nor new_string appears.
        QTest::newRow("str replace with empty edit") << exec(M(47, S(1, "f") + M(2)))
                                                     << execEv(0, "", "StrReplace", {{"path", "f"}});
        QTest::newRow("glob")
            << exec(M(50, S(1, "*.cpp") + S(2, "src")))
            << execEv(0, "", "Glob",
                      {{"glob_pattern", "*.cpp"}, {"pattern", "*.cpp"}, {"target_directory", "src"},
                       {"path", "src"}});
        // For an unknown variant the tool call id fallback cannot apply, since the meaning of its
        // fields is not known. The "tc" in field 2 is therefore not used.
        QTest::newRow("unknown exec keeps field 15 only")
            << exec(I(1, 9) + S(15, "x") + M(99, S(2, "tc"))) << execEv(9, "x", "Unknown", {});
        // Field 7 as a varint still selects Read, and its arguments are those of an empty message.
        QTest::newRow("variant of another wire type reads as empty")
            << exec(I(7, 1)) << execEv(0, "", "Read", {{"path", ""}, {"tool_call_id", ""}});
        // The last bytes announce field 7 with five bytes of content, but one follows. The cut-off
        // field is dropped, so no variant is found, while the sequence number and exec id read
        // before it survive.
        QTest::newRow("damaged exec keeps leading fields")
            << exec(I(1, 6) + S(15, "d") + QByteArray("\x3a\x05\x0a", 3))
            << execEv(6, "d", "Unknown", {});
    }

    void parse()
    {
        QFETCH(QByteArray, payload);
        QFETCH(AgentV1ServerEvent, expected);
        // Both sides go through describe(), so a mismatch shows the full events.
        QCOMPARE(describe(AgentV1Codec::parseServerMessage(payload)), describe(expected));
    }

    void mcpValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QJsonValue>("expected");
        // MCP argument values arrive as text and are turned into JSON values where the text
        // clearly is one. Surrounding spaces are ignored for that decision.
        QTest::newRow("number with spaces") << " 42 " << QJsonValue(42);
        QTest::newRow("negative number") << "-7" << QJsonValue(-7);
        // Written as a subtraction because the literal 2147483648 does not fit in an int before
        // the minus sign is applied.
        QTest::newRow("int32 minimum") << "-2147483648" << QJsonValue(-2147483647 - 1);
        // This and the next rows stay text because a number would not give back the same spelling:
        // 042 would return as 42, and +5 as 5.
        QTest::newRow("leading zero") << "042" << QJsonValue("042");
        QTest::newRow("plus sign") << "+5" << QJsonValue("+5");
        QTest::newRow("exponent") << "1e3" << QJsonValue("1e3");
        QTest::newRow("minus zero") << "-0" << QJsonValue("-0");
        // One above the largest 32-bit integer, so it remains text.
        QTest::newRow("beyond int32") << "2147483648" << QJsonValue("2147483648");
        QTest::newRow("true") << "true" << QJsonValue(true);
        QTest::newRow("false trimmed") << " false\n" << QJsonValue(false);
        QTest::newRow("null") << "null" << QJsonValue(QJsonValue::Null);
        QTest::newRow("True stays text") << "True" << QJsonValue("True");
        QTest::newRow("object") << R"( {"a": [1, "x"]} )" << QJsonValue(QJsonObject{{"a", QJsonArray{1, "x"}}});
        QTest::newRow("array") << "[1,2]" << QJsonValue(QJsonArray{1, 2});
        // Starting with a bracket is not enough: text that fails to parse as JSON is kept as it
        // was.
        QTest::newRow("broken array") << "[1" << QJsonValue("[1");
        QTest::newRow("braces then text") << "{} x" << QJsonValue("{} x");
        // Text that is not converted keeps its spaces, so trimming serves the decision and does
        // not change the result.
        QTest::newRow("word with spaces") << "  two words  " << QJsonValue("  two words  ");
        QTest::newRow("empty") << "" << QJsonValue("");
    }

    void mcpValues()
    {
        QFETCH(QString, raw);
        QFETCH(QJsonValue, expected);
        // The own provider is used so that the arguments come back flat. For an outside tool they
        // would be nested under "arguments" and the lookup below would miss them.
        const AgentV1ServerEvent e = AgentV1Codec::parseServerMessage(
            exec(M(11, S(4, "vorlix-local") + S(5, "TodoWrite") + mcpArg("v", raw))));
        QCOMPARE(e.args.value("v"), expected);
        // Makes sure that no other key slips in beside the one sent.
        QCOMPARE(e.args.size(), 1);
    }

    void mcpRoutes_data()
    {
        QTest::addColumn<QByteArray>("mcp");
        QTest::addColumn<QString>("localToolName");
        QTest::addColumn<QJsonObject>("args");
        const QByteArray arg = mcpArg("q", "x");
        const QJsonObject plain{{"q", "x"}};
        // The alias is replaced by the name GetMcpTools, and the arguments pass through untouched.
        QTest::newRow("own provider, dynamic tools alias")
            << (S(4, "vorlix-local") + S(5, "GetDynamicTools") + arg) << "GetMcpTools" << plain;
        // For the own provider the tool name is taken as it stands, even when it is not in the
        // list of local names.
        QTest::newRow("own provider, any tool name")
            << (S(4, "vorlix-local") + S(5, "Anything") + arg) << "Anything" << plain;
        QTest::newRow("other provider, local tool")
            << (S(4, "srv") + S(5, "TodoWrite") + arg) << "TodoWrite" << plain;
        // A name that is not local, from another provider, is wrapped in CallDynamicTool.
        // Provider, name and original arguments move into the new arguments.
        QTest::newRow("other provider, outside tool")
            << (S(4, "srv") + S(5, "search") + arg) << "CallDynamicTool"
            << QJsonObject{{"namespace", "srv"}, {"toolName", "search"}, {"arguments", plain}};
        // The namespace in field 9 takes precedence over the provider in field 4, which otherwise
        // stands in for it.
        QTest::newRow("namespace given")
            << (S(4, "srv") + S(9, "ns") + S(5, "search") + arg) << "CallDynamicTool"
            << QJsonObject{{"namespace", "ns"}, {"toolName", "search"}, {"arguments", plain}};
        QTest::newRow("name from field 1")
            << (S(1, "lookup") + S(4, "srv") + arg) << "CallDynamicTool"
            << QJsonObject{{"namespace", "srv"}, {"toolName", "lookup"}, {"arguments", plain}};
        QTest::newRow("field 5 wins over field 1")
            << (S(1, "lookup") + S(5, "Await") + arg) << "Await" << plain;
        // The differing case makes this an outside tool. With no arguments sent, the wrapper still
        // carries an empty object.
        QTest::newRow("names compared with case")
            << (S(4, "srv") + S(5, "todowrite")) << "CallDynamicTool"
            << QJsonObject{{"namespace", "srv"}, {"toolName", "todowrite"}, {"arguments", QJsonObject()}};
        // The varint in field 2 is not a map entry and is passed over. Of the two entries for k
        // the last one stays, converted from "2" to the number 2.
        QTest::newRow("empty keys and non-message entries skipped, later key wins")
            << (S(5, "Await") + mcpArg("", "lost") + I(2, 3) + mcpArg("k", "1") + mcpArg("k", "2"))
            << "Await" << QJsonObject{{"k", 2}};
    }

    void mcpRoutes()
    {
        QFETCH(QByteArray, mcp);
        QFETCH(QString, localToolName);
        QFETCH(QJsonObject, args);
        const AgentV1ServerEvent e
            = AgentV1Codec::parseServerMessage(exec(I(1, 2) + S(15, "m1") + M(11, mcp)));
        // The kind stays MCP on all routes; the chosen tool shows up in localToolName instead.
        QCOMPARE(e.execKind, QStringLiteral("MCP"));
        QCOMPARE(e.execId, QStringLiteral("m1"));
        QCOMPARE(e.localToolName, localToolName);
        QCOMPARE(e.args, args);
    }
};

// Runs the tests on a core application, without a GUI. The moc output has to be included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAgentV1Server)
#include "tst_agentv1server.moc"
