// The remote terminal backend against the loopback fake host (every answer scripted, every
// request logged) and against a real `vorlix --headless serve` host.
#include "fakes/FakeFileBackend.h"
#include "support/FakeLocalApi.h"
#include "support/TestSupport.h"

#include "core/AppLog.h"
#include "remote/LocalApiClient.h"
#include "terminal/RemotePtyBackend.h"
#include "terminal/RemotePtyIo.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// Runs RemotePtyBackend against a Host whose answers are set per route, then once against a served
// program. A backend creates a terminal with POST, polls its output with the last sequence number
// it received, sends input and sizes as further POSTs and ends the terminal with DELETE. Tests
// steer it by changing routes while it polls, and judge it from two sides: Reports lists the
// signals in order, and the host's log lists the requests. Most waits are timed retries, since
// requests are carried out on a worker thread.
const QString kToken = QStringLiteral("tok-3f9a1c-secret");
// One wording for each way of losing the host: a dropped create, a lost terminal and an outage
// that lasts.
const QString kDisconnected = QStringLiteral("Disconnected from host.");
const QString kCreate = QStringLiteral("POST /v1/terminals");

// The shape of one scripted reply. A test may add "delay_ms" to the result to hold the answer
// back.
QJsonObject answer(int status, const QJsonObject &json)
{
    return QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("json"), json}};
}

// The error sits one level down, with a code to decide by and a message for the user.
QJsonObject errorAnswer(int status, const QString &code, const QString &message)
{
    return answer(status, QJsonObject{{QStringLiteral("error"),
                                       QJsonObject{{QStringLiteral("code"), code},
                                                   {QStringLiteral("message"), message}}}});
}

// Answers with the id "t1", which is why the later routes contain "t1".
QJsonObject created(const QString &program = QStringLiteral("/bin/bash"), bool conpty = true)
{
    return answer(201, QJsonObject{{QStringLiteral("id"), QStringLiteral("t1")},
                                   {QStringLiteral("program"), program},
                                   {QStringLiteral("conpty"), conpty},
                                   {QStringLiteral("state"), QStringLiteral("running")}});
}

// The sequence number tells the backend what to ask for next: after an answer with seq 3 the next
// poll says after=3. The defaults describe a shell that is still running.
QJsonObject outputAnswer(const QString &text, qint64 seq, const QString &state = QStringLiteral("running"),
                         int exitCode = 0, const QJsonValue &error = QJsonValue::Null)
{
    return answer(200, QJsonObject{{QStringLiteral("id"), QStringLiteral("t1")},
                                   {QStringLiteral("text"), text},
                                   {QStringLiteral("seq"), seq},
                                   {QStringLiteral("state"), state},
                                   {QStringLiteral("exit_code"), exitCode},
                                   {QStringLiteral("error"), error},
                                   {QStringLiteral("conpty"), true}});
}

// The query is part of the route, so each sequence number can have an answer of its own.
QString pollRoute(qint64 after)
{
    return QStringLiteral("GET /v1/terminals/t1/output?after=%1").arg(after);
}

// The fake host with its routes kept here and written out on every change.
class Host
{
public:
    // Writing, resizing and closing succeed by default, so a test sets only the create and poll
    // routes it cares about.
    bool start()
    {
        QString error;
        if (!m_fake.start(&error)) {
            // The message is passed as an argument, so a percent sign in it is not read as a
            // format.
            qWarning("%s", qPrintable(error));
            return false;
        }
        const QJsonObject done = answer(200, QJsonObject{{"ok", true}, {"id", "t1"}});
        set(QStringLiteral("POST /v1/terminals/t1/write"), done);
        set(QStringLiteral("POST /v1/terminals/t1/resize"), done);
        set(QStringLiteral("DELETE /v1/terminals/t1"), done);
        return true;
    }
    void set(const QString &route, const QJsonObject &reply)
    {
        // Replaces an earlier answer for the same route, so a test can change the host's behaviour
        // in the middle of a run.
        m_routes.insert(route, reply);
        m_fake.setScript(QJsonObject{{QStringLiteral("routes"), m_routes}});
    }
    // The usual start: created, and polls that find nothing new.
    void live()
    {
        set(kCreate, created());
        set(pollRoute(0), outputAnswer(QString(), 0));
    }
    quint16 port() const { return m_fake.port(); }
    // An empty argument selects every request. Otherwise method and path, query included, must
    // match in full.
    QList<QJsonObject> requests(const QString &methodAndPath = QString()) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &r : m_fake.requests()) {
            const QString key = r.value("method").toString() + QLatin1Char(' ') + r.value("path").toString();
            if (methodAndPath.isEmpty() || key == methodAndPath)
                out << r;
        }
        return out;
    }
    int count(const QString &methodAndPath) const { return int(requests(methodAndPath).size()); }
    // "METHOD path" of every request except polls, in order.
    QStringList nonPolls() const
    {
        QStringList out;
        for (const QJsonObject &r : m_fake.requests()) {
            // Polling is the backend's only use of GET, so leaving GET out keeps the steps whose
            // order is fixed. The number of polls depends on timing.
            if (r.value("method").toString() != QLatin1String("GET"))
                out << r.value("method").toString() + QLatin1Char(' ') + r.value("path").toString();
        }
        return out;
    }

private:
    FakeLocalApi m_fake;
    // The full set is kept here because each change sends the whole script again.
    QJsonObject m_routes;
};

// Every report of a backend, in order, as text.
struct Reports
{
    // The list shows the order across all signals, which separate spies cannot, while the spies
    // allow waiting for one signal.
    explicit Reports(IPtyBackend *backend)
        : startedSpy(backend, &IPtyBackend::started)
        , failedSpy(backend, &IPtyBackend::startFailed)
        , exitedSpy(backend, &IPtyBackend::exited)
        , outputSpy(backend, &IPtyBackend::output)
    {
        QObject::connect(backend, &IPtyBackend::starting, backend, [this] { list << "starting"; });
        QObject::connect(backend, &IPtyBackend::started, backend,
                         [this](const QString &p) { list << "started:" + p; });
        QObject::connect(backend, &IPtyBackend::startFailed, backend,
                         [this](const QString &e) { list << "failed:" + e; });
        QObject::connect(backend, &IPtyBackend::output, backend,
                         [this](const QString &c) { list << "output:" + c; });
        QObject::connect(backend, &IPtyBackend::exited, backend, [this](int code, const QString &e) {
            list << QStringLiteral("exited:%1:%2").arg(code).arg(e);
        });
    }
    QStringList list;
    QSignalSpy startedSpy;
    QSignalSpy failedSpy;
    QSignalSpy exitedSpy;
    QSignalSpy outputSpy;
};

// The port is known only once the host has started, so start the host first.
std::unique_ptr<RemotePtyBackend> backendFor(const Host &host, const QString &hostName = QStringLiteral("127.0.0.1"))
{
    return std::make_unique<RemotePtyBackend>(hostName, host.port(), kToken);
}

// Starts a backend against a live fake host and waits until it runs.
bool startLive(RemotePtyBackend &backend, Reports &reports)
{
    backend.start(QStringLiteral("/w"), 80, 24);
    // wait() counts only signals that come after it is called. None can be missed, because started
    // is delivered by the event loop, which has not run since start().
    return reports.startedSpy.wait(5000) && backend.isRunning();
}

// Application log lines, from any thread.
struct LogCapture
{
    LogCapture()
    {
        // A direct connection runs the handler on the thread that logs, so lines from the worker
        // are caught at once. That is also why the list needs a lock.
        connection = QObject::connect(AppLog::instance(), &AppLog::lineAppended, AppLog::instance(),
                         [this](const QString &, const QString &line) {
                             QMutexLocker lock(&mutex);
                             lines << line;
                         },
                         Qt::DirectConnection);
    }
    // The log object outlives this capture, so the handler has to be removed before the list goes
    // away.
    ~LogCapture() { QObject::disconnect(connection); }
    // Returns a copy made under the lock, so the caller can read it while other threads go on
    // logging.
    QStringList all()
    {
        QMutexLocker lock(&mutex);
        return lines;
    }
    QMetaObject::Connection connection;
    QMutex mutex;
    QStringList lines;
};

// Waits up to 600 times 100 ms, one minute, and gives up early when the process ends. The result
// is empty when nothing was printed.
QByteArray firstLine(QProcess &process)
{
    for (int i = 0; i < 600 && !process.canReadLine() && process.state() != QProcess::NotRunning; ++i)
        process.waitForReadyRead(100);
    return process.readLine();
}

} // namespace

// Every test builds its own host and backend, so request counts start from zero and can be
// compared exactly.
class TestRemotePtyBackend : public QObject
{
    Q_OBJECT

private slots:
    void ioDefaults();
    void failureTable_data();
    void failureTable();
    void create_data();
    void create();
    void outputInOrder();
    void writesAndSizes();
    void writesDroppedWhenCreateFails();
    void outage_data();
    void outage();
    void stopRunning();
    void stopDuringCreate();
    void destroyDuringCreate();
    void tokenNeverLogged();
    void realHost();
};

void TestRemotePtyBackend::ioDefaults()
{
    // Registered with the other terminal types.
    TerminalSessionService service(nullptr, nullptr);
    QVERIFY(QMetaType::fromName("RemotePtyIo*").isValid());
    // Creates the object through the meta-object, which needs an invokable constructor without
    // arguments. The checks below show its defaults.
    std::unique_ptr<QObject> made(RemotePtyIo::staticMetaObject.newInstance());
    auto *io = qobject_cast<RemotePtyIo *>(made.get());
    QVERIFY(io);
    QCOMPARE(io->host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(io->port(), quint16(0));
    // The poll timer exists from the beginning but must stay idle until a terminal has been
    // created.
    const QList<QTimer *> timers = io->findChildren<QTimer *>();
    QCOMPARE(timers.size(), 1);
    QCOMPARE(timers.first()->interval(), 40);
    QVERIFY(!timers.first()->isActive());
    // A host made only of blanks falls back to loopback, and other names are trimmed.
    QCOMPARE(RemotePtyIo(QStringLiteral(" \t"), 4100, kToken).host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(RemotePtyIo(QStringLiteral(" devbox "), 4100, kToken).host(), QStringLiteral("devbox"));
}

// Status 0 stands for no answer at all. Kinds and actions are stored as int so that the columns
// need no registered types.
void TestRemotePtyBackend::failureTable_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("action");
    using A = RemotePtyIo::FailureAction;
    const int poll = int(RemotePtyIo::RequestKind::Poll);
    const int input = int(RemotePtyIo::RequestKind::Input);
    // The host no longer knows the terminal, so trying again cannot help.
    QTest::newRow("poll 404") << poll << 404 << "terminal_not_found" << int(A::Disconnect);
    QTest::newRow("poll no answer") << poll << 0 << "request_failed" << int(A::Retry);
    QTest::newRow("poll unreached") << poll << 0 << "tunnel_unreached" << int(A::Retry);
    // Here the host did answer, but its code says the terminal behind it was out of reach, which
    // may pass.
    QTest::newRow("poll tunnel down at the host") << poll << 502 << "tunnel_unreached" << int(A::Retry);
    QTest::newRow("poll request_failed") << poll << 502 << "request_failed" << int(A::Retry);
    // An answer proves that the host is there, so an internal error neither ends the terminal nor
    // counts towards an outage.
    QTest::newRow("poll 500") << poll << 500 << "internal_error" << int(A::Ignore);
    QTest::newRow("poll 401") << poll << 401 << "token_required" << int(A::Ignore);
    QTest::newRow("input 404") << input << 404 << "terminal_not_found" << int(A::Disconnect);
    QTest::newRow("input no answer") << input << 0 << "request_failed" << int(A::Retry);
    QTest::newRow("input unreached") << input << 0 << "tunnel_unreached" << int(A::Retry);
    // The same code makes a poll retry. For input, once the host has answered, it is ignored.
    QTest::newRow("input request_failed") << input << 500 << "request_failed" << int(A::Ignore);
    QTest::newRow("input 500") << input << 500 << "terminal_write_failed" << int(A::Ignore);
}

void TestRemotePtyBackend::failureTable()
{
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(int, action);
    // classifyFailure is called without an object, so the rules are tested apart from timers and
    // connections.
    QCOMPARE(int(RemotePtyIo::classifyFailure(RemotePtyIo::RequestKind(kind), status, code)), action);
}

void TestRemotePtyBackend::create_data()
{
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("cwd");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<QJsonObject>("expectedBody");
    QTest::addColumn<QString>("expected"); // "started:<program>" or "failed:<message>"

    // The body expected for an ordinary folder and a size within the limits.
    const QJsonObject plain{{"cwd", "/w"}, {"cols", 80}, {"rows", 24}};
    QTest::newRow("blank host") << "  " << "/w" << 80 << 24 << created() << plain
                                << "started:/bin/bash";
    // A blank folder is left out of the body altogether, so the host chooses. The local backend
    // refuses the same input.
    QTest::newRow("blank folder") << "127.0.0.1" << " \t" << 80 << 24 << created()
                                  << QJsonObject{{"cols", 80}, {"rows", 24}} << "started:/bin/bash";
    // Trimming serves only to detect a blank folder. The folder that is sent keeps its spaces,
    // since they can belong to a name.
    QTest::newRow("folder untrimmed") << "127.0.0.1" << "  /w " << 80 << 24 << created()
                                      << QJsonObject{{"cwd", "  /w "}, {"cols", 80}, {"rows", 24}}
                                      << "started:/bin/bash";
    // The size is raised to the minimum of 20 by 8 before it is sent, so the host sees the raised
    // values.
    QTest::newRow("small size") << "127.0.0.1" << "/w" << 10 << 5 << created()
                                << QJsonObject{{"cwd", "/w"}, {"cols", 20}, {"rows", 8}}
                                << "started:/bin/bash";
    QTest::newRow("empty program") << "127.0.0.1" << "/w" << 80 << 24 << created(QString()) << plain
                                   << "started:remote-shell";
    // The status says success, but without an id the terminal could not be polled or closed, so it
    // counts as a failure.
    QTest::newRow("no id") << "127.0.0.1" << "/w" << 80 << 24
                           << answer(201, QJsonObject{{"program", "bash"}}) << plain
                           << "failed:Remote terminal did not return a session id.";
    // A refused token gets a fixed message of its own, and the host's "Bad token" is not shown.
    QTest::newRow("token refused") << "127.0.0.1" << "/w" << 80 << 24
                                   << errorAnswer(401, "token_required", "Bad token") << plain
                                   << "failed:Host connection token was rejected.";
    QTest::newRow("dropped") << "127.0.0.1" << "/w" << 80 << 24
                             << QJsonObject{{"drop", true}} << plain << "failed:" + kDisconnected;
    // Neither code nor message came back, so a general sentence fills in.
    QTest::newRow("500 without message") << "127.0.0.1" << "/w" << 80 << 24
                                         << answer(500, QJsonObject()) << plain
                                         << "failed:Remote terminal could not be created.";
    QTest::newRow("host's message") << "127.0.0.1" << "/w" << 80 << 24
                                    << errorAnswer(400, "terminal_create_failed", "No such folder.")
                                    << plain << "failed:No such folder.";
}

void TestRemotePtyBackend::create()
{
    QFETCH(QString, hostName);
    QFETCH(QString, cwd);
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(QJsonObject, reply);
    QFETCH(QJsonObject, expectedBody);
    QFETCH(QString, expected);

    Host host;
    QVERIFY(host.start());
    host.set(kCreate, reply);
    // Needed by the rows that succeed: polling begins once the terminal exists.
    host.set(pollRoute(0), outputAnswer(QString(), 0));
    auto backend = backendFor(host, hostName);
    Reports reports(backend.get());
    backend->start(cwd, cols, rows);
    // Only "starting" is reported by the call itself. The answer comes later through the event
    // loop.
    QCOMPARE(reports.list, QStringList{"starting"});
    QVERIFY(backend->isStarting());
    // Keeps the folder exactly as given, even when it is blank and was left out of the request.
    QCOMPARE(backend->workingDirectory(), cwd);
    QTRY_VERIFY_WITH_TIMEOUT(reports.list.size() == 2, 10000);
    QCOMPARE(reports.list.at(1), expected);
    QVERIFY(!backend->isStarting());
    QCOMPARE(backend->isRunning(), expected.startsWith(QLatin1String("started:")));

    const QList<QJsonObject> creates = host.requests(kCreate);
    // One create even when it failed: a create is not repeated, as a lost answer could otherwise
    // leave two terminals.
    QCOMPARE(creates.size(), 1);
    QCOMPARE(FakeLocalApi::body(creates.first()), expectedBody);
    const QJsonObject headers = creates.first().value("headers").toObject();
    // Shows that the blank host really went to loopback.
    QCOMPARE(headers.value("host").toString(), QStringLiteral("127.0.0.1:%1").arg(host.port()));

    if (backend->isRunning()) {
        // A second poll with the same number shows that polling goes on by the timer after an
        // empty answer.
        QTRY_VERIFY_WITH_TIMEOUT(host.count(pollRoute(0)) >= 2, 5000);
        backend->stop();
        QTRY_VERIFY_WITH_TIMEOUT(host.count("DELETE /v1/terminals/t1") == 1, 5000);
    }
    // Every request carried the token, in both headers.
    for (const QJsonObject &r : host.requests()) {
        const QJsonObject h = r.value("headers").toObject();
        QCOMPARE(h.value("authorization").toString(), "Bearer " + kToken);
        QCOMPARE(h.value("x-vorlix-token").toString(), kToken);
    }
}

// Follows the sequence numbers: after=0 brings "one " and 1, after=1 brings nothing until the
// route changes, then "two " and 3, and after=3 brings the last text. The jump from 1 to 3 shows
// that the backend takes the number from the answer and does not count for itself.
void TestRemotePtyBackend::outputInOrder()
{
    Host host;
    QVERIFY(host.start());
    host.set(kCreate, created());
    host.set(pollRoute(0), outputAnswer("one ", 1));
    host.set(pollRoute(1), outputAnswer(QString(), 1));
    auto backend = backendFor(host);
    Reports reports(backend.get());
    QVERIFY(startLive(*backend, reports));
    // Two polls after=1 mean that the first text was taken in and the terminal is idle.
    QTRY_VERIFY_WITH_TIMEOUT(host.count(pollRoute(1)) >= 2, 5000);
    host.set(pollRoute(1), outputAnswer("two ", 3));
    host.set(pollRoute(3), outputAnswer("three", 4, "exited", 7, "It broke."));
    QVERIFY(reports.exitedSpy.wait(5000));
    // The last answer carries both text and the end of the shell. The text has to be reported
    // first, or it would be lost behind the exit.
    QCOMPARE(reports.list, (QStringList{"starting", "started:/bin/bash", "output:one ", "output:two ",
                                        "output:three", "exited:7:It broke."}));
    QVERIFY(!backend->isRunning());

    // The poll timer stopped with the end: no poll after it, and no close of an ended shell.
    const int polls = int(host.requests().size());
    // Seven intervals of the 40 ms timer, enough for a stray poll to show up in the log.
    QTest::qWait(300);
    QCOMPARE(int(host.requests().size()), polls);
    QCOMPARE(host.count(pollRoute(4)), 0);
    QCOMPARE(host.count("DELETE /v1/terminals/t1"), 0);
    // The end came from the host and not from stop(), and input is refused all the same.
    QVERIFY(!backend->write("x"));
    // One worker thread, so one kept-alive connection for all of it.
    QSet<int> connections;
    for (const QJsonObject &r : host.requests())
        connections << r.value("conn").toInt();
    QCOMPARE(connections.size(), 1);
}

void TestRemotePtyBackend::writesAndSizes()
{
    Host host;
    QVERIFY(host.start());
    QJsonObject slow = created();
    // Holds the answer back for half a second, so the writes below fall into the time before an id
    // is known.
    slow.insert("delay_ms", 500);
    host.set(kCreate, slow);
    host.set(pollRoute(0), outputAnswer(QString(), 0));
    auto backend = backendFor(host);
    Reports reports(backend.get());
    backend->start("/w", 80, 24);
    QVERIFY(backend->isStarting());
    // Accepted while still starting and sent once the terminal exists. The local shell refuses
    // input at this stage.
    QVERIFY(backend->write("ls\r"));
    // Reports success but causes no request, so only two writes are waiting.
    QVERIFY(backend->write(QByteArray()));
    QVERIFY(backend->write("pwd\r"));
    QVERIFY(reports.startedSpy.wait(5000));
    backend->resize(10, 5);
    // c3 a9 is a whole character and is sent as one. ff can never occur in UTF-8 and becomes the
    // replacement character, as JSON carries only text.
    QVERIFY(backend->write("caf\xc3\xa9 \xff"));
    // Create, two held writes, the resize and the last write.
    QTRY_COMPARE_WITH_TIMEOUT(int(host.nonPolls().size()), 5, 5000);
    // The resize stays between the writes where it was called, so the program in the terminal sees
    // sizes and keys in the order they were given.
    QCOMPARE(host.nonPolls(), (QStringList{kCreate, "POST /v1/terminals/t1/write",
                                           "POST /v1/terminals/t1/write",
                                           "POST /v1/terminals/t1/resize",
                                           "POST /v1/terminals/t1/write"}));
    const QList<QJsonObject> writes = host.requests("POST /v1/terminals/t1/write");
    // Held writes go out one by one and are not joined, each marked raw.
    QCOMPARE(FakeLocalApi::body(writes.at(0)), (QJsonObject{{"text", "ls\r"}, {"raw", true}}));
    QCOMPARE(FakeLocalApi::body(writes.at(1)), (QJsonObject{{"text", "pwd\r"}, {"raw", true}}));
    QCOMPARE(FakeLocalApi::body(writes.at(2)),
             (QJsonObject{{"text", QStringLiteral("caf\u00e9 \ufffd")}, {"raw", true}}));
    QCOMPARE(FakeLocalApi::body(host.requests("POST /v1/terminals/t1/resize").first()),
             (QJsonObject{{"cols", 20}, {"rows", 8}}));

    backend->stop();
    QString error;
    // Refused at once, even though the exit report has not arrived yet.
    QVERIFY(!backend->write("late", &error));
    QCOMPARE(error, QStringLiteral("Shell is not running."));
    QVERIFY(reports.exitedSpy.wait(5000));
    QVERIFY(!backend->write("later", &error));
    QTRY_COMPARE_WITH_TIMEOUT(host.count("DELETE /v1/terminals/t1"), 1, 5000);
    // Still the three from before the stop: neither refused write reached the host.
    QCOMPARE(host.count("POST /v1/terminals/t1/write"), 3);
}

// Input accepted during a start has nowhere to go when the start fails, so it is dropped without a
// report of its own.
void TestRemotePtyBackend::writesDroppedWhenCreateFails()
{
    Host host;
    QVERIFY(host.start());
    QJsonObject refused = errorAnswer(400, "terminal_create_failed", "No such folder.");
    refused.insert("delay_ms", 300);
    host.set(kCreate, refused);
    auto backend = backendFor(host);
    Reports reports(backend.get());
    backend->start("/w", 80, 24);
    QVERIFY(backend->write("ls\r"));
    QVERIFY(reports.failedSpy.wait(5000));
    QString error;
    QVERIFY(!backend->write("ls\r", &error));
    QCOMPARE(error, QStringLiteral("Shell is not running."));
    // Leaves time for a held write to be sent by mistake before the log is read.
    QTest::qWait(200);
    // No write, and no close either, because there never was a terminal.
    QCOMPARE(host.nonPolls(), QStringList{kCreate});
}

// A poll that fails in one way, for a short outage and then for good.
void TestRemotePtyBackend::outage_data()
{
    QTest::addColumn<QJsonObject>("failure");
    QTest::addColumn<QString>("kind"); // "retry", "disconnect" or "ignore"
    QTest::newRow("dropped connection") << QJsonObject{{"drop", true}} << "retry";
    // Carries text and a high number, so treating it as a valid answer would show up. The poll has
    // given up before it arrives, which counts as no answer.
    QJsonObject late = outputAnswer("never", 9);
    late.insert("delay_ms", 2300);
    QTest::newRow("answer too late") << late << "retry";
    QTest::newRow("tunnel_unreached") << errorAnswer(502, "tunnel_unreached", "Tunnel down.") << "retry";
    QTest::newRow("request_failed") << errorAnswer(502, "request_failed", "Bad gateway.") << "retry";
    QTest::newRow("404") << errorAnswer(404, "terminal_not_found", "Terminal not found") << "disconnect";
    QTest::newRow("500") << errorAnswer(500, "internal_error", "Oops.") << "ignore";
}

// Plays the same failure twice, first for about a second and then without end. The 404 row
// finishes early, since it disconnects at once.
void TestRemotePtyBackend::outage()
{
    QFETCH(QJsonObject, failure);
    QFETCH(QString, kind);
    Host host;
    QVERIFY(host.start());
    host.set(kCreate, created());
    host.set(pollRoute(0), outputAnswer("one", 1));
    // The first poll succeeds and moves on to after=1, so the failure meets a terminal that is
    // already in use.
    host.set(pollRoute(1), failure);
    auto backend = backendFor(host);
    Reports reports(backend.get());
    QVERIFY(startLive(*backend, reports));
    QTRY_VERIFY_WITH_TIMEOUT(host.count(pollRoute(1)) >= 1, 5000);

    if (kind == QLatin1String("disconnect")) {
        // The limit leaves no room for a grace period: one answer of this kind is final.
        QTRY_COMPARE_WITH_TIMEOUT(reports.exitedSpy.count(), 1, 2000);
        QCOMPARE(reports.list.last(), "exited:1:" + kDisconnected);
        QVERIFY(!backend->isRunning());
        // The backend still asks the host to close the terminal, although the host said it does
        // not know it.
        QTRY_COMPARE_WITH_TIMEOUT(host.count("DELETE /v1/terminals/t1"), 1, 5000);
        QTest::qWait(200);
        // Exactly one: the failing poll was not repeated, and the timer stopped with it.
        QCOMPARE(host.count(pollRoute(1)), 1);
        return;
    }

    // A one-second outage: the terminal lives on and the next output arrives.
    QTest::qWait(1000);
    // A second of failures lies within the grace period, so nothing is reported to the user.
    QVERIFY(backend->isRunning());
    QCOMPARE(reports.exitedSpy.count(), 0);
    // The lasting outage cannot begin before these answers are set; timed from here, a late
    // look at the host on a busy machine never makes the grace seem short.
    QElapsedTimer outage;
    outage.start();
    // The lasting failure is in place before the answer that leads to it: the host reads its
    // routes on every request, so the other order lets a poll of seq 2 find no route at all.
    host.set(pollRoute(2), failure);
    host.set(pollRoute(1), outputAnswer("two", 2));
    // The poll that failed was repeated with the same number, so no output was skipped during the
    // outage.
    QTRY_VERIFY_WITH_TIMEOUT(reports.list.contains("output:two"), 5000);

    // And now for good.
    QTRY_VERIFY_WITH_TIMEOUT(host.count(pollRoute(2)) >= 1, 5000);
    if (kind == QLatin1String("ignore")) {
        // One second more than the grace period, so an error wrongly counted as an outage would
        // have ended the terminal by now.
        QTest::qWait(RemotePtyIo::kOutageGraceMs + 1000);
        QVERIFY(backend->isRunning());
        QCOMPARE(reports.exitedSpy.count(), 0);
        QCOMPARE(host.count("DELETE /v1/terminals/t1"), 0);
        return;
    }
    // The grace is judged when a poll has failed, and a poll may first use up its whole time
    // limit. Three limits and two seconds more allow for that.
    QTRY_COMPARE_WITH_TIMEOUT(reports.exitedSpy.count(), 1,
                              RemotePtyIo::kOutageGraceMs + 3 * RemotePtyIo::kPollTimeoutMs + 2000);
    // The clock started before the lasting failure, so the time measured is at least as long as
    // the outage itself. Half a second of slack covers the clocks.
    QVERIFY(outage.elapsed() >= RemotePtyIo::kOutageGraceMs - 500);
    QCOMPARE(reports.list.last(), "exited:1:" + kDisconnected);
    QCOMPARE(reports.exitedSpy.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(host.count("DELETE /v1/terminals/t1"), 1, 5000);
    // Closing happens once, even if another poll was still under way when the grace ran out.
    QTest::qWait(200);
    QCOMPARE(host.count("DELETE /v1/terminals/t1"), 1);
}

void TestRemotePtyBackend::stopRunning()
{
    Host host;
    QVERIFY(host.start());
    host.live();
    auto backend = backendFor(host);
    Reports reports(backend.get());
    QVERIFY(startLive(*backend, reports));
    backend->stop();
    // The state changes inside stop(), while the exit report and the close request follow from the
    // worker.
    QVERIFY(!backend->isRunning());
    QVERIFY(reports.exitedSpy.wait(5000));
    // A stop that was asked for ends with code 0 and an empty error, unlike the code 1 of a lost
    // host.
    QCOMPARE(reports.list.last(), QStringLiteral("exited:0:"));
    QTRY_COMPARE_WITH_TIMEOUT(host.count("DELETE /v1/terminals/t1"), 1, 5000);
    // With nothing running, a second stop neither closes again nor reports again.
    backend->stop();
    QTest::qWait(300);
    QCOMPARE(host.count("DELETE /v1/terminals/t1"), 1);
    QCOMPARE(reports.exitedSpy.count(), 1);

    // A new start after the stop makes a new terminal.
    host.set(pollRoute(0), outputAnswer("again", 1));
    // Polls start again from 0 and not from the number the old terminal had reached.
    backend->start("/w", 80, 24);
    QTRY_VERIFY_WITH_TIMEOUT(reports.list.contains("output:again"), 5000);
    QCOMPARE(host.count(kCreate), 2);
}

void TestRemotePtyBackend::stopDuringCreate()
{
    Host host;
    QVERIFY(host.start());
    QJsonObject slow = created();
    slow.insert("delay_ms", 700);
    host.set(kCreate, slow);
    host.set(pollRoute(0), outputAnswer(QString(), 0));
    auto backend = backendFor(host);
    Reports reports(backend.get());
    backend->start("/w", 80, 24);
    // The id is not known yet, so the terminal cannot be closed now. The wish is remembered until
    // the answer comes.
    backend->stop();
    QVERIFY(!backend->isStarting());
    QTRY_COMPARE_WITH_TIMEOUT(reports.exitedSpy.count(), 1, 5000);
    // The create succeeded on the host, so it is reported as started and then ended. The local
    // shell, stopped this early, leaves out "started".
    QCOMPARE(reports.list, (QStringList{"starting", "started:/bin/bash", "exited:0:"}));
    QVERIFY(!backend->isRunning());
    // Without this close the host would keep a terminal that nobody uses.
    QTRY_COMPARE_WITH_TIMEOUT(host.count("DELETE /v1/terminals/t1"), 1, 5000);
}

void TestRemotePtyBackend::destroyDuringCreate()
{
    Host host;
    QVERIFY(host.start());
    QJsonObject slow = created();
    // Far longer than the destruction may take, so waiting for the answer could not go unnoticed.
    slow.insert("delay_ms", 8000);
    host.set(kCreate, slow);
    auto backend = backendFor(host);
    // A QPointer turns null when its object is deleted, so the thread can still be watched after
    // the backend is gone.
    QPointer<QThread> thread = backend->workerThread();
    QVERIFY(thread);
    QCOMPARE(thread->objectName(), QStringLiteral("RemotePtyIo"));
    backend->start("/w", 80, 24);
    // The request has to be at the host before the backend is destroyed, or the test would miss
    // the case it is for.
    QTRY_COMPARE_WITH_TIMEOUT(host.count(kCreate), 1, 5000);
    QElapsedTimer timer;
    timer.start();
    backend.reset();
    // The destructor must not wait for the worker, because it runs on the thread that owns the
    // backend and would freeze it for the eight seconds.
    QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
    // The thread finishes its request by itself and is then deleted, so the limit has to be longer
    // than the delay.
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 20000);
}

void TestRemotePtyBackend::tokenNeverLogged()
{
    // Created first, so lines written while the host and the backend are set up are caught as
    // well.
    LogCapture log;
    Host host;
    QVERIFY(host.start());
    // A host that echoes the token in its message, and then one that loses the terminal.
    host.set(kCreate, errorAnswer(400, "terminal_create_failed", "Refused for " + kToken + "."));
    auto backend = backendFor(host);
    Reports reports(backend.get());
    backend->start("/w", 80, 24);
    QVERIFY(reports.failedSpy.wait(5000));
    // The host's message is passed on to the user, but with the token taken out of it.
    QVERIFY(!reports.list.last().contains(kToken));

    host.set(kCreate, created());
    // The second half takes another path: the terminal starts, and the echoed token comes with a
    // failed poll.
    host.set(pollRoute(0), errorAnswer(404, "terminal_not_found", "No " + kToken));
    backend->start("/w", 80, 24);
    QVERIFY(reports.exitedSpy.wait(5000));
    QTRY_COMPARE_WITH_TIMEOUT(host.count("DELETE /v1/terminals/t1"), 1, 5000);

    const QStringList lines = log.all();
    // With an empty log the loop below would pass without checking anything.
    QVERIFY(lines.size() >= 2);
    for (const QString &line : lines)
        QVERIFY2(!line.contains(kToken), qPrintable(line));
}

// A remote terminal in an SSH workspace whose host is this very program, serving headless.
void TestRemotePtyBackend::realHost()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.filePath("ws")));
    // Links in the temporary path are resolved, so the folder the workspace opens is spelled the
    // same as the one given to the host.
    const QString root = QDir(dir.filePath("ws")).canonicalPath();
    QProcessEnvironment env = TestSupport::privateEnvironment(dir.filePath("private"));
    env.insert("SHELL", "/bin/bash");
    QProcess serve;
    serve.setProcessEnvironment(env);
    // Port 0 asks for any free port, so parallel runs do not collide. The real one is read from
    // the first line printed.
    serve.start(QStringLiteral(VORLIX_EXE),
                {"--headless", "--workspace", root, "--api-port", "0", "serve"});
    const QByteArray line = firstLine(serve);
    const auto port = quint16(QJsonDocument::fromJson(line)
                                  .object()
                                  .value("status")
                                  .toObject()
                                  .value("local_api")
                                  .toObject()
                                  .value("port")
                                  .toInt());
    // toInt() gives 0 for a missing or unreadable value, so this one check covers a failed start
    // as well, and the line is shown to explain it.
    QVERIFY2(port != 0, line.constData());
    // The host writes its token into the data folder of the environment it was given, so the path
    // is built from that same environment.
    QFile tokenFile(env.value("XDG_DATA_HOME") + "/Vorlix/Vorlix/localapi.token");
    QVERIFY(tokenFile.open(QIODevice::ReadOnly));
    const QString token = QString::fromLatin1(tokenFile.readAll().trimmed());
    QCOMPARE(token.size(), 64);
    // Talks to the host directly and not through the backend, with a limit of ten seconds, so the
    // host's own state can be checked.
    const auto call = [&](const QByteArray &method, const QString &path, const QJsonObject &body) {
        return LocalApiClient::request("127.0.0.1", port, token, method, path, body, 10000);
    };
    // Granted before the first terminal is created, since a headless host has nobody to ask.
    for (const char *permission : {"terminal.session", "terminal.execute"})
        QVERIFY(call("POST", "/v1/permissions/grant", {{"permission", permission}}).ok);

    WorkspaceService workspace(nullptr);
    // Owned by the workspace through its parent. It answers for files only, so the folder opens
    // without SSH while the terminals go to the real host.
    auto *remote = new FakeFileBackend(&workspace);
    remote->addEntry(root, true);
    remote->setRemote(true);
    QVERIFY(workspace.openSsh(WorkspaceHandle::parse("ssh+devbox://" + root), remote).ok);
    TerminalSessionService service(nullptr, &workspace);
    // Set before the first create(), so that terminals of this workspace go to the host.
    service.setRemoteEndpoint("127.0.0.1", port, token);

    QString error;
    TerminalSession *shell = service.create(&error);
    QVERIFY2(shell, qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(shell->state(), TerminalSession::Running, 15000);
    // The echoed line holds "$((6*7))", so "remote-42" proves that a shell on the host computed
    // it.
    QVERIFY(service.write(shell->id(), "echo remote-$((6*7))\r", &error));
    QTRY_VERIFY_WITH_TIMEOUT(shell->snapshotText().contains("remote-42"), 10000);
    // 100 columns by 30 rows, which stty prints the other way round as "30 100".
    QVERIFY(service.resize(shell->id(), 100, 30));
    QVERIFY(service.write(shell->id(), "stty size\r"));
    QTRY_VERIFY_WITH_TIMEOUT(shell->snapshotText().contains("30 100"), 10000);

    // Closing another terminal ends it on the host.
    TerminalSession *other = service.create(&error);
    QVERIFY2(other, qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(other->state(), TerminalSession::Running, 15000);
    // Asks the host for its list, so the count does not rely on what the service here believes.
    const auto hostTerminals = [&] {
        return call("GET", "/v1/terminals", QJsonObject()).json.value("terminals").toArray().size();
    };
    QCOMPARE(hostTerminals(), 2);
    QVERIFY(service.close(other->id()));
    // The close is sent in the background, so the count drops a little later. One terminal
    // remaining also shows that the right number was closed.
    QTRY_COMPARE_WITH_TIMEOUT(hostTerminals(), 1, 10000);

    // The shell ends by itself this time, and its exit code has to travel back through the poll
    // answer.
    QVERIFY(service.write(shell->id(), "exit 3\r"));
    QTRY_COMPARE_WITH_TIMEOUT(shell->state(), TerminalSession::Exited, 10000);
    QCOMPARE(shell->exitCode(), 3);

    serve.terminate();
    // Waits for the host to shut down in order before the temporary folder is removed.
    QVERIFY(serve.waitForFinished(30000));
}

QTEST_GUILESS_MAIN(TestRemotePtyBackend)
#include "tst_remoteptybackend.moc"
