#include "model/ProtoWire.h"

#include <QRandomGenerator>
#include <QTest>

#include <limits>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// "number/wireType/value": value is the varint or fixed64 in decimal, the bytes in
// hex, or "-" for fixed32, which keeps no value.
QString describe(const ProtoField &f)
{
    QString value;
    switch (f.wireType) {
    case 0:
        value = QString::number(f.varint);
        break;
    case 1:
        value = QString::number(f.fixed64);
        break;
    case 2:
        value = QString::fromLatin1(f.bytes.toHex());
        break;
    default:
        value = QStringLiteral("-");
        break;
    }
    return QStringLiteral("%1/%2/%3").arg(f.fieldNumber).arg(f.wireType).arg(value);
}

QStringList describe(const QList<ProtoField> &fields)
{
    QStringList out;
    for (const ProtoField &f : fields)
        out << describe(f);
    return out;
}

QByteArray fixed64Field(int field, quint64 value)
{
    QByteArray out = ProtoWire::encodeKey(field, ProtoWire::Fixed64);
    for (int i = 0; i < 8; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
    return out;
}

QByteArray fixed32Field(int field, quint32 value)
{
    QByteArray out = ProtoWire::encodeKey(field, ProtoWire::Fixed32);
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
    return out;
}

} // namespace

class TestProtoWire : public QObject
{
    Q_OBJECT
private slots:
    void encoders_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QByteArray>("expected");
        const quint64 max = std::numeric_limits<quint64>::max();
        QTest::newRow("varint 0") << ProtoWire::encodeVarint(0) << hex("00");
        QTest::newRow("varint 1") << ProtoWire::encodeVarint(1) << hex("01");
        QTest::newRow("varint 127") << ProtoWire::encodeVarint(127) << hex("7f");
        QTest::newRow("varint 128") << ProtoWire::encodeVarint(128) << hex("80 01");
        QTest::newRow("varint 300") << ProtoWire::encodeVarint(300) << hex("ac 02");
        QTest::newRow("varint 2^63") << ProtoWire::encodeVarint(quint64(1) << 63)
                                     << hex("80 80 80 80 80 80 80 80 80 01");
        QTest::newRow("varint 2^64-1")
            << ProtoWire::encodeVarint(max) << hex("ff ff ff ff ff ff ff ff ff 01");
        QTest::newRow("key 1 varint") << ProtoWire::encodeKey(1, 0) << hex("08");
        QTest::newRow("key 25 bytes") << ProtoWire::encodeKey(25, 2) << hex("ca 01");
        QTest::newRow("key wire type masked") << ProtoWire::encodeKey(1, 8 + 2) << hex("0a");
        QTest::newRow("key largest field")
            << ProtoWire::encodeKey(536870911, 0) << hex("f8 ff ff ff 0f");
        QTest::newRow("int64 negative")
            << ProtoWire::encodeInt64(3, -5) << hex("18 fb ff ff ff ff ff ff ff ff 01");
        QTest::newRow("int64 minus one")
            << ProtoWire::encodeInt64(3, -1) << hex("18 ff ff ff ff ff ff ff ff ff 01");
        QTest::newRow("int64 min") << ProtoWire::encodeInt64(3, std::numeric_limits<qint64>::min())
                                   << hex("18 80 80 80 80 80 80 80 80 80 01");
        QTest::newRow("int64 zero written") << ProtoWire::encodeInt64(3, 0) << hex("18 00");
        QTest::newRow("int64 150") << ProtoWire::encodeInt64(1, 150) << hex("08 96 01");
        QTest::newRow("int64 max") << ProtoWire::encodeInt64(1, std::numeric_limits<qint64>::max())
                                   << hex("08 ff ff ff ff ff ff ff ff 7f");
        QTest::newRow("bool false") << ProtoWire::encodeBool(1, false) << hex("08 00");
        QTest::newRow("bool true") << ProtoWire::encodeBool(1, true) << hex("08 01");
        QTest::newRow("string empty") << ProtoWire::encodeString(2, QString()) << hex("12 00");
        QTest::newRow("string utf8")
            << ProtoWire::encodeString(2, QStringLiteral("é€")) << hex("12 05 c3 a9 e2 82 ac");
        QTest::newRow("message empty") << ProtoWire::encodeMessage(7, QByteArray()) << hex("3a 00");
        QTest::newRow("bytes") << ProtoWire::encodeBytes(1, hex("00 ff")) << hex("0a 02 00 ff");
        QTest::newRow("bytes 200 long")
            << ProtoWire::encodeBytes(1, QByteArray(200, 'x')).left(3) << hex("0a c8 01");
    }

    void encoders()
    {
        QFETCH(QByteArray, encoded);
        QFETCH(QByteArray, expected);
        QCOMPARE(encoded.toHex(' '), expected.toHex(' '));
    }

    void parseFields_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("status");
        const int done = ProtoWire::Complete;
        const int cut = ProtoWire::Truncated;
        const int refused = ProtoWire::Refused;
        QTest::newRow("empty") << QByteArray() << QStringList{} << done;
        QTest::newRow("varint 150") << hex("08 96 01") << QStringList{"1/0/150"} << done;
        QTest::newRow("length beyond end") << hex("08 01 12 05 61 62") << QStringList{"1/0/1"} << cut;
        QTest::newRow("group skipped, later fields kept")
            << hex("08 01 0b 10 02 0c 18 03") << QStringList{"1/0/1", "3/0/3"} << done;
        QTest::newRow("nested groups skipped")
            << hex("0b 13 10 01 14 1b 1c 0c 18 03") << QStringList{"3/0/3"} << done;
        QTest::newRow("group holding every wire type")
            << hex("0b 12 02 0c 0c 19 01 02 03 04 05 06 07 08 25 01 02 03 04 10 ff 01 0c 18 03")
            << QStringList{"3/0/3"} << done;
        QTest::newRow("group of a large field number")
            << (ProtoWire::encodeKey(ProtoWire::kMaxFieldNumber, 3) + hex("08 01")
                + ProtoWire::encodeKey(ProtoWire::kMaxFieldNumber, 4) + hex("10 02"))
            << QStringList{"2/0/2"} << done;
        QTest::newRow("group left open is a cut") << hex("08 01 0b 10 02") << QStringList{"1/0/1"}
                                                  << cut;
        QTest::newRow("group with a cut value") << hex("08 01 0b 12 05 61") << QStringList{"1/0/1"}
                                                << cut;
        QTest::newRow("end group without start refuses")
            << hex("08 01 0c 10 02") << QStringList{} << refused;
        QTest::newRow("end group of another field refuses")
            << hex("08 01 0b 14 10 02") << QStringList{} << refused;
        QTest::newRow("invalid key inside a group refuses")
            << hex("08 01 0b 00 01 0c") << QStringList{} << refused;
        QTest::newRow("wire type 6 refuses") << hex("08 01 0e 10 02") << QStringList{} << refused;
        QTest::newRow("wire type 7 refuses") << hex("08 01 0f 10 02") << QStringList{} << refused;
        QTest::newRow("repeated kept") << hex("08 07 08 09") << QStringList{"1/0/7", "1/0/9"}
                                       << done;
        QTest::newRow("empty bytes") << hex("12 00") << QStringList{"2/2/"} << done;
        QTest::newRow("field number 0 refuses") << hex("08 01 00 05") << QStringList{} << refused;
        QTest::newRow("largest field number") << hex("f8 ff ff ff 0f 07")
                                              << QStringList{"536870911/0/7"} << done;
        QTest::newRow("field number 2^29 refuses") << hex("08 01 80 80 80 80 10 07")
                                                   << QStringList{} << refused;
        QTest::newRow("key above 32 bits refuses")
            << (ProtoWire::encodeVarint((quint64(1) << 35) | (2 << 3)) + hex("07")) << QStringList{}
            << refused;
        QTest::newRow("six-byte key refuses") << hex("08 01 90 80 80 80 80 00 07") << QStringList{}
                                              << refused;
        QTest::newRow("padded key within five bytes")
            << hex("90 80 80 80 00 07") << QStringList{"2/0/7"} << done;
        QTest::newRow("fixed64 little-endian") << hex("09 01 00 00 00 00 00 00 80")
                                               << QStringList{"1/1/9223372036854775809"} << done;
        QTest::newRow("fixed64 short") << hex("08 01 09 01 02 03 04 05 06 07")
                                       << QStringList{"1/0/1"} << cut;
        QTest::newRow("fixed32 kept without value")
            << hex("25 01 02 03 04 08 02") << QStringList{"4/5/-", "1/0/2"} << done;
        QTest::newRow("fixed32 short") << hex("25 01 02 03") << QStringList{} << cut;
        QTest::newRow("ten-byte varint")
            << hex("08 ff ff ff ff ff ff ff ff ff 01") << QStringList{"1/0/-1"} << done;
        QTest::newRow("tenth byte only bit 0 counts")
            << hex("08 80 80 80 80 80 80 80 80 80 7e 10 01") << QStringList{"1/0/0", "2/0/1"} << done;
        QTest::newRow("tenth byte with continuation stops")
            << hex("10 01 08 ff ff ff ff ff ff ff ff ff 81 01 10 01") << QStringList{"2/0/1"} << cut;
        QTest::newRow("varint runs out") << hex("08 01 10 96") << QStringList{"1/0/1"} << cut;
        QTest::newRow("key runs out") << hex("08 01 80") << QStringList{"1/0/1"} << cut;
        QTest::newRow("length runs out") << hex("08 01 12 80") << QStringList{"1/0/1"} << cut;
        QTest::newRow("length with bit 31")
            << hex("08 01 12 80 80 80 80 08 61 62") << QStringList{"1/0/1"} << cut;
        QTest::newRow("length with bit 32")
            << hex("08 01 12 80 80 80 80 10 61 62") << QStringList{"1/0/1"} << cut;
        QTest::newRow("length 2^63")
            << hex("08 01 12 80 80 80 80 80 80 80 80 80 01 61") << QStringList{"1/0/1"} << cut;
        QTest::newRow("length 2^64-1")
            << hex("08 01 12 ff ff ff ff ff ff ff ff ff 01 61") << QStringList{"1/0/1"} << cut;
        QTest::newRow("length exactly remaining") << hex("12 02 61 62") << QStringList{"2/2/6162"}
                                                  << done;
    }

    void parseFields()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, expected);
        QFETCH(int, status);
        ProtoWire::ParseStatus got = ProtoWire::Complete;
        QCOMPARE(describe(ProtoWire::parseFields(input, &got)), expected);
        QCOMPARE(int(got), status);
        QCOMPARE(describe(ProtoWire::parseFields(input)), expected);
    }

    // Thousands of nested groups are skipped without recursion.
    void deepGroups()
    {
        const int depth = 100000;
        const QByteArray msg = QByteArray(depth, '\x0b') + QByteArray(depth, '\x0c') + hex("08 05");
        ProtoWire::ParseStatus status = ProtoWire::Refused;
        QCOMPARE(describe(ProtoWire::parseFields(msg, &status)), QStringList{"1/0/5"});
        QCOMPARE(status, ProtoWire::Complete);
    }

    void accessors()
    {
        // 1: varint 7, bytes "a", varint 9; 2: bytes "b" then bytes "c";
        // 3: fixed64 5; 4: fixed32; 5: invalid UTF-8.
        const QByteArray msg = hex("08 07 0a 01 61 08 09 12 01 62 12 01 63") + fixed64Field(3, 5)
            + fixed32Field(4, 77) + hex("2a 01 ff");
        const QList<ProtoField> f = ProtoWire::parseFields(msg);
        QCOMPARE(f.size(), 8);
        QCOMPARE(ProtoWire::fieldInt(f, 1, 0), qint64(7));
        QCOMPARE(ProtoWire::fieldBytes(f, 1), QByteArray("a"));
        QCOMPARE(ProtoWire::fieldString(f, 2), QStringLiteral("b"));
        QCOMPARE(ProtoWire::fieldInt(f, 2, -3), qint64(-3));
        QCOMPARE(ProtoWire::fieldFixed64(f, 3, 0), quint64(5));
        QCOMPARE(ProtoWire::fieldInt(f, 3, 11), qint64(11));
        QCOMPARE(ProtoWire::fieldFixed64(f, 1, 42), quint64(42));
        QVERIFY(ProtoWire::hasField(f, 4));
        QCOMPARE(ProtoWire::fieldInt(f, 4, -1), qint64(-1));
        QCOMPARE(ProtoWire::fieldFixed64(f, 4, 9), quint64(9));
        QVERIFY(ProtoWire::fieldBytes(f, 4).isEmpty());
        QCOMPARE(ProtoWire::fieldString(f, 5), QString(QChar::ReplacementCharacter));
        QVERIFY(!ProtoWire::hasField(f, 6));
        QVERIFY(ProtoWire::fieldBytes(f, 6).isEmpty());
        QVERIFY(ProtoWire::fieldString(f, 6).isEmpty());
    }

    // Random fields of every wire type come back from parseFields, and every
    // truncation gives exactly the fields that end inside it.
    void seededRoundTripAndTruncation()
    {
        QRandomGenerator rng(20240519);
        const int wireTypes[] = {0, 1, 2, 5};
        for (int m = 0; m < 150; ++m) {
            QByteArray msg;
            QList<ProtoField> expected;
            QList<qsizetype> ends;
            const int count = int(rng.bounded(12));
            for (int i = 0; i < count; ++i) {
                ProtoField f;
                // Mostly small numbers, some up to the largest valid field number.
                f.fieldNumber = rng.bounded(4) == 0 ? 1 + int(rng.bounded(ProtoWire::kMaxFieldNumber))
                                                    : 1 + int(rng.bounded(40));
                f.wireType = wireTypes[rng.bounded(4)];
                switch (f.wireType) {
                case 0: {
                    const quint64 v = rng.generate64() >> rng.bounded(64);
                    if (rng.bounded(3) == 0) {
                        const qint64 s = rng.bounded(2) ? -qint64(v >> 1) - 1 : qint64(v >> 1);
                        msg += ProtoWire::encodeInt64(f.fieldNumber, s);
                        f.varint = s;
                    } else {
                        msg += ProtoWire::encodeKey(f.fieldNumber, 0) + ProtoWire::encodeVarint(v);
                        f.varint = qint64(v);
                    }
                    break;
                }
                case 1:
                    f.fixed64 = rng.generate64();
                    msg += fixed64Field(f.fieldNumber, f.fixed64);
                    break;
                case 2: {
                    const int sizes[] = {0, 1, 7, 127, 128, 300};
                    QByteArray payload(sizes[rng.bounded(6)], Qt::Uninitialized);
                    for (char &c : payload)
                        c = char(rng.bounded(256));
                    f.bytes = payload;
                    msg += ProtoWire::encodeBytes(f.fieldNumber, payload);
                    break;
                }
                default:
                    msg += fixed32Field(f.fieldNumber, rng.generate());
                    break;
                }
                expected.append(f);
                ends.append(msg.size());
            }
            QCOMPARE(describe(ProtoWire::parseFields(msg)), describe(expected));
            for (qsizetype k = 0; k <= msg.size(); ++k) {
                qsizetype complete = 0;
                while (complete < ends.size() && ends.at(complete) <= k)
                    ++complete;
                const QList<ProtoField> got = ProtoWire::parseFields(msg.left(k));
                if (got != expected.mid(0, complete)) {
                    QFAIL(qPrintable(QStringLiteral("message %1 cut at %2: %3 vs %4")
                                         .arg(m)
                                         .arg(k)
                                         .arg(describe(got).join(','),
                                              describe(expected.mid(0, complete)).join(','))));
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestProtoWire)
#include "tst_protowire.moc"
