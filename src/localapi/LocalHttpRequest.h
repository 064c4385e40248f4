#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// One request as the connection intake parsed it off the socket.
struct LocalHttpRequest
{
    QString method;                      // upper-cased
    QString path;                        // percent-decoded, without the query
    QHash<QString, QString> query;       // decoded items; a repeated key keeps its last value
    QHash<QString, QByteArray> headers;  // lower-case names, trimmed values; last line wins
    QByteArray body;                     // exactly Content-Length bytes
    QString requestId;                   // empty for a WebSocket upgrade
};
