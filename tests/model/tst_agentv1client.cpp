/*
 * Pins the wire format of the agent messages. Small messages are compared byte for byte with
 * hand-written hex, one table row each. The larger run request holds a fresh message id on each
 * call, so it is parsed back into fields and checked level by level with the helpers at the top. A
 * last test swaps the ids of two such requests to show that the remaining bytes are identical.
 */
#include "model/AgentV1Codec.h"
#include "model/ProtoWire.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so the blanks between byte pairs
// are just for reading.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Keeps the order of the parsed list and any repeats, so a comparison checks field order as well
// as presence.
QList<int> numbersOf(const QList<ProtoField> &fields)
{
    QList<int> out;
    for (const ProtoField &f : fields)
        out << f.fieldNumber;
    return out;
}

// Walks down three nested messages: field 2 of the request, field 1 of that, then field 1 again.
// The result is the field list of the innermost one.
QList<ProtoField> userMessageOf(const QByteArray &runRequest)
{
    const QList<ProtoField> top = ProtoWire::parseFields(runRequest);
    const QList<ProtoField> action = ProtoWire::parseFields(ProtoWire::fieldBytes(top, 2));
    const QList<ProtoField> userAction = ProtoWire::parseFields(ProtoWire::fieldBytes(action, 1));
    return ProtoWire::parseFields(ProtoWire::fieldBytes(userAction, 1));
}

// Gives "number=text" for each field inside field 3 of the request, for example "1=gpt-x".
QStringList modelNamesOf(const QByteArray &runRequest)
{
    const QList<ProtoField> top = ProtoWire::parseFields(runRequest);
    QStringList out;
    for (const ProtoField &f : ProtoWire::parseFields(ProtoWire::fieldBytes(top, 3)))
        out << QStringLiteral("%1=%2").arg(f.fieldNumber).arg(QString::fromUtf8(f.bytes));
    return out;
}

} // namespace

class TestAgentV1Client : public QObject
{
    Q_OBJECT
private slots:
    // To read the expected bytes: a key is the field number times 8 plus the wire type, where 0 is
    // a varint and 2 a length-prefixed value. So 08 is field 1 as a number, 0a is field 1 with a
    // length, and 12 is field 2 with a length.
    void encoders_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QByteArray>("expected");
        using C = AgentV1Codec;
        const QByteArray heartbeat = C::encodeAgentClientHeartbeat();

        // Five bytes precede the message: a zero flag byte and the length as four big-endian
        // bytes, here 3. The message itself is field 1 holding "r" (72).
        QTest::newRow("run sse body") << C::encodeRunSseBody("r") << hex("00 00 00 00 03 0a 01 72");
        QTest::newRow("request id") << C::encodeBidiRequestId("ab") << hex("0a 02 61 62");
        QTest::newRow("heartbeat") << heartbeat << hex("3a 00");
        // The payload travels as hex text, not raw bytes: the two bytes 3a 00 become the four
        // characters "3a00", hence length 04. The sequence number 0 is still written, as 18 00.
        QTest::newRow("bidi append of heartbeat")
            << C::encodeBidiAppend("r", 0, heartbeat)
            << (hex("0a 04") + "3a00" + hex("12 03 0a 01 72 18 00"));
        QTest::newRow("bidi append hex is lower case")
            << C::encodeBidiAppend("r", 5, hex("ab cd"))
            << (hex("0a 04") + "abcd" + hex("12 03 0a 01 72 18 05"));
        // The value is sign-extended to 64 bits before the varint is built, so -3 takes ten bytes.
        // The empty request id and payload are written with length 0.
        QTest::newRow("bidi append negative seqno keeps its sign")
            << C::encodeBidiAppend("", -3, QByteArray())
            << hex("0a 00 12 02 0a 00 18 fd ff ff ff ff ff ff ff ff 01");
        QTest::newRow("client run request") << C::encodeAgentClientRunRequest(hex("0a 00"))
                                            << hex("0a 02 0a 00");
        QTest::newRow("client exec") << C::encodeAgentClientExec(hex("08 01")) << hex("12 02 08 01");
        QTest::newRow("kv get empty") << C::encodeAgentClientKv(5, "get", QByteArray())
                                      << hex("1a 04 08 05 12 00");
        QTest::newRow("kv get with blob")
            << C::encodeAgentClientKv(5, "get", "v") << hex("1a 07 08 05 12 03 0a 01 76");
        // The kind is compared with case: "GET" does not count as "get" and gives field 3 (1a)
        // instead of field 2 (12).
        QTest::newRow("kv GET is a set answer") << C::encodeAgentClientKv(5, "GET", QByteArray())
                                                << hex("1a 04 08 05 1a 00");
        QTest::newRow("kv set ignores value") << C::encodeAgentClientKv(5, "set", "v")
                                              << hex("1a 04 08 05 1a 00");
        QTest::newRow("interaction no question")
            << C::encodeAgentClientInteractionResponse(9, 0) << hex("32 06 08 09 12 02 0a 00");
        QTest::newRow("interaction negative variant")
            << C::encodeAgentClientInteractionResponse(9, -4) << hex("32 06 08 09 12 02 0a 00");
        // The lengths nest outwards from the 9 characters of the text: 9 + 2 = 0b, 11 + 2 = 0d, 13
        // + 2 = 0f. With the key and length of that field and the two id bytes 08 09, the whole is
        // 19, or 13 in hex.
        QTest::newRow("interaction auto-skip")
            << C::encodeAgentClientInteractionResponse(9, 3)
            << (hex("32 13 08 09 1a 0f 0a 0d 1a 0b 0a 09") + "auto-skip");
        QTest::newRow("interaction 7 declined")
            << C::encodeAgentClientInteractionResponse(9, 7) << hex("32 06 08 09 3a 02 12 00");
        QTest::newRow("interaction 12 declined")
            << C::encodeAgentClientInteractionResponse(9, 12) << hex("32 06 08 09 62 02 12 00");
        // Shares outer field 2 with the rows for 0 and -4. The inner key tells them apart: 12
        // here, 0a there.
        QTest::newRow("interaction 2 declined")
            << C::encodeAgentClientInteractionResponse(9, 2) << hex("32 06 08 09 12 02 12 00");
        // From field 16 on a key needs two bytes: 16 * 8 + 2 = 130, written as 82 01. The
        // enclosing length must grow with it, from 06 to 07.
        QTest::newRow("interaction 16 declined, two-byte key")
            << C::encodeAgentClientInteractionResponse(9, 16) << hex("32 07 08 09 82 01 02 12 00");
        // The first argument is the number of the answer field: 41 * 8 + 2 = 330, which as a
        // varint is ca 02. The false value is written out as 08 00, although proto3 encoders
        // commonly omit defaults.
        QTest::newRow("allowlist not allowed") << C::encodeAllowlistAnswer(41, 7, "e", false)
                                               << hex("08 07 7a 01 65 ca 02 02 08 00");
        QTest::newRow("allowlist allowed") << C::encodeAllowlistAnswer(41, 7, "e", true)
                                           << hex("08 07 7a 01 65 ca 02 02 08 01");
        QTest::newRow("allowlist true mcp") << C::encodeAllowlistTrue(42, 7, "e")
                                            << hex("08 07 7a 01 65 d2 02 02 08 01");
        QTest::newRow("allowlist empty id and seq 0") << C::encodeAllowlistTrue(43, 0, "")
                                                      << hex("08 00 7a 00 da 02 02 08 01");
    }

    void encoders()
    {
        QFETCH(QByteArray, encoded);
        QFETCH(QByteArray, expected);
        // Comparing spaced hex text makes a mismatch readable in the test output.
        QCOMPARE(encoded.toHex(' '), expected.toHex(' '));
    }

    void runRequestLayout()
    {
        const QByteArray history = "VRLXHIST1[{\"content\":\"A\",\"role\":\"user\"}]";
        // The accented letter checks that the prompt is encoded as UTF-8, and the blanks around
        // the model name check that it is trimmed.
        const QByteArray rr = AgentV1Codec::encodeAgentRunRequest(
            QStringLiteral("fix é"), QStringLiteral(" gpt-x "), QStringLiteral("conv"),
            QStringLiteral("run"), history);
        const QList<ProtoField> top = ProtoWire::parseFields(rr);
        QCOMPARE(numbersOf(top), (QList<int>{1, 2, 3, 5, 25}));
        QCOMPARE(ProtoWire::fieldBytes(top, 1), history);
        QCOMPARE(ProtoWire::fieldString(top, 5), QStringLiteral("conv"));
        QCOMPARE(ProtoWire::fieldString(top, 25), QStringLiteral("run"));

        const QList<ProtoField> user = userMessageOf(rr);
        QCOMPARE(numbersOf(user), (QList<int>{1, 2, 4}));
        QCOMPARE(ProtoWire::fieldString(user, 1), QStringLiteral("fix é"));
        static const QRegularExpression uuid(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
        QVERIFY(uuid.match(ProtoWire::fieldString(user, 2)).hasMatch());
        QCOMPARE(ProtoWire::fieldInt(user, 4, 0), qint64(1));

        // The one trimmed name is repeated in four fields of the model message; field 2 is absent.
        QCOMPARE(modelNamesOf(rr), (QStringList{"1=gpt-x", "3=gpt-x", "4=gpt-x", "5=gpt-x"}));
    }

    void runRequestWithoutHistoryOrIds()
    {
        const QByteArray rr = AgentV1Codec::encodeAgentRunRequest(
            QStringLiteral("hi"), QStringLiteral("   "), QString(), QString(), QByteArray());
        // Empty history still produces field 1 with length 0, whereas the empty conversation and
        // run ids drop fields 5 and 25 altogether. A model name of blanks alone is replaced by a
        // default.
        QVERIFY(rr.startsWith(hex("0a 00")));
        QCOMPARE(numbersOf(ProtoWire::parseFields(rr)), (QList<int>{1, 2, 3}));
        QCOMPARE(modelNamesOf(rr), (QStringList{"1=vorlix-agent-2.5", "3=vorlix-agent-2.5",
                                                "4=vorlix-agent-2.5", "5=vorlix-agent-2.5"}));
    }

    void runRequestsDifferOnlyInMessageId()
    {
        auto build = [] {
            return AgentV1Codec::encodeAgentRunRequest(QStringLiteral("u"), QStringLiteral("m"),
                                                       QStringLiteral("c"), QStringLiteral("r"),
                                                       "VRLXHIST1[]");
        };
        const QByteArray a = build();
        const QByteArray b = build();
        const QByteArray idA = ProtoWire::fieldBytes(userMessageOf(a), 2);
        const QByteArray idB = ProtoWire::fieldBytes(userMessageOf(b), 2);
        QCOMPARE(idA.size(), 36);
        QVERIFY(idA != idB);
        // Both ids have 36 characters, so putting one in place of the other leaves the enclosing
        // length prefixes correct. Equality then shows that nothing else varies between calls.
        QByteArray sameId = b;
        sameId.replace(idB, idA);
        QCOMPARE(sameId, a);
    }
};

QTEST_GUILESS_MAIN(TestAgentV1Client)
#include "tst_agentv1client.moc"
