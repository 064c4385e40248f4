#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

// Connect streaming envelopes: a flags byte (0x02 end of stream, 0x01 compressed,
// accepted as is), a 4-byte big-endian length and the payload. Also turns plain JSON
// error bodies and left-over bytes into one line of error text.
class ConnectFraming
{
public:
    static QByteArray encode(const QByteArray &payload, bool endStream);

    // > 0: one envelope was removed from the front of buffer, the result is its size.
    // 0: no complete envelope (or JSON body) yet; buffer unchanged.
    // -1: buffer cannot be read as envelopes; error set when asked for; buffer unchanged.
    // Each output is optional and written only when the envelope sets it: the caller
    // clears them before each call. Keep no other copy of buffer alive while popping,
    // or every pop copies what is left of it.
    static qint64 tryPop(QByteArray &buffer, QByteArray *payload = nullptr,
                         bool *endStream = nullptr, QString *error = nullptr);

    static bool looksLikeHttpJson(const QByteArray &buffer);
    static QString httpJsonError(const QByteArray &body);
    static QString incompleteError(const QByteArray &buffer);
    static QString headerPreview(const QByteArray &buffer);
    static QString stringifyJsonDetail(const QJsonValue &value);
};
