/*
 * Makes asynchronous Qt network calls block: send runs one HTTP request and lookUp one host
 * lookup, each in a local event loop that ends on an answer or a timer. The handlers write into
 * locals of the call, and the code after the loop reads their flags to tell an answer from a
 * time-out. In send a full body, a refused redirect and a time-out each abort the reply, and error
 * text passes through withoutUserInfo before the caller gets it.
 */
#include "agent/tools/BlockingHttp.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>

namespace BlockingHttp {

int waitMs(qint64 remainingMs)
{
    // With 300 ms left the result is 1000; with 0 or less it is 25000. The upper bound keeps the
    // cast to int from overflowing.
    if (remainingMs > 0)
        return int(std::clamp<qint64>(remainingMs, 1000, std::numeric_limits<int>::max()));
    return 25000;
}

Reply send(const Request &request, int timeoutMs)
{
    Reply out;
    QNetworkAccessManager manager;
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest networkRequest(request.url);
    networkRequest.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("VorlixAgent/0.1"));
    for (const auto &header : request.headers)
        networkRequest.setRawHeader(header.first, header.second);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                request.followRedirects ? QNetworkRequest::UserVerifiedRedirectPolicy
                                                        : QNetworkRequest::ManualRedirectPolicy);
    if (!request.peerVerifyName.isEmpty())
        networkRequest.setPeerVerifyName(request.peerVerifyName);
    if (!request.allowHttp2)
        networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    // A GET goes without a body, so without a Content-Length either.
    std::unique_ptr<QNetworkReply> reply(
        request.method == "GET" && request.body.isEmpty()
            ? manager.get(networkRequest)
            : manager.sendCustomRequest(networkRequest, request.method, request.body));
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool finished = false;
    bool capped = false;
    QUrl current = request.url;

    // Each run overwrites the fields, so after a redirect they describe the latest answer. Without
    // a status attribute out.status keeps its value, which is 0 if no answer came.
    const auto readHead = [&] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid())
            out.status = status.toInt();
        out.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
        out.location = reply->rawHeader("Location");
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, readHead);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        if (capped)
            return;
        if (request.maxBodyBytes < 0) {
            out.body += reply->readAll();
            return;
        }
        // With a cap of 1000 and 900 bytes held, only 100 more are read before the abort. That
        // abort emits finished and leaves a cancel error on the reply, which capped keeps out of
        // errorText.
        out.body += reply->read(request.maxBodyBytes - out.body.size());
        if (out.body.size() >= request.maxBodyBytes) {
            // Enough: the rest is never read into memory.
            capped = true;
            readHead();
            reply->abort();
        }
    });
    // Qt holds each redirect until redirectAllowed() is emitted. Without an acceptRedirect
    // callback each target is followed. The body of the redirect answer is dropped so that it
    // neither mixes with the final one nor uses up the cap.
    QObject::connect(reply.get(), &QNetworkReply::redirected, &loop, [&](const QUrl &to) {
        const QString refusal = request.acceptRedirect ? request.acceptRedirect(current, to) : QString();
        if (!refusal.isEmpty()) {
            out.refusal = refusal;
            reply->abort();
            return;
        }
        current = to;
        out.body.clear();
        emit reply->redirectAllowed();
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    if (!reply->isFinished())
        loop.exec();
    timer.stop();

    if (!finished && !reply->isFinished()) {
        reply->abort();
        out.timedOut = true;
        return out;
    }
    if (!out.refusal.isEmpty())
        return out;
    if (!capped) {
        readHead();
        if (request.maxBodyBytes < 0)
            out.body += reply->readAll();
        else if (out.body.size() < request.maxBodyBytes)
            out.body += reply->read(request.maxBodyBytes - out.body.size());
        // Qt also reports HTTP statuses such as 404 as errors, so errorText can be set together
        // with a status and a body.
        if (reply->error() != QNetworkReply::NoError)
            out.errorText = withoutUserInfo(reply->errorString());
    }
    return out;
}

bool lookUp(const QString &host, int timeoutMs, QList<QHostAddress> *addresses, QString *error,
            bool *timedOut)
{
    *timedOut = false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool done = false;
    QHostInfo info;
    // Declared after the locals the callback writes to, so it is destroyed before them; a result
    // that arrives after a time-out then has no receiver.
    QObject context;
    const int id = QHostInfo::lookupHost(host, &context, [&](const QHostInfo &result) {
        info = result;
        done = true;
        loop.quit();
    });
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    if (!done)
        loop.exec();
    if (!done) {
        QHostInfo::abortHostLookup(id);
        *timedOut = true;
        *error = QStringLiteral("Host lookup timed out");
        return false;
    }
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        *error = info.errorString();
        return false;
    }
    *addresses = info.addresses();
    return true;
}

QString withoutUserInfo(const QString &text)
{
    static const QRegularExpression userInfo(QStringLiteral("(//)[^/\\s@]+@"));
    QString out = text;
    out.replace(userInfo, QStringLiteral("\\1"));
    return out;
}

} // namespace BlockingHttp
