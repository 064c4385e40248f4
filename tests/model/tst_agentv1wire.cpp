// Checks the agent codec against Debian's Python protobuf library, with a module
// generated from tests/fakes/agent_wire.proto: client messages we build decode there
// to the expected JSON, and server messages built there decode here to the expected
// events.
#include "ProtoPeer.h"
#include "model/AgentV1Codec.h"
#include "model/ProtoWire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

namespace {

// Parses one JSON object for comparison. Malformed text gives a warning and an empty object rather
// than a failed test, so the comparison in the caller is what fails. Valid JSON that is not an
// object also comes back empty, but without the warning.
QJsonObject json(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonObject obj = QJsonDocument::fromJson(text, &error).object();
    if (error.error != QJsonParseError::NoError)
        qWarning() << "bad JSON in test:" << text << error.errorString();
    return obj;
}

// QJsonObject keeps its keys sorted, so two objects with the same content give the same text
// whatever order they were written in. Comparing text instead of objects also gives a readable
// failure message.
QString compact(const QJsonObject &obj)
{
    return QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
}

// The fields an event sets (64-bit numbers as text, bytes as hex).
QJsonObject eventJson(const AgentV1ServerEvent &e)
{
    // Only kind is written unconditionally. The other fields are left out when empty or zero, so a
    // key missing from a case's expected JSON asserts that the decoder left that field at its
    // empty value.
    QJsonObject o{{"kind", e.kind}};
    auto text = [&o](const char *key, const QString &value) {
        if (!value.isEmpty())
            o.insert(QLatin1String(key), value);
    };
    // Text avoids rounding of large 64-bit values in JSON numbers and matches how protobuf's JSON
    // form writes them. An id that is really 0 looks the same here as one that was not sent.
    auto number = [&o](const char *key, qint64 value) {
        if (value != 0)
            o.insert(QLatin1String(key), QString::number(value));
    };
    text("text", e.text);
    number("promptTokens", e.promptTokens);
    number("completionTokens", e.completionTokens);
    number("queryId", e.queryId);
    number("queryType", e.queryType);
    number("kvId", e.kvId);
    // Keys and values of the kv messages are raw bytes that may hold NUL, so they are compared as
    // hex; the "kv set" case expects 0076 for a value starting with a zero byte.
    text("kvKey", QString::fromLatin1(e.kvKey.toHex()));
    text("kvValue", QString::fromLatin1(e.kvValue.toHex()));
    number("execSeq", e.execSeq);
    text("execId", e.execId);
    text("execKind", e.execKind);
    text("localToolName", e.localToolName);
    // The arguments go in as they are, so numbers inside them stay JSON numbers: the shell case
    // expects "timeout":30 in args but "execSeq":"1" outside.
    if (!e.args.isEmpty())
        o.insert(QLatin1String("args"), e.args);
    return o;
}

// One message built by our codec and what Python should read from it. Key order and spacing in
// expected do not matter, because both sides are parsed before they are compared. A generated
// message id is written as <uuid>.
struct ClientCase
{
    const char *name;
    QByteArray message; // an AgentClientMessage
    QByteArray expected; // its JSON in Python
};

// The opposite direction: Python turns the message JSON into wire bytes, and our parser's event is
// compared with expected. The message must stay on one line, because the cases are sent to Python
// separated by newlines.
struct ServerCase
{
    const char *name;
    QByteArray message; // AgentServerMessage JSON for Python
    QByteArray expected; // eventJson of our decoding
};

// The case tables live at the end of the file.
QList<ClientCase> clientCases();
// Both functions are defined in the second unnamed namespace below the class. Within one
// translation unit the two blocks are the same namespace, so these declarations refer to those
// definitions.
QList<ServerCase> serverCases();

} // namespace

// The tests share one peer, which initTestCase prepares before the others run. If that setup
// fails, Qt Test runs none of the remaining test functions, so they can use m_peer without
// checking it again.
class TestAgentV1Wire : public QObject
{
    Q_OBJECT

    ProtoPeer m_peer{QStringLiteral("agent_wire.proto")};

private slots:
    // The text filled in by setUp becomes the failure message, which shows why the Python side
    // could not be prepared.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_peer.setUp(&error), qPrintable(error));
    }

    void runSseBody()
    {
        const QByteArray body = AgentV1Codec::encodeRunSseBody(QStringLiteral("req-1"));
        // A Connect envelope header: one flag byte of 0, then the length as four big-endian bytes.
        // The length 7 is two bytes of tag and length plus the five bytes of "req-1".
        QCOMPARE(body.left(5), QByteArray::fromHex("0000000007"));
        // The five header bytes are framing and not protobuf, so they are cut off before Python
        // decodes the message.
        const QList<QByteArray> lines = m_peer.decode(QStringLiteral("BidiRequestId"), {body.mid(5)});
        QCOMPARE(lines.size(), 1);
        QCOMPARE(json(lines.first()), json(R"({"request_id":"req-1"})"));
    }

    // Each client message kind, wrapped in BidiAppend as the provider sends it.
    void clientMessagesDecodeInPython()
    {
        const QList<ClientCase> cases = clientCases();
        QList<QByteArray> appends;
        // The case index doubles as the sequence number, so each append differs and the first one
        // covers 0. The expected JSON below still holds "seqno":"0" for it.
        for (int i = 0; i < cases.size(); ++i)
            appends << AgentV1Codec::encodeBidiAppend(QStringLiteral("req-1"), i, cases.at(i).message);
        const QList<QByteArray> outer = m_peer.decode(QStringLiteral("BidiAppend"), appends);
        // Checked before the loop because at(i) needs one output line for each case. The same
        // check guards the second decode and the server test.
        QCOMPARE(outer.size(), cases.size());

        QList<QByteArray> inner;
        for (int i = 0; i < cases.size(); ++i) {
            const QJsonObject append = json(outer.at(i));
            // The client message travels inside the append as hex text in a string field, not as
            // raw bytes. The sequence number is text because protobuf's JSON form writes 64-bit
            // integers as strings.
            const QJsonObject expected{{"data", QString::fromLatin1(cases.at(i).message.toHex())},
                                       {"bidi_request_id", QJsonObject{{"request_id", "req-1"}}},
                                       {"seqno", QString::number(i)}};
            QCOMPARE(compact(append), compact(expected));
            // The inner message is taken from what Python read, not from the case, so the second
            // decode works on bytes that made the whole trip through the wrapping.
            inner << QByteArray::fromHex(append.value("data").toString().toLatin1());
        }

        const QList<QByteArray> decoded = m_peer.decode(QStringLiteral("AgentClientMessage"), inner);
        QCOMPARE(decoded.size(), cases.size());
        // The run request carries a fresh id on each call, so it is replaced by a fixed word
        // before comparing. The pattern expects a space after the colon, as Python prints it, and
        // so has to run on the raw line, before compact removes that space. An id of another shape
        // is not replaced and makes the case fail.
        static const QRegularExpression uuid(
            QStringLiteral("\"message_id\": \"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\""));
        for (int i = 0; i < cases.size(); ++i) {
            QString got = QString::fromUtf8(decoded.at(i));
            got.replace(uuid, QStringLiteral("\"message_id\": \"<uuid>\""));
            // Both sides go through json and compact, which removes differences in spacing and key
            // order. The failure message shows the Python line with only the id replaced.
            QVERIFY2(compact(json(got.toUtf8())) == compact(json(cases.at(i).expected)),
                     qPrintable(QStringLiteral("%1:\n got      %2\n expected %3")
                                    .arg(QLatin1String(cases.at(i).name), got,
                                         QString::fromUtf8(cases.at(i).expected))));
        }
    }

    void serverMessagesFromPythonDecode()
    {
        const QList<ServerCase> cases = serverCases();
        QByteArray input;
        // All cases go to Python in one run, one JSON message per line, and come back as one line
        // of hex each in the same order. That order is what ties lines.at(i) to cases.at(i).
        for (const ServerCase &c : cases)
            input += c.message + '\n';
        const QList<QByteArray> lines
            = m_peer.run(QStringLiteral("encode"), QStringLiteral("AgentServerMessage"), input);
        QCOMPARE(lines.size(), cases.size());

        // Every row of the exec kind table is covered.
        QSet<QString> kinds;
        for (int i = 0; i < cases.size(); ++i) {
            const AgentV1ServerEvent event
                = AgentV1Codec::parseServerMessage(QByteArray::fromHex(lines.at(i)));
            // Events that are not exec requests add an empty string, which does no harm because
            // the set is only asked for kinds from the table.
            kinds.insert(event.execKind);
            const QString got = compact(eventJson(event));
            const QString expected = compact(json(cases.at(i).expected));
            QVERIFY2(got == expected, qPrintable(QStringLiteral("%1:\n got      %2\n expected %3")
                                                     .arg(QLatin1String(cases.at(i).name), got,
                                                          expected)));
        }
        // A kind added to the codec's table without a case in serverCases fails here, so the two
        // have to be extended together.
        for (const AgentV1Codec::ExecKind &k : AgentV1Codec::execKinds())
            QVERIFY2(kinds.contains(k.kind.toString()), qPrintable(k.kind.toString()));
    }
};

// Provides main with a QCoreApplication, so no display is needed. The moc output is included after
// it because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestAgentV1Wire)
#include "tst_agentv1wire.moc"

namespace {

// Two cases fix defaults of the run request. A given model name "m-1" appears in four fields, and
// an empty one becomes "vorlix-agent-2.5" in the same four. Empty conversation and run ids are
// left out of the message, while an empty history is still present as an empty field.
QList<ClientCase> clientCases()
{
    auto msg = [](const QString &role, const QString &content) {
        ModelMessage m;
        m.role = role;
        m.content = content;
        return m;
    };
    ModelRequest request;
    // The user speaks twice, so the expected "C é" shows that latestUserText picks the last user
    // message and not the first. The accented letter checks that the text is sent as UTF-8.
    request.messages = {msg("system", "s"), msg("user", "A"), msg("assistant", "B"),
                        msg("user", "C é")};
    // The same bytes are passed to the encoder and put into the expected JSON as base64,
    // protobuf's JSON form for bytes. The case therefore checks that the history arrives
    // unchanged, not what it contains.
    const QByteArray history = AgentV1Codec::encodeConversationHistory(request);
    using C = AgentV1Codec;
    // The second argument of an interaction response picks the reply: 0 gives no_query, 3 the
    // auto-skip, 7 and 12 their own declined fields. For allowlist answers the first argument
    // picks the field: 41 shell, 42 mcp, 43 other. False, sequence 0 and an empty id are still
    // written out. A kv get without data has no value field, and a kv set reply does not carry the
    // data passed in.
    return {
        {"run request",
         C::encodeAgentClientRunRequest(C::encodeAgentRunRequest(
             C::latestUserText(request), QStringLiteral("m-1"), QStringLiteral("conv"),
             QStringLiteral("run"), history)),
         R"({"run_request":{"conversation_history":")" + history.toBase64()
             + R"(","action":{"user_message_action":{"user_message":{"user_text":"C é",)"
               R"("message_id":"<uuid>","message_mode":"1"}}},"model_details":{)"
               R"("model_name":"m-1","model_name_3":"m-1","model_name_4":"m-1",)"
               R"("model_name_5":"m-1"},"conversation_id":"conv","run_id":"run"}})"},
        {"run request without history",
         C::encodeAgentClientRunRequest(
             C::encodeAgentRunRequest(QStringLiteral("hi"), QString(), QString(), QString(), {})),
         R"({"run_request":{"conversation_history":"","action":{"user_message_action":)"
         R"({"user_message":{"user_text":"hi","message_id":"<uuid>","message_mode":"1"}}},)"
         R"("model_details":{"model_name":"vorlix-agent-2.5","model_name_3":"vorlix-agent-2.5",)"
         R"("model_name_4":"vorlix-agent-2.5","model_name_5":"vorlix-agent-2.5"}}})"},
        {"heartbeat", C::encodeAgentClientHeartbeat(), R"({"client_heartbeat":{}})"},
        {"kv get empty", C::encodeAgentClientKv(5, QStringLiteral("get"), {}),
         R"({"kv_client_message":{"kv_id":"5","get_result":{}}})"},
        {"kv get blob", C::encodeAgentClientKv(5, QStringLiteral("get"), "blob"),
         R"({"kv_client_message":{"kv_id":"5","get_result":{"value":"YmxvYg=="}}})"},
        {"kv set", C::encodeAgentClientKv(6, QStringLiteral("set"), "x"),
         R"({"kv_client_message":{"kv_id":"6","set_result":{}}})"},
        {"interaction no question", C::encodeAgentClientInteractionResponse(9, 0),
         R"({"interaction_response":{"query_id":"9","no_query":{"none":{}}}})"},
        {"interaction auto-skip", C::encodeAgentClientInteractionResponse(9, 3),
         R"({"interaction_response":{"query_id":"9","auto_skip":{"choice":{"skip":)"
         R"({"reason":"auto-skip"}}}}})"},
        {"interaction 7 declined", C::encodeAgentClientInteractionResponse(9, 7),
         R"({"interaction_response":{"query_id":"9","declined_7":{"declined":{}}}})"},
        {"interaction 12 declined", C::encodeAgentClientInteractionResponse(9, 12),
         R"({"interaction_response":{"query_id":"9","declined_12":{"declined":{}}}})"},
        {"shell allowlist not allowed",
         C::encodeAgentClientExec(C::encodeAllowlistAnswer(41, 7, QStringLiteral("e"), false)),
         R"({"exec_client_message":{"exec_seq":"7","exec_id":"e",)"
         R"("shell_allowlist_answer":{"allowed":false}}})"},
        {"mcp allowlist allowed",
         C::encodeAgentClientExec(C::encodeAllowlistTrue(42, 8, QStringLiteral("f"))),
         R"({"exec_client_message":{"exec_seq":"8","exec_id":"f",)"
         R"("mcp_allowlist_answer":{"allowed":true}}})"},
        {"other allowlist, seq 0 and empty id",
         C::encodeAgentClientExec(C::encodeAllowlistTrue(43, 0, QString())),
         R"({"exec_client_message":{"exec_seq":"0","exec_id":"",)"
         R"("other_allowlist_answer":{"allowed":true}}})"},
    };
}

// The tool_call_id in the arguments serves as execId when the message has no exec_id, as in grep,
// read and task. Several arguments come out under two names, for example context_before 1 also as
// "-B" and contents also as file_text. A shell timeout of 30 adds block_until_ms 30000; without a
// timeout both are left out. The two fields of edit in a string replacement move up beside path.
QList<ServerCase> serverCases()
{
    // Token count 4294967297 is 2^32 + 1, and the expected 1 is its low 32 bits. MCP argument
    // values are JSON text: " 42 " becomes the number 42, while "042" is not valid JSON and stays
    // a string. A call for the provider "vorlix-local" becomes the local tool itself, with
    // GetDynamicTools mapped to GetMcpTools; one for another provider is wrapped in
    // CallDynamicTool with its namespace and tool name.
    return {
        {"text delta", R"({"interaction_update":{"text_delta":{"text":"hé"}}})",
         R"({"kind":"text_delta","text":"hé"})"},
        {"thinking delta", R"({"interaction_update":{"thinking_delta":{"text":"hm"}}})",
         R"({"kind":"thinking_delta","text":"hm"})"},
        {"turn ended",
         R"({"interaction_update":{"turn_ended":{"prompt_tokens":"4294967297","completion_tokens":"12"}}})",
         R"({"kind":"turn_ended","promptTokens":"1","completionTokens":"12"})"},
        {"heartbeat", R"({"interaction_update":{"heartbeat":{}}})", R"({"kind":"heartbeat"})"},
        {"checkpoint", R"({"checkpoint":{}})", R"({"kind":"checkpoint"})"},
        {"exec control", R"({"exec_control":{}})", R"({"kind":"exec_control"})"},
        {"kv get", R"({"kv_server_message":{"kv_id":"3","get_blob":{"key":"a2V5"}}})",
         R"({"kind":"kv_get","kvId":"3","kvKey":"6b6579"})"},
        {"kv set",
         R"({"kv_server_message":{"kv_id":"4","set_blob":{"key":"a2V5","value":"AHY="}}})",
         R"({"kind":"kv_set","kvId":"4","kvKey":"6b6579","kvValue":"0076"})"},
        {"interaction query 3", R"({"interaction_query":{"query_id":"5","query_variant_3":{}}})",
         R"({"kind":"interaction_query","queryId":"5","queryType":"3"})"},
        {"interaction query 7", R"({"interaction_query":{"query_id":"5","query_variant_7":{}}})",
         R"({"kind":"interaction_query","queryId":"5","queryType":"7"})"},
        {"interaction query 12", R"({"interaction_query":{"query_id":"6","query_variant_12":{}}})",
         R"({"kind":"interaction_query","queryId":"6","queryType":"12"})"},
        {"interaction query without variant", R"({"interaction_query":{"query_id":"6"}})",
         R"({"kind":"interaction_query","queryId":"6"})"},
        {"shell",
         R"({"exec_server_message":{"exec_seq":"1","exec_id":"e1","shell_args":{"command":"make",)"
         R"("working_directory":"/w","timeout":"30","description":"build"}}})",
         R"({"kind":"exec","execSeq":"1","execId":"e1","execKind":"Shell","args":{)"
         R"("command":"make","working_directory":"/w","timeout":30,"block_until_ms":30000,)"
         R"("description":"build"}})"},
        {"shell stream field",
         R"({"exec_server_message":{"exec_seq":"2","shell_stream_args":{"command":"ls"}}})",
         R"({"kind":"exec","execSeq":"2","execKind":"Shell","args":{"command":"ls",)"
         R"("working_directory":"","description":""}})"},
        {"write",
         R"({"exec_server_message":{"exec_id":"w","write_args":{"path":"f","contents":"x"}}})",
         R"({"kind":"exec","execId":"w","execKind":"Write","args":{"path":"f","contents":"x",)"
         R"("file_text":"x"}})"},
        {"delete", R"({"exec_server_message":{"delete_args":{"path":"f"}}})",
         R"({"kind":"exec","execKind":"Delete","args":{"path":"f"}})"},
        {"grep",
         R"({"exec_server_message":{"grep_args":{"pattern":"p","path":"src","glob":"*.h",)"
         R"("output_mode":"count","context_before":"1","context_after":"2","context":"3",)"
         R"("case_insensitive":true,"type":"cpp","head_limit":"9","multiline":true,)"
         R"("tool_call_id":"g","offset":"4"}}})",
         R"({"kind":"exec","execId":"g","execKind":"Grep","args":{"pattern":"p","path":"src",)"
         R"("glob":"*.h","output_mode":"count","-B":1,"context_before":1,"-A":2,)"
         R"("context_after":2,"-C":3,"context":3,"-i":true,"case_insensitive":true,)"
         R"("type":"cpp","head_limit":9,"multiline":true,"tool_call_id":"g","offset":4}})"},
        {"read",
         R"({"exec_server_message":{"exec_seq":"7","read_args":{"path":"a.txt",)"
         R"("tool_call_id":"c7","offset":"10","limit":"20"}}})",
         R"({"kind":"exec","execSeq":"7","execId":"c7","execKind":"Read","args":{)"
         R"("path":"a.txt","tool_call_id":"c7","offset":10,"limit":20}})"},
        {"ls", R"({"exec_server_message":{"ls_args":{"path":"d"}}})",
         R"({"kind":"exec","execKind":"LS","args":{"path":"d","target_directory":"d"}})"},
        {"read lints", R"({"exec_server_message":{"read_lints_args":{"path":"f"}}})",
         R"({"kind":"exec","execKind":"ReadLints","args":{"path":"f"}})"},
        {"request context",
         R"({"exec_server_message":{"exec_seq":"3","request_context_args":{}}})",
         R"({"kind":"exec","execSeq":"3","execKind":"RequestContext"})"},
        {"mcp outside tool",
         R"({"exec_server_message":{"exec_id":"m","mcp_args":{"name":"n","arguments":[)"
         R"({"name":"q","value":" 42 "},{"name":"o","value":"{\"a\":true}"}],)"
         R"("provider_identifier":"srv","tool_name":"search"}}})",
         R"({"kind":"exec","execId":"m","execKind":"MCP","localToolName":"CallDynamicTool",)"
         R"("args":{"namespace":"srv","toolName":"search","arguments":{"q":42,"o":{"a":true}}}})"},
        {"mcp local tool",
         R"({"exec_server_message":{"mcp_args":{"arguments":[{"name":"x","value":"042"}],)"
         R"("provider_identifier":"vorlix-local","tool_name":"GetDynamicTools",)"
         R"("tool_namespace":"ns"}}})",
         R"({"kind":"exec","execKind":"MCP","localToolName":"GetMcpTools","args":{"x":"042"}})"},
        {"web fetch", R"({"exec_server_message":{"web_fetch_args":{"url":"https://a"}}})",
         R"({"kind":"exec","execKind":"WebFetch","args":{"url":"https://a"}})"},
        {"task",
         R"({"exec_server_message":{"task_args":{"tool_call_id":"t","subagent_type":"s",)"
         R"("model":"m","prompt":"p","readonly":false,"resume":"r","run_in_background":true}}})",
         R"({"kind":"exec","execId":"t","execKind":"Task","args":{"tool_call_id":"t",)"
         R"("subagent_type":"s","model":"m","prompt":"p","readonly":false,"resume":"r",)"
         R"("run_in_background":true}})"},
        {"shell precheck",
         R"({"exec_server_message":{"exec_seq":"4","exec_id":"p","shell_allowlist_precheck_args":{}}})",
         R"({"kind":"exec","execSeq":"4","execId":"p","execKind":"ShellAllowlistPrecheck"})"},
        {"mcp precheck", R"({"exec_server_message":{"mcp_allowlist_precheck_args":{}}})",
         R"({"kind":"exec","execKind":"McpAllowlistPrecheck"})"},
        {"web fetch precheck",
         R"({"exec_server_message":{"web_fetch_allowlist_precheck_args":{}}})",
         R"({"kind":"exec","execKind":"WebFetchAllowlistPrecheck"})"},
        {"str replace",
         R"({"exec_server_message":{"str_replace_args":{"path":"f","edit":{"old_string":"a",)"
         R"("new_string":"b"}}}})",
         R"({"kind":"exec","execKind":"StrReplace","args":{"path":"f","old_string":"a",)"
         R"("new_string":"b"}})"},
        {"glob",
         R"({"exec_server_message":{"glob_args":{"glob_pattern":"*.c","target_directory":"s"}}})",
         R"({"kind":"exec","execKind":"Glob","args":{"glob_pattern":"*.c","pattern":"*.c",)"
         R"("target_directory":"s","path":"s"}})"},
    };
}

} // namespace
