#include "terminal/AnsiTextHelper.h"

namespace {

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

int sequenceLength(char lead)
{
    const auto b = static_cast<unsigned char>(lead);
    if ((b & 0xE0) == 0xC0)
        return 2;
    if ((b & 0xF0) == 0xE0)
        return 3;
    if ((b & 0xF8) == 0xF0)
        return 4;
    return 1;
}

} // namespace

qsizetype AnsiTextHelper::completeUtf8Length(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    if (size == 0)
        return 0;
    qsizetype p = size - 1;
    int steps = 0;
    while (isContinuation(bytes.at(p)) && steps < 4) {
        if (p == 0)
            return 0; // only continuation bytes: wait for more
        --p;
        ++steps;
    }
    return size - p >= sequenceLength(bytes.at(p)) ? size : p;
}
