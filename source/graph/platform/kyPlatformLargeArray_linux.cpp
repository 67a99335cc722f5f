// Huge pages through madvise: MADV_HUGEPAGE asks that the range be backed by
// transparent huge pages (honoured where the system's setting is "madvise"
// or "always"). It may fail; the answer is not needed.
#include "platform/kyPlatformLargeArray.h"

#include <cstdint>
#include <sys/mman.h>

void kyPlatformPrepareLargeArray(void* data, std::size_t size)
{
    const std::uintptr_t hugePage = std::uintptr_t(1) << 21;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = (begin + size) & ~(hugePage - 1);
    if (!data || last <= first)
        return;
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}
