/*
 * Holds the conversation file codec to one standard: whatever its own writer and scanner do must
 * equal what Qt's JSON classes do with the same data. For writing, viaDocument builds the
 * reference text and the bytes are compared. For reading, readWithDocument gives the reference and
 * shown turns both results into JSON objects that can be compared. readDirect may refuse a text,
 * in which case read has to reach the reference result all the same. The rows therefore gather the
 * texts on which two JSON implementations are likely to differ: escapes, surrogates, number forms,
 * duplicate keys and damage.
 */
#include "sessions/ConversationFileCodec.h"
#include "sessions/ConversationStore.h"
#include "ConversationTestKit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <cmath>
#include <limits>

using namespace ConversationTestKit;
using Codec = ConversationFileCodec;

// Lets a record travel through QVariant, which the data columns need. The macro specialises a Qt
// template and so has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(ConversationRecord)

namespace {

QString units(std::initializer_list<char16_t> list)
{
    QString text;
    for (char16_t u : list)
        text.append(QChar(u));
    return text;
}

// The file as the document route writes it: the records' objects in one QJsonDocument.
QByteArray viaDocument(const Codec::Header &h, const QList<ConversationRecord> &records)
{
    QJsonArray list;
    for (const ConversationRecord &r : records)
        list.append(r.toJson());
    // QJsonObject keeps its keys sorted, so the text starts with active_id and ends with
    // workspace_uri whatever the order here. A writer that produces text by hand has to follow
    // that sorted order to match.
    return QJsonDocument(QJsonObject{
                             {QStringLiteral("version"), h.version},
                             {QStringLiteral("workspace_uri"), h.workspaceUri},
                             {QStringLiteral("updated_at"), h.updatedAt},
                             {QStringLiteral("active_id"), h.activeId},
                             {QStringLiteral("open_ids"), QJsonArray::fromStringList(h.openIds)},
                             {QStringLiteral("interrupted_ids"),
                              QJsonArray::fromStringList(h.interruptedIds)},
                             {QStringLiteral("conversations"), list},
                         })
        .toJson(QJsonDocument::Compact);
}

// The time is fixed, so a record built here gives the same text on every run and a difference can
// only come from the codec.
ChatHistoryMessage message(const QString &content, const QJsonObject &extra = {})
{
    ChatHistoryMessage m;
    m.role = QStringLiteral("user");
    m.content = content;
    m.ts = QStringLiteral("2026-01-02T03:04:05.678Z");
    m.taskId = QStringLiteral("t1");
    m.extra = extra;
    return m;
}

ConversationRecord recordWith(const QString &content, const QJsonObject &extra = {})
{
    ConversationRecord r;
    r.id = QStringLiteral("c1");
    r.title = QStringLiteral("T");
    r.messages.append(message(content, extra));
    return r;
}

// Every value a record can hold, compared as the document route would see them.
QJsonObject shown(const Codec::Contents &c)
{
    // Going through toJson compares what a record would store, without needing a comparison
    // operator for records or messages. A field that toJson leaves out does not take part.
    QJsonArray records;
    for (const ConversationRecord &r : c.conversations)
        records.append(r.toJson());
    QJsonArray messages;
    for (const ChatHistoryMessage &m : c.messages)
        messages.append(m.toJson());
    return QJsonObject{{QStringLiteral("form"), int(c.form)},
                       {QStringLiteral("conversations"), records},
                       {QStringLiteral("active_id"), c.activeId},
                       {QStringLiteral("open_ids"), QJsonArray::fromStringList(c.openIds)},
                       {QStringLiteral("interrupted_ids"), QJsonArray::fromStringList(c.interruptedIds)},
                       {QStringLiteral("updated_at"), c.updatedAt},
                       {QStringLiteral("messages"), messages}};
}

// Makes between 0 and 39 rounds, each adding one unit from the table and, in about a third of
// them, 26 plain characters first. The surrogates are drawn one at a time, so 0xd83d followed
// directly by 0xde00 forms a pair while other sequences leave them alone.
QString generatedString(QRandomGenerator &random)
{
    static const char16_t kinds[] = {u'a', u'"', u'\\', u'/', 0x01, 0x1f, 0x7f, 0x80, 0x7ff,
                                     0x800, 0x2028, 0xfeff, 0xfffe, 0xffff, 0xd83d, 0xde00,
                                     u'\n', u'\t', u'\r', 0x08, 0x0c, 0x00, u'z', 0xe9, 0xd800};
    QString text;
    const int length = int(random.bounded(40));
    for (int i = 0; i < length; ++i) {
        // Runs of plain text between the characters that need care, as real texts have.
        if (random.bounded(3) == 0)
            text += QStringLiteral("plain text of some length ");
        text.append(QChar(kinds[random.bounded(int(std::size(kinds)))]));
    }
    return text;
}

// JSON text written with single quotes, which read more easily in a C++ literal.
QByteArray j(const char *text)
{
    // Every single quote becomes a double one, so a text passed here cannot contain an apostrophe
    // of its own. Backslashes go through unchanged, which lets '\\n' in the source arrive as a
    // JSON escape.
    return QByteArray(text).replace('\'', '"');
}

} // namespace

// Writing is tested first, with fixed, large and random records, and reading afterwards with texts
// written out by hand. Hand-written texts are needed there because the store's writer would never
// produce most of the damaged ones.
class TstConversationFile : public QObject
{
    Q_OBJECT

private slots:
    // The hand-written file is the document route's text byte for byte.
    void writtenAsTheDocument_data()
    {
        QTest::addColumn<ConversationRecord>("record");
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("plain") << recordWith(QStringLiteral("hello"));
        QTest::newRow("empty strings") << recordWith(QString());
        QTest::newRow("escapes and control characters")
            << recordWith(QStringLiteral("\"\\/\b\f\n\r\t") + QChar(0) + QChar(0x01) + QChar(0x1f)
                          + QChar(0x7f));
        // The units sit on the borders between encoded lengths: 0x80 and 0x7ff are the first and
        // last that take two bytes, 0x800 and 0xffff the first and last that take three.
        QTest::newRow("utf-8 of every width")
            << recordWith(units({0xe9, 0x80, 0x7ff, 0x800, 0x2028, 0xfeff, 0xfffe, 0xffff}));
        QTest::newRow("surrogate pair") << recordWith(units({u'x', 0xd83d, 0xde00, u'y'}));
        // Read from the left, the first 0xd83d, the 0xde00 after y, the next 0xd83d and the final
        // 0xd800 have no partner. Only the 0xd83d directly before the second 0xde00 forms a pair,
        // so a writer that pairs too early or too late is caught.
        QTest::newRow("lone surrogates")
            << recordWith(units({0xd83d, u'y', 0xde00, 0xd83d, 0xd83d, 0xde00, 0xd800}));
        // The 15000 units grow to 28000 bytes: 5000 characters of three bytes, 3000 line feeds
        // written as two-character escapes and 7000 plain letters. A buffer sized by the number of
        // units would be too small.
        QTest::newRow("long text with escapes")
            << recordWith(QString(5000, QChar(0x51fd)) + QString(3000, u'\n') + QString(7000, u'a'));
        // 2^53+1 is the first whole number a double cannot hold, so it comes out right only if
        // integers stay integers. 2^64 lies beyond qint64 and is kept as a double. JSON has no
        // infinity or NaN, and Qt writes null for both.
        QTest::newRow("numbers in extra") << recordWith(
            QStringLiteral("n"),
            QJsonObject{{QStringLiteral("e21"), 1e21},
                        {QStringLiteral("minus zero"), -0.0},
                        {QStringLiteral("2^53+1"), qint64(9007199254740993LL)},
                        {QStringLiteral("int max"), std::numeric_limits<qint64>::max()},
                        {QStringLiteral("int min"), std::numeric_limits<qint64>::min()},
                        {QStringLiteral("2^64"), 18446744073709551616.0},
                        {QStringLiteral("fraction"), 0.1},
                        {QStringLiteral("tiny"), 5e-324},
                        {QStringLiteral("infinity"), inf},
                        {QStringLiteral("nan"), std::nan("")}});
        // The last key contains a quote and a character outside ASCII, because keys need the same
        // escaping as values.
        QTest::newRow("empty containers and literals in extra") << recordWith(
            QStringLiteral("e"),
            QJsonObject{{QStringLiteral("array"), QJsonArray()},
                        {QStringLiteral("object"), QJsonObject()},
                        {QStringLiteral("null"), QJsonValue(QJsonValue::Null)},
                        {QStringLiteral("flag"), false},
                        {QStringLiteral("nested"), QJsonArray{QJsonArray{}, QJsonObject{{"k", true}}}},
                        {QStringLiteral("display"), units({0xd83d, 0xde00})},
                        {units({0xe9, u'"'}), QStringLiteral("odd key")}});

        ConversationRecord full = recordWith(QStringLiteral("full"));
        full.archived = true;
        full.pinned = true;
        full.isSubagent = true;
        full.parentConversationId = QStringLiteral("p");
        full.model = QStringLiteral("m");
        full.mode = QStringLiteral("plan");
        full.composerDraft = QStringLiteral("draft\n");
        full.todos = QJsonArray{QJsonObject{{"id", "1"}, {"status", "done"}, {"n", 1e21}}};
        full.planPath = QStringLiteral("plan.md");
        full.filesTouched = QJsonArray{QJsonObject{{"path", "a"}, {"op", "write"}}, QJsonArray{}};
        full.summary = QStringLiteral("sum");
        full.summaryArchives = QJsonArray{QStringLiteral("old"), QJsonObject{}};
        full.summarizedMessageCount = std::numeric_limits<qint32>::max();
        QTest::newRow("every optional key") << full;

        // The expected text comes from toJson, so the writer has to apply the same test for blank
        // as toJson does to the white space in summary and planPath and to the negative message
        // count. The empty id and title are part of the row for the same reason.
        ConversationRecord blank = recordWith(QStringLiteral("blank"));
        blank.summary = QStringLiteral(" \n\t");
        blank.planPath = QStringLiteral("   ");
        blank.summarizedMessageCount = -4;
        blank.id = QString();
        blank.title = QString();
        QTest::newRow("blank optional keys are left out") << blank;

        ConversationRecord none;
        QTest::newRow("no messages") << none;
    }

    // Writes the row's record under a header with awkward strings of its own, compares the bytes,
    // and then reads the expected text back by both routes.
    void writtenAsTheDocument()
    {
        QFETCH(ConversationRecord, record);
        Codec::Header header;
        header.version = 7;
        header.workspaceUri = QStringLiteral("file:///w\u00e9");
        header.updatedAt = QStringLiteral("2026-01-02T03:04:05.678Z");
        header.activeId = record.id;
        // The header lists go through the string writer as well, so they include a lone surrogate,
        // an empty string and, below, an id with a quote.
        header.openIds = {record.id, units({0xd83d}), QString()};
        header.interruptedIds = {QStringLiteral("x\"y")};
        // Using the record twice brings in the comma between entries. The empty list further down
        // covers an array with nothing in it.
        const QList<ConversationRecord> records{record, record};
        const QByteArray expected = viaDocument(header, records);
        QCOMPARE(Codec::write(header, records), expected);
        QCOMPARE(Codec::write(header, {}), viaDocument(header, {}));
        // And back: the scanner takes what it wrote and reads what the document route reads.
        Codec::Contents direct;
        // The scanner is free to refuse here, since some rows hold values whose text it may leave
        // to Qt, such as numbers written with an exponent. If it accepts, its own result is
        // compared; otherwise read has to give the right result by falling back.
        const bool taken = Codec::readDirect(expected, &direct);
        if (taken)
            QCOMPARE(shown(direct), shown(Codec::readWithDocument(expected)));
        else
            QCOMPARE(shown(Codec::read(expected)), shown(Codec::readWithDocument(expected)));
    }

    // The store's own save is the document route's text of what it holds.
    void savedFileAsTheDocument()
    {
        // Goes through a real store, so the codec is checked with the header and the records the
        // store itself hands over.
        const QString uri = QStringLiteral("file:///bytes");
        ConversationStore store;
        openWorkspace(store, uri);
        const QString id = store.createConversation(QStringLiteral("first \u51fd"));
        store.append(id, message(units({u'a', 0xd83d, 0xde00, u'\t', 0x01})));
        store.append(id, message(QStringLiteral("second"), QJsonObject{{"display", "shown"}}));
        store.setInterruptedIds({id});
        QVERIFY(store.save());
        const QByteArray saved = readBytes(store.filePath());
        Codec::Header header;
        header.version = 7;
        header.workspaceUri = uri;
        // The time of the save cannot be known beforehand, so it is taken from the saved file.
        // That is why it must be checked for being non-empty: a missing value would otherwise
        // match itself.
        header.updatedAt = QJsonDocument::fromJson(saved).object().value("updated_at").toString();
        header.activeId = store.activeId();
        header.openIds = store.openIds();
        header.interruptedIds = store.interruptedIds();
        QVERIFY(!header.updatedAt.isEmpty());
        QCOMPARE(saved, viaDocument(header, store.conversations()));
    }

    // A history large enough to be made on several threads comes out as one text, in order;
    // a sink that fails stops the pieces.
    void largeHistoryWrittenInPieces()
    {
        QList<ConversationRecord> records;
        for (int c = 0; c < 80; ++c) {
            ConversationRecord r = recordWith(QStringLiteral("c%1 \u51fd\n").arg(c));
            r.id = QStringLiteral("c%1").arg(c);
            // The letter depends on both the conversation and the message: c = 3 and m = 25 give
            // 28 % 26 = 2, the letter c. Neighbouring messages therefore differ, and pieces joined
            // in the wrong order would not match.
            for (int m = 0; m < 40; ++m)
                r.messages.append(message(QString(4000, QChar(u'a' + (c + m) % 26))
                                          + QStringLiteral("\"%1\"").arg(m)));
            records.append(r);
        }
        Codec::Header header;
        header.version = 7;
        header.activeId = QStringLiteral("c3");
        header.openIds = {QStringLiteral("c3"), QStringLiteral("c9")};
        const QByteArray expected = viaDocument(header, records);
        // 80 conversations with 40 long messages of at least 4000 characters make about 12.8
        // million bytes, well above the 8 MiB (8388608 bytes) asked for here. Shrinking the loops
        // below that would no longer test a large history.
        QVERIFY(expected.size() > (qsizetype(8) << 20));

        QByteArray joined;
        int pieces = 0;
        QVERIFY(Codec::writePieces(header, records, [&](const QByteArray &piece) {
            joined.append(piece);
            ++pieces;
            return true;
        }));
        QVERIFY(joined == expected);
        QVERIFY(Codec::write(header, records) == expected);
        // The text must be right on any machine, but a split into more than two pieces is expected
        // only where at least two threads can run at once.
        if (QThread::idealThreadCount() >= 2)
            QVERIFY(pieces > 2);

        int handed = 0;
        // The sink accepts the first piece (1 < 2) and refuses the second (2 < 2 is false).
        // writePieces must then return false and not call the sink again, so the counter stays at
        // exactly 2.
        QVERIFY(!Codec::writePieces(header, records, [&](const QByteArray &) {
            return ++handed < 2;
        }));
        QCOMPARE(handed, 2);
    }

    // Random texts made of the characters that need care, written and read back.
    void generatedRecords()
    {
        // The fixed seed makes every run produce the same 300 records, so the number in a failure
        // message leads back to the same record.
        QRandomGenerator random(57);
        for (int i = 0; i < 300; ++i) {
            ConversationRecord r;
            r.id = generatedString(random);
            r.title = generatedString(random);
            r.summary = generatedString(random);
            const int count = int(random.bounded(4));
            for (int m = 0; m < count; ++m) {
                ChatHistoryMessage msg = message(generatedString(random));
                msg.role = generatedString(random);
                if (random.bounded(3) == 0)
                    msg.extra.insert(QStringLiteral("display"), generatedString(random));
                r.messages.append(msg);
            }
            Codec::Header header;
            header.version = 7;
            header.activeId = generatedString(random);
            header.openIds = {generatedString(random)};
            const QByteArray expected = viaDocument(header, {r});
            const QByteArray written = Codec::write(header, {r});
            if (written != expected)
                QFAIL(qPrintable(QStringLiteral("record %1 written differently").arg(i)));
            // The reference is the document route's reading of the same text and not the record r,
            // because a lone surrogate has no valid UTF-8 form and need not come back as it went
            // in.
            const QJsonObject read = shown(Codec::read(written));
            if (read != shown(Codec::readWithDocument(written)))
                QFAIL(qPrintable(QStringLiteral("record %1 read differently").arg(i)));
        }
    }

    // Whatever the text, reading gives what the document route gives. `direct` says whether
    // the scanner takes it itself: the files the store writes must not leave it.
    void readAsTheDocument_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("direct");
        const QByteArray msg = j("{'role':'user','content':'hi','ts':'t','model':'m','task_id':'k'}");
        // Puts the given entries into a complete file, with version at the very end, so the
        // scanner meets the conversations before it knows the version. The id lists hold an
        // unknown id, an empty one, a duplicate, a number and a null, so their filtering is
        // compared in every row that uses this. Text in more must end with a comma.
        const auto file = [](const QByteArray &conversations, const QByteArray &more = {}) {
            return QByteArray(j("{'active_id':'a',")) + more + j("'conversations':[") + conversations
                   + j("],'open_ids':['a','zz','',4,'a'],'interrupted_ids':['x','',null],'version':7}");
        };
        // The text in more stands after title and before messages. A title or messages key given
        // there is thus a duplicate: it overrides the title 'A' but is itself overridden by the
        // messages that follow.
        const auto conv = [](const QByteArray &messages, const QByteArray &more = {}) {
            return QByteArray(j("{'id':'a','title':'A',")) + more + j("'messages':[") + messages + "]}";
        };
        QTest::newRow("plain") << file(conv(msg)) << true;
        QTest::newRow("as the store writes it") << file(conv(msg + "," + msg), j("'updated_at':'u','workspace_uri':'w',")) << true;
        QTest::newRow("white space everywhere")
            << QByteArray(" \n{ \"version\" : 7 ,\t\"conversations\" : [ { \"id\" : \"a\" , \"messages\" : [ { \"content\" : \"x\" } ] } ] }\r\n ")
            << true;
        // The C++ escapes are doubled, so the file text holds the JSON escapes themselves. It
        // covers the short forms, hex digits in both cases and a surrogate pair spelled as two
        // escapes.
        QTest::newRow("escapes")
            << file(conv("{\"content\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\\u001f\\u00e9\\u51FD\\ud83d\\ude00\"}")) << true;
        // The bytes include the limits of the encoded lengths: df bf is U+07FF, e0 a0 80 is U+0800
        // and f4 8f bf bf is U+10FFFF, the last valid code point.
        QTest::newRow("raw utf-8 of every width")
            << file(conv("{\"content\":\"\xc3\xa9\xdf\xbf\xe0\xa0\x80\xe5\x87\xbd\xef\xbb\xbf\xef\xbf\xbe\xef\xbf\xbf\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"}"))
            << true;
        // The escape after 37 letters, the two-byte character after 16 more and the escaped quote
        // after another 15 fall at uneven distances, so a scanner that looks at several bytes at a
        // time meets them at different places.
        QTest::newRow("long text, escapes past a block")
            << file(conv("{\"content\":\"" + QByteArray(37, 'a') + "\\n" + QByteArray(16, 'b') + "\xc3\xa9" + QByteArray(15, 'c') + "\\\"\"}"))
            << true;
        QTest::newRow("wrong types read as empty")
            << file(conv(j("{'role':5,'content':['x'],'ts':null,'model':{},'task_id':true,'extra':[1]},7,'s'"),
                         j("'title':3,'archived':'true','pinned':1,'is_subagent':null,'todos':{},'summarized_message_count':2.5,")))
            << true;
        // The title appears three times, as A, one and two, and two must remain. In the message,
        // content is first a string and then the number 5; the later value counts although it has
        // the wrong type, so the earlier text must not linger.
        QTest::newRow("later key wins")
            << file(conv(j("{'content':'first','content':5,'role':'a','role':'b'}"),
                         j("'title':'one','title':'two','messages':[{'content':'gone'}],")))
            << true;
        QTest::newRow("unknown keys with nested values")
            << file(conv(msg, j("'later':{'a':[1,-2.5,0,-0,true,false,null,{'b':'c\\n'}],'n':[]},")))
            << true;
        QTest::newRow("extra, todos and numbers")
            << file(conv(j("{'content':'x','extra':{'display':'d','subagent_seed':true,'n':-0,'big':9223372036854775808,'f':0.5}}"),
                         j("'parent_conversation_id':'p','todos':[{'id':'1','n':123456789012345678}],'files_touched':[{'path':'a'}],'summarized_message_count':3,'summary_archive':'old',")))
            << true;
        QTest::newRow("summary_archives over the older key")
            << file(conv(msg, j("'summary_archive':['one'],'summary_archives':['two'],"))) << true;
        QTest::newRow("non-object entries") << file("1,\"x\",[],null," + conv(msg)) << true;
        QTest::newRow("conversations not an array") << QByteArray(j("{'version':7,'conversations':{'a':1}}")) << true;
        QTest::newRow("version 2") << QByteArray(j("{'version':2,'conversations':[]}")) << true;
        // Left to the document route: rarer forms, and damage.
        QTest::newRow("version as a fraction") << QByteArray(j("{'version':2.5,'conversations':[],'messages':[{'content':'flat'}]}")) << false;
        QTest::newRow("version as text") << QByteArray(j("{'version':'7','conversations':[]}")) << false;
        // Without a version the scanner does not take the file, even though a conversations array
        // is there. The document route decides what to do with the messages beside it.
        QTest::newRow("no version") << QByteArray(j("{'conversations':[],'messages':[{'content':'flat'}]}")) << false;
        QTest::newRow("flat form") << QByteArray(j("{'updated_at':'u','messages':[{'role':'user','content':'old'},3]}")) << false;
        QTest::newRow("exponent") << file(conv(msg, j("'summarized_message_count':1e1,"))) << false;
        QTest::newRow("exponent out of range") << file(conv(msg, j("'x':1e400,"))) << false;
        QTest::newRow("fraction without digits") << file(conv(msg, j("'x':1.,"))) << false;
        QTest::newRow("escape Qt takes loosely") << file(conv(j("{'content':'\\x'}"))) << false;
        // The first escape is followed by a full stop and the last by the closing quote, and the
        // one in the middle is a second half without a first, so none of the three forms a pair.
        QTest::newRow("lone surrogate escapes") << file(conv(j("{'content':'\\ud83d.\\ude00\\ud83d'}"))) << false;
        QTest::newRow("raw control character") << file(conv("{\"content\":\"a\tb\x01\"}")) << false;
        QTest::newRow("byte order mark") << "\xef\xbb\xbf" + file(conv(msg)) << false;
        QTest::newRow("key outside ASCII") << file(conv(msg, "\"t\xc3\xa9\":1,")) << false;
        // The key x already sits three levels down, inside the file object, the conversations
        // array and the conversation object. 1000 brackets therefore reach level 1003 and the 1030
        // of the next row level 1033, on either side of Qt's limit of 1024. The scanner leaves
        // both to Qt.
        QTest::newRow("deep nesting Qt takes") << file(conv(msg, "\"x\":" + QByteArray(1000, '[') + QByteArray(1000, ']') + ",")) << false;
        QTest::newRow("deep nesting Qt refuses") << file(conv(msg, "\"x\":" + QByteArray(1030, '[') + QByteArray(1030, ']') + ",")) << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("not an object") << QByteArray("[]") << false;
        // Cutting three bytes removes the colon, the 7 and the closing brace, so the text ends
        // right after the version key, when all conversations have already been scanned.
        QTest::newRow("truncated") << file(conv(msg)).chopped(3) << false;
        QTest::newRow("garbage after") << file(conv(msg)) + " x" << false;
        // The NUL is added through a sized QByteArray, as in a plain literal it would be taken for
        // the end of the text.
        QTest::newRow("NUL after") << file(conv(msg)) + QByteArray(1, '\0') << false;
        QTest::newRow("trailing comma") << file(conv(msg + ",")) << false;
        QTest::newRow("leading zero") << file(conv(msg, j("'x':01,"))) << false;
        QTest::newRow("unterminated string") << QByteArray(j("{'version':7,'conversations':[{'id':'a")) << false;
        QTest::newRow("bad literal") << file(conv(msg, j("'x':tru,"))) << false;
        QTest::newRow("overlong utf-8") << file(conv("{\"content\":\"\xc0\x80\"}")) << false;
        QTest::newRow("utf-8 surrogate") << file(conv("{\"content\":\"\xed\xa0\x80\"}")) << false;
        // These four bytes would decode to U+110000, one past the last code point.
        QTest::newRow("utf-8 past U+10FFFF") << file(conv("{\"content\":\"\xf4\x90\x80\x80\"}")) << false;
        QTest::newRow("utf-8 lead byte past F4") << file(conv("{\"content\":\"\xf5\x80\x80\x80\"}")) << false;
        QTest::newRow("overlong utf-8 of two bytes") << file(conv("{\"content\":\"\xc1\xbf\"}")) << false;
        // The bytes would decode to U+FFFF, which fits into three bytes, so the four-byte form is
        // overlong. In the row above, c1 bf spells U+007F, which needs a single byte.
        QTest::newRow("overlong utf-8 of four bytes") << file(conv("{\"content\":\"\xf0\x8f\xbf\xbf\"}")) << false;
        QTest::newRow("utf-8 continuation alone") << file(conv("{\"content\":\"a\x80\"}")) << false;
        QTest::newRow("utf-8 cut short") << file(conv("{\"content\":\"\xe5\x87\"}")) << false;
        // The lead byte is followed by the closing quote instead of its two continuation bytes. A
        // scanner that skipped ahead by the announced length would run over the end of the string.
        QTest::newRow("utf-8 cut short past a block") << file(conv("{\"content\":\"" + QByteArray(20, 'a') + "\\n\xe5\"}")) << false;
        QTest::newRow("short unit escape") << file(conv(j("{'content':'\\u12'}"))) << false;
    }

    // The answer of readDirect is compared in both directions: refusing a text marked as direct is
    // as much a failure as accepting one that is not. contents is looked at only after an accepted
    // read, while read must equal the reference for every text, damaged ones included.
    void readAsTheDocument()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, direct);
        Codec::Contents contents;
        QCOMPARE(Codec::readDirect(text, &contents), direct);
        const QJsonObject expected = shown(Codec::readWithDocument(text));
        if (direct)
            QCOMPARE(shown(contents), expected);
        QCOMPARE(shown(Codec::read(text)), expected);
    }
};

// The test class is declared in a .cpp file, so the moc output included after main is needed to
// supply its meta-object code.
int main(int argc, char **argv)
{
    return ConversationTestKit::run<TstConversationFile>(argc, argv);
}

#include "tst_conversationfile.moc"
