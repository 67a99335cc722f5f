#include "implementation/kyXmlPool.h"

#include "kyMemory.h"

#include <atomic>
#include <cstdint>
#include <new>

namespace {

/// The bytes of one chunk, its header included: below glibc's threshold for
/// mapping blocks, so an emptied chunk goes back to the heap for reuse.
constexpr std::size_t kXmlPoolChunkBytes = 64 * 1024 - 64;
/// Blocks larger than this come from the heap.
constexpr std::size_t kXmlPoolLargestBlock = 2048;

thread_local kyXmlPool* t_xmlPoolCurrent = nullptr;
std::atomic<std::size_t> g_xmlPoolLiveChunks{0};

} // namespace

struct kyXmlPool::Chunk
{
    /// Blocks alive in the chunk, plus one while a pool cuts from it.
    std::atomic<unsigned int> m_live;
};

namespace {

/// The header's room at the start of a chunk, keeping 16-byte alignment.
constexpr std::size_t kXmlPoolHeaderBytes = 16;
static_assert(sizeof(std::atomic<unsigned int>) <= kXmlPoolHeaderBytes);

} // namespace

void kyXmlPool::releaseChunk(Chunk* chunk) noexcept
{
    if (chunk->m_live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        chunk->~Chunk();
        ky_free(chunk);
        g_xmlPoolLiveChunks.fetch_sub(1, std::memory_order_relaxed);
    }
}

kyXmlPool::kyXmlPool() : m_chunk(nullptr), m_cursor(nullptr), m_end(nullptr) {}

kyXmlPool::~kyXmlPool()
{
    dropChunk();
}

void kyXmlPool::dropChunk()
{
    if (!m_chunk)
        return;
    Chunk* chunk = m_chunk;
    m_chunk = nullptr;
    m_cursor = m_end = nullptr;
    // The pool's own hold; the chunk's blocks may all be gone already.
    releaseChunk(chunk);
}

void* kyXmlPool::cut(std::size_t size, std::size_t prefix)
{
    if (size > kXmlPoolLargestBlock)
        return nullptr;
    const std::size_t need = prefix + ((size + 7) & ~std::size_t(7));
    auto aligned = [prefix](unsigned char* p) {
        const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
        return reinterpret_cast<unsigned char*>((a + prefix - 1) & ~(std::uintptr_t(prefix) - 1));
    };
    unsigned char* start = m_chunk ? aligned(m_cursor) : nullptr;
    if (!m_chunk || start + need > m_end) {
        dropChunk();
        auto* bytes = static_cast<unsigned char*>(ky_malloc(kXmlPoolChunkBytes));
        if (!bytes)
            return nullptr;
        m_chunk = new (bytes) Chunk{};
        m_chunk->m_live.store(1, std::memory_order_relaxed);
        g_xmlPoolLiveChunks.fetch_add(1, std::memory_order_relaxed);
        m_cursor = bytes + kXmlPoolHeaderBytes;
        m_end = bytes + kXmlPoolChunkBytes;
        start = aligned(m_cursor);
    }
    m_cursor = start + need;
    m_chunk->m_live.fetch_add(1, std::memory_order_relaxed);
    unsigned char* block = start + prefix;
    *reinterpret_cast<Chunk**>(block - sizeof(Chunk*)) = m_chunk;
    return block;
}

kyXmlPool::Scope::Scope(kyXmlPool* pool) : m_previous(t_xmlPoolCurrent)
{
    t_xmlPoolCurrent = pool;
}

kyXmlPool::Scope::~Scope()
{
    t_xmlPoolCurrent = m_previous;
}

void* kyXmlPool::allocate(std::size_t size, std::size_t prefix, std::size_t poolPrefix, const char* text)
{
    kyXmlPool* pool = text ? nullptr : t_xmlPoolCurrent;
    if (pool)
        if (void* block = pool->cut(size, poolPrefix))
            return block;
    if (size > SIZE_MAX - prefix)
        throw std::bad_alloc();
    auto* bytes = static_cast<unsigned char*>(ky_new(size + prefix, text));
    *reinterpret_cast<Chunk**>(bytes + prefix - sizeof(Chunk*)) = nullptr;
    return bytes + prefix;
}

void kyXmlPool::release(void* p, std::size_t prefix) noexcept
{
    if (!p)
        return;
    auto* block = static_cast<unsigned char*>(p);
    if (Chunk* chunk = *reinterpret_cast<Chunk**>(block - sizeof(Chunk*)))
        releaseChunk(chunk);
    else
        ky_free(block - prefix);
}

void* kyXmlPool::allocateObject(std::size_t size, const char* text)
{
    // A size is a multiple of its class's alignment, so a size that is no
    // multiple of 16 is of a class aligned to 8 at most: its pool block needs
    // only the chunk word before it (an element or a text item, 8 bytes less
    // each). A heap block keeps the 16 bytes that releaseObject steps back.
    return allocate(size, 16, size % 16 == 0 ? 16 : 8, text);
}
void kyXmlPool::releaseObject(void* p) noexcept { release(p, 16); }
void* kyXmlPool::allocateLink(std::size_t size) { return allocate(size, 8, 8, nullptr); }
void kyXmlPool::releaseLink(void* p) noexcept { release(p, 8); }

std::size_t kyXmlPool::liveChunks()
{
    return g_xmlPoolLiveChunks.load(std::memory_order_relaxed);
}
