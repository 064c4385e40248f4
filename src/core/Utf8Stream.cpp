#include "core/Utf8Stream.h"

#include <QStringDecoder>

namespace {

int utf8SequenceLength(uchar lead)
{
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 1;
}

bool isContinuation(uchar byte)
{
    return (byte & 0xC0) == 0x80;
}

QString decodeUtf8(QByteArrayView bytes)
{
    // Stateless, and a leading byte-order mark is kept as a character: every piece of a
    // stream is decoded by a fresh decoder.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

} // namespace

qsizetype Utf8Stream::completeLength(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    if (size == 0)
        return 0;
    qsizetype p = size - 1;
    int steps = 0;
    while (steps < 4 && p >= 0 && isContinuation(uchar(bytes.at(p)))) {
        --p;
        ++steps;
    }
    if (p < 0)
        return 0; // only continuation bytes: wait for what comes next
    const int length = utf8SequenceLength(uchar(bytes.at(p)));
    return size - p >= length ? size : p;
}

QString Utf8Stream::decodeIncremental(QByteArray *pending, const QByteArray &chunk)
{
    if (!pending)
        return decodeUtf8(chunk);
    pending->append(chunk);
    if (pending->isEmpty())
        return QString();
    const qsizetype complete = completeLength(*pending);
    const QString text = decodeUtf8(QByteArrayView(*pending).first(complete));
    pending->remove(0, complete);
    return text;
}
