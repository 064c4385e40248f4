// Every answer is strict JSON in UTF-8, whatever the names it carries: over a workspace whose
// names are not UTF-8 (or begin with U+FEFF), each route that can name a file answers, and an
// independent reader (Python's, which refuses bytes that are not UTF-8 and strings holding a
// lone surrogate once they are encoded) reads every answer. A name that is not UTF-8 comes as
// its display text with its bytes in base64 beside it; a NUL in a path is refused on every
// route that takes one.
#include "git/GitDiffTool.h"
#include "git/GitStageTool.h"
#include "git/GitStatusTool.h"
#include "support/FsToolsTestServer.h"
#include "support/LocalApiTestServer.h"
#include "support/TestSupport.h"
#include "tools/ToolRegistry.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kit = TestSupport::FsToolsTestServer;
using Reply = TestSupport::LocalApiTestServer::JsonReply;

QString b64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QByteArray query64(const QByteArray &bytes)
{
    return QUrl::toPercentEncoding(b64(bytes));
}

// What Python's strict reader says of each body: empty when it reads as UTF-8 JSON whose
// every key and string is text, else the reason.
QStringList strictReading(const QList<QByteArray> &bodies)
{
    QJsonArray encoded;
    for (const QByteArray &body : bodies)
        encoded.append(b64(body));
    const QByteArray script =
        "import sys, json, base64\n"
        "def walk(v):\n"
        "    if isinstance(v, str):\n"
        "        v.encode('utf-8')\n"
        "    elif isinstance(v, dict):\n"
        "        for k, x in v.items():\n"
        "            k.encode('utf-8'); walk(x)\n"
        "    elif isinstance(v, list):\n"
        "        for x in v: walk(x)\n"
        "out = []\n"
        "for item in json.load(sys.stdin):\n"
        "    try:\n"
        "        walk(json.loads(base64.b64decode(item).decode('utf-8')))\n"
        "        out.append('')\n"
        "    except Exception as e:\n"
        "        out.append(type(e).__name__ + ': ' + str(e)[:120])\n"
        "print(json.dumps(out))\n";
    const TestSupport::ProcessResult run = TestSupport::runProcess(
        QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script)},
        QJsonDocument(encoded).toJson(QJsonDocument::Compact));
    QStringList out;
    if (!run.started || run.timedOut || run.exitCode != 0) {
        out << QStringLiteral("python failed: ") + QString::fromUtf8(run.err);
        return out;
    }
    for (const QJsonValue &value : QJsonDocument::fromJson(run.out).array())
        out << value.toString();
    return out;
}

} // namespace

class TestLocalApiStrictJson : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_root;

    QByteArray at(const QByteArray &relative) const { return m_root + '/' + relative; }
    bool put(const QByteArray &relative, const QByteArray &content) const
    {
        const int fd = ::open(at(relative).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
        return ::close(fd) == 0 && written;
    }
    bool git(const QStringList &args) const
    {
        const TestSupport::ProcessResult run = TestSupport::runProcess(
            QStringLiteral("git"),
            QStringList{QStringLiteral("-c"), QStringLiteral("user.name=T"), QStringLiteral("-c"),
                        QStringLiteral("user.email=t@example.invalid")}
                + args,
            QByteArray(), 30000, QFile::decodeName(m_root));
        return run.started && !run.timedOut && run.exitCode == 0;
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty())
            QSKIP("git is not installed");
        QVERIFY(m_dir.isValid());
        m_root = QFile::encodeName(QDir(m_dir.path()).canonicalPath()) + "/ws";
        QCOMPARE(::mkdir(m_root.constData(), 0755), 0);
        // Tracked, then changed: the diff and the status name it.
        QVERIFY(put("tracked\xfd.txt", "first\n"));
        QVERIFY(git({"init", "-q"}));
        QVERIFY(git({"add", "-A"}));
        QVERIFY(git({"commit", "-q", "-m", "first"}));
        QVERIFY(put("tracked\xfd.txt", "first\nsecond word\n"));
        QVERIFY(put("caf\xe9.txt", "caf word\n"));
        QVERIFY(put("\xef\xbb\xbf" "bom.txt", "bom word\n"));
        QCOMPARE(::mkdir(at("dir\xff").constData(), 0755), 0);
        QVERIFY(put("dir\xff/in\xfe.txt", "inner word\n"));
    }

    void cleanupTestCase()
    {
        // Qt's own removal spells names as text and leaves those that are not UTF-8 behind.
        TestSupport::runProcess(QStringLiteral("rm"), {QStringLiteral("-rf"), m_dir.path()});
    }

    // Each route's answer for these names, read by the strict reader.
    void everyAnswerIsStrict()
    {
        Kit kit(QFile::decodeName(m_root));
        QVERIFY(kit.opened && kit.started);
        ToolRegistry *tools = kit.server.tools();
        tools->registerTool(std::make_unique<GitStatusTool>(kit.server.git()));
        tools->registerTool(std::make_unique<GitStageTool>(kit.server.git()));
        tools->registerTool(std::make_unique<GitDiffTool>(kit.server.git()));
        for (const char *permission : {"git.write", "fs.delete"})
            QVERIFY(kit.server.permissions()->grant(permission, "session"));

        const QByteArray raw = "caf\xe9.txt";
        struct Call
        {
            QByteArray method;
            QByteArray target;
            QJsonObject body;
            bool raw = true; // the answer must carry a name's bytes in base64
        };
        const auto post = [](const QByteArray &target, const QJsonObject &body, bool raw = true) {
            return Call{"POST", target, body, raw};
        };
        const auto get = [](const QByteArray &target, bool raw = true) {
            return Call{"GET", target, QJsonObject(), raw};
        };
        const auto invoke = [&](const QString &tool, const QJsonObject &input, bool raw = true) {
            return post("/v1/tools/invoke", {{"name", tool}, {"input", input}}, raw);
        };
        // fs.write is not granted yet: the rename asks, and its refusal names the file.
        const QList<Call> calls{
            post("/v1/files/rename", {{"path_base64", b64(raw)}, {"to_base64", b64("moved\xfc")}}),
            get("/v1/permissions/pending", false),
            get("/v1/files?path=."),
            get("/v1/files?path_base64=" + query64("dir\xff")),
            get("/v1/files/tree"),
            get("/v1/files/stat?path_base64=" + query64(raw)),
            post("/v1/files/stat", {{"path_base64", b64("\xef\xbb\xbf" "bom.txt")}}, false),
            post("/v1/files/read", {{"path_base64", b64(raw)}}),
            post("/v1/files/read", {{"path_base64", b64("nothing\xff")}}, false),
            post("/v1/search/grep", {{"query", "word"}}),
            post("/v1/search/files", {{"pattern", "*.txt"}}),
            post("/v1/files/watch", {{"path_base64", b64(raw)}}),
            get("/v1/git/status"),
            // git quotes such a name in a diff's text itself.
            get("/v1/git/diff?path_base64=" + query64("tracked\xfd.txt"), false),
            post("/v1/git/diff", {{"path_base64", b64("tracked\xfd.txt")}}, false),
            post("/v1/git/run", {{"args", QJsonArray{"status", "--porcelain", "-z"}}}),
            invoke("fs.glob", {{"pattern", "**/*"}}),
            invoke("fs.list", {{"path", "."}}),
            invoke("fs.tree", {{"path", "."}}),
            invoke("fs.stat", {{"path_base64", b64(raw)}}),
            invoke("fs.read", {{"path_base64", b64(raw)}}),
            invoke("git.status", {}),
            invoke("git.stage", {{"paths_base64", QJsonArray{b64(raw)}}}),
            post("/v1/files/copy", {{"path_base64", b64(raw)}, {"to_base64", b64("copy\xfb")}}),
            post("/v1/files/delete", {{"path_base64", b64("copy\xfb")}, {"permanent", true}}),
            get("/v1/events?after=0&limit=1000"),
        };
        QList<QByteArray> bodies;
        for (const Call &call : calls) {
            if (&call == &calls.at(2)) // the ask was seen; fs.write for the rest
                QVERIFY(kit.server.permissions()->grant("fs.write", "session"));
            const QByteArray body = call.method == "POST" ? QJsonDocument(call.body).toJson(QJsonDocument::Compact)
                                                          : QByteArray();
            const Reply reply = kit.server.send(call.method, call.target, body, 20000);
            const QString where = QString::fromLatin1(call.method + ' ' + call.target) + ' ' + QString::fromUtf8(body);
            QVERIFY2(reply.status > 0 && reply.status < 500, qPrintable(where + QStringLiteral(": %1").arg(reply.status)));
            // Never a lone surrogate's escape, and a name's bytes beside its display text.
            QVERIFY2(!reply.body.contains("\\udc"), qPrintable(where + ": " + QString::fromUtf8(reply.body.left(300))));
            if (call.raw)
                QVERIFY2(reply.body.contains("_base64\""), qPrintable(where + ": " + QString::fromUtf8(reply.body.left(300))));
            if (&call == &calls.first()) {
                // The refusal names the file by its display text with its bytes beside it.
                QCOMPARE(reply.status, 403);
                QCOMPARE(reply.code(), QStringLiteral("permission_requires_ask"));
            }
            bodies << reply.body;
        }
        const QStringList reading = strictReading(bodies);
        QCOMPARE(reading.size(), calls.size());
        for (qsizetype i = 0; i < reading.size(); ++i)
            QVERIFY2(reading.at(i).isEmpty(), qPrintable(QString::fromLatin1(calls.at(i).target) + ": " + reading.at(i)));
    }

    // A path holding U+0000 names no file, and base64 that is not exactly base64 names none
    // either: every route that takes one refuses it.
    void badPathsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QJsonObject>("body");
        const QString nul = QStringLiteral("caf\u0000.txt");
        QTest::newRow("tree") << QByteArray("GET") << QByteArray("/v1/files/tree?path=a%00b") << QJsonObject();
        QTest::newRow("list") << QByteArray("GET") << QByteArray("/v1/files?path=a%00b") << QJsonObject();
        QTest::newRow("stat") << QByteArray("GET") << QByteArray("/v1/files/stat?path=a%00b") << QJsonObject();
        QTest::newRow("stat bytes") << QByteArray("GET")
                                    << "/v1/files/stat?path_base64=" + query64(QByteArray("a\0b", 3)) << QJsonObject();
        QTest::newRow("read") << QByteArray("POST") << QByteArray("/v1/files/read") << QJsonObject{{"path", nul}};
        QTest::newRow("rename to") << QByteArray("POST") << QByteArray("/v1/files/rename")
                                   << QJsonObject{{"path", "caf.txt"}, {"to", nul}};
        QTest::newRow("watch") << QByteArray("POST") << QByteArray("/v1/files/watch") << QJsonObject{{"path", nul}};
        QTest::newRow("grep") << QByteArray("POST") << QByteArray("/v1/search/grep")
                              << QJsonObject{{"query", "word"}, {"path", nul}};
        QTest::newRow("git diff") << QByteArray("GET") << QByteArray("/v1/git/diff?path=a%00b") << QJsonObject();
        QTest::newRow("git run") << QByteArray("POST") << QByteArray("/v1/git/run")
                                 << QJsonObject{{"args", QJsonArray{"log", "--", nul}}};
        QTest::newRow("tool") << QByteArray("POST") << QByteArray("/v1/tools/invoke")
                              << QJsonObject{{"name", "fs.read"}, {"input", QJsonObject{{"path", nul}}}};
        QTest::newRow("tool list of names") << QByteArray("POST") << QByteArray("/v1/tools/invoke")
                                            << QJsonObject{{"name", "git.stage"},
                                                           {"input", QJsonObject{{"paths", QJsonArray{"a", nul}}}}};
        // "Y" once stat'ed the root; blanks and missing padding were taken too.
        QTest::newRow("base64 one letter") << QByteArray("GET") << QByteArray("/v1/files/stat?path_base64=Y")
                                           << QJsonObject();
        QTest::newRow("base64 unpadded") << QByteArray("GET") << QByteArray("/v1/files/stat?path_base64=YQ")
                                         << QJsonObject();
        QTest::newRow("base64 blank around") << QByteArray("POST") << QByteArray("/v1/files/read")
                                             << QJsonObject{{"path_base64", " YQ== "}};
        QTest::newRow("base64 in a tool") << QByteArray("POST") << QByteArray("/v1/tools/invoke")
                                          << QJsonObject{{"name", "fs.read"}, {"input", QJsonObject{{"path_base64", "YQ"}}}};
    }

    void badPathsAreRefused()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QJsonObject, body);
        Kit kit(QFile::decodeName(m_root));
        QVERIFY(kit.opened && kit.started);
        kit.server.tools()->registerTool(std::make_unique<GitStageTool>(kit.server.git()));
        for (const char *permission : {"fs.write", "git.write"})
            QVERIFY(kit.server.permissions()->grant(permission, "session"));
        const Reply reply = kit.server.send(
            method, target, method == "POST" ? QJsonDocument(body).toJson(QJsonDocument::Compact) : QByteArray(), 20000);
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.code(), QStringLiteral("invalid_path"));
    }
};

QTEST_GUILESS_MAIN(TestLocalApiStrictJson)
#include "tst_localapi_strict_json.moc"
