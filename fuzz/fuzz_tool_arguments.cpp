// Tool-argument decoding: argument text as models send it, then the repairs the
// invocation pipeline makes for a few tools. "tool name \0 argument text".
#include "FuzzInput.h"
#include "tools/ToolArgumentNormalization.h"
#include "tools/ToolArguments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QString> in = FuzzInput(data, size).texts(2);
    QJsonObject args = ToolArguments::decodeJsonText(in.at(1));
    args = ToolArguments::unwrapNestedArguments(args);
    QJsonObject merged = args;
    ToolArguments::mergeMissingKeys(&merged, ToolArguments::decodeJsonText(in.at(0)));
    for (const char *tool : {"fs.read", "fs.apply_patch", "fs.replace_text", "fs.glob",
                             "terminal.execute", "search.grep"})
        normalizeToolArguments(QString::fromLatin1(tool), args);
    normalizeToolArguments(in.at(0), args);
    return 0;
}
