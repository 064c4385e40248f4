// The protobuf wire reader on arbitrary bytes.
#include "FuzzInput.h"
#include "model/ProtoWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput in(data, size);
    ProtoWire::ParseStatus status = ProtoWire::Complete;
    const QList<ProtoField> fields = ProtoWire::parseFields(in.bytes(), &status);
    if (status == ProtoWire::Refused)
        FUZZ_CHECK(fields.isEmpty());
    qsizetype payload = 0;
    for (const ProtoField &f : fields) {
        FUZZ_CHECK(f.fieldNumber >= 1 && f.fieldNumber <= ProtoWire::kMaxFieldNumber);
        FUZZ_CHECK(f.wireType != ProtoWire::StartGroup && f.wireType != ProtoWire::EndGroup);
        payload += f.bytes.size();
        // One level down, as the codec reads embedded messages.
        if (f.wireType == ProtoWire::LengthDelimited)
            ProtoWire::parseFields(f.bytes);
    }
    FUZZ_CHECK(payload <= in.bytes().size());
    // Whatever was read encodes again to the same field list.
    if (status == ProtoWire::Complete) {
        QByteArray again;
        for (const ProtoField &f : fields) {
            switch (f.wireType) {
            case ProtoWire::Varint:
                again += ProtoWire::encodeKey(f.fieldNumber, f.wireType)
                    + ProtoWire::encodeVarint(quint64(f.varint));
                break;
            case ProtoWire::LengthDelimited:
                again += ProtoWire::encodeBytes(f.fieldNumber, f.bytes);
                break;
            case ProtoWire::Fixed64:
                again += ProtoWire::encodeKey(f.fieldNumber, f.wireType);
                for (int i = 0; i < 8; ++i)
                    again += char((f.fixed64 >> (8 * i)) & 0xff);
                break;
            default:
                again += ProtoWire::encodeKey(f.fieldNumber, f.wireType) + QByteArray(4, '\0');
                break;
            }
        }
        FUZZ_CHECK(ProtoWire::parseFields(again) == fields);
    }
    return 0;
}
