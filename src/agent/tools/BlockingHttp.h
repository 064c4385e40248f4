#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <functional>

// One HTTP request run to its end on the calling thread, in a local event loop bounded by
// a single-shot timer. Every object of the request lives and dies inside the call, so it
// works on a pool thread without an event loop of its own. Any thread.
namespace BlockingHttp {

// How long a tool waits: what is left of its deadline, at least 1000 ms, or 25000 ms
// without a deadline (or with none left).
int waitMs(qint64 remainingMs);

struct Request
{
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Bytes kept of the body; the reply is aborted once they are in. Negative: no cap.
    qint64 maxBodyBytes = -1;
    // Follow redirects, each one only once this accepts its target. The answer is empty to
    // follow, else it ends the request with Reply::refusal set to it.
    bool followRedirects = false;
    std::function<QString(const QUrl &from, const QUrl &to)> acceptRedirect;
    // The name a server certificate must carry when `url` names an address (a pinned
    // connection); empty to check the URL's own host.
    QString peerVerifyName;
    // HTTP/2 names the server by the URL alone, which a pinned connection must not.
    bool allowHttp2 = true;
};

struct Reply
{
    bool timedOut = false;
    // Why a redirect was not followed (empty when none was refused).
    QString refusal;
    // 0 when the reply carried no HTTP status.
    int status = 0;
    QByteArray body;
    QString contentType;
    // The transport's error text, empty on success.
    QString errorText;
    // The "Location" of a redirect answer that was not followed, as sent.
    QByteArray location;
};

// Sends `request` with the user agent "VorlixAgent/0.1" and waits at most `timeoutMs`.
Reply send(const Request &request, int timeoutMs);

// Looks `host` up within `timeoutMs` in the same way. False on failure or time-out (then
// `timedOut` is set).
bool lookUp(const QString &host, int timeoutMs, QList<QHostAddress> *addresses, QString *error,
            bool *timedOut);

// `text` with the user information of every URL in it removed.
QString withoutUserInfo(const QString &text);

} // namespace BlockingHttp
