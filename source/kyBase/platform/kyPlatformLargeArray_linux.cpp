// Huge pages through madvise: MADV_HUGEPAGE asks that the range be backed by
// transparent huge pages (honoured where the system's setting is "madvise"
// or "always"), MADV_POPULATE_WRITE makes it present and writable in one call
// (Linux 5.14 and later). Either may fail; the answer is not needed.
#include "platform/kyPlatformLargeArray.h"

#include <cstdint>
#include <sys/mman.h>

namespace {

const std::uintptr_t kHugePage = std::uintptr_t(1) << 21;
#ifdef MADV_POPULATE_WRITE
const int kPopulateWrite = MADV_POPULATE_WRITE;
#else
// Older C library headers lack the name; the kernel's value.
const int kPopulateWrite = 23;
#endif

} // namespace

void kyPlatformPrepareLargeArray(void* data, std::size_t size, bool populate)
{
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
    if (!data || last <= first)
        return;
    void* range = reinterpret_cast<void*>(first);
    madvise(range, last - first, MADV_HUGEPAGE);
    if (populate)
        madvise(range, last - first, kPopulateWrite);
}
