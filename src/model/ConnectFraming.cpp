/*
 * Packs payloads into length-prefixed envelopes and takes them back off the front of a receive
 * buffer, turning a plain JSON body that arrives instead into error text. tryPop first tests for
 * JSON, then reads the five-byte header, and removes bytes once the whole envelope is there, so a
 * caller can append data and call again. incompleteError words what is left when no more data
 * comes. No state is kept between calls: the buffer itself holds the progress.
 */
#include "model/ConnectFraming.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr qsizetype kHeaderSize = 5;
constexpr int kErrorTextLimit = 240;
constexpr qsizetype kPreviewBytes = 16;

bool isBodySpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

qsizetype firstNonSpace(const QByteArray &buffer)
{
    qsizetype i = 0;
    while (i < buffer.size() && isBodySpace(buffer.at(i)))
        ++i;
    return i;
}

// Needs at least kHeaderSize bytes. Each byte is widened to quint32 before its shift, so a top
// byte of 0x80 or more does not overflow a signed int. Length bytes 00 00 01 02 give 258.
quint32 readLength(const QByteArray &buffer)
{
    const auto *d = reinterpret_cast<const uchar *>(buffer.constData());
    return (quint32(d[1]) << 24) | (quint32(d[2]) << 16) | (quint32(d[3]) << 8) | quint32(d[4]);
}

QString compactJson(const QJsonDocument &doc)
{
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
}

} // namespace

QByteArray ConnectFraming::encode(const QByteArray &payload, bool endStream)
{
    QByteArray out;
    out.reserve(kHeaderSize + payload.size());
    const quint32 len = quint32(payload.size());
    out.append(char(endStream ? 0x02 : 0x00));
    out.append(char((len >> 24) & 0xff));
    out.append(char((len >> 16) & 0xff));
    out.append(char((len >> 8) & 0xff));
    out.append(char(len & 0xff));
    out.append(payload);
    return out;
}

qint64 ConnectFraming::tryPop(QByteArray &buffer, QByteArray *payload, bool *endStream,
                              QString *error)
{
    if (buffer.isEmpty())
        return 0;
    // Must come before the flags test, which would reject such a body as an invalid frame. A real
    // envelope cannot match: the lowest first byte the JSON test accepts is a tab, 9, while flags
    // end at 3.
    if (looksLikeHttpJson(buffer)) {
        QJsonParseError parseError;
        const QJsonDocument doc
            = QJsonDocument::fromJson(buffer.mid(firstNonSpace(buffer)), &parseError);
        if (parseError.error != QJsonParseError::NoError || doc.isNull())
            return 0; // still arriving
        if (error)
            *error = httpJsonError(buffer);
        return -1;
    }
    if (buffer.size() < kHeaderSize)
        return 0;
    const uchar flags = uchar(buffer.at(0));
    if (flags > 3) {
        if (error) {
            *error = QStringLiteral("Invalid Connect frame flags 0x%1 header=%2")
                         .arg(uint(flags), 2, 16, QLatin1Char('0'))
                         .arg(headerPreview(buffer));
        }
        return -1;
    }
    // Held in 64 bits so that a length of 0xffffffff plus the header does not wrap round to a
    // small total.
    const quint64 length = readLength(buffer);
    const quint64 total = length + kHeaderSize;
    if (quint64(buffer.size()) < total)
        return 0;
    // Taken before the removal drops it. With 12 bytes buffered and a length of 3, the total is 8
    // and 4 bytes stay for the next call.
    const QByteArray frame = buffer.mid(kHeaderSize, qsizetype(length));
    buffer.remove(0, qsizetype(total));
    const bool end = flags & 0x02;
    if (endStream)
        *endStream = end;
    if (end) {
        const QString trailer = QString::fromUtf8(frame);
        // An error trailer still returns a positive size, so the caller has to look at error as
        // well as at the result. The trailer text is not handed out as payload.
        if (error && trailer.contains(QLatin1String("error"), Qt::CaseInsensitive))
            *error = trailer.left(kErrorTextLimit);
        if (payload)
            payload->clear();
    } else if (payload) {
        *payload = frame;
    }
    // At least 5 even for an empty payload, so it cannot be confused with the 0 for "not yet".
    return qint64(total);
}

bool ConnectFraming::looksLikeHttpJson(const QByteArray &buffer)
{
    const qsizetype i = firstNonSpace(buffer);
    return i < buffer.size() && (buffer.at(i) == '{' || buffer.at(i) == '[');
}

QString ConnectFraming::httpJsonError(const QByteArray &body)
{
    const QByteArray rest = body.mid(firstNonSpace(body));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(rest, &parseError);
    if (parseError.error != QJsonParseError::NoError || doc.isNull() || !doc.isObject())
        return QString::fromUtf8(rest.left(kErrorTextLimit));
    const QJsonObject obj = doc.object();
    // The order of preference is "detail", then "error", then the whole body cut to the limit. An
    // empty detail counts as absent.
    const QString detail = stringifyJsonDetail(obj.value(QLatin1String("detail")));
    if (!detail.isEmpty())
        return detail;
    const QJsonValue err = obj.value(QLatin1String("error"));
    if (err.isObject())
        return stringifyJsonDetail(err);
    if (err.isString())
        return err.toString();
    return compactJson(doc).left(kErrorTextLimit);
}

QString ConnectFraming::incompleteError(const QByteArray &buffer)
{
    if (looksLikeHttpJson(buffer))
        return httpJsonError(buffer);
    // readLength below touches the first five bytes, so shorter buffers must leave here. A header
    // that promises 100 bytes in a 25-byte buffer reports 100 promised and 20 got.
    if (buffer.size() < kHeaderSize)
        return QStringLiteral("protocol error: incomplete envelope");
    return QStringLiteral("protocol error: promised %1 bytes in enveloped message, got %2 bytes")
        .arg(readLength(buffer))
        .arg(buffer.size() - kHeaderSize);
}

QString ConnectFraming::headerPreview(const QByteArray &buffer)
{
    return QString::fromLatin1(buffer.left(kPreviewBytes).toHex(' '));
}

QString ConnectFraming::stringifyJsonDetail(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isObject()) {
        const QJsonObject obj = value.toObject();
        const QString code = obj.value(QLatin1String("code")).toString();
        const QString message = obj.value(QLatin1String("message")).toString();
        // An object with code "a" and message "b" becomes "a: b"; with one of them missing the
        // other stands alone.
        if (!code.isEmpty() && !message.isEmpty())
            return code + QLatin1String(": ") + message;
        if (!code.isEmpty())
            return code;
        if (!message.isEmpty())
            return message;
        return compactJson(QJsonDocument(obj));
    }
    if (value.isArray())
        return compactJson(QJsonDocument(value.toArray()));
    // Null, missing, number and boolean values give an empty string, which sends httpJsonError on
    // to its next source.
    return QString();
}
