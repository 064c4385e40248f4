// Streamed redaction: a text cut into pieces leaves exactly what its whole redaction gives.
// Input: a piece size, a first piece's size, then the text. In the text a byte 0x01 followed
// by a byte n repeats the character before it 64 * n more times (a byte n of 0x80 or more is read as UTF-8, so as U+FFFD mostly), so a short input reaches
// past what a stream holds back.
#include "FuzzInput.h"
#include "settings/PrefRuntime.h"
#include "tools/ToolSecrets.h"

namespace {

QString expanded(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QChar(1) && i + 1 < text.size() && !out.isEmpty()) {
            const int times = 64 * int(text.at(i + 1).unicode() & 0xff);
            // The last character, a surrogate pair whole.
            const qsizetype width = out.size() >= 2 && out.back().isLowSurrogate() ? 2 : 1;
            const QString last = out.right(width);
            out += last.repeated(times);
            ++i;
            continue;
        }
        out += text.at(i);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static const qsizetype kSizes[] = {1, 2, 3, 4, 5, 7, 13, 64, 97, 700, 4096, 8192, 8193};
    const qsizetype piece = kSizes[data[0] % std::size(kSizes)];
    const qsizetype first = data[1] % (piece + 1);
    const QString text = expanded(FuzzInput(data + 2, size - 2).text());
    if (text.size() > 64 * 1024)
        return 0;
    // Pieces end between characters, as a stream's decoder cuts them.
    const auto cut = [&text](qsizetype at) {
        return at > 0 && at < text.size() && text.at(at).isLowSurrogate() ? at + 1 : at;
    };
    StreamRedactor redactor;
    qsizetype at = cut(std::min(first, text.size()));
    QString out = redactor.take(text.left(at));
    while (at < text.size()) {
        const qsizetype next = cut(std::min(at + piece, text.size()));
        out += redactor.take(text.mid(at, next - at));
        at = next;
    }
    out += redactor.finish();
    FUZZ_CHECK(out == PrefRuntime::redactSecrets(text));
    return 0;
}
