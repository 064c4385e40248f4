/*
 * Checks how a message reader cuts an incoming byte stream into JSON objects, sent either as
 * Content-Length frames or as single lines. The table supplies whole buffers, and the loop that
 * consumes it calls next() after one feed() until the reader asks for more, then compares both the
 * results and the unread bytes. A separate test feeds one frame in single bytes to cover arrival
 * in fragments. Each run builds its own reader, so no buffered bytes carry over between rows.
 */
#include "mcp/McpMessageReader.h"

#include <QJsonDocument>
#include <QTest>

// Each row feeds bytes and lists what successive reads give: "{...}" for a message (its
// compact JSON), "!<error>" for a failure; then the bytes left in the buffer.
class TstMcpReader : public QObject
{
    Q_OBJECT

private slots:
    void reads_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QByteArray>("left");

        // This text is already what compact output gives: no blanks and keys in sorted order. It
        // can therefore serve both as input and as the expected string. It is 20 bytes long, so
        // len is "20".
        const QByteArray body = R"({"id":1,"result":{}})";
        const QString msg = QString::fromUtf8(body);
        const QByteArray len = QByteArray::number(body.size());

        QTest::newRow("frame") << "Content-Length: " + len + "\r\n\r\n" + body
                               << QStringList{msg} << QByteArray();
        QTest::newRow("length in capitals with blanks")
            << "CONTENT-LENGTH:   " + len + "  \r\n\r\n" + body << QStringList{msg} << QByteArray();
        // If the first length won, the body would be cut after 3 bytes, at {"i, and no message
        // would come out.
        QTest::newRow("two length lines, last wins")
            << "Content-Length: 3\r\nContent-Length: " + len + "\r\n\r\n" + body
            << QStringList{msg} << QByteArray();
        QTest::newRow("other header after length")
            << "Content-Length: " + len + "\r\nContent-Type: application/json\r\n\r\n" + body
            << QStringList{msg} << QByteArray();
        // The failure must use up the header block but not the body. The second read then finds
        // the body as an ordinary line, which is why a newline follows it.
        QTest::newRow("length not a number")
            << QByteArray("Content-Length: abc\r\n\r\n") + body + "\n"
            << QStringList{QStringLiteral("!Invalid MCP JSON: "), msg} << QByteArray();
        // Only 5 of the 20 announced bytes are there. The header has to stay buffered with them,
        // as the next read needs the length again.
        QTest::newRow("incomplete frame waits")
            << "Content-Length: " + len + "\r\n\r\n" + body.left(5) << QStringList{}
            << "Content-Length: " + len + "\r\n\r\n" + body.left(5);
        QTest::newRow("json line") << body + "\n" << QStringList{msg} << QByteArray();
        QTest::newRow("json line with CR LF") << body + "\r\n" << QStringList{msg} << QByteArray();
        QTest::newRow("log lines, arrays and scalars skipped")
            << "starting server...\n[1,2]\n42\n\"text\"\nnull\n" + body + "\n" << QStringList{msg}
            << QByteArray();
        // The object is complete JSON, yet the newline is what ends a line message, so nothing is
        // delivered and the bytes stay.
        QTest::newRow("line without newline waits") << body << QStringList{} << body;
        QTest::newRow("bytes after a message kept")
            << body + "\n" + R"({"id":2)" << QStringList{msg} << QByteArray(R"({"id":2)");
        // Nothing separates the frame from the next object, so the cut must come from the length:
        // exactly 20 bytes, with {"id":2} left for the second read.
        QTest::newRow("frame then line")
            << "Content-Length: " + len + "\r\n\r\n" + body + R"({"id":2})" + "\n"
            << QStringList{msg, QStringLiteral(R"({"id":2})")} << QByteArray();
        QTest::newRow("blank CR LF line before a json line")
            << "\r\n" + body + "\n" << QStringList{msg} << QByteArray();
        QTest::newRow("blank CR LF line before a later frame")
            << "\r\n" + body + "\n" + "Content-Length: " + len + "\r\n\r\n" + body
            << QStringList{msg, msg} << QByteArray();
        QTest::newRow("length-less header block before a line")
            << "Content-Type: application/json\r\n\r\n" + body + "\n" << QStringList{msg}
            << QByteArray();
        // Taking everything up to the first CR LF CR LF as one header block would swallow the
        // first message. The complete line has to be handled first.
        QTest::newRow("complete lines before a CR LF CR LF later in the buffer")
            << body + "\n" + "Content-Length: " + len + "\r\n\r\n" + body
            << QStringList{msg, msg} << QByteArray();
    }

    void reads()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, expected);
        QFETCH(QByteArray, left);

        McpMessageReader reader;
        reader.feed(input);
        QStringList got;
        // The bound keeps a reader that never answers NeedMore from hanging the test. The longest
        // rows expect two results, so ten rounds leave room to show surplus ones.
        for (int i = 0; i < 10; ++i) {
            QJsonObject message;
            QString error;
            const auto result = reader.next(&message, &error);
            if (result == McpMessageReader::Result::NeedMore)
                break;
            if (result == McpMessageReader::Result::Failure)
                got.append(QLatin1Char('!') + error);
            else
                got.append(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        }
        // The sizes are compared first because a mismatch ends the test here, before the loop
        // below can index past the end of expected.
        QCOMPARE(got.size(), expected.size());
        for (int i = 0; i < got.size(); ++i) {
            // Failures are matched by prefix, since the text after it comes from the reader and is
            // not fixed by the table.
            if (expected[i].startsWith(QLatin1Char('!')))
                QVERIFY2(got[i].startsWith(expected[i]), qPrintable(got[i]));
            else
                QCOMPARE(got[i], expected[i]);
        }
        QCOMPARE(reader.buffered(), left);
    }

    void feedsInPieces()
    {
        // A frame that arrives a byte at a time is read once it is whole.
        const QByteArray frame = "Content-Length: 8\r\n\r\n{\"id\":1}";
        McpMessageReader reader;
        QJsonObject message;
        QString error;
        // The frame has 29 bytes: 17 of header text, 4 of line ends and 8 of body. The first 28
        // must each leave the reader waiting, including those that split the header or its CR LF
        // pairs.
        for (int i = 0; i < frame.size() - 1; ++i) {
            reader.feed(frame.mid(i, 1));
            QCOMPARE(reader.next(&message, &error), McpMessageReader::Result::NeedMore);
        }
        reader.feed(frame.right(1));
        QCOMPARE(reader.next(&message, &error), McpMessageReader::Result::Message);
        QCOMPARE(message.value(QLatin1String("id")).toInt(), 1);
    }
};

QTEST_GUILESS_MAIN(TstMcpReader)
#include "tst_mcp_reader.moc"
