#include "support/TestSupport.h"

#include "tools/ToolOutputSpill.h"
#include "tools/ToolRegistry.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

namespace {

// {"s":"xx..."} is the text plus 8 bytes of compact JSON.
QJsonObject sized(int compactBytes)
{
    return QJsonObject{{QStringLiteral("s"), QString(compactBytes - 8, QLatin1Char('x'))}};
}

} // namespace

class TstToolFinish : public QObject
{
    Q_OBJECT

private slots:
    void spillConditions_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("spilled");
        const QJsonObject none;
        QTest::newRow("at threshold") << "shell.run" << none << 32768 << false;
        QTest::newRow("one over") << "shell.run" << none << 32769 << true;
        QTest::newRow("fs.read") << "fs.read" << none << 40000 << false;
        QTest::newRow("Read") << "Read" << none << 40000 << false;
        QTest::newRow("folded read range") << "FS_Read-Range" << none << 40000 << false;
        QTest::newRow("range_applied") << "shell.run" << QJsonObject{{"range_applied", true}} << 40000 << false;
        QTest::newRow("overflow") << "shell.run" << QJsonObject{{"overflow", true}} << 40000 << false;
        QTest::newRow("blob_ref") << "shell.run" << QJsonObject{{"blob_ref", true}} << 40000 << false;
        QTest::newRow("string true counts as false")
            << "shell.run" << QJsonObject{{"overflow", "true"}} << 40000 << true;
        QTest::newRow("output file path") << "shell.run" << QJsonObject{{"output_file_path", "a.txt"}} << 40000 << false;
        QTest::newRow("empty output file path") << "shell.run" << QJsonObject{{"output_file_path", ""}} << 40000 << true;
    }
    void spillConditions()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, extra);
        QFETCH(int, bytes);
        QFETCH(bool, spilled);
        QJsonObject data = sized(bytes);
        QCOMPARE(ToolRegistry::jsonByteSize(data), bytes);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            data.insert(it.key(), it.value());
        QCOMPARE(toolOutputWantsSpill(tool, data, ToolRegistry::jsonByteSize(data)), spilled);
    }

    void referenceObject()
    {
        TestSupport::TempWorkspace ws;
        const QJsonObject data{{"text", QString(20000, QChar(0x00e9))}, {"n", 5}};
        const auto ref = spillToolOutput(ws.root(), QStringLiteral("req/1\\a b"), data);
        QVERIFY(ref.has_value());
        QCOMPARE(ref->keys(), (QStringList{"blob_ref", "byte_size", "hint", "overflow", "path", "preview",
                                           "schema", "sha256"}));
        QCOMPARE(ref->value("path").toString(), QStringLiteral(".vorlix/tool-output/req_1_a_b.json"));
        QCOMPARE(ref->value("schema").toString(), QStringLiteral("vorlix.tool_blob.v1"));
        const QString file = ws.path(ref->value("path").toString());
        QCOMPARE(qint64(ref->value("byte_size").toDouble()), QFileInfo(file).size());
        // Owner read and write, nothing for group or others.
        QCOMPARE(QFile::permissions(file) & 0xf0ff,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(QFile::permissions(ws.path(".vorlix/tool-output")) & 0x0077, QFileDevice::Permissions{});

        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QCOMPARE(bytes, QJsonDocument(data).toJson(QJsonDocument::Indented));
        QVERIFY(bytes.endsWith('\n'));
        // Two-byte characters: 8192 bytes cut one in half at some point, which decodes as U+FFFD.
        QCOMPARE(ref->value("preview").toString(), QString::fromUtf8(bytes.left(8192)));

        QProcess sum;
        sum.start(QStringLiteral("sha256sum"), {file});
        QVERIFY(sum.waitForFinished(10000));
        QCOMPARE(ref->value("sha256").toString(), QString::fromLatin1(sum.readAllStandardOutput().left(64)));
    }

    void unopenableSpillKeepsData()
    {
        TestSupport::TempWorkspace ws;
        QVERIFY(ws.mkdir(".vorlix/tool-output/blocked.json"));
        QVERIFY(!spillToolOutput(ws.root(), QStringLiteral("blocked"), sized(40000)).has_value());
    }

    void emptyRequestIdGetsUuid()
    {
        const QString base = toolSpillBaseName(QString());
        QCOMPARE(base.size(), 36);
        QCOMPARE(base, base.toLower());
    }
};

QTEST_GUILESS_MAIN(TstToolFinish)
#include "tst_tool_finish.moc"
