/*
 * These tests run LspClient against the scripted server of LspFake and check both ends: the
 * signals and callbacks the client gives, and the messages the server recorded. Most slots follow
 * one path: build a script whose "on" object maps a method to a reaction, start the client, wait
 * for the handshake, act, then wait for a callback, signal or recorded message. The client works
 * through the event loop, so results are polled with QTRY macros instead of being read at once.
 * Where a test must show that something did not happen, it first waits for a later message on the
 * same ordered stream.
 */
#include "LspFake.h"

#include "lsp/LspClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

namespace {

using Call = std::function<void(LspClient &, const LspResponseCallback &)>;

// Text that does not parse gives an empty object without any error, so a typo in a literal shows
// up as a failed comparison or not at all.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

QJsonObject answerWith(const QJsonValue &result)
{
    return {{QStringLiteral("result"), result}};
}

// A handler that does not answer and runs `then`.
QJsonObject never(const QJsonArray &then = {})
{
    return {{QStringLiteral("never"), true}, {QStringLiteral("then"), then}};
}

QJsonObject send(const QJsonObject &message)
{
    return {{QStringLiteral("send"), message}};
}

// Each recorded signal holds the level first and the text second. Texts keep the order of arrival,
// which the framing test relies on.
QStringList infoTexts(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        if (args.at(0).toString() == QLatin1String("info"))
            out.append(args.at(1).toString());
    return out;
}

// Stores the last answer and counts the calls, so a test can tell a callback that ran twice from
// one that ran once.
struct Completion
{
    int calls = 0;
    QJsonValue result;
    QJsonObject error;
    LspResponseCallback callback()
    {
        // The lambda holds a pointer to this object, so the Completion must neither move nor go
        // out of scope while a request is still waiting.
        return [this](const QJsonValue &r, const QJsonObject &e) {
            ++calls;
            result = r;
            error = e;
        };
    }
};

} // namespace

// Qt Test keeps table cells as metatypes, so a std::function has to be registered before it can be
// a column.
Q_DECLARE_METATYPE(Call)

class TestLspClient : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void oversizedMessage_data();
    void oversizedMessage();
    void bodyLengthCountsUtf8Bytes();

    void timeoutHasAFloor();
    void unansweredRequestTimesOutAndLateAnswerIsDropped();
    void stopFailsWaitingRequestsBeforeTheKill();
    void idsKeepRisingAcrossRestart();

    void blankProgramFails();
    void missingProgramFails();
    void exitAfterHandshake();

    void initializeParams_data();
    void initializeParams();
    void initializeGoesOutOnceAcrossStartPaths();
    void initializedIsOnTheWireBeforeReady();
    void initializeErrorWithoutMessage();
    void exitDuringInitialize();

    void diagnosticsBecomeRecords();
    void applyEditKeepsTheServerId_data();
    void applyEditKeepsTheServerId();
    void serverRequestsAreAnswered();

    void requestsBeforeHandshake();
    void requestParams_data();
    void requestParams();
};

// Frames written by the fake while the client waits for its initialize answer (id 1); the last
// frame of every row is the log message "end".
void TestLspClient::framing_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QStringList>("logs");
    // The initialize handler itself does not answer, so the client becomes ready only in rows
    // whose bytes include a response with id 1.
    QTest::addColumn<bool>("ready");

    // This is 8 bytes long. It has neither result nor error, and the rows that send it still
    // expect a completed handshake.
    const QByteArray initAnswer = R"J({"id":1})J";
    const QByteArray end = LspFake::frame(LspFake::logMessage(QStringLiteral("end")));
    const QByteArray a = LspFake::frame(LspFake::logMessage(QStringLiteral("a")));
    const QByteArray b = LspFake::frame(LspFake::logMessage(QStringLiteral("b")));

    // The length 12 is the 8 bytes of the answer plus 4 trailing spaces, which JSON allows. The
    // header name is matched without regard to case and the blanks around the number are ignored.
    QTest::newRow("capitals and spaces around the length")
        << QList<QByteArray>{"CONTENT-LENGTH:   12  \r\n\r\n" + initAnswer + "    " + end} << QStringList{"end"} << true;
    QTest::newRow("extra content type line")
        << QList<QByteArray>{"Content-Length: 8\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n"
                             + initAnswer + end}
        << QStringList{"end"} << true;
    // A header block without a length has no body. The reader must go on right after the blank
    // line, so "a" is still seen.
    QTest::newRow("header without a length is skipped")
        << QList<QByteArray>{"X-Note: nothing\r\n\r\n" + a + end} << QStringList{"a", "end"} << false;
    // Read as 0, the length gives an empty body, and the next frame starts directly behind the
    // header.
    QTest::newRow("length of letters reads 0")
        << QList<QByteArray>{"Content-Length: abc\r\n\r\n" + a + end} << QStringList{"a", "end"} << false;
    // The bad body is still skipped by its declared length of 5 bytes, which keeps the reader
    // aligned for the two frames after it.
    QTest::newRow("invalid JSON is dropped")
        << QList<QByteArray>{LspFake::frame(QByteArray("{nope")) + a + end} << QStringList{"a", "end"} << false;
    // The body is valid JSON but an array, so its "arr" message must not reach the log list.
    QTest::newRow("array is dropped")
        << QList<QByteArray>{LspFake::frame("[" + QJsonDocument(LspFake::logMessage("arr")).toJson(QJsonDocument::Compact)
                                            + "]")
                             + a + end}
        << QStringList{"a", "end"} << false;
    const QByteArray split = LspFake::frame(LspFake::logMessage(QStringLiteral("split")));
    const qsizetype header = split.indexOf("\r\n\r\n") + 4;
    // The body is cut in the middle, which gives three writes: the bare header, the first half,
    // and the second half with the closing frame attached. A reader that handled a frame early or
    // twice would change the list of logs.
    const qsizetype half = header + (split.size() - header) / 2;
    QTest::newRow("split frame is handled once")
        << QList<QByteArray>{split.left(header), split.mid(header, half - header), split.mid(half) + end}
        << QStringList{"split", "end"} << false;
    QTest::newRow("two frames in one write") << QList<QByteArray>{a + b + end} << QStringList{"a", "b", "end"} << false;
}

void TestLspClient::framing()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QStringList, logs);
    QFETCH(bool, ready);

    QJsonArray raw;
    // Latin-1 turns each byte into one character, so the lengths in the frames still fit after the
    // trip through a JSON string.
    for (const QByteArray &w : writes)
        raw.append(QString::fromLatin1(w));
    LspFake fake;
    LspClient client(QStringLiteral("clangd"));
    QSignalSpy messages(&client, &LspClient::serverMessage);
    QVERIFY(fake.start(client, {{"on", QJsonObject{{"initialize", never({QJsonObject{{"raw_writes", raw}}})}}}}));
    QTRY_VERIFY_WITH_TIMEOUT(infoTexts(messages).contains(QStringLiteral("end")), 10000);
    // Since "end" comes last in every row, everything before it has been handled by now and the
    // full list can be compared, including what should have been dropped.
    QCOMPARE(infoTexts(messages), logs);
    QCOMPARE(client.isReady(), ready);
}

void TestLspClient::oversizedMessage_data()
{
    QTest::addColumn<QJsonObject>("action");
    // One byte above the limit is enough. The client has to refuse on the declared length and not
    // wait for such a body.
    QTest::newRow("length above 64 MiB") << QJsonObject{{"big", double(LspClient::MaxContentLength + 1)}};
    // No blank line ever ends this header, so without a limit the client would go on collecting
    // bytes.
    QTest::newRow("header past 64 KiB") << QJsonObject{{"raw", QString(LspClient::MaxHeaderLength + 10, QLatin1Char('x'))}};
}

void TestLspClient::oversizedMessage()
{
    QFETCH(QJsonObject, action);
    LspFake fake;
    LspClient client(QStringLiteral("clangd"));
    QSignalSpy failed(&client, &LspClient::failed);
    QVERIFY(fake.start(client, {{"on", QJsonObject{{"initialize", never({action})}}}}));
    // Stopping the server fails the waiting initialize request first, and that failure is reported
    // as well. The reason for the stop therefore comes as the second signal.
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, 10000);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("language server stopped")); // the waiting initialize
    QCOMPARE(failed.at(1).at(0).toString(), QStringLiteral("Language server sent an oversized message."));
    QVERIFY(!client.isRunning());
}

void TestLspClient::bodyLengthCountsUtf8Bytes()
{
    LspFake fake;
    LspClient client(QStringLiteral("clangd"));
    QVERIFY(fake.start(client, {}));
    QTRY_VERIFY_WITH_TIMEOUT(client.isReady(), 10000);
    // The text mixes characters of one, two, three and four UTF-8 bytes: 17 bytes in all, against
    // 11 UTF-16 units in the QString. A length taken from the string would be 6 too small.
    const QString text = QStringLiteral("Grüße, ✓ 𝄞");
    client.didOpen(QStringLiteral("file:///tmp/u.cpp"), QStringLiteral("cpp"), text, 1);
    // Messages arrive in the order sent, so once the marker is recorded the didOpen before it is
    // recorded too.
    client.sendNotification(QStringLiteral("custom/marker"), {{"n", 1}});
    QTRY_VERIFY_WITH_TIMEOUT(!fake.messages(QStringLiteral("custom/marker")).isEmpty(), 10000);

    for (const QJsonObject &entry : fake.entries()) {
        const QJsonObject message = entry.value("message").toObject();
        if (message.value("method") != QLatin1String("textDocument/didOpen"))
            continue;
        QCOMPARE(message.value("params")["textDocument"]["text"].toString(), text);
        const QByteArray header = entry.value("header").toString().toLatin1();
        QVERIFY2(header.startsWith("Content-Length: ") && header.endsWith("\r\n\r\n"), header.constData());
        // "Content-Length: " is 16 characters long, so the number starts at index 16.
        const int declared = header.mid(16).trimmed().toInt();
        // The record holds parsed JSON, so the body is rebuilt in compact form with sorted keys,
        // which has the same size as the bytes the client sent.
        const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
        QCOMPARE(declared, int(body.size()));
        QVERIFY(declared > QString::fromUtf8(body).size());
        return;
    }
    // Reached when the loop found no didOpen; without it the test would pass having checked
    // nothing.
    QFAIL("didOpen not received");
}

void TestLspClient::timeoutHasAFloor()
{
    LspFake fake;
    LspClient client(QStringLiteral("clangd"));
    // A request for 200 ms is below the floor, so the client has to wait about a second instead.
    client.setRequestTimeoutMs(200);
    QVERIFY(fake.start(client, {{"on", QJsonObject{{"custom/never", never()}}}}));
    QTRY_VERIFY_WITH_TIMEOUT(client.isReady(), 10000);
    Completion done;
    QElapsedTimer clock;
    clock.start();
    client.sendRequest(QStringLiteral("custom/never"), {}, done.callback());
    QTRY_COMPARE_WITH_TIMEOUT(done.calls, 1, 10000);
    // The bound sits 50 ms under one second to leave room for timer rounding, and is still far
    // above the 200 ms asked for.
    QVERIFY2(clock.elapsed() >= 950, QByteArray::number(clock.elapsed()).constData());
}

void TestLspClient::unansweredRequestTimesOutAndLateAnswerIsDropped()
{
    LspFake fake;
    LspClient client(QStringLiteral("clangd"));
    client.setRequestTimeoutMs(1000);
    QSignalSpy messages(&client, &LspClient::serverMessage);
    // The answer comes after 1800 ms, well past the 1000 ms timeout. The log message is sent after
    // it, so seeing "sent" proves that the late answer has already gone through the client.
    const QJsonObject slow{{"result", "late"}, {"delay_ms", 1800}, {"then", QJsonArray{send(LspFake::logMessage("sent"))}}};
    QVERIFY(fake.start(client, {{"on", QJsonObject{{"custom/slow", slow}}}}));
    QTRY_VERIFY_WITH_TIMEOUT(client.isReady(), 10000);
    Completion done;
    client.sendRequest(QStringLiteral("custom/slow"), {}, done.callback());
    QTRY_COMPARE_WITH_TIMEOUT(done.calls, 1, 10000);
    QVERIFY(done.result.isNull());
    QCOMPARE(done.error, parse(R"J({"code":-32001,"message":"timed_out"})J"));
    QTRY_VERIFY_WITH_TIMEOUT(infoTexts(messages).contains(QStringLiteral("sent")), 10000);
    // The id was forgotten at the timeout, so the late result must neither call back again nor
    // replace the stored error.
    QCOMPARE(done.calls, 1);
    QVERIFY(done.result.isNull());
}

void TestLspClient::stopFailsWaitingRequestsBeforeTheKill()
{
    LspFake fake;
    LspClient client(QStringLiteral("clangd"));
    client.setRequestTimeoutMs(1000);
    QVERIFY(fake.start(client, {{"on", QJsonObject{{"custom/never", never()}}}}));
    QTRY_VERIFY_WITH_TIMEOUT(client.isReady(), 10000);

    QList<QJsonObject> errors;
    QList<bool> runningAtCall;
    Completion later;
    for (int i = 0; i < 3; ++i) {
        // A failing QVERIFY inside this lambda returns from the lambda alone, so the counts
        // checked after stop() are what show that all three calls ran.
        client.sendRequest(QStringLiteral("custom/never"), {}, [&, i](const QJsonValue &result, const QJsonObject &error) {
            QVERIFY(result.isNull());
            errors.append(error);
            // Recorded inside the callback, because the state after stop() could not show whether
            // the process was still alive when the request failed.
            runningAtCall.append(client.isRunning());
            if (i == 0)
                client.sendRequest(QStringLiteral("custom/never"), {}, later.callback());
        });
    }
    // All three requests have to reach the server first, so that stop() meets requests that are
    // truly waiting.
    QTRY_COMPARE_WITH_TIMEOUT(fake.messages(QStringLiteral("custom/never")).size(), 3, 10000);
    client.stop();
    QCOMPARE(errors.size(), 3);
    for (const QJsonObject &error : errors)
        QCOMPARE(error, parse(R"J({"code":-32000,"message":"language server stopped"})J"));
    // The extra parentheses keep the commas in the braces from being read as separate macro
    // arguments.
    QCOMPARE(runningAtCall, (QList<bool>{true, true, true}));
    QVERIFY(!client.isRunning());
    // The request made during the stop is still open here. No server is left to answer it, so its
    // own timeout ends it about a second later.
    QCOMPARE(later.calls, 0);
    QTRY_COMPARE_WITH_TIMEOUT(later.calls, 1, 10000);
    QCOMPARE(later.error.value("message").toString(), QStringLiteral("timed_out"));
    QCOMPARE(errors.size(), 3);
}

void TestLspClient::idsKeepRisingAcrossRestart()
{
    LspFake fake;
    LspClient client(QStringLiteral("clangd"));
    QVERIFY(fake.start(client, {}));
    QTRY_VERIFY_WITH_TIMEOUT(client.isReady(), 10000);
    Completion done;
    for (int i = 0; i < 6; ++i)
        client.sendRequest(QStringLiteral("custom/echo"), {}, done.callback());
    QTRY_COMPARE_WITH_TIMEOUT(done.calls, 6, 10000);
    client.stop();
    QVERIFY(fake.start(client, {}));
    QTRY_VERIFY_WITH_TIMEOUT(client.isReady(), 10000);
    const QList<QJsonObject> inits = fake.messages(QStringLiteral("initialize"));
    QCOMPARE(inits.size(), 2);
    QCOMPARE(inits.at(0).value("id").toInt(), 1);
    // Ids run on through the life of the client: 1 for initialize, 2 to 7 for the six echoes, then
    // 8 for the second initialize. A late answer from the old process can thus not match a new
    // request.
    QCOMPARE(inits.at(1).value("id").toInt(), 8);
}

void TestLspClient::blankProgramFails()
{
    LspClient client(QStringLiteral("clangd"));
    QSignalSpy failed(&client, &LspClient::failed);
    QVERIFY(!client.start(QStringLiteral("   "), {}, QDir::tempPath(), QString()));
    // The signal is emitted before start() returns, so it can be counted without waiting.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Empty language server program."));
    QVERIFY(!client.isRunning());
}

void TestLspClient::missingProgramFails()
{
    const QString program = QDir::temp().filePath(QStringLiteral("no-such-language-server"));
    QProcess probe;
    // QProcess supplies the expected text from a failed start of its own, because the wording
    // depends on the platform and Qt version.
    probe.start(program, {});
    probe.waitForStarted();
    const QString expected = probe.errorString();

    LspClient client(QStringLiteral("clangd"));
    QSignalSpy failed(&client, &LspClient::failed);
    // A missing program is a failure that arrives later: start() returns true and the error comes
    // through the signal.
    QVERIFY(client.start(program, {}, QDir::tempPath(), QString()));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
    QCOMPARE(failed.at(0).at(0).toString(), expected);
    QVERIFY(!client.isRunning());
}

void TestLspClient::exitAfterHandshake()
{
    LspFake fake;
    LspClient client(QStringLiteral("clangd"));
    QSignalSpy ready(&client, &LspClient::readyChanged);
    QSignalSpy failed(&client, &LspClient::failed);
    // The server receives the request, sends no answer and exits with code 3, so the request is
    // still waiting when the process ends.
    QVERIFY(fake.start(client, {{"on", QJsonObject{{"custom/wait", never({QJsonObject{{"exit", 3}}})}}}}));
    QTRY_VERIFY_WITH_TIMEOUT(client.isReady(), 10000);
    Completion done;
    client.sendRequest(QStringLiteral("custom/wait"), {}, done.callback());
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
    // Unlike a failed initialize, an ordinary request that fails adds no signal of its own. One
    // signal names the server, and the request learns of the exit through its callback.
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("clangd exited"));
    QCOMPARE(done.calls, 1);
    QCOMPARE(done.error, parse(R"J({"code":-32000,"message":"language server exited"})J"));
    // Readiness changed twice, to true after the handshake and to false on the exit.
    QCOMPARE(ready.count(), 2);
    QCOMPARE(ready.at(1).at(0).toBool(), false);
    QVERIFY(!client.isReady());
    QVERIFY(!client.isRunning());
}

void TestLspClient::initializeParams_data()
{
    QTest::addColumn<QString>("rootUri");
    QTest::addColumn<QJsonObject>("extra");
    // Without a root, workspaceFolders and rootPath must be absent altogether, which the empty
    // extra object expresses.
    QTest::newRow("no root") << QString() << QJsonObject();
    // The folder name is the last part of the root's path, "proj", and rootPath is the same root
    // as a plain path.
    QTest::newRow("root") << QStringLiteral("file:///work/proj")
                          << parse(R"J({"workspaceFolders":[{"uri":"file:///work/proj","name":"proj"}], "rootPath":"/work/proj"})J");
}

void TestLspClient::initializeParams()
{
    QFETCH(QString, rootUri);
    QFETCH(QJsonObject, extra);
    LspFake fake;
    LspClient client(QStringLiteral("pyright"));
    QVERIFY(fake.start(client, {}, rootUri));
    QTRY_VERIFY_WITH_TIMEOUT(client.isReady(), 10000);
    const QList<QJsonObject> inits = fake.messages(QStringLiteral("initialize"));
    QCOMPARE(inits.size(), 1);

    const QJsonObject capabilities = parse(R"J({ "textDocument": { "publishDiagnostics": {"relatedInformation": false}, "synchronization": {"didSave": true, "willSave": false}, "completion": {"completionItem": {"snippetSupport": false, "documentationFormat": ["plaintext", "markdown"]}, "contextSupport": true}, "hover": {"contentFormat": ["plaintext", "markdown"]}, "definition": {"linkSupport": true}, "references": {}, "rename": {"prepareSupport": false}, "codeAction": {"codeActionLiteralSupport": {"codeActionKind": {"valueSet": ["quickfix", "refactor", "source"]}}}, "formatting": {}, "signatureHelp": {"signatureInformation": {"documentationFormat": ["plaintext", "markdown"], "parameterInformation": {"labelOffsetSupport": true}}, "contextSupport": true}, "callHierarchy": {}, "documentSymbol": {"hierarchicalDocumentSymbolSupport": true} }, "workspace": {"workspaceFolders": true, "applyEdit": true, "executeCommand": {}} })J");
    // If the long literal had a syntax error, parse() would give an empty object. This line
    // reports that directly.
    QVERIFY(!capabilities.isEmpty());
    QCOMPARE(LspClient::clientCapabilities(), capabilities);

    QJsonObject expected{
        {"processId", QCoreApplication::applicationPid()},
        {"rootUri", rootUri},
        {"capabilities", capabilities},
        {"clientInfo", QJsonObject{{"name", "Vorlix"}, {"version", QStringLiteral(VORLIX_VERSION)}}},
    };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        expected.insert(it.key(), it.value());
    // Whole objects are compared, so a key the client adds or drops fails as surely as a changed
    // value.
    QCOMPARE(inits.at(0).value("params").toObject(), expected);
}

void TestLspClient::initializeGoesOutOnceAcrossStartPaths()
{
    // The answer comes after the 5 s start check, which also reaches the handshake.
    LspFake fake;
    LspClient client(QStringLiteral("clangd"));
    QVERIFY(fake.start(client, {{"on", QJsonObject{{"initialize", QJsonObject{{"delay_ms", 5600}}}}}}));
    QTRY_VERIFY_WITH_TIMEOUT(client.isReady(), 15000);
    // The marker follows everything the handshake sent, so a second initialize would already be in
    // the record when they are counted.
    client.sendNotification(QStringLiteral("custom/marker"), {{"n", 1}});
    QTRY_VERIFY_WITH_TIMEOUT(!fake.messages(QStringLiteral("custom/marker")).isEmpty(), 10000);
    QCOMPARE(fake.messages(QStringLiteral("initialize")).size(), 1);
}

void TestLspClient::initializedIsOnTheWireBeforeReady()
{
    LspFake fake;
    LspClient client(QStringLiteral("clangd"));
    // The marker goes out at the very moment the client reports ready, the earliest point at which
    // a user of the signal could send. It would land before "initialized" if the signal came too
    // soon.
    connect(&client, &LspClient::readyChanged, &client, [&client](bool ready) {
        if (ready)
            client.sendNotification(QStringLiteral("custom/marker"), {{"n", 1}});
    });
    QVERIFY(fake.start(client, {}));
    QTRY_VERIFY_WITH_TIMEOUT(!fake.messages(QStringLiteral("custom/marker")).isEmpty(), 10000);
    QStringList methods;
    for (const QJsonObject &m : fake.messages())
        methods.append(m.value("method").toString());
    QCOMPARE(methods, (QStringList{"initialize", "initialized", "custom/marker"}));
    QCOMPARE(fake.messages(QStringLiteral("initialized")).at(0), parse(R"J({"jsonrpc":"2.0","method":"initialized","params":{}})J"));
}

void TestLspClient::initializeErrorWithoutMessage()
{
    LspFake fake;
    LspClient client(QStringLiteral("clangd"));
    QSignalSpy failed(&client, &LspClient::failed);
    // The error object has a code but no message, so the client has to supply a text of its own.
    QVERIFY(fake.start(client, {{"on", QJsonObject{{"initialize", QJsonObject{{"error", parse(R"J({"code":-32603})J")}}}}}}));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("initialize failed"));
    QVERIFY(!client.isRunning());
    QVERIFY(!client.isReady());
}

void TestLspClient::exitDuringInitialize()
{
    LspFake fake;
    LspClient client(QStringLiteral("pyright"));
    QSignalSpy failed(&client, &LspClient::failed);
    QVERIFY(fake.start(client, {{"on", QJsonObject{{"initialize", never({QJsonObject{{"exit", 1}}})}}}}));
    // Two signals are expected in a fixed order: the waiting initialize fails first, then the exit
    // is reported under the name given to the client.
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, 10000);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("language server exited"));
    QCOMPARE(failed.at(1).at(0).toString(), QStringLiteral("pyright exited"));
    QVERIFY(!client.isRunning());
}

void TestLspClient::diagnosticsBecomeRecords()
{
    // The first entry leaves out severity and source and the second leaves out the range, so the
    // defaults are covered between them.
    const QJsonObject first = parse(R"J({"uri":"file:///tmp/a.cpp","diagnostics":[ {"range":{"start":{"line":0,"character":4},"end":{"line":0,"character":9}},"message":"boom"}, {"message":"plain","source":"clang-tidy","severity":2}]})J");
    const QJsonObject empty = parse(R"J({"uri":"file:///tmp/b.cpp","diagnostics":[]})J");
    LspFake fake;
    LspClient client(QStringLiteral("clangd"));
    QSignalSpy published(&client, &LspClient::diagnosticsPublished);
    QVERIFY(fake.start(client, {{"on", QJsonObject{{"initialized", QJsonObject{{"then", QJsonArray{
        QJsonObject{{"diagnostics", first}}, QJsonObject{{"diagnostics", empty}}}}}}}}}));
    QTRY_COMPARE_WITH_TIMEOUT(published.count(), 2, 10000);

    QCOMPARE(published.at(0).at(0).toString(), QStringLiteral("file:///tmp/a.cpp"));
    const auto list = published.at(0).at(1).value<QList<LspDiagnostic>>();
    QCOMPARE(list.size(), 2);
    const LspDiagnostic &d = list.at(0);
    QCOMPARE(d.absolutePath, QStringLiteral("/tmp/a.cpp"));
    // The client knows no workspace here, so the relative path stays empty.
    QCOMPARE(d.relativePath, QString());
    QCOMPARE(d.message, QStringLiteral("boom"));
    // Without a source in the message, the client's own name stands in. The missing severity
    // becomes 1, the protocol's value for an error.
    QCOMPARE(d.source, QStringLiteral("clangd"));
    QCOMPARE(d.severity, 1);
    QCOMPARE((QList<int>{d.line, d.column, d.endLine, d.endColumn}), (QList<int>{1, 5, 1, 10}));
    const LspDiagnostic &plain = list.at(1);
    QCOMPARE(plain.source, QStringLiteral("clang-tidy"));
    QCOMPARE(plain.severity, 2);
    QCOMPARE((QList<int>{plain.line, plain.column, plain.endLine, plain.endColumn}), (QList<int>{1, 1, 1, 1}));

    QCOMPARE(published.at(1).at(0).toString(), QStringLiteral("file:///tmp/b.cpp"));
    // An empty list is still published, since that is how a server says that a file's earlier
    // problems are gone.
    QVERIFY(published.at(1).at(1).value<QList<LspDiagnostic>>().isEmpty());
}

void TestLspClient::applyEditKeepsTheServerId_data()
{
    // JSON-RPC allows ids to be numbers or strings. The column holds a QJsonValue so that the type
    // is kept as well.
    QTest::addColumn<QJsonValue>("id");
    QTest::newRow("number") << QJsonValue(4);
    QTest::newRow("string") << QJsonValue(QStringLiteral("edit-4"));
}

void TestLspClient::applyEditKeepsTheServerId()
{
    QFETCH(QJsonValue, id);
    const QJsonObject params = parse(R"J({"label":"Rename","edit":{"changes":{}}})J");
    const QJsonObject request{{"jsonrpc", "2.0"}, {"id", id}, {"method", "workspace/applyEdit"}, {"params", params}};
    LspFake fake;
    LspClient client(QStringLiteral("clangd"));
    QSignalSpy edits(&client, &LspClient::applyEditRequested);
    QVERIFY(fake.start(client, {{"on", QJsonObject{{"initialized", QJsonObject{{"then", QJsonArray{send(request)}}}}}}}));
    QTRY_COMPARE_WITH_TIMEOUT(edits.count(), 1, 10000);
    QCOMPARE(edits.at(0).at(0).toJsonObject(), params);
    // The answer must carry the id exactly as the server sent it. Turning "edit-4" into a number
    // would leave the server without its reply.
    QCOMPARE(edits.at(0).at(1).value<QJsonValue>(), id);
}

void TestLspClient::serverRequestsAreAnswered()
{
    // The ids tell the answers apart. The log line has none and gets no reply; 5 is a notification
    // method that carries an id and is not answered either; 9 is an unknown method and 7 a message
    // to acknowledge.
    const QJsonArray then{
        send(LspFake::logMessage(QStringLiteral("a log line"))),
        send(parse(R"J({"jsonrpc":"2.0","id":5,"method":"textDocument/publishDiagnostics", "params":{"uri":"file:///tmp/a.cpp","diagnostics":[]}})J")),
        send(parse(R"J({"jsonrpc":"2.0","id":9,"method":"workspace/configuration","params":{"items":[{}]}})J")),
        send(parse(R"J({"jsonrpc":"2.0","id":7,"method":"window/showMessage","params":{"type":1,"message":"hi"}})J")),
    };
    LspFake fake;
    LspClient client(QStringLiteral("clangd"));
    QSignalSpy messages(&client, &LspClient::serverMessage);
    QVERIFY(fake.start(client, {{"on", QJsonObject{{"initialized", QJsonObject{{"then", then}}}}}}));
    QTRY_COMPARE_WITH_TIMEOUT(fake.answers().size(), 2, 10000);
    // Two answers have arrived, and this pause gives an unwanted third one time to show up before
    // they are counted again.
    QTest::qWait(200);
    const QList<QJsonObject> answers = fake.answers();
    QCOMPARE(answers.size(), 2);
    QCOMPARE(answers.at(0), parse(R"J({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Method not found"}})J"));
    QCOMPARE(answers.at(1), parse(R"J({"jsonrpc":"2.0","id":7,"result":null})J"));
    // The two messages have protocol types 3 and 1, yet both are reported at the level "info".
    QCOMPARE(infoTexts(messages), (QStringList{"a log line", "hi"}));
}

void TestLspClient::requestsBeforeHandshake()
{
    LspFake fake;
    LspClient client(QStringLiteral("clangd"));
    QVERIFY(fake.start(client, {{"on", QJsonObject{{"initialize", QJsonObject{{"delay_ms", 500}}}}}}));
    // The answer is held back for 500 ms, which leaves a window in which the server runs but the
    // handshake is not finished.
    QTRY_VERIFY_WITH_TIMEOUT(!fake.messages(QStringLiteral("initialize")).isEmpty(), 10000);
    QVERIFY(!client.isReady());

    Completion early;
    client.hover(QStringLiteral("file:///tmp/a.cpp"), 1, 2, early.callback());
    QCOMPARE(early.calls, 1); // before hover returned
    QVERIFY(early.result.isNull());
    QCOMPARE(early.error, parse(R"J({"message":"not ready"})J"));
    // An empty callback must be tolerated when the client refuses the request, not just when an
    // answer arrives.
    client.hover(QStringLiteral("file:///tmp/a.cpp"), 1, 2, {});
    // A change sent too early is dropped and not queued, so version 2 must not turn up in the
    // record.
    client.didChange(QStringLiteral("file:///tmp/a.cpp"), QStringLiteral("early"), 2);

    QTRY_VERIFY_WITH_TIMEOUT(client.isReady(), 10000);
    client.didChange(QStringLiteral("file:///tmp/a.cpp"), QStringLiteral("one\ntwo\nthree\n"), 3);
    client.sendNotification(QStringLiteral("custom/marker"), {{"n", 1}});
    QTRY_VERIFY_WITH_TIMEOUT(!fake.messages(QStringLiteral("custom/marker")).isEmpty(), 10000);

    QVERIFY(fake.messages(QStringLiteral("textDocument/hover")).isEmpty());
    const QList<QJsonObject> changes = fake.messages(QStringLiteral("textDocument/didChange"));
    // The one recorded change is version 3. Its content is the full text with no range, which
    // tells the server to replace the whole document.
    QCOMPARE(changes.size(), 1);
    const QJsonObject whole =
        parse(R"J({"textDocument":{"uri":"file:///tmp/a.cpp","version":3}, "contentChanges":[{"text":"one\ntwo\nthree\n"}]})J");
    QCOMPARE(changes.at(0).value("params").toObject(), whole);
    QCOMPARE(early.calls, 1);
}

void TestLspClient::requestParams_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("params");
    const QString uri = QStringLiteral("file:///tmp/a.cpp");
    const QJsonObject item = parse(R"J({"name":"f","kind":12,"uri":"file:///tmp/a.cpp"})J");

    // An empty argument list leaves the "arguments" key out. The explicit Call(...) gives the cell
    // the column's type, which a bare lambda would not have.
    QTest::newRow("executeCommand without arguments")
        << Call([](LspClient &c, const LspResponseCallback &cb) { c.executeCommand("clangd.applyFix", {}, cb); })
        << "workspace/executeCommand" << parse(R"J({"command":"clangd.applyFix"})J");
    QTest::newRow("executeCommand with arguments")
        << Call([](LspClient &c, const LspResponseCallback &cb) {
               c.executeCommand("clangd.applyFix", QJsonArray{1, QJsonObject{{"a", "b"}}}, cb);
           })
        << "workspace/executeCommand" << parse(R"J({"command":"clangd.applyFix","arguments":[1,{"a":"b"}]})J");
    QTest::newRow("codeAction with empty diagnostics")
        << Call([uri](LspClient &c, const LspResponseCallback &cb) { c.codeAction(uri, 4, 0, 4, 12, {}, cb); })
        << "textDocument/codeAction"
        << parse(R"J({"textDocument":{"uri":"file:///tmp/a.cpp"}, "range":{"start":{"line":4,"character":0},"end":{"line":4,"character":12}}, "context":{"diagnostics":[],"only":["quickfix","refactor","source"]}})J");
    QTest::newRow("formatting") << Call([uri](LspClient &c, const LspResponseCallback &cb) { c.formatting(uri, cb); })
                                << "textDocument/formatting"
                                << parse(R"J({"textDocument":{"uri":"file:///tmp/a.cpp"}, "options":{"tabSize":4,"insertSpaces":true}})J");
    QTest::newRow("hover at zeros") << Call([uri](LspClient &c, const LspResponseCallback &cb) { c.hover(uri, 0, 0, cb); })
                                    << "textDocument/hover"
                                    << parse(R"J({"textDocument":{"uri":"file:///tmp/a.cpp"}, "position":{"line":0,"character":0}})J");
    QTest::newRow("completion") << Call([uri](LspClient &c, const LspResponseCallback &cb) { c.completion(uri, 3, 7, cb); })
                                << "textDocument/completion"
                                << parse(R"J({"textDocument":{"uri":"file:///tmp/a.cpp"}, "position":{"line":3,"character":7},"context":{"triggerKind":1}})J");
    QTest::newRow("references") << Call([uri](LspClient &c, const LspResponseCallback &cb) { c.references(uri, 3, 7, cb); })
                                << "textDocument/references"
                                << parse(R"J({"textDocument":{"uri":"file:///tmp/a.cpp"}, "position":{"line":3,"character":7},"context":{"includeDeclaration":true}})J");
    QTest::newRow("rename") << Call([uri](LspClient &c, const LspResponseCallback &cb) { c.rename(uri, 3, 7, "g", cb); })
                            << "textDocument/rename"
                            << parse(R"J({"textDocument":{"uri":"file:///tmp/a.cpp"}, "position":{"line":3,"character":7},"newName":"g"})J");
    // The item came from the server, so it goes back whole, with none of its fields picked out or
    // rebuilt.
    QTest::newRow("incomingCalls") << Call([item](LspClient &c, const LspResponseCallback &cb) { c.incomingCalls(item, cb); })
                                   << "callHierarchy/incomingCalls" << QJsonObject{{"item", item}};
    QTest::newRow("workspaceSymbol") << Call([](LspClient &c, const LspResponseCallback &cb) { c.workspaceSymbol("ad", cb); })
                                     << "workspace/symbol" << parse(R"J({"query":"ad"})J");
}

void TestLspClient::requestParams()
{
    QFETCH(Call, call);
    QFETCH(QString, method);
    QFETCH(QJsonObject, params);
    LspFake fake;
    LspClient client(QStringLiteral("clangd"));
    // The scripted answer is tied to the expected method name, and the exact parameters are then
    // checked in the record rather than in the client.
    QVERIFY(fake.start(client, {{"on", QJsonObject{{method, answerWith("ok")}}}}));
    QTRY_VERIFY_WITH_TIMEOUT(client.isReady(), 10000);
    Completion done;
    call(client, done.callback());
    QTRY_COMPARE_WITH_TIMEOUT(done.calls, 1, 10000);
    QCOMPARE(done.result, QJsonValue(QStringLiteral("ok")));
    QVERIFY(done.error.isEmpty());
    const QList<QJsonObject> sent = fake.messages(method);
    // A single recorded request also rules out that the client sent it again while waiting.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).value("params").toObject(), params);
}

// This main creates a QCoreApplication, which supplies the event loop for processes and timers
// without needing a display.
QTEST_GUILESS_MAIN(TestLspClient)
#include "tst_lsp_client.moc"
