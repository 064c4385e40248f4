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
        // Accepted bytes are UTF-8 and come back whole, without the BOM; a second BOM
        // right after the first goes too.
        QByteArray expected = in.bytes();
        for (int i = 0; i < 2 && expected.startsWith("\xef\xbb\xbf"); ++i)
            expected.remove(0, 3);
        FUZZ_CHECK(text.toUtf8() == expected);
    }
    StrReplaceEngine::hasNonUtf8Bom(in.bytes());
    StrReplaceEngine::stripUtf8Bom(in.text());
    return 0;
}
