// Names as bytes: every byte string decodes to a text that encodes back to the very bytes,
// its display text holds no lone surrogate, and base64 of the bytes reads back to the name.
#include "FuzzInput.h"
#include "workspace/FileNameBytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput in(data, size);
    const QByteArray &bytes = in.bytes();
    const QString name = FileNameBytes::decode(bytes);
    FUZZ_CHECK(FileNameBytes::encode(name) == bytes);
    const QString shown = FileNameBytes::display(name);
    FUZZ_CHECK(!FileNameBytes::holdsRawBytes(shown));
    FUZZ_CHECK(shown.size() == name.size());
    bool ok = false;
    FUZZ_CHECK(FileNameBytes::fromBase64(QString::fromLatin1(bytes.toBase64()), &ok) == name && ok);
    // The input itself taken as base64 text is either that very spelling or refused.
    const QString text = QString::fromLatin1(bytes);
    const QString spelt = FileNameBytes::fromBase64(text, &ok);
    if (ok)
        FUZZ_CHECK(FileNameBytes::encode(spelt).toBase64() == bytes);
    return 0;
}
