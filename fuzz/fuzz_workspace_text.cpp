// Workspace text decoding: file bytes to editable text.
#include "FuzzInput.h"
#include "tools/edit/StrReplaceEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput in(data, size);
    QString error;
    const QString text = StrReplaceEngine::decodeUtf8WorkspaceBytes(in.bytes(), &error);
    if (!error.isEmpty()) {
        FUZZ_CHECK(text.isEmpty());
    } else {
        // Accepted bytes are UTF-8 and come back whole, without the BOM.
        QByteArray expected = in.bytes();
        if (expected.startsWith("\xef\xbb\xbf"))
            expected.remove(0, 3);
        FUZZ_CHECK(text.toUtf8() == expected);
    }
    StrReplaceEngine::hasNonUtf8Bom(in.bytes());
    StrReplaceEngine::stripUtf8Bom(in.text());
    return 0;
}
