// Document sync and workspace edits through the language-server routes: the order of
// checks, the sync ops, and edits that must stay inside the workspace.
#include "agent/PermissionEngine.h"
#include "lsp/LspManager.h"
#include "support/LocalApiTestServer.h"
#include "support/WorkspaceFixture.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::LocalApiTestServer;
using TestSupport::WorkspaceFixture;

namespace {

using Reply = LocalApiTestServer::JsonReply;

Reply send(const LocalApiTestServer &fixture, const QByteArray &method, const QByteArray &target,
           const QByteArray &body = QByteArray())
{
    return fixture.send(method, target, body, 5000);
}

// Replaces the first five characters of `path`'s first line.
QByteArray editBody(const QString &path)
{
    const QJsonObject range {{"start", QJsonObject {{"line", 0}, {"character", 0}}},
                             {"end", QJsonObject {{"line", 0}, {"character", 5}}}};
    const QJsonObject change {{"range", range}, {"newText", "HELLO"}};
    const QJsonObject changes {{LspManager::fileUri(path), QJsonArray {change}}};
    return QJsonDocument(QJsonObject {{"edit", QJsonObject {{"changes", changes}}}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

class TestLocalApiLspRoutes : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_outside;

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid() && m_outside.isValid());
        QVERIFY(WorkspaceFixture::writeFile(m_dir.filePath("notes.txt"), "hello world\n"));
        QVERIFY(WorkspaceFixture::writeFile(m_outside.filePath("victim.txt"), "hello world\n"));
    }

    void sync_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message"); // of a refusal

        QTest::newRow("open") << QByteArray("POST")
                              << QByteArray(R"({"op":"open","path":"notes.txt","text":"x"})") << 200
                              << "";
        QTest::newRow("close without text")
            << QByteArray("POST") << QByteArray(R"({"op":"close","path":"notes.txt"})") << 200
            << "";
        QTest::newRow("ops are case-sensitive")
            << QByteArray("POST") << QByteArray(R"({"op":"OPEN","path":"notes.txt"})") << 400
            << "Unknown sync op";
        QTest::newRow("the path comes before the op")
            << QByteArray("POST") << QByteArray(R"({"op":"OPEN","path":"   "})") << 400
            << "path is required";
        QTest::newRow("not an object") << QByteArray("POST") << QByteArray("[]") << 400
                                       << "Request body must be a JSON object";
        QTest::newRow("GET") << QByteArray("GET") << QByteArray() << 405 << "Use POST";
    }

    void sync()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, message);
        LocalApiTestServer fixture;
        QVERIFY(fixture.workspace()->open(m_dir.path()).ok);
        QVERIFY(fixture.start());
        const Reply reply = send(fixture, method, "/v1/lsp/sync", body);
        QCOMPARE(reply.status, status);
        if (status == 200)
            QCOMPARE(reply.json, (QJsonObject {{"ok", true}}));
        else
            QCOMPARE(reply.message(), message);
    }

    void guard()
    {
        {
            LocalApiTestServer::Options options;
            options.withLsp = false;
            LocalApiTestServer fixture(options);
            QVERIFY(fixture.workspace()->open(m_dir.path()).ok);
            QVERIFY(fixture.start());
            const Reply reply = send(fixture, "POST", "/v1/lsp/sync", "{broken");
            QCOMPARE(reply.status, 500);
            QCOMPARE(reply.code(), QStringLiteral("lsp_unavailable"));
        }
        LocalApiTestServer closed;
        QVERIFY(closed.start());
        const Reply reply = send(closed, "POST", "/v1/lsp/apply-edit", "{broken");
        QCOMPARE(reply.status, 409);
        QCOMPARE(reply.code(), QStringLiteral("workspace_required"));
    }

    void applyEdit_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("outside");
        QTest::addColumn<int>("status");

        QTest::newRow("without fs.write") << false << false << 403;
        QTest::newRow("inside the workspace") << true << false << 200;
        QTest::newRow("outside the workspace") << true << true << 400;
    }

    void applyEdit()
    {
        QFETCH(bool, granted);
        QFETCH(bool, outside);
        QFETCH(int, status);
        LocalApiTestServer fixture;
        QVERIFY(fixture.workspace()->open(m_dir.path()).ok);
        if (granted)
            QVERIFY(fixture.permissions()->grant("fs.write", "session"));
        QVERIFY(fixture.start());
        const QString target
            = outside ? m_outside.filePath("victim.txt") : m_dir.filePath("notes.txt");
        const Reply reply = send(fixture, "POST", "/v1/lsp/apply-edit", editBody(target));
        QCOMPARE(reply.status, status);
        if (status == 403) {
            QCOMPARE(reply.code(), QStringLiteral("permission_requires_ask"));
            QCOMPARE(WorkspaceFixture::readFile(target), QByteArray("hello world\n"));
            return;
        }
        QCOMPARE(reply.json.keys(), (QStringList {"error", "files_changed", "ok"}));
        QCOMPARE(reply.json.value("ok").toBool(), status == 200);
        if (status == 200) {
            QCOMPARE(reply.json.value("files_changed").toInt(), 1);
            QCOMPARE(WorkspaceFixture::readFile(target), QByteArray("HELLO world\n"));
        } else {
            QVERIFY(!reply.json.value("error").toString().isEmpty());
            QCOMPARE(WorkspaceFixture::readFile(target), QByteArray("hello world\n"));
        }
    }

    // Nothing is created outside either.
    void editCreatesNothingOutside()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.workspace()->open(m_dir.path()).ok);
        QVERIFY(fixture.permissions()->grant("fs.write", "session"));
        QVERIFY(fixture.start());
        const QString fresh = m_outside.filePath("fresh.txt");
        const QJsonObject create {{"kind", "create"}, {"uri", LspManager::fileUri(fresh)}};
        const QByteArray body
            = QJsonDocument(
                  QJsonObject {{"edit", QJsonObject {{"documentChanges", QJsonArray {create}}}}})
                  .toJson(QJsonDocument::Compact);
        const Reply reply = send(fixture, "POST", "/v1/lsp/apply-edit", body);
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.json.value("ok").toBool(), false);
        QVERIFY(!QFile::exists(fresh));
    }
};

QTEST_GUILESS_MAIN(TestLocalApiLspRoutes)
#include "tst_localapi_lsp_routes.moc"
