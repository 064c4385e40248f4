// The remote event bridge against an independent WebSocket peer (tests/workspace/
// ws_event_peer.py, standard library only), on loopback. Reconnect delays are read from the
// timer after each drop; the test fires the timer itself rather than waiting for it.
#include "workspace/RemoteEventBridge.h"

#include "core/EventBus.h"
#include "support/LocalApiTestServer.h"
#include "support/SanitizerBuild.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include <functional>
#include <memory>

// These tests drive the bridge from both ends: its public calls and signals on one side, and on
// the other what a child process saw on the wire. Commands go to that process as lines on its
// standard input, and its reports come back as lines on standard output. The bridge, its timers
// and the report reader share the test's thread, so nothing moves unless the event loop turns, and
// a test therefore acts and then polls a condition through Peer::waitFor. The fixture builds a new
// peer, bus and bridge for each test, so counts and sequences start from nothing. Access reaches
// the timers and counters that the signals do not show.
class RemoteEventBridgeTestAccess
{
public:
    static QTimer *reconnectTimer(RemoteEventBridge &b) { return b.m_reconnectTimer; }
    static QTimer *pingTimer(RemoteEventBridge &b) { return b.m_pingTimer; }
    static int attempt(const RemoteEventBridge &b) { return b.m_reconnectAttempt; }
    static qint64 lastSeq(const RemoteEventBridge &b) { return b.m_lastSeq; }
    static void sendPing(RemoteEventBridge &b) { b.sendPing(); }
};
using Access = RemoteEventBridgeTestAccess;

namespace {

// The peer process: its reports as JSON objects, its commands acknowledged one by one.
class Peer
{
public:
    // Ends the process while the report buffers still exist, because output that arrives during
    // the wait is still handed to take(). A peer that ignores quit for two seconds is killed, so
    // one stuck test cannot hold up the rest.
    ~Peer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(2000)) {
                m_process.kill();
                m_process.waitForFinished(2000);
            }
        }
    }

    bool start()
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this]() { take(); });
        // The peer's error output goes straight to the test's own, which leaves standard output to
        // the JSON lines that take() parses.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {qEnvironmentVariable("VORLIX_SOURCE_DIR")
                         + QStringLiteral("/tests/workspace/ws_event_peer.py")});
        if (!m_process.waitForStarted(5000))
            return false;
        // A started process is not yet a usable peer: the port stays 0 until its first report
        // names one. A script that fails at once, for instance because the source directory
        // variable is unset, shows up here as a timeout.
        return waitFor([this] { return m_port != 0; });
    }

    quint16 port() const { return m_port; }

    // Sends a command the peer acknowledges only when it is done with it.
    void post(const QString &line) { m_process.write(line.toUtf8() + '\n'); }

    bool command(const QString &line)
    {
        // The count is taken before the write, so only a later ack satisfies the wait. An ack
        // still owed to an earlier post() would be mistaken for this one, so do not call this
        // while a posted command is outstanding.
        const int acks = count(QStringLiteral("ack"));
        m_process.write(line.toUtf8() + '\n');
        return waitFor([&] { return count(QStringLiteral("ack")) > acks; });
    }

    // Filters the whole log anew at each call and keeps arrival order, so first() is the oldest
    // match and last() the newest. The result can be empty, so callers wait for a count before
    // they take an element.
    QList<QJsonObject> reports(const QString &event) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &report : m_reports) {
            if (report.value(QStringLiteral("event")).toString() == event)
                out << report;
        }
        return out;
    }
    int count(const QString &event) const { return int(reports(event).size()); }
    // The frames the peer received from the bridge, by WebSocket opcode: 8 is close, 9 is ping and
    // 10 is pong.
    QList<QJsonObject> frames(int opcode) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &frame : reports(QStringLiteral("frame"))) {
            if (frame.value(QStringLiteral("opcode")).toInt() == opcode)
                out << frame;
        }
        return out;
    }
    // The header lines of the newest request, or an empty list before the first one. Callers that
    // use value(0) then compare against an empty string instead of reading past the end.
    QStringList lastRequestLines() const
    {
        const QList<QJsonObject> requests = reports(QStringLiteral("request"));
        QStringList lines;
        if (!requests.isEmpty()) {
            for (const QJsonValue &line : requests.last().value(QStringLiteral("lines")).toArray())
                lines << line.toString();
        }
        return lines;
    }

    // Polls every 5 ms through qWait, which runs the event loop; a plain sleep would stall the
    // very sockets and timers being waited for. The condition is tested before the clock, so one
    // that already holds returns true at once.
    static bool waitFor(const std::function<bool()> &done, int timeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > timeoutMs)
                return false;
            QTest::qWait(5);
        }
        return true;
    }

private:
    // Output comes in arbitrary pieces, so whatever follows the last newline stays in m_pending
    // for the next read. If a read ends in the middle of a second report, the first is stored now
    // and the second once its newline arrives.
    void take()
    {
        m_pending += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QJsonObject report = QJsonDocument::fromJson(m_pending.left(end)).object();
            m_pending.remove(0, end + 1);
            // The port report only sets m_port, which releases start(); it is not kept in the log
            // that reports() searches.
            if (report.contains(QStringLiteral("port")))
                m_port = quint16(report.value(QStringLiteral("port")).toInt());
            else
                m_reports << report;
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    QList<QJsonObject> m_reports;
    quint16 m_port = 0;
};

QString hostFrame(qint64 seq, const QString &type, const QJsonObject &payload = {},
              const QString &taskId = QString())
{
    // An empty type leaves the key out altogether, which is how the tests make a message that has
    // a sequence but no event. The task id is always present, as an empty string when none is
    // given.
    QJsonObject object{{QStringLiteral("seq"), seq}, {QStringLiteral("payload"), payload},
                       {QStringLiteral("task_id"), taskId}, {QStringLiteral("ts"), 1}};
    if (!type.isEmpty())
        object.insert(QStringLiteral("type"), type);
    // Compact output is needed because a command ends at the first newline. JSON escapes control
    // characters inside strings, so a payload holding "ls\r\n" still travels as one line, and a
    // tab can part two messages.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

class TestRemoteEventBridge : public QObject
{
    Q_OBJECT

private:
    // The bridge is given a plain pointer to the bus and the spies watch the bridge, so each
    // object must be made after the one it depends on and released before it.
    std::unique_ptr<Peer> m_peer;
    std::unique_ptr<EventBus> m_bus;
    std::unique_ptr<RemoteEventBridge> m_bridge;
    std::unique_ptr<QSignalSpy> m_connected;
    std::unique_ptr<QSignalSpy> m_disconnected;
    std::unique_ptr<QSignalSpy> m_events;

    // Good only for the first connection of a test, since it waits for a count of exactly 1; after
    // a reconnect it would run into the timeout. The host is a single blank, which openingRequest
    // shows being treated as 127.0.0.1.
    bool startStreaming(const QString &token = QStringLiteral("tok"))
    {
        m_bridge->start(QStringLiteral(" "), m_peer->port(), token);
        return Peer::waitFor([this] { return m_connected->count() == 1; });
    }

private slots:
    void init()
    {
        // The peer comes first because its port is needed by every later start. A failed check
        // here makes Qt Test skip the test function itself.
        m_peer = std::make_unique<Peer>();
        QVERIFY(m_peer->start());
        m_bus = std::make_unique<EventBus>();
        m_bridge = std::make_unique<RemoteEventBridge>(m_bus.get());
        m_connected = std::make_unique<QSignalSpy>(m_bridge.get(), &RemoteEventBridge::connected);
        m_disconnected
            = std::make_unique<QSignalSpy>(m_bridge.get(), &RemoteEventBridge::disconnected);
        m_events = std::make_unique<QSignalSpy>(m_bridge.get(), &RemoteEventBridge::hostEvent);
    }
    void cleanup()
    {
        // Releases in the reverse of the order in init(), so the bridge goes while its bus and
        // peer still exist. The flood tests have already dropped m_events, and resetting an empty
        // pointer does nothing.
        m_events.reset();
        m_disconnected.reset();
        m_connected.reset();
        m_bridge.reset();
        m_bus.reset();
        m_peer.reset();
    }

    void openingRequest_data();
    void openingRequest();
    void refusedUpgrade_data();
    void refusedUpgrade();
    void framesAcrossReads();
    void republishesThreeKinds();
    void dropThenDelays();
    void reconnectResumesAfterLastSeq();
    void startAfterSkipsOlder_data();
    void startAfterSkipsOlder();
    void pings();
    void hostCloseIsEchoed();
    void stopIsSilent();
    void stopBeforeUpgrade();
    void portZeroStaysIdle();
    void realHostStream();
    // Test functions run in the order of these declarations. This one checks the peak memory of
    // the whole process, so tests placed before it count towards its limit and those after it do
    // not.
    void pingFloodWithoutReading();
    void eventFloodKeepsLoopTurning();
};

void TestRemoteEventBridge::openingRequest_data()
{
    QTest::addColumn<QString>("token");
    QTest::newRow("with token") << "tok";
    QTest::newRow("without token") << "";
}

void TestRemoteEventBridge::openingRequest()
{
    QFETCH(QString, token);
    QVERIFY(startStreaming(token));
    const QStringList lines = m_peer->lastRequestLines();
    // The key line is random and so is left out here; it is checked at index 5, right after these
    // five fixed lines. With a token the request has 5 + 2 + 1 = 8 lines, without one 6.
    QStringList expected{
        QStringLiteral("GET /v1/events?after=0 HTTP/1.1"),
        QStringLiteral("Host: 127.0.0.1:%1").arg(m_peer->port()),
        QStringLiteral("Upgrade: websocket"),
        QStringLiteral("Connection: Upgrade"),
        QStringLiteral("Sec-WebSocket-Version: 13"),
    };
    if (!token.isEmpty())
        expected << QStringLiteral("Authorization: Bearer tok") << QStringLiteral("x-vorlix-token: tok");
    QCOMPARE(lines.size(), expected.size() + 1);
    QVERIFY(lines.at(5).startsWith(QStringLiteral("Sec-WebSocket-Key: ")));
    QStringList withoutKey = lines;
    withoutKey.removeAt(5);
    QCOMPARE(withoutKey, expected);
    // The peer's own objections to the request, printed if there are any.
    const QJsonArray problems = m_peer->reports(QStringLiteral("request")).last().value("problems").toArray();
    QVERIFY2(problems.isEmpty(), QJsonDocument(problems).toJson().constData());
    // A completed upgrade clears the attempt count, starts the 20 second ping timer and leaves no
    // reconnect pending.
    QCOMPARE(Access::attempt(*m_bridge), 0);
    QVERIFY(Access::pingTimer(*m_bridge)->isActive());
    QCOMPARE(Access::pingTimer(*m_bridge)->interval(), 20000);
    QVERIFY(!Access::reconnectTimer(*m_bridge)->isActive());

    // Each connection has a key of its own.
    QVERIFY(m_peer->command(QStringLiteral("drop")));
    QVERIFY(Peer::waitFor([this] { return m_disconnected->count() == 1; }));
    // Starting with 0 fires the retry on the next turn of the loop. It also overwrites the timer's
    // interval, so a delay has to be read before this call or after the bridge has set a new one.
    Access::reconnectTimer(*m_bridge)->start(0);
    QVERIFY(Peer::waitFor([this] { return m_connected->count() == 2; }));
    const QList<QJsonObject> requests = m_peer->reports(QStringLiteral("request"));
    QCOMPARE(requests.size(), 2);
    QVERIFY(requests.at(0).value("lines").toArray().at(5) != requests.at(1).value("lines").toArray().at(5));
}

void TestRemoteEventBridge::refusedUpgrade_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("wrong accept value") << "bad";
    QTest::newRow("403") << "403";
}

void TestRemoteEventBridge::refusedUpgrade()
{
    QFETCH(QString, mode);
    // The mode is acknowledged before the bridge starts, so the very first request already meets
    // the refusal.
    QVERIFY(m_peer->command(QStringLiteral("accept ") + mode));
    m_bridge->start(QString(), m_peer->port(), QStringLiteral("tok"));
    QVERIFY(Peer::waitFor([this] { return m_peer->count(QStringLiteral("closed")) == 1; }));
    // The refusal and the disconnection it causes each count an attempt.
    QVERIFY(Peer::waitFor([this] { return Access::attempt(*m_bridge) == 2; }));
    QVERIFY(Access::reconnectTimer(*m_bridge)->isActive());
    // The first attempt counted gives 500 ms and the second doubles it, so a count of 2 leaves
    // 1000.
    QCOMPARE(Access::reconnectTimer(*m_bridge)->interval(), 1000);
    // A connection that was never announced as connected is not announced as disconnected either.
    QCOMPARE(m_connected->count(), 0);
    QCOMPARE(m_disconnected->count(), 0);
    QVERIFY(!Access::pingTimer(*m_bridge)->isActive());
    // Frames sent after a refused answer are never taken as events.
    QCOMPARE(m_events->count(), 0);
    // The next attempt, answered properly, streams.
    QVERIFY(m_peer->command(QStringLiteral("accept good")));
    Access::reconnectTimer(*m_bridge)->start(0);
    QVERIFY(Peer::waitFor([this] { return m_connected->count() == 1; }));
    QCOMPARE(Access::attempt(*m_bridge), 0);
}

void TestRemoteEventBridge::framesAcrossReads()
{
    QVERIFY(startStreaming());
    QVERIFY(m_peer->command(QStringLiteral("split ") + hostFrame(1, QStringLiteral("agent.a"))));
    QVERIFY(m_peer->command(QStringLiteral("two ") + hostFrame(2, QStringLiteral("agent.b")) + '\t'
                            + hostFrame(3, QStringLiteral("agent.c"))));
    QVERIFY(Peer::waitFor([this] { return m_events->count() == 3; }));
    QStringList types;
    QList<qint64> seqs;
    // The arguments of hostEvent are type, task id, payload and sequence, in positions 0 to 3.
    for (const QList<QVariant> &args : *m_events) {
        types << args.at(0).toString();
        seqs << args.at(3).toLongLong();
    }
    QCOMPARE(types, (QStringList{"agent.a", "agent.b", "agent.c"}));
    QCOMPARE(seqs, (QList<qint64>{1, 2, 3}));
}

void TestRemoteEventBridge::republishesThreeKinds()
{
    // Both handlers append to one list, which shows not only what was passed on but that the host
    // signal comes before the bus for the same message.
    QStringList order;
    connect(m_bridge.get(), &RemoteEventBridge::hostEvent, this,
            [&order](const QString &type) { order << QStringLiteral("host ") + type; });
    QList<BusEvent> published;
    connect(m_bus.get(), &EventBus::eventPublished, this, [&](const BusEvent &e) {
        order << QStringLiteral("bus ") + e.type;
        published << e;
    });
    QVERIFY(startStreaming());

    const QJsonObject output{{"data", "ls\r\n"}, {"nested", QJsonObject{{"k", 1}}}};
    const QJsonObject change{{"path", "a.txt"}, {"absolute_path", "/srv/p/a.txt"}};
    // Eleven messages yield eight host events, since the one without a type and the two that are
    // not JSON objects yield none. Four reach the bus: the two exact names and the two that begin
    // with "agent.". The others are near misses: "agentx." lacks the dot in place,
    // "terminal.output.more" is longer than the exact name, and "Agent." differs in case.
    const QStringList frames{
        hostFrame(101, "terminal.output", output, "term-1"),
        hostFrame(102, "workspace.fs_changed", change),
        hostFrame(103, "agent.step", QJsonObject{{"n", 1}}, "task-9"),
        hostFrame(104, "agentx.step"),
        hostFrame(105, "terminal.output.more"),
        hostFrame(106, "workspace.file_written", change),
        hostFrame(107, "Agent.step"),
        hostFrame(120, QString()),           // no type: counted for the cursor only
        QStringLiteral("not json"),
        QStringLiteral("[1,2]"),
        hostFrame(108, "agent.done"),
    };
    for (const QString &frame : frames)
        QVERIFY(m_peer->command(QStringLiteral("send ") + frame));
    QVERIFY(Peer::waitFor([this] { return m_events->count() == 8; }));
    // Leaves time for a ninth event to show itself, which the wait above would not notice.
    QTest::qWait(50);
    QCOMPARE(m_events->count(), 8);
    QCOMPARE(order, (QStringList{"host terminal.output", "bus terminal.output",
                                 "host workspace.fs_changed", "bus workspace.fs_changed",
                                 "host agent.step", "bus agent.step", "host agentx.step",
                                 "host terminal.output.more", "host workspace.file_written",
                                 "host Agent.step", "host agent.done", "bus agent.done"}));
    QCOMPARE(published.size(), 4);
    QCOMPARE(published.at(0).taskId, QStringLiteral("term-1"));
    QCOMPARE(published.at(0).payload, output);
    QCOMPARE(published.at(1).payload, change);
    QCOMPARE(published.at(2).taskId, QStringLiteral("task-9"));
    const QList<QVariant> first = m_events->first();
    QCOMPARE(first.at(1).toString(), QStringLiteral("term-1"));
    QCOMPARE(first.at(2).toJsonObject(), output);
    // The last message carried 108, yet the cursor stays at 120, because it keeps the highest
    // sequence rather than the latest.
    QCOMPARE(Access::lastSeq(*m_bridge), 120);
}

void TestRemoteEventBridge::dropThenDelays()
{
    QVERIFY(startStreaming());
    // With the listener gone each retry fails. Otherwise a retry would connect and set the attempt
    // count back to 0.
    QVERIFY(m_peer->command(QStringLiteral("stop-listening")));
    QVERIFY(m_peer->command(QStringLiteral("drop")));
    QVERIFY(Peer::waitFor([this] { return m_disconnected->count() == 1; }));
    QTimer *timer = Access::reconnectTimer(*m_bridge);
    QVERIFY(timer->isActive() && timer->isSingleShot());
    QVERIFY(!Access::pingTimer(*m_bridge)->isActive());
    QList<int> delays{timer->interval()};
    // The drop itself was attempt 1, so the loop starts at 2. Waiting for the count to change
    // makes sure the interval read is the one set after this failure and not the 0 used to fire
    // the timer.
    for (int attempt = 2; attempt <= 7; ++attempt) {
        timer->start(0);
        QVERIFY(Peer::waitFor([&] { return Access::attempt(*m_bridge) == attempt; }));
        QVERIFY(timer->isActive());
        delays << timer->interval();
    }
    // The delay doubles from 500 ms up to 8000; the sixth would be 16000 and is held at 15000, as
    // is the seventh.
    QCOMPARE(delays, (QList<int>{500, 1000, 2000, 4000, 8000, 15000, 15000}));
    // Failed retries are silent: one lost connection gives one signal, however many attempts
    // follow.
    QCOMPARE(m_disconnected->count(), 1);
    QCOMPARE(m_connected->count(), 1);
}

void TestRemoteEventBridge::reconnectResumesAfterLastSeq()
{
    QVERIFY(startStreaming());
    QVERIFY(m_peer->command(QStringLiteral("send ") + hostFrame(7, "agent.a")));
    // The untyped message raises the cursor to 11 without an event. The 9 that follows is lower
    // but is still delivered, so two events arrive and the next request asks for what comes after
    // 11.
    QVERIFY(m_peer->command(QStringLiteral("send ") + hostFrame(11, QString())));
    QVERIFY(m_peer->command(QStringLiteral("send ") + hostFrame(9, "agent.b")));
    QVERIFY(Peer::waitFor([this] { return m_events->count() == 2; }));
    QVERIFY(m_peer->command(QStringLiteral("drop")));
    QVERIFY(Peer::waitFor([this] { return m_disconnected->count() == 1; }));
    QCOMPARE(Access::reconnectTimer(*m_bridge)->interval(), 500);
    Access::reconnectTimer(*m_bridge)->start(0);
    QVERIFY(Peer::waitFor([this] { return m_connected->count() == 2; }));
    QCOMPARE(m_peer->lastRequestLines().value(0), QStringLiteral("GET /v1/events?after=11 HTTP/1.1"));
    QCOMPARE(Access::attempt(*m_bridge), 0);
    // A new start asks from the beginning again.
    m_bridge->start(QString(), m_peer->port(), QString());
    QVERIFY(Peer::waitFor([this] { return m_connected->count() == 3; }));
    QCOMPARE(m_peer->lastRequestLines().value(0), QStringLiteral("GET /v1/events?after=0 HTTP/1.1"));
    // Starting again over a live connection replaced it without a disconnected signal; the single
    // count is from the earlier drop.
    QCOMPARE(m_disconnected->count(), 1);
}

void TestRemoteEventBridge::startAfterSkipsOlder_data()
{
    QTest::addColumn<qint64>("after");
    QTest::addColumn<QString>("asked");
    QTest::newRow("after a sequence") << qint64(10) << "after=10";
    // The value is sent to the host as it stands. On the bridge's side it holds nothing back,
    // since the sequences sent here are all above -1.
    QTest::newRow("none of the past") << qint64(-1) << "after=-1";
}

// Begun after a sequence, the bridge asks for what came later and passes on nothing older,
// even from a host that sends it; resumed elsewhere, it goes on after the last it had.
void TestRemoteEventBridge::startAfterSkipsOlder()
{
    QFETCH(qint64, after);
    QFETCH(QString, asked);
    m_bridge->start(QString(), m_peer->port(), QStringLiteral("tok"), after);
    QVERIFY(Peer::waitFor([this] { return m_connected->count() == 1; }));
    QCOMPARE(m_peer->lastRequestLines().value(0), "GET /v1/events?" + asked + " HTTP/1.1");
    QVERIFY(m_peer->command(QStringLiteral("send ") + hostFrame(4, "agent.old")));
    QVERIFY(m_peer->command(QStringLiteral("send ") + hostFrame(10, "agent.edge")));
    QVERIFY(m_peer->command(QStringLiteral("send ") + hostFrame(12, "agent.new")));
    // Messages arrive in order, so once the last one is seen the two before it have been dealt
    // with, and their absence means they were skipped.
    QVERIFY(Peer::waitFor([this] {
        for (const QList<QVariant> &args : *m_events) {
            if (args.at(0).toString() == QLatin1String("agent.new"))
                return true;
        }
        return false;
    }));
    QStringList types;
    for (const QList<QVariant> &args : *m_events)
        types << args.at(0).toString();
    // The bound is exclusive: after 10, both 4 and 10 are dropped and 12 passes.
    QCOMPARE(types, after < 0 ? QStringList({"agent.old", "agent.edge", "agent.new"}) : QStringList({"agent.new"}));

    // Unlike start(), resume() takes no sequence and keeps the cursor, which the 12 just received
    // has moved.
    m_bridge->resume(QString(), m_peer->port(), QStringLiteral("tok"));
    QVERIFY(Peer::waitFor([this] { return m_connected->count() == 2; }));
    QCOMPARE(m_peer->lastRequestLines().value(0), QStringLiteral("GET /v1/events?after=12 HTTP/1.1"));
}

void TestRemoteEventBridge::pings()
{
    QVERIFY(startStreaming());
    // Called directly so that the test need not wait 20 seconds for the ping timer.
    Access::sendPing(*m_bridge);
    QVERIFY(Peer::waitFor([this] { return m_peer->frames(9).size() == 1; }));
    const QJsonObject ping = m_peer->frames(9).first();
    QCOMPARE(ping.value("payload").toString(), QString());
    // WebSocket requires every frame from a client to be masked, even one with an empty payload.
    QVERIFY(ping.value("masked").toBool());
    // The host's ping is answered with its payload.
    QVERIFY(m_peer->command(QStringLiteral("ping hello")));
    QVERIFY(Peer::waitFor([this] { return m_peer->frames(10).size() == 1; }));
    QCOMPARE(m_peer->frames(10).first().value("payload").toString(), QStringLiteral("hello"));
    // The peer's pong to our ping is no event, and the stream goes on.
    QVERIFY(m_peer->command(QStringLiteral("send ") + hostFrame(1, "agent.after")));
    QVERIFY(Peer::waitFor([this] { return m_events->count() == 1; }));
    QCOMPARE(m_disconnected->count(), 0);
}

void TestRemoteEventBridge::hostCloseIsEchoed()
{
    QVERIFY(startStreaming());
    QVERIFY(m_peer->command(QStringLiteral("close")));
    QVERIFY(Peer::waitFor([this] { return m_peer->frames(8).size() == 1; }));
    QVERIFY(Peer::waitFor([this] { return m_disconnected->count() == 1; }));
    // A close from the host is treated like a drop: the bridge answers it, then retries after the
    // first delay.
    QCOMPARE(Access::reconnectTimer(*m_bridge)->interval(), 500);
    QVERIFY(Access::reconnectTimer(*m_bridge)->isActive());
}

void TestRemoteEventBridge::stopIsSilent()
{
    QVERIFY(startStreaming());
    m_bridge->stop();
    QVERIFY(Peer::waitFor([this] { return m_peer->count(QStringLiteral("closed")) == 1; }));
    QCOMPARE(m_peer->frames(8).size(), 1);
    QVERIFY(!Access::reconnectTimer(*m_bridge)->isActive());
    QVERIFY(!Access::pingTimer(*m_bridge)->isActive());
    // Longer than the first reconnect delay of 500 ms, so a retry left armed would show up as a
    // second request.
    QTest::qWait(700);
    QCOMPARE(m_disconnected->count(), 0);
    QCOMPARE(m_peer->count(QStringLiteral("request")), 1);
    // A frame that would have come no longer matters; a second stop is harmless.
    m_bridge->stop();
    QCOMPARE(m_events->count(), 0);
}

void TestRemoteEventBridge::stopBeforeUpgrade()
{
    QVERIFY(m_peer->command(QStringLiteral("accept 403")));
    m_bridge->start(QString(), m_peer->port(), QString());
    QVERIFY(Peer::waitFor([this] { return m_peer->count(QStringLiteral("request")) == 1; }));
    m_bridge->stop();
    QVERIFY(!Access::reconnectTimer(*m_bridge)->isActive());
    QTest::qWait(100);
    // The upgrade never completed, so no close frame is owed and stopping just ends the
    // connection.
    QCOMPARE(m_peer->frames(8).size(), 0);
    QCOMPARE(m_connected->count(), 0);
    QCOMPARE(m_disconnected->count(), 0);
}

void TestRemoteEventBridge::portZeroStaysIdle()
{
    m_bridge->start(QString(), 0, QStringLiteral("tok"));
    QTest::qWait(50);
    QVERIFY(!Access::reconnectTimer(*m_bridge)->isActive());
    QCOMPARE(m_connected->count(), 0);
    QCOMPARE(m_peer->count(QStringLiteral("request")), 0);
}

// The host's own event route: the upgrade is accepted, replayed and live events arrive, and
// a wrong token is refused before any upgrade.
void TestRemoteEventBridge::realHostStream()
{
    TestSupport::LocalApiTestServer host;
    QVERIFY(host.start());
    // Published before the bridge connects, so it can only arrive by replay; the event published
    // after the connection is the live one.
    const BusEvent early = host.bus()->publish(QStringLiteral("agent.early"), QStringLiteral("t1"),
                                               QJsonObject{{QStringLiteral("n"), 1}});
    m_bridge->start(QString(), host.port(), host.token());
    QVERIFY(Peer::waitFor([this] { return m_connected->count() == 1; }));
    host.bus()->publish(QStringLiteral("terminal.output"), QStringLiteral("term"),
                        QJsonObject{{QStringLiteral("data"), QStringLiteral("x")}});
    QVERIFY(Peer::waitFor([this] {
        for (const QList<QVariant> &args : *m_events) {
            if (args.at(0).toString() == QLatin1String("terminal.output"))
                return true;
        }
        return false;
    }));
    QStringList types;
    for (const QList<QVariant> &args : *m_events)
        types << args.at(0).toString();
    QVERIFY(types.contains(QStringLiteral("agent.early")));
    QVERIFY(Access::lastSeq(*m_bridge) > early.seq);
    m_bridge->stop();

    RemoteEventBridge refused(nullptr);
    QSignalSpy refusedConnected(&refused, &RemoteEventBridge::connected);
    refused.start(QString(), host.port(), QStringLiteral("wrong"));
    // At least 1 and not exactly 1, because a refusal may count more than once and retries go on
    // until stop().
    QVERIFY(Peer::waitFor([&] { return Access::attempt(refused) >= 1; }));
    QCOMPARE(refusedConnected.count(), 0);
    refused.stop();
}

namespace {

// The peak resident size of this process, in KiB (0 when unknown).
qint64 peakRssKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The line reads like "VmHWM:   12345 kB": dropping the six characters of the label and
    // trimming leaves "12345 kB", whose first word is the number. The kernel keeps this as a
    // high-water mark, so it does not fall when memory is freed.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

} // namespace

// A host that floods pings and never reads: the pongs that cannot leave are bounded, the
// connection is dropped and made again.
void TestRemoteEventBridge::pingFloodWithoutReading()
{
    m_events.reset();
    QVERIFY(startStreaming());
    // Posted, because command() would give up after 10 seconds while the flood is still running.
    m_peer->post(QStringLiteral("flood pings 60"));
    QVERIFY2(Peer::waitFor([this] { return m_peer->count(QStringLiteral("flood")) == 1; }, 90000),
             "the peer never finished its flood");
    const QJsonObject flood = m_peer->reports(QStringLiteral("flood")).first();
    // The flood has to end because the bridge cut the connection, not because the peer ran through
    // its whole course.
    QCOMPARE(flood.value("reason").toString(), QStringLiteral("reset"));
    QVERIFY(Peer::waitFor([this] { return m_connected->count() == 2; }, 20000));
    QVERIFY(m_disconnected->count() >= 1);
    const qint64 peakKib = peakRssKib();
    std::printf("ping flood: %.1f MB sent by the host, peak RSS %.1f MB, reconnected\n",
                flood.value("bytes").toDouble() / 1e6, double(peakKib) / 1024.0);
    std::fflush(stdout);
    // A reading of 0 means the value could not be read, and it would otherwise pass the limit of
    // 153600 KiB below.
    QVERIFY(peakKib > 0);
    QVERIFY2(peakKib < 150 * 1024, qPrintable(QString::number(peakKib) + " KiB"));
}

// A flood of small events reaches the bus in turns: a 1 ms timer on the same thread keeps
// firing while it lasts. Counted in turns, not in milliseconds, so it holds on a slow or
// sanitized build as well; the worst lateness is printed.
void TestRemoteEventBridge::eventFloodKeepsLoopTurning()
{
    // The spy would store the arguments of each event in the flood; a plain counter on the bus is
    // enough.
    m_events.reset();
    qint64 delivered = 0;
    connect(m_bus.get(), &EventBus::eventPublished, this, [&delivered](const BusEvent &) { ++delivered; });
    QVERIFY(startStreaming());

    QElapsedTimer clock;
    qint64 lastTick = -1;
    qint64 worstNs = 0;
    // How many events had reached the bus at each tick.
    QList<qint64> seenAtTick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    // Lateness is the gap between two ticks less the 1 ms asked for, so a gap of 3.5 ms counts as
    // 2.5. The first tick has no predecessor and is left out.
    connect(&tick, &QTimer::timeout, this, [&] {
        const qint64 now = clock.nsecsElapsed();
        // Measured only while events flow.
        if (lastTick >= 0 && delivered > 0)
            worstNs = qMax(worstNs, now - lastTick - 1000000);
        lastTick = now;
        seenAtTick.append(delivered);
    });
    clock.start();
    tick.start();
    m_peer->post(QStringLiteral("flood events 3"));
    QVERIFY2(Peer::waitFor([this] { return m_peer->count(QStringLiteral("flood")) == 1; }, 30000),
             "the peer never finished its flood");
    // The peer may finish sending before the bridge has worked through what it received. The flood
    // counts as over once no event has reached the bus since the latest tick.
    QVERIFY(Peer::waitFor([&] { return delivered > 0 && seenAtTick.constLast() == delivered; }, 30000));
    tick.stop();
    // Turns of the loop between the first delivered event and the last: the flood took turns.
    qsizetype turnsWhileFlowing = 0;
    QList<qint64> distinct;
    // Ticks before the first event and at the final total are left out. With 1500 delivered and
    // ticks that saw 0, 400, 400, 900 and 1500, three ticks fall within the flow, in two distinct
    // steps.
    for (qint64 seen : std::as_const(seenAtTick)) {
        if (seen > 0 && seen < delivered)
            ++turnsWhileFlowing;
        if (seen > 0 && seen < delivered && (distinct.isEmpty() || distinct.constLast() != seen))
            distinct.append(seen);
    }
    std::printf("event flood: %lld events delivered, %lld ticks while they came in %lld steps, worst timer "
                "lateness %.1f ms\n",
                delivered, qint64(turnsWhileFlowing), qint64(distinct.size()), double(worstNs) / 1e6);
    std::fflush(stdout);
    QVERIFY(delivered > 1000);
    // A bridge that handled the whole flood in one turn would let no tick see a partial total, and
    // the list would be empty.
    QVERIFY2(distinct.size() >= 3, qPrintable(QString::number(distinct.size()) + " steps"));
}

// Runs on a core application without a display. The include below brings in the generated code
// that a Q_OBJECT class defined in a source file needs.
QTEST_GUILESS_MAIN(TestRemoteEventBridge)
#include "tst_remoteeventbridge.moc"
