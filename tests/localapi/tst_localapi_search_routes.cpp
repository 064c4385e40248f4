// The host side of remote search: the body read with its defaults, the outcome written as
// the client reads it, and the status each refusal answers with.
#include "support/CappedSearchCorpus.h"
#include "support/LocalApiTestServer.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::LocalApiTestServer;

namespace {

struct Reply
{
    int status = 0;
    QJsonObject json;
};

Reply post(const LocalApiTestServer &fixture, const QByteArray &path, const QByteArray &body)
{
    const QByteArray bytes = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                             + fixture.token().toUtf8() + "\r\nX-Request-Id: rid\r\nContent-Length: "
                             + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const QByteArray answer = fixture.raw(bytes).bytes;
    Reply reply;
    reply.status = answer.mid(9, 3).toInt();
    reply.json = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
    return reply;
}

bool write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QStringList matchPaths(const QJsonObject &json)
{
    QStringList paths;
    for (const QJsonValue &match : json.value("matches").toArray())
        paths << match.toObject().value("path").toString();
    paths.sort();
    return paths;
}

// A server over `root` that allows every permission.
bool startAllowing(LocalApiTestServer &fixture, const QString &root)
{
    if (!fixture.workspace()->open(root).ok)
        return false;
    fixture.setPermissionCheck([](const QString &) {
        PermissionCheck check;
        check.allowed = true;
        check.reason = QStringLiteral("allowed_by_grant");
        return check;
    });
    return fixture.start();
}

// "path:line snippet" of every hit.
QSet<QString> hitKeys(const QJsonObject &json)
{
    QSet<QString> keys;
    for (const QJsonValue &value : json.value("matches").toArray()) {
        const QJsonObject hit = value.toObject();
        keys << QStringLiteral("%1:%2 %3").arg(hit.value("path").toString()).arg(hit.value("line").toInt())
                    .arg(hit.value("snippet").toString());
    }
    return keys;
}

// The same keys from rg's JSON lines, run in `root`; empty when rg failed.
QSet<QString> rgKeys(const QString &root, const QStringList &args, int *matches)
{
    QProcess rg;
    rg.setWorkingDirectory(root);
    // A folder named, or rg reads its standard input.
    rg.start(QStringLiteral("rg"), QStringList {QStringLiteral("--json")} + args + QStringList {QStringLiteral(".")});
    *matches = -1;
    if (!rg.waitForFinished(20000) || rg.exitCode() != 0)
        return {};
    *matches = 0;
    QSet<QString> keys;
    for (const QByteArray &line : rg.readAllStandardOutput().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value("type").toString() != QLatin1String("match"))
            continue;
        ++*matches;
        const QJsonObject data = event.value("data").toObject();
        keys << QStringLiteral("%1:%2 %3")
                    .arg(data.value("path").toObject().value("text").toString().mid(2)) // "./"
                    .arg(data.value("line_number").toInt())
                    .arg(data.value("lines").toObject().value("text").toString().trimmed());
    }
    return keys;
}

} // namespace

class TestLocalApiSearchRoutes : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_outside;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid() && m_outside.isValid());
        for (const char *name : {"a.txt", "b.txt", "c.py"})
            QVERIFY(write(m_dir.filePath(name), "needle here\n"));
        QVERIFY(write(m_dir.filePath("sub/d.txt"), "needle too\n"));
        QVERIFY(write(m_outside.filePath("o.txt"), "needle outside\n"));
        QVERIFY(QFile::link(m_outside.path(), m_dir.filePath("out")));
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("route");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("paths"); // of a 200 answer

        const QStringList all{"a.txt", "b.txt", "c.py", "sub/d.txt"};
        QTest::newRow("grep, empty object") << QByteArray("/v1/search/grep") << QByteArray("{}")
                                            << 400 << "invalid_input" << QStringList();
        QTest::newRow("grep finds") << QByteArray("/v1/search/grep")
                                    << QByteArray(R"({"query":"NEEDLE"})") << 200 << "" << all;
        QTest::newRow("grep, max_results as text is ignored")
            << QByteArray("/v1/search/grep") << QByteArray(R"({"query":"needle","max_results":"1"})")
            << 200 << "" << all;
        QTest::newRow("grep, include is not include_glob")
            << QByteArray("/v1/search/grep") << QByteArray(R"({"query":"needle","include":"*.py"})")
            << 200 << "" << all;
        QTest::newRow("grep, include_glob filters")
            << QByteArray("/v1/search/grep")
            << QByteArray(R"({"query":"needle","include_glob":"*.py"})") << 200 << ""
            << QStringList{"c.py"};
        QTest::newRow("grep, case sensitive")
            << QByteArray("/v1/search/grep")
            << QByteArray(R"({"query":"NEEDLE","case_sensitive":true})") << 200 << ""
            << QStringList();
        QTest::newRow("grep, outside through a link")
            << QByteArray("/v1/search/grep") << QByteArray(R"({"query":"needle","path":"out"})")
            << 409 << "path_outside_workspace" << QStringList();
        QTest::newRow("grep, missing path") << QByteArray("/v1/search/grep")
                                            << QByteArray(R"({"query":"needle","path":"nope.txt"})")
                                            << 409 << "not_found" << QStringList();
        QTest::newRow("grep, not an object") << QByteArray("/v1/search/grep") << QByteArray("[]")
                                             << 400 << "invalid_json" << QStringList();
        QTest::newRow("grep, invalid regex")
            << QByteArray("/v1/search/grep") << QByteArray("{\"query\":\"a(b\",\"regex\":true}")
            << 400 << "invalid_regex" << QStringList();
        QTest::newRow("files finds") << QByteArray("/v1/search/files")
                                     << QByteArray(R"({"pattern":"*.txt"})") << 200 << ""
                                     << QStringList{"a.txt", "b.txt", "sub/d.txt"};
        QTest::newRow("files, max_results as text is ignored")
            << QByteArray("/v1/search/files") << QByteArray(R"({"pattern":"*.txt","max_results":"1"})")
            << 200 << "" << QStringList{"a.txt", "b.txt", "sub/d.txt"};
        QTest::newRow("files, below a folder") << QByteArray("/v1/search/files")
                                               << QByteArray(R"({"pattern":"*","path":"sub"})")
                                               << 200 << "" << QStringList{"sub/d.txt"};
        QTest::newRow("files, blank pattern") << QByteArray("/v1/search/files")
                                              << QByteArray(R"({"pattern":"  "})") << 400
                                              << "invalid_input" << QStringList();
        QTest::newRow("files, a file as the path")
            << QByteArray("/v1/search/files") << QByteArray(R"({"pattern":"*","path":"a.txt"})")
            << 409 << "not_a_directory" << QStringList();
    }

    void answers()
    {
        QFETCH(QByteArray, route);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QStringList, paths);
        LocalApiTestServer fixture;
        QVERIFY(fixture.workspace()->open(m_dir.path()).ok);
        fixture.setPermissionCheck([](const QString &) {
            PermissionCheck check;
            check.allowed = true;
            check.reason = QStringLiteral("allowed_by_grant");
            return check;
        });
        QVERIFY(fixture.start());
        const Reply reply = post(fixture, route, body);
        QCOMPARE(reply.status, status);
        if (status != 200) {
            const QJsonObject error = reply.json.value("error").toObject();
            QCOMPARE(error.value("code").toString(), code);
            QVERIFY(!error.value("message").toString().isEmpty());
            return;
        }
        QCOMPARE(reply.json.keys(), (QStringList{"cancelled", "count", "error_code",
                                                 "error_message", "files_scanned", "matches",
                                                 "ok", "truncated"}));
        QCOMPARE(reply.json.value("ok").toBool(), true);
        QCOMPARE(matchPaths(reply.json), paths);
        QCOMPARE(reply.json.value("count").toInt(), paths.size());
        for (const QJsonValue &match : reply.json.value("matches").toArray()) {
            QCOMPARE(match.toObject().keys(),
                     (QStringList{"line", "name", "path", "snippet", "type"}));
        }
    }

    // In a tree with nothing hidden or ignored the route finds what rg finds.
    void grepAgreesWithRg_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("rgArgs");

        QTest::newRow("literal, any case") << QByteArray(R"({"query":"Needle"})")
                                           << QStringList {"-i", "-F", "Needle"};
        QTest::newRow("literal, exact case") << QByteArray(R"({"query":"Needle","case_sensitive":true})")
                                             << QStringList {"-F", "Needle"};
        QTest::newRow("literal with regex characters")
            << QByteArray("{\"query\":\"a.b(c\"}") << QStringList {"-i", "-F", "a.b(c"};
        QTest::newRow("regex") << QByteArray(R"({"query":"need[a-z]+ [0-9]+","regex":true})")
                               << QStringList {"-i", "need[a-z]+ [0-9]+"};
        QTest::newRow("include_glob") << QByteArray(R"({"query":"needle","include_glob":"*.cpp"})")
                                      << QStringList {"-i", "-F", "-g", "*.cpp", "needle"};
    }

    void grepAgreesWithRg()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, rgArgs);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray text = "int needle 1;\n  Needle 22 here\nnothing\nNEEDLES 3 a.b(c\n"
                                "a.bxc needle\n";
        for (const char *name : {"one.txt", "src/two.cpp", "src/deep/three.cpp", "docs/four.md"})
            QVERIFY(write(dir.filePath(name), text));
        QVERIFY(write(dir.filePath("src/none.cpp"), "no match at all\n"));
        LocalApiTestServer fixture;
        QVERIFY(startAllowing(fixture, dir.path()));
        const Reply reply = post(fixture, "/v1/search/grep", body);
        QCOMPARE(reply.status, 200);
        int rgMatches = 0;
        const QSet<QString> expected = rgKeys(dir.path(), rgArgs, &rgMatches);
        QVERIFY(rgMatches > 0);
        QCOMPARE(hitKeys(reply.json), expected);
        QCOMPARE(reply.json.value("count").toInt(), rgMatches);
    }

    // A "max_results" that is not a number takes the default limit.
    void defaultLimits_data()
    {
        QTest::addColumn<QByteArray>("route");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("limit");

        QTest::newRow("grep") << QByteArray("/v1/search/grep")
                              << QByteArray(R"({"query":"hit","max_results":"1"})") << 200;
        QTest::newRow("files") << QByteArray("/v1/search/files")
                               << QByteArray(R"({"pattern":"*.txt","max_results":"1"})") << 2000;
    }

    void defaultLimits()
    {
        QFETCH(QByteArray, route);
        QFETCH(QByteArray, body);
        QFETCH(int, limit);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (int i = 0; i < limit + 50; ++i)
            QVERIFY(write(dir.filePath(QStringLiteral("d%1/f%2.txt").arg(i % 20).arg(i)), "hit\n"));
        LocalApiTestServer fixture;
        QVERIFY(startAllowing(fixture, dir.path()));
        const Reply reply = post(fixture, route, body);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json.value("matches").toArray().size(), limit);
        QCOMPARE(reply.json.value("truncated").toBool(), true);
    }

    // A capped grep through the route answers with the same hits, in path order, each time.
    void cappedGrepSameEveryRun()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QList<CappedSearchCorpus::Hit> all = CappedSearchCorpus::write(
            [&](const QString &path, const QByteArray &bytes) { write(dir.filePath(path), bytes); });
        const QStringList expected = CappedSearchCorpus::keys(all, 150);
        LocalApiTestServer fixture;
        QVERIFY(startAllowing(fixture, dir.path()));
        for (int run = 0; run < 5; ++run) {
            const Reply reply =
                post(fixture, "/v1/search/grep", R"({"query":"needle","max_results":150})");
            QCOMPARE(reply.status, 200);
            QStringList got;
            for (const QJsonValue &value : reply.json.value("matches").toArray()) {
                const QJsonObject hit = value.toObject();
                got << QStringLiteral("%1:%2").arg(hit.value("path").toString()).arg(hit.value("line").toInt());
            }
            QCOMPARE(got, expected);
            QCOMPARE(reply.json.value("truncated").toBool(), true);
        }
    }
};

QTEST_GUILESS_MAIN(TestLocalApiSearchRoutes)
#include "tst_localapi_search_routes.moc"
