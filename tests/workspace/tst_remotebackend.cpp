// The remote file backend against a real host: the Local API server with its file routes over
// a temporary folder, in this process. The server answers on this thread's event loop, so
// every blocking backend call runs on a thread of its own while the loop spins.
#include "workspace/RemoteFileBackend.h"

#include "agent/PermissionEngine.h"
#include "core/EventBus.h"
#include "core/FileReadLimits.h"
#include "localapi/FileRoutes.h"
#include "localapi/LocalApiRouteTable.h"
#include "localapi/LocalHttpRequest.h"
#include "support/LocalApiTestServer.h"
#include "tools/fs/FsTools.h"
#include "workspace/FileNameBytes.h"
#include "workspace/FileOperationsService.h"
#include "workspace/LocalFileBackend.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"
#include "workspace/WorkspaceWatch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QMutexLocker>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>

using Mode = IFileBackend::WriteMode;
using TestSupport::LocalApiTestServer;

// Reads the backend's inner state for the tests, which use it from the main thread. The cursor and
// the token are read under the backend's mutex, because the blocking calls run on other threads;
// the poll timer and the in-flight flag are read without it and belong to the thread that owns the
// backend.
class RemoteFileBackendTestAccess
{
public:
    static QString apiPath(const RemoteFileBackend &b, const QString &path) { return b.apiPath(path); }
    static QString encodedQuery(const RemoteFileBackend &b, const QString &path)
    {
        return b.encodedQuery(path);
    }
    static qint64 cursor(const RemoteFileBackend &b)
    {
        // The backend comes in as const, so this locks only because its mutex is declared mutable.
        QMutexLocker lock(&b.m_mutex);
        return b.m_eventCursor;
    }
    static bool polling(const RemoteFileBackend &b) { return b.m_pollTimer->isActive(); }
    static bool pollInFlight(const RemoteFileBackend &b) { return b.m_pollInFlight; }
    static int pollInterval(const RemoteFileBackend &b) { return b.m_pollTimer->interval(); }
    static QString token(const RemoteFileBackend &b)
    {
        QMutexLocker lock(&b.m_mutex);
        return b.m_token;
    }
};
using Access = RemoteFileBackendTestAccess;

namespace {

// Runs a blocking call on its own thread and spins this thread's loop until it is done.
template<typename F>
auto offMain(F &&work)
{
    using R = decltype(work());
    // Empty until the work has returned. The thread's lambda writes to it by reference, so this
    // function must not return before the thread has ended.
    std::optional<R> result;
    std::unique_ptr<QThread> thread(QThread::create([&]() { result.emplace(work()); }));
    thread->start();
    QElapsedTimer clock;
    clock.start();
    // The server answers on this thread, so a plain wait here would leave the call without its
    // reply. The loop spins for at most 30 seconds; after that only the wait below remains, and it
    // lasts until the work returns by itself.
    while (!thread->isFinished() && clock.elapsed() < 30000)
        QTest::qWait(2);
    // Needed even when the loop saw the thread finish: it makes the result visible here, and a
    // QThread must not be destroyed while it still runs.
    thread->wait();
    // R must be default constructible, so work that returns void cannot be passed. A default value
    // comes back only if the work left no result.
    return result.value_or(R());
}

// The host: the server with the fs tools over an open folder, user calls allowed to write.
struct Host
{
    // Declared first, since fileOps is built from the server's workspace and bus. Members are
    // destroyed in reverse order, so the server also outlives fileOps.
    LocalApiTestServer server;
    PendingWritesStore pending;
    FileOperationsService fileOps{server.workspace(), server.bus()};
    // True only when the folder was opened and the server listens; init() stops the test
    // otherwise.
    bool ready = false;
    // Plain ints are enough for both counters: the routes raise them on the thread whose loop
    // serves the requests, and the tests read them there after offMain() has returned.
    int writeRequests = 0;
    int deleteRequests = 0;

    explicit Host(const QString &root)
    {
        // The tools are handed the addresses of pending and fileOps, which is why both are members
        // that live as long as the host and not locals of this constructor.
        registerBuiltinFsTools(server.tools(), server.workspace(), server.bus(), &pending, &fileOps);
        server.permissions()->grant(QStringLiteral("fs.write"), QStringLiteral("session"));
        server.permissions()->grant(QStringLiteral("fs.delete"), QStringLiteral("session"));
        // Counted on their way to the real routes.
        countRoute(QStringLiteral("/v1/files/write"), QStringLiteral("fs.write"), &writeRequests);
        countRoute(QStringLiteral("/v1/files/delete"), QStringLiteral("fs.delete"), &deleteRequests);
        // The counted routes are in place before the server starts, so no request can slip past
        // the counters. If the folder does not open, the server is not started at all.
        ready = server.workspace()->open(root).ok && server.start();
    }

    // Puts a route at the path that counts a request and then hands it to the real tool. The tests
    // use the counts to tell a refusal made by the backend itself (0 requests) from one that came
    // from the host.
    void countRoute(const QString &path, const QString &tool, int *count)
    {
        server.addRoute(path, {QStringLiteral("POST")},
                        [tool, count](const LocalApiRouteContext &context) {
                            // Raised before the tool runs, so a request that the tool refuses is
                            // counted too.
                            ++*count;
                            // The context arrives as const, so the flag that says a body is
                            // expected is set on a copy.
                            LocalApiRouteContext withBody = context;
                            withBody.bodyExpected = true;
                            return FileRoutes::toolWithBody(tool, withBody);
                        });
    }
};

// The marker for a file that cannot be opened differs from an empty result, so a missing file is
// not mistaken for an empty one in a comparison.
QByteArray onDisk(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Writes behind the backend's back, straight to the host's folder, and makes the parent folders
// first. It is true only if every byte was accepted; the file is closed on return, before a test
// reads it through the host.
bool putOnDisk(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Port 0 lets the system pick a free port. The probe stops listening when this returns, so a
// connection to the number is refused until something else, such as socat in
// tunnelCutMidRequest(), listens there.
quint16 unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The first argument of each recorded signal in the order of emission. For entryChanged that is
// the path, so duplicates and order both show in a comparison.
QStringList announced(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).toString();
    return out;
}

} // namespace

// Each test function, and each row of its data, gets a new host and a new backend from init(),
// while the temporary folder is shared by them all. Calls that block go through offMain(); watch()
// and pollRemoteEvents() are called directly on the main thread, and the tests then spin the loop
// until their effect shows.
class TestRemoteBackend : public QObject
{
    Q_OBJECT

private:
    // The workspace is a subfolder of this one, so a test can place a file beside the workspace
    // that is outside it and still gets removed at the end.
    QTemporaryDir m_tmp;
    QString m_root;
    std::unique_ptr<Host> m_host;
    // Declared after the host, so that it is destroyed first here as well as in cleanup().
    std::unique_ptr<RemoteFileBackend> m_backend;

    QString at(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }

private slots:
    void init()
    {
        QVERIFY(m_tmp.isValid());
        // The canonical path is taken of the existing parent, since a folder not yet made has
        // none. With links in the temporary path resolved, paths built by at() can be compared as
        // text with those that come back.
        m_root = QDir(m_tmp.path()).canonicalPath() + QStringLiteral("/ws");
        // The previous test's files are still in the shared temporary folder; without this,
        // listings and checks for missing files would depend on the order of the tests.
        QDir(m_root).removeRecursively();
        QVERIFY(QDir().mkpath(m_root));
        m_host = std::make_unique<Host>(m_root);
        QVERIFY(m_host->ready);
        // The host name is blank on purpose: the backend has to reach the server on this machine
        // with it, as it does with the null name used in other tests.
        m_backend = std::make_unique<RemoteFileBackend>(QStringLiteral("  "), m_host->server.port(),
                                                        m_host->server.token());
        // The slash at the end has to be dropped: apiPath() compares root() with m_root, which has
        // none.
        m_backend->setRoot(m_root + QStringLiteral("/"));
    }
    void cleanup()
    {
        // The backend goes first, so the server it talks to is there for as long as it is.
        m_backend.reset();
        m_host.reset();
    }

    void apiPath_data();
    void apiPath();
    void encodedQuery_data();
    void encodedQuery();
    void endpointAndRoot();
    void statMissing();
    void persianNameRoundTrip();
    void reads_data();
    void reads();
    void editorSizedReads_data();
    void editorSizedReads();
    void readPastTheHostLimit();
    void wholeReads_data();
    void wholeReads();
    void editorSizedWrites_data();
    void editorSizedWrites();
    void hiddenNamesWhenAsked();
    void binaryReadComesDecoded();
    void exclusiveNewOntoExisting();
    void nonUtf8Refused();
    void entriesOfEveryKindAsLocally();
    void namesThatAreNotUtf8();
    void operations();
    void remove_data();
    void remove();
    void wrongToken();
    void hostGone();
    void connectionDownNamesTheHost_data();
    void connectionDownNamesTheHost();
    void tunnelCutMidRequest();
    void pollDeliversHostChanges();
    void pollJoinsRelativePaths();
    void pollCursorNeverGoesBack();
    void unwatchAllStopsAndResets();
    void pushedEventsStopThePoll();
    void notifyChanged();
    void tokenKeptAsGiven();
};

// The rows write <root> for the workspace folder because Qt Test calls a data function before
// init(), when m_root may not be set. apiPath() puts the real folder in.
void TestRemoteBackend::apiPath_data()
{
    QTest::addColumn<bool>("withRoot");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the root") << true << "<root>" << ".";
    QTest::newRow("the root with a slash") << true << "<root>/" << ".";
    QTest::newRow("below the root") << true << "<root>/src/main.cpp" << "src/main.cpp";
    QTest::newRow("uncleaned below the root") << true << "<root>/src/../src//main.cpp"
                                              << "src/main.cpp";
    // A path outside the root stays absolute and is not turned into one with "../" steps.
    QTest::newRow("outside, absolute") << true << "/etc/hosts" << "/etc/hosts";
    // With the root /t/ws, the path /t/ws-old/a begins with the same text but lies outside. A test
    // for the bare prefix would cut it to "-old/a"; the match has to end at a slash.
    QTest::newRow("sibling sharing the prefix") << true << "<root>-old/a" << "<root>-old/a";
    QTest::newRow("no root") << false << "/a/b/../c" << "/a/c";
    // An empty path with no root still has to name something, and becomes the current folder.
    QTest::newRow("no root, empty") << false << "" << ".";
}

void TestRemoteBackend::apiPath()
{
    QFETCH(bool, withRoot);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // Trimmed and cleaned this leaves ".", which counts as having no root; root() is then empty.
    if (!withRoot)
        m_backend->setRoot(QStringLiteral(" . "));
    QCOMPARE(m_backend->root(), withRoot ? m_root : QString());
    path.replace(QStringLiteral("<root>"), m_root);
    expected.replace(QStringLiteral("<root>"), m_root);
    QCOMPARE(Access::apiPath(*m_backend, path), expected);
}

void TestRemoteBackend::encodedQuery_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // The slash is encoded too, because the path travels as the value of a query and not as part
    // of the URL's own path.
    QTest::newRow("space and slash") << "src/a b.txt" << "src%2Fa%20b.txt";
    // The letter is encoded by its UTF-8 bytes, C3 and BC, one escape for each.
    QTest::newRow("umlaut") << QString::fromUtf8("\xC3\xBC.txt") << "%C3%BC.txt";
    QTest::newRow("kept marks") << "a-b_c~d.e" << "a-b_c~d.e";
    // Left as they are, "&" and "=" would split the query and "#" would end it, so the host would
    // get a shorter path.
    QTest::newRow("query marks") << "x?y&z=1#f" << "x%3Fy%26z%3D1%23f";
}

void TestRemoteBackend::encodedQuery()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // The path goes in absolute and the expected text is relative to the root, so this also checks
    // that encodedQuery() shortens the path as apiPath() does before encoding it.
    QCOMPARE(Access::encodedQuery(*m_backend, at(path)), expected);
}

void TestRemoteBackend::endpointAndRoot()
{
    QVERIFY(m_backend->isRemote());
    // The interval is in milliseconds. It is set from the start, though the timer runs only after
    // a watch.
    QCOMPARE(Access::pollInterval(*m_backend), 750);
    QVERIFY(!Access::polling(*m_backend));
    // The root is stored cleaned and sends nothing.
    m_backend->setRoot(QStringLiteral(" /srv//p/ "));
    // Three things are cleaned at once: the blanks around the path, the doubled slash and the
    // slash at the end.
    QCOMPARE(m_backend->root(), QStringLiteral("/srv/p"));
    // A new endpoint is used by the next request.
    RemoteFileBackend lost(QString(), unusedPort(), m_host->server.token());
    lost.setRoot(m_root);
    // Nothing listens on the port, so the folder is reported as not existing although it is there.
    // This makes sure that the success below comes from the new endpoint.
    QVERIFY(!offMain([&] { return lost.stat(m_root); }).exists);
    // The blanks around the address have to be trimmed, or the address would not be valid.
    lost.setEndpoint(QStringLiteral(" 127.0.0.1 "), m_host->server.port(), m_host->server.token());
    const FileStat found = offMain([&] { return lost.stat(m_root); });
    QVERIFY(found.exists && found.isDir);
    // A new endpoint leaves the root as it was, so the caller need not set it again.
    QCOMPARE(lost.root(), m_root);
}

// A missing path is an answer and not an error: exists is false and both error fields stay empty.
// Callers can tell it by that from wrongToken() and hostGone(), where exists is false as well but
// a code is set. Name and path are filled in even though the parent folder is missing too.
void TestRemoteBackend::statMissing()
{
    const FileStat s = offMain([&] { return m_backend->stat(at("nope/missing.txt")); });
    QVERIFY(!s.exists);
    QCOMPARE(s.errorCode, QString());
    QCOMPARE(s.errorMessage, QString());
    QCOMPARE(s.name, QStringLiteral("missing.txt"));
    QCOMPARE(s.path, at("nope/missing.txt"));
}

void TestRemoteBackend::persianNameRoundTrip()
{
    const QString folder = QString::fromUtf8("\xD9\xBE\xD9\x88\xD8\xB4\xD9\x87"); // پوشه
    const QString name = QString::fromUtf8("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD8\xAF\xD9\x86\xDB\x8C\xD8\xA7.txt"); // سلام دنیا.txt
    const QString path = at(folder + QLatin1Char('/') + name);
    // Twelve bytes but nine characters, since each of the three Persian letters takes two bytes in
    // UTF-8. The size checks below would fail if characters were counted anywhere on the way.
    const QByteArray text = QString::fromUtf8("\xD9\x85\xD8\xAA\xD9\x86 text\n").toUtf8();
    QVERIFY(QDir().mkpath(at(folder)));

    const FileIoResult written = offMain([&] { return m_backend->write(path, text, Mode::Truncate); });
    QVERIFY2(written.ok, qPrintable(written.errorCode + ": " + written.errorMessage));
    QCOMPARE(written.bytesWritten, text.size());
    // Checked on the disk first, so that a wrong encoding undone by the same mistake on the way
    // back cannot pass.
    QCOMPARE(onDisk(path), text);

    const FileStat s = offMain([&] { return m_backend->stat(path); });
    QVERIFY(s.exists && s.isFile && !s.isDir);
    QCOMPARE(s.name, name);
    QCOMPARE(s.path, path);
    QCOMPARE(s.size, text.size());
    QVERIFY(s.modified.isValid());
    // The time is handed out in local time, whatever form it has on the wire.
    QCOMPARE(s.modified.timeSpec(), Qt::LocalTime);
    QCOMPARE(s.errorCode, QString());

    FileIoResult listed;
    const QList<FileListEntry> entries
        = offMain([&] { return m_backend->list(at(folder), FileListOptions(), &listed); });
    // An empty list alone would not tell an empty folder from a failure; the outcome comes through
    // the last argument.
    QVERIFY(listed.ok);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().name, name);
    QCOMPARE(entries.first().path, path);
    QVERIFY(entries.first().isFile && !entries.first().isDir);
    QCOMPARE(entries.first().size, text.size());

    // A length of -1 asks for everything from the offset to the end.
    const FileIoResult read = offMain([&] { return m_backend->read(path, 0, -1); });
    QVERIFY(read.ok && read.eof);
    QCOMPARE(read.data, text);
}

// eof tells whether the returned bytes reach the end of the file, not whether fewer came than were
// asked for.
void TestRemoteBackend::reads_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("eof");
    // The file holds 20 bytes.
    QTest::newRow("whole") << qint64(0) << qint64(-1) << QByteArray("abcdefghijklmnopqrst") << true;
    QTest::newRow("head: host says truncated") << qint64(0) << qint64(5) << QByteArray("abcde") << false;
    // Bytes 10 to 14 of 20: five more follow, so the end is not reached although the full length
    // was delivered.
    QTest::newRow("range cut here") << qint64(10) << qint64(5) << QByteArray("klmno") << false;
    // 15 + 5 is exactly 20, so this is the end even though the read was not cut short.
    QTest::newRow("range to the end") << qint64(15) << qint64(5) << QByteArray("pqrst") << true;
    QTest::newRow("exact size") << qint64(0) << qint64(20) << QByteArray("abcdefghijklmnopqrst") << true;
    // Starting past the end is no error: the read succeeds with no data and eof set.
    QTest::newRow("offset past the end") << qint64(100) << qint64(10) << QByteArray() << true;
    QTest::newRow("offset, no length") << qint64(18) << qint64(-1) << QByteArray("st") << true;
}

void TestRemoteBackend::reads()
{
    QFETCH(qint64, offset);
    QFETCH(qint64, length);
    QFETCH(QByteArray, data);
    QFETCH(bool, eof);
    QVERIFY(putOnDisk(at("r.txt"), "abcdefghijklmnopqrst"));
    const FileIoResult r = offMain([&] { return m_backend->read(at("r.txt"), offset, length); });
    QVERIFY2(r.ok, qPrintable(r.errorCode + ": " + r.errorMessage));
    QCOMPARE(r.data, data);
    QCOMPARE(r.eof, eof);
    // The result type is shared with write(), and a read leaves the count of written bytes at
    // zero.
    QCOMPARE(r.bytesWritten, 0);
}

void TestRemoteBackend::editorSizedReads_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("asked");
    QTest::addColumn<qint64>("returned");
    QTest::addColumn<bool>("eof");
    const qint64 limit = FileReadLimits::kEditorOpenBytes;
    QTest::newRow("100 KB") << qint64(102400) << limit << qint64(102400) << true;
    QTest::newRow("exactly the limit") << limit << limit << limit << true;
    // Asking for one byte more than the limit is how a caller can learn whether a file fits. Here
    // the file ends at the limit, so the extra byte does not exist and eof is true.
    QTest::newRow("exactly the limit, one byte more asked") << limit << limit + 1 << limit << true;
    // The same number of bytes comes back as for a file of exactly the limit; only eof tells that
    // one byte was left behind.
    QTest::newRow("one byte over") << limit + 1 << limit << limit << false;
    // The host gives no more than its limit, and says the end was not reached.
    QTest::newRow("one byte over, one byte more asked") << limit + 1 << limit + 1 << limit << false;
}

void TestRemoteBackend::editorSizedReads()
{
    QFETCH(qint64, size);
    QFETCH(qint64, asked);
    QFETCH(qint64, returned);
    QFETCH(bool, eof);
    QByteArray bytes(size, 'a');
    // Breaks the content into lines of 1000 bytes, so it reads as ordinary text and not as one
    // endless line.
    for (qint64 i = 0; i < size; i += 1000)
        bytes[i] = '\n';
    QVERIFY(putOnDisk(at("big.txt"), bytes));
    const FileIoResult r = offMain([&] { return m_backend->read(at("big.txt"), 0, asked); });
    QVERIFY2(r.ok, qPrintable(r.errorCode + ": " + r.errorMessage));
    QCOMPARE(r.data.size(), returned);
    QVERIFY(r.data == bytes.left(returned));
    QCOMPARE(r.eof, eof);
}

// The limit counts from the start of the file and not from the offset. The ten bytes asked for
// exist, from the limit to the end of the file, and are few, yet the read is refused with a code
// and does not come back empty.
void TestRemoteBackend::readPastTheHostLimit()
{
    QVERIFY(putOnDisk(at("big.txt"), QByteArray(FileReadLimits::kEditorOpenBytes + 10, 'a')));
    const FileIoResult r = offMain(
        [&] { return m_backend->read(at("big.txt"), FileReadLimits::kEditorOpenBytes, 10); });
    QVERIFY(!r.ok);
    QCOMPARE(r.errorCode, QStringLiteral("too_large"));
}

// Unlike the reads with a length in editorSizedReads(), a read with length -1 promises the whole
// rest of the file. One that cannot be given in full therefore fails, where the other returns an
// excerpt with eof false.
void TestRemoteBackend::wholeReads_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("ok");
    const qint64 limit = FileReadLimits::kEditorOpenBytes;
    // Past the host's own default excerpt of 262144 bytes.
    QTest::newRow("300000 bytes") << qint64(300000) << true;
    QTest::newRow("exactly the limit") << limit << true;
    // Never part of the file as if it were all of it.
    QTest::newRow("one byte over the limit") << limit + 1 << false;
}

void TestRemoteBackend::wholeReads()
{
    QFETCH(qint64, size);
    QFETCH(bool, ok);
    QByteArray bytes(size, 'r');
    for (qint64 i = 99; i < size; i += 100)
        bytes[i] = '\n';
    QVERIFY(putOnDisk(at("whole.txt"), bytes));
    // With the file one byte over the limit, offset 10 leaves only limit - 9 bytes to fetch. It
    // has to fail all the same, because the size of the whole file decides.
    for (const qint64 offset : {qint64(0), qint64(10)}) {
        const FileIoResult r = offMain([&] { return m_backend->read(at("whole.txt"), offset, -1); });
        QCOMPARE(r.ok, ok);
        if (ok) {
            QVERIFY(r.eof);
            QVERIFY(r.data == bytes.mid(offset));
        } else {
            QCOMPARE(r.errorCode, QStringLiteral("too_large"));
            // A failed read must carry no partial data that a caller could take for the content.
            QVERIFY(r.data.isEmpty());
        }
    }
}

void TestRemoteBackend::editorSizedWrites_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const qint64 limit = FileReadLimits::kEditorOpenBytes;
    QByteArray lines(limit, 'w');
    // The newline is the last byte of each line of 80, at 79, 159 and so on.
    for (qint64 i = 79; i < limit; i += 80)
        lines[i] = '\n';
    QTest::newRow("100 KB") << lines.left(102400);
    QTest::newRow("exactly the limit") << lines;
    // Each of these bytes is six in the request's JSON text.
    QTest::newRow("the limit in control characters") << QByteArray(limit, '\x01');
}

// What the editor can open it must be able to save: content of the full limit has to go out as one
// write, replace the old file and come back whole.
void TestRemoteBackend::editorSizedWrites()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(putOnDisk(at("save.txt"), "old"));
    const FileIoResult r
        = offMain([&] { return m_backend->write(at("save.txt"), bytes, Mode::Atomic); });
    QVERIFY2(r.ok, qPrintable(r.errorCode + ": " + r.errorMessage));
    QVERIFY(onDisk(at("save.txt")) == bytes);
    // Asks for exactly the limit, so eof has to be true even when the saved file fills it
    // completely.
    const FileIoResult back
        = offMain([&] { return m_backend->read(at("save.txt"), 0, FileReadLimits::kEditorOpenBytes); });
    QVERIFY(back.ok && back.eof);
    QVERIFY(back.data == bytes);
}

void TestRemoteBackend::hiddenNamesWhenAsked()
{
    QVERIFY(putOnDisk(at("dots/.env"), "A=1"));
    QVERIFY(putOnDisk(at("dots/plain.txt"), "x"));
    // A hidden folder is tested next to the hidden file, since both have to follow the same
    // option.
    QVERIFY(QDir().mkpath(at("dots/.config")));
    for (const bool hidden : {true, false}) {
        FileIoResult listed;
        const QList<FileListEntry> entries = offMain([&] {
            return m_backend->list(at("dots"), FileListOptions{hidden, false}, &listed);
        });
        QVERIFY(listed.ok);
        QStringList names;
        for (const FileListEntry &entry : entries)
            names << entry.name;
        // Only the set of names matters here; the order of a listing is checked in
        // entriesOfEveryKindAsLocally().
        names.sort();
        QCOMPARE(names, hidden ? QStringList({".config", ".env", "plain.txt"}) : QStringList({"plain.txt"}));
    }
}

void TestRemoteBackend::binaryReadComesDecoded()
{
    // The length is given because the first byte is zero, which would end a C string at once: five
    // raw bytes and the seven of " binary" make 12. 0xff and 0xfe do not occur in UTF-8, so the
    // bytes could not travel as plain JSON text.
    const QByteArray bytes("\x00\x01\x02\xff\xfe binary", 12);
    QVERIFY(putOnDisk(at("b.bin"), bytes));
    const FileIoResult r = offMain([&] { return m_backend->read(at("b.bin"), 0, -1); });
    QVERIFY(r.ok);
    QCOMPARE(r.data, bytes);
}

void TestRemoteBackend::exclusiveNewOntoExisting()
{
    QVERIFY(putOnDisk(at("old.txt"), "old"));
    const FileIoResult r
        = offMain([&] { return m_backend->write(at("old.txt"), "new", Mode::ExclusiveNew); });
    QVERIFY(!r.ok);
    QCOMPARE(r.errorCode, QStringLiteral("already_exists"));
    QCOMPARE(r.errorMessage, QStringLiteral("Path already exists"));
    // The refusal is made before a write request is sent, so the host's file is not touched even
    // for a moment.
    QCOMPARE(m_host->writeRequests, 0);
    QCOMPARE(onDisk(at("old.txt")), QByteArray("old"));

    // A new path is written; Atomic and Truncate send the same write.
    const FileIoResult fresh
        = offMain([&] { return m_backend->write(at("new.txt"), "x", Mode::ExclusiveNew); });
    QVERIFY2(fresh.ok, qPrintable(fresh.errorCode + ": " + fresh.errorMessage));
    QVERIFY(offMain([&] { return m_backend->write(at("old.txt"), "atomic", Mode::Atomic); }).ok);
    // One request for new.txt and one for the Atomic write to old.txt; the refused write at the
    // top added none.
    QCOMPARE(m_host->writeRequests, 2);
    QCOMPARE(onDisk(at("new.txt")), QByteArray("x"));
    QCOMPARE(onDisk(at("old.txt")), QByteArray("atomic"));
}

void TestRemoteBackend::nonUtf8Refused()
{
    QVERIFY(putOnDisk(at("keep.txt"), "kept"));
    // Three ways to be invalid: bytes that UTF-8 does not use, a two-byte character cut after its
    // first byte, and a slash encoded in two bytes where one is required. A check that looked only
    // for odd bytes would let the last two through.
    for (const QByteArray &bytes : {QByteArray("\xff\xfe text"), QByteArray("ends mid-char \xd9"),
                                    QByteArray("\xc0\xaf overlong")}) {
        const FileIoResult r
            = offMain([&] { return m_backend->write(at("keep.txt"), bytes, Mode::Truncate); });
        QVERIFY(!r.ok);
        QCOMPARE(r.errorCode, QStringLiteral("encoding_error"));
        QCOMPARE(r.errorMessage,
                 QStringLiteral("Binary content cannot be written to a remote workspace"));
    }
    // The content is checked before anything is sent; a request with replaced characters would
    // have damaged the file on the host.
    QCOMPARE(m_host->writeRequests, 0);
    QCOMPARE(onDisk(at("keep.txt")), QByteArray("kept"));
}

// Links, FIFOs and links that lead nowhere come over the wire as the local backend lists and
// stats them; what a link leads to only while that is inside the workspace.
void TestRemoteBackend::entriesOfEveryKindAsLocally()
{
    QVERIFY(putOnDisk(at("a.txt"), "alpha"));
    QVERIFY(putOnDisk(at("sub/x.txt"), "x"));
    // Beside the workspace folder, so a link to it leads out of the root while the file stays in
    // the temporary folder.
    const QString outside = QDir(m_tmp.path()).canonicalPath() + QStringLiteral("/outside.txt");
    QVERIFY(putOnDisk(outside, "outside"));
    // The targets are relative and resolve from the folder that holds the link, so "a.txt" here
    // means the file next to it.
    QVERIFY(QFile::link(QStringLiteral("a.txt"), at("link-file")));
    QVERIFY(QFile::link(QStringLiteral("sub"), at("link-dir")));
    QVERIFY(QFile::link(QStringLiteral("none"), at("dangling")));
    QVERIFY(QFile::link(outside, at("out")));
    QCOMPARE(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0644), 0);
    WorkspaceWatch watch;
    // Works on the same folder directly and supplies the expected values. It needs no server, so
    // it can be called on this thread.
    LocalFileBackend local(watch);
    local.setRoot(m_root);

    for (const bool system : {false, true}) {
        // Hidden names are asked for in both rounds; only the second option changes. Without it
        // the remote listing leaves out the link that leads outside, with it the link is listed.
        const FileListOptions options{true, system};
        FileIoResult io;
        const QList<FileListEntry> remote = offMain([&] { return m_backend->list(m_root, options, &io); });
        QVERIFY(io.ok);
        const QList<FileListEntry> here = local.list(m_root, options, nullptr);
        QStringList remoteNames;
        for (const FileListEntry &e : remote)
            remoteNames << e.name;
        QStringList localNames;
        for (const FileListEntry &e : here)
            localNames << e.name;
        // The host has no say over what lies outside: a link there is neither file nor folder.
        if (!system)
            localNames.removeAll(QStringLiteral("out"));
        // Compares the order as well as the names, so the remote listing has to be sorted like the
        // local one.
        QCOMPARE(remoteNames, localNames);
        for (const FileListEntry &e : remote) {
            const auto same = std::find_if(here.cbegin(), here.cend(),
                                           [&](const FileListEntry &l) { return l.name == e.name; });
            QVERIFY(same != here.cend());
            QCOMPARE(e.path, same->path);
            QCOMPARE(e.type, same->type);
            QCOMPARE(e.isSymlink, same->isSymlink);
            if (e.name == QLatin1String("out")) {
                // The type of the entry itself still matches the local one, which was compared
                // above; what it leads to is left blank, and the comparisons below would not hold
                // for it.
                QCOMPARE(e.targetType, char(0));
                QVERIFY(!e.isFile && !e.isDir);
                continue;
            }
            QCOMPARE(e.targetType, same->targetType);
            QCOMPARE(e.isDir, same->isDir);
            QCOMPARE(e.isFile, same->isFile);
        }
    }

    // A folder reached through a link lists its entries below the link, as locally.
    FileIoResult io;
    const QList<FileListEntry> through
        = offMain([&] { return m_backend->list(at("link-dir"), FileListOptions(), &io); });
    QCOMPARE(through.size(), 1);
    // value(0) gives an empty entry if the local listing is empty, so the comparison fails cleanly
    // instead of stopping the program as at(0) would.
    QCOMPARE(through.at(0).path, local.list(at("link-dir"), FileListOptions(), nullptr).value(0).path);
    // The path keeps the link's name and is not resolved to sub/x.txt, so a caller can find the
    // entry again under the folder it asked for.
    QCOMPARE(through.at(0).path, at("link-dir/x.txt"));

    // The link that leads outside is not in this list, since the two backends are not expected to
    // agree on it.
    for (const char *name : {"a.txt", "link-file", "link-dir", "dangling", "fifo"}) {
        const FileStat remote = offMain([&] { return m_backend->stat(at(name)); });
        const FileStat here = local.stat(at(name));
        QCOMPARE(remote.exists, here.exists);
        QCOMPARE(remote.type, here.type);
        QCOMPARE(remote.targetType, here.targetType);
        QCOMPARE(remote.isSymlink, here.isSymlink);
        QCOMPARE(remote.link.text, here.link.text);
        QCOMPARE(remote.isFile, here.isFile);
        QCOMPARE(remote.isDir, here.isDir);
        // A link inside answers for what it leads to, as locally.
        if (here.exists && !here.isDir)
            QCOMPARE(remote.size, here.size);
        if (here.isSymlink && here.exists)
            QCOMPARE(remote.canonicalPath, here.canonicalPath);
    }
}

// A name that is not UTF-8 goes to the host as its bytes and comes back the same.
void TestRemoteBackend::namesThatAreNotUtf8()
{
    // Neither 0xff nor 0xfe can occur in UTF-8. decode() puts such bytes into a QString in a form
    // that encode() turns back into the same bytes.
    const QString bad = FileNameBytes::decode("bad\xff\xfe.txt");
    const QString folder = FileNameBytes::decode("dir\xfd");
    // The folder and its file are made with system calls on the encoded bytes, so the names on the
    // disk do not depend on the backend under test.
    QCOMPARE(::mkdir(FileNameBytes::encode(at(folder)).constData(), 0755), 0);
    const int fd = ::open(FileNameBytes::encode(at(folder + "/in.txt")).constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(fd >= 0 && ::write(fd, "in", 2) == 2);
    ::close(fd);
    const FileIoResult written = offMain([&] { return m_backend->write(at(bad), "text", Mode::Truncate); });
    QVERIFY2(written.ok, qPrintable(written.errorMessage));
    struct stat st {};
    // Finds the file by its raw bytes, which shows that the host created exactly this name and not
    // one with replacement characters.
    QCOMPARE(::stat(FileNameBytes::encode(at(bad)).constData(), &st), 0);
    QCOMPARE(qint64(st.st_size), 4);

    FileIoResult io;
    const QList<FileListEntry> top = offMain([&] { return m_backend->list(m_root, FileListOptions(), &io); });
    QStringList names;
    for (const FileListEntry &e : top)
        names << e.name;
    // By name alone "bad" would come before "dir", so this order shows that folders are listed
    // ahead of files.
    QCOMPARE(names, (QStringList{folder, bad}));
    QCOMPARE(top.at(0).path, at(folder));
    const QList<FileListEntry> inner = offMain([&] { return m_backend->list(at(folder), FileListOptions(), &io); });
    QCOMPARE(inner.size(), 1);
    QCOMPARE(inner.at(0).path, at(folder + "/in.txt"));

    // This local hides the function of the same name, so the system calls below have to be written
    // with "::".
    const FileStat stat = offMain([&] { return m_backend->stat(at(bad)); });
    QVERIFY(stat.exists && stat.isFile);
    QCOMPARE(stat.name, bad);
    QCOMPARE(offMain([&] { return m_backend->read(at(bad), 0, -1); }).data, QByteArray("text"));
    const QString renamed = FileNameBytes::decode("renamed\xfc");
    // Both the old and the new path hold bytes that are not UTF-8, and the target also lies in
    // such a folder, so each part of the request has to keep them.
    QVERIFY(offMain([&] { return m_backend->rename(at(bad), at(folder + "/" + renamed)); }).ok);
    QCOMPARE(::stat(FileNameBytes::encode(at(folder + "/" + renamed)).constData(), &st), 0);
    // The folder holds in.txt and the renamed file by now, so it can only go with the recursive
    // flag.
    QVERIFY(offMain([&] { return m_backend->remove(at(folder), true); }).ok);
    QVERIFY(::stat(FileNameBytes::encode(at(folder)).constData(), &st) != 0);
}

void TestRemoteBackend::operations()
{
    // Watches the whole sequence, successful and refused, for announcements; the count is checked
    // at the end.
    QSignalSpy spy(m_backend.get(), &IFileBackend::entryChanged);
    QVERIFY(offMain([&] { return m_backend->mkdir(at("made"), false); }).ok);
    QVERIFY(QFileInfo(at("made")).isDir());
    QVERIFY(putOnDisk(at("src.txt"), "source"));
    QVERIFY(offMain([&] { return m_backend->copyFile(at("src.txt"), at("made/copy.txt")); }).ok);
    QCOMPARE(onDisk(at("made/copy.txt")), QByteArray("source"));
    QVERIFY(offMain([&] { return m_backend->rename(at("src.txt"), at("made/moved.txt")); }).ok);
    QVERIFY(!QFile::exists(at("src.txt")));
    QCOMPARE(onDisk(at("made/moved.txt")), QByteArray("source"));
    // A refusal of the host comes back with its code.
    const FileIoResult missing
        = offMain([&] { return m_backend->rename(at("gone.txt"), at("x.txt")); });
    QVERIFY(!missing.ok);
    // Only the presence of a code is required, as the host chooses which one it sends.
    QVERIFY(!missing.errorCode.isEmpty());
    // Nothing here announces its own change.
    QTest::qWait(50);
    QCOMPARE(spy.count(), 0);
}

// The last column counts the delete requests that reach the host. A folder with content is refused
// without the recursive flag before one is sent, so those rows expect 0; the others expect exactly
// 1.
void TestRemoteBackend::remove_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("deleteRequests");
    QTest::newRow("folder with a file, not recursive") << "full" << false << false << 0;
    // A hidden file has to count as content, or the folder would be taken for empty and deleted
    // together with it.
    QTest::newRow("folder with a hidden file, not recursive") << "hidden" << false << false << 0;
    QTest::newRow("folder with an empty folder, not recursive") << "nested" << false << false << 0;
    QTest::newRow("empty folder, not recursive") << "empty" << false << true << 1;
    QTest::newRow("folder with a file, recursive") << "full" << true << true << 1;
    QTest::newRow("file, not recursive") << "full/f.txt" << false << true << 1;
}

void TestRemoteBackend::remove()
{
    QFETCH(QString, target);
    QFETCH(bool, recursive);
    QFETCH(bool, ok);
    QFETCH(int, deleteRequests);
    QVERIFY(putOnDisk(at("full/f.txt"), "f"));
    QVERIFY(putOnDisk(at("hidden/.h"), "h"));
    QVERIFY(QDir().mkpath(at("empty")));
    QVERIFY(QDir().mkpath(at("nested/inner")));

    const FileIoResult r = offMain([&] { return m_backend->remove(at(target), recursive); });
    QCOMPARE(r.ok, ok);
    if (!ok) {
        QCOMPARE(r.errorCode, QStringLiteral("io_error"));
        QCOMPARE(r.errorMessage, QStringLiteral("Could not remove directory"));
    }
    QCOMPARE(m_host->deleteRequests, deleteRequests);
    // The target is still there exactly when the removal was refused.
    QCOMPARE(QFileInfo::exists(at(target)), !ok);
    // Each of the three refused folders was made with a single entry, and it has to be left. The
    // Hidden flag is needed to see .h.
    if (!ok)
        QVERIFY(QDir(at(target)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size() == 1);
}

void TestRemoteBackend::wrongToken()
{
    QVERIFY(putOnDisk(at("a.txt"), "a"));
    RemoteFileBackend refused(QString(), m_host->server.port(), QStringLiteral("not-the-token"));
    refused.setRoot(m_root);
    const FileStat s = offMain([&] { return refused.stat(at("a.txt")); });
    QVERIFY(!s.exists);
    QCOMPARE(s.errorCode, QStringLiteral("token_required"));
    QCOMPARE(s.errorMessage, QStringLiteral("Host connection token was rejected."));
    // The host answered: it is there, a save over it is not kept aside as unreachable.
    QVERIFY(!s.unreachable);
    FileIoResult listed;
    offMain([&] { return refused.list(m_root, FileListOptions(), &listed); });
    // stat(), list() and write() each report a rejected token with the same code, whether it comes
    // in the result or through the last argument.
    QCOMPARE(listed.errorCode, QStringLiteral("token_required"));
    const FileIoResult written
        = offMain([&] { return refused.write(at("a.txt"), "b", Mode::Truncate); });
    QCOMPARE(written.errorCode, QStringLiteral("token_required"));
    // The refused write has changed nothing on the host.
    QCOMPARE(onDisk(at("a.txt")), QByteArray("a"));
}

void TestRemoteBackend::hostGone()
{
    // The token is right and only the port is dead, so the codes below can come from nothing but
    // the missing connection.
    RemoteFileBackend gone(QString(), unusedPort(), m_host->server.token());
    gone.setRoot(m_root);
    const FileStat s = offMain([&] { return gone.stat(at("a.txt")); });
    QVERIFY(!s.exists);
    QCOMPARE(s.errorCode, QStringLiteral("tunnel_unreached"));
    QCOMPARE(s.errorMessage, QStringLiteral("Could not reach forwarded Local API."));
    QVERIFY(s.unreachable);
    // A write carries the same flag as stat(), so a save can be recognised as one that never
    // reached the host.
    QVERIFY(offMain([&] { return gone.write(at("a.txt"), "b", Mode::Atomic); }).unreachable);
    FileIoResult listed;
    // The list is empty as for an empty folder; only the code shows that the host was not reached.
    QVERIFY(offMain([&] { return gone.list(m_root, FileListOptions(), &listed); }).isEmpty());
    QCOMPARE(listed.errorCode, QStringLiteral("tunnel_unreached"));
    QCOMPARE(offMain([&] { return gone.read(at("a.txt"), 0, -1); }).errorCode,
             QStringLiteral("tunnel_unreached"));
    QCOMPARE(offMain([&] { return gone.mkdir(at("d"), true); }).errorCode,
             QStringLiteral("tunnel_unreached"));
    // The watch is answered at once, and the poll starts once its request has failed.
    QVERIFY(gone.watch(m_root).ok);
    QTRY_VERIFY_WITH_TIMEOUT(Access::polling(gone), 10000);
    // Port 0 is refused by the client before anything is sent.
    RemoteFileBackend unset(QString(), 0, QString());
    QCOMPARE(offMain([&] { return unset.stat(QStringLiteral("/x")); }).errorCode,
             QStringLiteral("invalid_port"));
}

// Told to the user: a request that got no answer at all names the connection and the host,
// never the client's inner words; an answer of the host keeps the host's own words.
void TestRemoteBackend::connectionDownNamesTheHost_data()
{
    QTest::addColumn<bool>("hostThere");
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("connectionDown");
    QTest::newRow("nothing answers, save") << false << "write" << true;
    QTest::newRow("nothing answers, stat") << false << "stat" << true;
    QTest::newRow("nothing answers, list") << false << "list" << true;
    QTest::newRow("nothing answers, read") << false << "read" << true;
    QTest::newRow("host refuses the token, save") << true << "write" << false;
}

// The four operations have to give the same words when nothing answers. What chooses them is the
// connection label: hostGone() sets none and gets "Could not reach forwarded Local API." for the
// same failure.
void TestRemoteBackend::connectionDownNamesTheHost()
{
    QFETCH(bool, hostThere);
    QFETCH(QString, op);
    QFETCH(bool, connectionDown);
    QVERIFY(putOnDisk(at("a.txt"), "a"));
    // The token is wrong in every row, but only a host that is there can reject it. With a dead
    // port the request does not get that far.
    RemoteFileBackend backend(QString(), hostThere ? m_host->server.port() : unusedPort(),
                              QStringLiteral("not-the-token"));
    backend.setRoot(m_root);
    // The label is given with blanks around it, and the expected message holds the bare name.
    backend.setConnectionLabel(QStringLiteral(" rbox "));
    QString message;
    if (op == QLatin1String("write"))
        message = offMain([&] { return backend.write(at("a.txt"), "b", Mode::Truncate); }).errorMessage;
    else if (op == QLatin1String("stat"))
        message = offMain([&] { return backend.stat(at("a.txt")); }).errorMessage;
    else if (op == QLatin1String("read"))
        message = offMain([&] { return backend.read(at("a.txt"), 0, -1); }).errorMessage;
    else {
        FileIoResult listed;
        offMain([&] { return backend.list(m_root, FileListOptions(), &listed); });
        message = listed.errorMessage;
    }
    if (connectionDown) {
        QCOMPARE(message, QStringLiteral("The connection to rbox is down: nothing was changed there and your text "
                                         "is kept here. Save again once it is back."));
    } else {
        QCOMPARE(message, QStringLiteral("Host connection token was rejected."));
    }
    QVERIFY(!message.contains(QStringLiteral("Local API")));
    // Holds for both kinds of failure, which is what the message tells the user.
    QCOMPARE(onDisk(at("a.txt")), QByteArray("a"));
}

// A tunnel whose far end reads part of the request and hangs up: the client's transport code.
void TestRemoteBackend::tunnelCutMidRequest()
{
    const quint16 port = unusedPort();
    QProcess socat;
    socat.setProgram(QStringLiteral("socat"));
    // With "fork" each connection gets a child of its own, so the probes below do not use up the
    // listener. Each child reads 20 bytes, less than a request's headers, and then closes the
    // connection.
    socat.setArguments({QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(port),
                        QStringLiteral("SYSTEM:head -c 20 >/dev/null")});
    socat.start();
    QVERIFY(socat.waitForStarted(5000));
    bool listening = false;
    // waitForStarted() only says that the process runs, not that it listens yet. Up to 200
    // attempts are made, each with a new socket and a short pause after a failure.
    for (int i = 0; i < 200 && !listening; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        listening = probe.waitForConnected(100);
        if (!listening)
            QTest::qWait(10);
    }
    QVERIFY(listening);
    RemoteFileBackend cut(QString(), port, m_host->server.token());
    cut.setRoot(m_root);
    const FileStat s = offMain([&] { return cut.stat(at("a.txt")); });
    QVERIFY(!s.exists);
    // The connection was made and then lost, which has a code of its own; "tunnel_unreached" in
    // hostGone() is for one that could not be made.
    QCOMPARE(s.errorCode, QStringLiteral("request_failed"));
    const FileIoResult w = offMain([&] { return cut.write(at("a.txt"), "x", Mode::Truncate); });
    QCOMPARE(w.errorCode, QStringLiteral("request_failed"));
    // The file was never created in this test, so its absence shows that the cut write did not
    // reach the workspace.
    QVERIFY(!QFile::exists(at("a.txt")));
    socat.terminate();
    QVERIFY(socat.waitForFinished(5000));
}

void TestRemoteBackend::pollDeliversHostChanges()
{
    QVERIFY(putOnDisk(at("watched.txt"), "one"));
    QSignalSpy spy(m_backend.get(), &IFileBackend::entryChanged);
    QVERIFY(m_backend->watch(at("watched.txt")).ok);
    // The poll starts only when the watch request has completed, so from here the host knows the
    // file and its next change can be seen.
    QTRY_VERIFY_WITH_TIMEOUT(Access::polling(*m_backend), 10000);
    // The host's own change: its file watcher sees the write and publishes it.
    QVERIFY(putOnDisk(at("watched.txt"), "two"));
    QTRY_VERIFY_WITH_TIMEOUT(announced(spy).contains(at("watched.txt")), 15000);
    // The cursor has to move with the events that were read, yet must not pass the host's newest
    // number, or later events would be skipped.
    QVERIFY(Access::cursor(*m_backend) > 0);
    QVERIFY(Access::cursor(*m_backend) <= m_host->server.bus()->latestSeq());
}

// Nothing is watched here, so the timer is off and each poll is started by hand. Of the four
// events the first is joined to the root, the second has another type and is not announced, the
// third has both keys and its absolute path wins, and the fourth names no path and stands for the
// root itself.
void TestRemoteBackend::pollJoinsRelativePaths()
{
    QSignalSpy spy(m_backend.get(), &IFileBackend::entryChanged);
    EventBus *bus = m_host->server.bus();
    bus->publish(QStringLiteral("workspace.fs_changed"), QString(),
                 QJsonObject{{QStringLiteral("path"), QStringLiteral("sub/x.txt")}});
    bus->publish(QStringLiteral("workspace.file_written"), QString(),
                 QJsonObject{{QStringLiteral("absolute_path"), at("ignored.txt")}});
    bus->publish(QStringLiteral("workspace.fs_changed"), QString(),
                 QJsonObject{{QStringLiteral("absolute_path"), QStringLiteral("/elsewhere/y")},
                             {QStringLiteral("path"), QStringLiteral("y")}});
    const BusEvent last = bus->publish(QStringLiteral("workspace.fs_changed"), QString(), QJsonObject());
    m_backend->pollRemoteEvents();
    // The cursor reaches the newest number only after the reply has been handled, which makes it
    // the sign that the poll is done.
    QTRY_COMPARE_WITH_TIMEOUT(Access::cursor(*m_backend), bus->latestSeq(), 10000);
    QVERIFY(Access::cursor(*m_backend) >= last.seq);
    QCOMPARE(announced(spy),
             (QStringList{at("sub/x.txt"), QStringLiteral("/elsewhere/y"), m_root}));

    // Without a root, an event with neither key names nothing.
    spy.clear();
    m_backend->setRoot(QString());
    bus->publish(QStringLiteral("workspace.fs_changed"), QString(), QJsonObject());
    bus->publish(QStringLiteral("workspace.fs_changed"), QString(),
                 QJsonObject{{QStringLiteral("path"), QStringLiteral("rel.txt")}});
    m_backend->pollRemoteEvents();
    QTRY_COMPARE_WITH_TIMEOUT(Access::cursor(*m_backend), bus->latestSeq(), 10000);
    // Two events were published but only one is announced. With an empty root the relative path is
    // joined to nothing but a slash.
    QCOMPARE(announced(spy), QStringList{QStringLiteral("/rel.txt")});
}

// The host answers the poll from a script: the cursor takes the highest sequence number of
// a reply and never moves back for a reply that names a lower one.
void TestRemoteBackend::pollCursorNeverGoesBack()
{
    // The first reply says 12 but holds an event numbered 15, so the cursor becomes 15. The second
    // says 3 and leaves it there. The third has no list of events at all and moves it to 16.
    QList<QJsonObject> replies{
        QJsonObject{{"latest_seq", 12},
                    {"events", QJsonArray{QJsonObject{{"seq", 10}, {"type", "agent.step"}},
                                          QJsonObject{{"seq", 15}, {"type", "terminal.output"}}}}},
        QJsonObject{{"latest_seq", 3}, {"events", QJsonArray()}},
        QJsonObject{{"latest_seq", 16}},
    };
    QStringList afters;
    // Takes over the events route of the running server. The handler uses locals of this test by
    // reference, which works because it is called only while the loops below spin.
    m_host->server.addRoute(QStringLiteral("/v1/events"), {QStringLiteral("GET")},
                            [&](const LocalApiRouteContext &context) {
                                afters << context.request.query.value(QStringLiteral("after"));
                                const QJsonObject reply = replies.isEmpty()
                                                              ? QJsonObject{{"latest_seq", 0}}
                                                              : replies.takeFirst();
                                return LocalApiRouteTable::jsonResponse(200, "OK", reply,
                                                                        context.request.requestId);
                            });
    const qint64 expected[] = {15, 15, 16};
    for (qint64 cursor : expected) {
        const qsizetype before = afters.size();
        m_backend->pollRemoteEvents();
        // One poll at a time: a second tick while one is out sends nothing.
        m_backend->pollRemoteEvents();
        // Still true right after the calls, since the reply can arrive only once this thread's
        // loop runs.
        QVERIFY(Access::pollInFlight(*m_backend));
        QTRY_VERIFY_WITH_TIMEOUT(!Access::pollInFlight(*m_backend), 10000);
        // Exactly one more request than before, although pollRemoteEvents() was called twice.
        QCOMPARE(afters.size(), before + 1);
        QCOMPARE(Access::cursor(*m_backend), cursor);
    }
    // Each request carries the cursor as it was before its own reply, so the final 16 does not
    // appear.
    QCOMPARE(afters, (QStringList{"0", "15", "15"}));
}

void TestRemoteBackend::unwatchAllStopsAndResets()
{
    QVERIFY(m_backend->watch(m_root).ok);
    QTRY_VERIFY_WITH_TIMEOUT(Access::polling(*m_backend), 10000);
    // Not a change to a file, but the cursor has to advance past it all the same.
    m_host->server.bus()->publish(QStringLiteral("agent.step"), QString(), QJsonObject());
    m_backend->pollRemoteEvents();
    QTRY_VERIFY_WITH_TIMEOUT(Access::cursor(*m_backend) > 0, 10000);
    m_backend->unwatchAll();
    QVERIFY(!Access::polling(*m_backend));
    // Back at the start, so a later watch begins without a position left over from the earlier
    // one.
    QCOMPARE(Access::cursor(*m_backend), 0);
    // With port 0 nothing is sent, and the same holds.
    RemoteFileBackend unset(QString(), 0, QString());
    unset.unwatchAll();
    QVERIFY(!Access::polling(unset));
}

void TestRemoteBackend::pushedEventsStopThePoll()
{
    QVERIFY(m_backend->watch(m_root).ok);
    // The poll has to be running first, or the check after the switch to pushed events would prove
    // nothing.
    QTRY_VERIFY_WITH_TIMEOUT(Access::polling(*m_backend), 10000);
    m_backend->setPushEventsActive(true);
    QVERIFY(!Access::polling(*m_backend));
    // A watch that completes while events are pushed leaves the poll off.
    QSignalSpy spy(m_backend.get(), &IFileBackend::entryChanged);
    QVERIFY(m_backend->watch(m_root).ok);
    // Gives the watch request time to complete, the moment at which the poll would otherwise start
    // again.
    QTest::qWait(300);
    QVERIFY(!Access::polling(*m_backend));
    // A poll tick does nothing while events are pushed.
    m_host->server.bus()->publish(QStringLiteral("workspace.fs_changed"), QString(),
                                  QJsonObject{{QStringLiteral("path"), QStringLiteral("p")}});
    m_backend->pollRemoteEvents();
    QTest::qWait(200);
    // The event published above has a number greater than zero, so a cursor still at 0 shows that
    // no reply was taken in.
    QCOMPARE(Access::cursor(*m_backend), 0);
    // Turning pushed events off does not restart the poll; the next completed watch does.
    m_backend->setPushEventsActive(false);
    QVERIFY(!Access::polling(*m_backend));
    QVERIFY(m_backend->watch(m_root).ok);
    QTRY_VERIFY_WITH_TIMEOUT(Access::polling(*m_backend), 10000);
    // Neither the ignored tick nor the watches announced the change that the host published in
    // between.
    QCOMPARE(spy.count(), 0);
}

// A path of nothing but blanks, or none, is dropped without a signal. One with content is passed
// on exactly as given: the blanks serve only to decide and are not trimmed from it.
void TestRemoteBackend::notifyChanged()
{
    QSignalSpy spy(m_backend.get(), &IFileBackend::entryChanged);
    m_backend->notifyChanged(QStringLiteral("   "));
    m_backend->notifyChanged(QString());
    m_backend->notifyChanged(QStringLiteral(" /srv/p/a.txt "));
    QCOMPARE(announced(spy), QStringList{QStringLiteral(" /srv/p/a.txt ")});
}

// The address in endpointAndRoot() and the label in connectionDownNamesTheHost() lose the blanks
// around them; a token must not, since a changed token is a different one. Nothing is sent, so
// port 1 needs no listener.
void TestRemoteBackend::tokenKeptAsGiven()
{
    // The token is kept as given, blanks and all.
    RemoteFileBackend kept(QString(), 1, QStringLiteral(" tok "));
    QCOMPARE(Access::token(kept), QStringLiteral(" tok "));
}

// Runs the tests with a core application and no display. The event loop it provides is what the
// server, the poll timer and the waits in this test depend on.
QTEST_GUILESS_MAIN(TestRemoteBackend)
#include "tst_remotebackend.moc"
