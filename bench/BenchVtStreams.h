#pragma once

// Terminal output streams shared by the benchmarks that feed a terminal screen or view: a
// fixed generator, an SGR-heavy build log, and the cut into 64 KiB chunks.

#include <QByteArray>
#include <QList>

#include <algorithm>

namespace BenchVtStreams {

constexpr qsizetype kChunk = 64 * 1024;

// A small fixed generator, so every run sees the same bytes.
struct Lcg
{
    quint64 state = 0x2545F4914F6CDD1DULL;
    quint32 next(quint32 bound)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return quint32(state >> 33) % bound;
    }
};

inline QByteArray buildLog(qsizetype size)
{
    Lcg rng;
    QByteArray out;
    out.reserve(size + 512);
    for (int i = 0; out.size() < size; ++i) {
        const int percent = i % 101;
        out += "\x1b[1;32m[" + QByteArray::number(percent).rightJustified(3) + "%]\x1b[0m ";
        switch (rng.next(4)) {
        case 0:
            out += "\x1b[32mBuilding CXX object\x1b[39m src/module" + QByteArray::number(rng.next(40))
                + "/file" + QByteArray::number(i) + ".cpp.o";
            break;
        case 1:
            out += "\x1b[38;5;" + QByteArray::number(rng.next(256)) + "mLinking\x1b[0m \x1b[1mlibcore"
                + QByteArray::number(rng.next(9)) + ".a\x1b[22m";
            break;
        case 2:
            out += "\x1b[38;2;" + QByteArray::number(rng.next(256)) + ";" + QByteArray::number(rng.next(256))
                + ";" + QByteArray::number(rng.next(256)) + "mwarning:\x1b[0m unused variable \x1b[4m'x"
                + QByteArray::number(i) + "'\x1b[24m [-Wunused]";
            break;
        default:
            out += "\x1b[9" + QByteArray::number(rng.next(8)) + ";4" + QByteArray::number(rng.next(8))
                + "mnote\x1b[49m:\x1b[39m in expansion of macro \x1b[1;4;35mCHECK\x1b[0m";
            break;
        }
        out += "\r\n";
    }
    return out;
}

// About 64 KiB each, cut between characters: the peer's decoder in this version garbles a
// character cut between two writes, while ours carries the cut bytes over.
inline QList<QByteArray> chunksOf(const QByteArray &stream)
{
    QList<QByteArray> out;
    for (qsizetype pos = 0; pos < stream.size();) {
        qsizetype end = std::min(stream.size(), pos + kChunk);
        while (end < stream.size() && end > pos + 1 && (uchar(stream.at(end)) & 0xC0) == 0x80)
            --end;
        out.append(stream.mid(pos, end - pos));
        pos = end;
    }
    return out;
}

} // namespace BenchVtStreams
