#pragma once

#include <QByteArray>

#include <optional>

// WebSocket framing (RFC 6455) without state: the event stream's server side and the
// remote event bridge's client side. Messages are never reassembled.
class WsFrame
{
public:
    enum Opcode : quint8 {
        Continuation = 0,
        Text = 1,
        Binary = 2,
        Close = 8,
        Ping = 9,
        Pong = 10,
    };

    struct Frame
    {
        Opcode opcode = Text;
        QByteArray payload; // unmasked
        bool fin = true;
    };

    // An unmasked frame, as a server sends them.
    static QByteArray encode(Opcode opcode, const QByteArray &payload, bool fin = true);
    // An unmasked frame written in place at the end of `out`: beginFrame() leaves room for
    // the header and returns where it starts; the caller appends the payload; endFrame()
    // writes the header for it.
    static qsizetype beginFrame(QByteArray &out);
    static void endFrame(QByteArray &out, qsizetype start, Opcode opcode, bool fin = true);
    // A frame masked with a fresh key, as a client sends them.
    static QByteArray encodeClient(Opcode opcode, const QByteArray &payload, bool fin = true);
    // The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
    static QByteArray acceptKey(const QByteArray &key);
    // Takes one complete frame off the front of the buffer; otherwise leaves it untouched.
    // A declared length of 2^31 or more never completes, so the caller's buffer limit ends it.
    static std::optional<Frame> tryDecode(QByteArray &buffer);
};
