/*
 * Implements the allocation entry points, the aligned blocks, the class operators and the
 * bit-comparison functions. Plain requests go through allocateBlock and releaseBlock, while a
 * request with a text turns tracking on and records its block itself. The zeroing, throwing and
 * aligned forms are built on ky_malloc, so their blocks end in ky_free; aligned ones get there
 * through ky_free_aligned, which first finds the start of the underlying block. The memory
 * functions call through a table of pointers that kyInstallMemoryFunctions sets.
 */
#include "kyMemory.h"

#include "implementation/kyMemoryFunctions.h"
#include "implementation/kyMemoryTracking.h"
#include "kyMemoryControl.h"
#include "platform/kyPlatformLargeArray.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// While this is null, rawAllocate and rawRelease use the C runtime. Both look at it on each call,
// so a block must be released under the same manager that allocated it.
kyMemoryManagerInterface* kyMemoryControl::s_currentMemoryManager = nullptr;

// ---------------------------------------------------------------------------
// Plain allocation. The untracked path is the allocation plus one flag test
// (kyMemoryTracking.h); everything else about tracking lives in
// kyMemoryControl.cpp.

void* ky_malloc(unsigned long long size)
{
    return kyMemoryImplementation::allocateBlock(size);
}

void ky_free(void* p)
{
    kyMemoryImplementation::releaseBlock(p);
}

void* ky_calloc(unsigned long long size)
{
    void* p = ky_malloc(size);
    if (p && size)
        std::memset(p, 0, static_cast<std::size_t>(size));
    return p;
}

void* ky_malloc(unsigned long long size, const char* text)
{
    if (!text)
        return ky_malloc(size);
    // Tracking is switched on before the block is recorded and stays on, so later plain
    // allocations are tracked too. trackAllocation ignores a null block, so a failed request
    // leaves no entry.
    kyMemoryImplementation::switchTrackingOn();
    void* p = kyMemoryImplementation::rawAllocate(size);
    kyMemoryImplementation::trackAllocation(p, size, text);
    return p;
}

void* ky_calloc(unsigned long long size, const char* text)
{
    // Larger sizes would wrap to 0 in the rounding below and yield a tiny block instead of a
    // failure.
    if (size > ~0ull - 3)
        return nullptr;
    // Adding 3 and clearing the two low bits turns 5 into 8 and leaves 8 as it is.
    unsigned long long rounded = (size + 3) & ~3ull;
    void* p = ky_malloc(rounded, text);
    if (p && rounded)
        std::memset(p, 0, static_cast<std::size_t>(rounded));
    return p;
}

void* ky_new(unsigned long long size)
{
    void* p = ky_malloc(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* ky_new(unsigned long long size, const char* text)
{
    void* p = ky_malloc(size, text);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void ky_delete(void* p)
{
    ky_free(p);
}

// ---------------------------------------------------------------------------
// Aligned blocks: two 32-bit words below the returned address hold the
// alignment (at -8) and the distance back to the ky_malloc block (at -4).

namespace {

// Copied bytewise because the header need not be aligned itself: with an alignment of 1 or 2 the
// words can start at an odd or merely even address.
void writeHeader(unsigned char* aligned, unsigned int alignment, unsigned int distance)
{
    std::memcpy(aligned - 8, &alignment, 4);
    std::memcpy(aligned - 4, &distance, 4);
}

void* allocateAligned(unsigned long long size, unsigned int alignment, const char* text)
{
    // Reject alignments that are not powers of two and sizes whose padded
    // request would wrap around.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    if (size > ~0ull - alignment - 8)
        return nullptr;
    // The padding covers the 8 header bytes and the largest possible step up to the boundary,
    // which is the alignment itself.
    unsigned char* block = static_cast<unsigned char*>(ky_malloc(size + alignment + 8, text));
    if (!block)
        return nullptr;
    std::uintptr_t c = reinterpret_cast<std::uintptr_t>(block) + 8;
    // Steps up by at least 1 and at most alignment bytes, even when c is already aligned. For a
    // block at 0x1000 and alignment 16, c is 0x1008 and a becomes 0x1010, a distance of 16.
    std::uintptr_t a = c + alignment - (c & (alignment - 1));
    unsigned char* aligned = reinterpret_cast<unsigned char*>(a);
    writeHeader(aligned, alignment, static_cast<unsigned int>(aligned - block));
    return aligned;
}

// The fixed 16-byte form behind the class operators. It throws rather than returning null, as a
// throwing operator new must.
void* allocateQuadWord(std::size_t size, const char* text)
{
    if (size > SIZE_MAX - 24)
        throw std::bad_alloc();
    unsigned char* block = static_cast<unsigned char*>(ky_malloc(size + 24ull, text));
    if (!block)
        throw std::bad_alloc();
    // Lands 9 to 24 bytes above the block, so the header fits below and 24 bytes of padding
    // suffice. A block at 0x1000 gives 0x1010, and one at 0x1008 gives 0x1020, the full 24.
    std::uintptr_t a = ((reinterpret_cast<std::uintptr_t>(block) + 8) & ~static_cast<std::uintptr_t>(15)) + 16;
    unsigned char* aligned = reinterpret_cast<unsigned char*>(a);
    writeHeader(aligned, 16, static_cast<unsigned int>(aligned - block));
    return aligned;
}

} // namespace

void* ky_malloc_aligned(unsigned long long size, unsigned int alignment)
{
    return allocateAligned(size, alignment, nullptr);
}

void* ky_malloc_aligned(unsigned long long size, unsigned int alignment, const char* text)
{
    return allocateAligned(size, alignment, text);
}

void ky_free_aligned(void* p)
{
    // Without this test a null pointer would have its header read from below address 0.
    if (!p)
        return;
    unsigned int distance;
    std::memcpy(&distance, static_cast<unsigned char*>(p) - 4, 4);
    ky_free(static_cast<unsigned char*>(p) - distance);
}

// Valid only for a non-null address from the aligned allocators, since it reads their header
// unchecked. Objects of kyQuadWordAlignedMemory report 16.
unsigned int ky_get_alignment(void* p)
{
    unsigned int alignment;
    std::memcpy(&alignment, static_cast<unsigned char*>(p) - 8, 4);
    return alignment;
}

// ---------------------------------------------------------------------------
// Class allocators

void* kySharedMemory::operator new(std::size_t size) { return ky_new(size); }
void* kySharedMemory::operator new[](std::size_t size) { return ky_new(size); }
void* kySharedMemory::operator new(std::size_t size, const char* text) { return ky_new(size, text); }
void* kySharedMemory::operator new[](std::size_t size, const char* text) { return ky_new(size, text); }
void kySharedMemory::operator delete(void* p) noexcept { ky_free(p); }
void kySharedMemory::operator delete[](void* p) noexcept { ky_free(p); }
// The language calls this form when a constructor throws after new with a text; an ordinary delete
// expression uses the one without.
void kySharedMemory::operator delete(void* p, const char*) noexcept { ky_free(p); }
void kySharedMemory::operator delete[](void* p, const char*) noexcept { ky_free(p); }

void* kyQuadWordAlignedMemory::operator new(std::size_t size) { return allocateQuadWord(size, nullptr); }
void* kyQuadWordAlignedMemory::operator new[](std::size_t size) { return allocateQuadWord(size, nullptr); }
void* kyQuadWordAlignedMemory::operator new(std::size_t size, const char* text) { return allocateQuadWord(size, text); }
void* kyQuadWordAlignedMemory::operator new[](std::size_t size, const char* text) { return allocateQuadWord(size, text); }
// These addresses lie inside their block, not at its start, so they must go through
// ky_free_aligned; ky_free would receive an address that was never allocated.
void kyQuadWordAlignedMemory::operator delete(void* p) noexcept { ky_free_aligned(p); }
void kyQuadWordAlignedMemory::operator delete[](void* p) noexcept { ky_free_aligned(p); }
void kyQuadWordAlignedMemory::operator delete(void* p, const char*) noexcept { ky_free_aligned(p); }
void kyQuadWordAlignedMemory::operator delete[](void* p, const char*) noexcept { ky_free_aligned(p); }

// ---------------------------------------------------------------------------
// Processor-dispatched memory functions

namespace {

void memSetPlain(unsigned char* data, unsigned int count, unsigned char value)
{
    std::memset(data, value, count);
}

// Counts the differing bits of each word without a special instruction, by adding neighbouring
// groups of bits in parallel. The result is exact while fewer than 2^32 bits differ.
unsigned int bitCompare32Portable(unsigned int* a, unsigned int* b, unsigned int count)
{
    unsigned int total = 0;
    for (unsigned int i = 0; i < count; ++i) {
        unsigned int x = a[i] ^ b[i];
        // Each pair of bits now holds its own count, then each group of 4, then each byte. A low
        // byte of 0xFF goes through 0xAA and 0x44 to 0x08.
        x = x - ((x >> 1) & 0x55555555u);
        x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
        x = (x + (x >> 4)) & 0x0F0F0F0Fu;
        // The multiplication sums the four byte counts into the top byte; the sum is at most 32,
        // so it cannot overflow there.
        total += (x * 0x01010101u) >> 24;
    }
    return total;
}

unsigned long long bitCompare64Portable(unsigned long long* a, unsigned long long* b, unsigned long long count)
{
    unsigned long long total = 0;
    for (unsigned long long i = 0; i < count; ++i) {
        unsigned long long x = a[i] ^ b[i];
        x = x - ((x >> 1) & 0x5555555555555555ull);
        x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        // The same with eight bytes: the top byte receives at most 64.
        total += (x * 0x0101010101010101ull) >> 56;
    }
    return total;
}

// The attribute lets the compiler use the popcnt instruction in this function whatever the build's
// target. It may therefore run only on a processor that has the instruction, which is why it is
// reached through the table.
__attribute__((target("popcnt"))) unsigned int bitCompare32Popcnt(unsigned int* a, unsigned int* b,
                                                                  unsigned int count)
{
    unsigned int total = 0;
    for (unsigned int i = 0; i < count; ++i)
        total += static_cast<unsigned int>(__builtin_popcount(a[i] ^ b[i]));
    return total;
}

__attribute__((target("popcnt"))) unsigned long long bitCompare64Popcnt(unsigned long long* a,
                                                                        unsigned long long* b,
                                                                        unsigned long long count)
{
    unsigned long long total = 0;
    for (unsigned long long i = 0; i < count; ++i)
        total += static_cast<unsigned long long>(__builtin_popcountll(a[i] ^ b[i]));
    return total;
}

/// The dispatch table, constant-initialised to the portable forms so that it
/// is valid even before the start-up code has chosen the implementations
/// (kyInstallMemoryFunctions).
struct MemoryFunctions
{
    void (*memSet)(unsigned char*, unsigned int, unsigned char) = memSetPlain;
    unsigned int (*bitCompare32)(unsigned int*, unsigned int*, unsigned int) = bitCompare32Portable;
    unsigned long long (*bitCompare64)(unsigned long long*, unsigned long long*,
                                       unsigned long long) = bitCompare64Portable;
};

// Constant initialisation also means that no start-up constructor can run later and overwrite the
// installed choice.
constinit MemoryFunctions s_memoryFunctions;

} // namespace

// Pass true only if the processor supports popcnt. The pointers are plain variables, so this must
// finish before other threads call the functions below.
void kyInstallMemoryFunctions(bool usePopulationCount)
{
    s_memoryFunctions.memSet = memSetPlain;
    s_memoryFunctions.bitCompare32 = usePopulationCount ? bitCompare32Popcnt : bitCompare32Portable;
    s_memoryFunctions.bitCompare64 = usePopulationCount ? bitCompare64Popcnt : bitCompare64Portable;
}

void kyMemSet(unsigned char* data, unsigned int count, unsigned char value)
{
    s_memoryFunctions.memSet(data, count, value);
}

unsigned int kyMemBitCompare(unsigned int* a, unsigned int* b, unsigned int count)
{
    return s_memoryFunctions.bitCompare32(a, b, count);
}

unsigned long long kyMemBitCompare(unsigned long long* a, unsigned long long* b, unsigned long long count)
{
    return s_memoryFunctions.bitCompare64(a, b, count);
}

namespace kyMemoryImplementation {
/// For tests: the portable counters, whatever the processor.
KYBASE_EXPORT unsigned int bitCompare32Portable(unsigned int* a, unsigned int* b, unsigned int count)
{
    // The leading :: selects the file's own function; without it the wrapper would call itself
    // without end.
    return ::bitCompare32Portable(a, b, count);
}
KYBASE_EXPORT unsigned long long bitCompare64Portable(unsigned long long* a, unsigned long long* b,
                                                      unsigned long long count)
{
    return ::bitCompare64Portable(a, b, count);
}
} // namespace kyMemoryImplementation

void kyPrepareLargeArray(void* data, std::size_t size, bool populate)
{
    kyPlatformPrepareLargeArray(data, size, populate);
}
