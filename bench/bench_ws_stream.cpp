// Fan-out of the Local API's event stream against Qt's own WebSocket server: 20,000 events
// of about 300 bytes to 1 and to 10 clients, each way in the same run (the median of five
// passes each), and the time of a 500-event replay on attach. Our side turns each event into its JSON text once, as the
// stream does; the peer sends that text ready-made.

#include "BenchSupport.h"
#include "app/ServiceCore.h"
#include "core/EventBus.h"
#include "localapi/LocalApiServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kEvents = 20000;
const QString kToken = QStringLiteral("bench-token");

struct Clients
{
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    std::vector<int> received;

    bool open(const QUrl &url, int count, bool withToken)
    {
        received.assign(size_t(count), 0);
        int connected = 0;
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<QWebSocket>();
            QObject::connect(socket.get(), &QWebSocket::connected, [&connected] { ++connected; });
            QObject::connect(socket.get(), &QWebSocket::textMessageReceived,
                             [this, i](const QString &) { ++received[size_t(i)]; });
            QNetworkRequest request(url);
            if (withToken)
                request.setRawHeader("Authorization", "Bearer " + kToken.toUtf8());
            socket->open(request);
            sockets.push_back(std::move(socket));
        }
        return spinUntil([&] { return connected == count; }, 10000);
    }

    bool allReceived(int n) const
    {
        for (int r : received)
            if (r < n)
                return false;
        return true;
    }

    static bool spinUntil(const std::function<bool()> &done, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }
};

// Events per second and client; -1 when not every client got every event in time.
double ours(const EventBus &bus, LocalApiServer &server, int clients)
{
    // The clients of the pass before are gone from the server first.
    Clients::spinUntil([&] { return server.websocketClientCount() == 0; }, 10000);
    Clients c;
    if (!c.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/events?after=%2")
                         .arg(server.port())
                         .arg(bus.latestSeq())),
                clients, true))
        return -1;
    // Events made beforehand, as the peer's texts are: the fan-out is timed, with the one
    // serialisation per event it includes.
    const QJsonObject payload{{QStringLiteral("text"), QString(220, QLatin1Char('x'))}};
    std::vector<BusEvent> events(static_cast<size_t>(kEvents));
    for (int i = 0; i < kEvents; ++i) {
        BusEvent &event = events[size_t(i)];
        event.seq = bus.latestSeq() + 1 + i;
        event.type = QStringLiteral("bench.event");
        event.taskId = QStringLiteral("task-1");
        event.payload = payload;
        event.time = QDateTime::currentDateTimeUtc();
    }
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kEvents; ++i) {
        server.onBusEvent(events[size_t(i)]);
        if (i % 200 == 0)
            QCoreApplication::processEvents();
    }
    if (!Clients::spinUntil([&] { return c.allReceived(kEvents); }, 120000))
        return -1;
    return kEvents / (double(timer.nsecsElapsed()) / 1e9);
}

double peer(const QByteArray &frameText, int clients)
{
    QWebSocketServer server(QStringLiteral("peer"), QWebSocketServer::NonSecureMode);
    if (!server.listen(QHostAddress::LocalHost, 0))
        return -1;
    std::vector<QWebSocket *> accepted;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        while (server.hasPendingConnections())
            accepted.push_back(server.nextPendingConnection());
    });
    Clients c;
    if (!c.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort())), clients, false)
        || !Clients::spinUntil([&] { return int(accepted.size()) == clients; }, 10000))
        return -1;
    const QString text = QString::fromUtf8(frameText);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kEvents; ++i) {
        for (QWebSocket *socket : accepted)
            socket->sendTextMessage(text);
        if (i % 200 == 0)
            QCoreApplication::processEvents();
    }
    if (!Clients::spinUntil([&] { return c.allReceived(kEvents); }, 120000))
        return -1;
    return kEvents / (double(timer.nsecsElapsed()) / 1e9);
}

double replayMs(EventBus &bus, LocalApiServer &server)
{
    Clients c;
    QElapsedTimer timer;
    timer.start();
    const qint64 after = qMax<qint64>(0, bus.latestSeq() - 500);
    if (!c.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/events?after=%2").arg(server.port()).arg(after)),
                1, true)
        || !Clients::spinUntil([&] { return c.allReceived(500); }, 30000))
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    EventBus bus;
    LocalApiServer server;
    ServiceCore core(nullptr, nullptr, &server, &bus, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr);
    server.setServiceCore(&core);
    // A token of its own: the bench leaves the user's token file alone.
    server.setConnectionToken(kToken);
    if (!server.start(QStringLiteral("127.0.0.1"), 0)) {
        std::fprintf(stderr, "Local API did not start: %s\n", qPrintable(server.lastError()));
        return 1;
    }

    // The peer sends exactly the text our stream sends for one event.
    const QByteArray sample = QJsonDocument(bus.publish(QStringLiteral("bench.event"), QStringLiteral("task-1"),
                                                        QJsonObject{{QStringLiteral("text"),
                                                                     QString(220, QLatin1Char('x'))}})
                                                .toJson())
                                  .toJson(QJsonDocument::Compact);

    std::printf("bench_ws_stream: %d events of %lld bytes, events per second per client\n", kEvents,
                static_cast<long long>(sample.size()));
    std::printf("%-10s %14s %14s %8s %s\n", "clients", "ours", "peer", "ratio", "goal");
    ours(bus, server, 1); // warm-up: first connections, allocations
    // One pass takes some 20 ms: each side is run five times, in turn, and its median kept.
    constexpr int kRuns = 5;
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    for (int clients : {1, 10}) {
        std::vector<double> oursRuns;
        std::vector<double> peerRuns;
        for (int run = 0; run < kRuns; ++run) {
            oursRuns.push_back(ours(bus, server, clients));
            peerRuns.push_back(peer(sample, clients));
        }
        const double a = median(oursRuns);
        const double b = median(peerRuns);
        const double ratio = b > 0 ? a / b : 0.0;
        std::printf("%-10d %14.0f %14.0f %8.2f %s %s\n", clients, a, b, ratio,
                    "ours/peer >= 0.8 (every event once at every client)",
                    BenchSupport::verdict(b > 0 && ratio >= 0.8, QStringLiteral("%1 clients").arg(clients),
                                          QStringLiteral("ratio %1").arg(ratio, 0, 'f', 2),
                                          QStringLiteral("ours/peer >= 0.8")));
    }
    for (int i = 0; i < 600; ++i)
        bus.publish(QStringLiteral("bench.event"), QStringLiteral("task-1"),
                    QJsonObject{{QStringLiteral("text"), QString(220, QLatin1Char('x'))}});
    {
        // What each event costs before any socket sees it.
        BusEvent event;
        event.seq = 1;
        event.type = QStringLiteral("bench.event");
        event.taskId = QStringLiteral("task-1");
        event.payload = QJsonObject{{QStringLiteral("text"), QString(220, QLatin1Char('x'))}};
        event.time = QDateTime::currentDateTimeUtc();
        qsizetype bytes = 0;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kEvents; ++i)
            bytes += event.toJsonText().size();
        const double textMs = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        for (int i = 0; i < kEvents; ++i)
            bytes -= QJsonDocument(event.toJson()).toJson(QJsonDocument::Compact).size();
        std::printf("of our time, %d events to JSON text alone: %.1f ms (through a QJsonDocument: "
                    "%.1f ms; %s)\n",
                    kEvents, textMs, double(timer.nsecsElapsed()) / 1e6,
                    bytes == 0 ? "same bytes" : "LENGTHS DIFFER");
    }
    std::printf("replay of 500 events on attach: %.1f ms\n", replayMs(bus, server));
    return 0;
}
