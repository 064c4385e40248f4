/*
 * Pins down the exact text a model gets for a tool result. Rows of sample results go through
 * makeResult and toolResultContentForModel, and the text is compared either whole, as compact
 * JSON, or member by member after parsed() has read it back. An ok result with a usable
 * result_for_model comes back as bare text; other results come back as an envelope with the
 * outcome, the data and the error fields, and an envelope over the wire budget has its data
 * swapped for a short stub. The payload tests start from the JSON form of a result and expect the
 * same rules.
 */
#include "JsonTestText.h"

#include "tools/ToolResult.h"
#include "tools/ToolResultText.h"

#include <QTest>

namespace {

// fail() is given no data, so a failed result gets its data assigned afterwards. An ok result
// ignores code and message, which is why the ok rows below leave both empty.
ToolResult makeResult(bool ok, const QString &code, const QString &message, const QJsonObject &data)
{
    ToolResult r = ok ? ToolResult::success(data) : ToolResult::fail(400, code, message);
    if (!ok)
        r.data = data;
    return r;
}

// Text that is not a JSON object gives an empty object here, so a bare result shows up as a failed
// comparison further on and not as a crash.
QJsonObject parsed(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// An ok result whose envelope serialises to exactly `bytes` bytes.
ToolResult okOfSize(int bytes)
{
    // The envelope around an empty string is measured first: 120 bytes. Every 'x' then adds one
    // byte, being ASCII and needing no JSON escape, so 200 bytes would take 80 of them. A size
    // below the base cannot be reached.
    const QJsonObject empty{{QStringLiteral("s"), QString()}};
    const int base = toolResultContentForModel(ToolResult::success(empty)).toUtf8().size();
    return ToolResult::success(
        QJsonObject{{QStringLiteral("s"), QString(bytes - base, QLatin1Char('x'))}});
}

const char kHint[] =
    "Tool result exceeded wire budget and was truncated. If output_file_path is present, "
    "Read/Grep that plain-text log with offset/limit. Do not paginate a one-line JSON blob as "
    "source.";

} // namespace

class TstToolResultText : public QObject
{
    Q_OBJECT

private slots:
    void okResultForModelIsReturnedBare()
    {
        const ToolResult r = ToolResult::success(
            QJsonObject{{"result_for_model", "Read 3 lines"}, {"content", "a\nb\nc"}});
        QCOMPARE(toolResultContentForModel(r), QStringLiteral("Read 3 lines"));
    }

    // Several error codes fold into a smaller set of cases, for example not_found and
    // path_not_found into file_not_found. The match is exact, and a code outside the table becomes
    // the plain case error.
    void outcomeCase_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ok") << true << "" << "success";
        QTest::newRow("not_found") << false << "not_found" << "file_not_found";
        QTest::newRow("file_not_found") << false << "file_not_found" << "file_not_found";
        QTest::newRow("path_not_found") << false << "path_not_found" << "file_not_found";
        QTest::newRow("invalid_file") << false << "invalid_file" << "invalid_file";
        QTest::newRow("invalid_path") << false << "invalid_path" << "invalid_file";
        QTest::newRow("permission_denied") << false << "permission_denied" << "permission_denied";
        QTest::newRow("read_not_allowlisted") << false << "read_not_allowlisted" << "permission_denied";
        QTest::newRow("rejected") << false << "rejected" << "rejected";
        QTest::newRow("not_file") << false << "not_file" << "not_file";
        QTest::newRow("not_a_directory") << false << "not_a_directory" << "not_file";
        QTest::newRow("file_busy") << false << "file_busy" << "file_busy";
        QTest::newRow("timeout") << false << "timeout" << "timeout";
        // This is the code toolShouldAbort() sets for a passed deadline, so such a result reads as
        // error here, while its error category is timeout.
        QTest::newRow("timed_out is an error") << false << "timed_out" << "error";
        QTest::newRow("no_space") << false << "no_space" << "no_space";
        QTest::newRow("capitals are not folded") << false << "FILE_NOT_FOUND" << "error";
        QTest::newRow("padding is not trimmed") << false << " rejected" << "error";
        QTest::newRow("empty code") << false << "" << "error";
        QTest::newRow("other code") << false << "execution_error" << "error";
    }

    // The empty data matters: with no result_for_model in it, the ok row also gets an envelope
    // that can be parsed.
    void outcomeCase()
    {
        QFETCH(bool, ok);
        QFETCH(QString, code);
        QFETCH(QString, expected);
        const QJsonObject env =
            parsed(toolResultContentForModel(makeResult(ok, code, "m", QJsonObject())));
        const QJsonObject exec = env.value("agent_exec").toObject();
        QCOMPARE(exec.value("case").toString(), expected);
        QCOMPARE(exec.value("error_code").toString(), code);
        QCOMPARE(exec.value("ok").toBool(), ok);
        QCOMPARE(env.value("error_code").toString(), code);
    }

    // Whole texts, so member order and compactness are checked too.
    void envelope_data()
    {
        // QJsonObject keeps its keys sorted, so the expected texts list members alphabetically,
        // whatever order the input row uses.
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QString>("expected");

        QTest::newRow("ok without result_for_model")
            << true << "" << "" << obj("{'x':1}")
            << j("{'agent_exec':{'case':'success','error_code':'','ok':true},'data':{'x':1},"
                 "'error_code':'','error_message':'','ok':true}");
        // An empty string or a number in result_for_model does not count as text for the model, so
        // the envelope is used and the value just stays in data.
        QTest::newRow("ok with empty result_for_model")
            << true << "" << "" << obj("{'result_for_model':''}")
            << j("{'agent_exec':{'case':'success','error_code':'','ok':true},"
                 "'data':{'result_for_model':''},'error_code':'','error_message':'','ok':true}");
        QTest::newRow("ok with non-string result_for_model")
            << true << "" << "" << obj("{'result_for_model':5}")
            << j("{'agent_exec':{'case':'success','error_code':'','ok':true},"
                 "'data':{'result_for_model':5},'error_code':'','error_message':'','ok':true}");
        // For a failure, result_for_model does not replace the envelope. It is added at the top
        // level and also fills error_message, but only if the result has no message of its own, as
        // the next row shows.
        QTest::newRow("failed, result_for_model without message")
            << false << "text_not_found" << "" << obj("{'result_for_model':'No match'}")
            << j("{'agent_exec':{'case':'error','error_code':'text_not_found','ok':false},"
                 "'data':{'result_for_model':'No match'},'error_code':'text_not_found',"
                 "'error_message':'No match','ok':false,'result_for_model':'No match'}");
        QTest::newRow("failed, result_for_model and message")
            << false << "text_not_found" << "Text not found" << obj("{'result_for_model':'No match'}")
            << j("{'agent_exec':{'case':'error','error_code':'text_not_found','ok':false},"
                 "'data':{'result_for_model':'No match'},'error_code':'text_not_found',"
                 "'error_message':'Text not found','ok':false,'result_for_model':'No match'}");
        QTest::newRow("failed without result_for_model")
            << false << "rejected" << "No" << obj("{}")
            << j("{'agent_exec':{'case':'rejected','error_code':'rejected','ok':false},'data':{},"
                 "'error_code':'rejected','error_message':'No','ok':false}");
        // A spill is cut down to a fixed set of members: schema and extra go, and overflow is
        // added though the input only had blob_ref. The path is also copied into agent_exec.
        QTest::newRow("blob_ref spill is compacted")
            << true << "" << ""
            << obj("{'blob_ref':true,'schema':'vorlix.tool_blob.v1','path':'.vorlix/tool-output/a.json',"
                   "'byte_size':40000,'sha256':'ab','preview':'pre','hint':'h','extra':1}")
            << j("{'agent_exec':{'case':'success','error_code':'','ok':true,"
                 "'path':'.vorlix/tool-output/a.json'},"
                 "'data':{'blob_ref':true,'byte_size':40000,'hint':'h','overflow':true,"
                 "'path':'.vorlix/tool-output/a.json','preview':'pre','sha256':'ab'},"
                 "'error_code':'','error_message':'','ok':true}");
        // Either flag alone marks a spill, and both are written out as true. Members the input
        // lacks, such as sha256 or preview, are left out and not written as empty.
        QTest::newRow("overflow spill without sha256 keeps output_file_path")
            << true << "" << ""
            << obj("{'overflow':true,'schema':'s','path':'p','output_file_path':'/tmp/log.txt'}")
            << j("{'agent_exec':{'case':'success','error_code':'','ok':true,'path':'p'},"
                 "'data':{'blob_ref':true,'output_file_path':'/tmp/log.txt','overflow':true,'path':'p'},"
                 "'error_code':'','error_message':'','ok':true}");
        // The flags have to be JSON booleans. The strings leave the data as it is, so schema
        // survives too.
        QTest::newRow("string true is no spill flag")
            << true << "" << "" << obj("{'blob_ref':'true','overflow':'true','schema':'s'}")
            << j("{'agent_exec':{'case':'success','error_code':'','ok':true},"
                 "'data':{'blob_ref':'true','overflow':'true','schema':'s'},"
                 "'error_code':'','error_message':'','ok':true}");
        QTest::newRow("content and lines drop lines")
            << true << "" << "" << obj("{'content':'a','lines':['a']}")
            << j("{'agent_exec':{'case':'success','error_code':'','ok':true},'data':{'content':'a'},"
                 "'error_code':'','error_message':'','ok':true}");
        QTest::newRow("lines alone stay")
            << true << "" << "" << obj("{'lines':['a']}")
            << j("{'agent_exec':{'case':'success','error_code':'','ok':true},'data':{'lines':['a']},"
                 "'error_code':'','error_message':'','ok':true}");
        QTest::newRow("path wins over file")
            << false << "file_busy" << "Busy" << obj("{'path':'a.txt','file':'b.txt'}")
            << j("{'agent_exec':{'case':'file_busy','error_code':'file_busy','ok':false,'path':'a.txt'},"
                 "'data':{'file':'b.txt','path':'a.txt'},'error_code':'file_busy',"
                 "'error_message':'Busy','ok':false}");
        QTest::newRow("file alone becomes path")
            << true << "" << "" << obj("{'file':'b.txt'}")
            << j("{'agent_exec':{'case':'success','error_code':'','ok':true,'path':'b.txt'},"
                 "'data':{'file':'b.txt'},'error_code':'','error_message':'','ok':true}");
        QTest::newRow("non-string path is copied")
            << true << "" << "" << obj("{'path':{'n':1}}")
            << j("{'agent_exec':{'case':'success','error_code':'','ok':true,'path':{'n':1}},"
                 "'data':{'path':{'n':1}},'error_code':'','error_message':'','ok':true}");
    }

    void envelope()
    {
        QFETCH(bool, ok);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QJsonObject, data);
        QFETCH(QString, expected);
        const ToolResult r = makeResult(ok, code, message, data);
        QCOMPARE(toolResultContentForModel(r), expected);
        QCOMPARE(r.data, data); // the result itself is left alone
    }

    // The limit is inclusive: an envelope of exactly kToolResultWireBudgetBytes goes out whole,
    // and one more byte brings the stub.
    void budget_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("stubbed");
        QTest::newRow("exactly the budget") << kToolResultWireBudgetBytes << false;
        QTest::newRow("one byte over") << kToolResultWireBudgetBytes + 1 << true;
    }

    void budget()
    {
        QFETCH(int, bytes);
        QFETCH(bool, stubbed);
        const ToolResult r = okOfSize(bytes);
        // Built by hand with Qt's JSON classes and not taken from the function under test, so it
        // can serve as the expected text and as the source of the expected preview.
        const QByteArray whole = QJsonDocument(QJsonObject{
            {"agent_exec", QJsonObject{{"case", "success"}, {"error_code", ""}, {"ok", true}}},
            {"data", r.data},
            {"error_code", ""},
            {"error_message", ""},
            {"ok", true}}).toJson(QJsonDocument::Compact);
        // Confirms that okOfSize() hit the wanted size; a wrong base could otherwise move both
        // rows to the same side of the limit unnoticed.
        QCOMPARE(whole.size(), bytes);

        const QString text = toolResultContentForModel(r);
        if (!stubbed) {
            QCOMPARE(text.toUtf8(), whole);
            return;
        }
        const QJsonObject env = parsed(text);
        QCOMPARE(env.value("agent_exec").toObject().value("case").toString(), QStringLiteral("success"));
        QCOMPARE(env.value("ok").toBool(), true);
        const QJsonObject stub = env.value("data").toObject();
        QCOMPARE(stub.keys(), (QStringList{"blob_ref", "byte_size", "hint", "overflow", "preview", "truncated"}));
        QCOMPARE(stub.value("overflow"), QJsonValue(true));
        QCOMPARE(stub.value("blob_ref"), QJsonValue(true));
        QCOMPARE(stub.value("truncated"), QJsonValue(true));
        // byte_size counts the full envelope before the cut, not just the data inside it.
        QCOMPARE(stub.value("byte_size").toInteger(), qint64(bytes));
        QCOMPARE(stub.value("hint").toString(), QString::fromLatin1(kHint));
        // The preview starts at the first byte of the envelope, so it opens with agent_exec. The
        // text is plain ASCII here, so the cut at 4096 cannot split a character.
        QCOMPARE(stub.value("preview").toString(), QString::fromUtf8(whole.left(4096)));
        QVERIFY(text.toUtf8().size() < 8192);
    }

    // The preview is cut in bytes, not characters: a character straddling byte 4096
    // decodes as a replacement character.
    void previewCutsBytes()
    {
        const QJsonObject empty{{QStringLiteral("s"), QString()}};
        const QByteArray base = toolResultContentForModel(ToolResult::success(empty)).toUtf8();
        // The string's text begins right after {"agent_exec":{...},"data":{"s":"
        const int textStart = base.indexOf("\"s\":\"") + 5;
        // With an empty s the text starts at offset 72, so 4023 letters fill bytes 72 to 4094. The
        // three-byte sign then sits at 4095 to 4097, and a cut after 4096 bytes keeps just its
        // first byte.
        QString s(4096 - textStart - 1, QLatin1Char('a'));
        s += QString::fromUtf8("\xe2\x82\xac"); // 3 bytes, crossing byte 4096
        s += QString(kToolResultWireBudgetBytes, QLatin1Char('b'));
        const QJsonObject stub = parsed(toolResultContentForModel(
                                            ToolResult::success(QJsonObject{{"s", s}})))
                                     .value("data")
                                     .toObject();
        const QString preview = stub.value("preview").toString();
        QVERIFY(preview.endsWith(QString(QChar::ReplacementCharacter)));
        QVERIFY(!preview.contains(QString::fromUtf8("\xe2\x82\xac")));
    }

    // The payload is the JSON form of a finished call. Its members are read strictly by type: ok
    // has to be a boolean, data an object, and the code and message strings; a value of another
    // type reads as false or empty.
    void payload_data()
    {
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ok with result_for_model")
            << obj("{'ok':true,'tool':'Read','call_id':'c1','data':{'result_for_model':'done'}}")
            << "done";
        QTest::newRow("ok as string true is a failure")
            << obj("{'ok':'true','data':{'result_for_model':'done'}}")
            << j("{'agent_exec':{'case':'error','error_code':'','ok':false},"
                 "'data':{'result_for_model':'done'},'error_code':'','error_message':'done',"
                 "'ok':false,'result_for_model':'done'}");
        QTest::newRow("data as array is empty")
            << obj("{'ok':true,'data':[1,2]}")
            << j("{'agent_exec':{'case':'success','error_code':'','ok':true},'data':{},"
                 "'error_code':'','error_message':'','ok':true}");
        QTest::newRow("failure fields")
            << obj("{'ok':false,'error_code':'timeout','error_message':'Too slow','data':{'path':'a'}}")
            << j("{'agent_exec':{'case':'timeout','error_code':'timeout','ok':false,'path':'a'},"
                 "'data':{'path':'a'},'error_code':'timeout','error_message':'Too slow','ok':false}");
        QTest::newRow("non-string codes read as empty")
            << obj("{'ok':false,'error_code':7,'error_message':{}}")
            << j("{'agent_exec':{'case':'error','error_code':'','ok':false},'data':{},"
                 "'error_code':'','error_message':'','ok':false}");
    }

    void payload()
    {
        QFETCH(QJsonObject, payload);
        QFETCH(QString, expected);
        QCOMPARE(toolFinishedPayloadContentForModel(payload), expected);
    }
};

// Runs with a QCoreApplication and no GUI. The moc output has to be included below because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TstToolResultText)
#include "tst_tool_result_text.moc"
