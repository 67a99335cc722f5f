#include "kyPlatformAlignedBlock.h"

#include <cstdlib>

void* kyPlatformAllocateAlignedBlock(std::size_t size, std::size_t alignment)
{
    // posix_memalign takes any size; the heap serves the request from its
    // arenas when size and alignment together stay below its mapping threshold.
    void* block = nullptr;
    return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}
