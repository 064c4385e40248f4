#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One field of a protobuf message as ProtoWire::parseFields found it.
struct ProtoField
{
    qint32 fieldNumber = 0; // 1 .. 2^29 - 1
    qint32 wireType = 0; // 0 varint, 1 fixed64, 2 length-delimited, 5 fixed32
    QByteArray bytes; // wire type 2 only
    qint64 varint = 0; // wire type 0 only, all 64 bits as read
    quint64 fixed64 = 0; // wire type 1 only, little-endian

    friend bool operator==(const ProtoField &, const ProtoField &) = default;
};

// Protobuf wire encoding without a schema. Each encoder returns exactly one field
// (or one bare varint); callers concatenate the pieces in the order they choose.
// The reader splits a message into a flat field list. Groups are skipped whole, as
// protobuf skips them; a truncated tail is dropped; a key protobuf would not accept
// (field number 0 or above 2^29 - 1, wire type 6 or 7, an end-group without its
// start) refuses the whole message.
class ProtoWire
{
public:
    enum WireType {
        Varint = 0,
        Fixed64 = 1,
        LengthDelimited = 2,
        StartGroup = 3,
        EndGroup = 4,
        Fixed32 = 5
    };
    enum ParseStatus {
        Complete, // every byte was read
        Truncated, // the fields before the cut are returned
        Refused // an invalid key: no fields are returned
    };
    static constexpr qint32 kMaxFieldNumber = (1 << 29) - 1;

    static QByteArray encodeVarint(quint64 value);
    static QByteArray encodeKey(int field, int wireType);
    static QByteArray encodeBytes(int field, const QByteArray &data);
    static QByteArray encodeMessage(int field, const QByteArray &message);
    static QByteArray encodeString(int field, const QString &text);
    // A negative value takes ten bytes (two's complement), as protobuf's int64.
    static QByteArray encodeInt64(int field, qint64 value);
    static QByteArray encodeBool(int field, bool flag);

    static QList<ProtoField> parseFields(const QByteArray &message,
                                         ParseStatus *status = nullptr);

    // Accessors take the first occurrence with the field number and the accessor's
    // wire type; occurrences of another wire type are passed over.
    static QByteArray fieldBytes(const QList<ProtoField> &fields, int field);
    static QString fieldString(const QList<ProtoField> &fields, int field);
    static qint64 fieldInt(const QList<ProtoField> &fields, int field, qint64 defaultValue);
    static quint64 fieldFixed64(const QList<ProtoField> &fields, int field,
                                quint64 defaultValue);
    // Any wire type counts.
    static bool hasField(const QList<ProtoField> &fields, int field);
};
