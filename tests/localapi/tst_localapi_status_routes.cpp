/*
 * Tests the status, events and tasks routes of the local HTTP API by sending real requests to a
 * server that each test starts for itself. The client builds the request bytes by hand and adds
 * the bearer token, the fixture carries them, and the reply is parsed into a status, a head and a
 * JSON object. Where exact output matters, the raw bytes are compared with a compact JSON document
 * built from the service core or the event bus in the same process. The fixture also hands out the
 * settings, workspace, tool registry and bus, so a test can change state directly and then look at
 * it through HTTP. One last test makes its requests with curl, as a separate process.
 */
#include "core/BusEvent.h"
#include "app/ServiceCore.h"
#include "core/EventBus.h"
#include "settings/AppSettings.h"
#include "support/LocalApiTestServer.h"
#include "tools/ITool.h"
#include "tools/ToolRegistry.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::LocalApiTestServer;

namespace {

using Reply = TestSupport::LocalApiReply;

Reply parse(const QByteArray &bytes) { return TestSupport::parseLocalApiReply(bytes); }

// A reply without an "error" object gives an empty string here, because missing JSON members turn
// into empty values. A comparison with an expected code then fails plainly.
QString errorCode(const Reply &reply)
{
    return reply.json.value("error").toObject().value("code").toString();
}

QString errorMessage(const Reply &reply)
{
    return reply.json.value("error").toObject().value("message").toString();
}

// Holds the fixture by reference, so the fixture has to outlive the client. The token is read anew
// for each request.
class Client
{
public:
    explicit Client(LocalApiTestServer &fixture) : m_fixture(fixture) {}

    // Writes one complete HTTP/1.1 request. The extra argument holds whole header lines, each with
    // its own CRLF at the end, since it is pasted between the Authorization line and
    // Content-Length without any check. Keeping this apart from sending lets a test join two
    // requests into one block.
    QByteArray bytes(const QByteArray &method, const QByteArray &target,
                     const QByteArray &body = QByteArray(), const QByteArray &extra = QByteArray()) const
    {
        QByteArray out = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         + "Authorization: Bearer " + m_fixture.token().toUtf8() + "\r\n" + extra;
        // A POST states its length even when the body is empty, giving "Content-Length: 0". Other
        // methods get the header only if they carry a body.
        if (method == "POST" || !body.isEmpty())
            out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return out + "\r\n" + body;
    }

    Reply send(const QByteArray &method, const QByteArray &target,
               const QByteArray &body = QByteArray(), const QByteArray &extra = QByteArray()) const
    {
        return parse(m_fixture.raw(bytes(method, target, body, extra)).bytes);
    }

private:
    LocalApiTestServer &m_fixture;
};

// A tool whose definition has text that needs escaping, for the catalog in the status.
class CatalogTool : public ITool
{
public:
    ToolDefinition definition() const override
    {
        // The description mixes quotes, a newline, a tab and a backslash, which JSON must escape,
        // with a slash and a two-byte UTF-8 letter, which Qt's writer leaves as they are.
        ToolDefinition definition;
        definition.name = QStringLiteral("test.catalog");
        definition.description = QString::fromUtf8("Says \"caf\xc3\xa9\"\n\tand </tag> \\ done");
        definition.inputSchema = QJsonObject{{"type", "object"},
                                             {"properties", QJsonObject{{"n", QJsonObject{{"type", "integer"}}}}}};
        return definition;
    }
    ToolResult execute(const QJsonObject &, const ToolExecutionContext &) override
    {
        // The tests here only register this tool and read its definition back, so the result can
        // be an empty object.
        return ToolResult::success(QJsonObject());
    }
};

QList<qint64> seqsOf(const Reply &reply)
{
    // A reply without an "events" array gives an empty list, which looks the same as an empty
    // page. An event without a "seq" would show up as 0.
    QList<qint64> seqs;
    for (const QJsonValue &event : reply.json.value("events").toArray())
        seqs << event.toObject().value("seq").toInteger();
    return seqs;
}

// Bounded: past the bus's retention, so the oldest events are gone.
void publishEvents(EventBus *bus, int count)
{
    // On a fresh server the first event gets seq 1, so the payload's "i" is one less than the seq.
    for (int i = 0; i < count; ++i)
        bus->publish(QStringLiteral("test.tick"), QString(), QJsonObject{{"i", i}});
}

// Where another Vorlix process without a keyring keeps a secret; named here, so nothing of
// this process's secure store runs.
QString secretFile(const QString &name)
{
    // The path is worked out on every call, so it follows the data location in force at that
    // moment.
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QLatin1Char('/')
        + name + QStringLiteral(".secret");
}

// A secret's file as such a process writes it.
bool writeSecretFileElsewhere(const QString &name, const QByteArray &value)
{
    // QSaveFile writes to a temporary file and puts it in place on commit, so a reader sees the
    // old content or the whole new one. A failed open or a short write stops the chain before
    // commit, and the target stays as it was. The folder must already exist.
    QSaveFile file(secretFile(name));
    return file.open(QIODevice::WriteOnly) && file.write(value) == value.size() && file.commit();
}

QByteArray curlHeader(const LocalApiTestServer &fixture)
{
    // curl reads header lines from a file when the value after -H starts with "@". This keeps the
    // token itself off the command line.
    return ('@' + fixture.tokenHeaderFile()).toUtf8();
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Every test, and every row, builds its own fixture, so seq numbers, tasks
// and settings made in one are not counted on by another.
class TestLocalApiStatusRoutes : public QObject
{
    Q_OBJECT

private slots:
    void status()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.tools()->registerTool(std::make_unique<CatalogTool>()));
        QVERIFY(fixture.start());
        // The raw bytes are kept next to the parsed reply because the later checks need them: the
        // token is searched for in head and body alike, and the body is compared byte for byte.
        const QByteArray raw = fixture.raw(Client(fixture).bytes("GET", "/v1/status")).bytes;
        const Reply reply = parse(raw);
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.head.contains("\r\nContent-Type: application/json\r\n"));
        QStringList keys = reply.json.keys();
        // QJsonObject returns its keys sorted, so the expected list has to be alphabetical. A new
        // top-level status field must be added here in its sorted place.
        QCOMPARE(keys, QStringList({"ai", "auth", "cloud_api", "events", "index", "local_api", "mode",
                                    "name", "tasks", "tools", "version", "workspace"}));
        // No workspace: no index.
        QCOMPARE(reply.json.value("index").toObject(),
                 (QJsonObject{{"state", "none"}, {"files", 0}, {"done", 0}, {"total", 0},
                              {"rebuilds", 0}, {"watched_in_part", false}}));
        const QJsonObject api = reply.json.value("local_api").toObject();
        QCOMPARE(api.value("listening").toBool(), true);
        QCOMPARE(api.value("token_required").toBool(), true);
        // The status never carries the token it asks for.
        QVERIFY(!raw.contains(fixture.token().toUtf8()));
        // Byte for byte the compact document of the service core's status, the tool
        // catalog's kept text included.
        QVERIFY(!reply.json.value("tools").toArray().isEmpty());
        // The 4 skips the blank line that ends the head. The core builds its status after the
        // server has answered, so the two match only while no field changes by itself between the
        // calls; a running clock in the status would break this.
        QCOMPARE(raw.mid(raw.indexOf("\r\n\r\n") + 4),
                 QJsonDocument(fixture.core()->status().toJson()).toJson(QJsonDocument::Compact));
    }

    // Every answer is the compact document of the status as the service core builds it
    // then: the parts kept between requests follow each change, another process's secret
    // files included.
    void statusFollowsChanges_data()
    {
        // The row name is also the test's only input, and the test picks its branch by comparing
        // that text. A new row therefore needs a branch with exactly the same words.
        QTest::addColumn<QString>("change");
        for (const char *row :
             {"secret stored here", "secret file written elsewhere",
              "secret file removed elsewhere", "access token file written elsewhere",
              "setting changed", "workspace opened", "workspace closed", "task finished",
              "event published", "tool registered", "runtime mode", "index building",
              "index ready", "index off"})
            QTest::newRow(row) << QString::fromLatin1(row);
    }

    void statusFollowsChanges()
    {
        // Each row goes the same way: prepare, take the answer, make one change, take the answer
        // again. Both answers are held against a status built directly from the core.
        QFETCH(QString, change);
        // Declared before the fixture, so it is destroyed after it, and the folder stays on disk
        // for as long as the server may have it open as a workspace.
        QTemporaryDir dir;
        // Quotes, a backslash and non-ASCII in the root, so its text needs escapes.
        const QString folder = dir.filePath(QString::fromUtf8("caf\xc3\xa9 \"one\" \\ two"));
        QVERIFY(QDir().mkpath(folder));
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        const Client client(fixture);
        // Makes a new request on every call and returns only the body.
        const auto answer = [&] {
            const QByteArray raw = fixture.raw(client.bytes("GET", "/v1/status")).bytes;
            return raw.mid(raw.indexOf("\r\n\r\n") + 4);
        };
        // Asks the core at the moment of the call, without going through HTTP, so it has to be
        // called after the change it is meant to show.
        const auto expected = [&] {
            return QJsonDocument(fixture.core()->status().toJson()).toJson(QJsonDocument::Compact);
        };
        // A row that takes something away needs it in place before the first answer, or there
        // would be no difference to see afterwards.
        if (change == QLatin1String("secret file removed elsewhere"))
            QVERIFY(writeSecretFileElsewhere(QStringLiteral("byokGoogleKey"), "gk-1"));
        // The prefix matches the three index rows. They need an open workspace because without one
        // the index state is "none".
        if (change == QLatin1String("workspace closed") || change.startsWith(QLatin1String("index")))
            QVERIFY(fixture.workspace()->open(folder).ok);

        const QByteArray before = answer();
        QCOMPARE(before, expected());
        // Asking again with nothing changed must give the same bytes. It also means that anything
        // the server keeps between requests has been filled and used before the change comes.
        QCOMPARE(answer(), before);

        if (change == QLatin1String("secret stored here")) {
            fixture.settings()->setByokOpenAiApiKey(QStringLiteral("sk-here"));
        } else if (change == QLatin1String("secret file written elsewhere")) {
            // The file is written past the settings object, so no setter in this process announces
            // the change. The next answer has to pick it up from the file.
            QVERIFY(writeSecretFileElsewhere(QStringLiteral("byokAnthropicKey"), "sk-elsewhere"));
        } else if (change == QLatin1String("secret file removed elsewhere")) {
            QVERIFY(QFile::remove(secretFile(QStringLiteral("byokGoogleKey"))));
        } else if (change == QLatin1String("access token file written elsewhere")) {
            QVERIFY(writeSecretFileElsewhere(QStringLiteral("accessToken"), "tok-elsewhere"));
        } else if (change == QLatin1String("setting changed")) {
            // The euro sign and the quotes make the changed value one that needs care when it is
            // written as JSON.
            fixture.settings()->setAiModel(QString::fromUtf8("model \"\xe2\x82\xac\""));
        } else if (change == QLatin1String("workspace opened")) {
            QVERIFY(fixture.workspace()->open(folder).ok);
        } else if (change == QLatin1String("workspace closed")) {
            fixture.workspace()->close();
        } else if (change == QLatin1String("task finished")) {
            // The task is created through HTTP, so this row changes the status by way of another
            // route.
            const Reply created = client.send("POST", "/v1/tasks", R"({"type":"echo"})");
            QCOMPARE(created.status, 201);
            const QByteArray path = "/v1/tasks/" + created.json.value("id").toString().toUtf8();
            // Polls until the task has settled, with Qt's default limit of five seconds. If the
            // task were still moving, the status could change between the answer and the expected
            // document, and the comparison would fail now and then.
            QTRY_COMPARE(client.send("GET", path).json.value("status").toString(),
                         QStringLiteral("completed"));
        } else if (change == QLatin1String("event published")) {
            fixture.bus()->publish(QStringLiteral("test.tick"), QString(), QJsonObject());
        } else if (change == QLatin1String("tool registered")) {
            // Unlike in the plain status test, the tool is added while the server is already
            // running and has answered twice.
            QVERIFY(fixture.tools()->registerTool(std::make_unique<CatalogTool>()));
        } else if (change == QLatin1String("runtime mode")) {
            fixture.core()->setRuntimeMode(QStringLiteral("host"));
        } else if (change.startsWith(QLatin1String("index"))) {
            CodebaseIndexHint hint;
            // The row names differ, so exactly one of building, ready and off is true in each
            // index row.
            hint.published = true;
            hint.building = change == QLatin1String("index building");
            hint.ready = change == QLatin1String("index ready");
            hint.off = change == QLatin1String("index off");
            // The numbers 7, 3, 9 and 2 are all different, so two fields swapped on the way to the
            // JSON would be noticed.
            hint.indexedFiles = hint.ready ? 7 : 0;
            // A rebuild says how far it got; the watch, whether it covers the tree.
            hint.done = hint.building ? 3 : 0;
            hint.total = hint.building ? 9 : 0;
            hint.rebuilds = 2;
            hint.watchedInPart = hint.ready;
            fixture.workspace()->setCodebaseIndexHint(hint);
            // Looks at the single fields first, since the comparison with the core further down
            // would also pass if the core itself reported a wrong value.
            const QJsonObject index = QJsonDocument::fromJson(answer()).object().value("index").toObject();
            // Dropping the six characters of "index " leaves the state name, so "index building"
            // expects "building".
            QCOMPARE(index.value("state").toString(), change.mid(6));
            QCOMPARE(index.value("files").toInt(), hint.indexedFiles);
            QCOMPARE(index.value("done").toInt(), hint.done);
            QCOMPARE(index.value("total").toInt(), hint.total);
            QCOMPARE(index.value("rebuilds").toInt(), 2);
            QCOMPARE(index.value("watched_in_part").toBool(), hint.watchedInPart);
        } else {
            // Stops a row without a branch from going on with no change made.
            QFAIL("unknown row");
        }

        const QByteArray after = answer();
        // Both checks are needed. Equality shows that the answer is current, and the difference
        // shows that the change reached the status at all; without it, a row whose change has no
        // effect would still pass.
        QCOMPARE(after, expected());
        QVERIFY(after != before);
    }

    void statusMethods_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // HEAD is not among the refused methods, because the route answers it like a GET without
        // the body.
        QTest::newRow("POST") << QByteArray("POST") << 405 << "Use GET";
        QTest::newRow("PUT") << QByteArray("PUT") << 405 << "Use GET";
        QTest::newRow("DELETE") << QByteArray("DELETE") << 405 << "Use GET";
    }

    void statusMethods()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(QString, message);
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        // No body is sent, so POST arrives with a zero length while PUT and DELETE carry no
        // Content-Length header at all.
        const Reply reply = Client(fixture).send(method, "/v1/status");
        QCOMPARE(reply.status, status);
        QCOMPARE(errorCode(reply), QStringLiteral("method_not_allowed"));
        QCOMPARE(errorMessage(reply), message);
    }

    // HEAD and GET pipelined on one connection: HEAD's head is GET's with a zero length,
    // and GET's answer starts right after it.
    void headStatus()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        const Client client(fixture);
        // Both requests carry the same id, so an id in the answers cannot make the two heads
        // differ.
        const QByteArray rid = "X-Request-Id: same\r\n";
        // Both requests go out as one block, so the answers must come back in order on the same
        // connection.
        const auto reply = fixture.raw(client.bytes("HEAD", "/v1/status", {}, rid)
                                           + client.bytes("GET", "/v1/status", {}, rid),
                                       2);
        const QByteArray &bytes = reply.bytes;
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n") + 4;
        // If the blank line is missing, indexOf gives -1 and headEnd becomes 3, which this check
        // catches.
        QVERIFY(headEnd > 4);
        const QByteArray head = bytes.left(headEnd);
        const QByteArray rest = bytes.mid(headEnd);
        // Had the HEAD answer carried a body, that body would stand here in place of the next
        // status line.
        QVERIFY2(rest.startsWith("HTTP/1.1 200 OK\r\n"), bytes.constData());
        const Reply get = parse(rest);
        QVERIFY(!get.json.isEmpty());
        QVERIFY(head.contains("\r\nContent-Length: 0\r\n"));
        QByteArray expected = get.head;
        // "Content-Length: " is 16 characters long, so this is where the number begins. The digits
        // up to the end of the line are replaced by "0", and every other byte of the two heads has
        // to match, the closing blank line included.
        const qsizetype at = expected.indexOf("Content-Length: ") + 16;
        expected.replace(at, expected.indexOf("\r\n", at) - at, "0");
        QCOMPARE(head, expected);
        QCOMPARE(LocalApiTestServer::completeResponses(bytes), 2);
    }

    void events_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<qint64>("after");
        QTest::addColumn<int>("count");
        // The seq of the first event on the page. It is not looked at when the count is 0, so the
        // row with an empty page just holds 0.
        QTest::addColumn<qint64>("first");

        // 2,100 published: 101..2100 retained.
        QTest::newRow("no query") << QByteArray() << qint64(0) << 100 << qint64(101);
        QTest::newRow("after newest") << QByteArray("?after=2100") << qint64(2100) << 0 << qint64(0);
        // The seq passed as "after" is not part of the page itself: after 2050 the page starts at
        // 2051, and with ten events it ends at 2060.
        QTest::newRow("after 2050, limit 10") << QByteArray("?after=2050&limit=10") << qint64(2050)
                                              << 10 << qint64(2051);
        // A limit of zero, a negative one, one that is not a number, one too large for 32 bits and
        // one without a value all end as a page of one event. Only a missing limit gives the
        // default of 100.
        QTest::newRow("limit 0") << QByteArray("?limit=0") << qint64(0) << 1 << qint64(101);
        QTest::newRow("limit -5") << QByteArray("?limit=-5") << qint64(0) << 1 << qint64(101);
        QTest::newRow("limit abc") << QByteArray("?limit=abc") << qint64(0) << 1 << qint64(101);
        QTest::newRow("limit past 32 bits") << QByteArray("?limit=99999999999") << qint64(0) << 1
                                            << qint64(101);
        QTest::newRow("limit without value") << QByteArray("?limit") << qint64(0) << 1 << qint64(101);
        // Asks for more than is retained and gets all 2,000 events, 101 to 2100.
        QTest::newRow("limit 5000") << QByteArray("?limit=5000") << qint64(0) << 2000 << qint64(101);
        // A negative "after" is echoed as sent, while text that is no number is echoed as 0. Both
        // start at the oldest retained event.
        QTest::newRow("after -7 echoed") << QByteArray("?after=-7") << qint64(-7) << 100 << qint64(101);
        QTest::newRow("after abc") << QByteArray("?after=abc") << qint64(0) << 100 << qint64(101);
        // Seq 50 is already gone, which is no error: the page goes on with the oldest event left,
        // so 101, 102 and 103 come back.
        QTest::newRow("after inside the lost ones") << QByteArray("?after=50&limit=3") << qint64(50)
                                                    << 3 << qint64(101);
    }

    void events()
    {
        QFETCH(QByteArray, query);
        QFETCH(qint64, after);
        QFETCH(int, count);
        QFETCH(qint64, first);
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        // The fixed numbers in the rows rest on a retention of 2,000, as 2,000 + 100 gives the
        // latest seq of 2100. Changing the constant means working out the rows again.
        publishEvents(fixture.bus(), EventBus::kRetention + 100);
        const Reply reply = Client(fixture).send("GET", "/v1/events" + query);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json.value("after").toInteger(), after);
        QCOMPARE(reply.json.value("latest_seq").toInteger(), qint64(2100));
        const QList<qint64> seqs = seqsOf(reply);
        QCOMPARE(int(seqs.size()), count);
        // Checking each seq against its position shows that the page has no gaps, no repeats and
        // rising order.
        for (int i = 0; i < seqs.size(); ++i)
            QCOMPARE(seqs.at(i), first + i);
        if (count > 0) {
            const QJsonObject event = reply.json.value("events").toArray().first().toObject();
            QCOMPARE(event.keys(), QStringList({"payload", "seq", "task_id", "ts", "type"}));
            QCOMPARE(event.value("type").toString(), QStringLiteral("test.tick"));
        }
    }

    // The page is the compact document of the same values, byte for byte.
    void eventsTextAsTheDocumentWritesIt()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        EventBus *bus = fixture.bus();
        // The payload gathers values that are easy to write differently: characters that need
        // escapes, a control character, a character outside the 16-bit range, and keys given out
        // of sorted order. The integer 9007199254740993 is 2^53 + 1, which a double cannot hold,
        // so it survives only if it is kept as a 64-bit integer.
        bus->publish(QStringLiteral("test.text"), QString(),
                     QJsonObject{{"quote", "say \"hi\"\n\ttab \\ slash </script>"},
                                 {"unicode", QString::fromUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \x01")},
                                 {"numbers", QJsonArray{0, -1, 1.5, 1e300, qint64(9007199254740993LL)}},
                                 {"nested", QJsonObject{{"b", true}, {"a", QJsonValue()}}}});
        // Covers the other side: a task id that is set and a payload that is empty.
        bus->publish(QStringLiteral("test.empty"), QStringLiteral("task-9"), QJsonObject());
        for (const QByteArray &query : {QByteArray(), QByteArray("?after=1"), QByteArray("?after=-3&limit=1")}) {
            const QByteArray bytes = fixture.raw(Client(fixture).bytes("GET", "/v1/events" + query)).bytes;
            const qsizetype end = bytes.indexOf("\r\n\r\n");
            QVERIFY(end > 0);
            const QJsonObject answer = QJsonDocument::fromJson(bytes.mid(end + 4)).object();
            // Taken from the reply, so the expected page starts from the value the server
            // understood, -3 in the last query.
            const qint64 after = answer.value("after").toInteger();
            QJsonArray events;
            // For the query with limit 1 the condition lets only the first event in; the other
            // queries take all that the bus returns. With "after" at 1 that is just the second
            // event.
            for (const BusEvent &event : bus->eventsAfter(after, 100))
                if (query != "?after=-3&limit=1" || events.isEmpty())
                    events.append(event.toJson());
            // The order of the members here does not matter, since QJsonObject sorts them by key.
            const QJsonObject expected{{"after", after}, {"events", events}, {"latest_seq", bus->latestSeq()}};
            QCOMPARE(bytes.mid(end + 4), QJsonDocument(expected).toJson(QJsonDocument::Compact));
        }
    }

    void eventsBeforeAnyPublish()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        const Reply reply = Client(fixture).send("GET", "/v1/events");
        QCOMPARE(reply.status, 200);
        // The default of -1 makes a missing field fail, where a plain toInteger() would give the
        // expected 0.
        QCOMPARE(reply.json.value("latest_seq").toInteger(-1), qint64(0));
        // toArray() also gives an empty array for a missing member, so the type is checked first.
        QVERIFY(reply.json.value("events").isArray());
        QVERIFY(reply.json.value("events").toArray().isEmpty());
    }

    // Passing the last seq seen walks every retained event exactly once.
    void eventsPaging()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        publishEvents(fixture.bus(), EventBus::kRetention + 100);
        const Client client(fixture);
        QList<qint64> seen;
        qint64 after = 0;
        // The 2,000 retained events make six pages of 300 and one of 200, and the eighth, empty
        // page ends the loop. The bound of 20 keeps the test from running forever if the pages
        // stopped moving on.
        for (int page = 0; page < 20; ++page) {
            const Reply reply = client.send("GET", "/v1/events?limit=300&after=" + QByteArray::number(after));
            QCOMPARE(reply.status, 200);
            const QList<qint64> seqs = seqsOf(reply);
            if (seqs.isEmpty())
                break;
            QVERIFY(seqs.size() <= 300);
            seen += seqs;
            // Seqs rise within a page, so the last one is the highest seen and the next page
            // starts just past it.
            after = seqs.last();
        }
        // The total and the check by position together rule out lost, repeated and misplaced
        // events across page borders.
        QCOMPARE(int(seen.size()), int(EventBus::kRetention));
        for (int i = 0; i < seen.size(); ++i)
            QCOMPARE(seen.at(i), qint64(101 + i));
    }

    void eventsWrongMethod()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        const Reply reply = Client(fixture).send("POST", "/v1/events", "{}");
        QCOMPARE(reply.status, 405);
        QCOMPARE(errorMessage(reply), QStringLiteral("Use GET"));
    }

    void emptyTaskList()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        const Reply reply = Client(fixture).send("GET", "/v1/tasks");
        QCOMPARE(reply.status, 200);
        // Compares the whole object, so the list must be present as an empty array and no other
        // member may stand beside it.
        QCOMPARE(reply.json, QJsonObject({{"tasks", QJsonArray()}}));
    }

    void taskListLimit_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<int>("count");
        // The limit follows the same pattern as for events: unusable values give one task, and
        // with no limit all three come back.
        QTest::newRow("no limit") << QByteArray() << 3;
        QTest::newRow("limit 2") << QByteArray("?limit=2") << 2;
        QTest::newRow("limit 0") << QByteArray("?limit=0") << 1;
        QTest::newRow("limit -5") << QByteArray("?limit=-5") << 1;
        QTest::newRow("limit abc") << QByteArray("?limit=abc") << 1;
        QTest::newRow("limit past 32 bits") << QByteArray("?limit=99999999999") << 1;
    }

    void taskListLimit()
    {
        QFETCH(QByteArray, query);
        QFETCH(int, count);
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        const Client client(fixture);
        QStringList ids;
        for (int i = 0; i < 3; ++i) {
            const Reply created = client.send("POST", "/v1/tasks", R"({"type":"echo","input":{"n":1}})");
            QCOMPARE(created.status, 201);
            // Putting each new id in front keeps the list newest first, so ids.at(i) lines up with
            // the i-th task of the answer. With limit 2 those are the third and the second task
            // created.
            ids.prepend(created.json.value("id").toString());
        }
        const Reply reply = client.send("GET", "/v1/tasks" + query);
        QCOMPARE(reply.status, 200);
        const QJsonArray tasks = reply.json.value("tasks").toArray();
        QCOMPARE(int(tasks.size()), count);
        // Newest first.
        for (int i = 0; i < tasks.size(); ++i)
            QCOMPARE(tasks.at(i).toObject().value("id").toString(), ids.at(i));
    }

    void createAndReplay()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        const Client client(fixture);
        const QByteArray body = R"({"type":"echo","input":{"text":"hi"}})";
        const QByteArray key = "Idempotency-Key: once\r\n";
        const Reply first = client.send("POST", "/v1/tasks", body, key);
        QCOMPARE(first.status, 201);
        QVERIFY(first.head.startsWith("HTTP/1.1 201 Created\r\n"));
        // The default is the opposite of the expected value, so a missing "replayed" fails here,
        // and the same is done for the repeat below.
        QCOMPARE(first.json.value("replayed").toBool(true), false);
        QCOMPARE(first.json.value("type").toString(), QStringLiteral("echo"));
        QCOMPARE(first.json.value("input").toObject().value("text").toString(), QStringLiteral("hi"));
        const QString id = first.json.value("id").toString();
        QVERIFY(!id.isEmpty());

        const Reply again = client.send("POST", "/v1/tasks", body, key);
        // A repeat with the same key answers 200 where the first request answered 201, and it
        // carries the id of the first task.
        QCOMPARE(again.status, 200);
        QCOMPARE(again.json.value("replayed").toBool(false), true);
        QCOMPARE(again.json.value("id").toString(), id);

        // The task settles and its lookup shows it, without "replayed".
        QTRY_COMPARE(client.send("GET", "/v1/tasks/" + id.toUtf8()).json.value("status").toString(),
                     QStringLiteral("completed"));
        const Reply looked = client.send("GET", "/v1/tasks/" + id.toUtf8());
        QCOMPARE(looked.status, 200);
        QVERIFY(!looked.json.contains("replayed"));
        // Counts the tasks as well, because a second one could have been created even though the
        // first id was returned.
        QCOMPARE(int(client.send("GET", "/v1/tasks").json.value("tasks").toArray().size()), 1);
    }

    // The header names the repeat; the body's key counts only without one.
    void headerKeyWins()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        const Client client(fixture);
        // Sends two different keys at once. Only "from-header" may be tied to this task, and the
        // following requests use each key alone to show which one was.
        const Reply first = client.send("POST", "/v1/tasks",
                                        R"({"type":"echo","idempotency_key":"from-body"})",
                                        "Idempotency-Key: from-header\r\n");
        QCOMPARE(first.status, 201);
        const QString id = first.json.value("id").toString();

        const Reply byBody = client.send("POST", "/v1/tasks",
                                         R"({"type":"echo","idempotency_key":"from-body"})");
        // Had the body's key counted in the first request, this would be a replay with status 200.
        // Being new, it ties "from-body" to a second task, which the last request then gets back.
        QCOMPARE(byBody.status, 201);
        QVERIFY(byBody.json.value("id").toString() != id);

        const Reply byHeader = client.send("POST", "/v1/tasks", R"({"type":"echo"})",
                                           "Idempotency-Key: from-header\r\n");
        QCOMPARE(byHeader.status, 200);
        QCOMPARE(byHeader.json.value("id").toString(), id);

        // Without a header the body's key is the key.
        const Reply bodyAgain = client.send("POST", "/v1/tasks",
                                            R"({"type":"echo","idempotency_key":"from-body"})");
        QCOMPARE(bodyAgain.status, 200);
        QCOMPARE(bodyAgain.json.value("id").toString(), byBody.json.value("id").toString());
    }

    void taskErrors_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // Shared by the three rows whose body is not a JSON object: an array, nothing at all and a
        // text cut short.
        const QString invalid = QStringLiteral("Request body must be a JSON object");
        QTest::newRow("unknown type") << QByteArray("POST") << QByteArray("/v1/tasks")
                                      << QByteArray(R"({"type":"teleport"})") << 400
                                      << "unsupported_task_type"
                                      << "Supported types: echo, sleep, terminal, agent";
        // A type of the wrong JSON kind gets the same answer as an unknown name.
        QTest::newRow("type not a string") << QByteArray("POST") << QByteArray("/v1/tasks")
                                           << QByteArray(R"({"type":7})") << 400
                                           << "unsupported_task_type"
                                           << "Supported types: echo, sleep, terminal, agent";
        QTest::newRow("array body") << QByteArray("POST") << QByteArray("/v1/tasks")
                                    << QByteArray("[1]") << 400 << "invalid_json" << invalid;
        QTest::newRow("empty body") << QByteArray("POST") << QByteArray("/v1/tasks") << QByteArray()
                                    << 400 << "invalid_json" << invalid;
        QTest::newRow("broken body") << QByteArray("POST") << QByteArray("/v1/tasks")
                                     << QByteArray(R"({"type":)") << 400 << "invalid_json" << invalid;
        QTest::newRow("lookup unknown") << QByteArray("GET") << QByteArray("/v1/tasks/nope")
                                        << QByteArray() << 404 << "task_not_found" << "Task not found";
        QTest::newRow("lookup decoded id") << QByteArray("GET") << QByteArray("/v1/tasks/a%20b")
                                           << QByteArray() << 404 << "task_not_found"
                                           << "Task not found";
        QTest::newRow("cancel unknown") << QByteArray("POST") << QByteArray("/v1/tasks/nope/cancel")
                                        << QByteArray() << 404 << "task_not_found" << "Task not found";
        // The task does not exist here either, yet the answer is 405 and not 404, so the method is
        // judged before the task is looked up. The next row shows the same for POST on a lookup.
        QTest::newRow("GET on cancel") << QByteArray("GET") << QByteArray("/v1/tasks/nope/cancel")
                                       << QByteArray() << 405 << "method_not_allowed" << "Use POST";
        QTest::newRow("POST on lookup") << QByteArray("POST") << QByteArray("/v1/tasks/nope")
                                        << QByteArray("{}") << 405 << "method_not_allowed" << "Use GET";
    }

    void taskErrors()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        const Client client(fixture);
        // The request id is chosen by the test, so the error object can be checked for carrying it
        // back.
        const Reply reply = client.send(method, target, body, "X-Request-Id: rid\r\n");
        QCOMPARE(reply.status, status);
        QCOMPARE(errorCode(reply), code);
        QCOMPARE(errorMessage(reply), message);
        QCOMPARE(reply.json.value("error").toObject().value("request_id").toString(),
                 QStringLiteral("rid"));
        // A refused create leaves nothing behind.
        QCOMPARE(int(client.send("GET", "/v1/tasks").json.value("tasks").toArray().size()), 0);
    }

    void cancelRunningSleep()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        const Client client(fixture);
        // Twenty seconds is longer than the two polls below can take together at five seconds
        // each, so the task cannot finish by itself before it is cancelled.
        const Reply created = client.send("POST", "/v1/tasks", R"({"type":"sleep","input":{"ms":20000}})");
        QCOMPARE(created.status, 201);
        const QByteArray path = "/v1/tasks/" + created.json.value("id").toString().toUtf8();
        // Waits until the task is running, so that the cancel meets work in progress and not a
        // task that has yet to start.
        QTRY_COMPARE(client.send("GET", path).json.value("status").toString(), QStringLiteral("running"));

        const Reply cancelled = client.send("POST", path + "/cancel");
        QCOMPARE(cancelled.status, 200);
        QCOMPARE(cancelled.json.value("id").toString(), created.json.value("id").toString());
        // The reply confirms only that the cancel was asked for. The task settles on its own time,
        // which is why the status is polled next.
        QCOMPARE(cancelled.json.value("cancel_requested").toBool(), true);
        QTRY_COMPARE(client.send("GET", path).json.value("status").toString(),
                     QStringLiteral("cancelled"));
        // Cancelling a settled task answers it unchanged.
        const Reply again = client.send("POST", path + "/cancel");
        QCOMPARE(again.status, 200);
        QCOMPARE(again.json.value("status").toString(), QStringLiteral("cancelled"));
    }

    void curlOutside()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        // An HTTP client other than the hand-written one must get along with the same server, with
        // the header file supplying the token.
        const QString header = QString::fromUtf8(curlHeader(fixture));
        const QString base = fixture.baseUrl();

        // The -I option makes curl send HEAD, and -s keeps its progress output away.
        const auto head = LocalApiTestServer::curl({"-sI", "-H", header, base + "/v1/status"});
        QVERIFY2(head.finished && head.exitCode == 0, head.err.constData());
        QVERIFY2(head.out.startsWith("HTTP/1.1 200 OK"), head.out.constData());
        QVERIFY2(head.out.contains("\r\nContent-Length: 0\r\n"), head.out.constData());

        QStringList codes;
        QStringList ids;
        // The same idempotency key is sent twice, so the first round creates the task and the
        // second one replays it.
        for (int i = 0; i < 2; ++i) {
            const auto post = LocalApiTestServer::curl(
                {"-s", "-H", header, "-H", "Idempotency-Key: curl-once", "-H",
                 "Content-Type: application/json", "--data", R"({"type":"echo","input":{}})",
                 "-w", "\n%{http_code}", base + "/v1/tasks"});
            QVERIFY2(post.finished && post.exitCode == 0, post.err.constData());
            // The -w option adds a newline and the status code after the body. The body is compact
            // JSON without line breaks, so the split gives exactly two parts: the document and the
            // code.
            const QList<QByteArray> parts = post.out.split('\n');
            QCOMPARE(int(parts.size()), 2);
            codes << QString::fromUtf8(parts.at(1));
            ids << QJsonDocument::fromJson(parts.at(0)).object().value("id").toString();
        }
        QCOMPARE(codes, QStringList({"201", "200"}));
        // Without this check, two answers that both lack an id would count as equal.
        QVERIFY(!ids.at(0).isEmpty());
        QCOMPARE(ids.at(1), ids.at(0));
    }
};

// Gives the test a main function with a core application only, so it runs without a display. The
// moc include after it is needed because the class with Q_OBJECT is defined in a source file and
// not in a header.
QTEST_GUILESS_MAIN(TestLocalApiStatusRoutes)
#include "tst_localapi_status_routes.moc"
