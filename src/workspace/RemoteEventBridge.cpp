#include "workspace/RemoteEventBridge.h"

#include "core/EventBus.h"
#include "remote/WsFrame.h"
#include "workspace/FileNameBytes.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

namespace {

constexpr int kPingIntervalMs = 20000;
// A reply head or a frame larger than these is not from our host: the connection is
// dropped and tried again rather than buffered without end.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr qsizetype kMaxBufferBytes = 64 * 1024 * 1024;
// What the socket keeps unread, and what one read takes: a host sending faster than the
// window takes its events waits in its own send buffer, not in this process.
constexpr qint64 kReadBufferBytes = 1024 * 1024;
constexpr qint64 kReadChunkBytes = 256 * 1024;
// Bytes waiting to be written (pongs, pings, the opening request): a host that does not
// read its connection past this is dropped and tried again.
constexpr qint64 kMaxPendingWriteBytes = 1024 * 1024;
// The longest one turn of the event loop spends on frames; the rest waits for the next
// turn, so a flood never holds the window longer than a frame of the screen.
constexpr qint64 kTurnBudgetNs = 2 * 1000 * 1000;

QString hostOrLoopback(const QString &host)
{
    const QString trimmed = host.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("127.0.0.1") : trimmed;
}

// The value of one header of a reply head, compared without letter case.
QByteArray headerValue(const QByteArray &head, const QByteArray &name)
{
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name)
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

} // namespace

RemoteEventBridge::RemoteEventBridge(EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_reconnectTimer(new QTimer(this))
    , m_pingTimer(new QTimer(this))
    , m_drainTimer(new QTimer(this))
{
    m_reconnectTimer->setObjectName(QStringLiteral("reconnectTimer"));
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, &RemoteEventBridge::connectSocket);
    m_pingTimer->setObjectName(QStringLiteral("pingTimer"));
    m_pingTimer->setInterval(kPingIntervalMs);
    connect(m_pingTimer, &QTimer::timeout, this, &RemoteEventBridge::sendPing);
    // Frames left over when a turn's budget ran out are taken up on the next turn.
    m_drainTimer->setObjectName(QStringLiteral("drainTimer"));
    m_drainTimer->setSingleShot(true);
    m_drainTimer->setInterval(0);
    connect(m_drainTimer, &QTimer::timeout, this, &RemoteEventBridge::drain);
}

RemoteEventBridge::~RemoteEventBridge()
{
    stop();
    m_token.fill(QChar(0));
    m_token.clear();
}

void RemoteEventBridge::start(const QString &host, quint16 port, const QString &token, qint64 after)
{
    m_lastSeq = qMax<qint64>(-1, after);
    resume(host, port, token);
}

void RemoteEventBridge::resume(const QString &host, quint16 port, const QString &token)
{
    m_host = hostOrLoopback(host);
    m_port = port;
    m_token = token;
    m_stopped = false;
    m_reconnectAttempt = 0;
    connectSocket();
}

void RemoteEventBridge::stop()
{
    m_stopped = true;
    m_reconnectTimer->stop();
    m_pingTimer->stop();
    m_drainTimer->stop();
    if (m_socket) {
        QTcpSocket *socket = m_socket;
        m_socket = nullptr;
        socket->disconnect(this);
        if (m_upgraded)
            socket->write(WsFrame::encodeClient(WsFrame::Close, QByteArray()));
        socket->disconnectFromHost();
        socket->deleteLater();
    }
    m_upgraded = false;
    m_buffer.clear();
}

void RemoteEventBridge::dropSocket()
{
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    m_drainTimer->stop();
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void RemoteEventBridge::fault()
{
    const bool wasUpgraded = m_upgraded;
    m_upgraded = false;
    m_pingTimer->stop();
    dropSocket();
    m_buffer.clear();
    if (wasUpgraded)
        emit disconnected();
    scheduleReconnect();
}

bool RemoteEventBridge::writeBounded(const QByteArray &bytes)
{
    if (!m_socket)
        return false;
    if (m_socket->bytesToWrite() + bytes.size() > kMaxPendingWriteBytes) {
        fault();
        return false;
    }
    m_socket->write(bytes);
    return true;
}

void RemoteEventBridge::connectSocket()
{
    if (m_stopped || m_port == 0)
        return;
    dropSocket();
    m_upgraded = false;
    m_buffer.clear();

    auto *socket = new QTcpSocket(this);
    socket->setReadBufferSize(kReadBufferBytes);
    m_socket = socket;
    connect(socket, &QTcpSocket::connected, this, &RemoteEventBridge::sendUpgrade);
    connect(socket, &QTcpSocket::readyRead, this, &RemoteEventBridge::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, [this]() {
        const bool wasUpgraded = m_upgraded;
        m_upgraded = false;
        m_pingTimer->stop();
        if (wasUpgraded)
            emit disconnected();
        scheduleReconnect();
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // An upgraded connection comes back through its disconnected handler.
        if (!m_upgraded)
            scheduleReconnect();
    });
    socket->connectToHost(m_host, m_port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void RemoteEventBridge::scheduleReconnect()
{
    if (m_stopped)
        return;
    const int index = qBound(0, m_reconnectAttempt, 5);
    ++m_reconnectAttempt;
    m_reconnectTimer->start(kDelays[index]);
}

void RemoteEventBridge::sendUpgrade()
{
    if (!m_socket)
        return;
    m_key = QUuid::createUuid().toRfc4122().toBase64();
    m_floorSeq = m_lastSeq;
    QByteArray request = "GET /v1/events?after=" + QByteArray::number(m_lastSeq) + " HTTP/1.1\r\n";
    request += "Host: " + m_host.toUtf8() + ':' + QByteArray::number(m_port) + "\r\n";
    request += "Upgrade: websocket\r\n";
    request += "Connection: Upgrade\r\n";
    request += "Sec-WebSocket-Version: 13\r\n";
    request += "Sec-WebSocket-Key: " + m_key + "\r\n";
    if (!m_token.isEmpty()) {
        request += "Authorization: Bearer " + m_token.toUtf8() + "\r\n";
        request += "x-vorlix-token: " + m_token.toUtf8() + "\r\n";
    }
    request += "\r\n";
    writeBounded(request);
}

void RemoteEventBridge::onReadyRead()
{
    // While frames of an earlier read wait for their turn, new bytes wait in the socket.
    if (!m_drainTimer->isActive())
        drain();
}

void RemoteEventBridge::drain()
{
    QTcpSocket *socket = m_socket;
    if (!socket)
        return;
    QElapsedTimer turn;
    turn.start();

    if (!m_upgraded) {
        m_buffer += socket->read(kMaxHeadBytes + 1 - m_buffer.size());
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > kMaxHeadBytes) {
                m_buffer.clear();
                socket->disconnectFromHost();
                scheduleReconnect();
            }
            return;
        }
        const QByteArray head = m_buffer.left(end);
        m_buffer.remove(0, end + 4);
        const bool switching = head.startsWith("HTTP/1.1 101") || head.startsWith("HTTP/1.0 101");
        // Only a peer that read our key answers with its digest.
        if (!switching || headerValue(head, "sec-websocket-accept") != WsFrame::acceptKey(m_key)) {
            m_buffer.clear();
            socket->disconnectFromHost();
            scheduleReconnect();
            return;
        }
        m_upgraded = true;
        m_reconnectAttempt = 0;
        m_pingTimer->start();
        emit connected();
        if (m_socket != socket)
            return; // a receiver stopped or restarted the bridge
    }

    while (m_socket == socket) {
        std::optional<WsFrame::Frame> frame = WsFrame::tryDecode(m_buffer);
        if (!frame) {
            if (m_buffer.size() > kMaxBufferBytes) {
                m_buffer.clear();
                socket->disconnectFromHost();
                return;
            }
            if (socket->bytesAvailable() <= 0)
                return;
            m_buffer += socket->read(kReadChunkBytes);
            continue;
        }
        switch (frame->opcode) {
        case WsFrame::Text:
        case WsFrame::Binary:
            handleFramePayload(frame->payload);
            break;
        case WsFrame::Ping:
            if (!writeBounded(WsFrame::encodeClient(WsFrame::Pong, frame->payload)))
                return;
            break;
        case WsFrame::Close:
            writeBounded(WsFrame::encodeClient(WsFrame::Close, frame->payload));
            if (m_socket == socket)
                socket->disconnectFromHost();
            return;
        default:
            break;
        }
        if (m_socket == socket && turn.nsecsElapsed() >= kTurnBudgetNs) {
            m_drainTimer->start();
            return;
        }
    }
}

void RemoteEventBridge::handleFramePayload(const QByteArray &payload)
{
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    if (!document.isObject())
        return;
    const QJsonObject event = document.object();
    const QString type = event.value(QLatin1String("type")).toString();
    const QString taskId = event.value(QLatin1String("task_id")).toString();
    // Names that are not UTF-8 come as display text with their bytes beside it.
    const QJsonObject body = FileNameBytes::fromTransport(event.value(QLatin1String("payload")).toObject());
    const qint64 seq = event.value(QLatin1String("seq")).toInteger(0);
    // The connection asked for what came after the floor; a host that sends older events
    // anyway does not get them onto this desktop's bus.
    if (seq > 0 && seq <= m_floorSeq)
        return;
    if (seq > m_lastSeq)
        m_lastSeq = seq;
    if (type.isEmpty())
        return;
    emit hostEvent(type, taskId, body, seq);
    if (m_bus
        && (type == QLatin1String("terminal.output") || type == QLatin1String("workspace.fs_changed")
            || type.startsWith(QLatin1String("agent."))))
        m_bus->publish(type, taskId, body);
}

void RemoteEventBridge::sendPing()
{
    if (m_socket && m_upgraded)
        writeBounded(WsFrame::encodeClient(WsFrame::Ping, QByteArray()));
}
