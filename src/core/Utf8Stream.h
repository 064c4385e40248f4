#pragma once

#include <QByteArray>
#include <QString>

// UTF-8 byte streams that arrive in arbitrary pieces (a child's output, a terminal's bytes):
// how much of a piece holds whole sequences, and decoding with the unfinished tail kept for
// the next piece. Pure functions.
class Utf8Stream
{
public:
    Utf8Stream() = delete;

    // Decodes the whole UTF-8 sequences of *pending + chunk and keeps an unfinished tail in
    // *pending; a null pending decodes the chunk on its own.
    static QString decodeIncremental(QByteArray *pending, const QByteArray &chunk);
    // The length of the leading bytes of `bytes` that hold only whole sequences.
    static qsizetype completeLength(const QByteArray &bytes);
};
