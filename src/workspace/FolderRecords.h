#pragma once

#include <dirent.h>

// A folder's records read straight into one buffer per thread: no stream object, and no
// calls to ask the descriptor's flags for each folder.
class FolderRecords
{
public:
    FolderRecords() = delete;

    // Hands every record of the folder open as `fd` (the dot entries too) to `take` as its
    // NUL-terminated name and its type (DT_UNKNOWN where the file system gives none). False
    // when reading stopped on an error; what was read before has been handed over.
    template<typename Take>
    static bool read(int fd, Take &&take)
    {
        char *const buffer = threadBuffer();
        for (;;) {
            const long filled = fill(fd, buffer);
            if (filled <= 0)
                return filled == 0;
            for (long offset = 0; offset < filled;) {
                const auto *record = reinterpret_cast<const struct dirent64 *>(buffer + offset);
                offset += record->d_reclen;
                take(static_cast<const char *>(record->d_name), record->d_type);
            }
        }
    }

private:
    static char *threadBuffer();
    // The next records into `buffer`: their size, 0 at the end, or -errno.
    static long fill(int fd, char *buffer);
};
