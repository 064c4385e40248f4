#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

class EventBus;
class QTcpSocket;
class QTimer;

// WebSocket client of a host's event stream at /v1/events. Every host event is emitted as
// hostEvent; terminal output, file changes and agent events are republished on the local bus.
// Lives on its owner's thread and works through its event loop only, so it needs no lock.
// What a host sends is taken in turns of a few milliseconds of that loop, and what waits to
// be written is bounded: a host that floods it or never reads cannot stall or swell it.
// Reconnects never give up while started; each new connection resumes after the last
// sequence number seen, and an event at or below where the connection asked to begin is
// never passed on.
class RemoteEventBridge : public QObject
{
    Q_OBJECT
public:
    explicit RemoteEventBridge(EventBus *bus, QObject *parent = nullptr);
    ~RemoteEventBridge() override;

    // Begins after sequence `after`: the host's events up to it are not replayed (none of
    // them for a negative one).
    void start(const QString &host, quint16 port, const QString &token, qint64 after = 0);
    // The same host reached on another endpoint: goes on after the last sequence seen.
    void resume(const QString &host, quint16 port, const QString &token);
    qint64 lastSeq() const { return m_lastSeq; }
    void stop();

signals:
    void connected();
    void disconnected();
    void hostEvent(const QString &type, const QString &taskId, const QJsonObject &payload,
                   qint64 seq);

private slots:
    void connectSocket();
    void sendUpgrade();
    void onReadyRead();
    void drain();
    void sendPing();

private:
    friend class RemoteEventBridgeTestAccess;

    static constexpr int kDelays[6] = {500, 1000, 2000, 4000, 8000, 15000};

    void scheduleReconnect();
    void handleFramePayload(const QByteArray &payload);
    void dropSocket();
    // Drops the connection and tries again, as when the host hangs up.
    void fault();
    // Writes unless too much waits already; then the connection is dropped (false).
    bool writeBounded(const QByteArray &bytes);

    EventBus *m_bus = nullptr;
    QTcpSocket *m_socket = nullptr; // child; null when stopped
    QTimer *m_reconnectTimer = nullptr;
    QTimer *m_pingTimer = nullptr;
    QTimer *m_drainTimer = nullptr; // pending while read frames wait for the next turn
    QString m_host;
    QString m_token;
    QByteArray m_buffer;
    quint16 m_port = 0;
    qint32 m_reconnectAttempt = 0;
    bool m_upgraded = false;
    bool m_stopped = true;
    qint64 m_lastSeq = 0;
    // What the current connection asked to begin after; -1 for nothing of the past.
    qint64 m_floorSeq = 0;
    QByteArray m_key; // of the opening request under way
};
