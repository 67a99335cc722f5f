#ifndef KYPLATFORMALIGNEDBLOCK_H
#define KYPLATFORMALIGNEDBLOCK_H

#include <cstddef>

/// A block of the C heap of size bytes starting at a multiple of alignment (a
/// power of two, at least the size of a pointer), of any size; null when
/// there is no memory. Given back with std::free.
void* kyPlatformAllocateAlignedBlock(std::size_t size, std::size_t alignment);

#endif
