// Names as bytes: every byte string decodes to a text that encodes back to the same bytes,
// with the bytes that are not UTF-8 held exactly as Python's "surrogateescape" holds them
// (the oracle), shown as U+FFFD, and carried as base64 beside their display text on the wire.
#include "workspace/FileNameBytes.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

namespace {

QList<QByteArray> samples()
{
    QList<QByteArray> out{
        "",
        "plain.txt",
        "caf\xc3\xa9",                  // two-byte UTF-8
        "\xf0\x9f\x98\x80 smile",       // four-byte UTF-8
        "bad\xff\xfe.txt",              // bytes that never start a character
        "cut \xe2\x82",                 // a character cut short at the end
        "cut \xe2\x82x",                // ... and before another character
        "\xc0\xaf overlong",            // an overlong "/" is no "/"
        "\xed\xa0\x80 surrogate",       // an encoded surrogate
        "\xf4\x90\x80\x80 above",       // above U+10FFFF
        "\x80 lone continuation",
        "\xc3\xa9\xff\xc3\xa9",         // held bytes between characters
        QByteArray(255, '\xfe'),
        "\xef\xbb\xbf" "bom",            // a leading byte-order mark is part of the name
        "\xef\xbb\xbf",                 // ... and may be all of it
        "x\xff\xef\xbb\xbfy",           // ... or follow a byte that is not UTF-8
        "\xef\xbb\xbf\xef\xbb\xbf\xff",   // two of them, then a held byte
    };
    // Random bytes, weighted towards the ones UTF-8 cares about.
    QRandomGenerator random(20261219);
    const char pool[] = {'a', '/', '.', '\x7f', '\x80', '\xbf', '\xc2', '\xc3', '\xdf', '\xe0', '\xe2',
                         '\xed', '\xef', '\xf0', '\xf4', '\xf5', '\xff', '\xa0', '\x9f', '\x8f',
                         '\xbb'};
    for (int i = 0; i < 400; ++i) {
        QByteArray bytes;
        const int length = int(random.bounded(1, 24));
        for (int k = 0; k < length; ++k)
            bytes.append(pool[random.bounded(int(sizeof pool))]);
        out << bytes;
    }
    return out;
}

} // namespace

class TestFileNameBytes : public QObject
{
    Q_OBJECT

private slots:
    // Decoded as the independent decoder holds them; encoded back to the very bytes.
    void decodeAgreesWithSurrogateEscape()
    {
        const QList<QByteArray> inputs = samples();
        QJsonArray encoded;
        for (const QByteArray &bytes : inputs)
            encoded.append(QString::fromLatin1(bytes.toBase64()));
        const QByteArray script =
            "import sys, json, base64\n"
            "data = json.load(sys.stdin)\n"
            "print(json.dumps([base64.b64decode(s).decode('utf-8', 'surrogateescape') for s in data]))\n";
        const TestSupport::ProcessResult run = TestSupport::runProcess(
            "/usr/bin/python3", {"-c", QString::fromUtf8(script)},
            QJsonDocument(encoded).toJson(QJsonDocument::Compact));
        QVERIFY2(run.started && !run.timedOut && run.exitCode == 0, run.err.constData());
        const QJsonArray expected = QJsonDocument::fromJson(run.out).array();
        QCOMPARE(expected.size(), inputs.size());
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            const QString name = FileNameBytes::decode(inputs.at(i));
            QCOMPARE(name, expected.at(i).toString());
            QCOMPARE(FileNameBytes::encode(name), inputs.at(i));
            const QString held = expected.at(i).toString();
            QCOMPARE(FileNameBytes::holdsRawBytes(name), std::any_of(held.cbegin(), held.cend(), [](QChar c) {
                         return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF;
                     }));
            // Shown as UTF-8 decoding with replacement shows it.
            QCOMPARE(FileNameBytes::display(name).count(QChar::ReplacementCharacter),
                     name.count(QChar::ReplacementCharacter)
                         + std::count_if(name.cbegin(), name.cend(),
                                         [](QChar c) { return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF; }));
        }
    }

    void display_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("text") << QByteArray("caf\xc3\xa9") << QString::fromUtf8("caf\xc3\xa9");
        QTest::newRow("one per byte") << QByteArray("a\xff\xfe") << QString("a\uFFFD\uFFFD");
        QTest::newRow("pair kept") << QByteArray("\xf0\x9f\x98\x80\xff") << QString::fromUtf8("\xf0\x9f\x98\x80") + QChar(0xFFFD);
    }

    void display()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QCOMPARE(FileNameBytes::display(FileNameBytes::decode(bytes)), shown);
    }

    // What the window shows of a name: characters that draw nothing (or a blank) where they
    // would make two names alike are written out; the rest is the name.
    void shown_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "victim.txt" << "victim.txt";
        QTest::newRow("BOM first") << QString(QChar(0xFEFF)) + "victim.txt" << "\\uFEFFvictim.txt";
        QTest::newRow("zero-width space first") << QString(QChar(0x200B)) + "victim.txt" << "\\u200Bvictim.txt";
        QTest::newRow("zero-width space inside") << "vic" + QString(QChar(0x200B)) + "tim.txt" << "vic\\u200Btim.txt";
        QTest::newRow("no-break space last") << "victim.txt" + QString(QChar(0x00A0)) << "victim.txt\\u00A0";
        QTest::newRow("no-break space inside") << "my" + QString(QChar(0x00A0)) + "file" << "my\\u00A0file";
        QTest::newRow("trailing blanks") << "victim.txt  " << "victim.txt\\u0020\\u0020";
        QTest::newRow("leading blank") << " victim.txt" << "\\u0020victim.txt";
        QTest::newRow("a blank inside reads as one") << "my file.txt" << "my file.txt";
        QTest::newRow("only a blank") << " " << "\\u0020";
        QTest::newRow("right-to-left override") << "a" + QString(QChar(0x202E)) + "txt.exe" << "a\\u202Etxt.exe";
        QTest::newRow("a tab") << "a\tb" << "a\\u0009b";
        // Persian words are written with the zero-width non-joiner; it shapes them and stays.
        QTest::newRow("non-joiner inside a Persian name")
            << QString::fromUtf8("\xd9\x85\xdb\x8c\xe2\x80\x8c\xd8\xb1\xd9\x88\xd9\x85.txt")
            << QString::fromUtf8("\xd9\x85\xdb\x8c\xe2\x80\x8c\xd8\xb1\xd9\x88\xd9\x85.txt");
        QTest::newRow("non-joiner last") << "a" + QString(QChar(0x200C)) << "a\\u200C";
        // Else it would look like the name that begins with a BOM.
        QTest::newRow("a name that spells an escape") << "\\uFEFFvictim.txt" << "\\\\uFEFFvictim.txt";
        QTest::newRow("a backslash of its own") << "a\\b" << "a\\b";
        QTest::newRow("a backslash before a hidden character")
            << "\\" + QString(QChar(0xFEFF)) + "victim.txt" << "\\\\\\uFEFFvictim.txt";
        QTest::newRow("a name's raw byte stays U+FFFD") << FileNameBytes::decode("a\xff ") << "a\uFFFD\\u0020";
    }

    void shown()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(FileNameBytes::shown(name), shown);
        QCOMPARE(FileNameBytes::shownPath(QStringLiteral("/w/") + name + QStringLiteral("/x")),
                 QStringLiteral("/w/") + shown + QStringLiteral("/x"));
    }

    // Text that never came from a name: its stray surrogates are written as U+FFFD.
    void strayTextEncodes()
    {
        QCOMPARE(FileNameBytes::encode(QString(QChar(0xD800))), QByteArray("\xef\xbf\xbd"));
        QCOMPARE(FileNameBytes::encode(QString(QChar(0xDC41))), QByteArray("\xef\xbf\xbd"));
    }

    // On the wire: display text with the bytes beside it, at any depth; back from the bytes.
    void transport()
    {
        const QString bad = FileNameBytes::decode("bad\xff.txt");
        const QJsonObject answer{
            {"path", bad},
            {"plain", "ok"},
            {"entries", QJsonArray{QJsonObject{{"name", bad}}, QJsonObject{{"name", "fine"}}}},
        };
        const QJsonObject wire = FileNameBytes::toTransport(answer);
        QCOMPARE(wire.value("path").toString(), QString("bad\uFFFD.txt"));
        QCOMPARE(wire.value("path_base64").toString(), QString::fromLatin1(QByteArray("bad\xff.txt").toBase64()));
        QVERIFY(!wire.contains("plain_base64"));
        const QJsonArray entries = wire.value("entries").toArray();
        QCOMPARE(entries.at(0).toObject().value("name_base64").toString(),
                 QString::fromLatin1(QByteArray("bad\xff.txt").toBase64()));
        QVERIFY(!entries.at(1).toObject().contains("name_base64"));
        // Answers without such a name are handed back as they are.
        const QJsonObject plain{{"path", "a.txt"}};
        QCOMPARE(FileNameBytes::toTransport(plain), plain);

        QJsonObject request{{"path", "ignored"}, {"to_base64", QString::fromLatin1(QByteArray("x\xfe").toBase64())}};
        request.insert("path_base64", wire.value("path_base64"));
        QVERIFY(FileNameBytes::fromTransport(&request, {"path", "to", "dest"}));
        QCOMPARE(request.value("path").toString(), bad);
        QCOMPARE(FileNameBytes::encode(request.value("to").toString()), QByteArray("x\xfe"));
        QVERIFY(!request.contains("path_base64") && !request.contains("to_base64"));

        QJsonObject broken{{"path_base64", "%%%"}};
        QString badKey;
        QVERIFY(!FileNameBytes::fromTransport(&broken, {"path"}, &badKey));
        QCOMPARE(badKey, QStringLiteral("path_base64"));
    }

    // Base64 is read as written: the standard alphabet, padding required, nothing around it.
    void strictBase64_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QString() << true << QByteArray();
        QTest::newRow("padded") << QStringLiteral("YQ==") << true << QByteArray("a");
        QTest::newRow("full") << QStringLiteral("YWJj") << true << QByteArray("abc");
        QTest::newRow("bytes") << QStringLiteral("77u/Ym9t") << true << QByteArray("\xef\xbb\xbf" "bom");
        QTest::newRow("one letter") << QStringLiteral("Y") << false << QByteArray();
        QTest::newRow("padding missing") << QStringLiteral("YQ") << false << QByteArray();
        QTest::newRow("blank before") << QStringLiteral(" YQ==") << false << QByteArray();
        QTest::newRow("blank after") << QStringLiteral("YQ== ") << false << QByteArray();
        QTest::newRow("newline inside") << QStringLiteral("YW\nJj") << false << QByteArray();
        QTest::newRow("url alphabet") << QStringLiteral("_-8=") << false << QByteArray();
        QTest::newRow("padding inside") << QStringLiteral("YQ==YQ==") << false << QByteArray();
        QTest::newRow("stray bits") << QStringLiteral("YR==") << false << QByteArray();
        QTest::newRow("too much padding") << QStringLiteral("YQ===") << false << QByteArray();
    }

    void strictBase64()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, bytes);
        bool ok = !accepted;
        const QString name = FileNameBytes::fromBase64(text, &ok);
        QCOMPARE(ok, accepted);
        if (accepted)
            QCOMPARE(FileNameBytes::encode(name), bytes);
    }
};

QTEST_GUILESS_MAIN(TestFileNameBytes)
#include "tst_file_name_bytes.moc"
