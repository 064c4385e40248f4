// Session permissions and pending asks over a real Local API server.
#include "agent/PermissionEngine.h"
#include "support/LocalApiTestServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using TestSupport::LocalApiTestServer;

namespace {

// Gives the first entry with that id. An id that is not listed gives an empty object, whose
// missing fields read as false or as an empty string.
QJsonObject entryOf(const QJsonObject &body, const QString &id)
{
    for (const QJsonValue &v : body.value("permissions").toArray()) {
        if (v.toObject().value("id").toString() == id)
            return v.toObject();
    }
    return {};
}

// Keeps the order of the array, so comparing the result with a list also checks the order in which
// the asks are listed.
QStringList askIds(const QJsonArray &pending)
{
    QStringList ids;
    for (const QJsonValue &v : pending)
        ids << v.toObject().value("ask_id").toString();
    return ids;
}

} // namespace

// Each test and each data row starts a server of its own, so no grant or ask carries over.
// Requests go in over HTTP, while fixture.permissions() reaches the engine behind the routes
// directly, to set up asks and to check what a request really changed.
class TstLocalApiPermissionRoutes : public QObject
{
    Q_OBJECT

private slots:
    void grantRefusals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        // The id is not folded to lower case before it is looked up.
        QTest::newRow("capitals") << QByteArray(R"({"permission":"FS.READ"})") << "unknown_permission";
        // An object without a permission field parses well and is refused for its id. The row
        // below, with no bytes at all, is refused one step earlier, as JSON.
        QTest::newRow("empty object") << QByteArray("{}") << "unknown_permission";
        QTest::newRow("no body") << QByteArray() << "invalid_json";
    }
    void grantRefusals()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        // Taken before the request, so that the last comparison shows a refused grant left the
        // permissions as they were.
        const QJsonArray before = fixture.permissions()->snapshot();
        const auto reply = fixture.send("POST", "/v1/permissions/grant", body);
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.code(), code);
        // The message is compared for this code alone; the invalid_json row checks only status and
        // code.
        if (code == u"unknown_permission")
            QCOMPARE(reply.message(), QStringLiteral("Unknown permission id"));
        QCOMPARE(fixture.permissions()->snapshot(), before);
    }

    void grantListAndRevoke()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        const auto listed = fixture.send("GET", "/v1/permissions");
        QCOMPARE(listed.status, 200);
        // The route has to list just what the engine's snapshot holds, in the same order.
        QCOMPARE(listed.json.value("permissions").toArray(), fixture.permissions()->snapshot());
        QCOMPARE(entryOf(listed.json, "terminal.session").value("session_grant").toBool(), false);

        const auto granted =
            fixture.send("POST", "/v1/permissions/grant", R"({"permission":"terminal.session"})");
        QCOMPARE(granted.status, 200);
        // The reply to a grant carries the permission list itself, so its effect is read here
        // without a second GET.
        const QJsonObject entry = entryOf(granted.json, "terminal.session");
        QCOMPARE(entry.value("session_grant").toBool(), true);
        QCOMPARE(entry.value("allowed").toBool(), true);
        QCOMPARE(entry.value("effective").toString(), QStringLiteral("allow"));

        const auto again =
            fixture.send("POST", "/v1/permissions/grant", R"({"permission":"terminal.session"})");
        QCOMPARE(again.status, 200);
        // A repeated grant is no error, and its reply matches the first one in full.
        QCOMPARE(again.json, granted.json);

        // Revoking what holds no grant, or what is no id, changes nothing.
        for (const QByteArray &body : {QByteArray(R"({"permission":"git.push"})"),
                                       QByteArray(R"({"permission":"no such id"})"),
                                       QByteArray("{}")}) {
            // Unlike grant, which answers 400 to an unknown id or a missing one, revoke answers
            // 200 to all three bodies. Equality with granted.json also shows that terminal.session
            // still holds its grant.
            const auto unchanged = fixture.send("POST", "/v1/permissions/revoke", body);
            QCOMPARE(unchanged.status, 200);
            QCOMPARE(unchanged.json, granted.json);
        }
        const auto revoked =
            fixture.send("POST", "/v1/permissions/revoke", R"({"permission":"terminal.session"})");
        QCOMPARE(revoked.status, 200);
        QCOMPARE(entryOf(revoked.json, "terminal.session").value("session_grant").toBool(), false);
    }

    void resolve_data()
    {
        QTest::addColumn<QByteArray>("allow"); // the JSON text of "allow", or empty to leave it out
        QTest::addColumn<bool>("allowed");
        QTest::newRow("true") << QByteArray("true") << true;
        // Only the JSON value true allows. A string, a number or a missing field counts as a
        // denial, yet the ask is still resolved and the status is still 200.
        QTest::newRow("the text true") << QByteArray("\"true\"") << false;
        QTest::newRow("one") << QByteArray("1") << false;
        QTest::newRow("absent") << QByteArray() << false;
    }
    void resolve()
    {
        QFETCH(QByteArray, allow);
        QFETCH(bool, allowed);
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        PermissionEngine *permissions = fixture.permissions();
        QList<QVariantList> answers;
        // Collects every askResolved signal, so the comparison below checks how many came as well
        // as what they said.
        QObject::connect(permissions, &PermissionEngine::askResolved, permissions,
                         [&](const QString &id, const QString &, bool ok) { answers.append({id, ok}); });
        // Both asks are for the same permission but from different tasks, so that answering one
        // can be seen to leave the other alone.
        const QString mine = permissions->requestAsk("fs.write", "task-1", "Write", {{"path", "a"}});
        const QString other = permissions->requestAsk("fs.write", "task-2", "Write", {{"path", "b"}});
        QVERIFY(!mine.isEmpty() && !other.isEmpty());
        const auto pending = fixture.send("GET", "/v1/permissions/pending");
        QCOMPARE(pending.status, 200);
        QCOMPARE(askIds(pending.json.value("pending").toArray()), (QStringList{mine, other}));

        // The id is sent with two spaces before it and one after, and the reply must name it
        // without them. For the row "one" and an ask id X, the body is {"ask_id":"  X
        // ","allow":1}.
        QByteArray body = "{\"ask_id\":\"  " + mine.toUtf8() + " \"";
        if (!allow.isEmpty())
            body += ",\"allow\":" + allow;
        body += "}";
        const auto reply = fixture.send("POST", "/v1/permissions/resolve", body);
        QCOMPARE(reply.status, 200);
        // QJsonObject::keys() is sorted, so the expected names stand in alphabetical order. A
        // field added to the reply makes this fail.
        QCOMPARE(reply.json.keys(), (QStringList{"allowed", "ask_id", "pending", "permissions"}));
        QCOMPARE(reply.json.value("ask_id").toString(), mine);
        QCOMPARE(reply.json.value("allowed").toBool(), allowed);
        QCOMPARE(answers, (QList<QVariantList>{{mine, allowed}}));
        // One answer for one action: no session grant, and the other task still waits.
        QCOMPARE(entryOf(reply.json, "fs.write").value("session_grant").toBool(), false);
        QCOMPARE(askIds(reply.json.value("pending").toArray()), QStringList{other});

        // The first answer used the ask up, whether it allowed or denied, so the same body now
        // finds nothing.
        const auto twice = fixture.send("POST", "/v1/permissions/resolve", body);
        QCOMPARE(twice.status, 404);
        QCOMPARE(twice.code(), QStringLiteral("ask_not_found"));
        QCOMPARE(twice.message(), QStringLiteral("Pending permission ask not found"));

        // A grant answers every ask of its permission.
        QCOMPARE(fixture.send("POST", "/v1/permissions/grant", R"({"permission":"fs.write"})").status,
                 200);
        // The ask of task-2 was still waiting until the grant above; now the list must be empty.
        QCOMPARE(fixture.send("GET", "/v1/permissions/pending").json.value("pending").toArray(),
                 QJsonArray());
    }

    void resolveRefusals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // Spaces are trimmed before the id is checked, so this counts as no id and gives 400. An
        // id that has text but matches no ask gives 404 instead.
        QTest::newRow("ask id of spaces") << QByteArray(R"({"ask_id":"   ","allow":true})") << 400
                                          << "ask_id_required";
        QTest::newRow("no ask id") << QByteArray(R"({"allow":true})") << 400 << "ask_id_required";
        QTest::newRow("unknown ask") << QByteArray(R"({"ask_id":"nope","allow":true})") << 404
                                     << "ask_not_found";
        // An array is valid JSON, but the route takes only an object and answers with the same
        // code as for unreadable text.
        QTest::newRow("array body") << QByteArray("[]") << 400 << "invalid_json";
    }
    void resolveRefusals()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        // One real ask waits during each refused request, so the checks at the end can show that
        // the request did not answer it.
        const QString ask = fixture.permissions()->requestAsk("fs.write", "t", "Write", {});
        const auto reply = fixture.send("POST", "/v1/permissions/resolve", body);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.code(), code);
        if (code == u"ask_id_required")
            QCOMPARE(reply.message(), QStringLiteral("ask_id is required"));
        // The size is compared first because first() needs a list that is not empty; a failed
        // QCOMPARE leaves the function before that call.
        QCOMPARE(fixture.permissions()->pendingAsks().size(), 1);
        QCOMPARE(fixture.permissions()->pendingAsks().first().askId, ask);
    }
};

// Runs the tests with an event loop but no GUI. The .moc include below is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstLocalApiPermissionRoutes)
#include "tst_localapi_permission_routes.moc"
