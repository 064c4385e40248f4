// The string-replace engine: "flags \0 file text \0 old string \0 new string", where
// the first byte of flags picks replace-all and the second an expected count.
#include "FuzzInput.h"
#include "tools/edit/StrReplaceEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> in = FuzzInput(data, size).pieces(4);
    const QByteArray &flags = in.at(0);
    const bool replaceAll = !flags.isEmpty() && (flags.at(0) & 1);
    const int expected = flags.size() > 1 ? int(uchar(flags.at(1)) % 8) - 1 : -1;
    const QString content = QString::fromUtf8(in.at(1));
    const QString oldString = QString::fromUtf8(in.at(2));
    const QString newString = QString::fromUtf8(in.at(3));
    const StrReplaceEngine::Outcome o
        = StrReplaceEngine::apply(content, oldString, newString, replaceAll, expected);
    if (o.status == StrReplaceEngine::Outcome::Status::Applied)
        FUZZ_CHECK(o.replacements >= 1);
    StrReplaceEngine::stripCopiedLineNumberPrefixes(content);
    return 0;
}
