// Huge pages through madvise (MADV_HUGEPAGE, honoured where transparent huge
// pages are set to "madvise" or "always"); a refusal changes nothing.
#include "platform/kyDbPlatformLargeArray.h"

#include <cstdint>
#include <sys/mman.h>

void kyDbPlatformPrepareLargeArray(void* data, std::size_t size)
{
    constexpr std::uintptr_t page = std::uintptr_t(1) << 21;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t low = (at + page - 1) & ~(page - 1), high = (at + size) & ~(page - 1);
    if (data && low < high)
        madvise(reinterpret_cast<void*>(low), high - low, MADV_HUGEPAGE);
}
