/*
 * Drives the event stream of the local API over real loopback sockets and checks what its clients
 * receive. Each test starts a server of its own, so sequence numbers begin at 1 and the client
 * count at 0. Clients connect through opens() with a request from eventsRequest(), except in one
 * test that writes the upgrade by hand. Events then go out through the fixture's bus, and their
 * texts are collected by signal handlers. Delivery needs the event loop, so results are polled,
 * and a client must be connected before the events it is meant to see live are published.
 */
#include "core/EventBus.h"
#include "localapi/LocalApiServer.h"
#include "remote/WsFrame.h"
#include "support/LocalApiTestServer.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <memory>

using TestSupport::LocalApiTestServer;

namespace {

// A stream client that keeps the sequence numbers of the events it receives.
struct StreamClient
{
    // The handler captures this, so a client has to stay where it was built. Each text adds one
    // entry, and a text without a "seq" adds 0, so stray messages show up in the list too.
    explicit StreamClient(const QString &origin = QString())
        : socket(std::make_unique<QWebSocket>(origin))
    {
        QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [this](const QString &text) {
            seqs << QJsonDocument::fromJson(text.toUtf8()).object().value("seq").toInteger();
        });
    }

    std::unique_ptr<QWebSocket> socket;
    QList<qint64> seqs;
};

// The query is appended as given and so brings its own "?". It is filled in after the port, which
// keeps a percent sign in it from being read as a place marker.
QNetworkRequest eventsRequest(const LocalApiTestServer &fixture, const QString &query = QString(),
                              const QString &token = QString())
{
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/events%2").arg(fixture.port()).arg(query)));
    // An empty token leaves the header out altogether, which is how the tests ask without
    // credentials or with a token in the query only.
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return request;
}

// Waits until the handshake is settled either way: true once connected, false when the socket
// disconnects first or nothing happens in 500 turns of 10 ms, about 5 seconds.
bool opens(QWebSocket &socket, const QNetworkRequest &request)
{
    // Both spies exist before open(), so neither outcome can slip by unseen.
    QSignalSpy connected(&socket, &QWebSocket::connected);
    QSignalSpy disconnected(&socket, &QWebSocket::disconnected);
    socket.open(request);
    for (int i = 0; i < 500 && connected.isEmpty() && disconnected.isEmpty(); ++i)
        QTest::qWait(10);
    return !connected.isEmpty();
}

} // namespace

class TestLocalApiEvents : public QObject
{
    Q_OBJECT

private slots:
    // The token is accepted from the Authorization header or from the query; without one, or with
    // a wrong one, the upgrade fails.
    void tokenOnUpgrade()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        QWebSocket none;
        QVERIFY(!opens(none, eventsRequest(fixture)));
        QWebSocket wrong;
        QVERIFY(!opens(wrong, eventsRequest(fixture, QStringLiteral("?token=nope"))));
        QWebSocket header;
        QVERIFY(opens(header, eventsRequest(fixture, QString(), fixture.token())));
        QWebSocket query;
        QVERIFY(opens(query, eventsRequest(fixture, QStringLiteral("?token=") + fixture.token())));
        // Exactly 2 means that the two refused sockets were not counted as clients.
        QTRY_COMPARE(fixture.server()->websocketClientCount(), 2);
        // The token is right this time, so it is the web page origin alone that gets the
        // connection refused.
        QWebSocket page(QStringLiteral("https://example.com"));
        QVERIFY(!opens(page, eventsRequest(fixture, QString(), fixture.token())));
    }

    void replayThenLive()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        // Nobody is connected yet, so these 700 events can reach a client only by replay.
        for (int i = 0; i < 700; ++i)
            fixture.bus()->publish(QStringLiteral("test.retained"));
        StreamClient a;
        StreamClient b;
        QVERIFY(opens(*a.socket, eventsRequest(fixture, QString(), fixture.token())));
        QVERIFY(opens(*b.socket, eventsRequest(fixture, QString(), fixture.token())));
        // Both replays are in before anything live is published, which fixes the order to expect:
        // 500 replayed events, then the live ones.
        QTRY_COMPARE(a.seqs.size(), 500);
        QTRY_COMPARE(b.seqs.size(), 500);
        for (int i = 0; i < 3; ++i)
            fixture.bus()->publish(QStringLiteral("test.live"), QString(), QJsonObject{{"i", i}});
        QTRY_COMPARE(a.seqs.size(), 503);
        QTRY_COMPARE(b.seqs.size(), 503);
        QList<qint64> expected;
        for (qint64 seq = 1; seq <= 500; ++seq)
            expected << seq;
        // The replay covers the oldest 500 of the 700 events, so numbers 501 to 700 do not appear
        // and the live events go on at 701.
        expected << 701 << 702 << 703;
        QCOMPARE(a.seqs, expected);
        QCOMPARE(b.seqs, expected);

        // "after" names the last one seen; a negative one replays nothing.
        StreamClient late;
        QVERIFY(opens(*late.socket, eventsRequest(fixture, QStringLiteral("?after=701"), fixture.token())));
        // The parentheses keep the comma inside the braces from splitting the macro's arguments.
        QTRY_COMPARE(late.seqs, (QList<qint64>{702, 703}));
        StreamClient negative;
        QVERIFY(opens(*negative.socket, eventsRequest(fixture, QStringLiteral("?after=-1"), fixture.token())));
        // That nothing is replayed shows only against a later event: after 700 retained and 3 live
        // ones this is number 704, and an earlier one in the list would fail the comparison.
        fixture.bus()->publish(QStringLiteral("test.live"));
        QTRY_COMPARE(negative.seqs, QList<qint64>{704});
    }

    // Events published in one go reach every client whole, in order, each as the text of
    // its JSON document; a pong asked for after them comes after them.
    void burstTextsAsDocuments()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        // Declared before the sockets and so destroyed after them, because the handlers write into
        // these lists by reference.
        QList<QString> texts[2];
        std::unique_ptr<QWebSocket> sockets[2];
        for (int c = 0; c < 2; ++c) {
            sockets[c] = std::make_unique<QWebSocket>();
            QObject::connect(sockets[c].get(), &QWebSocket::textMessageReceived,
                             [&texts, c](const QString &text) { texts[c] << text; });
            QVERIFY(opens(*sockets[c], eventsRequest(fixture, QStringLiteral("?after=-1"), fixture.token())));
        }
        // With after=-1 nothing is replayed, so both clients must be registered before the first
        // event goes out.
        QTRY_COMPARE(fixture.server()->websocketClientCount(), 2);
        int textsAtPong = -1;
        // Records how many texts had arrived at the moment of the pong; -1 stands for no pong yet.
        QObject::connect(sockets[0].get(), &QWebSocket::pong,
                         [&] { textsAtPong = int(texts[0].size()); });
        constexpr int kEvents = 400;
        QList<QString> expected;
        // Every seventh text has 200 + 3i letters, from 200 up to 1397 at i = 399; the others have
        // i % 130, from 0 to 129. The short tail after them is the same each time.
        for (int i = 0; i < kEvents; ++i) {
            // Sizes around the frame header's steps, and text that needs escapes.
            const QString text = QString(i % 7 == 0 ? 200 + i * 3 : i % 130, QLatin1Char('x'))
                                 + QStringLiteral("\"\u00e9\n\U0001F600\t\u0001");
            // publish() returns the event with its number filled in, so the expected text comes
            // from the very event that was sent. The fraction .25 is exact in binary and prints
            // without rounding.
            const BusEvent event = fixture.bus()->publish(
                QStringLiteral("test.burst"), QStringLiteral("task-%1").arg(i),
                QJsonObject{{QStringLiteral("text"), text}, {QStringLiteral("i"), i},
                            {QStringLiteral("f"), i + 0.25}});
            expected << QString::fromUtf8(QJsonDocument(event.toJson()).toJson(QJsonDocument::Compact));
        }
        // Sent only after all 400 events have been published, so its pong belongs behind them.
        sockets[0]->ping("after the burst");
        QTRY_COMPARE_WITH_TIMEOUT(texts[0].size(), kEvents, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(texts[1].size(), kEvents, 10000);
        // Comparing whole lists catches a lost, repeated, reordered or altered text at once.
        QCOMPARE(texts[0], expected);
        QCOMPARE(texts[1], expected);
        // A pong that overtook some of the texts would have recorded a number below 400.
        QTRY_COMPARE(textsAtPong, kEvents);
    }

    // A name that is not UTF-8 has no JSON text: an event naming one carries its display
    // text with its bytes in base64 beside it, never a lone surrogate.
    void rawNamesTravelAsBytes()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        QList<QString> texts;
        QWebSocket socket;
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [&texts](const QString &text) { texts << text; });
        QVERIFY(opens(socket, eventsRequest(fixture, QStringLiteral("?after=-1"), fixture.token())));
        QTRY_COMPARE(fixture.server()->websocketClientCount(), 1);
        QString name = QStringLiteral("caf");
        // The lone low surrogate is 0xDC00 plus the byte, here 0xE9.
        name.append(QChar(0xdce9)); // the byte E9, as names hold it
        fixture.bus()->publish(QStringLiteral("test.raw"), QString(),
                               QJsonObject{{QStringLiteral("path"), name}});
        QTRY_COMPARE(texts.size(), 1);
        QVERIFY2(!texts.first().contains(QStringLiteral("\\ud")), qPrintable(texts.first()));
        const QJsonObject payload
            = QJsonDocument::fromJson(texts.first().toUtf8()).object().value(QStringLiteral("payload")).toObject();
        // The display text puts U+FFFD in place of the one bad byte, while the base64 holds the
        // whole name, all four bytes, and not just the bad one.
        QCOMPARE(payload.value(QStringLiteral("path")).toString(), QStringLiteral("caf\uFFFD"));
        QCOMPARE(QByteArray::fromBase64(payload.value(QStringLiteral("path_base64")).toString().toLatin1()),
                 QByteArray("caf\xe9"));
    }

    void controlFrames()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        StreamClient client;
        QVERIFY(opens(*client.socket, eventsRequest(fixture, QString(), fixture.token())));

        QSignalSpy pong(client.socket.get(), &QWebSocket::pong);
        client.socket->ping("are you there");
        QTRY_COMPARE(pong.size(), 1);
        // The signal's arguments are the elapsed time and the payload, so index 1 is the text that
        // the ping carried.
        QCOMPARE(pong.at(0).at(1).toByteArray(), QByteArray("are you there"));

        // A text frame from the client changes nothing.
        client.socket->sendTextMessage(QStringLiteral("hello"));
        // This is the first event of this server, so one entry means that the stream still works
        // and that the client's text brought no message of its own.
        fixture.bus()->publish(QStringLiteral("test.live"));
        QTRY_COMPARE(client.seqs.size(), 1);

        QSignalSpy disconnected(client.socket.get(), &QWebSocket::disconnected);
        client.socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("bye now"));
        QTRY_COMPARE(disconnected.size(), 1);
        QCOMPARE(client.socket->closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
        QCOMPARE(client.socket->closeReason(), QStringLiteral("bye now"));
        // The server learns of the close on its own side, so its count is polled rather than read
        // once.
        QTRY_COMPARE(fixture.server()->websocketClientCount(), 0);
    }

    void oversizedFrameDropsClient()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        // A plain TCP socket, because QWebSocket builds its own frames and could not leave one
        // unfinished.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, fixture.port());
        QTRY_COMPARE(socket.state(), QAbstractSocket::ConnectedState);
        // The upgrade is written by hand and carries the token in a header of its own, which the
        // other tests here do not use.
        socket.write("GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vorlix-Token: " + fixture.token().toUtf8()
                     + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        // Waiting for 1 shows that the upgrade went through, so the 0 at the end means a client
        // dropped and not one that never got in.
        QTRY_COMPARE(fixture.server()->websocketClientCount(), 1);
        // A binary frame that declares 1 MiB and never completes.
        QByteArray frame("\x82\xff\x00\x00\x00\x00\x00\x10\x00\x00\x01\x02\x03\x04", 14);
        // The 14 bytes are two of flags and length marker, eight of length (0x100000) and four of
        // mask. Padding them with x brings the total to one byte more than the server will buffer.
        frame.resize(LocalApiServer::kMaxBufferedBytes + 1, 'x');
        socket.write(frame);
        QTRY_COMPARE(socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(fixture.server()->websocketClientCount(), 0);
    }

    void stopDropsStreamClients()
    {
        LocalApiTestServer fixture;
        QVERIFY(fixture.start());
        QWebSocket a;
        QWebSocket b;
        QVERIFY(opens(a, eventsRequest(fixture, QString(), fixture.token())));
        QVERIFY(opens(b, eventsRequest(fixture, QString(), fixture.token())));
        QTRY_COMPARE(fixture.server()->websocketClientCount(), 2);
        fixture.server()->stop();
        // Read without polling: stop() has to have let go of its clients by the time it returns.
        // The clients notice only when their event loop runs, so their states are polled.
        QCOMPARE(fixture.server()->websocketClientCount(), 0);
        QTRY_COMPARE(a.state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(b.state(), QAbstractSocket::UnconnectedState);
    }
};

// Provides the event loop that the sockets need without requiring a display.
QTEST_GUILESS_MAIN(TestLocalApiEvents)
#include "tst_localapi_events.moc"
