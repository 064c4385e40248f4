// Connect envelopes and error bodies from arbitrary stream bytes.
#include "FuzzInput.h"
#include "model/ConnectFraming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput in(data, size);
    QByteArray buffer = in.bytes();
    // Each pop removes at least the 5-byte header, so this ends.
    for (int i = 0; i <= int(size / 5) + 1; ++i) {
        QByteArray payload;
        bool endStream = false;
        QString error;
        const qsizetype before = buffer.size();
        const qint64 popped = ConnectFraming::tryPop(buffer, &payload, &endStream, &error);
        if (popped <= 0) {
            FUZZ_CHECK(buffer.size() == before);
            break;
        }
        FUZZ_CHECK(buffer.size() == before - popped);
    }
    ConnectFraming::looksLikeHttpJson(in.bytes());
    ConnectFraming::httpJsonError(in.bytes());
    ConnectFraming::incompleteError(in.bytes());
    ConnectFraming::headerPreview(in.bytes());
    return 0;
}
