#include "agent/FrontMatter.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

QVariantMap fieldsOf(const QString &text)
{
    return FrontMatter::parse(text).fields;
}

// Parses each text with the independent YAML reader; null where it fails.
QJsonArray yamlLoad(const QStringList &texts)
{
    const QByteArray script = "import sys, json, yaml\n"
                              "out = []\n"
                              "for t in json.load(sys.stdin):\n"
                              "    try:\n"
                              "        out.append(yaml.safe_load(t))\n"
                              "    except Exception:\n"
                              "        out.append(None)\n"
                              "print(json.dumps(out))\n";
    const QByteArray input = QJsonDocument(QJsonArray::fromStringList(texts)).toJson();
    const TestSupport::ProcessResult r = TestSupport::runProcess(
        QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script)},
        input);
    if (!r.started || r.exitCode != 0)
        return {};
    return QJsonDocument::fromJson(r.out).array();
}

} // namespace

class TestFrontMatter : public QObject
{
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariantMap>("fields");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("hasFrontMatter");

        QTest::newRow("one key") << "---\ndescription: Use tabs\n---\nBody line\n"
                                 << QVariantMap{{"description", "Use tabs"}} << "Body line\n"
                                 << true;
        QTest::newRow("crlf") << "---\r\ndescription: Use tabs\r\n---\r\nBody line\r\n"
                              << QVariantMap{{"description", "Use tabs"}} << "Body line\r\n"
                              << true;
        QTest::newRow("two markers in a row") << "---\n---\nbody\n" << QVariantMap{}
                                              << "---\n---\nbody\n" << false;
        QTest::newRow("blank line between markers") << "---\n\n---\nbody" << QVariantMap{}
                                                    << "body" << true;
        QTest::newRow("closing line with more") << "---\na: b\n----word\nrest"
                                                << QVariantMap{{"a", "b"}} << "-word\nrest"
                                                << true;
        QTest::newRow("opening with words") << "--- header\na: b\n---\n"
                                            << QVariantMap{{"a", "b"}} << "" << true;
        QTest::newRow("leading blank") << " ---\na: b\n---\n" << QVariantMap{}
                                       << " ---\na: b\n---\n" << false;
        QTest::newRow("no closing marker") << "---\na: b\n" << QVariantMap{} << "---\na: b\n"
                                           << false;
        QTest::newRow("no line feed") << "---" << QVariantMap{} << "---" << false;
        QTest::newRow("true bare, quoted, capital")
            << "---\na: true\nb: \"true\"\nc: TRUE\nd: True\ne: False\n---\n"
            << QVariantMap{{"a", true}, {"b", "true"}, {"c", "TRUE"}, {"d", true}, {"e", false}}
            << "" << true;
        QTest::newRow("inner quotes kept") << "---\na: 'it''s'\nb: \"x\"y\"\n---\n"
                                           << QVariantMap{{"a", "it''s"}, {"b", "x\"y"}} << ""
                                           << true;
        QTest::newRow("escaped quote and backslash")
            << "---\na: \"say \\\"hi\\\" C:\\\\x\"\nb: \"C:\\temp \\n\\\"\n---\n"
            << QVariantMap{{"a", "say \"hi\" C:\\x"}, {"b", "C:\\temp \\n\\"}} << "" << true;
        QTest::newRow("lone quote") << "---\na: \"\n---\n" << QVariantMap{{"a", ""}} << ""
                                    << true;
        QTest::newRow("quoted list") << "---\nglobs:\n  - \"*.ts\"\n  - '*.tsx'\n---\n"
                                     << QVariantMap{{"globs", QStringList{"*.ts", "*.tsx"}}}
                                     << "" << true;
        QTest::newRow("blank line restarts list") << "---\nglobs:\n  - a\n\n  - b\n---\n"
                                                  << QVariantMap{{"globs", QStringList{"b"}}}
                                                  << "" << true;
        QTest::newRow("empty value, no items") << "---\nglobs:\nname: x\n---\n"
                                               << QVariantMap{{"globs", QStringList{}},
                                                              {"name", "x"}}
                                               << "" << true;
        QTest::newRow("items replace a value") << "---\ntools: Read\n- Grep\n---\n"
                                               << QVariantMap{{"tools", QStringList{"Grep"}}}
                                               << "" << true;
        QTest::newRow("items without key dropped") << "---\n- a\nb: c\n---\n"
                                                   << QVariantMap{{"b", "c"}} << "" << true;
        QTest::newRow("comma value") << "---\nglobs: *.ts, *.tsx\n---\n"
                                     << QVariantMap{{"globs", "*.ts, *.tsx"}} << "" << true;
        QTest::newRow("folded block") << "---\ndescription: >\n  first line\n  second\nname: x\n---\n"
                                      << QVariantMap{{"description", "first line second"},
                                                     {"name", "x"}}
                                      << "" << true;
        QTest::newRow("block with blank and bare line")
            << "---\nd: |-\n  one\n\n  two\nplain words\n---\n"
            << QVariantMap{{"d", "one  two plain words"}} << "" << true;
        QTest::newRow("first colon only") << "---\nurl: http://x:80/a\n---\n"
                                          << QVariantMap{{"url", "http://x:80/a"}} << "" << true;
        QTest::newRow("comment with colon") << "---\n# note: x\n# plain\n---\n"
                                            << QVariantMap{{"# note", "x"}} << "" << true;
        QTest::newRow("inline list is text") << "---\na: [x, y]\n---\n"
                                             << QVariantMap{{"a", "[x, y]"}} << "" << true;
        QTest::newRow("later key wins") << "---\na: 1\na: 2\n---\n" << QVariantMap{{"a", "2"}}
                                        << "" << true;
        QTest::newRow("leading colon ignored") << "---\n: x\n---\n" << QVariantMap{} << ""
                                               << true;
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QVariantMap, fields);
        QFETCH(QString, body);
        QFETCH(bool, hasFrontMatter);
        const FrontMatterResult r = FrontMatter::parse(text);
        QCOMPARE(r.fields, fields);
        QCOMPARE(r.body, body);
        QCOMPARE(r.hasFrontMatter, hasFrontMatter);
    }

    void accessors()
    {
        const QVariantMap f = fieldsOf(QStringLiteral(
            "---\nbare: true\nquoted: \"true\"\ncaps: TRUE\nyes: yes\none: 1\nno: no\nodd: maybe\n"
            "list:\n  - only\nlist2:\n  - a\n  - b\nblank: \"  \"\n---\n"));
        for (const char *key : {"bare", "quoted", "caps", "yes", "one"})
            QVERIFY2(FrontMatter::boolField(f, QLatin1String(key), false), key);
        QCOMPARE(FrontMatter::boolField(f, QStringLiteral("no"), true), false);
        QCOMPARE(FrontMatter::boolField(f, QStringLiteral("odd"), true), true);
        QCOMPARE(FrontMatter::boolField(f, QStringLiteral("missing"), true), true);
        QCOMPARE(FrontMatter::stringField(f, QStringLiteral("bare"), QString()),
                 QStringLiteral("true"));
        QCOMPARE(FrontMatter::stringField(f, QStringLiteral("list"), QString()),
                 QStringLiteral("only"));
        QCOMPARE(FrontMatter::stringField(f, QStringLiteral("list2"), QStringLiteral("x")),
                 QString());
        QCOMPARE(FrontMatter::stringField(f, QStringLiteral("missing"), QStringLiteral("fb")),
                 QStringLiteral("fb"));
        QCOMPARE(FrontMatter::stringListField(f, QStringLiteral("bare")), QStringList{"true"});
        QCOMPARE(FrontMatter::stringListField(f, QStringLiteral("blank")), QStringList{});
        QCOMPARE(FrontMatter::stringListField(f, QStringLiteral("list2")),
                 (QStringList{"a", "b"}));
        QCOMPARE(FrontMatter::stringListField(f, QStringLiteral("missing")), QStringList{});
    }

    void escapeXml()
    {
        QCOMPARE(FrontMatter::escapeXml(QStringLiteral("a&b<c>d\"e'f ü→")),
                 QStringLiteral("a&amp;b&lt;c&gt;d&quot;e&apos;f ü→"));
    }

    // Blocks both readers must read alike, and the differences we keep on purpose.
    void againstYaml()
    {
        struct Row
        {
            const char *block;
            bool same;
        };
        const Row rows[] = {
            {"name: reviewer\ndescription: Reviews code", true},
            {"a: \"quoted text\"\nb: 'single'", true},
            {"a: \"say \\\"hi\\\" to C:\\\\temp\\\\\"", true},
            {"enabled: true\ndisabled: false", true},
            {"globs:\n  - \"*.ts\"\n  - 'src/**'\n  - plain", true},
            {"description: has: colons: inside", false}, // YAML refuses a second ": "
            {"a: \"tab\\there\"", false},                 // no escapes here
            {"d: |\n  one\n  two", false},                // "|" is folded here
            {"flag: yes", false},                         // "yes" stays text here
        };
        QStringList texts;
        for (const Row &row : rows)
            texts << QString::fromUtf8(row.block);
        const QJsonArray theirs = yamlLoad(texts);
        if (theirs.isEmpty())
            QSKIP("python3-yaml is not installed (./dev.sh deps)");
        QCOMPARE(theirs.size(), texts.size());
        for (int i = 0; i < texts.size(); ++i) {
            const QJsonObject ours = QJsonObject::fromVariantMap(
                fieldsOf(QStringLiteral("---\n") + texts.at(i) + QStringLiteral("\n---\n")));
            const QJsonValue peer = theirs.at(i);
            if (rows[i].same)
                QCOMPARE(QJsonValue(ours), peer);
            else
                QVERIFY2(QJsonValue(ours) != peer, qPrintable(texts.at(i)));
        }
        // What the intended differences read as here.
        QCOMPARE(fieldsOf("---\na: \"tab\\there\"\n---\n").value("a").toString(),
                 QStringLiteral("tab\\there"));
        QCOMPARE(fieldsOf("---\nd: |\n  one\n  two\n---\n").value("d").toString(),
                 QStringLiteral("one two"));
        QCOMPARE(fieldsOf("---\nflag: yes\n---\n").value("flag"), QVariant(QStringLiteral("yes")));
    }
};

QTEST_GUILESS_MAIN(TestFrontMatter)
#include "tst_frontmatter.moc"
