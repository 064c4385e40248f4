#include "model/ProtoWire.h"

#include <limits>

namespace {

// Appends value as base-128 groups, least significant first.
void appendVarint(QByteArray &out, quint64 value)
{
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
    return encodeVarint((quint64(quint32(field)) << 3) | quint64(wireType & 7));
}

QByteArray ProtoWire::encodeBytes(int field, const QByteArray &data)
{
    QByteArray out = encodeKey(field, LengthDelimited);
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
    appendVarint(out, value < 0 ? 0 : quint64(value));
    return out;
}

QByteArray ProtoWire::encodeBool(int field, bool flag)
{
    QByteArray out = encodeKey(field, Varint);
    out.append(char(flag ? 1 : 0));
    return out;
}

QList<ProtoField> ProtoWire::parseFields(const QByteArray &message)
{
    QList<ProtoField> fields;
    const auto *data = reinterpret_cast<const uchar *>(message.constData());
    const qsizetype n = message.size();
    qsizetype p = 0;
    while (p < n) {
        quint64 key = 0;
        if (!readVarint(data, n, p, key))
            break;
        ProtoField f;
        f.fieldNumber = qint32(quint32(key >> 3));
        f.wireType = int(key & 7);
        bool ok = true;
        switch (f.wireType) {
        case Varint: {
            quint64 v = 0;
            ok = readVarint(data, n, p, v);
            f.varint = qint64(v);
            break;
        }
        case Fixed64:
            if (quint64(n - p) < 8) {
                ok = false;
                break;
            }
            for (int i = 7; i >= 0; --i)
                f.fixed64 = (f.fixed64 << 8) | data[p + i];
            p += 8;
            break;
        case LengthDelimited: {
            quint64 len = 0;
            // Compared as unsigned before touching the position, so a huge length
            // can neither overflow nor move p backwards.
            ok = readVarint(data, n, p, len) && len <= quint64(std::numeric_limits<qint32>::max())
                && len <= quint64(n - p);
            if (ok) {
                f.bytes = QByteArray(message.constData() + p, qsizetype(len));
                p += qsizetype(len);
            }
            break;
        }
        case Fixed32:
            if (quint64(n - p) < 4) {
                ok = false;
                break;
            }
            p += 4;
            break;
        default: // groups and undefined wire types
            ok = false;
            break;
        }
        if (!ok)
            break;
        fields.append(std::move(f));
    }
    return fields;
}

QByteArray ProtoWire::fieldBytes(const QList<ProtoField> &fields, int field)
{
    const ProtoField *f = firstOf(fields, field, LengthDelimited);
    return f ? f->bytes : QByteArray();
}

QString ProtoWire::fieldString(const QList<ProtoField> &fields, int field)
{
    return QString::fromUtf8(fieldBytes(fields, field));
}

qint64 ProtoWire::fieldInt(const QList<ProtoField> &fields, int field, qint64 defaultValue)
{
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
        if (f.fieldNumber == field)
            return true;
    }
    return false;
}
