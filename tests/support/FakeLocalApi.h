#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Starts tests/fakes/fake_local_api.py, scripts its answers and reads its request log.
// Every wait is bounded in time.
class FakeLocalApi
{
public:
    FakeLocalApi();
    ~FakeLocalApi();

    bool start(QString *error);
    void stop();
    quint16 port() const { return m_port; }

    // {"routes": {"METHOD /path": answer}, "tools": {"name": answer}}; see the script's header.
    bool setScript(const QJsonObject &script);

    // Every logged line so far: requests and {"event": "closed", "conn"} entries.
    QList<QJsonObject> log() const;
    QList<QJsonObject> requests(const QString &path = QString()) const;
    // The request's body parsed as JSON (empty when it is not an object).
    static QJsonObject body(const QJsonObject &request);
    bool waitForClosed(int conn, int timeoutMs = 5000) const;
    void clearLog();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};
