/*
 * Checks how conversation records and their messages turn into JSON and back, and two values
 * worked out from them: the subagent flag and the one-line preview. Fixtures are JSON literals
 * that go through a strict parsing helper before they reach fromJson. Where a check has many
 * cases, a slot ending in _data fills a table and the slot without that suffix fetches one row at
 * a time by column name. Everything is built in memory for each row, so the tests share no state
 * and need no order.
 */
#include "sessions/ConversationRecord.h"

#include <QJsonDocument>
#include <QTest>

// Registers the list type with Qt's meta-type system, which QTest columns rely on; previewLine has
// a column of this type.
Q_DECLARE_METATYPE(QList<ChatHistoryMessage>)

namespace {

// A syntax error ends the whole run through qFatal, because an empty object returned in silence
// would read as a record full of defaults. Fixtures must have an object at the top level: a valid
// array passes the error check but gives an empty object.
QJsonObject obj(const char *json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture: %s", json);
    return doc.object();
}

ChatHistoryMessage msg(const QString &role, const QString &content,
                       const QJsonObject &extra = QJsonObject())
{
    ChatHistoryMessage m;
    m.role = role;
    m.content = content;
    m.extra = extra;
    return m;
}

} // namespace

class TstConversationRecord : public QObject
{
    Q_OBJECT

private slots:
    void messageJson()
    {
        ChatHistoryMessage m;
        // The five plain keys are written even when empty, while an empty extra leaves no key at
        // all.
        QCOMPARE(m.toJson(), obj(R"({"role":"","content":"","ts":"","model":"","task_id":""})"));
        // Wrong types fall back to defaults instead of failing: the number 7 as content reads as
        // an empty string, and the array as extra reads as an empty object. The unknown key x is
        // not carried over to the written form.
        m = ChatHistoryMessage::fromJson(
            obj(R"({"role":"user","content":7,"ts":"t","task_id":"k","extra":[1],"x":1})"));
        QCOMPARE(m.role, QStringLiteral("user"));
        QCOMPARE(m.content, QString());
        QCOMPARE(m.taskId, QStringLiteral("k"));
        QVERIFY(m.extra.isEmpty());
        m.extra.insert(QStringLiteral("display"), QStringLiteral("shown"));
        const QJsonObject written = m.toJson();
        QCOMPARE(written.value(QLatin1String("extra")).toObject().value(QLatin1String("display")),
                 QJsonValue(QStringLiteral("shown")));
        QVERIFY(!written.contains(QLatin1String("x")));
        // Comparing the two written forms covers every key at once, the nested extra included.
        QCOMPARE(ChatHistoryMessage::fromJson(written).toJson(), written);
    }

    // An optional string is written only if it holds something besides white space, and the count
    // only if it is above zero. The test for blanks doesn't change the value: " s " is written
    // with its spaces.
    void optionalKeys_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("planPath");
        QTest::addColumn<QStringList>("present"); // optional keys written
        QTest::newRow("nothing optional") << "" << 0 << "" << QStringList{};
        QTest::newRow("blank summary") << " \n\t" << 0 << "" << QStringList{};
        QTest::newRow("negative count") << "" << -3 << "" << QStringList{};
        QTest::newRow("blank plan path") << "" << 0 << "   " << QStringList{};
        QTest::newRow("summary, count and plan path kept untrimmed")
            << " s " << 4 << " p.md " << QStringList{"summary", "summarized_message_count", "plan_path"};
    }

    void optionalKeys()
    {
        QFETCH(QString, summary);
        QFETCH(int, count);
        QFETCH(QString, planPath);
        QFETCH(QStringList, present);
        ConversationRecord r;
        r.id = QStringLiteral("c1");
        r.summary = summary;
        r.summarizedMessageCount = count;
        r.planPath = planPath;
        const QJsonObject o = r.toJson();
        QStringList always{"id", "title", "updated_at", "archived", "pinned", "is_subagent",
                           "model", "mode", "messages"};
        QStringList keys = o.keys();
        // removeOne both proves that a key is there and takes it out, so what is left must be
        // exactly the optional keys. A key that is new to toJson fails the comparison below until
        // it is listed here or in the rows.
        for (const QString &k : always)
            QVERIFY2(keys.removeOne(k), qPrintable(k));
        // The rows list keys in reading order, with summary first, while sorting puts plan_path
        // first; both sides need the same order to compare equal.
        keys.sort();
        present.sort();
        QCOMPARE(keys, present);
        const ConversationRecord back = ConversationRecord::fromJson(o);
        // A value that was not written can't come back: the summary " \n\t" reads as an empty
        // string, and a count of -3 reads as 0.
        QCOMPARE(back.summary, present.contains(QStringLiteral("summary")) ? summary : QString());
        QCOMPARE(back.summarizedMessageCount, count > 0 ? count : 0);
        QCOMPARE(back.planPath, present.contains(QStringLiteral("plan_path")) ? planPath : QString());
        QVERIFY(back.composerDraft.isEmpty() && back.todos.isEmpty()
                && back.parentConversationId.isEmpty());
        QVERIFY(!back.archived && !back.pinned && !back.isSubagent);
    }

    // Every optional key has a value here that is worth writing, so a key lost or renamed in
    // either direction breaks the equality. The order of keys doesn't matter, since JSON objects
    // compare by content.
    void fullRoundTrip()
    {
        const QJsonObject o = obj(R"({"id":"a","title":"T","updated_at":"2026-01-01T00:00:00.000Z",
            "archived":true,"pinned":true,"is_subagent":true,"parent_conversation_id":"p",
            "model":"m","mode":"plan","composer_draft":"d","todos":[{"id":"1"}],
            "plan_path":"x.md","files_touched":[{"path":"a","op":"write"}],"summary":"s",
            "summary_archives":["old"],"summarized_message_count":3,
            "messages":[{"role":"user","content":"hi","ts":"t","model":"m","task_id":"k",
                         "extra":{"model_content":"<rules>"}}]})");
        QCOMPARE(ConversationRecord::fromJson(o).toJson(), o);
    }

    void readValues_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<QString>("field");
        // Text is the common form that lets booleans, numbers, strings and arrays share one
        // column.
        QTest::addColumn<QString>("value"); // compact JSON of the field read back
        // summary_archives is used if it is an array; otherwise summary_archive is tried, which
        // may be a string or an array. A string becomes a list of one, except that an empty string
        // gives an empty list.
        QTest::newRow("archive string fallback")
            << obj(R"({"summary_archive":"one"})") << "summaryArchives" << R"(["one"])";
        QTest::newRow("archive empty string")
            << obj(R"({"summary_archive":""})") << "summaryArchives" << "[]";
        QTest::newRow("archive older array")
            << obj(R"({"summary_archive":["a","b"]})") << "summaryArchives" << R"(["a","b"])";
        QTest::newRow("archive wrong type")
            << obj(R"({"summary_archive":5})") << "summaryArchives" << "[]";
        QTest::newRow("archives string falls back")
            << obj(R"({"summary_archives":"x","summary_archive":"y"})") << "summaryArchives"
            << R"(["y"])";
        QTest::newRow("archives array wins")
            << obj(R"({"summary_archives":["x"],"summary_archive":"y"})") << "summaryArchives"
            << R"(["x"])";
        QTest::newRow("pinned as string") << obj(R"({"pinned":"true"})") << "pinned" << "false";
        QTest::newRow("archived as 1") << obj(R"({"archived":1})") << "archived" << "false";
        // The count must be a whole number that fits an int. 2.5 and 4294967296 (2 to the power
        // 32) both read as 0, while 7.0 is whole and reads as 7.
        QTest::newRow("count 2.5") << obj(R"({"summarized_message_count":2.5})") << "count" << "0";
        QTest::newRow("count beyond 32 bits")
            << obj(R"({"summarized_message_count":4294967296})") << "count" << "0";
        QTest::newRow("count as string")
            << obj(R"({"summarized_message_count":"7"})") << "count" << "0";
        QTest::newRow("count 7.0") << obj(R"({"summarized_message_count":7.0})") << "count" << "7";
        QTest::newRow("todos not array") << obj(R"({"todos":{"id":"1"}})") << "todos" << "[]";
        QTest::newRow("title not string") << obj(R"({"title":3})") << "title" << R"("")";
    }

    void readValues()
    {
        QFETCH(QJsonObject, object);
        QFETCH(QString, field);
        QFETCH(QString, value);
        const ConversationRecord r = ConversationRecord::fromJson(object);
        // Starts as JSON null, so a row with a field name that has no branch below shows "null"
        // and fails, rather than passing unnoticed.
        QJsonValue got;
        if (field == QLatin1String("summaryArchives"))
            got = r.summaryArchives;
        else if (field == QLatin1String("pinned"))
            got = r.pinned;
        else if (field == QLatin1String("archived"))
            got = r.archived;
        else if (field == QLatin1String("count"))
            got = r.summarizedMessageCount;
        else if (field == QLatin1String("todos"))
            got = r.todos;
        else if (field == QLatin1String("title"))
            got = r.title;
        // A JSON document holds an array or an object, not a bare value, so the value is wrapped
        // in an array and the brackets are cut off: false becomes [false], 7 bytes, and the middle
        // 5 are compared.
        const QByteArray shown = QJsonDocument(QJsonArray{got}).toJson(QJsonDocument::Compact);
        QCOMPARE(QString::fromUtf8(shown.mid(1, shown.size() - 2)), value);
    }

    // Entries that are not objects are skipped, so 3 and "text" vanish and one message remains. An
    // object in place of the array gives no messages at all.
    void messagesArray()
    {
        const ConversationRecord r = ConversationRecord::fromJson(
            obj(R"({"messages":[3,"text",{"role":"user"}]})"));
        QCOMPARE(r.messages.size(), 1);
        QCOMPARE(r.messages.first().toJson(),
                 obj(R"({"role":"user","content":"","ts":"","model":"","task_id":""})"));
        QVERIFY(ConversationRecord::fromJson(obj(R"({"messages":{"role":"user"}})")).messages.isEmpty());
    }

    // Without the flag, a record counts as a subagent when it is archived or has a parent and one
    // of its messages carries a marker in extra. The marker must be the JSON value true; the
    // string "true" doesn't count. A flag given as true needs neither.
    void subagentInference_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<bool>("isSubagent");
        QTest::newRow("archived with terminal message")
            << obj(R"({"archived":true,"messages":[{"role":"user"},{"role":"agent","extra":{"subagent_terminal":true}}]})")
            << true;
        QTest::newRow("parent with seed message")
            << obj(R"({"parent_conversation_id":"p","messages":[{"role":"user","extra":{"subagent_seed":true}}]})")
            << true;
        QTest::newRow("neither archived nor parent")
            << obj(R"({"messages":[{"role":"agent","extra":{"subagent_terminal":true}}]})") << false;
        QTest::newRow("marker not true")
            << obj(R"({"archived":true,"messages":[{"role":"agent","extra":{"subagent_terminal":"true"}}]})")
            << false;
        QTest::newRow("archived without marker")
            << obj(R"({"archived":true,"messages":[{"role":"agent"}]})") << false;
        QTest::newRow("flag given") << obj(R"({"is_subagent":true})") << true;
    }

    void subagentInference()
    {
        QFETCH(QJsonObject, object);
        QFETCH(bool, isSubagent);
        QCOMPARE(ConversationRecord::fromJson(object).isSubagent, isSubagent);
    }

    // The preview comes from the last message with visible text whose role is not tool or system.
    // In the first row "out" is skipped for its role and the blank reply for its content, which
    // leaves "Hi".
    void previewLine_data()
    {
        QTest::addColumn<QList<ChatHistoryMessage>>("messages");
        QTest::addColumn<QString>("preview");
        QTest::newRow("blank reply and tool skipped")
            << QList<ChatHistoryMessage>{msg("user", "Hi"), msg("agent", "   "), msg("tool", "out")}
            << "Hi";
        QTest::newRow("inner white space")
            << QList<ChatHistoryMessage>{msg("user", "a\n  b")} << "a b";
        QTest::newRow("only tool and system")
            << QList<ChatHistoryMessage>{msg("tool", "x"), msg("system", "y")} << "";
        // A display text in extra takes the place of the content, and its white space is tidied
        // too: " shown\ttext " becomes "shown text". An empty display is ignored.
        QTest::newRow("display text wins")
            << QList<ChatHistoryMessage>{msg("user", "sent <rules>",
                                             QJsonObject{{"display", " shown\ttext "}})}
            << "shown text";
        QTest::newRow("empty display falls back")
            << QList<ChatHistoryMessage>{msg("user", "content", QJsonObject{{"display", ""}})}
            << "content";
        // Roles are matched with their exact case, so "Tool" is not taken for a tool message.
        QTest::newRow("other roles count")
            << QList<ChatHistoryMessage>{msg("user", "first"), msg("Tool", "odd role")} << "odd role";
        QTest::newRow("no messages") << QList<ChatHistoryMessage>{} << "";
    }

    void previewLine()
    {
        QFETCH(QList<ChatHistoryMessage>, messages);
        QFETCH(QString, preview);
        ConversationRecord r;
        r.messages = messages;
        QCOMPARE(r.previewLine(), preview);
    }
};

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TstConversationRecord)
#include "tst_conversationrecord.moc"
