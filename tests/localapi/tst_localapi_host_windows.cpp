// Two desktop windows on one host, each with a folder of its own, through the desktop's own
// clients: the remote file backend, git's remote road, the remote search and the event
// bridge, each with the token its window's workspace was given. Nothing of one window may
// reach the other's folder, and closing one leaves the other working.

#include "app/ServiceCore.h"
#include "core/EventBus.h"
#include "git/GitService.h"
#include "localapi/LocalApiServer.h"
#include "search/WorkspaceSearch.h"
#include "support/GitTestRepo.h"
#include "support/LocalApiTestServer.h"
#include "support/TestSupport.h"
#include "workspace/RemoteEventBridge.h"
#include "workspace/RemoteFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>
#include <memory>

using TestSupport::LocalApiTestServer;
namespace GitTestRepo = TestSupport::GitTestRepo;

namespace {

// The desktop's clients block their thread, and the host answers on this one.
template<typename Work>
auto offThread(Work work)
{
    auto future = std::async(std::launch::async, std::move(work));
    TestSupport::waitFor(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        60000);
    return future.get();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString lastSubject(const QString &dir)
{
    return QString::fromUtf8(GitTestRepo::git(dir, {"log", "-1", "--format=%s"}).out).trimmed();
}

// One window's desktop side, bound to its workspace on the host as a remote folder binds.
struct Window
{
    QString root;
    QString token;
    EventBus bus;
    WorkspaceService desktop{&bus};
    std::unique_ptr<RemoteFileBackend> files;
    RemoteEventBridge bridge{&bus};
    QList<QByteArray> events; // the payloads the bridge got, as text

    Window()
    {
        QObject::connect(&bridge, &RemoteEventBridge::hostEvent, &bus,
                         [this](const QString &type, const QString &, const QJsonObject &payload,
                                qint64) {
                             events << type.toUtf8() + ' '
                                           + QJsonDocument(payload).toJson(QJsonDocument::Compact);
                         });
    }
    ~Window() { bridge.stop(); }

    void bind(quint16 port)
    {
        files = std::make_unique<RemoteFileBackend>(QStringLiteral("127.0.0.1"), port, token);
        files->setRoot(root);
        desktop.setTunneledApiEndpoint(QStringLiteral("127.0.0.1"), port, token);
        bridge.start(QStringLiteral("127.0.0.1"), port, token);
    }
    GitService::RemoteEndpoint git(quint16 port) const
    {
        return GitService::RemoteEndpoint{QStringLiteral("127.0.0.1"), port, token};
    }
    FileIoResult save(const QString &name, const QByteArray &bytes)
    {
        RemoteFileBackend *backend = files.get();
        const QString path = root + QLatin1Char('/') + name;
        return offThread([backend, path, bytes] {
            return backend->write(path, bytes, IFileBackend::WriteMode::Atomic);
        });
    }
    GitRunResult runGit(quint16 port, const QStringList &args)
    {
        const GitService::RemoteEndpoint at = git(port);
        return offThread([at, args] { return GitService::runRemoteAt(at, args, QString(), 30000); });
    }
    WorkspaceSearchOutcome grep(const QString &text)
    {
        WorkspaceService *service = &desktop;
        return offThread([service, text] {
            WorkspaceGrepQuery query;
            query.query = text;
            return WorkspaceSearch(service).grep(query, {});
        });
    }
    bool heard(const QString &text) const
    {
        for (const QByteArray &event : events) {
            if (event.contains(text.toUtf8()))
                return true;
        }
        return false;
    }
};

} // namespace

class TestLocalApiHostWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(GitTestRepo::setUpEnvironment()); }

    void twoWindowsKeepToTheirOwnFolders()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        QVERIFY(first.isValid() && second.isValid());
        QVERIFY(GitTestRepo::init(first.path()) && GitTestRepo::init(second.path()));

        LocalApiTestServer host;
        host.core()->setRuntimeMode("host");
        QVERIFY(host.permissions()->grant("fs.read", "session"));
        QVERIFY(host.permissions()->grant("fs.write", "session"));
        QVERIFY(host.permissions()->grant("git.read", "session"));
        QVERIFY(host.permissions()->grant("git.write", "session"));
        QVERIFY(host.start());
        const quint16 port = host.port();

        Window a;
        Window b;
        a.root = QDir(first.path()).canonicalPath();
        b.root = QDir(second.path()).canonicalPath();
        for (Window *window : {&a, &b}) {
            const QJsonObject ask{{"path", window->root}, {"own_workspace", true}};
            const LocalApiTestServer::JsonReply opened = host.send(
                "POST", "/v1/projects/open", QJsonDocument(ask).toJson(QJsonDocument::Compact));
            QCOMPARE(opened.status, 200);
            QCOMPARE(opened.json.value("root").toString(), window->root);
            window->token = opened.json.value("workspace_token").toString();
            QCOMPARE(window->token.size(), 64);
            QVERIFY(window->token != host.token());
            window->bind(port);
        }
        QVERIFY(a.token != b.token);
        QCOMPARE(host.server()->windowWorkspaceCount(), 2);
        // The host's own workspace is not the windows' and stays as it was.
        QVERIFY(!host.workspace()->isOpen());

        // A save in each lands in its own folder, whichever window opened last.
        QVERIFY(offThread([&] { return a.files->watch(a.root).ok; }));
        QVERIFY(offThread([&] { return b.files->watch(b.root).ok; }));
        QVERIFY(a.save("note.txt", "written in the first window\n").ok);
        QVERIFY(b.save("note.txt", "written in the second window\n").ok);
        QCOMPARE(fileBytes(a.root + "/note.txt"), QByteArray("written in the first window\n"));
        QCOMPARE(fileBytes(b.root + "/note.txt"), QByteArray("written in the second window\n"));

        // A commit in each, in its own repository.
        for (Window *window : {&a, &b}) {
            QVERIFY(window->runGit(port, {"add", "note.txt"}).ok);
            const GitRunResult made = window->runGit(
                port, {"commit", "-m", window == &a ? "first window" : "second window"});
            QVERIFY2(made.ok, qPrintable(made.err));
        }
        QCOMPARE(lastSubject(a.root), QStringLiteral("first window"));
        QCOMPARE(lastSubject(b.root), QStringLiteral("second window"));
        QCOMPARE(GitTestRepo::git(a.root, {"rev-list", "--count", "HEAD"}).out.trimmed(),
                 QByteArray("2"));
        QCOMPARE(GitTestRepo::git(b.root, {"rev-list", "--count", "HEAD"}).out.trimmed(),
                 QByteArray("2"));

        // A search in each sees only its own folder.
        const WorkspaceSearchOutcome inFirst = a.grep("written in the");
        QVERIFY2(inFirst.ok, qPrintable(inFirst.error_message));
        QCOMPARE(inFirst.hits.size(), 1);
        QCOMPARE(inFirst.hits.first().path, QStringLiteral("note.txt"));
        QVERIFY(inFirst.hits.first().snippet.contains("first window"));
        const WorkspaceSearchOutcome inSecond = b.grep("written in the");
        QVERIFY2(inSecond.ok, qPrintable(inSecond.error_message));
        QCOMPARE(inSecond.hits.size(), 1);
        QVERIFY(inSecond.hits.first().snippet.contains("second window"));

        // Each window's events name its own folder and never the other's. A watch is set up
        // on its own time, so a change is made until one is heard.
        for (Window *window : {&a, &b}) {
            const QString marker = window->root + "/heard.txt";
            bool heard = false;
            for (int attempt = 0; attempt < 20 && !heard; ++attempt) {
                QVERIFY(window->save("heard.txt", QByteArray::number(attempt)).ok);
                heard = TestSupport::waitFor([&] { return window->heard(marker); }, 1000);
            }
            QVERIFY2(heard, qPrintable(window->root));
        }
        QVERIFY(!a.heard(b.root));
        QVERIFY(!b.heard(a.root));

        // The first window closes: its workspace, event stream and token are gone, the second
        // works on.
        QTRY_COMPARE_WITH_TIMEOUT(host.server()->websocketClientCount(), 2, 20000);
        const LocalApiTestServer::JsonReply closed = host.send(
            "POST", "/v1/projects/close", QByteArray(), 5000,
            "Authorization: Bearer " + a.token.toUtf8() + "\r\n");
        QCOMPARE(closed.status, 200);
        QCOMPARE(host.server()->windowWorkspaceCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(host.server()->websocketClientCount(), 1, 20000);
        QCOMPARE(a.save("late.txt", "too late\n").errorCode, QStringLiteral("token_required"));
        QVERIFY(!QFile::exists(a.root + "/late.txt"));
        QVERIFY(!QFile::exists(b.root + "/late.txt"));
        QVERIFY(b.save("after.txt", "still here\n").ok);
        QCOMPARE(fileBytes(b.root + "/after.txt"), QByteArray("still here\n"));
        QCOMPARE(b.grep("still here").hits.size(), 1);
        QVERIFY(b.runGit(port, {"status", "--porcelain"}).out.contains("after.txt"));
    }

    // A window whose tunnel is gone (no request, no event stream) loses its workspace once
    // the idle time has passed; one whose event stream stays open keeps it, until that
    // stream ends too.
    void windowWithoutTunnelEnds()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        QVERIFY(first.isValid() && second.isValid());
        LocalApiTestServer host;
        host.core()->setRuntimeMode("host");
        QVERIFY(host.start());
        host.server()->setWindowIdleLimit(1500);
        QStringList tokens;
        for (const QString &root : {first.path(), second.path()}) {
            const QJsonObject ask{{"path", root}, {"own_workspace", true}};
            const LocalApiTestServer::JsonReply opened = host.send(
                "POST", "/v1/projects/open", QJsonDocument(ask).toJson(QJsonDocument::Compact));
            QCOMPARE(opened.status, 200);
            tokens << opened.json.value("workspace_token").toString();
        }
        QCOMPARE(host.server()->windowWorkspaceCount(), 2);
        RemoteEventBridge stream(nullptr);
        QSignalSpy streaming(&stream, &RemoteEventBridge::connected);
        stream.start("127.0.0.1", host.port(), tokens.first());
        QVERIFY(streaming.wait(20000));

        // The second window is never heard from again: its workspace ends, the first's stays.
        QTRY_COMPARE_WITH_TIMEOUT(host.server()->windowWorkspaceCount(), 1, 20000);
        const LocalApiTestServer::JsonReply gone = host.send(
            "GET", "/v1/projects/current", QByteArray(), 5000, "Authorization: Bearer " + tokens.last().toUtf8() + "\r\n");
        QCOMPARE(gone.status, 401);
        QTest::qWait(2000);
        QCOMPARE(host.server()->windowWorkspaceCount(), 1);
        const LocalApiTestServer::JsonReply kept = host.send(
            "GET", "/v1/projects/current", QByteArray(), 5000, "Authorization: Bearer " + tokens.first().toUtf8() + "\r\n");
        QCOMPARE(kept.status, 200);

        // Its stream ends as a tunnel's would: the workspace follows after the idle time.
        stream.stop();
        QTRY_COMPARE_WITH_TIMEOUT(host.server()->windowWorkspaceCount(), 0, 20000);
    }

    // A desktop that asks a host for no workspace of its own is served by the host's, as
    // before; a window's own Local API keeps its one workspace whatever it is asked.
    void oneWorkspaceWithoutAsking_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("asked");
        QTest::newRow("host, not asked") << "host" << false;
        QTest::newRow("window, asked") << "ui" << true;
        QTest::newRow("headless, asked") << "headless" << true;
    }

    void oneWorkspaceWithoutAsking()
    {
        QFETCH(QString, mode);
        QFETCH(bool, asked);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        LocalApiTestServer host;
        host.core()->setRuntimeMode(mode);
        QVERIFY(host.start());
        QJsonObject ask{{"path", folder.path()}};
        if (asked)
            ask.insert("own_workspace", true);
        const LocalApiTestServer::JsonReply opened = host.send(
            "POST", "/v1/projects/open", QJsonDocument(ask).toJson(QJsonDocument::Compact));
        QCOMPARE(opened.status, 200);
        QVERIFY(!opened.json.contains("workspace_token"));
        QVERIFY(host.workspace()->isOpen());
        QCOMPARE(host.server()->windowWorkspaceCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLocalApiHostWindows)
#include "tst_localapi_host_windows.moc"
