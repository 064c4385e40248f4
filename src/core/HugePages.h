#pragma once

#include <QByteArray>

// Large buffers of fresh memory offered to the kernel to back with huge pages. Where a page
// fault is dear (virtual machines), faulting megabytes in a few kilobytes at a time costs more
// than filling them. Only a hint: the bytes and their meaning are the same either way.
// Stateless; callable from any thread.
class HugePages
{
public:
    HugePages() = delete;

    // Advises the whole huge pages inside `buffer`'s allocation (its capacity, not its size).
    static void advise(const QByteArray &buffer);
};
