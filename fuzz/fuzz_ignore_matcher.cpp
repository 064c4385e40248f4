// The ignore matcher: "ignore file text \0 paths, one a line". A path ending in "/"
// is asked as a folder.
#include "FuzzInput.h"
#include "workspace/IgnoreMatcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QString> in = FuzzInput(data, size).texts(2);
    IgnoreMatcher matcher;
    matcher.addFileText(in.at(0), QString());
    IgnoreMatcher nested;
    nested.addFileText(in.at(0), QStringLiteral("sub"));
    int asked = 0;
    for (const QString &line : in.at(1).split(u'\n')) {
        if (++asked > 64)
            break;
        const bool folder = line.endsWith(u'/');
        const QString path = folder ? line.chopped(1) : line;
        matcher.ignores(path, folder);
        nested.ignores(QStringLiteral("sub/") + path, folder);
        if (folder)
            matcher.ignoresDirectory(path);
    }
    return 0;
}
