#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QUrl>

// What the desktop would open in the browser: put behind QDesktopServices::setUrlHandler.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls.append(url); }
};

// Starts tests/fakes/fake_cloud_server.py (or its account routes alone,
// fake_cloud_account.py) and reads its request log. Every wait is bounded in time.
class FakeCloudServer : public QObject
{
    Q_OBJECT

public:
    explicit FakeCloudServer(QObject *parent = nullptr);
    ~FakeCloudServer() override;

    bool start(QString *error);
    // Only the account routes, without the agent stream's protobuf set-up; with a CA path
    // the fake serves https and writes its CA certificate there first.
    bool startAccounts(QString *error, const QString &tlsCaPath = QString());
    int port() const { return m_port; }
    // "https://127.0.0.1:<port>" once started with a CA path, else http.
    QString baseUrl() const;
    // The listener that only records requests (a redirect target), and what it recorded.
    int recorderPort();
    QList<QJsonObject> recorded();
    // Sends one command and waits (bounded) until the fake has applied it.
    void send(const QJsonObject &command);
    // Back to a fresh fake for the next test: scripts dropped, streams closed, log cleared.
    void reset();
    // Shorthands for the commands of fake_cloud_server.py; an empty request id
    // means the newest open stream.
    // Answers the next request of `route` (a path) as `script` says: "status", "json" or
    // "body", "retry_after", "delay_ms", "stall", "redirect" (see fake_cloud_account.py).
    void scriptRoute(const QString &route, QJsonObject script);
    // Lets the request held by a script's "hold" under this name be answered.
    void release(const QString &hold);
    void scriptRunSse(int status, const QString &body = QString(), int delayMs = 0);
    void scriptAppend(int seqno, int status, int delayMs = 0);
    void push(const QJsonArray &messages, const QString &requestId = QString());
    void closeStream(const QString &requestId = QString());

    // Every JSON line logged so far (requests and events).
    QList<QJsonObject> log();
    QList<QJsonObject> requests(const QString &routeSuffix);
    // The BidiAppend entry with this seqno on this request id (any when empty).
    bool waitForAppend(int seqno, QJsonObject *entry = nullptr,
                       const QString &requestId = QString(), int timeoutMs = 5000);
    bool waitForRequests(const QString &routeSuffix, int count, int timeoutMs = 5000);
    // An event line ("stream_open", "disconnect", ...), for this request id when given.
    bool waitForEvent(const QString &event, const QString &requestId = QString(),
                      int timeoutMs = 5000);
    // The BidiAppend entries of one request id, in arrival order.
    QList<QJsonObject> appends(const QString &requestId);

private:
    bool launch(const QString &script, const QStringList &arguments, QString *error);
    void readLines();

    QProcess m_process;
    QByteArray m_pending;
    QList<QJsonObject> m_log;
    int m_port = 0;
    int m_acks = 0;
    bool m_tls = false;
    int m_recorderPort = 0;
};
