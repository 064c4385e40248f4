// Checks ProtoWire against independent protobuf implementations: protoc's raw
// decoder and Debian's Python protobuf library with a module generated from
// tests/fakes/wire_sample.proto.
#include "ProtoPeer.h"
#include "model/ProtoWire.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>

namespace {

constexpr int kProcessTimeoutMs = 60000;

QByteArray fixedField(int field, int wireType, quint64 value, int width)
{
    QByteArray out = ProtoWire::encodeKey(field, wireType);
    for (int i = 0; i < width; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
    return out;
}

QJsonObject jsonObject(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

class TestProtoWirePeer : public QObject
{
    Q_OBJECT

    ProtoPeer m_peer{QStringLiteral("wire_sample.proto")};

    // Compares parsed fields with the Python side's description of the same message.
    bool sameFields(const QList<ProtoField> &got, const QJsonArray &expected, QString *why,
                    QSet<QString> *seenTypes)
    {
        if (got.size() != expected.size()) {
            *why = QStringLiteral("field count %1, expected %2").arg(got.size()).arg(expected.size());
            return false;
        }
        for (int i = 0; i < got.size(); ++i) {
            const ProtoField &f = got.at(i);
            const QJsonObject e = expected.at(i).toObject();
            const QString type = e.value("type").toString();
            const QString value = e.value("value").toString();
            seenTypes->insert(type);
            if (value.startsWith('-'))
                seenTypes->insert(QStringLiteral("negative"));
            bool same = f.fieldNumber == e.value("number").toInt()
                && f.wireType == e.value("wire_type").toInt();
            if (type == "uint64")
                same = same && f.varint == qint64(value.toULongLong());
            else if (type == "int64")
                same = same && f.varint == value.toLongLong();
            else if (type == "bool")
                same = same && f.varint == value.toLongLong();
            else if (type == "fixed64")
                same = same && f.fixed64 == value.toULongLong();
            else if (type == "fixed32")
                same = same && f.bytes.isEmpty() && f.varint == 0 && f.fixed64 == 0;
            else if (type == "string")
                same = same && f.bytes == value.toUtf8();
            else if (type == "bytes")
                same = same && f.bytes.toHex() == value.toLatin1();
            else if (type == "message")
                same = same && f.bytes.toHex() == e.value("hex").toString().toLatin1()
                    && sameFields(ProtoWire::parseFields(f.bytes), e.value("fields").toArray(), why,
                                  seenTypes);
            else
                same = false;
            if (!same) {
                if (why->isEmpty())
                    *why = QStringLiteral("field %1 (%2) differs").arg(i).arg(type);
                return false;
            }
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_peer.setUp(&error), qPrintable(error));
    }

    void protocDecodeRaw()
    {
        QByteArray nested = ProtoWire::encodeInt64(1, 150) + ProtoWire::encodeString(2, QString());
        const QByteArray msg = ProtoWire::encodeKey(1, 0)
            + ProtoWire::encodeVarint(std::numeric_limits<quint64>::max())
            + ProtoWire::encodeInt64(3, -5) + ProtoWire::encodeBool(1, false)
            + ProtoWire::encodeBool(4, true) + ProtoWire::encodeString(2, QString())
            + ProtoWire::encodeMessage(7, QByteArray()) + ProtoWire::encodeMessage(8, nested)
            + ProtoWire::encodeString(9, QStringLiteral("grüße"))
            + ProtoWire::encodeBytes(10, QByteArray("\xff\x01", 2))
            + ProtoWire::encodeInt64(536870911, 300);
        const TestSupport::ProcessResult r = TestSupport::runProcess(
            m_peer.protoc(), {QStringLiteral("--decode_raw")}, msg, kProcessTimeoutMs);
        QVERIFY2(r.started && !r.timedOut && r.exitCode == 0, r.err.constData());
        const QByteArray expected = "1: 18446744073709551615\n"
                                    "3: 18446744073709551611\n"
                                    "1: 0\n"
                                    "4: 1\n"
                                    "2: \"\"\n"
                                    "7: \"\"\n"
                                    "8 {\n"
                                    "  1: 150\n"
                                    "  2: \"\"\n"
                                    "}\n"
                                    "9: \"gr\\303\\274\\303\\237e\"\n"
                                    "10: \"\\377\\001\"\n"
                                    "536870911: 300\n";
        QCOMPARE(QString::fromUtf8(r.out), QString::fromUtf8(expected));
    }

    // Python writes seeded random messages; parseFields must find every field.
    void pythonMessagesParse()
    {
        const QList<QByteArray> lines
            = m_peer.run(QStringLiteral("random"), QStringLiteral("WireSample"), {},
                         {QStringLiteral("424242"), QStringLiteral("300")});
        QCOMPARE(lines.size(), 300);
        QSet<QString> seen;
        for (int i = 0; i < lines.size(); ++i) {
            const QJsonObject line = jsonObject(lines.at(i));
            const QByteArray bytes = QByteArray::fromHex(line.value("hex").toString().toLatin1());
            QString why;
            if (!sameFields(ProtoWire::parseFields(bytes), line.value("fields").toArray(), &why,
                            &seen)) {
                QFAIL(qPrintable(QStringLiteral("message %1: %2\n%3")
                                     .arg(i)
                                     .arg(why, QString::fromUtf8(lines.at(i)))));
            }
        }
        // The sample must really have covered every kind of field.
        for (const char *type :
             {"uint64", "int64", "bool", "string", "bytes", "fixed64", "fixed32", "message", "negative"})
            QVERIFY2(seen.contains(QLatin1String(type)), type);
    }

    // Messages of random schemas with groups, negative int64 and unknown fields at
    // every depth: every field but the groups is found, in python's order.
    void pythonMessagesWithGroupsParse()
    {
        const QList<QByteArray> lines
            = m_peer.run(QStringLiteral("groups"), QStringLiteral("WireSample"), {},
                         {QStringLiteral("20261215"), QStringLiteral("500")});
        QCOMPARE(lines.size(), 500);
        QSet<QString> seen;
        int groups = 0;
        int unknownNested = 0;
        qint64 largestNumber = 0;
        for (int i = 0; i < lines.size(); ++i) {
            const QJsonObject line = jsonObject(lines.at(i));
            const QByteArray bytes = QByteArray::fromHex(line.value("hex").toString().toLatin1());
            ProtoWire::ParseStatus status = ProtoWire::Refused;
            const QList<ProtoField> fields = ProtoWire::parseFields(bytes, &status);
            QString why;
            if (status != ProtoWire::Complete
                || !sameFields(fields, line.value("fields").toArray(), &why, &seen)) {
                QFAIL(qPrintable(QStringLiteral("message %1 (status %2): %3\n%4")
                                     .arg(i)
                                     .arg(int(status))
                                     .arg(why, QString::fromUtf8(lines.at(i)))));
            }
            groups += line.value("groups").toInt();
            unknownNested += line.value("unknown_nested").toInt();
            for (const ProtoField &f : fields)
                largestNumber = qMax<qint64>(largestNumber, f.fieldNumber);
        }
        QVERIFY(groups > 100);
        QVERIFY(unknownNested > 10);
        QVERIFY(largestNumber > (1 << 28));
        for (const char *type : {"uint64", "int64", "bool", "string", "bytes", "fixed64", "fixed32",
                                 "message", "negative"})
            QVERIFY2(seen.contains(QLatin1String(type)), type);
    }

    // Keys that cannot name a field refuse the whole message here; python's library
    // either refuses it too or stops reading at the key, and never reads the field
    // behind it.
    void invalidKeysRefused_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("field 0") << QByteArray::fromHex("00");
        QTest::newRow("field 2^29") << ProtoWire::encodeVarint(quint64(1) << 32);
        QTest::newRow("six-byte key") << QByteArray::fromHex("98 80 80 80 80 00");
        QTest::newRow("key of field 2^32 + 3")
            << ProtoWire::encodeVarint((quint64(1) << 35) | (3 << 3));
        QTest::newRow("end group without start") << QByteArray::fromHex("0c");
        QTest::newRow("end group of another field") << QByteArray::fromHex("5b 64");
    }

    void invalidKeysRefused()
    {
        QFETCH(QByteArray, key);
        const QByteArray message = ProtoWire::encodeInt64(2, 5) + key + QByteArray::fromHex("00")
            + ProtoWire::encodeBool(3, true);
        ProtoWire::ParseStatus status = ProtoWire::Complete;
        QVERIFY(ProtoWire::parseFields(message, &status).isEmpty());
        QCOMPARE(status, ProtoWire::Refused);
        const QList<QByteArray> lines = m_peer.decode(QStringLiteral("WireSample"), {message});
        QCOMPARE(lines.size(), 1);
        const QJsonObject peer = jsonObject(lines.first());
        QVERIFY2(peer.contains("_error") || !peer.contains("flag"), lines.first().constData());
    }

    void ourBytesDecodeInPython_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray nested = ProtoWire::encodeInt64(1, 150)
            + ProtoWire::encodeMessage(3, QByteArray());
        QTest::newRow("every field")
            << (ProtoWire::encodeKey(1, 0)
                + ProtoWire::encodeVarint(std::numeric_limits<quint64>::max())
                + ProtoWire::encodeInt64(2, -5) + ProtoWire::encodeBool(3, false)
                + ProtoWire::encodeString(4, QString())
                + ProtoWire::encodeBytes(5, QByteArray("\x00\xff", 2))
                + fixedField(6, 1, (quint64(1) << 63) + 1, 8) + fixedField(7, 5, 0xffffffffu, 4)
                + ProtoWire::encodeString(8, QStringLiteral("a"))
                + ProtoWire::encodeString(8, QStringLiteral("grüße 😀"))
                + ProtoWire::encodeMessage(9, nested) + ProtoWire::encodeInt64(10, 0)
                + ProtoWire::encodeInt64(10, 300) + ProtoWire::encodeInt64(300, 1)
                + ProtoWire::encodeInt64(536870911, 7))
            << QByteArray(R"({"big":"18446744073709551615","signed_value":"-5","flag":false,)"
                          R"("text":"","blob":"AP8=","wide":"9223372036854775809",)"
                          R"("narrow":4294967295,"tags":["a","grüße 😀"],)"
                          R"("nested":{"count":"150","inner":{}},"counts":["0","300"],)"
                          R"("mid":"1","far":"7"})");
        QTest::newRow("empty message") << QByteArray() << QByteArray("{}");
        QTest::newRow("empty nested message is present")
            << ProtoWire::encodeMessage(9, QByteArray()) << QByteArray(R"({"nested":{}})");
        QTest::newRow("int64 max and bool true")
            << (ProtoWire::encodeInt64(2, std::numeric_limits<qint64>::max())
                + ProtoWire::encodeBool(3, true))
            << QByteArray(R"({"signed_value":"9223372036854775807","flag":true})");
        QTest::newRow("long blob")
            << ProtoWire::encodeBytes(5, QByteArray(200, 'x'))
            << (QByteArray(R"({"blob":")") + QByteArray(200, 'x').toBase64() + "\"}");
        QTest::newRow("deep nesting")
            << ProtoWire::encodeMessage(
                   9, ProtoWire::encodeMessage(3, ProtoWire::encodeString(2, QStringLiteral("in"))))
            << QByteArray(R"({"nested":{"inner":{"label":"in"}}})");
    }

    void ourBytesDecodeInPython()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, expected);
        const QList<QByteArray> lines = m_peer.decode(QStringLiteral("WireSample"), {message});
        QCOMPARE(lines.size(), 1);
        QCOMPARE(jsonObject(lines.first()), jsonObject(expected));
    }
};

QTEST_GUILESS_MAIN(TestProtoWirePeer)
#include "tst_protowirepeer.moc"
