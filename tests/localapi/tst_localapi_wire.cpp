/*
 * These tests pin the exact bytes and decisions of the local HTTP and WebSocket layer: response
 * heads and JSON error bodies, frame encoding and decoding, token checks, query parsing and the
 * answers built from tool results. They call the functions directly, with no socket or running
 * server, and compare against literals written out by hand. Table tests come in pairs: a slot
 * ending in _data fills the rows, and Qt Test runs the slot of the same name once per row. The
 * decoder removes what it has read from the buffer it is given, so several tests check what is
 * left in it as well as the frame returned.
 */
#include "localapi/HostAuth.h"
#include "localapi/LocalApiRouteTable.h"
#include "localapi/LocalApiServer.h"
#include "remote/WsFrame.h"
#include "tools/ToolResult.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using Headers = QHash<QString, QByteArray>;
using Query = QHash<QString, QString>;

// QFETCH and QTest::addColumn need a registered metatype for column types that Qt does not know
// under these aliases.
Q_DECLARE_METATYPE(Headers)
Q_DECLARE_METATYPE(Query)

namespace {

// It has 64 lower-case hex digits, the same shape that generateToken() must give. The row
// "shorter" depends on this length when it takes 63 characters.
const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// The response must contain the blank line that ends the head. Without it indexOf() gives -1 and
// the cut would fall at offset 3.
QByteArray bodyOf(const QByteArray &response)
{
    return response.mid(response.indexOf("\r\n\r\n") + 4);
}

// The closing blank line stays in the result, so a header that stands last is still followed by
// "\r\n" and a search for "\r\nName: value\r\n" finds it.
QByteArray headOf(const QByteArray &response)
{
    return response.left(response.indexOf("\r\n\r\n") + 4);
}

} // namespace

class TestLocalApiWire : public QObject
{
    Q_OBJECT

private slots:
    void emptyBodyHeadWithoutRequestId()
    {
        // With an empty request id the whole X-Request-Id line is left out, rather than sent
        // without a value.
        QCOMPARE(LocalApiServer::buildResponse(200, "OK", "application/json", QByteArray(),
                                               QString()),
                 QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                            "Content-Length: 0\r\nConnection: close\r\n\r\n"));
        // Content-Length counts bytes, not characters: "hé" is one byte for h and two for é in
        // UTF-8, which makes 3.
        QCOMPARE(LocalApiServer::buildResponse(201, "Created", "text/plain", "hé", "abc"),
                 QByteArray("HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\n"
                            "Content-Length: 3\r\nConnection: close\r\nX-Request-Id: abc\r\n\r\nhé"));
    }

    void jsonErrorWithEmptyRequestId()
    {
        // The comparison is on raw bytes, so key order matters. QJsonObject keeps its keys sorted,
        // which gives code, message, request_id. The empty id stays in the body although the
        // header line for it is dropped.
        const QByteArray body = R"({"error":{"code":"bad_request","message":"Malformed request line","request_id":""}})";
        QCOMPARE(LocalApiServer::jsonError(400, "Bad Request", "bad_request",
                                           "Malformed request line", QString()),
                 "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: "
                     + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }

    void acceptKey()
    {
        // A fixed key and answer pair keeps the expected value independent of the code under test.
        QCOMPARE(WsFrame::acceptKey("dGhlIHNhbXBsZSBub25jZQ=="),
                 QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
        // Blanks around the key must be trimmed before hashing, since they would otherwise change
        // the result.
        QCOMPARE(WsFrame::acceptKey("  dGhlIHNhbXBsZSBub25jZQ== "),
                 WsFrame::acceptKey("dGhlIHNhbXBsZSBub25jZQ=="));
    }

    void encodeLengths_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("header");
        // 0x81 is the final-frame bit 0x80 plus text opcode 1, and 0x7d is 125, the largest length
        // that fits in the second byte. The explicit array sizes matter in the rows below, because
        // a literal with zero bytes would otherwise be cut at the first one.
        QTest::newRow("125") << 125 << QByteArray("\x81\x7d", 2);
        // From 126 on, the second byte is the marker 0x7e and the length follows in two bytes,
        // high byte first: 0x007e is 126.
        QTest::newRow("126") << 126 << QByteArray("\x81\x7e\x00\x7e", 4);
        QTest::newRow("65535") << 65535 << QByteArray("\x81\x7e\xff\xff", 4);
        // 65536 no longer fits in 16 bits, so the marker is 0x7f and eight length bytes follow,
        // ending in 01 00 00. The header is then 2 + 8 = 10 bytes.
        QTest::newRow("65536") << 65536 << QByteArray("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10);
    }

    void encodeLengths()
    {
        QFETCH(int, size);
        QFETCH(QByteArray, header);
        const QByteArray payload(size, 'x');
        const QByteArray frame = WsFrame::encode(WsFrame::Text, payload, true);
        QCOMPARE(frame.left(header.size()), header);
        QCOMPARE(frame.size(), header.size() + size);
        // Decoding consumes its argument, so it gets a copy and the encoded frame stays as it was.
        QByteArray buffer = frame;
        const auto decoded = WsFrame::tryDecode(buffer);
        QVERIFY(decoded);
        QCOMPARE(decoded->payload, payload);
        // An empty buffer shows that the decoder removed header and payload together, with no
        // bytes left to be taken for the next frame.
        QVERIFY(buffer.isEmpty());
    }

    // A frame written in place after other bytes is the frame encode() makes.
    void framesInPlace_data()
    {
        QTest::addColumn<int>("size");
        // The sizes sit on both sides of the two points where the header grows, 125 to 126 and
        // 65535 to 65536, where a payload written in place has to end up behind a header of a
        // different length.
        for (int size : {0, 1, 125, 126, 127, 65535, 65536, 70000})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }

    void framesInPlace()
    {
        QFETCH(int, size);
        QByteArray payload(size, Qt::Uninitialized);
        // The letters repeat every 26 bytes, so a payload moved by a few bytes no longer compares
        // equal. A run of one letter would hide such a shift.
        for (int i = 0; i < size; ++i)
            payload[i] = char('a' + i % 26);
        // The bytes already in the buffer must survive, and they make the frame begin somewhere
        // other than offset 0.
        QByteArray out("before");
        const qsizetype start = WsFrame::beginFrame(out);
        out.append(payload);
        // The order is fixed: beginFrame() comes first, then the payload is appended, and
        // endFrame() gets the value that beginFrame() returned, because the length is known only
        // at this point.
        WsFrame::endFrame(out, start, WsFrame::Text);
        QCOMPARE(out, QByteArray("before") + WsFrame::encode(WsFrame::Text, payload, true));
    }

    void clientFrames()
    {
        // An empty masked frame is two header bytes plus the four-byte mask, 6 in all.
        QCOMPARE(WsFrame::encodeClient(WsFrame::Ping, QByteArray()).size(), 6);
        // The mask bit is 0x80 and the length in the lower seven bits is 0.
        QCOMPARE(quint8(WsFrame::encodeClient(WsFrame::Ping, QByteArray()).at(1)), quint8(0x80));
        // 19 characters repeated 20 times make 380 bytes, so the mask has to follow a 16-bit
        // length rather than the short form.
        const QByteArray payload = QByteArray("hello, masked world").repeated(20);
        QByteArray buffer = WsFrame::encodeClient(WsFrame::Close, payload, false);
        // The plain text must not appear on the wire, which shows that the mask was applied and
        // not merely announced.
        QVERIFY(!buffer.contains(payload));
        const auto decoded = WsFrame::tryDecode(buffer);
        QVERIFY(decoded);
        QCOMPARE(decoded->opcode, WsFrame::Close);
        QCOMPARE(decoded->payload, payload);
        // The frame was encoded with the final flag off, and the decoder must report that rather
        // than assume a complete message.
        QCOMPARE(decoded->fin, false);
        QVERIFY(buffer.isEmpty());
        // Masked and unmasked give the same frame.
        QByteArray plain = WsFrame::encode(WsFrame::Close, payload, false);
        const auto unmasked = WsFrame::tryDecode(plain);
        QCOMPARE(unmasked->payload, decoded->payload);
        QCOMPARE(unmasked->opcode, decoded->opcode);
    }

    void partialBuffersUntouched_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::newRow("one byte") << QByteArray("\x81", 1);
        // The marker 0x7e announces two length bytes and one is there.
        QTest::newRow("16-bit length cut") << QByteArray("\x81\x7e\x00", 3);
        // The marker 0x7f announces eight length bytes and seven are there.
        QTest::newRow("64-bit length cut") << QByteArray("\x81\x7f\x00\x00\x00\x00\x00\x00\x01", 9);
        // 0x82 is the mask bit plus length 2. The mask takes four bytes, but two have arrived.
        QTest::newRow("mask cut") << QByteArray("\x81\x82\x01\x02", 4);
        // The header declares 5 payload bytes and "hell" supplies 4.
        QTest::newRow("payload cut") << QByteArray("\x81\x05hell", 6);
        // Never completes: the reader's buffer limit ends such a client.
        QTest::newRow("declared 2^31") << QByteArray("\x81\x7f\x00\x00\x00\x00\x80\x00\x00\x00", 10)
                                                  + QByteArray(64, 'x');
        // This length sets the top bit and would turn negative as a signed 64-bit number. It must
        // still count as incomplete, not as a small or empty payload.
        QTest::newRow("declared 2^63") << QByteArray("\x81\x7f\x80\x00\x00\x00\x00\x00\x00\x00", 10);
    }

    void partialBuffersUntouched()
    {
        QFETCH(QByteArray, buffer);
        // Decoding runs on a copy so that the row's bytes remain for comparison. A reader appends
        // the next bytes to the same buffer, so an incomplete frame must not lose any.
        QByteArray copy = buffer;
        QVERIFY(!WsFrame::tryDecode(copy));
        QCOMPARE(copy, buffer);
    }

    void decodeLoopEnds()
    {
        // One complete ping is followed by a bare header that declares 2^31 bytes, so the second
        // decode has to report that nothing is ready.
        QByteArray buffer = WsFrame::encode(WsFrame::Ping, "a")
                            + QByteArray("\x81\x7f\x00\x00\x00\x00\x80\x00\x00\x00", 10);
        int frames = 0;
        // The limit of 10 ends the test even if the decoder kept returning frames without
        // consuming input.
        for (int i = 0; i < 10 && WsFrame::tryDecode(buffer); ++i)
            ++frames;
        QCOMPARE(frames, 1);
        // The ten header bytes of the unfinished frame stay in the buffer.
        QCOMPARE(buffer.size(), 10);
    }

    void twoFramesAndRsvBits()
    {
        QByteArray buffer = WsFrame::encode(WsFrame::Text, "one") + WsFrame::encode(WsFrame::Ping, "two");
        const QByteArray second = WsFrame::encode(WsFrame::Ping, "two");
        QCOMPARE(WsFrame::tryDecode(buffer)->payload, QByteArray("one"));
        // One call takes one frame: the bytes of the second must remain exactly as they were
        // encoded.
        QCOMPARE(buffer, second);

        QByteArray rsv = WsFrame::encode(WsFrame::Text, "x");
        // 0x70 covers the three reserved bits between the final bit and the opcode, turning 0x81
        // into 0xf1. The decoder must mask them out, so opcode 1 and the final flag still come
        // through.
        rsv[0] = char(quint8(rsv.at(0)) | 0x70);
        const auto frame = WsFrame::tryDecode(rsv);
        QCOMPARE(frame->opcode, WsFrame::Text);
        QCOMPARE(frame->fin, true);
        QCOMPARE(frame->payload, QByteArray("x"));
    }

    void generateToken()
    {
        const QString a = HostAuth::generateToken();
        QCOMPARE(a.size(), 64);
        // 64 hex digits stand for 32 bytes. Upper-case letters would fail here.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(a).hasMatch());
        QVERIFY(a != HostAuth::generateToken());
    }

    void isAuthorized_data()
    {
        QTest::addColumn<QString>("expected");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<Query>("query");
        QTest::addColumn<bool>("authorized");

        const QByteArray t = kToken.toUtf8();
        // An unset token has to refuse everyone. A plain comparison would find empty equal to
        // empty and let this request in.
        QTest::newRow("empty expected refuses nothing given") << QString() << Headers() << Query() << false;
        QTest::newRow("empty expected refuses any token")
            << QString() << Headers{{"x-vorlix-token", "x"}} << Query() << false;
        QTest::newRow("bearer") << kToken << Headers{{"authorization", "Bearer " + t}} << Query() << true;
        QTest::newRow("lower-case scheme") << kToken << Headers{{"authorization", "bearer " + t}} << Query() << true;
        // A bearer value that is blank after trimming counts as absent, so the next source, the
        // x-vorlix-token header, is asked.
        QTest::newRow("bearer of blanks falls through")
            << kToken << Headers{{"authorization", "Bearer    "}, {"x-vorlix-token", t}} << Query() << true;
        QTest::newRow("basic is passed over")
            << kToken << Headers{{"authorization", "Basic " + t}, {"x-vorlix-token", t}} << Query() << true;
        QTest::newRow("basic alone") << kToken << Headers{{"authorization", "Basic " + t}} << Query() << false;
        // The first source that presents a token decides. A wrong bearer is not rescued by a
        // correct token in the other header.
        QTest::newRow("bearer decides over header")
            << kToken << Headers{{"authorization", "Bearer wrong"}, {"x-vorlix-token", t}} << Query() << false;
        QTest::newRow("blanks around") << kToken << Headers{{"x-vorlix-token", "  " + t + "  "}} << Query() << true;
        // The whole value has to match: 65 characters that begin with the token fail, and so do
        // its first 63 in the next row.
        QTest::newRow("longer") << kToken << Headers{{"x-vorlix-token", t + "0"}} << Query() << false;
        QTest::newRow("shorter") << kToken << Headers{{"x-vorlix-token", t.left(63)}} << Query() << false;
        QTest::newRow("empty presented") << kToken << Headers{{"x-vorlix-token", ""}} << Query() << false;
        QTest::newRow("query") << kToken << Headers() << Query{{"token", kToken}} << true;
        // The same order holds for the query, which is consulted after the headers: a wrong header
        // token refuses a request whose query token is right.
        QTest::newRow("query behind a header")
            << kToken << Headers{{"x-vorlix-token", "wrong"}} << Query{{"token", kToken}} << false;
        QTest::newRow("capital query name") << kToken << Headers() << Query{{"Token", kToken}} << false;
    }

    void isAuthorized()
    {
        QFETCH(QString, expected);
        QFETCH(Headers, headers);
        QFETCH(Query, query);
        QFETCH(bool, authorized);
        QCOMPARE(HostAuth::isAuthorized(expected, headers, query), authorized);
    }

    void parseQuery_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Query>("items");
        QTest::newRow("empty") << QString() << Query();
        QTest::newRow("repeat keeps the last") << "a=1&a=2" << Query{{"a", "2"}};
        // Form decoding would turn the plus into a space. Here it is kept, and a space has to
        // arrive as %20.
        QTest::newRow("plus stays") << "q=a+b" << Query{{"q", "a+b"}};
        QTest::newRow("percent space") << "q=a%20b" << Query{{"q", "a b"}};
        // A name without an equals sign is kept with an empty value, so callers can tell a bare
        // flag from a missing one.
        QTest::newRow("no equals") << "flag&x=1" << Query{{"flag", ""}, {"x", "1"}};
        QTest::newRow("utf-8") << "n=%C3%A9" << Query{{"n", QStringLiteral("é")}};
    }

    void parseQuery()
    {
        QFETCH(QString, text);
        QFETCH(Query, items);
        QCOMPARE(LocalApiServer::parseQuery(text), items);
    }

    void toolResultResponse_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::newRow("202 accepted") << true << 202 << QByteArray("HTTP/1.1 202 Accepted");
        QTest::newRow("200 ok") << true << 200 << QByteArray("HTTP/1.1 200 OK");
        // 409 and 503 are expected with the general phrases of their 4xx and 5xx ranges, while the
        // numeric status passes through unchanged.
        QTest::newRow("409 bad request") << false << 409 << QByteArray("HTTP/1.1 409 Bad Request");
        QTest::newRow("403") << false << 403 << QByteArray("HTTP/1.1 403 Forbidden");
        QTest::newRow("404") << false << 404 << QByteArray("HTTP/1.1 404 Not Found");
        QTest::newRow("408") << false << 408 << QByteArray("HTTP/1.1 408 Request Timeout");
        QTest::newRow("499") << false << 499 << QByteArray("HTTP/1.1 499 Client Closed Request");
        QTest::newRow("503") << false << 503 << QByteArray("HTTP/1.1 503 Internal Server Error");
    }

    void toolResultResponse()
    {
        QFETCH(bool, ok);
        QFETCH(int, status);
        QFETCH(QByteArray, statusLine);
        LocalHttpRequest request;
        request.requestId = QStringLiteral("req-1");
        ToolResult result = ok ? ToolResult::success(QJsonObject{{"n", 1}}, status)
                               : ToolResult::fail(status, QStringLiteral("c"), QStringLiteral("m"));
        const QByteArray response = LocalApiRouteTable::toolResultResponse(result, request);
        // The line break is part of the check, so a longer reason phrase that merely starts with
        // the expected one fails.
        QVERIFY2(response.startsWith(statusLine + "\r\n"), response.constData());
        QVERIFY(headOf(response).contains("\r\nX-Request-Id: req-1\r\n"));
        // A successful body is the tool's data itself, with no envelope. Error bodies are checked
        // in toolErrorBody().
        if (ok)
            QCOMPARE(QJsonDocument::fromJson(bodyOf(response)).object(), QJsonObject({{"n", 1}}));
    }

    void toolErrorBody()
    {
        LocalHttpRequest request;
        request.requestId = QStringLiteral("header-id");
        ToolResult result = ToolResult::fail(404, QStringLiteral("tool_not_found"),
                                             QStringLiteral("Unknown tool: x"));
        // Category and details are emptied explicitly, so this part does not depend on what fail()
        // puts there. Both keys must then be absent from the body rather than present and empty.
        result.error.category.clear();
        result.error.details = QJsonObject();
        result.metadata.lifecycle = ToolLifecycle::Failed;
        result.metadata.durationMs = 7;

        QJsonObject error = QJsonDocument::fromJson(
                                bodyOf(LocalApiRouteTable::toolResultResponse(result, request)))
                                .object()
                                .value("error")
                                .toObject();
        // The result carries no id of its own yet, so the body falls back to the request's.
        QCOMPARE(error.value("request_id").toString(), QStringLiteral("header-id"));
        QVERIFY(!error.contains("category"));
        QVERIFY(!error.contains("details"));
        QCOMPARE(error.value("code").toString(), QStringLiteral("tool_not_found"));
        QCOMPARE(error.value("message").toString(), QStringLiteral("Unknown tool: x"));
        // The QJsonValue is compared directly because toBool() would also give false for a missing
        // key.
        QCOMPARE(error.value("retryable"), QJsonValue(false));
        QCOMPARE(error.value("lifecycle").toString(), QStringLiteral("failed"));
        QCOMPARE(error.value("duration_ms").toInt(), 7);

        // The body names the call's own id, the header always the request's.
        result.metadata.requestId = QStringLiteral("body-id");
        result.error.category = QStringLiteral("not_found");
        result.error.details = QJsonObject{{"k", "v"}};
        const QByteArray response = LocalApiRouteTable::toolResultResponse(result, request);
        error = QJsonDocument::fromJson(bodyOf(response)).object().value("error").toObject();
        QCOMPARE(error.value("request_id").toString(), QStringLiteral("body-id"));
        QCOMPARE(error.value("category").toString(), QStringLiteral("not_found"));
        QCOMPARE(error.value("details").toObject(), QJsonObject({{"k", "v"}}));
        // After the result gets its own id, body and header differ on purpose: "body-id" in one
        // and "header-id" in the other.
        QVERIFY(headOf(response).contains("\r\nX-Request-Id: header-id\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestLocalApiWire)
#include "tst_localapi_wire.moc"
