/*
 * Holds the JSON written by JsonText and BusEvent::toJsonText against the compact output of
 * QJsonDocument. Fixed rows cover edge values, generators build random strings and nested objects,
 * and the piecewise string writer is compared with one write of the joined text. Expected texts
 * are computed at run time, so the tables hold inputs only. The generators draw from the
 * QRandomGenerator passed to them, and with its fixed seed a failing index comes up again in the
 * next run of the same build.
 */
#include "core/BusEvent.h"
#include "core/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <limits>

// The hand-written JSON must be Qt's compact text byte for byte: every answer written
// through it is compared here with the document route on the same values.
class TestJsonText : public QObject
{
    Q_OBJECT

private slots:
    void valuesAsQtWritesThem_data();
    void valuesAsQtWritesThem();
    void generatedObjectsAsQtWritesThem();
    void piecesAsTheirConcatenation();
    void eventTextAsItsDocument_data();
    void eventTextAsItsDocument();
};

namespace {

QByteArray viaQt(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray viaJsonText(const QJsonObject &object)
{
    // Starting from a filled buffer shows that appendObject adds to it and does not replace it;
    // mid(6) cuts off the six letters again.
    QByteArray out("prefix");
    JsonText::appendObject(out, object);
    return out.mid(6);
}

// Builds the text from raw UTF-16 units, since the rows need lone surrogates, which valid UTF-8
// cannot carry.
QString units(std::initializer_list<char16_t> list)
{
    QString text;
    for (char16_t u : list)
        text.append(QChar(u));
    return text;
}

// Strings made mostly of the characters that need care.
QString generatedString(QRandomGenerator &random)
{
    // 0x7f/0x80 and 0x7ff/0x800 are the steps where UTF-8 grows from one to two and from two to
    // three bytes. 0xd83d followed by 0xde00 forms a pair; in another order, or next to something
    // else, the same units are lone surrogates.
    static const char16_t kinds[] = {u'a', u'"', u'\\', u'/', 0x01, 0x1f, 0x7f, 0x80, 0x7ff,
                                     0x800, 0x2028, 0xfffe, 0xffff, 0xd83d, 0xde00, u'\n',
                                     u'\t', u'\r', 0x08, 0x0c, 0x00, u'z', 0xe9, 0xd800};
    QString text;
    // Gives 0 to 11 units, so empty strings and empty keys occur.
    const int length = int(random.bounded(12));
    for (int i = 0; i < length; ++i)
        text.append(QChar(kinds[random.bounded(int(std::size(kinds)))]));
    return text;
}

// Declared first because objects and values generate each other.
QJsonValue generatedValue(QRandomGenerator &random, int depth);

QJsonObject generatedObject(QRandomGenerator &random, int depth)
{
    QJsonObject object;
    const int count = int(random.bounded(6));
    // A repeated key replaces the earlier value, so the object may hold fewer entries than count.
    for (int i = 0; i < count; ++i)
        object.insert(generatedString(random), generatedValue(random, depth + 1));
    return object;
}

QJsonValue generatedValue(QRandomGenerator &random, int depth)
{
    // Ends the recursion: from depth 4 on only cases 0 to 5, the plain values, are drawn.
    // Top-level values have depth 1, so containers occur at depths 1 to 3.
    switch (random.bounded(depth > 3 ? 6 : 8)) {
    case 0:
        return QJsonValue(QJsonValue::Null);
    case 1:
        return random.bounded(2) == 1;
    case 2:
        // Covers the full 64-bit range, including integers that a double cannot hold exactly.
        return qint64(random.generate64());
    case 3:
        // Whole numbers stored as doubles. The shift of 0 to 63 bits spreads their size, from near
        // 2^63 down to 0 or -1.
        return double(qint64(random.generate64()) >> random.bounded(64));
    case 4:
        // A fraction from -0.5 up to 0.5, scaled by a power of two from 2^-100 to 2^99, gives very
        // small and very large doubles.
        return std::ldexp(random.generateDouble() - 0.5, int(random.bounded(200)) - 100);
    case 5:
        return generatedString(random);
    case 6: {
        QJsonArray array;
        const int count = int(random.bounded(4));
        for (int i = 0; i < count; ++i)
            array.append(generatedValue(random, depth + 1));
        return array;
    }
    default:
        return generatedObject(random, depth);
    }
}

} // namespace

void TestJsonText::valuesAsQtWritesThem_data()
{
    QTest::addColumn<QJsonValue>("value");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("null") << QJsonValue(QJsonValue::Null);
    QTest::newRow("true") << QJsonValue(true);
    QTest::newRow("false") << QJsonValue(false);
    QTest::newRow("zero") << QJsonValue(0);
    QTest::newRow("negative zero") << QJsonValue(-0.0);
    QTest::newRow("int min") << QJsonValue(qint64(std::numeric_limits<qint64>::min()));
    QTest::newRow("int max") << QJsonValue(qint64(std::numeric_limits<qint64>::max()));
    // The first positive integer a double cannot hold: sent through a double it would come out as
    // 9007199254740992.
    QTest::newRow("2^53 + 1 as integer") << QJsonValue(qint64(9007199254740993LL));
    QTest::newRow("2^53 as double") << QJsonValue(9007199254740992.0);
    // Doubles with whole values on both sides of the 64-bit integer range: 2^62 and -2^63 fit into
    // a qint64, 2^64 does not, so a conversion to integer needs a range check first.
    QTest::newRow("2^62 as double") << QJsonValue(4611686018427387904.0);
    QTest::newRow("2^64 as double") << QJsonValue(18446744073709551616.0);
    QTest::newRow("-2^63 as double") << QJsonValue(-9223372036854775808.0);
    QTest::newRow("1e21") << QJsonValue(1e21);
    QTest::newRow("1e300") << QJsonValue(1e300);
    QTest::newRow("0.1") << QJsonValue(0.1);
    QTest::newRow("-2.5") << QJsonValue(-2.5);
    QTest::newRow("1.5e-7") << QJsonValue(1.5e-7);
    QTest::newRow("denormal") << QJsonValue(5e-324);
    // JSON has no infinity or NaN; Qt writes null for these three values.
    QTest::newRow("infinity") << QJsonValue(inf);
    QTest::newRow("minus infinity") << QJsonValue(-inf);
    QTest::newRow("nan") << QJsonValue(std::nan(""));
    QTest::newRow("empty string") << QJsonValue(QString());
    QTest::newRow("escapes") << QJsonValue(QStringLiteral("\"\\/\b\f\n\r\t") + QChar(0) + QChar(0x1f)
                                           + QChar(0x7f));
    QTest::newRow("utf-8 widths") << QJsonValue(units({0x80, 0x7ff, 0x800, 0x2028, 0xfffe, 0xffff}));
    QTest::newRow("pair") << QJsonValue(units({u'x', 0xd83d, 0xde00, u'y'}));
    // A surrogate without its partner has no valid UTF-8 form, so the writer has to choose the
    // same substitute as Qt, in the middle and at the end of a text.
    QTest::newRow("lone high") << QJsonValue(units({u'x', 0xd83d, u'y'}));
    QTest::newRow("lone high at end") << QJsonValue(units({u'x', 0xd83d}));
    QTest::newRow("lone low") << QJsonValue(units({0xde00, u'y'}));
    // The first high surrogate is lone, while the second still has to pair with the low one after
    // it.
    QTest::newRow("two highs then low") << QJsonValue(units({0xd83d, 0xd83d, 0xde00}));
    // Grows well past one byte per unit: 20000 two-byte characters and 9000 line feeds, each
    // escaped to two bytes, make 58000 bytes from 29000 units.
    QTest::newRow("long text") << QJsonValue(QString(20000, QChar(0xe9)) + QString(9000, u'\n'));
    QTest::newRow("empty array") << QJsonValue(QJsonArray());
    QTest::newRow("empty object") << QJsonValue(QJsonObject());
    // QJsonObject sorts its keys, so the order written is A, the accented key, b, and not the
    // order given here. The accented key also needs its quote escaped.
    QTest::newRow("nested") << QJsonValue(QJsonObject{
        {QStringLiteral("b"), QJsonArray{1, 2.5, QJsonArray{}, QJsonObject{{QStringLiteral("k"), true}}}},
        {QStringLiteral("a\u00e9\"key"), QJsonValue(QJsonValue::Null)},
        {QStringLiteral("A"), QStringLiteral("v")}});
}

void TestJsonText::valuesAsQtWritesThem()
{
    QFETCH(QJsonValue, value);
    // Wrapped because a QJsonDocument holds an object or an array at the top, not a bare value.
    const QJsonObject object{{QStringLiteral("value"), value}};
    QCOMPARE(viaJsonText(object), viaQt(object));
    // The value appears twice so that the comma between elements is checked as well.
    const QJsonArray array{value, value};
    QByteArray out;
    JsonText::appendArray(out, array);
    QCOMPARE(out, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void TestJsonText::generatedObjectsAsQtWritesThem()
{
    QRandomGenerator random(171);
    for (int i = 0; i < 2000; ++i) {
        const QJsonObject object = generatedObject(random, 0);
        const QByteArray expected = viaQt(object);
        // Compared by hand so that the message can give the index and both full texts.
        if (viaJsonText(object) != expected)
            QFAIL(qPrintable(QStringLiteral("object %1 differs: %2 vs %3")
                                 .arg(i)
                                 .arg(QString::fromUtf8(viaJsonText(object)),
                                      QString::fromUtf8(expected))));
    }
}

void TestJsonText::piecesAsTheirConcatenation()
{
    QRandomGenerator random(17);
    for (int i = 0; i < 2000; ++i) {
        QStringList pieces;
        // Zero pieces are possible, and the result must then equal that of an empty string.
        const int count = int(random.bounded(5));
        for (int p = 0; p < count; ++p)
            pieces << generatedString(random);
        QByteArray expected;
        JsonText::appendString(expected, pieces.join(QString()));
        QByteArray out;
        JsonText::StringPieces text(out);
        for (const QString &piece : std::as_const(pieces))
            text.append(piece);
        // A high surrogate at the end of the last piece may still find its partner in a further
        // piece, so only this call can settle that it is lone.
        text.finish();
        if (out != expected)
            QFAIL(qPrintable(QStringLiteral("pieces %1 differ").arg(i)));
    }
    // A pair split over two pieces, and a high surrogate with only empty pieces after it.
    for (const QList<QString> &pieces : QList<QList<QString>>{
             {units({u'a', 0xd83d}), units({0xde00, u'b'})},
             {units({0xd83d}), QString(), units({0xde00})},
             {units({0xd83d}), QString()},
             {units({0xd83d}), units({u'x'})}}) {
        // In the second list an empty piece lies between the two halves and must not break up the
        // pair. In the last one the x shows that the high surrogate before it is lone.
        QByteArray expected;
        JsonText::appendString(expected, pieces.join(QString()));
        QByteArray out;
        JsonText::StringPieces text(out);
        for (const QString &piece : pieces)
            text.append(piece);
        text.finish();
        QCOMPARE(out, expected);
    }
}

void TestJsonText::eventTextAsItsDocument_data()
{
    QTest::addColumn<qint64>("seq");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QJsonObject>("payload");
    const QJsonObject payload{{QStringLiteral("text"), QStringLiteral("line\n\"quoted\" \u00e9")},
                              {QStringLiteral("n"), 3}};
    QTest::newRow("now") << qint64(1) << QDateTime::currentDateTimeUtc() << payload;
    QTest::newRow("epoch") << qint64(0) << QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)
                           << QJsonObject();
    // One millisecond before the epoch is 1969-12-31 23:59:59.999. Division that rounds towards
    // zero would put it on the wrong day.
    QTest::newRow("before 1970") << qint64(7)
                                 << QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC) << payload;
    QTest::newRow("leap day") << qint64(8)
                              << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::UTC)
                              << payload;
    // Both the year and the 5 ms need leading zeros in a fixed-width form.
    QTest::newRow("year 1") << qint64(9)
                            << QDateTime(QDate(1, 1, 1), QTime(0, 0, 0, 5), Qt::UTC)
                            << payload;
    QTest::newRow("year 9999 end")
        << qint64(10) << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC)
        << payload;
    // The first year with five digits, right after the last with four. Here, as for the negative
    // year and the invalid time, whatever toJson gives is what the text must match.
    QTest::newRow("year 10000") << qint64(11)
                                << QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC)
                                << payload;
    QTest::newRow("year -1") << qint64(12)
                             << QDateTime(QDate(-1, 12, 31), QTime(23, 59, 59), Qt::UTC)
                             << payload;
    QTest::newRow("local time") << qint64(13) << QDateTime::currentDateTime() << payload;
    // In UTC this is 19:30 on 28 February 2026, so the conversion has to go back over midnight and
    // the end of a month.
    QTest::newRow("offset") << qint64(14)
                            << QDateTime(QDate(2026, 3, 1), QTime(0, 30),
                                         Qt::OffsetFromUTC, 5 * 3600)
                            << payload;
    QTest::newRow("invalid time") << qint64(15) << QDateTime() << payload;
    QTest::newRow("seq past 2^53") << qint64(9007199254740993LL) << QDateTime::currentDateTimeUtc()
                                   << payload;
    QTest::newRow("negative seq") << qint64(-4) << QDateTime::currentDateTimeUtc() << payload;
}

void TestJsonText::eventTextAsItsDocument()
{
    QFETCH(qint64, seq);
    QFETCH(QDateTime, time);
    QFETCH(QJsonObject, payload);
    // Filled by hand because publish would choose the number and the time itself, and the rows
    // need a negative number and an invalid time.
    BusEvent event;
    event.seq = seq;
    event.type = QStringLiteral("agent.message");
    // The quote and the accent check that text outside the payload is escaped and encoded too.
    event.taskId = QStringLiteral("task-\u00e9\"1");
    event.payload = payload;
    event.time = time;
    QCOMPARE(event.toJsonText(), QJsonDocument(event.toJson()).toJson(QJsonDocument::Compact));
}

// Runs with a QCoreApplication, as nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestJsonText)
#include "tst_json_text.moc"
