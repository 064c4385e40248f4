#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

// The outcome of one Local API request.
struct LocalApiResponse
{
    bool ok = false;     // a 2xx reply with a JSON object body, or 204
    int httpStatus = 0;  // 0 when no HTTP reply was read
    QString errorCode;   // empty when ok
    QString errorMessage;
    QJsonObject json;    // the reply's JSON object, secrets stripped; empty otherwise
};

// The outcome of the GET /v1/status handshake.
struct LocalApiHandshake
{
    bool ok = false;
    int httpStatus = 0;
    QString errorCode;
    QString errorMessage;
    QString hostMode;       // the status object's "mode"
    QJsonObject statusJson; // the status object
};

// Blocking HTTP/1.1 client of a Local API (in practice a host's, through a tunnel). Calls
// block the calling thread and may come from any number of threads; each thread keeps its
// own idle keep-alive connections, which close when the thread ends.
class LocalApiClient
{
public:
    LocalApiClient() = delete;

    // One request with a JSON body (none when `body` is empty). A blank host is 127.0.0.1; a
    // time-out below 1 is 15000 ms, applied to connecting, writing and reading each.
    static LocalApiResponse request(const QString &host, quint16 port, const QString &token,
                                    const QByteArray &method, const QString &path,
                                    const QJsonObject &body, int timeoutMs);
    // request() as a POST, in the shape the tool pipeline's host dispatch takes
    // (ToolHost::installHostRequest).
    static LocalApiResponse postForTools(const QString &host, quint16 port,
                                         const QString &token, const QString &path,
                                         const QJsonObject &body, int timeoutMs);
    static LocalApiHandshake getStatus(const QString &host, quint16 port, const QString &token,
                                       int timeoutMs);

    // A copy without members named "token", "connection_token", "password" or "passphrase"
    // (any letter case), at every depth.
    static QJsonObject stripSecrets(const QJsonObject &object);

    // The wall clock (epoch ms) that ages idle connections; tests put in their own.
    // Null restores the real clock.
    using Clock = qint64 (*)();
    static void setClock(Clock clock);
};
