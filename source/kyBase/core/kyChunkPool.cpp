#include "kyChunkPool.h"

#include "implementation/kyMemoryTracking.h"
#include "kyMemory.h"

#include <atomic>
#include <cstdint>
#include <new>

namespace {

/// The bytes of one chunk, its header included: below glibc's threshold for
/// mapping blocks, so a chunk comes from the heap.
constexpr std::size_t kChunkPoolChunkBytes = 64 * 1024 - 64;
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

/// The reserve of emptied chunks, behind a spin lock held for a few
/// instructions. Plain statics without destructors: chunks are given back
/// while the process's statics are destroyed too.
std::atomic<bool> g_chunkPoolReserveLock{false};
void* g_chunkPoolReserve[kChunkPoolReserve];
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

/// An emptied chunk's bytes from the reserve, else from the heap.
void* chunkPoolTakeBytes()
{
    if (kChunkPoolReserveUsed != 0) {
        ChunkPoolReserveGuard guard;
        if (g_chunkPoolReserveCount != 0)
            return g_chunkPoolReserve[--g_chunkPoolReserveCount];
    }
    return ky_malloc(kChunkPoolChunkBytes);
}

/// Keeps an emptied chunk's bytes in the reserve, or frees them when it is
/// full or allocation tracking keeps a table (a tracked chunk goes as it
/// would without the reserve, and none stays to be reported at exit).
void chunkPoolGiveBytes(void* bytes)
{
    if (kChunkPoolReserveUsed != 0 && !kyMemoryImplementation::releaseTracking()) {
        ChunkPoolReserveGuard guard;
        if (g_chunkPoolReserveCount < kChunkPoolReserveUsed) {
            g_chunkPoolReserve[g_chunkPoolReserveCount++] = bytes;
            return;
        }
    }
    ky_free(bytes);
}

} // namespace

struct kyChunkPool::Chunk
{
    /// Blocks alive in the chunk. While a pool cuts from it, the pool's hold
    /// (kChunkPoolHold) less the blocks released so far: the pool counts the
    /// blocks it cuts itself and adds them when it lets go of the chunk, so a
    /// cut needs no atomic step.
    std::atomic<unsigned int> m_live;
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
        chunk->~Chunk();
        chunkPoolGiveBytes(chunk);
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

/// p rounded up to a multiple of prefix (8 or 16).
inline unsigned char* chunkPoolAligned(unsigned char* p, std::size_t prefix)
{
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
    *reinterpret_cast<Chunk**>(block - sizeof(Chunk*)) = m_chunk;
    return block;
}

void* kyChunkPool::cutFromNewChunk(std::size_t size, std::size_t prefix)
{
    dropChunk();
    auto* bytes = static_cast<unsigned char*>(chunkPoolTakeBytes());
    if (!bytes)
        return nullptr;
    m_chunk = new (bytes) Chunk{};
    m_chunk->m_live.store(kChunkPoolHold, std::memory_order_relaxed);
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

void* kyChunkPool::allocateObject(std::size_t size, const char* text)
{
    // A size is a multiple of its class's alignment, so a size that is no
    // multiple of 16 is of a class aligned to 8 at most: its pool block needs
    // only the chunk word before it. A heap block keeps the 16 bytes that
    // releaseObject steps back.
    return place(installedPool(), size, 16, size % 16 == 0 ? 16 : 8, text);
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

std::size_t kyChunkPool::liveChunks()
{
    return g_chunkPoolLiveChunks.load(std::memory_order_relaxed);
}
