#pragma once

#include <QObject>
#include <QString>

class ServiceCore;

// The loopback HTTP and WebSocket server of the Local API. This build has no server:
// nothing ever listens, and every start fails and says so.
class LocalApiServer : public QObject
{
    Q_OBJECT
public:
    explicit LocalApiServer(QObject *parent = nullptr);

    void setServiceCore(ServiceCore *core);
    // Kept trimmed; every request will have to carry it.
    void setConnectionToken(const QString &token);

    bool start(const QString &host, quint16 port);
    void stop();

    QString lastError() const;
    bool isListening() const;
    QString host() const;
    quint16 port() const;
    bool requiresConnectionToken() const;
    int websocketClientCount() const;

signals:
    void failed(const QString &message);

private:
    ServiceCore *m_serviceCore = nullptr;
    QString m_connectionToken;
    QString m_lastError;
};
