/*
 * Shrinks the allocation inward to 2 MiB boundaries, so neighbouring memory is not advised, and
 * skips buffers holding no whole huge page.
 */
#include "core/HugePages.h"

#include <sys/mman.h>

void HugePages::advise(const QByteArray &buffer)
{
    constexpr quintptr kHuge = quintptr(2) << 20;
    const quintptr start = quintptr(buffer.constData());
    // Rounds up while the end rounds down: an allocation spanning 3 to 9 MiB is advised from 4 to
    // 8.
    const quintptr begin = (start + kHuge - 1) & ~(kHuge - 1);
    const quintptr end = (start + quintptr(buffer.capacity())) & ~(kHuge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), size_t(end - begin), MADV_HUGEPAGE);
}
