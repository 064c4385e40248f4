/*
 * Writes and reads protobuf wire format without a schema. Each field encoder returns a key
 * followed by its value, so a message is built by appending the results, and can itself be wrapped
 * as a field. parseFields alternates readKey and readValue over one shared position that moves
 * forward, and collects a flat list which the lookup functions search by field number. Nested
 * messages stay raw bytes until they are passed to parseFields in turn. The status tells a message
 * that was cut short from one that was refused.
 */
#include "model/ProtoWire.h"

#include <limits>
#include <vector>

namespace {

// Appends value as base-128 groups, least significant first.
void appendVarint(QByteArray &out, quint64 value)
{
    // Each byte but the last has its top bit set. 300 becomes ac 02: the low seven bits, 0x2c,
    // with the top bit added, then 2.
    while (value >= 0x80) {
        out.append(char((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

// Reads one varint at pos. False when the bytes run out or a tenth byte still has
// its continuation bit set; only bit 0 of a tenth byte counts (bit 63).
bool readVarint(const uchar *data, qsizetype size, qsizetype &pos, quint64 &value)
{
    quint64 result = 0;
    // Nine bytes carry 63 bits, which leaves one bit for a tenth. value is written on success
    // alone, though pos may have moved on failure.
    for (int i = 0; i < 9; ++i) {
        if (pos >= size)
            return false;
        const uchar b = data[pos++];
        result |= quint64(b & 0x7f) << (7 * i);
        if (!(b & 0x80)) {
            value = result;
            return true;
        }
    }
    if (pos >= size)
        return false;
    const uchar last = data[pos++];
    if (last & 0x80)
        return false;
    value = result | (quint64(last & 0x01) << 63);
    return true;
}

using Status = ProtoWire::ParseStatus;

// A key is at most five bytes and 32 bits, names field 1 .. 2^29 - 1 and a wire type
// protobuf defines; anything else refuses the message.
Status readKey(const uchar *data, qsizetype size, qsizetype &pos, quint32 &field, int &wireType)
{
    quint64 key = 0;
    for (int i = 0; i < 5; ++i) {
        if (pos >= size)
            return ProtoWire::Truncated;
        const uchar b = data[pos++];
        key |= quint64(b & 0x7f) << (7 * i);
        if (b & 0x80)
            continue;
        // Five bytes can carry 35 bits, so the width has to be checked separately. A key of 0x12
        // splits into field 2 and wire type 2.
        if (key > 0xffffffffu)
            return ProtoWire::Refused;
        field = quint32(key >> 3);
        wireType = int(key & 7);
        if (field == 0 || wireType > ProtoWire::Fixed32)
            return ProtoWire::Refused;
        return ProtoWire::Complete;
    }
    return ProtoWire::Refused;
}

Status skipFixed(qsizetype size, qsizetype &pos, qsizetype width)
{
    // Compares what is left instead of adding to pos, so the test cannot overflow.
    if (size - pos < width)
        return ProtoWire::Truncated;
    pos += width;
    return ProtoWire::Complete;
}

// Reads the value of one field whose key was just read. A group is skipped up to its
// matching end, nested groups included; an end that closes another field refuses.
Status readValue(const QByteArray &message, qsizetype &pos, ProtoField &f)
{
    const auto *data = reinterpret_cast<const uchar *>(message.constData());
    const qsizetype n = message.size();
    switch (f.wireType) {
    case ProtoWire::Varint: {
        quint64 v = 0;
        if (!readVarint(data, n, pos, v))
            return ProtoWire::Truncated;
        // The cast brings back negative numbers: the ten-byte varint that encodeInt64 writes for
        // -1 reads as -1 again.
        f.varint = qint64(v);
        return ProtoWire::Complete;
    }
    case ProtoWire::Fixed64:
        if (n - pos < 8)
            return ProtoWire::Truncated;
        // The value is little-endian, so the bytes are taken from the last to the first. Eight
        // shifts push out whatever fixed64 held before.
        for (int i = 7; i >= 0; --i)
            f.fixed64 = (f.fixed64 << 8) | data[pos + i];
        pos += 8;
        return ProtoWire::Complete;
    case ProtoWire::LengthDelimited: {
        quint64 len = 0;
        // Compared as unsigned before touching the position, so a huge length can
        // neither overflow nor move pos backwards.
        if (!readVarint(data, n, pos, len) || len > quint64(std::numeric_limits<qint32>::max())
            || len > quint64(n - pos))
            return ProtoWire::Truncated;
        // A deep copy, so the field stays valid after the message is gone.
        f.bytes = QByteArray(message.constData() + pos, qsizetype(len));
        pos += qsizetype(len);
        return ProtoWire::Complete;
    }
    case ProtoWire::Fixed32:
        // The value is skipped, not stored. The field still enters the list with its number and
        // type, so hasField finds it.
        return skipFixed(n, pos, 4);
    case ProtoWire::StartGroup: {
        // Iterative, so deep nesting costs memory in proportion to the input only.
        std::vector<quint32> open{quint32(f.fieldNumber)};
        while (!open.empty()) {
            ProtoField inner;
            quint32 field = 0;
            Status s = readKey(data, n, pos, field, inner.wireType);
            if (s != ProtoWire::Complete)
                return s;
            if (inner.wireType == ProtoWire::StartGroup) {
                open.push_back(field);
                continue;
            }
            if (inner.wireType == ProtoWire::EndGroup) {
                // Groups must close in reverse order: after starts of 1 and 2, an end of 1 is
                // refused because 2 is still open.
                if (field != open.back())
                    return ProtoWire::Refused;
                open.pop_back();
                continue;
            }
            // Stepped over here to avoid the copy that readValue would make of bytes nobody reads.
            if (inner.wireType == ProtoWire::LengthDelimited) {
                quint64 len = 0;
                if (!readVarint(data, n, pos, len) || len > quint64(n - pos))
                    return ProtoWire::Truncated;
                pos += qsizetype(len);
                continue;
            }
            // Group starts and ends were dealt with above, so this call cannot recurse any deeper.
            s = readValue(message, pos, inner);
            if (s != ProtoWire::Complete)
                return s;
        }
        return ProtoWire::Complete;
    }
    default: // an end-group that no start opened
        return ProtoWire::Refused;
    }
}

// The first match wins when a field repeats, and one with another wire type is passed over. The
// pointer refers into the list, so it must not outlive it.
const ProtoField *firstOf(const QList<ProtoField> &fields, int field, int wireType)
{
    for (const ProtoField &f : fields) {
        if (f.fieldNumber == field && f.wireType == wireType)
            return &f;
    }
    return nullptr;
}

} // namespace

QByteArray ProtoWire::encodeVarint(quint64 value)
{
    QByteArray out;
    appendVarint(out, value);
    return out;
}

QByteArray ProtoWire::encodeKey(int field, int wireType)
{
    // Field 1 with wire type 2 gives (1 << 3) | 2, the single byte 0a.
    return encodeVarint((quint64(quint32(field)) << 3) | quint64(wireType & 7));
}

QByteArray ProtoWire::encodeBytes(int field, const QByteArray &data)
{
    QByteArray out = encodeKey(field, LengthDelimited);
    // The length counts bytes, which is why encodeString converts to UTF-8 before calling. "hi" in
    // field 1 becomes 0a 02 68 69.
    appendVarint(out, quint64(data.size()));
    out.append(data);
    return out;
}

QByteArray ProtoWire::encodeMessage(int field, const QByteArray &message)
{
    return encodeBytes(field, message);
}

QByteArray ProtoWire::encodeString(int field, const QString &text)
{
    return encodeBytes(field, text.toUtf8());
}

QByteArray ProtoWire::encodeInt64(int field, qint64 value)
{
    QByteArray out = encodeKey(field, Varint);
    // Negative values are sent as their unsigned 64-bit pattern and take ten bytes.
    appendVarint(out, quint64(value));
    return out;
}

QByteArray ProtoWire::encodeBool(int field, bool flag)
{
    QByteArray out = encodeKey(field, Varint);
    // False is written out as well, so the reader can tell it from an absent field.
    out.append(char(flag ? 1 : 0));
    return out;
}

QList<ProtoField> ProtoWire::parseFields(const QByteArray &message, ParseStatus *status)
{
    QList<ProtoField> fields;
    const auto *data = reinterpret_cast<const uchar *>(message.constData());
    const qsizetype n = message.size();
    qsizetype p = 0;
    ParseStatus result = Complete;
    while (p < n) {
        quint32 field = 0;
        int wireType = 0;
        result = readKey(data, n, p, field, wireType);
        if (result != Complete)
            break;
        ProtoField f;
        f.fieldNumber = qint32(field);
        f.wireType = wireType;
        result = readValue(message, p, f);
        if (result != Complete)
            break;
        // Groups are checked and consumed but not listed, so hasField does not report them.
        if (wireType != StartGroup)
            fields.append(std::move(f));
    }
    // A refused message yields no fields at all, while a truncated one keeps those read before the
    // cut. An empty message is Complete with an empty list.
    if (result == Refused)
        fields.clear();
    if (status)
        *status = result;
    return fields;
}

QByteArray ProtoWire::fieldBytes(const QList<ProtoField> &fields, int field)
{
    const ProtoField *f = firstOf(fields, field, LengthDelimited);
    // An absent field and an empty one look the same here; hasField tells them apart.
    return f ? f->bytes : QByteArray();
}

QString ProtoWire::fieldString(const QList<ProtoField> &fields, int field)
{
    return QString::fromUtf8(fieldBytes(fields, field));
}

qint64 ProtoWire::fieldInt(const QList<ProtoField> &fields, int field, qint64 defaultValue)
{
    // A field of this number with another wire type also gives the default.
    const ProtoField *f = firstOf(fields, field, Varint);
    return f ? f->varint : defaultValue;
}

quint64 ProtoWire::fieldFixed64(const QList<ProtoField> &fields, int field, quint64 defaultValue)
{
    const ProtoField *f = firstOf(fields, field, Fixed64);
    return f ? f->fixed64 : defaultValue;
}

bool ProtoWire::hasField(const QList<ProtoField> &fields, int field)
{
    for (const ProtoField &f : fields) {
        // Matches the number whatever the wire type, so it can be true where the typed lookups
        // find nothing.
        if (f.fieldNumber == field)
            return true;
    }
    return false;
}
