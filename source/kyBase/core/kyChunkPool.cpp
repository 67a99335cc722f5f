#include "kyChunkPool.h"

#include "implementation/kyMemoryTracking.h"
#include "kyMemory.h"
#include "kyMemoryControl.h"
#include "platform/kyPlatformAlignedBlock.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

/// The bytes of one chunk, its header included. A chunk starts at a multiple
/// of kChunkPoolAlignment, so a block's chunk is its address masked. An
/// aligned request of this size stays below glibc's threshold for mapping
/// blocks (the heap asks for size, alignment and a little more), so a chunk
/// comes from the heap, and chunks made one after another pack with 48 bytes
/// between them.
constexpr std::size_t kChunkPoolChunkBytes = 64 * 1024 - 64;
constexpr unsigned int kChunkPoolShift = 16;
constexpr std::size_t kChunkPoolAlignment = std::size_t(1) << kChunkPoolShift;
static_assert(kChunkPoolChunkBytes <= kChunkPoolAlignment);
/// Blocks larger than this come from the heap.
constexpr std::size_t kChunkPoolLargestBlock = 2048;
/// Emptied chunks kept for the next pools (2 MB).
constexpr unsigned int kChunkPoolReserve = 32;

// The address sanitizer's builds give every emptied chunk back at once, so
// that it sees a block used after its chunk went. gcc names the sanitizer
// with __SANITIZE_ADDRESS__, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned int kChunkPoolReserveUsed = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr unsigned int kChunkPoolReserveUsed = 0;
#else
constexpr unsigned int kChunkPoolReserveUsed = kChunkPoolReserve;
#endif
#else
constexpr unsigned int kChunkPoolReserveUsed = kChunkPoolReserve;
#endif

// The initial-exec model makes the look-up one load from the thread's block
// instead of a call to __tls_get_addr (the pooled classes ask on every object
// they make and release). The base library is linked by its programs, and
// one dlopen'd takes these 8 bytes from the static TLS reserve.
thread_local kyChunkPool* t_chunkPoolCurrent __attribute__((tls_model("initial-exec"))) = nullptr;

/// The pool the pooled classes cut from on this thread: none while
/// allocation tracking is on, so that it sees every object.
kyChunkPool* installedPool()
{
    return kyMemoryImplementation::trackingOn() ? nullptr : t_chunkPoolCurrent;
}
std::atomic<std::size_t> g_chunkPoolLiveChunks{0};

/// The chunks alive in the process, one bit for each 64 KB of addresses
/// (the address's bits 47 to 16: bits 47 to 32 pick a leaf of 8 KB, made on
/// first use and kept for the process, bits 31 to 16 a bit in it). A bit is
/// set before a chunk's first block is cut and cleared before its bytes go
/// back to the heap, so a block the heap gave out never lies in a range
/// whose bit is set: the heap cannot hand out bytes of a live chunk, and a
/// thread that got bytes of a freed chunk from the heap sees the cleared bit
/// (the heap's own locking orders the two). Plain statics without
/// destructors, read lock-free.
struct ChunkMapLeaf
{
    std::atomic<std::uint64_t> m_words[1024];
};
constexpr unsigned int kChunkMapLeafShift = 32;
constexpr std::size_t kChunkMapLeaves = std::size_t(1) << (48 - kChunkMapLeafShift);
std::atomic<ChunkMapLeaf*> g_chunkMap[kChunkMapLeaves];

inline bool chunkMapHolds(std::uintptr_t a)
{
    const std::uintptr_t leafIndex = a >> kChunkMapLeafShift;
    if (leafIndex >= kChunkMapLeaves)
        return false;
    const ChunkMapLeaf* leaf = g_chunkMap[leafIndex].load(std::memory_order_acquire);
    if (!leaf)
        return false;
    const std::uint64_t word = leaf->m_words[(a >> (kChunkPoolShift + 6)) & 1023].load(std::memory_order_relaxed);
    return ((word >> ((a >> kChunkPoolShift) & 63)) & 1) != 0;
}

/// The word and bit of a chunk's start; null when it lies above the table's
/// addresses or its leaf cannot be made.
std::atomic<std::uint64_t>* chunkMapWord(void* bytes, std::uint64_t& bit)
{
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(bytes);
    const std::uintptr_t leafIndex = a >> kChunkMapLeafShift;
    if (leafIndex >= kChunkMapLeaves)
        return nullptr;
    ChunkMapLeaf* leaf = g_chunkMap[leafIndex].load(std::memory_order_acquire);
    if (!leaf) {
        auto* made = new (std::nothrow) ChunkMapLeaf{};
        if (!made)
            return nullptr;
        if (g_chunkMap[leafIndex].compare_exchange_strong(leaf, made, std::memory_order_acq_rel,
                                                          std::memory_order_acquire))
            leaf = made;
        else
            delete made;
    }
    bit = std::uint64_t(1) << ((a >> kChunkPoolShift) & 63);
    return &leaf->m_words[(a >> (kChunkPoolShift + 6)) & 1023];
}

/// An emptied chunk's bytes and whether they came from the application's
/// memory manager (ky_malloc_aligned) rather than the C heap.
struct ChunkPoolBytes
{
    void* m_bytes;
    bool m_managed;
};

/// Gives a chunk's bytes back to where they came from.
void chunkPoolReturnBytes(ChunkPoolBytes bytes)
{
    if (bytes.m_managed)
        ky_free_aligned(bytes.m_bytes);
    else
        std::free(bytes.m_bytes);
}

/// Gives a chunk's bytes back, clearing its bit first.
void chunkPoolFreeBytes(ChunkPoolBytes bytes)
{
    std::uint64_t bit = 0;
    if (std::atomic<std::uint64_t>* word = chunkMapWord(bytes.m_bytes, bit))
        word->fetch_and(~bit, std::memory_order_release);
    chunkPoolReturnBytes(bytes);
}

/// The reserve of emptied chunks, behind a spin lock held for a few
/// instructions. Plain statics without destructors: chunks are given back
/// while the process's statics are destroyed too. Chunks in the reserve keep
/// their bits.
std::atomic<bool> g_chunkPoolReserveLock{false};
ChunkPoolBytes g_chunkPoolReserve[kChunkPoolReserve];
unsigned int g_chunkPoolReserveCount = 0;

class ChunkPoolReserveGuard
{
public:
    ChunkPoolReserveGuard()
    {
        while (g_chunkPoolReserveLock.exchange(true, std::memory_order_acquire))
            while (g_chunkPoolReserveLock.load(std::memory_order_relaxed)) {
            }
    }
    ~ChunkPoolReserveGuard() { g_chunkPoolReserveLock.store(false, std::memory_order_release); }
    ChunkPoolReserveGuard(const ChunkPoolReserveGuard&) = delete;
    ChunkPoolReserveGuard& operator=(const ChunkPoolReserveGuard&) = delete;
};

/// An emptied chunk's bytes from the reserve, else aligned bytes from the
/// application's memory manager when one is installed (it sees all the
/// system's memory; ky_malloc_aligned asks it for the alignment's room
/// more), else from the C heap, with their bit set; null bytes when none
/// can be had or registered.
ChunkPoolBytes chunkPoolTakeBytes()
{
    if (kChunkPoolReserveUsed != 0) {
        ChunkPoolReserveGuard guard;
        if (g_chunkPoolReserveCount != 0)
            return g_chunkPoolReserve[--g_chunkPoolReserveCount];
    }
    ChunkPoolBytes bytes{nullptr, kyMemoryControl::s_currentMemoryManager != nullptr};
    if (bytes.m_managed)
        bytes.m_bytes = ky_malloc_aligned(kChunkPoolChunkBytes, kChunkPoolAlignment);
    else
        bytes.m_bytes = kyPlatformAllocateAlignedBlock(kChunkPoolChunkBytes, kChunkPoolAlignment);
    if (!bytes.m_bytes)
        return bytes;
    std::uint64_t bit = 0;
    std::atomic<std::uint64_t>* word = chunkMapWord(bytes.m_bytes, bit);
    if (!word) {
        chunkPoolReturnBytes(bytes);
        bytes.m_bytes = nullptr;
        return bytes;
    }
    word->fetch_or(bit, std::memory_order_release);
    return bytes;
}

/// Keeps an emptied chunk's bytes in the reserve, or frees them when it is
/// full or allocation tracking keeps a table (a chunk goes as it would
/// without the reserve, and none stays to be seen at exit).
void chunkPoolGiveBytes(ChunkPoolBytes bytes)
{
    if (kChunkPoolReserveUsed != 0 && !kyMemoryImplementation::releaseTracking()) {
        ChunkPoolReserveGuard guard;
        if (g_chunkPoolReserveCount < kChunkPoolReserveUsed) {
            g_chunkPoolReserve[g_chunkPoolReserveCount++] = bytes;
            return;
        }
    }
    chunkPoolFreeBytes(bytes);
}

} // namespace

struct kyChunkPool::Chunk
{
    /// Blocks alive in the chunk. While a pool cuts from it, the pool's hold
    /// (kChunkPoolHold) less the blocks released so far: the pool counts the
    /// blocks it cuts itself and adds them when it lets go of the chunk, so a
    /// cut needs no atomic step.
    std::atomic<unsigned int> m_live;
    /// The bytes came from the application's memory manager.
    bool m_managed;
};

namespace {

/// The header's room at the start of a chunk, keeping 16-byte alignment.
constexpr std::size_t kChunkPoolHeaderBytes = 16;
/// A pool's hold on the chunk it cuts from: above any count of blocks a
/// chunk can hold, so releases never bring the count to zero meanwhile.
constexpr unsigned int kChunkPoolHold = 1u << 31;
static_assert(sizeof(std::atomic<unsigned int>) <= kChunkPoolHeaderBytes);

} // namespace

inline void kyChunkPool::releaseChunk(Chunk* chunk, unsigned int count) noexcept
{
    if (chunk->m_live.fetch_sub(count, std::memory_order_acq_rel) == count) {
        const bool managed = chunk->m_managed;
        chunk->~Chunk();
        chunkPoolGiveBytes(ChunkPoolBytes{chunk, managed});
        g_chunkPoolLiveChunks.fetch_sub(1, std::memory_order_relaxed);
    }
}

kyChunkPool::kyChunkPool() : m_chunk(nullptr), m_cursor(nullptr), m_end(nullptr), m_cut(0) {}

kyChunkPool::~kyChunkPool()
{
    dropChunk();
}

void kyChunkPool::dropChunk()
{
    if (!m_chunk)
        return;
    Chunk* chunk = m_chunk;
    m_chunk = nullptr;
    m_cursor = m_end = nullptr;
    // The pool's own hold, less the blocks it cut; they may all be gone already.
    releaseChunk(chunk, kChunkPoolHold - m_cut);
}

namespace {

/// The bytes a block of size bytes after prefix bytes takes from a chunk.
inline std::size_t chunkPoolNeed(std::size_t size, std::size_t prefix)
{
    return prefix + ((size + 7) & ~std::size_t(7));
}

/// p rounded up to a multiple of prefix (8 or 16; 8 for a block without a
/// prefix: the cursor always stands on a multiple of 8).
inline unsigned char* chunkPoolAligned(unsigned char* p, std::size_t prefix)
{
    if (prefix <= 8)
        return p;
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    return reinterpret_cast<unsigned char*>((a + prefix - 1) & ~(std::uintptr_t(prefix) - 1));
}

} // namespace

inline void* kyChunkPool::cut(std::size_t size, std::size_t prefix)
{
    if (size > kChunkPoolLargestBlock)
        return nullptr;
    if (!m_chunk) [[unlikely]]
        return cutFromNewChunk(size, prefix);
    unsigned char* start = chunkPoolAligned(m_cursor, prefix);
    if (start + chunkPoolNeed(size, prefix) > m_end) [[unlikely]]
        return cutFromNewChunk(size, prefix);
    m_cursor = start + chunkPoolNeed(size, prefix);
    ++m_cut;
    unsigned char* block = start + prefix;
    if (prefix != 0)
        *reinterpret_cast<Chunk**>(block - sizeof(Chunk*)) = m_chunk;
    return block;
}

void* kyChunkPool::cutFromNewChunk(std::size_t size, std::size_t prefix)
{
    dropChunk();
    const ChunkPoolBytes taken = chunkPoolTakeBytes();
    auto* bytes = static_cast<unsigned char*>(taken.m_bytes);
    if (!bytes)
        return nullptr;
    m_chunk = new (bytes) Chunk{};
    m_chunk->m_live.store(kChunkPoolHold, std::memory_order_relaxed);
    m_chunk->m_managed = taken.m_managed;
    m_cut = 0;
    g_chunkPoolLiveChunks.fetch_add(1, std::memory_order_relaxed);
    m_cursor = bytes + kChunkPoolHeaderBytes;
    m_end = bytes + kChunkPoolChunkBytes;
    // A new chunk has room for any block cut() takes.
    return cut(size, prefix);
}

kyChunkPool::Scope::Scope(kyChunkPool* pool) : m_previous(t_chunkPoolCurrent)
{
    t_chunkPoolCurrent = pool;
}

kyChunkPool::Scope::~Scope()
{
    t_chunkPoolCurrent = m_previous;
}

inline void* kyChunkPool::place(kyChunkPool* pool, std::size_t size, std::size_t prefix, std::size_t poolPrefix,
                                const char* text)
{
    if (pool && !text)
        if (void* block = pool->cut(size, poolPrefix))
            return block;
    if (size > SIZE_MAX - prefix)
        throw std::bad_alloc();
    auto* bytes = static_cast<unsigned char*>(ky_new(size + prefix, text));
    *reinterpret_cast<Chunk**>(bytes + prefix - sizeof(Chunk*)) = nullptr;
    return bytes + prefix;
}

void* kyChunkPool::allocate(kyChunkPool* pool, std::size_t size, std::size_t prefix, std::size_t poolPrefix,
                            const char* text)
{
    return place(pool, size, prefix, poolPrefix, text);
}

inline void kyChunkPool::give(void* p, std::size_t prefix) noexcept
{
    if (!p)
        return;
    auto* block = static_cast<unsigned char*>(p);
    if (Chunk* chunk = *reinterpret_cast<Chunk**>(block - sizeof(Chunk*)))
        releaseChunk(chunk);
    else
        ky_free(block - prefix);
}

void kyChunkPool::release(void* p, std::size_t prefix) noexcept
{
    give(p, prefix);
}

void* kyChunkPool::allocateObjectSlowly(kyChunkPool* pool, std::size_t size, std::size_t poolPrefix,
                                        const char* text)
{
    return place(pool, size, 16, poolPrefix, text);
}

void* kyChunkPool::allocateObject(std::size_t size, const char* text)
{
    // A size is a multiple of its class's alignment, so a size that is no
    // multiple of 16 is of a class aligned to 8 at most: its pool block needs
    // only the chunk word before it. A heap block keeps the 16 bytes that
    // releaseObject steps back.
    const std::size_t poolPrefix = size % 16 == 0 ? 16 : 8;
    kyChunkPool* pool = installedPool();
    // The usual cut from the chunk in hand, without saving registers for
    // the calls of the other cases (the pooled classes make objects by the
    // thousand): the steps of cut().
    if (pool && !text && size <= kChunkPoolLargestBlock && pool->m_chunk) [[likely]] {
        unsigned char* start = chunkPoolAligned(pool->m_cursor, poolPrefix);
        unsigned char* next = start + chunkPoolNeed(size, poolPrefix);
        if (next <= pool->m_end) [[likely]] {
            pool->m_cursor = next;
            ++pool->m_cut;
            unsigned char* block = start + poolPrefix;
            *reinterpret_cast<Chunk**>(block - sizeof(Chunk*)) = pool->m_chunk;
            return block;
        }
    }
    return allocateObjectSlowly(pool, size, poolPrefix, text);
}

void kyChunkPool::releaseObject(void* p) noexcept
{
    give(p, 16);
}

void* kyChunkPool::allocateLink(std::size_t size)
{
    return place(installedPool(), size, 8, 8, nullptr);
}

void kyChunkPool::releaseLink(void* p) noexcept
{
    give(p, 8);
}

void* kyChunkPool::allocateInstalled(std::size_t size)
{
    kyChunkPool* pool = installedPool();
    return pool ? pool->cut(size, 8) : nullptr;
}

void* kyChunkPool::allocateBareLink(std::size_t size)
{
    if (kyChunkPool* pool = installedPool())
        if (void* block = pool->cut(size, 0))
            return block;
    return ::operator new(size);
}

void kyChunkPool::releaseBareLink(void* p) noexcept
{
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    if (chunkMapHolds(a))
        releaseChunk(reinterpret_cast<Chunk*>(a & ~(std::uintptr_t(kChunkPoolAlignment) - 1)));
    else
        ::operator delete(p);
}

bool kyChunkPool::holds(const void* p) noexcept
{
    return chunkMapHolds(reinterpret_cast<std::uintptr_t>(p));
}

std::size_t kyChunkPool::liveChunks()
{
    return g_chunkPoolLiveChunks.load(std::memory_order_relaxed);
}
