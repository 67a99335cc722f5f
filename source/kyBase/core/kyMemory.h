#ifndef KYMEMORY_H
#define KYMEMORY_H

#include "kyBaseExport.h"
#include "kyBaseFwd.h"

#include <cstddef>
#include <new>

/// The allocator entry points of the whole system. Reference-counted objects,
/// string buffers and raw blocks go through them, so that an application can
/// redirect every library's allocations to its own memory manager, and so that
/// allocation tracking has one place to hook in.
extern "C" {
KYBASE_EXPORT void* ky_malloc(unsigned long long size);
KYBASE_EXPORT void ky_free(void* p);
KYBASE_EXPORT void* ky_calloc(unsigned long long size);
}

/// Allocation with a description of the allocation site; a non-null text also
/// switches allocation tracking on. A null text makes it plain ky_malloc(size).
KYBASE_EXPORT void* ky_malloc(unsigned long long size, const char* text);
/// Rounds the size up to a multiple of 4 and zero-fills the block.
KYBASE_EXPORT void* ky_calloc(unsigned long long size, const char* text);
/// As ky_malloc, but throws std::bad_alloc instead of returning null.
KYBASE_EXPORT void* ky_new(unsigned long long size);
KYBASE_EXPORT void* ky_new(unsigned long long size, const char* text);
KYBASE_EXPORT void ky_delete(void* p);

/// The size from which kyPrepareLargeArray may help: one huge page.
constexpr std::size_t kyLargeArrayBytes = std::size_t(1) << 21;
/// Asks that the whole huge pages inside a freshly allocated block, not yet
/// written, be backed by huge pages when first touched (one page fault per
/// 2 MB instead of one per 4 KB); with populate (a block about to be written
/// whole) they are also made present in one call. Only a request: contents
/// and use are the same either way; blocks under kyLargeArrayBytes are left
/// alone.
KYBASE_EXPORT void kyPrepareLargeArray(void* data, std::size_t size, bool populate = false);

/// Blocks aligned to a power of two, with the alignment and the distance to the
/// underlying ky_malloc block stored in two 32-bit words below the address.
/// Returns null when the size arithmetic would overflow or memory is exhausted.
KYBASE_EXPORT void* ky_malloc_aligned(unsigned long long size, unsigned int alignment);
KYBASE_EXPORT void* ky_malloc_aligned(unsigned long long size, unsigned int alignment, const char* text);
KYBASE_EXPORT void ky_free_aligned(void* p);
KYBASE_EXPORT unsigned int ky_get_alignment(void* p);

/// An allocator an application installs with kyMemoryControl::setMemoryManager.
/// The library calls only allocate and release.
class KYBASE_EXPORT kyMemoryManagerInterface
{
public:
    virtual void* allocate(unsigned long long size) = 0;
    /// Resizes a block; kept for allocators that support it, never called by the library.
    virtual void* reallocate(void* p, unsigned long long size) = 0;
    virtual void release(void* p) = 0;

protected:
    ~kyMemoryManagerInterface() = default;
};

/// Empty base whose class operators put every derived object in the ky_malloc heap.
class KYBASE_EXPORT kySharedMemory
{
public:
    static void* operator new(std::size_t size);
    static void* operator new[](std::size_t size);
    static void* operator new(std::size_t size, const char* text);
    static void* operator new[](std::size_t size, const char* text);
    static void* operator new(std::size_t size, void* place) noexcept { (void)size; return place; }
    static void operator delete(void* p) noexcept;
    static void operator delete[](void* p) noexcept;
    static void operator delete(void* p, const char* text) noexcept;
    static void operator delete[](void* p, const char* text) noexcept;
    static void operator delete(void* p, void* place) noexcept { (void)p; (void)place; }
};

/// Empty base for objects that must start on a 16-byte boundary.
class KYBASE_EXPORT kyQuadWordAlignedMemory
{
public:
    static void* operator new(std::size_t size);
    static void* operator new[](std::size_t size);
    static void* operator new(std::size_t size, const char* text);
    static void* operator new[](std::size_t size, const char* text);
    static void* operator new(std::size_t size, void* place) noexcept { (void)size; return place; }
    static void operator delete(void* p) noexcept;
    static void operator delete[](void* p) noexcept;
    static void operator delete(void* p, const char* text) noexcept;
    static void operator delete[](void* p, const char* text) noexcept;
    static void operator delete(void* p, void* place) noexcept { (void)p; (void)place; }
};

/// Processor-dispatched memory functions; the implementations are chosen once
/// while the library loads (population count when the processor has it).
KYBASE_EXPORT void kyMemSet(unsigned char* data, unsigned int count, unsigned char value);
/// Number of bit positions in which the count words at a and b differ.
KYBASE_EXPORT unsigned int kyMemBitCompare(unsigned int* a, unsigned int* b, unsigned int count);
KYBASE_EXPORT unsigned long long kyMemBitCompare(unsigned long long* a, unsigned long long* b,
                                                 unsigned long long count);

/// Marks a function that reads the marker of an object that may already be
/// destroyed (a static at exit): the sanitizer's type check would flag the
/// destroyed object's cleared type pointer, which is what the marker is there
/// to catch.
#if defined(__GNUC__) || defined(__clang__)
#define KY_NO_SANITIZE_VPTR __attribute__((no_sanitize("vptr")))
#else
#define KY_NO_SANITIZE_VPTR
#endif

/// Marker that tells whether an object, typically a static, is alive: code that
/// runs during start-up or unload tests it before touching the object.
class KYBASE_EXPORT kyMemoryCheck
{
public:
    static constexpr unsigned int VALID = 0xabcd1234u;

    kyMemoryCheck() : m_marker(VALID) {}
    kyMemoryCheck(const kyMemoryCheck& other) : m_marker(other.m_marker) {}
    kyMemoryCheck& operator=(const kyMemoryCheck& other) { m_marker = other.m_marker; return *this; }
    virtual ~kyMemoryCheck();

    KY_NO_SANITIZE_VPTR bool isValidMemory() const { return m_marker == VALID; }

private:
    volatile unsigned int m_marker;
};

/// An object of T with a kyMemoryCheck base, for statics reached during start-up or unload.
template <class T>
class kyMemCheck : public T, public kyMemoryCheck
{
public:
    using T::T;
    kyMemCheck() = default;
};

/// Builds "File: %s  Line: %d  Ver: %s" in a ring of 300 texts, so the result
/// stays valid for the next 299 calls. Returns null when called re-entrantly or
/// before the library's statics exist.
KYBASE_EXPORT const char* kyGenerateDebugString(const char* file, int line, const char* version);

/// The same text in a string of the caller's own. Code that may run on
/// several threads at once (the parsers' location errors) uses this: a slot of
/// the shared ring can be written again by other threads while its caller
/// still copies it.
KYBASE_EXPORT kyString kyDebugLocationText(const char* file, int line, const char* version);

/// The convention of code that cannot go on without memory: report
/// "Bad Alloc:%s" with the failing site, then throw std::bad_alloc.
[[noreturn]] KYBASE_EXPORT void kyReportBadAlloc(const char* file, int line);

#define KY_BAD_ALLOC() kyReportBadAlloc(__FILE__, __LINE__)

#endif
