// The apply-patch engine: "patch text \0 current file text".
#include "FuzzInput.h"
#include "tools/edit/ApplyPatchEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QString> in = FuzzInput(data, size).texts(2);
    const ApplyPatchEngine::Result r = ApplyPatchEngine::apply(in.at(0), in.at(1));
    if (!r.ok)
        FUZZ_CHECK(r.newText.isEmpty() && !r.message.isEmpty());
    ApplyPatchEngine::extractPath(in.at(0));
    return 0;
}
