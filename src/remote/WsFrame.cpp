/*
 * Builds and parses single WebSocket frames in byte arrays and computes the handshake's accept
 * value, keeping nothing between calls. Both encoders and the in-place writer share one header
 * routine, which picks the shortest length form. Writing in place needs beginFrame(), then the
 * payload, then endFrame() on the same array. For decoding, a reader appends received bytes to its
 * buffer and calls tryDecode() until it yields nothing.
 */
#include "remote/WsFrame.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <cstring>

namespace {

// Writes the header into `out` (room for 14 bytes) and returns its length.
int writeHeader(char *out, WsFrame::Opcode opcode, qsizetype length, bool fin, bool masked)
{
    int n = 0;
    out[n++] = char((fin ? 0x80 : 0x00) | (quint8(opcode) & 0x0F));
    const quint8 mask = masked ? 0x80 : 0x00;
    // The payload size picks a header of 2, 4 or 10 bytes, with the length in network byte order:
    // 300 is 0x012C and goes out as 126, 0x01, 0x2C. Only the mask bit is set here; the caller
    // must append the four key bytes itself.
    if (length <= 125) {
        out[n++] = char(mask | quint8(length));
    } else if (length <= 65535) {
        out[n++] = char(mask | 126);
        out[n++] = char((length >> 8) & 0xFF);
        out[n++] = char(length & 0xFF);
    } else {
        out[n++] = char(mask | 127);
        const quint64 count = quint64(length);
        for (int shift = 56; shift >= 0; shift -= 8)
            out[n++] = char((count >> shift) & 0xFF);
    }
    return n;
}

QByteArray header(WsFrame::Opcode opcode, qsizetype length, bool fin, bool masked)
{
    char bytes[14];
    return QByteArray(bytes, writeHeader(bytes, opcode, length, fin, masked));
}

} // namespace

QByteArray WsFrame::encode(Opcode opcode, const QByteArray &payload, bool fin)
{
    QByteArray out = header(opcode, payload.size(), fin, false);
    out.append(payload);
    return out;
}

namespace {
// The header of a payload of 126 to 65535 bytes, the usual event's.
constexpr int kRoomForHeader = 4;
}

qsizetype WsFrame::beginFrame(QByteArray &out)
{
    const qsizetype start = out.size();
    out.append("\0\0\0\0", kRoomForHeader);
    return start;
}

void WsFrame::endFrame(QByteArray &out, qsizetype start, Opcode opcode, bool fin)
{
    // The room reserved is a guess that gets corrected once the length is known. A 5-byte payload
    // needs a 2-byte header, so 2 bytes are removed; 70000 bytes need 10, so 6 are inserted.
    const qsizetype length = out.size() - start - kRoomForHeader;
    char bytes[14];
    const int headerLength = writeHeader(bytes, opcode, length, fin, false);
    if (headerLength < kRoomForHeader)
        out.remove(start, kRoomForHeader - headerLength);
    else if (headerLength > kRoomForHeader)
        out.insert(start, headerLength - kRoomForHeader, '\0');
    std::memcpy(out.data() + start, bytes, size_t(headerLength));
}

QByteArray WsFrame::encodeClient(Opcode opcode, const QByteArray &payload, bool fin)
{
    QByteArray out = header(opcode, payload.size(), fin, true);
    const quint32 key = QRandomGenerator::global()->generate();
    // The bytes sent must be the very ones used in the XOR below, with the key index restarting at
    // the first payload byte.
    const char keyBytes[4] = {char(key >> 24), char(key >> 16), char(key >> 8), char(key)};
    out.append(keyBytes, 4);
    const qsizetype start = out.size();
    out.append(payload);
    char *data = out.data() + start;
    for (qsizetype i = 0; i < payload.size(); ++i)
        data[i] = char(data[i] ^ keyBytes[i % 4]);
    return out;
}

QByteArray WsFrame::acceptKey(const QByteArray &key)
{
    // The hash runs over the key's Base64 text, not its decoded bytes, and the raw 20-byte digest
    // is what gets encoded, giving 28 characters.
    const QByteArray input = key.trimmed() + QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return QCryptographicHash::hash(input, QCryptographicHash::Sha1).toBase64();
}

std::optional<WsFrame::Frame> WsFrame::tryDecode(QByteArray &buffer)
{
    const qsizetype size = buffer.size();
    if (size < 2)
        return std::nullopt;
    const auto byteAt = [&buffer](qsizetype i) { return quint8(buffer.at(i)); };
    const quint8 code = byteAt(1) & 0x7F;
    quint64 length = code;
    qsizetype headerSize = 2;
    if (code == 126) {
        if (size < 4)
            return std::nullopt;
        length = (quint64(byteAt(2)) << 8) | byteAt(3);
        headerSize = 4;
    } else if (code == 127) {
        if (size < 10)
            return std::nullopt;
        length = 0;
        for (int i = 2; i < 10; ++i)
            length = (length << 8) | byteAt(i);
        headerSize = 10;
    }
    // Never complete: the reader's limit on buffered bytes drops such a client.
    if (length >= (quint64(1) << 31))
        return std::nullopt;
    const bool masked = byteAt(1) & 0x80;
    const qsizetype payloadStart = headerSize + (masked ? 4 : 0);
    // Nothing has been removed so far, so a partial frame can be retried once more bytes arrive. A
    // masked 2-byte payload needs 2 + 4 + 2 = 8 bytes.
    if (quint64(size) < quint64(payloadStart) + length)
        return std::nullopt;

    Frame frame;
    frame.opcode = Opcode(byteAt(0) & 0x0F);
    frame.fin = byteAt(0) & 0x80;
    frame.payload = buffer.mid(payloadStart, qsizetype(length));
    if (masked) {
        // The key is read straight out of the buffer, so unmasking has to finish before the frame
        // is removed below.
        const char *key = buffer.constData() + headerSize;
        char *data = frame.payload.data();
        for (qsizetype i = 0; i < frame.payload.size(); ++i)
            data[i] = char(data[i] ^ key[i % 4]);
    }
    buffer.remove(0, payloadStart + qsizetype(length));
    return frame;
}
