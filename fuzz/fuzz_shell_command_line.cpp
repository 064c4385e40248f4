// The shell command-line splitter.
#include "FuzzInput.h"
#include "core/ShellCommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const ShellCommandLine line = ShellCommandLine::parse(FuzzInput(data, size).text());
    if (line.isDisqualified())
        FUZZ_CHECK(line.commands().isEmpty());
    for (const QStringList &words : line.commands())
        FUZZ_CHECK(!words.isEmpty());
    return 0;
}
