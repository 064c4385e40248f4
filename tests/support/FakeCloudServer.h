#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>

// Starts tests/fakes/fake_cloud_server.py and reads its request log. Every wait
// is bounded in time.
class FakeCloudServer : public QObject
{
    Q_OBJECT

public:
    explicit FakeCloudServer(QObject *parent = nullptr);
    ~FakeCloudServer() override;

    bool start(QString *error);
    int port() const { return m_port; }
    QString baseUrl() const;
    void send(const QJsonObject &command);

    // Every JSON line logged so far (requests and events).
    QList<QJsonObject> log();
    QList<QJsonObject> requests(const QString &routeSuffix);
    // The BidiAppend entry with this seqno on this request id (any when empty).
    bool waitForAppend(int seqno, QJsonObject *entry = nullptr,
                       const QString &requestId = QString(), int timeoutMs = 5000);
    bool waitForRequests(const QString &routeSuffix, int count, int timeoutMs = 5000);
    bool waitForEvent(const QString &event, int timeoutMs = 5000);

private:
    void readLines();

    QProcess m_process;
    QByteArray m_pending;
    QList<QJsonObject> m_log;
    int m_port = 0;
};
