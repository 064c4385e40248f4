/*
 * Checks how Connect envelopes are built and taken off a receive buffer, and how error text is
 * drawn from trailers, plain JSON bodies and cut-off streams. An envelope is a flag byte, a
 * four-byte big-endian length and the payload. Popping returns the number of bytes removed, 0 when
 * more data is needed, or -1 on an error, and in the last two cases the buffer stays as it was.
 * Most tests read their rows from a matching _data function; two others feed one buffer in steps
 * to follow its state between calls.
 */
#include "model/ConnectFraming.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace {

// fromHex skips the spaces, so the bytes in the tables can be written in readable groups.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Builds envelopes with flag bytes that encode does not produce through its bool, such as 0x01 and
// 0x03. Only the first byte is replaced, so the length written by encode still fits the payload.
QByteArray envelope(int flags, const QByteArray &payload)
{
    QByteArray out = ConnectFraming::encode(payload, false);
    out[0] = char(flags);
    return out;
}

// Preset values for the outputs of tryPop. They tell an output that was not written from one that
// was written as empty, which matters for an empty envelope.
const QByteArray kSentinelPayload("untouched");
const QString kSentinelError = QStringLiteral("untouched");
// The end flag is a bool with no spare value for "not written", so the table holds it as an int
// with this third state.
constexpr int kUntouched = -1;

} // namespace

class TestConnectFraming : public QObject
{
    Q_OBJECT
private slots:
    void encode_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("endStream");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QByteArray() << false << hex("00 00 00 00 00");
        // The end of the stream is marked by 0x02 in the flag byte; the length and payload keep
        // the same layout.
        QTest::newRow("end of stream") << hex("0a 01 78") << true << hex("02 00 00 00 03 0a 01 78");
        // 300 is 0x012c, so the length bytes are 00 00 01 2c. A length below 256 would not show
        // whether the two low bytes are in the right order.
        QTest::newRow("length big-endian")
            << QByteArray(300, 'a') << false << (hex("00 00 00 01 2c") + QByteArray(300, 'a'));
    }

    void encode()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, endStream);
        QFETCH(QByteArray, expected);
        // Compared as spaced hex so that a failure prints readable bytes.
        QCOMPARE(ConnectFraming::encode(payload, endStream).toHex(' '), expected.toHex(' '));
    }

    // A negative result covers both bad framing and a JSON body sent in place of envelopes. An
    // error reported in a trailer is different: the envelope is still consumed, and the result is
    // its positive size with the error text filled in.
    void tryPop_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<qint64>("result");
        QTest::addColumn<QByteArray>("payload"); // kSentinelPayload: not written
        QTest::addColumn<int>("endStream"); // kUntouched, 0 or 1
        QTest::addColumn<QString>("error"); // kSentinelError: not written
        QTest::addColumn<QByteArray>("remaining");

        // The trailer is 10 + 300 + 2 = 312 bytes, longer than the 240 that the error text keeps,
        // while the result still counts the full 5 + 312.
        const QByteArray longTrailer = "{\"error\":\"" + QByteArray(300, 'x') + "\"}";
        // The leading newline is 0x0a, which as a flag byte would be invalid. The rows using this
        // body show that JSON is recognised before the flags are judged.
        const QByteArray jsonBody = "\n{\"error\":{\"code\":\"unavailable\",\"message\":\"down\"}}";

        QTest::newRow("empty") << QByteArray() << qint64(0) << kSentinelPayload << kUntouched
                               << kSentinelError << QByteArray();
        QTest::newRow("four zero bytes") << hex("00 00 00 00") << qint64(0) << kSentinelPayload
                                         << kUntouched << kSentinelError << hex("00 00 00 00");
        // Even impossible flags are not reported until the five header bytes are there, so this
        // row waits just like the four zero bytes above.
        QTest::newRow("four bad bytes") << hex("ff ff ff ff") << qint64(0) << kSentinelPayload
                                        << kUntouched << kSentinelError << hex("ff ff ff ff");
        // A complete envelope with no payload returns 5, not 0, so it cannot be mistaken for
        // waiting. The payload output is written as empty.
        QTest::newRow("empty envelope") << hex("00 00 00 00 00") << qint64(5) << QByteArray() << 0
                                        << kSentinelError << QByteArray();
        // Consumes 5 + 3 = 8 bytes and leaves the two that belong to the next envelope.
        QTest::newRow("envelope then more")
            << hex("00 00 00 00 03 0a 01 78 00 00") << qint64(8) << hex("0a 01 78") << 0
            << kSentinelError << hex("00 00");
        QTest::newRow("payload incomplete")
            << hex("00 00 00 00 03 0a 01") << qint64(0) << kSentinelPayload << kUntouched
            << kSentinelError << hex("00 00 00 00 03 0a 01");
        // The length is 4294967295, which would be -1 as a signed 32-bit number and would overflow
        // when the header size is added in 32 bits. It has to count as a payload that has not
        // arrived yet.
        QTest::newRow("huge length waits")
            << hex("00 ff ff ff ff 01 02") << qint64(0) << kSentinelPayload << kUntouched
            << kSentinelError << hex("00 ff ff ff ff 01 02");
        // The letter H is 0x48, so a plain HTTP reply fails on its first byte. The message shows
        // the start of the buffer in hex, here all 12 bytes.
        QTest::newRow("plain http status")
            << QByteArray("HTTP/1.1 502") << qint64(-1) << kSentinelPayload << kUntouched
            << QStringLiteral(
                   "Invalid Connect frame flags 0x48 header=48 54 54 50 2f 31 2e 31 20 35 30 32")
            << QByteArray("HTTP/1.1 502");
        QTest::newRow("flags 4") << hex("04 00 00 00 00") << qint64(-1) << kSentinelPayload
                                 << kUntouched
                                 << QStringLiteral("Invalid Connect frame flags 0x04 header=04 00 00 00 00")
                                 << hex("04 00 00 00 00");
        // The payload comes out exactly as received, with the flag bit 0x01 neither reported nor
        // acted on.
        QTest::newRow("compressed flag passes payload on")
            << envelope(0x01, hex("0a 01 78")) << qint64(8) << hex("0a 01 78") << 0
            << kSentinelError << QByteArray();
        // A trailer's content is not handed out as payload: the payload is written as empty, the
        // end flag is set, and the error stays unwritten because {} holds none.
        QTest::newRow("empty trailer")
            << ConnectFraming::encode("{}", true) << qint64(7) << QByteArray() << 1
            << kSentinelError << QByteArray();
        // The key is found although it starts with a capital, and the error is the whole trailer
        // text, not just "boom". The result is 5 + 16 = 21.
        QTest::newRow("trailer with Error")
            << ConnectFraming::encode("{\"Error\":\"boom\"}", true) << qint64(21) << QByteArray()
            << 1 << QStringLiteral("{\"Error\":\"boom\"}") << QByteArray();
        QTest::newRow("trailer error cut to 240")
            << ConnectFraming::encode(longTrailer, true) << qint64(5 + longTrailer.size())
            << QByteArray() << 1 << QString::fromLatin1(longTrailer.left(240)) << QByteArray();
        // Flags 0x03 combine 0x01 and 0x02. The trailer is still searched for the word although it
        // is not JSON.
        QTest::newRow("compressed trailer")
            << envelope(0x03, "ERROR here") << qint64(15) << QByteArray() << 1
            << QStringLiteral("ERROR here") << QByteArray();
        // The JSON is not closed yet, so the result is 0 and the error is not written until the
        // whole body can be parsed.
        QTest::newRow("json body arriving") << jsonBody.left(20) << qint64(0) << kSentinelPayload
                                            << kUntouched << kSentinelError << jsonBody.left(20);
        QTest::newRow("json body complete")
            << jsonBody << qint64(-1) << kSentinelPayload << kUntouched
            << QStringLiteral("unavailable: down") << jsonBody;
        // An array has no keys to take an error from, so its text is reported without the leading
        // space.
        QTest::newRow("json array body")
            << QByteArray(" [1,2]") << qint64(-1) << kSentinelPayload << kUntouched
            << QStringLiteral("[1,2]") << QByteArray(" [1,2]");
    }

    void tryPop()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(qint64, result);
        QFETCH(QByteArray, payload);
        QFETCH(int, endStream);
        QFETCH(QString, error);
        QFETCH(QByteArray, remaining);

        // Twice, with the flag preset to either value, to see whether it was written.
        for (const bool preset : {false, true}) {
            // tryPop removes what it consumes, so each pass needs its own copy of the row's
            // buffer.
            QByteArray buf = buffer;
            QByteArray gotPayload = kSentinelPayload;
            bool gotEnd = preset;
            QString gotError = kSentinelError;
            QCOMPARE(ConnectFraming::tryPop(buf, &gotPayload, &gotEnd, &gotError), result);
            QCOMPARE(gotPayload.toHex(' '), payload.toHex(' '));
            // Equality with the preset in both passes is possible only if the flag was left alone,
            // because a written value would differ from one of them.
            if (endStream == kUntouched)
                QCOMPARE(gotEnd, preset);
            else
                QCOMPARE(gotEnd, endStream == 1);
            QCOMPARE(gotError, error);
            QCOMPARE(buf.toHex(' '), remaining.toHex(' '));
        }

        // No outputs asked for: same result and same buffer.
        QByteArray buf = buffer;
        QCOMPARE(ConnectFraming::tryPop(buf), result);
        QCOMPARE(buf.toHex(' '), remaining.toHex(' '));
    }

    // The buffer starts with 8 + 205 + 4 bytes: two whole envelopes and less than a header of the
    // third. Each pop must take exactly one envelope and leave the rest in place for the next
    // call.
    void twoAndAHalfEnvelopes()
    {
        const QByteArray first = ConnectFraming::encode(hex("0a 01 61"), false);
        const QByteArray second = ConnectFraming::encode(QByteArray(200, 'b'), false);
        const QByteArray third = ConnectFraming::encode(hex("0a 03 63 63 63"), false);
        QByteArray buffer = first + second + third.left(4);

        QByteArray payload;
        QCOMPARE(ConnectFraming::tryPop(buffer, &payload), qint64(first.size()));
        QCOMPARE(payload, hex("0a 01 61"));
        QCOMPARE(ConnectFraming::tryPop(buffer, &payload), qint64(second.size()));
        QCOMPARE(payload, QByteArray(200, 'b'));
        QCOMPARE(ConnectFraming::tryPop(buffer, &payload), qint64(0));
        QCOMPARE(buffer, third.left(4));

        // The rest of the third arrives.
        buffer += third.mid(4);
        // The full 10 bytes are counted, although they arrived in two parts, because the waiting
        // call left the first four in the buffer.
        QCOMPARE(ConnectFraming::tryPop(buffer, &payload), qint64(third.size()));
        QCOMPARE(payload, hex("0a 03 63 63 63"));
        QVERIFY(buffer.isEmpty());
    }

    // Feeds the body one byte at a time. From the fifth byte on there is enough for an envelope
    // header, and the newline in front would be a bad flag byte, yet the result must stay 0 until
    // the closing brace.
    void jsonBodyCompletesLater()
    {
        const QByteArray body = "\n{\"detail\":\"quota exceeded\"}";
        QByteArray buffer;
        for (qsizetype i = 0; i < body.size(); ++i) {
            buffer.append(body.at(i));
            // Declared inside the loop, so an empty string after a waiting call shows that this
            // call wrote no error.
            QString error;
            const qint64 r = ConnectFraming::tryPop(buffer, nullptr, nullptr, &error);
            if (i + 1 < body.size()) {
                QCOMPARE(r, qint64(0));
                QVERIFY(error.isEmpty());
            } else {
                QCOMPARE(r, qint64(-1));
                QCOMPARE(error, QStringLiteral("quota exceeded"));
            }
            // The body is not consumed even when it is complete and reported, so the caller still
            // holds all of it.
            QCOMPARE(buffer, body.left(i + 1));
        }
    }

    // The first byte that is not whitespace decides. In the envelope row 7b is an opening brace,
    // but the zero flag byte comes before it, so the buffer is not taken for JSON.
    void looksLikeHttpJson_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<bool>("expected");
        QTest::newRow("object") << QByteArray("{") << true;
        QTest::newRow("array after whitespace") << QByteArray(" \t\r\n[") << true;
        QTest::newRow("envelope") << hex("00 7b") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("whitespace only") << QByteArray(" \n") << false;
        QTest::newRow("text") << QByteArray("x{") << false;
    }

    void looksLikeHttpJson()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(bool, expected);
        QCOMPARE(ConnectFraming::looksLikeHttpJson(buffer), expected);
    }

    // The rows fix the order of lookup: detail first, then error, then the whole document in
    // compact form. A detail that is a number or an empty string is passed over, as in
    // {"detail":5,"error":"s"}, which gives "s".
    void httpJsonError_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");

        const QString e = QStringLiteral("é");
        // The letter é is one character but two bytes in UTF-8, so these two bodies show whether a
        // cut at 240 counts characters or bytes.
        QByteArray longObject = "{\"x\":\"" + e.repeated(300).toUtf8() + "\"}";
        QByteArray longArray = "[\"" + e.repeated(300).toUtf8() + "\"]";

        QTest::newRow("detail number, error string")
            << QByteArray(R"({"detail":5,"error":"s"})") << QStringLiteral("s");
        QTest::newRow("detail object with message")
            << QByteArray(R"({"detail":{"message":"m"},"error":"s"})") << QStringLiteral("m");
        QTest::newRow("detail object with code and message")
            << QByteArray(R"({"detail":{"code":"c","message":"m"}})") << QStringLiteral("c: m");
        QTest::newRow("detail object with code") << QByteArray(R"({"detail":{"code":"c"}})")
                                                 << QStringLiteral("c");
        QTest::newRow("detail object with neither")
            << QByteArray(R"({"detail":{"z":1,"a":true}})") << QStringLiteral(R"({"a":true,"z":1})");
        // A code that is not a string is ignored, so the text is "m" and not "7: m".
        QTest::newRow("detail non-string code")
            << QByteArray(R"({"detail":{"code":7,"message":"m"}})") << QStringLiteral("m");
        QTest::newRow("detail string") << QByteArray(R"({"detail":"d","error":"s"})")
                                       << QStringLiteral("d");
        QTest::newRow("detail empty string falls to error")
            << QByteArray(R"({"detail":"","error":"s"})") << QStringLiteral("s");
        QTest::newRow("detail array") << QByteArray(R"({"detail":[ 1, "a" ]})")
                                      << QStringLiteral(R"([1,"a"])");
        QTest::newRow("error object")
            << QByteArray(R"({"error":{"code":"unauthenticated","message":"no"}})")
            << QStringLiteral("unauthenticated: no");
        // An empty error string is returned as it is, whereas a number or an array under error
        // falls back to the whole document.
        QTest::newRow("error empty string") << QByteArray(R"({"error":""})") << QString();
        QTest::newRow("error number gives document")
            << QByteArray(R"({"error":3, "b":null})") << QStringLiteral(R"({"b":null,"error":3})");
        QTest::newRow("error array gives document")
            << QByteArray(R"({"error":[1]})") << QStringLiteral(R"({"error":[1]})");
        QTest::newRow("neither key, keys sorted")
            << QByteArray("\r\n {\"b\": 1, \"a\": \"x\"}") << QStringLiteral(R"({"a":"x","b":1})");
        // Parsed objects are cut as text: 6 characters of prefix and 234 letters make 240.
        QTest::newRow("compact json cut to 240 characters")
            << longObject << (QStringLiteral("{\"x\":\"") + e.repeated(300)).left(240);
        // Arrays are cut as raw bytes: 2 bytes of prefix and 119 letters of two bytes make 240, so
        // the cut does not split a letter.
        QTest::newRow("array cut to 240 bytes")
            << longArray << QString::fromUtf8(longArray.left(240));
        QTest::newRow("array raw after whitespace") << QByteArray("\n [ 1 , 2 ]")
                                                    << QStringLiteral("[ 1 , 2 ]");
        // Text that cannot be parsed is still reported, without its leading whitespace.
        QTest::newRow("not json") << QByteArray("  {oops") << QStringLiteral("{oops");
    }

    void httpJsonError()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(ConnectFraming::httpJsonError(body), expected);
    }

    // Strings come through unchanged, and objects and arrays as compact JSON, even an empty
    // object. Null, missing, bool and number give an empty string, which lets a caller treat them
    // as no detail.
    void stringifyJsonDetail_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("string") << QJsonValue("s") << QStringLiteral("s");
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QString();
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QString();
        QTest::newRow("bool") << QJsonValue(true) << QString();
        QTest::newRow("number") << QJsonValue(5) << QString();
        QTest::newRow("empty object") << QJsonValue(QJsonObject()) << QStringLiteral("{}");
        QTest::newRow("array") << QJsonValue(QJsonArray{1, "x"}) << QStringLiteral(R"([1,"x"])");
    }

    void stringifyJsonDetail()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, expected);
        QCOMPARE(ConnectFraming::stringifyJsonDetail(value), expected);
    }

    // Describes what is left in the buffer when a stream ends early. The received count leaves out
    // the five header bytes: the first row has 15 bytes, promises 0x0100 = 256 and reports 10.
    void incompleteError_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("promised 256")
            << (hex("00 00 00 01 00") + QByteArray(10, 'x'))
            << QStringLiteral("protocol error: promised 256 bytes in enveloped message, got 10 bytes");
        // The length must be printed as unsigned; a signed 32-bit value would show -1.
        QTest::newRow("largest length")
            << hex("00 ff ff ff ff 01")
            << QStringLiteral(
                   "protocol error: promised 4294967295 bytes in enveloped message, got 1 bytes");
        QTest::newRow("header only")
            << hex("00 00 00 00 09")
            << QStringLiteral("protocol error: promised 9 bytes in enveloped message, got 0 bytes");
        // With fewer than five bytes the length is unknown, so the message names no sizes.
        QTest::newRow("three bytes") << hex("00 00 00")
                                     << QStringLiteral("protocol error: incomplete envelope");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("protocol error: incomplete envelope");
        // A JSON body takes precedence over the envelope messages and gives its own error, or its
        // raw text if it is cut off.
        QTest::newRow("json body") << QByteArray(" {\"error\":\"late\"}") << QStringLiteral("late");
        QTest::newRow("half json body") << QByteArray("{\"error\":") << QStringLiteral("{\"error\":");
    }

    void incompleteError()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(QString, expected);
        QCOMPARE(ConnectFraming::incompleteError(buffer), expected);
    }

    void headerPreview_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<QString>("expected");
        QByteArray twenty;
        // The values run from f0 to ff and then start again at f0 for the last four. All are above
        // 0x7f, so a sign-extended char would show up in the hex.
        for (int i = 0; i < 20; ++i)
            twenty.append(char(0xf0 + (i % 16)));
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("three") << hex("00 0a ff") << QStringLiteral("00 0a ff");
        QTest::newRow("twenty shows sixteen")
            << twenty << QStringLiteral("f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff");
    }

    void headerPreview()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(QString, expected);
        const QString preview = ConnectFraming::headerPreview(buffer);
        QCOMPARE(preview, expected);
        // Sixteen bytes take 32 hex digits and 15 spaces between them, 47 characters in all, with
        // no space at the end.
        if (buffer.size() >= 16)
            QCOMPARE(preview.size(), 47);
    }
};

// The tests need only a QCoreApplication, not a display. The moc output must follow the class
// because Q_OBJECT is used in a .cpp.
QTEST_GUILESS_MAIN(TestConnectFraming)
#include "tst_connectframing.moc"
