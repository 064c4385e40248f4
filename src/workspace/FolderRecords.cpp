/*
 * Fills one 64 KiB buffer per thread with raw getdents64 records. A nested read on the same thread
 * would overwrite the records its caller is still walking.
 */
#include "workspace/FolderRecords.h"

#include <cerrno>
#include <cstddef>
#include <memory>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr size_t kRecordBuffer = 64 * 1024;

} // namespace

char *FolderRecords::threadBuffer()
{
    thread_local std::unique_ptr<char[]> records;
    if (!records)
        records = std::make_unique<char[]>(kRecordBuffer);
    return records.get();
}

long FolderRecords::fill(int fd, char *buffer)
{
    for (;;) {
        const long filled = ::syscall(SYS_getdents64, fd, buffer, kRecordBuffer);
        if (filled >= 0)
            return filled;
        // A signal only repeats the call.
        if (errno != EINTR)
            return -errno;
    }
}
