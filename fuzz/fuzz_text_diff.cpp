// The line diff: "old text \0 new text"; the counts read back from the diff.
#include "FuzzInput.h"
#include "workspace/TextDiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QString> in = FuzzInput(data, size).texts(2);
    const QString diff = TextDiff::unified(QStringLiteral("a.txt"), in.at(0), in.at(1));
    FUZZ_CHECK(!diff.isEmpty());
    FUZZ_CHECK(TextDiff::addedLines(diff) >= 0 && TextDiff::removedLines(diff) >= 0);
    if (in.at(0) == in.at(1))
        FUZZ_CHECK(TextDiff::addedLines(diff) == 0 && TextDiff::removedLines(diff) == 0);
    TextDiff::addedLines(in.at(0));
    TextDiff::removedLines(in.at(1));
    return 0;
}
